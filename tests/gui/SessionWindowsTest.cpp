// The windows against a server: agreement, user list looks, information bar, user information, the
// disconnect command by front window, chat, messages kept while minimised.
#include "GuiTestSupport.h"

#include "client/CMyUserListView.h"
#include "client/Conversation.h"
#include "protocol/Catalogue.h"
#include "ui/CMyAgreementWin.h"
#include "ui/CMyBannerToolbarWin.h"
#include "ui/CMyChatView.h"
#include "ui/CMyPrivateChatWin.h"
#include "ui/CMyPublicChatWin.h"
#include "ui/CMyUserInfoWin.h"
#include "ui/CMyUserListProxy.h"
#include "ui/CMyUserListWin.h"
#include "ui/MessageWindows.h"
#include "ui/PrivMsgWindows.h"

#include <QApplication>
#include <QImage>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace {

// Fixture for the tests that run the program against the test server. SetUp only fills in who is
// online; each test starts the program itself, so it can arm its answer to a modal window before
// it connects.
class SessionWindows : public GuiTest {
protected:
    // The first number of each entry is the user ID and the third holds the flags. The tests below
    // rely on both: ID 4 is Plain, ID 3 is Away, and the flags 3, 2, 1, 0 and 0x0C each produce a
    // different look in the user list. Names are raw wire bytes, so the last one is written with
    // 0x8E.
    void SetUp() override {
        GuiTest::SetUp();
        server.users = {{1, 0, 3, "Admin Away"},
                        {2, 130, 2, "Admin"},
                        {3, 131, 1, "Away"},
                        {4, 132, 0, "Plain"},
                        {5, 133, 0x0C, "Caf\x8E"}};
    }

    // Compares whole names as wire bytes, so "Admin" does not find "Admin Away", and an accented
    // name must be passed in its encoded form. Gives -1 if the name is not listed. The tests use
    // the result as a row of the tree view's model too, which holds only while both keep the same
    // order.
    int RowOf(const QByteArray& name) {
        CMyUserListView& users = app->GetUserListView();
        for (int r = 0; r < users.GetItemCount(); ++r)
            if (users.GetRow(r)->name == name) return r;
        return -1;
    }

    // Whether any pixel of the row's name cell satisfies `test` (the text is antialiased, so its edges blend
    // into the background; the full colour is found in the strokes).
    bool HasPixel(QTreeView* view, int row, const std::function<bool(const QColor&)>& test) {
        // visualRect answers in viewport coordinates, so the viewport is grabbed and not the view,
        // whose header and frame would shift the cell. The row has to be scrolled into sight for
        // the rectangle to cover anything.
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        const QImage image = view->viewport()->grab(rect).toImage();
        // The bounds come from the image and not from the rectangle, since a grab on a scaled
        // display has more pixels than the rectangle has units.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (test(image.pixelColor(x, y))) return true;
        return false;
    }
};

TEST_F(SessionWindows, AgreementAcceptedLogsInAndShowsItsText) {
    StartProgram();
    QString agreementText;
    // Armed before DoConnect, because the agreement appears as a modal window while the connection
    // is being made. The text is read before the click, as agreeing ends the window.
    WhenModal([&](QWidget* modal) {
        if (auto* win = qobject_cast<CMyAgreementWin*>(modal)) {
            agreementText = win->Text();
            win->AgreeButton()->click();
        }
    });
    app->DoConnect(server.Address(), {}, {}, {}, false, false, false);
    ASSERT_TRUE(WaitFor([&] { return app->IsConnected(); }));
    EXPECT_EQ(agreementText, QStringLiteral("Welcome to the test server.\nBe nice."));
    EXPECT_EQ(server.CountReceived(Tran_Agreed), 1);
    // Six is one more than the five from SetUp: the session just opened adds its own entry. The
    // list and the bar are polled because they may fill in after IsConnected turns true.
    EXPECT_TRUE(WaitFor([&] { return app->GetUserListView().GetItemCount() == 6; }));
    EXPECT_TRUE(WaitFor([&] {
        return frontEnd->MainWindow()->InfoBar()->MainText() ==
               QStringLiteral("Connected to: Test Server   6 Users Online");
    })) << frontEnd->MainWindow()->InfoBar()->MainText().toStdString();
    EXPECT_EQ(frontEnd->ChatWindow()->windowTitle(), QStringLiteral("Chat (Test Server)"));
}

