#pragma once
// A scripted test server: accepts connections on 127.0.0.1 (or streams handed over by the HTTP tunnel
// server), answers the handshake as told, and hands every complete transaction to the test's handler.

#include "peer/PeerConnection.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

class HttpTunnelServer;

#include <functional>
#include <vector>

class TestPeer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(PeerConnection& connection, const PeerTransaction& t)>;

    explicit TestPeer(QObject* parent = nullptr);
    ~TestPeer() override;

    // Port 0 picks a free one.
    bool Listen(quint16 port = 0, const QHostAddress& address = QHostAddress::LocalHost);
    quint16 Port() const;

    // Apply to connections made from now on.
    void SetHandshake(PeerConnection::Handshake mode, uint32_t refuseCode = 1);
    void SetHandler(Handler handler) { mHandler = std::move(handler); }

    // Serves a stream that arrived another way.
    PeerConnection* Adopt(QIODevice* stream, bool owned);
    // Serves every tunnel the HTTP tunnel server hands out from now on (the tunnel server keeps them).
    void ServeTunnels(HttpTunnelServer& tunnels);

    const std::vector<PeerConnection*>& Connections() const { return mConnections; }
    PeerConnection* Last() const { return mConnections.empty() ? nullptr : mConnections.back(); }
    std::vector<PeerTransaction> Received() const { return mReceived; }

signals:
    void ConnectionAdded(PeerConnection* connection);

private:
    void OnNewConnection();

    QTcpServer mServer;
    PeerConnection::Handshake mHandshake = PeerConnection::Handshake::Accept;
    uint32_t mRefuseCode = 1;
    Handler mHandler;
    std::vector<PeerConnection*> mConnections;
    std::vector<PeerTransaction> mReceived;
};

// Answers to the secured login's first request that lack what a client needs (a session key of 32 bytes, a
// MAC algorithm and a cipher it knows), each with the text the client must show for it.
struct SecuredLoginFault {
    QByteArray reply;
    QString text;
};
std::vector<SecuredLoginFault> SecuredLoginFaults();
