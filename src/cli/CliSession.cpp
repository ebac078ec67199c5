#include "cli/CliSession.h"

#include "cli/CliCommandLine.h"
#include "cli/CliCompletion.h"
#include "cli/CliInterrupt.h"
#include "cli/FileCommands.h"
#include "cli/ServerCommands.h"

#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/CMyTask.h"
#include "client/LoginTasks.h"
#include "client/MacText.h"
#include "crypto/VTCrypt.h"
#include "features/StandardFeatures.h"
#include "platform/ClientHome.h"
#include "protocol/UTransport.h"
#include "servers/Bookmarks.h"

#include <QFileInfo>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include <unistd.h>

CliSession::CliSession(SCliOptions options) : fOptions(std::move(options)) {
    fWaitTimer.setSingleShot(true);
    connect(&fWaitTimer, &QTimer::timeout, this, [this] {
        fWaiting = false;
        if (fState == EState::Ready && fBusy) CommandDone();
    });
    // Alerts that no failure claimed are printed a moment after they came (a failure report, scheduled
    // sooner, takes them first).
    fFlushTimer.setSingleShot(true);
    fFlushTimer.setInterval(300);
    connect(&fFlushTimer, &QTimer::timeout, this, [this] {
        if (fState == EState::Ready && !fFailureScheduled && !fFrontEnd.holdServerMessages) FlushHeld();
    });
    fFrontEnd.onHeld = [this] {
        if (!fFlushTimer.isActive()) fFlushTimer.start();
    };
    if (CliInterrupt::ReadFd() >= 0) {
        fInterruptNotifier = std::make_unique<QSocketNotifier>(CliInterrupt::ReadFd(), QSocketNotifier::Read);
        connect(fInterruptNotifier.get(), &QSocketNotifier::activated, this, [this] { OnInterrupt(); });
    }
}

CliSession::~CliSession() {
    fFrontEnd.onProgress = nullptr;
    fFrontEnd.onNotConnected = nullptr;
    fFrontEnd.onHeld = nullptr;
    fApp.reset();
}

