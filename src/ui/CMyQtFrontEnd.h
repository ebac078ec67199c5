#pragma once
// The windowed front end of the session core: it implements CMyFrontEnd with Qt Widgets windows bound to
// the core's models, turns buttons (WindowHit) and keys (the key table, KeyCommand) into the core's
// operations, decides how windows close, keeps messages back while the main window is minimised, and saves
// and restores the placement of the four lasting windows.

#include "client/CMyFrontEnd.h"
#include "client/PrefsFile.h"
#include "ui/CMyWindow.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class CMyAboutWin;
class CMyAgreementWin;
class CMyBannerToolbarWin;
class CMyLoginWin;
class CMyChatInviteWin;
class CMyGatheredInvitesWin;
class CMyGatheredMsgsWin;
class CMyPrivateChatWin;
class CMyPrivMsgWin;
class CMyPublicChatWin;
class CMyQtFilesFrontEnd;
class CMyQtAdminFrontEnd;
class CMyQtNewsFrontEnd;
class CMyQtBannerFrontEnd;
class CMyQtServersFrontEnd;
class CMyTasksWin;
class CMyUserInfoWin;
class CMyUserListWin;
class CMyTrayIcon;
class CMyWaitWin;
class QEventLoop;
class UDesktopNotifier;

class CMyQtFrontEnd : public QObject, public CMyFrontEnd {
    Q_OBJECT

public:
    CMyQtFrontEnd();
    ~CMyQtFrontEnd() override;
    static CMyQtFrontEnd* Instance();

    // After the application object exists: the main, tasks, public chat and users windows (hidden).
    void CreateWindows();
    // Start-up measurement: the program leaves once the main window has painted for the first time; the
    // windows that wait for it (splash, wizard, start-up messages) are then never built.
    void SetQuitWhenShown() { fQuitWhenShown = true; }
    // Whether the main window has painted once (or waiting for it was given up).
    bool IsMainWindowShown() const { return fMainShown; }

    // --- CMyFrontEnd
    void ShowStandardMessage(const QString& title, const QString& text, int16_t icon, int16_t sound,
                             bool replyAllowed) override;
    int AskMessageBox(int16_t id, const QStringList& args) override;
    int AskQuestion(const QString& title, const QString& text, const QStringList& buttons) override;
    int RunWaitWindow(const SMyWaitWindowInfo& info) override;
    bool CanShowBanner(const SMyBannerInfo& banner) override;
    int RunAgreement(const SMyAgreementInfo& info) override;
    void EndAgreement() override;
    void ShowToolbarBanner(const SMyBannerInfo& banner) override;
    void ShowError(const SError& err, const QString& message, bool networkBox) override;
    void DrawAttention() override;
    void PlaySound(int16_t id) override;
    void SetInfoBar(const QString& serverText, const QString& taskText, const QString& secondLine) override;
    void SetWindowTitle(EMyWindowKind kind, const QString& title) override;
    void ShowConnectionState(EMyConnectionState state, uint16_t serverVersion) override;
    void ApplyAccess() override;
    void AppendChat(const QString& text) override;
    void ClearChat() override;
    bool IsChatVisible() override;
    void ShowUserInfo(uint16_t userId, const QString& title, const QString& text) override;
    void CloseSessionWindows() override;
    void GetPrefsWindowState(SMyPrefsWindowState& state) override;
    bool RunWizard(const SMyWizardPages& pages, QString& name, uint16_t& iconId) override;
    void ShowAbout(const QString& versionText) override;
    void CloseAbout() override;
    // Places and shows the four windows as the preferences record says; unset rectangles are placed
    // automatically. The main window is always shown: without it nothing could bring the others back.
    void PlaceWindows(const SMyPrefs& prefs) override;
    bool RunOptions(const SMyOptionsForm& form,
                    const std::function<bool(const SMyOptionsForm&)>& save) override;
    void ApplyOptions(const SMyOptionsOutcome& outcome) override;
    void EnableSnapWindows(bool enable, int16_t snapSound, int16_t unsnapSound) override;
    void ShowConnectWindow(const QByteArray& address, const QByteArray& login, const QByteArray& password,
                           bool secure, bool keepStartupInfo) override;
    void ShowWindow(EMyWindowKind kind) override;
    void CloseWindow(QObject* window, bool hideOnly) override;
    bool BringPrivateMessageToFront(uint32_t messageId) override;
    void ActivateNextWindow() override;
    void ToggleInfoBar() override;
    bool IsMainWindowMinimised() override { return IsMainMinimised(); }
    void Quit() override;
    // Conversation: private chats, invitations, private messages, broadcasts, the hidden command window.
    void Beep() override;
    QString TakeChatInput(uint32_t chatId) override;
    void OpenPrivateChatWindow(uint32_t chatId, CMyUserListView& users) override;
    void ClosePrivateChatWindow(uint32_t chatId) override;
    void AppendPrivateChat(uint32_t chatId, const QString& text) override;
    void SetPrivateChatSubject(uint32_t chatId, const QString& subject, const QString& title) override;
    void ShowChatInvitation(uint32_t chatId, const QString& inviterName) override;
    void CloseChatInvitation(uint32_t chatId) override;
    void ChatInvitationsDropped(int kept) override;
    void ShowPrivateMessage(const SMyPrivMsgInfo& message) override;
    void ClosePrivateMessage(uint32_t windowId) override;
    int RunSendPrivMsg(const SMyPrivMsgSendInfo& info, QString& text) override;
    void ShowUnsentPrivMsg(const QString& name, const QString& text) override;
    int RunBroadcast(QString& text) override;
    int RunChatSubject(const QString& current, QString& subject) override;
    int RunSecret(QString& command, QString& value) override;

