// What a hostile or careless server can send the windows: names, messages and subjects that look like
// markup are shown as the characters they are; a flood of private messages gathers in one window instead
// of burying the desktop; and the information bar tells whether the connection is enciphered.
#include "GuiTestSupport.h"

#include "client/Conversation.h"
#include "peer/VantrelServer.h"
#include "protocol/Catalogue.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyChatView.h"
#include "ui/CMyPrivateChatWin.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMyUserInfoWin.h"
#include "ui/CMyUserListWin.h"
#include "ui/MessageWindows.h"
#include "ui/PrivMsgWindows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace {

const QByteArray kImageName = "<img src=\"file:///etc/hostname\">";
const QByteArray kLinkName = "<a href=\"http://evil.example/\">click me</a>";
const QByteArray kServerName = "<b>Evil</b> Server";

// Every text the visible windows show, as the user reads it.
QStringList ShownTexts() {
    // QLabel::text() returns the source string even when the label renders it as rich text, so
    // finding markup here proves that it arrived, not how it is drawn. ExpectNoMarkupRead checks
    // the drawing.
    QStringList texts;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        texts << top->windowTitle();
        for (QLabel* l : top->findChildren<QLabel*>())
            texts << l->text();
        for (QPlainTextEdit* e : top->findChildren<QPlainTextEdit*>())
            texts << e->toPlainText();
        for (QLineEdit* e : top->findChildren<QLineEdit*>())
            texts << e->text();
        // Only column 0 of the top-level rows is read.
        for (QAbstractItemView* v : top->findChildren<QAbstractItemView*>())
            if (QAbstractItemModel* m = v->model())
                for (int r = 0; r < m->rowCount(); ++r)
                    texts << m->index(r, 0).data(Qt::DisplayRole).toString();
    }
    return texts;
}

// Matches a substring, so the wanted text may sit inside a longer title or line.
bool Shows(const QByteArray& text) {
    const QString wanted = QString::fromLatin1(text);
    for (const QString& t : ShownTexts())
        if (t.contains(wanted)) return true;
    return false;
}

// Labels holding anything that looks like markup must not read it as markup, and no tool tip carries it
// unescaped.
void ExpectNoMarkupRead() {
    // A QLabel left at its default format guesses rich text from its content, so each label with a
    // '<' must be set to plain text explicitly. Tool tips have no such setting and guess too, so
    // there the tags must be escaped: "&lt;img" passes, "<img" fails. Hidden windows are checked
    // as well.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (QLabel* l : top->findChildren<QLabel*>())
            if (l->text().contains(QLatin1Char('<')))
                EXPECT_EQ(l->textFormat(), Qt::PlainText)
                    << "label in " << top->windowTitle().toStdString() << ": " << l->text().toStdString();
        for (QWidget* w : top->findChildren<QWidget*>())
            EXPECT_FALSE(w->toolTip().contains(QStringLiteral("<img")) ||
                         w->toolTip().contains(QStringLiteral("<a href")))
                << w->toolTip().toStdString();
    }
}

class HostileServer : public GuiTest {
protected:
    // The users are set after the base has started the server but before a test connects, so they
    // are in place when the client asks for the list. The tests refer to them by the first number:
    // 4, 7 and 8.
    void SetUp() override {
        GuiTest::SetUp();
        server.users = {{4, 132, 0, "Plain"}, {7, 130, 0, kImageName}, {8, 131, 0, kLinkName}};
    }

    // Compares the raw bytes of the name and gives the first match, or -1 when the user is not
    // listed.
    int RowOf(const QByteArray& name) {
        CMyUserListView& users = app->GetUserListView();
        for (int r = 0; r < users.GetItemCount(); ++r)
            if (users.GetRow(r)->name == name) return r;
        return -1;
    }
};