TEST_F(SessionWindows, AgreementRefusedDisconnects) {
    StartProgram();
    AnswerModal(QStringLiteral("Disagree"));
    app->DoConnect(server.Address(), {}, {}, {}, false, false, false);
    // Waiting for the login first gives the next wait its meaning: before the attempt starts there
    // is no established connection either, so "not connected" alone could pass too early.
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_Login) == 1; }));
    // Refusing has to undo both parts of the session, the established flag and the transactor.
    // After that the server must not have seen an agreement, and the front end must look as it
    // does before connecting.
    ASSERT_TRUE(
        WaitFor([&] { return !(app->GetConnectionFlags() & kConn_Established) && !app->GetTransactor(); }));
    EXPECT_FALSE(app->IsConnected());
    EXPECT_EQ(server.CountReceived(Tran_Agreed), 0);
    EXPECT_EQ(frontEnd->ConnectionState(), EMyConnectionState::NotConnected);
    EXPECT_EQ(frontEnd->MainWindow()->InfoBar()->MainText(), QStringLiteral("Not Connected"));
}

TEST_F(SessionWindows, UserListDrawsNamesColouredByFlagsWithIconsAndStatus) {
    StartProgram();
    ConnectAndAgree();
    CMyUserListWin* win = frontEnd->UsersWindow();
    QTreeView* view = win->List();
    // The size leaves room for all rows, and showing and pumping lets the view lay them out.
    // HasPixel below depends on that, as it grabs only what lies in the viewport.
    win->resize(420, 400);
    win->show();
    Pump(50);

    // The expected colours follow the flags: 3 (both low bits) gives light red, 2 gives dark red,
    // 1 gives black.
    const QColor lightRed(0xEE, 0x77, 0x77), darkRed(0xDD, 0, 0);
    const int both = RowOf("Admin Away"), adminOnly = RowOf("Admin"), away = RowOf("Away"),
              plain = RowOf("Plain");
    ASSERT_GE(both, 0);
    QAbstractItemModel* model = view->model();
    EXPECT_EQ(model->index(both, 0).data(Qt::ForegroundRole).value<QColor>(), lightRed);
    EXPECT_EQ(model->index(adminOnly, 0).data(Qt::ForegroundRole).value<QColor>(), darkRed);
    EXPECT_EQ(model->index(away, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    // With flags 0 the model returns no colour at all, unlike the explicit black of Away, so the
    // view falls back on its palette. Such a row is told apart by its bold font instead.
    EXPECT_FALSE(model->index(plain, 0).data(Qt::ForegroundRole).isValid());
    EXPECT_TRUE(model->index(plain, 0).data(Qt::FontRole).value<QFont>().bold());

    // What is painted, not only what the model says: the light red row has light red strokes and nothing
    // darker red; the dark red row has strokes of the dark red.
    auto near = [](const QColor& want) {
        // The predicate captures the colour by value because it is used after this call has
        // returned. Each channel may be off by at most 9, so for light red (238, 119, 119) a red
        // of 229 to 247 and a green and blue of 110 to 128 pass.
        return [want](const QColor& c) {
            return std::abs(c.red() - want.red()) < 10 && std::abs(c.green() - want.green()) < 10 &&
                   std::abs(c.blue() - want.blue()) < 10;
        };
    };
    // Separates the two reds by green and blue. Dark red (221, 0, 0) passes, as 221 is above 176
    // and 0 is below 48; light red fails because its green and blue are 119. Blending light red
    // into a white background only raises those two channels, so antialiased edges cannot pass
    // either.
    auto deepRed = [](const QColor& c) { return c.red() > 0xB0 && c.green() < 0x30 && c.blue() < 0x30; };
    EXPECT_TRUE(HasPixel(view, both, near(lightRed)));
    EXPECT_FALSE(HasPixel(view, both, deepRed));
    EXPECT_TRUE(HasPixel(view, adminOnly, near(darkRed)));
    EXPECT_TRUE(HasPixel(view, adminOnly, deepRed));
    EXPECT_FALSE(HasPixel(view, plain, deepRed));

    // Columns and status icons: admin (bit 1), refusals (bits 2 and 3).
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Status"));
    // The role carries a list of icon numbers, compared with its order. Flags 2 give one entry;
    // 0x0C below has bits 2 and 3 set and gives two.
    EXPECT_EQ(model->index(adminOnly, 1).data(CMyUserListProxy::StatusIconsRole).value<QList<int>>(),
              QList<int>({226}));
    const int cafe = RowOf("Caf\x8E");
    EXPECT_EQ(model->index(cafe, 1).data(CMyUserListProxy::StatusIconsRole).value<QList<int>>(),
              QList<int>({227, 190}));
    // Names are Mac Roman on the wire.
    EXPECT_EQ(model->index(cafe, 0).data(Qt::DisplayRole).toString(), QString::fromUtf8("Café"));
}

TEST_F(SessionWindows, GetInfoOpensTheUserWindowAndDisconnectFollowsTheFrontWindow) {
    StartProgram();
    ConnectAndAgree();
    CMyUserListWin* users = frontEnd->UsersWindow();
    users->show();
    // The button acts on the selected user, so Plain is made current before the click.
    users->List()->setCurrentIndex(users->List()->model()->index(RowOf("Plain"), 0));
    frontEnd->BringToFront(users);
    QTest::mouseClick(users->Button(1025), Qt::LeftButton);
    // The window can exist before the server's answer has filled it, so the wait asks for both the
    // window and its text. Information windows are looked up by user ID, here 4.
    ASSERT_TRUE(WaitFor([&] {
        CMyUserInfoWin* info = frontEnd->Conversation().UserInfoWindow(4);
        return info && info->Text() == QStringLiteral("Client: test\nVersion: 1");
    }));
    EXPECT_EQ(frontEnd->Conversation().UserInfoWindow(4)->windowTitle(), QStringLiteral("Plain"));

    // 1102 from the chat window acts on nothing; from the users window it disconnects the selected user.
    frontEnd->WindowHit(1102, 1, Qt::NoModifier, frontEnd->ChatWindow());
    // That nothing was sent cannot be waited for, so a wrongly sent request gets 100 ms to reach
    // the server before the count is checked.
    Pump(100);
    EXPECT_EQ(server.CountReceived(Tran_DisconnectUser), 0);
    // The same command with only the window changed: it is the window passed in that decides whom
    // the command acts on.
    frontEnd->WindowHit(1102, 1, Qt::NoModifier, users);
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_DisconnectUser) == 1; }));
    // From the information window it acts on that window's user, here confirmed first (Shift: mode 1).
    AnswerModal(QStringLiteral("Disconnect"));
    // The count must go from 1 to 2, which shows that this request is a new one and not the
    // earlier one seen again. The fields are then read from the last transaction received.
    frontEnd->WindowHit(1102, 1, Qt::ShiftModifier, frontEnd->Conversation().UserInfoWindow(4));
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_DisconnectUser) == 2; }));
    const PeerWire::Fields f = server.Received().back().Fields();
    EXPECT_EQ(f.GetInt(Field_UserID), 4);
    EXPECT_EQ(f.GetInt(Field_Options), 1);
}

