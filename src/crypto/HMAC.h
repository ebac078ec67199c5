#pragma once
// HMAC (RFC 2104) over any 64-byte-block hash, and the two hashes a secured login can negotiate.

#include "crypto/DataBuffer.h"
#include "crypto/VTHash.h"
#include "crypto/VTMD5.h"
#include "crypto/VTSha1.h"

#include <cstddef>

namespace VTHmac {

constexpr size_t kBlockLen = 64;

// Hash provides kDigestLen and Init(), Update(bytes, size), Final(digest).
// `out` may share memory with `key` or `message`: both pads are built from the key before anything is
// written, and the message is fully hashed before `out` is first written.
template <class Hash> void Compute(Hash& hash, unsigned char* out, DataBuffer key, DataBuffer message) {
    constexpr size_t L = Hash::kDigestLen;
    unsigned char keyDigest[L];
    const unsigned char* k = key.data;
    size_t keyLen = key.size;
    if (keyLen > kBlockLen) {
        hash.Init();
        hash.Update(k, keyLen);
        hash.Final(keyDigest);
        k = keyDigest;
        keyLen = L;
    }
    unsigned char innerPad[kBlockLen];
    unsigned char outerPad[kBlockLen];
    for (size_t i = 0; i < kBlockLen; ++i) {
        unsigned char b = i < keyLen ? k[i] : 0;
        innerPad[i] = b ^ 0x36;
        outerPad[i] = b ^ 0x5c;
    }
    hash.Init();
    hash.Update(innerPad, kBlockLen);
    hash.Update(message.data, message.size);
    hash.Final(out);
    hash.Init();
    hash.Update(outerPad, kBlockLen);
    hash.Update(out, L);
    hash.Final(out);
}

} // namespace VTHmac
