/*
 * Checks how TAnimation turns time into a value, mostly by passing timestamps by hand and with a
 * fake clock where start, pause and resume read the time themselves. Some tests drive an animation
 * object through start, delay, pause, rescaling and tracking. Others call the static interpolate
 * directly with a position, where 0 is the start and 1 the end, to check the curves and what the
 * limits do outside that range.
 */
#include "velk-sdl2/TAnimation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/FakeClock.h"

namespace {

TAnimation Fade() {
    // Rises by 0.51 per millisecond, so 250 ms after the start it shows 127.5. Both ends are
    // clamped.
    TAnimation fade(0.0f, 255.0f, 500, AT_LINEAR);
    fade.setLimits(LIMIT_CLAMP, LIMIT_CLAMP);
    return fade;
}

TEST(TAnimation, FadeValuesAndCompletion) {
    TAnimation fade = Fade();
    fade.start(1000);
    struct Row {
        long ts;
        float value;
        EAnimationState state;
    };
    // At exactly 500 ms the end value is already shown but the state is still running; completion
    // begins one millisecond later.
    for (const auto& r : {Row{1000, 0.0f, ASTATE_RUNNING}, Row{1250, 127.5f, ASTATE_RUNNING},
                          Row{1500, 255.0f, ASTATE_RUNNING}, Row{1501, 255.0f, ASTATE_COMPLETED},
                          Row{9000, 255.0f, ASTATE_COMPLETED}}) {
        EXPECT_FLOAT_EQ(fade.value(r.ts), r.value) << r.ts;
        EXPECT_EQ(fade.state(r.ts), r.state) << r.ts;
    }
    EXPECT_EQ(fade.intValue(1250), 128) << "halves round away from zero";

    // Reversing swaps the ends without a restart: the begin time of 1000 still applies.
    fade.setReverse(true);
    EXPECT_FLOAT_EQ(fade.value(1000), 255.0f);
    EXPECT_FLOAT_EQ(fade.value(1500), 0.0f);
}

TEST(TAnimation, DelayHoldsTheStartValueEachRound) {
    TAnimation a = Fade();
    // The curve begins at 1200, so 1450 is 250 ms into it and gives half of 255. The full duration
    // is 200 + 500.
    a.setDelay(200).start(1000);
    EXPECT_FLOAT_EQ(a.value(1100), 0.0f);
    EXPECT_FLOAT_EQ(a.value(1199), 0.0f);
    EXPECT_FLOAT_EQ(a.value(1450), 127.5f);
    EXPECT_EQ(a.fullDuration(), 700);
}

TEST(TAnimation, PauseAndResumeContinueFromThePausedValue) {
    FakeClock clock;
    TAnimation a = Fade();
    clock.Ticks = 1000;
    a.start();
    clock.Ticks = 1200;
    // Paused after 200 of 500 ms, at 102. The remaining 300 ms run from the resume at 5000, so the
    // end value is reached at 5300.
    a.pause();
    const float atPause = a.value(1200);
    EXPECT_FLOAT_EQ(a.value(4000), atPause) << "paused: time does not move it";
    clock.Ticks = 5000;
    a.resume();
    EXPECT_FLOAT_EQ(a.value(5000), atPause);
    EXPECT_FLOAT_EQ(a.value(5300), 255.0f);
}

TEST(TAnimation, CurveEndPointsAndInverseRoundTrip) {
    struct Row {
        EAnimationType type;
        float at0, at1;
    };
    // AT_SINE and AT_COS_FULL end where they began, so equal ends are correct for them. The raw
    // value 42 is expected to have the same ends as AT_LINEAR.
    for (const auto& r : {Row{AT_LINEAR, 0, 1}, Row{AT_SINE, 0.5f, 0.5f}, Row{AT_COS, 1, 0}, Row{AT_SINE_2, 0, 1},
                          Row{AT_COS_2, 1, 0}, Row{AT_COS_FULL, 1, 1}, Row{AT_QUAD, 0, 1}, Row{AT_SQRT, 0, 1},
                          Row{AT_EXP5, 0, 1}, Row{AT_EXP5_NEG, 1, 0}, Row{static_cast<EAnimationType>(42), 0, 1}}) {
        EXPECT_NEAR(TAnimation::interpolate(r.type, 0, 1, 0.0f, LIMIT_CLAMP, LIMIT_CLAMP), r.at0, 1e-5) << r.type;
        EXPECT_NEAR(TAnimation::interpolate(r.type, 0, 1, 1.0f, LIMIT_CLAMP, LIMIT_CLAMP), r.at1, 1e-5) << r.type;
    }
}

TEST(TAnimation, CurvesAtQuarterSteps) {
    // Worked out by hand from each curve's formula, from 0 to 1.
    struct Row {
        EAnimationType type;
        float v[5];  // at 0, 0.25, 0.5, 0.75, 1
    };
    // For example, AT_SINE at 0.25 is 0.5 + 0.5 * sin(45°) = 0.853553, and AT_EXP5 there is
    // (e^1.25 - 1) / (e^5 - 1) = 0.0168934. AT_EXP5_NEG is the same row read backwards.
    const Row rows[] = {
        {AT_LINEAR, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
        {AT_SINE, {0.5f, 0.853553f, 1.0f, 0.853553f, 0.5f}},
        {AT_COS, {1.0f, 0.853553f, 0.5f, 0.146447f, 0.0f}},
        {AT_SINE_2, {0.0f, 0.382683f, 0.707107f, 0.923880f, 1.0f}},
        {AT_COS_2, {1.0f, 0.923880f, 0.707107f, 0.382683f, 0.0f}},
        {AT_COS_FULL, {1.0f, 0.5f, 0.0f, 0.5f, 1.0f}},
        {AT_QUAD, {0.0f, 0.0625f, 0.25f, 0.5625f, 1.0f}},
        {AT_SQRT, {0.0f, 0.5f, 0.707107f, 0.866025f, 1.0f}},
        {AT_EXP5, {0.0f, 0.0168934f, 0.0758582f, 0.281665f, 1.0f}},
        {AT_EXP5_NEG, {1.0f, 0.281665f, 0.0758582f, 0.0168934f, 0.0f}},
    };
    for (const auto& r : rows)
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(TAnimation::interpolate(r.type, 0, 1, 0.25f * i, LIMIT_CLAMP, LIMIT_CLAMP), r.v[i], 2e-5)
                << "type " << r.type << " at " << 0.25 * i;
    // From and to scale the curve: a fade to 255 at a quarter.
    EXPECT_NEAR(TAnimation::interpolate(AT_SINE_2, 0, 255, 0.25f, LIMIT_CLAMP, LIMIT_CLAMP), 97.584f, 1e-3);
}

TEST(TAnimation, RescalingKeepsTheShownValue) {
    // The inverse curves place the new begin so that the value shown at the
    // rescale time is kept (positions counted from the end, as reversed fades use them).
    for (EAnimationType type : {AT_LINEAR, AT_SINE_2, AT_QUAD, AT_SQRT, AT_EXP5}) {
        // All listed curves rise steadily, so a value belongs to one position. AT_SINE, by
        // contrast, gives 0.853553 at both 0.25 and 0.75.
        TAnimation a(0.0f, 100.0f, 1000, type);
        a.setReverse(true).start(0);
        const float shown = a.value(300);
        // Ends and duration stay the same, so the value must too: the reversed linear case shows
        // 70 before and after. The tolerance of 0.2 equals two milliseconds of linear movement.
        a.updateAnimationPoints(0.0f, 100.0f, 1000, 300);
        EXPECT_NEAR(a.value(300), shown, 0.2f) << type;
    }
}

TEST(TAnimation, EqualEndPointsDoNotDivideByZero) {
    TAnimation a(0.0f, 100.0f, 1000, AT_LINEAR);
    a.start(0);
    // With no distance between the ends, a value cannot be turned back into a position, so the
    // begin time is left alone.
    a.updateAnimationPoints(50.0f, 50.0f, 1000, 300);
    EXPECT_EQ(a.beginTimestampMs(), 0);
    EXPECT_FLOAT_EQ(a.value(300), 50.0f);
}

TEST(TAnimation, LoopLimits) {
    const float quarter = TAnimation::interpolate(AT_QUAD, 0, 1, 0.25f, LIMIT_CLAMP, LIMIT_CLAMP);
    const float threeQuarters = TAnimation::interpolate(AT_QUAD, 0, 1, 0.75f, LIMIT_CLAMP, LIMIT_CLAMP);
    // The first limit applies below 0, the second above 1. Looping wraps 1.25 to 0.25 and -0.25 to
    // 0.75, and exactly 1 becomes 0; with no limit the line simply continues to 1.5.
    EXPECT_FLOAT_EQ(TAnimation::interpolate(AT_QUAD, 0, 1, 1.25f, LIMIT_CLAMP, LIMIT_LOOP), quarter);
    EXPECT_FLOAT_EQ(TAnimation::interpolate(AT_QUAD, 0, 1, -0.25f, LIMIT_LOOP, LIMIT_CLAMP), threeQuarters);
    EXPECT_FLOAT_EQ(TAnimation::interpolate(AT_LINEAR, 0, 1, 1.0f, LIMIT_CLAMP, LIMIT_LOOP), 0.0f);
    EXPECT_FLOAT_EQ(TAnimation::interpolate(AT_LINEAR, 0, 1, 1.5f, LIMIT_NONE, LIMIT_NONE), 1.5f);
}

TEST(TAnimation, ZeroDuration) {
    // The constructor throws a plain C string, so a handler for std::exception would not catch it.
    try {
        TAnimation(0.0f, 1.0f, 0, AT_LINEAR);
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_STREQ(message, "TAnimation ERROR: Duration cannot be zero!");
    }
    TAnimation a(10.0f, 20.0f, 100, AT_LINEAR);
    // Unlike the constructor, the setter accepts zero; the animation is then at its end value at
    // once, which is 10 when reversed.
    a.setDuration(0).start(0);
    EXPECT_FLOAT_EQ(a.value(0), 20.0f);
    EXPECT_FLOAT_EQ(a.value(12345), 20.0f);
    a.setReverse(true);
    EXPECT_FLOAT_EQ(a.value(50), 10.0f);
}

TEST(TAnimation, TrackingFollowsTheOtherClock) {
    TAnimation leader = Fade();
    leader.start(1000);
    TAnimation follower(0.0f, 10.0f, 500, AT_LINEAR);
    // Takes over the leader's begin time of 1000, so 1250 is halfway through the follower's own
    // 500 ms.
    follower.trackOtherAnimationTime(&leader).start();
    EXPECT_EQ(follower.beginTimestampMs(), 1000);
    EXPECT_FLOAT_EQ(follower.value(1250), 5.0f);
}

TEST(TAnimation, CustomCurve) {
    TAnimation a(0.0f, 10.0f, 100, AT_CUSTOM);
    // The function maps the position to a fraction of the range: at 100 ms it returns 0.5, which
    // gives 5 between 0 and 10.
    a.setCustomFunction([](const TAnimation&, float t) { return t * 0.5f; }).start(0);
    EXPECT_FLOAT_EQ(a.value(100), 5.0f);
}

}  // namespace
