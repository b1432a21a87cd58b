#pragma once
// Waiting in tests without fixed sleeps: poll a condition up to a deadline,
// or wait for a count of events (Latch). Both always end.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

// How many times slower the machine itself runs: VELK_TEST_SLOWDOWN (a whole
// number, 1 when unset or unreadable), set for a run on a busy machine
// (scripts/test --load). CTest's time limits read the same variable.
inline int MachineSlowdown() {
    static const int factor = [] {
        const char* text = std::getenv("VELK_TEST_SLOWDOWN");
        if (text == nullptr) return 1;
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        return (end != text && *end == '\0' && value >= 1 && value <= 100) ? static_cast<int>(value) : 1;
    }();
    return factor;
}

// How many times slower this build runs on this machine.
inline int Slowdown() { return kBuildSlowdown * MachineSlowdown(); }

// A wait's bound as this build and machine need it: for time the program's
// machinery takes, never for a bound the program itself has to keep.
inline Deadline Scaled(Deadline deadline) { return deadline * Slowdown(); }

// Polls pred every millisecond until it holds (true) or deadline passed
// (false). The deadline grows with the machine's slowdown: a wait that ends
// on its condition costs nothing more when it holds.
template <typename Pred>
bool WaitFor(Pred pred, Deadline deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline * MachineSlowdown();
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
    // True when the latch opened before the deadline (grown with the
    // machine's slowdown, as WaitFor's).
    bool Wait(Deadline deadline) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mOpen.wait_for(lock, deadline * MachineSlowdown(), [this] { return mCount == 0; });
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
