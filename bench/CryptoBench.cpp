// Our hashes, HMAC and Blowfish output feedback beside OpenSSL's on the same input in the same run.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include "crypto/HMAC.h"
#include "crypto/VTBlowfish.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// Measures the program's own Blowfish, MD5, SHA-1 and HMAC beside OpenSSL's. The cipher and digest
// benchmarks share one buffer of 1 MiB, made on first use, while the HMAC pair works on a 32-byte
// message. Each OpenSSL benchmark loads the providers before it fetches an algorithm. The Blowfish
// benchmarks encrypt the shared buffer in place, so later ones find other contents but the same
// length.
constexpr size_t kBufferSize = 1 << 20;

std::vector<unsigned char>& SharedBuffer() {
    static std::vector<unsigned char> buffer = [] {
        std::vector<unsigned char> b(kBufferSize);
        // A xorshift generator with a fixed start, so the buffer begins with the same bytes in
        // every run. The start must not be 0, because the shifts and XORs would then give 0
        // forever.
        uint32_t x = 2463534242u;
        for (auto& c : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<unsigned char>(x);
        }
        return b;
    }();
    return buffer;
}

const unsigned char kKey[20] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96,
                                0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0, 0x01, 0x12, 0x23, 0x34};

// Blowfish lives in OpenSSL's legacy provider; "default" stays loaded for everything else.
void LoadOpenSslProviders() {
    // The static makes this run once per process. Loading one provider explicitly turns off
    // OpenSSL's automatic loading of "default", so both are named.
    static const bool loaded = [] {
        if (!OSSL_PROVIDER_load(nullptr, "legacy") || !OSSL_PROVIDER_load(nullptr, "default")) std::abort();
        return true;
    }();
    (void)loaded;
}

void BM_BlowfishOFB_Own(benchmark::State& state) {
    auto& buffer = SharedBuffer();
    VTBlowfish bf;
    // Key and start state are set once before the loop, so they are not part of the time per
    // buffer.
    bf.SetEncodeKey(DataBuffer(kKey, sizeof kKey));
    bf.Init();
    for (auto _ : state) {
        bf.Encode(DataBuffer(buffer.data(), static_cast<uint32_t>(buffer.size())));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
}
BENCHMARK(BM_BlowfishOFB_Own);

void BM_BlowfishOFB_OpenSSL(benchmark::State& state) {
    LoadOpenSslProviders();
    auto& buffer = SharedBuffer();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "BF-OFB", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const unsigned char iv[8] = {};
    // The order matters: the cipher is chosen first without a key, then the key length is set to
    // 20 bytes, and only then is the key given. With the key given earlier, OpenSSL would read
    // just its default 16 bytes.
    if (!cipher || !ctx || !EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) ||
        !EVP_CIPHER_CTX_set_key_length(ctx, sizeof kKey) ||
        !EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey, iv)) {
        state.SkipWithError("OpenSSL bf-ofb unavailable");
        return;
    }
    for (auto _ : state) {
        int outLen = 0;
        // Output feedback works as a stream cipher, so the output is as long as the input, fits in
        // the same buffer and needs no final padding step.
        EVP_EncryptUpdate(ctx, buffer.data(), &outLen, buffer.data(), static_cast<int>(buffer.size()));
        benchmark::DoNotOptimize(outLen);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}
BENCHMARK(BM_BlowfishOFB_OpenSSL);

