#pragma once
// A value the screen waits for while it is wanted, read away from the owner's
// thread: each attempt runs where runAway puts it (the database thread) and
// is bounded by boundMs; one that fails, cannot start or runs past its bound
// is asked again pauseMs later, for as long as the value is wanted. What an
// attempt given up brings later is dropped, and so is what any attempt
// brings after Stop. The jackpot win's amount is read so while its screen
// stands (TGameFollower).
//
// Threads: Start, Poll and Stop on the owner's thread only (the layout's draw
// thread); an attempt shares only its TAttempt with the thread that runs it.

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
    // attempt that failed or ran past its bound is asked again after the pause.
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
        if (!outcome && now - mStartedAt <= mBoundMs) return mValue;
        mAttempt.reset();  // done, or given up: what it brings later is dropped
        if (outcome && *outcome) {
            mValue = std::move(*outcome);
        } else {
            ++mFailed;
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
    // Attempts that failed or came late since Start.
    int Failed() const { return mFailed; }

private:
    // One attempt: written once by the thread that runs it, taken by Poll.
    struct TAttempt {
        std::mutex Mutex;
        std::optional<std::optional<T>> Outcome;  // guarded by Mutex
    };
    void Attempt() {
        auto attempt = std::make_shared<TAttempt>();
        mAttempt = attempt;
        mStartedAt = velk_sdl2::GetClock().GetTicks();
        const bool started = mRunAway && mRunAway([attempt, read = mRead] {
            std::optional<T> value = read ? read() : std::nullopt;
            std::lock_guard<std::mutex> lock(attempt->Mutex);
            attempt->Outcome = std::move(value);
        });
        if (!started) {
            std::lock_guard<std::mutex> lock(attempt->Mutex);
            attempt->Outcome = std::optional<T>{};
        }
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
    int mFailed = 0;
};
