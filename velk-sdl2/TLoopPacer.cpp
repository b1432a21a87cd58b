#include "velk-sdl2/TLoopPacer.h"

#include <time.h>

#include <cerrno>
#include <cstdio>

#include "velk-sdl2/TClock.h"

namespace velk_sdl2 {

bool TLoopPacer::Pace(Sint64 elapsed, Sint64 period, TSleep sleep) {
    if (elapsed + mOversleep >= period) {
        mOversleep = 0;
        return false;
    }
    const Sint64 asked = period - elapsed - mOversleep;
    const Uint64 start = GetClock().GetTicks();
    sleep(static_cast<Uint32>(asked));
    mOversleep = static_cast<Sint64>(GetClock().GetTicks() - start) - asked;
    return true;
}

void NanoSleepMs(Uint32 milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>((milliseconds % 1000) * 1000000L)};
    // A signal (a stop by SIGTERM among them) only interrupts the sleep: the
    // rest of it is slept, and nothing failed.
    while (nanosleep(&left, &left) != 0) {
        if (errno == EINTR) continue;
        std::printf("Nano sleep system call failed!\n");
        return;
    }
}

}  // namespace velk_sdl2
