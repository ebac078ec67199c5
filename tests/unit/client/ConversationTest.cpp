// Chat, private chats, private messages and broadcasts against a scripted server: what is sent (down to the
// bytes), what is shown, and the refusal rules that depend on the server's version.
#include "support/SessionTestSupport.h"

#include "client/CMyTask.h"
#include "client/Prefs.h"
#include "protocol/Catalogue.h"

#include <gtest/gtest.h>

namespace {

// The front end records calls as text with the parts joined by "|", and a pattern names the
// leading parts. Parts match as a whole: the invitation test expects "Invite|1" to find chat 1
// once, although chats 10 to 19 were announced too.
QStringList Kinds(const ScriptedFrontEnd& fe, const QString& kind) {
    return fe.Calls(kind);
}

// A logged-in session whose user list holds alice (5) and bob (6).
struct Conversation : SessionFixture {
    ScriptedServer server;
    explicit Conversation(uint16_t version = 190) {
        const QByteArray users = FieldBytes()
                                     .Add(Field_UserNameWithInfo, UserRecord(5, 128, 0, "alice"))
                                     .Add(Field_UserNameWithInfo, UserRecord(6, 129, 0, "bob"))
                                     .Bytes();
        // A fatal assertion cannot be used in a constructor, so the result of the login is kept in
        // ok and the tests assert it before they do anything else.
        ok = ConnectAndLogin(server, version, users);
    }
    // Feeds one server event and lets the session handle it.
    void Event(uint16_t type, const QByteArray& fields) {
        // The condition of the wait below never holds, so the wait runs its full time. That is
        // what lets a test check after an event that something did not happen.
        server.Send(type, fields);
        // One processing pass after the data arrived handles it; a few milliseconds suffice locally.
        WaitFor([] { return false; }, 150);
    }
    bool WaitSent(uint16_t type, int count = 1) {
        // The count covers the whole life of the server, so a second transaction of a type is
        // awaited with 2, not 1. More than asked for also passes; tests that need an exact number
        // compare Count themselves.
        return WaitFor([&] { return server.Count(type) >= count; });
    }
    void SoundsOn() { app->Prefs().Options().soundSwitches = 0xFFFFFFFF; }
    bool ok = false;
};

TEST(ChatSend, GoldenBytesOfAnEmoteAndTheChatCounter) {
    Conversation c;
    ASSERT_TRUE(c.ok);
    c.app->DoChatSend(QByteArray("Hi\tthere\x8E!\r"), true);
    ASSERT_TRUE(c.WaitSent(Tran_ChatSend));
    // Field_Data: the trailing carriage return gone, the non-ASCII byte a blank; then Field_ChatOptions 1.
    EXPECT_EQ(c.server.Last(Tran_ChatSend)->data, QByteArray("\x00\x02"
                                                             "\x00\x65\x00\x0A"
                                                             "Hi\tthere !"
                                                             "\x00\x6D\x00\x02\x00\x01",
                                                             22));
    // The counter takes the cleaned text: 11 bytes went in, and 10 are left without the carriage
    // return.
    EXPECT_EQ(c.app->Prefs().Counters().chatBytesSent, 10u);

    // From the entry, to a private chat: the chat id joins the fields, no emote option.
    c.app->Conversation().AddChat(0x01020304);
    c.frontEnd.texts = {QStringLiteral("psst")};
    c.app->DoPrivChatSend(0x01020304, false);
    ASSERT_TRUE(c.WaitSent(Tran_ChatSend, 2));
    // This chat id needs four bytes, so the total is 2 + 8 + 8 = 18. Smaller ids are sent in two
    // bytes, as the tests of leaving and joining show.
    EXPECT_EQ(c.server.Last(Tran_ChatSend)->data, QByteArray("\x00\x02"
                                                             "\x00\x65\x00\x04psst"
                                                             "\x00\x72\x00\x04\x01\x02\x03\x04",
                                                             18));
}

TEST(ChatSend, CleaningTable) {
    struct Case {
        QByteArray in, out;
    };
    // Tab, line feed, 0x0B and 0x0C stay, as do the printable characters up to "~" (0x7E); 0x7F
    // and the bytes from 0x80 on become blanks. One byte gives one blank, so cleaning shortens a
    // line by no more than its final carriage return.
    const Case cases[] = {
        {"line\r", "line"},
        {"two\r\r", "two\r"}, // one carriage return only
        {"a\nb\tc\x0B\x0C", "a\nb\tc\x0B\x0C"},
        {QByteArray("\x00\x1F\x7F\x80\xFF", 5), "     "},
        {"~ ", "~ "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CleanChatText(c.in), c.out) << c.in.toHex().constData();
}

TEST(ChatSend, GateLengthAndEmptyInput) {
    Conversation c;
    ASSERT_TRUE(c.ok);
    // 2049 bytes: message box 132, nothing sent; exactly 2048 goes.
    c.app->DoChatSend(QByteArray(2049, 'x'), false);
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("Box|132")).size(), 1);
    c.app->DoChatSend(QByteArray(2048, 'y'), false);
    ASSERT_TRUE(c.WaitSent(Tran_ChatSend));
    EXPECT_EQ(FieldOf(c.server.Last(Tran_ChatSend)->data, Field_Data).size(), 2048);
    // An empty entry sends nothing.
    c.app->DoChatSend(false);
    // Without privilege 10 nothing is sent and the user is told.
    c.server.Send(Tran_UserAccess, FieldBytes().Add(Field_UserAccess, QByteArray(8, '\0')).Bytes());
    // The new privileges arrive like any other event. Without this wait the next line could be
    // sent under the old ones, and the refusal would not be seen.
    ASSERT_TRUE(WaitFor([&] { return !c.app->HasGeneralPriv(10); }));
    c.app->DoChatSend(QByteArray("hello"), false);
    EXPECT_TRUE(c.frontEnd.calls.contains(
        QStringLiteral("Message|Server Message|You are not allowed to participate in chat.|1002|1|noreply")));
    WaitFor([] { return false; }, 200);
    // The one transaction is the line of 2048 bytes: the overlong line, the empty entry and the
    // line without privilege all stayed here. The pause before gives a wrongly sent one time to
    // arrive.
    EXPECT_EQ(c.server.Count(Tran_ChatSend), 1);
}

