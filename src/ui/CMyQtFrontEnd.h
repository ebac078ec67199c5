#pragma once
// The windowed front end of the session core. It owns the main window, the other three lasting windows and
// the feature front ends, implements CMyFrontEnd, and assembles the parts that do the work, each in a file
// of its own:
//   CMyQtWindowPlacement      where windows go, which is in front, the wait for the main window's first paint
//   CMyQtSessionMessages      titled messages, message boxes, questions, the agreement, messages kept back
//                             while the main window is minimised
//   CMyQtConversationWindows  chat, private chats, invitations, private messages, user information
//   CMyQtCommandRouter        buttons and keys turned into the core's commands on the window they aim at
//   CMyQtTrayNotifications    the tray icon and desktop notifications while the program is away
// What stays here are the session's windows that belong to none of them (about, options, connect, secret),
// the information bar and the window titles.

#include "client/CMyFrontEnd.h"
#include "ui/CMyWindow.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class CMyAboutWin;
class CMyBannerToolbarWin;
class CMyLoginWin;
class CMyPublicChatWin;
class CMyQtAdminFrontEnd;
class CMyQtBannerFrontEnd;
class CMyQtCommandRouter;
class CMyQtConversationWindows;
class CMyQtFilesFrontEnd;
class CMyQtNewsFrontEnd;
class CMyQtServersFrontEnd;
class CMyQtSessionMessages;
class CMyQtTrayNotifications;
class CMyQtWindowPlacement;
class CMyTasksWin;
class CMyTrayIcon;
class CMyUserListWin;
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
    void SetQuitWhenShown();
    // Whether the main window has painted once (or waiting for it was given up).
    bool IsMainWindowShown() const;

    // --- the parts
    CMyQtWindowPlacement& Placement() const { return *fPlacement; }
    CMyQtSessionMessages& Messages() const { return *fMessages; }
    CMyQtConversationWindows& Conversation() const { return *fConversation; }
    CMyQtCommandRouter& Commands() const { return *fCommands; }
    CMyQtTrayNotifications& Desktop() const { return *fDesktop; }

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
    // The cause of a failure is shown by ShowError; the windows keep no record of it.
    void NoteError(const SError& err) override { (void)err; }
    void DrawAttention() override;
    void PlaySound(int16_t id) override;
    void SetInfoBar(const QString& serverText, const QString& taskText, const QString& secondLine) override;
    void SetWindowTitle(EMyWindowKind kind, const QString& title) override;
    void ShowConnectionState(EMyConnectionState state, uint16_t serverVersion) override;
    void ApplyAccess() override;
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
    void ActivateNextWindow() override;
    void ToggleInfoBar() override;
    bool IsMainWindowMinimised() override { return IsMainMinimised(); }
    void Quit() override;
    void Beep() override;
    int RunSecret(QString& command, QString& value) override;
    CMyConversationFrontEnd& ConversationFrontEnd() override;

    // --- commands, handed to the session with the window they are aimed at (CMyQtCommandRouter)
    void WindowHit(uint32_t command, int part, Qt::KeyboardModifiers modifiers, QWidget* source);
    bool KeyCommand(uint32_t command);
    void InviteDroppedUser(QWidget* chatWindow, uint16_t userId);
    void DoCloseWindow(QWidget* window);
    static SMyCommandTarget TargetOf(QWidget* window);
    // The window in front among ours, and bringing one there (CMyQtWindowPlacement).
    QWidget* FrontWindow() const;
    void BringToFront(QWidget* window);
    void ShowLastingWindow(QWidget* window);

    // Operations the windows run themselves.
    void DoShowConnect(const QString& address = {}, const QString& login = {}, const QString& password = {},
                       bool keepStartupInfo = false, bool secure = false);
    // The options window through the session, which sends the changed identity and writes the preferences.
    bool DoOptions();
    // The splash, when it is open, comes forward.
    void RaiseAbout();

    // The main window was minimised or restored: messages kept back are shown on restore.
    void MainWindowStateChanged();
    // Minimised, or hidden in the tray: messages wait for the program to come back.
    bool IsMainMinimised() const;
    int WaitingMessageCount() const;

    CMyBannerToolbarWin* MainWindow() const { return fMain.get(); }
    // The tasks, public chat and users windows, built on first need.
    CMyTasksWin* TasksWindow();
    CMyPublicChatWin* ChatWindow();
    CMyUserListWin* UsersWindow();
    // The tasks, public chat and users windows when they are built; null before.
    CMyTasksWin* BuiltTasksWindow() const { return fTasks.get(); }
    CMyPublicChatWin* BuiltChatWindow() const { return fChat.get(); }
    CMyUserListWin* BuiltUsersWindow() const { return fUsers.get(); }
    // The file windows and their commands.
    CMyQtFilesFrontEnd* Files() const { return fFiles.get(); }
    // The account windows and their commands.
    CMyQtAdminFrontEnd* Admin() const { return fAdmin.get(); }
    CMyQtNewsFrontEnd* News() const { return fNews.get(); }
    CMyQtBannerFrontEnd* Banners() const { return fBanners.get(); }
    CMyQtServersFrontEnd* Servers() const { return fServers.get(); }
    uint16_t ServerVersion() const { return fServerVersion; }
    EMyConnectionState ConnectionState() const { return fState; }

    // The public chat and every open private chat take the colours of the options.
    void ApplyChatColors();

    // --- the desktop around the windows (CMyQtTrayNotifications)
    UDesktopNotifier* Notifier() const;
    // Null until the main window has painted.
    CMyTrayIcon* Tray() const;
    // Whether one of the program's windows is the active window of the desktop.
    bool IsProgramActive() const;
    bool IsHiddenToTray() const;
    // Brings the program back: out of the tray, the main window restored and in front.
    void ShowFromTray();
    // Private messages that arrived and whose window has not been in front since.
    int UnreadMessageCount() const;
    // A download ended (the file windows' front end reports it).
    void NotifyDownloadEnded(const QString& name, bool ok, const QString& error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The information bar's word on whether the connection is enciphered.
    void UpdateSecurity();
    // Built together on first need, at the latest right after the main window's first paint.
    void CreateLastingWindows();

    std::unique_ptr<CMyBannerToolbarWin> fMain;
    std::unique_ptr<CMyTasksWin> fTasks;
    std::unique_ptr<CMyPublicChatWin> fChat;
    std::unique_ptr<CMyUserListWin> fUsers;
    std::unique_ptr<CMyQtFilesFrontEnd> fFiles;
    std::unique_ptr<CMyQtAdminFrontEnd> fAdmin;
    std::unique_ptr<CMyQtNewsFrontEnd> fNews;
    std::unique_ptr<CMyQtBannerFrontEnd> fBanners; // the server information windows and banner links
    std::unique_ptr<CMyQtServersFrontEnd> fServers;
    // The parts; the ones declared last go first.
    std::unique_ptr<CMyQtWindowPlacement> fPlacement;
    std::unique_ptr<CMyQtCommandRouter> fCommands;
    std::unique_ptr<CMyQtSessionMessages> fMessages;
    std::unique_ptr<CMyQtConversationWindows> fConversation;
    std::unique_ptr<CMyQtTrayNotifications> fDesktop;
    QPointer<CMyAboutWin> fAbout;
    QPointer<CMyLoginWin> fLogin;
    bool fOptionsOpen = false;
    std::map<EMyWindowKind, QString> fTitles;
    uint16_t fServerVersion = 0;
    EMyConnectionState fState = EMyConnectionState::NotConnected;
    bool fTooltips = true;
    std::optional<QString> fPendingAbout; // the splash asked for before the main window painted
};
