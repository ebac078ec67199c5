/*
 * Computes MD5 over data that arrives in pieces, and HMAC-MD5 on top of it. Update collects bytes
 * in a 64-byte buffer and passes full blocks to TransformBlocks, which folds them into the four
 * state words; Final pads the rest and writes the state out as the digest. The bit count doubles
 * as the fill level of the buffer, so the two can't disagree. HMAC_XXX runs VTHmac::Compute over
 * the object's own state through a small adapter, so an HMAC call discards any state left by the
 * one before.
 */
#include "crypto/VTMD5.h"

#include "crypto/HMAC.h"

#include <cstring>

namespace {

// n must be 1 to 31, because a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Built from single bytes, so neither the host's byte order nor the alignment of p matters.
inline uint32_t LoadLE32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// One step of each round; G is written as two disjoint-bit terms added separately, which shortens
// the dependency chain.
inline void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    // Takes the bit of c where b is 1 and the bit of d where b is 0, without needing ~b.
    a += (((c ^ d) & b) ^ d) + x + t;
    a = RotateLeft(a, s) + b;
}
inline void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    // The two terms never share a set bit, so adding them equals OR. With b=1010, c=0110, d=1100
    // they are 0010 and 1000, which gives 1010 either way.
    a += (~d & c) + x + t;
    a += d & b;
    a = RotateLeft(a, s) + b;
}
inline void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a += (b ^ c ^ d) + x + t;
    a = RotateLeft(a, s) + b;
}
inline void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a += (c ^ (b | ~d)) + x + t;
    a = RotateLeft(a, s) + b;
}

// Folds whole 64-byte blocks into state. The working words stay in locals from block to block and
// are stored once at the end.
void TransformBlocks(uint32_t state[4], const unsigned char* data, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks; --blocks, data += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLE32(data + 4 * i);
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        // Each step changes only its first argument. Shifting the argument order by one per step
        // replaces moving the four words, and after four steps the names line up again.
        StepF(a, b, c, d, x[0], 7, 0xd76aa478);
        StepF(d, a, b, c, x[1], 12, 0xe8c7b756);
        StepF(c, d, a, b, x[2], 17, 0x242070db);
        StepF(b, c, d, a, x[3], 22, 0xc1bdceee);
        StepF(a, b, c, d, x[4], 7, 0xf57c0faf);
        StepF(d, a, b, c, x[5], 12, 0x4787c62a);
        StepF(c, d, a, b, x[6], 17, 0xa8304613);
        StepF(b, c, d, a, x[7], 22, 0xfd469501);
        StepF(a, b, c, d, x[8], 7, 0x698098d8);
        StepF(d, a, b, c, x[9], 12, 0x8b44f7af);
        StepF(c, d, a, b, x[10], 17, 0xffff5bb1);
        StepF(b, c, d, a, x[11], 22, 0x895cd7be);
        StepF(a, b, c, d, x[12], 7, 0x6b901122);
        StepF(d, a, b, c, x[13], 12, 0xfd987193);
        StepF(c, d, a, b, x[14], 17, 0xa679438e);
        StepF(b, c, d, a, x[15], 22, 0x49b40821);

        // The second round reads word (5i + 1) mod 16 in step i: 1, 6, 11, then 16 which wraps to
        // 0.
        StepG(a, b, c, d, x[1], 5, 0xf61e2562);
        StepG(d, a, b, c, x[6], 9, 0xc040b340);
        StepG(c, d, a, b, x[11], 14, 0x265e5a51);
        StepG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
        StepG(a, b, c, d, x[5], 5, 0xd62f105d);
        StepG(d, a, b, c, x[10], 9, 0x02441453);
        StepG(c, d, a, b, x[15], 14, 0xd8a1e681);
        StepG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
        StepG(a, b, c, d, x[9], 5, 0x21e1cde6);
        StepG(d, a, b, c, x[14], 9, 0xc33707d6);
        StepG(c, d, a, b, x[3], 14, 0xf4d50d87);
        StepG(b, c, d, a, x[8], 20, 0x455a14ed);
        StepG(a, b, c, d, x[13], 5, 0xa9e3e905);
        StepG(d, a, b, c, x[2], 9, 0xfcefa3f8);
        StepG(c, d, a, b, x[7], 14, 0x676f02d9);
        StepG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

        // The third round reads word (3i + 5) mod 16: 5, 8, 11, 14, then 17 which wraps to 1.
        StepH(a, b, c, d, x[5], 4, 0xfffa3942);
        StepH(d, a, b, c, x[8], 11, 0x8771f681);
        StepH(c, d, a, b, x[11], 16, 0x6d9d6122);
        StepH(b, c, d, a, x[14], 23, 0xfde5380c);
        StepH(a, b, c, d, x[1], 4, 0xa4beea44);
        StepH(d, a, b, c, x[4], 11, 0x4bdecfa9);
        StepH(c, d, a, b, x[7], 16, 0xf6bb4b60);
        StepH(b, c, d, a, x[10], 23, 0xbebfbc70);
        StepH(a, b, c, d, x[13], 4, 0x289b7ec6);
        StepH(d, a, b, c, x[0], 11, 0xeaa127fa);
        StepH(c, d, a, b, x[3], 16, 0xd4ef3085);
        StepH(b, c, d, a, x[6], 23, 0x04881d05);
        StepH(a, b, c, d, x[9], 4, 0xd9d4d039);
        StepH(d, a, b, c, x[12], 11, 0xe6db99e5);
        StepH(c, d, a, b, x[15], 16, 0x1fa27cf8);
        StepH(b, c, d, a, x[2], 23, 0xc4ac5665);

        // The fourth round reads word 7i mod 16: 0, 7, 14, then 21 which wraps to 5.
        StepI(a, b, c, d, x[0], 6, 0xf4292244);
        StepI(d, a, b, c, x[7], 10, 0x432aff97);
        StepI(c, d, a, b, x[14], 15, 0xab9423a7);
        StepI(b, c, d, a, x[5], 21, 0xfc93a039);
        StepI(a, b, c, d, x[12], 6, 0x655b59c3);
        StepI(d, a, b, c, x[3], 10, 0x8f0ccc92);
        StepI(c, d, a, b, x[10], 15, 0xffeff47d);
        StepI(b, c, d, a, x[1], 21, 0x85845dd1);
        StepI(a, b, c, d, x[8], 6, 0x6fa87e4f);
        StepI(d, a, b, c, x[15], 10, 0xfe2ce6e0);
        StepI(c, d, a, b, x[6], 15, 0xa3014314);
        StepI(b, c, d, a, x[13], 21, 0x4e0811a1);
        StepI(a, b, c, d, x[4], 6, 0xf7537e82);
        StepI(d, a, b, c, x[11], 10, 0xbd3af235);
        StepI(c, d, a, b, x[2], 15, 0x2ad7d2bb);
        StepI(b, c, d, a, x[9], 21, 0xeb86d391);

        // Adding the values from before the block chains it to the earlier ones and keeps the 64
        // steps from being simply run backwards.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

// The context for VTHmac::Compute, on the object's own MD5 state.
struct MD5HmacAdapter {
    static constexpr size_t kDigestLen = _MD5::kDigestLen;
    // A reference, so hashing through the adapter changes the state of the VTMD5 object that made
    // it.
    _MD5& md5;
    void Init() { md5.Init(); }
    void Update(const unsigned char* data, size_t size) { md5.Update(data, size); }
    void Final(unsigned char* digest) { md5.Final(digest); }
};

// The leading byte is the length of the name, 8, without the terminating zero of the literal.
constexpr unsigned char kName[] = "\x08"
                                  "HMAC-MD5";

} // namespace

