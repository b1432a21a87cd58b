// Presentation of the video element: which picture is shown when, the texture
// upload, drawing with crop margins, the pause point, the end-of-file and
// loop hand-off with the reader, the speed actions and the zoom. Draw thread,
// except the speed handlers (main loop).

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "components/TVideoControl2.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "velk-sdl2/MyUtilsTime.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/logman.h"

using velk_sdl2::TMutexLock;

namespace {

std::atomic<Uint64 (*)()> gTestCounter{nullptr};
std::atomic<Uint64> gTestFrequency{1000};

// Late pictures are skipped once a pass is this far behind their time.
constexpr Sint64 kLateNs = 40'000'000;
// A pass this long after the previous one or longer advances a clip's clock
// by this much: a slow draw thread plays the clip slower (and says so), and a
// stall does not jump it.
constexpr Uint64 kStallMs = 100;
// A pass this long after the previous one: the display was held (loading,
// hidden), not slow; it counts nowhere in the clip's rate.
constexpr Uint64 kHeldNs = 1'000'000'000;
constexpr Sint64 kNsPerSecond = 1'000'000'000;

// Counter ticks in nanoseconds, exactly (no product that could overflow).
Uint64 TicksToNs(Uint64 ticks, Uint64 frequency) {
    return ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
}

Sint64 SecondsToNs(double seconds) {
    return std::llround(seconds * kNsPerSecond);
}

// A clip's file name without its folder, as its log lines name it.
std::string ShortName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void TVideoControl2::TEST_SetPerformanceCounter(Uint64 (*counter)(), Uint64 frequency) {
    gTestFrequency = frequency ? frequency : 1;
    gTestCounter = counter;
}

Uint64 TVideoControl2::PerformanceCounter() const {
    Uint64 (*counter)() = gTestCounter;
    return counter ? counter() : SDL_GetPerformanceCounter();
}

Uint64 TVideoControl2::PerformanceFrequency() const {
    return gTestCounter.load() ? gTestFrequency.load() : SDL_GetPerformanceFrequency();
}

void TVideoControl2::onShow() {
    if (!mDisableAudio) UpdateAudio();
    mElapsedMs = 0;
    mRoundStartMs = 0;
    mVideoPlaying = false;
    mAudioTimeFromApp = 0;
    mFramesShow = 0;
    mTaskDelay = 0;
    mPrevTaskDelay = PerformanceCounter();
}

void TVideoControl2::UpdateAudio() {
    // Audio is decoded but never played: the queue only needs emptying.
    if (!isVisible() || mDisableAudio || !mVideoPlaying || mIsSeeking || mAudioStreamId <= 0) return;
    TMutexLock lock(mpMutex);
    while (!mPrimaryAudioBuffer.empty()) {
        delete mPrimaryAudioBuffer.front();
        mPrimaryAudioBuffer.pop_front();
    }
}

void TVideoControl2::FlushBuffers() {
    ClearQueues(false);
}

double TVideoControl2::synchronize_video(AVFrame* src_frame, double pts) {
    // mVideoClock is the time expected of this picture: the previous one's
    // plus the frame interval (0 for the first of a round).
    double t = mVideoClock;
    if (!std::isnan(pts)) {
        t = pts + mTimeShift;
        // A first picture far from zero, a step back, or a step forward past
        // the no-sync threshold starts a new time line where the clip stands:
        // the clip goes on instead of waiting for that time or skipping to
        // it. A shorter step forward holds the previous picture that long.
        const bool first = std::isnan(mPreviousTime);
        const bool newLine = first ? std::fabs(t - mVideoClock) > kTimeJumpSeconds
                                   : t <= mPreviousTime || t - mPreviousTime > kNoSyncSeconds;
        if (newLine) {
            mTimeShift += mVideoClock - t;
            t = mVideoClock;
        }
    }
    mPreviousTime = t;
    mVideoClock = t + mFrameInterval * (1.0 + 0.5 * src_frame->repeat_pict);
    const int fps = mFrameRate;
    if (mFasterVideo && fps > 0) t = t * (1000.0 / mFastFrameRate) / (1000.0 / fps);
    return t;
}

void TVideoControl2::PauseOn(Uint32 time, Uint32 length) {
    const int fps = mFrameRate;
    if (mFasterVideo && fps > 0)
        mPauseInTime = static_cast<Uint32>(time * (1000.0 / mFastFrameRate) / (1000.0 / fps));
    else
        mPauseInTime = time;
    mPausePicture = -1;
    mPauseLength = length;
    mPauseSet = true;
}

void TVideoControl2::PauseOnPicture(int picture, Uint32 length) {
    mPausePicture = picture;
    mPauseInTime = 0xFFFFFFFFu;
    mPauseLength = length;
    mPauseSet = true;
}

void TVideoControl2::PauseOff() {
    mPausePicture = -1;
    mPauseSet = false;
    mPauseInTime = 0xFFFFFFFFu;
    mPauseLength = 0;
    mPauseLastTime = 0;
}

void TVideoControl2::_SlowDown(int diff_ms) {
    TMutexLock lock(mpMutex);
    const int fps = mFrameRate;
    if (fps > 0) mSlowDownCount = static_cast<int>(diff_ms / (1000.0 / fps)) - 1;
}

void TVideoControl2::_SpeedUp(int diff_ms) {
    TMutexLock lock(mpMutex);
    const int fps = mFrameRate;
    if (fps > 0) mSpeedUpCount = static_cast<int>(diff_ms / (1000.0 / fps)) - 1;
}

void TVideoControl2::CropVideo(int top, int bottom, int left, int right) {
    mCropTop = top;
    mCropBottom = bottom;
    mCropLeft = left;
    mCropRight = right;
}

bool TVideoControl2::UploadPicture(const AVFrame* frame, const PictureSource& source) {
    if (!Uploadable(frame, true)) return false;
    // The texture takes each picture's size: at most the element's, so
    // making it again (the margins changed) costs little.
    if (!mpTargetTexture || mSrcRect.w != frame->width || mSrcRect.h != frame->height) {
        SDL_Renderer* renderer = GetRenderer();
        if (!renderer) return false;
        if (mpTargetTexture) SDL_DestroyTexture(mpTargetTexture);
        mpTargetTexture =
            SDL_CreateTexture(renderer, SDL_PIXELFORMAT_YV12, SDL_TEXTUREACCESS_STREAMING, frame->width, frame->height);
        if (!mpTargetTexture) return false;
        setSrcRect({0, 0, frame->width, frame->height});
        SDL_SetTextureBlendMode(mpTargetTexture, SDL_BLENDMODE_NONE);
    }
    if (SDL_UpdateYUVTexture(mpTargetTexture, nullptr, frame->data[0], frame->linesize[0], frame->data[1],
                             frame->linesize[1], frame->data[2], frame->linesize[2]) != 0)
        return false;
    mShownSource = source;
    ++mPicturesShown;
    return true;
}

std::optional<SDL_Rect> TVideoControl2::ShownPart() const {
    const PictureSource& held = mShownSource;
    const long long left = std::max(0, mCropLeft.load()), right = std::max(0, mCropRight.load());
    const long long top = std::max(0, mCropTop.load()), bottom = std::max(0, mCropBottom.load());
    if (held.w <= 0 || held.h <= 0 || left + right >= held.width || top + bottom >= held.height) return std::nullopt;
    const long long width = held.width - left - right, height = held.height - top - bottom;
    if (left == held.x && top == held.y && width == held.w && height == held.h) return mSrcRect;
    // A picture made before the margins changed: their part of it, in the
    // texture's pixels (the texture holds the picture's part at its own size).
    const double scaleX = static_cast<double>(mSrcRect.w) / held.w, scaleY = static_cast<double>(mSrcRect.h) / held.h;
    const auto at = [](double value, int limit) {
        return static_cast<int>(std::clamp<long long>(std::llround(value), 0, limit));
    };
    const int x0 = at((left - held.x) * scaleX, mSrcRect.w), x1 = at((left + width - held.x) * scaleX, mSrcRect.w);
    const int y0 = at((top - held.y) * scaleY, mSrcRect.h), y1 = at((top + height - held.y) * scaleY, mSrcRect.h);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return SDL_Rect{x0, y0, x1 - x0, y1 - y0};
}

void TVideoControl2::ReportPictures() {
    const Uint64 now = velk_sdl2::GetClock().GetTicks();
    if (!mReportStarted) {
        mReportStarted = true;
        mReportedAt = now;
        return;
    }
    if (now - mReportedAt < kPictureReportMs) return;
    const Uint64 decoded = mPicturesDecoded, shown = mPicturesShown;
    if (decoded != mReportedDecoded)
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_PLAIN, 0, "[AVI] %s: %llu pictures shown of %llu decoded in %u ms",
                                    mName.c_str(), static_cast<unsigned long long>(shown - mReportedShown),
                                    static_cast<unsigned long long>(decoded - mReportedDecoded),
                                    static_cast<unsigned>(now - mReportedAt));
    mReportedDecoded = decoded;
    mReportedShown = shown;
    mReportedAt = now;
}

