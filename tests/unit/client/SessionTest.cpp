/*
 * Drives the client's session core through connecting, login, keep-alive, disconnecting and
 * quitting, and checks what it stores, sends and shows. Tests start from a SessionFixture, which
 * holds one application, a front end that records calls and gives scripted answers, and a clock
 * moved by hand. Those that need a peer add a ScriptedServer on a real local socket, so results
 * arrive through the event loop and are awaited with WaitFor. The fake clock moves the
 * application's timers but not socket traffic, so a test must see data arrive before it advances
 * time again. Answers and server scripts have to be in place before the call that uses them.
 */
#include "support/SessionTestSupport.h"

#include "admin/AdminTasks.h"
#include "base/ByteOrder.h"
#include "client/CMyTask.h"
#include "client/ConversationTasks.h"
#include "client/Prefs.h"
#include "protocol/Catalogue.h"
#include "protocol/TransportAddress.h"
#include "protocol/UTransport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QByteArray DefaultHost() {
    SIPAddress ip = UTransport::GetDefaultIPAddress();
    if (!ip.bytes[0] && !ip.bytes[1] && !ip.bytes[2] && !ip.bytes[3]) return "127.0.0.1";
    return QByteArray::number(ip.bytes[0]) + '.' + QByteArray::number(ip.bytes[1]) + '.' +
           QByteArray::number(ip.bytes[2]) + '.' + QByteArray::number(ip.bytes[3]);
}

// An empty task list counts as finished, and so does a task that is still listed but has fFinished
// set. Tests use it to be sure replies have been handled, not just that requests were sent.
bool AllTasksFinished(CMyApplication& app) {
    for (CMyTask* t : app.GetTasks())
        if (!t->fFinished) return false;
    return true;
}

TEST(DoConnect, AddressTexts) {
    struct Case {
        QByteArray text;
        QByteArray host;
        uint16_t port;
    };
    const Case cases[] = {
        {"0", DefaultHost(), 5500},
        {"0:6000", DefaultHost(), 6000},
        {"0:", "0", 5500}, // not the short form: a host named "0"
        {"vantrel://host.example:5600", "host.example", 5600},
        {"VANTREL:/host.example", "host.example", 5500},
        {"see Vantrel://srv:5501/Files/x", "srv", 5501},
        {"plain.example", "plain.example", 5500},
        {"10.0.0.2:7000", "10.0.0.2", 7000},
    };
    for (const Case& c : cases) {
        // A new application for each row keeps an address or name left by the previous row from
        // satisfying the checks.
        SessionFixture f;
        f.app->DoConnect(c.text, {}, {}, {}, false, false, false);
        EXPECT_EQ(f.app->GetServerAddress().text, c.host) << c.text.constData();
        EXPECT_EQ(f.app->GetServerAddress().port, c.port) << c.text.constData();
        // The name shown is the host unless a server name is given.
        EXPECT_EQ(f.app->GetServerName(), c.host.left(31));
    }
}

TEST(DoConnect, TunnelAddsTwoOnlyToTheTransactionConnection) {
    SessionFixture f;
    // The option has to be set before DoConnect, which builds the address record from it: 5600
    // becomes 5602 in the record.
    f.app->Prefs().Options().tunnelThroughHttp = true;
    f.app->DoConnect("vantrel://host.example:5600", "My Server", {}, {}, false, false, false);
    // The session keeps the port the user gave; the record given to the transport carries 5602.
    EXPECT_EQ(f.app->GetServerAddress().port, 5600);
    const QByteArray record = f.app->GetConnectAddressRecord();
    EXPECT_EQ(TransportAddress::RecordKind(record.constData(), unsigned(record.size())), 42);
    EXPECT_EQ(TransportAddress::RecordPort(record.constData(), unsigned(record.size())), 5602);
    // The host text starts at offset 5 of the record and runs to its end, with no terminator
    // counted in its size.
    EXPECT_EQ(record.mid(5), QByteArray("host.example"));
    EXPECT_EQ(f.app->GetServerName(), QByteArray("My Server"));

    // The same application connects again with the option off, so the record must be built afresh
    // from the current setting and not keep the 5602 of the first call.
    f.app->Prefs().Options().tunnelThroughHttp = false;
    f.app->DoConnect("vantrel://host.example:5600", {}, {}, {}, false, false, false);
    const QByteArray direct = f.app->GetConnectAddressRecord();
    EXPECT_EQ(TransportAddress::RecordPort(direct.constData(), unsigned(direct.size())), 5600);
}

