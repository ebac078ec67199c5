// The HTTP tunnel: chunk framing and reading, and the tunnel transport against the test peer's tunnel server.

#include "EventLoopSupport.h"
#include "base/SError.h"
#include "peer/HttpTunnelServer.h"
#include "protocol/HttpTunnelChunks.h"
#include "protocol/TransportAddress.h"
#include "protocol/UHttpTransport.h"
#include "protocol/UTransport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace EventLoopSupport;

// Takes ints so that values above 127, such as 0xDC, can be listed without casts; each is narrowed
// to one byte, and zeros are kept, which a plain string literal would end at.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out += char(v);
    return out;
}

using Step = HttpTunnel::ChunkReader::Step;

// Feeds `stream` to a reader `piece` bytes at a time; returns the data it delivered and the last step.
std::pair<QByteArray, Step> readAll(const QByteArray& stream, int piece) {
    HttpTunnel::ChunkReader reader;
    QByteArray data;
    Step step = Step::NeedMore;
    QByteArray pending;
    // The bound includes the end of the stream, so when the piece size divides the length there is
    // one more round with an empty piece: 18 bytes in pieces of 2 give positions 0 to 18. A closed
    // reader ends the loop early.
    for (qsizetype pos = 0; pos <= stream.size() && step != Step::Closed; pos += piece) {
        pending += stream.mid(pos, piece);
        // The source covers the bytes of `pending`, so `pending` stays unchanged until the inner
        // loop is over and Available() has been asked.
        HttpTunnel::MemorySource source(reinterpret_cast<const uint8_t*>(pending.constData()),
                                        static_cast<unsigned long>(pending.size()));
        for (;;) {
            step = reader.Advance(source);
            if (step != Step::Data) break;
            // Smaller than the longest test chunk on purpose: the 7 bytes "defghij" need at least
            // two reads, so a chunk is also taken in parts.
            char out[5];
            const unsigned long n = reader.ReadData(source, out, sizeof out);
            // The reader may stand inside a data chunk whose bytes have not come yet. Without this
            // exit the loop would spin on Step::Data for ever.
            if (n == 0) break;
            data.append(out, qsizetype(n));
        }
        // What the reader left unread goes in front of the next piece; what it took, such as part
        // of a header, must not be offered twice.
        pending = pending.right(qsizetype(source.Available()));
    }
    return {data, step};
}

// Keeps the message numbers in the order they arrive. In the tests below 105 comes with the
// established connection, 103 with its end and 100 with received data.
struct Recorder {
    std::vector<unsigned long> messages;
    // Static so that it fits the handler's plain function pointer; the context is the Recorder
    // itself, which must therefore stay alive as long as the transport can report to it.
    static void Proc(void* context, void*, unsigned long msg, const void*, unsigned long) {
        static_cast<Recorder*>(context)->messages.push_back(msg);
    }
    int Count(unsigned long msg) const { return int(std::count(messages.begin(), messages.end(), msg)); }
};

} // namespace

TEST(HttpTunnelChunks, FramingAndPaddingRule) {
    // Type and length are each four bytes, highest byte first, and the length leaves out the 8
    // header bytes.
    EXPECT_EQ(HttpTunnel::ChunkHeader(1, 20), bytes({0, 0, 0, 1, 0, 0, 0, 20}));
    EXPECT_EQ(HttpTunnel::EndChunk(), QByteArray(8, '\0'));
    // The argument is the size of the whole chunk, header included, so 14308 gives a length field
    // of 14308 - 8 = 14300, or 0x37DC.
    const QByteArray padding = HttpTunnel::PaddingChunk(14308);
    ASSERT_EQ(padding.size(), 14308);
    EXPECT_EQ(padding.left(8), bytes({0, 0, 0, 2, 0, 0, 0x37, 0xDC})); // 14300 filler bytes
    EXPECT_EQ(padding.mid(8), QByteArray(14300, '\0'));

    // `piece` is the size of what is written with its chunk header; `padding` is the size of the
    // whole padding chunk that must follow, or 0 for none.
    struct Case {
        unsigned long piece;
        unsigned long padding;
    };
    // A piece and its padding fill one block of 14336 bytes: 28 + 14308 and 150 + 14186 both give
    // that. A gap of 8 bytes or less holds no filler, so 14336 - 14328 = 8 gives none, while a gap
    // of 9 gives one filler byte.
    const Case cases[] = {
        {8 + 20, 14308}, // a 20-byte send
        {8 + 14320, 0},  // 14320 data bytes: the padding would be a bare header
        {8 + 14319, 9},  // one byte less: a 9-byte padding chunk
        {8 + 30000, 0},  // larger than a block
        {150, 14186},    // request headers
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpTunnel::PaddingFor(c.piece), c.padding) << c.piece;
}

