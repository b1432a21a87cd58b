/*
 * Drives the task manager with a fake clock, so a period passes only when a test moves the ticks,
 * and checks when tasks run, how often, and who deletes them. A typical test registers tasks in a
 * set, advances the clock and walks that set with ProcessTasks. Tasks count their own runs, while
 * a global counter records destructions, since a deleted task can no longer be asked. The manager
 * owns a registered task until it is removed without deletion. Walks happen on the test's thread;
 * one test registers and removes from a second thread meanwhile.
 */
#include "velk-sdl2/TTaskMan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "velk-sdl2/TtthLambda.h"
#include "velk-sdl2/TtthMember.h"

using namespace velk_sdl2;

namespace {

// Atomic because the threaded test deletes tasks on its registrar thread. It outlives each
// fixture, so SetUp sets it back to zero.
std::atomic<int> gTasksDestroyed{0};

// A task that counts its runs and its destruction, and runs an optional body.
class CountingTask : public TTimedTaskHandler {
public:
    CountingTask(Uint32 interval, TTaskType type, std::string name = "CountingTask, 1", std::function<void()> body = {})
        : TTimedTaskHandler(interval, type, nullptr, std::move(name)), mBody(std::move(body)) {}
    ~CountingTask() override { ++gTasksDestroyed; }
    void execute(void*) override {
        // Counted before the body, so a run whose body throws is counted too.
        ++runs;
        if (mBody) mBody();
    }
    int runs = 0;

private:
    std::function<void()> mBody;
};

class TTaskManTest : public ::testing::Test {
protected:
    void SetUp() override { gTasksDestroyed = 0; }

    // Moves the clock on by ms and walks the normal set.
    void Walk(Uint32 ms = 0) {
        // The whole jump is followed by a single walk: Walk(5500) is one late pass, not many
        // passes on the way.
        clock.Ticks += ms;
        tasks.ProcessTasks(TASK_NORMAL);
    }

