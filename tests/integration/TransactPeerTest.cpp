// The transaction engine over real sockets on 127.0.0.1 against the test peer, whose framing is its own.

#include "base/SError.h"
#include "crypto/VTBlowfish.h"
#include "crypto/VTCrypt.h"
#include "crypto/VTSha1.h"
#include "peer/HttpTunnelServer.h"
#include "peer/TestPeer.h"
#include "protocol/Catalogue.h"
#include "protocol/TransactInternal.h"
#include "protocol/TransportAddress.h"
#include "protocol/UFieldData.h"
#include "protocol/UTransact.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// QCoreApplication keeps references to argc and argv, so they are static. The application is
// created once, when none exists yet, and stays until the process ends.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "integration_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the event loop in slices of up to 10 ms until the condition holds or the time is up. The
// condition is called once more for the result, so it must stand being called again after it was
// true. What it throws passes through to the caller.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Byte i is i * 7 + seed, cut to eight bits: Data(3, 1) gives 1, 8, 15. Different seeds give
// different blocks, so swapped or shifted data shows in a comparison.
QByteArray Data(int size, int seed) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + seed) & 0xFF);
    return b;
}

struct Owner {
    std::vector<unsigned long> messages;
    // Static because the engine takes a plain function pointer; the owner comes back through the
    // context argument. Just the message number is kept.
    static void Proc(void* context, void*, unsigned long msg, const void*, unsigned long) {
        static_cast<Owner*>(context)->messages.push_back(msg);
    }
    // Tells whether the message has come at any time since the list was last cleared, which is why
    // tests that replace the connection clear it.
    bool Saw(unsigned long msg) const {
        return std::find(messages.begin(), messages.end(), msg) != messages.end();
    }
};

class TransactPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sockets and timers need the application object, so it comes before the peer listens.
        EnsureApp();
        ASSERT_TRUE(peer.Listen());
        t = UTransact::New(1, true, 0);
        UTransact::SetMessageHandler(t, &Owner::Proc, &owner);
        // These two values go out in the client's hello, where the first test checks them byte for
        // byte.
        UTransact::SetVersion(t, 0x564E544C, 2);
    }
    void TearDown() override {
        UTransact::Dispose(t);
        // The cipher is global. Resetting it to null lets the next test start in the clear; it is
        // deleted after the connection, which may have used it.
        delete gCrypt;
        gCrypt = nullptr;
    }

    void StartConnect() {
        const QByteArray address = TransportAddress::MakeIPRecord({127, 0, 0, 1}, peer.Port());
        UTransact::StartConnect(t, address.constData(), unsigned(address.size()), 0);
    }

    // Polls the connect status as the connect task does, on every pass of the event loop.
    unsigned short Connect() {
        StartConnect();
        unsigned short status = 0;
        // Stops at status 3. On a timeout the last status read is returned, so the caller's
        // comparison fails with that number; a failed connect leaves as an SError.
        WaitFor([&] { return (status = UTransact::GetConnectStatus(t)) == 3; });
        return status;
    }

    // Sends a request and waits for the complete reply; returns its field block bytes.
    QByteArray Request(uint16_t type, const QByteArray& fieldBytes, uint32_t* error = nullptr) {
        TTransactSessionObj* s = UTransact::NewSendSession(t, type);
        TFieldDataPtr fields(UFieldData::NewFromBytes(fieldBytes.constData(), unsigned(fieldBytes.size())));
        UTransact::SendSessionData(s, fields.get());
        const bool complete = WaitFor([&] { return UTransact::IsSessionReceiveComplete(s); });
        EXPECT_TRUE(complete);
        // The object that carried the request now takes the reply. Its earlier content has to be
        // replaced, or the echo tests would see their block twice.
        UTransact::ReceiveSessionData(s, fields.get());
        // The error belongs to the session, so it is read before the session is disposed of.
        if (error) *error = uint32_t(UTransact::GetSessionReceiveError(s));
        UTransact::DisposeSession(s);
        return UFieldData::GetBytes(fields.get());
    }

    TestPeer peer;
    Owner owner;
    TTransactObj* t = nullptr;
};

TEST_F(TransactPeerTest, HandshakeThenAReplySplitIntoThreeParts) {
    // An empty field block is two bytes and a field adds four of its own, so 2494 bytes of data
    // make 2 + 4 + 2494 = 2500.
    const QByteArray reply = PeerWire::Fields().Add(Field_Data, Data(2494, 1)).Bytes();
    ASSERT_EQ(reply.size(), 2500);
    peer.SetHandler([&](PeerConnection& c, const PeerTransaction& req) {
        // The parts add up to the block: 1000 + 1000 + 500 = 2500. The client must put them
        // together before it reports the session complete.
        c.SendReply(req, reply, 0, {1000, 1000, 500});
    });

    ASSERT_EQ(Connect(), 3);
    ASSERT_NE(peer.Last(), nullptr);
    // The hello ends with the values given to SetVersion, high byte first: 564e544c, and 0002 in
    // the last two bytes.
    EXPECT_EQ(peer.Last()->ClientHello(), QByteArray::fromHex("54525450564e544c00010002"));

    EXPECT_EQ(Request(Tran_GetFileList, PeerWire::Fields().Bytes()), reply);
    ASSERT_EQ(peer.Received().size(), 1u);
    EXPECT_EQ(peer.Received()[0].type, Tran_GetFileList);
    // Request numbers start at 1 on a new connection.
    EXPECT_EQ(peer.Received()[0].id, 1u);
    EXPECT_EQ(peer.Received()[0].data, QByteArray::fromHex("0000"));
}

