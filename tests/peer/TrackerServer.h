#pragma once
// The tracker side of the test peer: answers the listing request with the servers of a list, sent in
// batches of a few records each, on its own port and, when asked, through the HTTP tunnel on another.
// Test hooks add a record that does not fit at the end of every batch and a batch of an unknown type
// before the listing; hostile hooks never finish a listing: silence after the request, or batches that
// list no server, sent forever, slowly or as fast as the client takes them.

#include "servers/TrackerProtocol.h" // the listed server's fields

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <vector>

class HttpTunnelServer;
class QTcpSocket;

struct TrackerConfig {
    std::vector<SMyTrackedServer> servers;
    int recordsPerBatch = 3;
    bool unfitRecords = false; // every batch ends with a record cut short
    bool unknownBatch = false; // a batch of type 2 comes first
    bool stall = false;        // takes the request and sends nothing, not even the greeting
    // After the greeting, batches without a server forever: one every this many milliseconds, or as fast
    // as the client reads them with 0; -1 answers normally.
    int emptyBatchesEveryMs = -1;
    // Their payload: 4 bytes (a server list announcing 1000 servers and holding none), or when larger a
    // batch of an unknown type of that size (at most 65535).
    int emptyBatchPayload = 4;
};

class TrackerServer : public QObject {
    Q_OBJECT

public:
    explicit TrackerServer(TrackerConfig config, QObject* parent = nullptr);
    ~TrackerServer() override;
    bool Listen(quint16 port, const QHostAddress& address = QHostAddress::LocalHost);
    quint16 Port() const { return fServer.serverPort(); }
    // The same listing through the HTTP tunnel (clients behind a web proxy ask on the port below the
    // tracker's); port 0 takes any free one.
    bool ListenTunnel(quint16 port, const QHostAddress& address = QHostAddress::LocalHost);
    quint16 TunnelPort() const;

    // The servers file: one server a line, "ADDRESS[:PORT] USERS NAME [DESCRIPTION]" separated by tabs;
    // empty lines and lines starting with '#' are skipped. False with `error` set on a bad line.
    static bool LoadServers(const QString& path, std::vector<SMyTrackedServer>& out, QString& error);
    // The tracker's bytes, written here rather than with the client's reader's counterpart: the six-byte
    // greeting ("VTRK", version 1; a client sends the same), a batch (type, payload length, payload of at
    // most 65535 bytes) and one server record (address, port, users, two unused bytes, then the name and
    // the description, each with a one-byte length and cut to 255 bytes).
    static constexpr uint16_t kServerListBatch = 1;
    static QByteArray Greeting();
    static QByteArray Batch(uint16_t type, const QByteArray& payload);
    static QByteArray Record(const SMyTrackedServer& server);
    // The reply to one request: greeting and batches.
    static QByteArray Reply(const TrackerConfig& config);
    // One batch of the hostile listing.
    static QByteArray EmptyBatch(const TrackerConfig& config);

signals:
    // A listing went out through the tunnel.
    void listedThroughTunnel();

private:
    void OnConnection();
    // What comes from a client: the request, then the reply; false when the request is wrong.
    bool Answer(QIODevice& client);
    // The hostile answers on a socket: silence, or batches without servers until the client leaves.
    void AnswerHostile(QTcpSocket* socket);

    TrackerConfig fConfig;
    QTcpServer fServer;
    std::unique_ptr<HttpTunnelServer> fTunnels;
};