TEST(ChatEvents, LeadingLineBreakOnlyInAnEmptyViewAndTheChatSound) {
    Conversation c;
    ASSERT_TRUE(c.ok);
    c.SoundsOn();
    c.frontEnd.calls.clear();
    c.Event(Tran_ChatMsg, FieldBytes().Add(Field_Data, "\r   alice:  one").Bytes());
    c.Event(Tran_ChatMsg, FieldBytes().Add(Field_Data, "").Bytes());
    c.Event(Tran_ChatMsg, FieldBytes().Add(Field_Data, "\r   alice:  two").Bytes());
    // A private chat line for a chat that is not open is dropped.
    c.Event(Tran_ChatMsg, FieldBytes().AddInt(Field_ChatID, 77).Add(Field_Data, "\rlost").Bytes());
    // The empty line leaves the view empty of its own text but adds no call, and the second line
    // keeps its line break because the view already holds the first.
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("Chat")),
              QStringList({QStringLiteral("Chat|   alice:  one"), QStringLiteral("Chat|\r   alice:  two")}));
    // Two sounds for four events: neither the empty line nor the one for the unopened chat 77
    // makes a sound.
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("Sound|129")).size(), 2);
    EXPECT_TRUE(Kinds(c.frontEnd, QStringLiteral("PChat")).isEmpty());

    // The same rule in a private chat of its own.
    c.app->Conversation().AddChat(77);
    c.Event(Tran_ChatMsg, FieldBytes().AddInt(Field_ChatID, 77).Add(Field_Data, "\rfirst").Bytes());
    c.Event(Tran_ChatMsg, FieldBytes().AddInt(Field_ChatID, 77).Add(Field_Data, "\rsecond").Bytes());
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("PChat")),
              QStringList({QStringLiteral("PChat|77|first"), QStringLiteral("PChat|77|\rsecond")}));
}

