/*
 * Feeds CMyAccountList the kind of field block a server's account listing brings and checks both
 * directions of the exchange: what the list holds after loading, and which change list it builds
 * from local edits. Each account is a serialized field block nested inside a field of the outer
 * block, so Account packs one and Entries unpacks the result. The list keeps a saved and a current
 * state per account. GetUserListStatus reports whether they differ, GetFieldsFromList sends the
 * differences and makes them the saved state, and RevertUserList returns to it.
 */
#include "admin/AccountList.h"
#include "protocol/Catalogue.h"

#include <gtest/gtest.h>

namespace {

using UserAccess::Complement;

// Packs one account the way a server lists it. The login is complemented and the password goes in
// as given, since the tests look only at whether one is present.
QByteArray Account(const QByteArray& login, const QByteArray& name, const QByteArray& password,
                   const SMyUserAccess& access) {
    TFieldDataPtr f(UFieldData::New());
    UFieldData::AddField(f.get(), Field_UserName, name);
    UFieldData::AddField(f.get(), Field_UserLogin, Complement(login));
    UFieldData::AddField(f.get(), Field_UserPassword, password);
    UFieldData::AddField(f.get(), Field_UserAccess, access.ToBytes());
    return UFieldData::GetBytes(f.get());
}

// Bit 0 is the top bit of the first byte, so Bits({0, 40}) gives the bytes 80 00 00 00 00 80 00
// 00.
SMyUserAccess Bits(std::initializer_list<unsigned> bits) {
    SMyUserAccess a;
    for (unsigned b : bits)
        a.SetPriv(b);
    return a;
}

// One entry of a change list, its fields by id (Field_Data = the old login).
struct Entry {
    // Logins and password stay in wire form here, so expected values must go through Complement;
    // the placeholder password is the exception.
    QByteArray oldLogin, login, password, name, access;
    // Presence is recorded apart from the values, because a missing field carries meaning: no old
    // login marks a new account, no login marks a deletion.
    bool hasOld = false, hasLogin = false;
};

// Splits a change list into its entries, keeping their order so that tests can check it.
std::vector<Entry> Entries(const TFieldDataObj* list) {
    std::vector<Entry> out;
    // Field indexes start at 1, so the loop runs up to and including the field count.
    for (unsigned n = 1; n <= UFieldData::GetFieldCount(list); ++n) {
        const auto i = static_cast<unsigned short>(n);
        EXPECT_EQ(UFieldData::GetFieldID(list, i), Field_Data);
        const QByteArray bytes = UFieldData::GetFieldDataByIndex(list, i);
        TFieldDataPtr e(
            UFieldData::NewFromBytes(bytes.constData(), static_cast<unsigned long>(bytes.size())));
        Entry entry;
        entry.hasOld = UFieldData::HasField(e.get(), Field_Data);
        entry.hasLogin = UFieldData::HasField(e.get(), Field_UserLogin);
        entry.oldLogin = UFieldData::GetFieldData(e.get(), Field_Data);
        entry.login = UFieldData::GetFieldData(e.get(), Field_UserLogin);
        entry.password = UFieldData::GetFieldData(e.get(), Field_UserPassword);
        entry.name = UFieldData::GetFieldData(e.get(), Field_UserName);
        entry.access = UFieldData::GetFieldData(e.get(), Field_UserAccess);
        out.push_back(entry);
    }
    return out;
}

// Starts each test with three saved accounts, at row 0 Alice with bits 0 and 40, at row 1 bob with
// bit 2, and at row 2 carol with bit 9. The tests use these row numbers directly.
class AccountListTest : public ::testing::Test {
protected:
    void SetUp() override {
        TFieldDataPtr reply(UFieldData::New());
        // carol is added before Alice so that the row order checked later can come only from
        // sorting.
        UFieldData::AddField(reply.get(), Field_Data, Account("carol", "Carol", "", Bits({9})));
        UFieldData::AddField(reply.get(), Field_Data, Account("Alice", "Alice A.", "secret", Bits({0, 40})));
        UFieldData::AddField(reply.get(), Field_Data, QByteArray());                  // empty: skipped
        UFieldData::AddField(reply.get(), Field_Data, QByteArray(600, '\x01'));       // too long: skipped
        // The explicit length is needed because the data holds zero bytes, where a plain C string
        // would end.
        UFieldData::AddField(reply.get(), Field_Data, QByteArray("\x00\x05\x00", 3)); // unreadable: skipped
        // Stored under another field id on purpose: bob must still load, so the outer id does not
        // decide what counts as an account.
        UFieldData::AddField(reply.get(), Field_UserName, Account("bob", "Bob", "pw", Bits({2})));
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-filled list.
        ASSERT_TRUE(list.AddListFromFields(reply.get()));
    }
    CMyAccountList list;
};

TEST_F(AccountListTest, LoadsSortedSavedAndWithoutPasswords) {
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(0).current.login, "Alice");
    EXPECT_EQ(list.At(1).current.login, "bob");
    EXPECT_EQ(list.At(2).current.login, "carol");
    // Alice came with a password and shows only the placeholder; carol came with an empty one and
    // stays empty.
    EXPECT_TRUE(UserAccess::IsPlaceholder(list.At(0).current.password));
    EXPECT_TRUE(list.At(2).current.password.isEmpty());
    EXPECT_EQ(list.At(0).current.access, Bits({0, 40}));
    EXPECT_FALSE(list.GetUserListStatus());
    EXPECT_EQ(list.GetFieldsFromList(), nullptr); // untouched accounts send nothing
    EXPECT_EQ(list.data(list.RootIndex()).toString(), QStringLiteral("All Accounts"));
    EXPECT_EQ(list.rowCount(list.RootIndex()), 3);
    EXPECT_EQ(list.data(list.AccountIndex(1, CMyAccountList::Column_Name)).toString(), QStringLiteral("Bob"));
    // The lookup ignores case, so two logins that differ only in case count as the same.
    EXPECT_EQ(list.FindLogin("ALICE"), 0);

