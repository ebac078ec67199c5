#pragma once
// The one object that holds a client session with one server at a time: the connection, the tasks, the
// session state (who we are, which server, its version, our privileges), the online users and the options.
// It runs on the single event loop: transport notifications, timers and its own application messages each
// cause a processing pass. It reaches the user only through a CMyFrontEnd and exposes its lists as models.
//
// The operations are spread over several files: CMyApplication.cpp (messages, main loop, connect, quit),
// CMyApplicationTasks.cpp (task list), ServerEvents.cpp (incoming transactions), LoginTasks.cpp and
// UserTasks.cpp (the tasks and the operations that start them), ConversationEvents.cpp, Chat.cpp and
// PrivateMessages.cpp (chat, private chats, private messages and broadcasts, on the CMyConversation state).

#include "client/CMyFeature.h"
#include "client/CMyFrontEnd.h"
#include "client/CMyTask.h"
#include "client/CMyTaskListView.h"
#include "client/CMyTimer.h"
#include "client/CMyUserListView.h"
#include "client/Conversation.h"
#include "protocol/UFieldData.h"

#include <QByteArray>
#include <QObject>

#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <vector>

struct TTransactObj;
struct TTransactSessionObj;
struct TTransportObj;
class CMyTask;
class CMyPreferences;
class CMyFiles;
class CMyAdmin;
class CMyNews;
class CMyTracker;
class CChatLog;
class CMyBanners;
class CMyServerBanner;

// Application message numbers (HandleMessage).
enum : uint16_t {
    kMsg_Error = 1,
    kMsg_UserQuit = 3,
    kMsg_Activate = 50,
    kMsg_Deactivate = 51,
    kMsg_ProcessTasks = 100, // 100..106: ScheduleTaskProcess and the transport notifications
    kMsg_LastTransportMsg = 106,
    kMsg_GoVantrelURL = 998,
    kMsg_SoundFailed = 1000,
    kMsg_ServerMessage = 1100,
    kMsg_ConnectionLost = 1101,
    kMsg_AdminMessage = 1102,
    kMsg_TransferMessage = 1103,
    kMsg_ShowAgreement = 1105,
    kMsg_DisconnectMsg = 1106,
    kMsg_ConnectRefused = 1107,
    kMsg_About = 1110,
    kMsg_ShowBannerToolbar = 1114,
    kMsg_Disagree = 1115,
    kMsg_KillDownload = 1116,
    kMsg_RefreshTracker = 1120,
    kMsg_AskPresetConnect = 1121,
    kMsg_Wizard = 1122,
    kMsg_TitledMessageSound = 1130,
    kMsg_TitledMessage = 1131,
    kMsg_KillFinishedTasks = 1330,
    kMsg_WaitDisconnect = 1331,
    kMsg_WaitQuit = 1332,
    kMsg_RestoreDisconnect = 1333,
    kMsg_ProtocolError = 4000,
};

// Connection flag bits.
enum : uint16_t {
    kConn_Established = 0x0001, // the transaction connection is up (CMyConnectTask)
    kConn_LoggedIn = 0x0002,    // login finished and agreement accepted
    kConn_SoundFailed = 0x0040,
};

// The client's own protocol version, sent in the login.
constexpr uint16_t kClientVersion = 190;
constexpr uint16_t kDefaultServerPort = 5500;
constexpr unsigned long kKeepAlivePeriod = 180000;

// An address record of kind 42: port and host text (at most 255 bytes).
struct SMyAddress {
    uint16_t kind = 42;
    uint16_t port = 0;
    QByteArray text;
    bool IsEmpty() const { return text.isEmpty(); }
    QByteArray Record() const; // the wire record: kind, port, length byte, text
};

// A connect request kept while transfers finish ("Disconnect when Complete").
struct SMyPendingConnect {
    QByteArray address; // at most 255 bytes
    QByteArray serverName;
    QByteArray login; // at most 32 bytes
    QByteArray password;
    bool keepStartupInfo = false;
    bool secure = false;
};

class CMyApplication : public QObject {
    Q_OBJECT

public:
    // `timers` defaults to QTimers; tests pass a fake clock.
    explicit CMyApplication(CMyFrontEnd& frontEnd, CMyTimerSource* timers = nullptr);
    ~CMyApplication() override;

