#include "velk-sdl2/MyUtilsTime.h"

#include <gtest/gtest.h>

#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

namespace {

struct MyUtilsTimeTest : ::testing::Test {
    FakeClock clock;
    LogCapture log;
};

TEST_F(MyUtilsTimeTest, TimerIsDueOnlyStrictlyAfterItsInterval) {
    clock.Ticks = 5000;
    Uint32 timer = 0;
    EXPECT_TRUE(MyUtils::IsTime(timer, 100));  // 0 is due at once
    EXPECT_EQ(timer, 5000u);

    timer = 5000 - 100;
    EXPECT_FALSE(MyUtils::IsTime(timer, 100));
    EXPECT_EQ(timer, 4900u);
    clock.Ticks = 5001;
    EXPECT_TRUE(MyUtils::IsTime(timer, 100));
    EXPECT_EQ(timer, 5001u);

    // Without the update the timer stays due until its owner restarts it.
    timer = 4000;
    EXPECT_TRUE(MyUtils::IsTime(timer, 100, false));
    EXPECT_TRUE(MyUtils::IsTime(timer, 100, false));
    EXPECT_EQ(timer, 4000u);

    // Interval 0 fires once per tick that moves on.
    timer = 5001;
    EXPECT_FALSE(MyUtils::IsTime(timer, 0));
    clock.Ticks = 5002;
    EXPECT_TRUE(MyUtils::IsTime(timer, 0));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(MyUtilsTimeTest, TickWrapIsLoggedOnceAndRestartsTheTimer) {
    clock.Ticks = 100;
    Uint32 timer = 0xFFFFFF00u;
    EXPECT_FALSE(MyUtils::IsTime(timer, 10));
    EXPECT_EQ(timer, 100u);
    EXPECT_FALSE(MyUtils::IsTime(timer, 10));
    clock.Ticks = 111;
    EXPECT_TRUE(MyUtils::IsTime(timer, 10));
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Type, 0u);
    EXPECT_EQ(lines[0].Text,
              "SDLGetTicks overflow detected (LastTime=4294967040, GetTicks()=100, overflow_constant=2147483647)");

    // A timer set in the future by 2^31 ms counts too; 1 is never a wrap.
    clock.Ticks = 0x80000001u;
    timer = 1;
    EXPECT_TRUE(MyUtils::IsTime(timer, 10));
    clock.Ticks = 5;
    timer = 0x80000005u;
    EXPECT_FALSE(MyUtils::IsTime(timer, 10));
    EXPECT_EQ(log.Count("SDLGetTicks overflow detected"), 2);
}

TEST(MyUtilsTime, CompareTimes) {
    struct Case {
        Uint32 t1, t2, diff;
        bool expected;
    };
    const Case cases[] = {
        {1000, 999, 0, true},    {999, 1000, 0, false}, {1500, 1000, 500, false},
        {1499, 1000, 500, true}, {1000, 1000, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MyUtils::CompareTimes(c.t1, c.t2, c.diff), c.expected) << c.t1 << " " << c.t2 << " " << c.diff;
}

TEST_F(MyUtilsTimeTest, LocalClockTexts) {
    clock.Time = FakeClock::Local(2024, 3, 9, 7, 5, 3);
    EXPECT_EQ(MyUtils::GetCurrentTimeString(), "07:05:03");
    EXPECT_EQ(MyUtils::GetCurrentTimeStampString(), "07:05:03 2024-03-09");
    EXPECT_EQ(MyUtils::GetCurrentDateString(), "2024-03-09");
}

}  // namespace
