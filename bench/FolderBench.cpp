// A folder of 10,000 small files downloaded by vantrel-cli (getdir) from vantrel-testserver, against tar
// streaming the same tree over a TCP socket on 127.0.0.1 into a folder. Both write every file; the
// folder transfer also logs in and asks for each item in turn, which the protocol requires.

#include "BenchSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace BenchSupport;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;

// The served area with the tree "Tree": 100 folders of 100 files of 100 to 4,000 bytes.
const QString& Area() {
    static QTemporaryDir dir;
    static const bool made = [] {
        uint32_t x = 12345;
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = dir.filePath(QStringLiteral("Tree/folder %1").arg(f));
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                x = x * 1103515245u + 12345u;
                QByteArray bytes(int(100 + (x >> 8) % 3900), '\0');
                for (char& c : bytes) {
                    x = x * 1103515245u + 12345u;
                    c = char(x >> 24);
                }
                QFile file(QStringLiteral("%1/file %2.dat").arg(folder).arg(i));
                if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return false;
            }
        }
        return true;
    }();
    static const QString path = made ? dir.path() : QString();
    return path;
}

void BM_FolderDownload_10000SmallFiles(benchmark::State& state) {
    EnsureQt();
    if (Area().isEmpty()) {
        state.SkipWithError("could not write the tree");
        return;
    }
    QTemporaryDir home;
    const QString accounts = home.filePath(QStringLiteral("accounts"));
    {
        QFile f(accounts);
        f.open(QIODevice::WriteOnly);
        f.write("admin:pw:Admin:all\n");
    }
    TestServerProcess server;
    QString error;
    if (!server.Start(error, {QStringLiteral("--root"), Area(), QStringLiteral("--accounts"), accounts})) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    const QString cli = Program("VANTREL_CLI", QStringLiteral("src/cli/vantrel-cli"));
    for (auto _ : state) {
        state.PauseTiming();
        QDir(home.filePath(QStringLiteral("Downloads/Tree"))).removeRecursively();
        state.ResumeTiming();
        QProcess process;
        process.start(cli, {QStringLiteral("--home"), home.path(), QStringLiteral("--agree"),
                            QStringLiteral("--login"), QStringLiteral("admin"), QStringLiteral("--password"),
                            QStringLiteral("pw"), QStringLiteral("-c"), QStringLiteral("getdir Tree"),
                            QStringLiteral("127.0.0.1:%1").arg(server.Port())});
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            state.SkipWithError("getdir failed");
            return;
        }
    }
    state.counters["files/s"] = benchmark::Counter(
        double(kFolders * kFilesPerFolder) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FolderDownload_10000SmallFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

pid_t Spawn(const std::vector<QByteArray>& args, int stdinFd) {
    std::vector<char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(const_cast<char*>(a.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool Wait(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reference: tar writes the tree into a TCP connection on 127.0.0.1 and another tar reads it straight
// from the accepted socket into a folder.
void BM_FolderDownload_Reference_TarOverSocket(benchmark::State& state) {
    EnsureQt();
    if (Area().isEmpty()) {
        state.SkipWithError("could not write the tree");
        return;
    }
    QTemporaryDir target;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target.filePath(QStringLiteral("Tree"))).removeRecursively();
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            state.SkipWithError("no listening socket");
            return;
        }
        state.ResumeTiming();
        const QByteArray send = "tar -C '" + QFile::encodeName(Area()) +
                                "' -cf - Tree > /dev/tcp/127.0.0.1/" +
                                QByteArray::number(ntohs(address.sin_port));
        const pid_t sender = Spawn({"bash", "-c", send}, -1);
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const pid_t receiver = Spawn({"tar", "-C", QFile::encodeName(target.path()), "-xf", "-"}, connection);
        if (connection >= 0) ::close(connection);
        ::close(listener);
        const bool ok = Wait(sender) & Wait(receiver);
        if (!ok) {
            state.SkipWithError("tar over the socket failed");
            return;
        }
    }
    state.counters["files/s"] = benchmark::Counter(
        double(kFolders * kFilesPerFolder) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FolderDownload_Reference_TarOverSocket)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