    // Start-up: preferences, then the about window (splash) closed after one second.
    void StartUp();
    // The options window: one Tran_SetClientUserInfo when connected and the identity changed, then the
    // preferences are written. True when the user saved.
    bool DoOptions();
    // The about window closed (by the user or by timer 5): another may open, and timer 5 has done its job.
    void AboutClosed();

    // --- messages and main loop
    // Posts an application message with a copy of `data`; higher priorities are delivered first.
    void PostMessage(uint16_t msg, const QByteArray& data = {}, int priority = 0);
    void HandleMessage(uint16_t msg, const QByteArray& data);
    // Timers 1..5.
    void Timer(int number);
    void ProcessAll();
    void ProcessTasks();
    void ProcessIncomingData();
    // Incoming transactions handled in one slice of ProcessIncomingData at most, and the time it may take.
    static constexpr int kIncomingSliceCount = 500;
    static constexpr qint64 kIncomingSliceMs = 15;

    // --- the connection
    void MakeTransactor();
    void DisposeTransactor();
    void StartTransactorConnect();
    TTransactObj* GetTransactor() const { return fTransactor; }
    // Takes over a connection whose handshake is done, in the given state; tests and the fuzz target drive
    // the session through a scripted byte stream this way.
    void AdoptTransactor(TTransactObj* transactor, uint16_t connectionFlags, uint16_t serverVersion);
    // The record handed to the transport: the server's port, plus 2 through the HTTP tunnel.
    QByteArray GetConnectAddressRecord() const;
    const SMyAddress& GetServerAddress() const { return fServerAddress; }
    void SetFirewallAddress(const QByteArray& text);
    const SMyAddress& GetFirewallAddress() const { return fFirewallAddress; }

    bool IsConnected() const;
    uint16_t GetConnectionFlags() const { return fConnectionFlags; }
    // Setting kConn_Established tells the features the session is open.
    void SetConnectionFlags(uint16_t bits);
    uint16_t GetServerVersion() const { return fServerVersion; }
    void SetServerVersion(uint16_t version) { fServerVersion = version; }
    const QByteArray& GetServerName() const { return fServerName; }
    void SetServerName(const QByteArray& name); // cut to 31 bytes
    const QByteArray& GetUserLogin() const { return fUserLogin; }
    const QByteArray& GetUserPassword() const { return fUserPassword; }
    bool IsSecureLoginRequested() const { return fSecureLogin; }

    // --- privileges (bit n: byte n / 8, bit 7 - n mod 8)
    bool HasGeneralPriv(unsigned n) const;
    bool HasFolderPriv(unsigned n) const { return HasGeneralPriv(n); }
    bool HasBundlePriv(unsigned n) const { return HasGeneralPriv(n); }
    const std::array<uint8_t, 8>& GetUserAccess() const { return fUserAccess; }
    void SetAllPrivileges();

    // --- connect and disconnect
    void DoConnect(const QByteArray& address, const QByteArray& serverName, const QByteArray& login,
                   const QByteArray& password, bool keepStartupInfo, bool confirm, bool secure);
    void DoDisconnect();
    void KillTasksAndDisconnect();
    void SaveConnect(const QByteArray& address, const QByteArray& serverName, const QByteArray& login,
                     const QByteArray& password, bool keepStartupInfo, bool secure);
    void RestoreDisconnect();
    bool HasPendingConnect() const { return fPendingConnect != nullptr; }
    void DisplayServerName(const QByteArray& name);
    void ShowConnecting();
    void ShowConnected();
    void ShowNotConnected();
    void ProcessStartupPath();

    // --- commands from buttons, keys and menus (Commands.cpp)
    // Whether the command has an operation in this build.
    static bool IsCommandAvailable(uint32_t command);
    // A button's hit: `part` tells apart the two sends of a chat entry; `modifiers` are kCmdMod_ bits.
    void WindowHit(uint32_t command, int part, uint16_t modifiers, const SMyCommandTarget& target);
    // A key command of the key table; false when nothing is done (the key then goes on to the window).
    bool KeyCommand(uint32_t command, const SMyCommandTarget& target);
    // The close box: the main window asks to quit, the tasks, chat and users windows only hide, a private
    // chat is left, any other window closes.
    void DoCloseWindow(const SMyCommandTarget& target);
    void DoShowConnect() { fFrontEnd.ShowConnectWindow({}, {}, {}, false, false); }
    void DoShowChatWin() { fFrontEnd.ShowWindow(EMyWindowKind::PublicChat); }
    void DoShowTasksWin() { fFrontEnd.ShowWindow(EMyWindowKind::Tasks); }
    void DoShowUsersWin() { fFrontEnd.ShowWindow(EMyWindowKind::Users); }
    void DoAbout();
    void DoBringFrontPrivMsg();

