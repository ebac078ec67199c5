// vantrel-testserver: the test peer as a program, for integration tests and the README demo.

#include "TrackerMode.h"
#include "peer/FloodServer.h"
#include "peer/VantrelServer.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// Printed as the first part of the description, ahead of the option list, which is why --accounts
// can say its format is above. Each line needs its own line break, as adjacent literals are joined
// without one.
const char* const kAccountsHelp =
    "Accounts file: one account per line, '#' starts a comment line:\n"
    "  login:password:name:privileges\n"
    "privileges is \"all\", \"none\", \"default\" (the guest's), a comma-separated list of privilege\n"
    "bit numbers 0..63, or 16 hex digits of the 8-byte bitmap. Passwords are kept as written (a secured\n"
    "login derives its keys from them), so keep the file readable by its owner only. A \"guest\" account\n"
    "with an empty password always exists; an \"admin\" account exists only if the file defines one.\n"
    "Accounts changed by clients are written back to the file (replaced whole: comments are not kept).\n";

// Starts with a line break because the accounts text already ends with one; the two together leave
// a blank line between the sections.
const char* const kFilesHelp =
    "\nFile area (--root): the folder is served as the server's files; transfers use the port one above\n"
    "--port (and, with --tunnel, the one above the tunnel's). Names and links never lead outside the\n"
    "folder; names starting with a dot are neither listed nor accepted. Aliases are symbolic links.\n"
    "Folders whose name contains \"drop box\" show their contents only to accounts with privilege 30\n"
    "(to the others they list empty, or are refused with --refuse-drop-box-listing).\n"
    "Privileges checked: download 2, upload 1 (and 25 outside folders named \"upload\" or \"drop box\"),\n"
    "download folders 39, upload folders 38, delete files 0 / folders 6, rename files 3 / folders 7,\n"
    "move files 4 / folders 8, comment files 28 / folders 29, create folders 5, make aliases 31.\n"
    "Uploads are written as NAME.vpf and take their name when complete. Comments are kept in a side\n"
    "file outside the folder (default: .NAME.comments beside it). Sizes travel as 32 bits: a file\n"
    "whose transfer would pass 4 GB is refused. Big test files can be sparse (truncate -s 3G FILE):\n"
    "they are streamed in small pieces, never read whole.\n";

const char* const kNewsHelp =
    "\nNews (--news): the bundles, categories and articles are kept in DIR/News.json and the message\n"
    "board in DIR/Board.txt (created on first use); without --news they live in memory. Clients below\n"
    "version 150 (see --server-version) use the board. Privileges checked: read articles 20, post 21 (also "
    "the\n"
    "board), delete articles 33, create categories 34 / bundles 36, delete categories 35 / bundles 37.\n";

// Looks only at the last suffix, in lower case, never at the contents: "logo.JPG" gives 3,
// "logo.png" gives 0. Zero means no kind is known; --banner refuses it, while ServerBannerCode
// goes on to other suffixes.
int BannerKind(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return 3;
    if (suffix == QLatin1String("gif")) return 4;
    if (suffix == QLatin1String("bmp")) return 5;
    if (suffix == QLatin1String("pict") || suffix == QLatin1String("pct")) return 6;
    return 0;
}

// The kind code of a banner sent over a transfer connection.
QByteArray ServerBannerCode(const QString& path) {
    // Reuses BannerKind so both banner options agree on the image suffixes. jpg and jpeg both
    // arrive here as 3 and leave as JPEG.
    switch (BannerKind(path)) {
    case 3:
        return "JPEG";
    case 4:
        return "GIFf";
    case 5:
        return "BMP ";
    case 6:
        return "PICT";
    default:
        break;
    }
    // Reached only when BannerKind gave 0. A suffix not listed here, or no suffix, ends up as
    // BINA, so there is no failure to handle.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("mov")) return "MooV";
    if (suffix == QLatin1String("wav")) return "WAVE";
    if (suffix == QLatin1String("png")) return "PNGf";
    return "BINA";
}

int Quit(const QString& message) {
    std::fprintf(stderr, "vantrel-testserver: %s\n", qPrintable(message));
    return 2;
}

} // namespace

