/*
 * Declares the command line of the tracker mode and the two functions that use it. Call
 * AddTrackerOptions before the parser processes the arguments, keep the TrackerOptions it returns,
 * and pass it to RunTracker afterwards, which uses its options as keys for isSet and value. The
 * port, local and tunnel options are not part of the struct, because the server mode shares them
 * and registers them itself.
 */
#pragma once
// vantrel-testserver --tracker: the tracker side instead of a server.

#include <QCommandLineOption>
#include <QCommandLineParser>

// Default member initializers build the whole set, so a plain TrackerOptions is ready to register.
// An option with a value name takes an argument; one without, such as tracker or stall, is a
// switch read with isSet.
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
    // The last string is the default: value() gives 3 when the option is absent, while isSet stays
    // false.
    QCommandLineOption batch{QStringLiteral("tracker-batch"), QStringLiteral("Tracker: records per batch."),
                             QStringLiteral("N"), QStringLiteral("3")};
    QCommandLineOption unfit{QStringLiteral("tracker-unfit"),
                             QStringLiteral("Tracker test hook: end every batch with a record cut short.")};
    QCommandLineOption unknown{QStringLiteral("tracker-unknown-batch"),
                               QStringLiteral("Tracker test hook: send a batch of an unknown type first.")};
    QCommandLineOption stall{QStringLiteral("tracker-stall"),
                             QStringLiteral("Hostile tracker: take the request and send nothing at all.")};
    // Without a default, value() is empty unless the option is given, so test isSet first.
    QCommandLineOption emptyBatches{
        QStringLiteral("tracker-empty-batches"),
        QStringLiteral("Hostile tracker: after the greeting send batches that list no server forever, one "
                       "every MS milliseconds (0: as fast as the client takes them)."),
        QStringLiteral("MS")};
    QCommandLineOption emptyBatchSize{
        QStringLiteral("tracker-empty-batch-size"),
        QStringLiteral("Hostile tracker: the payload of those batches; 4 is a server list holding no "
                       "server, more is a batch of an unknown type of that size (at most 65535)."),
        QStringLiteral("BYTES"), QStringLiteral("4")};
};

TrackerOptions AddTrackerOptions(QCommandLineParser& parser);
// With `tunnel` set on the command line the listing is also served through the HTTP tunnel, on the port
// below the tracker's (5497 beside 5498).
int RunTracker(const QCommandLineParser& parser, const TrackerOptions& options,
               const QCommandLineOption& port, const QCommandLineOption& localOnly,
               const QCommandLineOption& tunnel);