    // --- commands, handed to the session with the window they are aimed at
    // A button's hit: `part` tells apart the two sends of a chat entry; `source` is the window the button
    // is in (or the front window for keys).
    void WindowHit(uint32_t command, int part, Qt::KeyboardModifiers modifiers, QWidget* source);
    // A key command: false when there is nothing to do (the key then goes on to the focused widget).
    bool KeyCommand(uint32_t command);
    // A user dropped onto a private chat window: the chat's invite command for that user.
    void InviteDroppedUser(QWidget* chatWindow, uint16_t userId);
    // The close box of one of our windows.
    void DoCloseWindow(QWidget* window);
    // What the session needs to know of a window a command is aimed at.
    static SMyCommandTarget TargetOf(QWidget* window);
    // The window in front among ours (the active one, else the one last brought forward).
    QWidget* FrontWindow() const;
    void BringToFront(QWidget* window);

    // Operations the windows run themselves.
    void DoShowConnect(const QString& address = {}, const QString& login = {}, const QString& password = {},
                       bool keepStartupInfo = false, bool secure = false);
    // The options window through the session, which sends the changed identity and writes the preferences.
    bool DoOptions();
    void ShowLastingWindow(QWidget* window);

    // The main window was minimised or restored: messages kept back are shown on restore.
    void MainWindowStateChanged();
    bool IsMainMinimised() const;
    int WaitingMessageCount() const { return int(fWaiting.size()); }

    CMyBannerToolbarWin* MainWindow() const { return fMain.get(); }
    // The tasks, public chat and users windows, built on first need.
    CMyTasksWin* TasksWindow();
    CMyPublicChatWin* ChatWindow();
    CMyUserListWin* UsersWindow();
    // The file windows and their commands.
    CMyQtFilesFrontEnd* Files() const { return fFiles.get(); }
    // The account windows and their commands.
    CMyQtAdminFrontEnd* Admin() const { return fAdmin.get(); }
    CMyQtNewsFrontEnd* News() const { return fNews.get(); }
    CMyQtBannerFrontEnd* Banners() const { return fBanners.get(); }
    CMyQtServersFrontEnd* Servers() const { return fServers.get(); }
    CMyUserInfoWin* UserInfoWindow(uint16_t userId) const;
    CMyPrivateChatWin* PrivateChatWindow(uint32_t chatId) const;
    CMyPrivMsgWin* PrivateMessageWindow(uint32_t windowId) const;
    // Where messages go once kMaxPrivMsgWindows message windows are open (null while none are gathered).
    CMyGatheredMsgsWin* GatheredMessagesWindow() const;
    static constexpr int kMaxPrivMsgWindows = 20;
    // Invitations the same way: past kMaxInviteWindows windows they gather in one (null while none are).
    CMyGatheredInvitesWin* GatheredInvitationsWindow() const;
    CMyChatInviteWin* ChatInvitationWindow(uint32_t chatId) const;
    static constexpr int kMaxInviteWindows = 20;
    uint16_t ServerVersion() const { return fServerVersion; }
    EMyConnectionState ConnectionState() const { return fState; }

    // Applies the colours of the options to the chat windows.
    // The public chat and every open private chat take the colours of the options.
    void ApplyChatColors();

