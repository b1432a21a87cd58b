#include "velk-sdl2/TClock.h"

#include <SDL_timer.h>

#include <atomic>

namespace velk_sdl2 {

namespace {

class TSystemClock : public TClock {
public:
    Uint64 GetTicks() const override { return SDL_GetTicks64(); }
    std::time_t GetTime() const override { return std::time(nullptr); }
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