TEST(ChatEvents, ServerMessageTitles) {
    Conversation c;
    ASSERT_TRUE(c.ok);
    c.Event(Tran_ServerMsg, FieldBytes().AddInt(Field_ChatOptions, 1).Add(Field_Data, "Maintenance").Bytes());
    c.Event(Tran_ServerMsg, FieldBytes().Add(Field_Data, "Behave").Bytes());
    c.Event(Tran_ServerMsg, FieldBytes().Add(Field_Data, "").Bytes());
    c.Event(Tran_UserBroadcast, FieldBytes().Add(Field_Data, "All hands").Bytes());
    // Four events give three messages, since the empty one is not shown. Field_ChatOptions 1
    // selects the title "Server Message" without a reply; a message without that field and a user
    // broadcast both appear as administrator messages that offer one.
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("Message")),
              QStringList({QStringLiteral("Message|Server Message|Maintenance|1002|1|noreply"),
                           QStringLiteral("Message|Administrator Message|Behave|1001|132|reply"),
                           QStringLiteral("Message|Administrator Message|All hands|1001|132|reply")}));
}

TEST(PrivateChat, MembersRenamesSubjectAndLeaving) {
    Conversation c;
    ASSERT_TRUE(c.ok);
    c.SoundsOn();
    c.app->Prefs().Options().showJoinLeave = true;
    // The reference is good only while chat 9 is open, so the member count is read through it
    // before the chat is closed at the end of the test.
    SMyPrivateChat& chat = c.app->Conversation().AddChat(9);
    chat.users->AddUser(5, 128, 0, "alice", 5);
    c.frontEnd.calls.clear();
    const auto member = [](uint16_t id, const QByteArray& name, int16_t icon) {
        return FieldBytes()
            .AddInt(Field_ChatID, 9)
            .AddInt(Field_UserID, id)
            .AddInt(Field_UserIconID, uint16_t(icon))
            .AddInt(Field_UserFlags, 0)
            .Add(Field_UserName, name)
            .Bytes();
    };
    // The first notice in an empty chat loses its leading line break.
    c.Event(Tran_NotifyChatChangeUser, member(5, "alicia", 128));
    c.Event(Tran_NotifyChatChangeUser, member(5, "alicia", 200)); // icon only: no line
    c.Event(Tran_NotifyChatChangeUser, member(6, "bob", 129));
    c.Event(Tran_NotifyChatSubject,
            FieldBytes().AddInt(Field_ChatID, 9).Add(Field_ChatSubject, "Plans").Bytes());
    c.Event(Tran_NotifyChatDeleteUser, FieldBytes().AddInt(Field_ChatID, 9).AddInt(Field_UserID, 6).Bytes());
    c.Event(Tran_NotifyChatDeleteUser, FieldBytes().AddInt(Field_ChatID, 9).AddInt(Field_UserID, 6).Bytes());
    const QStringList lines = Kinds(c.frontEnd, QStringLiteral("PChat"));
    // Six events leave three lines: rename, join and leave. The change of icon and the repeated
    // departure add none, and the subject goes to the front end as a call of its own.
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("PChat|9| <<< alice is now known as alicia >>>"));
    // The line goes on with the time of day, so just its beginning can be compared.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("PChat|9|\r <<< bob has joined the chat at ")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("PChat|9|\r <<<  bob has left the chat at ")));
    EXPECT_TRUE(c.frontEnd.calls.contains(QStringLiteral("Subject|9|Plans|Private Chat:  Plans")));
    EXPECT_EQ(chat.users->GetItemCount(), 1);
    // Join and leave sounds once each: the second departure is of someone no longer listed.
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("Sound|130")).size(), 1);
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("Sound|131")).size(), 1);

    // Closing sends Tran_LeaveChat with the id; a disconnect closes what is left.
    c.app->DoClosePrivateChat(9);
    ASSERT_TRUE(c.WaitSent(Tran_LeaveChat));
    EXPECT_EQ(FieldOf(c.server.Last(Tran_LeaveChat)->data, Field_ChatID), QByteArray("\x00\x09", 2));
    EXPECT_EQ(c.app->GetChatWinByID(9), nullptr);
}