bool CliSession::Start() {
    if (fOptions.address.isEmpty()) {
        fFrontEnd.Err(QStringLiteral("vantrel-cli: no server address given (try --help)"));
        exitCode = kExitUsage;
        return false;
    }
    fApp = std::make_unique<CMyApplication>(fFrontEnd);
    AddStandardFeatures(*fApp);
    fApp->StartUp();
    CliFiles::Install(*this);

    CMyPreferences& prefs = fApp->Prefs();
    fSavedOptions = prefs.Options();
    fSavedName = prefs.UserName();
    fSavedIcon = prefs.IconID();
    if (!fOptions.name.isEmpty()) prefs.SetUserName(QStringToMac(fOptions.name).left(31));
    if (fOptions.icon >= 0) prefs.SetIconID(uint16_t(fOptions.icon));
    if (fOptions.agree) prefs.Options().autoAgree = true;
    if (fOptions.tunnel) prefs.Options().tunnelThroughHttp = true;
    if (fOptions.refuseMessages) prefs.Options().refusePrivateMessages = true;
    if (fOptions.refuseChat) prefs.Options().refusePrivateChat = true;
    if (fOptions.hasAutoResponse) {
        prefs.Options().automaticResponse = true;
        prefs.Options().automaticResponseText = QStringToMac(fOptions.autoResponse).left(127);
    }
    if (fOptions.noJoinLeave) prefs.Options().showJoinLeave = false;
    if (fOptions.logMessages) {
        prefs.Options().logMessages = true;
        fApp->ApplyLogMessagesOption();
    }
    if (!fOptions.socks.isEmpty()) fApp->SetFirewallAddress(QStringToMac(fOptions.socks));

    // A vantrel: URL may carry the login and the password; the command line's own choices win.
    QByteArray given = QStringToMac(fOptions.address);
    QByteArray address = given;
    QByteArray login = QStringToMac(fOptions.login);
    QByteArray password = QStringToMac(fOptions.password);
    bool secure = fOptions.secure;
    // A bookmark file names the server, the login and (from the keyring) the password.
    if (UBookmarkFile::IsBookmarkName(fOptions.address) && QFileInfo(fOptions.address).isFile()) {
        CliServers::SBookmarkTarget bookmark;
        QString error;
        if (!CliServers::ReadBookmarkFile(*fApp, fOptions.address, bookmark, error)) {
            fFrontEnd.Err(QStringLiteral("vantrel-cli: ") + error);
            exitCode = kExitUsage;
            return false;
        }
        address = bookmark.address;
        if (!fOptions.hasLogin) login = bookmark.login;
        if (!fOptions.hasPassword) password = bookmark.password;
        WipeSecret(bookmark.password);
        secure = secure || bookmark.secure;
    } else if (const qsizetype start = address.toLower().indexOf("vantrel:"); start >= 0) {
        SURLTexts url;
        if (UTransport::SplitLoginPassURL(address.mid(start), url)) {
            if (!fOptions.hasLogin && !url.login.isEmpty()) login = url.login;
            if (!fOptions.hasPassword && !url.password.isEmpty()) password = url.password;
            address = url.address;
            if (!url.path.isEmpty()) fLocationCommands = CliServers::LocationCommands(url.path);
        }
        WipeSecret(url.password);
    }
    WipeSecret(given);

    WipeSecret(fOptions.password);
    WipeSecret(fOptions.address);
    if (address.isEmpty()) {
        fFrontEnd.Err(QStringLiteral("vantrel-cli: the URL names no server"));
        exitCode = kExitUsage;
        return false;
    }
    // The login carries at most 32 bytes of each; a longer one would be cut and fail as a wrong one.
    for (const auto& [text, what] : {std::pair{&login, "login"}, std::pair{&password, "password"}}) {
        if (text->size() <= 32) continue;
        fFrontEnd.Err(QStringLiteral("vantrel-cli: the %1 is longer than the 32 bytes a login carries")
                          .arg(QLatin1String(what)));
        WipeSecret(password);
        exitCode = kExitUsage;
        return false;
    }
    fFrontEnd.onProgress = [this] { OnProgress(); };
    fFrontEnd.onNotConnected = [this] { OnNotConnected(); };
    fFrontEnd.onUserInfo = [this](uint16_t userId, const QString& title, const QString& text) {
        if (userId != fTrackedInfoUser) {
            if (fState == EState::Ready && !text.isEmpty())
                fFrontEnd.Out(QStringLiteral("%1:\n%2").arg(title, text));
            return;
        }
        fInfoTitle = title;
        fInfoText = text;
    };
    fFrontEnd.onPrivateMessage = [this](uint32_t windowId) {
        // Only the last message can be answered from here; the one before is done with.
        if (fLastMessageWin) fApp->PrivMsgWinClosed(fLastMessageWin);
        fLastMessageWin = windowId;
    };
    // Standard input answers the agreement and questions, and in the shell also gives the commands.
    fFrontEnd.StartInput([this] { OnInput(); });

    fShownStage = 1;
    fFrontEnd.Status(QStringLiteral("Connecting to %1...").arg(MacToQString(address)));
    UpdateHolding();
    fApp->RunGuarded([&] { fApp->DoConnect(address, {}, login, password, false, false, secure); });
    WipeSecret(password);
    fConnectStarted = true;
    if (fApp->GetTasks().empty()) {
        // The connection could not even be started; the error has been shown.
        QTimer::singleShot(
            0, this, [this] { ReportFailure(kExitSessionFailed, QStringLiteral("Could not connect.")); });
    }
    return true;
}

// --- the session's progress
// ----------------------------------------------------------------------------------

void CliSession::ShowLoginProgress() {
    int stage = fShownStage;
    for (const CMyTask* task : fApp->GetTasks()) {
        if (task->fFinished) continue;
        if (dynamic_cast<const CMyLoginTask*>(task)) {
            stage = std::max(stage, 2);
            // The second request of a secured login carries the login and password.
            if (fApp->IsSecureLoginRequested() && task->fStage == 2 && gCrypt) fSecuredLoginSent = true;
        } else if (const auto* placeholder = dynamic_cast<const CMyDummyTask*>(task);
                   placeholder && placeholder->IsLoginTask()) {
            stage = std::max(stage, 3);
        }
    }
    if (stage >= 2 && fShownStage < 2) fFrontEnd.Status(QStringLiteral("Logging in..."));
    if (stage >= 3 && fShownStage < 3)
        fFrontEnd.Status(QStringLiteral("Waiting for the server's agreement..."));
    fShownStage = stage;
}