TEST(DoConnect, EmptyAddressDoesNothing) {
    SessionFixture f;
    f.app->DoConnect({}, {}, {}, {}, false, true, false);
    // No task and no transactor means the call stopped before it set up any part of a connection.
    EXPECT_TRUE(f.app->GetTasks().empty());
    EXPECT_EQ(f.app->GetTransactor(), nullptr);
}

TEST(Session, PlainLoginWithAgreementFetchesUsers) {
    SessionFixture f;
    ScriptedServer server;
    // Two records with different flags, 0 for ann and 3 for bob, let the row check further down
    // tell which user landed where.
    const QByteArray users = FieldBytes()
                                 .Add(Field_UserNameWithInfo, UserRecord(7, 128, 0, "ann"))
                                 .Add(Field_UserNameWithInfo, UserRecord(9, 0, 3, "bob"))
                                 .Bytes();
    f.app->Prefs().SetUserName("tester");
    ASSERT_TRUE(f.ConnectAndLogin(server, 190, users));
    // Handshake golden bytes: "TRTP", "VNTL", version 1, sub-version 2.
    EXPECT_EQ(server.clientHandshake, QByteArray("TRTPVNTL\x00\x01\x00\x02", 12));
    EXPECT_EQ(f.app->GetServerVersion(), 190);
    EXPECT_EQ(f.app->GetServerName(), QByteArray("Test Server"));
    ASSERT_EQ(f.frontEnd.agreements.size(), 1u);
    EXPECT_EQ(f.frontEnd.agreements[0].text, QStringLiteral("Be nice."));
    EXPECT_TRUE(f.app->HasGeneralPriv(22));
    EXPECT_EQ(f.app->GetUserListView().GetItemCount(), 2);
    // Rows count from 0 in the order the server sent them, so row 1 is bob with flags 3.
    EXPECT_EQ(f.app->GetUserListView().GetRow(1)->flags, 3);

    // Tran_Agreed carries name, icon and options.
    const STestTransaction* agreed = server.Last(Tran_Agreed);
    ASSERT_NE(agreed, nullptr);
    // The whole block is compared byte for byte, so field order and integer width matter as well
    // as the values. The test sets no icon, so 414 is what the client sends by itself.
    EXPECT_EQ(agreed->data, FieldBytes()
                                .Add(Field_UserName, "tester")
                                .AddInt(Field_UserIconID, 414)
                                .AddInt(Field_Options, 0)
                                .Bytes());
}

TEST(Session, OldServerSkipsAgreementAndGetsEveryPrivilege) {
    SessionFixture f;
    ScriptedServer server;
    // Name and icon are set before connecting because the client sends them as part of the login
    // sequence.
    f.app->Prefs().SetUserName("old");
    f.app->Prefs().SetIconID(128);
    // Version 140 is below 150, so ServeLogin offers no agreement and the client has to finish the
    // login without one.
    ASSERT_TRUE(f.ConnectAndLogin(server, 140));
    EXPECT_TRUE(f.frontEnd.agreements.empty());
    EXPECT_EQ(server.Count(Tran_Agreed), 0);
    // The identity goes out at once, without a reply awaited.
    const STestTransaction* info = server.Last(Tran_SetClientUserInfo);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->data, FieldBytes().Add(Field_UserName, "old").AddInt(Field_UserIconID, 128).Bytes());
    // The sampled bits run from 0 to 63, so a privilege set filled only in its lower half would
    // fail; the streamed bit names the culprit.
    for (unsigned bit : {0u, 22u, 24u, 63u})
        EXPECT_TRUE(f.app->HasGeneralPriv(bit)) << bit;
}

TEST(Session, AgreementRefusedDisconnects) {
    SessionFixture f;
    ScriptedServer server;
    // ServeLogin is used without ConnectAndLogin because this login is meant to fail after the
    // agreement.
    f.ServeLogin(server, 190);
    // Button 2 refuses. It must be queued before DoConnect, since an empty queue answers 1, which
    // agrees.
    f.frontEnd.answers = {2};
    f.app->DoConnect(server.Address(), {}, {}, {}, false, false, false);
    ASSERT_TRUE(WaitFor([&] { return !f.frontEnd.agreements.empty(); }));
    // The refusal is handled after the agreement has been recorded, so the teardown needs a wait
    // of its own before the final state is checked.
    ASSERT_TRUE(WaitFor([&] { return f.app->GetTransactor() == nullptr; }));
    EXPECT_FALSE(f.app->IsConnected());
    EXPECT_EQ(server.Count(Tran_Agreed), 0);
}

