/*
 * Pins down the rules for account privileges and credentials that the rest of the client builds
 * on. Privileges are numbered bits in an eight-byte field, a table gives them labels, and new
 * accounts get a default set limited to what the administrator holds. Logins and passwords travel
 * with their bytes complemented, apart from a placeholder standing in for a password. The last
 * tests cover generated passwords and the order in which a three-state box changes when clicked.
 */
#include "client/UserAccess.h"
#include "files/CMyFiles.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The file commands name their privileges themselves; they must be the table's.
static_assert(
    FilePriv::kDeleteFiles == Priv::kDeleteFiles && FilePriv::kUploadFiles == Priv::kUploadFiles &&
    FilePriv::kDownloadFiles == Priv::kDownloadFiles && FilePriv::kCreateFolders == Priv::kCreateFolders &&
    FilePriv::kDeleteFolders == Priv::kDeleteFolders && FilePriv::kCommentFiles == Priv::kCommentFiles &&
    FilePriv::kCommentFolders == Priv::kCommentFolders && FilePriv::kViewDropBoxes == Priv::kViewDropBoxes &&
    FilePriv::kMakeAliases == Priv::kMakeAliases && FilePriv::kUploadFolders == Priv::kUploadFolders &&
    FilePriv::kDownloadFolders == Priv::kDownloadFolders);

TEST(UserAccess, BitLayout) {
    struct Case {
        unsigned bit;
        int byte;
        uint8_t mask;
    };
    // Bits count from the top of each byte: bit 27 is in byte 27 / 8 = 3, at place 27 % 8 = 3, so
    // its mask is 0x80 >> 3 = 0x10.
    const Case cases[] = {{0, 0, 0x80},  {1, 0, 0x40},  {7, 0, 0x01},  {8, 1, 0x80},
                          {27, 3, 0x10}, {39, 4, 0x01}, {40, 5, 0x80}, {63, 7, 0x01}};
    for (const Case& c : cases) {
        SMyUserAccess access;
        access.SetPriv(c.bit);
        std::array<uint8_t, 8> expected{};
        expected[size_t(c.byte)] = c.mask;
        EXPECT_EQ(access.bytes, expected) << c.bit;
        // Reads back all 64 bits, so a bit that also sets or reports a neighbour is caught.
        for (unsigned other = 0; other < 64; ++other)
            EXPECT_EQ(access.HasPriv(other), other == c.bit) << c.bit << " " << other;
        EXPECT_EQ(SMyUserAccess::FromBytes(access.ToBytes()), access);
        access.SetPriv(c.bit, false);
        EXPECT_EQ(access, SMyUserAccess{});
    }
    // 64 is one past the last bit and must read as not held, even with every byte full.
    EXPECT_FALSE(SMyUserAccess::FromBytes(QByteArray(8, '\xFF')).HasPriv(64));
    // A short field leaves the missing bytes empty.
    EXPECT_EQ(SMyUserAccess::FromBytes(QByteArray("\x80", 1)).bytes, (std::array<uint8_t, 8>{0x80}));
}

TEST(UserAccess, TableLabelsEachPrivilegeOnce) {
    std::set<unsigned> bits;
    int headings = 0;
    for (const SMyPrivRow& row : UserAccess::PrivilegeTable()) {
        if (row.kind == EMyPrivRowKind::Heading) {
            ++headings;
            continue;
        }
        // insert reports false for a bit already seen, which exposes a privilege listed in two
        // rows.
        EXPECT_TRUE(bits.insert(row.bit).second) << "bit " << int(row.bit) << " twice";
    }
    EXPECT_EQ(headings, 6);
    EXPECT_EQ(bits.size(), 37u);
    EXPECT_STREQ(UserAccess::PrivilegeTable().front().label, "File System Maintenance");
    EXPECT_STREQ(UserAccess::PrivilegeLabel(39), "Can Download Folders");
    EXPECT_STREQ(UserAccess::PrivilegeLabel(27), "Don't Show Agreement");
    // Numbers without a row in the table give null, so callers must check before using the label.
    for (unsigned bit : {12u, 13u, 18u, 19u, 41u, 63u})
        EXPECT_EQ(UserAccess::PrivilegeLabel(bit), nullptr) << bit;
}

TEST(UserAccess, DefaultsAreMaskedByTheAdministratorsOwnBits) {
    const std::set<unsigned> defaults{2, 39, 1, 38, 40, 11, 9, 10, 20, 21, 26};
    // With every bit held nothing is masked, so the result is exactly the default set.
    SMyUserAccess all = SMyUserAccess::FromBytes(QByteArray(8, '\xFF'));
    for (unsigned bit = 0; bit < 64; ++bit)
        EXPECT_EQ(UserAccess::DefaultAccess(all).HasPriv(bit), defaults.count(bit) == 1) << bit;

    SMyUserAccess noFolderUploads = all;
    noFolderUploads.SetPriv(Priv::kUploadFolders, false);
    const SMyUserAccess masked = UserAccess::DefaultAccess(noFolderUploads);
    EXPECT_FALSE(masked.HasPriv(Priv::kUploadFolders));
    EXPECT_TRUE(masked.HasPriv(Priv::kUploadFiles));
    EXPECT_EQ(UserAccess::DefaultAccess(SMyUserAccess{}), SMyUserAccess{});
}

TEST(UserAccess, WireFormOfLoginsAndPasswords) {
    // 'a' is 0x61 and its complement 0x9E. Complementing twice gives the original back, so one
    // function serves both directions.
    EXPECT_EQ(UserAccess::Complement("a"), QByteArray("\x9E"));
    EXPECT_EQ(UserAccess::Complement(QByteArray("\x00\xFF", 2)), QByteArray("\xFF\x00", 2));
    EXPECT_EQ(UserAccess::PasswordToWire("ab"), QByteArray("\x9E\x9D"));
    // The placeholder travels as it is; a password that merely starts with a zero byte does not.
    EXPECT_EQ(UserAccess::PasswordToWire(UserAccess::PasswordPlaceholder()), QByteArray(1, '\0'));
    // Only a single zero byte is the placeholder; two zero bytes or an empty password are not.
    EXPECT_FALSE(UserAccess::IsPlaceholder(QByteArray(2, '\0')));
    EXPECT_FALSE(UserAccess::IsPlaceholder(QByteArray()));
}

TEST(UserAccess, GeneratedPasswords) {
    std::set<QByteArray> seen;
    for (int i = 0; i < 50; ++i) {
        const QByteArray p = UserAccess::GeneratePassword();
        ASSERT_EQ(p.size(), 20);
        for (char c : p)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                << p.data();
        seen.insert(p);
    }
    // With 20 characters from 62 a chance repeat among 50 is practically impossible, so a
    // duplicate points to a broken generator.
    EXPECT_EQ(seen.size(), 50u);
}

// The flag says whether the saved states differ. If so, clicks go Off, On, Mixed, Off; if not,
// Mixed is never entered, and a box already there goes to Off.
TEST(UserAccess, TriStateClickCycle) {
    using UserAccess::ETriState;
    struct Case {
        ETriState from;
        bool mixed;
        ETriState to;
    } cases[] = {
        {ETriState::Off, false, ETriState::On},   {ETriState::Off, true, ETriState::On},
        {ETriState::On, false, ETriState::Off},   {ETriState::On, true, ETriState::Mixed},
        {ETriState::Mixed, true, ETriState::Off}, {ETriState::Mixed, false, ETriState::Off},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UserAccess::NextTriState(c.from, c.mixed), c.to) << int(c.from) << c.mixed;
}

} // namespace