    // Declared before the manager and so destroyed after it: the clock and the log are still there
    // while the manager deletes its remaining tasks.
    FakeClock clock;
    LogCapture log;
    TTaskMan tasks;
};

TEST_F(TTaskManTest, TaskIsDueStrictlyAfterItsPeriod) {
    auto* ten = new CountingTask(10, TTimedTaskHandler::ENDLESS);
    auto* zero = new CountingTask(0, TTimedTaskHandler::ENDLESS);
    tasks.AddTimedTask(ten, TASK_NORMAL);
    tasks.AddTimedTask(zero, TASK_NORMAL);
    Walk(10);
    // Exactly 10 ms have passed and 10 is not more than 10, while 10 is more than the other task's
    // 0.
    EXPECT_EQ(ten->runs, 0);
    EXPECT_EQ(zero->runs, 1);
    Walk(0);  // the tick has not moved: interval 0 waits too
    EXPECT_EQ(zero->runs, 1);
    Walk(1);
    EXPECT_EQ(ten->runs, 1);
    EXPECT_EQ(zero->runs, 2);
}

TEST_F(TTaskManTest, FixedDelayWaitsFromTheRunStartAndFixedRateCatchesUp) {
    // The body moves the clock by 300 ms, as a slow task would, so the start and the end of a run
    // can be told apart.
    auto* delay = new CountingTask(1000, TTimedTaskHandler::ENDLESS, "delay", [&] { clock.Ticks += 300; });
    tasks.AddTimedTask(delay, TASK_NORMAL);
    Walk(1001);
    ASSERT_EQ(delay->runs, 1);
    const Uint64 firstStart = clock.Ticks - 300;
    // Measured from the start, 1000 ms is not yet past the period and 1001 is. Measured from the
    // end of the run, the task would not be due before 1301.
    clock.Ticks = firstStart + 1000;
    Walk();
    EXPECT_EQ(delay->runs, 1);
    clock.Ticks = firstStart + 1001;
    Walk();
    EXPECT_EQ(delay->runs, 2);
    // Removed so that its body cannot move the clock during the fixed-rate steps below.
    tasks.RemoveTimedTask(delay, true);

    auto* rate = new CountingTask(1000, TTimedTaskHandler::ENDLESS);
    rate->SetRealTime(true);
    tasks.AddTimedTask(rate, TASK_NORMAL);
    Walk(5500);  // a stall of five and a half periods
    // Runs are due after 1000, 2000, 3000, 4000 and 5000 ms, and a walk makes up one of them. The
    // walk at 5500 does the first, the next four walks do the rest, and the fifth finds nothing
    // due.
    for (int walk = 0; walk < 5; ++walk) Walk();
    EXPECT_EQ(rate->runs, 5);
    Walk(499);  // back on the 1000 ms grid: the sixth run is due at +6001
    EXPECT_EQ(rate->runs, 5);
    Walk(2);
    EXPECT_EQ(rate->runs, 6);
}

TEST_F(TTaskManTest, PeriodsRunOnAcrossTheOld32BitWrap) {
    // 256 ms before 2^32, so the first walk crosses the 32-bit limit.
    clock.Ticks = 0xFFFFFF00u;
    auto* task = new CountingTask(50, TTimedTaskHandler::ENDLESS);
    tasks.AddTimedTask(task, TASK_NORMAL);
    Walk(0x100u + 40);  // past 2^32 ms, 296 ms after the start
    // Nearly six periods have passed, but a fixed-delay task runs once and counts its next 50 ms
    // from that run.
    EXPECT_EQ(task->runs, 1);
    Walk(50);
    EXPECT_EQ(task->runs, 1);
    Walk(1);
    EXPECT_EQ(task->runs, 2);
    EXPECT_TRUE(log.Lines().empty());
}

// The wall clock set back or forward a minute, an hour or a day in the
// middle of a run of periods moves no task: both kinds keep one run per
// period through it, none stalls and none runs twice in a period.
TEST_F(TTaskManTest, AStepOfTheWallClockNeitherStallsNorBurstsATask) {
    for (const std::time_t step : {-60, 60, -3600, 3600, -86400, 86400}) {
        SCOPED_TRACE(step);
        auto* delay = new CountingTask(100, TTimedTaskHandler::ENDLESS, "delay");
        auto* rate = new CountingTask(100, TTimedTaskHandler::ENDLESS, "rate");
        rate->SetRealTime(true);
        tasks.AddTimedTask(delay, TASK_NORMAL);
        tasks.AddTimedTask(rate, TASK_NORMAL);
        for (int pass = 1; pass <= 400; ++pass) {  // 2 s in passes of 5 ms
            // Only the wall clock jumps; the ticks that Walk advances go on evenly.
            if (pass == 200) clock.Time += step;
            const int before = rate->runs + delay->runs;
            Walk(5);
            EXPECT_LE(rate->runs + delay->runs - before, 2) << pass;  // each at most once a pass
        }
        // Both kinds reach 19 in different ways. The fixed rate runs at 105, 205 and so on to 1905
        // ms, and 2000 is not yet past 2000. The fixed delay restarts from each run, at 105, 210
        // and so on to 1995 ms.
        EXPECT_EQ(rate->runs, 19);   // due strictly after each 100 ms
        EXPECT_EQ(delay->runs, 19);
        tasks.RemoveTimedTask(delay, true);
        tasks.RemoveTimedTask(rate, true);
    }
}

TEST_F(TTaskManTest, KindsDecideRunsAndDeletion) {
    struct Case {
        TTimedTaskHandler::TTaskType type;
        uint64_t limit;
        int expectedRuns;
        bool expectedRegistered;
    };
    // A count of 0 still gives one run before the task is deleted. The NO_FREE kind stops at its
    // limit but stays registered.
    const Case cases[] = {
        {TTimedTaskHandler::EXECUTE_ONCE, 0, 1, false},  {TTimedTaskHandler::EXECUTE_COUNT, 3, 3, false},
        {TTimedTaskHandler::EXECUTE_COUNT, 0, 1, false}, {TTimedTaskHandler::EXECUTE_COUNT_NO_FREE, 2, 2, true},
        {TTimedTaskHandler::ENDLESS, 0, 5, true},
    };
    std::vector<int> runs(std::size(cases), 0);
    std::vector<TTimedTaskHandler*> added;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto* task = new TtthLambda([&runs, i] { ++runs[i]; }, 10, cases[i].type, "kind");
        task->SetExecutionsLimit(cases[i].limit);
        added.push_back(tasks.AddTimedTask(task, TASK_NORMAL));
    }
    // Each step of 11 ms is just past the 10 ms period, so a task can run once a walk, five times
    // at most.
    for (int walk = 0; walk < 5; ++walk) Walk(11);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(runs[i], cases[i].expectedRuns) << i;
        // Some of these pointers belong to deleted tasks, so they are only passed on for the check
        // and not dereferenced here.
        EXPECT_EQ(tasks.IsTimedTaskValid(added[i], TASK_ANY), cases[i].expectedRegistered) << i;
    }
}