TEST(HttpTunnelChunks, ResponseHeaderSearch) {
    struct Case {
        const char* what;
        QByteArray text;
        // The offset just behind the empty line, where the body starts, or -1 while no end is
        // found.
        long end;
    };
    // The long line has 8 + 240 = 248 characters before its CR LF. The whole header is 269 bytes,
    // so its acceptance also shows that the limit of 256 counts per line and not for the header.
    const QByteArray longLine = "HTTP/1.0 200 OK\r\nX-Long: " + QByteArray(240, 'a') + "\r\n\r\n";
    const Case cases[] = {
        {"plain", "HTTP/1.0 200 OK\r\nContent-Type: vantrel/protocol\r\n\r\nBODY", 51},
        {"empty header", "\r\nBODY", 2},
        {"ends before the empty line", "HTTP/1.0 200 OK\r\nA: b\r\n", -1},
        {"line without CR LF within 256 bytes", "HTTP/1.0 200 OK" + QByteArray(300, 'x') + "\r\n\r\n", -1},
        {"long line still within 256 bytes", longLine, long(longLine.size())},
        {"bare LF is not a line end", "HTTP/1.0 200 OK\n\n", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpTunnel::FindHeaderEnd(reinterpret_cast<const uint8_t*>(c.text.constData()),
                                            static_cast<unsigned long>(c.text.size())),
                  c.end)
            << c.what;
    // The same header with 20 more characters: 268 before the CR LF, past the limit, so the empty
    // line behind it must not be found.
    const QByteArray over = "HTTP/1.0 200 OK\r\nX-Long: " + QByteArray(260, 'a') + "\r\n\r\n";
    EXPECT_EQ(HttpTunnel::FindHeaderEnd(reinterpret_cast<const uint8_t*>(over.constData()),
                                        static_cast<unsigned long>(over.size())),
              -1);
}

TEST(HttpTunnelChunks, ReaderSkipsPaddingAndStopsAtTheEnd) {
    QByteArray stream;
    // Eight header bytes and five of filler, placed first so that the reader has to skip before it
    // has delivered anything.
    stream += HttpTunnel::PaddingChunk(13);
    stream += HttpTunnel::ChunkHeader(1, 3) + "abc";
    // A data chunk of length 0 is legal and must neither end the stream nor stall the reader.
    stream += HttpTunnel::ChunkHeader(1, 0);
    // A padding chunk may be a bare header with no filler at all.
    stream += HttpTunnel::PaddingChunk(8);
    stream += HttpTunnel::ChunkHeader(1, 7) + "defghij";
    stream += HttpTunnel::EndChunk();
    stream += HttpTunnel::ChunkHeader(1, 3) + "xyz"; // after the end: never read
    // Pieces of 1 and 3 split headers and data at odd places, 8 is exactly one header, and 1000
    // holds the whole 74-byte stream at once. The outcome must not depend on the split.
    for (int piece : {1, 3, 8, 1000}) {
        SCOPED_TRACE(piece);
        const auto [data, step] = readAll(stream, piece);
        EXPECT_EQ(data, QByteArray("abcdefghij"));
        EXPECT_EQ(step, Step::Closed);
    }
    // A chunk of type 7, which is neither end, data nor padding, closes the stream just as the end
    // chunk does, but the data in front of it is still delivered.
    const auto [data, step] =
        readAll(HttpTunnel::ChunkHeader(1, 2) + "ok" + HttpTunnel::ChunkHeader(7, 0), 2);
    EXPECT_EQ(data, QByteArray("ok"));
    EXPECT_EQ(step, Step::Closed);

    // A partly read header reports how many bytes it still needs.
    HttpTunnel::ChunkReader reader;
    // Three of the eight header bytes are given, so 8 - 3 = 5 are missing.
    const QByteArray part = HttpTunnel::ChunkHeader(1, 5).left(3);
    HttpTunnel::MemorySource source(reinterpret_cast<const uint8_t*>(part.constData()), 3);
    EXPECT_EQ(reader.Advance(source), Step::NeedMore);
    EXPECT_EQ(reader.HeaderMissing(), 5u);
}

TEST(HttpTunnelChunks, EndlessPaddingIsSkippedInBoundedSteps) {
    // Padding that keeps coming must not keep the reader (and the event loop) busy in one call.
    const unsigned long padding = 4 * HttpTunnel::kMaxPaddingSkip;
    const QByteArray stream = HttpTunnel::PaddingChunk(padding) + HttpTunnel::ChunkHeader(1, 2) + "ok";
    HttpTunnel::MemorySource source(reinterpret_cast<const uint8_t*>(stream.constData()),
                                    static_cast<unsigned long>(stream.size()));
    HttpTunnel::ChunkReader reader;
    int calls = 0;
    Step step = Step::NeedMore;
    // NeedMore is returned here although the source still has bytes, so the caller has to call
    // again. The limit of 100 turns a reader that makes no progress into a failure instead of a
    // hang.
    while (step == Step::NeedMore && calls < 100) {
        const unsigned long before = source.Available();
        step = reader.Advance(source);
        ++calls;
        // One call may take a full skip and one chunk header, but no more; `before` has to be read
        // ahead of the call to measure that.
        EXPECT_LE(before - source.Available(), HttpTunnel::kMaxPaddingSkip + HttpTunnel::kChunkHeaderSize);
    }
    EXPECT_EQ(step, Step::Data);
    // The padding is four times the largest skip, so fewer than four calls would mean that one of
    // them went past its bound.
    EXPECT_GE(calls, 4);
    char out[2];
    EXPECT_EQ(reader.ReadData(source, out, sizeof out), 2u);
    EXPECT_EQ(QByteArray(out, 2), QByteArray("ok"));
}

TEST(HttpTunnelChunks, TunnelIdText) {
    SGUID guid;
    // Gives 0x00, 0x11 and so on to 15 * 17 = 0xFF, so each byte shows as a doubled digit and a
    // swapped byte order in any group would be seen.
    for (int i = 0; i < 16; ++i)
        guid.bytes[i] = uint8_t(i * 17);
    EXPECT_EQ(UGUID::ToText(guid), QByteArray("00112233-4455-6677-8899-AABBCCDDEEFF"));
    // Two generated ids must differ, since the id is what ties a POST and a GET to one tunnel.
    EXPECT_NE(UGUID::ToText(UGUID::Generate()), UGUID::ToText(UGUID::Generate()));
}

// Runs a real tunnel transport against the test peer's server on this machine. A test makes `t`,
// usually through Connect(), then acts on one end and lets waitUntil turn the event loop until the
// other end shows the effect.
class HttpTunnelTransport : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        // A proxy set in the environment of the machine must not come between the transport and
        // the local server.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        // The timing is static and so shared by the tests; it is reset here and in TearDown so
        // that short times set by one test do not reach the next.
        UHttpTransport::SetTimingForTesting(0, 0, 0);
        ASSERT_TRUE(server.Listen());
        // Connected before any client starts, so the first tunnel cannot be missed. `tunnel` is
        // null until the server announces it.
        QObject::connect(&server, &HttpTunnelServer::newTunnel, &server,
                         [this](HttpTunnelConnection* c) { tunnel = c; });
    }
    void TearDown() override {
        // Disposed while `rec` and `server` still exist, because the transport's handler points at
        // `rec`. A test that makes its own transports leaves `t` null.
        UTransport::Dispose(t);
        UHttpTransport::SetTimingForTesting(0, 0, 0);
    }

    // Connects a tunnel to the server and waits until both sides have it.
    void Connect() {
        t = UTransport::New(1, false, 0);
        // Set before StartConnect so that the message for the established connection cannot be
        // lost.
        UTransport::SetMessageHandler(t, Recorder::Proc, &rec);
        const QByteArray address = TransportAddress::MakeIPRecord({127, 0, 0, 1}, server.Port());
        UTransport::StartConnect(t, address.constData(), static_cast<unsigned long>(address.size()), 0);
        // StartConnect returns before anything is established: the status is 2 now and becomes 3
        // once the event loop has run.
        EXPECT_EQ(UTransport::GetConnectStatus(t), 2);
        // The client's message and the server's signal are separate events, so both are awaited. A
        // failed ASSERT leaves this helper only, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(waitUntil([&] { return rec.Count(105) == 1 && tunnel; }));
        EXPECT_EQ(UTransport::GetConnectStatus(t), 3);
        EXPECT_TRUE(UTransport::IsConnected(t));
    }

    // Collects until at least `count` bytes are there. After `ms` it returns what it has, so the
    // caller's comparison fails and shows the partial data; the last read may also bring more than
    // `count`.
    QByteArray ReadClient(qsizetype count, int ms = 5000) {
        QByteArray got;
        waitUntil(
            [&] {
                char buffer[4096];
                const unsigned long n = UTransport::Receive(t, buffer, sizeof buffer);
                got.append(buffer, qsizetype(n));
                return got.size() >= count;
            },
            ms);
        return got;
    }

    HttpTunnelServer server;
    HttpTunnelConnection* tunnel = nullptr;
    TTransportObj* t = nullptr;
    Recorder rec;
};

