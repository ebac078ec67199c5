/*
 * Computes SHA-1 over data that arrives in pieces, and HMAC-SHA1 on top of it. sha_init, any
 * number of sha_update calls and sha_final work on a caller's sha_ctx, whose byte length also
 * tells how full its block buffer is. Full blocks go through a function pointer to either portable
 * code or code using the x86 SHA instructions. That pointer is chosen on first use from what the
 * processor supports and is shared by the whole program. Both versions take and leave the five
 * state words in the same form, so a message may pass from one to the other between blocks.
 */
#include "crypto/VTSha1.h"

#include "crypto/HMAC.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
// Set only on x86, where the accelerated transform can be built; elsewhere the portable one is the
// sole choice.
#define VT_SHA1_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// n must be 1 to 31, because a shift by 32 is undefined.
inline uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// SHA-1 reads its words big-endian. Going byte by byte makes the result independent of the host's
// byte order and of alignment.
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
inline uint32_t Schedule(uint32_t w[16], int t) {
    // Adding 13, 8 and 2 modulo 16 is the same as going back 3, 8 and 14. For t = 16 this reads
    // slots 13, 8, 2 and 0 and overwrites slot 0, whose old word is not needed again. Each t must
    // therefore be asked for once, in rising order.
    return w[t & 15] = RotateLeft(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
}

// One of the 80 steps; the caller rotates the roles of the five working words instead of moving them.
template <int kStage>
inline void Round(uint32_t v, uint32_t& u, uint32_t x, uint32_t y, uint32_t& z, uint32_t wt) {
    uint32_t f, k;
    if constexpr (kStage == 0) {
        // Picks the bit of x where u is 1 and the bit of y where u is 0.
        f = (u & (x ^ y)) ^ y;
        k = 0x5a827999;
    } else if constexpr (kStage == 1) {
        f = u ^ x ^ y;
        k = 0x6ed9eba1;
    } else if constexpr (kStage == 2) {
        // Majority: a result bit is 1 when at least two of the three inputs have it set.
        f = ((u | x) & y) | (u & x);
        k = 0x8f1bbcdc;
    } else {
        f = u ^ x ^ y;
        k = 0xca62c1d6;
    }
    // Only z and u change. In the standard's naming v is a, u is b, x is c, y is d and z is e, and
    // the sum in z becomes the a of the next step.
    z += f + wt + k + RotateLeft(v, 5);
    u = RotateLeft(u, 30);
}

// Folds whole 64-byte blocks into state in plain C++. It is the reference for processors without
// SHA instructions and the fallback when acceleration is switched off.
void TransformBlocksPortable(uint32_t state[5], const unsigned char* data, size_t blocks) {
    for (; blocks; --blocks, data += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBE32(data + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

        // The argument order shifts by one per step, so no word has to be moved. After five steps
        // each name has its first role again. The first 16 steps use the message words as loaded.
        Round<0>(a, b, c, d, e, w[0]);
        Round<0>(e, a, b, c, d, w[1]);
        Round<0>(d, e, a, b, c, w[2]);
        Round<0>(c, d, e, a, b, w[3]);
        Round<0>(b, c, d, e, a, w[4]);
        Round<0>(a, b, c, d, e, w[5]);
        Round<0>(e, a, b, c, d, w[6]);
        Round<0>(d, e, a, b, c, w[7]);
        Round<0>(c, d, e, a, b, w[8]);
        Round<0>(b, c, d, e, a, w[9]);
        Round<0>(a, b, c, d, e, w[10]);
        Round<0>(e, a, b, c, d, w[11]);
        Round<0>(d, e, a, b, c, w[12]);
        Round<0>(c, d, e, a, b, w[13]);
        Round<0>(b, c, d, e, a, w[14]);
        Round<0>(a, b, c, d, e, w[15]);

        // The first stage runs on to step 19, but from step 16 the words come from the ring, which
        // is overwritten as it goes.
        Round<0>(e, a, b, c, d, Schedule(w, 16));
        Round<0>(d, e, a, b, c, Schedule(w, 17));
        Round<0>(c, d, e, a, b, Schedule(w, 18));
        Round<0>(b, c, d, e, a, Schedule(w, 19));

        Round<1>(a, b, c, d, e, Schedule(w, 20));
        Round<1>(e, a, b, c, d, Schedule(w, 21));
        Round<1>(d, e, a, b, c, Schedule(w, 22));
        Round<1>(c, d, e, a, b, Schedule(w, 23));
        Round<1>(b, c, d, e, a, Schedule(w, 24));
        Round<1>(a, b, c, d, e, Schedule(w, 25));
        Round<1>(e, a, b, c, d, Schedule(w, 26));
        Round<1>(d, e, a, b, c, Schedule(w, 27));
        Round<1>(c, d, e, a, b, Schedule(w, 28));
        Round<1>(b, c, d, e, a, Schedule(w, 29));
        Round<1>(a, b, c, d, e, Schedule(w, 30));
        Round<1>(e, a, b, c, d, Schedule(w, 31));
        Round<1>(d, e, a, b, c, Schedule(w, 32));
        Round<1>(c, d, e, a, b, Schedule(w, 33));
        Round<1>(b, c, d, e, a, Schedule(w, 34));
        Round<1>(a, b, c, d, e, Schedule(w, 35));
        Round<1>(e, a, b, c, d, Schedule(w, 36));
        Round<1>(d, e, a, b, c, Schedule(w, 37));
        Round<1>(c, d, e, a, b, Schedule(w, 38));
        Round<1>(b, c, d, e, a, Schedule(w, 39));

        Round<2>(a, b, c, d, e, Schedule(w, 40));
        Round<2>(e, a, b, c, d, Schedule(w, 41));
        Round<2>(d, e, a, b, c, Schedule(w, 42));
        Round<2>(c, d, e, a, b, Schedule(w, 43));
        Round<2>(b, c, d, e, a, Schedule(w, 44));
        Round<2>(a, b, c, d, e, Schedule(w, 45));
        Round<2>(e, a, b, c, d, Schedule(w, 46));
        Round<2>(d, e, a, b, c, Schedule(w, 47));
        Round<2>(c, d, e, a, b, Schedule(w, 48));
        Round<2>(b, c, d, e, a, Schedule(w, 49));
        Round<2>(a, b, c, d, e, Schedule(w, 50));
        Round<2>(e, a, b, c, d, Schedule(w, 51));
        Round<2>(d, e, a, b, c, Schedule(w, 52));
        Round<2>(c, d, e, a, b, Schedule(w, 53));
        Round<2>(b, c, d, e, a, Schedule(w, 54));
        Round<2>(a, b, c, d, e, Schedule(w, 55));
        Round<2>(e, a, b, c, d, Schedule(w, 56));
        Round<2>(d, e, a, b, c, Schedule(w, 57));
        Round<2>(c, d, e, a, b, Schedule(w, 58));
        Round<2>(b, c, d, e, a, Schedule(w, 59));

        Round<3>(a, b, c, d, e, Schedule(w, 60));
        Round<3>(e, a, b, c, d, Schedule(w, 61));
        Round<3>(d, e, a, b, c, Schedule(w, 62));
        Round<3>(c, d, e, a, b, Schedule(w, 63));
        Round<3>(b, c, d, e, a, Schedule(w, 64));
        Round<3>(a, b, c, d, e, Schedule(w, 65));
        Round<3>(e, a, b, c, d, Schedule(w, 66));
        Round<3>(d, e, a, b, c, Schedule(w, 67));
        Round<3>(c, d, e, a, b, Schedule(w, 68));
        Round<3>(b, c, d, e, a, Schedule(w, 69));
        Round<3>(a, b, c, d, e, Schedule(w, 70));
        Round<3>(e, a, b, c, d, Schedule(w, 71));
        Round<3>(d, e, a, b, c, Schedule(w, 72));
        Round<3>(c, d, e, a, b, Schedule(w, 73));
        Round<3>(b, c, d, e, a, Schedule(w, 74));
        Round<3>(a, b, c, d, e, Schedule(w, 75));
        Round<3>(e, a, b, c, d, Schedule(w, 76));
        Round<3>(d, e, a, b, c, Schedule(w, 77));
        Round<3>(c, d, e, a, b, Schedule(w, 78));
        Round<3>(b, c, d, e, a, Schedule(w, 79));

        // 80 steps are 16 full turns of the five roles, so a to e match state[0] to state[4] again
        // without any reordering.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

#ifdef VT_SHA1_X86

// Enables the instructions for single functions only, so the rest of the file still runs on older
// processors. Functions marked with it may run only after CpuHasShaNi has returned true.
#define VT_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// One group of four rounds. W[i] for i >= 4 is derived from the four previous groups' words, kept in
// `w` as a ring; the round function selector must be an immediate, hence the template.
template <int i>
VT_SHA_TARGET inline void ShaNiGroup(__m128i& abcd, __m128i& abcdPrev, __m128i& eNext, __m128i w[4]) {
    __m128i wi;
    if constexpr (i < 4) {
        wi = w[i];
    } else {
        // Makes four schedule words at once. For i = 4 it combines groups 0 to 3, that is W[0] to
        // W[15], into W[16] to W[19] and puts them in slot 0, whose words are no longer needed.
        wi = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[i & 3], w[(i + 1) & 3]), w[(i + 2) & 3]),
                                w[(i + 3) & 3]);
        w[i & 3] = wi;
    }
    // The first group gets E as it is, so a plain addition is enough. Later groups take E from the
    // A of four rounds earlier, which sha1nexte rotates by 30 before adding the words.
    if constexpr (i == 0) {
        eNext = _mm_add_epi32(eNext, wi);
    } else {
        eNext = _mm_sha1nexte_epu32(abcdPrev, wi);
    }
    // Has to be saved before the next line replaces abcd, because the following group derives its
    // E from it.
    abcdPrev = abcd;
    // Five groups of four rounds share one round function, so i / 5 gives 0 for groups 0 to 4, 1
    // for 5 to 9, and up to 3 for 15 to 19. The instruction adds the matching constant itself.
    abcd = _mm_sha1rnds4_epu32(abcd, eNext, i / 5);
}

// Unrolls the groups at compile time. A fold over the comma operator runs left to right, and that
// order matters because each group uses what the one before left in w, e and abcdPrev.
template <int... I>
VT_SHA_TARGET inline void ShaNiRounds(__m128i& abcd, __m128i& abcdPrev, __m128i& e, __m128i w[4],
                                      std::integer_sequence<int, I...>) {
    (ShaNiGroup<I>(abcd, abcdPrev, e, w), ...);
}

VT_SHA_TARGET void TransformBlocksShaNi(uint32_t state[5], const unsigned char* data, size_t blocks) {
    // Lanes hold A in the highest word; the byte shuffle turns big-endian message words into lanes
    // with W[0] highest.
    const __m128i byteReverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // The load puts state[0] in the lowest lane; shuffle 0x1b reverses the four lanes so that A
    // ends up highest.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
    // The SHA instructions expect E in the highest lane, with the others zero so that they add
    // nothing to the message words.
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
        // abcdPrev holds the words from before the last four rounds. Their A rotated by 30 is the
        // final E, and the same instruction adds the E saved at the start of the block.
        e = _mm_sha1nexte_epu32(abcdPrev, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

// Checks SSSE3 and SSE4.1 as well as SHA, because the transform also uses the byte shuffle and the
// lane extract. A processor without the queried CPUID leaf counts as unsupported.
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

// The choice is made once, on the first call, and initialising a local static is thread-safe.
// Returning a reference lets SetHardwareAcceleration replace the pointer, but that later write is
// not synchronised, so it must not happen while another thread hashes.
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
    // Held by value, so each HMAC has its own context and none of its state is left in the VTSha1
    // object.
    sha_ctx ctx;
    void Init() { VTSha1::sha_init(&ctx); }
    void Update(const unsigned char* data, size_t size) { VTSha1::sha_update(&ctx, data, size); }
    void Final(unsigned char* digest) { VTSha1::sha_final(digest, &ctx); }
};

// The leading byte is the length of the name, 9, without the terminating zero of the literal.
constexpr unsigned char kName[] = "\x09"
                                  "HMAC-SHA1";

} // namespace

void VTSha1::sha_init(sha_ctx* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xc3d2e1f0;
    // A zero length marks the block buffer as empty, so its old bytes need no clearing.
    ctx->length = 0;
}

void VTSha1::sha_update(sha_ctx* ctx, const unsigned char* data, unsigned long size) {
    // Returning here also keeps a null pointer with size 0 away from memcpy.
    if (size == 0) return;
    // The length counts bytes, so its low six bits are the fill level: after 70 bytes, 6 are
    // waiting.
    size_t used = ctx->length & 63;
    ctx->length += size;
    if (used) {
        size_t take = 64 - used;
        // With 6 bytes waiting, take is 58. A piece of 57 is only stored, while one of 58
        // completes the block and is hashed at once.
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
        // Whole blocks are hashed straight from the caller's memory, and only the remainder of up
        // to 63 bytes is copied.
        ActiveTransform()(ctx->state, data, size / 64);
        data += size & ~0x3ful;
        size &= 63;
    }
    if (size) std::memcpy(ctx->block, data, size);
}

// Pads the message, appends its length and writes 20 bytes to out. The context is used up
// afterwards and needs sha_init before another message.
void VTSha1::sha_final(unsigned char* out, sha_ctx* ctx) {
    const uint64_t bits = ctx->length << 3;
    size_t used = ctx->length & 63;
    ctx->block[used++] = 0x80;
    // The last 8 bytes of a block are kept for the length. A 55-byte message just fits, with used
    // at 56; a 56-byte one gives 57 and needs a second block.
    if (used > 56) {
        std::memset(ctx->block + used, 0, 64 - used);
        ActiveTransform()(ctx->state, ctx->block, 1);
        used = 0;
    }
    std::memset(ctx->block + used, 0, 56 - used);
    // SHA-1 stores the bit count with the high word first, the reverse of MD5.
    StoreBE32(ctx->block + 56, static_cast<uint32_t>(bits >> 32));
    StoreBE32(ctx->block + 60, static_cast<uint32_t>(bits));
    ActiveTransform()(ctx->state, ctx->block, 1);
    for (int i = 0; i < 5; ++i)
        StoreBE32(out + 4 * i, ctx->state[i]);
}

// Runs the bare compression on one 64-byte block. The length and the buffer stay as they are, so
// the block is not counted in what sha_final appends.
void VTSha1::sha_transform(sha_ctx* ctx, const unsigned char* block) {
    ActiveTransform()(ctx->state, block, 1);
}

// Reports what the processor can do, not which transform is active; after
// SetHardwareAcceleration(false) the answer stays the same.
bool VTSha1::HasHardwareAcceleration() {
#ifdef VT_SHA1_X86
    return CpuHasShaNi();
#else
    return false;
#endif
}

// Returns whether the accelerated transform is now active. Asking for it on a processor without
// support selects the portable one and returns false.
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
