// The hand-over between the main thread and the draw thread while the GUI
// loads, while the application runs and while it shuts down: every scenario
// ends, and nothing is destroyed while another thread still uses it.

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "tests/support/RunGuard.h"
#include "tests/support/TestApplication.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TPlatform.h"

using namespace velk_sdl2;
using namespace std::chrono_literals;

namespace {

// A GUI module whose Load takes a while, as a real skin does.
struct SlowLoadGui : TestGui {
    int Load(void*) override {
        SDL_Delay(300);
        return 7;
    }
    ~SlowLoadGui() override { std::fprintf(stderr, "gui destroyed\n"); }
};

// A module whose Unload calls back into the test.
struct HookModule : TAppModule {
    int Load(void*) override { return 0; }
    int Unload() override {
        if (OnUnload) OnUnload();
        return 0;
    }
    std::function<void()> OnUnload;
};

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

}  // namespace

// A graceful signal while the draw thread loads the GUI: LoadGUI still waits
// for the load and returns its result, nothing is destroyed while Init goes
// on, and Run then carries out the graceful end with the signal number.
TEST(TApplicationLoopDeathTest, SignalWhileLoadingWaitsForTheLoadAndForRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TEST_RecordingPlatform platform;
            velk_test::HangWatchdog watchdog(20s, "a signal while loading");
            TestApp app;
            app.SetGUI<SlowLoadGui>(nullptr);
            raise(SIGTERM);
            std::fprintf(stderr, "load result %d\n", app.LoadGUI(nullptr));
            SDL_Delay(200);  // the rest of Init
            std::fprintf(stderr, "gui %s\n", app.GetModuleByName("GUI1") ? "alive" : "gone");
            std::fprintf(stderr, "init done\n");
            app.Run();
            std::exit(99);  // Run must not return after a graceful signal
        },
        testing::ExitedWithCode(SIGTERM), "load result 7\ngui alive\ninit done\n(.|\n)*gui destroyed");
}

// A module whose Unload joins a worker that waits for a deferred call: the
// queue closes as soon as the main loop ends, so the worker is released
// before anything is destroyed, with or without a GUI module.
TEST(TApplicationLoop, UnloadMayJoinAWorkerWaitingInDefer) {
    for (const bool withGui : {false, true}) {
        SCOPED_TRACE(withGui ? "with a GUI" : "without a GUI");
        TEST_RecordingPlatform platform;
        velk_test::HangWatchdog watchdog(20s, "shutdown with a worker waiting in Defer");
        TestApp app;
        std::atomic<bool> stop{false};
        std::atomic<int> served{0};
        std::thread worker;
        auto* module = new HookModule;
        module->OnUnload = [&] {
            stop = true;
            worker.join();
        };
        module->Init(&app, "Joining", nullptr, 0);
        if (withGui)
            StartTestGUI(app);
        else
            app.ReadyWithoutGUI();
        app.OnStartup = [&] {
            worker = std::thread([&] {
                while (!stop) app.Defer([&] { ++served; }, false, true);
            });
        };
        app.OnRunOnce = [&] {
            if (served > 3) app.terminate(DEFAULT, false);
            return 0;
        };
        RunGuard guard(app, 10s);
        app.Run();
        EXPECT_FALSE(guard.Fired());
        EXPECT_GT(served, 3);
        EXPECT_FALSE(worker.joinable());
    }
}

// A waiting Defer from the draw side (a draw pass, or another thread that
// holds the draw mutex) could never be served, since the main loop drains
// only between frames: it is queued without waiting, logged, and still runs
// on the main thread.
TEST(TApplicationLoop, DeferFromTheDrawSideDoesNotWait) {
    TEST_RecordingPlatform platform;
    velk_test::HangWatchdog watchdog(20s, "a waiting Defer from the draw side");
    TestApp app;
    std::atomic<int> fromDraw{0}, fromHolder{0};
    std::atomic<bool> deferred{false};
    StartTestGUI(app, [&](TestGui& gui) {
        gui.OnDrawLocked = [&] {
            if (app.status() == TApplication::APP_RUNNING && !deferred.exchange(true))
                app.Defer([&] { fromDraw = app.IsInMainThread() ? 1 : 2; }, false, true);
        };
    });
    std::thread holder;
    app.OnStartup = [&] {
        holder = std::thread([&] {
            TDrawMutexLock lock(&app);
            app.Defer([&] { fromHolder = app.IsInMainThread() ? 1 : 2; }, false, true);
        });
    };
    app.OnRunOnce = [&] {
        if (fromDraw && fromHolder) app.terminate(DEFAULT, false);
        return 0;
    };
    RunGuard guard(app, 10s);
    app.Run();
    holder.join();
    EXPECT_FALSE(guard.Fired());
    EXPECT_EQ(fromDraw, 1);
    EXPECT_EQ(fromHolder, 1);
    EXPECT_EQ(app.LogCount("queued without waiting"), 2);
}