    // --- documents and vantrel: URLs given to the program
    static constexpr int16_t kNotOurDocumentBox = 137;
    static constexpr int16_t kForeignDocumentBox = 139;
    static bool ReadServerFile(const QString& file, QByteArray& address, QByteArray& login,
                               QByteArray& password, bool& secure);
    void OpenDocument(const QString& file);
    void DoGoVantrelURL(const void* data, unsigned long size);
    const QByteArray& GetStartupPath() const { return fStartupPath; }
    // A location inside the server to open after the next login (the terminal's URLs).
    void SetStartupPath(const QByteArray& path) { fStartupPath = path; }
    // The address text the current connection was made with.
    const QByteArray& ConnectAddressText() const { return fConnectAddressText; }
    // A location inside the server: the file area unless it starts with "News".
    using SMyStartupLocation = ::SMyStartupLocation;
    static SMyStartupLocation SplitStartupPath(const QByteArray& location);

    // --- quitting
    bool CanQuit();
    bool ConfirmQuit();
    void WaitQuit();
    bool ConfirmDisconnect(bool& wantsWait);
    void WaitDisconnect();
    void UserQuit();
    bool IsQuitting() const { return !fTimers[1]; }

    void KeepConnectionAlive();
    // Called by the transport for every byte sent or received: traffic postpones the keep-alive.
    static void TransferMonitorProc(TTransportObj* t, const void* data, unsigned long size, bool outgoing);

    // --- errors and messages
    // Shows the reply's error text as "Server Message"; a non-zero code then throws (silent when shown).
    void CheckServerError(long errorCode, TFieldDataObj* fields);
    void DisplayStandardMessage(const QByteArray& title, const QByteArray& text, int16_t icon, int16_t sound,
                                bool replyAllowed);
    void Error(const SError& err);
    // Runs `action`, handing any error to Error(): the top of every user command and timer.
    template <typename F> void RunGuarded(F&& action);

    // --- tasks (CMyApplicationTasks.cpp)
    void AddTask(CMyTask* task, const QByteArray& description);
    void RemoveTask(CMyTask* task);
    bool IsTaskInList(const CMyTask* task) const;
    void FinishTask(CMyTask* task);
    void KillFinishedTasks();
    bool IsFirstQueuedTask(const CMyTask* task) const;
    void ScheduleTaskProcess();
    // `text` null keeps the row text; an empty one clears it.
    void SetTaskProgress(CMyTask* task, uint32_t value, uint32_t maximum, const QByteArray* text = nullptr);
    void DoStartTask();
    // Stops the selected task (the tasks window's stop button).
    void DoStopTask();
    // Stops task `task` as the stop button would: false when it is not running.
    bool StopTask(CMyTaskHandle task);
    // Puts the task at `row` of the list (the queue order of transfers follows the list).
    void MoveTask(CMyTask* task, int row);
    unsigned long GetTransferTaskCount() const;
    unsigned long GetSignificantTaskCount() const;
    QByteArray GetTransferStatText(uint32_t done, uint32_t total, uint32_t bytesPerSec, uint32_t secondsLeft);
    const std::vector<CMyTask*>& GetTasks() const { return fTasks; }
    uint16_t GetActiveTaskCount() const { return fActiveTaskCount; }
    uint16_t GetQueuedTaskCount() const { return fQueuedTaskCount; }
    void UpdateInfoBar();
    CMyTaskListView& GetTaskListView() { return fTaskListView; }

    // --- login and agreement (LoginTasks.cpp)
    void GetClientUserInfo(TFieldDataObj* fields);
    void DoShowAgreement();
    // The field's bytes into `block`; false (and an empty block) when the field is absent or empty.
    static bool GetAgreement(TFieldDataObj* fields, uint16_t id, QByteArray& block);
    void StartUserListRequest();