// "--version N" set the protocol version the server reports before --version printed the program's own:
// followed by a number it still does.
QStringList ProtocolVersionArguments(QStringList arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // After a bare -- the parser treats what follows as positional, so nothing beyond it is
        // rewritten.
        if (arguments[i] == QStringLiteral("--")) break;
        bool number = false;
        // "--version 151" becomes "--server-version 151". As the last argument, or before
        // something like --local, it keeps its name and prints the program's version. The size
        // test has to come before arguments[i + 1] is read.
        if (arguments[i] == QStringLiteral("--version") && i + 1 < arguments.size()) {
            arguments[i + 1].toUInt(&number);
            if (number) arguments[i] = QStringLiteral("--server-version");
        } else if (arguments[i].startsWith(QStringLiteral("--version="))) {
            // Replaces just the 9 characters of --version, so --version=151 turns into
            // --server-version=151. The value is not tested here; main rejects one that is no
            // number.
            arguments[i].replace(0, 9, QStringLiteral("--server-version"));
        }
    }
    return arguments;
}

// Picks one of three modes after parsing: a tracker with --tracker, a FloodServer with
// --flood-chat or --flood-invitations, otherwise a VantrelServer. The order matters, since an
// earlier mode returns before the later ones' own settings are checked. Bad settings return 2;
// otherwise the result is that of the event loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Has to be set before the command line is processed, because --version prints it and exits
    // inside process().
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A small Vantrel server for tests and demos.\n\n") +
                                     QString::fromLatin1(kAccountsHelp) + QString::fromLatin1(kFilesHelp) +
                                     QString::fromLatin1(kNewsHelp));
    parser.addHelpOption();
    // These objects serve twice: they are registered with the parser below and then used as the
    // keys for isSet and value. A last string after the value name is the default, which value()
    // returns while isSet stays false.
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Port to listen on (0 = a free one); with --root the port above "
                       "it takes transfer connections."),
        QStringLiteral("PORT"), QStringLiteral("5500"));
    const QCommandLineOption root(QStringLiteral("root"),
                                  QStringLiteral("Serve this folder as the file area (see below)."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption comments(
        QStringLiteral("comments"),
        QStringLiteral("File where comments of the file area are kept (outside DIR)."),
        QStringLiteral("FILE"));
    const QCommandLineOption downloadSlots(
        QStringLiteral("download-slots"),
        QStringLiteral("Downloads running at once; later ones wait in the server queue and are told "
                       "their position (0 = no limit)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption cutAfter(
        QStringLiteral("cut-after"),
        QStringLiteral("Test hook: cut the first transfer connection after BYTES (sent by a download; "
                       "received by an upload, its 16-byte header counted), the second after the next "
                       "number, and so on; later connections run to the end."),
        QStringLiteral("BYTES[,BYTES...]"));
    const QCommandLineOption ignoreResume(
        QStringLiteral("ignore-resume"),
        QStringLiteral("Test hook: act as a lying server that sends a resumed download (a file or a folder "
                       "item) whole from its start again, whatever the client asked for."));
    const QCommandLineOption refuseDropBoxListing(
        QStringLiteral("refuse-drop-box-listing"),
        QStringLiteral("A drop box's listing is refused to accounts without privilege 30 (by default they "
                       "see it empty); uploads into it are accepted all the same."));
    const QCommandLineOption requestLog(
        QStringLiteral("log-requests"),
        QStringLiteral("Test hook: append each request after the login to FILE, a line \"TYPE ID=HEX ...\" "
                       "(the fields' ids and their first 64 bytes in hex)."),
        QStringLiteral("FILE"));
    const QCommandLineOption waitForAnswers(
        QStringLiteral("wait-for-answers"),
        QStringLiteral("Folder downloads announce each item only once the client answered the one "
                       "before (by default the items after a folder or a finished file go out at once)."));
    parser.addVersionOption();
    const QCommandLineOption version(
        QStringLiteral("server-version"),
        QStringLiteral("Protocol version the server reports (below 150: old login; \"--version N\" is read "
                       "the same way)."),
        QStringLiteral("N"), QStringLiteral("190"));
    const QCommandLineOption agreement(QStringLiteral("agreement"),
                                       QStringLiteral("Text file of the agreement."), QStringLiteral("FILE"));
    const QCommandLineOption banner(
        QStringLiteral("banner"),
        QStringLiteral("Banner image shown with the agreement (.jpg, .gif, .bmp, .pict)."),
        QStringLiteral("FILE"));
    const QCommandLineOption bannerUrl(
        QStringLiteral("banner-url"),
        QStringLiteral("Link of the banner, or the banner itself without --banner."), QStringLiteral("URL"));
    const QCommandLineOption serverBanner(
        QStringLiteral("server-banner"),
        QStringLiteral("Banner announced with Tran_ServerBanner after login: an image file (.jpg, .gif, "
                       ".bmp, .pict; any other file is sent with its type code, e.g. MooV for .mov) "
                       "downloaded over a transfer connection (needs --root), or an http:// URL fetched "
                       "from the web."),
        QStringLiteral("FILE|URL"));
    const QCommandLineOption accounts(
        QStringLiteral("accounts"), QStringLiteral("Accounts file (format above)."), QStringLiteral("FILE"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Server name."),
                                  QStringLiteral("NAME"), QStringLiteral("Vantrel Test Server"));
    const QCommandLineOption tunnel(
        QStringLiteral("tunnel"),
        QStringLiteral("Also serve the HTTP tunnel, on the port two above (any free "
                       "port with --port 0); with --root tunnelled transfers use the port above it."));
    const QCommandLineOption localOnly(QStringLiteral("local"), QStringLiteral("Listen on 127.0.0.1 only."));
    const QCommandLineOption demo(QStringLiteral("demo"), QStringLiteral("Seed a few bot users."));
    const QCommandLineOption mac(QStringLiteral("mac"),
                                 QStringLiteral("Secured login: accept only this MAC (sha1 or md5)."),
                                 QStringLiteral("NAME"));
    const QCommandLineOption floodChat(
        QStringLiteral("flood-chat"),
        QStringLiteral("Load test: flood each client with public chat for this many seconds."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption floodInvitations(
        QStringLiteral("flood-invitations"),
        QStringLiteral(
            "Load test: flood each client with invitations to private chats (each to a chat of its "
            "own) for this many seconds."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption news(QStringLiteral("news"),
                                  QStringLiteral("Keep the news and the message board in this folder."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption newsForm(
        QStringLiteral("news-form"),
        QStringLiteral("Bundle listings in the full form (with category GUIDs) or "
                       "the short form of older servers."),
        QStringLiteral("full|short"), QStringLiteral("full"));
    // An option has to be in one of these lists before process() runs, or the parser rejects it as
    // unknown. A new option declared above must be added here too.
    parser.addOptions({port, root, comments, downloadSlots, cutAfter, ignoreResume, waitForAnswers, version,
                       agreement, banner, bannerUrl, serverBanner, accounts, name, tunnel, localOnly, demo,
                       mac, floodChat});
    parser.addOptions({news, newsForm, refuseDropBoxListing, requestLog, floodInvitations});
    const TrackerOptions trackerOptions = AddTrackerOptions(parser);
    // Handles --help, --version and malformed command lines by itself and ends the program, so the
    // code below sees only known options.
    parser.process(ProtocolVersionArguments(app.arguments()));
    if (parser.isSet(trackerOptions.tracker))
        return RunTracker(parser, trackerOptions, port, localOnly, tunnel);

    ServerConfig config;
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    // toUInt takes values beyond a port's range, and the later cast to quint16 would wrap them:
    // 70000 would become 4464.
    if (!ok || portNumber > 65535) return Quit(QStringLiteral("bad port"));
    if (parser.isSet(floodChat) || parser.isSet(floodInvitations)) {
        const bool invitations = parser.isSet(floodInvitations);
        // With both flood options given, invitations win and the --flood-chat value is not read.
        const double seconds = parser.value(invitations ? floodInvitations : floodChat).toDouble(&ok);
        // Accepts fractions, above 0 and up to one hour. The upper bound also keeps the
        // milliseconds well inside an int: 3600 gives 3600000.
        if (!ok || seconds <= 0 || seconds > 3600)
            return Quit(invitations ? QStringLiteral("bad --flood-invitations")
                                    : QStringLiteral("bad --flood-chat"));
        FloodServer flood(int(seconds * 1000),
                          invitations ? FloodServer::EKind::Invitations : FloodServer::EKind::Chat);
        if (!flood.Listen(quint16(portNumber))) return Quit(QStringLiteral("cannot listen"));
        // Both texts take the same single %llu, so one argument list fits whichever timeUp picks.
        // The cast gives the argument exactly the type that format expects.
        QObject::connect(&flood, &FloodServer::FloodEnded, &flood, [](quint64 lines, bool timeUp) {
            std::printf(timeUp ? "flood ended after %llu lines\n"
                               : "client left during the flood after %llu lines\n",
                        static_cast<unsigned long long>(lines));
            std::fflush(stdout);
        });
        QObject::connect(&flood, &FloodServer::FloodStarted, &flood, [] {
            std::printf("sending to a client\n");
            std::fflush(stdout);
        });
        // Asks the server for its port, since --port 0 leaves the choice to the system and
        // portNumber would then print 0.
        std::printf("listening on %u\n", unsigned(flood.Port()));
        std::fflush(stdout);
        return app.exec();
    }
    config.version = parser.value(version).toInt(&ok);
    if (!ok || config.version < 0 || config.version > 65535) return Quit(QStringLiteral("bad version"));
    // The cut is made after the conversion, so 31 counts UTF-8 bytes and not characters.
    config.serverName = parser.value(name).toUtf8().left(31);
    config.root = parser.value(root);
    // These three act on the file area, so giving one without a folder stops the start instead of
    // being silently ignored.
    if (config.root.isEmpty() &&
        (parser.isSet(comments) || parser.isSet(downloadSlots) || parser.isSet(cutAfter)))
        return Quit(QStringLiteral("--comments, --download-slots and --cut-after need --root"));
    config.commentsFile = parser.value(comments);
    config.downloadSlots = parser.value(downloadSlots).toInt(&ok);
    if (!ok || config.downloadSlots < 0) return Quit(QStringLiteral("bad --download-slots"));
    // Keeps the order of the list, one entry for each connection in turn: "1000, 2000" gives 1000,
    // then 2000. Blanks around a number are dropped, but an empty part, as in "1000,,2000", fails.
    if (parser.isSet(cutAfter))
        for (const QString& part : parser.value(cutAfter).split(QLatin1Char(','))) {
            const qulonglong bytes = part.trimmed().toULongLong(&ok);
            if (!ok) return Quit(QStringLiteral("bad --cut-after"));
            config.cutAfter.push_back(bytes);
        }
    config.announceAhead = !parser.isSet(waitForAnswers);
    config.ignoreResume = parser.isSet(ignoreResume);
    config.refuseDropBoxListing = parser.isSet(refuseDropBoxListing);
    config.requestLog = parser.value(requestLog);
    config.demo = parser.isSet(demo);
    config.newsDir = parser.value(news);
    // Anything but the two exact lower-case words is refused, so the line below can treat not
    // short as full.
    if (parser.value(newsForm) != QStringLiteral("full") && parser.value(newsForm) != QStringLiteral("short"))
        return Quit(QStringLiteral("--news-form takes full or short"));
    config.newsShortForm = parser.value(newsForm) == QStringLiteral("short");
    if (parser.isSet(mac)) {
        // Lower case first, so SHA1 and sha1 are the same. Without --mac, onlyMac is left as
        // ServerConfig sets it.
        const QString choice = parser.value(mac).toLower();
        if (choice == QStringLiteral("sha1"))
            config.onlyMac = "HMAC-SHA1";
        else if (choice == QStringLiteral("md5"))
            config.onlyMac = "HMAC-MD5";
        else
            return Quit(QStringLiteral("--mac takes sha1 or md5"));
    }
    if (parser.isSet(agreement)) {
        QFile file(parser.value(agreement));
        if (!file.open(QIODevice::ReadOnly)) return Quit(QStringLiteral("cannot read the agreement"));
        // Texts travel with carriage returns as line ends.
        config.agreement = file.readAll().replace("\r\n", "\r").replace('\n', '\r');
    }
    if (parser.isSet(banner)) {
        QFile file(parser.value(banner));
        if (!file.open(QIODevice::ReadOnly)) return Quit(QStringLiteral("cannot read the banner"));
        config.bannerImage = file.readAll();
        config.bannerKind = BannerKind(parser.value(banner));
        if (!config.bannerKind) return Quit(QStringLiteral("the banner must be .jpg, .gif, .bmp or .pict"));
        if (config.bannerImage.size() > 65535)
            return Quit(QStringLiteral("the banner is larger than 65535 bytes"));
    }
    if (parser.isSet(bannerUrl)) {
        config.bannerUrl = parser.value(bannerUrl).toUtf8();
        // Depends on the --banner block having run: with logo.gif the kind is already 4 and stays
        // so, with the link alone it becomes 1.
        if (!config.bannerKind) config.bannerKind = 1;
    }
    if (parser.isSet(serverBanner)) {
        const QString value = parser.value(serverBanner);
        // Only this prefix, in upper or lower case, makes the value a URL; anything else is opened
        // as a local file. The URL itself is not fetched here.
        if (value.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) {
            config.serverBannerKind = "URL ";
            config.serverBannerUrl = value.toUtf8();
        } else {
            QFile file(value);
            if (!file.open(QIODevice::ReadOnly)) return Quit(QStringLiteral("cannot read the server banner"));
            config.serverBanner = file.readAll();
            // ServerBannerCode has a fallback code, so unlike --banner a readable file is accepted
            // whatever its suffix, and no size limit applies here.
            config.serverBannerKind = ServerBannerCode(value);
            // --banner-url does double duty: the same link goes with this banner as well as with
            // the agreement's banner.
            if (parser.isSet(bannerUrl)) config.serverBannerUrl = parser.value(bannerUrl).toUtf8();
        }
    }
    if (parser.isSet(accounts)) {
        QString error;
        if (!VantrelServer::LoadAccounts(parser.value(accounts), config.accounts, error)) return Quit(error);
        config.accountsFile = parser.value(accounts);
        // Only warns: the passwords stand in the file as written, but the server starts anyway.
        // Read permission for either the group or others is enough to trigger it.
        if (QFile::permissions(parser.value(accounts)) & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
            std::fprintf(stderr, "vantrel-testserver: warning: %s is readable by other users\n",
                         qPrintable(parser.value(accounts)));
    }

    // config is passed without std::move, because config.root is read again further down.
    VantrelServer server(config);
    // A constructor has no return value to report an error with, so trouble with the folders is
    // asked for here, an empty string meaning none. Both checks come before Listen, so no client
    // connects to a server that is about to quit.
    if (!server.FileAreaProblem().isEmpty()) return Quit(server.FileAreaProblem());
    if (!server.NewsProblem().isEmpty()) return Quit(server.NewsProblem());
    const QHostAddress address =
        parser.isSet(localOnly) ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QHostAddress::Any);
    if (!server.Listen(quint16(portNumber), address))
        return Quit(
            config.root.isEmpty()
                ? QStringLiteral("cannot listen on port %1").arg(portNumber)
                : QStringLiteral("cannot listen on ports %1 and %2").arg(portNumber).arg(portNumber + 1));
    // Done before anything is printed, so whoever reads the listening line can use the tunnel at
    // once.
    if (parser.isSet(tunnel)) {
        // The port right above is for transfers, so 5500 leads to 5502. Port 0 stays 0 to get a
        // free port, as adding 2 would ask for port 2.
        const quint16 tunnelPort = portNumber ? quint16(portNumber + 2) : 0;
        if (!server.ListenTunnel(tunnelPort, address))
            return Quit(QStringLiteral("cannot listen on port %1").arg(tunnelPort));
    }
    // Tests wait for this line.
    std::printf("listening on %u\n", unsigned(server.Port()));
    // Derived from the real port: with --port 0 and a server that got 50000, this prints 50001.
    if (!config.root.isEmpty()) std::printf("transfers on %u\n", unsigned(server.Port() + 1));
    if (parser.isSet(tunnel)) std::printf("tunnel on %u\n", unsigned(server.TunnelPort()));
    // Output to a pipe is buffered, and exec() does not return while the server runs, so without
    // the flush a waiting test would see nothing.
    std::fflush(stdout);
    return app.exec();
}