TEST_F(SessionWindows, InfoBarClickTogglesBetweenServerAndTaskTexts) {
    StartProgram();
    // Runs without a connection, so both texts are the idle ones. Two clicks must lead back to the
    // first text.
    CMyConnectedInfoView* bar = frontEnd->MainWindow()->InfoBar();
    EXPECT_EQ(bar->MainText(), QStringLiteral("Not Connected"));
    QTest::mouseClick(bar, Qt::LeftButton);
    EXPECT_EQ(bar->MainText(), QStringLiteral("Tasks: 0 Active, 0 Queued"));
    QTest::mouseClick(bar, Qt::LeftButton);
    EXPECT_EQ(bar->MainText(), QStringLiteral("Not Connected"));
}

TEST_F(SessionWindows, JoinsAppearInTheTranscript) {
    StartProgram();
    ConnectAndAgree();
    // The join is sent after the login has completed, so it arrives as news about a running
    // session and not as part of the initial list.
    server.UserJoins({9, 140, 0, "Newcomer"});
    EXPECT_TRUE(WaitFor([&] {
        return frontEnd->ChatWindow()->Transcript()->Text().contains(QStringLiteral("Newcomer has joined"));
    }));
    // Line breaks may separate entries but must not precede the first one, or the transcript would
    // open with an empty line.
    EXPECT_FALSE(frontEnd->ChatWindow()->Transcript()->Text().startsWith(QLatin1Char('\n')));
}