    // --- server events (ServerEvents.cpp)
    // Dispatches one incoming transaction by type; unknown types are ignored.
    void DispatchIncoming(uint16_t type, TFieldDataObj* fields);
    void ProcessTran_ServerMsg(TFieldDataObj* fields);
    void ProcessTran_ChatMsg(TFieldDataObj* fields);
    void ProcessTran_ShowAgreement(TFieldDataObj* fields);
    void ProcessTran_DisconnectMsg(TFieldDataObj* fields);
    void ProcessTran_InviteToChat(TFieldDataObj* fields);
    void ProcessTran_NotifyChatChangeUser(TFieldDataObj* fields);
    void ProcessTran_NotifyChatDeleteUser(TFieldDataObj* fields);
    void ProcessTran_NotifyChatSubject(TFieldDataObj* fields);
    void ProcessTran_ServerBanner(TFieldDataObj* fields);
    void ProcessTran_DownloadInfo(TFieldDataObj* fields);
    void ProcessTran_NotifyChangeUser(TFieldDataObj* fields);
    void ProcessTran_NotifyDeleteUser(TFieldDataObj* fields);
    void ProcessTran_UserAccess(TFieldDataObj* fields);
    void ProcessTran_UserBroadcast(TFieldDataObj* fields);
    void ShowStandardMessage(TFieldDataObj* fields, const QByteArray& title, bool withSound);

    // --- conversation (Chat.cpp, PrivateMessages.cpp)
    CMyConversation& Conversation() { return *fConversation; }
    // Public chat: the entry's text (through the front end), or the given text.
    void DoChatSend(bool emote);
    void DoChatSend(const QByteArray& text, bool emote);
    void DoPrivChatSend(uint32_t chatId, bool emote);
    void DoPrivChatSend(uint32_t chatId, const QByteArray& text, bool emote);
    CMyTaskHandle DoOpenPrivateChat(uint16_t userId);
    void DoClosePrivateChat(uint32_t chatId);
    CMyTaskHandle DoAcceptChatInvite(uint32_t chatId);
    void DoRejectChatInvite(uint32_t chatId);
    // The user closed an invitation without answering it: a later one for that chat is shown again.
    void ChatInvitationClosed(uint32_t chatId) { fConversation->invitations.Remove(chatId); }
    void DoSetChatSubject(uint32_t chatId);
    // A user dropped onto a private chat window.
    void DoInviteToChat(uint32_t chatId, uint16_t userId);
    SMyPrivateChat* GetChatWinByID(uint32_t chatId) { return fConversation->GetChat(chatId); }
    // The reply to Tran_InviteNewChat: a new private chat window holding our own entry.
    void OpenPrivateChatWin(uint32_t chatId, TFieldDataObj* ownEntry);
    void DoSendPrivMsg(uint16_t userId, const QByteArray& userName);
    void DoReplyPrivMsg(uint32_t windowId);
    // Standard messages that allow a reply and name a sender in their title ("Private message from: "
    // and the name) are answered with a private message to the online user of that name, quoting the
    // text. True when the reply was sent.
    static QByteArray StandardMessageSender(const QByteArray& title);
    bool DoReplyStandardMessage(const QByteArray& title, const QByteArray& text);
    void PrivMsgWinClosed(uint32_t windowId);
    void DoShowMessage(TFieldDataObj* fields);
    void CouldNotSendPrivMsg(const QByteArray& name, const QByteArray& text);
    void DoBroadcast();
    bool AutomaticResponseOrRefuseMsg(uint16_t userId, bool sendReply);
    bool AutomaticResponseOrRefuseChat(uint16_t userId);
    void DoSecret();
    // The hidden commands by number (1 icon, 2 ratio, 3 statistics); 0 when the word matches none.
    static int SecretCommandOf(const QByteArray& word);
    QByteArray GetRatioChatText() const;
    QByteArray GetStatsChatText();