TEST(Session, AgreementArrivingBeforeTheLoginReplyWaitsForIt) {
    SessionFixture f;
    ScriptedServer server;
    server.onTransaction = [&](const STestTransaction& t) {
        if (t.type == Tran_Login) {
            server.Send(Tran_ShowAgreement, FieldBytes().Add(Field_Data, "Rules").Bytes());
            // The request is copied because the timer's lambda runs after this handler has
            // returned, when the reference may no longer be valid.
            const STestTransaction login = t;
            // The reply comes a little later, after the client has seen the agreement.
            QTimer::singleShot(100, &server, [&server, login] {
                server.Reply(login, FieldBytes().AddInt(Field_Version, 190).Bytes());
            });
        } else if (t.type == Tran_Agreed) {
            // The empty replies here and to the user list request let the client's remaining login
            // steps complete; without them the wait for IsConnected could run out.
            server.Reply(t, {});
        } else if (t.type == Tran_GetOnlineUsers) {
            server.Reply(t, {});
        }
    };
    f.app->DoConnect(server.Address(), {}, {}, {}, false, false, false);
    ASSERT_TRUE(WaitFor([&] { return f.app->IsConnected(); }));
    // Exactly one agreement: the early arrival must be neither lost nor shown a second time once
    // the login reply comes.
    ASSERT_EQ(f.frontEnd.agreements.size(), 1u);
    EXPECT_EQ(f.frontEnd.agreements[0].text, QStringLiteral("Rules"));
}

TEST(Session, ConnectionDroppedDuringTheAgreementEndsItCleanly) {
    SessionFixture f;
    ScriptedServer server;
    f.ServeLogin(server, 190);
    // While the agreement is open the server goes away; the front end then answers "agree".
    f.frontEnd.onAgreement = [&] {
        server.Close();
        // This runs the event loop inside RunAgreement, so the client handles the lost connection
        // while its own login step is still waiting for the answer. After that the default answer
        // 1 agrees to a session that no longer exists.
        WaitFor([&] { return f.app->GetTransactor() == nullptr; }, 3000);
    };
    f.app->DoConnect(server.Address(), {}, {}, {}, false, false, false);
    ASSERT_TRUE(WaitFor([&] { return !f.frontEnd.agreements.empty(); }));
    // The result is ignored on purpose, as the next check fails both when the box is missing and
    // when it appears twice.
    WaitFor([&] { return !f.frontEnd.Calls(QStringLiteral("Box|131")).isEmpty(); });
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Box|131")).size(), 1);
    EXPECT_FALSE(f.app->IsConnected());
    EXPECT_TRUE(f.app->GetTasks().empty());
}

TEST(Session, ServerDropsTheConnection) {
    SessionFixture f;
    ScriptedServer server;
    ASSERT_TRUE(f.ConnectAndLogin(server));
    server.Close();
    ASSERT_TRUE(WaitFor([&] { return f.app->GetTransactor() == nullptr; }));
    ASSERT_TRUE(WaitFor([&] { return !f.frontEnd.Calls(QStringLiteral("Box|131")).isEmpty(); }));
    // Both bits are tested together, so either one left set fails the check.
    EXPECT_EQ(f.app->GetConnectionFlags() & (kConn_Established | kConn_LoggedIn), 0);
    EXPECT_EQ(f.app->GetUserListView().GetItemCount(), 0);
    EXPECT_EQ(f.app->GetServerVersion(), 0);
    // gCrypt is a global, so a cipher left behind would outlive this session.
    EXPECT_EQ(gCrypt, nullptr);
    // The trailing spaces are part of the expected text.
    EXPECT_EQ(f.frontEnd.lastServerText, QStringLiteral("Not Connected     "));
}

TEST(Session, DisconnectMessageFromTheServer) {
    SessionFixture f;
    ScriptedServer server;
    ASSERT_TRUE(f.ConnectAndLogin(server));
    server.Send(Tran_DisconnectMsg, FieldBytes().Add(Field_Data, "You were kicked").Bytes());
    ASSERT_TRUE(WaitFor([&] { return !f.frontEnd.Calls(QStringLiteral("Box|143")).isEmpty(); }));
    // Box 143 carries the server's own words, unlike box 131, which the tests above expect when
    // the connection simply drops.
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Box|143"))[0], QStringLiteral("Box|143|You were kicked"));
    EXPECT_EQ(f.app->GetTransactor(), nullptr);
}