TEST_F(HostileServer, TextsThatLookLikeMarkupAreShownAsTheyAre) {
    // Both texts are set before the connection is made, so the client receives them from the
    // start.
    server.serverName = kServerName;
    server.clientInfo = "<i>Client</i>\r<table><tr><td>cell</td></tr></table>";
    StartProgram();
    ConnectAndAgree();

    // User list and user information.
    CMyUserListWin* users = frontEnd->UsersWindow();
    frontEnd->ShowLastingWindow(users);
    users->List()->setCurrentIndex(users->List()->model()->index(RowOf(kImageName), 0));
    QTest::mouseClick(users->Button(1025), Qt::LeftButton);
    // An ASSERT, because the lines below use the window's pointer without checking it. User 7 is
    // the one whose name is kImageName.
    ASSERT_TRUE(WaitFor([&] {
        return frontEnd->Conversation().UserInfoWindow(7) &&
               frontEnd->Conversation().UserInfoWindow(7)->isVisible();
    }));
    // Waits separately from the window itself, so the information text may arrive after the window
    // has opened.
    EXPECT_TRUE(WaitFor([&] {
        return frontEnd->Conversation().UserInfoWindow(7)->Text().contains(QStringLiteral("<table>"));
    }));
    EXPECT_EQ(frontEnd->Conversation().UserInfoWindow(7)->windowTitle(), QString::fromLatin1(kImageName));

    // Public chat, a private message, an administrator's message, an invitation, a private chat's subject
    // and lines.
    frontEnd->ShowLastingWindow(frontEnd->ChatWindow());
    // From here to the wait below, messages are only sent. The client handles them once WaitFor
    // turns the event loop, so nothing can be checked in between.
    server.SendChat("\r" + kImageName + ":  <a href=\"x\">hi</a>");
    server.SendPrivateMessage({8, 131, 0, kLinkName}, "<h1>big</h1>");
    server.SendToAll(Tran_ServerMsg,
                     PeerWire::Fields().Add(Field_Data, "<font color=red>alert</font>").Bytes());
    server.SendToAll(Tran_InviteToChat, PeerWire::Fields()
                                            .AddInt(Field_ChatID, 9)
                                            .AddInt(Field_UserID, 7)
                                            .Add(Field_UserName, kImageName)
                                            .Bytes());
    // No invitation or join leads to chat 5: it is added to the session and given its window
    // directly, so that the subject and the line sent next have somewhere to go.
    SMyPrivateChat& chat = app->Conversation().AddChat(5);
    frontEnd->Conversation().OpenPrivateChatWindow(5, *chat.users);
    server.SendToAll(Tran_NotifyChatSubject,
                     PeerWire::Fields().AddInt(Field_ChatID, 5).Add(Field_ChatSubject, kLinkName).Bytes());
    server.SendToAll(Tran_ChatMsg,
                     PeerWire::Fields().AddInt(Field_ChatID, 5).Add(Field_Data, "\r" + kImageName).Bytes());

    // One wait covers all the messages, since their effects may show at different moments. The
    // pointer to chat 5's window is tested before it is used.
    EXPECT_TRUE(WaitFor([&] {
        return frontEnd->ChatWindow()->Transcript()->Text().contains(
                   QStringLiteral("<a href=\"x\">hi</a>")) &&
               Shows("<h1>big</h1>") && Shows("<font color=red>alert</font>") &&
               frontEnd->Conversation().PrivateChatWindow(5) &&
               frontEnd->Conversation().PrivateChatWindow(5)->Subject() == QString::fromLatin1(kLinkName) &&
               frontEnd->Conversation().PrivateChatWindow(5)->Transcript()->Text().contains(
                   QString::fromLatin1(kImageName));
    }));
    EXPECT_TRUE(Shows(kImageName));
    EXPECT_TRUE(Shows(kLinkName));
    EXPECT_TRUE(Shows("Private message from: " + kLinkName));
    // The tags of the server name must appear literally. The four users are the three from SetUp
    // and the client itself.
    EXPECT_EQ(frontEnd->MainWindow()->InfoBar()->MainText(),
              QStringLiteral("Connected to: <b>Evil</b> Server   4 Users Online"));
    ExpectNoMarkupRead();

    // A disconnect notice comes in a box: the same there.
    QString boxText;
    // Armed before the notice is sent, because the box has to be answered while the wait below is
    // running. The labels are checked while the box is up, and its text is copied before the click
    // that may close it. Any other modal window leaves `boxText` empty, and the wait then fails.
    WhenModal([&](QWidget* modal) {
        ExpectNoMarkupRead();
        if (auto* box = qobject_cast<CMyQuestionWin*>(modal)) {
            boxText = box->Text();
            box->ButtonAt(1)->click();
        }
    });
    server.SendToAll(Tran_DisconnectMsg,
                     PeerWire::Fields().Add(Field_Data, "<b>bye</b> " + kImageName).Bytes());
    // The lambda writes to `boxText` by reference, so the wait must stay in the same scope.
    ASSERT_TRUE(WaitFor([&] { return !boxText.isEmpty(); }));
    EXPECT_TRUE(boxText.contains(QString::fromLatin1("<b>bye</b> " + kImageName))) << boxText.toStdString();
}

