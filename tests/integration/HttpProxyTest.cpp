// The HTTP tunnel through a real web proxy (tinyproxy), named in http_proxy as users do.

#include "peer/HttpTunnelServer.h"
#include "protocol/TransportAddress.h"
#include "protocol/UTransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

void ensureApp() {
    static int argc = 1;
    static char name[] = "integration_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct Recorder {
    std::vector<unsigned long> messages;
    static void Proc(void* context, void*, unsigned long msg, const void*, unsigned long) {
        static_cast<Recorder*>(context)->messages.push_back(msg);
    }
    int Count(unsigned long msg) const { return int(std::count(messages.begin(), messages.end(), msg)); }
};

// tinyproxy on 127.0.0.1 with a generated configuration, in the foreground.
class TinyProxy {
public:
    bool Start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
        if (program.isEmpty() || !mDir.isValid()) return false;
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            mPort = probe.serverPort();
        }
        const QByteArray config = "Port " + QByteArray::number(mPort) +
                                  "\nListen 127.0.0.1\nTimeout 600\nAllow 127.0.0.1\nLogLevel Info\n"
                                  "MaxClients 20\n";
        QFile file(mDir.filePath(QStringLiteral("tinyproxy.conf")));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) return false;
        file.close();
        mProcess.setProcessChannelMode(QProcess::MergedChannels);
        mProcess.start(program, {QStringLiteral("-d"), QStringLiteral("-c"), file.fileName()});
        if (!mProcess.waitForStarted(5000)) return false;
        return waitUntil(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, mPort);
                return probe.waitForConnected(100);
            },
            5000);
    }
    ~TinyProxy() {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.terminate();
            if (!mProcess.waitForFinished(3000)) mProcess.kill();
            mProcess.waitForFinished(1000);
        }
    }
    uint16_t Port() const { return mPort; }
    QByteArray Output() { return mProcess.readAll(); }

private:
    QTemporaryDir mDir;
    QProcess mProcess;
    uint16_t mPort = 0;
};

} // namespace

TEST(HttpProxy, TunnelRunsThroughTinyproxy) {
    ensureApp();
    if (QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty())
        GTEST_SKIP() << "tinyproxy is not installed";
    TinyProxy proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Output().constData();
    HttpTunnelServer server;
    ASSERT_TRUE(server.Listen());
    HttpTunnelConnection* tunnel = nullptr;
    QObject::connect(&server, &HttpTunnelServer::newTunnel, &server,
                     [&](HttpTunnelConnection* c) { tunnel = c; });

    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.Port()) + "/");
    Recorder rec;
    TTransportObj* t = UTransport::New(1, false, 0);
    UTransport::SetMessageHandler(t, Recorder::Proc, &rec);
    const QByteArray address = TransportAddress::MakeNameRecord("localhost", server.Port());
    UTransport::StartConnect(t, address.constData(), static_cast<unsigned long>(address.size()), 0);
    qunsetenv("http_proxy");

    ASSERT_TRUE(waitUntil([&] { return rec.Count(105) == 1 && tunnel; }, 10000))
        << proxy.Output().constData();
    // The requests reached the server by way of the proxy, not straight from the client.
    EXPECT_TRUE(tunnel->LastGetRequest().toLower().contains("via:")) << tunnel->LastGetRequest().constData();

    const QByteArray up(5000, 'u');
    UTransport::Send(t, up.constData(), static_cast<unsigned long>(up.size()));
    ASSERT_TRUE(waitUntil([&] { return tunnel->bytesAvailable() == up.size(); }, 10000))
        << "only " << tunnel->bytesAvailable() << " bytes arrived";
    EXPECT_EQ(tunnel->readAll(), up);

    tunnel->write("down through the proxy");
    QByteArray down;
    ASSERT_TRUE(waitUntil(
        [&] {
            char buffer[64];
            down.append(buffer, qsizetype(UTransport::Receive(t, buffer, sizeof buffer)));
            return down.size() >= 22;
        },
        10000));
    EXPECT_EQ(down, QByteArray("down through the proxy"));

    UTransport::Disconnect(t);
    EXPECT_TRUE(waitUntil([&] { return tunnel->ClientEnded(); }, 10000));
    UTransport::Dispose(t);
}
