#pragma once
// Ends an application run that would otherwise hang, so a fault fails the
// test instead of waiting for the test runner's time limit.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/WaitFor.h"
#include "velk-sdl2/TApplication.h"

namespace velk_test {

// Calls onExpired on a thread of its own when the scope has not ended
// within limit (written for the normal build on a quiet machine, and
// scaled as velk_test::Scaled's).
class ScopeDeadline {
public:
    ScopeDeadline(std::chrono::seconds limit, std::function<void()> onExpired)
        : mThread([this, limit = Scaled(limit), onExpired = std::move(onExpired)] {
              std::unique_lock<std::mutex> lock(mMutex);
              if (!mDone.wait_for(lock, limit, [this] { return mStop; })) onExpired();
          }) {}
    ~ScopeDeadline() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mDone.notify_all();
        mThread.join();
    }
    ScopeDeadline(const ScopeDeadline&) = delete;
    ScopeDeadline& operator=(const ScopeDeadline&) = delete;

private:
    std::mutex mMutex;  // guards mStop
    std::condition_variable mDone;
    bool mStop = false;
    std::thread mThread;
};

// Ends the test program with a message when its scope does not end within
// limit: for hangs no termination can undo (a deadlock in shutdown), so the
// test fails at once instead of at the test runner's time limit.
class HangWatchdog {
public:
    HangWatchdog(std::chrono::seconds limit, std::string what)
        : mDeadline(limit, [what = std::move(what), limit] {
              std::fprintf(stderr, "HANG: %s did not end within %lld s\n", what.c_str(),
                           static_cast<long long>(limit.count() * Slowdown()));
              std::_Exit(3);
          }) {}

private:
    ScopeDeadline mDeadline;
};

}  // namespace velk_test

// Terminates the application (immediately) when its run takes longer than
// limit (scaled); Fired tells the test.
class RunGuard {
public:
    explicit RunGuard(velk_sdl2::TApplication& app, std::chrono::seconds limit = std::chrono::seconds(20))
        : mDeadline(limit, [&app, this] {
              mFired = true;
              app.terminate(velk_sdl2::DEFAULT, false);
          }) {}
    // The limit was reached and the guard ended the run.
    bool Fired() const { return mFired; }

private:
    std::atomic<bool> mFired{false};
    velk_test::ScopeDeadline mDeadline;  // last: it may still call into mFired until it ends
};
