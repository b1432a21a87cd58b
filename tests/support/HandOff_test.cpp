// The harness's hand-off on the framework's own draw queue: a call whose
// waiter gave up before the draw thread took it never runs (what it reads
// may be gone by then), and a call the draw thread had begun is waited for.

#include "tests/support/HandOff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "tests/support/RunGuard.h"
#include "tests/support/TestApplication.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/TPlatform.h"

using velk_sdl2::TApplication;
using velk_test::Latch;
using velk_test::WaitFor;
using namespace std::chrono_literals;

TEST(HandOff, AGivenUpCallNeverRunsAndABegunOneIsWaitedFor) {
    velk_sdl2::TEST_RecordingPlatform platform;
    TestApp app;
    // One frame, when asked, stops before it runs the queued calls.
    std::atomic<bool> holdFrame{false};
    Latch frameHeld, releaseFrame;
    TestGui* gui = StartTestGUI(app, [&](TestGui& g) {
        g.OnDrawLocked = [&] {
            if (!holdFrame.exchange(false)) return;
            frameHeld.CountDown();
            releaseFrame.Wait(10s);
        };
    });
    ASSERT_NE(gui, nullptr);
    const auto post = [&app](std::function<void()> call) { app.DeferToDraw(std::move(call), false); };

    std::optional<int> givenUp, begun;
    // The starting values make an early return from drive fail the test: drainedSince and
    // endedFirst start false and returnedEarly starts true, each the opposite of what is expected
    // at the end.
    std::atomic<bool> givenUpRan{false}, drainedSince{false}, returnedEarly{true}, endedFirst{false};
    std::atomic<bool> driven{false};
    const auto drive = [&] {
        if (!WaitFor([&] { return app.status() == TApplication::APP_RUNNING; }, 10s)) return;
        holdFrame = true;
        if (!frameHeld.Wait(5s)) return;
        // The draw thread is held inside a frame, so it cannot take the queued call before the 20
        // ms deadline. The call is still queued then, gets cancelled, and the result is empty.
        givenUp = velk_test::CallHandedOff<int>(
            post,
            [&] {
                givenUpRan = true;
                return 1;
            },
            20ms);
        releaseFrame.CountDown();
        const int frames = gui->Frames;
        // The count was read after the release, so three further frames mean the queue has been
        // run since. Without that proof, givenUpRan staying false could just mean that the draw
        // thread had not got there yet.
        drainedSince = WaitFor([&] { return gui->Frames >= frames + 3; }, 5s);

        Latch started, finish;
        std::atomic<bool> ended{false}, returned{false};
        std::thread waiter([&] {
            begun = velk_test::CallHandedOff<int>(
                post,
                [&] {
                    started.CountDown();
                    finish.Wait(10s);
                    ended = true;
                    return 2;
                },
                20ms);
            endedFirst = ended.load();
            returned = true;
        });
        // The call is held open well past its 20 ms deadline, so a waiter that left at the
        // deadline would show up here. Timing out, and so false, is the expected outcome.
        if (started.Wait(5s)) returnedEarly = WaitFor([&] { return returned.load(); }, 100ms);
        finish.CountDown();
        waiter.join();
    };
    std::thread driver([&] {
        drive();
        // Set however drive ended, since OnRunOnce terminates the application only once it sees
        // this.
        driven = true;
    });
    app.OnRunOnce = [&] {
        if (driven) app.terminate(velk_sdl2::DEFAULT, false);
        return 0;
    };
    RunGuard guard(app);
    app.Run();
    driver.join();
    EXPECT_FALSE(guard.Fired());

    EXPECT_FALSE(givenUp.has_value());
    EXPECT_TRUE(drainedSince);
    EXPECT_FALSE(givenUpRan) << "a call given up on ran later";
    EXPECT_FALSE(returnedEarly) << "the waiter left a running call behind";
    EXPECT_EQ(begun, 2);
    EXPECT_TRUE(endedFirst);
}
