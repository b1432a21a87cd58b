#include "common/Timing.h"

#include <gtest/gtest.h>

namespace {

TEST(Timing, MillisecondsTruncate) {
    EXPECT_EQ(stime::UsecToMsec(1999), 1u);
    EXPECT_EQ(stime::UsecToMsec(999), 0u);
    EXPECT_EQ(stime::UsecToMsec(2000), 2u);
}

TEST(Timing, RunTimeAndEpochConvertBothWays) {
    const uint64_t now = stime::GetSystemTimeMsec();
    EXPECT_EQ(stime::RunTimeToEpoch(stime::EpochToRunTime(now)), now);
    // The wall clock now, expressed on the monotonic clock, is close to it.
    const uint64_t run = stime::EpochToRunTime(now);
    const uint64_t mono = stime::GetTimeMsec();
    EXPECT_LT(run > mono ? run - mono : mono - run, 1000u);
}

}  // namespace
