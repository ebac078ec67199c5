// The chat log and the web client. Chat log: appending 10,000 and 100,000 entries; the cost per entry
// should stay flat (compare the two per-entry times). Web client: fetching a 100 MiB file from nginx on
// 127.0.0.1, against curl fetching the same file in the same run, in this process and as whole programs
// writing a file (with their peak memory, also for a 1 GiB file).

#include "BenchSupport.h"
#include "client/CChatLog.h"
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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// nginx serving a 100 MiB file of bytes and a sparse 1 GiB one, for the whole run.
class NginxFile {
public:
    static NginxFile& Get() {
        static NginxFile instance;
        return instance;
    }
    bool Ready() const { return fReady; }
    QByteArray Url(qint64 size = kSize) const {
        return "http://127.0.0.1:" + QByteArray::number(fPort) + (size == kSize ? "/big.bin" : "/huge.bin");
    }
    QString Dir() const { return fDir.path(); }
    static constexpr qint64 kSize = qint64(100) << 20;
    static constexpr qint64 kHugeSize = qint64(1) << 30;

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
        QFile huge(fDir.filePath(QStringLiteral("www/huge.bin")));
        if (!huge.open(QIODevice::WriteOnly) || !huge.resize(kHugeSize)) return;
        huge.close();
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

// The web client in this process fetching the 100 MiB file: gathered in memory (range 0, as the banners
// take a page or an image) or handed piece by piece to a sink that only counts (range 1, as a download
// to a file does before the writing). Compare with BM_Http_Reference_Curl100MiB, which discards the body.
void BM_Http_Fetch100MiB_Nginx(benchmark::State& state) {
    NginxFile& server = NginxFile::Get();
    if (!server.Ready()) {
        state.SkipWithError("nginx is not installed or did not start");
        return;
    }
    const bool streamed = state.range(0) == 1;
    for (auto _ : state) {
        THttpTransactObj* http = UHttpTransact::New();
        UHttpTransact::SetMessageHandler(
            http, [](void*, void*, unsigned long, const void*, unsigned long) {}, nullptr);
        qint64 sunk = 0;
        if (streamed)
            UHttpTransact::SetBodySink(http, [&sunk](const char* data, std::size_t size) {
                benchmark::DoNotOptimize(data);
                sunk += qint64(size);
                return true;
            });
        UHttpTransact::StartConnect(http, server.Url(), 2, false, false);
        while (!UHttpTransact::IsComplete(http))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        std::size_t size = 0;
        UHttpTransact::ReceiveHttpData(http, size, nullptr);
        if ((streamed ? sunk : qint64(size)) != NginxFile::kSize || UHttpTransact::IsError(http))
            state.SkipWithError("incomplete body");
        UHttpTransact::Dispose(http);
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * NginxFile::kSize);
    state.SetLabel(streamed ? "streamed to a sink" : "gathered in memory");
}
BENCHMARK(BM_Http_Fetch100MiB_Nginx)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// Runs a program with its output and error output thrown away; false unless it exits with 0. `peakKiB`
// receives the program's peak resident size, read from the system while it runs (the child's own figure
// at exit would start from this process's, which gathers 100 MiB bodies).
bool RunChild(const QString& program, const QStringList& args, long& peakKiB) {
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& a : args)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    const QByteArray statusPath = "/proc/" + QByteArray::number(pid) + "/status";
    int status = 0;
    peakKiB = 0;
    for (;;) {
        if (FILE* f = std::fopen(statusPath.constData(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, "VmHWM:", 6) == 0) peakKiB = std::max(peakKiB, std::atol(line + 6));
            std::fclose(f);
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return false;
        ::usleep(2000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whole programs fetching from nginx: vantrel-cli --fetch URL against curl (range 0: 0 vantrel-cli,
// 1 curl), for the 100 MiB file and the 1 GiB one (range 1, in MiB), into a file in one folder with -o
// (range 2 = 1) or to standard output thrown away (range 2 = 0). The counter PeakRSS_MiB is the program's
// own peak memory: the client's should not grow with the size of the file.
void BM_Http_FetchProgram(benchmark::State& state) {
    NginxFile& server = NginxFile::Get();
    const bool curl = state.range(0) == 1;
    const qint64 size = state.range(1) << 20;
    const bool toFile = state.range(2) == 1;
    const QString program = curl
                                ? QStandardPaths::findExecutable(QStringLiteral("curl"))
                                : BenchSupport::Program("VANTREL_CLI", QStringLiteral("src/cli/vantrel-cli"));
    if (!server.Ready() || program.isEmpty() || !QFileInfo::exists(program)) {
        state.SkipWithError("nginx, curl or vantrel-cli is missing");
        return;
    }
    const QString out = QDir(server.Dir()).filePath(QStringLiteral("fetched.bin"));
    const QString url = QString::fromLatin1(server.Url(size));
    QStringList args = curl ? QStringList{QStringLiteral("-s"), QStringLiteral("-f"), url}
                            : QStringList{QStringLiteral("--fetch"), url};
    if (toFile) args << QStringLiteral("-o") << out;
    long peakKiB = 0;
    for (auto _ : state) {
        QFile::remove(out);
        if (!RunChild(program, args, peakKiB) || (toFile && QFileInfo(out).size() != size))
            state.SkipWithError("fetch failed");
    }
    QFile::remove(out);
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["PeakRSS_MiB"] = double(peakKiB) / 1024;
    state.SetLabel(QStringLiteral("%1 %2")
                       .arg(curl ? QStringLiteral("curl") : QStringLiteral("vantrel-cli"),
                            toFile ? QStringLiteral("to a file") : QStringLiteral("to /dev/null"))
                       .toStdString());
}
BENCHMARK(BM_Http_FetchProgram)
    ->Args({0, 100, 0})
    ->Args({1, 100, 0})
    ->Args({0, 100, 1})
    ->Args({1, 100, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_Http_FetchProgram)
    ->Args({0, 1024, 1})
    ->Args({1, 1024, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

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
