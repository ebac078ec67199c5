#pragma once
// A hostile server for load tests: it logs in anyone (plain login, no agreement), lists two users (the
// client and "Flooder"), answers client information and keep-alives, and once the client has its user list
// sends public chat lines (or invitations to private chats, each to a chat of its own) as fast as the
// connection takes them for a set time. It writes whenever the socket
// has room, so the pace is set by how fast the client reads: a client that stops reading pushes back through
// TCP instead of making the server buffer without end.

#include "peer/PeerConnection.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <map>
#include <memory>

class QTcpSocket;

class FloodServer : public QObject {
    Q_OBJECT
public:
    enum class EKind { Chat, Invitations };
    // `floodMs`: how long each client is flooded after it joins.
    explicit FloodServer(int floodMs, QObject* parent = nullptr)
        : FloodServer(floodMs, EKind::Chat, parent) {}
    FloodServer(int floodMs, EKind kind, QObject* parent = nullptr);
    ~FloodServer() override;

    bool Listen(quint16 port, const QHostAddress& address = QHostAddress::Any);
    quint16 Port() const { return mServer.serverPort(); }

    // Chat lines (or invitations) sent so far, over all clients.
    quint64 LinesSent() const { return mLinesSent; }

    static constexpr uint16_t kFlooderId = 2;

signals:
    // A client has logged in and has its user list: its flood begins.
    void FloodStarted();
    // A client's flood has ended: its time is up (`timeUp`) or the client went away during it.
    void FloodEnded(quint64 lines, bool timeUp);

private:
    struct Client;
    void OnTransaction(Client& c, const PeerTransaction& t);
    void Fill(Client& c);

    int mFloodMs;
    EKind mKind;
    QTcpServer mServer;
    std::map<QTcpSocket*, std::unique_ptr<Client>> mClients;
    quint64 mLinesSent = 0;
    quint64 mClientSerial = 0;
};