// An application dropped after LoadGUI without Run: the draw thread, which
// draws the loader meanwhile, is stopped before any derived part is torn
// down, so no virtual DrawOnce runs on a half-destroyed object.
TEST(TApplicationLoop, DroppedBeforeRunDrawsNothingDuringDerivedDestructors) {
    struct SlowToDestroy : TestApp {
        explicit SlowToDestroy(std::atomic<int>& draws) : mDraws(draws) {}
        ~SlowToDestroy() override {
            StopDrawThread();
            mDestroying = true;
            SDL_Delay(100);
        }
        int DrawOnce() override {
            if (mDestroying) ++mDraws;
            return TestApp::DrawOnce();
        }
        std::atomic<bool> mDestroying{false};
        std::atomic<int>& mDraws;
    };
    TEST_RecordingPlatform platform;
    velk_test::HangWatchdog watchdog(20s, "dropping an application before Run");
    std::atomic<int> drawsDuringDestructor{0};
    std::atomic<int> framesBefore{0};
    {
        SlowToDestroy app(drawsDuringDestructor);
        TestGui* gui = StartTestGUI(app);
        ASSERT_NE(gui, nullptr);
        EXPECT_TRUE(velk_test::WaitFor([&] { return gui->Frames > 3; }, 5000ms));  // drawing the loader
        framesBefore = gui->Frames.load();
    }
    EXPECT_GT(framesBefore, 3);
    EXPECT_EQ(drawsDuringDestructor, 0);
}

// LoadGUI waits for the load without spinning: the main thread is mostly
// asleep while the draw thread loads.
TEST(TApplicationLoop, LoadGuiSleepsWhileTheDrawThreadLoads) {
    TEST_RecordingPlatform platform;
    TestApp app;
    app.SetGUI<SlowLoadGui>(nullptr);
    const double cpuBefore = ThreadCpuMs();
    EXPECT_EQ(app.LoadGUI(nullptr), 7);
    EXPECT_LT(ThreadCpuMs() - cpuBefore, 100.0);  // the load alone takes 300 ms
}

// A running loop with nothing to do waits between passes until RunOnce is
// due instead of passing at its target frequency for nothing, and work
// queued from another thread ends the wait at once: a run of deferred calls
// waited for one by one is served without a RunOnce interval for each.
TEST(TApplicationLoop, AnIdleLoopWaitsForWorkAndServesItAtOnce) {
    TEST_RecordingPlatform platform;
    TestApp app;
    StartTestGUI(app);
    std::atomic<int> runOnce{0};
    std::atomic<bool> done{false};
    app.OnRunOnce = [&] {
        ++runOnce;
        if (done) app.terminate(DEFAULT, false);
        return 0;
    };
    std::thread worker([&] {
        ASSERT_TRUE(velk_test::WaitFor([&] { return app.status() == TApplication::APP_RUNNING; }, 10000ms));
        ASSERT_TRUE(velk_test::WaitFor([&] { return runOnce > 5; }, 10000ms));
        const Uint64 passes = app.PassCount();
        const int calls = runOnce;
        ASSERT_TRUE(velk_test::WaitFor([&] { return runOnce >= calls + 30; }, 10000ms));
        // About one pass per RunOnce (at 1000 passes a second it was ten).
        EXPECT_LT(app.PassCount() - passes, 2u * static_cast<Uint64>(runOnce - calls) + 5u);

        const int before = runOnce;
        int served = 0;
        for (int i = 0; i < 20; ++i) app.Defer([&] { ++served; }, false, true);
        EXPECT_EQ(served, 20);
        EXPECT_LT(runOnce - before, 10);
        done = true;
    });
    RunGuard guard(app, 30s);
    app.Run();
    worker.join();
    EXPECT_FALSE(guard.Fired());
}

// RunOnce ending the loop without a termination: the default termination is
// requested, so the draw thread ends too and Run returns RunOnce's result.
TEST(TApplicationLoop, NonZeroRunOnceEndsTheDrawThread) {
    TEST_RecordingPlatform platform;
    TestApp app;
    StartTestGUI(app);
    int passes = 0;
    app.OnRunOnce = [&] { return ++passes == 3 ? 5 : 0; };
    RunGuard guard(app, 10s);
    EXPECT_EQ(app.Run(), 5);
    EXPECT_FALSE(guard.Fired());
    EXPECT_EQ(app.status(), TApplication::APP_QUIT);
    EXPECT_EQ(app.GetTerminationType(), DEFAULT);
}

// The exit commands set in the environment win over stored ones, even when
// empty: a development machine never runs a command configured in an
// installation's store.
TEST(TApplicationLoop, ExitCommandsFromTheEnvironmentWinOverStoredOnes) {
    struct StoringApp : TestApp {
        Parameter OnRequestValue(const std::string& address, const std::string& name) override {
            if (name != "SHELL_CMD_RESTART") return Parameter();
            Parameter stored(address);
            stored.SetValue("echo stored");
            return stored;
        }
    };
    struct Case {
        const char* environment;  // null: unset
        std::vector<std::string> calls;
    };
    const std::string delayed = "command bash|-c|sleep 2; exec bash -c \"$1\"|bash|";
    const Case cases[] = {
        {nullptr, {delayed + "echo stored", "sync", "shell echo stored"}},
        {"", {"sync"}},
        {"echo from environment", {delayed + "echo from environment", "sync", "shell echo from environment"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment ? c.environment : "(unset)");
        TEST_RecordingPlatform platform;
        if (c.environment)
            setenv("SHELL_CMD_RESTART", c.environment, 1);
        else
            unsetenv("SHELL_CMD_RESTART");
        {
            StoringApp app;
            setenv("SHELL_CMD_RESTART", "", 1);
            StartTestGUI(app);
            app.OnStartup = [&app] { app.terminate(RESTART, false); };
            RunGuard guard(app, 10s);
            app.Run();
            EXPECT_FALSE(guard.Fired());
        }
        EXPECT_EQ(platform.Calls(), c.calls);
    }
}
