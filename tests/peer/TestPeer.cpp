/*
 * Turns incoming streams into connections that a test can script. TCP sockets and tunnel streams
 * meet in Adopt, which applies the current handshake setting, records each arriving transaction
 * and then calls the handler. The connections stay listed until the peer is destroyed, so pointers
 * from Last or Connections remain usable after a client has hung up.
 */
#include "peer/TestPeer.h"

#include "peer/HttpTunnelServer.h"
#include "peer/PeerWire.h"
#include "protocol/Catalogue.h"

#include <QTcpSocket>

TestPeer::TestPeer(QObject* parent) : QObject(parent) {
    connect(&mServer, &QTcpServer::newConnection, this, &TestPeer::OnNewConnection);
}

// Adopt creates the connections without a parent, so they have to be deleted here.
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
        // Recorded first, so the handler already finds the transaction in Received.
        mReceived.push_back(t);
        if (mHandler) mHandler(*c, t);
    });
    mConnections.push_back(c);
    emit ConnectionAdded(c);
    return c;
}

void TestPeer::OnNewConnection() {
    // One signal may stand for several waiting sockets, so all are taken.
    while (QTcpSocket* socket = mServer.nextPendingConnection()) {
        // The socket starts as a child of mServer; detaching it leaves the PeerConnection as its
        // sole owner.
        socket->setParent(nullptr);
        Adopt(socket, true);
    }
}

void TestPeer::ServeTunnels(HttpTunnelServer& tunnels) {
    connect(&tunnels, &HttpTunnelServer::newTunnel, this,
            [this](HttpTunnelConnection* connection) { Adopt(connection, false); });
}

std::vector<SecuredLoginFault> SecuredLoginFaults() {
    const QByteArray key(32, '\x5A');
    // The length is explicit because the leading zero byte would end a C string: 2 bytes, a length
    // byte of 9 and 9 letters make 12.
    const QByteArray sha1("\x00\x01\x09HMAC-SHA1", 12);
    // Split because B is a hex digit and would be read into the escape before it.
    const QByteArray blowfish("\x00\x01\x08"
                              "BLOWFISH",
                              11);
    using PeerWire::Fields;
    // Each reply has a single fault, so the expected text is unambiguous.
    return {
        {Fields().Add(Field_MacAlgorithm, sha1).Add(Field_ServerCipher, blowfish).Bytes(),
         QStringLiteral("No session key received")},
        {Fields()
             .Add(Field_SessionKey, key.left(31))
             .Add(Field_MacAlgorithm, sha1)
             .Add(Field_ServerCipher, blowfish)
             .Bytes(),
         QStringLiteral("Session key not long enough")},
        {Fields().Add(Field_SessionKey, key).Add(Field_ServerCipher, blowfish).Bytes(),
         QStringLiteral("No server MAC algorithm received")},
        {Fields()
             .Add(Field_SessionKey, key)
             .Add(Field_MacAlgorithm, QByteArray("\x00\x01\x0BHMAC-SHA256", 14))
             .Add(Field_ServerCipher, blowfish)
             .Bytes(),
         QStringLiteral("Unsupported server MAC algorithm")},
        {Fields().Add(Field_SessionKey, key).Add(Field_MacAlgorithm, sha1).Bytes(),
         QStringLiteral("No server cipher received")},
        {Fields()
             .Add(Field_SessionKey, key)
             .Add(Field_MacAlgorithm, sha1)
             .Add(Field_ServerCipher, QByteArray("\x00\x01\x07TWOFISH", 10))
             .Bytes(),
         QStringLiteral("Unsupported server cipher")},
    };
}