TEST_F(HttpTunnelTransport, RequestsAndUpstreamFramingAreExact) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const QByteArray id = tunnel->TunnelId();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
            .match(QString::fromLatin1(id))
            .hasMatch());
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.Port());
    // The request line carries the full URL, and the very large Content-Length keeps the POST open
    // while chunks are sent in its body. The text is compared whole, so the order of the header
    // lines counts too.
    const QByteArray post = "POST http://" + host + "/" + id +
                            " HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\nHost: " + host +
                            "\r\nContent-Length: 999999999\r\nContent-Type: vantrel/protocol\r\n\r\n";
    // The GET names the same id as the POST, and that is how the two connections become one
    // tunnel.
    const QByteArray get = "GET http://" + host + "/" + id +
                           " HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\nHost: " + host +
                           "\r\nAccept: vantrel/protocol\r\n\r\n";
    EXPECT_EQ(tunnel->LastPostRequest(), post);
    EXPECT_EQ(tunnel->LastGetRequest(), get);

    // The headers are padded up to one block, then three idle blocks follow.
    ASSERT_TRUE(waitUntil([&] { return tunnel->ReceivedChunks().size() >= 4; }));
    auto chunks = tunnel->ReceivedChunks();
    EXPECT_EQ(chunks[0].type, 2u);
    // The request headers count towards the first block, so the padding chunk fills what they
    // leave, less its own 8-byte header.
    EXPECT_EQ(chunks[0].length, uint32_t(14336 - post.size() - 8));
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(chunks[i].type, 2u);
        EXPECT_EQ(chunks[i].length, 14328u);
    }
    // The body leaves out the request headers but includes the chunk headers: the rest of the
    // first block, then three full blocks of 8 + 14328 bytes.
    EXPECT_EQ(tunnel->PostBodyBytes().size(), 14336 - post.size() + 3 * 14336);

    UTransport::Send(t, "twenty bytes of data", 20);
    // The data and its padding are two chunks, which take the count from 4 to 6: 28 bytes framed,
    // then 14308 to fill the block.
    ASSERT_TRUE(waitUntil([&] { return tunnel->ReceivedChunks().size() >= 6; }));
    chunks = tunnel->ReceivedChunks();
    EXPECT_EQ(chunks[4].type, 1u);
    EXPECT_EQ(chunks[4].length, 20u);
    EXPECT_EQ(chunks[5].type, 2u);
    EXPECT_EQ(chunks[5].length, 14300u); // a 14308-byte padding chunk
    // Reading from the tunnel gives the payload alone; neither padding nor framing may show up in
    // it.
    EXPECT_EQ(tunnel->readAll(), QByteArray("twenty bytes of data"));

    // Framed, this is 14328 bytes and leaves 8 in the block, just a bare header, so no padding
    // chunk may follow.
    const QByteArray block(14320, 'b');
    UTransport::Send(t, block.constData(), 14320);
    ASSERT_TRUE(waitUntil([&] { return tunnel->bytesAvailable() == 14320; }));
    // Gives an unwanted padding chunk time to arrive before the count is checked.
    spin(300); // well within the idle flush time
    chunks = tunnel->ReceivedChunks();
    ASSERT_EQ(chunks.size(), 7);
    EXPECT_EQ(chunks[6].type, 1u);
    EXPECT_EQ(chunks[6].length, 14320u);
}

