/*
 * Implements closing, deferred deletion and placement for the client's windows and dialogs. A
 * normal close is refused and handed to the front end, while a forced one is accepted and may lead
 * to Dispose. Dispose announces the end and passes the window to CMyModalScope, which queues it
 * while any scope is open and releases the queue when the outermost one ends. The depth counter
 * and the queue are shared by the whole process and have no locking, so they belong to the GUI
 * thread.
 */
#include "ui/CMyWindow.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "ui/CMyQtFrontEnd.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QList>
#include <QScreen>

#include <algorithm>

namespace {

int sModalDepth = 0;

QList<QPointer<QObject>>& Waiting() {
    static QList<QPointer<QObject>> waiting;
    return waiting;
}

} // namespace

CMyWindow::CMyWindow(EMyUIKind kind, QWidget* parent) : QWidget(parent, Qt::Window), fKind(kind) {}

void CMyWindow::ForceClose() {
    // Must be set before close(), which runs closeEvent synchronously and reads it there.
    fForced = true;
    close();
}

void CMyWindow::Dispose() {
    if (fDisposed) return;
    // Set before the signal, so a handler that calls Dispose again returns at once and the window
    // is queued just once.
    fDisposed = true;
    emit Disposed();
    CMyModalScope::DeleteLater(this);
}

void CMyWindow::closeEvent(QCloseEvent* event) {
    if (fForced || !CMyQtFrontEnd::Instance()) {
        event->accept();
        if (fDisposeOnClose) Dispose();
        return;
    }
    // The front end decides: hide, destroy, or (main window) ask to quit.
    event->ignore();
    CMyQtFrontEnd::Instance()->DoCloseWindow(this);
}

CMyDialog::CMyDialog(EMyUIKind kind, QWidget* parent) : QDialog(parent), fKind(kind) {}

QHBoxLayout* CMyDialog::AddButtonRow(QBoxLayout* layout, QPushButton* cancel, QPushButton* ok) {
    auto* buttons = new QHBoxLayout;
    ok->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { Hit(1); });
    connect(cancel, &QPushButton::clicked, this, [this] { Hit(2); });
    return buttons;
}

CMyModalScope::CMyModalScope() {
    ++sModalDepth;
}

CMyModalScope::~CMyModalScope() {
    if (--sModalDepth > 0) return;
    // The queue is emptied before the loop, so it can be refilled meanwhile. Objects deleted by
    // someone else have turned their QPointer null and are skipped.
    for (const QPointer<QObject>& object : std::exchange(Waiting(), {}))
        if (object) object->deleteLater();
}

bool CMyModalScope::IsOpen() {
    return sModalDepth > 0;
}

void CMyModalScope::DeleteLater(QObject* object) {
    if (!object) return;
    if (sModalDepth > 0)
        Waiting().append(object);
    else
        object->deleteLater();
}

void CMyModalScope::DeleteWaiting() {
    for (const QPointer<QObject>& object : std::exchange(Waiting(), {}))
        delete object.data();
}

void PlaceOver(QWidget* dialog, QWidget* over) {
    if (!dialog || !over || !over->isVisible() || over->isMinimized()) return;
    dialog->adjustSize();
    const QRect frame = over->frameGeometry();
    QPoint pos = frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2);
    if (const QScreen* screen = over->screen()) {
        const QRect area = screen->availableGeometry();
        // The max keeps the upper bound from falling below the lower one, which std::clamp doesn't
        // allow. For a dialog 1400 wide on an area from 0 to 1279 the bound would be -121; it
        // becomes 0 and the left edge stays visible.
        pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - dialog->width())));
        pos.setY(std::clamp(pos.y(), area.top(), std::max(area.top(), area.bottom() - dialog->height())));
    }
    dialog->move(pos);
}

QString PlainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    return QStringLiteral("<qt><p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
           QStringLiteral("</p></qt>");
}

EMyUIKind KindOf(const QWidget* window) {
    // qobject_cast gives null for a null or foreign window, so both end up as Other.
    if (auto* w = qobject_cast<const CMyWindow*>(window)) return w->Kind();
    if (auto* d = qobject_cast<const CMyDialog*>(window)) return d->Kind();
    return EMyUIKind::Other;
}
