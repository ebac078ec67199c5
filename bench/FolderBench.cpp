// A folder of 10,000 small files downloaded by vantrel-cli (getdir) from vantrel-testserver, against tar
// streaming the same tree over a TCP socket on 127.0.0.1 into a folder. Both write every file; the
// folder transfer also logs in and asks for each item in turn, which the protocol requires. The server
// announces the next item along with the end of a small file; a second run uses a server that waits for
// the client's "next" first, as a server may. A third downloads the tree with a bare client that does
// nothing but the item exchange, which shows what the exchange itself costs.

#include "BareSession.h"
#include "BenchSupport.h"
#include "files/UFileSys.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// The bytes of all files of the tree.
uint64_t AreaBytes() {
    static const uint64_t total = [] {
        uint64_t sum = 0;
        QDirIterator it(Area() + QStringLiteral("/Tree"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            sum += uint64_t(QFileInfo(it.next()).size());
        return sum;
    }();
    return total;
}

// `serverArgs` added to the test server's (e.g. --wait-for-answers).
void DownloadTreeWithCli(benchmark::State& state, const QStringList& serverArgs) {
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
    if (!server.Start(error,
                      QStringList{QStringLiteral("--root"), Area(), QStringLiteral("--accounts"), accounts} +
                          serverArgs)) {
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

void BM_FolderDownload_10000SmallFiles(benchmark::State& state) {
    DownloadTreeWithCli(state, {});
}
BENCHMARK(BM_FolderDownload_10000SmallFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same against a server that announces each item only once the client answered the one before: one
// more round trip for every file.
void BM_FolderDownload_10000SmallFiles_ServerWaitsForAnswers(benchmark::State& state) {
    DownloadTreeWithCli(state, {QStringLiteral("--wait-for-answers")});
}
BENCHMARK(BM_FolderDownload_10000SmallFiles_ServerWaitsForAnswers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Blocking reads and writes on a transfer connection, through a buffer so small messages cost no system
// call each.
class BlockingStream {
public:
    explicit BlockingStream(int fd) : fFd(fd), fBuffer(256 * 1024) {}
    // The next n bytes, at most the buffer's size; null when the connection ended first.
    const char* Take(size_t n) {
        if (fEnd - fAt < n) {
            std::memmove(fBuffer.data(), fBuffer.data() + fAt, fEnd - fAt);
            fEnd -= fAt;
            fAt = 0;
            while (fEnd < n) {
                const ssize_t got = ::recv(fFd, fBuffer.data() + fEnd, fBuffer.size() - fEnd, 0);
                if (got <= 0) return nullptr;
                fEnd += size_t(got);
            }
        }
        const char* p = fBuffer.data() + fAt;
        fAt += n;
        return p;
    }
    // Up to n bytes that are already here (reading once when none are).
    std::pair<const char*, size_t> Some(size_t n) {
        if (fAt == fEnd) {
            fAt = fEnd = 0;
            const ssize_t got = ::recv(fFd, fBuffer.data(), fBuffer.size(), 0);
            if (got <= 0) return {nullptr, 0};
            fEnd = size_t(got);
        }
        const size_t m = std::min(n, fEnd - fAt);
        const char* p = fBuffer.data() + fAt;
        fAt += m;
        return {p, m};
    }
    bool Send(const QByteArray& bytes) {
        return ::send(fFd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

private:
    int fFd;
    std::vector<char> fBuffer;
    size_t fAt = 0, fEnd = 0;
};

uint16_t U16At(const char* p) {
    return uint16_t(uint16_t(uint8_t(p[0])) << 8 | uint8_t(p[1]));
}

uint32_t U32At(const char* p) {
    return uint32_t(U16At(p)) << 16 | U16At(p + 2);
}

QByteArray U16Bytes(uint16_t v) {
    const char b[2] = {char(v >> 8), char(v)};
    return QByteArray(b, 2);
}

// The item exchange of a folder download and nothing else: each item header answered at once, each file
// written with one open, its writes and one close (no partial name, no resume checks, no progress).
bool BareFolderDownload(BlockingStream& in, int top, uint32_t items, uint64_t& files, uint64_t& bytes) {
    QByteArray openPath;
    int parent = -1;
    bool ok = true;
    for (uint32_t handled = 0; ok && handled < items;) {
        const char* p = in.Take(2);
        if (!p) return false;
        const uint16_t length = U16At(p);
        if (length < 4 || !(p = in.Take(length))) return false;
        const bool folder = U16At(p) & 1;
        const QByteArray path(p + 2, length - 2);
        // Levels: u16 count, then { u16 0, u8 length, name }.
        QList<QByteArray> levels;
        for (qsizetype at = 2, n = U16At(path.constData()); n > 0 && at + 3 <= path.size(); --n) {
            const int size = uint8_t(path[at + 2]);
            levels << path.mid(at + 3, size);
            at += 3 + size;
        }
        if (levels.isEmpty()) return false;
        const QByteArray name = levels.takeLast();
        const QByteArray folders = levels.join('/');
        if (parent < 0 || folders != openPath) {
            if (parent >= 0 && parent != top) ::close(parent);
            parent = folders.isEmpty() ? top : ::openat(top, folders.constData(), O_RDONLY | O_DIRECTORY);
            openPath = folders;
            if (parent < 0) return false;
        }
        if (folder) {
            ok = (::mkdirat(parent, name.constData(), 0755) == 0 || errno == EEXIST) && in.Send(U16Bytes(3));
            ++handled;
            continue;
        }
        const int out = ::openat(parent, name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || !in.Send(U16Bytes(1)) || !(p = in.Take(4))) return false;
        uint64_t left = U32At(p);
        if (left < 24 || !in.Take(24)) return false;
        left -= 24;
        while (ok && left >= 16) {
            p = in.Take(16);
            if (!p) return false;
            const bool data = QByteArray(p, 4) == "DATA";
            uint64_t fork = U32At(p + 12);
            left -= 16 + fork;
            while (ok && fork > 0) {
                const auto [piece, n] = in.Some(size_t(std::min<uint64_t>(fork, 256 * 1024)));
                if (!piece) return false;
                ok = !data || ::write(out, piece, n) == ssize_t(n);
                if (data) bytes += n;
                fork -= n;
            }
        }
        ::close(out);
        ++files;
        if (++handled < items) ok = ok && in.Send(U16Bytes(3));
    }
    if (parent >= 0 && parent != top) ::close(parent);
    return ok;
}

// Reference for what the item exchange itself costs: the same download from the same test server by a
// bare blocking client that only speaks the exchange and writes the files (see BareFolderDownload).
void BM_FolderDownload_Reference_BareClient(benchmark::State& state) {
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
    BareSession session;
    if (!session.Login(server.Port(), "admin", "pw")) {
        state.SkipWithError("the bare client could not log in");
        return;
    }
    const QByteArray target = QFile::encodeName(home.filePath(QStringLiteral("Tree")));
    for (auto _ : state) {
        state.PauseTiming();
        QDir(QFile::decodeName(target)).removeRecursively();
        state.ResumeTiming();
        if (!session.Ask(Tran_DownloadFldr, {{Field_FileName, "Tree"}})) {
            state.SkipWithError("the folder download was refused");
            return;
        }
        const uint32_t ref = session.numbers[Field_RefNum];
        const uint32_t items = session.numbers[Field_FolderItemCount];
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(server.Port() + 1));
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int noDelay = 1; // each answer goes out at once, as the client's do
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(s);
            state.SkipWithError("no transfer connection");
            return;
        }
        ::mkdir(target.constData(), 0755);
        const int top = ::open(target.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        BlockingStream stream(s);
        uint64_t files = 0, bytes = 0;
        // Every file of the tree with all of its bytes, or the reference does not count.
        const bool ok = top >= 0 && stream.Send(MakeTransferHeader(ref, 0, 1) + U16Bytes(3)) &&
                        BareFolderDownload(stream, top, items, files, bytes) &&
                        files == uint64_t(kFolders * kFilesPerFolder) && bytes == AreaBytes();
        if (top >= 0) ::close(top);
        ::close(s);
        if (!ok) {
            state.SkipWithError("the bare folder download failed");
            return;
        }
    }
    state.counters["files/s"] = benchmark::Counter(
        double(kFolders * kFilesPerFolder) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FolderDownload_Reference_BareClient)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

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
        const bool sent = Wait(sender); // both children are reaped, whatever the first one says
        const bool received = Wait(receiver);
        const bool ok = sent && received;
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