void BM_MD5_Own(benchmark::State& state) {
    const auto& buffer = SharedBuffer();
    _MD5 md5;
    _MD5Digest digest;
    for (auto _ : state) {
        // Started afresh in each iteration, so each one computes a complete digest of the buffer.
        md5.Init();
        md5.Update(buffer.data(), buffer.size());
        md5.Report(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
}
BENCHMARK(BM_MD5_Own);

void DigestOpenSsl(benchmark::State& state, const char* name) {
    LoadOpenSslProviders();
    const auto& buffer = SharedBuffer();
    // Fetched once outside the loop, so the lookup by name is not timed.
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md) {
        state.SkipWithError("OpenSSL digest unavailable");
        return;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned len = 0;
        EVP_Digest(buffer.data(), buffer.size(), out, &len, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
    EVP_MD_free(md);
}

void BM_MD5_OpenSSL(benchmark::State& state) {
    DigestOpenSsl(state, "MD5");
}
BENCHMARK(BM_MD5_OpenSSL);

void Sha1Own(benchmark::State& state, bool hardware) {
    // The switch is shared by all users of VTSha1, so both ways out put the former setting back.
    const bool previous = VTSha1::HasHardwareAcceleration();
    // The call returns the setting now in force. A request for hardware on a processor without it
    // comes back false and the benchmark is skipped.
    if (VTSha1::SetHardwareAcceleration(hardware) != hardware) {
        state.SkipWithError("no SHA instructions on this processor");
        VTSha1::SetHardwareAcceleration(previous);
        return;
    }
    const auto& buffer = SharedBuffer();
    unsigned char out[20];
    for (auto _ : state) {
        sha_ctx ctx;
        VTSha1::sha_init(&ctx);
        VTSha1::sha_update(&ctx, buffer.data(), buffer.size());
        VTSha1::sha_final(out, &ctx);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBufferSize));
    VTSha1::SetHardwareAcceleration(previous);
}

// What the program runs: the SHA instructions when the processor has them.
void BM_SHA1_Own(benchmark::State& state) {
    // Passes the current setting on unchanged, so this also runs on a processor without the
    // instructions.
    Sha1Own(state, VTSha1::HasHardwareAcceleration());
}
BENCHMARK(BM_SHA1_Own);

void BM_SHA1_Own_Portable(benchmark::State& state) {
    Sha1Own(state, false);
}
BENCHMARK(BM_SHA1_Own_Portable);

void BM_SHA1_OpenSSL(benchmark::State& state) {
    DigestOpenSsl(state, "SHA1");
}
BENCHMARK(BM_SHA1_OpenSSL);

// A list of characters has no closing zero, so sizeof is exactly the 32 bytes of the message.
const unsigned char kMessage[32] = {'s', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y',
                                    ' ', 'o', 'f', ' ', '3', '2', ' ', 'b', 'y', 't', 'e',
                                    's', ' ', 'e', 'x', 'a', 'c', 't', 'l', 'y', '!'};

void BM_HMACSHA1_Own(benchmark::State& state) {
    VTSha1 sha1;
    unsigned char out[20];
    for (auto _ : state) {
        // The key is handed over with every message, so its preparation is part of the measured
        // time.
        sha1.HMAC_XXX(out, DataBuffer(kKey, sizeof kKey), DataBuffer(kMessage, sizeof kMessage));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof kMessage));
}
BENCHMARK(BM_HMACSHA1_Own);

// OpenSSL's fastest general route: the MAC and its context fetched once, keyed afresh per message as ours is.
void BM_HMACSHA1_OpenSSL(benchmark::State& state) {
    LoadOpenSslProviders();
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    char digestName[] = "SHA1";
    // Length 0 lets OpenSSL measure the string itself. The parameter points at digestName, which
    // must therefore live until the parameters are set.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    if (!ctx || !EVP_MAC_CTX_set_params(ctx, params)) {
        state.SkipWithError("OpenSSL HMAC unavailable");
        // Both free functions accept null, so this path also serves when the fetch itself failed.
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
        return;
    }
    unsigned char out[20];
    for (auto _ : state) {
        size_t len = 0;
        // Passing the key restarts the context for a new message; the digest chosen above stays in
        // place.
        EVP_MAC_init(ctx, kKey, sizeof kKey, nullptr);
        EVP_MAC_update(ctx, kMessage, sizeof kMessage);
        EVP_MAC_final(ctx, out, &len, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sizeof kMessage));
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
}
BENCHMARK(BM_HMACSHA1_OpenSSL);

} // namespace
