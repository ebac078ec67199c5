#pragma once
// The HTTP tunnel's chunk stream (both directions; integers big-endian):
//   u32 type (0 end of stream, 1 data, 2 padding), u32 length n, then n bytes (data, or filler for padding).
// The end chunk is 8 zero bytes. The pieces here are pure so they can be tested and fuzzed on their own.

#include <QByteArray>

#include <cstdint>

namespace HttpTunnel {

constexpr uint32_t kChunkEnd = 0;
constexpr uint32_t kChunkData = 1;
constexpr uint32_t kChunkPadding = 2;
constexpr unsigned long kChunkHeaderSize = 8;
// Upstream data is padded in blocks of this size so buffering proxies pass it on at once.
constexpr unsigned long kPaddingBlock = 14336;
constexpr unsigned long kHeaderReadMax =
    kPaddingBlock / 2;                        // most read at once looking for the response header
constexpr unsigned long kHeaderLineMax = 256; // a header line's CR LF must lie within this
// One Advance skips at most this much padding and then reports NeedMore, so a server that sends padding
// without pause cannot keep the event loop in the reader; the channel reports the rest as it does new data.
constexpr unsigned long kMaxPaddingSkip = 256ul * 1024;

QByteArray ChunkHeader(uint32_t type, uint32_t length);
QByteArray EndChunk();
// A padding chunk of `totalSize` bytes (at least 8): its header and zero filler.
QByteArray PaddingChunk(unsigned long totalSize);
// Size of the padding chunk that brings a piece of `pieceSize` bytes up to one block, or 0 when that chunk
// would not be longer than 8 bytes.
unsigned long PaddingFor(unsigned long pieceSize);

// Offset just past the CR LF CR LF that ends an HTTP header at the start of `data`, or -1 when there is none:
// lines are read one by one and each line's CR LF must lie within 256 bytes of the line's start.
long FindHeaderEnd(const uint8_t* data, unsigned long size);

// Where the chunk reader takes its bytes from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual unsigned long Available() = 0;
    virtual unsigned long Read(void* out, unsigned long max) = 0;
};

// Reads the chunk stream header by header: skips padding, stops inside a data chunk so its bytes can go
// straight to their reader, and reports the end (an end chunk or one of unknown type).
class ChunkReader {
public:
    enum class Step { NeedMore, Data, Closed };

    Step Advance(ByteSource& in);
    // Data bytes of the current chunk: at most `max`, the rest of the chunk, and what `in` holds.
    unsigned long ReadData(ByteSource& in, void* out, unsigned long max);

    bool InData() const { return mState == State::Data; }
    uint32_t DataLeft() const { return mState == State::Data ? mLeft : 0; }
    // Header bytes still missing while a header has been partly read, else 0.
    unsigned long HeaderMissing() const;
    unsigned long ChunksDone() const { return mChunksDone; }
    bool IsClosed() const { return mState == State::Closed; }
    uint32_t ClosingType() const { return mClosingType; }
    void Reset();

private:
    enum class State { Header, Padding, Data, Closed };
    State mState = State::Header;
    uint8_t mHeader[kChunkHeaderSize] = {};
    unsigned long mHeaderRead = 0;
    uint32_t mLeft = 0;
    unsigned long mChunksDone = 0;
    uint32_t mClosingType = 0;
};

// A byte source over memory (tests, fuzzing, bytes already read).
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, unsigned long size) : mData(data), mSize(size) {}
    unsigned long Available() override { return mSize - mPos; }
    unsigned long Read(void* out, unsigned long max) override;

private:
    const uint8_t* mData;
    unsigned long mSize;
    unsigned long mPos = 0;
};

} // namespace HttpTunnel

// 16-byte random ids, kept in network order and written as 36-character text.
struct SGUID {
    uint8_t bytes[16] = {};
};

class UGUID {
public:
    static SGUID Generate();
    // The 16 bytes in network order (the layout is already that order).
    static void Flatten(const SGUID& guid, uint8_t out[16]);
    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case hex.
    static QByteArray ToText(const SGUID& guid);
};
