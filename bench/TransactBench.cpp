// Receiving 256 MiB of 64 KiB transactions through the transaction engine over 127.0.0.1, beside its
// references in the same run:
//   - clear:      the engine on the socket transport   vs  reading the same bytes from a plain socket;
//   - enciphered: the engine with the connection cipher vs  the Blowfish keystream alone over as many bytes;
//   - tunnel:     the engine through the HTTP tunnel    vs  the clear engine benchmark above.
// The server side is a thread of its own writing with blocking sockets, directly or as the tunnel's chunks.

#include "BenchSupport.h"
#include "crypto/VTBlowfish.h"
#include "crypto/VTCrypt.h"
#include "crypto/VTSha1.h"
#include "peer/PeerWire.h"
#include "protocol/TransportAddress.h"
#include "protocol/UTransact.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace {

constexpr uint32_t kBlockSize = 64 * 1024;                      // one transaction's field block
constexpr uint64_t kTotalData = 256ull * 1024 * 1024;           // field-block bytes received per run
constexpr uint64_t kTransactions = kTotalData / kBlockSize;     // 4096
constexpr uint64_t kWireSize = kTotalData + kTransactions * 20; // with the headers
constexpr int kBatch = 16;                                      // transactions per prepared batch

const QByteArray kSessionKey(32, '\x33');
const QByteArray kPassword("benchmark");

// One field block of 64 KiB: a single field of 65530 bytes.
QByteArray Block(int seed) {
    QByteArray data(int(kBlockSize - 6), '\0');
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 31 + seed) & 0xFF);
    return PeerWire::Fields().Add(101, data).Bytes();
}

QByteArray Transaction(uint32_t id, const QByteArray& block, uint8_t keyChanges = 0) {
    PeerWire::Header h;
    h.flags = keyChanges;
    h.type = 106;
    h.id = id;
    h.total = h.part = uint32_t(block.size());
    return PeerWire::EncodeHeader(h) + block;
}

// kBatch clear transactions, written over and over.
const QByteArray& ClearBatch() {
    static const QByteArray batch = [] {
        QByteArray b;
        for (int i = 0; i < kBatch; ++i)
            b += Transaction(uint32_t(i + 1), Block(i));
        return b;
    }();
    return batch;
}

