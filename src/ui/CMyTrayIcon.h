#pragma once
// The program's icon in the desktop's system tray: the connection state in its tool tip, a mark while
// private messages wait unread, and a menu with Show, Connect/Disconnect and Quit. The menu exists even
// where the desktop has no tray, so it can be shown and checked.

#include "client/CMyFrontEnd.h"

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

class CMyTrayIcon : public QObject {
    Q_OBJECT

public:
    explicit CMyTrayIcon(QObject* parent = nullptr);
    ~CMyTrayIcon() override;

    // Whether the desktop has a tray now; the icon is only put there then.
    static bool IsTrayAvailable();
    // The icon is in the tray.
    bool IsShown() const;
    // Tests on a platform without a tray act as if the icon were in one (menu and state stay real).
    static void AssumeTrayForTests(bool assume);

    // `serverText` is the information bar's text ("Connected to: ..." or "Not Connected").
    void SetConnectionState(EMyConnectionState state, const QString& serverText);
    void SetUnreadCount(int count);

    QMenu* Menu() const { return fMenu.get(); }
    QAction* ConnectAction() const { return fConnect; }
    QString ToolTip() const { return fToolTip; }
    QIcon Icon() const { return fIconNow; }
    int UnreadCount() const { return fUnread; }

signals:
    void ShowRequested();
    void ConnectRequested(); // Connect or Disconnect, as the state asks
    void QuitRequested();

private:
    void Update();

    std::unique_ptr<QMenu> fMenu;
    QSystemTrayIcon* fTray = nullptr;
    QAction* fShow = nullptr;
    QAction* fConnect = nullptr;
    QAction* fQuit = nullptr;
    EMyConnectionState fState = EMyConnectionState::NotConnected;
    QString fServerText;
    QString fToolTip;
    QIcon fIconNow;
    int fUnread = 0;
};

// The program's icon with a mark in its corner, as the tray shows it while messages wait.
QIcon MarkedIcon(const QIcon& icon);
