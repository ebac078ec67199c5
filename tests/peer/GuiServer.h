#pragma once
// A small chat server for the window tests and the screenshots, on the test peer: plain login (version
// 190), the agreement, the user list, client information, chat relay and user arrivals.

#include "peer/TestPeer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct SGuiUser {
    uint16_t id;
    int16_t icon;
    uint16_t flags;
    QByteArray name;
};

class GuiServer {
public:
    GuiServer();
    bool Start();
    quint16 Port() const { return mPeer.Port(); }
    QByteArray Address() const { return "127.0.0.1:" + QByteArray::number(Port()); }

    // What the server sends after the login; an empty agreement text sends Field_NoServerAgreement.
    QByteArray agreement = "Welcome to the test server.\rBe nice.";
    QByteArray serverName = "Test Server";
    std::vector<SGuiUser> users;
    QByteArray clientInfo = "Client: test\rVersion: 1";

    // A transaction the server starts, to every client.
    void SendToAll(uint16_t type, const QByteArray& fields);
    // Relayed lines as every client gets them.
    void SendChat(const QByteArray& line);
    void UserJoins(const SGuiUser& user);
    // A private message from `from` to every client.
    void SendPrivateMessage(const SGuiUser& from, const QByteArray& text, const QByteArray& quote = {});
    const std::vector<PeerTransaction>& Received() const { return mReceived; }
    int CountReceived(uint16_t type) const;
    TestPeer& Peer() { return mPeer; }

private:
    void Handle(PeerConnection& c, const PeerTransaction& t);
    TestPeer mPeer;
    std::vector<PeerTransaction> mReceived;
    uint16_t mNextClientId = 100;
};
