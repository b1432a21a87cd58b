#pragma once
// The clock seam: the SDL-style millisecond tick count and the local wall
// clock, read through one small interface so that tests can move time on
// without sleeping. Periodic timers (MyUtils::IsTime), timed tasks and the
// log file's date all read it.

#include <SDL_stdinc.h>

#include <ctime>

namespace velk_sdl2 {

class TClock {
public:
    virtual ~TClock() = default;

    // Milliseconds on the monotonic clock since SDL started (64-bit: it never
    // wraps, and a step of the wall clock does not move it).
    virtual Uint64 GetTicks() const = 0;
    // The wall clock in seconds since 1970; callers convert it to local time.
    // For what is shown or stored only: it may be set back or forward at
    // any moment, so no wait or bound reads it.
    virtual std::time_t GetTime() const = 0;
    // The wall clock in milliseconds since 1970 (the step watch compares it
    // with the tick count).
    virtual Sint64 GetTimeMs() const { return static_cast<Sint64>(GetTime()) * 1000; }
};

// The clock in use: the real one (SDL_GetTicks64, the wall clock) unless a test has
// installed another. Any thread.
const TClock& GetClock();

// ---- test hook ----
// Installs clock in place of the real one (null restores the real one). The
// caller keeps ownership and installs before other threads read the clock.
void TestHook_SetClock(const TClock* clock);

}  // namespace velk_sdl2
