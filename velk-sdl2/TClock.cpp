/*
 * Supplies the time through one replaceable pointer: GetClock() falls back to the system clock
 * while it is null, and TestHook_SetClock() swaps it atomically.
 */
#include "velk-sdl2/TClock.h"

#include <SDL_timer.h>
#include <time.h>

#include <atomic>

namespace velk_sdl2 {

namespace {

class TSystemClock : public TClock {
public:
    Uint64 GetTicks() const override { return SDL_GetTicks64(); }
    std::time_t GetTime() const override { return std::time(nullptr); }
    Sint64 GetTimeMs() const override {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // 5 s and 250000000 ns give 5250; the cast comes first so the product is 64-bit.
        return static_cast<Sint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
};

const TSystemClock gSystemClock;
std::atomic<const TClock*> gClock{nullptr};

}  // namespace

const TClock& GetClock() {
    const TClock* clock = gClock.load(std::memory_order_acquire);
    return clock ? *clock : gSystemClock;
}

void TestHook_SetClock(const TClock* clock) {
    gClock.store(clock, std::memory_order_release);
}

}  // namespace velk_sdl2
