#include "crypto/VTSha1.h"

#include "crypto/HMAC.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define VT_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

inline uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t LoadBE32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Message schedule kept as a ring of 16 words: W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]).
#define SHA_W(t)                                                                                             \
    (w[(t)&15] = RotateLeft(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
#define SHA_R0(v, u, x, y, z, t)                                                                             \
    z += ((u & (x ^ y)) ^ y) + w[t] + 0x5a827999 + RotateLeft(v, 5);                                         \
    u = RotateLeft(u, 30);
#define SHA_R1(v, u, x, y, z, t)                                                                             \
    z += ((u & (x ^ y)) ^ y) + SHA_W(t) + 0x5a827999 + RotateLeft(v, 5);                                     \
    u = RotateLeft(u, 30);
#define SHA_R2(v, u, x, y, z, t)                                                                             \
    z += (u ^ x ^ y) + SHA_W(t) + 0x6ed9eba1 + RotateLeft(v, 5);                                             \
    u = RotateLeft(u, 30);
#define SHA_R3(v, u, x, y, z, t)                                                                             \
    z += (((u | x) & y) | (u & x)) + SHA_W(t) + 0x8f1bbcdc + RotateLeft(v, 5);                               \
    u = RotateLeft(u, 30);
#define SHA_R4(v, u, x, y, z, t)                                                                             \
    z += (u ^ x ^ y) + SHA_W(t) + 0xca62c1d6 + RotateLeft(v, 5);                                             \
    u = RotateLeft(u, 30);

void TransformBlocksPortable(uint32_t state[5], const unsigned char* data, size_t blocks) {
    for (; blocks; --blocks, data += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBE32(data + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

        SHA_R0(a, b, c, d, e, 0)
        SHA_R0(e, a, b, c, d, 1)
        SHA_R0(d, e, a, b, c, 2) SHA_R0(c, d, e, a, b, 3) SHA_R0(b, c, d, e, a, 4) SHA_R0(
            a, b, c, d, e, 5) SHA_R0(e, a, b, c, d, 6) SHA_R0(d, e, a, b, c, 7) SHA_R0(c, d, e, a, b, 8)
            SHA_R0(b, c, d, e, a, 9) SHA_R0(a, b, c, d, e, 10) SHA_R0(e, a, b, c, d, 11) SHA_R0(
                d, e, a, b, c, 12) SHA_R0(c, d, e, a, b, 13) SHA_R0(b, c, d, e, a, 14)
                SHA_R0(a, b, c, d, e, 15) SHA_R1(e, a, b, c, d, 16) SHA_R1(d, e, a, b, c, 17) SHA_R1(
                    c, d, e, a, b,
                    18) SHA_R1(b, c, d, e, a, 19)

                    SHA_R2(a, b, c, d, e, 20) SHA_R2(e, a, b, c, d, 21) SHA_R2(d, e, a, b, c, 22)
                        SHA_R2(c, d, e, a, b, 23) SHA_R2(b, c, d, e, a, 24) SHA_R2(a, b, c, d, e, 25)
                            SHA_R2(e, a, b, c, d, 26) SHA_R2(d, e, a, b, c, 27) SHA_R2(c, d, e, a, b, 28)
                                SHA_R2(b, c, d, e, a, 29) SHA_R2(a, b, c, d, e, 30) SHA_R2(e, a, b, c, d, 31)
                                    SHA_R2(d, e, a, b, c, 32) SHA_R2(c, d, e, a, b, 33) SHA_R2(
                                        b, c, d, e,
                                        a, 34) SHA_R2(a, b, c, d, e, 35)
                                        SHA_R2(e, a, b, c, d, 36) SHA_R2(d, e, a, b, c, 37) SHA_R2(
                                            c, d, e, a,
                                            b, 38) SHA_R2(b, c, d, e, a, 39)

                                            SHA_R3(a, b, c, d, e, 40) SHA_R3(e, a, b, c, d, 41) SHA_R3(
                                                d, e, a, b,
                                                c, 42) SHA_R3(c, d, e, a, b, 43)
                                                SHA_R3(b, c, d, e, a, 44) SHA_R3(a, b, c, d, e, 45) SHA_R3(
                                                    e, a, b, c,
                                                    d, 46) SHA_R3(d, e, a, b, c, 47)
                                                    SHA_R3(c, d, e, a, b, 48) SHA_R3(b, c, d, e, a, 49) SHA_R3(
                                                        a, b, c, d,
                                                        e, 50) SHA_R3(e, a, b, c, d, 51)
                                                        SHA_R3(d, e, a, b, c, 52) SHA_R3(c, d, e, a, b, 53) SHA_R3(
                                                            b, c, d, e,
                                                            a, 54) SHA_R3(a, b, c, d, e, 55)
                                                            SHA_R3(e, a, b, c, d, 56) SHA_R3(d, e, a, b, c, 57) SHA_R3(
                                                                c, d, e, a,
                                                                b, 58) SHA_R3(b, c, d, e, a, 59)

                                                                SHA_R4(a, b, c, d, e, 60) SHA_R4(
                                                                    e, a, b, c,
                                                                    d, 61) SHA_R4(d, e, a, b, c, 62)
                                                                    SHA_R4(c, d, e, a, b, 63) SHA_R4(
                                                                        b, c, d, e,
                                                                        a, 64) SHA_R4(a, b, c, d, e, 65)
                                                                        SHA_R4(e, a, b, c, d, 66) SHA_R4(
                                                                            d, e, a, b,
                                                                            c, 67) SHA_R4(c, d, e, a, b, 68)
                                                                            SHA_R4(b, c, d, e, a, 69) SHA_R4(
                                                                                a, b, c, d,
                                                                                e,
                                                                                70) SHA_R4(e, a, b, c, d, 71)
                                                                                SHA_R4(d, e, a, b, c, 72) SHA_R4(
                                                                                    c, d, e, a,
                                                                                    b,
                                                                                    73) SHA_R4(b, c, d, e, a, 74)
                                                                                    SHA_R4(a, b, c, d, e, 75)
                                                                                        SHA_R4(e, a, b, c, d,
                                                                                               76)
                                                                                            SHA_R4(d, e, a, b,
                                                                                                   c, 77)
                                                                                                SHA_R4(c, d,
                                                                                                       e, a,
                                                                                                       b, 78)
                                                                                                    SHA_R4(b,
                                                                                                           c,
                                                                                                           d,
                                                                                                           e,
                                                                                                           a,
                                                                                                           79)

                                                                                                        state
                                                                                                            [0] +=
            a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#undef SHA_W
#undef SHA_R0
#undef SHA_R1
#undef SHA_R2
#undef SHA_R3
#undef SHA_R4

#ifdef VT_SHA1_X86

#define VT_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// One group of four rounds. W[i] for i >= 4 is derived from the four previous groups' words, kept in
// `w` as a ring; the round function selector must be an immediate, hence the template.
template <int i>
VT_SHA_TARGET inline void ShaNiGroup(__m128i& abcd, __m128i& abcdPrev, __m128i& eNext, __m128i w[4]) {
    __m128i wi;
    if constexpr (i < 4) {
        wi = w[i];
    } else {
        wi = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[i & 3], w[(i + 1) & 3]), w[(i + 2) & 3]),
                                w[(i + 3) & 3]);
        w[i & 3] = wi;
    }
    if constexpr (i == 0) {
        eNext = _mm_add_epi32(eNext, wi);
    } else {
        eNext = _mm_sha1nexte_epu32(abcdPrev, wi);
    }
    abcdPrev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, eNext, i / 5);
}

template <int... I>
VT_SHA_TARGET inline void ShaNiRounds(__m128i& abcd, __m128i& abcdPrev, __m128i& e, __m128i w[4],
                                      std::integer_sequence<int, I...>) {
    (ShaNiGroup<I>(abcd, abcdPrev, e, w), ...);
}

VT_SHA_TARGET void TransformBlocksShaNi(uint32_t state[5], const unsigned char* data, size_t blocks) {
    // Lanes hold A in the highest word; the byte shuffle turns big-endian message words into lanes
    // with W[0] highest.
    const __m128i byteReverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
    __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks; --blocks, data += 64) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e;
        __m128i w[4];
        for (int k = 0; k < 4; ++k)
            w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)),
                                    byteReverse);
        __m128i abcdPrev = abcd;
        ShaNiRounds(abcd, abcdPrev, e, w, std::make_integer_sequence<int, 20>{});
        e = _mm_sha1nexte_epu32(abcdPrev, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

bool CpuHasShaNi() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = ecx & (1u << 9);
    const bool sse41 = ecx & (1u << 19);
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = ebx & (1u << 29);
    return ssse3 && sse41 && sha;
}

