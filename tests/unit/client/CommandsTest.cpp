// Commands from buttons and keys: which operation each number reaches for the window it is aimed at.

#include "client/CMyUserListView.h"
#include "client/Conversation.h"
#include "protocol/Catalogue.h"
#include "support/SessionTestSupport.h"

#include <QObject>

#include <gtest/gtest.h>

namespace {

struct Commands : SessionFixture {
    ScriptedServer server;
    QObject window; // stands for the front end's window
    bool ok = false;

    Commands() {
        window.setObjectName(QStringLiteral("win"));
        ok = ConnectAndLogin(server, 190,
                             FieldBytes()
                                 .Add(Field_UserNameWithInfo, UserRecord(5, 128, 0, "alice"))
                                 .Add(Field_UserNameWithInfo, UserRecord(6, 129, 0, "bob"))
                                 .Bytes());
    }
    SMyCommandTarget Target(EMyWindowKind kind) {
        SMyCommandTarget t;
        t.kind = kind;
        t.window = &window;
        return t;
    }
    QStringList Hit(uint32_t command, const SMyCommandTarget& target, uint16_t modifiers = 0) {
        frontEnd.calls.clear();
        app->WindowHit(command, 1, modifiers, target);
        return frontEnd.calls;
    }
};

TEST(CommandDispatch, WindowCommandsGoBackToTheFrontEnd) {
    Commands c;
    ASSERT_TRUE(c.ok);
    struct Case {
        uint32_t command;
        EMyWindowKind kind;
        uint16_t modifiers;
        const char* expected;
    } cases[] = {
        {1005, EMyWindowKind::Users, 0, "ShowWindow|2"},
        {1009, EMyWindowKind::Users, 0, "ShowWindow|1"},
        {1010, EMyWindowKind::Tasks, 0, "ShowWindow|3"},
        {1044, EMyWindowKind::Tasks, 0, "NextWindow"},
        {1060, EMyWindowKind::Toolbar, 0, "ToggleInfoBar"},
        {1001, EMyWindowKind::Toolbar, 0, "Connect||||plain|drop"},
        {1002, EMyWindowKind::Toolbar, kCmdMod_Alt,
         "Connect||||plain|drop"}, // Alt: the dialog, no disconnect
        {1034, EMyWindowKind::Users, 0, "CloseWindow|win|hide"},
        {1034, EMyWindowKind::PublicChat, 0, "CloseWindow|win|hide"},
        {1034, EMyWindowKind::Message, 0, "CloseWindow|win|close"},
        {1008, EMyWindowKind::UserInfo, kCmdMod_Alt, "CloseWindow|win|close"},
        {1008, EMyWindowKind::UserInfo, 0, ""}, // the news: nothing while not connected
    };
    for (const Case& k : cases) {
        const QStringList calls = c.Hit(k.command, c.Target(k.kind), k.modifiers);
        EXPECT_EQ(calls.value(0), QString::fromLatin1(k.expected)) << k.command << " " << int(k.kind);
    }
    EXPECT_TRUE(c.app->IsConnected());
}

TEST(CommandDispatch, UserCommandsTakeTheUserOfTheFrontWindow) {
    Commands c;
    ASSERT_TRUE(c.ok);
    // The users window: its selection.
    c.app->GetUserListView().SetSelectedUserID(6);
    c.Hit(1011, c.Target(EMyWindowKind::Users));
    ASSERT_TRUE(WaitFor([&] { return c.server.Count(Tran_InviteNewChat) == 1; }));
    EXPECT_EQ(FieldOf(c.server.Last(Tran_InviteNewChat)->data, Field_UserID), QByteArray("\x00\x06", 2));

    // An information window: the user it is about; Get Info there does nothing, Refresh asks again.
    SMyCommandTarget info = c.Target(EMyWindowKind::UserInfo);
    info.userId = 5;
    info.userName = "alice";
    c.frontEnd.answers = {2};
    EXPECT_TRUE(c.Hit(1014, info).contains(QStringLiteral("SendWin|5|alice|")));
    c.Hit(1025, info);
    c.Hit(1027, info);
    ASSERT_TRUE(WaitFor([&] { return c.server.Count(Tran_GetClientInfo) == 1; }));
    EXPECT_EQ(FieldOf(c.server.Last(Tran_GetClientInfo)->data, Field_UserID), QByteArray("\x00\x05", 2));

    // A private chat: a dropped user is invited, else the one selected in the users window.
    c.app->Conversation().AddChat(9);
    SMyCommandTarget chat = c.Target(EMyWindowKind::PrivateChat);
    chat.chatId = 9;
    chat.userId = 5;
    c.Hit(1038, chat);
    chat.userId = 0;
    c.Hit(1038, chat);
    ASSERT_TRUE(WaitFor([&] { return c.server.Count(Tran_InviteToChat) == 2; }));
    EXPECT_EQ(FieldOf(c.server.Last(Tran_InviteToChat)->data, Field_UserID), QByteArray("\x00\x06", 2));
    // Aimed at another kind of window, the chat commands do nothing.
    c.Hit(1038, c.Target(EMyWindowKind::Users));
    c.Hit(1035, c.Target(EMyWindowKind::Users));
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(c.server.Count(Tran_InviteToChat), 2);
    EXPECT_EQ(c.server.Count(Tran_ChatSend), 0);

    // Closing a private chat leaves it.
    c.Hit(1034, chat);
    ASSERT_TRUE(WaitFor([&] { return c.server.Count(Tran_LeaveChat) == 1; }));
    EXPECT_EQ(c.app->Conversation().GetChat(9), nullptr);
}

TEST(CommandDispatch, KeysAreRefusedWhileMinimisedOrWithoutAnOperation) {
    Commands c;
    ASSERT_TRUE(c.ok);
    const SMyCommandTarget users = c.Target(EMyWindowKind::Users);
    EXPECT_TRUE(c.app->KeyCommand(1010, users));
    EXPECT_FALSE(c.app->KeyCommand(1006, users)); // the file area: not in this build
    EXPECT_TRUE(c.app->KeyCommand(1008, users));  // the news key
    c.frontEnd.minimised = true;
    c.frontEnd.calls.clear();
    EXPECT_FALSE(c.app->KeyCommand(1010, users));
    EXPECT_TRUE(c.frontEnd.calls.isEmpty());
}

TEST(CommandDispatch, NewestMessageOnScreenComesForward) {
    Commands c;
    ASSERT_TRUE(c.ok);
    for (const char* text : {"one", "two", "three"})
        c.server.Send(
            Tran_ServerMsg,
            FieldBytes().AddInt(Field_UserID, 5).Add(Field_UserName, "alice").Add(Field_Data, text).Bytes());
    ASSERT_TRUE(WaitFor([&] { return c.app->Conversation().MessageCount() == 3; }));
    c.frontEnd.onScreen = {1, 2}; // the newest is waiting off screen
    EXPECT_EQ(c.Hit(1032, c.Target(EMyWindowKind::Users)), QStringList{QStringLiteral("FrontPrivMsg|2")});
}

} // namespace