void CliSession::OnProgress() {
    if (!fApp) return;
    if (fState == EState::Connecting) ShowLoginProgress();
    if (fState == EState::Connecting && fApp->IsConnected() &&
        fApp->GetUserListView().GetStatus() == CMyUserListView::Status_Listed) {
        fState = EState::Ready;
        UpdateHolding();
        FlushHeld();
        // Secured: the login was negotiated and the connection is enciphered from here on.
        fFrontEnd.Out(QStringLiteral("Connected to %1 (version %2), %3 online%4.")
                          .arg(CliCommandLine::OneLine(MacToQString(fApp->GetServerName())))
                          .arg(fApp->GetServerVersion())
                          .arg(fApp->GetUserListView().GetItemCount())
                          .arg(gCrypt ? QStringLiteral(" (secured)") : QString()));
        for (const QString& c : fLocationCommands)
            fQueue.push_back(c);
        if (fOptions.hasCommands) {
            for (const QString& c : CliCommandLine::SplitCommands(fOptions.commands))
                fQueue.push_back(c);
            // Whatever -c held, the run ends with a disconnect.
            fQueue.push_back(QStringLiteral("quit"));
        } else {
            fFrontEnd.SetPrompt(isatty(0));
            if (CliLineEditor::TerminalUsable())
                fFrontEnd.EnableLineEditor(CliCompletion::HistoryFile(), [this](const QString& beforeCursor) {
                    return CliCompletion::Complete(*this, beforeCursor);
                });
        }
        QTimer::singleShot(0, this, [this] { RunNext(); });
    }
}

void CliSession::OnNotConnected() {
    if (!fConnectStarted || fState == EState::Ending || fFailureScheduled) return;
    // The session ended on its own. The message saying why is still on its way: report a moment later.
    fFailureScheduled = true;
    QTimer::singleShot(200, this, [this] {
        ReportFailure(kExitSessionFailed, QStringLiteral("The connection to the server was lost."), true);
    });
}

QString CliSession::TakeCause(const QString& fallback, bool connectionLost) {
    // The first notice is the cause; the lost connection that follows a refusal or a disconnection by
    // an administrator is a consequence.
    const CliFrontEnd::SNotice* cause = nullptr;
    for (const CliFrontEnd::SNotice& notice : fFrontEnd.held) {
        if (notice.title == QStringLiteral("Connection Lost")) {
            connectionLost = true;
            continue;
        }
        cause = &notice;
        break;
    }
    QString text, detail;
    if (cause) {
        text = cause->titled ? QStringLiteral("%1: %2").arg(cause->title, cause->text) : cause->text;
        detail = cause->detail;
    } else if (connectionLost && fSecuredLoginSent && fState == EState::Connecting) {
        // The server answers a secured login it refuses by closing the connection.
        text = QStringLiteral("The server refused the secured login: the login or the password is wrong.");
    } else if (connectionLost) {
        text = QStringLiteral("The connection to the server was lost.");
    } else {
        text = fallback;
    }
    if (detail.isEmpty() && fFrontEnd.lastError)
        detail = QString::fromStdString(UError::GetDetailMessage(*fFrontEnd.lastError));
    else if (detail.isEmpty() && !cause && connectionLost && !fSecuredLoginSent)
        detail = QStringLiteral("ID 8/100"); // the connection went without an error of its own
    fFrontEnd.held.clear();
    fFrontEnd.lastError.reset();
    return detail.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, detail);
}

void CliSession::FlushHeld() {
    std::vector<CliFrontEnd::SNotice> notices;
    notices.swap(fFrontEnd.held);
    for (const CliFrontEnd::SNotice& notice : notices) {
        const QString text = QStringLiteral("[%1] %2").arg(notice.title, notice.text);
        if (!notice.alert)
            fFrontEnd.Out(text);
        else if (notice.detail.isEmpty())
            fFrontEnd.Err(text);
        else
            fFrontEnd.Err(QStringLiteral("%1 (%2)").arg(text, notice.detail));
    }
}

void CliSession::UpdateHolding() {
    // Logging in, or a command waiting for the server: the server's error texts belong to its outcome.
    fFrontEnd.holdServerMessages = fState == EState::Connecting || (fBusy && !fWaiting);
}

