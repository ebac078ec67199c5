// The socket transport over real sockets on 127.0.0.1 and socket pairs.

#include "EventLoopSupport.h"
#include "base/SError.h"
#include "protocol/TransportAddress.h"
#include "protocol/UTransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace EventLoopSupport;

// Collects the messages of one transport in order of arrival. The transport holds a plain pointer
// to it as context, so a recorder must outlive the transport it is attached to.
struct Recorder {
    std::vector<unsigned long> messages;
    TTransportObj* object = nullptr;
    bool readyWhen102 = true; // IsReadyToSend at the moment each 102 arrived
    static void Proc(void* context, void* object, unsigned long msg, const void*, unsigned long) {
        auto* self = static_cast<Recorder*>(context);
        self->messages.push_back(msg);
        self->object = static_cast<TTransportObj*>(object);
        // The state has to be sampled inside the handler, because the queue may have shrunk by the
        // time the test looks. One false sample keeps the flag false.
        if (msg == 102) self->readyWhen102 = self->readyWhen102 && UTransport::IsReadyToSend(self->object);
    }
    int Count(unsigned long msg) const { return int(std::count(messages.begin(), messages.end(), msg)); }
};

// The monitor callback receives no context pointer, so the bytes are gathered in static arrays.
// They are shared by all transports using it and must be cleared before each use.
struct Monitor {
    static inline QByteArray incoming, outgoing;
    static void Proc(TTransportObj*, const void* data, unsigned long size, bool out) {
        (out ? outgoing : incoming).append(static_cast<const char*>(data), qsizetype(size));
    }
};

// A transport over one end of a socket pair; the test holds the other end as a plain descriptor.
struct Pair {
    TTransportObj* t = nullptr;
    int peer = -1;
    Recorder rec;
    Pair() {
        int fds[2];
        // On failure t stays null and peer stays -1. A constructor cannot use a fatal assertion,
        // so each test checks p.t before going on.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        t = UTransport::NewFromConnectedSocket(fds[0]);
        // The peer end is non-blocking, so a read with nothing to fetch returns at once and the
        // test can go back to running the event loop that feeds it.
        peer = fds[1];
        ::fcntl(peer, F_SETFL, ::fcntl(peer, F_GETFL) | O_NONBLOCK);
        // The handler keeps the address of rec, so a Pair must stay where it was constructed.
        UTransport::SetMessageHandler(t, Recorder::Proc, &rec);
    }
    // The transport is disposed of in the destructor body, before the member rec is destroyed, so
    // its handler context stays valid. Only the peer descriptor is closed here; the other belongs
    // to the transport.
    ~Pair() {
        UTransport::Dispose(t);
        if (peer >= 0) ::close(peer);
    }
    // A short write counts as a failure, so this suits only small amounts that fit in the system's
    // buffer. The fatal assertion leaves this function only, not the calling test.
    void peerWrite(const QByteArray& bytes) const {
        ASSERT_EQ(::write(peer, bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    // Returns an empty array for no data yet, for end of stream and for an error alike. A caller
    // that must tell these apart has to read the descriptor itself.
    QByteArray peerReadSome(size_t max = 1 << 20) const {
        QByteArray buffer(qsizetype(max), '\0');
        const ssize_t n = ::read(peer, buffer.data(), max);
        return n > 0 ? buffer.left(n) : QByteArray();
    }
};

QByteArray ipRecord(uint16_t port) {
    return TransportAddress::MakeIPRecord({127, 0, 0, 1}, port);
}

unsigned long sizeOf(const QByteArray& b) {
    return static_cast<unsigned long>(b.size());
}

} // namespace

class TransportSocket : public ::testing::Test {
protected:
    void SetUp() override { ensureApp(); }
};

TEST_F(TransportSocket, ConnectsToRecordsOfBothKindsAndExchangesData) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const uint16_t port = server.serverPort();
    struct Target {
        const char* what;
        QByteArray record;
    };
    // The last target writes port 1 in its text and the real port in the record. It can only reach
    // the server if the record's port wins.
    const Target targets[] = {
        {"kind 2", ipRecord(port)},
        {"kind 42 text port", TransportAddress::MakeNameRecord("localhost:" + QByteArray::number(port), 0)},
        {"kind 42 record port", TransportAddress::MakeNameRecord("127.0.0.1:1", port)},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.what);
        Recorder rec;
        TTransportObj* t = UTransport::New(1, true, 0);
        UTransport::SetMessageHandler(t, Recorder::Proc, &rec);
        Monitor::incoming.clear();
        Monitor::outgoing.clear();
        UTransport::SetDataMonitor(t, Monitor::Proc);
        UTransport::StartConnect(t, target.record.constData(), sizeOf(target.record), 0);
        // The connect has only been started here: status 1 means in progress, and it becomes 3
        // once message 105 has arrived through the event loop.
        EXPECT_EQ(UTransport::GetConnectStatus(t), 1);
        ASSERT_TRUE(waitUntil([&] { return rec.Count(105) == 1; }));
        EXPECT_EQ(rec.object, t);
        EXPECT_EQ(UTransport::GetConnectStatus(t), 3);
        EXPECT_TRUE(UTransport::IsConnected(t));
        // The client can see its connection complete before the server object has processed it, so
        // the pending connection is waited for separately.
        ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
        QTcpSocket* peer = server.nextPendingConnection();

        UTransport::Send(t, "hello", 5);
        ASSERT_TRUE(waitUntil([&] { return peer->bytesAvailable() >= 5 || peer->waitForReadyRead(10); }));
        EXPECT_EQ(peer->readAll(), QByteArray("hello"));
        EXPECT_EQ(Monitor::outgoing, QByteArray("hello"));

        // Starting another connect on a connected transport is refused.
        try {
            UTransport::StartConnect(t, target.record.constData(), sizeOf(target.record), 0);
            ADD_FAILURE() << "second connect accepted";
        } catch (const SError& e) {
            EXPECT_EQ(e.errClass, 1);
            EXPECT_EQ(e.code, 3);
        }

        peer->write("world!");
        peer->flush();
        // Message 100 only says that something arrived. The size is checked as well because a
        // stream may deliver the 6 bytes in pieces.
        ASSERT_TRUE(waitUntil([&] { return rec.Count(100) >= 1 && UTransport::GetReceiveSize(t) == 6; }));
        char buffer[16];
        EXPECT_EQ(UTransport::Receive(t, buffer, sizeof buffer), 6u);
        EXPECT_EQ(QByteArray(buffer, 6), QByteArray("world!"));
        EXPECT_EQ(Monitor::incoming, QByteArray("world!"));

        peer->close();
        ASSERT_TRUE(waitUntil([&] { return rec.Count(103) == 1; }));
        EXPECT_FALSE(UTransport::IsConnected(t));
        // The server is the parent of the sockets it hands out and would keep this one until the
        // test ends, so it is deleted on each round.
        delete peer;
        UTransport::Dispose(t);
    }
}

