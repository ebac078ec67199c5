/*
 * Runs the program as a tracker: registers the tracker's command-line options, then turns the
 * parsed values into a TrackerConfig, listens and enters the event loop. The options object made
 * by AddTrackerOptions has to be registered before the command line is parsed, because RunTracker
 * only looks values up through it. A bad value or a failed listen ends RunTracker with a message
 * on stderr and exit code 2 before the loop starts.
 */
#include "TrackerMode.h"

#include "peer/TrackerServer.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

TrackerOptions AddTrackerOptions(QCommandLineParser& parser) {
    TrackerOptions options;
    parser.addOptions({options.tracker, options.servers, options.bind, options.batch, options.unfit,
                       options.unknown, options.stall, options.emptyBatches, options.emptyBatchSize});
    return options;
}

int RunTracker(const QCommandLineParser& parser, const TrackerOptions& options,
               const QCommandLineOption& port, const QCommandLineOption& localOnly,
               const QCommandLineOption& tunnel) {
    auto quit = [](const QString& message) {
        std::fprintf(stderr, "vantrel-testserver: %s\n", qPrintable(message));
        return 2;
    };
    TrackerConfig config;
    if (parser.isSet(options.servers)) {
        QString error;
        if (!TrackerServer::LoadServers(parser.value(options.servers), config.servers, error))
            return quit(error);
    }
    bool ok = false;
    config.recordsPerBatch = parser.value(options.batch).toInt(&ok);
    if (!ok || config.recordsPerBatch < 1) return quit(QStringLiteral("bad --tracker-batch"));
    config.unfitRecords = parser.isSet(options.unfit);
    config.unknownBatch = parser.isSet(options.unknown);
    config.stall = parser.isSet(options.stall);
    // No default value is declared for this option, so it is converted only when given; an empty
    // string would fail toInt. 0 is accepted.
    if (parser.isSet(options.emptyBatches)) {
        config.emptyBatchesEveryMs = parser.value(options.emptyBatches).toInt(&ok);
        if (!ok || config.emptyBatchesEveryMs < 0) return quit(QStringLiteral("bad --tracker-empty-batches"));
    }
    config.emptyBatchPayload = parser.value(options.emptyBatchSize).toInt(&ok);
    if (!ok || config.emptyBatchPayload < 4 || config.emptyBatchPayload > 65535)
        return quit(QStringLiteral("bad --tracker-empty-batch-size"));
    // A tracker's port is 5498 unless --port says otherwise.
    const uint portNumber = parser.isSet(port) ? parser.value(port).toUInt(&ok) : 5498;
    if ((parser.isSet(port) && !ok) || portNumber > 65535) return quit(QStringLiteral("bad port"));
    QHostAddress address =
        parser.isSet(localOnly) ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QHostAddress::Any);
    // --bind is applied last and so replaces the address picked by --local.
    if (parser.isSet(options.bind) && !address.setAddress(parser.value(options.bind)))
        return quit(QStringLiteral("bad --bind address"));
    TrackerServer tracker(std::move(config));
    if (!tracker.Listen(quint16(portNumber), address))
        return quit(QStringLiteral("cannot listen on port %1").arg(portNumber));
    if (parser.isSet(tunnel)) {
        // 5498 gives 5497. Port 0 stays 0, a free port, since subtracting 1 would wrap it to
        // 65535.
        const quint16 tunnelPort = portNumber ? quint16(portNumber - 1) : 0;
        if (!tracker.ListenTunnel(tunnelPort, address))
            return quit(QStringLiteral("cannot listen on port %1").arg(tunnelPort));
        QObject::connect(&tracker, &TrackerServer::listedThroughTunnel, &tracker, [] {
            std::printf("listed through the tunnel\n");
            std::fflush(stdout);
        });
    }
    std::printf("listening on %u\n", unsigned(tracker.Port()));
    if (parser.isSet(tunnel)) std::printf("tunnel on %u\n", unsigned(tracker.TunnelPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
