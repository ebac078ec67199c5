/*
 * Holds VTBlowfish against OpenSSL at two levels. Single blocks go through ExpandKey,
 * EncipherBlock and DecipherBlock and are compared with OpenSSL's ECB; streams go through a key
 * call, Init and then Encode or Decode and are compared with 64-bit output feedback. In that mode
 * the cipher enciphers its own register and XORs the result onto the data, so decoding is the same
 * step as encoding, and encoding zeros lays the keystream bare. The random generators have fixed
 * seeds, so a failure comes back on the next run.
 */
#include "CryptoTestSupport.h"

#include <openssl/blowfish.h>

#include "base/SError.h"
#include "crypto/VTBlowfish.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace cryptotest;

namespace {

// Blowfish works on two 32-bit halves with the high byte first, the order in which OpenSSL reads
// its 8 bytes, so the results of both can be compared as numbers on any machine.
uint32_t BE32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

Bytes OpenSslEcb(const unsigned char* key, int keyLen, const unsigned char plain[8]) {
    BF_KEY k;
    BF_set_key(&k, keyLen, key);
    Bytes out(8);
    BF_ecb_encrypt(plain, out.data(), &k, BF_ENCRYPT);
    return out;
}

// OpenSSL's 64-bit output feedback with its own register and position, for comparing keystreams.
struct OpenSslOfb {
    BF_KEY key;
    // The register starts at zero, as VTBlowfish's does after Init. num is the count of bytes
    // already used from the current block, 0 to 7, and lets a call go on where the last one
    // stopped.
    unsigned char iv[8] = {};
    int num = 0;
    // Changes the key alone; register and position stay, so a fresh object is used wherever a
    // stream starts anew.
    void SetKey(const Bytes& k) { BF_set_key(&key, static_cast<int>(k.size()), k.data()); }
    void Apply(Bytes& data) {
        BF_ofb64_encrypt(data.data(), data.data(), static_cast<long>(data.size()), &key, iv, &num);
    }
};

// The result points into the vector and Encode works in place, so the vector must outlive the call
// and keep its size meanwhile.
DataBuffer Buf(Bytes& b) {
    return DataBuffer(b.data(), static_cast<uint32_t>(b.size()));
}

// The committed vectors are checked against OpenSSL so a mistyped vector cannot pass.
TEST(Blowfish, KnownAnswerVectorsAgreeWithOpenSsl) {
    ASSERT_EQ(VTBlowfish::KnownAnswers().size(), 34u);
    for (const auto& v : VTBlowfish::KnownAnswers())
        EXPECT_EQ(Hex(OpenSslEcb(v.key, 8, v.plain)), Hex(v.cipher, 8)) << Hex(v.key, 8);
    ASSERT_EQ(VTBlowfish::VariableKeyCiphers().size(), 24u);
    // One key is used at growing length: entry len - 1 is the cipher of the same plain block under
    // the key's first len bytes.
    for (int len = 1; len <= 24; ++len)
        EXPECT_EQ(Hex(OpenSslEcb(VTBlowfish::VariableKey(), len, VTBlowfish::VariableKeyPlain())),
                  Hex(VTBlowfish::VariableKeyCiphers()[len - 1], 8))
            << len;
}

TEST(Blowfish, InitialTablesAreTheDigitsOfPi) {
    const bf_key& pi = VTBlowfish::InitialSchedule();
    // The first and last words of P and of the S boxes are compared. A word dropped or doubled in
    // between would shift the later ones and show at an end.
    EXPECT_EQ(pi.P[0], 0x243F6A88u);
    EXPECT_EQ(pi.P[17], 0x8979FB1Bu);
    EXPECT_EQ(pi.S[0][0], 0xD1310BA6u);
    EXPECT_EQ(pi.S[3][255], 0x3AC372E6u);
}

TEST(Blowfish, SelfTestPassesAndCatchesOneWrongSBoxWord) {
    VTBlowfish good;
    EXPECT_TRUE(good.SelfTest());

    for (auto [box, index] : {std::pair{0, 0}, {1, 77}, {3, 255}}) {
        bf_key damaged = VTBlowfish::InitialSchedule();
        // Flips one bit of the starting tables, from which each key schedule is built, so the
        // damage spreads into the schedules and the known answers no longer come out.
        damaged.S[box][index] ^= 0x00010000;
        VTBlowfish bad(damaged);
        EXPECT_FALSE(bad.SelfTest()) << box << "/" << index;
    }
}

TEST(Blowfish, RandomKeysAndBlocksMatchOpenSsl) {
    std::mt19937 rng(1993);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 1 to 72 bytes; 72 is the 18 words of P times 4, the longest key that
        // OpenSSL uses in full.
        const Bytes key = RandomBytes(rng, 1 + rng() % 72);
        const Bytes plain = RandomBytes(rng, 8);
        bf_key schedule;
        VTBlowfish::ExpandKey(schedule, VTBlowfish::InitialSchedule(), key.data(), key.size());
        uint32_t left = BE32(plain.data()), right = BE32(plain.data() + 4);
        VTBlowfish::EncipherBlock(schedule, left, right);
        const Bytes expected = OpenSslEcb(key.data(), static_cast<int>(key.size()), plain.data());
        ASSERT_EQ(left, BE32(expected.data())) << key.size();
        ASSERT_EQ(right, BE32(expected.data() + 4)) << key.size();
        // Takes the enciphered halves left in place by the step above, so getting the plain block
        // back checks both directions with one schedule.
        VTBlowfish::DecipherBlock(schedule, left, right);
        ASSERT_EQ(left, BE32(plain.data()));
        ASSERT_EQ(right, BE32(plain.data() + 4));
    }
}

