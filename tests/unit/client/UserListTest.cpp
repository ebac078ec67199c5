/*
 * Follows user data from wire bytes to the list, the chat, sounds, windows and requests. The first
 * tests hand records or field blocks straight to the list view. The event tests use a fixture that
 * poses as a logged-in session and gives notices to DispatchIncoming, so list and chat can be
 * checked right after the call, while windows and messages are looked for after a turn of the
 * event loop. The last test logs in to a scripted server, because it needs real replies and the
 * exact request bytes.
 */
#include "support/SessionTestSupport.h"

#include "client/UserTasks.h"
#include "protocol/Catalogue.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A record is four 16-bit numbers, high byte first, for id, icon, flags and name length, followed
// by the name: 8 + 3 = 11 bytes here. The icon is signed, so FF FF reads as -1. The length is
// given to QByteArray because the bytes contain zeros, and the literal is split so that the b of
// bob is not taken as another hex digit.
TEST(UserRecord, DecodesTheWireForm) {
    SMyUserListItem item;
    // id 0x0102, icon -1, flags 3, name "bob"
    ASSERT_TRUE(CMyUserListView::DecodeUserRecord(QByteArray("\x01\x02\xFF\xFF\x00\x03\x00\x03"
                                                             "bob",
                                                             11)
                                                      .constData(),
                                                  11, item));
    EXPECT_EQ(item.id, 0x0102);
    EXPECT_EQ(item.icon, -1);
    EXPECT_EQ(item.flags, 3);
    EXPECT_EQ(item.name, QByteArray("bob"));

    // A record shorter than its stated name yields the bytes present; a 70-byte name keeps 63.
    ASSERT_TRUE(CMyUserListView::DecodeUserRecord(QByteArray("\x00\x01\x00\x00\x00\x00\x00\x09"
                                                             "ab",
                                                             10)
                                                      .constData(),
                                                  10, item));
    EXPECT_EQ(item.name, QByteArray("ab"));
    const QByteArray longRecord = UserRecord(2, 0, 0, QByteArray(70, 'n'));
    ASSERT_TRUE(CMyUserListView::DecodeUserRecord(longRecord.constData(), unsigned(longRecord.size()), item));
    EXPECT_EQ(item.name.size(), 63);
    // Three bytes cannot hold the eight that stand before a name, so the record is refused.
    EXPECT_FALSE(CMyUserListView::DecodeUserRecord("\x00\x01\x00", 3, item));
}

TEST(UserList, ModelRolesAndServerOrder) {
    CMyUserListView view;
    // Four fields give two rows: the plain name has the wrong field type and the two-byte record
    // is too short. The rows keep the order sent, 9 before 2, and are sorted by neither id nor
    // name.
    TFieldDataPtr block = MakeBlock(FieldBytes()
                                        .Add(Field_UserNameWithInfo, UserRecord(9, 0, 3, "zed"))
                                        .Add(Field_UserName, "not a record")
                                        .Add(Field_UserNameWithInfo, UserRecord(2, 131, 2, "amy"))
                                        .Add(Field_UserNameWithInfo, QByteArray("\x00\x05", 2))
                                        .Bytes());
    view.AddListFromFields(block.get());
    ASSERT_EQ(view.rowCount(), 2);
    const QModelIndex first = view.index(0);
    EXPECT_EQ(view.data(first, Qt::DisplayRole).toString(), QStringLiteral("zed"));
    EXPECT_EQ(view.data(first, CMyUserListView::UserIdRole).toUInt(), 9u);
    EXPECT_EQ(view.data(first, CMyUserListView::IconIdRole).toInt(), 0);
    // Icon 0 is shown as 414 while IconIdRole still gives the 0 that was sent; icon 131 is shown
    // as itself.
    EXPECT_EQ(view.data(first, CMyUserListView::DisplayIconIdRole).toInt(), 414);
    EXPECT_EQ(view.data(first, CMyUserListView::FlagsRole).toUInt(), 3u);
    EXPECT_EQ(view.data(view.index(1), CMyUserListView::DisplayIconIdRole).toInt(), 131);
    EXPECT_EQ(view.FindUserByName("amy"), 2);
    // The search ignores case, since AM finds amy.
    EXPECT_EQ(view.SearchNames("AM"), 1);
}