TEST(PrivateChat, InvitationsAcceptedDeclinedAndRefusedOnOldServers) {
    {
        Conversation c;
        ASSERT_TRUE(c.ok);
        const QByteArray invite = FieldBytes()
                                      .AddInt(Field_ChatID, 70000)
                                      .AddInt(Field_UserID, 5)
                                      .Add(Field_UserName, "alice")
                                      .Bytes();
        c.app->Prefs().Options().refusePrivateChat = true; // a 190 server enforces this itself
        c.Event(Tran_InviteToChat, invite);
        EXPECT_TRUE(c.frontEnd.calls.contains(QStringLiteral("Invite|70000|alice")));
        // Accepting opens the window and joins; accepting again only joins.
        c.app->DoAcceptChatInvite(70000);
        // The second acceptance sends another join but finds the window open and the invitation
        // already closed, hence two transactions against one OpenChat and one CloseInvite.
        c.app->DoAcceptChatInvite(70000);
        ASSERT_TRUE(c.WaitSent(Tran_JoinChat, 2));
        EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("OpenChat")).size(), 1);
        EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("CloseInvite|70000")).size(), 1);
        // 70000 is 0x00011170 and does not fit in two bytes, so the id is sent in four.
        EXPECT_EQ(FieldOf(c.server.Last(Tran_JoinChat)->data, Field_ChatID),
                  QByteArray("\x00\x01\x11\x70", 4));
        EXPECT_EQ(c.server.Count(Tran_SendPrivMsg), 0);

        c.Event(Tran_InviteToChat, FieldBytes().AddInt(Field_ChatID, 8).AddInt(Field_UserID, 6).Bytes());
        c.app->DoRejectChatInvite(8);
        ASSERT_TRUE(c.WaitSent(Tran_RejectChatInvite));
        EXPECT_EQ(FieldOf(c.server.Last(Tran_RejectChatInvite)->data, Field_ChatID),
                  QByteArray("\x00\x08", 2));
    }
    {
        // Version 150 leaves the refusal to the client, which sends two transactions: the
        // rejection for the chat and a notice to the inviting user with option 3. The notice has
        // no text field at all, which is why the check below asks for null and not just for empty.
        Conversation c(150);
        ASSERT_TRUE(c.ok);
        c.app->Prefs().Options().refusePrivateChat = true;
        c.Event(Tran_InviteToChat, FieldBytes()
                                       .AddInt(Field_ChatID, 3)
                                       .AddInt(Field_UserID, 5)
                                       .Add(Field_UserName, "alice")
                                       .Bytes());
        ASSERT_TRUE(c.WaitSent(Tran_RejectChatInvite));
        ASSERT_TRUE(c.WaitSent(Tran_SendPrivMsg));
        const QByteArray notice = c.server.Last(Tran_SendPrivMsg)->data;
        EXPECT_EQ(FieldOf(notice, Field_UserID), QByteArray("\x00\x05", 2));
        EXPECT_EQ(FieldOf(notice, Field_Options), QByteArray("\x00\x03", 2));
        EXPECT_TRUE(FieldOf(notice, Field_Data).isNull());
        // The refused invitation is not shown to the user either.
        EXPECT_TRUE(Kinds(c.frontEnd, QStringLiteral("Invite")).isEmpty());
    }
}

