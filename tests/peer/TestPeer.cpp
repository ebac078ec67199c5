#include "peer/TestPeer.h"

#include "peer/HttpTunnelServer.h"

#include <QTcpSocket>

TestPeer::TestPeer(QObject* parent) : QObject(parent) {
    connect(&mServer, &QTcpServer::newConnection, this, &TestPeer::OnNewConnection);
}

TestPeer::~TestPeer() {
    for (PeerConnection* c : mConnections)
        delete c;
}

bool TestPeer::Listen(quint16 port, const QHostAddress& address) {
    return mServer.listen(address, port);
}

quint16 TestPeer::Port() const {
    return mServer.serverPort();
}

void TestPeer::SetHandshake(PeerConnection::Handshake mode, uint32_t refuseCode) {
    mHandshake = mode;
    mRefuseCode = refuseCode;
}

PeerConnection* TestPeer::Adopt(QIODevice* stream, bool owned) {
    auto* c = new PeerConnection(stream, owned);
    c->SetHandshake(mHandshake, mRefuseCode);
    connect(c, &PeerConnection::TransactionArrived, this, [this, c](const PeerTransaction& t) {
        mReceived.push_back(t);
        if (mHandler) mHandler(*c, t);
    });
    mConnections.push_back(c);
    emit ConnectionAdded(c);
    return c;
}

void TestPeer::OnNewConnection() {
    while (QTcpSocket* socket = mServer.nextPendingConnection()) {
        socket->setParent(nullptr);
        Adopt(socket, true);
    }
}

void TestPeer::ServeTunnels(HttpTunnelServer& tunnels) {
    connect(&tunnels, &HttpTunnelServer::newTunnel, this,
            [this](HttpTunnelConnection* connection) { Adopt(connection, false); });
}
