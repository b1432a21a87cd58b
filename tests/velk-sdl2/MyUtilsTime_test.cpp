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
    Uint64 timer = 0;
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

// The tick count is 64-bit: the 32-bit counter's wrap after 49.7 days is an
// ordinary moment, and a timer set later than now (a "not yet" mark) is
// simply not due.
TEST_F(MyUtilsTimeTest, TimersRunOnAcrossTheOld32BitWrap) {
    clock.Ticks = 0xFFFFFF00u;
    Uint64 timer = clock.Ticks;
    clock.Ticks = 0x100000000u + 100;  // 356 ms later
    EXPECT_TRUE(MyUtils::IsTime(timer, 355));
    EXPECT_EQ(timer, 0x100000000u + 100);
    EXPECT_FALSE(MyUtils::IsTime(timer, 10));
    clock.Ticks = 0x100000000u + 111;
    EXPECT_TRUE(MyUtils::IsTime(timer, 10));

    timer = clock.Ticks + 0x80000000u;
    EXPECT_FALSE(MyUtils::IsTime(timer, 10));
    EXPECT_EQ(timer, clock.Ticks + 0x80000000u);
    timer = ~Uint64{0};
    EXPECT_FALSE(MyUtils::IsTime(timer, 0));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(MyUtilsTime, CompareTimes) {
    struct Case {
        Uint64 t1, t2, diff;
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