TEST_F(TTaskManTest, RegistrationAndOwnership) {
    auto* task = new CountingTask(10, TTimedTaskHandler::ENDLESS);
    EXPECT_EQ(tasks.AddTimedTask(nullptr, TASK_NORMAL), nullptr);
    // TASK_ANY is refused when adding, although it serves for lookups and walks. After a refusal
    // the caller still owns the task, which is why it can be added below.
    EXPECT_EQ(tasks.AddTimedTask(task, TASK_ANY), nullptr);
    EXPECT_FALSE(tasks.IsTimedTaskValid(task));

    // Removing an unregistered task neither deletes nor disturbs anything.
    tasks.RemoveTimedTask(task, true);
    EXPECT_EQ(gTasksDestroyed, 0);

    EXPECT_EQ(tasks.AddTimedTask(task, TASK_DRAW), task);
    EXPECT_TRUE(tasks.IsTimedTaskValid(task, TASK_DRAW));
    EXPECT_FALSE(tasks.IsTimedTaskValid(task, TASK_NORMAL));
    EXPECT_FALSE(tasks.IsTimedTaskValid(nullptr));
    // The draw set is walked on its own.
    Walk(11);
    EXPECT_EQ(task->runs, 0);
    // TASK_ANY includes the draw set, and the 11 ms from the walk above still count for this task.
    tasks.ProcessTasks(TASK_ANY);
    EXPECT_EQ(task->runs, 1);

    // Removing without deletion hands the task back.
    tasks.RemoveTimedTask(task, false);
    EXPECT_FALSE(tasks.IsTimedTaskValid(task));
    EXPECT_EQ(gTasksDestroyed, 0);
    delete task;

    struct Owner {
        int calls = 0;
        int Tick() { return ++calls; }
    } owner;
    auto* member = new TtthMember<Owner, int>(&owner, &Owner::Tick, 10, TTimedTaskHandler::ENDLESS, "Owner::Tick, 10");
    tasks.AddTimedTask(member, TASK_THREAD_SAFE);
    // A member task is found by the object it calls, here the owner; an address no task was made
    // for finds nothing.
    EXPECT_EQ(tasks.GetTimedTask(&owner), member);
    EXPECT_EQ(tasks.GetTimedTask(&clock), nullptr);
    clock.Ticks += 11;
    tasks.ProcessTasks(TASK_THREAD_SAFE);
    EXPECT_EQ(owner.calls, 1);

    // The manager deletes what is left.
    tasks.AddTimedTask(new CountingTask(10, TTimedTaskHandler::ENDLESS), TASK_NORMAL);
    {
        TTaskMan other;
        other.AddTimedTask(new CountingTask(10, TTimedTaskHandler::ENDLESS), TASK_DRAW);
    }
    // One was deleted by hand above and one by the destructor of the inner manager. The task just
    // added to the fixture's manager is still alive.
    EXPECT_EQ(gTasksDestroyed, 2);
}

