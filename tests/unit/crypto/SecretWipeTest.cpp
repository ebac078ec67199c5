// Key material and passwords do not outlive their use.

#include "crypto/VTBlowfish.h"
#include "crypto/VTCrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

namespace {

TEST(SecretWipe, BlowfishLeavesNoKeyScheduleBehind) {
    // The cipher lives in storage of ours, so what its destructor leaves there can be read.
    alignas(VTBlowfish) unsigned char storage[sizeof(VTBlowfish)];
    auto* cipher = new (storage) VTBlowfish;
    const unsigned char key[] = "a session key of twenty bytes";
    cipher->SetEncodeKey(DataBuffer(key, 20));
    cipher->SetDecodeKey(DataBuffer(key, 20));
    unsigned char data[16] = {};
    cipher->Encode(DataBuffer(data, sizeof data));
    const auto nonZero = [&] {
        return std::count_if(storage, storage + sizeof storage, [](unsigned char b) { return b; });
    };
    ASSERT_GT(nonZero(), 8000); // two schedules of 4168 bytes
    cipher->~VTBlowfish();
    // What may stay: the object's pointers.
    EXPECT_LT(nonZero(), 64);
}

TEST(SecretWipe, SharedSecretsStayWithTheirOtherHolder) {
    QByteArray password("s3cret");
    password.detach();
    QByteArray copy = password; // another holder, still using it
    WipeSecret(password);
    EXPECT_TRUE(password.isEmpty());
    EXPECT_EQ(copy, QByteArray("s3cret"));
    WipeSecret(copy);
    EXPECT_TRUE(copy.isEmpty());

    QString text = QStringLiteral("s3cret");
    WipeSecret(text); // static data is left alone, not written to
    EXPECT_TRUE(text.isEmpty());
}

} // namespace
