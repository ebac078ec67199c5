#include "ui/CMyWindow.h"

#include "ui/CMyQtFrontEnd.h"

#include <QCloseEvent>

CMyWindow::CMyWindow(EMyUIKind kind, QWidget* parent) : QWidget(parent, Qt::Window), fKind(kind) {}

void CMyWindow::ForceClose() {
    fForced = true;
    close();
}

void CMyWindow::closeEvent(QCloseEvent* event) {
    if (fForced || !CMyQtFrontEnd::Instance()) {
        event->accept();
        return;
    }
    // The front end decides: hide, destroy, or (main window) ask to quit.
    event->ignore();
    CMyQtFrontEnd::Instance()->DoCloseWindow(this);
}

CMyDialog::CMyDialog(EMyUIKind kind, QWidget* parent) : QDialog(parent), fKind(kind) {}

EMyUIKind KindOf(const QWidget* window) {
    if (auto* w = qobject_cast<const CMyWindow*>(window)) return w->Kind();
    if (auto* d = qobject_cast<const CMyDialog*>(window)) return d->Kind();
    return EMyUIKind::Other;
}