TEST_F(HostileServer, PrivateMessagesPastTwentyWindowsGatherInOneWindow) {
    StartProgram();
    ConnectAndAgree();
    // Five more than the limit of separate windows. The limit is 20, so messages 1 to 20 get their
    // own windows and 21 to 25 are gathered.
    const int total = CMyQtConversationWindows::kMaxPrivMsgWindows + 5;
    for (int i = 1; i <= total; ++i)
        server.SendPrivateMessage({4, 132, 0, "Plain"}, "message " + QByteArray::number(i));
    // Counts visible windows only, as a closed one can remain among the top-level widgets until it
    // is deleted.
    auto separateWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<CMyPrivMsgWin*>(w) && w->isVisible();
        return n;
    };
    // The messages are handled in the order sent, so a count of five means that the last one is in
    // and the exact checks below can follow.
    ASSERT_TRUE(WaitFor([&] {
        CMyGatheredMsgsWin* gathered = frontEnd->Conversation().GatheredMessagesWindow();
        return gathered && gathered->Count() == 5;
    }));
    CMyGatheredMsgsWin* gathered = frontEnd->Conversation().GatheredMessagesWindow();
    EXPECT_EQ(separateWindows(), CMyQtConversationWindows::kMaxPrivMsgWindows);
    EXPECT_TRUE(gathered->isVisible());
    // The session keeps all 25 messages, whichever kind of window shows them.
    EXPECT_EQ(int(app->Conversation().Messages().size()), total);
    // The list runs from oldest to newest, so its first row is the first message past the limit.
    EXPECT_EQ(gathered->List()->item(0)->text(), QStringLiteral("Plain:  message 21"));

    // A gathered message is answered like any other: the reply quotes it and it leaves the window.
    gathered->List()->setCurrentRow(2);
    EXPECT_EQ(gathered->SelectedText(), QStringLiteral("message 23"));
    // Armed before Reply is clicked, since the reply window is modal and the click may not return
    // until it is closed. The ASSERT inside leaves only the lambda; the wait for the server then
    // fails in turn.
    WhenModal([](QWidget* modal) {
        auto* send = qobject_cast<CMySendPrivMsgWin*>(modal);
        ASSERT_NE(send, nullptr);
        send->Editor()->setPlainText(QStringLiteral("got it"));
        send->SendButton()->click();
    });
    QTest::mouseClick(FindButton(gathered, QStringLiteral("Reply")), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_SendPrivMsg) == 1; }));
    // The reply must be the last request the server received for back() to find it.
    EXPECT_EQ(server.Received().back().Fields().Get(Field_QuotingMsg), QByteArray("message 23"));
    // Messages 21, 22, 24 and 25 remain, and the session is down from 25 to 24.
    EXPECT_EQ(gathered->Count(), 4);
    EXPECT_EQ(int(app->Conversation().Messages().size()), total - 1);

    // Removing one and closing the window let the session forget them.
    gathered->List()->setCurrentRow(0);
    QTest::mouseClick(FindButton(gathered, QStringLiteral("Remove")), Qt::LeftButton);
    EXPECT_EQ(gathered->Count(), 3);
    EXPECT_EQ(int(app->Conversation().Messages().size()), total - 2);
    // Closing may delete the window, so a QPointer watches it: it turns null on deletion, where
    // the plain pointer would dangle.
    QPointer<CMyGatheredMsgsWin> guard = gathered;
    gathered->close();
    EXPECT_TRUE(WaitFor([&] { return guard.isNull() || !guard->isVisible(); }));
    EXPECT_EQ(frontEnd->Conversation().GatheredMessagesWindow(), nullptr);
    // The three messages still listed are forgotten with the window, which leaves the 20 that have
    // windows of their own.
    EXPECT_EQ(int(app->Conversation().Messages().size()), CMyQtConversationWindows::kMaxPrivMsgWindows);
}

