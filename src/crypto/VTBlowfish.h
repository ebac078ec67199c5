#pragma once
// Blowfish as the stream cipher of a secured connection: 64-bit output feedback, one key schedule,
// register and position per direction.

#include "crypto/VTCipher.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct bf_key {
    uint32_t P[18];
    uint32_t S[4][256];
};

class VTBlowfish : public VTCipher {
public:
    VTBlowfish();
    // Key expansion starts from `initial` instead of the digits of pi; used to check that SelfTest
    // notices a damaged table.
    explicit VTBlowfish(const bf_key& initial);
    ~VTBlowfish() override;

    // Zero registers and positions in both directions; the key schedules stay.
    void Init() override;
    // Key expansion into one direction; that direction's register and position are kept, so a key
    // change in mid-stream continues from the current register. Fails with class 1, code 2 when empty.
    void SetEncodeKey(DataBuffer key) override;
    void SetDecodeKey(DataBuffer key) override;
    void Encode(DataBuffer data) override;
    void Decode(DataBuffer data) override;
    // Published known-answer vectors against the encode schedule, which then holds the last test key.
    bool SelfTest() override;

    // Length-prefixed name used in the secured-login negotiation.
    static const unsigned char* GetName();

    // The digits of pi every key expansion starts from.
    static const bf_key& InitialSchedule();
    static void ExpandKey(bf_key& schedule, const bf_key& initial, const unsigned char* key, size_t keyLen);
    // `left` is the block's first word (big-endian bytes 0..3).
    static void EncipherBlock(const bf_key& schedule, uint32_t& left, uint32_t& right);
    static void DecipherBlock(const bf_key& schedule, uint32_t& left, uint32_t& right);

    struct KnownAnswer {
        unsigned char key[8];
        unsigned char plain[8];
        unsigned char cipher[8];
    };
    // The vectors SelfTest runs: 34 with 8-byte keys, then the first 1..24 bytes of one 24-byte key.
    static std::span<const KnownAnswer> KnownAnswers();
    static const unsigned char* VariableKey();      // 24 bytes
    static const unsigned char* VariableKeyPlain(); // 8 bytes
    static std::span<const unsigned char[8]> VariableKeyCiphers();

private:
    struct Direction {
        bf_key schedule;
        uint32_t reg[2];
        unsigned position; // next keystream byte of reg, 0..7
    };
    static void Stream(Direction& d, unsigned char* data, size_t size);

    std::unique_ptr<bf_key> fOwnInitial; // only when built from a caller's table
    const bf_key* fInitial;
    Direction fEncode;
    Direction fDecode;
};
