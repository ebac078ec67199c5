#pragma once
// Base of the stream ciphers a secured login can negotiate.

#include "crypto/DataBuffer.h"

class VTCipher {
public:
    VTCipher() = default;
    VTCipher(const VTCipher&) = default;
    VTCipher& operator=(const VTCipher&) = default;
    // Virtual so that a connection's VTCrypt can delete the cipher it was handed through this base.
    virtual ~VTCipher() = default;

    virtual void Init() {}
    virtual void SetEncodeKey(DataBuffer key) { (void)key; }
    virtual void SetDecodeKey(DataBuffer key) { (void)key; }
    // Both work in place.
    virtual void Encode(DataBuffer data) { (void)data; }
    virtual void Decode(DataBuffer data) { (void)data; }
    virtual bool SelfTest() { return true; }
};