TEST(KeepAlive, ThreeIdleMinutesSendOneAndTrafficPostponesIt) {
    SessionFixture f;
    ScriptedServer server;
    ASSERT_TRUE(f.ConnectAndLogin(server, 190));
    // Replaces the login script so that later requests get an empty reply and their tasks can
    // finish.
    server.onTransaction = [&](const STestTransaction& t) { server.Reply(t, {}); };
    // One millisecond short of 180000, to pin the exact limit; the single millisecond added below
    // must then trigger the request.
    f.clock.Advance(179999);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.Count(Tran_KeepConnectionAlive), 0);

    // Data arriving after two minutes restarts the three minutes.
    f.clock.Advance(1);
    ASSERT_TRUE(WaitFor([&] { return server.Count(Tran_KeepConnectionAlive) == 1; }));
    // The reply is itself incoming data, so it has to be handled before the clock moves, or it
    // would restart the wait at a later time.
    ASSERT_TRUE(WaitFor([&] { return AllTasksFinished(*f.app); }));
    f.clock.Advance(120000);
    server.Send(Tran_NotifyChangeUser,
                FieldBytes().AddInt(Field_UserID, 5).Add(Field_UserName, "eve").Bytes());
    // The new row proves that the client has read the data at this point of the fake clock.
    ASSERT_TRUE(WaitFor([&] { return f.app->GetUserListView().GetItemCount() == 1; }));
    // Counted from the login, the first request goes out at 180000, the user change arrives at
    // 300000, and this step reaches 479000. Without the restart a second request would have been
    // due at 360000; with it, the limit is 480000.
    f.clock.Advance(179000);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.Count(Tran_KeepConnectionAlive), 1);
    f.clock.Advance(1000);
    ASSERT_TRUE(WaitFor([&] { return server.Count(Tran_KeepConnectionAlive) == 2; }));
}

TEST(KeepAlive, OldServersGetAUserListRequestInstead) {
    SessionFixture f;
    ScriptedServer server;
    ASSERT_TRUE(f.ConnectAndLogin(
        server, 184, FieldBytes().Add(Field_UserNameWithInfo, UserRecord(1, 0, 0, "a")).Bytes()));
    // The login has already fetched the list, so the count is compared with its earlier value and
    // not with a fixed number.
    const int before = server.Count(Tran_GetOnlineUsers);
    f.clock.Advance(180000);
    ASSERT_TRUE(WaitFor([&] { return server.Count(Tran_GetOnlineUsers) == before + 1; }));
    EXPECT_EQ(server.Count(Tran_KeepConnectionAlive), 0);
    // The repeated list replaces the old one.
    ASSERT_TRUE(WaitFor([&] { return AllTasksFinished(*f.app); }));
    // The login script still answers with the same single user, so appending in place of replacing
    // would give 2.
    EXPECT_EQ(f.app->GetUserListView().GetItemCount(), 1);
}

// A transfer that ends when the test says so.
class HeldTransfer : public CMyTask {
public:
    explicit HeldTransfer(CMyApplication& app) : CMyTask(app, "download") {}
    // Makes the task count as a transfer, which disconnecting asks about; other tasks matter only
    // when quitting.
    bool IsTransferTask() const override { return true; }
    // Nothing in this class sets fFinished, so the task goes on asking for more time until the
    // test deletes it.
    bool QueueUnder() override { return !fFinished; }
};

