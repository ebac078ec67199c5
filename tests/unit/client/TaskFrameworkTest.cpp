/*
 * Runs the client's tasks by hand and checks what the user would see of them. A task is made with
 * new and enters the list of the application it was given; each test then calls ProcessTasks
 * itself, so a waiting transfer moves on just in such a pass or through DoStartTask. Time comes
 * from the fixture's clock, which lets a test stand exactly on either side of a delay. Error calls
 * and info bar texts are read from the recording front end, and the size and time texts are
 * compared directly.
 */
#include "support/SessionTestSupport.h"

#include "client/CMyTask.h"
#include "client/LoginTasks.h"
#include "client/TaskTexts.h"
#include "protocol/Catalogue.h"
#include "servers/CMyTracker.h"

#include <gtest/gtest.h>

namespace {

TEST(TaskTexts, SizeTexts) {
    struct Case {
        uint64_t n;
        bool lessThan;
        bool decimal;
        const char* expected;
    };
    // The expected tenth is cut, not rounded, and fits the remainder divided by 103: 102 gives
    // none, 103 gives 1 and 512 gives 4, so 1536 reads 1.4K and not 1.5K. A zero tenth goes
    // together with its point, and from ten units up no tenth is shown, as 10840 bytes giving 10K
    // shows. With lessThan set, 512 turns from a bare byte count into <1K, yet 0 stays 0K.
    const Case cases[] = {
        {0, false, false, "0K"},
        {0, true, true, "0K"},
        {512, false, false, "512"},
        {512, true, false, "<1K"},
        {1023, false, true, "1023"},
        {1536, false, false, "1K"},
        {1536, false, true, "1.4K"},
        {20480, false, false, "20K"},
        {20480, false, true, "20K"},
        {1024 + 102, false, true, "1K"},
        {1024 + 103, false, true, "1.1K"},
        {10 * 1024 + 600, false, true, "10K"},
        {1048576, false, true, "1M"},
        {3 * 1048576 + 524288, false, true, "3.4M"},
        {3 * 1048576 + 524288, false, false, "3M"},
        {4294967295u, false, true, "4095M"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetSizeText(c.n, c.lessThan, c.decimal), QByteArray(c.expected)) << c.n;
}

// Hours and days appear just when the time reaches them. The leading part is unpadded and the
// later ones have two digits, so an hour count of zero minutes still prints 00 between 01 and 05.
TEST(TaskTexts, TimeTexts) {
    EXPECT_EQ(GetTimeText(0), "0:00");
    EXPECT_EQ(GetTimeText(65), "1:05");
    EXPECT_EQ(GetTimeText(3600 + 2 * 60 + 3), "1:02:03");
    EXPECT_EQ(GetTimeText(2 * 86400 + 3600 + 5), "2:01:00:05");
}

TEST(TaskTexts, TransferStatusLine) {
    SessionFixture f;
    // The arguments are bytes done, bytes in total, bytes per second and seconds left in the
    // text's last place; the rate comes first in the text although it is passed third.
    EXPECT_EQ(f.app->GetTransferStatText(20480, 1048576 * 3, 1536, 125), "1.4K/sec 20K/3M 2:05");
}

// A transfer-like task: queued in stage 0 until it is first in the queue or started by hand.
class FakeTransferTask : public CMyTask {
public:
    // When queued is false the stage stays as the base class set it, and the task does not wait
    // for a place.
    FakeTransferTask(CMyApplication& app, bool queued) : CMyTask(app, "transfer") {
        if (queued) fStage = 0;
    }
    // A waiting task that is not first returns without counting a pass. The one that is first goes
    // to stage 1 and counts that same pass, so passes tells how often the task really ran.
    void Process() override {
        if (fStage == 0) {
            if (!gApp->IsFirstQueuedTask(this)) return;
            fStage = 1;
        }
        ++passes;
    }
    bool QueueUnder() override { return !fFinished; }
    bool IsTransferTask() const override { return true; }
    bool IsStartable() const override { return true; }
    void Complete() { Finish(); }
    int passes = 0;
};

TEST(TaskQueue, SecondTransferWaitsUntilFirstFinishesOrIsStartedByHand) {
    SessionFixture f;
    auto* first = new FakeTransferTask(*f.app, true);
    auto* second = new FakeTransferTask(*f.app, true);
    // One pass asks both tasks. The first finds itself at the head and starts; the second sees it
    // ahead and stays in stage 0, which gives one active and one queued.
    f.app->ProcessTasks();
    EXPECT_EQ(first->fStage, 1);
    EXPECT_EQ(second->fStage, 0);
    EXPECT_EQ(f.app->GetQueuedTaskCount(), 1);
    EXPECT_EQ(f.app->GetActiveTaskCount(), 1);
    EXPECT_EQ(f.frontEnd.lastTaskText, QStringLiteral("Tasks: 1 Active, 1 Queued    "));

    // Started by hand: both run together.
    f.app->GetTaskListView().SetSelectedRow(1);
    // The selected row decides which task is started, and row 1 is the second task because rows
    // follow the order of creation.
    f.app->DoStartTask();
    EXPECT_EQ(second->fStage, 1);
    f.app->ProcessTasks();
    EXPECT_EQ(f.app->GetQueuedTaskCount(), 0);
    EXPECT_EQ(f.app->GetActiveTaskCount(), 2);
    // Starting by hand changes the stage at once but does not run the task. The count is therefore
    // 1, from the pass after it, and the earlier waiting pass is not in it.
    EXPECT_EQ(second->passes, 1);
}

TEST(TaskQueue, QueuedTaskStartsWhenTheOneBeforeIsGone) {
    SessionFixture f;
    auto* first = new FakeTransferTask(*f.app, true);
    auto* second = new FakeTransferTask(*f.app, true);
    f.app->ProcessTasks();
    first->Complete();
    // The finished row stays with a full bar for 500 ms, then disappears.
    const SMyTaskNameInfo* row = f.app->GetTaskListView().Find(first);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->value, 100u);
    EXPECT_EQ(row->maximum, 100u);
    f.clock.Advance(499);
    EXPECT_TRUE(f.app->IsTaskInList(first));
    f.clock.Advance(1);
    EXPECT_FALSE(f.app->IsTaskInList(first));
    // The waiting task learns that the place is free just by asking again in its own Process, so
    // the removal has to be followed by another pass.
    f.app->ProcessTasks();
    EXPECT_EQ(second->fStage, 1);
}

TEST(TaskQueue, StoppingPlaceholders) {
    SessionFixture f;
    auto* other = new CMyDummyTask(*f.app, "placeholder", false);
    f.app->GetTaskListView().SetSelectedRow(0);
    f.app->DoStopTask();
    EXPECT_TRUE(f.app->IsTaskInList(other)); // a placeholder without the login flag is left alone

    new CMyDummyTask(*f.app, "Loading Agreement...", true);
    auto* transfer = new FakeTransferTask(*f.app, false);
    // The first placeholder was left alone and still holds row 0, so the login placeholder is in
    // row 1.
    f.app->GetTaskListView().SetSelectedRow(1);
    // Gives the session a connection object, so that finding none at the end shows the stop
    // removed it.
    f.app->MakeTransactor();
    f.app->DoStopTask();
    // The login placeholder ends the whole session: every connection-bound task goes, with the connection.
    EXPECT_FALSE(f.app->IsTaskInList(transfer));
    // The list is empty, so even the placeholder that could not be stopped alone has gone with the
    // session.
    EXPECT_TRUE(f.app->GetTasks().empty());
    EXPECT_EQ(f.app->GetTransactor(), nullptr);
}

TEST(TaskQueue, FailingTaskIsDestroyedAndReported) {
    struct Failing : CMyTask {
        explicit Failing(CMyApplication& app) : CMyTask(app, "fails") {}
        void Process() override { __Fail(8, 111); }
    };
    SessionFixture f;
    auto* task = new Failing(*f.app);
    // The failure leaves Process as a thrown error. RunGuarded catches it outside ProcessTasks and
    // hands it to the front end, which is why the test goes on and can count one report.
    f.app->RunGuarded([&] { f.app->ProcessTasks(); });
    // The task may already be deleted here, so the pointer serves as a value to look for and must
    // not be followed.
    EXPECT_FALSE(f.app->IsTaskInList(task));
    ASSERT_EQ(f.frontEnd.Calls(QStringLiteral("Error")).size(), 1);
    EXPECT_TRUE(f.frontEnd.Calls(QStringLiteral("Error"))[0].startsWith(QStringLiteral("Error|8|111|")));
}

// A task belongs to the application it was made for, even while a later application exists: it joins that
// application's list, and its end is announced there when that application goes.
TEST(TaskQueue, TaskBelongsToTheApplicationItWasGiven) {
    const struct {
        const char* what;
        std::function<CMyTaskHandle(CMyApplication&)> start;
    } cases[] = {
        {"session placeholder",
         [](CMyApplication& app) { return (new CMyDummyTask(app, "placeholder", false))->Handle(); }},
        {"tracker listing of the servers feature",
         [](CMyApplication& app) {
             // The test never waits for an answer, so no tracker has to exist; what counts is the
             // handle of the task that the refresh started.
             SMyTrackerInfo info;
             info.name = "Unreached";
             info.address = "127.0.0.1:1";
             return app.Servers().RefreshTracker(app.Servers().AddTrackerInList(info));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionFixture older;
        // Made second on purpose of the check: a task that joined the latest application instead
        // of the one it was given would show up in this one's list.
        SessionFixture newer;
        const CMyTaskHandle handle = c.start(*older.app);
        ASSERT_TRUE(handle.IsValid());
        EXPECT_NE(older.app->GetTaskListView().FindTask(handle.id), nullptr);
        EXPECT_TRUE(newer.app->GetTasks().empty());

        // Both connections end with this object. It is declared after the fixtures and so
        // destroyed before them, which keeps tasks ended during the newer one's teardown from
        // reaching vectors that are gone.
        QObject context;
        std::vector<uint64_t> olderEnds;
        std::vector<uint64_t> newerEnds;
        QObject::connect(&older.app->GetTaskListView(), &CMyTaskListView::TaskEnded, &context,
                         [&](const SMyTaskEnd& end) { olderEnds.push_back(end.id); });
        QObject::connect(&newer.app->GetTaskListView(), &CMyTaskListView::TaskEnded, &context,
                         [&](const SMyTaskEnd& end) { newerEnds.push_back(end.id); });
        // The older application goes while its client home is still the one the fixtures set.
        older.app.reset();
        // No turn of the event loop lies between the reset and this check, so the end has to be
        // announced during the destruction itself.
        EXPECT_EQ(olderEnds, std::vector<uint64_t>{handle.id});
        EXPECT_TRUE(newerEnds.empty());
    }
}

TEST(InfoBar, CountsUsersAndTasks) {
    SessionFixture f;
    f.app->UpdateInfoBar();
    EXPECT_EQ(f.frontEnd.lastServerText, QStringLiteral("Not Connected     "));

    // The flag and the name are set directly; the text is built from them and the user count, with
    // no connection made.
    f.app->SetConnectionFlags(kConn_Established);
    f.app->SetServerName("Harbour");
    TFieldDataPtr one =
        MakeBlock(FieldBytes().Add(Field_UserNameWithInfo, UserRecord(1, 0, 0, "ann")).Bytes());
    TFieldDataPtr two = MakeBlock(FieldBytes()
                                      .Add(Field_UserNameWithInfo, UserRecord(1, 0, 0, "ann"))
                                      .Add(Field_UserNameWithInfo, UserRecord(2, 0, 0, "bob"))
                                      .Bytes());
    f.app->SetOnlineUsers(one.get());
    EXPECT_EQ(f.frontEnd.lastServerText, QStringLiteral("Connected to: Harbour   1 User Online    "));
    f.app->SetOnlineUsers(two.get());
    EXPECT_EQ(f.frontEnd.lastServerText, QStringLiteral("Connected to: Harbour   2 Users Online    "));
    // Repeated lists replace the list, never add to it.
    f.app->SetOnlineUsers(two.get());
    EXPECT_EQ(f.app->GetUserListView().GetItemCount(), 2);

    new CMyDummyTask(*f.app, "Loading Agreement...", true);
    // The info bar's task text is looked at after a pass; a placeholder counts as active, not as
    // queued.
    f.app->ProcessTasks();
    EXPECT_EQ(f.frontEnd.lastTaskText, QStringLiteral("Tasks: 1 Active, 0 Queued    "));
}

} // namespace
