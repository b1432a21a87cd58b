#pragma once
// A float that moves from one value to another over a duration along a curve,
// computed from time stamps (milliseconds of the tick clock). A plain value
// object: no thread or timer of its own; used on one thread by its owner (the
// component fades run on the draw thread). The forms without a time stamp
// read the clock seam, so tests move time without sleeping.

#include <cstdint>
#include <functional>

// A fixed underlying type: any int is a valid value (unknown ones act as AT_LINEAR).
enum EAnimationType : int {
    AT_LINEAR = 0,
    AT_SINE = 1,
    AT_COS = 2,
    AT_SINE_2 = 3,
    AT_COS_2 = 4,
    AT_COS_FULL = 5,
    AT_QUAD = 6,
    AT_SQRT = 7,
    AT_EXP5 = 8,
    AT_EXP5_NEG = 9,
    AT_CUSTOM = 10,
};

// What happens to positions outside 0..1.
enum ELimits { LIMIT_NONE = 0, LIMIT_CLAMP = 1, LIMIT_LOOP = 2 };

enum EAnimationState { ASTATE_READY = 0, ASTATE_RUNNING = 1, ASTATE_PAUSED = 2, ASTATE_COMPLETED = 3 };

class TAnimation;
using AnimationFunction = std::function<float(const TAnimation&, float)>;

class TAnimation {
public:
    TAnimation();
    // A duration of 0 throws "TAnimation ERROR: Duration cannot be zero!" (const char*).
    TAnimation(float from, float to, long duration, EAnimationType type);
    // Start or end value taken from the current value of another animation.
    TAnimation(const TAnimation& from, float to, long duration, EAnimationType type);
    TAnimation(float from, const TAnimation& to, long duration, EAnimationType type);
    TAnimation(const TAnimation& from, const TAnimation& to, long duration, EAnimationType type);
    TAnimation(const TAnimation&) = default;
    TAnimation& operator=(const TAnimation&) = default;

    // ---- control ----
    TAnimation& start();
    TAnimation& start(long beginTimestampMs);
    // Both act only when the animation is running (paused) at the current tick.
    TAnimation& pause();
    TAnimation& pause(long timestampMs);
    TAnimation& resume();
    TAnimation& resume(long timestampMs);
    TAnimation& reset();
    TAnimation& stop();
    TAnimation& setLimits(ELimits beforeStart, ELimits afterEnd);
    TAnimation& setReverse(bool reverse);
    TAnimation& setAnimationType(EAnimationType type);
    TAnimation& setDelay(long delayMs);
    // 0 is accepted here: every position is then 1.
    TAnimation& setDuration(long durationMs);
    TAnimation& setCustomFunction(AnimationFunction function);
    // Follows another animation's clock (not owned); the begin becomes an offset.
    TAnimation& trackOtherAnimationTime(const TAnimation* other);
    // New end points, keeping the value shown at rescaleToTime (below 1: reset).
    TAnimation& updateAnimationPoints(float from, float to, long duration, long rescaleToTime);

    // ---- queries ----
    float value(long timestampMs) const;
    float value() const;
    int intValue(long timestampMs) const;
    int intValue() const;
    // The curve at position t after the limits.
    float valueAt(float t) const;
    // A running clamped animation past its full duration reports completed.
    EAnimationState state(long timestampMs) const;
    EAnimationState state() const;
    int64_t elapsedMs(long timestampMs) const;
    int64_t elapsedMs() const;
    int64_t fullDuration() const { return mDuration + mDelay; }
    int64_t intervalElapsedMs(long timestampMs) const;
    int64_t intervalElapsedMs() const;
    int64_t beginTimestampMs() const;
    int64_t endTimestampMs() const { return beginTimestampMs() + fullDuration(); }
    int64_t delayTimestampMs() const { return beginTimestampMs() + mDelay; }
    int64_t intervalBeginTimestampMs(long timestampMs) const;
    int64_t intervalEndTimestampMs(long timestampMs) const;
    int64_t intervalDelayTimestampMs(long timestampMs) const;
    float from() const { return mFrom; }
    float to() const { return mTo; }
    int64_t duration() const { return mDuration; }
    int64_t delay() const { return mDelay; }
    bool reverse() const { return mReverse; }

    static float interpolate(EAnimationType type, float from, float to, float t, ELimits beforeStart,
                             ELimits afterEnd);

private:
    static long Now();
    // The position at which the curve gives value v between from and to.
    float inversolate(float v, float from, float to) const;

    ELimits mLimits[2] = {LIMIT_CLAMP, LIMIT_CLAMP};  // before the start, after the end
    float mFrom = 0.0f;
    float mTo = 1.0f;
    int64_t mBeginTs = 0;
    int64_t mDuration = 1000;
    int64_t mDelay = 0;
    int64_t mPausedTs = 0;
    bool mReverse = false;
    AnimationFunction mTypeFunction;
    EAnimationType mAnimationType = AT_LINEAR;
    EAnimationState mState = ASTATE_READY;
    const TAnimation* mTracking = nullptr;
};
