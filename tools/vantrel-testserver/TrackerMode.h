#pragma once
// vantrel-testserver --tracker: the tracker side instead of a server.

#include <QCommandLineOption>
#include <QCommandLineParser>

struct TrackerOptions {
    QCommandLineOption tracker{
        QStringLiteral("tracker"),
        QStringLiteral("Be a tracker instead of a server: list the servers of --servers "
                       "in several batches (clients ask trackers on port 5498; with --tunnel also "
                       "through the HTTP tunnel on the port below, 5497).")};
    QCommandLineOption servers{
        QStringLiteral("servers"),
        QStringLiteral("Tracker: the servers file, one server a line: ADDRESS[:PORT], "
                       "USERS, NAME and DESCRIPTION separated by tabs ('#' comments)."),
        QStringLiteral("FILE")};
    QCommandLineOption bind{QStringLiteral("bind"),
                            QStringLiteral("Listen on this address only (any 127.x.y.z lets several trackers "
                                           "share port 5498 on one machine)."),
                            QStringLiteral("ADDRESS")};
    QCommandLineOption batch{QStringLiteral("tracker-batch"), QStringLiteral("Tracker: records per batch."),
                             QStringLiteral("N"), QStringLiteral("3")};
    QCommandLineOption unfit{QStringLiteral("tracker-unfit"),
                             QStringLiteral("Tracker test hook: end every batch with a record cut short.")};
    QCommandLineOption unknown{QStringLiteral("tracker-unknown-batch"),
                               QStringLiteral("Tracker test hook: send a batch of an unknown type first.")};
};

TrackerOptions AddTrackerOptions(QCommandLineParser& parser);
// With `tunnel` set on the command line the listing is also served through the HTTP tunnel, on the port
// below the tracker's (5497 beside 5498).
int RunTracker(const QCommandLineParser& parser, const TrackerOptions& options,
               const QCommandLineOption& port, const QCommandLineOption& localOnly,
               const QCommandLineOption& tunnel);
