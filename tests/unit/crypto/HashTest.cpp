/*
 * Checks the MD5, SHA-1 and HMAC code against published digests and against OpenSSL as an
 * independent reference. Small helpers run a full start, feed and finish cycle and return hex, so
 * that a mismatch prints readably. SHA-1 checks that run inside ForEachSha1Engine are repeated for
 * the portable code and, where available, the processor instructions, with the engine name in the
 * failure text. The HMAC tests go through the shared hash base class and also cover overlapping
 * buffers, empty inputs and keys longer than a block.
 */
#include "CryptoTestSupport.h"

#include "crypto/HMAC.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace cryptotest;

namespace {

// Runs one complete MD5 computation on a fresh context: Init, a single Update with the whole
// input, then Report into the digest.
std::string Md5Hex(const Bytes& data) {
    _MD5 md5;
    md5.Init();
    md5.Update(data.data(), data.size());
    _MD5Digest digest;
    md5.Report(digest);
    return Hex(digest.bytes, 16);
}

// The caller owns the context, which must pass through init, update and final in that order. Note
// that sha_final takes the output first and the context second, unlike the other two calls.
std::string Sha1Hex(const Bytes& data) {
    sha_ctx ctx;
    VTSha1::sha_init(&ctx);
    VTSha1::sha_update(&ctx, data.data(), data.size());
    unsigned char out[20];
    VTSha1::sha_final(out, &ctx);
    return Hex(out, 20);
}

// The output is sized from the hash itself, so the same helper serves 16-byte MD5 and 20-byte
// SHA-1 results.
std::string HmacHex(VTHash& hash, const Bytes& key, const Bytes& message) {
    Bytes out(hash.GetMacLen());
    hash.HMAC_XXX(out.data(), DataBuffer(key.data(), static_cast<uint32_t>(key.size())),
                  DataBuffer(message.data(), static_cast<uint32_t>(message.size())));
    return Hex(out);
}

// Yields consecutive byte values: from 1 with n 25 gives 0x01 to 0x19. Values past 255 wrap to 0.
Bytes Counting(unsigned char from, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(from + i);
    return b;
}

TEST(MD5, Rfc1321Suite) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(Md5Hex(FromText(text)), digest) << '"' << text << '"';
}

TEST(SHA1, PublishedVectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    std::string rfc3174Four;
    // Ten copies of a 64-character string make 640 bytes, exactly ten blocks, so the padding has
    // to go into a block of its own.
    for (int i = 0; i < 10; ++i)
        rfc3174Four += "0123456701234567012345670123456701234567012345670123456701234567";
    ForEachSha1Engine([&](const char* engine) {
        for (const auto& [text, digest] : cases)
            EXPECT_EQ(Sha1Hex(FromText(text)), digest) << engine << ", " << text.size() << " bytes";
        EXPECT_EQ(Sha1Hex(FromText(rfc3174Four)), "dea356a2cddd90c7a7ecedc5ebb563934f460452") << engine;
    });
}

// Every length around the block and padding boundaries, fed in uneven pieces, against OpenSSL.
TEST(Hashes, MatchOpenSslForRandomMessagesAndSplits) {
    std::mt19937 rng(1321);
    ForEachSha1Engine([&](const char* engine) {
        // Lengths 0 to 299 pass the points where padding changes shape: with 55 bytes the marker
        // and the 8-byte length still fit in one block, with 56 a second block is needed.
        for (size_t len = 0; len < 300; ++len) {
            const Bytes data = RandomBytes(rng, len);
            // The cuts satisfy 0 <= cut1 <= cut2 <= len, and pieces may be empty. For length 10
            // with both cuts at 4 the updates get 4, 0 and 6 bytes, so an empty update in the
            // middle must leave the state unchanged.
            const size_t cut1 = len ? rng() % (len + 1) : 0;
            const size_t cut2 = cut1 + (len - cut1 ? rng() % (len - cut1 + 1) : 0);

            _MD5 md5;
            md5.Init();
            sha_ctx sha;
            VTSha1::sha_init(&sha);
            for (auto [from, to] : {std::pair{size_t(0), cut1}, {cut1, cut2}, {cut2, len}}) {
                md5.Update(data.data() + from, to - from);
                VTSha1::sha_update(&sha, data.data() + from, to - from);
            }
            _MD5Digest md5Out;
            md5.Report(md5Out);
            unsigned char shaOut[20];
            VTSha1::sha_final(shaOut, &sha);

            ASSERT_EQ(Hex(md5Out.bytes, 16), Hex(OpenSslDigest(EVP_md5(), data))) << len;
            ASSERT_EQ(Hex(shaOut, 20), Hex(OpenSslDigest(EVP_sha1(), data))) << engine << ", " << len;
        }
        // A message of 100000 to 100999 bytes exercises long runs of whole blocks in a single
        // update.
        const Bytes big = RandomBytes(rng, 100000 + rng() % 1000);
        EXPECT_EQ(Sha1Hex(big), Hex(OpenSslDigest(EVP_sha1(), big))) << engine;
        EXPECT_EQ(Md5Hex(big), Hex(OpenSslDigest(EVP_md5(), big)));
    });
}