TEST(Blowfish, KeystreamIsOpenSslOutputFeedbackFromAZeroRegister) {
    std::mt19937 rng(64);
    const Bytes key = RandomBytes(rng, 20);
    const Bytes data = RandomBytes(rng, 1000);
    VTBlowfish bf;
    bf.SetEncodeKey(DataBuffer(key.data(), 20));
    bf.Init();
    OpenSslOfb ref;
    ref.SetKey(key);
    // Uneven pieces cross block boundaries at every offset.
    size_t at = 0;
    // Pieces run 1 to 13 and start over. A round is 91 bytes, eleven blocks and 3 bytes, so each
    // round begins at another offset within a block. The last piece is cut to the 12 bytes that
    // remain.
    for (size_t piece = 1; at < data.size(); piece = piece % 13 + 1) {
        Bytes ours(data.begin() + at, data.begin() + std::min(data.size(), at + piece));
        Bytes theirs = ours;
        bf.Encode(Buf(ours));
        ref.Apply(theirs);
        ASSERT_EQ(Hex(ours), Hex(theirs)) << "at " << at;
        at += ours.size();
    }
}

TEST(Blowfish, SplitInvarianceAndPeerDecoding) {
    std::mt19937 rng(120);
    const Bytes key = RandomBytes(rng, 20);
    const Bytes plain = RandomBytes(rng, 120);

    VTBlowfish whole;
    whole.SetEncodeKey(DataBuffer(key.data(), 20));
    whole.Init();
    Bytes oneCall = plain;
    whole.Encode(Buf(oneCall));

    VTBlowfish split;
    split.SetEncodeKey(DataBuffer(key.data(), 20));
    split.Init();
    Bytes pieces = plain;
    // The cuts after 20 and 22 bytes both fall inside the third block, at its bytes 4 and 6, so
    // the position must survive between calls.
    split.Encode(DataBuffer(pieces.data(), 20));
    split.Encode(DataBuffer(pieces.data() + 20, 2));
    split.Encode(DataBuffer(pieces.data() + 22, 98));
    EXPECT_EQ(Hex(pieces), Hex(oneCall));
    // Without this an Encode that did nothing would pass, since both copies would still equal the
    // plain bytes.
    EXPECT_NE(Hex(pieces), Hex(plain));

    // The peer decodes with its decode direction under the same key, in either split.
    for (bool splitDecode : {false, true}) {
        // A new peer for each round, because decoding has to start from the same zero register as
        // the encoding did.
        VTBlowfish peer;
        peer.SetDecodeKey(DataBuffer(key.data(), 20));
        peer.Init();
        Bytes received = oneCall;
        if (splitDecode) {
            peer.Decode(DataBuffer(received.data(), 20));
            peer.Decode(DataBuffer(received.data() + 20, 2));
            peer.Decode(DataBuffer(received.data() + 22, 98));
        } else {
            peer.Decode(Buf(received));
        }
        EXPECT_EQ(Hex(received), Hex(plain)) << splitDecode;
    }
}

