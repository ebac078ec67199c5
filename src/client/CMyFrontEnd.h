#pragma once
// The one interface through which the session core reaches the user. The windowed program and the terminal
// client implement it; tests implement it with a front end that records every call and answers from a
// script. Texts arrive already converted from the wire's Mac Roman; the front end decides how they look.
//
// Questions (AskMessageBox, AskQuestion, RunWaitWindow, RunAgreement) are modal: a windowed front end runs a
// nested event loop while they are open so processing passes go on; a scripted one answers at once.

#include "base/SError.h"
#include "client/Prefs.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class QObject;

// Windows whose titles the session sets.
// The kinds of the client's windows. Commands aimed at "the front window" check that it is of the kind they
// act on; the first four are the lasting windows whose titles the session sets.
enum class EMyWindowKind {
    Toolbar,
    Tasks,
    PublicChat,
    Users,
    UserInfo,
    PrivateChat,
    ChatInvite,
    ChatSubject,
    SendPrivMsg,
    PrivMsg,
    CouldNotSendPrivMsg,
    Broadcast,
    Login,
    Agreement,
    Options,
    Secret,
    About,
    Message,
    Question,
    Wizard,
    Files,
    FileInfo,
    NewFolder,
    Admin,         // the administrator window
    AdminEditUser, // its account sub-window
    EditUser,      // a single-account editor
    OpenUser,      // "Open Account": the login to open
    Other,
    Servers,
    News, // bundle, category, article and message-board windows
};

// The window a command is aimed at: the one whose button was hit, or the front window for keys. The front
// end fills in what the window is about; `window` is its own handle, handed back when the window is to be
// hidden or closed.
struct SMyCommandTarget {
    EMyWindowKind kind = EMyWindowKind::Other;
    QObject* window = nullptr;
    uint32_t chatId = 0;    // a private chat or a chat invitation
    uint32_t messageId = 0; // a received private message
    uint16_t userId = 0;    // a user information window's user; a user dropped onto a private chat
    QByteArray userName;
    QByteArray title; // a standard message: its title and text as shown
    QByteArray text;
};

// Modifier keys held with a command.
enum : uint16_t { kCmdMod_Ctrl = 0x01, kCmdMod_Alt = 0x02, kCmdMod_Shift = 0x04 };

// The main window's connection state (toolbar buttons and icons follow it).
enum class EMyConnectionState { NotConnected, Connecting, Connected };

// A banner that came with the agreement (kind is the four-character code as a big-endian number).
struct SMyBannerInfo {
    QByteArray data;
    uint32_t kind = 0;
    QByteArray link;       // at most 255 bytes
    QByteArray secondText; // at most 255 bytes
    bool IsPresent() const { return kind != 0; }
};

struct SMyAgreementInfo {
    bool hasText = false;
    QString text; // carriage returns separate the lines
    SMyBannerInfo banner;
    bool bannerShown = false; // the front end said it can show the banner
};

// "Waiting for Tasks to Complete": the text and the count change while the window is open.
struct SMyWaitWindowInfo {
    QString title;
    std::function<unsigned long()> remaining; // tasks still to finish
    std::function<QString()> text;            // the window's current text
    QStringList buttons;                      // {"Cancel", "Quit Now"} or {"Cancel", "Disconnect Now"}
};

class CMyUserListView;

// A received private message, shown in its own window until the front end closes it
// (CMyApplication::PrivMsgWinClosed); `windowId` names it in replies.
struct SMyPrivMsgInfo {
    uint32_t windowId = 0;
    uint16_t senderId = 0;
    QString senderName; // at most 63 characters
    QString title;      // "Private message from: " and the name
    QString text;
    QString quote; // the user's own earlier message ("Your original message:"); empty when none
    bool automaticResponse = false;
    bool atBack = false; // "Show Private Messages at Back": behind the other windows, or first in the queue
};

// The window in which a private message is written ("Send Message").
struct SMyPrivMsgSendInfo {
    uint16_t userId = 0;
    QString userName;
    QString quote; // the received text being answered; empty for a new message
};

class CMyFrontEnd {
public:
    virtual ~CMyFrontEnd() = default;