TEST_F(HttpTunnelTransport, AddressesThatWouldRewriteTheRequestAreRefused) {
    t = UTransport::New(1, false, 0);
    // The host goes into the request text: CR LF would start a header line of its own, a space
    // would split the request line and a slash would change the path.
    for (const char* text : {"evil.example\r\nX-Injected: 1", "host name", "host/path"}) {
        SCOPED_TRACE(text);
        const QByteArray address = TransportAddress::MakeNameRecord(text, 80);
        try {
            UTransport::StartConnect(t, address.constData(), static_cast<unsigned long>(address.size()), 0);
            ADD_FAILURE() << "accepted";
        } catch (const SError& e) {
            EXPECT_EQ(e.errClass, 8);
            EXPECT_EQ(e.code, 101);
        }
    }
    // A refused address leaves the transport unconnected with status 1, which is also why the loop
    // can use one transport for the three texts.
    EXPECT_EQ(UTransport::GetConnectStatus(t), 1);
}

TEST_F(HttpTunnelTransport, IdleTunnelSendsPaddingAfterASendAndThenPeriodically) {
    // Set before Connect so that the new tunnel starts with the short idle times and the padding
    // comes within the waits below.
    UHttpTransport::SetTimingForTesting(0, 150, 400);
    ASSERT_NO_FATAL_FAILURE(Connect());
    UTransport::Send(t, "x", 1);
    // At least four chunks from connecting, the one-byte data chunk and its padding; the
    // comparison is >= because idle blocks may already have joined them.
    ASSERT_TRUE(waitUntil([&] { return tunnel->ReceivedChunks().size() >= 6; }));
    const qsizetype afterSend = tunnel->ReceivedChunks().size();
    // Waiting for two more chunks shows that the padding repeats and is not sent just once.
    ASSERT_TRUE(waitUntil([&] { return tunnel->ReceivedChunks().size() >= afterSend + 2; }, 3000));
    const auto chunks = tunnel->ReceivedChunks();
    for (qsizetype i = afterSend; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, 2u);
        EXPECT_EQ(chunks[i].length, 14328u);
    }
}