TEST(UserList, MacRomanNamesReachTheModelAsUnicode) {
    CMyUserListView view;
    // The length counts Mac Roman bytes, four here; the accented letter is one byte in this form
    // and two in the UTF-8 text it is compared with.
    view.AddUser(1, 0, 0, "Ren\x8E", 4); // 0x8E is e acute in Mac Roman
    EXPECT_EQ(view.data(view.index(0), Qt::DisplayRole).toString(), QString::fromUtf8("Ren\xC3\xA9"));
}

// A session that passes for logged in without any connection, by setting the flags itself. Join
// and leave lines are switched on, so a test that wants silence has to switch them off.
struct EventsFixture : SessionFixture {
    EventsFixture() {
        app->SetConnectionFlags(kConn_Established | kConn_LoggedIn);
        app->Prefs().Options().showJoinLeave = true;
    }
    // The block is freed when this returns. Whatever a handler shows on a later turn of the event
    // loop must therefore be its own copy.
    void Event(uint16_t type, const QByteArray& bytes) {
        TFieldDataPtr block = MakeBlock(bytes);
        app->DispatchIncoming(type, block.get());
    }
    // One notice serves for both joining and changing: an id not yet listed adds a user and a
    // listed id updates that user. Tests make a user join by their first call with a new id.
    void Change(uint16_t id, uint16_t icon, uint16_t flags, const QByteArray& name) {
        Event(Tran_NotifyChangeUser, FieldBytes()
                                         .AddInt(Field_UserID, id)
                                         .AddInt(Field_UserIconID, icon)
                                         .AddInt(Field_UserFlags, flags)
                                         .Add(Field_UserName, name)
                                         .Bytes());
    }
};

TEST(UserEvents, JoinRenameLeave) {
    EventsFixture f;
    f.Change(5, 128, 0, "ann");
    ASSERT_EQ(f.app->GetUserListView().GetItemCount(), 1);
    QStringList chat = f.frontEnd.Calls(QStringLiteral("Chat"));
    ASSERT_EQ(chat.size(), 1);
    // The time stands between the two compared ends of the line, so the whole text cannot be
    // matched.
    EXPECT_TRUE(chat[0].startsWith(QStringLiteral("Chat|\r <<<   ann has joined at ")));
    EXPECT_TRUE(chat[0].endsWith(QStringLiteral(" >>>")));

    f.Change(5, 128, 0, "anne");
    chat = f.frontEnd.Calls(QStringLiteral("Chat"));
    ASSERT_EQ(chat.size(), 2);
    EXPECT_EQ(chat[1], QStringLiteral("Chat|\r <<< ann is now known as anne >>>"));

    // The notice carries just the id, so the name in the leave line comes from the list and must
    // be the new one, anne.
    f.Event(Tran_NotifyDeleteUser, FieldBytes().AddInt(Field_UserID, 5).Bytes());
    chat = f.frontEnd.Calls(QStringLiteral("Chat"));
    ASSERT_EQ(chat.size(), 3);
    EXPECT_TRUE(chat[2].startsWith(QStringLiteral("Chat|\r <<<   anne has left at ")));
    EXPECT_EQ(f.app->GetUserListView().GetItemCount(), 0);

    // A departure of someone not listed adds nothing.
    f.Event(Tran_NotifyDeleteUser, FieldBytes().AddInt(Field_UserID, 99).Bytes());
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Chat")).size(), 3);
}

