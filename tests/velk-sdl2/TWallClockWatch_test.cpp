#include "velk-sdl2/TWallClockWatch.h"

#include <gtest/gtest.h>

#include "tests/support/FakeClock.h"

using velk_sdl2::TWallClockWatch;

// A step of the wall clock, back or forward, is told once, in whole
// seconds, by the first look after it; the clocks running side by side (in
// frames of 16 ms, or after a stall of the loop) tell nothing, and neither
// does a difference under the threshold.
TEST(TWallClockWatch, TellsEachStepOnceAndNothingElse) {
    FakeClock clock;
    TWallClockWatch watch;
    EXPECT_EQ(watch.Look(), 0);  // the first look takes the readings
    const auto run = [&](int ms) {
        Sint64 told = 0;
        for (int at = 0; at < ms; at += 16) {
            clock.Advance(16);
            if (const Sint64 step = watch.Look()) {
                EXPECT_EQ(told, 0) << "told twice";
                told = step;
            }
        }
        return told;
    };
    EXPECT_EQ(run(10000), 0);
    clock.Advance(5000);  // a stalled loop: both clocks moved
    EXPECT_EQ(watch.Look(), 0);
    for (const std::time_t step : {-60, 60, -3600, 3600, -86400, 86400, -3, 3}) {
        SCOPED_TRACE(step);
        clock.Time += step;
        EXPECT_EQ(run(1100), step);
        EXPECT_EQ(run(3000), 0);
    }
    clock.Time += 1;  // a second: the wall clock's own adjustment
    EXPECT_EQ(run(3000), 0);
}
