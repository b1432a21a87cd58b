#pragma once
// Time utilities of MyUtils: the periodic-timer test on the tick clock and
// the local-clock texts. Both read the clock seam (velk-sdl2/TClock.h).

#include <SDL_stdinc.h>

#include <ctime>
#include <string>

namespace MyUtils {

// True when the timer in LastTime is due: LastTime is 0, or strictly more
// than Interval ms have passed since it. A due timer is restarted (LastTime =
// now) when UpdateLastTime is set. The tick count is 64-bit and never wraps,
// so a LastTime after now (a sentinel) only means nothing has passed yet.
// LastTime belongs to the caller.
bool IsTime(Uint64& LastTime, Uint64 Interval, bool UpdateLastTime = true);

// True when Time1 is not before Time2 and, with Diff not 0, Time1 - Time2 is
// less than Diff.
bool CompareTimes(Uint64 Time1, Uint64 Time2, Uint64 Diff);

// Local time "hh:mm:ss".
std::string GetCurrentTimeString();
// Local time and date "hh:mm:ss YYYY-MM-DD".
std::string GetCurrentTimeStampString();
// Local date "YYYY-MM-DD".
std::string GetCurrentDateString();

// The current local time, converted without a shared buffer.
std::tm GetCurrentLocalTime();

}  // namespace MyUtils
