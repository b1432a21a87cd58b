/*
 * Turns a timestamp into a value between two end points. value() gets the elapsed time for the
 * stored state, takes off the delays and divides by mDuration to get a position t; valueAt then
 * applies the limits and the curve and blends mFrom with mTo. No update per frame is needed, since
 * queries work from the stored begin time and the timestamp they are given, or Now() without one.
 * With mTracking set, elapsed time comes from another animation.
 */
#include "velk-sdl2/TAnimation.h"

#include <cmath>

#include "velk-sdl2/TClock.h"

namespace {

const double kPi = std::acos(-1.0);
// The exponential curves do not reach 0 by themselves; valueAt subtracts and divides by these two
// so that their ends land on 0 and 1.
const double kE5 = std::exp(-5.0);
const double kE10 = std::exp(-10.0);

float LinearCurve(const TAnimation&, float t) { return t; }

}  // namespace

TAnimation::TAnimation() : mTypeFunction(LinearCurve) {}

TAnimation::TAnimation(float from, float to, long duration, EAnimationType type) : TAnimation() {
    if (duration == 0) throw "TAnimation ERROR: Duration cannot be zero!";
    mFrom = from;
    mTo = to;
    mDuration = duration;
    mAnimationType = type;
}

TAnimation::TAnimation(const TAnimation& from, float to, long duration, EAnimationType type)
    : TAnimation(from.value(), to, duration, type) {}

TAnimation::TAnimation(float from, const TAnimation& to, long duration, EAnimationType type)
    : TAnimation(from, to.value(), duration, type) {}

TAnimation::TAnimation(const TAnimation& from, const TAnimation& to, long duration, EAnimationType type)
    : TAnimation(from.value(), to.value(), duration, type) {}

long TAnimation::Now() { return static_cast<long>(velk_sdl2::GetClock().GetTicks()); }

// ---------------------------------------------------------------- control

TAnimation& TAnimation::start() {
    // When tracking, mBeginTs is an offset into the other animation's time, so it is left alone
    // instead of being set to the clock.
    if (mTracking) {
        mState = ASTATE_RUNNING;
        return *this;
    }
    return start(Now());
}

TAnimation& TAnimation::start(long beginTimestampMs) {
    mBeginTs = beginTimestampMs;
    mState = ASTATE_RUNNING;
    return *this;
}

TAnimation& TAnimation::pause() { return pause(Now()); }

TAnimation& TAnimation::pause(long timestampMs) {
    // state() also reports a clamped animation past its end as completed, so a finished one is not
    // paused.
    if (state() == ASTATE_RUNNING) {
        mPausedTs = timestampMs;
        mState = ASTATE_PAUSED;
    }
    return *this;
}

TAnimation& TAnimation::resume() { return resume(Now()); }

TAnimation& TAnimation::resume(long timestampMs) {
    if (state() == ASTATE_PAUSED) {
        // Moves the begin by the length of the pause: begun at 1000, paused at 1400 and resumed at
        // 2000 gives a begin of 1600, and elapsed is 400 again.
        mBeginTs += timestampMs - mPausedTs;
        mPausedTs = 0;
        mState = ASTATE_RUNNING;
    }
    return *this;
}

TAnimation& TAnimation::reset() {
    mState = ASTATE_READY;
    return *this;
}

TAnimation& TAnimation::stop() {
    mState = ASTATE_COMPLETED;
    return *this;
}

TAnimation& TAnimation::setLimits(ELimits beforeStart, ELimits afterEnd) {
    mLimits[0] = beforeStart;
    mLimits[1] = afterEnd;
    return *this;
}

TAnimation& TAnimation::setReverse(bool reverse) {
    mReverse = reverse;
    return *this;
}

TAnimation& TAnimation::setAnimationType(EAnimationType type) {
    mAnimationType = type;
    return *this;
}

TAnimation& TAnimation::setDelay(long delayMs) {
    mDelay = delayMs;
    return *this;
}

TAnimation& TAnimation::setDuration(long durationMs) {
    mDuration = durationMs;
    return *this;
}

TAnimation& TAnimation::setCustomFunction(AnimationFunction function) {
    mTypeFunction = function ? std::move(function) : AnimationFunction(LinearCurve);
    return *this;
}

