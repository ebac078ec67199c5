#pragma once
// Hex helpers and OpenSSL oracles shared by the crypto tests.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "crypto/VTSha1.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<unsigned char>;

inline std::string Hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string Hex(const Bytes& b) {
    return Hex(b.data(), b.size());
}

inline Bytes FromText(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes Repeat(unsigned char value, size_t count) {
    return Bytes(count, value);
}

inline Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& c : b)
        c = static_cast<unsigned char>(rng());
    return b;
}

inline Bytes OpenSslDigest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    out.resize(len);
    return out;
}

inline Bytes OpenSslHmac(const EVP_MD* md, const Bytes& key, const Bytes& message) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    // OpenSSL wants a non-null key pointer even for an empty key.
    static const unsigned char empty = 0;
    HMAC(md, key.empty() ? &empty : key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         out.data(), &len);
    out.resize(len);
    return out;
}

// Runs `body` with the portable SHA-1 code and, where the processor has them, with the SHA instructions.
inline void ForEachSha1Engine(const std::function<void(const char* engine)>& body) {
    VTSha1::SetHardwareAcceleration(false);
    body("portable");
    if (VTSha1::SetHardwareAcceleration(true)) body("sha-ni");
}

} // namespace cryptotest
