#include "cli/CliSession.h"

#include "base/UError.h"
#include "client/CMyApplication.h"
#include "client/CMyTask.h"
#include "client/MacText.h"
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

QStringList CliSession::SplitCommands(const QString& text) {
    QStringList out;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString command = part.trimmed();
        if (!command.isEmpty()) out << command;
    }
    return out;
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
    QByteArray address = QStringToMac(fOptions.address);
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
    }

    if (address.isEmpty()) {
        fFrontEnd.Err(QStringLiteral("vantrel-cli: the URL names no server"));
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
        fInfoArrived = !text.isEmpty() || fInfoArrived;
    };
    fFrontEnd.onPrivateMessage = [this](uint32_t windowId) {
        // Only the last message can be answered from here; the one before is done with.
        if (fLastMessageWin) fApp->PrivMsgWinClosed(fLastMessageWin);
        fLastMessageWin = windowId;
    };
    // Standard input answers the agreement and questions, and in the shell also gives the commands.
    fFrontEnd.StartInput([this] { OnInput(); });

    fApp->RunGuarded([&] { fApp->DoConnect(address, {}, login, password, false, false, fOptions.secure); });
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
        fFrontEnd.Out(QStringLiteral("Connected to %1 (version %2), %3 online.")
                          .arg(MacToQString(fApp->GetServerName()))
                          .arg(fApp->GetServerVersion())
                          .arg(fApp->GetUserListView().GetItemCount()));
        if (fOptions.hasCommands) {
            for (const QString& c : SplitCommands(fOptions.commands))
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

bool CliSession::ResolveUser(const QString& text, uint16_t& id, QByteArray& name) {
    const CMyUserListView& users = fApp->GetUserListView();
    bool numeric = false;
    const uint value = text.toUInt(&numeric);
    if (numeric && value > 0 && value <= 0xFFFF) {
        id = uint16_t(value);
        if (!users.GetUserByID(id, name)) name.clear();
        return true;
    }
    name = QStringToMac(text);
    id = users.FindUserByName(name);
    return id != 0;
}

void CliSession::RunCommand(const QString& line) {
    const int space = int(line.indexOf(QLatin1Char(' ')));
    const QString command = (space < 0 ? line : line.left(space)).toLower();
    const QString argument = space < 0 ? QString() : line.mid(space + 1).trimmed();

    if (command == QStringLiteral("help")) {
        PrintHelp();
        CommandDone();
    } else if (command == QStringLiteral("users")) {
        PrintUsers();
        CommandDone();
    } else if (command == QStringLiteral("quit")) {
        fBusy = false;
        // Typed in the shell, quitting with tasks running asks first.
        if (!fOptions.hasCommands && !fApp->ConfirmQuit()) {
            CommandDone();
            return;
        }
        End(kExitOK);
    } else if (command == QStringLiteral("wait")) {
        bool ok = false;
        const double seconds = argument.toDouble(&ok);
        if (!ok || seconds < 0) {
            CommandFailed(QStringLiteral("wait needs a number of seconds"));
            return;
        }
        QTimer::singleShot(int(seconds * 1000), this, [this] {
            if (fState == EState::Ready) CommandDone();
        });
    } else if (command == QStringLiteral("info") || command == QStringLiteral("kick")) {
        uint16_t id = 0;
        QByteArray name;
        if (argument.isEmpty() || !ResolveUser(argument, id, name)) {
            CommandFailed(QStringLiteral("No such user: %1").arg(argument));
            return;
        }
        const std::vector<CMyTask*> before = fApp->GetTasks();
        if (command == QStringLiteral("info")) {
            fTrackedInfoUser = id;
            fInfoArrived = false;
            fApp->RunGuarded([&] { fApp->DoGetClientInfo(id, name); });
            TrackTask(before, {}, id);
        } else {
            fApp->RunGuarded([&] { fApp->DoDisconnectUser(id, name, 0); });
            TrackTask(before, QStringLiteral("Asked the server to disconnect %1.").arg(argument), 0);
        }
    } else if (!RunConversationCommand(command, argument)) {
        CommandFailed(QStringLiteral("Unknown command: %1 (try help)").arg(command));
    }
}

bool CliSession::ParseChatId(const QString& text, uint32_t& chatId, QString& rest) {
    const int space = int(text.indexOf(QLatin1Char(' ')));
    bool ok = false;
    chatId = (space < 0 ? text : text.left(space)).toUInt(&ok);
    rest = space < 0 ? QString() : text.mid(space + 1).trimmed();
    return ok && chatId != 0;
}

bool CliSession::RunConversationCommand(const QString& command, const QString& argument) {
    const auto needText = [&](const QString& text) {
        if (!text.isEmpty()) return true;
        CommandFailed(QStringLiteral("%1 needs a text").arg(command));
        return false;
    };
    const std::vector<CMyTask*> before = fApp->GetTasks();
    if (command == QStringLiteral("say") || command == QStringLiteral("me")) {
        if (!needText(argument)) return true;
        const uint32_t sentBefore = fApp->Prefs().Counters().chatBytesSent;
        fFrontEnd.lastMessage.clear();
        fApp->RunGuarded([&] { fApp->DoChatSend(QStringToMac(argument), command == QStringLiteral("me")); });
        // Nothing counted: refused (privilege, length); the message says why.
        if (fApp->Prefs().Counters().chatBytesSent == sentBefore && !fFrontEnd.lastMessage.isEmpty())
            CommandFailed(QStringLiteral("The chat line was not sent."));
        else
            CommandDone();
    } else if (command == QStringLiteral("msg") || command == QStringLiteral("reply")) {
        QString text = argument;
        if (command == QStringLiteral("msg")) {
            const int space = int(argument.indexOf(QLatin1Char(' ')));
            const QString who = space < 0 ? argument : argument.left(space);
            text = space < 0 ? QString() : argument.mid(space + 1).trimmed();
            uint16_t id = 0;
            QByteArray name;
            if (who.isEmpty() || !ResolveUser(who, id, name)) {
                CommandFailed(QStringLiteral("No such user: %1").arg(who));
                return true;
            }
            if (!needText(text)) return true;
            fFrontEnd.pendingText = text;
            fApp->RunGuarded([&] { fApp->DoSendPrivMsg(id, name); });
        } else {
            if (!needText(text)) return true;
            if (!fLastMessageWin) {
                CommandFailed(QStringLiteral("No private message to reply to."));
                return true;
            }
            fFrontEnd.pendingText = text;
            fApp->RunGuarded([&] { fApp->DoReplyPrivMsg(fLastMessageWin); });
        }
        fFrontEnd.pendingText.reset();
        TrackTask(before, QStringLiteral("Message sent."), 0);
    } else if (command == QStringLiteral("broadcast")) {
        if (!needText(argument)) return true;
        fFrontEnd.pendingText = argument;
        fApp->RunGuarded([&] { fApp->DoBroadcast(); });
        fFrontEnd.pendingText.reset();
        TrackTask(before, QStringLiteral("Broadcast sent."), 0);
    } else if (command == QStringLiteral("chat")) {
        uint16_t id = 0;
        QByteArray name;
        if (argument.isEmpty() || !ResolveUser(argument, id, name)) {
            CommandFailed(QStringLiteral("No such user: %1").arg(argument));
            return true;
        }
        fApp->RunGuarded([&] { fApp->DoOpenPrivateChat(id); });
        TrackTask(before, QStringLiteral("Invited %1 to a private chat.").arg(argument), 0);
    } else if (command == QStringLiteral("pjoin") || command == QStringLiteral("pdecline") ||
               command == QStringLiteral("psay") || command == QStringLiteral("pleave") ||
               command == QStringLiteral("psubject")) {
        uint32_t chatId = 0;
        QString rest;
        if (!ParseChatId(argument, chatId, rest)) {
            CommandFailed(QStringLiteral("%1 needs a chat number").arg(command));
            return true;
        }
        if (command == QStringLiteral("pjoin")) {
            fApp->RunGuarded([&] { fApp->DoAcceptChatInvite(chatId); });
            TrackTask(before, QStringLiteral("Joined private chat %1.").arg(chatId), 0);
            return true;
        }
        if (command == QStringLiteral("pdecline")) {
            fApp->RunGuarded([&] { fApp->DoRejectChatInvite(chatId); });
            CommandDone();
            return true;
        }
        if (!fApp->GetChatWinByID(chatId)) {
            CommandFailed(QStringLiteral("No private chat %1 is open.").arg(chatId));
            return true;
        }
        if (command == QStringLiteral("pleave")) {
            fApp->RunGuarded([&] { fApp->DoClosePrivateChat(chatId); });
        } else if (command == QStringLiteral("psay")) {
            if (!needText(rest)) return true;
            fApp->RunGuarded([&] { fApp->DoPrivChatSend(chatId, QStringToMac(rest), false); });
        } else {
            if (!needText(rest)) return true;
            fFrontEnd.pendingText = rest;
            fApp->RunGuarded([&] { fApp->DoSetChatSubject(chatId); });
            fFrontEnd.pendingText.reset();
        }
        CommandDone();
    } else {
        return false;
    }
    return true;
}

void CliSession::TrackTask(const std::vector<CMyTask*>& before, const QString& doneText, uint16_t infoUser) {
    fTracked = nullptr;
    for (CMyTask* task : fApp->GetTasks())
        if (std::find(before.begin(), before.end(), task) == before.end()) fTracked = task;
    if (!fTracked) {
        // Refused before anything was sent (a missing privilege); the message says why.
        CommandFailed(QStringLiteral("The command was not sent."));
        return;
    }
    fTrackedDoneText = doneText;
    fTrackedInfoUser = infoUser;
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
    if (fTrackedInfoUser != 0)
        fFrontEnd.Out(QStringLiteral("%1:\n%2").arg(fInfoTitle, fInfoText));
    else if (!fTrackedDoneText.isEmpty())
        fFrontEnd.Out(fTrackedDoneText);
    CommandDone();
}

void CliSession::PrintUsers() {
    const CMyUserListView& users = fApp->GetUserListView();
    for (int row = 0; row < users.GetItemCount(); ++row) {
        const SMyUserListItem* u = users.GetRow(row);
        fFrontEnd.Out(
            QStringLiteral("%1 %2 %3 %4").arg(u->id).arg(u->icon).arg(u->flags).arg(MacToQString(u->name)));
    }
}

void CliSession::PrintHelp() {
    fFrontEnd.Out(
        QStringLiteral("Commands:\n"
                       "  users          one line per online user: id, icon, flags, name\n"
                       "  info USER      a user's client information (USER is an id or an exact name)\n"
                       "  kick USER      disconnect a user (needs the privilege)\n"
                       "  say TEXT       a line to the public chat; me TEXT: the same as an action\n"
                       "  msg USER TEXT  a private message; reply TEXT answers the last one received\n"
                       "  broadcast TEXT a message to every user (needs the privilege)\n"
                       "  chat USER      open a private chat with USER\n"
                       "  pjoin ID       join private chat ID (after an invitation); pdecline ID declines\n"
                       "  psay ID TEXT   a line to private chat ID; psubject ID TEXT sets its subject\n"
                       "  pleave ID      leave private chat ID\n"
                       "  wait SECONDS   stay connected and print events\n"
                       "  help           this list\n"
                       "  quit           disconnect and leave"));
}