    TFieldDataPtr empty(UFieldData::New());
    EXPECT_FALSE(list.AddListFromFields(empty.get()));
}

TEST_F(AccountListTest, ChangeListFromLocalEdits) {
    // Row 2 is carol only while nothing has moved. Renaming Alice to zed shifts the rows, so the
    // later edits look theirs up by login.
    list.DeleteUsers({2});                                                                     // carol
    list.ModifyUser(list.FindLogin("Alice"), "Zed", "zed", UserAccess::PasswordPlaceholder()); // rename
    list.SetUsersAccess({list.FindLogin("bob")}, 39, UserAccess::ETriState::On);
    list.AddNewUser("Dave", "dave", UserAccess::PasswordToWire("pw"), Bits({2}));
    ASSERT_TRUE(list.GetUserListStatus());

    // Building the change list also marks everything as saved, so the result must be kept: a
    // second call returns null, as checked below.
    TFieldDataPtr changes = list.GetFieldsFromList();
    ASSERT_NE(changes, nullptr);
    const std::vector<Entry> e = Entries(changes.get());
    ASSERT_EQ(e.size(), 4u);
    // The deletion comes first and holds only the old login.
    EXPECT_EQ(e[0].oldLogin, Complement("carol"));
    EXPECT_FALSE(e[0].hasLogin);
    // Then the modified accounts in list order: bob, dave, zed.
    EXPECT_EQ(e[1].oldLogin, Complement("bob"));
    EXPECT_EQ(e[1].login, Complement("bob"));
    EXPECT_TRUE(UserAccess::IsPlaceholder(e[1].password));
    // bob was loaded with bit 2 and gained bit 39; the whole access field is sent, not just the
    // bit that changed.
    EXPECT_EQ(e[1].access, Bits({2, 39}).ToBytes());
    EXPECT_FALSE(e[2].hasOld);
    EXPECT_EQ(e[2].login, Complement("dave"));
    EXPECT_EQ(e[2].password, Complement("pw"));
    EXPECT_EQ(e[2].name, "Dave");
    // A rename carries both logins, the saved one to find the account and the new one to give it.
    EXPECT_EQ(e[3].oldLogin, Complement("Alice"));
    EXPECT_EQ(e[3].login, Complement("zed"));
    EXPECT_TRUE(UserAccess::IsPlaceholder(e[3].password));
    EXPECT_EQ(e[3].name, "Zed");
    EXPECT_EQ(e[3].access, Bits({0, 40}).ToBytes());

    // All is saved now; the new account's password is no longer held.
    EXPECT_FALSE(list.GetUserListStatus());
    EXPECT_EQ(list.GetFieldsFromList(), nullptr);
    const int dave = list.FindLogin("dave");
    ASSERT_GE(dave, 0);
    EXPECT_FALSE(list.At(dave).IsNew());
    EXPECT_TRUE(UserAccess::IsPlaceholder(list.At(dave).current.password));
}