TEST_F(TransactPeerTest, ServerRequestsAreClaimedInOrder) {
    ASSERT_EQ(Connect(), 3);
    ASSERT_TRUE(WaitFor([&] { return peer.Last() && peer.Last()->HelloReceived(); }));
    // The three requests carry 10, 11 and 12 bytes with different seeds, so one claimed out of
    // order fails on both length and content.
    for (int i = 0; i < 3; ++i)
        peer.Last()->SendRequest(Tran_ChatMsg, PeerWire::Fields().Add(Field_Data, Data(10 + i, i)).Bytes());
    for (int i = 0; i < 3; ++i) {
        TTransactSessionObj* s = nullptr;
        // The check of s comes first because WaitFor calls the condition again after it has
        // succeeded; without it the second call would claim the next request and lose this one.
        ASSERT_TRUE(WaitFor([&] { return s || (s = UTransact::NewReceiveSession(t, 0, 1)) != nullptr; }));
        TFieldDataPtr fields(UFieldData::New());
        UTransact::ReceiveSessionData(s, fields.get());
        EXPECT_EQ(UFieldData::GetFieldData(fields.get(), Field_Data), Data(10 + i, i));
        UTransact::DisposeSession(s);
    }
    EXPECT_TRUE(owner.Saw(kTransportMsg_DataArrived));
}

TEST_F(TransactPeerTest, RefusedAndUnansweredHandshakes) {
    peer.SetHandshake(PeerConnection::Handshake::Refuse, 1);
    StartConnect();
    try {
        // GetConnectStatus throws on a refusal, and the exception travels out through WaitFor to
        // the catch below. Reaching the line after it means that no error came.
        WaitFor([&] { return UTransact::GetConnectStatus(t) == 3; });
        ADD_FAILURE() << "refused handshake established";
    } catch (const SError& e) {
        EXPECT_EQ(e.errClass, 1);
        EXPECT_EQ(e.code, 7);
    }

    // A connection that has failed is not used again; the second half gets a new object, which
    // needs its message handler set again.
    UTransact::Dispose(t);
    t = UTransact::New(1, true, 0);
    UTransact::SetMessageHandler(t, &Owner::Proc, &owner);
    // Set before the connect starts. At 200 ms it runs out long before WaitFor's 5000 ms, so the
    // error seen comes from the handshake timer.
    t->handshakeTimeout = 200; // stands in for the 20 s of a real connect
    peer.SetHandshake(PeerConnection::Handshake::Silent);
    owner.messages.clear();
    StartConnect();
    try {
        WaitFor([&] { return UTransact::GetConnectStatus(t) == 3; });
        ADD_FAILURE() << "silent server established";
    } catch (const SError& e) {
        EXPECT_EQ(e.errClass, 8);
        EXPECT_EQ(e.code, 111);
    }
    EXPECT_TRUE(WaitFor([&] { return owner.Saw(kTransportMsg_WakeUp); })); // the timer woke the owner
}

TEST_F(TransactPeerTest, OversizedOrEmptyHeadersCloseTheConnection) {
    // 2097153 is 2 * 1024 * 1024 + 1, one byte over 2 MiB. The other pair announces a part of two
    // bytes in a transaction whose total is zero.
    for (const auto& [total, part] : {std::pair<uint32_t, uint32_t>{2097153, 2097153}, {0, 2}}) {
        SCOPED_TRACE(total);
        UTransact::Dispose(t);
        t = UTransact::New(1, true, 0);
        // Cleared after the old connection is gone, so that a close message of its own cannot
        // satisfy the wait below.
        owner.messages.clear();
        UTransact::SetMessageHandler(t, &Owner::Proc, &owner);
        ASSERT_EQ(Connect(), 3);
        PeerConnection* c = peer.Last();
        ASSERT_TRUE(WaitFor([&] { return c->HelloReceived(); }));

        // A request is left open on purpose: losing the connection must not make it look answered.
        TTransactSessionObj* s = UTransact::NewSendSession(t, Tran_GetOnlineUsers);
        UTransact::SendSessionData(s, nullptr);
        PeerWire::Header h;
        h.type = Tran_ChatMsg;
        h.id = 1;
        h.total = total;
        h.part = part;
        // No data follows, so the client has to close on the header's numbers alone.
        c->SendHeaderOnly(h);
        EXPECT_TRUE(WaitFor([&] { return owner.Saw(kTransportMsg_Closed); }));
        EXPECT_FALSE(UTransact::IsConnected(t));
        EXPECT_TRUE(WaitFor([&] { return !c->IsOpen(); })); // the server sees the close too
        EXPECT_FALSE(UTransact::IsSessionReceiveComplete(s));
        UTransact::DisposeSession(s);
    }
}