TEST_F(SessionWindows, BringingTheChatForwardPutsTheCursorInItsEntryLine) {
    StartProgram();
    CMyPublicChatWin* chat = frontEnd->ChatWindow();
    frontEnd->ShowLastingWindow(chat);
    // Moves the focus away from the entry line before hiding, so that finding it there at the end
    // proves that the command put it there.
    chat->Transcript()->setFocus();
    chat->hide();
    ASSERT_TRUE(frontEnd->KeyCommand(1005));
    EXPECT_TRUE(chat->isVisible());
    // focusWidget names the child that has, or would get, the focus within this window, so the
    // check does not depend on the desktop having activated the window.
    EXPECT_EQ(chat->focusWidget(), chat->Entry());
}

TEST_F(SessionWindows, APrivateChatHasASendButton) {
    StartProgram();
    ConnectAndAgree();
    // The chat is registered with the program directly, without an invitation through the server.
    // The window is given the user list that belongs to that chat, so the chat has to exist first.
    SMyPrivateChat& chat = app->Conversation().AddChat(11);
    frontEnd->Conversation().OpenPrivateChatWindow(11, *chat.users);
    CMyPrivateChatWin* win = frontEnd->Conversation().PrivateChatWindow(11);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->focusWidget(), win->Entry());
    win->Entry()->setText(QStringLiteral("hello there"));
    QTest::mouseClick(FindButton(win, QStringLiteral("Send")), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_ChatSend) == 1; }));
    const PeerWire::Fields f = server.Received().back().Fields();
    // The chat ID is what ties the line to this private chat; the text alone would not show which
    // window it was sent from.
    EXPECT_EQ(f.GetInt(Field_ChatID), 11);
    EXPECT_EQ(f.Get(Field_Data), QByteArray("hello there"));
    EXPECT_TRUE(win->Entry()->text().isEmpty());
}

// Follows one line both ways: Return sends it and empties the entry, and the transcript shows it
// once it has come back from the server. The last check looks only for the ASCII part of the line.
TEST_F(SessionWindows, ReturnSendsTheLineAndTheRelayedLineAppears) {
    StartProgram();
    ConnectAndAgree();
    CMyPublicChatWin* chat = frontEnd->ChatWindow();
    frontEnd->ShowLastingWindow(chat);
    QTest::keyClicks(chat->Entry(), QStringLiteral("hello caf"));
    chat->Entry()->insert(QString::fromUtf8("é")); // key clicks only type ASCII
    QTest::keyClick(chat->Entry(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_ChatSend) == 1; }));
    EXPECT_TRUE(chat->Entry()->text().isEmpty());
    EXPECT_TRUE(WaitFor([&] { return chat->Transcript()->Text().contains(QStringLiteral("hello caf")); }));
}

TEST_F(SessionWindows, PrivateMessageReplyQuotesTheReceivedText) {
    StartProgram();
    ConnectAndAgree();
    server.SendPrivateMessage({4, 132, 0, "Plain"}, "Lunch at one?");
    CMyPrivMsgWin* received = nullptr;
    // The message window is opened by the arriving transaction, so it is found by scanning the
    // visible top-level windows. The pointer stays null until one turns up, which is also what
    // ends the wait.
    ASSERT_TRUE(WaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<CMyPrivMsgWin*>(w); m && m->isVisible()) received = m;
        return received != nullptr;
    }));
    EXPECT_EQ(received->Text(), QStringLiteral("Lunch at one?"));
    EXPECT_EQ(received->windowTitle(), QStringLiteral("Private message from: Plain"));
    // A QPointer turns null when its window is deleted. The final check can therefore accept
    // either outcome, hidden or deleted, without touching a dangling pointer.
    QPointer<CMyPrivMsgWin> guard = received;

    // Reply: the send window shows what is answered; the reply carries it as its quotation.
    QString quoted;
    // Armed before the Reply click, which opens the send window as a modal one. A failing ASSERT
    // in here leaves only this lambda; the test itself then fails at its wait for the sent
    // message.
    WhenModal([&](QWidget* modal) {
        auto* send = qobject_cast<CMySendPrivMsgWin*>(modal);
        ASSERT_NE(send, nullptr);
        // The cursor starts in the text box, not in the quotation.
        EXPECT_EQ(send->focusWidget(), send->Editor());
        // The quotation is recognised as the read-only text box among the window's children; the
        // editable one is the reply.
        for (QPlainTextEdit* e : send->findChildren<QPlainTextEdit*>())
            if (e->isReadOnly()) quoted = e->toPlainText();
        send->Editor()->setPlainText(QString::fromUtf8("Yes, café downstairs"));
        send->SendButton()->click();
    });
    QTest::mouseClick(FindButton(received, QStringLiteral("Reply")), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_SendPrivMsg) == 1; }));
    EXPECT_EQ(quoted, QStringLiteral("Lunch at one?"));
    const PeerWire::Fields f = server.Received().back().Fields();
    EXPECT_EQ(f.GetInt(Field_UserID), 4);
    // The é typed as Unicode must leave as the single byte 0x8E. The space after it in the literal
    // also ends the hex escape, which would otherwise swallow following hex digits.
    EXPECT_EQ(f.Get(Field_Data), QByteArray("Yes, caf\x8E downstairs"));
    EXPECT_EQ(f.Get(Field_QuotingMsg), QByteArray("Lunch at one?"));
    // The answered message's window goes away.
    EXPECT_TRUE(WaitFor([&] { return guard.isNull() || !guard->isVisible(); }));
}

