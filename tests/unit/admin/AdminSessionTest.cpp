// The administration feature in a session: what the administrator window's commands send and refuse.

#include "admin/CMyAdmin.h"
#include "protocol/Catalogue.h"
#include "support/SessionTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Builds one account entry for the scripted reply, with the login complemented as the client
// expects it.
QByteArray AccountBlock(const QByteArray& login, const QByteArray& name, const QByteArray& password,
                        const QByteArray& access) {
    return FieldBytes()
        .Add(Field_UserName, name)
        .Add(Field_UserLogin, UserAccess::Complement(login))
        .Add(Field_UserPassword, password)
        .Add(Field_UserAccess, access)
        .Bytes();
}

// A logged-in client whose server also answers the account list and save requests. The handler
// installed by the constructor captures this, so an AdminSession must stay where it was built.
struct AdminSession {
    SessionFixture f;
    ScriptedServer server;
    // ASSERT macros cannot be used in a constructor, so the login result is kept here and each
    // test asserts it first.
    bool ok = false;

    AdminSession() {
        ok = f.ConnectAndLogin(server);
        // The handler that served the login is copied before it is replaced, so that other
        // transactions still get their answers. Calling server.onTransaction from inside the new
        // handler would call itself without end.
        const auto login = server.onTransaction;
        server.onTransaction = [this, login](const STestTransaction& t) {
            // bob is listed before alice, and both hold eight zero bytes of access, that is, no
            // privileges.
            if (t.type == Tran_OpenUserList)
                server.Reply(t, FieldBytes()
                                    .Add(Field_Data, AccountBlock("bob", "Bob", "x", QByteArray(8, '\0')))
                                    .Add(Field_Data, AccountBlock("alice", "Alice", "x", QByteArray(8, '\0')))
                                    .Bytes());
            else if (t.type == Tran_SetUserList)
                server.Reply(t, {});
            else
                login(t);
        };
    }
    CMyAdmin& Admin() { return f.app->Admin(); }
    // Changes the administrator's own privileges in mid-session, replacing the whole set and not
    // adding to it. A failed ASSERT leaves only this helper; the calling test goes on.
    void SetAccess(std::initializer_list<unsigned> bits) {
        SMyUserAccess access;
        for (unsigned b : bits)
            access.SetPriv(b);
        server.Send(Tran_UserAccess, FieldBytes().Add(Field_UserAccess, access.ToBytes()).Bytes());
        // The new access arrives through the event loop, so a command issued before this wait
        // could still be judged by the old privileges.
        ASSERT_TRUE(WaitFor([&] { return Admin().UserAccess() == access; }));
    }
    // Looks for one recorded message by its exact text. The call log keeps growing during a test,
    // so a match may come from any earlier step.
    bool Shown(const QString& title, const QString& text) const {
        return f.frontEnd.calls.contains(QStringLiteral("Message|%1|%2|1002|1|noreply").arg(title, text));
    }
};

