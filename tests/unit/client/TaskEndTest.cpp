// A task's id and the announcement of its end: whoever waits for a task holds its id, is told once how it
// ended, and is told after the handler that ended it has returned, on the next turn of the event loop.
#include "support/SessionTestSupport.h"

#include "client/CMyTask.h"
#include "client/CMyTaskListView.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace {

// A task that does what the test tells it on its next pass.
class StepTask : public CMyTask {
public:
    StepTask(CMyApplication& app, std::function<void(StepTask&)> step = {})
        : CMyTask(app, "step"), fStep(std::move(step)) {}
    void Process() override {
        if (fStep) fStep(*this);
    }
    void Complete() { Finish(); }

private:
    std::function<void(StepTask&)> fStep;
};

// Every end the task list announced, in order.
struct EndRecorder {
    explicit EndRecorder(CMyApplication& app) {
        QObject::connect(&app.GetTaskListView(), &CMyTaskListView::TaskEnded, &context,
                         [this](const SMyTaskEnd& end) { ends.push_back(end); });
    }
    int CountFor(uint64_t id) const {
        int n = 0;
        for (const SMyTaskEnd& e : ends)
            n += e.id == id ? 1 : 0;
        return n;
    }
    QObject context;
    std::vector<SMyTaskEnd> ends;
};

// One turn of the event loop, without waiting and without any timer firing.
void OnePass() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST(TaskEnd, IdsAreNeverGivenAgainEvenAtTheSameAddress) {
    SessionFixture f;
    std::set<uint64_t> seen;
    uint64_t last = 0;
    for (int round = 0; round < 20; ++round) {
        auto* task = new StepTask(*f.app);
        const uint64_t id = task->Id();
        EXPECT_NE(id, 0u);
        EXPECT_GT(id, last) << "ids count up";
        EXPECT_TRUE(seen.insert(id).second) << "id " << id << " given twice";
        last = id;
        ASSERT_TRUE(f.app->StopTask(task->Handle()));
        EXPECT_EQ(f.app->GetTaskListView().FindTask(id), nullptr);
    }
    // A waiter on a destroyed task's id hears about that task, not the one living at its old address.
    auto* gone = new StepTask(*f.app);
    const CMyTaskHandle goneHandle = gone->Handle();
    f.app->StopTask(goneHandle);
    auto* next = new StepTask(*f.app);
    std::vector<SMyTaskEnd> heard;
    f.app->GetTaskListView().WhenEnded(goneHandle.id, [&](const SMyTaskEnd& e) { heard.push_back(e); });
    OnePass();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, goneHandle.id);
    EXPECT_EQ(heard[0].result, ETaskEnd::Stopped);
    EXPECT_TRUE(f.app->IsTaskInList(next));
    EXPECT_FALSE(f.app->StopTask(goneHandle)) << "a stopped task cannot be stopped again";
}

TEST(TaskEnd, EachWayOfEndingIsAnnouncedOnceWithItsResult) {
    struct Case {
        const char* name;
        std::function<void(SessionFixture&, StepTask&)> end;
        ETaskEnd expected;
        bool withError;
    };
    const Case cases[] = {
        {"finished", [](SessionFixture&, StepTask& t) { t.Complete(); }, ETaskEnd::Succeeded, false},
        {"failed in its pass",
         [](SessionFixture& f, StepTask&) { f.app->RunGuarded([&] { f.app->ProcessTasks(); }); },
         ETaskEnd::Failed, true},
        {"stopped by id", [](SessionFixture& f, StepTask& t) { f.app->StopTask(t.Handle()); },
         ETaskEnd::Stopped, false},
        {"stopped from the tasks window",
         [](SessionFixture& f, StepTask&) {
             f.app->GetTaskListView().SetSelectedRow(0);
             f.app->DoStopTask();
         },
         ETaskEnd::Stopped, false},
        {"dropped by a disconnect",
         [](SessionFixture& f, StepTask&) {
             f.app->MakeTransactor();
             f.app->DoDisconnect();
         },
         ETaskEnd::Disconnected, false},
        {"ended by quitting", [](SessionFixture& f, StepTask&) { EXPECT_TRUE(f.app->CanQuit()); },
         ETaskEnd::Stopped, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        EndRecorder recorder(*f.app);
        const bool fails = c.expected == ETaskEnd::Failed;
        auto* task = new StepTask(*f.app, [fails](StepTask&) {
            if (fails) __Fail(8, 111);
        });
        const uint64_t id = task->Id();
        c.end(f, *task);
        ASSERT_EQ(recorder.CountFor(id), 1);
        EXPECT_EQ(recorder.ends.back().result, c.expected);
        ASSERT_EQ(recorder.ends.back().error.has_value(), c.withError);
        if (c.withError) {
            EXPECT_EQ(recorder.ends.back().error->errClass, 8);
            EXPECT_EQ(recorder.ends.back().error->code, 111);
        }
        // A finished task stays listed for a moment and is destroyed later, or goes with the session:
        // neither is a second end.
        f.clock.Advance(1000);
        f.app->DoDisconnect();
        EXPECT_FALSE(f.app->IsTaskInList(task));
        EXPECT_EQ(recorder.CountFor(id), 1);
    }
}

TEST(TaskEnd, WaiterRunsOnTheNextPassAfterTheEndWithoutATimer) {
    SessionFixture f;
    auto* task = new StepTask(*f.app, [](StepTask& t) { t.Complete(); });
    const CMyTaskHandle handle = task->Handle();
    int runs = 0;
    ETaskEnd result = ETaskEnd::Failed;
    f.app->GetTaskListView().WhenEnded(handle.id, [&](const SMyTaskEnd& e) {
        ++runs;
        result = e.result;
        // Told after the end: the finished task no longer counts as running.
        EXPECT_FALSE(f.app->GetTaskListView().IsRunning(e.id));
    });
    OnePass();
    EXPECT_EQ(runs, 0) << "nothing ended yet";

    f.app->ProcessTasks();
    EXPECT_EQ(runs, 0) << "never inside the handler that ended the task";
    OnePass();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(result, ETaskEnd::Succeeded);

    // Asking after the end is answered on the next pass too, with the same result.
    int late = 0;
    f.app->GetTaskListView().WhenEnded(handle.id, [&](const SMyTaskEnd& e) {
        ++late;
        EXPECT_EQ(e.result, ETaskEnd::Succeeded);
    });
    EXPECT_EQ(late, 0);
    OnePass();
    EXPECT_EQ(late, 1);
    OnePass();
    EXPECT_EQ(runs, 1) << "a waiter is told once";
    EXPECT_EQ(late, 1);
}

TEST(TaskEnd, AReasonGivenBeforeFinishingIsTheResult) {
    // A task that gives up says so before it finishes: the finish then carries that result.
    SessionFixture f;
    EndRecorder recorder(*f.app);
    auto* task = new StepTask(*f.app, [](StepTask& t) {
        t.SetEndReason(ETaskEnd::Stopped);
        t.Complete();
    });
    const uint64_t id = task->Id();
    f.app->ProcessTasks();
    ASSERT_EQ(recorder.CountFor(id), 1);
    EXPECT_EQ(recorder.ends.back().result, ETaskEnd::Stopped);
}

} // namespace
