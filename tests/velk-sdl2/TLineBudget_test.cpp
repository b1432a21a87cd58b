// The line budget on a clock moved by hand: lines per kind and window, the
// count of the rest once the window has passed, and a memory that empties.

#include "velk-sdl2/TLineBudget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeClock.h"

using velk_sdl2::TLineBudget;

TEST(TLineBudget, AFewLinesPerKindAndWindowThenOneCountLine) {
    FakeClock clock;
    TLineBudget budget(TLineBudget::TLimits{1000, 2});
    // Each step: advance by ms, then admit these kinds; what is admitted and
    // which count lines come out after the step.
    struct Step {
        Uint32 ms;
        std::vector<std::string> admit;
        std::string admitted;  // one letter per admit: y or n
        std::vector<std::string> counts;
    };
    const std::vector<Step> steps = {
        {0, {"a", "a", "a", "b"}, "yyny", {}},
        {500, {"a", "b", "b"}, "nyn", {}},
        {499, {}, "", {}},                        // the window is still open
        {1, {}, "", {"a: 2 more lines left out in the last 1 s", "b: 1 more lines left out in the last 1 s"}},
        {100, {}, "", {}},                        // counted once; both kinds forgotten
        {0, {"a", "a", "a"}, "yyn", {}},          // a new window
        {2500, {"a"}, "y", {"a: 1 more lines left out in the last 2 s"}},  // closed by the next line
        {1000, {}, "", {}},                       // nothing left out: no line
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        clock.Advance(step.ms);
        std::string admitted;
        for (const std::string& kind : step.admit) admitted += budget.Admit(kind) ? 'y' : 'n';
        EXPECT_EQ(admitted, step.admitted);
        EXPECT_EQ(budget.TakeLeftOutLines(), step.counts);
    }
    EXPECT_EQ(budget.Kinds(), 0u);
}

TEST(TLineBudget, TheShippedLimitsAcrossAnHourOfClockWrap) {
    FakeClock clock;
    clock.Ticks = 0xFFFFFFFFu - 30 * 60 * 1000;  // the 32-bit clock wraps half way
    TLineBudget budget;
    int written = 0, countLines = 0;
    for (int second = 0; second < 3600; ++second, clock.Advance(1000)) {
        for (int i = 0; i < 4; ++i) written += budget.Admit("k");
        countLines += static_cast<int>(budget.TakeLeftOutLines().size());
    }
    EXPECT_EQ(written, 60 * 5);
    EXPECT_EQ(countLines, 60 - 1);  // the last window is still open
    EXPECT_EQ(budget.Kinds(), 1u);
}
