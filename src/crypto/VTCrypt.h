#pragma once
// The cipher state of one secured connection: per-direction keys derived from the password and the
// server's session key, and the key changes the transaction headers ask for.

#include "crypto/DataBuffer.h"
#include "crypto/VTCipher.h"
#include "crypto/VTHash.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// Overwrites a secret (a password) and empties it. Bytes still shared with another copy are left to
// that copy, which wipes them in turn when it is done with them.
void WipeSecret(QByteArray& secret);
void WipeSecret(QString& secret);

class VTCrypt {
public:
    VTCrypt();
    // Overwrites the keys.
    ~VTCrypt();
    VTCrypt(const VTCrypt&) = delete;
    VTCrypt& operator=(const VTCrypt&) = delete;

    // Takes ownership of `cipher` and `hash` (even when it fails), derives both direction keys and
    // installs them with both keystream registers at zero. `isClient` false gives the server's side,
    // whose decode key is the client's encode key. Fails with class 1, code 2 on a missing cipher or
    // hash, or a hash without a MAC length.
    void Init(VTCipher* cipher, VTHash* hash, DataBuffer sessionKey, DataBuffer password, bool isClient);

    // Advance one direction's key n times (key = HMAC(key, session key)) and install it, also for n = 0.
    // The keystream register and position carry over.
    void PermEncodeKey(unsigned long n);
    void PermDecodeKey(unsigned long n);

    // The engine enciphers what it sends and deciphers what it receives through these.
    void Encode(DataBuffer data);
    void Decode(DataBuffer data);

    VTCipher* GetCipher() const { return fCipher.get(); }
    VTHash* GetHash() const { return fHash.get(); }
    unsigned long GetMacLen() const { return fMacLen; }
    DataBuffer GetEncodeKey() const { return DataBuffer(fEncodeKey.data(), static_cast<uint32_t>(fMacLen)); }
    DataBuffer GetDecodeKey() const { return DataBuffer(fDecodeKey.data(), static_cast<uint32_t>(fMacLen)); }

private:
    void AdvanceKey(std::vector<unsigned char>& key, unsigned long n);
    void RequireInit() const;

    std::unique_ptr<VTCipher> fCipher;
    std::unique_ptr<VTHash> fHash;
    unsigned long fMacLen = 0;
    std::vector<unsigned char> fSessionKey;
    std::vector<unsigned char> fEncodeKey;
    std::vector<unsigned char> fDecodeKey;
};

// The cipher of the secured transaction connection; null while the connection is in the clear.
// Created by the login task, deleted and reset to null on every disconnect and at exit.
extern VTCrypt* gCrypt;