    // --- online users (UserTasks.cpp)
    CMyUserListView& GetUserListView() { return fUserListView; }
    void SetOnlineUsers(TFieldDataObj* fields);
    CMyTaskHandle DoGetClientInfo(uint16_t userId, const QByteArray& name);
    void SetUserInfoWinContent(uint16_t userId, const QByteArray& name, TFieldDataObj* fields);
    bool IsUserInfoWinOpen(uint16_t userId) const { return fUserInfoWins.count(userId) != 0; }
    // The front end closed an information window.
    void UserInfoWinClosed(uint16_t userId) { fUserInfoWins.erase(userId); }
    // Acts on the user selected in the users list; modifier bit 2 (mode 1) and bit 1 (mode 2) confirm first.
    CMyTaskHandle DoDisconnectUser(uint16_t modifiers);
    CMyTaskHandle DoDisconnectUser(uint16_t userId, const QByteArray& name, uint16_t modifiers);

    // --- options (the preferences object owns them)
    CMyPreferences& Prefs() { return *fPrefs; }
    CChatLog& ChatLog() { return *fChatLog; }
    // Opens or closes the chat log as the "Log Messages" option says; a failure is shown and leaves it
    // closed.
    void ApplyLogMessagesOption();
    // Appends to the chat log when it is on; a write failure is shown once and closes the log.
    void LogToChatLog(const char* kind, const QByteArray& from, const QByteArray& text);
    bool OptAutoAgree() const;
    bool OptShowJoinLeave() const;
    bool OptTunnel() const;
    // Sound switch bit `bit` (0 = sounds on); PlaySoundIf plays `id` when sounds and that switch are on.
    bool OptSound(unsigned bit) const;
    void PlaySoundIf(unsigned bit, int16_t id);
    QByteArray GetUserName() const;
    int16_t GetIconID() const;

    // --- features
    // Registers a feature the program's start-up created; it is owned here from now on, walked in the
    // session's life cycle in the order of registration, and destroyed after the tasks.
    template <typename T> T& AddFeature(std::unique_ptr<T> feature);
    // The registered feature of type T (or implementing T), or null.
    template <typename T> T* FindFeature() const;
    // The registered feature of type T; a program that asks for one it did not register stops.
    template <typename T> T& RequireFeature() const;

    // The features' objects (each accessor is defined in its feature's folder).
    // The file area (the files feature owns the state; the forwarders are in files/ApplicationFiles.cpp).
    CMyFiles& Files();
    // Accounts and privileges (the administration feature, admin/CMyAdmin.h).
    CMyAdmin& Admin();
    // Threaded news, the message board and the read history (news/CMyNews.h).
    CMyNews& News();
    // Trackers, the server list, bookmarks and their passwords (servers/CMyTracker.h).
    CMyTracker& Servers();
    void DoShowTracker();
    void DoSaveServerBookmark();
    void DoShowPublicFiles();
    void DoFileSaveInfo(const QByteArray& path, const QByteArray& name, bool isFolder, bool nameEdited,
                        const QByteArray& newName, bool commentEdited, const QByteArray& comment);
    void DoOpenDloadFolder();
    // Starts a transfer connection to the server (its port plus 1, plus 3 through the HTTP tunnel, through
    // the firewall when one is set); its notifications are application messages.
    TTransportObj* StartTransferTransportConnect();

    CMyFrontEnd& FrontEnd() { return fFrontEnd; }
    // Server banners: the current banner and its tasks (services/Banners.h).
    CMyBanners& Banners();
    CMyTimerSource& TimerSource() { return fTimerSource; }
    // Counters kept while connected: seconds of earlier sessions plus the running one.
    uint32_t GetConnectedSeconds() const;

private:
    // The server banner of the registered banners feature, or null.
    CMyServerBanner* ServerBanner() const;
    // Frees the connection and the incoming session it holds, and stops the keep-alive.
    void ReleaseTransactor();
    class CMyMessageEvent;
    bool event(QEvent* e) override;
    void PostProcessTasks();
    void QueueIncomingPass();
    void HandleTransportMessage(unsigned long msg);
    static void TransferTransportMessage(void* context, void* object, unsigned long msg, const void* data,
                                         unsigned long size);
    static void TransactMessageProc(void* context, void* object, unsigned long msg, const void* data,
                                    unsigned long size);
    void HandlePendingAgreement();
    void ApplyAgreement(TFieldDataObj* fields);
    bool HasUnfinishedLoginTask() const;
    void ForgetAgreement();
    void DestroyTask(CMyTask* task);
    void StopTask(CMyTask* task);
    void DestroyCrypt();
    void CloseMarkedWin();
    void ShowTitledMessage(const QByteArray& data, bool withSound);
    void SendChatLine(uint32_t chatId, const QByteArray& text, bool emote);
    bool ChatSendAllowed();
    // A reply may be written: connected and allowed to send private messages (else the user is told why).
    bool CanReply();
    bool SendPrivMsgFromWindow(const SMyPrivMsgSendInfo& info, const QByteArray& quote, uint32_t replyTo);
    // With `dropLeadingBreak`, a text starting with a carriage return loses it while the view is empty.
    void AppendToPrivateChat(SMyPrivateChat& chat, QByteArray text, bool dropLeadingBreak = false);
    void AppendToPublicChat(QByteArray text, bool dropLeadingBreak = false);
    void ShowServerMessage(const QByteArray& text);