TAnimation& TAnimation::trackOtherAnimationTime(const TAnimation* other) {
    // The pointer is kept and followed by later queries, so other must outlive the tracking; null
    // ends it.
    mTracking = other;
    mBeginTs = 0;
    return *this;
}

TAnimation& TAnimation::updateAnimationPoints(float from, float to, long duration, long rescaleToTime) {
    const int64_t newDuration = duration != 0 ? duration : mDuration;
    if (rescaleToTime < 1) {
        // Back to ready: the new points do not move until start() is called again.
        reset();
    } else if (from != to) {
        // With equal end points every position gives the same value: there is
        // nothing to rescale, so the begin time stays.
        const float shown = value(rescaleToTime);
        const float position = inversolate(shown, from, to);
        const auto remaining = static_cast<int64_t>(std::llround((1.0 - position) * static_cast<double>(newDuration)));
        mBeginTs = mTracking ? mTracking->beginTimestampMs() - remaining : rescaleToTime - remaining;
    }
    mFrom = from;
    mTo = to;
    mDuration = newDuration;
    return *this;
}

// ---------------------------------------------------------------- queries

float TAnimation::value() const { return value(Now()); }

float TAnimation::value(long timestampMs) const {
    int64_t elapsed = 0;
    switch (mState) {
        case ASTATE_READY: elapsed = 0; break;
        case ASTATE_RUNNING: elapsed = elapsedMs(timestampMs); break;
        case ASTATE_PAUSED: elapsed = elapsedMs(static_cast<long>(mPausedTs)); break;
        case ASTATE_COMPLETED: elapsed = fullDuration(); break;
    }

    const int64_t full = fullDuration();
    if (full == 0) {
        elapsed = mDuration;
    } else if (elapsed > 0 && intervalElapsedMs(timestampMs) < mDelay) {
        elapsed = 0;  // in the delay at the start of a round
    } else {
        // With mDuration 1000, mDelay 200 and a fullDuration() of 1200, a running elapsed of 1500
        // becomes 1500 - 200 * 2 = 1100. That makes t 1.1, which a looping end limit turns into
        // 0.1: 100 ms of movement in the second round.
        elapsed -= mDelay * (elapsed / full + 1);  // the delays of every round begun so far
    }

    float t = mDuration == 0 ? 1.0f : static_cast<float>(elapsed) / static_cast<float>(mDuration);
    // Mirrored before the limits apply, so in reverse a time past the end falls under mLimits[0]:
    // 1.2 becomes -0.2.
    if (mReverse) t = 1.0f - t;
    return valueAt(t);
}

int TAnimation::intValue(long timestampMs) const { return static_cast<int>(std::lround(value(timestampMs))); }
int TAnimation::intValue() const { return intValue(Now()); }

float TAnimation::valueAt(float t) const {
    if (t < 0.0f) {
        if (mLimits[0] == LIMIT_CLAMP) t = 0.0f;
        else if (mLimits[0] == LIMIT_LOOP) t -= std::floor(t);
    }
    if (t > 1.0f && mLimits[1] == LIMIT_CLAMP) {
        t = 1.0f;
    } else if (t > 0.0f && mLimits[1] == LIMIT_LOOP) {
        t -= std::floor(t);
    }

    const double x = t;
    double r;
    // r is the share of mTo in the result, and not every curve takes it from 0 to 1. AT_COS,
    // AT_COS_2 and AT_EXP5_NEG fall from 1 to 0, so they start at mTo and end at mFrom. AT_SINE
    // starts and ends halfway, and AT_COS_FULL starts and ends at mTo.
    switch (mAnimationType) {
        case AT_SINE: r = (std::sin(kPi * x) + 1.0) / 2.0; break;
        case AT_COS: r = (std::cos(kPi * x) + 1.0) / 2.0; break;
        case AT_SINE_2: r = std::sin(kPi * x / 2.0); break;
        case AT_COS_2: r = std::cos(kPi * x / 2.0); break;
        case AT_COS_FULL: r = (std::cos(2.0 * kPi * x) + 1.0) / 2.0; break;
        case AT_QUAD: r = x * x; break;
        case AT_SQRT: r = std::sqrt(x); break;
        case AT_EXP5: r = (std::exp(5.0 * (x - 1.0)) - kE5) / (1.0 - kE5); break;
        case AT_EXP5_NEG: r = (std::exp(-5.0 * (x + 1.0)) - kE10) / (kE5 - kE10); break;
        case AT_CUSTOM: r = mTypeFunction(*this, t); break;
        default: r = x; break;
    }
    return mFrom + static_cast<float>(r) * (mTo - mFrom);
}

