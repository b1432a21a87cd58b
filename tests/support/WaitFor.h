#pragma once
// Waiting in tests without fixed sleeps: poll a condition up to a deadline,
// or wait for a count of events (Latch). Both always end.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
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

// A bound already scaled for this build and machine (what Scaled gives):
// the waits below take it as it is, where they scale a plain Deadline by
// the machine's slowdown. Arithmetic on it gives a plain Deadline again:
// scale the result, not its parts.
struct ScaledDeadline : Deadline {
    explicit ScaledDeadline(Deadline deadline) : Deadline(deadline) {}
};

// A wait's bound as this build and machine need it: for time the program's
// machinery takes, never for a bound the program itself has to keep.
inline ScaledDeadline Scaled(Deadline deadline) { return ScaledDeadline(deadline * Slowdown()); }
// The same for a bound written in seconds (a measured time as a double).
inline double ScaledSeconds(double seconds) { return seconds * Slowdown(); }

// Polls pred every millisecond until it holds (true) or deadline passed
// (false). The deadline grows with the machine's slowdown: a wait that ends
// on its condition costs nothing more when it holds.
// A bound from Scaled is scaled already and taken as it is.
template <typename Pred>
bool WaitFor(Pred pred, ScaledDeadline deadline) {
    const auto end = std::chrono::steady_clock::now() + Deadline(deadline);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template <typename Pred>
bool WaitFor(Pred pred, Deadline deadline) {
    return WaitFor(pred, ScaledDeadline(deadline * MachineSlowdown()));
}

// Opens once CountDown was called count times; Wait ends at the deadline.
// A thread that may outlive the latch's scope (a worker the test gave up
// on) holds Share()'s handle instead of a reference: the latch opens when
// it goes, so such a thread never waits on, or counts into, memory gone.
class Latch {
    struct State {
        explicit State(int count) : count(count) {}
        std::mutex mutex;  // guards count
        std::condition_variable open;
        int count;
    };

public:
    // The same latch, for another thread; copies share it.
    class Handle {
    public:
        void CountDown() const { Latch::CountDown(*mState); }
        bool Wait(Deadline deadline) const {
            return Latch::Wait(*mState, ScaledDeadline(deadline * MachineSlowdown()));
        }
        bool Wait(ScaledDeadline deadline) const { return Latch::Wait(*mState, deadline); }

    private:
        friend class Latch;
        explicit Handle(std::shared_ptr<State> state) : mState(std::move(state)) {}
        std::shared_ptr<State> mState;
    };

    explicit Latch(int count = 1) : mState(std::make_shared<State>(count)) {}
    ~Latch() { Open(*mState); }
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void CountDown() { CountDown(*mState); }
    // True when the latch opened before the deadline (grown with the
    // machine's slowdown, as WaitFor's; one from Scaled as it is).
    bool Wait(Deadline deadline) { return Wait(*mState, ScaledDeadline(deadline * MachineSlowdown())); }
    bool Wait(ScaledDeadline deadline) { return Wait(*mState, deadline); }
    bool IsOpen() const {
        std::lock_guard<std::mutex> lock(mState->mutex);
        return mState->count == 0;
    }
    Handle Share() const { return Handle(mState); }

private:
    static void CountDown(State& state) {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.count > 0 && --state.count == 0) state.open.notify_all();
    }
    static void Open(State& state) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.count = 0;
        state.open.notify_all();
    }
    static bool Wait(State& state, ScaledDeadline deadline) {
        std::unique_lock<std::mutex> lock(state.mutex);
        return state.open.wait_for(lock, Deadline(deadline), [&state] { return state.count == 0; });
    }

    std::shared_ptr<State> mState;
};

}  // namespace velk_test