    CMyFrontEnd& fFrontEnd;
    CMyTimerSource& fTimerSource;
    // Timers 1..5 (index 0 unused): quit retry, finished-task clean-up, marked windows, keep-alive, splash.
    std::array<std::unique_ptr<CMyTimer>, 6> fTimers;
    std::unique_ptr<CMyPreferences> fPrefs;

    TTransactObj* fTransactor = nullptr;
    // The incoming transaction ProcessIncomingData is handling; disposed before the connection goes away.
    TTransactSessionObj* fIncomingSession = nullptr;
    // ProcessIncomingData stopped at the end of its slice and has queued the pass that goes on.
    bool fIncomingPassQueued = false;
    uint16_t fConnectionFlags = 0;
    uint16_t fServerVersion = 0;
    SMyAddress fServerAddress;
    SMyAddress fFirewallAddress;
    uint32_t fServerPort = 0;
    QByteArray fUserLogin;
    QByteArray fUserPassword;
    QByteArray fServerName;
    bool fSecureLogin = false;
    std::unique_ptr<SMyPendingConnect> fPendingConnect;
    std::array<uint8_t, 8> fUserAccess{};
    QByteArray fStartupPath;
    // The address text the current connection was made with, as given (a URL for the same text and login
    // opens its location on this connection).
    QByteArray fConnectAddressText;

    // The agreement waiting to be shown, and an agreement that arrived while the login task was unfinished.
    bool fHasAgreementText = false;
    QByteArray fAgreementText;
    SMyBannerInfo fAgreementBanner;
    bool fNoServerAgreement = false;
    TFieldDataPtr fPendingAgreement;

    std::vector<CMyTask*> fTasks; // owned; creation order
    uint16_t fActiveTaskCount = 0;
    uint16_t fQueuedTaskCount = 0;
    CMyTaskListView fTaskListView;
    CMyUserListView fUserListView;
    std::map<uint16_t, QByteArray> fUserInfoWins; // open information windows: user id -> title
    std::unique_ptr<CMyConversation> fConversation;
    std::unique_ptr<CChatLog> fChatLog;
    // Registered features, in the order of registration.
    std::vector<std::unique_ptr<CMyFeature>> fFeatures;

    qint64 fConnectTime = 0; // seconds since the epoch when connected, 0 when not
    uint32_t fSessionSecondsTotal = 0;
    bool fAboutOpen = false;
};

// The application object of the running program (set by the constructor, cleared by the destructor).
extern CMyApplication* gApp;

template <typename T> T& CMyApplication::AddFeature(std::unique_ptr<T> feature) {
    T& added = *feature;
    fFeatures.push_back(std::move(feature));
    return added;
}

template <typename T> T* CMyApplication::FindFeature() const {
    for (const std::unique_ptr<CMyFeature>& feature : fFeatures)
        if (T* found = dynamic_cast<T*>(feature.get())) return found;
    return nullptr;
}

template <typename T> T& CMyApplication::RequireFeature() const {
    T* found = FindFeature<T>();
    if (!found) qFatal("A feature the program asks for was not registered");
    return *found;
}

template <typename F> void CMyApplication::RunGuarded(F&& action) {
    try {
        action();
    } catch (const SError& err) {
        Error(err);
    } catch (const std::bad_alloc&) {
        Error(SError(ErrClass::Memory, 101));
    } catch (const std::exception&) {
        // Nothing may escape into the event loop; anything else is an unspecified failure.
        Error(SError(ErrClass::General, 1));
    }
}
