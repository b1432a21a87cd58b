#pragma once
// Paces a loop to a fixed period, as the main loop and the draw pass do: a
// pass sleeps what is left of the period, less what the previous sleep
// overslept, so the average period holds even with a coarse sleep. One
// pacer per loop; only that loop's thread uses it.

#include <SDL_stdinc.h>

namespace velk_sdl2 {

class TLoopPacer {
public:
    using TSleep = void (*)(Uint32 milliseconds);

    // elapsed: milliseconds since the point the period counts from. Sleeps
    // period - elapsed - the carried oversleep through sleep when that is
    // positive and carries the new oversleep; otherwise carries nothing.
    // Returns true when it slept.
    bool Pace(Sint64 elapsed, Sint64 period, TSleep sleep);
    // A pass that is paced elsewhere (vertical sync): nothing is carried.
    void Skip() { mOversleep = 0; }
    Sint64 Oversleep() const { return mOversleep; }

private:
    Sint64 mOversleep = 0;  // actual minus asked length of the last sleep
};

// A sleep of whole milliseconds with nanosleep (the main loop's), whole
// also when a signal interrupts it.
void NanoSleepMs(Uint32 milliseconds);

}  // namespace velk_sdl2