TEST_F(TransportSocket, FailedConnectsReportTheirErrors) {
    // A port nobody listens on, and a name that cannot be found.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // The port is read before closing, since a closed server reports 0. Closing it leaves a number
    // that was free a moment ago, so a connect there is refused.
    const uint16_t closedPort = probe.serverPort();
    probe.close();
    struct Case {
        const char* what;
        QByteArray record;
        int code;
    };
    // Names under .invalid are reserved and never resolve. Both failures have error class 8 and
    // differ only in the code, 104 or 101.
    const Case cases[] = {
        {"refused", ipRecord(closedPort), 104},
        {"unknown host", TransportAddress::MakeNameRecord("no-such-host.invalid", 5500), 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder rec;
        TTransportObj* t = UTransport::New(1, true, 0);
        UTransport::SetMessageHandler(t, Recorder::Proc, &rec);
        UTransport::StartConnect(t, c.record.constData(), sizeOf(c.record), 0);
        // The limit is long because a failing name look-up can take many seconds on some systems.
        ASSERT_TRUE(waitUntil([&] { return rec.Count(106) == 1; }, 20000));
        EXPECT_EQ(rec.Count(105), 0);
        // StartConnect itself succeeds. The failure is announced by message 106, and the stored
        // error is raised when the status is asked for.
        try {
            UTransport::GetConnectStatus(t);
            ADD_FAILURE() << "no error raised";
        } catch (const SError& e) {
            EXPECT_EQ(e.errClass, 8);
            EXPECT_EQ(e.code, c.code);
        }
        UTransport::Dispose(t);
    }
}

TEST_F(TransportSocket, WatermarkPostsOneNotificationOnceEnoughBytesAreThere) {
    Pair p;
    ASSERT_NE(p.t, nullptr);
    p.peerWrite(QByteArray(12, 'a'));
    ASSERT_TRUE(waitUntil([&] { return p.rec.Count(100) == 1; }));
    // Asking for 20 bytes with 12 there returns false and also sets the mark for the next
    // notification: message 100 is held back until 20 bytes are present. The 12 bytes stay in the
    // transport and still count in GetReceiveSize.
    EXPECT_FALSE(UTransport::IsReadyToReceive(p.t, 20));
    EXPECT_EQ(UTransport::GetReceiveSize(p.t), 12u);
    spin(100);
    EXPECT_EQ(p.rec.Count(100), 1) << "woken for a partial read";

    // 12 + 8 reaches the mark of 20 exactly, which must be enough. The pause after the second
    // message gives a wrongly repeated one time to show up.
    p.peerWrite(QByteArray(8, 'b'));
    ASSERT_TRUE(waitUntil([&] { return p.rec.Count(100) == 2; }));
    spin(100);
    EXPECT_EQ(p.rec.Count(100), 2);
    EXPECT_TRUE(UTransport::IsReadyToReceive(p.t, 20));
    char buffer[32];
    ASSERT_EQ(UTransport::Receive(p.t, buffer, sizeof buffer), 20u);
    EXPECT_EQ(QByteArray(buffer, 20), QByteArray(12, 'a') + QByteArray(8, 'b'));
}

TEST_F(TransportSocket, WaitToReceiveReturnsOnceBytesOrTheEndAreThere) {
    Pair p;
    ASSERT_NE(p.t, nullptr);
    EXPECT_FALSE(UTransport::WaitToReceive(p.t, 20)); // nothing comes
    // The write comes from a second thread because this one is held inside WaitToReceive. The 50
    // ms delay lets the wait begin before the bytes arrive.
    std::thread later([&p] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.peerWrite("abcd");
    });
    EXPECT_TRUE(UTransport::WaitToReceive(p.t, 10000));
    // The thread uses p and must be joined before p goes out of scope; destroying a thread that is
    // still joinable ends the program.
    later.join();
    // Bytes already taken into the look-ahead buffer count without asking the system.
    EXPECT_FALSE(UTransport::IsReadyToReceive(p.t, 8));
    EXPECT_TRUE(UTransport::WaitToReceive(p.t, 0));
    char buffer[8];
    ASSERT_EQ(UTransport::Receive(p.t, buffer, sizeof buffer), 4u);
    // All 4 bytes have been taken, so with a zero timeout there is nothing to report until the
    // peer shuts down its side below.
    EXPECT_FALSE(UTransport::WaitToReceive(p.t, 0));
    // The peer's close is something to read too.
    ::shutdown(p.peer, SHUT_WR);
    EXPECT_TRUE(UTransport::WaitToReceive(p.t, 10000));
}