TEST_F(HttpTunnelTransport, SendsQueuedWhileConnectingGoOutOnceEstablished) {
    t = UTransport::New(1, false, 0);
    UTransport::SetMessageHandler(t, Recorder::Proc, &rec);
    // Nothing is connected yet, so the bytes have to be kept. Connect() is not used here because
    // it returns only with the tunnel established.
    UTransport::Send(t, "early", 5);
    const QByteArray address = TransportAddress::MakeNameRecord("127.0.0.1", server.Port());
    UTransport::StartConnect(t, address.constData(), static_cast<unsigned long>(address.size()), 0);
    UTransport::Send(t, "-bird", 5);
    // Counts the payload of both sends, 5 + 5, without the chunk headers they will get later.
    EXPECT_EQ(UTransport::GetUnsentSize(t), 10u);
    EXPECT_FALSE(UTransport::IsReadyToSend(t));
    // `tunnel` is tested first because the server has not announced it in the early rounds.
    ASSERT_TRUE(waitUntil([&] { return tunnel && tunnel->bytesAvailable() == 10; }));
    EXPECT_EQ(tunnel->readAll(), QByteArray("early-bird"));
    EXPECT_EQ(rec.Count(105), 1);
}

TEST_F(HttpTunnelTransport, DownstreamDataAndWatermarkWithinAChunk) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    tunnel->write(QByteArray(12, 'a'));
    ASSERT_TRUE(waitUntil([&] { return rec.Count(100) >= 1 && UTransport::GetReceiveSize(t) == 12; }));
    EXPECT_FALSE(UTransport::IsReadyToReceive(t, 20)); // only 12 bytes left in this chunk
    EXPECT_TRUE(UTransport::IsReadyToReceive(t, 12));
    EXPECT_EQ(ReadClient(12), QByteArray(12, 'a'));

    tunnel->write(QByteArray(30, 'c'));
    // One chunk of 30 bytes satisfies a watermark of 20, which the 12-byte chunk could not.
    ASSERT_TRUE(waitUntil([&] { return UTransport::IsReadyToReceive(t, 20); }));
    void* buffer = nullptr;
    unsigned long size = 0;
    // Hands over what is left of the chunk, 30 bytes, in a buffer that the caller then owns and
    // has to give back with DisposeBuffer.
    ASSERT_TRUE(UTransport::ReceiveBuffer(t, buffer, size));
    EXPECT_EQ(QByteArray(static_cast<char*>(buffer), qsizetype(size)), QByteArray(30, 'c'));
    UTransport::DisposeBuffer(buffer);
}

