/*
 * Compares how far the wall clock and the tick count moved between two readings it keeps.
 */
#include "velk-sdl2/TWallClockWatch.h"

#include "velk-sdl2/TClock.h"

namespace velk_sdl2 {

Sint64 TWallClockWatch::Look() {
    const TClock& clock = GetClock();
    const Uint64 ticks = clock.GetTicks();
    if (mStarted && ticks - mTicks < kLookEveryMs) return 0;
    const Sint64 wallMs = clock.GetTimeMs();
    // Wall time 5000 ms on while the ticks moved 2000 gives 3000, returned as 3.
    const Sint64 moved = (wallMs - mWallMs) - static_cast<Sint64>(ticks - mTicks);
    const bool first = !mStarted;
    mStarted = true;
    mTicks = ticks;
    mWallMs = wallMs;
    if (first || (moved < kStepMs && moved > -kStepMs)) return 0;
    // Whole seconds, the nearest.
    return moved >= 0 ? (moved + 500) / 1000 : -((-moved + 500) / 1000);
}

}  // namespace velk_sdl2
