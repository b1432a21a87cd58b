#pragma once
// A counting semaphore whose timed wait runs on the monotonic clock, for
// the places that wait for a post or a time, whichever comes first
// (SDL_SemWaitTimeout's deadline is a wall-clock time: see
// TMonotonicCondition). Any thread.

#include <SDL_stdinc.h>

#include "velk-sdl2/TMonotonicCondition.h"

namespace velk_sdl2 {

class TMonotonicSemaphore {
public:
    explicit TMonotonicSemaphore(Uint32 initial = 0) : mCount(initial) {}
    TMonotonicSemaphore(const TMonotonicSemaphore&) = delete;
    TMonotonicSemaphore& operator=(const TMonotonicSemaphore&) = delete;

    void Post();
    // Takes a post when there is one.
    bool TryWait();
    // Takes a post, waiting at most ms for one; false when none came.
    bool WaitFor(Uint32 ms);
    // The posts not yet taken.
    Uint32 Value() const;

private:
    mutable TMonotonicCondition mCondition;
    Uint32 mCount;  // guarded by mCondition
};

}  // namespace velk_sdl2
