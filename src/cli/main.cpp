// vantrel-cli: the terminal client.
#include "cli/CliCommandLine.h"
#include "cli/CliInterrupt.h"
#include "cli/CliManPage.h"
#include "cli/CliSession.h"
#include "cli/FetchCommand.h"
#include "cli/FileCommands.h"
#include "cli/ServerCommands.h"
#include "crypto/VTCrypt.h"
#include "crypto/VTRand.h"
#include "files/TransferRetry.h"
#include "platform/ClientHome.h"
#include "protocol/UTransport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

// A vantrel: URL whose password is "!!!" asks for the password instead of giving one.
bool UrlAsksForPassword(const QString& address) {
    // The lower-cased copy only locates the scheme, so "Vantrel:" is found too. ASCII lower-casing
    // keeps every byte in place, which makes the index valid in the original text, and the split
    // works on that text so the password keeps its case. An address without the scheme gives -1
    // and is answered false without being split.
    QByteArray text = address.toLocal8Bit();
    const qsizetype start = text.toLower().indexOf("vantrel:");
    SURLTexts parts;
    const bool asks =
        start >= 0 && UTransport::SplitLoginPassURL(text.mid(start), parts) && parts.password == "!!!";
    // The copies may hold a real password.
    WipeSecret(parts.password);
    WipeSecret(text);
    return asks;
}

// Reads one line from the terminal without echoing it; nothing when Ctrl-C interrupted it.
std::optional<QString> ReadPasswordFromTerminal() {
    // The prompt goes to standard error, so it does not mix with results that a user redirects
    // from standard output.
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    termios saved{};
    // This fails when standard input is no terminal; the line is then read without touching any
    // settings, and nothing is restored afterwards.
    const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        // Only the echo is switched off. Line editing and signal keys stay as they were, so
        // backspace works and Ctrl-C still raises its signal. TCSAFLUSH also drops whatever was
        // typed before the prompt.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // Room reserved up front lets a line of up to 256 bytes grow without moving, so no earlier
    // copy of it is left in freed memory and the single wipe below reaches it.
    line.reserve(256);
    // The interrupt flag is looked at after each character, before that character is added. End of
    // input ends the line just as Enter does, so an empty line gives an empty password, not a
    // cancellation.
    for (int c = std::fgetc(stdin); c != EOF && c != '\n' && !CliInterrupt::Pending(); c = std::fgetc(stdin))
        line.push_back(char(c));
    // The terminal gets its echo back whatever ended the line.
    if (haveTerminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the cursor is moved to a new line here.
    std::fputs("\n", stderr);
    const QString password = QString::fromLocal8Bit(line.c_str());
    explicit_bzero(line.data(), line.capacity());
    // Asked again after the loop because an interrupted read may also look like end of input; a
    // half-typed password must not be returned as a whole one.
    if (CliInterrupt::Pending()) return std::nullopt;
    return password;
}

// The first line of a password file; false when it cannot be read.
bool ReadPasswordFile(const QString& path, QString& password, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    // At most 4096 bytes are read, and without a line feed all of them count as the line. A file
    // holding "abc\r\n" has its line feed at 4, then the carriage return at 3 is dropped, leaving
    // "abc". An empty file succeeds with an empty password.
    QByteArray content = file.read(4096);
    qsizetype end = content.indexOf('\n');
    if (end < 0) end = content.size();
    if (end > 0 && content[end - 1] == '\r') --end;
    password = QString::fromLocal8Bit(content.constData(), end);
    WipeSecret(content);
    return true;
}

// Zeroes the characters up to the terminator, so the argument then reads as an empty string.
// explicit_bzero is used because a plain memset that nobody reads afterwards may be optimised
// away.
void Erase(char* text) {
    explicit_bzero(text, std::strlen(text));
}

// Overwrites the passwords given on the command line in the program's argument memory, which any local
// user can read (ps, /proc/PID/cmdline); the parsed copies are all the program needs from then on.
void HideSecretArguments(int argc, char** argv) {
    // Options whose value is the next argument. That value has to be stepped over, or it would be
    // taken for an option itself: in "--name --password bob" the name is "--password", and "bob"
    // is not a password to erase.
    static const char* const kWithValue[] = {"--home",      "--login",   "--name",          "--icon",
                                             "--socks",     "-c",        "--auto-response", "--password-file",
                                             "--downloads", "--tracker", "--search",        "--limit-rate",
                                             "--retries"};
    // After a bare "--" nothing is an option any more, so even an argument starting with a dash is
    // handled as an address.
    bool positionalOnly = false;
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (!positionalOnly) {
            if (std::strcmp(arg, "--") == 0) {
                positionalOnly = true;
                continue;
            }
            if (std::strcmp(arg, "--password") == 0) {
                // The increment picks the value and also makes the loop pass over it, so a
                // password that starts with a dash is not examined as an option.
                if (i + 1 < argc) Erase(argv[++i]);
                continue;
            }
            // The prefix is 11 characters long. Only what follows it is erased, so
            // "--password=abc" is left as "--password=".
            if (std::strncmp(arg, "--password=", 11) == 0) {
                Erase(arg + 11);
                continue;
            }
            bool skipValue = false;
            for (const char* option : kWithValue)
                skipValue = skipValue || std::strcmp(arg, option) == 0;
            if (skipValue) {
                ++i;
                continue;
            }
            // Flags and options with a joined value, such as "--name=bob", take no following
            // argument, so the scan simply moves on by one.
            if (arg[0] == '-') continue;
        }
        // What is left may be a vantrel: URL with a password inside it; here the argument is
        // edited rather than blanked as a whole.
        UTransport::EraseURLPasswordInPlace(arg);
    }
}