void CliSession::ReportFailure(int code, const QString& fallback, bool connectionLost) {
    if (fState == EState::Ending) return;
    if (fCancelling) {
        fFrontEnd.held.clear();
        fFrontEnd.Err(QStringLiteral("vantrel-cli: cancelled"));
        End(kExitCancelled);
        return;
    }
    if (fFrontEnd.agreementRefused) {
        fFrontEnd.Err(QStringLiteral("vantrel-cli: the server agreement was not accepted"));
        End(code);
        return;
    }
    // One line, whatever line breaks the server's text had.
    QString cause = TakeCause(fallback, connectionLost);
    cause.replace(QLatin1Char('\n'), QLatin1Char(' '));
    fFrontEnd.Err(QStringLiteral("vantrel-cli: %1").arg(cause));
    End(code);
}

// Ctrl-C: a wait (logging in, a command, a question) is cancelled; at the shell's prompt it leaves.
void CliSession::OnInterrupt() {
    CliInterrupt::Drain();
    if (fFrontEnd.IsWaitingForAnswer()) {
        // The question gives its cautious answer (Cancel, or refusing the agreement while logging in).
        fFrontEnd.interrupted = true;
        if (fState == EState::Connecting) fCancelling = true;
        return;
    }
    if (fState == EState::Ending) return;
    if (fState == EState::Connecting || fCancelling || !fBusy) {
        fCancelling = true;
        fFrontEnd.EndPromptLine();
        ReportFailure(kExitCancelled, {});
        return;
    }
    // The running command.
    fWaitTimer.stop();
    fWaiting = false;
    fTracked = 0;
    if (const std::function<void()> cancel = std::move(fOnCancel)) fApp->RunGuarded([&] { cancel(); });
    fFrontEnd.held.clear();
    if (fOptions.hasCommands) {
        fCancelling = true;
        ReportFailure(kExitCancelled, {});
        return;
    }
    fFrontEnd.Err(QStringLiteral("Cancelled."));
    CommandDone();
}

void CliSession::End(int code) {
    if (fState == EState::Ending) return;
    fState = EState::Ending;
    exitCode = code;
    fFrontEnd.exitCode = code;
    fTracked = 0;
    // The command line's choices were for this run only.
    CMyPreferences& prefs = fApp->Prefs();
    prefs.Options() = fSavedOptions;
    prefs.SetUserName(fSavedName);
    prefs.SetIconID(fSavedIcon);
    fApp->UserQuit();
}

// --- commands
// ------------------------------------------------------------------------------------------------

void CliSession::OnInput() {
    // With -c, input only answers questions; in the shell it gives the commands once logged in.
    if (!fOptions.hasCommands && fState == EState::Ready && !fBusy) RunNext();
}

void CliSession::RunNext() {
    // Once the session ended on its own, its report is what comes next.
    if (fState != EState::Ready || fBusy || fFailureScheduled) return;
    QString line;
    if (!fQueue.empty()) {
        line = fQueue.front();
        fQueue.pop_front();
    } else if (!fOptions.hasCommands) {
        std::optional<QString> typed = fFrontEnd.TakeLine();
        while (typed && typed->trimmed().isEmpty())
            typed = fFrontEnd.TakeLine();
        if (!typed) {
            if (fFrontEnd.InputEnded()) {
                fFrontEnd.EndPromptLine(); // Ctrl-D leaves the prompt's line unfinished
                End(kExitOK);
            } else
                fFrontEnd.ShowPrompt();
            return;
        }
        line = typed->trimmed();
    } else {
        return;
    }
    fBusy = true;
    fFrontEnd.lastMessage.clear();
    fFrontEnd.lastError.reset();
    FlushHeld();
    UpdateHolding();
    RunCommand(line);
}

void CliSession::CommandDone() {
    fBusy = false;
    fWaiting = false;
    fTracked = 0;
    fTrackedInfoUser = 0;
    fOnCancel = nullptr;
    UpdateHolding();
    // What the command showed without failing (a warning, a server message) is printed now.
    FlushHeld();
    QTimer::singleShot(0, this, [this] { RunNext(); });
}

void CliSession::CommandFailed(const QString& message) {
    fTracked = 0;
    fTrackedInfoUser = 0;
    fOnCancel = nullptr;
    if (fOptions.hasCommands) {
        ReportFailure(kExitCommandFailed, message);
        return;
    }
    fFrontEnd.Err(TakeCause(message, false));
    CommandDone();
}