    // A titled, non-modal message (DisplayStandardMessage); icon 1001 or 1002, sound 0 for none. A front end
    // whose main window is minimised keeps it until its windows are shown again.
    virtual void ShowStandardMessage(const QString& title, const QString& text, int16_t icon, int16_t sound,
                                     bool replyAllowed) = 0;
    // A numbered message box (texts in MessageBoxTexts, "^0".. replaced by `args`); returns the 1-based
    // button pressed.
    virtual int AskMessageBox(int16_t id, const QStringList& args) = 0;
    // A modal question with its own title, text and buttons; returns the 1-based button pressed.
    virtual int AskQuestion(const QString& title, const QString& text, const QStringList& buttons) = 0;
    // Runs a waiting window until a button is pressed (1 = first, 2 = second); it must end as if the second
    // button were pressed once `remaining()` is 0. Worth re-checking whenever SetInfoBar is called, which
    // happens after every processing pass.
    virtual int RunWaitWindow(const SMyWaitWindowInfo& info) = 0;

    // Whether the front end can show this banner (decoded image kinds); asked before the agreement.
    virtual bool CanShowBanner(const SMyBannerInfo& banner) = 0;
    // Runs the agreement modally: 1 agree, 2 disagree, 0 ended by EndAgreement (the connection went away).
    virtual int RunAgreement(const SMyAgreementInfo& info) = 0;
    // Ends a running agreement with 0; nothing when none runs.
    virtual void EndAgreement() = 0;
    virtual void ShowToolbarBanner(const SMyBannerInfo& banner) = 0;

    // An error to show (never a silent one): network errors as message box 142 with `message`, the others as
    // the standard alert titled "ERROR" with `message` and the "ID class/code" detail.
    virtual void ShowError(const SError& err, const QString& message, bool networkBox) = 0;
    // Every error that reached the application's Error(), silent ones included, before it is shown or
    // dropped: the terminal client reports the cause of a failed login with it.
    virtual void NoteError(const SError& err) { (void)err; }

    virtual void DrawAttention() = 0;
    virtual void PlaySound(int16_t id) = 0;

    // The main window's information bar: the server text ("Connected to: ..." / "Not Connected"), the task
    // text ("Tasks: ...") and the second line (the first task's short description, or empty).
    virtual void SetInfoBar(const QString& serverText, const QString& taskText,
                            const QString& secondLine) = 0;
    virtual void SetWindowTitle(EMyWindowKind kind, const QString& title) = 0;
    virtual void ShowConnectionState(EMyConnectionState state, uint16_t serverVersion) = 0;
    // The privilege bitmap changed: every privilege-dependent part re-evaluates.
    virtual void ApplyAccess() = 0;

    // Public chat. A text starting with a carriage return starts a new line.
    virtual void AppendChat(const QString& text) = 0;
    virtual void ClearChat() = 0;
    virtual bool IsChatVisible() = 0;

    // A user-information window: created or brought to the front, with its title and text.
    virtual void ShowUserInfo(uint16_t userId, const QString& title, const QString& text) = 0;
    // The session ended: close its windows (files, news, user information, private chats, editors...).
    virtual void CloseSessionWindows() = 0;

    // The main, tasks, public chat and users windows as the preferences record them when written.
    virtual void GetPrefsWindowState(SMyPrefsWindowState& state) { (void)state; }

    // The first-run wizard: shows the panes; on Finish returns true with the chosen name and icon (0 = none).
    virtual bool RunWizard(const SMyWizardPages& pages, QString& name, uint16_t& iconId) = 0;

    virtual void ShowAbout(const QString& versionText) = 0;
    virtual void CloseAbout() = 0;

    // Start-up read the preferences: the main, tasks, public chat and users windows are placed from this
    // record (the first-run windows when there was no usable file), so the front end need not read it again.
    virtual void PlaceWindows(const SMyPrefs& record) { (void)record; }

