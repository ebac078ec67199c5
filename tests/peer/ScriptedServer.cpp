/*
 * Runs a loopback TCP server for tests. OnConnection wraps the accepted socket in a
 * PeerConnection, whose signals fill clientHandshake and received and then call onTransaction.
 * Reply, Send and StartCrypt act on that connection and send nothing when there is none. Every way
 * of ending it goes through Release first, which cuts the signals before the stream is shut.
 * Sockets are served by Qt's event loop, so a test must let events run.
 */
#include "peer/ScriptedServer.h"

#include "crypto/VTBlowfish.h"
#include "crypto/VTCrypt.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <algorithm>
#include <memory>

namespace {

void EnsureCoreApplication() {
    if (QCoreApplication::instance()) return;
    // QCoreApplication refers to argc and argv for as long as it lives, so they are static.
    static int argc = 1;
    static char name[] = "unit_core";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

} // namespace

// --- field blocks ----------------------------------------------------------------------------------------

FieldBytes& FieldBytes::Add(uint16_t id, const QByteArray& data) {
    fFields.Add(id, data);
    return *this;
}

FieldBytes& FieldBytes::AddInt(uint16_t id, uint32_t value) {
    fFields.AddInt(id, int64_t(value));
    return *this;
}

QByteArray FieldOf(const QByteArray& block, uint16_t id) {
    for (const auto& [fid, data] : PeerWire::Fields::Parse(block).items)
        if (fid == id) return data.isNull() ? QByteArray("", 0) : data;
    return {};
}

QByteArray UserRecord(uint16_t id, int16_t icon, uint16_t flags, const QByteArray& name) {
    return PeerWire::U16(id) + PeerWire::U16(uint16_t(icon)) + PeerWire::U16(flags) +
           PeerWire::U16(uint16_t(name.size())) + name;
}

// --- ScriptedServer --------------------------------------------------------------------------------------

ScriptedServer::ScriptedServer() {
    EnsureCoreApplication();
    // Port 0 lets the system pick a free port, which Port() then reports.
    fServer.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&fServer, &QTcpServer::newConnection, this, [this] { OnConnection(); });
}

ScriptedServer::~ScriptedServer() {
    // Connections still open or closing are children of this server and go with it.
    if (PeerConnection* c = Release()) c->Drop();
}

QByteArray ScriptedServer::Address() const {
    return "127.0.0.1:" + QByteArray::number(Port());
}

void ScriptedServer::OnConnection() {
    while (QTcpSocket* socket = fServer.nextPendingConnection()) {
        if (fConnection) {
            // One client at a time: later ones are turned away.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The socket starts as a child of fServer, which is destroyed before the connections are;
        // from here the connection owns it.
        socket->setParent(nullptr);
        auto* c = new PeerConnection(socket, true, this);
        // handshakeError is read as the connection is taken, so a test must set it before the
        // client connects.
        c->SetHandshake(handshakeError ? PeerConnection::Handshake::Refuse
                                       : PeerConnection::Handshake::Accept,
                        handshakeError);
        c->SetRandomKeyChanges(false);
        QObject::connect(c, &PeerConnection::HelloArrived, this,
                         [this, c] { clientHandshake = c->ClientHello(); });
        QObject::connect(c, &PeerConnection::TransactionArrived, this, [this](const PeerTransaction& in) {
            STestTransaction t;
            t.flags = in.flags;
            t.isReply = in.isReply ? 1 : 0;
            t.type = in.type;
            t.id = in.id;
            t.error = in.error;
            t.data = in.data;
            received.push_back(t);
            if (onTransaction) onTransaction(t);
        });
        fConnection = c;
    }
}

// The only place that clears fConnection, so another client is accepted only after Close or
// CloseAfterWriting.
PeerConnection* ScriptedServer::Release() {
    PeerConnection* c = fConnection;
    fConnection = nullptr;
    // Nothing more is read from it, even what already arrived.
    if (c) QObject::disconnect(c, nullptr, this, nullptr);
    return c;
}

void ScriptedServer::Reply(const STestTransaction& request, const QByteArray& fields, uint32_t error) {
    if (!fConnection) return;
    PeerTransaction t;
    t.isReply = true;
    t.type = request.type;
    t.id = request.id;
    t.error = error;
    // Two zero bytes are a field block with a count of 0. Data of no length would make a header
    // with a total of 0, which PeerConnection's own Parse refuses.
    t.data = fields.isEmpty() ? QByteArray(2, '\0') : fields;
    fConnection->Send(t);
}

void ScriptedServer::Send(uint16_t type, const QByteArray& fields) {
    if (!fConnection) return;
    PeerTransaction t;
    t.type = type;
    // The first id is 0x80000001; the high bit keeps these ids apart from client ids below
    // 0x80000000.
    t.id = 0x80000000u + ++fNextId;
    t.data = fields.isEmpty() ? QByteArray(2, '\0') : fields;
    fConnection->Send(t);
}

void ScriptedServer::StartCrypt(VTHash* hash, const QByteArray& sessionKey, const QByteArray& password) {
    // Taken over first, so the hash is freed even when there is no client.
    std::unique_ptr<VTHash> owned(hash);
    if (!fConnection) return;
    fConnection->EnableCipher(std::make_unique<VTBlowfish>(), std::move(owned), sessionKey, password);
}

void ScriptedServer::Close() {
    if (PeerConnection* c = Release()) {
        c->Drop();
        // A test may call this from onTransaction, while Parse of this connection is still
        // running, so it cannot be deleted on the spot.
        c->deleteLater();
    }
}

void ScriptedServer::CloseAfterWriting() {
    if (PeerConnection* c = Release()) {
        // Connected before Close, which may emit Closed at once. Release cut only the links to
        // this server, so this one stands.
        QObject::connect(c, &PeerConnection::Closed, c, &QObject::deleteLater);
        c->Close();
    }
}

int ScriptedServer::Count(uint16_t type) const {
    return int(std::count_if(received.begin(), received.end(),
                             [type](const STestTransaction& t) { return t.type == type; }));
}

// The pointer goes into received, so it may dangle once another transaction is recorded.
const STestTransaction* ScriptedServer::Last(uint16_t type) const {
    for (auto it = received.rbegin(); it != received.rend(); ++it)
        if (it->type == type) return &*it;
    return nullptr;
}