TEST(UserEvents, IconOrFlagChangeOfALongNameIsNoRename) {
    EventsFixture f;
    // The name has 45 characters and differs later just in its tail. If the stored name were cut
    // to 31 before comparing, every icon change would look like a rename and add a chat line.
    const QByteArray longName = QByteArray(40, 'x') + "-tail";
    f.Change(7, 1, 0, longName);
    f.Change(7, 2, 3, longName);
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Chat")).size(), 1); // the join line only
    // A change after the 31st character is still a rename.
    f.Change(7, 2, 3, QByteArray(40, 'x') + "-TAIL");
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Chat")).size(), 2);
}

TEST(UserEvents, JoinLeaveOffStillUpdatesListAndPlaysSounds) {
    EventsFixture f;
    f.app->Prefs().Options().showJoinLeave = false;
    // Switches 0, 5 and 6 are on, 1 + 32 + 64 = 97. Joining then plays 130 and leaving 131, in
    // that order, although the chat stays empty.
    f.app->Prefs().Options().soundSwitches = 1u | (1u << 5) | (1u << 6);
    f.Change(3, 0, 0, "bo");
    f.Event(Tran_NotifyDeleteUser, FieldBytes().AddInt(Field_UserID, 3).Bytes());
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Chat")).isEmpty());
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Sound")),
              (QStringList{QStringLiteral("Sound|130"), QStringLiteral("Sound|131")}));
}

TEST(UserEvents, MalformedEventsAreHarmless) {
    EventsFixture f;
    // No fields at all, a truncated block, an event without a name, an unknown type.
    f.Event(Tran_NotifyChangeUser, QByteArray("\x00\x00", 2));
    // The count promises five fields and the first claims nine bytes, but one byte follows.
    // Reading has to stop at the end of the block and not trust either number.
    f.Event(Tran_NotifyChangeUser, QByteArray("\x00\x05\x00\x67\x00\x09\x00", 7));
    f.Event(Tran_NotifyDeleteUser, QByteArray());
    f.Event(Tran_DisconnectMsg, QByteArray("\x00\x01\x00\x65\x00\x00", 6));
    f.Event(Tran_UserAccess, FieldBytes().Add(Field_UserAccess, "\x80").Bytes());
    // A count of 65535 with nothing behind it, under a type no handler knows.
    f.Event(9999, QByteArray("\xFF\xFF", 2));
    EXPECT_EQ(f.app->GetUserListView().GetItemCount(), 0); // a notice without a user id names nobody
    // The access field holds one byte, 80 hex. Privileges count from the highest bit of the first
    // byte, so number 0 is granted and number 1 is not.
    EXPECT_TRUE(f.app->HasGeneralPriv(0));
    EXPECT_FALSE(f.app->HasGeneralPriv(1));
    // Gives a box that was put off until the next turn the chance to appear; without this the
    // check below could pass too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Box|143")).isEmpty()); // an empty text shows nothing
}

TEST(UserEvents, AgreementBannerKinds) {
    struct Case {
        uint32_t kind;
        bool banner;
    };
    // The same image bytes are sent each time, so the kind alone decides: of those tried, 3 and
    // 0x66464947 show the banner.
    const Case cases[] = {{0, false}, {1, false}, {3, true}, {0x66464947, true}, {7, false}};
    for (const Case& c : cases) {
        EventsFixture f;
        // The answer is laid ready before the window opens, as nobody is there to click.
        f.frontEnd.answers = {2};
        f.Event(Tran_ShowAgreement, FieldBytes()
                                        .Add(Field_Data, "Terms")
                                        .AddInt(Field_ServerBannerType, c.kind)
                                        .Add(Field_ServerBanner, "IMG")
                                        .Bytes());
        QCoreApplication::processEvents();
        ASSERT_EQ(f.frontEnd.agreements.size(), 1u) << c.kind;
        EXPECT_EQ(f.frontEnd.agreements[0].text, QStringLiteral("Terms"));
        EXPECT_EQ(f.frontEnd.agreements[0].bannerShown, c.banner) << c.kind;
    }
}