    // --- the desktop around the windows: notifications while away, the tray icon
    UDesktopNotifier* Notifier() const { return fNotifier.get(); }
    // Null until the main window has painted.
    CMyTrayIcon* Tray() const { return fTray.get(); }
    // Whether one of the program's windows is the active window of the desktop.
    bool IsProgramActive() const;
    bool IsHiddenToTray() const { return fHiddenToTray; }
    // Brings the program back: out of the tray, the main window restored and in front.
    void ShowFromTray();
    // Private messages that arrived and whose window has not been in front since.
    int UnreadMessageCount() const;
    // A download ended (the file windows' front end reports it).
    void NotifyDownloadEnded(const QString& name, bool ok, const QString& error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowOrKeep(QWidget* window);
    void GatherPrivateMessage(const SMyPrivMsgInfo& message);
    void GatherInvitation(uint32_t chatId, const QString& inviterName);
    // The information bar's word on whether the connection is enciphered.
    void UpdateSecurity();
    void RegisterTexts();
    // Modal windows belong to the main window, which lives for the whole run, and come up over the window
    // in front.
    QWidget* Owner() const;
    QWidget* Over() const;
    // The main window is on its way to the screen but has not painted yet.
    bool IsMainWindowPending() const;
    // Modal windows at start-up come up over the painted main window: waits for its first paint. False
    // when the program is leaving meanwhile; the window is then not shown.
    bool WaitForMainWindow();
    // Runs `action` once the main window has painted (at once if nothing is pending).
    void AfterMainWindowShown(std::function<void()> action);
    void MainWindowPainted();
    void ReleaseMainWindowWaiters();
    void CreateLastingWindows();
    void PlaceLastingWindows(const SMyPrefs& prefs);
    // The saved rectangle of a lasting window, on the screens present now; unset rectangles are arranged.
    QRect SavedOrArranged(const SMyRect& saved, const QRect& arranged) const;
    void CreateTray();
    void UpdateTray();
    // The user closed the main window: true when it went to the tray instead (asking once whether it should).
    bool CloseToTray();
    // A notification when the option is on and the program is in the background.
    void NotifyIfAway(const QString& summary, const QString& body, std::function<void()> onClick,
                      const QString& replaceKey = {});
    void NotifyChatLine(const QString& line, const QString& replaceKey, std::function<void()> onClick);

    std::unique_ptr<CMyBannerToolbarWin> fMain;
    std::unique_ptr<CMyTasksWin> fTasks;
    std::unique_ptr<CMyPublicChatWin> fChat;
    std::unique_ptr<CMyUserListWin> fUsers;
    std::unique_ptr<CMyQtFilesFrontEnd> fFiles;
    std::unique_ptr<CMyQtAdminFrontEnd> fAdmin;
    std::unique_ptr<CMyQtNewsFrontEnd> fNews;
    std::unique_ptr<CMyQtBannerFrontEnd> fBanners; // the server information windows and banner links
    std::unique_ptr<CMyQtServersFrontEnd> fServers;
    QPointer<CMyAboutWin> fAbout;
    QPointer<CMyAgreementWin> fAgreement;
    QPointer<CMyLoginWin> fLogin;
    QPointer<CMyWaitWin> fWait;
    bool fOptionsOpen = false;
    std::map<uint16_t, QPointer<CMyUserInfoWin>> fUserInfo;
    std::map<uint32_t, QPointer<CMyPrivateChatWin>> fPrivateChats;
    std::map<uint32_t, QPointer<CMyChatInviteWin>> fInvitations;
    std::map<uint32_t, QPointer<CMyPrivMsgWin>> fPrivMsgs; // by window id, newest last
    QPointer<CMyGatheredMsgsWin> fGathered;
    QPointer<CMyGatheredInvitesWin> fGatheredInvites;
    QList<QPointer<QWidget>> fWaiting;    // messages kept back while the main window is minimised
    QList<QPointer<QWidget>> fFrontOrder; // our windows, the one brought forward last at the end
    std::map<EMyWindowKind, QString> fTitles;
    uint16_t fServerVersion = 0;
    EMyConnectionState fState = EMyConnectionState::NotConnected;
    bool fTooltips = true;
    bool fMainShown = false;
    bool fQuitWhenShown = false;
    bool fQuitting = false;
    QList<QEventLoop*> fShowWaiters;
    std::vector<std::function<void()>> fAfterShown;
    std::optional<QString> fPendingAbout; // the splash asked for before the main window painted
    uint8_t fPendingShow = 0;             // visibility bits of the lasting windows still to be shown
    std::optional<SMyPrefs> fPlacement;   // where the lasting windows go once built
    std::unique_ptr<UDesktopNotifier> fNotifier;
    std::unique_ptr<CMyTrayIcon> fTray;
    QString fServerText;                     // the information bar's connection text
    std::set<uint32_t> fUnread;              // message window ids not yet seen
    QList<QPointer<QWidget>> fHiddenWindows; // what went to the tray with the main window
    bool fHiddenToTray = false;
};