void TVideoControl2::UpdateGraphics() {
    const Uint64 passStart = SDL_GetPerformanceCounter();
    ReportPictures();
    const Uint64 now = PerformanceCounter();
    // The whole interval, to the nanosecond: cutting each pass to whole
    // milliseconds would slow the clock by the pass rate.
    mTaskDelayNs = TicksToNs(now - mPrevTaskDelay, PerformanceFrequency());
    mTaskDelay = mTaskDelayNs / 1'000'000;
    mPrevTaskDelay = now;
    struct PassTimer {
        TVideoControl2* self;
        Uint64 start;
        ~PassTimer() {
            const Uint64 spent = TicksToNs(SDL_GetPerformanceCounter() - start, SDL_GetPerformanceFrequency());
            self->mLongestPassNs = std::max(self->mLongestPassNs, spent);
        }
    } timer{this, passStart};

    if (!isVisible() || !mpMutex) return;

    try {
        if (mStreamingVideo) PresentStream();
        else PresentFile();
    } catch (...) {
        // A failed pass shows nothing; the next one tries again.
    }
}

void TVideoControl2::PresentStream() {
    // Never wait for the reader: it may be inside a network read.
    if (SDL_TryLockMutex(mpMutex) != 0) return;
    if (mpFrame && mpFrame->data[0]) {
        if (UploadPicture(mpFrame, mFrameSource)) {
            mShownStreamRun = mStreamRun;
            MarkRectChanged();
        }
        av_frame_unref(mpFrame);
    }
    SDL_UnlockMutex(mpMutex);
}