#endif // VT_SHA1_X86

using TransformFn = void (*)(uint32_t*, const unsigned char*, size_t);

TransformFn& ActiveTransform() {
    static TransformFn fn = [] {
#ifdef VT_SHA1_X86
        if (CpuHasShaNi()) return &TransformBlocksShaNi;
#endif
        return &TransformBlocksPortable;
    }();
    return fn;
}

struct Sha1HmacAdapter {
    static constexpr size_t kDigestLen = VTSha1::kDigestLen;
    sha_ctx ctx;
    void Init() { VTSha1::sha_init(&ctx); }
    void Update(const unsigned char* data, size_t size) { VTSha1::sha_update(&ctx, data, size); }
    void Final(unsigned char* digest) { VTSha1::sha_final(digest, &ctx); }
};

constexpr unsigned char kName[] = "\x09"
                                  "HMAC-SHA1";

} // namespace

void VTSha1::sha_init(sha_ctx* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xc3d2e1f0;
    ctx->length = 0;
}

void VTSha1::sha_update(sha_ctx* ctx, const unsigned char* data, unsigned long size) {
    if (size == 0) return;
    size_t used = ctx->length & 63;
    ctx->length += size;
    if (used) {
        size_t take = 64 - used;
        if (size < take) {
            std::memcpy(ctx->block + used, data, size);
            return;
        }
        std::memcpy(ctx->block + used, data, take);
        ActiveTransform()(ctx->state, ctx->block, 1);
        data += take;
        size -= take;
    }
    if (size >= 64) {
        ActiveTransform()(ctx->state, data, size / 64);
        data += size & ~0x3ful;
        size &= 63;
    }
    if (size) std::memcpy(ctx->block, data, size);
}

