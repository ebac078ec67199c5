// Connecting through a SOCKS 4 firewall: a real one (danted) and a fake one for exact bytes and refusals.

#include "ProcessSupport.h"
#include "TransportRecorder.h"
#include "base/SError.h"
#include "peer/HttpTunnelServer.h"
#include "protocol/TransportAddress.h"
#include "protocol/UTransport.h"

#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace ProcessSupport;

// An echo server on 127.0.0.1.
struct EchoServer {
    QTcpServer server;
    EchoServer() {
        // No port is passed, so the system picks a free one; callers read it from
        // server.serverPort() after construction.
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            // The socket is a child of the server, so it goes away with the EchoServer and needs
            // no delete here.
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [socket] { socket->write(socket->readAll()); });
        });
    }
};

// danted on 127.0.0.1 with a generated configuration.
class Danted : public ConfiguredDaemon {
public:
    // Writes one free port into the configuration and hands the same number to the base class, so
    // the daemon listens where the test will look for it.
    bool Start() {
        const uint16_t port = FreePort();
        QByteArray config = "logoutput: stderr\n"
                            "internal: 127.0.0.1 port = " +
                            QByteArray::number(port) +
                            "\n"
                            "external: 127.0.0.1\n"
                            "clientmethod: none\n"
                            "socksmethod: none\n";
        // Started as root, danted needs the name of an account for its unprivileged work; for an
        // ordinary user the line is left out.
        if (::geteuid() == 0) config += "user.unprivileged: nobody\n";
        // danted checks twice: the client rule admits the TCP connection, the socks rule the
        // request inside it. Both admit loopback clients, and the second allows nothing but
        // connect.
        config += "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                  "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n";
        const QString name = QStringLiteral("danted.conf");
        // Given a list of directories, findExecutable searches those instead of PATH, which for
        // ordinary users often lacks /usr/sbin.
        const QString program = QStandardPaths::findExecutable(
            QStringLiteral("danted"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        return ConfiguredDaemon::Start(program, port, name, config,
                                       {QStringLiteral("-f"), FilePath(name), QStringLiteral("-p"),
                                        FilePath(QStringLiteral("danted.pid")), QStringLiteral("-N"),
                                        QStringLiteral("1")});
    }
};

// QByteArray::size() is signed; the cast is kept here so that the connect calls below need none of
// their own.
unsigned long sizeOf(const QByteArray& b) {
    return static_cast<unsigned long>(b.size());
}

} // namespace

// Runs the same exchange once for each address form, with one daemon and one echo server for both.
// The text can come back only if danted has opened the second connection.
TEST(Socks, ConnectsThroughDantedToAnEchoServer) {
    EnsureQt();
    if (QStandardPaths::findExecutable(QStringLiteral("danted"), {QStringLiteral("/usr/sbin")}).isEmpty())
        GTEST_SKIP() << "danted (dante-server) is not installed";
    Danted danted;
    ASSERT_TRUE(danted.Start()) << danted.Output().constData();
    EchoServer echo;

    struct Case {
        const char* what;
        QByteArray destination;
        QByteArray firewall;
    };
    // The first firewall carries its port inside the text, with 0 as the separate port argument;
    // the second passes the port as that argument. Both spellings must reach the same daemon.
    const Case cases[] = {
        {"numeric destination, firewall as text with port",
         TransportAddress::MakeIPRecord({127, 0, 0, 1}, echo.server.serverPort()),
         TransportAddress::MakeNameRecord("127.0.0.1:" + QByteArray::number(danted.Port()), 0)},
        {"destination and firewall looked up",
         TransportAddress::MakeNameRecord("localhost", echo.server.serverPort()),
         TransportAddress::MakeNameRecord("localhost", danted.Port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The transport gets the recorder's address as its context, so the recorder has to outlive
        // the transport; it is declared first and the transport is disposed of within the same
        // pass.
        TransportRecorder rec;
        TTransportObj* t = UTransport::New(1, true, 0);
        UTransport::SetMessageHandler(t, TransportRecorder::Proc, &rec);
        UTransport::StartConnectThruFirewall(t, c.destination.constData(), sizeOf(c.destination),
                                             c.firewall.constData(), sizeOf(c.firewall), 0, 0);
        // Read before the first wait, so this is the state right after the start: 1 while
        // connecting, 3 once message 105 has come.
        EXPECT_EQ(UTransport::GetConnectStatus(t), 1);
        // Waits for either outcome, so a failed connect (106) ends the wait at once instead of
        // running into the time limit; the next assertion tells the two apart.
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(105) == 1 || rec.Count(106) == 1; }))
            << danted.Output().constData();
        ASSERT_EQ(rec.Count(105), 1) << danted.Output().constData();
        EXPECT_EQ(UTransport::GetConnectStatus(t), 3);

        UTransport::Send(t, "through the firewall", 20);
        // TCP may deliver the echo in pieces, so the test waits until the whole 20 bytes can be
        // read in one call.
        ASSERT_TRUE(WaitUntil([&] { return UTransport::IsReadyToReceive(t, 20); }));
        char buffer[32];
        // The buffer is larger than the text, so stray bytes of the firewall's reply left in the
        // stream would show as a count above 20 or as wrong text.
        ASSERT_EQ(UTransport::Receive(t, buffer, sizeof buffer), 20u);
        EXPECT_EQ(QByteArray(buffer, 20), QByteArray("through the firewall"));
        UTransport::Dispose(t);
    }
}