// Follows one window session from opening to closing: refused and accepted edits, then a save that
// must put a deletion and a creation into a single request.
TEST(AdminSession, WindowChangesGoInOneRequest) {
    AdminSession s;
    ASSERT_TRUE(s.ok);
    s.Admin().DoOpenUserList();
    // The window counts as open once the list reply has been handled, so the accounts can be read
    // after this wait.
    ASSERT_TRUE(WaitFor([&] { return s.Admin().IsAdminOpen(); }));
    CMyAccountList& list = s.Admin().AccountList();
    ASSERT_EQ(list.Count(), 2);

    // A login taken by another account, whatever its case, is refused; so is a long password.
    EXPECT_EQ(s.Admin().AdminAddNewUser("Al", "ALICE", "pw"), -1);
    EXPECT_TRUE(s.Shown(QStringLiteral("New Account"),
                        QStringLiteral("Cannot create account \u201CALICE\u201D because there is already an "
                                       "account with that login.")));
    // 32 characters is one over the limit of 31.
    EXPECT_EQ(s.Admin().AdminAddNewUser("Carol", "carol", QByteArray(32, 'p')), -1);
    EXPECT_TRUE(s.Shown(QStringLiteral("Password too long"),
                        QStringLiteral("Please select a password that is no longer than 31 characters.")));
    const int carol = s.Admin().AdminAddNewUser("Carol", "carol", "pw");
    ASSERT_GE(carol, 0);
    // This must run before SetAccess below, because the defaults are masked by the administrator's
    // privileges at the time of the call.
    EXPECT_EQ(list.At(carol).current.access, UserAccess::DefaultAccess(s.Admin().UserAccess()));

    // Without "Can Modify Accounts" an existing account's box springs back; a new account's does not.
    s.SetAccess({14, 15, 16, 3});
    const int alice = list.FindLogin("alice");
    // Bit 3 is among the administrator's own, so only the missing right to modify accounts can
    // cause this refusal.
    EXPECT_EQ(s.Admin().AdminClickPriv({alice}, 3), UserAccess::ETriState::Off);
    EXPECT_TRUE(s.Shown(QStringLiteral("Server Message"), QString::fromLatin1(CMyAdmin::kNotAllowedModify)));
    EXPECT_FALSE(list.At(alice).IsModified());
    const int carolNow = list.FindLogin("carol");
    // Bit 3 is not a default privilege, so carol starts without it and the click turns it on.
    EXPECT_EQ(s.Admin().AdminClickPriv({carolNow}, 3), UserAccess::ETriState::On);
    // A privilege the administrator does not hold cannot be given.
    EXPECT_EQ(s.Admin().AdminClickPriv({carolNow}, 22), UserAccess::ETriState::Off);

    // Answers are the button numbers counted from 1 and are used up from the front, one per
    // question.
    s.f.frontEnd.answers = {1, 1}; // Delete, then Save
    EXPECT_TRUE(s.Admin().AdminDeleteUsers({list.FindLogin("bob")}));
    EXPECT_TRUE(s.Admin().DoAdminSaveUsers());
    EXPECT_TRUE(
        s.f.frontEnd.calls.contains(QStringLiteral("Question|Save|Save all the modifications?|Save|Cancel")));
    ASSERT_TRUE(WaitFor([&] { return s.server.Count(Tran_SetUserList) == 1; }));
    const QByteArray sent = s.server.Last(Tran_SetUserList)->data;
    TFieldDataPtr block = MakeBlock(sent);
    // Two entries, bob's deletion and carol's creation. alice was refused her change and is not
    // sent.
    ASSERT_EQ(UFieldData::GetFieldCount(block.get()), 2);
    EXPECT_EQ(FieldOf(UFieldData::GetFieldDataByIndex(block.get(), 1), Field_Data),
              UserAccess::Complement("bob"));
    const QByteArray made = UFieldData::GetFieldDataByIndex(block.get(), 2);
    EXPECT_EQ(FieldOf(made, Field_UserLogin), UserAccess::Complement("carol"));
    EXPECT_EQ(FieldOf(made, Field_UserPassword), UserAccess::Complement("pw"));
    // Without an old login the entry describes a new account; the null check tells a missing field
    // from an empty one.
    EXPECT_TRUE(FieldOf(made, Field_Data).isNull());

    // Nothing left to save: closing asks nothing and sends nothing.
    const qsizetype questions = s.f.frontEnd.Calls(QStringLiteral("Question")).size();
    EXPECT_TRUE(s.Admin().DoAdminClose());
    EXPECT_EQ(s.f.frontEnd.Calls(QStringLiteral("Question")).size(), questions);
    EXPECT_FALSE(s.Admin().IsAdminOpen());
}

// Closes the same window twice: Cancel must keep it open with its edits, Discard must close it
// without sending them.
TEST(AdminSession, ClosingWithChangesAsksAndCancelKeepsThem) {
    AdminSession s;
    ASSERT_TRUE(s.ok);
    s.Admin().DoOpenUserList();
    ASSERT_TRUE(WaitFor([&] { return s.Admin().IsAdminOpen(); }));
    ASSERT_GE(s.Admin().AdminAddNewUser("Dan", "dan", {}), 0);
    // The buttons are Save, Discard and Cancel, so 3 cancels here and 2 discards below.
    s.f.frontEnd.answers = {3}; // Cancel
    EXPECT_FALSE(s.Admin().DoAdminClose());
    EXPECT_TRUE(s.f.frontEnd.calls.contains(
        QStringLiteral("Question|Close|Save all the modifications?|Save|Discard|Cancel")));
    EXPECT_TRUE(s.Admin().IsAdminOpen());
    s.f.frontEnd.answers = {2}; // Discard
    EXPECT_TRUE(s.Admin().DoAdminClose());
    // The condition is never true, so this just runs the event loop for 200 ms, giving a wrongly
    // sent request time to reach the server before the count is checked.
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(s.server.Count(Tran_SetUserList), 0);
}

// Each of the three commands must be refused with its own message, and none may reach the server.
TEST(AdminSession, WithoutAccountPrivilegesNothingIsSent) {
    AdminSession s;
    ASSERT_TRUE(s.ok);
    s.SetAccess({2, 9});
    s.Admin().DoOpenUserList();
    s.Admin().DoNewUser();
    s.Admin().DoOpenUser("bob");
    EXPECT_TRUE(
        s.Shown(QStringLiteral("Server Message"), QString::fromLatin1(CMyAdmin::kNotAllowedAdminister)));
    EXPECT_TRUE(s.Shown(QStringLiteral("Server Message"), QString::fromLatin1(CMyAdmin::kNotAllowedCreate)));
    EXPECT_TRUE(s.Shown(QStringLiteral("Server Message"), QString::fromLatin1(CMyAdmin::kNotAllowedRead)));
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(s.server.Count(Tran_OpenUserList) + s.server.Count(Tran_OpenUser), 0);
    EXPECT_FALSE(s.Admin().IsAdminOpen());

    // With only "Can Create Accounts" the window opens empty, for new accounts.
    s.SetAccess({14});
    s.Admin().DoOpenUserList();
    // No wait is needed: there is no list to fetch, so the window is open as soon as the command
    // returns.
    EXPECT_TRUE(s.Admin().IsAdminOpen());
    EXPECT_EQ(s.Admin().AccountList().data(s.Admin().AccountList().RootIndex()).toString(),
              QStringLiteral("All New Accounts"));
    EXPECT_EQ(s.server.Count(Tran_OpenUserList), 0);
}

} // namespace
