/*
 * Keeps a tray icon, its tool tip and its menu in step with the connection and the count of unread
 * messages. The setters store a changed value and call Update, which rebuilds everything shown
 * from the stored state. Menu choices and clicks on the icon leave only as signals, for others to
 * act on. Without a tray the icon object stays null, but menu, tool tip and image are kept up to
 * date all the same.
 */
#include "ui/CMyTrayIcon.h"

#include "ui/UIcons.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSystemTrayIcon>

CMyTrayIcon::CMyTrayIcon(QObject* parent) : QObject(parent), fMenu(std::make_unique<QMenu>()) {
    fShow = fMenu->addAction(QStringLiteral("Show Vantrel"));
    fConnect = fMenu->addAction(QStringLiteral("Connect..."));
    fMenu->addSeparator();
    fQuit = fMenu->addAction(QStringLiteral("Quit"));
    // The actions run once the menu has closed: they may open modal windows.
    connect(fShow, &QAction::triggered, this, &CMyTrayIcon::ShowRequested, Qt::QueuedConnection);
    connect(fConnect, &QAction::triggered, this, &CMyTrayIcon::ConnectRequested, Qt::QueuedConnection);
    connect(fQuit, &QAction::triggered, this, &CMyTrayIcon::QuitRequested, Qt::QueuedConnection);
    if (IsTrayAvailable()) {
        fTray = new QSystemTrayIcon(this);
        // The tray icon does not take ownership of the menu; fMenu keeps it.
        fTray->setContextMenu(fMenu.get());
        connect(fTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                emit ShowRequested();
        });
    }
    // Icon and tool tip are set before the icon is shown, so it never appears without an image.
    Update();
    if (fTray) fTray->show();
}

// As a child object fTray would be deleted only in the QObject destructor, after the member fMenu
// is already gone; hence the explicit delete.
CMyTrayIcon::~CMyTrayIcon() {
    // The tray lets go of the menu before it goes.
    delete fTray;
}

bool CMyTrayIcon::IsTrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

namespace {
bool sAssumeTray = false;
} // namespace

void CMyTrayIcon::AssumeTrayForTests(bool assume) {
    sAssumeTray = assume;
}

bool CMyTrayIcon::IsShown() const {
    return fTray ? fTray->isVisible() : sAssumeTray;
}

void CMyTrayIcon::SetConnectionState(EMyConnectionState state, const QString& serverText) {
    // The information bar changes with every transfer step; the tray only when the connection does.
    if (state == fState && serverText == fServerText) return;
    fState = state;
    fServerText = serverText;
    Update();
}

void CMyTrayIcon::SetUnreadCount(int count) {
    if (count == fUnread) return;
    fUnread = count;
    Update();
}

void CMyTrayIcon::Update() {
    QString state = fServerText;
    if (state.isEmpty())
        state = fState == EMyConnectionState::Connected    ? QStringLiteral("Connected")
                : fState == EMyConnectionState::Connecting ? QStringLiteral("Connecting...")
                                                           : QStringLiteral("Not Connected");
    // The information bar's columns become lines.
    static const QRegularExpression columns(QStringLiteral("\\s{2,}"));
    // Runs of two or more blanks become line breaks, so "A   B C" gives the lines "A" and "B C".
    // Trimming first keeps blanks at either end from making empty lines.
    fToolTip = QStringLiteral("Vantrel\n") + state.trimmed().replace(columns, QStringLiteral("\n"));
    if (fUnread == 1)
        fToolTip += QStringLiteral("\n1 unread private message");
    else if (fUnread > 1)
        fToolTip += QStringLiteral("\n%1 unread private messages").arg(fUnread);
    // While a connection is still being made the entry already reads "Disconnect".
    fConnect->setText(fState == EMyConnectionState::NotConnected ? QStringLiteral("Connect...")
                                                                 : QStringLiteral("Disconnect"));
    const QIcon plain = UIcons::Icon(IconIDs::kApplication);
    // The mark is drawn on a fresh plain icon each time, so it goes away when the count returns to
    // 0.
    fIconNow = fUnread > 0 ? MarkedIcon(plain) : plain;
    if (fTray) {
        fTray->setIcon(fIconNow);
        fTray->setToolTip(fToolTip);
    }
}

QIcon MarkedIcon(const QIcon& icon) {
    QIcon marked;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = icon.pixmap(size, size);
        if (pixmap.isNull()) pixmap = QPixmap(size, size);
        // An icon may deliver a smaller pixmap than asked for; scaling it makes the mark's
        // measures below fit the real size.
        if (pixmap.size() != QSize(size, size)) pixmap = pixmap.scaled(size, size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The dot takes 9/20 of the side, rounded down: 7 pixels at size 16, placed from x = 9 in
        // the top right corner, and 28 at size 64.
        const int dot = std::max(6, size * 9 / 20);
        const QRectF mark(size - dot, 0, dot, dot);
        painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
        painter.setBrush(QColor(0xD9, 0x30, 0x25));
        // The inset of half a pixel keeps more of the white outline, which is centred on the
        // ellipse's edge, inside the pixmap.
        painter.drawEllipse(mark.adjusted(0.5, 0.5, -0.5, -0.5));
        // Painting must be finished before the pixmap is handed to the icon.
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}
