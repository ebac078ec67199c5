// vantrel-cli: the terminal client.
#include "cli/CliSession.h"
#include "crypto/VTRand.h"
#include "platform/ClientHome.h"
#include "protocol/UTransport.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

// A vantrel: URL whose password is "!!!" asks for the password instead of giving one.
bool UrlAsksForPassword(const QString& address) {
    const QByteArray text = address.toLocal8Bit();
    const qsizetype start = text.toLower().indexOf("vantrel:");
    if (start < 0) return false;
    SURLTexts parts;
    return UTransport::SplitLoginPassURL(text.mid(start), parts) && parts.password == "!!!";
}

// Reads one line from the terminal without echoing it.
QString ReadPasswordFromTerminal() {
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    termios saved{};
    const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin))
        line.push_back(char(c));
    if (haveTerminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
    return QString::fromLocal8Bit(line.c_str());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-cli"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Terminal client of the Vantrel network.\n"
        "Without -c it reads commands from standard input and prints server events as they arrive.\n"
        "The password may also come from VANTREL_PASSWORD, or is asked for on a terminal."));
    parser.addHelpOption();
    const QCommandLineOption home(QStringLiteral("home"), QStringLiteral("Client home folder."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption login(QStringLiteral("login"), QStringLiteral("Account login."),
                                   QStringLiteral("LOGIN"));
    const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Account password."),
                                      QStringLiteral("PASSWORD"));
    const QCommandLineOption secure(QStringLiteral("secure"),
                                    QStringLiteral("Secured login and encryption."));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Name shown to other users."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption icon(QStringLiteral("icon"), QStringLiteral("Icon number."),
                                  QStringLiteral("N"));
    const QCommandLineOption socks(QStringLiteral("socks"),
                                   QStringLiteral("SOCKS 4 firewall to connect through."),
                                   QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption tunnel(QStringLiteral("tunnel"),
                                    QStringLiteral("Tunnel through the HTTP proxy."));
    const QCommandLineOption agree(QStringLiteral("agree"), QStringLiteral("Accept the server agreement."));
    const QCommandLineOption refuseMessages(QStringLiteral("refuse-messages"),
                                            QStringLiteral("Refuse private messages."));
    const QCommandLineOption refuseChat(QStringLiteral("refuse-chat"),
                                        QStringLiteral("Refuse private chats."));
    const QCommandLineOption autoResponse(QStringLiteral("auto-response"),
                                          QStringLiteral("Answer private messages automatically with TEXT."),
                                          QStringLiteral("TEXT"));
    const QCommandLineOption noJoinLeave(QStringLiteral("no-join-leave"),
                                         QStringLiteral("Do not show users joining and leaving in chat."));
    const QCommandLineOption commands(
        QStringList{QStringLiteral("c")},
        QStringLiteral("Commands to run after login, separated by \";\" (a \";\" inside double quotes or "
                       "written \\; stays in its command; \"help\" lists the commands)."),
        QStringLiteral("CMDS"));
    parser.addOptions({home, login, password, secure, name, icon, socks, tunnel, agree, refuseMessages,
                       refuseChat, autoResponse, noJoinLeave, commands});
    parser.addPositionalArgument(QStringLiteral("address"), QStringLiteral("Server address or vantrel: URL."),
                                 QStringLiteral("[ADDRESS | vantrel:URL]"));
    parser.process(app);

    SCliOptions options;
    options.home = parser.value(home);
    options.hasLogin = parser.isSet(login);
    options.login = parser.value(login);
    options.hasPassword = parser.isSet(password);
    options.password = parser.value(password);
    options.secure = parser.isSet(secure);
    options.tunnel = parser.isSet(tunnel);
    options.agree = parser.isSet(agree);
    options.name = parser.value(name);
    if (parser.isSet(icon)) {
        bool ok = false;
        options.icon = parser.value(icon).toInt(&ok);
        if (!ok || options.icon < 0 || options.icon > 0x7FFF) {
            std::fputs("vantrel-cli: --icon needs a number from 0 to 32767\n", stderr);
            return kExitUsage;
        }
    }
    options.socks = parser.value(socks);
    options.refuseMessages = parser.isSet(refuseMessages);
    options.refuseChat = parser.isSet(refuseChat);
    options.hasAutoResponse = parser.isSet(autoResponse);
    options.autoResponse = parser.value(autoResponse);
    options.noJoinLeave = parser.isSet(noJoinLeave);
    options.hasCommands = parser.isSet(commands);
    options.commands = parser.value(commands);
    if (parser.positionalArguments().size() > 1) {
        std::fputs("vantrel-cli: give one server address\n", stderr);
        return kExitUsage;
    }
    if (!parser.positionalArguments().isEmpty()) options.address = parser.positionalArguments().first();
    if (!options.hasPassword && qEnvironmentVariableIsSet("VANTREL_PASSWORD")) {
        options.password = qEnvironmentVariable("VANTREL_PASSWORD");
        options.hasPassword = true;
    }
    const bool urlAsks = !options.hasPassword && UrlAsksForPassword(options.address);
    if (!options.hasPassword && (options.hasLogin || urlAsks) && isatty(STDIN_FILENO)) {
        options.password = ReadPasswordFromTerminal();
        options.hasPassword = true;
    } else if (urlAsks) {
        // Nobody to ask: no password, as an emptied connect window would send.
        options.password.clear();
        options.hasPassword = true;
    }

    if (!options.home.isEmpty()) ClientHome::SetOverride(options.home);
    UTransport::Init();
    VTRand::Init();
    int code = kExitOK;
    {
        CliSession session(options);
        if (session.Start())
            code = QCoreApplication::exec();
        else
            code = session.exitCode;
        if (code == kExitOK) code = session.exitCode;
    }
    VTRand::Cleanup();
    UTransport::Cleanup();
    return code;
}
