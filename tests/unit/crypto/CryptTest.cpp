/*
 * Checks the session cipher against OpenSSL and against a second instance playing the opposite
 * side. Fixed seeds produce a session key and a password, a helper hands them to Init, and the
 * tests then compare derived keys, keystream bytes and round trips. Encoding and decoding work in
 * place and advance separate stream positions, so both ends must process the same byte counts and
 * change keys at the same offsets. The last tests cover refused set-up and the global instance.
 */
#include "CryptoTestSupport.h"

#include <openssl/blowfish.h>

#include "base/SError.h"
#include "crypto/HMAC.h"
#include "crypto/VTBlowfish.h"
#include "crypto/VTCrypt.h"

#include <gtest/gtest.h>

using namespace cryptotest;

namespace {

// The result points at the vector's own memory, so a call that enciphers through it changes the
// vector itself. The vector must outlive the call and must not be resized meanwhile.
DataBuffer Buf(Bytes& b) {
    return DataBuffer(b.data(), static_cast<uint32_t>(b.size()));
}

Bytes KeyBytes(DataBuffer key) {
    return Bytes(key.data, key.data + key.size);
}

struct Secrets {
    Bytes session;
    Bytes password;
};

// The length is drawn before the bytes, giving a session key of 32 to 63 bytes that is the same on
// each run for a given seed. The password is fixed.
Secrets MakeSecrets(uint32_t seed) {
    std::mt19937 rng(seed);
    return {RandomBytes(rng, 32 + rng() % 32), FromText("correct horse")};
}

// The cipher and hash are passed as raw new objects because Init takes them over; deleting them
// here would free them twice.
std::unique_ptr<VTCrypt> MakeCrypt(const Secrets& s, bool isClient, bool sha1 = true) {
    auto crypt = std::make_unique<VTCrypt>();
    VTHash* hash = sha1 ? static_cast<VTHash*>(new VTSha1) : static_cast<VTHash*>(new VTMD5);
    crypt->Init(new VTBlowfish, hash, DataBuffer(s.session.data(), static_cast<uint32_t>(s.session.size())),
                DataBuffer(s.password.data(), static_cast<uint32_t>(s.password.size())), isClient);
    return crypt;
}

TEST(VTCrypt, DerivesTheDirectionKeysFromPasswordAndSessionKey) {
    const Secrets s = MakeSecrets(1);
    for (bool sha1 : {true, false}) {
        const EVP_MD* md = sha1 ? EVP_sha1() : EVP_md5();
        // k1 is the HMAC of the session key applied twice under the password, and k2 is one more
        // HMAC over k1. The client encodes with k2 and decodes with k1, and the server holds them
        // the other way round.
        const Bytes k1 = OpenSslHmac(md, s.password, OpenSslHmac(md, s.password, s.session));
        const Bytes k2 = OpenSslHmac(md, s.password, k1);

        auto client = MakeCrypt(s, true, sha1);
        EXPECT_EQ(client->GetMacLen(), sha1 ? 20u : 16u);
        EXPECT_EQ(Hex(KeyBytes(client->GetEncodeKey())), Hex(k2)) << sha1;
        EXPECT_EQ(Hex(KeyBytes(client->GetDecodeKey())), Hex(k1)) << sha1;

        auto server = MakeCrypt(s, false, sha1);
        EXPECT_EQ(Hex(KeyBytes(server->GetDecodeKey())), Hex(KeyBytes(client->GetEncodeKey())));
        EXPECT_EQ(Hex(KeyBytes(server->GetEncodeKey())), Hex(KeyBytes(client->GetDecodeKey())));
    }
}

TEST(VTCrypt, InstalledKeysStartBothKeystreamsAtZero) {
    const Secrets s = MakeSecrets(2);
    auto client = MakeCrypt(s, true);
    // Enciphering zeros exposes the raw keystream, because output feedback XORs the stream into
    // the data.
    Bytes sent(30, 0);
    client->Encode(Buf(sent));

    BF_KEY key;
    const Bytes encodeKey = KeyBytes(client->GetEncodeKey());
    BF_set_key(&key, static_cast<int>(encodeKey.size()), encodeKey.data());
    unsigned char iv[8] = {};
    // A zero IV and offset 0 describe a stream from which nothing has been consumed.
    int num = 0;
    Bytes expected(30, 0);
    BF_ofb64_encrypt(expected.data(), expected.data(), 30, &key, iv, &num);
    EXPECT_EQ(Hex(sent), Hex(expected));
}

TEST(VTCrypt, PermKeyAdvancesByHmacOfTheSessionKey) {
    const Secrets s = MakeSecrets(3);
    auto client = MakeCrypt(s, true);
    // Each step uses the current key as the HMAC key and the session key as the message, so three
    // steps form a chain in which each result keys the next.
    Bytes expected = KeyBytes(client->GetEncodeKey());
    for (int i = 0; i < 3; ++i)
        expected = OpenSslHmac(EVP_sha1(), expected, s.session);
    client->PermEncodeKey(3);
    EXPECT_EQ(Hex(KeyBytes(client->GetEncodeKey())), Hex(expected));
    // The other direction is untouched.
    auto fresh = MakeCrypt(s, true);
    EXPECT_EQ(Hex(KeyBytes(client->GetDecodeKey())), Hex(KeyBytes(fresh->GetDecodeKey())));
}

TEST(VTCrypt, PermKeyZeroContinuesTheStreamUnchanged) {
    const Secrets s = MakeSecrets(4);
    auto plainRun = MakeCrypt(s, true);
    auto withRekey = MakeCrypt(s, true);
    Bytes a(40, 0), b(40, 0);
    plainRun->Encode(Buf(a));
    // 13 bytes end inside an 8-byte cipher block (8 + 5), so the second call must first use the 3
    // keystream bytes left over.
    withRekey->Encode(DataBuffer(b.data(), 13));
    withRekey->PermEncodeKey(0);
    withRekey->Encode(DataBuffer(b.data() + 13, 27));
    EXPECT_EQ(Hex(a), Hex(b));
}

// One transaction part as the engine sends it: header, 2 data bytes, the key change, the rest; the
// receiver mirrors it. The streams stay in step over several parts with and without key changes.
TEST(VTCrypt, ClientAndServerStayInStepAcrossKeyChanges) {
    const Secrets s = MakeSecrets(5);
    auto client = MakeCrypt(s, true);
    auto server = MakeCrypt(s, false);
    std::mt19937 rng(77);
    for (unsigned long change : {0ul, 3ul, 0ul, 5ul, 1ul, 63ul, 0ul}) {
        const Bytes header = RandomBytes(rng, 20);
        // At least 2 bytes are needed, since the key change comes after the second byte and the
        // size minus 2 is unsigned.
        const Bytes payload = RandomBytes(rng, 2 + rng() % 300);
        Bytes wireHeader = header, wireData = payload;
        client->Encode(Buf(wireHeader));
        if (change) {
            client->Encode(DataBuffer(wireData.data(), 2));
            client->PermEncodeKey(change);
            client->Encode(DataBuffer(wireData.data() + 2, static_cast<uint32_t>(wireData.size() - 2)));
        } else {
            client->Encode(Buf(wireData));
        }
        server->Decode(Buf(wireHeader));
        EXPECT_EQ(Hex(wireHeader), Hex(header));
        if (change) {
            server->Decode(DataBuffer(wireData.data(), 2));
            server->PermDecodeKey(change);
            server->Decode(DataBuffer(wireData.data() + 2, static_cast<uint32_t>(wireData.size() - 2)));
        } else {
            server->Decode(Buf(wireData));
        }
        ASSERT_EQ(Hex(wireData), Hex(payload)) << "key change " << change;
    }
    // A receiver that misses a key change deciphers garbage from then on.
    Bytes data(16, 0x42), original = data;
    client->Encode(DataBuffer(data.data(), 2));
    client->PermEncodeKey(2);
    client->Encode(DataBuffer(data.data() + 2, 14));
    server->Decode(Buf(data));
    EXPECT_EQ(Hex(data.data(), 2), Hex(original.data(), 2));
    EXPECT_NE(Hex(data.data() + 2, 14), Hex(original.data() + 2, 14));
}

TEST(VTCrypt, WrongPasswordGivesADifferentStream) {
    Secrets s = MakeSecrets(6);
    auto client = MakeCrypt(s, true);
    // Only the password differs; both sides share the session key.
    s.password = FromText("wrong horse");
    auto server = MakeCrypt(s, false);
    Bytes data(20, 0);
    client->Encode(Buf(data));
    server->Decode(Buf(data));
    // Matching streams would cancel out and give back 20 zero bytes, which is 40 hex zeros.
    EXPECT_NE(Hex(data), std::string(40, '0'));
}

TEST(VTCrypt, RefusesMissingPartsAndUseBeforeInit) {
    VTCrypt crypt;
    EXPECT_THROW(crypt.PermEncodeKey(1), SError);
    Bytes data(4, 0);
    EXPECT_THROW(crypt.Encode(Buf(data)), SError);
    const Secrets s = MakeSecrets(7);
    const DataBuffer session(s.session.data(), static_cast<uint32_t>(s.session.size()));
    const DataBuffer password(s.password.data(), static_cast<uint32_t>(s.password.size()));
    // Ownership passes even on failure (the sanitizer build reports a leak otherwise).
    EXPECT_THROW(crypt.Init(new VTBlowfish, nullptr, session, password, true), SError);
    EXPECT_THROW(crypt.Init(nullptr, new VTSha1, session, password, true), SError);
    // The base hash has a MAC length of 0, so it cannot supply key material and Init refuses it.
    EXPECT_THROW(crypt.Init(new VTBlowfish, new VTHash, session, password, true), SError);
}

TEST(VTCrypt, GlobalIsNullUntilALoginCreatesIt) {
    EXPECT_EQ(gCrypt, nullptr);
    const Secrets s = MakeSecrets(8);
    // release() hands ownership to the raw global, so the test has to delete it and set it back to
    // null for later code that checks it.
    gCrypt = MakeCrypt(s, true).release();
    EXPECT_NE(gCrypt->GetCipher(), nullptr);
    delete gCrypt;
    gCrypt = nullptr;
}

} // namespace
