#include "velk-sdl2/TLoopPacer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/StdoutCapture.h"
#include "tests/support/WaitFor.h"

namespace {

std::atomic<int> gSignals{0};
void CountSignal(int) { gSignals.fetch_add(1); }

// A stop by SIGTERM interrupts the main loop's pacing sleep: that is no
// failure (no line), and the rest of the sleep is still slept.
TEST(NanoSleepMsTest, ASignalDuringTheSleepIsNoFailure) {
    struct sigaction count = {};
    struct sigaction saved = {};
    count.sa_handler = CountSignal;
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &count, &saved), 0);
    constexpr Uint32 kSleepMs = 300;
    std::atomic<bool> sleeping{false}, done{false};
    std::chrono::steady_clock::duration slept{};
    velk_test::StdoutCapture capture;
    std::thread sleeper([&] {
        sleeping = true;
        const auto start = std::chrono::steady_clock::now();
        velk_sdl2::NanoSleepMs(kSleepMs);
        slept = std::chrono::steady_clock::now() - start;
        done = true;
    });
    ASSERT_TRUE(velk_test::WaitFor([&] { return sleeping.load(); }, velk_test::Scaled(std::chrono::seconds(10))));
    gSignals = 0;
    // Signals all through the sleep, until it ended.
    while (!done) {
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sleeper.join();
    const std::string out = capture.Take();
    sigaction(SIGUSR1, &saved, nullptr);
    EXPECT_GE(gSignals.load(), 1);
    EXPECT_EQ(out.find("Nano sleep system call failed!"), std::string::npos) << out;
    EXPECT_GE(slept, std::chrono::milliseconds(kSleepMs));
}

}  // namespace