TEST(PrivateChat, InvitationFloodKeepsTheNewestOnceEach) {
    Conversation c;
    ASSERT_TRUE(c.ok);
    // With the limit at 100, the test sends chats 1 to 107. The seven beyond the limit push out
    // chats 1 to 7, which leaves 8 to 107 waiting.
    const int kept = int(CMyPendingInvitations::kMax);
    const int extra = 7;
    auto invite = [&](uint32_t chatId, const QByteArray& name) {
        c.server.Send(Tran_InviteToChat, FieldBytes()
                                             .AddInt(Field_ChatID, chatId)
                                             .AddInt(Field_UserID, 5)
                                             .Add(Field_UserName, name)
                                             .Bytes());
    };
    // Chat 1 comes three times, from two users: one invitation only.
    invite(1, "alice");
    invite(1, "alice");
    invite(1, "bob");
    for (uint32_t id = 2; id <= uint32_t(kept + extra); ++id)
        invite(id, "alice");
    // Chat 1 counts once here in spite of its three invitations, so 107 shown invitations also
    // prove that the last one has been handled.
    ASSERT_TRUE(WaitFor([&] { return Kinds(c.frontEnd, QStringLiteral("Invite")).size() == kept + extra; }));
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("Invite|1")).size(), 1);
    // This is a reference to the session's own list, so the later checks see what accepting and
    // rejecting do to it.
    const CMyPendingInvitations& pending = c.app->Conversation().invitations;
    EXPECT_EQ(pending.size(), size_t(kept));
    // The oldest went, in order, each closed; the user is told once.
    for (uint32_t id = 1; id <= uint32_t(extra); ++id) {
        EXPECT_FALSE(pending.Contains(id)) << id;
        EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("CloseInvite|%1").arg(id)).size(), 1) << id;
    }
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("CloseInvite")).size(), extra);
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("InvitesDropped")),
              QStringList{QStringLiteral("InvitesDropped|%1").arg(kept)});
    EXPECT_EQ(pending.ChatIds().front(), uint32_t(extra + 1));
    EXPECT_EQ(pending.ChatIds().back(), uint32_t(kept + extra));

    // The kept ones are answered as ever.
    c.app->DoAcceptChatInvite(uint32_t(extra + 1));
    ASSERT_TRUE(c.WaitSent(Tran_JoinChat));
    // The oldest kept invitation is chat 7 + 1 = 8.
    EXPECT_EQ(FieldOf(c.server.Last(Tran_JoinChat)->data, Field_ChatID), QByteArray("\x00\x08", 2));
    c.app->DoRejectChatInvite(uint32_t(kept + extra));
    ASSERT_TRUE(c.WaitSent(Tran_RejectChatInvite));
    EXPECT_EQ(FieldOf(c.server.Last(Tran_RejectChatInvite)->data, Field_ChatID),
              QByteArray("\x00\x6B", 2)); // 107
    // Accepting and rejecting both remove the invitation, so 98 of the 100 are left.
    EXPECT_EQ(pending.size(), size_t(kept - 2));

    // A chat whose invitation was closed unanswered may invite again.
    c.app->ChatInvitationClosed(50);
    // While chat 50 was waiting, another invitation to it would have been dropped as a repeat. It
    // is shown now because closing took it off the list.
    invite(50, "carol");
    ASSERT_TRUE(WaitFor([&] { return c.frontEnd.calls.contains(QStringLiteral("Invite|50|carol")); }));

    // Once none waits, a new overflow is told again.
    for (const uint32_t id : pending.ChatIds())
        c.app->DoRejectChatInvite(id);
    EXPECT_TRUE(pending.empty());
    // Chats 1000 to 1100 are 101 invitations, one more than fit, so 1000 is pushed out as 1100
    // comes in.
    for (uint32_t id = 1000; id <= 1000 + uint32_t(kept); ++id)
        invite(id, "alice");
    ASSERT_TRUE(WaitFor([&] { return pending.Contains(1000 + uint32_t(kept)); }));
    // The calls were not cleared in between: this is one notice for the first overflow and one for
    // the second, which came after the list had been empty.
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("InvitesDropped")).size(), 2);
    EXPECT_FALSE(pending.Contains(1000));
}

TEST(PrivateChat, JoinErrorClosesTheWindow) {
    Conversation c;
    ASSERT_TRUE(c.ok);
    // The scripted server answers the join with an error and its text. The session has opened the
    // window by then, so it has to close it again and show the text as a message.
    c.server.onTransaction = [&](const STestTransaction& t) {
        if (t.type == Tran_JoinChat)
            c.server.Reply(t, FieldBytes().Add(Field_ErrorText, "Chat is gone").Bytes(), 1);
    };
    c.app->DoAcceptChatInvite(4);
    ASSERT_TRUE(WaitFor([&] { return !Kinds(c.frontEnd, QStringLiteral("CloseChat|4")).isEmpty(); }));
    EXPECT_EQ(c.app->GetChatWinByID(4), nullptr);
    ASSERT_TRUE(WaitFor([&] {
        return c.frontEnd.calls.contains(
            QStringLiteral("Message|Server Message|Chat is gone|1002|1|noreply"));
    }));
}

