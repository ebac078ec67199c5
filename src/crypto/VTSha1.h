#pragma once
// SHA-1 (FIPS 180-1) and HMAC-SHA1.

#include "crypto/DataBuffer.h"
#include "crypto/VTHash.h"

#include <cstddef>
#include <cstdint>

struct sha_ctx {
    uint32_t state[5];
    uint64_t length; // message bytes so far
    unsigned char block[64];
};

class VTSha1 : public VTHash {
public:
    static constexpr size_t kDigestLen = 20;

    unsigned long GetMacLen() override { return 20; }
    void HMAC_XXX(unsigned char* out, DataBuffer key, DataBuffer message) override;

    // Length-prefixed name used in the secured-login negotiation.
    static const unsigned char* GetName();

    static void sha_init(sha_ctx* ctx);
    static void sha_update(sha_ctx* ctx, const unsigned char* data, unsigned long size);
    static void sha_final(unsigned char* out, sha_ctx* ctx);
    static void sha_transform(sha_ctx* ctx, const unsigned char* block);

    // The processor's SHA instructions are used when present. Turning them off (tests, benchmarks)
    // selects the portable code; returns whether they are in use afterwards.
    static bool SetHardwareAcceleration(bool enabled);
    static bool HasHardwareAcceleration();
};
