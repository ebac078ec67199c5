/*
 * Routes typed lines to one of two takers and session output to the terminal. OnReadable, or
 * OnKeys while the line editor is shown, fills fLines; the command runner is told through
 * fOnInput, while a question waits for its line in ReadAnswer. fWaitingForAnswer keeps the runner
 * quiet meanwhile, so it does not take the answer. Out and Err end in Write, which respects a line
 * being edited, whereas errors and alerts go through Hold and stay in `held` for the session to
 * report. StartInput has to come before any question that should wait for typed input.
 */
#include "cli/CliFrontEnd.h"

#include "base/MessageBoxTexts.h"
#include "base/UError.h"
#include "cli/CliCommandLine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace {

QByteArray Local(const QString& text) {
    return text.toLocal8Bit();
}

} // namespace

CliFrontEnd::CliFrontEnd() = default;
CliFrontEnd::~CliFrontEnd() = default;

QString CliFrontEnd::Printable(const QString& text) {
    // Wire texts separate lines with carriage returns.
    QString out = text;
    // Pairs go first: replacing single carriage returns first would turn "\r\n" into two line
    // breaks. "a\r\nb\rc" becomes three lines.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

// Whatever is printed may hold text from the network (names, messages, subjects, server texts): no
// control character of it reaches the terminal as such.
void CliFrontEnd::Out(const QString& text) {
    // Above the line editor's prompt, the prompt stays shown.
    if (!fEditor || !fEditor->IsShown()) fPromptShown = false;
    Write(stdout, Local(CliCommandLine::Visible(text)) + '\n');
}

void CliFrontEnd::Err(const QString& text) {
    Write(stderr, Local(CliCommandLine::Visible(text)) + '\n');
}

// While the line editor takes keys, what is printed goes above the line being typed.
void CliFrontEnd::Write(FILE* stream, const QByteArray& bytes) {
    if (fEditor && fEditor->IsShown()) {
        fEditor->WriteAbove(stream, bytes);
        return;
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed every time, so that standard output and standard error keep their order on a shared
    // terminal and a pipe gets each line at once.
    std::fflush(stream);
}

void CliFrontEnd::Status(const QString& text) {
    if (isatty(STDOUT_FILENO)) Out(text);
}

void CliFrontEnd::ShowPrompt() {
    if (!fPrompt || fInputEnded) return;
    if (fEditor) {
        // What was finished while in line mode (a line typed ahead, Ctrl-D) is read as such first, or
        // the terminal would hand it over changed once in character mode; the notifier brings it.
        pollfd waiting{STDIN_FILENO, POLLIN, 0};
        // The timeout of 0 makes this a mere check that never blocks.
        if (!fEditor->IsShown() && ::poll(&waiting, 1, 0) > 0) return;
        // An unfinished line already read in line mode moves into the editor. Emptying fPending
        // with the same step keeps those bytes from being added to a later line as well.
        fEditor->Show(QString::fromLocal8Bit(std::exchange(fPending, {})));
        fPromptShown = true;
        return;
    }
    std::fputs("> ", stdout);
    std::fflush(stdout);
    fPromptShown = true;
}

void CliFrontEnd::EndPromptLine() {
    if (fEditor) fEditor->Hide();
    // The editor is hidden in any case, but a newline is printed only if a prompt still stands on
    // the line; otherwise it would leave an empty row.
    if (!fPromptShown) return;
    fPromptShown = false;
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void CliFrontEnd::Hold(SNotice notice) {
    lastMessage = notice.text;
    // The text is copied to lastMessage before this move empties the notice, and onHeld runs last
    // so that it finds the notice in `held`.
    held.push_back(std::move(notice));
    if (onHeld) onHeld();
}

// --- input -------------------------------------------------------------------------------------------------

void CliFrontEnd::StartInput(std::function<void()> onInput) {
    fOnInput = std::move(onInput);
    // A later call replaces only the callback; a second notifier on the same descriptor would
    // report the input twice.
    if (fNotifier) return;
    fNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(fNotifier.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

// Never waits. An empty result means no line is there now; InputEnded tells whether more can come.
std::optional<QString> CliFrontEnd::TakeLine() {
    if (fLines.empty()) return std::nullopt;
    QString line = fLines.front();
    fLines.pop_front();
    return line;
}

void CliFrontEnd::EnableLineEditor(const QString& historyFile, CliLineEditor::Completer completer) {
    // Creates the editor without showing it. ShowPrompt does that, and until then input is still
    // read in line mode.
    fEditor = std::make_unique<CliLineEditor>(QStringLiteral("> "), historyFile, std::move(completer));
}

void CliFrontEnd::OnKeys() {
    QString line;
    switch (fEditor->ReadKeys(line)) {
    case CliLineEditor::EKeys::Editing:
        // Keys that finish no line change nothing for the runner or a question.
        return;
    case CliLineEditor::EKeys::Line:
        fPromptShown = false;
        // An answer to a question is no command to recall.
        if (!fWaitingForAnswer) fEditor->Remember(line);
        fLines.push_back(line);
        break;
    case CliLineEditor::EKeys::End:
        // Input at its end stays readable, so an enabled notifier would fire without pause. Lines
        // still in fLines remain to be taken, and InputEnded() turns true only after the last of
        // them.
        fNotifier->setEnabled(false);
        fInputEnded = true;
        break;
    }
    // While a question waits, the timer in ReadAnswer finds the line itself.
    if (!fWaitingForAnswer && fOnInput) fOnInput();
}

void CliFrontEnd::OnReadable() {
    // A shown editor reads the keys itself; reading here as well would take bytes away from it.
    if (fEditor && fEditor->IsShown()) {
        OnKeys();
        return;
    }
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input and a read error are treated alike. A last line without a newline still counts
    // as a line, as in `printf quit | program`.
    if (n <= 0) {
        fNotifier->setEnabled(false);
        if (!fPending.isEmpty()) fLines.push_back(QString::fromLocal8Bit(fPending));
        fPending.clear();
        fInputEnded = true;
    } else {
        // Bytes are kept undecoded until their newline arrives, so a multi-byte character split
        // between two reads is decoded whole. Reading "join 1\nwho\nqu" yields two lines and
        // leaves "qu" for the next read.
        fPending.append(buffer, qsizetype(n));
        for (int nl = int(fPending.indexOf('\n')); nl >= 0; nl = int(fPending.indexOf('\n'))) {
            QByteArray line = fPending.left(nl);
            fPending.remove(0, nl + 1);
            // Lines from a source with "\r\n" endings lose the carriage return, which would
            // otherwise become part of the command.
            if (line.endsWith('\r')) line.chop(1);
            fLines.push_back(QString::fromLocal8Bit(line));
            // A command typed ahead while another ran is recalled like one typed at the prompt.
            if (fEditor && !fWaitingForAnswer) fEditor->Remember(fLines.back());
        }
    }
    // Called once per read however many lines it brought, so the callback has to take lines until
    // none is left.
    if (!fWaitingForAnswer && fOnInput) fOnInput();
}

std::optional<QString> CliFrontEnd::ReadAnswer(const std::function<bool()>& stop) {
    // A line that is already queued answers at once, before `stop` is looked at.
    if (std::optional<QString> line = TakeLine()) return line;
    // With no input to come, the loop below could wait forever; the caller gets no answer and
    // picks its own default.
    if (fInputEnded || !fNotifier) return std::nullopt;
    fWaitingForAnswer = true;
    // Answered at the line editor's prompt, the prompt is to be shown again afterwards.
    const bool atPrompt = fEditor && fEditor->IsShown();
    // The nested loop keeps events flowing, so the session goes on and its callbacks can change
    // what `stop` tests. Nothing signals such a change, nor one of `interrupted`, hence the check
    // every 20 ms.
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!fLines.empty() || fInputEnded || interrupted || (stop && stop())) loop.quit();
    });
    poll.start(20);
    loop.exec();
    fWaitingForAnswer = false;
    // Cleared here so that one Ctrl-C gives up one question and not the next one too.
    const bool gaveUp = interrupted;
    interrupted = false;
    // After an interruption a line that did arrive stays queued. The runner is then told through a
    // zero timer, from the event loop and not from inside this call, where the question's caller
    // is still at work.
    std::optional<QString> line = gaveUp ? std::nullopt : TakeLine();
    // Input that arrived meanwhile and was not the answer is for the command runner.
    if (fOnInput && (!fLines.empty() || fInputEnded || atPrompt))
        QTimer::singleShot(0, this, [this] { fOnInput(); });
    return line;
}

// --- what the session shows
// ----------------------------------------------------------------------------------

void CliFrontEnd::ShowStandardMessage(const QString& title, const QString& text, int16_t icon, int16_t sound,
                                      bool replyAllowed) {
    (void)icon;
    (void)sound;
    (void)replyAllowed;
    // The server's error texts (a refused login or command) are part of the failure they explain.
    if (holdServerMessages && title == QStringLiteral("Server Message")) {
        // The false marks it as a server message and not an alert, which decides how it is printed
        // later.
        Hold({title, Printable(text), {}, false});
        return;
    }
    // A secured login the server answered without what it needs ends the session: that is its cause.
    if (title == QStringLiteral("Protocol Error")) {
        Hold({title, Printable(text), {}, true, true});
        return;
    }
    // Kept without its title, because WasShown compares bare texts.
    lastMessage = Printable(text);
    Out(QStringLiteral("[%1] %2").arg(CliCommandLine::OneLine(title), Printable(text)));
}

int CliFrontEnd::AskMessageBox(int16_t id, const QStringList& args) {
    QString title, text;
    // Stands for a box whose text names no buttons and for an unknown id.
    QStringList buttons{QStringLiteral("OK")};
    if (MessageBoxTexts::Has(id)) {
        const SMessageBoxText& box = MessageBoxTexts::Get(id);
        std::vector<std::string> arguments;
        for (const QString& a : args)
            arguments.push_back(a.toStdString());
        title = QString::fromStdString(box.title);
        text = QString::fromStdString(MessageBoxTexts::Format(box, arguments));
        if (!box.buttons.empty()) {
            buttons.clear();
            for (const std::string& b : box.buttons)
                buttons << QString::fromStdString(b);
        }
    } else {
        // An id without a text still shows what it carries: id 300 with "a" and "b" gives the
        // title "Message 300" and the text "a b".
        title = QStringLiteral("Message %1").arg(id);
        text = args.join(QLatin1Char(' '));
    }
    // With one button there is nothing to choose: the box is held as a notice and counts as
    // confirmed at once, so no input is used up.
    if (buttons.size() <= 1) {
        Hold({title, Printable(text), {}, true});
        return 1;
    }
    return AskQuestion(title, text, buttons);
}

int CliFrontEnd::AskQuestion(const QString& title, const QString& text, const QStringList& buttons) {
    Out(QStringLiteral("[%1] %2").arg(CliCommandLine::OneLine(title), Printable(text)));
    QStringList choices;
    for (int i = 0; i < buttons.size(); ++i)
        choices << QStringLiteral("%1) %2").arg(i + 1).arg(buttons[i]);
    Out(choices.join(QStringLiteral("   ")));
    // Repeats until an answer fits or ReadAnswer returns none, as at the end of input or on
    // Ctrl-C.
    for (;;) {
        const std::optional<QString> answer = ReadAnswer();
        if (!answer) return buttons.size() >= 2 ? 2 : 1; // no one to ask: the cautious choice (Cancel)
        bool ok = false;
        // Both the number and the label count, and the result starts at 1: for "Yes" and "No",
        // typing 2 or "no" returns 2. Text such as "2x" is no number and is asked again.
        const int n = answer->trimmed().toInt(&ok);
        if (ok && n >= 1 && n <= buttons.size()) return n;
        for (int i = 0; i < buttons.size(); ++i)
            if (answer->trimmed().compare(buttons[i], Qt::CaseInsensitive) == 0) return i + 1;
        Out(QStringLiteral("Answer with a number from 1 to %1.").arg(buttons.size()));
    }
}

int CliFrontEnd::RunWaitWindow(const SMyWaitWindowInfo& info) {
    Out(QStringLiteral("[%1] %2").arg(info.title, info.text()));
    Out(QStringLiteral("Type \"now\" to stop waiting and go on, or anything else to cancel."));
    const std::optional<QString> answer = ReadAnswer([&] { return info.remaining() == 0; });
    // No answer has two causes. With no time remaining the wait ran its course, which goes on (2);
    // with time left the input ended or Ctrl-C was pressed, which cancels (1).
    if (!answer) return info.remaining() == 0 ? 2 : 1;
    return answer->trimmed().compare(QStringLiteral("now"), Qt::CaseInsensitive) == 0 ? 2 : 1;
}

bool CliFrontEnd::CanShowBanner(const SMyBannerInfo& banner) {
    (void)banner;
    return false; // a terminal shows no pictures
}

int CliFrontEnd::RunAgreement(const SMyAgreementInfo& info) {
    // Reset before asking, or the end of an earlier agreement would close this one at once.
    fAgreementEnded = false;
    Out(QStringLiteral("----- Server agreement -----"));
    if (info.hasText) Out(Printable(info.text));
    Out(QStringLiteral("----------------------------"));
    Out(QStringLiteral("Do you agree? [y/N]"));
    const std::optional<QString> answer = ReadAnswer([this] { return fAgreementEnded; });
    // An agreement ended from outside outranks even a typed answer and leaves agreementRefused as
    // it was.
    if (fAgreementEnded) return 0;
    // A missing answer becomes an empty text and so counts as a refusal, like everything but "y"
    // and "yes" in any case.
    const QString a = answer ? answer->trimmed().toLower() : QString();
    const bool agreed = a == QStringLiteral("y") || a == QStringLiteral("yes");
    agreementRefused = !agreed;
    return agreed ? 1 : 2;
}

void CliFrontEnd::EndAgreement() {
    // Only sets the flag; RunAgreement returns once the timer in ReadAnswer sees it.
    fAgreementEnded = true;
}

void CliFrontEnd::ShowToolbarBanner(const SMyBannerInfo& banner) {
    (void)banner;
}

void CliFrontEnd::ShowError(const SError& err, const QString& message, bool networkBox) {
    (void)networkBox;
    // Nothing is printed here; the detail text travels with the notice so that a later report can
    // include it.
    Hold({QStringLiteral("Error"), message, QString::fromStdString(UError::GetDetailMessage(err)), true});
}

void CliFrontEnd::SetInfoBar(const QString& serverText, const QString& taskText, const QString& secondLine) {
    (void)serverText;
    (void)taskText;
    (void)secondLine;
    // The texts are not shown, but the call itself serves as the sign that the session has moved
    // on.
    if (onProgress) onProgress();
}

void CliFrontEnd::SetWindowTitle(EMyWindowKind kind, const QString& title) {
    (void)kind;
    (void)title;
}

void CliFrontEnd::ShowConnectionState(EMyConnectionState state, uint16_t serverVersion) {
    (void)serverVersion;
    // Comes before onProgress, so a progress callback already sees whatever onNotConnected
    // changed.
    if (state == EMyConnectionState::NotConnected && onNotConnected) onNotConnected();
    if (onProgress) onProgress();
}

void CliFrontEnd::AppendChat(const QString& text) {
    QString line = Printable(text);
    // Has to follow Printable, which turns a leading carriage return into the newline tested here.
    // "\rBob: hi" prints without an empty line before it; only one break is removed.
    if (line.startsWith(QLatin1Char('\n'))) line.remove(0, 1);
    Out(line);
}

void CliFrontEnd::ShowUserInfo(uint16_t userId, const QString& title, const QString& text) {
    // Without a callback the text is dropped, so a command has to set onUserInfo before it asks.
    if (onUserInfo) onUserInfo(userId, CliCommandLine::OneLine(title), Printable(text));
}

bool CliFrontEnd::RunWizard(const SMyWizardPages& pages, QString& name, uint16_t& iconId) {
    (void)pages;
    (void)name;
    (void)iconId;
    return false; // the terminal keeps the first-run name; --name and --icon choose others
}

void CliFrontEnd::Quit() {
    // QCoreApplication::exit has no effect when no event loop is running, so the flag lets code
    // outside a loop notice the request. The exit code has to be set before this call.
    quitRequested = true;
    QCoreApplication::exit(exitCode);
}

// --- conversation ------------------------------------------------------------------------------------------

void CliFrontEnd::OpenPrivateChatWindow(uint32_t chatId, CMyUserListView& users) {
    (void)users;
    Out(QStringLiteral("[chat %1] Private chat open.").arg(chatId));
}

void CliFrontEnd::ClosePrivateChatWindow(uint32_t chatId) {
    Out(QStringLiteral("[chat %1] Private chat closed.").arg(chatId));
}

void CliFrontEnd::AppendPrivateChat(uint32_t chatId, const QString& text) {
    QString line = Printable(text);
    if (line.startsWith(QLatin1Char('\n'))) line.remove(0, 1);
    // Each line gets its own prefix, so that a text of several lines stays attributed: "a\rb" in
    // chat 7 prints "[chat 7] a" and "[chat 7] b".
    for (const QString& part : line.split(QLatin1Char('\n')))
        Out(QStringLiteral("[chat %1] %2").arg(chatId).arg(part));
}

void CliFrontEnd::SetPrivateChatSubject(uint32_t chatId, const QString& subject, const QString& title) {
    (void)title;
    if (subject.isEmpty()) return;
    Out(QStringLiteral("[chat %1] Subject: %2").arg(chatId).arg(CliCommandLine::OneLine(subject)));
}

void CliFrontEnd::ShowChatInvitation(uint32_t chatId, const QString& inviterName) {
    Out(QStringLiteral(
            "[Chat Invitation] You are invited to chat with: %1 (chat %2; pjoin %2 or pdecline %2)")
            .arg(CliCommandLine::OneLine(inviterName))
            .arg(chatId));
}

void CliFrontEnd::ChatInvitationsDropped(int kept) {
    Out(QStringLiteral("[Chat Invitation] More than %1 invitations are waiting: the oldest are dropped.")
            .arg(kept));
}

void CliFrontEnd::ShowPrivateMessage(const SMyPrivMsgInfo& message) {
    // The three values are filled in by one arg call, so a "%2" typed in a title or message is
    // printed as it is and not taken for a placeholder.
    Out(QStringLiteral("[%1]%2 %3")
            .arg(CliCommandLine::OneLine(message.title),
                 message.automaticResponse ? QStringLiteral(" (automatic response)") : QString(),
                 Printable(message.text)));
    if (!message.quote.isEmpty())
        Out(QStringLiteral("  Your original message: %1").arg(Printable(message.quote)));
    if (onPrivateMessage) onPrivateMessage(message.windowId);
}

int CliFrontEnd::RunSendPrivMsg(const SMyPrivMsgSendInfo& info, QString& text) {
    (void)info;
    // 2 cancels the window. A text is used once and then cleared, or the next window asking for
    // one would send it again.
    if (!pendingText) return 2;
    text = *pendingText;
    pendingText.reset();
    return 1;
}

void CliFrontEnd::ShowUnsentPrivMsg(const QString& name, const QString& text) {
    const QString shownName = CliCommandLine::OneLine(name);
    // Records the reason alone, while the printed line also carries the unsent text so that the
    // user can copy it.
    lastMessage = QStringLiteral("%1 has disconnected; the message was not sent.").arg(shownName);
    Out(QStringLiteral("[User has Disconnected] %1: %2").arg(shownName, Printable(text)));
}

int CliFrontEnd::RunBroadcast(QString& text) {
    // Draws on the same single pendingText as the private message and chat subject windows, so a
    // command sets it for the window it opens next.
    if (!pendingText) return 2;
    text = *pendingText;
    pendingText.reset();
    return 1;
}

int CliFrontEnd::RunChatSubject(const QString& current, QString& subject) {
    (void)current;
    if (!pendingText) return 2;
    subject = *pendingText;
    pendingText.reset();
    return 1;
}

bool CliFrontEnd::WasShown(const QString& text) const {
    // An exact comparison: texts stored through Printable match only if the caller's line breaks
    // are newlines too. Notices stop counting once they are taken out of `held`, except the one
    // still in lastMessage.
    return lastMessage == text ||
           std::any_of(held.begin(), held.end(), [&](const SNotice& n) { return n.text == text; });
}