TEST(PrivateMessages, ShownWithQuotationAndAnsweredWithIt) {
    Conversation c;
    ASSERT_TRUE(c.ok);
    c.app->Prefs().Options().showPrivMsgAtBack = true;
    c.Event(Tran_ServerMsg, FieldBytes()
                                .AddInt(Field_UserID, 5)
                                .Add(Field_UserName, "alice")
                                .AddInt(Field_Options, 1)
                                .Add(Field_Data, "Lunch?")
                                .Add(Field_QuotingMsg, "Hungry?")
                                .Bytes());
    // The parts are the message number, title, text and quotation; the closing "back" comes from
    // the showPrivMsgAtBack option. The number 1 is what the reply below refers to.
    ASSERT_EQ(Kinds(c.frontEnd, QStringLiteral("PrivMsg")),
              QStringList({QStringLiteral("PrivMsg|1|Private message from: alice|Lunch?|Hungry?||back")}));
    c.frontEnd.texts = {QString(), QStringLiteral("Yes")}; // the empty text keeps the window open
    c.frontEnd.answers = {1, 1};
    c.app->DoReplyPrivMsg(1);
    // The empty first text causes a beep and a second round of the window, and then "Yes" is sent.
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("SendWin")).size(), 2);
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("Beep")).size(), 1);
    ASSERT_TRUE(c.WaitSent(Tran_SendPrivMsg));
    // Four fields: recipient 5, option 1, the reply, and in 0xD6 the text being answered. The
    // quotation is "Lunch?", the message just received, not the older "Hungry?" that came with it.
    // The sizes add up to 2 + 6 + 6 + 7 + 10 = 31 bytes.
    EXPECT_EQ(c.server.Last(Tran_SendPrivMsg)->data, QByteArray("\x00\x04"
                                                                "\x00\x67\x00\x02\x00\x05"
                                                                "\x00\x71\x00\x02\x00\x01"
                                                                "\x00\x65\x00\x03Yes"
                                                                "\x00\xD6\x00\x06Lunch?",
                                                                31));
    EXPECT_TRUE(c.frontEnd.calls.contains(QStringLiteral("ClosePrivMsg|1")));

    // The sender is gone: the reply is refused with the name.
    c.Event(
        Tran_ServerMsg,
        FieldBytes().AddInt(Field_UserID, 42).Add(Field_UserName, "ghost").Add(Field_Data, "boo").Bytes());
    // User 42 was never in the list, yet the message was shown and took number 2. The user list is
    // consulted when the reply is made.
    c.app->DoReplyPrivMsg(2);
    EXPECT_TRUE(c.frontEnd.calls.contains(QStringLiteral(
        "Message|Server Message|The user ghost is no longer connected to the Server.|1002|1|noreply")));
}

// A refusal notice names its sender in the title and allows a reply; an administrator message names nobody.
TEST(PrivateMessages, ReplyToAStandardMessageGoesToTheUserItNames) {
    Conversation c;
    ASSERT_TRUE(c.ok);
    c.Event(Tran_ServerMsg, FieldBytes()
                                .AddInt(Field_UserID, 6)
                                .Add(Field_UserName, "bob")
                                .AddInt(Field_Options, 2)
                                .Add(Field_Data, "I refuse messages.")
                                .Bytes());
    ASSERT_TRUE(WaitFor([&] { return !Kinds(c.frontEnd, QStringLiteral("Message")).isEmpty(); }));
    // Option 2 brings the text up as a standard message, which has no number of its own. A reply
    // must therefore find the user through the name in the title.
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("Message")).last(),
              QStringLiteral("Message|Private message from: bob|I refuse messages.|1001|0|reply"));

    // The title names no user, so the call returns false without opening a window.
    EXPECT_FALSE(c.app->DoReplyStandardMessage("Administrator Message", "Closing at ten."));
    EXPECT_TRUE(Kinds(c.frontEnd, QStringLiteral("SendWin")).isEmpty());

    c.frontEnd.texts = {QStringLiteral("Sorry")};
    c.frontEnd.answers = {1};
    EXPECT_TRUE(c.app->DoReplyStandardMessage("Private message from: bob", "I refuse messages."));
    ASSERT_TRUE(c.WaitSent(Tran_SendPrivMsg));
    // The name "bob" in the title led to user 6. The message text comes back as the quotation, 18
    // bytes or 0x12.
    EXPECT_EQ(c.server.Last(Tran_SendPrivMsg)->data, QByteArray("\x00\x04"
                                                                "\x00\x67\x00\x02\x00\x06"
                                                                "\x00\x71\x00\x02\x00\x01"
                                                                "\x00\x65\x00\x05Sorry"
                                                                "\x00\xD6\x00\x12I refuse messages.",
                                                                45));

    // Here the title does name a user, but carol is not in the list: the result is false again,
    // this time with a message that says why.
    EXPECT_FALSE(c.app->DoReplyStandardMessage("Private message from: carol", "Away."));
    EXPECT_EQ(
        Kinds(c.frontEnd, QStringLiteral("Message")).last(),
        QStringLiteral(
            "Message|Server Message|The user carol is no longer connected to the Server.|1002|1|noreply"));
}