TEST_F(HttpTunnelTransport, EndChunkFromTheServerClosesTheTunnel) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    tunnel->write("data");
    // SendRaw puts the bytes out as they are, where write() would wrap them in a data chunk. The
    // data sent just before the end chunk must still reach the client.
    tunnel->SendRaw(HttpTunnel::EndChunk());
    EXPECT_EQ(ReadClient(4), QByteArray("data"));
    ASSERT_TRUE(waitUntil([&] { return rec.Count(103) == 1; }));
    EXPECT_FALSE(UTransport::IsConnected(t));
}

TEST_F(HttpTunnelTransport, DisconnectSendsEndChunkAndTheClosingAnswer) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    UTransport::Disconnect(t);
    ASSERT_TRUE(waitUntil([&] { return tunnel->ClientEnded() && tunnel->GetChannelTrailer().size() >= 99; }));
    EXPECT_EQ(tunnel->ReceivedChunks().last().type, 0u);
    // The closing answer announces 8 bytes of content, and those are eight zeros, the same bytes
    // as an end chunk.
    EXPECT_EQ(tunnel->GetChannelTrailer(),
              QByteArray("HTTP/1.0 302 Found\r\nConnection: close\r\n"
                         "Content-Length: 8\r\nContent-Type: vantrel/protocol\r\n\r\n") +
                  QByteArray(8, '\0'));
    ASSERT_TRUE(waitUntil([&] { return rec.Count(103) == 1; }));
    EXPECT_FALSE(UTransport::IsConnected(t));
}

