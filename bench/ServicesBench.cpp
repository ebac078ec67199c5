// The chat log and the web client. Chat log: appending 10,000 and 100,000 entries; the cost per entry
// should stay flat (compare the two per-entry times). Web client: fetching a 100 MiB file from nginx on
// 127.0.0.1, against curl fetching the same file in the same run.

#include "BenchSupport.h"
#include "services/CChatLog.h"
#include "services/UHttpTransact.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void BM_ChatLog_Append(benchmark::State& state) {
    const int entries = int(state.range(0));
    const QByteArray text =
        "          alice:  a chat line of ordinary length, with <markup> & quotes \"'\" in it";
    for (auto _ : state) {
        QTemporaryDir dir;
        CChatLog log(dir.filePath(QStringLiteral("Data")));
        log.SetClock([] { return QByteArray("12/15/26 9:41:07 AM"); });
        log.Enable(true);
        for (int i = 0; i < entries; ++i)
            log.AppendLog("Chat", {}, text);
        log.Enable(false);
    }
    state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_ChatLog_Append)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// nginx serving one 100 MiB file, for the whole run.
class NginxFile {
public:
    static NginxFile& Get() {
        static NginxFile instance;
        return instance;
    }
    bool Ready() const { return fReady; }
    QByteArray Url() const { return "http://127.0.0.1:" + QByteArray::number(fPort) + "/big.bin"; }
    static constexpr qint64 kSize = qint64(100) << 20;

private:
    NginxFile() {
        BenchSupport::EnsureQt();
        const QString nginx = QStandardPaths::findExecutable(
            QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (nginx.isEmpty()) return;
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        fPort = probe.serverPort();
        probe.close();
        const QByteArray dir = QFile::encodeName(fDir.path());
        QDir().mkpath(fDir.filePath(QStringLiteral("www")));
        QFile file(fDir.filePath(QStringLiteral("www/big.bin")));
        if (!file.open(QIODevice::WriteOnly)) return;
        const QByteArray block(1 << 20, 'v');
        for (int i = 0; i < 100; ++i)
            file.write(block);
        file.close();
        QFile config(fDir.filePath(QStringLiteral("nginx.conf")));
        if (!config.open(QIODevice::WriteOnly)) return;
        config.write(
            "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
            "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n  sendfile on;\n"
            "  client_body_temp_path " +
            dir + "/tmp;\n  proxy_temp_path " + dir + "/tmp;\n  fastcgi_temp_path " + dir +
            "/tmp;\n  uwsgi_temp_path " + dir + "/tmp;\n  scgi_temp_path " + dir +
            "/tmp;\n  server {\n    listen 127.0.0.1:" + QByteArray::number(fPort) + ";\n    root " + dir +
            "/www;\n  }\n}\n");
        config.close();
        fProcess.start(nginx, {QStringLiteral("-e"), fDir.filePath(QStringLiteral("error.log")),
                               QStringLiteral("-c"), config.fileName()});
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 5000) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, fPort);
            if (s.waitForConnected(100)) {
                fReady = true;
                break;
            }
        }
    }
    ~NginxFile() {
        fProcess.terminate();
        if (!fProcess.waitForFinished(3000)) fProcess.kill();
    }
    QTemporaryDir fDir;
    QProcess fProcess;
    uint16_t fPort = 0;
    bool fReady = false;
};

void BM_Http_Fetch100MiB_Nginx(benchmark::State& state) {
    NginxFile& server = NginxFile::Get();
    if (!server.Ready()) {
        state.SkipWithError("nginx is not installed or did not start");
        return;
    }
    for (auto _ : state) {
        THttpTransactObj* http = UHttpTransact::New();
        UHttpTransact::SetMessageHandler(
            http, [](void*, void*, unsigned long, const void*, unsigned long) {}, nullptr);
        UHttpTransact::StartConnect(http, server.Url(), 2, false, false);
        while (!UHttpTransact::IsComplete(http))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        std::size_t size = 0;
        UHttpTransact::ReceiveHttpData(http, size, nullptr);
        if (qint64(size) != NginxFile::kSize || UHttpTransact::IsError(http))
            state.SkipWithError("incomplete body");
        UHttpTransact::Dispose(http);
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * NginxFile::kSize);
}
BENCHMARK(BM_Http_Fetch100MiB_Nginx)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Http_Reference_Curl100MiB(benchmark::State& state) {
    NginxFile& server = NginxFile::Get();
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (!server.Ready() || curl.isEmpty()) {
        state.SkipWithError("nginx or curl is missing");
        return;
    }
    for (auto _ : state) {
        QProcess process;
        process.start(curl, {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                             QString::fromLatin1(server.Url())});
        if (!process.waitForFinished(60000) || process.exitCode() != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * NginxFile::kSize);
}
BENCHMARK(BM_Http_Reference_Curl100MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
