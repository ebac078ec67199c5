// The HTTP tunnel's downstream readers: the response-header search and the chunk-stream reader, fed in
// pieces whose sizes the input chooses. Checks that neither reads outside the input, that data never
// exceeds what the chunks announce, and that nothing is delivered after the end of the stream.

#include "protocol/HttpTunnelChunks.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Hands out at most `piece` bytes per read, so headers and data are split at arbitrary places.
class PieceSource : public HttpTunnel::ByteSource {
public:
    PieceSource(const uint8_t* data, unsigned long size, unsigned long piece)
        : mData(data), mSize(size), mPiece(piece) {}
    unsigned long Available() override { return std::min(mSize - mPos, mPiece); }
    unsigned long Read(void* out, unsigned long max) override {
        const unsigned long n = std::min(max, Available());
        std::memcpy(out, mData + mPos, n);
        mPos += n;
        return n;
    }
    unsigned long Consumed() const { return mPos; }
    bool Exhausted() const { return mPos == mSize; }

private:
    const uint8_t* mData;
    unsigned long mSize;
    unsigned long mPiece;
    unsigned long mPos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned long piece = 1 + data[0] % 64;
    const unsigned long readMax = 1 + data[1] % 32;
    const uint8_t* stream = data + 2;
    const unsigned long length = static_cast<unsigned long>(size - 2);

    // Copied into an exactly sized buffer so a read past the end is caught.
    std::vector<uint8_t> exact(stream, stream + length);
    const long end = HttpTunnel::FindHeaderEnd(exact.data(), length);
    check(end == -1 || (end >= 2 && static_cast<unsigned long>(end) <= length));
    if (end >= 0) check(exact[size_t(end) - 2] == '\r' && exact[size_t(end) - 1] == '\n');

    HttpTunnel::ChunkReader reader;
    PieceSource source(exact.data(), length, piece);
    unsigned long delivered = 0;
    std::vector<uint8_t> out(readMax);
    for (int rounds = 0; rounds < 1000000; ++rounds) {
        const unsigned long before = source.Consumed();
        const HttpTunnel::ChunkReader::Step step = reader.Advance(source);
        if (step == HttpTunnel::ChunkReader::Step::Closed) {
            check(reader.IsClosed() && reader.ClosingType() != 1 && reader.ClosingType() != 2);
            check(reader.ReadData(source, out.data(), readMax) == 0);
            break;
        }
        if (step == HttpTunnel::ChunkReader::Step::Data) {
            const uint32_t left = reader.DataLeft();
            check(left > 0);
            const unsigned long n = reader.ReadData(source, out.data(), readMax);
            check(n <= readMax && n <= left);
            check(reader.InData() ? reader.DataLeft() == left - n : n == left);
            delivered += n;
        }
        check(reader.HeaderMissing() < HttpTunnel::kChunkHeaderSize);
        if (source.Consumed() == before) {
            // No progress: only allowed when the input has run out.
            check(source.Exhausted() || step == HttpTunnel::ChunkReader::Step::Data);
            if (source.Exhausted()) break;
        }
    }
    check(delivered <= length);
    return 0;
}