void VTSha1::sha_final(unsigned char* out, sha_ctx* ctx) {
    const uint64_t bits = ctx->length << 3;
    size_t used = ctx->length & 63;
    ctx->block[used++] = 0x80;
    if (used > 56) {
        std::memset(ctx->block + used, 0, 64 - used);
        ActiveTransform()(ctx->state, ctx->block, 1);
        used = 0;
    }
    std::memset(ctx->block + used, 0, 56 - used);
    StoreBE32(ctx->block + 56, static_cast<uint32_t>(bits >> 32));
    StoreBE32(ctx->block + 60, static_cast<uint32_t>(bits));
    ActiveTransform()(ctx->state, ctx->block, 1);
    for (int i = 0; i < 5; ++i)
        StoreBE32(out + 4 * i, ctx->state[i]);
}

void VTSha1::sha_transform(sha_ctx* ctx, const unsigned char* block) {
    ActiveTransform()(ctx->state, block, 1);
}

bool VTSha1::HasHardwareAcceleration() {
#ifdef VT_SHA1_X86
    return CpuHasShaNi();
#else
    return false;
#endif
}

bool VTSha1::SetHardwareAcceleration(bool enabled) {
#ifdef VT_SHA1_X86
    if (enabled && CpuHasShaNi()) {
        ActiveTransform() = &TransformBlocksShaNi;
        return true;
    }
#endif
    ActiveTransform() = &TransformBlocksPortable;
    return false;
}

void VTSha1::HMAC_XXX(unsigned char* out, DataBuffer key, DataBuffer message) {
    Sha1HmacAdapter adapter;
    VTHmac::Compute(adapter, out, key, message);
}

const unsigned char* VTSha1::GetName() {
    return kName;
}
