#pragma once
// The terminal front end: prints what the session shows, answers questions from standard input (or from
// the command line's choices), and hands the lines the user types to the command runner.

#include "cli/CliLineEditor.h"
#include "client/CMyFrontEnd.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CliFrontEnd : public QObject, public CMyFrontEnd, public CMyConversationFrontEnd {
    Q_OBJECT

public:
    CliFrontEnd();
    ~CliFrontEnd() override;

    // Starts reading standard input. Lines wait until a question or the command runner takes them;
    // `onInput` tells of a new line or of the end of input while no question waits.
    void StartInput(std::function<void()> onInput);
    std::optional<QString> TakeLine();
    bool InputEnded() const { return fInputEnded && fLines.empty(); }
    // Prints a prompt before reading commands (only on a terminal).
    void SetPrompt(bool on) { fPrompt = on; }
    void ShowPrompt();
    // On a terminal: the prompt becomes a line editor (history in `historyFile`, Tab through
    // `completer`), and what is printed while the user types goes above the line being typed.
    void EnableLineEditor(const QString& historyFile, CliLineEditor::Completer completer);

    void Out(const QString& text); // standard output, one line
    void Err(const QString& text); // standard error, one line
    // What a long wait waits for; printed only when standard output is a terminal.
    void Status(const QString& text);
    // Ends the prompt's line (input ended with Ctrl-D on a terminal).
    void EndPromptLine();
    bool IsWaitingForAnswer() const { return fWaitingForAnswer; }

    // Errors and alerts are held here until the session knows whether they are the cause of a failure
    // (then reported once, with it) or not (then printed as they are). While `holdServerMessages` is
    // set (logging in, a command waiting for the server) the server's error texts are held too.
    struct SNotice {
        QString title;
        QString text;
        QString detail;      // "ID 8/104 [111]" for errors
        bool alert = true;   // false: a server message, printed on standard output
        bool titled = false; // the title names the kind of fault and goes into the report ("Protocol Error")
    };
    std::vector<SNotice> held;
    bool holdServerMessages = false;
    std::function<void()> onHeld;
    // Set by Ctrl-C: a question waiting for an answer gives up (the cautious answer).
    bool interrupted = false;

    // Called after every processing pass and every change of the connection state.
    std::function<void()> onProgress;
    // Called when the session leaves the connected or connecting state.
    std::function<void()> onNotConnected;

    // What the session showed, for the report of a failure.
    QString lastMessage; // text of the last titled message or message box
    // Whether `text` was the last message shown, or is among the notices held back.
    bool WasShown(const QString& text) const;
    std::optional<SError> lastError;
    bool quitRequested = false;
    bool agreementRefused = false;
    int exitCode = 0; // the program's exit code when the session quits

    // CMyFrontEnd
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
    void NoteError(const SError& err) override { lastError = err; }
    void DrawAttention() override {}
    void PlaySound(int16_t id) override { (void)id; }
    void SetInfoBar(const QString& serverText, const QString& taskText, const QString& secondLine) override;
    void SetWindowTitle(EMyWindowKind kind, const QString& title) override;
    void ShowConnectionState(EMyConnectionState state, uint16_t serverVersion) override;
    void ApplyAccess() override {}
    void AppendChat(const QString& text) override;
    void ClearChat() override {}
    bool IsChatVisible() override { return true; }
    void ShowUserInfo(uint16_t userId, const QString& title, const QString& text) override;
    void CloseSessionWindows() override {}
    bool RunWizard(const SMyWizardPages& pages, QString& name, uint16_t& iconId) override;
    void ShowAbout(const QString& versionText) override { (void)versionText; }
    void CloseAbout() override {}
    void Quit() override;
    // The terminal has no windows: nothing to place, record, show, close, cycle through or snap, and it is
    // never minimised.
    void GetPrefsWindowState(SMyPrefsWindowState& state) override { (void)state; }
    void PlaceWindows(const SMyPrefs& record) override { (void)record; }
    void ShowWindow(EMyWindowKind kind) override { (void)kind; }
    void CloseWindow(QObject* window, bool hideOnly) override {
        (void)window;
        (void)hideOnly;
    }
    void ActivateNextWindow() override {}
    void ToggleInfoBar() override {}
    bool IsMainWindowMinimised() override { return false; }
    void EnableSnapWindows(bool enable, int16_t snapSound, int16_t unsnapSound) override {
        (void)enable;
        (void)snapSound;
        (void)unsnapSound;
    }
    // Options come from the command line; there is no options window: nothing is saved here.
    bool RunOptions(const SMyOptionsForm& form,
                    const std::function<bool(const SMyOptionsForm&)>& save) override {
        (void)form;
        (void)save;
        return false;
    }
    void ApplyOptions(const SMyOptionsOutcome& outcome) override { (void)outcome; }
    // There is no connect window: a link that asks for one connects only through the command line.
    void ShowConnectWindow(const QByteArray& address, const QByteArray& login, const QByteArray& password,
                           bool secure, bool keepStartupInfo) override {
        (void)address;
        (void)login;
        (void)password;
        (void)secure;
        (void)keepStartupInfo;
    }
    // No bell in the terminal's output; the command reports its refusal itself.
    void Beep() override {}
    // The hidden command window has no terminal form: it is closed without a command.
    int RunSecret(QString& command, QString& value) override {
        (void)command;
        (void)value;
        return 2;
    }
    CMyConversationFrontEnd& ConversationFrontEnd() override { return *this; }

    // CMyConversationFrontEnd
    // Chat lines are typed as commands, never into an input field: there is nothing to take.
    QString TakeChatInput(uint32_t chatId) override {
        (void)chatId;
        return {};
    }
    // Invitations and received messages are printed once; there is no window to close or bring forward.
    void CloseChatInvitation(uint32_t chatId) override { (void)chatId; }
    void ClosePrivateMessage(uint32_t windowId) override { (void)windowId; }
    bool BringPrivateMessageToFront(uint32_t messageId) override {
        (void)messageId;
        return false;
    }
    void OpenPrivateChatWindow(uint32_t chatId, CMyUserListView& users) override;
    void ClosePrivateChatWindow(uint32_t chatId) override;
    void AppendPrivateChat(uint32_t chatId, const QString& text) override;
    void SetPrivateChatSubject(uint32_t chatId, const QString& subject, const QString& title) override;
    void ShowChatInvitation(uint32_t chatId, const QString& inviterName) override;
    void ChatInvitationsDropped(int kept) override;
    void ShowPrivateMessage(const SMyPrivMsgInfo& message) override;
    int RunSendPrivMsg(const SMyPrivMsgSendInfo& info, QString& text) override;
    void ShowUnsentPrivMsg(const QString& name, const QString& text) override;
    int RunBroadcast(QString& text) override;
    int RunChatSubject(const QString& current, QString& subject) override;

    // The text a command gives the next modal window that asks for one (message, broadcast, subject);
    // without one the window is cancelled.
    std::optional<QString> pendingText;
    // A private message arrived (its window id names it in a reply).
    std::function<void(uint32_t windowId)> onPrivateMessage;

    // The user-information texts that arrived, by user id (the last one wins).
    std::function<void(uint16_t userId, const QString& title, const QString& text)> onUserInfo;

private:
    void OnReadable();
    void OnKeys();
    void Write(FILE* stream, const QByteArray& bytes);
    // Waits in a nested loop for one line of input; nothing when input ended or `stop` became true.
    std::optional<QString> ReadAnswer(const std::function<bool()>& stop = {});
    static QString Printable(const QString& text);
    void Hold(SNotice notice);

    std::unique_ptr<QSocketNotifier> fNotifier;
    std::unique_ptr<CliLineEditor> fEditor;
    QByteArray fPending;
    std::deque<QString> fLines;
    bool fInputEnded = false;
    bool fPrompt = false;
    bool fPromptShown = false;
    bool fWaitingForAnswer = false;
    bool fAgreementEnded = false;
    std::function<void()> fOnInput;
};