TEST_F(AccountListTest, NameOnlyEditSendsThePlaceholder) {
    const int bob = list.FindLogin("bob");
    list.ModifyUser(bob, "Robert", "bob", UserAccess::PasswordPlaceholder());
    const std::vector<Entry> e = Entries(list.GetFieldsFromList().get());
    ASSERT_EQ(e.size(), 1u);
    // The placeholder is a single zero byte and is sent as it is; complementing it would turn it
    // into 0xFF, a real one-byte password.
    EXPECT_EQ(e[0].password, QByteArray(1, '\0'));
    EXPECT_EQ(e[0].name, "Robert");
}

// An account that was never saved has nothing to delete elsewhere, so removing it must leave
// neither a creation nor a deletion behind.
TEST_F(AccountListTest, AccountMadeAndDeletedSinceLoadingSendsNothing) {
    const int row = list.AddNewUser("Eve", "eve", {}, {});
    EXPECT_TRUE(list.GetUserListStatus());
    list.DeleteUsers({row});
    EXPECT_FALSE(list.GetUserListStatus());
    EXPECT_EQ(list.GetFieldsFromList(), nullptr);
}

TEST_F(AccountListTest, RevertRestoresDeletedAndDropsNew) {
    list.DeleteUsers({0, 1});
    list.AddNewUser("Eve", "eve", {}, {});
    // An empty row list stands for all accounts, here the remaining carol and the new Eve.
    list.SetUsersAccess({}, 10, UserAccess::ETriState::On);
    list.RevertUserList();
    EXPECT_FALSE(list.GetUserListStatus());
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.At(0).current.login, "Alice");
    // Row 2 is carol again, and the bit 10 given above is gone along with the other edits.
    EXPECT_FALSE(list.At(2).current.access.HasPriv(10));
}

TEST_F(AccountListTest, MixedStateRestoresEachSavedBit) {
    // Alice holds 40, bob and carol do not.
    EXPECT_EQ(list.AccessState({}, 40), UserAccess::ETriState::Mixed);
    EXPECT_TRUE(list.SavedAccessMixed({}, 40));
    // Rows 1 and 2 both lack the bit, so their saved states agree and there is no mix to go back
    // to.
    EXPECT_FALSE(list.SavedAccessMixed({1, 2}, 40));
    list.SetUsersAccess({}, 40, UserAccess::ETriState::On);
    EXPECT_EQ(list.AccessState({}, 40), UserAccess::ETriState::On);
    // Setting Mixed gives every account its own saved bit back. Alice keeps 40, bob and carol lose
    // it, and with nothing left to save the list counts as unchanged.
    list.SetUsersAccess({}, 40, UserAccess::ETriState::Mixed);
    EXPECT_FALSE(list.GetUserListStatus());
    EXPECT_EQ(list.AccessState({0}, 40), UserAccess::ETriState::On);
}

} // namespace
