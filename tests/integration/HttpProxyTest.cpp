// The HTTP tunnel through a real web proxy (tinyproxy), named in http_proxy as users do.

#include "ProcessSupport.h"
#include "TransportRecorder.h"
#include "peer/HttpTunnelServer.h"
#include "protocol/TransportAddress.h"
#include "protocol/UTransport.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using namespace ProcessSupport;

// tinyproxy on 127.0.0.1 with a generated configuration, in the foreground.
class TinyProxy : public ConfiguredDaemon {
public:
    // The port is chosen before the configuration is written, because tinyproxy's Port line and
    // the number handed to ConfiguredDaemon::Start must be the same. -d keeps tinyproxy from
    // detaching, and -c points it at the generated file.
    bool Start() {
        const uint16_t port = FreePort();
        const QByteArray config = "Port " + QByteArray::number(port) +
                                  "\nListen 127.0.0.1\nTimeout 600\nAllow 127.0.0.1\nLogLevel Info\n"
                                  "MaxClients 20\n";
        const QString name = QStringLiteral("tinyproxy.conf");
        return ConfiguredDaemon::Start(QStandardPaths::findExecutable(QStringLiteral("tinyproxy")), port,
                                       name, config,
                                       {QStringLiteral("-d"), QStringLiteral("-c"), FilePath(name)});
    }
};

} // namespace

TEST(HttpProxy, TunnelRunsThroughTinyproxy) {
    EnsureQt();
    if (QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty())
        GTEST_SKIP() << "tinyproxy is not installed";
    TinyProxy proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Output().constData();
    HttpTunnelServer server;
    ASSERT_TRUE(server.Listen());
    // Stays null until the server reports a tunnel. The lambda fills it in while WaitUntil runs,
    // so nothing may dereference it before the wait for the connection has succeeded.
    HttpTunnelConnection* tunnel = nullptr;
    QObject::connect(&server, &HttpTunnelServer::newTunnel, &server,
                     [&](HttpTunnelConnection* c) { tunnel = c; });

    // The variable is set only around creating and starting the transport, then removed so that
    // later tests in this process do not inherit it.
    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.Port()) + "/");
    TransportRecorder rec;
    TTransportObj* t = UTransport::New(1, false, 0);
    UTransport::SetMessageHandler(t, TransportRecorder::Proc, &rec);
    const QByteArray address = TransportAddress::MakeNameRecord("localhost", server.Port());
    UTransport::StartConnect(t, address.constData(), static_cast<unsigned long>(address.size()), 0);
    qunsetenv("http_proxy");

    // Both ends must be ready: the recorder has counted message 105 exactly once, and the server
    // has handed over its tunnel.
    ASSERT_TRUE(WaitUntil([&] { return rec.Count(105) == 1 && tunnel; }, 10000))
        << proxy.Output().constData();
    // The requests reached the server by way of the proxy, not straight from the client.
    EXPECT_TRUE(tunnel->LastGetRequest().toLower().contains("via:")) << tunnel->LastGetRequest().constData();

    const QByteArray up(5000, 'u');
    UTransport::Send(t, up.constData(), static_cast<unsigned long>(up.size()));
    ASSERT_TRUE(WaitUntil([&] { return tunnel->bytesAvailable() == up.size(); }, 10000))
        << "only " << tunnel->bytesAvailable() << " bytes arrived";
    EXPECT_EQ(tunnel->readAll(), up);

    tunnel->write("down through the proxy");
    QByteArray down;
    // A single Receive takes at most 64 bytes and may return only part of the text, so the pieces
    // are joined until all 22 bytes of "down through the proxy" are there.
    ASSERT_TRUE(WaitUntil(
        [&] {
            char buffer[64];
            down.append(buffer, qsizetype(UTransport::Receive(t, buffer, sizeof buffer)));
            return down.size() >= 22;
        },
        10000));
    EXPECT_EQ(down, QByteArray("down through the proxy"));

    // The transport is disposed of only after the wait for the server to see the client's end of
    // the tunnel.
    UTransport::Disconnect(t);
    EXPECT_TRUE(WaitUntil([&] { return tunnel->ClientEnded(); }, 10000));
    UTransport::Dispose(t);
}
