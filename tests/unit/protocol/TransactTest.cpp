// The transaction engine driven through a scripted byte stream: the bytes it writes are compared with
// headers built here byte by byte from the wire layout, and the server's bytes are built the same way.

#include "support/ScriptedTransactLink.h"

#include "base/SError.h"
#include "crypto/VTBlowfish.h"
#include "crypto/VTCrypt.h"
#include "crypto/VTRand.h"
#include "crypto/VTSha1.h"
#include "peer/PeerWire.h"
#include "protocol/Catalogue.h"
#include "protocol/TransactInternal.h"
#include "protocol/UFieldData.h"
#include "protocol/UTransact.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// QCoreApplication keeps references to argc and argv, so they are static. The application is made
// once and never deleted, and later calls find it and do nothing.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "unit_protocol";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Runs the event loop until `done` or two seconds have passed.
bool RunUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    // Each round handles events for at most about 10 ms, so the condition and the two-second limit
    // are looked at often.
    while (!done() && clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, because the condition may have come true in the last round before the time
    // ran out.
    return done();
}

// Highest byte first, the order of the wire; PutU32 builds on it by writing the high half first.
void PutU16(QByteArray& b, uint16_t v) {
    b.append(char(v >> 8)).append(char(v & 0xFF));
}
void PutU32(QByteArray& b, uint32_t v) {
    PutU16(b, uint16_t(v >> 16));
    PutU16(b, uint16_t(v & 0xFFFF));
}

// The fields add up to 20 bytes: two single bytes, a 2-byte type and four 4-byte numbers. `total`
// is the size of the whole transaction's data and `part` the size of what follows this header;
// they differ when the data is split.
QByteArray Header(uint8_t flags, uint8_t isReply, uint16_t type, uint32_t id, uint32_t error, uint32_t total,
                  uint32_t part) {
    QByteArray b;
    b.append(char(flags)).append(char(isReply));
    PutU16(b, type);
    PutU32(b, id);
    PutU32(b, error);
    PutU32(b, total);
    PutU32(b, part);
    return b;
}

// A field block with one field of `size` bytes counting up from `seed`.
QByteArray Block(uint16_t id, int size, uint8_t seed = 0) {
    QByteArray b;
    // The field count, the field id and the field size take 6 bytes, so a field of 2494 bytes
    // makes a block of 2500.
    PutU16(b, 1);
    PutU16(b, id);
    PutU16(b, uint16_t(size));
    for (int i = 0; i < size; ++i)
        b.append(char(uint8_t(seed + i)));
    return b;
}

QByteArray Hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Fails when nothing is thrown as well as when the class or code is different.
void ExpectError(const std::function<void()>& f, int cls, int code) {
    try {
        f();
        ADD_FAILURE() << "no error, expected " << cls << "/" << code;
    } catch (const SError& e) {
        EXPECT_EQ(e.errClass, cls);
        EXPECT_EQ(e.code, code);
    }
}

// Takes the received bytes out of the session, so a second call on the same session gives an empty
// block.
QByteArray TakeData(TTransactSessionObj* s) {
    TFieldDataPtr fields(UFieldData::New());
    UTransact::ReceiveSessionData(s, fields.get());
    return UFieldData::GetBytes(fields.get());
}

// Notes each message together with the object it was sent for, so tests can check both.
struct OwnerLog {
    std::vector<std::pair<void*, unsigned long>> messages;
    static void Proc(void* context, void* object, unsigned long msg, const void*, unsigned long) {
        static_cast<OwnerLog*>(context)->messages.emplace_back(object, msg);
    }
    bool Saw(unsigned long msg) const {
        for (const auto& m : messages)
            if (m.second == msg) return true;
        return false;
    }
};

