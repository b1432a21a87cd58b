#include "velk-sdl2/TMonotonicCondition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/WaitFor.h"
#include "velk-sdl2/TMonotonicSemaphore.h"

using velk_sdl2::TMonotonicCondition;
using velk_sdl2::TMonotonicSemaphore;
using namespace std::chrono_literals;

// A wait ends on its condition, or at its time with the condition's last
// answer; a signal under the lock is never lost. (Their clock under a
// stepped wall clock: tests/billboard/WallClockWaits_test.cpp.)
TEST(TMonotonicCondition, AWaitEndsOnItsConditionOrItsTime) {
    TMonotonicCondition condition;
    bool flag = false;
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<TMonotonicCondition> lock(condition);
        EXPECT_FALSE(condition.WaitFor(30, [&] { return flag; }));
        EXPECT_FALSE(condition.WaitFor(0));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    std::thread setter([&] {
        std::lock_guard<TMonotonicCondition> lock(condition);
        flag = true;
        condition.Signal();
    });
    {
        std::lock_guard<TMonotonicCondition> lock(condition);
        EXPECT_TRUE(condition.WaitFor(velk_test::Scaled(10s).count(), [&] { return flag; }));
    }
    setter.join();
}

// Posts are counted: each is taken once, by TryWait or a wait; a wait
// without one ends at its time.
TEST(TMonotonicSemaphore, PostsAreTakenOnceEach) {
    TMonotonicSemaphore semaphore(1);
    EXPECT_EQ(semaphore.Value(), 1u);
    EXPECT_TRUE(semaphore.TryWait());
    EXPECT_FALSE(semaphore.TryWait());
    EXPECT_FALSE(semaphore.WaitFor(20));
    semaphore.Post();
    semaphore.Post();
    EXPECT_TRUE(semaphore.WaitFor(0));
    EXPECT_TRUE(semaphore.WaitFor(0));
    EXPECT_EQ(semaphore.Value(), 0u);

    std::atomic<int> taken{0};
    std::thread waiter([&] {
        for (int i = 0; i < 3; ++i) taken += semaphore.WaitFor(velk_test::Scaled(10s).count());
    });
    for (int i = 0; i < 3; ++i) semaphore.Post();
    waiter.join();
    EXPECT_EQ(taken, 3);
}