TEST(PrivateMessages, RecipientGoneWhileWritingKeepsTheText) {
    Conversation c;
    ASSERT_TRUE(c.ok);
    c.frontEnd.texts = {QStringLiteral("see you")};
    c.server.Send(Tran_NotifyDeleteUser, FieldBytes().AddInt(Field_UserID, 6).Bytes());
    // Two users logged in, so a count of 1 means that the departure of bob has been applied before
    // the message to him is attempted.
    ASSERT_TRUE(WaitFor([&] { return c.app->GetUserListView().GetItemCount() == 1; }));
    c.app->DoSendPrivMsg(6, "bob");
    // What was written is handed to the front end together with the name, so the user does not
    // lose it, and nothing goes to the server.
    EXPECT_TRUE(c.frontEnd.calls.contains(QStringLiteral("Unsent|bob|see you")));
    EXPECT_EQ(c.server.Count(Tran_SendPrivMsg), 0);
}

// Servers before 151 leave refusing and answering to the client; answers are never answered.
TEST(PrivateMessages, RefusalsAndAutomaticResponseByServerVersion) {
    struct Case {
        uint16_t version;
        bool refuse;
        bool automatic;
        uint16_t incomingOptions;
        int expectedReplyOptions; // 0: nothing sent
        bool shown;
    };
    // Incoming option 1 is an ordinary message, 2 a refusal notice and 4 an automatic answer;
    // replies use 2 and 4 in the same sense. Leaving 2 and 4 unanswered keeps two clients from
    // answering each other without end. When both settings are on, the automatic answer takes the
    // place of the refusal notice.
    const Case cases[] = {
        {150, true, false, 1, 2, false}, {150, false, true, 1, 4, true},
        {150, true, true, 1, 4, false}, // the answer goes, the message is still refused
        {150, false, true, 4, 0, true}, // an automatic answer is not answered
        {150, true, false, 2, 0, false}, {190, true, true, 1, 0, true}, // the server did the filtering
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.version << " refuse " << k.refuse << " auto " << k.automatic
                                        << " options " << k.incomingOptions);
        Conversation c(k.version);
        ASSERT_TRUE(c.ok);
        c.app->Prefs().Options().refusePrivateMessages = k.refuse;
        c.app->Prefs().Options().automaticResponse = k.automatic;
        c.app->Prefs().Options().automaticResponseText = "Away";
        c.Event(Tran_ServerMsg, FieldBytes()
                                    .AddInt(Field_UserID, 5)
                                    .Add(Field_UserName, "alice")
                                    .AddInt(Field_Options, k.incomingOptions)
                                    .Add(Field_Data, "hello")
                                    .Bytes());
        if (k.expectedReplyOptions) {
            ASSERT_TRUE(c.WaitSent(Tran_SendPrivMsg));
            const QByteArray sent = c.server.Last(Tran_SendPrivMsg)->data;
            EXPECT_EQ(FieldOf(sent, Field_Options), QByteArray("\x00", 1) + char(k.expectedReplyOptions));
            // The automatic answer carries the text from the preferences, while a refusal notice
            // carries none.
            EXPECT_EQ(FieldOf(sent, Field_Data),
                      k.expectedReplyOptions == 4 ? QByteArray("Away") : QByteArray());
        } else {
            EXPECT_EQ(c.server.Count(Tran_SendPrivMsg), 0);
        }
        const auto shown = [&] {
            // A private message can appear in its own window or as a standard message, depending
            // on its options, so either one counts as shown.
            return !Kinds(c.frontEnd, QStringLiteral("PrivMsg")).isEmpty() ||
                   !Kinds(c.frontEnd, QStringLiteral("Message|Private message from: alice")).isEmpty();
        };
        // A message that is shown is waited for (a loaded machine can take longer than one event's pause);
        // a refused one has had the event's pause to appear.
        if (k.shown)
            EXPECT_TRUE(WaitFor(shown));
        else
            EXPECT_FALSE(shown());
    }
}

