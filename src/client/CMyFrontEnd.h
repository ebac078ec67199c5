#pragma once
// The interface through which the session core reaches the user: messages, questions, the agreement and
// the session's windows. The conversation (chat, private chats, messages, user information) has its own,
// CMyConversationFrontEnd, which the front end hands out. The windowed program and the terminal client
// implement both; tests implement them with a front end that records every call and answers from a
// script. Texts arrive already converted from the wire's Mac Roman; the front end decides how they look.
// Every operation is pure: a front end that cannot do one says so where it implements it.
//
// Questions (AskMessageBox, AskQuestion, RunWaitWindow, RunAgreement) are modal: a windowed front end runs a
// nested event loop while they are open so processing passes go on; a scripted one answers at once.

#include "base/SError.h"
#include "client/ConversationFrontEnd.h"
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
    virtual void NoteError(const SError& err) = 0;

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

    // The session ended: close its windows (files, news, user information, private chats, editors...).
    virtual void CloseSessionWindows() = 0;

    // The main, tasks, public chat and users windows as the preferences record them when written.
    virtual void GetPrefsWindowState(SMyPrefsWindowState& state) = 0;

    // The first-run wizard: shows the panes; on Finish returns true with the chosen name and icon (0 = none).
    virtual bool RunWizard(const SMyWizardPages& pages, QString& name, uint16_t& iconId) = 0;

    virtual void ShowAbout(const QString& versionText) = 0;
    virtual void CloseAbout() = 0;

    // Start-up read the preferences: the main, tasks, public chat and users windows are placed from this
    // record (the first-run windows when there was no usable file), so the front end need not read it again.
    virtual void PlaceWindows(const SMyPrefs& record) = 0;

    // The options window, run modally and filled from `form`. Save hands the controls to `save`; when that
    // refuses them (it has already told the user why) the window keeps running. True when saved.
    virtual bool RunOptions(const SMyOptionsForm& form,
                            const std::function<bool(const SMyOptionsForm&)>& save) = 0;
    // Saved options change how windows look and behave: sound, toolbar layout, tooltips, colours.
    virtual void ApplyOptions(const SMyOptionsOutcome& outcome) = 0;
    // The connect window, possibly filled in (a vantrel: URL whose password is "!!!" asks for it); its
    // connect keeps a pending start-up location when `keepStartupInfo`.
    virtual void ShowConnectWindow(const QByteArray& address, const QByteArray& login,
                                   const QByteArray& password, bool secure, bool keepStartupInfo) = 0;
    // Window commands: bring one of the lasting windows forward (shown, restored), hide or close a window,
    // activate the next window, switch the information bar between its texts.
    virtual void ShowWindow(EMyWindowKind kind) = 0;
    virtual void CloseWindow(QObject* window, bool hideOnly) = 0;
    virtual void ActivateNextWindow() = 0;
    virtual void ToggleInfoBar() = 0;
    // Key commands are not taken while the main window is minimised.
    virtual bool IsMainWindowMinimised() = 0;
    // Windows snap to each other while moved; the two sounds (0 for none) play when a window snaps
    // to an edge and when it is pulled away again. Told at start-up and whenever the options change.
    virtual void EnableSnapWindows(bool enable, int16_t snapSound, int16_t unsnapSound) = 0;

    // The framework's quit: leave the event loop.
    virtual void Quit() = 0;

    // The system beep (a refused command, a window that cannot open twice).
    virtual void Beep() = 0;
    // Modal "Secret" window: 1 Execute with the command word and the value, 2 closed.
    virtual int RunSecret(QString& command, QString& value) = 0;

    // The conversation's front end: chat, private chats, invitations, private messages, user information.
    virtual CMyConversationFrontEnd& ConversationFrontEnd() = 0;
};
