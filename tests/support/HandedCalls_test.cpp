// The harness's guard over the tasks a test hands to the database worker:
// a task still queued when the scope that handed it ends never runs, and a
// task running then is waited for before the scope's objects go.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "common/TDBManager.h"
#include "tests/common/KeptLogRows.h"
#include "tests/support/HandOff.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"

using velk_test::Latch;
using namespace std::chrono_literals;

TEST(HandedCalls, AQueuedTaskNeverRunsAfterItsScopeAndARunningOneIsWaitedFor) {
    const std::unique_ptr<TDBManager> mgr = velk_test::LoadedManager(velk_test::SharedTestDatabase());
    ASSERT_TRUE(mgr);

    // The worker held, a scope queues a task behind and ends.
    Latch held, release;
    mgr->ExecuteAsync(
        [held = held.Share(), release = release.Share()](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
            held.CountDown();
            release.Wait(10s);
        });
    ASSERT_TRUE(held.Wait(10s));
    std::atomic<bool> queuedRan{false};
    uint64_t queued = 0;
    {
        velk_test::HandedCalls calls;
        queued = mgr->ExecuteAsync(
            calls.Guard([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { queuedRan = true; }));
    }
    release.CountDown();
    // Taken by the worker and ended, as a task that does nothing.
    EXPECT_EQ(1, mgr->WaitForAsyncRequest(queued, static_cast<unsigned>(velk_test::Scaled(30s).count())));
    EXPECT_FALSE(queuedRan) << "a task queued by a scope that had ended ran";

    // A scope ends while its task runs: it waits for the task.
    Latch started, finish;
    std::atomic<bool> ended{false}, left{false}, endedFirst{false};
    std::thread scope([&] {
        {
            velk_test::HandedCalls calls;
            mgr->ExecuteAsync(calls.Guard([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
                started.CountDown();
                finish.Wait(10s);
                ended = true;
            }));
            started.Wait(10s);
        }
        endedFirst = ended.load();
        left = true;
    });
    const bool began = started.Wait(10s);
    const bool leftEarly = began && velk_test::WaitFor([&] { return left.load(); }, 200ms);
    finish.CountDown();
    scope.join();
    EXPECT_TRUE(began);
    EXPECT_FALSE(leftEarly) << "the scope left a running task behind";
    EXPECT_TRUE(endedFirst);
    EXPECT_EQ(0, mgr->Unload());
}
