// vantrel-testserver: the test peer as a program, for integration tests and the README demo.

#include "peer/FloodServer.h"
#include "peer/VantrelServer.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

const char* const kAccountsHelp =
    "Accounts file: one account per line, '#' starts a comment line:\n"
    "  login:password:name:privileges\n"
    "privileges is \"all\", \"none\", \"default\" (the guest's), a comma-separated list of privilege\n"
    "bit numbers 0..63, or 16 hex digits of the 8-byte bitmap. Passwords are kept as written (a secured\n"
    "login derives its keys from them), so keep the file readable by its owner only. A \"guest\" account\n"
    "with an empty password always exists; an \"admin\" account exists only if the file defines one.\n";

int BannerKind(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return 3;
    if (suffix == QLatin1String("gif")) return 4;
    if (suffix == QLatin1String("bmp")) return 5;
    if (suffix == QLatin1String("pict") || suffix == QLatin1String("pct")) return 6;
    return 0;
}

int Quit(const QString& message) {
    std::fprintf(stderr, "vantrel-testserver: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A small Vantrel server for tests and demos.\n\n") +
                                     QString::fromLatin1(kAccountsHelp));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on (0 = a free one)."),
                                  QStringLiteral("PORT"), QStringLiteral("5500"));
    const QCommandLineOption root(QStringLiteral("root"), QStringLiteral("Folder of the file area."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption version(
        QStringLiteral("version"),
        QStringLiteral("Protocol version the server reports (below 150: old login)."), QStringLiteral("N"),
        QStringLiteral("190"));
    const QCommandLineOption agreement(QStringLiteral("agreement"),
                                       QStringLiteral("Text file of the agreement."), QStringLiteral("FILE"));
    const QCommandLineOption banner(
        QStringLiteral("banner"),
        QStringLiteral("Banner image shown with the agreement (.jpg, .gif, .bmp, .pict)."),
        QStringLiteral("FILE"));
    const QCommandLineOption bannerUrl(
        QStringLiteral("banner-url"),
        QStringLiteral("Link of the banner, or the banner itself without --banner."), QStringLiteral("URL"));
    const QCommandLineOption accounts(
        QStringLiteral("accounts"), QStringLiteral("Accounts file (format above)."), QStringLiteral("FILE"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Server name."),
                                  QStringLiteral("NAME"), QStringLiteral("Vantrel Test Server"));
    const QCommandLineOption tunnel(
        QStringLiteral("tunnel"),
        QStringLiteral("Also serve the HTTP tunnel, on the port two above (any free "
                       "port with --port 0)."));
    const QCommandLineOption localOnly(QStringLiteral("local"), QStringLiteral("Listen on 127.0.0.1 only."));
    const QCommandLineOption demo(QStringLiteral("demo"), QStringLiteral("Seed a few bot users."));
    const QCommandLineOption mac(QStringLiteral("mac"),
                                 QStringLiteral("Secured login: accept only this MAC (sha1 or md5)."),
                                 QStringLiteral("NAME"));
    const QCommandLineOption floodChat(
        QStringLiteral("flood-chat"),
        QStringLiteral("Load test: flood each client with public chat for this many seconds."),
        QStringLiteral("SECONDS"));
    parser.addOptions({port, root, version, agreement, banner, bannerUrl, accounts, name, tunnel, localOnly,
                       demo, mac, floodChat});
    parser.process(app);

    ServerConfig config;
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535) return Quit(QStringLiteral("bad port"));
    if (parser.isSet(floodChat)) {
        const double seconds = parser.value(floodChat).toDouble(&ok);
        if (!ok || seconds <= 0 || seconds > 3600) return Quit(QStringLiteral("bad --flood-chat"));
        FloodServer flood(int(seconds * 1000));
        if (!flood.Listen(quint16(portNumber))) return Quit(QStringLiteral("cannot listen"));
        QObject::connect(&flood, &FloodServer::FloodEnded, &flood, [](quint64 lines, bool timeUp) {
            std::printf(timeUp ? "flood ended after %llu lines\n"
                               : "client left during the flood after %llu lines\n",
                        static_cast<unsigned long long>(lines));
            std::fflush(stdout);
        });
        std::printf("listening on %u\n", unsigned(flood.Port()));
        std::fflush(stdout);
        return app.exec();
    }
    config.version = parser.value(version).toInt(&ok);
    if (!ok || config.version < 0 || config.version > 65535) return Quit(QStringLiteral("bad version"));
    config.serverName = parser.value(name).toUtf8().left(31);
    config.root = parser.value(root);
    config.demo = parser.isSet(demo);
    if (parser.isSet(mac)) {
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
        if (!config.bannerKind) config.bannerKind = 1;
    }
    if (parser.isSet(accounts)) {
        QString error;
        if (!VantrelServer::LoadAccounts(parser.value(accounts), config.accounts, error)) return Quit(error);
        if (QFile::permissions(parser.value(accounts)) & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
            std::fprintf(stderr, "vantrel-testserver: warning: %s is readable by other users\n",
                         qPrintable(parser.value(accounts)));
    }

    VantrelServer server(config);
    const QHostAddress address =
        parser.isSet(localOnly) ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QHostAddress::Any);
    if (!server.Listen(quint16(portNumber), address))
        return Quit(QStringLiteral("cannot listen on port %1").arg(portNumber));
    if (parser.isSet(tunnel)) {
        const quint16 tunnelPort = portNumber ? quint16(portNumber + 2) : 0;
        if (!server.ListenTunnel(tunnelPort, address))
            return Quit(QStringLiteral("cannot listen on port %1").arg(tunnelPort));
    }
    // Tests wait for this line.
    std::printf("listening on %u\n", unsigned(server.Port()));
    if (parser.isSet(tunnel)) std::printf("tunnel on %u\n", unsigned(server.TunnelPort()));
    std::fflush(stdout);
    return app.exec();
}