void CliSession::RunCommand(const QString& line) {
    QString name, rest;
    if (!CliCommandLine::SplitCommandName(line, name, rest)) {
        CommandFailed(QStringLiteral("A double quote is not closed."));
        return;
    }
    const CliCommand* command = CliCommandTable::Find(name);
    if (!command) {
        CommandFailed(QStringLiteral("Unknown command: %1 (try help)").arg(name));
        return;
    }
    const CliCommandLine::SWords args =
        CliCommandLine::SplitArguments(rest, command->maxArgs, command->lastTakesRest);
    if (!args.error.isEmpty() || args.words.size() < command->minArgs) {
        CommandFailed(QStringLiteral("Usage: %1").arg(command->usage));
        return;
    }
    try {
        command->handler(*this, args.words);
    } catch (const SError& err) {
        CommandFailed(QString::fromStdString(UError::GetMessage(err)));
    }
}

void CliSession::TrackTask(CMyTaskHandle task, std::function<void()> onSuccess) {
    fTracked = 0;
    if (!task) {
        // Refused before anything was sent (a missing privilege); the message says why.
        CommandFailed(QStringLiteral("The command was not sent."));
        return;
    }
    fTracked = task.id;
    fTrackedOnSuccess = std::move(onSuccess);
    fApp->GetTaskListView().WhenEnded(task.id, [this](const SMyTaskEnd& end) { TrackedTaskEnded(end); });
}

void CliSession::HoldUserInfo(uint16_t userId) {
    fTrackedInfoUser = userId;
    fInfoTitle.clear();
    fInfoText.clear();
}

void CliSession::TrackedTaskEnded(const SMyTaskEnd& end) {
    // A command that was cancelled, or has ended otherwise, no longer waits.
    if (fTracked == 0 || end.id != fTracked) return;
    fTracked = 0;
    if (end.result != ETaskEnd::Succeeded) {
        // The server's text saying why is posted behind the failure: report once it has been shown.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A lost connection took the task: the session's own report says so.
                if (fState == EState::Ready && fBusy && !fFailureScheduled)
                    CommandFailed(QStringLiteral("The server did not carry out the command."));
            },
            Qt::QueuedConnection);
        return;
    }
    if (const std::function<void()> onSuccess = std::move(fTrackedOnSuccess)) onSuccess();
    CommandDone();
}

void CliSession::EndSession() {
    // Typed in the shell, quitting asks first only while tasks (transfers) are running.
    bool running = false;
    for (const CMyTask* task : fApp->GetTasks())
        running = running || !task->fFinished;
    if (!fOptions.hasCommands && running && !fApp->ConfirmQuit()) {
        CommandDone();
        return;
    }
    fBusy = false;
    End(kExitOK);
}

void CliSession::WaitFor(int ms) {
    fWaiting = true;
    UpdateHolding();
    fWaitTimer.start(ms);
}

// --- the session's own commands
// ------------------------------------------------------------------------------

namespace {

constexpr int kMaxWaitSeconds = 86400; // a day

void Help(CliContext& ctx, const QStringList& args) {
    (void)args;
    ctx.Out(CliCommandTable::HelpText(CliCommandTable::HelpWidth()));
    ctx.Done();
}

void Wait(CliContext& ctx, const QStringList& args) {
    bool ok = false;
    const double seconds = args[0].toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > kMaxWaitSeconds) {
        ctx.Failed(QStringLiteral("wait takes a number of seconds from 0 to %1").arg(kMaxWaitSeconds));
        return;
    }
    ctx.FrontEnd().Status(QStringLiteral("Waiting %1 seconds...").arg(seconds));
    ctx.WaitFor(int(std::lround(seconds * 1000)));
}

void Quit(CliContext& ctx, const QStringList& args) {
    (void)args;
    ctx.EndSession();
}

const CliCommandRegistrar kSessionCommands(
    90, QStringLiteral("Session"),
    {
        {QStringLiteral("wait"), QStringLiteral("wait SECONDS"),
         QStringLiteral("stay connected and print events"), 1, 1, false, &Wait},
        {QStringLiteral("help"), QStringLiteral("help"), QStringLiteral("this list"), 0, 0, false, &Help},
        {QStringLiteral("quit"), QStringLiteral("quit"), QStringLiteral("disconnect and leave"), 0, 0, false,
         &Quit},
    });

} // namespace