// A server whose answer to the secured login's first request lacks what the client needs: a "Protocol
// Error" window names the fault, and the session ends.
TEST_F(SessionWindows, SecuredLoginNegotiationFaultsAreShownAsProtocolErrors) {
    StartProgram();
    // Collects a fresh list at each call, and only visible windows, so a message window closed by
    // an earlier round does not count.
    const auto messages = [] {
        std::vector<CMyMessageWin*> shown;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<CMyMessageWin*>(w); m && m->isVisible()) shown.push_back(m);
        return shown;
    };
    for (const SecuredLoginFault& c : SecuredLoginFaults()) {
        // Adds the expected text to any failure message, since all cases run through the same
        // lines.
        SCOPED_TRACE(c.text.toStdString());
        const QByteArray reply = c.reply;
        // Each round replaces the handler. It stays installed after the round's locals are gone,
        // so it captures its reply by value. Only the login is answered; other transactions get no
        // reply.
        server.Peer().SetHandler([reply](PeerConnection& connection, const PeerTransaction& t) {
            if (t.type == Tran_Login) connection.SendReply(t, reply);
        });
        // The last argument asks for the secured login; the other direct calls in these tests pass
        // false.
        app->DoConnect(server.Address(), {}, "admin", "pw", false, false, true);
        ASSERT_TRUE(WaitFor([&] { return !messages().empty(); }));
        // The message and the end of the session are waited for separately, so neither has to come
        // first. The pump that follows gives a surplus second window time to appear, without which
        // the count of exactly one would prove little.
        ASSERT_TRUE(WaitFor([&] { return app->GetTransactor() == nullptr; }));
        Pump(100);
        const std::vector<CMyMessageWin*> shown = messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->MessageTitle(), QStringLiteral("Protocol Error"));
        EXPECT_EQ(shown[0]->MessageText(), c.text);
        // The window must be gone before the next round, or that round's wait for a message would
        // be satisfied at once by this old one.
        shown[0]->close();
        Pump(20);
    }
}

TEST_F(SessionWindows, MessagesWaitWhileTheMainWindowIsMinimised) {
    StartProgram();
    frontEnd->MainWindow()->showMinimized();
    Pump(20);
    ASSERT_TRUE(frontEnd->IsMainMinimised());
    // With the main window minimised the message is counted as waiting and no window is shown for
    // it.
    app->DisplayStandardMessage("Server Message", "Wait for me", 1002, 0, false);
    EXPECT_EQ(frontEnd->WaitingMessageCount(), 1);
    // Counts only windows with this very text, so another message that happens to be open cannot
    // disturb the result.
    auto visibleMessages = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<CMyMessageWin*>(w);
                m && m->isVisible() && m->Text() == QStringLiteral("Wait for me"))
                ++n;
        return n;
    };
    EXPECT_EQ(visibleMessages(), 0);
    // Restoring the window is the only trigger given here. The message must then appear exactly
    // once and leave the waiting count at 0, so that it is not shown again.
    frontEnd->MainWindow()->showNormal();
    EXPECT_TRUE(WaitFor([&] { return visibleMessages() == 1; }));
    EXPECT_EQ(frontEnd->WaitingMessageCount(), 0);
}

} // namespace

