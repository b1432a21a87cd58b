#pragma once
// A mutex and a condition whose timed waits run on the monotonic clock
// (pthread_condattr_setclock(CLOCK_MONOTONIC)): a wall clock set back or
// forward neither lengthens nor cuts them. SDL's timed waits
// (SDL_CondWaitTimeout, SDL_SemWaitTimeout) take an absolute wall-clock
// deadline; a wall clock set back an hour holds them for the hour, so no
// bound of the program waits through them.
//
// The mutex is the condition's own and is not recursive. lock() and unlock()
// make the object a BasicLockable, held through std::lock_guard or
// std::unique_lock. Signal and the waits are for a holder of the lock.

#include <SDL_stdinc.h>
#include <pthread.h>
#include <time.h>

namespace velk_sdl2 {

class TMonotonicCondition {
public:
    // A point on the monotonic clock (CLOCK_MONOTONIC).
    struct TDeadline {
        timespec at{};
    };

    TMonotonicCondition();
    ~TMonotonicCondition();
    TMonotonicCondition(const TMonotonicCondition&) = delete;
    TMonotonicCondition& operator=(const TMonotonicCondition&) = delete;

    void lock();
    void unlock();

    void Signal();
    void Broadcast();
    // Until a signal (or a spurious wake-up).
    void Wait();
    // Until a signal, or false once deadline passed.
    bool WaitUntil(const TDeadline& deadline);
    // Until a signal, or false once ms passed.
    bool WaitFor(Uint32 ms) { return WaitUntil(DeadlineIn(ms)); }
    // Until done() holds (asked under the lock), at most ms from the call;
    // done()'s last answer.
    template <typename Done>
    bool WaitFor(Uint32 ms, Done done) {
        const TDeadline deadline = DeadlineIn(ms);
        while (!done())
            if (!WaitUntil(deadline)) return done();
        return true;
    }

    // ms from now on the monotonic clock.
    static TDeadline DeadlineIn(Uint32 ms);
    // ms after from, a reading of the monotonic clock. Async-signal-safe.
    static TDeadline DeadlineAfter(const timespec& from, Uint32 ms);

private:
    pthread_mutex_t mMutex;
    pthread_cond_t mCondition;
};

}  // namespace velk_sdl2