TEST_F(HostileServer, AFloodOfInvitationsOpensABoundedNumberOfWindows) {
    StartProgram();
    ConnectAndAgree();
    // Sends one invitation; the chat's number, not the inviting user, decides whether it counts as
    // a repeat.
    auto invite = [&](uint32_t chatId, uint16_t from, const QByteArray& name) {
        server.SendToAll(Tran_InviteToChat, PeerWire::Fields()
                                                .AddInt(Field_ChatID, long(chatId))
                                                .AddInt(Field_UserID, from)
                                                .Add(Field_UserName, name)
                                                .Bytes());
    };
    // Invitation windows still on screen (closed ones wait for their deletion).
    auto invitationWindows = [](uint32_t chatId = 0) {
        // With the default 0 all chats are counted; another number counts the windows of that chat
        // alone.
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* win = qobject_cast<CMyChatInviteWin*>(w); win && !win->IsDisposed())
                n += chatId == 0 || win->ChatID() == chatId;
        return n;
    };

    // The same chat three times, from two users: one window. Chat 2 tells when all three were handled.
    invite(1, 4, "Plain");
    invite(1, 4, "Plain");
    invite(1, 7, kImageName);
    invite(2, 4, "Plain");
    // Invitations are handled in order, so the window of chat 2 proves that the three for chat 1
    // are done. Without it, a count of one could merely mean that the others had not arrived yet.
    ASSERT_TRUE(WaitFor([&] { return frontEnd->Conversation().ChatInvitationWindow(2) != nullptr; }));
    EXPECT_EQ(invitationWindows(1), 1);
    EXPECT_EQ(invitationWindows(), 2);

    // A flood: windows up to the limit, the rest in one list, the oldest dropped past what is kept.
    const int kept = int(CMyPendingInvitations::kMax);
    // Chats 1 to kept + 9 are nine more than the session keeps, so exactly the oldest nine, 1 to
    // 9, must be dropped.
    const uint32_t last = uint32_t(kept + 9);
    // Starts at 3 because chats 1 and 2 have already invited.
    for (uint32_t id = 3; id <= last; ++id)
        invite(id, 4, "Flood " + QByteArray::number(id));
    // The last number arriving means that the whole flood was handled. The flood gets 20 seconds
    // instead of the default five.
    ASSERT_TRUE(WaitFor([&] { return app->Conversation().invitations.Contains(last); }, 20000));
    CMyGatheredInvitesWin* gathered = frontEnd->Conversation().GatheredInvitationsWindow();
    ASSERT_NE(gathered, nullptr);
    EXPECT_TRUE(gathered->isVisible());
    EXPECT_EQ(int(app->Conversation().invitations.size()), kept);
    // Chats 1 to 9 went first; 10 to 20 still have their windows, the others are listed.
    EXPECT_EQ(invitationWindows(), CMyQtConversationWindows::kMaxInviteWindows - 9);
    EXPECT_EQ(invitationWindows(1), 0);
    EXPECT_EQ(frontEnd->Conversation().ChatInvitationWindow(10)->isVisible(), true);
    // The list holds 21 to kept + 9, which is kept - 11 entries and agrees with the 11 windows.
    EXPECT_EQ(gathered->Count(), kept - (CMyQtConversationWindows::kMaxInviteWindows - 9));
    EXPECT_EQ(gathered->ChatIDs().front(), 21u);
    EXPECT_EQ(gathered->ChatIDs().back(), last);
    EXPECT_EQ(gathered->List()->item(0)->text(), QStringLiteral("Flood 21"));
    EXPECT_EQ(gathered->DroppedNote(),
              QStringLiteral("More than %1 invitations are waiting: the oldest are dropped.").arg(kept));

    // A listed invitation is accepted like one in its own window: the chat opens and the line goes.
    gathered->List()->setCurrentRow(1);
    QTest::mouseClick(FindButton(gathered, QStringLiteral("Accept")), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_JoinChat) == 1; }));
    EXPECT_EQ(server.Received().back().Fields().GetInt(Field_ChatID), 22);
    EXPECT_TRUE(WaitFor([&] { return frontEnd->Conversation().PrivateChatWindow(22) != nullptr; }));
    // The accepted invitation must be gone from both the list and the session's record, or the
    // chat could not invite again.
    EXPECT_FALSE(gathered->ChatIDs().contains(22u));
    EXPECT_FALSE(app->Conversation().invitations.Contains(22));
    // Declining one from its window.
    QTest::mouseClick(
        FindButton(frontEnd->Conversation().ChatInvitationWindow(10), QStringLiteral("Decline")),
        Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_RejectChatInvite) == 1; }));
    EXPECT_EQ(server.Received().back().Fields().GetInt(Field_ChatID), 10);
    // Counted without waiting for deletion, since the helper leaves out disposed windows.
    EXPECT_EQ(invitationWindows(10), 0);

    // Closing the list forgets what it held: the same chats may invite again.
    QPointer<CMyGatheredInvitesWin> guard = gathered;
    gathered->close();
    EXPECT_TRUE(WaitFor([&] { return guard.isNull() || !guard->isVisible(); }));
    EXPECT_EQ(frontEnd->Conversation().GatheredInvitationsWindow(), nullptr);
    EXPECT_FALSE(app->Conversation().invitations.Contains(last));
    // Only invitations with their own windows remain: 11 to 20, as 1 to 9 were dropped and 10 was
    // declined. That is 20 - 10 = 10.
    EXPECT_EQ(int(app->Conversation().invitations.size()), CMyQtConversationWindows::kMaxInviteWindows - 10);
}