TEST(DisconnectWhenComplete, SavedConnectWaitsForTransfersAndKeepsSecureChoice) {
    SessionFixture f;
    ScriptedServer first;
    ASSERT_TRUE(f.ConnectAndLogin(first));
    auto* transfer = new HeldTransfer(*f.app);

    bool switchedEarly = false;
    f.frontEnd.answers = {3}; // "Disconnect when Complete"
    // The checks sit in this callback because it runs while the transfer is still alive and the
    // second connect is still waiting.
    f.frontEnd.onWait = [&](const SMyWaitWindowInfo& info) {
        EXPECT_EQ(info.text(),
                  QStringLiteral("There is 1 transfer task remaining.  When it is complete,  Vantrel "
                                 "will disconnect."));
        // Still on the first server while the transfer runs.
        switchedEarly =
            f.app->GetServerAddress().text != "127.0.0.1" || f.app->GetServerAddress().port != first.Port();
        // Deleting the task ends the transfer. The window's remaining count is read live, so it
        // drops from 1 to 0 at once.
        delete transfer;
        EXPECT_EQ(info.remaining(), 0u);
        // 2 reports that the wait is over, whereas 1 means Cancel, as the next test uses it.
        return 2;
    };
    // The question is answered inside this call, which returns with the connect merely saved. The
    // server name, login and secure choice must survive until the switch, where the last checks
    // read them back.
    f.app->DoConnect("second.example:6001", "Second", "me", "pw", false, true, true);
    EXPECT_TRUE(f.app->HasPendingConnect());
    EXPECT_EQ(f.app->GetServerAddress().port, first.Port());
    ASSERT_EQ(f.frontEnd.Calls(QStringLiteral("Question|Confirm Disconnect")).size(), 1);
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Question"))[0].contains(
        QStringLiteral("with 1 transfer task in progress.  Disconnecting will cancel your transfer task.")));

    // The stored address changes as soon as the saved connect starts, so no server has to exist at
    // second.example.
    ASSERT_TRUE(WaitFor([&] { return f.app->GetServerAddress().text == "second.example"; }));
    EXPECT_FALSE(switchedEarly);
    EXPECT_EQ(f.app->GetServerAddress().port, 6001);
    EXPECT_EQ(f.app->GetServerName(), QByteArray("Second"));
    EXPECT_EQ(f.app->GetUserLogin(), QByteArray("me"));
    EXPECT_TRUE(f.app->IsSecureLoginRequested());
    EXPECT_FALSE(f.app->HasPendingConnect());
}

TEST(DisconnectWhenComplete, CancelDropsTheSavedConnect) {
    SessionFixture f;
    ScriptedServer first;
    ASSERT_TRUE(f.ConnectAndLogin(first));
    new HeldTransfer(*f.app);
    f.frontEnd.answers = {3};
    // 1 cancels the wait, which must discard the saved connect and leave the present session and
    // its transfer alone.
    f.frontEnd.onWait = [](const SMyWaitWindowInfo&) { return 1; };
    f.app->DoConnect("second.example", {}, {}, {}, false, true, false);
    ASSERT_TRUE(WaitFor([&] { return !f.frontEnd.Calls(QStringLiteral("Wait")).isEmpty(); }));
    EXPECT_FALSE(f.app->HasPendingConnect());
    EXPECT_TRUE(f.app->IsConnected());
}

TEST(Quit, ConfirmTextsAndAnswers) {
    SessionFixture f;
    EXPECT_TRUE(f.app->ConfirmQuit()); // not connected: no question
    // Setting the flag directly is enough for ConfirmQuit to see a connection, so this test needs
    // no server.
    f.app->SetConnectionFlags(kConn_Established);
    f.app->SetServerName("Harbour");
    // Answers count the buttons from 1 in the order listed: 1 is Quit, 2 is Cancel, 3 is Quit when
    // Complete.
    f.frontEnd.answers = {2};
    EXPECT_FALSE(f.app->ConfirmQuit());
    EXPECT_EQ(
        f.frontEnd.Calls(QStringLiteral("Question"))[0],
        QStringLiteral("Question|Confirm Quit|You are currently connected to \"Harbour\".  Are you sure you "
                       "want to quit and disconnect from this Server?|Quit|Cancel|Quit when Complete"));
    // Two tasks bring out the plural wording; the calls pile up in the fixture, so this second
    // question is found at index 1.
    new HeldTransfer(*f.app);
    new HeldTransfer(*f.app);
    f.frontEnd.answers = {1};
    EXPECT_TRUE(f.app->ConfirmQuit());
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Question"))[1].contains(
        QStringLiteral("with 2 tasks in progress.  Quitting will cancel your active tasks.")));
}