namespace {

TEST_F(SessionWindows, UserDroppedOnAPrivateChatIsInvited) {
    StartProgram();
    ConnectAndAgree();
    // The ID has four different bytes and needs more than 16 bits. Cut to 16 bits it would be
    // 0x0203, and with its bytes swapped 0x03020100, so either mistake fails the comparison with
    // the received field.
    SMyPrivateChat& chat = app->Conversation().AddChat(0x00010203);
    frontEnd->Conversation().OpenPrivateChatWindow(0x00010203, *chat.users);
    CMyPrivateChatWin* win = frontEnd->Conversation().PrivateChatWindow(0x00010203);
    ASSERT_NE(win, nullptr);

    // What the users window hands to a drag is what the chat window reads back.
    QTreeView* list = frontEnd->UsersWindow()->List();
    // mimeData hands a new object to its caller. No QDrag takes it over here, so the unique_ptr
    // owns it; it must outlive the two events, which only point to it.
    std::unique_ptr<QMimeData> dragged(list->model()->mimeData({list->model()->index(RowOf("Plain"), 0)}));
    ASSERT_NE(dragged, nullptr);
    EXPECT_EQ(CMyUserListProxy::DraggedUserID(dragged.get()), 4);
    const QPoint inside(win->width() / 2, win->height() / 2);
    // The events are sent by hand, in the order of a real drag: Qt passes a drop on to the widget
    // that accepted the enter. A drop event starts out ignored, so isAccepted is true only if the
    // window took it.
    QDragEnterEvent enter(inside, Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(inside), Qt::CopyAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win, &drop);
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_InviteToChat) == 1; }));
    PeerWire::Fields f = server.Received().back().Fields();
    EXPECT_EQ(f.GetInt(Field_UserID), 4);
    EXPECT_EQ(f.GetInt(Field_ChatID), 0x00010203);

    // Other data is refused; the Invite button invites the user selected in the users window.
    QMimeData text;
    text.setText(QStringLiteral("Plain"));
    QDragEnterEvent foreign(inside, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win, &foreign);
    EXPECT_FALSE(foreign.isAccepted());
    // Selects Away, not the user dragged before, so that ID 3 in the second invitation can only
    // come from the selection.
    app->GetUserListView().SetSelectedUserID(3);
    QTest::mouseClick(FindButton(win, QStringLiteral("Invite")), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_InviteToChat) == 2; }));
    f = server.Received().back().Fields();
    EXPECT_EQ(f.GetInt(Field_UserID), 3);
}

} // namespace

namespace {

TEST_F(SessionWindows, StandardMessagesNamingTheirSenderCanBeAnswered) {
    StartProgram();
    ConnectAndAgree();
    auto shown = [](const QString& title) {
        CMyMessageWin* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<CMyMessageWin*>(w); m && m->isVisible() && m->windowTitle() == title)
                found = m;
        return found;
    };
    // Both calls pass the same number arguments and flag; only title and text differ. Whether a
    // Reply button appears is thus decided by the title, which in the second call names a user.
    frontEnd->ShowStandardMessage(QStringLiteral("Administrator Message"), QStringLiteral("Closing at ten."),
                                  1001, 0, true);
    frontEnd->ShowStandardMessage(QStringLiteral("Private message from: Plain"),
                                  QStringLiteral("I refuse messages."), 1001, 0, true);
    CMyMessageWin* admin = shown(QStringLiteral("Administrator Message"));
    CMyMessageWin* notice = shown(QStringLiteral("Private message from: Plain"));
    ASSERT_TRUE(admin && notice);
    EXPECT_EQ(FindButton(admin, QStringLiteral("Reply")), nullptr);
    QAbstractButton* reply = FindButton(notice, QStringLiteral("Reply"));
    ASSERT_NE(reply, nullptr);

    QPointer<CMyMessageWin> guard = notice;
    // The window opened by Reply is the same send window as for a real private message, with the
    // notice's text as its quotation.
    WhenModal([](QWidget* modal) {
        auto* send = qobject_cast<CMySendPrivMsgWin*>(modal);
        ASSERT_NE(send, nullptr);
        send->Editor()->setPlainText(QStringLiteral("Understood"));
        send->SendButton()->click();
    });
    QTest::mouseClick(reply, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(Tran_SendPrivMsg) == 1; }));
    const PeerWire::Fields f = server.Received().back().Fields();
    // No user ID was passed in with the message, so the 4 must have been found from the name in
    // the title, Plain, among the users online.
    EXPECT_EQ(f.GetInt(Field_UserID), 4);
    EXPECT_EQ(f.Get(Field_QuotingMsg), QByteArray("I refuse messages."));
    EXPECT_TRUE(WaitFor([&] { return guard.isNull() || !guard->isVisible(); }));
}

} // namespace
