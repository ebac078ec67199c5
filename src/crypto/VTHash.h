#pragma once
// Base of the message authentication codes a secured login can negotiate.

#include "crypto/DataBuffer.h"

class VTHash {
public:
    VTHash() = default;
    VTHash(const VTHash&) = default;
    VTHash& operator=(const VTHash&) = default;
    // Virtual so that a connection's VTCrypt can delete the HMAC it was handed through this base.
    virtual ~VTHash() = default;

    // Bytes written by HMAC_XXX; the base writes none.
    virtual unsigned long GetMacLen() { return 0; }
    // Writes GetMacLen() bytes to `out`, which may be the memory of `key` or `message`.
    virtual void HMAC_XXX(unsigned char* out, DataBuffer key, DataBuffer message) {
        (void)out;
        (void)key;
        (void)message;
    }
};
