/*
 * Writes and reads a stream of chunks, each an 8-byte big-endian header and its payload, and makes
 * random 16-byte ids. A reader's owner calls Advance until it reports Data, takes the payload with
 * ReadData, and calls Advance again for the next header. Both work on the same state and count of
 * bytes left, so a chunk may arrive in pieces of any size across many calls.
 */
#include "protocol/HttpTunnelChunks.h"

#include "base/ByteOrder.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace HttpTunnel {

QByteArray ChunkHeader(uint32_t type, uint32_t length) {
    QByteArray header(qsizetype(kChunkHeaderSize), '\0');
    PutU32BE(header.data(), type);
    PutU32BE(header.data() + 4, length);
    return header;
}

QByteArray EndChunk() {
    return ChunkHeader(kChunkEnd, 0);
}

QByteArray PaddingChunk(unsigned long totalSize) {
    // `totalSize` includes the header, so a smaller value would wrap in the subtraction below. 100
    // gives a length field of 92; 5 is raised to 8 and gives length 0.
    totalSize = std::max(totalSize, kChunkHeaderSize);
    QByteArray chunk(qsizetype(totalSize), '\0');
    PutU32BE(chunk.data(), kChunkPadding);
    PutU32BE(chunk.data() + 4, uint32_t(totalSize - kChunkHeaderSize));
    return chunk;
}

unsigned long PaddingFor(unsigned long pieceSize) {
    if (pieceSize >= kPaddingBlock) return 0;
    const unsigned long padding = kPaddingBlock - pieceSize;
    // A piece of 10000 bytes gets 4336 of padding. One of 14330 leaves only 6, too few for a
    // header, so it goes without.
    return padding > kChunkHeaderSize ? padding : 0;
}

long FindHeaderEnd(const uint8_t* data, unsigned long size) {
    if (!data) return -1;
    unsigned long lineStart = 0;
    while (lineStart < size) {
        // The limit counts from the line's start and includes its CR LF, so at most 254 characters
        // can precede them.
        const unsigned long limit = std::min(size, lineStart + kHeaderLineMax);
        unsigned long cr = lineStart;
        while (cr + 1 < limit && !(data[cr] == '\r' && data[cr + 1] == '\n'))
            ++cr;
        // Data that ends too early and a line that is too long give the same -1; the result does
        // not tell them apart.
        if (cr + 1 >= limit) return -1;
        if (cr == lineStart) return long(cr + 2); // the empty line
        lineStart = cr + 2;
    }
    return -1;
}

unsigned long MemorySource::Read(void* out, unsigned long max) {
    const unsigned long n = std::min(max, mSize - mPos);
    // Skips the copy when nothing is left, since the source may then be a null pointer, which
    // memcpy does not accept even for zero bytes.
    if (n) std::memcpy(out, mData + mPos, n);
    mPos += n;
    return n;
}

unsigned long ChunkReader::HeaderMissing() const {
    return (mState == State::Header && mHeaderRead > 0) ? kChunkHeaderSize - mHeaderRead : 0;
}

void ChunkReader::Reset() {
    *this = ChunkReader();
}

// Loops over states until there is something to report. All progress is kept in members, so after
// NeedMore the next call goes on at the same byte.
ChunkReader::Step ChunkReader::Advance(ByteSource& in) {
    unsigned long skipped = 0;
    for (;;) {
        switch (mState) {
        case State::Closed:
            return Step::Closed;
        case State::Data:
            // A data chunk of length 0 is never reported as Data: it is counted here and the next
            // header is read.
            if (mLeft > 0) return Step::Data;
            mState = State::Header;
            ++mChunksDone;
            break;
        case State::Header: {
            const unsigned long available = in.Available();
            if (available == 0) return Step::NeedMore;
            const unsigned long want = std::min(kChunkHeaderSize - mHeaderRead, available);
            const unsigned long got = in.Read(mHeader + mHeaderRead, want);
            if (got == 0) return Step::NeedMore;
            // A header may come split, say 3 bytes now and 5 later; the count keeps the place in
            // `mHeader` between calls.
            mHeaderRead += got;
            if (mHeaderRead < kChunkHeaderSize) return Step::NeedMore;
            mHeaderRead = 0;
            const uint32_t type = GetU32BE(mHeader);
            mLeft = GetU32BE(mHeader + 4);
            if (type == kChunkData) {
                mState = State::Data;
            } else if (type == kChunkPadding) {
                mState = State::Padding;
            } else {
                // An end chunk and an unknown type both land here. The state has no way out but
                // Reset, and the type is kept so the owner can tell which it was.
                mClosingType = type;
                mState = State::Closed;
            }
            break;
        }
        case State::Padding: {
            uint8_t scratch[4096];
            while (mLeft > 0) {
                // `skipped` runs over all padding chunks of this call, so many small ones meet the
                // limit too. The state stays Padding and the next call skips on.
                if (skipped >= kMaxPaddingSkip) return Step::NeedMore;
                const unsigned long available = in.Available();
                if (available == 0) return Step::NeedMore;
                const unsigned long want = std::min<unsigned long>({mLeft, available, sizeof scratch});
                const unsigned long got = in.Read(scratch, want);
                if (got == 0) return Step::NeedMore;
                mLeft -= uint32_t(got);
                skipped += got;
            }
            mState = State::Header;
            ++mChunksDone;
            break;
        }
        }
    }
}

unsigned long ChunkReader::ReadData(ByteSource& in, void* out, unsigned long max) {
    if (mState != State::Data || mLeft == 0 || max == 0) return 0;
    const unsigned long want = std::min<unsigned long>({max, mLeft, in.Available()});
    if (want == 0) return 0;
    const unsigned long got = in.Read(out, want);
    // Clamped so that a source returning more than it was asked for cannot wrap the unsigned
    // count.
    mLeft -= uint32_t(std::min<unsigned long>(got, mLeft));
    // Closing the chunk here makes InData false as soon as its last byte is taken, without waiting
    // for Advance.
    if (mLeft == 0) {
        mState = State::Header;
        ++mChunksDone;
    }
    return got;
}

} // namespace HttpTunnel

SGUID UGUID::Generate() {
    SGUID guid;
    quint32 words[4];
    // Four 32-bit words fill the 16 bytes. All bits are random; no version or variant bits are
    // set.
    QRandomGenerator::system()->generate(std::begin(words), std::end(words));
    std::memcpy(guid.bytes, words, sizeof guid.bytes);
    return guid;
}

void UGUID::Flatten(const SGUID& guid, uint8_t out[16]) {
    std::memcpy(out, guid.bytes, sizeof guid.bytes);
}

QByteArray UGUID::ToText(const SGUID& guid) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 group the digits 8-4-4-4-12: 32 digits and 4 hyphens
        // make the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[guid.bytes[i] >> 4];
        text += kHex[guid.bytes[i] & 0xF];
    }
    return text;
}
