/*
 * Turns the password and the session key into one key per direction by chained HMACs, then hands
 * data to the cipher, which works on it in place. Init must succeed before a key change, Encode or
 * Decode, since RequireInit fails otherwise. Each key change steps the stored key and reinstalls
 * it, so both ends have to make the same changes at the same points of the stream.
 */
#include "crypto/VTCrypt.h"

#include "base/SError.h"

#include <cstring>

VTCrypt* gCrypt = nullptr;

namespace {

void Wipe(std::vector<unsigned char>& bytes) {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

} // namespace

void WipeSecret(QByteArray& secret) {
    // Calling data() on a shared array would detach it first and the zeros would land in a new
    // copy, so only an unshared buffer is overwritten.
    if (secret.isDetached() && !secret.isEmpty()) explicit_bzero(secret.data(), size_t(secret.size()));
    secret.clear();
}

void WipeSecret(QString& secret) {
    if (secret.isDetached() && !secret.isEmpty())
        explicit_bzero(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

VTCrypt::VTCrypt() = default;

VTCrypt::~VTCrypt() {
    Wipe(fSessionKey);
    Wipe(fEncodeKey);
    Wipe(fDecodeKey);
}

void VTCrypt::Init(VTCipher* cipher, VTHash* hash, DataBuffer sessionKey, DataBuffer password,
                   bool isClient) {
    // Both objects are owned before the first check, so failing below still deletes them.
    std::unique_ptr<VTCipher> ownedCipher(cipher);
    std::unique_ptr<VTHash> ownedHash(hash);
    if (!ownedCipher || !ownedHash) __Fail(ErrClass::General, 2);
    const unsigned long macLen = ownedHash->GetMacLen();
    if (macLen == 0) __Fail(ErrClass::General, 2);

    std::vector<unsigned char> session(sessionKey.data,
                                       sessionKey.data + (sessionKey.data ? sessionKey.size : 0));
    std::vector<unsigned char> k1(macLen), k2(macLen);
    ownedHash->HMAC_XXX(k1.data(), password,
                        DataBuffer(session.data(), static_cast<uint32_t>(session.size())));
    // The second step hashes k1 into itself, which HMAC_XXX allows.
    ownedHash->HMAC_XXX(k1.data(), password, DataBuffer(k1.data(), static_cast<uint32_t>(macLen)));
    ownedHash->HMAC_XXX(k2.data(), password, DataBuffer(k1.data(), static_cast<uint32_t>(macLen)));

    // Members change only after the derivation, so a hash that fails leaves the old state whole.
    // The session key was copied earlier, before fSessionKey is wiped.
    fCipher = std::move(ownedCipher);
    fHash = std::move(ownedHash);
    fMacLen = macLen;
    Wipe(fSessionKey);
    fSessionKey = std::move(session);
    Wipe(fEncodeKey);
    Wipe(fDecodeKey);
    fEncodeKey = isClient ? k2 : k1;
    fDecodeKey = isClient ? k1 : k2;
    Wipe(k1);
    Wipe(k2);

    // Init goes first because key setters such as VTBlowfish's keep the current register and
    // position.
    fCipher->Init();
    fCipher->SetEncodeKey(GetEncodeKey());
    fCipher->SetDecodeKey(GetDecodeKey());
}

void VTCrypt::RequireInit() const {
    if (!fCipher || !fHash) __Fail(ErrClass::General, 2);
}

void VTCrypt::AdvanceKey(std::vector<unsigned char>& key, unsigned long n) {
    const DataBuffer session(fSessionKey.data(), static_cast<uint32_t>(fSessionKey.size()));
    // The key is replaced in place, so each pass is keyed with the result of the one before.
    for (unsigned long i = 0; i < n; ++i)
        fHash->HMAC_XXX(key.data(), DataBuffer(key.data(), static_cast<uint32_t>(fMacLen)), session);
}

void VTCrypt::PermEncodeKey(unsigned long n) {
    RequireInit();
    AdvanceKey(fEncodeKey, n);
    fCipher->SetEncodeKey(GetEncodeKey());
}

void VTCrypt::PermDecodeKey(unsigned long n) {
    RequireInit();
    AdvanceKey(fDecodeKey, n);
    fCipher->SetDecodeKey(GetDecodeKey());
}

void VTCrypt::Encode(DataBuffer data) {
    RequireInit();
    fCipher->Encode(data);
}

void VTCrypt::Decode(DataBuffer data) {
    RequireInit();
    fCipher->Decode(data);
}
