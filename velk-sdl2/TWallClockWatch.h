#pragma once
// Notices the wall clock being set (by a time server, by hand, at the first
// sync after a boot): between two looks at least a second apart on the
// monotonic tick count, the wall clock moved more or less than the ticks
// did. Only stamps follow the wall clock, so a step changes nothing else;
// the watch lets the log say once that it happened. One owner thread.

#include <SDL_stdinc.h>

namespace velk_sdl2 {

class TWallClockWatch {
public:
    // How often a look compares the two clocks.
    static constexpr Uint64 kLookEveryMs = 1000;
    // A smaller difference is no step: the wall clock's own slewing, and
    // the reading of the two clocks at slightly different moments.
    static constexpr Sint64 kStepMs = 2000;

    // Compares the clocks when a look is due: the step since the last look
    // in whole seconds (negative: back), 0 when there was none or no look
    // was due. The first call only takes the readings.
    Sint64 Look();

private:
    bool mStarted = false;
    Uint64 mTicks = 0;   // the tick count at the last look
    Sint64 mWallMs = 0;  // the wall clock at the last look
};

}  // namespace velk_sdl2