TEST(UserEvents, AutoAgreeShowsNoWindowButKeepsTheBanner) {
    EventsFixture f;
    f.app->MakeTransactor(); // the agreed request needs a connection object
    f.app->Prefs().Options().autoAgree = true;
    f.Event(Tran_ShowAgreement, FieldBytes()
                                    .Add(Field_Data, "Terms")
                                    .AddInt(Field_ServerBannerType, 3)
                                    .Add(Field_ServerBanner, "IMG")
                                    .Bytes());
    // The request goes to a connection object that was never connected, so an error thrown on this
    // turn is caught here and does not end the test.
    f.app->RunGuarded([] { QCoreApplication::processEvents(); });
    EXPECT_TRUE(f.frontEnd.agreements.empty());
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("ToolbarBanner")),
              QStringList{QStringLiteral("ToolbarBanner|IMG")});
}

TEST(UserCommands, PrivilegesAreCheckedBeforeAnythingIsSent) {
    EventsFixture f;
    f.Change(4, 0, 0, "victim");
    // The fixture has dispatched no access notice, so neither privilege is held and both commands
    // end in a message.
    f.app->DoGetClientInfo(4, "victim");
    f.app->DoDisconnectUser(4, "victim", 0);
    QCoreApplication::processEvents();
    const QStringList messages = f.frontEnd.Calls(QStringLiteral("Message"));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0],
              QStringLiteral(
                  "Message|Server Message|You are not allowed to get client information.|1002|1|noreply"));
    EXPECT_EQ(
        messages[1],
        QStringLiteral("Message|Server Message|You are not allowed to disconnect users.|1002|1|noreply"));
    // Without a task nothing was asked of the server, so the refusal came before any request was
    // made.
    EXPECT_TRUE(f.app->GetTasks().empty());
}

TEST(UserCommands, ClientInfoAndDisconnectAgainstTheServer) {
    SessionFixture f;
    ScriptedServer server;
    ASSERT_TRUE(f.ConnectAndLogin(
        server, 190, FieldBytes().Add(Field_UserNameWithInfo, UserRecord(4, 0, 0, "victim")).Bytes()));
    // Set after the login, so it answers just the two commands below. The info request gets a name
    // and a text; anything else gets an empty reply, enough to complete it.
    server.onTransaction = [&](const STestTransaction& t) {
        if (t.type == Tran_GetClientInfo)
            server.Reply(
                t, FieldBytes().Add(Field_UserName, "victim").Add(Field_Data, "Version 1.9\rIdle").Bytes());
        else
            server.Reply(t, {});
    };
    f.app->DoGetClientInfo(4, "victim");
    // The window is reported twice and the second call carries the server's reply, so waiting for
    // one call would be too early to compare the text.
    ASSERT_TRUE(WaitFor([&] { return f.frontEnd.Calls(QStringLiteral("UserInfo")).size() == 2; }));
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("UserInfo"))[1],
              QStringLiteral("UserInfo|4|victim|Version 1.9\rIdle"));
    EXPECT_EQ(FieldOf(server.Last(Tran_GetClientInfo)->data, Field_UserID), QByteArray("\x00\x04", 2));

    // Answers the confirmation box 151, which names the user before the request goes out.
    f.frontEnd.answers = {1};
    f.app->DoDisconnectUser(4, "victim", kDisconnectModifierBit1);
    ASSERT_TRUE(WaitFor([&] { return server.Count(Tran_DisconnectUser) == 1; }));
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Box|151")), QStringList{QStringLiteral("Box|151|victim")});
    // The whole request is compared, so the order of the fields counts too. The modifier bit
    // arrives as option 2, and the name is sent along with the id.
    EXPECT_EQ(
        server.Last(Tran_DisconnectUser)->data,
        FieldBytes().AddInt(Field_UserID, 4).AddInt(Field_Options, 2).Add(Field_Data, "victim").Bytes());
}

} // namespace
