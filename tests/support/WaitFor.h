#pragma once
// Waiting in tests without fixed sleeps: poll a condition up to a deadline,
// or wait for a count of events (Latch). Both always end.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velk_test {

using Deadline = std::chrono::milliseconds;

// How many times slower this build runs the program's own work (frames,
// polls, start-up): the sanitizers' instrumentation, worst on a busy machine.
// Each test's time limit is lengthened alike (VELK_TEST_SLOWDOWN in
// cmake/VelkTargets.cmake).
#if defined(__SANITIZE_THREAD__)
inline constexpr int kBuildSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kBuildSlowdown = 2;
#else
inline constexpr int kBuildSlowdown = 1;
#endif

// A wait's bound as this build needs it: for time the program's machinery
// takes, never for a bound the program itself has to keep.
constexpr Deadline Scaled(Deadline deadline) { return deadline * kBuildSlowdown; }

// Polls pred every millisecond until it holds (true) or deadline passed (false).
template <typename Pred>
bool WaitFor(Pred pred, Deadline deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Opens once CountDown was called count times; Wait ends at the deadline.
class Latch {
public:
    explicit Latch(int count = 1) : mCount(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void CountDown() {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mCount > 0 && --mCount == 0) mOpen.notify_all();
    }
    // True when the latch opened before the deadline.
    bool Wait(Deadline deadline) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mOpen.wait_for(lock, deadline, [this] { return mCount == 0; });
    }
    bool IsOpen() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount == 0;
    }

private:
    mutable std::mutex mMutex;  // guards mCount
    std::condition_variable mOpen;
    int mCount;
};

}  // namespace velk_test
