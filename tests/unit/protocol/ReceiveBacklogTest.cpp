// The transaction engine over real transports, the socket and the HTTP tunnel, while a server sends far
// more than the owner takes: the engine stops reading at its bound, TCP holds the rest back, and once the
// owner takes what waits everything arrives.

#include "EventLoopSupport.h"
#include "peer/HttpTunnelServer.h"
#include "protocol/Catalogue.h"
#include "protocol/TransactInternal.h"
#include "protocol/TransportAddress.h"
#include "protocol/UHttpTransport.h"
#include "protocol/UTransact.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace EventLoopSupport;

namespace {

// Builds `count` chat transactions of 66 bytes each, a 20-byte header and a 46-byte block. Ids run
// from 1 in order, so a reader can check the sequence by counting.
QByteArray ChatTransactions(int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        QByteArray block("\x00\x01\x00\x65\x00\x28", 6); // one field, Field_Data, 40 bytes
        block += QByteArray(40, char('a' + i % 26));
        const uint32_t id = uint32_t(i + 1);
        const uint32_t size = uint32_t(block.size());
        // Numbers go highest byte first. The size 46 stands twice, as the total and as the part,
        // because each transaction comes in one part; only its low two bytes are filled in, which
        // is enough for blocks below 64 KiB.
        const char header[20] = {0,
                                 0,
                                 char(Tran_ChatMsg >> 8),
                                 char(Tran_ChatMsg & 0xFF),
                                 char(id >> 24),
                                 char(id >> 16),
                                 char(id >> 8),
                                 char(id),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 char(size >> 8),
                                 char(size),
                                 0,
                                 0,
                                 char(size >> 8),
                                 char(size)};
        out += QByteArray(header, 20) + block;
    }
    return out;
}

void Ignore(void*, void*, unsigned long, const void*, unsigned long) {}

// The server's end of one connection, plain or tunnelled.
struct ServerSide {
    QTcpServer plain;
    HttpTunnelServer tunnels;
    // Set when the client connects, from whichever server is listening, so the tests write and
    // read without knowing the transport.
    QIODevice* stream = nullptr;
};

// Runs each test over both transports: the parameter is true for the socket and false for the HTTP
// tunnel.
class ReceiveBacklog : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ensureApp();
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }
    void TearDown() override { UTransact::Dispose(t); }

    bool Tunnel() const { return !GetParam(); }

    // Connects an engine to the server side and answers its handshake.
    void Connect() {
        quint16 port = 0;
        if (Tunnel()) {
            ASSERT_TRUE(server.tunnels.Listen());
            // Connected before the engine starts, so the one connection cannot be missed.
            QObject::connect(&server.tunnels, &HttpTunnelServer::newTunnel, &server.tunnels,
                             [this](HttpTunnelConnection* c) { server.stream = c; });
            port = server.tunnels.Port();
        } else {
            ASSERT_TRUE(server.plain.listen(QHostAddress::LocalHost));
            QObject::connect(&server.plain, &QTcpServer::newConnection, &server.plain,
                             [this] { server.stream = server.plain.nextPendingConnection(); });
            port = server.plain.serverPort();
        }
        // The second argument chooses the socket when true and the tunnel when false, so it must
        // agree with the server that was started above.
        t = UTransact::New(1, !Tunnel(), 0);
        UTransact::SetMessageHandler(t, Ignore, nullptr);
        UTransact::SetVersion(t, 0x564E544C, 2);
        const QByteArray address = TransportAddress::MakeIPRecord({127, 0, 0, 1}, port);
        UTransact::StartConnect(t, address.constData(), static_cast<unsigned long>(address.size()), 0);
        // Asking for the status is what moves the engine on: it sends its 12-byte handshake once
        // the transport is up. The call is therefore made in each round although its result is not
        // used.
        ASSERT_TRUE(waitUntil([&] {
            UTransact::GetConnectStatus(t);
            return server.stream && server.stream->bytesAvailable() >= 12;
        }));
        // The handshake is removed unread so that the stream starts clean for the test.
        server.stream->readAll();
        // The length is given because the four zero bytes, which mean acceptance, would otherwise
        // be cut off.
        server.stream->write(QByteArray("TRTP\0\0\0\0", 8));
        ASSERT_TRUE(
            waitUntil([&] { return UTransact::GetConnectStatus(t) == Transact::kStatusEstablished; }));
    }

    ServerSide server;
    TTransactObj* t = nullptr;
};

} // namespace

TEST_P(ReceiveBacklog, EngineStopsReadingAtItsBoundAndDeliversEverythingOnceTaken) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const int count = 40000; // about 2.6 MB, ten times what may wait
    server.stream->write(ChatTransactions(count));

    // Data-arrived notifications keep the pump running; nobody takes anything.
    const unsigned long bound = TransactInternal::kMaxWaitingReceive;
    // The owner takes nothing, so the amount held can only grow until the engine stops reading at
    // its bound.
    ASSERT_TRUE(waitUntil([&] { return t->waitingHeld >= bound; }, 10000));
    // More notifications may come in this time, and none of them may push the held amount further
    // up.
    spin(300);
    // The bound is checked before a transaction is read, so the last one may pass it, by less than
    // its 66 bytes and the charge for its record.
    EXPECT_LT(t->waitingHeld, bound + 66 + TransactInternal::kWaitingRecordCharge);

    // Taking them lets the rest in, in order.
    int taken = 0;
    bool inOrder = true;
    ASSERT_TRUE(waitUntil(
        [&] {
            while (TTransactSessionObj* s = UTransact::NewReceiveSession(t, 0, 1)) {
                ++taken;
                // The first session taken must have id 1, the second id 2 and so on; 46 is the
                // block without its header.
                inOrder = inOrder && s->incoming->id == uint32_t(taken) &&
                          UTransact::GetSessionReceiveSize(s) == 46;
                UTransact::DisposeSession(s);
                // Goes back to the event loop after each 1000, so the 40000 need at least 40
                // rounds and depend on later notifications to bring in the rest.
                if (taken % 1000 == 0) break; // leave the rest to later notifications
            }
            return taken == count;
        },
        30000))
        << taken << " of " << count;
    EXPECT_TRUE(inOrder);
    // Each disposed session must give back exactly what it was charged, or the engine would in
    // time stop reading for good.
    EXPECT_EQ(t->waitingHeld, 0u);
}

// The names replace the bare parameter index in the test output.
INSTANTIATE_TEST_SUITE_P(Transports, ReceiveBacklog, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Socket") : std::string("HttpTunnel");
                         });