TEST(Blowfish, DirectionsAreIndependent) {
    std::mt19937 rng(2);
    const Bytes encodeKey = RandomBytes(rng, 16), decodeKey = RandomBytes(rng, 16);
    VTBlowfish bf;
    bf.SetEncodeKey(DataBuffer(encodeKey.data(), 16));
    bf.SetDecodeKey(DataBuffer(decodeKey.data(), 16));
    bf.Init();
    // Zeros turn into the bare keystream. If both directions shared a register, Decode would start
    // at byte 13 of the stream and not at its first byte.
    Bytes sent(13, 0), received(7, 0);
    bf.Encode(Buf(sent));
    bf.Decode(Buf(received));

    OpenSslOfb encodeRef, decodeRef;
    encodeRef.SetKey(encodeKey);
    decodeRef.SetKey(decodeKey);
    Bytes expectSent(13, 0), expectReceived(7, 0);
    encodeRef.Apply(expectSent);
    decodeRef.Apply(expectReceived);
    EXPECT_EQ(Hex(sent), Hex(expectSent));
    EXPECT_EQ(Hex(received), Hex(expectReceived));
}

TEST(Blowfish, KeyChangeInMidBlockUsesTheOldBlockFirst) {
    std::mt19937 rng(5);
    const Bytes oldKey = RandomBytes(rng, 20), newKey = RandomBytes(rng, 20);
    VTBlowfish bf;
    bf.SetEncodeKey(DataBuffer(oldKey.data(), 20));
    bf.Init();
    Bytes first(5, 0);
    bf.Encode(Buf(first));
    // No Init follows the change, because that would zero the register which the next block is
    // made from.
    bf.SetEncodeKey(DataBuffer(newKey.data(), 20));
    // The 19 bytes are 3 left from the old block and two whole blocks under the new key; the first
    // of these is checked below, at bytes 3 to 10.
    Bytes rest(19, 0);
    bf.Encode(Buf(rest));

    OpenSslOfb ref;
    ref.SetKey(oldKey);
    Bytes oldBlock(8, 0);
    ref.Apply(oldBlock);
    // The 3 bytes after the change are the old block's last 3.
    EXPECT_EQ(Hex(first), Hex(oldBlock.data(), 5));
    EXPECT_EQ(Hex(rest.data(), 3), Hex(oldBlock.data() + 5, 3));
    // Then the new key enciphers the current register.
    uint32_t left = BE32(oldBlock.data()), right = BE32(oldBlock.data() + 4);
    bf_key schedule;
    VTBlowfish::ExpandKey(schedule, VTBlowfish::InitialSchedule(), newKey.data(), 20);
    VTBlowfish::EncipherBlock(schedule, left, right);
    EXPECT_EQ(BE32(rest.data() + 3), left);
    EXPECT_EQ(BE32(rest.data() + 7), right);
}

TEST(Blowfish, InitZeroesRegistersButKeepsKeys) {
    std::mt19937 rng(9);
    const Bytes key = RandomBytes(rng, 8);
    VTBlowfish bf;
    bf.SetEncodeKey(DataBuffer(key.data(), 8));
    bf.Init();
    // Eleven bytes stop 3 bytes into the second block, so the two runs agree just when Init resets
    // the position along with the register.
    Bytes a(11, 0);
    bf.Encode(Buf(a));
    bf.Init();
    Bytes b(11, 0);
    bf.Encode(Buf(b));
    EXPECT_EQ(Hex(a), Hex(b));
}

TEST(Blowfish, EmptyKeyIsRefusedAndEmptyDataIsHarmless) {
    VTBlowfish bf;
    try {
        bf.SetEncodeKey(DataBuffer());
        FAIL() << "an empty key was accepted";
    } catch (const SError& err) {
        EXPECT_EQ(err.errClass, 1);
        EXPECT_EQ(err.code, 2);
    }
    // Here the pointer is set and the length is zero: the length decides, not the pointer.
    EXPECT_THROW(bf.SetDecodeKey(DataBuffer(static_cast<const void*>("x"), 0)), SError);
    // No key was ever accepted by this object, and empty data still passes without an error.
    bf.Encode(DataBuffer());
    bf.Decode(DataBuffer());
    // The name is a Pascal string, a length byte of 8 and then the letters, 9 bytes in all. The
    // literal is split because the B would otherwise be read as a hex digit.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(VTBlowfish::GetName()), 9), "\x08"
                                                                                    "BLOWFISH");
}

} // namespace