// The whole enciphered stream, as a server would send it, with key changes in about 3 parts in 16.
const QByteArray& EncipheredStream() {
    static const QByteArray stream = [] {
        PeerWire::ServerCipher server(std::make_unique<VTBlowfish>(), std::make_unique<VTSha1>(), kSessionKey,
                                      kPassword);
        QRandomGenerator rng(7);
        QByteArray all;
        all.reserve(qsizetype(kWireSize));
        for (uint64_t i = 0; i < kTransactions; ++i) {
            const uint8_t changes = rng.bounded(16) < 3 ? uint8_t(1 + rng.bounded(63)) : 0;
            QByteArray part = Transaction(uint32_t(i + 1), Block(int(i % kBatch)), changes);
            server.EncodePart(part);
            all += part;
        }
        return all;
    }();
    return stream;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, size_t size) {
    while (size) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A listening socket on 127.0.0.1 and a thread that serves one connection with `serve`.
class BlockingServer {
public:
    explicit BlockingServer(std::function<void(int fd)> serve) {
        mListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(mListen, 1) != 0 ||
            ::getsockname(mListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        mPort = ntohs(addr.sin_port);
        mThread = std::thread([this, serve = std::move(serve)] {
            const int fd = ::accept(mListen, nullptr, nullptr);
            if (fd < 0) return;
            serve(fd);
            ::close(fd);
        });
    }
    ~BlockingServer() {
        mThread.join();
        ::close(mListen);
    }
    BlockingServer(const BlockingServer&) = delete;
    BlockingServer& operator=(const BlockingServer&) = delete;

    uint16_t Port() const { return mPort; }

private:
    int mListen = -1;
    uint16_t mPort = 0;
    std::thread mThread;
};

// Answers the handshake, then writes `stream` (or the clear batch over and over when it is null).
void ServeTransactions(int fd, const QByteArray* stream) {
    char hello[12];
    if (!ReadAll(fd, hello, sizeof hello) || !WriteAll(fd, "TRTP\0\0\0\0", 8)) return;
    if (stream) {
        WriteAll(fd, stream->constData(), size_t(stream->size()));
        return;
    }
    const QByteArray& batch = ClearBatch();
    for (uint64_t sent = 0; sent < kTransactions; sent += kBatch)
        if (!WriteAll(fd, batch.constData(), size_t(batch.size()))) return;
}

// Connects an engine, runs the handshake, and receives every transaction as the application does: each
// notification the engine forwards runs a pass that claims every complete transaction, takes its field
// block and disposes of it.
struct Receiver {
    TTransactObj* t = nullptr;
    TFieldDataPtr fields{UFieldData::New()};
    uint64_t received = 0;

    static void Pass(void* context, void*, unsigned long, const void*, unsigned long) {
        auto* self = static_cast<Receiver*>(context);
        while (TTransactSessionObj* s = UTransact::NewReceiveSession(self->t, 0, 1)) {
            UTransact::ReceiveSessionData(s, self->fields.get());
            self->received += UTransact::GetSessionReceiveSize(s);
            UTransact::DisposeSession(s);
        }
    }
};

uint64_t ReceiveThroughEngine(bool regular, uint16_t port, bool enciphered) {
    Receiver r;
    r.t = UTransact::New(1, regular, 0);
    UTransact::SetVersion(r.t, 0x564E544C, 2);
    UTransact::SetMessageHandler(r.t, &Receiver::Pass, &r);
    const QByteArray address = TransportAddress::MakeIPRecord({127, 0, 0, 1}, port);
    UTransact::StartConnect(r.t, address.constData(), unsigned(address.size()), 0);
    while (UTransact::GetConnectStatus(r.t) != 3)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (enciphered) {
        gCrypt = new VTCrypt;
        gCrypt->Init(new VTBlowfish, new VTSha1, DataBuffer(kSessionKey.constData(), 32),
                     DataBuffer(kPassword.constData(), uint32_t(kPassword.size())), true);
    }
    Receiver::Pass(&r, nullptr, 0, nullptr, 0); // what came with the handshake
    while (r.received < kTotalData && UTransact::IsConnected(r.t))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Receiver::Pass(&r, nullptr, 0, nullptr, 0);
    UTransact::Dispose(r.t);
    delete gCrypt;
    gCrypt = nullptr;
    return r.received;
}

void BM_TransactReceive_PlainSocket(benchmark::State& state) {
    for (auto _ : state) {
        BlockingServer server([](int fd) {
            const QByteArray& batch = ClearBatch();
            for (uint64_t sent = 0; sent < kTransactions; sent += kBatch)
                if (!WriteAll(fd, batch.constData(), size_t(batch.size()))) return;
        });
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(server.Port());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
        std::vector<char> buffer(kBlockSize);
        uint64_t got = 0;
        while (got < kWireSize) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            got += uint64_t(n);
        }
        ::close(fd);
        if (got != kWireSize) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kWireSize));
}
BENCHMARK(BM_TransactReceive_PlainSocket)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransactReceive_Engine(benchmark::State& state) {
    BenchSupport::EnsureQt();
    ClearBatch();
    for (auto _ : state) {
        BlockingServer server([](int fd) { ServeTransactions(fd, nullptr); });
        if (ReceiveThroughEngine(true, server.Port(), false) != kTotalData)
            state.SkipWithError("short receive");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kWireSize));
}
BENCHMARK(BM_TransactReceive_Engine)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransactReceive_BlowfishKeystreamAlone(benchmark::State& state) {
    std::vector<unsigned char> buffer(kBlockSize + 20);
    VTBlowfish bf;
    bf.SetDecodeKey(DataBuffer(kSessionKey.constData(), 20));
    bf.Init();
    for (auto _ : state) {
        for (uint64_t i = 0; i < kTransactions; ++i) {
            bf.Decode(DataBuffer(buffer.data(), uint32_t(buffer.size())));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kWireSize));
}
BENCHMARK(BM_TransactReceive_BlowfishKeystreamAlone)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TransactReceive_EngineEnciphered(benchmark::State& state) {
    BenchSupport::EnsureQt();
    const QByteArray& stream = EncipheredStream(); // prepared before the clock runs
    for (auto _ : state) {
        BlockingServer server([&stream](int fd) { ServeTransactions(fd, &stream); });
        if (ReceiveThroughEngine(true, server.Port(), true) != kTotalData)
            state.SkipWithError("short receive");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kWireSize));
}
BENCHMARK(BM_TransactReceive_EngineEnciphered)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The server's side of the HTTP tunnel, as plainly as the direct case: one thread with blocking sockets takes
// the client's POST and GET, answers the GET with a response header and the first padding chunk, waits for
// the handshake in the POST body, then writes every transaction as one data chunk of the GET's body.
QByteArray Chunk(uint32_t type, const QByteArray& data) {
    return PeerWire::U32(type) + PeerWire::U32(uint32_t(data.size())) + data;
}