TEST_F(TransactPeerTest, SecuredConnectionWithKeyChangesInBothDirections) {
    const QByteArray sessionKey = Data(32, 99);
    const QByteArray password = "open sesame";
    peer.SetHandler([&](PeerConnection& c, const PeerTransaction& req) {
        // The second condition keeps the cipher from being set up again, which would put the two
        // ends out of step.
        if (req.type == Tran_Login && !c.CipherOn()) {
            // The login request travels in the clear; everything after it, its reply included, is enciphered.
            c.EnableCipher(std::make_unique<VTBlowfish>(), std::make_unique<VTSha1>(), sessionKey, password);
            c.QueueKeyChanges({5, 0, 1, 63, 255});
        }
        // The first part of three bytes ends inside the first field's header, so a part boundary
        // falls where the client cannot yet read a whole field.
        c.SendReply(req, req.data, 0, {3, 1000}); // echo, in parts
    });
    ASSERT_EQ(Connect(), 3);

    TTransactSessionObj* login = UTransact::NewSendSession(t, Tran_Login);
    TFieldDataPtr fields(UFieldData::New());
    UFieldData::AddField(fields.get(), Field_UserLogin, "\x9e", 1);
    // The order matters: the request is handed over before gCrypt exists and so goes out in the
    // clear, and gCrypt is set before the event loop runs again, so the enciphered reply finds it
    // ready.
    UTransact::SendSessionData(login, fields.get());
    gCrypt = new VTCrypt;
    // Key and password must equal those the peer was given; both ends derive their cipher state
    // from them.
    gCrypt->Init(new VTBlowfish, new VTSha1, DataBuffer(sessionKey.constData(), 32),
                 DataBuffer(password.constData(), uint32_t(password.size())), true);
    ASSERT_TRUE(WaitFor([&] { return UTransact::IsSessionReceiveComplete(login); }));
    UTransact::ReceiveSessionData(login, fields.get());
    EXPECT_EQ(UFieldData::GetFieldData(fields.get(), Field_UserLogin), QByteArray("\x9e"));
    UTransact::DisposeSession(login);

    // Data sizes run from 1 to 1 + 59 * 37 = 2184 bytes. One wrong key change would garble what
    // follows, so each exchange also checks the ones before it.
    for (int i = 0; i < 60; ++i) {
        const QByteArray block = PeerWire::Fields().Add(Field_Data, Data(1 + i * 37, i)).Bytes();
        ASSERT_EQ(Request(Tran_ChatSend, block), block) << "exchange " << i;
    }
    // More than the five queued changes must have gone out, and the client must have made at least
    // one of its own.
    EXPECT_GT(peer.Last()->KeyChangesSent(), 5);
    EXPECT_GT(peer.Last()->KeyChangesReceived(), 0);
}

TEST(TransactTunnelTest, RequestsAndSplitRepliesThroughTheHttpTunnel) {
    EnsureApp();
    // Straight to the tunnel server, not through a proxy of the machine running the tests.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    HttpTunnelServer tunnels;
    ASSERT_TRUE(tunnels.Listen());
    TestPeer peer;
    peer.ServeTunnels(tunnels);
    peer.SetHandler([](PeerConnection& c, const PeerTransaction& req) {
        c.SendReply(req, req.data, 0, {20, 7});
    });

    TTransactObj* t = UTransact::New(1, false, 0);
    // No message handler is set in this test; progress is found by polling alone.
    UTransact::SetVersion(t, 0x564E544C, 2);
    const QByteArray address = TransportAddress::MakeIPRecord({127, 0, 0, 1}, tunnels.Port());
    UTransact::StartConnect(t, address.constData(), unsigned(address.size()), 0);
    ASSERT_TRUE(WaitFor([&] { return UTransact::GetConnectStatus(t) == 3; }, 10000));

    for (int i = 0; i < 5; ++i) {
        // The data grows from 100 to 4100 bytes, so blocks of 106 to 4106 bytes go through the
        // tunnel and come back split, beginning with parts of 20 and 7 bytes.
        const QByteArray block = PeerWire::Fields().Add(Field_Data, Data(100 + i * 1000, i)).Bytes();
        TTransactSessionObj* s = UTransact::NewSendSession(t, Tran_ChatSend);
        TFieldDataPtr fields(UFieldData::NewFromBytes(block.constData(), unsigned(block.size())));
        UTransact::SendSessionData(s, fields.get());
        ASSERT_TRUE(WaitFor([&] { return UTransact::IsSessionReceiveComplete(s); }));
        UTransact::ReceiveSessionData(s, fields.get());
        EXPECT_EQ(UFieldData::GetBytes(fields.get()), block);
        UTransact::DisposeSession(s);
    }
    EXPECT_EQ(peer.Received().size(), 5u);
    UTransact::Dispose(t);
}

} // namespace