void TVideoControl2::PresentFile() {
    // The pictures come through their own queue: nothing here waits for
    // the reader, whatever it is decoding.
    const velk_sdl2::TClock& clock = velk_sdl2::GetClock();

    if (mPauseSet && mPauseLastTime == 0 &&
        MyUtils::CompareTimes(static_cast<Uint32>(mElapsedMs), mPauseInTime, 100))
        mPauseLastTime = clock.GetTicks();
    if (mPauseLastTime != 0 && !MyUtils::IsTime(mPauseLastTime, mPauseLength, false)) {
        mIsPaused = true;
        return;
    }
    mIsPaused = false;
    if (mIsSeeking) return;

    const bool wasPlaying = mVideoPlaying;
    const std::optional<double> front = mPictures.Time(0);
    Uint64 advancedNs = 0;  // how far the clip's clock moves in this pass
    if (front) {
        const bool starting = !mVideoPlaying;
        if (starting) {
            mVideoPlaying = true;
            mPauseLastTime = 0;
            mShownPicture = -1;
            mAudioTimeFromApp = 0;
            mAudioTimer = clock.GetTicks();
            mTestShowOnce = true;
            velk_sdl2::logman::WriteLog(velk_sdl2::LT_PLAIN, 0, "[AVI] Start playing video %s",
                                        ShortName(mFilename).c_str());
        } else {
            advancedNs = std::min<Uint64>(mTaskDelayNs, kStallMs * 1'000'000);
            mClockNs += static_cast<Sint64>(advancedNs);
        }
        Sint64 due = SecondsToNs(*front);
        // A fresh clock starts at the first picture's time, and a picture
        // more than a second behind the clock (a reader far behind) or past
        // the no-sync threshold ahead of it brings the clock to it. Otherwise
        // the clock runs with the passes and a picture waits for its time,
        // a held one too: the frame loop may pass far more often than the
        // clip's rate.
        const Sint64 ahead = due - mClockNs;
        if (starting || ahead < -SecondsToNs(kTimeJumpSeconds) || ahead > SecondsToNs(kNoSyncSeconds))
            mClockNs = due;
        // Late pictures are skipped while the next one is due too, but never
        // the picture a pause waits for: a slow pass still stops on it.
        const bool pauseAhead =
            mPauseSet && mPausePicture >= 0 && mPauseLastTime == 0 && mShownPicture < mPausePicture;
        for (std::optional<double> next; mClockNs - due >= kLateNs && (next = mPictures.Time(1)) &&
                                         SecondsToNs(*next) <= mClockNs &&
                                         !(pauseAhead && mPictures.Number(0).value_or(0) >= mPausePicture);) {
            mPictures.Pop();
            ++mPicturesSkipped;
            due = SecondsToNs(*next);
        }
        if (due <= mClockNs) {
            mWasSeeking = false;
            const std::unique_ptr<VideoData> picture = mPictures.Pop();
            if (UploadPicture(picture->frame, picture->source)) MarkRectChanged();
            // A picture pause holds from the pass that shows its picture (or
            // the first one past it, when the round began beyond it).
            if (mPauseSet && mPausePicture >= 0 && mPauseLastTime == 0 && mShownPicture < mPausePicture &&
                picture->number >= mPausePicture)
                mPauseLastTime = std::max<Uint64>(1, clock.GetTicks());
            mShownPicture = picture->number;
        }
        mElapsedMs = static_cast<int>(std::clamp<Sint64>(mClockNs / 1'000'000, INT_MIN, INT_MAX));
        if (starting) mRoundStartMs = mElapsedMs;
    }

    // The reader sets the end after its last picture is queued, and clears
    // it with the hand-off flag under the same lock: the flag is never left
    // set from a round that has already started again.
    TMutexLock lock(mpMutex);
    // A pass without a picture after the reader's end is the clip ending,
    // not falling behind; one with a picture counts however it was decoded
    // (a clip decoded whole ahead too).
    NoteClipRate(wasPlaying && (front.has_value() || !mLoadFinished), advancedNs);
    if (mLoadFinished && mPictures.Count() == 0) {
        if (mLoopVideo) {
            FlushBuffers();
            mLoopAgain = true;
            WakeReader();
        } else {
            // The clip ended: its rate over the whole of it.
            SayClipRate();
            if (mAutoHide) Hide();
        }
        mVideoPlaying = false;
    }
}

