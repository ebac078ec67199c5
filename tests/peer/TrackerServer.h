#pragma once
// The tracker side of the test peer: answers the listing request with the servers of a list, sent in
// batches of a few records each. Test hooks add a record that does not fit at the end of every batch and
// a batch of an unknown type before the listing.

#include "servers/TrackerProtocol.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <vector>

struct TrackerConfig {
    std::vector<SMyTrackedServer> servers;
    int recordsPerBatch = 3;
    bool unfitRecords = false; // every batch ends with a record cut short
    bool unknownBatch = false; // a batch of type 2 comes first
};

class TrackerServer : public QObject {
    Q_OBJECT

public:
    explicit TrackerServer(TrackerConfig config, QObject* parent = nullptr);
    bool Listen(quint16 port, const QHostAddress& address = QHostAddress::LocalHost);
    quint16 Port() const { return fServer.serverPort(); }

    // The servers file: one server a line, "ADDRESS[:PORT] USERS NAME [DESCRIPTION]" separated by tabs;
    // empty lines and lines starting with '#' are skipped. False with `error` set on a bad line.
    static bool LoadServers(const QString& path, std::vector<SMyTrackedServer>& out, QString& error);
    // The reply to one request: greeting and batches.
    static QByteArray Reply(const TrackerConfig& config);

private:
    void OnConnection();

    TrackerConfig fConfig;
    QTcpServer fServer;
};
