/*
 * Runs timed tasks on their own threads and checks how those threads end: by reaching an execution
 * limit, by deletion of the running task, or through a manager that owns the task. The callbacks
 * count their runs in an atomic because they run on the task's thread while the test thread reads
 * the count. The tests wait for a condition, not for a fixed time, and stop the thread before that
 * counter goes out of scope.
 */
#include "velk-sdl2/TAsyncTimedTaskHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "tests/support/LogCapture.h"
#include "velk-sdl2/TTaskMan.h"

using namespace velk_sdl2;

namespace {

// Waits (with a generous deadline) until done() holds.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(TAsyncTimedTaskHandler, CountedTaskStopsByItself) {
    std::atomic<int> runs{0};
    TAsyncTimedTaskHandler task([&] { ++runs; }, 1, TTimedTaskHandler::EXECUTE_COUNT, "count", false, false);
    task.SetExecutionsLimit(3);
    task.start();
    ASSERT_TRUE(WaitFor([&] { return task.completedCount() == 3; }));
    task.free();  // the thread has ended or ends now
    EXPECT_EQ(runs, 3);
    task.free();  // a second stop is harmless
}

TEST(TAsyncTimedTaskHandler, DeletingARunningTaskStopsItsThreadFirst) {
    for (bool autoFree : {false, true}) {
        std::atomic<int> runs{0};
        auto* task =
            new TAsyncTimedTaskHandler([&] { ++runs; }, 1, TTimedTaskHandler::ENDLESS, "endless", true, autoFree);
        ASSERT_TRUE(WaitFor([&] { return runs >= 3; }));
        delete task;  // no free() first: the destructor stops the thread
        const int after = runs;
        // Long enough for a thread still running to raise runs past after.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(runs, after) << autoFree;
    }
}

TEST(TAsyncTimedTaskHandler, AutoFreeTaskRegisteredWithTheManagerIsDeletedOnce) {
    LogCapture log;
    std::atomic<int> runs{0};
    {
        TTaskMan tasks;
        auto* task = new TAsyncTimedTaskHandler(
            [&] {
                // The first run throws, so runs can reach 3 only if the thread outlives an
                // exception from its callback.
                if (++runs == 1) throw std::runtime_error("first");
            },
            1, TTimedTaskHandler::ENDLESS, "registered", false, true);
        tasks.AddTimedTask(task, TASK_THREAD_SAFE);
        task->start();
        ASSERT_TRUE(WaitFor([&] { return runs >= 3; }));
    }  // the manager deletes it; the thread leaves it first
    EXPECT_EQ(log.Count("registered"), 1);
}

}  // namespace