// Reads up to the end of an HTTP request header; returns the header, leaving what followed in `rest`.
QByteArray ReadRequest(int fd, QByteArray& rest) {
    QByteArray in;
    char buffer[4096];
    while (!in.contains("\r\n\r\n")) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        in.append(buffer, qsizetype(n));
    }
    const qsizetype end = in.indexOf("\r\n\r\n") + 4;
    rest = in.mid(end);
    return in.left(end);
}

// Skips padding chunks of the POST body until the first data chunk (the handshake) is in.
bool ReadFirstDataChunk(int fd, QByteArray body) {
    char buffer[16384];
    for (;;) {
        while (body.size() >= 8) {
            const uint32_t type = PeerWire::ReadU32(body.constData());
            const uint32_t length = PeerWire::ReadU32(body.constData() + 4);
            if (body.size() < qsizetype(8 + length)) break;
            if (type == 1) return true;
            body.remove(0, qsizetype(8 + length));
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        body.append(buffer, qsizetype(n));
    }
}

class RawTunnelSource {
public:
    RawTunnelSource() {
        mListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(mListen, 4) != 0 ||
            ::getsockname(mListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        mPort = ntohs(addr.sin_port);
        mThread = std::thread([this] { Serve(); });
    }
    ~RawTunnelSource() {
        mThread.join();
        for (int fd : mChannels)
            ::close(fd);
        ::close(mListen);
    }
    RawTunnelSource(const RawTunnelSource&) = delete;
    RawTunnelSource& operator=(const RawTunnelSource&) = delete;

    uint16_t Port() const { return mPort; }

private:
    void Serve() {
        int post = -1, get = -1;
        QByteArray postRest;
        while (post < 0 || get < 0) {
            const int fd = ::accept(mListen, nullptr, nullptr);
            if (fd < 0) return;
            mChannels.push_back(fd);
            QByteArray rest;
            const QByteArray request = ReadRequest(fd, rest);
            if (request.startsWith("POST ")) {
                post = fd;
                postRest = rest;
            } else if (request.startsWith("GET ")) {
                get = fd;
            }
        }
        const QByteArray response =
            "HTTP/1.0 200 OK\r\nContent-Type: vantrel/protocol\r\n\r\n" + Chunk(2, QByteArray(64, '\0'));
        if (!WriteAll(get, response.constData(), size_t(response.size()))) return;
        if (!ReadFirstDataChunk(post, postRest)) return;
        const QByteArray hello = Chunk(1, QByteArray("TRTP\0\0\0\0", 8));
        if (!WriteAll(get, hello.constData(), size_t(hello.size()))) return;
        QByteArray batch;
        const QByteArray& clear = ClearBatch();
        const qsizetype each = clear.size() / kBatch;
        for (int i = 0; i < kBatch; ++i)
            batch += Chunk(1, clear.mid(i * each, each));
        for (uint64_t sent = 0; sent < kTransactions; sent += kBatch)
            if (!WriteAll(get, batch.constData(), size_t(batch.size()))) return;
    }

    int mListen = -1;
    uint16_t mPort = 0;
    std::vector<int> mChannels;
    std::thread mThread;
};

void BM_TransactReceive_EngineThroughTunnel(benchmark::State& state) {
    BenchSupport::EnsureQt();
    ClearBatch();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    for (auto _ : state) {
        RawTunnelSource source;
        if (ReceiveThroughEngine(false, source.Port(), false) != kTotalData)
            state.SkipWithError("short receive");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kWireSize));
}
BENCHMARK(BM_TransactReceive_EngineThroughTunnel)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
