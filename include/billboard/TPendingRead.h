#pragma once
// A value the screen waits for while it is wanted, read away from the owner's
// thread: each attempt runs where runAway puts it (the database thread), one
// at a time. One that fails, cannot start or is dropped unrun by the thread
// that was to run it is asked again pauseMs later, for as long as the value
// is wanted. One that runs past boundMs counts as late, once, and is not
// given up: the next attempt starts only when it ended, and what it brings
// while the value is wanted is taken (the thread that runs it bounds it: the
// database worker cancels a call at its own bound). What any attempt brings
// after Stop is dropped. The jackpot win's amount is read so while its
// screen stands (TGameFollower).
//
// Threads: Start, Poll and Stop on the owner's thread only (the layout's draw
// thread); an attempt shares only its TAttempt with the thread that runs it
// (or drops it).

#include <SDL_stdinc.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velk-sdl2/TClock.h"

template <typename T>
class TPendingRead {
public:
    // The read itself: the value, or nothing when it failed or came late.
    using TRead = std::function<std::optional<T>()>;
    // Runs work on another thread, once; false when it cannot be started.
    using TRunAway = std::function<bool(std::function<void()> work)>;

    TPendingRead(Uint32 boundMs, Uint32 pauseMs) : mBoundMs(boundMs), mPauseMs(pauseMs) {}
    TPendingRead(const TPendingRead&) = delete;
    TPendingRead& operator=(const TPendingRead&) = delete;

    // The value is wanted from now on: the first attempt starts at once.
    // What was read or under way before is dropped.
    void Start(TRead read, TRunAway runAway) {
        mRead = std::move(read);
        mRunAway = std::move(runAway);
        mValue.reset();
        mWanted = true;
        mFailed = 0;
        Attempt();
    }
    // The value once it came (kept until Stop); empty while it has not. An
    // attempt that failed is asked again after the pause.
    const std::optional<T>& Poll() {
        if (!mWanted || mValue) return mValue;
        const Uint64 now = velk_sdl2::GetClock().GetTicks();
        if (!mAttempt) {
            if (now >= mRetryAt) Attempt();
            return mValue;
        }
        std::optional<std::optional<T>> outcome;
        {
            std::lock_guard<std::mutex> lock(mAttempt->Mutex);
            outcome = std::move(mAttempt->Outcome);
        }
        if (!outcome) {
            if (!mLate && now - mStartedAt > mBoundMs) {
                mLate = true;
                ++mFailed;
            }
            return mValue;
        }
        mAttempt.reset();
        if (*outcome) {
            mValue = std::move(*outcome);
        } else {
            if (!mLate) ++mFailed;
            mRetryAt = now + mPauseMs;
        }
        return mValue;
    }
    // Not wanted any more; what is under way is dropped. True when the value
    // had not come.
    bool Stop() {
        const bool missed = mWanted && !mValue;
        mWanted = false;
        mAttempt.reset();
        mValue.reset();
        return missed;
    }
    bool Wanted() const { return mWanted; }
    // Attempts that failed or ran past the bound since Start.
    int Failed() const { return mFailed; }

private:
    // One attempt: ended once, by the thread that runs it (or by the last
    // copy of its work, when that goes unrun); its outcome taken by Poll.
    struct TAttempt {
        std::mutex Mutex;
        std::optional<std::optional<T>> Outcome;  // guarded by Mutex
        void End(std::optional<T> value) {
            std::lock_guard<std::mutex> lock(Mutex);
            if (!Outcome) Outcome = std::move(value);
        }
    };
    // Ends its attempt without a value when the work goes unrun (a thread
    // that drops its work unrun deletes it); shared by the work's copies.
    struct TUnrun {
        explicit TUnrun(std::shared_ptr<TAttempt> attempt) : Attempt(std::move(attempt)) {}
        ~TUnrun() { Attempt->End(std::nullopt); }
        TUnrun(const TUnrun&) = delete;
        TUnrun& operator=(const TUnrun&) = delete;
        const std::shared_ptr<TAttempt> Attempt;
    };
    void Attempt() {
        auto attempt = std::make_shared<TAttempt>();
        mAttempt = attempt;
        mStartedAt = velk_sdl2::GetClock().GetTicks();
        mLate = false;
        auto unrun = std::make_shared<TUnrun>(attempt);
        const bool started =
            mRunAway && mRunAway([unrun, read = mRead] { unrun->Attempt->End(read ? read() : std::nullopt); });
        if (!started) attempt->End(std::nullopt);
    }

    // ---- Constant after construction ----
    const Uint32 mBoundMs, mPauseMs;
    // ---- The owner's thread only ----
    TRead mRead;
    TRunAway mRunAway;
    bool mWanted = false;
    std::optional<T> mValue;
    std::shared_ptr<TAttempt> mAttempt;  // the attempt under way
    Uint64 mStartedAt = 0, mRetryAt = 0;
    bool mLate = false;  // ... ran past the bound (counted in mFailed)
    int mFailed = 0;
};