TEST(SHA1, TransformIsOneCompression) {
    // sha_transform on the padded block of "abc" is the whole digest of "abc".
    unsigned char block[64] = {'a', 'b', 'c', 0x80};
    // The last 8 bytes of a padded block hold the message length in bits, big-endian. Three bytes
    // are 24 bits, which fits in the final byte.
    block[63] = 24;
    ForEachSha1Engine([&](const char* engine) {
        sha_ctx ctx;
        VTSha1::sha_init(&ctx);
        VTSha1::sha_transform(&ctx, block);
        unsigned char out[20];
        for (int i = 0; i < 5; ++i)
            for (int b = 0; b < 4; ++b)
                out[4 * i + b] = static_cast<unsigned char>(ctx.state[i] >> (24 - 8 * b));
        // The loops above write each 32-bit state word with its highest byte first, which is the
        // order of a SHA-1 digest; copying the words directly would reverse the bytes on a
        // little-endian machine.
        EXPECT_EQ(Hex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d") << engine;
    });
}

TEST(HMAC, Rfc2202Cases) {
    // The MD5 and SHA-1 suites use different key lengths in cases 1, 3 and 5; those come in pairs.
    const std::string larger = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string largerData =
        "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
    // One row serves both hashes: the message is shared, while each hash has its own key and
    // expected digest.
    struct Case {
        Bytes md5Key, sha1Key, message;
        const char *md5, *sha1;
    };
    const Case cases[] = {
        {Repeat(0x0b, 16), Repeat(0x0b, 20), FromText("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d",
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {FromText("Jefe"), FromText("Jefe"), FromText("what do ya want for nothing?"),
         "750c783e6ab0b503eaa86e310a5db738", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Repeat(0xaa, 16), Repeat(0xaa, 20), Repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6",
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {Counting(1, 25), Counting(1, 25), Repeat(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79",
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Repeat(0x0c, 16), Repeat(0x0c, 20), FromText("Test With Truncation"),
         "56461ef2342edc00f9bab995690efd4c", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Repeat(0xaa, 80), Repeat(0xaa, 80), FromText(larger), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Repeat(0xaa, 80), Repeat(0xaa, 80), FromText(largerData), "6f630fad67cda0ee1fb1f562db3aa53e",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    VTMD5 md5;
    // Counts from 1 so that a failure message shows the case number used in the published suite.
    int n = 1;
    for (const Case& c : cases) {
        EXPECT_EQ(HmacHex(md5, c.md5Key, c.message), c.md5) << "case " << n;
        ForEachSha1Engine([&](const char* engine) {
            VTSha1 sha1;
            EXPECT_EQ(HmacHex(sha1, c.sha1Key, c.message), c.sha1) << "case " << n << ", " << engine;
        });
        ++n;
    }
}

TEST(HMAC, KeyLengthsAroundTheBlockSizeAndEmptyInputs) {
    std::mt19937 rng(2104);
    VTMD5 md5;
    VTSha1 sha1;
    const Bytes message = RandomBytes(rng, 40);
    const Bytes key65 = RandomBytes(rng, 65);
    // Being a prefix of the longer key, this one differs from it by a single missing byte, so the
    // comparison turns on the length limit.
    const Bytes key64(key65.begin(), key65.begin() + 64);
    // A 65-byte key is hashed first, a 64-byte one is not: the results are unrelated.
    EXPECT_NE(HmacHex(md5, key64, message), HmacHex(md5, key65, message));
    EXPECT_NE(HmacHex(sha1, key64, message), HmacHex(sha1, key65, message));
    // Key lengths 64, 65, 0, 63 and 200 are crossed with message lengths 40, 0, 64 and 1000, which
    // covers zero-padded, exactly full and pre-hashed keys.
    for (const Bytes& key : {key64, key65, Bytes{}, RandomBytes(rng, 63), RandomBytes(rng, 200)}) {
        for (const Bytes& msg : {message, Bytes{}, RandomBytes(rng, 64), RandomBytes(rng, 1000)}) {
            EXPECT_EQ(HmacHex(md5, key, msg), Hex(OpenSslHmac(EVP_md5(), key, msg)))
                << key.size() << "/" << msg.size();
            EXPECT_EQ(HmacHex(sha1, key, msg), Hex(OpenSslHmac(EVP_sha1(), key, msg)))
                << key.size() << "/" << msg.size();
        }
    }
    // Empty buffers may come without memory behind them.
    unsigned char out[20];
    // Default-constructed buffers are given for both key and message, and the result must equal
    // the HMAC of two empty inputs.
    sha1.HMAC_XXX(out, DataBuffer(), DataBuffer());
    EXPECT_EQ(Hex(out, 20), Hex(OpenSslHmac(EVP_sha1(), {}, {})));
}

TEST(HMAC, OutMayBeTheMessageOrTheKey) {
    std::mt19937 rng(3);
    VTMD5 md5;
    VTSha1 sha1;
    for (VTHash* hash : {static_cast<VTHash*>(&md5), static_cast<VTHash*>(&sha1)}) {
        // The address tells which of the two objects the loop is on, so the reference digest
        // always matches the hash under test.
        const EVP_MD* md = hash == &md5 ? EVP_md5() : EVP_sha1();
        const uint32_t L = static_cast<uint32_t>(hash->GetMacLen());
        const Bytes key = RandomBytes(rng, 30);

        Bytes buffer = RandomBytes(rng, L);
        // The expected value has to be computed before the call, because the call overwrites its
        // own message.
        const Bytes expectedFromMessage = OpenSslHmac(md, key, buffer);
        hash->HMAC_XXX(buffer.data(), DataBuffer(key.data(), 30), DataBuffer(buffer.data(), L));
        EXPECT_EQ(Hex(buffer), Hex(expectedFromMessage)) << L;

        Bytes keyBuffer = RandomBytes(rng, L);
        const Bytes message = RandomBytes(rng, 50);
        const Bytes expectedFromKey = OpenSslHmac(md, keyBuffer, message);
        // Here the output lands on the key. HMAC needs the key for both the inner and the outer
        // pass, so writing the result before the outer pad is built would spoil the second one.
        hash->HMAC_XXX(keyBuffer.data(), DataBuffer(keyBuffer.data(), L), DataBuffer(message.data(), 50));
        EXPECT_EQ(Hex(keyBuffer), Hex(expectedFromKey)) << L;

        // A key over 64 bytes is replaced by its digest before the pads are built.
        Bytes longKey = RandomBytes(rng, 100);
        const Bytes expectedLongKey = OpenSslHmac(md, longKey, message);
        hash->HMAC_XXX(longKey.data(), DataBuffer(longKey.data(), 100), DataBuffer(message.data(), 50));
        // Only the first L bytes are compared, since the result is shorter than the 100-byte key
        // buffer it was written into.
        EXPECT_EQ(Hex(longKey.data(), L), Hex(expectedLongKey)) << L;
    }
}

TEST(HMAC, BaseHashWritesNothingAndNamesAreLengthPrefixed) {
    VTHash base;
    EXPECT_EQ(base.GetMacLen(), 0u);
    unsigned char out[4] = {1, 2, 3, 4};
    // Output, key and message are all the same 4 bytes; with a MAC length of 0 they must come back
    // unchanged.
    base.HMAC_XXX(out, DataBuffer(out, 4), DataBuffer(out, 4));
    EXPECT_EQ(Hex(out, 4), "01020304");

    // The first byte counts the characters that follow: 9 for HMAC-SHA1, so 10 bytes are read, and
    // 8 for HMAC-MD5, so 9 are read. The length is given explicitly to take in the prefix.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(VTSha1::GetName()), 10), "\x09HMAC-SHA1");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(VTMD5::GetName()), 9), "\x08HMAC-MD5");
    VTMD5 md5;
    VTSha1 sha1;
    EXPECT_EQ(md5.GetMacLen(), 16u);
    EXPECT_EQ(sha1.GetMacLen(), 20u);
}

TEST(MD5, DigestClearAndContextReuse) {
    _MD5 md5;
    // No Init precedes this first Update, so the test relies on a newly constructed context being
    // ready for data.
    md5.Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    _MD5Digest digest;
    md5.Report(digest);
    EXPECT_EQ(digest[0], 0x90);
    // After Report the context has to be started again, otherwise the next message would not be
    // hashed from the initial state.
    md5.Init();
    md5.Update(reinterpret_cast<const unsigned char*>("a"), 1);
    md5.Report(digest);
    EXPECT_EQ(Hex(digest.bytes, 16), "0cc175b9c0f1b6a831c399e269772661");
    digest.Clear();
    EXPECT_EQ(Hex(digest.bytes, 16), std::string(32, '0'));
}

} // namespace