void TVideoControl2::NoteClipRate(bool counting, Uint64 advancedNs) {
    // Measured by the clip's own clock against the passes' time: a pass
    // without a picture holds the clock (the reader is behind), a slow pass
    // moves it less than its interval (the draw thread is).
    if (counting && mTaskDelayNs < kHeldNs) {
        mRatePlayedNs += advancedNs;
        mRateWindowNs += mTaskDelayNs;
    }
    if (mRateWindowNs >= kRateLinesNs) SayClipRate();
}

void TVideoControl2::SayClipRate() {
    // Within 5 % of its rate is its rate; a window too short to tell says nothing.
    if (mRateWindowNs >= kRateLeastNs && mRatePlayedNs * 20 < mRateWindowNs * 19)
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_WARN, 0,
                                    "[AVI] %s: the clip plays at %d %% of its rate: its pictures take longer to "
                                    "decode than to show",
                                    ShortName(mFilename).c_str(), static_cast<int>(mRatePlayedNs * 100 / mRateWindowNs));
    mRatePlayedNs = mRateWindowNs = 0;
}

void TVideoControl2::drawLogic() {
    UpdateGraphics();
    mPresentedThisPass = true;
    // A lost or returning camera changes what the area shows even when no new
    // picture arrives: the frozen picture must go at once.
    const bool live = !mStreamingVideo || (mStreamState == StreamState::Playing && mShownStreamRun == mStreamRun);
    if (live != mDrawnLive) {
        mDrawnLive = live;
        MarkRectChanged();
    }
    TGuiComponent::drawLogic();
}