// Reads the command line into `options`; an exit code when the program is to end at once, else -1. The
// parser and its copies of the arguments go when this returns.
int ParseCommandLine(const QCoreApplication& app, int argc, char** argv, SCliOptions& options) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Terminal client of the Vantrel network.\n"
        "Without -c it reads commands from standard input and prints server events as they arrive.\n"
        "The password may also come from VANTREL_PASSWORD, or is asked for on a terminal."));
    parser.addHelpOption();
    parser.addVersionOption();
    // An option built with a value name, such as DIR, takes a value; one built without it is a
    // plain flag that is only tested with isSet.
    const QCommandLineOption home(QStringLiteral("home"), QStringLiteral("Client home folder."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption login(QStringLiteral("login"), QStringLiteral("Account login."),
                                   QStringLiteral("LOGIN"));
    const QCommandLineOption password(
        QStringLiteral("password"),
        QStringLiteral("Account password (other local users can see it while the program starts: prefer "
                       "--password-file, VANTREL_PASSWORD or the prompt)."),
        QStringLiteral("PASSWORD"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("Read the password from the first line of FILE."),
                                          QStringLiteral("FILE"));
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
    const QCommandLineOption logMessages(QStringLiteral("log"),
                                         QStringLiteral("Log chat and private messages to Data/ChatLog.xml "
                                                        "in the client home for this run."));
    const QCommandLineOption commands(
        QStringList{QStringLiteral("c")},
        QStringLiteral("Commands to run after login, separated by \";\" (a \";\" inside double quotes or "
                       "written \\; stays in its command; \"help\" lists the commands)."),
        QStringLiteral("CMDS"));
    const QCommandLineOption downloads(
        QStringLiteral("downloads"),
        QStringLiteral("Folder downloads go to (default: Downloads in the client home)."),
        QStringLiteral("DIR"));
    const QCommandLineOption tracker(
        QStringLiteral("tracker"),
        QStringLiteral(
            "List the servers of this tracker (asked on port 5498, or 5497 through the HTTP "
            "tunnel with --tunnel) and exit: address, users, name and description, tab-separated."),
        QStringLiteral("HOST"));
    const QCommandLineOption search(QStringLiteral("search"),
                                    QStringLiteral("With --tracker: only servers matching TERMS (\"-term\" "
                                                   "leaves out those matching it)."),
                                    QStringLiteral("TERMS"));
    const QCommandLineOption fetch(
        QStringLiteral("fetch"),
        QStringLiteral("Fetch one http:// URL (following redirects) with the client's web client and exit; "
                       "the body goes to standard output or to --output."),
        QStringLiteral("URL"));
    const QCommandLineOption output(QStringList{QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("With --fetch: write the body to FILE."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption limitRate(
        QStringLiteral("limit-rate"),
        QStringLiteral("Keep downloads and uploads each to KBPS kilobytes (1000 bytes) per second."),
        QStringLiteral("KBPS"));
    const QCommandLineOption retries(
        QStringLiteral("retries"),
        QStringLiteral("Try a cut transfer again at most N times, after 2, 4, 8, 16, 32, 64 and 128 seconds "
                       "(default and most: 7, about four minutes in all; 0 fails at the first cut)."),
        QStringLiteral("N"));
    // These locals remain the keys for isSet and value below. An option missing from this list
    // would be refused as unknown on the command line.
    parser.addOptions({home,         login,       password,    passwordFile, secure,         name,
                       icon,         socks,       tunnel,      agree,        refuseMessages, refuseChat,
                       autoResponse, noJoinLeave, logMessages, commands,     downloads,      tracker,
                       search,       fetch,       output,      limitRate,    retries});
    parser.addPositionalArgument(QStringLiteral("address"), QStringLiteral("Server address or vantrel: URL."),
                                 QStringLiteral("[ADDRESS | vantrel:URL]"));
    // For --help, --version and malformed options this prints and ends the program itself. The
    // arguments may be erased only after it, since the parser takes its values from the same
    // argument memory.
    parser.process(app);
    HideSecretArguments(argc, argv);

    // The three modes are sorted out in order: fetch, tracker, session. Each of the first two
    // returns as soon as its own options are read, so the checks further down apply to a session
    // only.
    if (parser.isSet(fetch)) {
        options.fetchUrl = parser.value(fetch);
        options.fetchOutput = parser.value(output);
        if (!parser.positionalArguments().isEmpty() || parser.isSet(commands)) {
            std::fputs("vantrel-cli: --fetch takes no server address or commands\n", stderr);
            return kExitUsage;
        }
        return -1;
    }
    if (parser.isSet(output)) {
        std::fputs("vantrel-cli: --output goes with --fetch\n", stderr);
        return kExitUsage;
    }
    options.home = parser.value(home);
    options.tracker = parser.value(tracker);
    options.search = parser.value(search);
    // The test is for an empty value, so --tracker "" counts as no tracker and makes --search an
    // error.
    if (options.tracker.isEmpty() && parser.isSet(search)) {
        std::fputs("vantrel-cli: --search needs --tracker\n", stderr);
        return kExitUsage;
    }
    // A tracker is listed through the HTTP tunnel too, when asked.
    options.tunnel = parser.isSet(tunnel);
    // Listing a tracker needs no account, so the remaining options are neither read nor checked:
    // "--tracker host --icon 99999" still lists the servers.
    if (!options.tracker.isEmpty()) return -1;
    options.hasLogin = parser.isSet(login);
    options.login = parser.value(login);
    options.hasPassword = parser.isSet(password);
    options.password = parser.value(password);
    options.secure = parser.isSet(secure);
    options.agree = parser.isSet(agree);
    options.name = parser.value(name);
    if (parser.isSet(icon)) {
        // toInt gives 0 for text that is no number, so only the flag tells "abc" from a real icon
        // 0. Without --icon the field keeps its default.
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
    // A relative folder is fixed against the current directory now. The folder, the rate limit and
    // the retry count go straight to CliFiles and are not carried in the options.
    if (parser.isSet(downloads))
        CliFiles::SetDownloadFolder(QFileInfo(parser.value(downloads)).absoluteFilePath());
    if (parser.isSet(limitRate)) {
        bool ok = false;
        // toUInt refuses a negative number, and 0 is refused separately. The value is widened
        // before multiplying because the largest one, 10000000, becomes 10000000000 bytes per
        // second, which does not fit in 32 bits.
        const uint kbps = parser.value(limitRate).toUInt(&ok);
        if (!ok || kbps == 0 || kbps > 10000000) {
            std::fputs("vantrel-cli: --limit-rate needs a number of kilobytes per second (1 or more)\n",
                       stderr);
            return kExitUsage;
        }
        CliFiles::SetRateLimit(uint64_t(kbps) * 1000);
    }
    if (parser.isSet(retries)) {
        bool ok = false;
        const int n = parser.value(retries).toInt(&ok);
        // The constant counts attempts, the first try included, so the retries are at most one
        // fewer. The help text spells out its maximum of 7 and the list of delays, and has to be
        // changed together with the constant.
        if (!ok || n < 0 || n > TransferRetry::kMaxAttempts - 1) {
            std::fprintf(stderr, "vantrel-cli: --retries needs a number from 0 to %d\n",
                         TransferRetry::kMaxAttempts - 1);
            return kExitUsage;
        }
        CliFiles::SetRetries(n);
    }
    options.logMessages = parser.isSet(logMessages);
    options.hasCommands = parser.isSet(commands);
    options.commands = parser.value(commands);
    if (options.hasCommands) {
        QString error;
        // Split here only to find errors, and the result is dropped: a badly quoted -c is reported
        // before any password is asked for or connection made.
        CliCommandLine::SplitCommands(options.commands, &error);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "vantrel-cli: -c: %s\n", error.toLocal8Bit().constData());
            return kExitUsage;
        }
    }
    if (parser.positionalArguments().size() > 1) {
        std::fputs("vantrel-cli: give one server address\n", stderr);
        return kExitUsage;
    }
    if (!parser.positionalArguments().isEmpty()) options.address = parser.positionalArguments().first();
    // Password sources are tried in a fixed order: --password or --password-file, then the
    // environment, then the prompt. Each sets hasPassword, which shuts out the later ones. An
    // unreadable file ends the program and does not fall through to the next source.
    if (parser.isSet(passwordFile)) {
        if (options.hasPassword) {
            std::fputs("vantrel-cli: give either --password or --password-file\n", stderr);
            return kExitUsage;
        }
        QString error;
        if (!ReadPasswordFile(parser.value(passwordFile), options.password, error)) {
            std::fprintf(stderr, "vantrel-cli: cannot read the password file %s: %s\n",
                         parser.value(passwordFile).toLocal8Bit().constData(),
                         error.toLocal8Bit().constData());
            return kExitUsage;
        }
        options.hasPassword = true;
    }
    // A variable that is set but empty still counts, and gives an empty password without a prompt.
    if (!options.hasPassword && qEnvironmentVariableIsSet("VANTREL_PASSWORD")) {
        options.password = qEnvironmentVariable("VANTREL_PASSWORD");
        options.hasPassword = true;
    }
    // Looked at only when no other source gave a password, so an explicit one wins over "!!!" in
    // the URL.
    const bool urlAsks = !options.hasPassword && UrlAsksForPassword(options.address);
    // Asked last, so usage errors show up before the user types anything. Without a terminal,
    // standard input may be carrying commands, and reading a password would swallow the first of
    // them. A --login alone then goes on with no password set.
    if (!options.hasPassword && (options.hasLogin || urlAsks) && isatty(STDIN_FILENO)) {
        std::optional<QString> typed = ReadPasswordFromTerminal();
        // Nothing means Ctrl-C; an empty string is a password the user chose by pressing Enter.
        if (!typed) {
            std::fputs("vantrel-cli: cancelled\n", stderr);
            return kExitCancelled;
        }
        options.password = *typed;
        WipeSecret(*typed);
        options.hasPassword = true;
    } else if (urlAsks) {
        // Nobody to ask: no password, as an emptied connect window would send.
        options.password.clear();
        options.hasPassword = true;
    }

    return -1;
}

} // namespace

// Runs one of three jobs: a single fetch, a tracker listing or a session. Network setup is shared
// by all three, while VTRand is started only for the last two. Both are taken down in the reverse
// order of their start, so a new early return after either Init needs the matching Cleanup.
int main(int argc, char** argv) {
    // The build asks for the command table this way to write the manual page and the shell completion.
    if (argc == 2 && CliManPage::PrintIfAsked(argv[1])) return kExitOK;
    // Name and version have to be set before the command line is parsed, because --version prints
    // them and ends the program during parsing.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    // Ctrl-C cancels what is waited for instead of killing the program.
    CliInterrupt::Install();
    SCliOptions options;
    // Any code from 0 up ends the program here, before network and random numbers are started, so
    // nothing needs cleaning up; -1 means carry on.
    if (const int code = ParseCommandLine(app, argc, argv, options); code >= 0) return code;

    // Set ahead of the steps below so that none of them looks up the home folder before it is
    // overridden.
    if (!options.home.isEmpty()) ClientHome::SetOverride(options.home);
    UTransport::Init();
    if (!options.fetchUrl.isEmpty()) {
        const int fetched = RunFetch(options.fetchUrl, options.fetchOutput);
        UTransport::Cleanup();
        return fetched;
    }
    VTRand::Init();
    int code = kExitOK;
    if (!options.tracker.isEmpty()) {
        code = CliServers::RunTrackerListing(options.tracker, options.search, options.tunnel);
    } else {
        // The session lives only in this block, so it is destroyed before VTRand and UTransport
        // are cleaned up. Moving it out to the function's scope would turn that order round.
        CliSession session(options);
        // The session holds its own copy, wiped once it has been used.
        WipeSecret(options.password);
        WipeSecret(options.address);
        // The event loop is entered only after a successful start. After a failed one nothing
        // would be there to end it, so the session's own code is taken at once.
        if (session.Start())
            code = QCoreApplication::exec();
        else
            code = session.exitCode;
        // A loop that ends normally returns 0, which would hide a failure the session has
        // recorded, so its code is used then. A loop code other than kExitOK is kept.
        if (code == kExitOK) code = session.exitCode;
    }
    VTRand::Cleanup();
    UTransport::Cleanup();
    return code;
}