TEST(Socks, ExactRequestAndReplyCheckAgainstAFakeFirewall) {
    EnsureQt();
    struct Case {
        const char* what;
        QByteArray reply;
        bool granted;
    };
    const Case cases[] = {
        {"granted, version 0", QByteArray("\x00\x5a\x00\x00\x00\x00\x00\x00", 8), true},
        {"granted, version 4", QByteArray("\x04\x5a\x15\x7c\x7f\x00\x00\x01", 8), true},
        {"rejected (91)", QByteArray("\x00\x5b\x00\x00\x00\x00\x00\x00", 8), false},
        {"wrong version", QByteArray("\x05\x5a\x00\x00\x00\x00\x00\x00", 8), false},
        {"short reply, then closed", QByteArray("\x00\x5a\x00", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTcpServer fake;
        ASSERT_TRUE(fake.listen(QHostAddress::LocalHost));
        QByteArray request;
        QObject::connect(&fake, &QTcpServer::newConnection, &fake, [&] {
            QTcpSocket* socket = fake.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                request += socket->readAll();
                // The request may arrive in pieces, so the answer waits until the full ten bytes
                // are in.
                if (request.size() < 10) return;
                socket->write(c.reply);
                // A three-byte reply leaves the client waiting for five more; closing the
                // connection is what turns that into a failure. disconnectFromHost sends the
                // pending bytes before it closes.
                if (c.reply.size() < 8) socket->disconnectFromHost();
            });
        });

        TransportRecorder rec;
        TTransportObj* t = UTransport::New(1, true, 0);
        UTransport::SetMessageHandler(t, TransportRecorder::Proc, &rec);
        // Nothing connects to this address, since the fake firewall just answers. Its four
        // different bytes make a wrong byte order visible.
        const QByteArray destination = TransportAddress::MakeIPRecord({10, 20, 30, 40}, 5500);
        const QByteArray firewall = TransportAddress::MakeIPRecord({127, 0, 0, 1}, fake.serverPort());
        UTransport::StartConnectThruFirewall(t, destination.constData(), sizeOf(destination),
                                             firewall.constData(), sizeOf(firewall), 0, 0);
        // A sum of 1 means exactly one of the two outcomes has been reported, not both.
        ASSERT_TRUE(WaitUntil([&] { return rec.Count(105) + rec.Count(106) == 1; }));
        EXPECT_EQ(request, QByteArray("\x04\x01\x15\x7c\x0a\x14\x1e\x28\x78\x00", 10));
        if (c.granted) {
            EXPECT_EQ(rec.Count(105), 1);
            EXPECT_EQ(UTransport::GetConnectStatus(t), 3);
            EXPECT_TRUE(UTransport::IsConnected(t));
        } else {
            EXPECT_EQ(rec.Count(106), 1);
            EXPECT_FALSE(UTransport::IsConnected(t));
            // After a failure the status call throws instead of returning a number. A rejection, a
            // wrong version and a cut-off reply must all end in the same error, class 8 and code
            // 104.
            try {
                UTransport::GetConnectStatus(t);
                ADD_FAILURE() << "no error raised";
            } catch (const SError& e) {
                EXPECT_EQ(e.errClass, 8);
                EXPECT_EQ(e.code, 104);
            }
        }
        UTransport::Dispose(t);
    }
}

TEST(Socks, HttpTunnelChannelsConnectThroughTheFirewall) {
    EnsureQt();
    if (QStandardPaths::findExecutable(QStringLiteral("danted"), {QStringLiteral("/usr/sbin")}).isEmpty())
        GTEST_SKIP() << "danted (dante-server) is not installed";
    // A proxy set in the environment could send the tunnel's HTTP requests elsewhere. The
    // variables are removed for the whole test process, not just for this test.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    Danted danted;
    ASSERT_TRUE(danted.Start()) << danted.Output().constData();
    HttpTunnelServer server;
    ASSERT_TRUE(server.Listen());
    HttpTunnelConnection* tunnel = nullptr;
    QObject::connect(&server, &HttpTunnelServer::newTunnel, &server,
                     [&](HttpTunnelConnection* c) { tunnel = c; });

    TransportRecorder rec;
    // The false second argument is what sets this transport apart from those in the tests above;
    // here the far end is an HttpTunnelServer instead of a plain socket.
    TTransportObj* t = UTransport::New(1, false, 0);
    UTransport::SetMessageHandler(t, TransportRecorder::Proc, &rec);
    const QByteArray destination = TransportAddress::MakeIPRecord({127, 0, 0, 1}, server.Port());
    const QByteArray firewall = TransportAddress::MakeIPRecord({127, 0, 0, 1}, danted.Port());
    UTransport::StartConnectThruFirewall(t, destination.constData(), sizeOf(destination),
                                         firewall.constData(), sizeOf(firewall), 0, 0);
    // The client's message and the server's newTunnel signal arise at different ends and may come
    // in either order, so both are awaited before tunnel is used.
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(105) == 1 && tunnel; })) << danted.Output().constData();
    UTransport::Send(t, "via socks", 9);
    ASSERT_TRUE(WaitUntil([&] { return tunnel->bytesAvailable() == 9; }));
    EXPECT_EQ(tunnel->readAll(), QByteArray("via socks"));
    UTransport::Dispose(t);
}