// Drives one engine without a network. A test appends the server's bytes to `link.incoming`, calls
// the engine so that it reads them, and compares `link.outgoing` with bytes built by hand.
class TransactTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        // The engine owns the link, but the link works on the fixture's `link` state, so the state
        // must outlive the engine.
        t = TransactInternal::NewWithLink(std::make_unique<ScriptedTransactLink>(&link));
        UTransact::SetMessageHandler(t, &OwnerLog::Proc, &owner);
    }
    void TearDown() override {
        // The engine goes first, while the state and the cipher it may use still exist.
        UTransact::Dispose(t);
        delete gCrypt;
        // The cipher is global; clearing it keeps the next test from starting with a secured
        // connection.
        gCrypt = nullptr;
    }

    // Runs the handshake against a server that accepts it, then forgets what was written.
    void Establish() {
        UTransact::SetVersion(t, 0x564E544C, 2);
        // The first status call sends the handshake and returns 2. The second reads the eight-byte
        // acceptance and returns 3.
        ASSERT_EQ(UTransact::GetConnectStatus(t), 2);
        link.incoming += QByteArray("TRTP\0\0\0\0", 8);
        ASSERT_EQ(UTransact::GetConnectStatus(t), 3);
        // Offsets into `link.outgoing` now start at the test's own first byte. The incoming side
        // is not cleared, so `readPos` goes on counting the 8 handshake bytes.
        link.outgoing.clear();
    }

    // Only adds to the stream; nothing is read until a later call makes the engine look.
    void Feed(const QByteArray& bytes) { link.incoming += bytes; }

    // Pumps until the stream has nothing more to give (one run of the pump takes a slice of it).
    void PumpAll() {
        // Starts at a value no position can have, so the pump runs at least once. The loop ends
        // with the first run that reads nothing.
        qsizetype before = -1;
        while (link.readPos != before) {
            before = link.readPos;
            TransactInternal::Pump(t);
        }
    }

    ScriptedTransactLink::State link;
    OwnerLog owner;
    TTransactObj* t = nullptr;
};

// --- handshake -------------------------------------------------------------------------------------

TEST_F(TransactTest, HandshakeIsSentOnceTheTransportConnectsAndAcceptedReplyEstablishes) {
    // While the transport is still connecting, the handshake must wait and the status stays 1.
    link.transportStatus = kTransportStatus_Connecting;
    UTransact::SetVersion(t, 0x564E544C, 2);
    EXPECT_EQ(UTransact::GetConnectStatus(t), 1);
    EXPECT_TRUE(link.outgoing.isEmpty());

    link.transportStatus = kTransportStatus_Connected;
    EXPECT_EQ(UTransact::GetConnectStatus(t), 2);
    // Twelve bytes: the TRTP mark, the first version argument in four bytes, then two numbers of
    // two bytes, the last of them the second version argument.
    EXPECT_EQ(link.outgoing, Hex("54525450"
                                 "564e544c"
                                 "0001"
                                 "0002"));
    EXPECT_EQ(UTransact::GetConnectStatus(t), 2); // sent only once

    Feed(QByteArray("TRTP\0\0\0", 7)); // one byte short
    EXPECT_EQ(UTransact::GetConnectStatus(t), 2);
    Feed(QByteArray(1, '\0'));
    EXPECT_EQ(UTransact::GetConnectStatus(t), 3);
    // Neither the polls while waiting nor the accepted reply may have written anything more.
    EXPECT_EQ(link.outgoing.size(), 12);
}