TEST(Broadcast, PrivilegeWindowAndTask) {
    Conversation c;
    ASSERT_TRUE(c.ok);
    c.frontEnd.texts = {QStringLiteral("Closing in 5")};
    c.app->DoBroadcast();
    ASSERT_TRUE(c.WaitSent(Tran_Broadcast));
    EXPECT_EQ(c.server.Last(Tran_Broadcast)->data, QByteArray("\x00\x01\x00\x65\x00\x0C"
                                                              "Closing in 5",
                                                              18));
    // Answer 2 cancels the window, so the second call opens it but sends nothing.
    c.frontEnd.answers = {2};
    c.app->DoBroadcast(); // cancelled
    c.server.Send(Tran_UserAccess, FieldBytes().Add(Field_UserAccess, QByteArray(8, '\0')).Bytes());
    ASSERT_TRUE(WaitFor([&] { return !c.app->HasGeneralPriv(32); }));
    c.app->DoBroadcast();
    EXPECT_TRUE(c.frontEnd.calls.contains(
        QStringLiteral("Message|Server Message|You are not allowed to broadcast.|1002|1|noreply")));
    // The third call is stopped by the missing privilege 32 before a window opens, which leaves
    // the windows of the first two.
    EXPECT_EQ(Kinds(c.frontEnd, QStringLiteral("BroadcastWin")).size(), 2);
    WaitFor([] { return false; }, 150);
    EXPECT_EQ(c.server.Count(Tran_Broadcast), 1);
}

TEST(Secret, CommandsAndTheirTexts) {
    // The word is compared without regard to case but as a whole: "leechrate" is found, while
    // "icon" is not taken for the beginning of "IconID".
    EXPECT_EQ(CMyApplication::SecretCommandOf("IconID"), 1);
    EXPECT_EQ(CMyApplication::SecretCommandOf("leechrate"), 2);
    EXPECT_EQ(CMyApplication::SecretCommandOf("SessionStats"), 3);
    EXPECT_EQ(CMyApplication::SecretCommandOf("icon"), 0);

    struct Case {
        uint32_t up, down;
        QByteArray tail;
    };
    // The larger count is divided by the smaller and the fraction dropped: 95 / 10 gives 9. The
    // minus sign appears when at least as much was uploaded as downloaded, so 7 and 7 give "-1".
    // The byte 0xB0 takes the place of a number when the divisor would be zero.
    const Case cases[] = {
        {0, 100, "\xB0"}, {100, 0, "-\xB0"}, {10, 95, "9"}, {95, 10, "-9"}, {7, 7, "-1"},
    };
    SessionFixture f;
    for (const Case& k : cases) {
        f.app->Prefs().Counters().bytesUploaded = k.up;
        f.app->Prefs().Counters().bytesDownloaded = k.down;
        EXPECT_EQ(f.app->GetRatioChatText(), "announces a LEECH RATING of >>>> " + k.tail);
    }
    f.app->Prefs().Counters() = {};
    f.app->Prefs().Counters().bytesDownloaded = 3 * 1024 * 1024;
    f.app->Prefs().Counters().bytesUploaded = 500;
    f.app->Prefs().Counters().chatBytesSent = 1024 + 515; // a tenth is 103 bytes
    f.app->Prefs().Counters().secondsConnected = 75;
    // The chat part is 1024 + 515 bytes: one whole K, and 515 / 103 = 5 tenths, so "1.5K"; one
    // byte less would give 1.4K. The 500 bytes are below one K and show as "<1K", and 75 seconds
    // as 1:15.
    EXPECT_EQ(f.app->GetStatsChatText(), "3M downloaded, <1K uploaded, 1.5K chat, 1:15 online");

    // An unknown word beeps; the icon command changes the icon.
    f.frontEnd.texts = {QStringLiteral("nothing"), QString(), QStringLiteral("ICONID"),
                        QStringLiteral("4242")};
    // The two calls use up the four texts in order: "nothing" beeps, the empty text adds no beep,
    // and "ICONID" takes "4242" as the new icon number.
    f.app->DoSecret();
    f.app->DoSecret();
    EXPECT_EQ(Kinds(f.frontEnd, QStringLiteral("Beep")).size(), 1);
    EXPECT_EQ(f.app->GetIconID(), 4242);
}

} // namespace