// The parameter says whether the connection is asked to be secure; each test in the suite runs
// once for either value.
class Security : public GuiTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Security, TheInformationBarTellsWhetherTheConnectionIsEnciphered) {
    const bool secure = GetParam();
    // This test talks to a VantrelServer with a real account, not to the fixture's own server. The
    // account is filled in before push_back copies it, and the configuration before the server is
    // built from it.
    ServerConfig config;
    ServerAccount account;
    account.login = "alice";
    account.password = "secret";
    account.name = "Alice";
    ASSERT_TRUE(VantrelServer::ParsePrivileges("all", account.access));
    config.accounts.push_back(account);
    VantrelServer vantrel(config);
    // Port 0 lets the system choose a free port, which is read back with Port() for the address
    // below.
    ASSERT_TRUE(vantrel.Listen(0, QHostAddress::LocalHost));
    StartProgram();
    CMyConnectedInfoView* bar = frontEnd->MainWindow()->InfoBar();
    // Before a connection there is nothing to report, so neither wording may appear.
    EXPECT_EQ(bar->SecurityText(), QString());

    // The last argument asks for the secure connection; everything else is the same in both runs,
    // so a different text can come only from it.
    app->DoConnect("127.0.0.1:" + QByteArray::number(vantrel.Port()), {}, "alice", "secret", false, false,
                   secure);
    ASSERT_TRUE(WaitFor([&] { return app->IsConnected(); }));
    // The text is waited for in its own right, as it may follow the moment when IsConnected turns
    // true. On failure the text actually shown is printed.
    EXPECT_TRUE(WaitFor([&] {
        return bar->SecurityText() == (secure ? QStringLiteral("Secured") : QStringLiteral("Not secured"));
    })) << bar->SecurityText().toStdString();
    // The text must go with the connection, so that the bar does not keep describing one that has
    // ended.
    app->DoDisconnect();
    EXPECT_TRUE(WaitFor([&] { return bar->SecurityText().isEmpty(); }));
}

INSTANTIATE_TEST_SUITE_P(Logins, Security, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The suffix becomes part of the test's name, so it has to be unique
                             // and free of spaces: false gives "Plain", true gives "Secured".
                             return std::string(info.param ? "Secured" : "Plain");
                         });

} // namespace