TEST_F(TransactTest, HandshakeFailures) {
    struct Case {
        const char* name;
        QByteArray reply;
        bool lost;
        int cls, code;
    };
    // A non-zero result after the right mark is a refusal. A wrong mark fails even with a zero
    // result, so the mark is judged too, and a lost transport needs no reply at all.
    const Case cases[] = {
        {"refused",
         Hex("54525450"
             "00000001"),
         false, 1, 7},
        {"not TRTP",
         Hex("48545450"
             "00000000"),
         false, 1, 8},
        {"transport lost", QByteArray(), true, 8, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own engine and state, because a failed handshake ends the connection.
        ScriptedTransactLink::State state;
        TTransactObj* conn = TransactInternal::NewWithLink(std::make_unique<ScriptedTransactLink>(&state));
        ASSERT_EQ(UTransact::GetConnectStatus(conn), 2);
        state.incoming = c.reply;
        state.connected = !c.lost;
        ExpectError([&] { UTransact::GetConnectStatus(conn); }, c.cls, c.code);
        UTransact::Dispose(conn);
    }
}

TEST_F(TransactTest, SilentServerTimesOutTheHandshake) {
    t->handshakeTimeout = 30; // stands in for the 20 s a real connect waits
    ASSERT_EQ(UTransact::GetConnectStatus(t), 2);
    ASSERT_TRUE(RunUntil([&] { return link.wakeUps > 0; })); // the timer asks the owner for a pass
    // The timer itself throws nothing: it only wakes the owner, and the next status call raises
    // the error.
    ExpectError([&] { UTransact::GetConnectStatus(t); }, 8, 111);
}

// --- sending ---------------------------------------------------------------------------------------

TEST_F(TransactTest, EmptyBlockIsA22ByteTransactionAndIdsStartAtOne) {
    Establish();
    TFieldDataPtr empty(UFieldData::New());
    // A block without fields is still its two-byte field count, so total and part are 2 and the
    // transaction is 20 + 2 = 22 bytes.
    UTransact::SendTransaction(t, Tran_GetOnlineUsers, empty.get());
    EXPECT_EQ(link.outgoing, Hex("00"
                                 "00"
                                 "012c"
                                 "00000001"
                                 "00000000"
                                 "00000002"
                                 "00000002"
                                 "0000"));

    link.outgoing.clear();
    TTransactSessionObj* s = UTransact::NewSendSession(t, Tran_GetClientInfo);
    TFieldDataPtr fields(UFieldData::New());
    // The value 7 is written in two bytes. With the count, id and size that makes a block of 8,
    // the number seen in both size fields below.
    UFieldData::AddInteger(fields.get(), Field_UserID, 7);
    UTransact::SendSessionData(s, fields.get());
    EXPECT_EQ(link.outgoing, Hex("00"
                                 "00"
                                 "012f"
                                 "00000002"
                                 "00000000"
                                 "00000008"
                                 "00000008"
                                 "0001"
                                 "0067"
                                 "0002"
                                 "0007"));
    UTransact::DisposeSession(s);
}

TEST_F(TransactTest, IdsWrapFromTheLargestToOneNeverZero) {
    Establish();
    // The counter is raised before use: the three sends get 0xFFFFFFFF, then 1, because 0 is
    // skipped, then 2.
    t->idCounter = 0xFFFFFFFE;
    for (int i = 0; i < 3; ++i)
        UTransact::SendTransaction(t, Tran_KeepConnectionAlive, nullptr);
    ASSERT_EQ(link.outgoing.size(), 3 * 22);
    // The id is at offset 4 in a header, and each transaction with no data takes 22 bytes, which
    // gives 4, 26 and 48.
    EXPECT_EQ(link.outgoing.mid(4, 4), Hex("ffffffff"));
    EXPECT_EQ(link.outgoing.mid(22 + 4, 4), Hex("00000001"));
    EXPECT_EQ(link.outgoing.mid(44 + 4, 4), Hex("00000002"));
}

TEST_F(TransactTest, ReceiveSessionAnswersWithTheRequestIdAsAReply) {
    Establish();
    Feed(Header(0, 0, Tran_InviteToChat, 0x01020304, 0, 8, 8) + Hex("0001"
                                                                    "0072"
                                                                    "0002"
                                                                    "0009"));
    TTransactSessionObj* s = UTransact::NewReceiveSession(t, 0, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(UTransact::GetSessionReceiveType(s), Tran_InviteToChat);
    UTransact::SendSessionData(s, nullptr);
    // The answer takes its type and id from the request and does not draw a new id. The reply mark
    // is set, and the null block goes out as an empty one.
    EXPECT_EQ(link.outgoing, Header(0, 1, Tran_InviteToChat, 0x01020304, 0, 2, 2) + Hex("0000"));
    UTransact::DisposeSession(s);
}

// --- receiving -------------------------------------------------------------------------------------

TEST_F(TransactTest, ReplyInThreePartsCompletesOnlyWithTheLastAndCountsEveryByteOnce) {
    Establish();
    // The first request on a connection gets id 1, which the reply headers below have to repeat.
    TTransactSessionObj* s = UTransact::NewSendSession(t, Tran_GetFileList);
    UTransact::SendSessionData(s, nullptr);
    const QByteArray reply = Block(Field_Data, 2494); // 2500 bytes
    ASSERT_EQ(reply.size(), 2500);
    const int parts[] = {1000, 1000, 500};
    // Each read gives at most 300 bytes, so even a part that is fully there takes several reads.
    link.receiveLimit = 300; // parts arrive in pieces

    QByteArray stream;
    int offset = 0;
    for (int size : parts) {
        // Each header repeats the total of 2500 but gives the size of its own part; the total is
        // how the engine knows that more is to come.
        stream += Header(0, 1, Tran_GetFileList, 1, 0, 2500, uint32_t(size)) + reply.mid(offset, size);
        offset += size;
    }
    // Hand the stream over in small slices; the progress must always equal the data bytes received.
    int dataSeen = 0;
    qsizetype fed = 0;
    while (fed < stream.size()) {
        // 137 matches no header or part size, so the slices of the 2560-byte stream cut headers as
        // well as data.
        const qsizetype n = std::min<qsizetype>(137, stream.size() - fed);
        Feed(stream.mid(fed, n));
        fed += n;
        // This poll reads what was just fed, so it must come before the progress is compared.
        const bool complete = UTransact::IsSessionReceiveComplete(s);
        // Data bytes in what has been fed, less the headers.
        dataSeen = 0;
        // Works the expected progress out anew from the layout. After 1096 bytes the first part
        // has given 1000, and the second 1096 - 1020 - 20 = 56, together 1056.
        qsizetype pos = 0;
        for (int size : parts) {
            // Nothing of this part has come beyond its header, so it and the later parts add no
            // data.
            if (fed <= pos + 20) break;
            dataSeen += int(std::min<qsizetype>(size, fed - pos - 20));
            pos += 20 + size;
        }
        EXPECT_EQ(complete, fed == stream.size());
        EXPECT_EQ(UTransact::GetSessionReceiveTransferedSize(s), unsigned(dataSeen)) << "after " << fed;
    }
    EXPECT_EQ(UTransact::GetSessionReceiveSize(s), 2500u);
    EXPECT_EQ(TakeData(s), reply);
    UTransact::DisposeSession(s);
}

TEST_F(TransactTest, ReplyErrorCodeAndTypeAreReported) {
    Establish();
    TTransactSessionObj* s = UTransact::NewSendSession(t, Tran_Login);
    UTransact::SendSessionData(s, nullptr);
    const QByteArray text = Block(Field_ErrorText, 5);
    // The error number 1 is in the header, while the text comes as an ordinary field; an error
    // reply still completes and can be read like any other.
    Feed(Header(0, 1, Tran_Login, 1, 1, uint32_t(text.size()), uint32_t(text.size())) + text);
    ASSERT_TRUE(UTransact::IsSessionReceiveComplete(s));
    EXPECT_EQ(UTransact::GetSessionReceiveError(s), 1u);
    EXPECT_EQ(UTransact::GetSessionReceiveType(s), Tran_Login);
    EXPECT_EQ(TakeData(s), text);
    TFieldDataPtr again(UFieldData::New());
    UTransact::ReceiveSessionData(s, again.get()); // the bytes were handed over the first time
    EXPECT_EQ(UFieldData::GetFieldCount(again.get()), 0);
    UTransact::DisposeSession(s);
}

TEST_F(TransactTest, ImpossibleHeadersCloseTheConnection) {
    struct Case {
        const char* name;
        uint32_t total, part;
    };
    // 2 MiB is 2097152, so the first two cases are one byte over. In the last, a single part of 10
    // bytes claims to belong to a transaction of 4.
    const Case cases[] = {
        {"part over 2 MiB", 2097153, 2097153},
        {"total over 2 MiB", 2097153, 8},
        {"total 0", 0, 2},
        {"part 0", 2, 0},
        {"parts beyond the total", 4, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransactLink::State state;
        OwnerLog log;
        TTransactObj* conn = TransactInternal::NewWithLink(std::make_unique<ScriptedTransactLink>(&state));
        UTransact::SetMessageHandler(conn, &OwnerLog::Proc, &log);
        ASSERT_EQ(UTransact::GetConnectStatus(conn), 2);
        state.incoming = QByteArray("TRTP\0\0\0\0", 8);
        ASSERT_EQ(UTransact::GetConnectStatus(conn), 3);

        // The body is as long as the header claims, so the refusal is due to the header and not to
        // missing bytes.
        state.incoming += Header(0, 0, Tran_ChatMsg, 5, 0, c.total, c.part) + QByteArray(int(c.part), 'x');
        // A good transaction after the bad header is never delivered.
        state.incoming += Header(0, 0, Tran_ChatMsg, 6, 0, 2, 2) + Hex("0000");
        EXPECT_EQ(UTransact::NewReceiveSession(conn, 0, 0), nullptr);
        // One disconnect, although a second transaction is waiting behind the bad header.
        EXPECT_EQ(state.disconnects, 1);
        EXPECT_FALSE(UTransact::IsConnected(conn));
        // The owner hears of the close through the event loop, not inside the call that found the
        // bad header.
        EXPECT_TRUE(RunUntil([&] { return log.Saw(kTransportMsg_Closed); }));
        // Still nothing after the close: the good transaction must not come through late.
        EXPECT_EQ(UTransact::NewReceiveSession(conn, 0, 0), nullptr);
        UTransact::Dispose(conn);
    }
}

TEST_F(TransactTest, ReplyForADisposedSessionIsDroppedAndTheNextRequestDelivered) {
    Establish();
    TTransactSessionObj* s = UTransact::NewSendSession(t, Tran_GetOnlineUsers);
    UTransact::SendSessionData(s, nullptr);
    UTransact::DisposeSession(s);

    const QByteArray chat = Block(Field_Data, 4, 'a');
    // The engine has no session for this reply any more, but it must still read over its 6 bytes
    // to find the next header.
    Feed(Header(0, 1, Tran_GetOnlineUsers, 1, 0, 6, 6) + Hex("000000000000"));
    // Uses id 1 as well. Requests from the server have their own ids, so this must not be taken
    // for part of the dropped reply.
    Feed(Header(0, 0, Tran_ChatMsg, 1, 0, uint32_t(chat.size()), uint32_t(chat.size())) + chat);

    TTransactSessionObj* in = UTransact::NewReceiveSession(t, 0, 1);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(UTransact::GetSessionReceiveType(in), Tran_ChatMsg);
    EXPECT_EQ(TakeData(in), chat);
    UTransact::DisposeSession(in);
    EXPECT_EQ(UTransact::NewReceiveSession(t, 0, 0), nullptr); // the orphaned reply left nothing behind
    EXPECT_EQ(link.disconnects, 0);
}

TEST_F(TransactTest, IncompleteRequestIsClaimedOnlyOnceAllPartsArrived) {
    Establish();
    const QByteArray block = Block(Field_Data, 94);
    // 60 of 100 bytes: the transaction is known but incomplete, so it must not be handed out even
    // when any type is asked for.
    Feed(Header(0, 0, Tran_ServerMsg, 9, 0, 100, 60) + block.left(60));
    EXPECT_EQ(UTransact::NewReceiveSession(t, 0, 1), nullptr);
    EXPECT_EQ(UTransact::NewReceiveSession(t, Tran_ChatMsg, 0), nullptr); // wrong type
    Feed(Header(0, 0, Tran_ServerMsg, 9, 0, 100, 40) + block.mid(60));
    // The second part, with the same id, brings 60 + 40 = 100, and now the request can be claimed
    // by its type.
    TTransactSessionObj* s = UTransact::NewReceiveSession(t, Tran_ServerMsg, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(TakeData(s), block);
    UTransact::DisposeSession(s);
}

TEST_F(TransactTest, ServerReusingAnIdStartsANewTransactionInsteadOfAppending) {
    Establish();
    const QByteArray first = Block(Field_Data, 3, 'a');
    const QByteArray second = Block(Field_Data, 3, 'x');
    // Both have id 0 and both are fed before either is claimed. The first is already complete, so
    // the second must become a transaction of its own; it also shows that an id of 0 from the
    // server is accepted.
    for (const QByteArray& b : {first, second})
        Feed(Header(0, 0, Tran_ChatMsg, 0, 0, uint32_t(b.size()), uint32_t(b.size())) + b);
    for (const QByteArray& expected : {first, second}) {
        TTransactSessionObj* s = UTransact::NewReceiveSession(t, 0, 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(TakeData(s), expected);
        UTransact::DisposeSession(s);
    }
    EXPECT_EQ(link.disconnects, 0);
}

TEST_F(TransactTest, IncompleteTransactionsMayNotHoldMoreThan16MiB) {
    Establish();
    const uint32_t total = 2097152;
    // One byte short of the announced total, so none of the eight transactions can complete and
    // each stays held.
    const QByteArray body(int(total - 1), '\0');
    for (uint32_t id = 1; id <= 8; ++id)
        Feed(Header(0, 0, Tran_ChatMsg, id, 0, total, total - 1) + body);
    // More than one run of the pump may be needed for 16 MiB, and the check that follows wants the
    // whole stream read.
    PumpAll();
    EXPECT_EQ(link.readPos, link.incoming.size());
    EXPECT_EQ(UTransact::NewReceiveSession(t, 0, 1), nullptr);
    EXPECT_EQ(link.disconnects, 0); // 16 MiB - 8 bytes held
    // 8 * 2097151 = 16777208, which leaves room for just 8 more bytes.
    EXPECT_EQ(t->incompleteHeld, 8 * (total - 1));

    // A transaction that completes at once adds nothing to what is held.
    Feed(Header(0, 0, Tran_ChatMsg, 100, 0, 2, 2) + Hex("0000"));
    TTransactSessionObj* s = UTransact::NewReceiveSession(t, 0, 1);
    ASSERT_NE(s, nullptr);
    UTransact::DisposeSession(s);
    EXPECT_EQ(link.disconnects, 0);

    // Nine bytes would make 16777217, one over 16 MiB. No body is fed, so the header alone must be
    // enough for the engine to give up.
    Feed(Header(0, 0, Tran_ChatMsg, 9, 0, total, 9));
    EXPECT_EQ(UTransact::NewReceiveSession(t, 0, 1), nullptr);
    EXPECT_EQ(link.disconnects, 1);
}

TEST_F(TransactTest, OneRunOfThePumpTakesASliceAndLaterRunsTheRest) {
    Establish();
    // The largest field here, 65530 bytes, makes a block of exactly 65536, and 200 of them are
    // more than a single run takes.
    const QByteArray block = Block(Field_Data, 65530);
    const int count = 200; // about 12.5 MiB
    for (int i = 0; i < count; ++i)
        Feed(Header(0, 0, Tran_ChatMsg, uint32_t(i + 1), 0, uint32_t(block.size()), uint32_t(block.size())) +
             block);
    TransactInternal::Pump(t);
    // The run goes on to at least a full slice but returns before the end, so a fast server cannot
    // hold the event loop for the whole stream.
    EXPECT_GE(link.readPos, qsizetype(TransactInternal::kPumpSlice));
    EXPECT_LT(link.readPos, link.incoming.size());

    int claimed = 0;
    PumpAll();
    while (TTransactSessionObj* s = UTransact::NewReceiveSession(t, 0, 1)) {
        EXPECT_EQ(UTransact::GetSessionReceiveSize(s), uint32_t(block.size()));
        UTransact::DisposeSession(s);
        ++claimed;
    }
    EXPECT_EQ(claimed, count);
    // The records, the receive list and the held bytes must all be back to nothing, or finished
    // transactions would add up over a long connection.
    EXPECT_TRUE(t->records.empty());
    EXPECT_TRUE(t->receiving.empty());
    EXPECT_EQ(t->incompleteHeld, 0u);
}

TEST_F(TransactTest, BacklogTheOwnerHasNotTakenStopsTheReadingUntilItDrains) {
    Establish();
    // A flood of small transactions, far more than the owner may leave waiting.
    const int count = 20000;
    for (int i = 0; i < count; ++i) {
        const QByteArray block = Block(Field_Data, 40, uint8_t(i));
        Feed(Header(0, 0, Tran_ChatMsg, uint32_t(i + 1), 0, uint32_t(block.size()), uint32_t(block.size())) +
             block);
    }
    // Data-arrived notifications keep coming while the owner is busy: the reading stops at the bound.
    for (int i = 0; i < 200; ++i)
        TransactInternal::Pump(t);
    // One transaction on the wire: the 20-byte header and a block of 6 + 40 bytes.
    const qsizetype partBytes = Transact::kHeaderSize + 46;
    // Reading may pass the bound by less than one transaction. The 200 runs above would have read
    // far more if each had added its slice.
    EXPECT_LT(link.readPos, qsizetype(TransactInternal::kMaxWaitingReceive) + partBytes);
    EXPECT_GE(t->waitingHeld, TransactInternal::kMaxWaitingReceive);
    // Nothing has been taken yet, so there is no reason for the engine to announce data by itself.
    EXPECT_EQ(link.dataArrivedPosts, 0);

    // Taking transactions brings the backlog down. Nothing more is read meanwhile; once half of it has gone
    // the engine says data is there, and reading resumes.
    const qsizetype readWhilePaused = link.readPos;
    uint32_t expected = 1;
    while (link.dataArrivedPosts == 0) {
        TTransactSessionObj* s = UTransact::NewReceiveSession(t, 0, 1);
        ASSERT_NE(s, nullptr);
        // The content follows from the id, with the seed one lower. Seeds repeat after 256, so the
        // running count is what shows that none is missing.
        EXPECT_EQ(TakeData(s), Block(Field_Data, 40, uint8_t(expected - 1)));
        UTransact::DisposeSession(s);
        ++expected;
    }
    // Taking sessions during the pause must not read on, or the backlog would stay near its bound.
    EXPECT_EQ(link.readPos, readWhilePaused);
    // Resuming only below half keeps the engine from stopping and starting again for each
    // transaction taken.
    EXPECT_LT(t->waitingHeld, TransactInternal::kMaxWaitingReceive / 2);

    // Everything arrives, in order, and nothing is left held.
    while (TTransactSessionObj* s = UTransact::NewReceiveSession(t, 0, 1)) {
        EXPECT_EQ(TakeData(s), Block(Field_Data, 40, uint8_t(expected - 1)));
        UTransact::DisposeSession(s);
        ++expected;
        // Never more read ahead than the bound allows, however the owner takes them.
        ASSERT_LE(t->waitingHeld,
                  TransactInternal::kMaxWaitingReceive + partBytes + TransactInternal::kWaitingRecordCharge);
    }
    // One notification while the first is not yet handled, however often the reading paused again.
    EXPECT_EQ(link.dataArrivedPosts, 1);
    // `expected` is one past the last id taken, so 20001 means that all 20000 came.
    EXPECT_EQ(expected, uint32_t(count + 1));
    EXPECT_EQ(link.readPos, link.incoming.size());
    EXPECT_EQ(t->waitingHeld, 0u);
}

TEST_F(TransactTest, SessionTimerFailsTheNextPoll) {
    Establish();
    TTransactSessionObj* s = UTransact::NewSendSession(t, Tran_GetOnlineUsers);
    UTransact::SetSessionTimeout(s, 20);
    EXPECT_FALSE(UTransact::IsSessionReceiveComplete(s)); // the timer starts only once the request is sent
    UTransact::SendSessionData(s, nullptr);
    ASSERT_TRUE(RunUntil([&] { return link.wakeUps > 0; }));
    // As with the handshake, the expired timer only wakes the owner; the session's next poll
    // throws.
    ExpectError([&] { UTransact::IsSessionReceiveComplete(s); }, 8, 111);
    UTransact::DisposeSession(s);
}

TEST_F(TransactTest, NotificationsAreForwardedLaterWithTheConnectionAsObject) {
    Establish();
    Feed(Header(0, 0, Tran_ChatMsg, 3, 0, 2, 2) + Hex("0000"));
    // Stands for the transport reporting new data: the engine reads at once but only queues the
    // owner's message.
    TransactInternal::HandleStreamMessage(t, kTransportMsg_DataArrived);
    EXPECT_TRUE(owner.messages.empty());           // never inside the call
    EXPECT_EQ(link.readPos, link.incoming.size()); // but the data was pumped at once
    ASSERT_TRUE(RunUntil([&] { return !owner.messages.empty(); }));
    // The owner is given the engine as the object, not the transport beneath it, and the message
    // number is passed on as 100.
    EXPECT_EQ(owner.messages.front(), std::make_pair(static_cast<void*>(t), 100ul));

    // Whatever is still queued when the connection goes away is dropped.
    TransactInternal::HandleStreamMessage(t, kTransportMsg_ReadyToSend);
    UTransact::Dispose(t);
    // Keeps TearDown from disposing of the same engine again.
    t = nullptr;
    // Cleared before the events run, so any entry found afterwards must come from the message that
    // was still queued.
    owner.messages.clear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(owner.messages.empty());
}

TEST_F(TransactTest, NullObjectsAreBadArguments) {
    ExpectError([] { UTransact::GetConnectStatus(nullptr); }, 1, 2);
    ExpectError([] { UTransact::NewSendSession(nullptr, 1); }, 1, 2);
    ExpectError([] { UTransact::IsSessionReceiveComplete(nullptr); }, 1, 2);
    ExpectError([] { UTransact::SendTransaction(nullptr, 1, nullptr); }, 1, 2);
    // Unlike the calls above, these three accept null and do nothing, so clean-up code can call
    // them without a test.
    UTransact::Dispose(nullptr);
    UTransact::DisposeSession(nullptr);
    UTransact::Disconnect(nullptr);
}

// --- cipher ----------------------------------------------------------------------------------------

// The server's side of a secured connection: the test peer's cipher, fed whole parts.
class ServerCipher {
public:
    ServerCipher(const QByteArray& sessionKey, const QByteArray& password)
        : mCipher(std::make_unique<VTBlowfish>(), std::make_unique<VTSha1>(), sessionKey, password) {}

    // The cipher moves on with each part, so parts have to be encoded in the order in which they
    // are fed and none may be left out.
    QByteArray EncodePart(const QByteArray& header, const QByteArray& data) {
        QByteArray part = header + data;
        mCipher.EncodePart(part);
        return part;
    }

    // Deciphers one part from the front of `stream`; returns its header's key-change count.
    uint8_t DecodePart(QByteArray& stream, QByteArray& header, QByteArray& data) {
        header = stream.left(PeerWire::kHeaderSize);
        // The header comes first, because the size of the data is itself enciphered and can only
        // be read from offset 16 afterwards.
        mCipher.DecodeHeader(header.data());
        const uint32_t part = PeerWire::ReadU32(header.constData() + 16);
        data = stream.mid(PeerWire::kHeaderSize, int(part));
        stream.remove(0, PeerWire::kHeaderSize + int(part));
        // The key-change count is the header's first byte, and the data must be deciphered with it
        // or the two sides fall out of step from here on.
        const uint8_t changes = uint8_t(header[0]);
        mCipher.DecodeData(data.data(), int(data.size()), changes);
        return changes;
    }

private:
    PeerWire::ServerCipher mCipher;
};

class TransactCipherTest : public TransactTest {
protected:
    void SetUp() override {
        TransactTest::SetUp();
        // The handshake runs before the cipher is installed, so it goes in the clear.
        Establish();
        for (int i = 0; i < 32; ++i)
            sessionKey.append(char(0x40 + i));
        gCrypt = new VTCrypt;
        // The engine's side gets the same session key and password as the server's cipher below.
        // The two keep separate states that match only while both handle the same parts in the
        // same order.
        gCrypt->Init(new VTBlowfish, new VTSha1, DataBuffer(sessionKey.constData(), 32),
                     DataBuffer(password.constData(), uint32_t(password.size())), true);
        server = std::make_unique<ServerCipher>(sessionKey, password);
    }

    QByteArray sessionKey;
    QByteArray password = "hunter2";
    std::unique_ptr<ServerCipher> server;
};

TEST_F(TransactCipherTest, KeyChangeCountInAReceivedPartIsAppliedAfterTwoBytes) {
    // Count 5 in a multi-byte part, a 1-byte part with count 3 (the key still changes after the byte it
    // has), count 0, and a full-range count of 255; the streams must stay in step through all of them.
    const QByteArray a = Block(Field_Data, 40, 1), c = Block(Field_Data, 30, 7), d = Block(Field_Data, 9, 3);
    // The first header field, otherwise 0 in these tests, carries the key-change count.
    Feed(server->EncodePart(Header(5, 0, Tran_ChatMsg, 1, 0, uint32_t(a.size()), uint32_t(a.size())), a));
    // One transaction of 2 bytes in two parts of 1 byte. Its two zero bytes form an empty block,
    // and the part is too short for the usual change point after two bytes.
    Feed(server->EncodePart(Header(3, 0, Tran_ServerMsg, 2, 0, 2, 1), Hex("00")));
    Feed(server->EncodePart(Header(0, 0, Tran_ServerMsg, 2, 0, 2, 1), Hex("00")));
    Feed(server->EncodePart(Header(0, 0, Tran_ChatMsg, 3, 0, uint32_t(c.size()), uint32_t(c.size())), c));
    Feed(server->EncodePart(Header(255, 0, Tran_ChatMsg, 4, 0, uint32_t(d.size()), uint32_t(d.size())), d));

    const std::pair<uint16_t, QByteArray> expected[] = {
        {Tran_ChatMsg, a}, {Tran_ServerMsg, Hex("0000")}, {Tran_ChatMsg, c}, {Tran_ChatMsg, d}};
    for (const auto& [type, block] : expected) {
        TTransactSessionObj* s = UTransact::NewReceiveSession(t, 0, 1);
        ASSERT_NE(s, nullptr);
        // A slip in the key stream would garble the later headers first, so type and content are
        // checked for each transaction in turn.
        EXPECT_EQ(UTransact::GetSessionReceiveType(s), type);
        EXPECT_EQ(TakeData(s), block);
        UTransact::DisposeSession(s);
    }
    EXPECT_EQ(link.disconnects, 0);
}

TEST_F(TransactCipherTest, SentPartsCarryKeyChangesTheServerCanFollow) {
    // A fixed random state makes the choice of key changes the same on each run, so the bounds on
    // their number cannot fail by chance.
    VTRand::State fixed{};
    for (int i = 0; i < 20; ++i)
        fixed.pool[i] = uint8_t(i * 13);
    VTRand::SetState(fixed);

    int changed = 0;
    for (int i = 0; i < 200; ++i) {
        TFieldDataPtr fields(UFieldData::New());
        // Block() adds a 6-byte block header that AddField writes by itself, so it is cut off
        // here. The lengths run from 1 to 50, which covers parts shorter than the change point.
        const QByteArray text = Block(Field_Data, 1 + i % 50, uint8_t(i)).mid(6);
        UFieldData::AddField(fields.get(), Field_Data, text);
        UTransact::SendTransaction(t, Tran_ChatSend, fields.get());
    }
    QByteArray stream = link.outgoing;
    for (uint32_t i = 0; i < 200; ++i) {
        QByteArray header, data;
        const uint8_t c = server->DecodePart(stream, header, data);
        // The engine picks counts up to 63, although a received part may carry as many as 255.
        EXPECT_LE(c, 63);
        changed += c != 0;
        const QByteArray text = Block(Field_Data, 1 + int(i) % 50, uint8_t(i));
        // The first byte is left out because it holds the random count; the other 19 bytes must
        // match exactly.
        EXPECT_EQ(header.mid(1),
                  Header(0, 0, Tran_ChatSend, i + 1, 0, uint32_t(text.size()), uint32_t(text.size())).mid(1));
        EXPECT_EQ(data, text) << "part " << i;
    }
    // The 200 parts must use up the stream, with nothing written besides them.
    EXPECT_TRUE(stream.isEmpty());
    // About 3 parts in 16 change the key.
    EXPECT_GT(changed, 10);
    EXPECT_LT(changed, 80);
}

TEST_F(TransactCipherTest, WrongKeysReadAsImpossibleHeadersAndClose) {
    // The session key is right and only the password differs, so the password must matter to the
    // keys in use.
    ServerCipher stranger(sessionKey, "not the password");
    const QByteArray b = Block(Field_Data, 10);
    Feed(stranger.EncodePart(Header(0, 0, Tran_ChatMsg, 1, 0, uint32_t(b.size()), uint32_t(b.size())), b));
    // The wrongly deciphered header shows impossible sizes, so the engine closes instead of
    // waiting for data or handing out garbage.
    EXPECT_EQ(UTransact::NewReceiveSession(t, 0, 0), nullptr);
    EXPECT_EQ(link.disconnects, 1);
}

} // namespace