// The requests whose loss the user would notice count as tasks in progress when quitting, besides the
// transfers: a private message on its way, an invitation, a join, an account being read. Disconnecting
// asks about transfers only.
TEST(Quit, MessagesInvitationsJoinsAndAccountReadsInFlightAreAskedAbout) {
    SessionFixture f;
    ScriptedServer server;
    ASSERT_TRUE(f.ConnectAndLogin(server));
    // From here on the server keeps its replies: every request stays in flight.
    server.onTransaction = [](const STestTransaction&) {};
    // The invitation lambda below captures this array by reference, so it must stay in scope until
    // the loop has run.
    const uint16_t users[] = {7};
    const struct {
        const char* what;
        std::function<void()> start;
    } cases[] = {
        {"private message", [&] { new CMySendPrivMsgTask(*f.app, 7, "hi", 2, kPrivMsg_Normal); }},
        {"invitation", [&] { new CMyInviteNewChatTask(*f.app, users, 1); }},
        {"join", [&] { new CMyJoinChatTask(*f.app, 3); }},
        {"accounts", [&] { new CMyOpenUserListTask(*f.app); }},
        {"account", [&] { new CMyOpenUserTask(*f.app, "guest"); }},
    };
    // Tasks from earlier rows stay in flight, so the expected number grows with each row: the
    // first asks about "1 task", the second about "2 tasks".
    unsigned long count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.start();
        ++count;
        EXPECT_EQ(f.app->GetSignificantTaskCount(), count);
        // Each question uses up one answer, so Cancel is queued again for every row; it also keeps
        // the tasks running for the next one.
        f.frontEnd.answers = {2};
        EXPECT_FALSE(f.app->ConfirmQuit());
        // The list still holds the questions of earlier rows, so the text to check is the last
        // one.
        const QStringList asked = f.frontEnd.Calls(QStringLiteral("Question|Confirm Quit"));
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_TRUE(asked.last().contains(QStringLiteral(" with %1 task%2 in progress.")
                                              .arg(count)
                                              .arg(count == 1 ? QString() : QStringLiteral("s"))))
            << asked.last().toStdString();
    }
    EXPECT_EQ(f.app->GetTransferTaskCount(), 0u);
    // Starts as true so that the false expected below shows ConfirmDisconnect wrote it.
    bool wantsWait = true;
    const qsizetype questions = f.frontEnd.Calls(QStringLiteral("Question")).size();
    EXPECT_TRUE(f.app->ConfirmDisconnect(wantsWait));
    EXPECT_FALSE(wantsWait);
    // An unchanged count shows that disconnecting went ahead without asking, although five
    // requests are in flight.
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Question")).size(), questions);
}

TEST(Quit, UserQuitDisconnectsWritesPrefsAndQuits) {
    SessionFixture f;
    ScriptedServer server;
    ASSERT_TRUE(f.ConnectAndLogin(server));
    f.app->UserQuit();
    // The scripted front end only notes the request to quit, so the process lives on for the
    // remaining checks.
    EXPECT_TRUE(f.frontEnd.quit);
    EXPECT_EQ(f.app->GetTransactor(), nullptr);
    EXPECT_TRUE(QFile::exists(f.app->Prefs().PrefsPath()));
    f.app->UserQuit(); // already under way: nothing more
}

TEST(ServerError, TextIsShownAndErrorIsSilent) {
    SessionFixture f;
    TFieldDataPtr withText = MakeBlock(FieldBytes().Add(Field_ErrorText, "Bad login").Bytes());
    try {
        f.app->CheckServerError(1, withText.get());
        // Reached only when nothing was thrown, which would otherwise let the test pass unnoticed.
        FAIL();
    } catch (const SError& err) {
        EXPECT_TRUE(err.silent);
        EXPECT_EQ(err.errClass, 1);
        EXPECT_EQ(err.code, 1);
    }
    TFieldDataPtr empty = MakeBlock(FieldBytes().Bytes());
    try {
        f.app->CheckServerError(5, empty.get());
        FAIL();
    } catch (const SError& err) {
        // With no text from the server no message has been shown, so the error must stay visible
        // to the user.
        EXPECT_FALSE(err.silent);
    }
    EXPECT_NO_THROW(f.app->CheckServerError(0, empty.get()));
    // The message is delivered through the event loop, not inside CheckServerError, so pending
    // events are run before the record is read.
    QCoreApplication::processEvents();
    // Of the three calls only the one with a text may show a message.
    ASSERT_EQ(f.frontEnd.Calls(QStringLiteral("Message")).size(), 1);
    EXPECT_EQ(f.frontEnd.Calls(QStringLiteral("Message"))[0],
              QStringLiteral("Message|Server Message|Bad login|1002|1|noreply"));
}

} // namespace
