/*
 * Pairs one pthread mutex with one condition variable and turns relative waits into absolute
 * deadlines: DeadlineIn reads the clock, DeadlineAfter adds the milliseconds and WaitUntil passes
 * the sum to pthread_cond_timedwait.
 */
#include "velk-sdl2/TMonotonicCondition.h"

#include <cerrno>

namespace velk_sdl2 {

TMonotonicCondition::TMonotonicCondition() {
    pthread_mutex_init(&mMutex, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // The clock is fixed when the condition is initialised, so it has to be set in the attributes
    // before that.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&mCondition, &attributes);
    pthread_condattr_destroy(&attributes);
}

TMonotonicCondition::~TMonotonicCondition() {
    pthread_cond_destroy(&mCondition);
    pthread_mutex_destroy(&mMutex);
}

void TMonotonicCondition::lock() { pthread_mutex_lock(&mMutex); }

void TMonotonicCondition::unlock() { pthread_mutex_unlock(&mMutex); }

void TMonotonicCondition::Signal() { pthread_cond_signal(&mCondition); }

void TMonotonicCondition::Broadcast() { pthread_cond_broadcast(&mCondition); }

void TMonotonicCondition::Wait() { pthread_cond_wait(&mCondition, &mMutex); }

// True also after a spurious wake-up, so the caller rechecks what it waits for.
bool TMonotonicCondition::WaitUntil(const TDeadline& deadline) {
    // The condition's clock is the monotonic one: the deadline is too.
    return pthread_cond_timedwait(&mCondition, &mMutex, &deadline.at) != ETIMEDOUT;
}

TMonotonicCondition::TDeadline TMonotonicCondition::DeadlineIn(Uint32 ms) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return DeadlineAfter(now, ms);
}

TMonotonicCondition::TDeadline TMonotonicCondition::DeadlineAfter(const timespec& from, Uint32 ms) {
    TDeadline deadline{from};
    deadline.at.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Keeps tv_nsec below one second, as a valid timespec needs: 900 ms plus 1500 ms gives 1 s and
    // 1400000000 ns, carried to 2 s and 400000000 ns.
    if (deadline.at.tv_nsec >= 1000000000L) {
        deadline.at.tv_nsec -= 1000000000L;
        ++deadline.at.tv_sec;
    }
    return deadline;
}

}  // namespace velk_sdl2