TEST_F(TransportSocket, ReadyToSendWaitsUntilOneBufferIsLeft) {
    Pair p;
    ASSERT_NE(p.t, nullptr);
    // Fill the system's buffers so that three large buffers stay queued.
    const QByteArray chunk(4 << 20, 'x');
    for (int i = 0; i < 3; ++i) {
        // SendBuffer takes over the buffer, so the test does not dispose of it.
        void* buffer = UTransport::NewBuffer(sizeOf(chunk));
        std::memcpy(buffer, chunk.constData(), size_t(chunk.size()));
        UTransport::SendBuffer(p.t, buffer);
    }
    // The total is 12 MiB. More than 8 MiB unsent means the system has taken less than one buffer
    // of 4 MiB, so all three are still queued at least in part.
    ASSERT_GT(UTransport::GetUnsentSize(p.t), 2u * (4u << 20));
    EXPECT_FALSE(UTransport::IsReadyToSend(p.t));
    // The request is only noted while too much is queued. Nobody reads from the peer yet, so no
    // 102 may come during the pause.
    UTransport::NotifyReadyToSend(p.t);
    spin(100);
    EXPECT_EQ(p.rec.Count(102), 0);

    qint64 received = 0;
    QElapsedTimer timer;
    timer.start();
    // Each turn reads at most 1 MiB and then runs the event loop, so the transport can write more
    // into the space just freed. The small steps let the test see how early 102 comes.
    while (p.rec.Count(102) == 0 && timer.elapsed() < 10000) {
        received += p.peerReadSome().size();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_EQ(p.rec.Count(102), 1);
    EXPECT_TRUE(p.rec.readyWhen102) << "102 posted while two buffers were queued";
    EXPECT_LT(received, 3 * chunk.size()) << "102 only came once everything was written";
}

TEST_F(TransportSocket, StartDisconnectDrainsTheQueueFirst) {
    Pair p;
    ASSERT_NE(p.t, nullptr);
    QByteArray data(6 << 20, '\0');
    // The pattern changes from byte to byte and repeats every 256 bytes, so most lost, repeated or
    // reordered pieces show up in the comparison.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    UTransport::Send(p.t, data.constData(), sizeOf(data));
    // Without unsent bytes at this point the disconnect would have nothing to drain and the test
    // would show nothing.
    ASSERT_GT(UTransport::GetUnsentSize(p.t), 0u);
    UTransport::StartDisconnect(p.t);

    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        char buffer[65536];
        // The descriptor is read directly because the loop must tell 0, the end of the stream,
        // from -1, nothing there yet. The end may only come after all 6 MiB.
        const ssize_t n = ::read(p.peer, buffer, sizeof buffer);
        if (n > 0) received.append(buffer, n);
        if (n == 0 || timer.elapsed() > 10000) break;
    }
    EXPECT_EQ(received.size(), data.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of data.
    EXPECT_TRUE(received == data);
    EXPECT_FALSE(UTransport::IsConnected(p.t));
}

TEST_F(TransportSocket, NotificationsAreQueuedAndDroppedWithTheirTransport) {
    Pair p;
    ASSERT_NE(p.t, nullptr);
    // Nothing is queued for sending, so 102 is due at once, yet it still has to go through the
    // event loop. The two messages then arrive in the order they were requested.
    UTransport::NotifyReadyToSend(p.t);
    UTransport::PostMessage(p.t, 101);
    EXPECT_TRUE(p.rec.messages.empty()) << "delivered inside the call";
    spin(50);
    EXPECT_EQ(p.rec.messages, (std::vector<unsigned long>{102, 101}));

    Recorder late;
    // The duplicate gives the transport a descriptor of its own, so disposing of it leaves p.peer
    // open for Pair to close.
    TTransportObj* t = UTransport::NewFromConnectedSocket(::dup(p.peer));
    UTransport::SetMessageHandler(t, Recorder::Proc, &late);
    // The message is still waiting when its transport is disposed of. Running the loop afterwards
    // must not call the handler with a transport that is gone.
    UTransport::PostMessage(t, 101);
    UTransport::Dispose(t);
    spin(50);
    EXPECT_TRUE(late.messages.empty());
}

TEST_F(TransportSocket, ListensAcceptsAndKnowsItsLocalAddress) {
    Recorder listenerRec;
    TTransportObj* listener = UTransport::New(1, true, 0);
    UTransport::SetMessageHandler(listener, Recorder::Proc, &listenerRec);
    // Port 0 lets the system choose a free port, which is then read back from the local address
    // record for the client to use.
    const QByteArray any = ipRecord(0);
    UTransport::Listen(listener, any.constData(), sizeOf(any));
    uint8_t local[16];
    ASSERT_EQ(UTransport::GetLocalAddress(listener, local, sizeof local), 12u);
    const uint16_t port = TransportAddress::RecordPort(local, 12);
    ASSERT_NE(port, 0);

    Recorder clientRec;
    TTransportObj* client = UTransport::New(1, true, 0);
    UTransport::SetMessageHandler(client, Recorder::Proc, &clientRec);
    const QByteArray target = ipRecord(port);
    UTransport::StartConnect(client, target.constData(), sizeOf(target), 0);
    // Both sides are waited for: 104 tells the listener that a connection can be accepted, 105
    // tells the client that it is connected.
    ASSERT_TRUE(waitUntil([&] { return listenerRec.Count(104) >= 1 && clientRec.Count(105) == 1; }));

    uint8_t peerAddress[16];
    // The size works both ways: it holds the room available (16) on entry and the length of the
    // record (12) on return.
    unsigned long peerSize = sizeof peerAddress;
    TTransportObj* accepted = UTransport::Accept(listener, peerAddress, &peerSize);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(peerSize, 12u);
    EXPECT_EQ(TransportAddress::RecordKind(peerAddress, 12), 2);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(peerAddress + 4), 4), QByteArray("\x7f\x00\x00\x01", 4));
    // With no further connection waiting, Accept returns null at once. The address arguments may
    // be null when the caller does not want the peer's address.
    EXPECT_EQ(UTransport::Accept(listener, nullptr, nullptr), nullptr);

    Recorder acceptedRec;
    UTransport::SetMessageHandler(accepted, Recorder::Proc, &acceptedRec);
    UTransport::Send(client, "ping", 4);
    ASSERT_TRUE(waitUntil([&] { return UTransport::IsReadyToReceive(accepted, 4); }));
    void* buffer = nullptr;
    unsigned long size = 0;
    // ReceiveBuffer hands over a buffer that the caller must release with DisposeBuffer. Once the
    // 4 bytes are taken, the next call returns false.
    ASSERT_TRUE(UTransport::ReceiveBuffer(accepted, buffer, size));
    EXPECT_EQ(QByteArray(static_cast<char*>(buffer), qsizetype(size)), QByteArray("ping"));
    EXPECT_EQ(UTransport::GetBufferSize(buffer), 4u);
    UTransport::DisposeBuffer(buffer);
    EXPECT_FALSE(UTransport::ReceiveBuffer(accepted, buffer, size));

    UTransport::Dispose(accepted);
    UTransport::Dispose(client);
    UTransport::Dispose(listener);
}