void _MD5Digest::Clear() {
    std::memset(bytes, 0, sizeof bytes);
}

// The buffer needs no clearing: a zero bit count marks it as empty.
void _MD5::Init() {
    fState[0] = 0x67452301;
    fState[1] = 0xefcdab89;
    fState[2] = 0x98badcfe;
    fState[3] = 0x10325476;
    fBitCount = 0;
}

void _MD5::Update(const unsigned char* data, unsigned long size) {
    // Returning here also keeps a null pointer with size 0 away from memcpy.
    if (size == 0) return;
    // Bytes waiting in the buffer. After 100 bytes the count is 800 bits, and 100 mod 64 leaves
    // 36.
    size_t used = (fBitCount >> 3) & 63;
    fBitCount += uint64_t(size) << 3;
    if (used) {
        size_t take = 64 - used;
        // A piece that exactly fills the buffer goes on to be hashed, so the buffer never stays
        // full between calls.
        if (size < take) {
            std::memcpy(fBuffer + used, data, size);
            return;
        }
        std::memcpy(fBuffer + used, data, take);
        TransformBlocks(fState, fBuffer, 1);
        data += take;
        size -= take;
    }
    // Whole blocks are hashed straight from the caller's memory. Of 150 bytes, 128 are hashed here
    // and 22 go to the buffer.
    if (size >= 64) {
        TransformBlocks(fState, data, size / 64);
        data += size & ~size_t(63);
        size &= 63;
    }
    if (size) std::memcpy(fBuffer, data, size);
}

void _MD5::Final(unsigned char* digest) {
    const uint64_t bits = fBitCount;
    size_t used = (bits >> 3) & 63;
    // At most 63 bytes are waiting, so there is always room for the marker byte.
    fBuffer[used++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 message bytes used is now 56 and one
    // block is enough; with 56 it is 57 and the padding spills into a second.
    if (used > 56) {
        std::memset(fBuffer + used, 0, 64 - used);
        TransformBlocks(fState, fBuffer, 1);
        used = 0;
    }
    std::memset(fBuffer + used, 0, 56 - used);
    // MD5 stores the bit count with the low word first, each word little-endian.
    StoreLE32(fBuffer + 56, static_cast<uint32_t>(bits));
    StoreLE32(fBuffer + 60, static_cast<uint32_t>(bits >> 32));
    TransformBlocks(fState, fBuffer, 1);
    for (int i = 0; i < 4; ++i)
        StoreLE32(digest + 4 * i, fState[i]);
}

void _MD5::Report(_MD5Digest& digest) {
    Final(digest.bytes);
}

// Leaves an all-zero state, which is not MD5's starting state, so Init must run before the object
// hashes again.
void _MD5::Clear() {
    std::memset(fState, 0, sizeof fState);
    std::memset(fBuffer, 0, sizeof fBuffer);
    fBitCount = 0;
}

void VTMD5::HMAC_XXX(unsigned char* out, DataBuffer key, DataBuffer message) {
    MD5HmacAdapter adapter{fMD5};
    VTHmac::Compute(adapter, out, key, message);
}

const unsigned char* VTMD5::GetName() {
    return kName;
}
