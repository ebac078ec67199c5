#include "cli/CliSession.h"

#include "cli/CliCommandLine.h"

#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/CMyTask.h"
#include "client/MacText.h"
#include "crypto/VTCrypt.h"
#include "platform/ClientHome.h"
#include "protocol/UTransport.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#include <unistd.h>

CliSession::CliSession(SCliOptions options) : fOptions(std::move(options)) {}

CliSession::~CliSession() {
    fFrontEnd.onProgress = nullptr;
    fFrontEnd.onNotConnected = nullptr;
    fApp.reset();
}

bool CliSession::Start() {
    if (fOptions.address.isEmpty()) {
        fFrontEnd.Err(QStringLiteral("vantrel-cli: no server address given (try --help)"));
        exitCode = kExitUsage;
        return false;
    }
    fApp = std::make_unique<CMyApplication>(fFrontEnd);
    fApp->StartUp();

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
    if (!fOptions.socks.isEmpty()) fApp->SetFirewallAddress(QStringToMac(fOptions.socks));

    // A vantrel: URL may carry the login and the password; the command line's own choices win.
    QByteArray given = QStringToMac(fOptions.address);
    QByteArray address = given;
    QByteArray login = QStringToMac(fOptions.login);
    QByteArray password = QStringToMac(fOptions.password);
    if (const qsizetype start = address.toLower().indexOf("vantrel:"); start >= 0) {
        SURLTexts url;
        if (UTransport::SplitLoginPassURL(address.mid(start), url)) {
            if (!fOptions.hasLogin && !url.login.isEmpty()) login = url.login;
            if (!fOptions.hasPassword && !url.password.isEmpty()) password = url.password;
            address = url.address;
            if (!url.path.isEmpty())
                fFrontEnd.Out(QStringLiteral("Note: opening a path after login is not supported yet."));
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

    fApp->RunGuarded([&] { fApp->DoConnect(address, {}, login, password, false, false, fOptions.secure); });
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

void CliSession::OnProgress() {
    if (!fApp) return;
    if (fState == EState::Connecting && fApp->IsConnected() &&
        fApp->GetUserListView().GetStatus() == CMyUserListView::Status_Listed) {
        fState = EState::Ready;
        // Secured: the login was negotiated and the connection is enciphered from here on.
        fFrontEnd.Out(QStringLiteral("Connected to %1 (version %2), %3 online%4.")
                          .arg(MacToQString(fApp->GetServerName()))
                          .arg(fApp->GetServerVersion())
                          .arg(fApp->GetUserListView().GetItemCount())
                          .arg(gCrypt ? QStringLiteral(" (secured)") : QString()));
        if (fOptions.hasCommands) {
            for (const QString& c : CliCommandLine::SplitCommands(fOptions.commands))
                fQueue.push_back(c);
            // Whatever -c held, the run ends with a disconnect.
            fQueue.push_back(QStringLiteral("quit"));
        } else {
            fFrontEnd.SetPrompt(isatty(0));
        }
        QTimer::singleShot(0, this, [this] { RunNext(); });
        return;
    }
    if (fTracked) CheckTrackedTask();
}

void CliSession::OnNotConnected() {
    if (!fConnectStarted || fState == EState::Ending || fFailureScheduled) return;
    // The session ended on its own. The message saying why is still on its way: report a moment later.
    fFailureScheduled = true;
    QTimer::singleShot(200, this, [this] {
        ReportFailure(kExitSessionFailed, QStringLiteral("The connection to the server was lost."));
    });
}

void CliSession::ReportFailure(int code, const QString& fallback) {
    if (fFrontEnd.agreementRefused) {
        fFrontEnd.Err(QStringLiteral("vantrel-cli: the server agreement was not accepted"));
        End(code);
        return;
    }
    QString message = fFrontEnd.lastMessage;
    const std::optional<SError>& err = fFrontEnd.lastError;
    if (message.isEmpty()) message = err ? QString::fromStdString(UError::GetMessage(*err)) : fallback;
    // Without an error of its own, the session ended because the connection went (class 8, code 100).
    const QString detail =
        err ? QString::fromStdString(UError::GetDetailMessage(*err)) : QStringLiteral("ID 8/100");
    fFrontEnd.Err(QStringLiteral("vantrel-cli: %1 (%2)").arg(message, detail));
    End(code);
}

void CliSession::End(int code) {
    if (fState == EState::Ending) return;
    fState = EState::Ending;
    exitCode = code;
    fFrontEnd.exitCode = code;
    fTracked = nullptr;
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
    if (fState != EState::Ready || fBusy) return;
    QString line;
    if (!fQueue.empty()) {
        line = fQueue.front();
        fQueue.pop_front();
    } else if (!fOptions.hasCommands) {
        std::optional<QString> typed = fFrontEnd.TakeLine();
        while (typed && typed->trimmed().isEmpty())
            typed = fFrontEnd.TakeLine();
        if (!typed) {
            if (fFrontEnd.InputEnded())
                End(kExitOK);
            else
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
    RunCommand(line);
}

void CliSession::CommandDone() {
    fBusy = false;
    fTracked = nullptr;
    fTrackedInfoUser = 0;
    QTimer::singleShot(0, this, [this] { RunNext(); });
}

void CliSession::CommandFailed(const QString& message) {
    if (fOptions.hasCommands) {
        fTracked = nullptr;
        fTrackedInfoUser = 0;
        ReportFailure(kExitCommandFailed, message);
        return;
    }
    QString text = fFrontEnd.lastMessage.isEmpty() ? message : fFrontEnd.lastMessage;
    if (fFrontEnd.lastError)
        text += QStringLiteral(" (%1)").arg(
            QString::fromStdString(UError::GetDetailMessage(*fFrontEnd.lastError)));
    fFrontEnd.Err(text);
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

void CliSession::TrackNewTask(const std::vector<CMyTask*>& before, std::function<void()> onSuccess) {
    fTracked = nullptr;
    for (CMyTask* task : fApp->GetTasks())
        if (std::find(before.begin(), before.end(), task) == before.end()) fTracked = task;
    if (!fTracked) {
        // Refused before anything was sent (a missing privilege); the message says why.
        CommandFailed(QStringLiteral("The command was not sent."));
        return;
    }
    fTrackedOnSuccess = std::move(onSuccess);
}

void CliSession::HoldUserInfo(uint16_t userId) {
    fTrackedInfoUser = userId;
    fInfoTitle.clear();
    fInfoText.clear();
}

void CliSession::CheckTrackedTask() {
    CMyTask* task = fTracked;
    if (!task) return;
    if (fApp->IsTaskInList(task) && !task->fFinished) return;
    const bool succeeded = fApp->IsTaskInList(task) && task->fFinished;
    fTracked = nullptr;
    if (!succeeded) {
        CommandFailed(QStringLiteral("The server did not carry out the command."));
        return;
    }
    if (const std::function<void()> onSuccess = std::move(fTrackedOnSuccess)) onSuccess();
    CommandDone();
}

void CliSession::EndSession() {
    fBusy = false;
    // Typed in the shell, quitting with tasks running asks first.
    if (!fOptions.hasCommands && !fApp->ConfirmQuit()) {
        CommandDone();
        return;
    }
    End(kExitOK);
}

void CliSession::WaitFor(int ms) {
    QTimer::singleShot(ms, this, [this] {
        if (fState == EState::Ready) CommandDone();
    });
}

// --- the session's own commands
// ------------------------------------------------------------------------------

namespace {

void Help(CliContext& ctx, const QStringList& args) {
    (void)args;
    ctx.Out(CliCommandTable::HelpText());
    ctx.Done();
}

void Wait(CliContext& ctx, const QStringList& args) {
    bool ok = false;
    const double seconds = args[0].toDouble(&ok);
    if (!ok || seconds < 0) {
        ctx.Failed(QStringLiteral("wait needs a number of seconds"));
        return;
    }
    ctx.WaitFor(int(seconds * 1000));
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