TEST_F(TTaskManTest, ThrowingTaskIsLoggedByNameAndStaysScheduled) {
    auto* thrower = new CountingTask(10, TTimedTaskHandler::ENDLESS, "TPanel::Update, 20",
                                     [] { throw std::runtime_error("boom"); });
    auto* other = new CountingTask(10, TTimedTaskHandler::ENDLESS);
    tasks.AddTimedTask(thrower, TASK_NORMAL);
    tasks.AddTimedTask(other, TASK_NORMAL);
    Walk(11);
    Walk(11);
    EXPECT_EQ(thrower->runs, 2);
    // The throwing run counts as an execution and the next one waits for its period as usual; the
    // other task in the set runs in the same walks.
    EXPECT_EQ(thrower->GetExecutionCounter(), 2u);
    EXPECT_EQ(other->runs, 2);
    EXPECT_EQ(log.Count("ExecuteConditional unhandled exception...TPanel::Update, 20"), 2);
}

TEST_F(TTaskManTest, DisabledTaskIsSkippedAndEnableRestartsItsPeriod) {
    auto* task = new CountingTask(100, TTimedTaskHandler::ENDLESS);
    tasks.AddTimedTask(task, TASK_NORMAL);
    task->Disable();
    Walk(500);
    EXPECT_EQ(task->runs, 0);
    task->Enable();
    // The 500 ms spent disabled do not count. The result is 101 and not 100 because the task is
    // due only after more than 100 ms.
    EXPECT_EQ(task->GetTimeRemainigToExecute(), 101u);
    Walk(100);
    EXPECT_EQ(task->runs, 0);
    Walk(1);
    EXPECT_EQ(task->runs, 1);

    task->EnableAndExecuteImmediate();
    EXPECT_EQ(task->GetTimeRemainigToExecute(), 0u);
    // The clock has not moved since the last run, so only the immediate request can make the task
    // due.
    Walk();
    EXPECT_EQ(task->runs, 2);
}

TEST_F(TTaskManTest, TaskMayAddTasksToTheSetBeingWalked) {
    int added = 0;
    auto* spawner = new CountingTask(10, TTimedTaskHandler::EXECUTE_ONCE, "spawner", [&] {
        for (int i = 0; i < 50; ++i) {
            tasks.AddTimedTask(new CountingTask(10, TTimedTaskHandler::ENDLESS), TASK_NORMAL);
            ++added;
        }
    });
    tasks.AddTimedTask(spawner, TASK_NORMAL);
    Walk(11);
    EXPECT_EQ(added, 50);
    // A task of the once kind is deleted after its run, so the spawner's body and its captures
    // stay valid while it adds the others.
    EXPECT_EQ(gTasksDestroyed, 1);  // the spawner, once
    Walk(11);
    // CountingTask hands its base a null object, so a lookup with null finds one of the spawned
    // tasks.
    EXPECT_NE(tasks.GetTimedTask(nullptr), nullptr);
}

TEST_F(TTaskManTest, OtherThreadsRegisterWhileASetIsWalked) {
    auto* endless = new CountingTask(0, TTimedTaskHandler::ENDLESS);
    tasks.AddTimedTask(endless, TASK_NORMAL);
    std::atomic<bool> done{false};
    std::thread registrar([&] {
        for (int i = 0; i < 500; ++i) {
            auto* task = new CountingTask(0, TTimedTaskHandler::ENDLESS);
            tasks.AddTimedTask(task, TASK_NORMAL);
            EXPECT_TRUE(tasks.IsTimedTaskValid(task, TASK_NORMAL));
            // The interval of 0 lets the walking thread pick the task up at any moment, so this
            // deletion may meet a walk in progress.
            tasks.RemoveTimedTask(task, true);
        }
        done = true;
    });
    while (!done) Walk(1);
    // Joined before the count is read. Exactly 500 means each short-lived task was deleted once
    // and the endless one was left alone.
    registrar.join();
    EXPECT_EQ(gTasksDestroyed, 500);
    EXPECT_TRUE(tasks.IsTimedTaskValid(endless));
}

}  // namespace