TEST_F(HttpTunnelTransport, DroppedChannelsAreReopenedUnseen) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const QByteArray id = tunnel->TunnelId();

    tunnel->DropPostChannel();
    // Sent before the event loop has run, so the client cannot yet have acted on the loss; the
    // bytes must still go out on the second POST.
    UTransport::Send(t, "sent while the POST was lost", 28);
    ASSERT_TRUE(waitUntil([&] { return tunnel->PostRequestCount() == 2 && tunnel->bytesAvailable() == 28; }));
    // The new POST carries the old id, without which the server could not join it to the existing
    // tunnel.
    EXPECT_TRUE(tunnel->LastPostRequest().contains("/" + id + " HTTP/1.0"));
    EXPECT_EQ(tunnel->readAll(), QByteArray("sent while the POST was lost"));

    tunnel->DropGetChannel();
    // Written while the tunnel has no GET connection; the bytes must come through the second one.
    tunnel->write("written while the GET was lost");
    EXPECT_EQ(ReadClient(30), QByteArray("written while the GET was lost"));
    EXPECT_EQ(tunnel->GetRequestCount(), 2);

    // Leaves time for a late message, since the next checks are that none came: no close, and no
    // second report of a connection.
    spin(100);
    EXPECT_EQ(rec.Count(103), 0);
    EXPECT_EQ(rec.Count(105), 1);
    EXPECT_TRUE(UTransport::IsConnected(t));
}

TEST_F(HttpTunnelTransport, DataHeldByALostReceiveChannelIsDeliveredFirst) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    tunnel->write("kept across");
    tunnel->CloseGetChannel();
    ASSERT_TRUE(waitUntil([&] { return rec.Count(100) >= 1; }));
    // The bytes wait in the channel when it closes; the new channel must not lose them.
    ASSERT_TRUE(UTransport::IsReadyToReceive(t, 11));
    // Waits until the server holds the second GET, so that the next write goes out on the new
    // channel and the order of old and new bytes is really put to the test.
    ASSERT_TRUE(waitUntil([&] { return tunnel->GetRequestCount() == 2 && tunnel->HasGetChannel(); }));
    tunnel->write(" the reopening");
    EXPECT_EQ(ReadClient(25), QByteArray("kept across the reopening"));
    EXPECT_EQ(rec.Count(103), 0);
}

TEST_F(HttpTunnelTransport, UnsentDataOfALostPostIsNotFramedTwice) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(waitUntil([&] { return tunnel->ReceivedChunks().size() >= 4; }));
    // With the server no longer reading, TCP fills up and the unsent data piles up in the client.
    tunnel->PausePostReading(true);
    // One value throughout, so that any chunk header byte that slips into the payload stands out.
    const QByteArray block(1 << 20, char(0xAA));
    // At most 40 sends of 1 MiB, with the event loop run between them; it stops once 4 MiB are
    // unsent, however much the system's own buffers take.
    for (int i = 0; i < 40 && UTransport::GetUnsentSize(t) < (4u << 20); ++i) {
        UTransport::Send(t, block.constData(), static_cast<unsigned long>(block.size()));
        spin(20);
    }
    ASSERT_GE(UTransport::GetUnsentSize(t), 4u << 20) << "the send channel never backed up";
    const qsizetype before = tunnel->bytesAvailable();
    // Dropped while reading is still paused. The other order would let the server drain the
    // backlog that has to survive the loss.
    tunnel->DropPostChannel();
    tunnel->PausePostReading(false);
    ASSERT_TRUE(waitUntil([&] { return tunnel->PostRequestCount() == 2; }));
    // Marks the end of the stream, so the wait below knows when the kept data has arrived.
    UTransport::Send(t, "END!", 4);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Peek only what is there: a peek of a fixed huge size allocates that much on every poll.
            const qint64 available = tunnel->bytesAvailable();
            return available > before && tunnel->peek(available).endsWith("END!");
        },
        20000));
    const QByteArray got = tunnel->readAll();
    const QByteArray payload = got.left(got.size() - 4);
    // A lower bound and not the full total, because bytes already passed to the lost connection
    // may be gone.
    EXPECT_GE(payload.size(), 4 << 20) << "the unsent data was not kept";
    EXPECT_EQ(payload.count(char(0xAA)), payload.size()) << "framing bytes inside the delivered data";
    EXPECT_EQ(rec.Count(103), 0);
}

