#pragma once
// Ends an application run that would otherwise hang, so a fault fails the
// test instead of waiting for the test runner's time limit.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "velk-sdl2/TApplication.h"

class RunGuard {
public:
    explicit RunGuard(velk_sdl2::TApplication& app, std::chrono::seconds limit = std::chrono::seconds(20))
        : mThread([&app, limit, this] {
              std::unique_lock<std::mutex> lock(mMutex);
              if (!mDone.wait_for(lock, limit, [this] { return mStop; })) {
                  mFired = true;
                  app.terminate(velk_sdl2::DEFAULT, false);
              }
          }) {}
    ~RunGuard() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mDone.notify_all();
        mThread.join();
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    // The limit was reached and the guard ended the run.
    bool Fired() const { return mFired; }

private:
    std::mutex mMutex;  // guards mStop
    std::condition_variable mDone;
    bool mStop = false;
    std::atomic<bool> mFired{false};
    std::thread mThread;
};
