#pragma once
// The desktop around the windowed program: the tray icon (connection state, unread private messages, the
// main window closed into it) and the desktop notifications shown while the program is in the background.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <set>

class CMyQtFrontEnd;
class CMyTrayIcon;
class QWidget;
class UDesktopNotifier;

class CMyQtTrayNotifications : public QObject {
    Q_OBJECT

public:
    explicit CMyQtTrayNotifications(CMyQtFrontEnd& ui);
    ~CMyQtTrayNotifications() override;

    // With the windows: notifications can be sent from now on.
    void CreateNotifier();
    UDesktopNotifier* Notifier() const { return fNotifier.get(); }
    // Once the main window has painted.
    void CreateTray();
    // Null until the main window has painted.
    CMyTrayIcon* Tray() const { return fTray.get(); }

    // Whether one of the program's windows is the active window of the desktop.
    bool IsProgramActive() const;
    bool IsHiddenToTray() const { return fHiddenToTray; }
    // The user closed the main window: true when it went to the tray instead (asking once whether it should).
    bool CloseToTray();
    // Brings the program back: out of the tray, the main window restored and in front.
    void ShowFromTray();

    // The information bar's connection text, which the tray's tooltip repeats.
    void SetServerText(const QString& text);
    void UpdateTray();
    // After the current event: a message window that goes away is counted once it is gone.
    void UpdateTraySoon();
    // A private message arrived: unread until its window has been in front.
    void MessageArrived(uint32_t windowId);
    // Private messages that arrived and whose window has not been in front since.
    int UnreadMessageCount() const;
    // A window became the active one: a message in front has been seen.
    void WindowActivated(QWidget* window);

    // A notification when the option is on and the program is in the background.
    void NotifyIfAway(const QString& summary, const QString& body, std::function<void()> onClick,
                      const QString& replaceKey = {});
    // A chat line that names the user, as a notification.
    void NotifyChatLine(const QString& line, const QString& replaceKey, std::function<void()> onClick);
    // A download ended (the file windows' front end reports it).
    void NotifyDownloadEnded(const QString& name, bool ok, const QString& error);

private:
    CMyQtFrontEnd& fUi;
    std::unique_ptr<UDesktopNotifier> fNotifier;
    std::unique_ptr<CMyTrayIcon> fTray;
    QString fServerText;                     // the information bar's connection text
    std::set<uint32_t> fUnread;              // message window ids not yet seen
    QList<QPointer<QWidget>> fHiddenWindows; // what went to the tray with the main window
    bool fHiddenToTray = false;
};