    // The options window, run modally and filled from `form`. Save hands the controls to `save`; when that
    // refuses them (it has already told the user why) the window keeps running. True when saved.
    virtual bool RunOptions(const SMyOptionsForm& form,
                            const std::function<bool(const SMyOptionsForm&)>& save) {
        (void)form;
        (void)save;
        return false;
    }
    // Saved options change how windows look and behave: sound, toolbar layout, tooltips, colours.
    virtual void ApplyOptions(const SMyOptionsOutcome& outcome) { (void)outcome; }
    // The connect window, possibly filled in (a vantrel: URL whose password is "!!!" asks for it); its
    // connect keeps a pending start-up location when `keepStartupInfo`.
    virtual void ShowConnectWindow(const QByteArray& address, const QByteArray& login,
                                   const QByteArray& password, bool secure, bool keepStartupInfo) {
        (void)address;
        (void)login;
        (void)password;
        (void)secure;
        (void)keepStartupInfo;
    }
    // Window commands: bring one of the lasting windows forward (shown, restored), hide or close a window,
    // bring a received private message's window forward (false when it is not on screen), activate the
    // next window, switch the information bar between its texts.
    virtual void ShowWindow(EMyWindowKind kind) { (void)kind; }
    virtual void CloseWindow(QObject* window, bool hideOnly) {
        (void)window;
        (void)hideOnly;
    }
    virtual bool BringPrivateMessageToFront(uint32_t messageId) {
        (void)messageId;
        return false;
    }
    virtual void ActivateNextWindow() {}
    virtual void ToggleInfoBar() {}
    // Key commands are not taken while the main window is minimised.
    virtual bool IsMainWindowMinimised() { return false; }
    // Windows snap to each other while moved; the two sounds (0 for none) play when a window snaps
    // to an edge and when it is pulled away again. Told at start-up and whenever the options change.
    virtual void EnableSnapWindows(bool enable, int16_t snapSound, int16_t unsnapSound) {
        (void)enable;
        (void)snapSound;
        (void)unsnapSound;
    }

    // The framework's quit: leave the event loop.
    virtual void Quit() = 0;

    // --- conversation. Front ends without these windows keep the defaults, which show nothing and
    // answer every modal window with Cancel.
    virtual void Beep() {}
    // Takes the text out of a chat input field (chat id 0: the public chat), leaving it empty.
    virtual QString TakeChatInput(uint32_t chatId) {
        (void)chatId;
        return {};
    }
    // A private chat window: created and shown with the member list the session keeps up to date.
    virtual void OpenPrivateChatWindow(uint32_t chatId, CMyUserListView& users) {
        (void)chatId;
        (void)users;
    }
    virtual void ClosePrivateChatWindow(uint32_t chatId) { (void)chatId; }
    // A text starting with a carriage return starts a new line, as in the public chat.
    virtual void AppendPrivateChat(uint32_t chatId, const QString& text) {
        (void)chatId;
        (void)text;
    }
    // `title` is "Private Chat" or "Private Chat:  " followed by the subject.
    virtual void SetPrivateChatSubject(uint32_t chatId, const QString& subject, const QString& title) {
        (void)chatId;
        (void)subject;
        (void)title;
    }
    // "Chat Invitation" / "You are invited to chat with:"; answered through DoAcceptChatInvite or
    // DoRejectChatInvite with the chat id.
    virtual void ShowChatInvitation(uint32_t chatId, const QString& inviterName) {
        (void)chatId;
        (void)inviterName;
    }
    virtual void CloseChatInvitation(uint32_t chatId) { (void)chatId; }
    // More invitations came than are kept waiting (`kept`): the oldest are dropped from now on. Said once
    // until no invitation is waiting any more.
    virtual void ChatInvitationsDropped(int kept) { (void)kept; }
    // A received private message window; replies go through DoReplyPrivMsg(windowId).
    virtual void ShowPrivateMessage(const SMyPrivMsgInfo& message) { (void)message; }
    virtual void ClosePrivateMessage(uint32_t windowId) { (void)windowId; }
    // Modal "Send Message" window: 1 Send with `text`, 2 Cancel.
    virtual int RunSendPrivMsg(const SMyPrivMsgSendInfo& info, QString& text) {
        (void)info;
        (void)text;
        return 2;
    }
    // Modal "User has Disconnected": the name and the unsent text, so it can be copied.
    virtual void ShowUnsentPrivMsg(const QString& name, const QString& text) {
        ShowStandardMessage(QStringLiteral("User has Disconnected"), name + QLatin1Char('\r') + text, 1002, 0,
                            false);
    }
    // Modal "Broadcast" window: 1 Send with `text`, 2 Cancel.
    virtual int RunBroadcast(QString& text) {
        (void)text;
        return 2;
    }
    // Modal "Chat Subject" window preset with `current`: 1 OK with `subject`, 2 Cancel.
    virtual int RunChatSubject(const QString& current, QString& subject) {
        (void)current;
        (void)subject;
        return 2;
    }
    // Modal "Secret" window: 1 Execute with the command word and the value, 2 closed.
    virtual int RunSecret(QString& command, QString& value) {
        (void)command;
        (void)value;
        return 2;
    }
};