// Finds a t at which valueAt gives v: AT_QUAD from 0 to 100 with v 25 has r 0.25 and t 0.5. The
// end points must differ, or the division is by zero. AT_COS_FULL passes its values twice and
// yields the t in the first half; AT_CUSTOM is treated as linear.
float TAnimation::inversolate(float v, float from, float to) const {
    const double r = (static_cast<double>(v) - from) / (static_cast<double>(to) - from);
    double t;
    switch (mAnimationType) {
        case AT_SINE: t = std::asin(2.0 * r - 1.0) / kPi; break;
        case AT_COS: t = std::acos(2.0 * r - 1.0) / kPi; break;
        case AT_SINE_2: t = 2.0 * std::asin(r) / kPi; break;
        case AT_COS_2: t = 2.0 * std::acos(r) / kPi; break;
        case AT_COS_FULL: t = std::acos(2.0 * r - 1.0) / (2.0 * kPi); break;
        case AT_QUAD: t = std::sqrt(r); break;
        case AT_SQRT: t = r * r; break;
        case AT_EXP5: t = 1.0 + std::log(kE5 + r * (1.0 - kE5)) / 5.0; break;
        case AT_EXP5_NEG: t = -(1.0 + std::log(kE10 + r * (kE5 - kE10)) / 5.0); break;
        default: t = r; break;
    }
    return static_cast<float>(t);
}

EAnimationState TAnimation::state() const { return state(Now()); }

EAnimationState TAnimation::state(long timestampMs) const {
    // Completion is worked out here, not stored, and only for a clamped end; a looping animation
    // keeps running until a call such as stop() changes it. At exactly fullDuration() it still
    // counts as running.
    if (mState == ASTATE_RUNNING && mLimits[1] == LIMIT_CLAMP && elapsedMs(timestampMs) > fullDuration())
        return ASTATE_COMPLETED;
    return mState;
}

int64_t TAnimation::elapsedMs() const { return elapsedMs(Now()); }

int64_t TAnimation::elapsedMs(long timestampMs) const {
    if (mState == ASTATE_READY) return 0;
    if (mTracking) return mTracking->elapsedMs(static_cast<long>(timestampMs - mBeginTs));
    return timestampMs - mBeginTs;
}

int64_t TAnimation::intervalElapsedMs() const { return intervalElapsedMs(Now()); }

int64_t TAnimation::intervalElapsedMs(long timestampMs) const {
    const int64_t elapsed = elapsedMs(timestampMs);
    const int64_t full = fullDuration();
    return full == 0 ? elapsed : elapsed % full;
}

int64_t TAnimation::beginTimestampMs() const { return mTracking ? mTracking->beginTimestampMs() : mBeginTs; }

int64_t TAnimation::intervalBeginTimestampMs(long timestampMs) const {
    // Begun at 1000 with a full duration of 1200, a timestamp of 3500 is 100 ms into the third
    // round, which began at 3400.
    return timestampMs - intervalElapsedMs(timestampMs);
}
int64_t TAnimation::intervalEndTimestampMs(long timestampMs) const {
    return intervalBeginTimestampMs(timestampMs) + fullDuration();
}
int64_t TAnimation::intervalDelayTimestampMs(long timestampMs) const {
    return intervalBeginTimestampMs(timestampMs) + mDelay;
}

float TAnimation::interpolate(EAnimationType type, float from, float to, float t, ELimits beforeStart,
                              ELimits afterEnd) {
    // A temporary that goes straight to valueAt, so clock, delay and reverse play no part;
    // AT_CUSTOM gets the linear curve from the default constructor.
    TAnimation animation;
    animation.mFrom = from;
    animation.mTo = to;
    animation.mAnimationType = type;
    animation.setLimits(beforeStart, afterEnd);
    return animation.valueAt(t);
}