void TVideoControl2::draw() {
    SDL_Renderer* renderer = GetRenderer();
    if (!renderer || !isVisible()) return;
    // Drawn without the frame loop's logic pass (a composed layer, a test):
    // the presentation pass runs here.
    if (!mPresentedThisPass) UpdateGraphics();
    mPresentedThisPass = false;
    if (!mpTargetTexture) return;
    // A stream's picture is drawn only while it is live and of this run: a
    // lost camera leaves the area to what lies behind it, not a frozen picture.
    const bool live = !mStreamingVideo || (mStreamState == StreamState::Playing && mShownStreamRun == mStreamRun);
    try {
        int px = 0, py = 0;
        if (mpParent) {
            px = mpParent->getX();
            py = mpParent->getY();
            if (mPrevX == INT_MIN) mPrevX = px;
            if (mPrevY == INT_MIN) mPrevY = py;
            mDestRect.x += px - mPrevX;
            mDestRect.y += py - mPrevY;
        }
        // The margins cut the decoded picture; the reader cut its pictures
        // by them already, unless they changed since.
        const std::optional<SDL_Rect> source = ShownPart();
        if (live && source) SDL_RenderCopy(renderer, mpTargetTexture, &*source, &mDestRect);
        mPrevX = px;
        mPrevY = py;
    } catch (...) {
    }
}

void TVideoControl2::SetExtendedSize(int ex, int ey, int ew, int eh) {
    mExtendedRect = {ex, ey, ew, eh};
    // ceil(0.5 + q) of the truncated quotient q is q + 1.
    mMoveLeft = (getX() - ex) / mKoraki + 1;
    mMoveRight = (ew - getWidth()) / mKoraki + 1;
    mMoveTop = (getY() - ey) / mKoraki + 1;
    mMoveBottom = (eh - getHeight()) / mKoraki + 1;
}

void TVideoControl2::resize() {
    const SDL_Rect& target = mIsFullscreen ? mExtendedRect : mStartRect;
    const int sign = mIsFullscreen ? 1 : -1;
    // Towards the target by one step, never past it.
    const auto step = [sign](int value, int goal, int move, bool growing) {
        const int next = growing ? value + sign * move : value - sign * move;
        const bool beyond = growing == (sign > 0) ? next > goal : next < goal;
        return beyond ? goal : next;
    };
    if (mIsFullscreen ? getX() > target.x : getX() < target.x) setX(step(getX(), target.x, mMoveLeft, false));
    if (mIsFullscreen ? getY() > target.y : getY() < target.y) setY(step(getY(), target.y, mMoveTop, false));
    if (mIsFullscreen ? getWidth() < target.w : getWidth() > target.w)
        setWidth(step(getWidth(), target.w, mMoveRight, true));
    if (mIsFullscreen ? getHeight() < target.h : getHeight() > target.h)
        setHeight(step(getHeight(), target.h, mMoveBottom, true));
}
