/*
 * Answers just enough of the protocol for a client to finish joining, then keeps its socket topped
 * up with chat lines or invitations until mFloodMs have passed. Each new connection gets a record
 * in mClients, and its transactions go to OnTransaction. The first request for the user list turns
 * the flood on and calls Fill, which runs again on every bytesWritten. A single timer calls Fill
 * too, and the closing of the connection removes the record.
 */
#include "peer/FloodServer.h"

#include "protocol/Catalogue.h"

#include <QTcpSocket>
#include <QTimer>

using PeerWire::Fields;

namespace {

// Keep this much queued in the socket: enough to keep the line busy, little enough that the server's own
// memory stays flat when the client stops reading.
constexpr qint64 kQueueTarget = 256 * 1024;
constexpr uint16_t kClientId = 1;

// Four 16-bit numbers, the last being the name's length, then the name: "Flooder" gives 2, 128, 0,
// 7 and its seven bytes.
QByteArray UserRecord(uint16_t id, const QByteArray& name) {
    return PeerWire::U16(id) + PeerWire::U16(128) + PeerWire::U16(0) + PeerWire::U16(uint16_t(name.size())) +
           name;
}

} // namespace

struct FloodServer::Client {
    quint64 serial = 0; // tells a client from a later one that may get the same addresses
    QTcpSocket* socket = nullptr;
    PeerConnection* conn = nullptr;
    QByteArray name = "Client";
    bool flooding = false;
    // Set once the time is up, so that a later disconnect doesn't emit FloodEnded a second time.
    bool ended = false;
    QElapsedTimer since;
    quint64 lines = 0;
};

FloodServer::FloodServer(int floodMs, EKind kind, QObject* parent)
    : QObject(parent), mFloodMs(floodMs), mKind(kind) {
    connect(&mServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = mServer.nextPendingConnection()) {
            auto client = std::make_unique<Client>();
            client->serial = ++mClientSerial;
            client->socket = socket;
            client->conn = new PeerConnection(socket, true, this);
            // The map holds the record by pointer, so this address stays good for the lambdas
            // while other clients come and go.
            Client* c = client.get();
            mClients[socket] = std::move(client);
            connect(c->conn, &PeerConnection::TransactionArrived, this,
                    [this, c](const PeerTransaction& t) { OnTransaction(*c, t); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { Fill(*c); });
            connect(c->conn, &PeerConnection::Closed, this, [this, socket] {
                const auto it = mClients.find(socket);
                if (it == mClients.end()) return;
                // Keeps the record alive past the erase, since its connection, flags and count are
                // still read below.
                std::unique_ptr<Client> gone = std::move(it->second);
                mClients.erase(it);
                // Lambdas on both objects hold the raw record pointer, so they are cut off before
                // the record is freed at the end of this block.
                QObject::disconnect(socket, nullptr, this, nullptr);
                QObject::disconnect(gone->conn, nullptr, this, nullptr);
                if (gone->flooding && !gone->ended) emit FloodEnded(gone->lines, false);
                gone->conn->deleteLater(); // deletes the socket with it
            });
        }
    });
}

// Defined here because destroying mClients needs the complete Client, which the header only
// declares.
FloodServer::~FloodServer() = default;

bool FloodServer::Listen(quint16 port, const QHostAddress& address) {
    return mServer.listen(address, port);
}

void FloodServer::OnTransaction(Client& c, const PeerTransaction& t) {
    // The flood itself consists of requests; a client's answer to one would otherwise reach the
    // default case and be replied to.
    if (t.isReply) return;
    const Fields f = t.Fields();
    switch (t.type) {
    case Tran_Login:
        c.conn->SendReply(t, Fields().AddInt(Field_Version, 190).Add(Field_ServerName, "Flood").Bytes());
        c.conn->SendRequest(Tran_UserAccess, Fields().Add(Field_UserAccess, QByteArray(8, '\xFF')).Bytes());
        c.conn->SendRequest(Tran_ShowAgreement, Fields().AddInt(Field_NoServerAgreement, 1).Bytes());
        return;
    case Tran_Agreed:
        if (f.Has(Field_UserName) && !f.Get(Field_UserName).isEmpty())
            c.name = f.Get(Field_UserName).left(31);
        c.conn->SendReply(t, Fields().Bytes());
        return;
    case Tran_GetOnlineUsers:
        c.conn->SendReply(t, Fields()
                                 .Add(Field_UserNameWithInfo, UserRecord(kClientId, c.name))
                                 .Add(Field_UserNameWithInfo, UserRecord(kFlooderId, "Flooder"))
                                 .Bytes());
        // The client is in and has its user list: the flood starts.
        if (!c.flooding) {
            // A later list request still gets its reply, but neither restarts the clock nor emits
            // FloodStarted again.
            c.flooding = true;
            c.since.start();
            emit FloodStarted();
            // When the client reads nothing, no bytesWritten comes: the end needs a timer of its own.
            QTcpSocket* socket = c.socket;
            const quint64 serial = c.serial;
            QTimer::singleShot(mFloodMs + 1, this, [this, socket, serial] {
                const auto it = mClients.find(socket);
                if (it != mClients.end() && it->second->serial == serial) Fill(*it->second);
            });
            Fill(c);
        }
        return;
    case Tran_GetClientInfo: {
        const bool flooder = f.GetInt(Field_UserID) == kFlooderId;
        const QByteArray name = flooder ? QByteArray("Flooder") : c.name;
        c.conn->SendReply(
            t, Fields()
                   .Add(Field_UserName, name)
                   .Add(Field_Data, "Name: " + name + "\rLines sent: " + QByteArray::number(c.lines))
                   .Bytes());
        return;
    }
    default:
        // Keep-alives, client information and whatever else: an empty success.
        c.conn->SendReply(t, Fields().Bytes());
        return;
    }
}

void FloodServer::Fill(Client& c) {
    if (!c.flooding || c.ended) return;
    // The clock is read once per call, before any sending. When time is up the connection stays
    // open and requests are still answered.
    if (c.since.elapsed() >= mFloodMs) {
        c.ended = true;
        emit FloodEnded(c.lines, true);
        return;
    }
    const QByteArray prefix = "\r      Flooder:  line ";
    // The queue is measured before each send, so the last transaction can take it past 262144
    // bytes.
    while (c.socket->bytesToWrite() < kQueueTarget) {
        if (mKind == EKind::Invitations) {
            // Each to a chat of its own, so none repeats an earlier one.
            c.conn->SendRequest(Tran_InviteToChat, Fields()
                                                       .AddInt(Field_ChatID, long(c.lines + 1))
                                                       .AddInt(Field_UserID, kFlooderId)
                                                       .Add(Field_UserName, "Flooder")
                                                       .Bytes());
        } else {
            const QByteArray line = prefix + QByteArray::number(c.lines) + " of a flood that does not stop";
            c.conn->SendRequest(Tran_ChatMsg, Fields().Add(Field_Data, line).Bytes());
        }
        // Invitations use this count too: the first is sent with it at 0 and names chat 1, the
        // next chat 2.
        ++c.lines;
        ++mLinesSent;
    }
}
