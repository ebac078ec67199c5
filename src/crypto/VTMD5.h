#pragma once
// MD5 (RFC 1321) and HMAC-MD5.

#include "crypto/DataBuffer.h"
#include "crypto/VTHash.h"

#include <cstddef>
#include <cstdint>

struct _MD5Digest {
    unsigned char bytes[16] = {};

    void Clear();
    unsigned char& operator[](size_t i) { return bytes[i]; }
    unsigned char operator[](size_t i) const { return bytes[i]; }
};

class _MD5 {
public:
    static constexpr size_t kDigestLen = 16;

    _MD5() { Init(); }

    void Init();
    void Update(const unsigned char* data, unsigned long size);
    // Pads, appends the bit count and writes the digest; Init must run before the next message.
    void Report(_MD5Digest& digest);
    void Clear();

    // The shape VTHmac::Compute expects.
    void Final(unsigned char* digest);

private:
    uint32_t fState[4];
    uint64_t fBitCount;
    unsigned char fBuffer[64];
};

class VTMD5 : public VTHash {
public:
    unsigned long GetMacLen() override { return 16; }
    void HMAC_XXX(unsigned char* out, DataBuffer key, DataBuffer message) override;

    // Length-prefixed name used in the secured-login negotiation.
    static const unsigned char* GetName();

private:
    _MD5 fMD5; // reused by every call, so one object serves one thread at a time
};