namespace {

// A server that answers a GET with the given pieces, some time apart, and ignores the POST.
struct RawTunnelServer {
    QTcpServer server;
    std::vector<QTcpSocket*> sockets;
    explicit RawTunnelServer(std::vector<QByteArray> pieces) {
        // No port is given, so the system picks a free one, which the test reads with
        // serverPort().
        server.listen(QHostAddress::LocalHost);
        // The pieces are captured by value because the constructor's argument is gone when a
        // connection arrives.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, pieces] {
            QTcpSocket* socket = server.nextPendingConnection();
            sockets.push_back(socket);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, pieces] {
                // The first four bytes tell the GET from the POST. The rest is read and thrown
                // away, and the `answered` mark keeps later input on the same socket from starting
                // a second answer.
                const QByteArray head = socket->peek(4);
                socket->readAll();
                if (head != "GET " || socket->property("answered").toBool()) return;
                socket->setProperty("answered", true);
                // The pieces leave 60 ms apart, at 0, 60, 120 and so on, so that the client gets
                // them in separate reads. The socket is the timer's context, so a pending write is
                // dropped with it.
                for (size_t i = 0; i < pieces.size(); ++i)
                    QTimer::singleShot(int(60 * i), socket,
                                       [socket, piece = pieces[i]] { socket->write(piece); });
            });
        });
    }
};

} // namespace

TEST_F(HttpTunnelTransport, ResponseHeaderAcrossPiecesAndUnfinishedHeaders) {
    // An 8-byte header and 92 bytes of filler; the first case cuts it after 4 bytes, in the middle
    // of the header, and again after 44.
    const QByteArray padding = HttpTunnel::PaddingChunk(100);
    {
        // Earlier pieces are dropped; the piece holding CR LF CR LF is accepted; the padding is skipped.
        RawTunnelServer raw({"HTTP/1.0 200 OK\r\nServer: x\r\n",
                             "Content-Type: vantrel/protocol\r\n\r\n" + padding.left(4), padding.mid(4, 40),
                             padding.mid(44)});
        TTransportObj* tunnelT = UTransport::New(1, false, 0);
        Recorder r;
        UTransport::SetMessageHandler(tunnelT, Recorder::Proc, &r);
        const QByteArray address = TransportAddress::MakeIPRecord({127, 0, 0, 1}, raw.server.serverPort());
        UTransport::StartConnect(tunnelT, address.constData(), static_cast<unsigned long>(address.size()), 0);
        // EXPECT and not ASSERT, so that a failure still reaches Dispose while `r` and `raw`
        // exist.
        EXPECT_TRUE(waitUntil([&] { return r.Count(105) == 1; }));
        UTransport::Dispose(tunnelT);
    }
    {
        // A header line without CR LF within 256 bytes is never accepted: the connect times out.
        UHttpTransport::SetTimingForTesting(800, 0, 0);
        RawTunnelServer raw({"HTTP/1.0 200 OK" + QByteArray(300, 'x') + "\r\n\r\n" + padding});
        TTransportObj* tunnelT = UTransport::New(1, false, 0);
        Recorder r;
        UTransport::SetMessageHandler(tunnelT, Recorder::Proc, &r);
        const QByteArray address = TransportAddress::MakeIPRecord({127, 0, 0, 1}, raw.server.serverPort());
        UTransport::StartConnect(tunnelT, address.constData(), static_cast<unsigned long>(address.size()), 0);
        // Half of the 800 ms connect timeout: the status must still be 2, because the overlong
        // line of 315 characters neither establishes the tunnel nor fails it at once.
        spin(400);
        EXPECT_EQ(UTransport::GetConnectStatus(tunnelT), 2);
        ASSERT_TRUE(waitUntil([&] { return r.Count(103) == 1; }));
        EXPECT_EQ(r.Count(105), 0);
        // The message tells only that the connection is over; the reason comes as the error thrown
        // by the next status call.
        try {
            UTransport::GetConnectStatus(tunnelT);
            ADD_FAILURE() << "no error after the connect timeout";
        } catch (const SError& e) {
            EXPECT_EQ(e.errClass, 8);
            EXPECT_EQ(e.code, 111);
        }
        UTransport::Dispose(tunnelT);
    }
}
