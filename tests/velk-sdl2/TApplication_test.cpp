#include "velk-sdl2/TApplication.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

#include "tests/support/RunGuard.h"
#include "tests/support/TestApplication.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/logman.h"
#include "velk-sdl2/TtthLambda.h"
#include "velk-sdl2/TahCallback.h"

using namespace velk_sdl2;
using State = TApplication::ApplicationState;
using namespace std::chrono_literals;

namespace {

// Starts a GUI application up to Run; configure sets the GUI's hooks before
// the draw thread starts drawing.
TestGui* StartGUI(TestApp& app, const std::function<void(TestGui&)>& configure = nullptr) {
    TestGui* gui = StartTestGUI(app, configure);
    EXPECT_NE(gui, nullptr);
    return gui;
}

}  // namespace

TEST(TApplicationEnv, ReadsTheEnvironmentWithSafeFallbacks) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string logFile;
        bool reboot, vsync;
        unsigned fps, cpuFps;
    };
    const Case cases[] = {
        {{}, "tmpLog.txt", true, false, 60, 1000},
        {{{"DISABLE_REBOOT_ON_EXIT", ""}}, "tmpLog.txt", true, false, 60, 1000},
        {{{"DISABLE_REBOOT_ON_EXIT", "0"}}, "tmpLog.txt", true, false, 60, 1000},
        {{{"DISABLE_REBOOT_ON_EXIT", "1"}}, "tmpLog.txt", false, false, 60, 1000},
        {{{"DISABLE_REBOOT_ON_EXIT", "no"}}, "tmpLog.txt", false, false, 60, 1000},
        {{{"VSYNC", "1"}}, "tmpLog.txt", true, true, 60, 1000},
        {{{"VSYNC", "true"}}, "tmpLog.txt", true, false, 60, 1000},
        {{{"VSYNC", "01"}}, "tmpLog.txt", true, false, 60, 1000},
        {{{"FPS", "30"}, {"CPU_FPS", "250"}}, "tmpLog.txt", true, false, 30, 250},
        {{{"FPS", "0"}, {"CPU_FPS", ""}}, "tmpLog.txt", true, false, 60, 1000},
        {{{"FPS", "-5"}, {"CPU_FPS", "abc"}}, "tmpLog.txt", true, false, 60, 1000},
        {{{"LOG_FILENAME", "  a.txt  "}}, "a.txt", true, false, 60, 1000},
        {{{"LOG_FILENAME", "   "}}, "tmpLog.txt", true, false, 60, 1000},
    };
    for (const Case& c : cases) {
        const AppEnvConfig config = ReadAppEnv([&c](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        SCOPED_TRACE(c.env.empty() ? "(empty)" : c.env.begin()->first + "=" + c.env.begin()->second);
        EXPECT_EQ(config.LogFile, c.logFile);
        EXPECT_EQ(config.RebootOnExit, c.reboot);
        EXPECT_EQ(config.VSync, c.vsync);
        EXPECT_EQ(config.TargetFPS, c.fps);
        EXPECT_EQ(config.TargetFrequency, c.cpuFps);
    }
}

TEST(TApplicationFlavour, MatchesExactNamesOnly) {
    const std::pair<const char*, TFlavour> cases[] = {
        {"TOLVEX", TOLVEX_FLAVOUR}, {"VRESK", VRESK_FLAVOUR},     {"VRESK2", VRESK2_FLAVOUR},
        {"PRUEL", PRUEL_FLAVOUR},   {"YRN", YRN_FLAVOUR},         {"DALM", DALM_FLAVOUR},
        {"BRENVIK", BRENVIK_FLAVOUR}, {"QVR", QVR_FLAVOUR},       {"FENDAL", FENDAL_FLAVOUR},
        {"tolvex", UNKNOWN_FLAVOUR}, {"VRESK ", UNKNOWN_FLAVOUR}, {"", UNKNOWN_FLAVOUR},
    };
    for (const auto& [name, flavour] : cases) {
        EXPECT_EQ(SetTerminalFlavour(name), flavour) << '"' << name << '"';
        EXPECT_EQ(TerminalFlavour, flavour);
    }
}

// Built and dropped without Run: the destructor must release and join the
// draw thread, which is still waiting for the GUI.
TEST(TApplicationStatus, ForwardOnlyWithWaitersReleased) {
    TEST_RecordingPlatform platform;
    {
        TestApp app;
        EXPECT_EQ(pApp.load(), &app);
        auto waiter = [&app](State s) {
            return std::async(std::launch::async, [&app, s] { app.waitForStatus(s); });
        };
        auto graphics = waiter(TApplication::APP_LOADING_GRAPHICS);
        auto loading2 = waiter(TApplication::APP_LOADING_2);
        app.setStatus(TApplication::APP_LOADING_2);
        EXPECT_EQ(graphics.wait_for(velk_test::Scaled(10s)), std::future_status::ready);
        EXPECT_EQ(loading2.wait_for(velk_test::Scaled(10s)), std::future_status::ready);
        app.setStatus(TApplication::APP_LOADING);
        EXPECT_EQ(app.status(), TApplication::APP_LOADING_2);

        // A waiter for a later state is released by a jump to APP_TERMINATE.
        auto running = waiter(TApplication::APP_RUNNING);
        app.terminate(SHUTDOWN, true);
        EXPECT_EQ(app.status(), TApplication::APP_SHUTTING_DOWN);
        app.terminate(RESTART, false);
        EXPECT_EQ(app.status(), TApplication::APP_TERMINATE);
        EXPECT_EQ(app.GetTerminationType(), RESTART);
        EXPECT_EQ(running.wait_for(velk_test::Scaled(10s)), std::future_status::ready);

        app.advanceStatus();
        EXPECT_EQ(app.status(), TApplication::APP_TERMINATE);
        app.waitForStatus(TApplication::APP_QUIT);  // returns at once at APP_TERMINATE
        app.setStatus(TApplication::APP_QUIT);
        app.setStatus(TApplication::APP_RUNNING);
        EXPECT_EQ(app.status(), TApplication::APP_QUIT);

        const std::vector<State> expected{TApplication::APP_LOADING_2, TApplication::APP_SHUTTING_DOWN,
                                          TApplication::APP_TERMINATE, TApplication::APP_QUIT};
        EXPECT_EQ(app.States(), expected);
    }
    EXPECT_EQ(pApp.load(), nullptr);
    EXPECT_TRUE(platform.Calls().empty());
}

TEST(TApplicationStatus, ThreadCheckAcceptsTheNamedThreads) {
    TestApp app;
    app.ThreadCheck(THREAD_MAIN);
    EXPECT_TRUE(app.IsInMainThread());
    EXPECT_FALSE(app.IsInDrawThread());
    app.TEST_SetDrawThreadID(SDL_ThreadID());
    EXPECT_TRUE(app.IsInDrawThread());
    app.ThreadCheck(THREAD_DRAW);
    app.TEST_SetDrawThreadID(0);
    EXPECT_FALSE(app.IsInDrawThread());
}

// The application is the process's log manager and parameter manager, and
// its parameter manager raises actions through its own action manager.
TEST(TApplicationStatus, ManagersAreTheApplication) {
    TestApp app;
    EXPECT_EQ(logman::pDefInst.load(), static_cast<TLogManager*>(&app));
    EXPECT_EQ(TParamMan::Current(), static_cast<TParamMan*>(&app));
    int fired = 0;
    app.AddActionListener("OnRestrictionsChange",
                          new TahCallback([](void* user, void*, std::string) { ++*static_cast<int*>(user); }, &fired,
                                          TActionHandler::ahtExecuteEndless),
                          ACTION_THREAD_SAFE);
    app.SetRestriction(RESTRICTION_LOGIC_DOOR, true);
    app.ProcessActions();
    app.ExecuteActions(ACTION_THREAD_SAFE);
    EXPECT_EQ(fired, 1);
}

// A graceful shutdown of a GUI application walks every state in order. A
// module that becomes ready only after some passes, and whose TASK_NORMAL
// task uses it, is not destroyed while the main loop still runs its
// handshake or its task (AddressSanitizer would see that). Nothing is run
// at exit, since rebooting is off.
TEST(TApplicationRun, GracefulShutdownWalksEveryState) {
    struct SlowModule : TAppModule {
        SlowModule(std::atomic<int>& requests, std::atomic<int>& closes) : mRequests(requests), mCloses(closes) {}
        int Load(void*) override {
            mTask = pApplication->AddTimedTask(new TtthLambda([this] { ++mTaskRuns; }, 0, TTimedTaskHandler::ENDLESS, "slow"),
                                               TASK_NORMAL);
            return 0;
        }
        int Unload() override {
            pApplication->RemoveTimedTask(mTask, true);
            return 0;
        }
        void RequestClose() override { ++mRequests; }
        bool ReadyToExit() const override { return ++mAsked > 20; }
        int Close() override { return ++mCloses, 0; }
        std::atomic<int>& mRequests;
        std::atomic<int>& mCloses;
        mutable int mAsked = 0;
        int mTaskRuns = 0;
        TTimedTaskHandler* mTask = nullptr;
    };
    TEST_RecordingPlatform platform;
    TestApp app;
    TestGui* gui = StartGUI(app);
    EXPECT_EQ(gui->Loads, 1);
    std::atomic<int> requests{0}, closes{0};
    auto* slow = new SlowModule(requests, closes);
    slow->Init(&app, "Slow", slow, 0);
    int passes = 0;
    app.OnRunOnce = [&] {
        if (++passes == 5) app.terminate(DEFAULT, true);
        return 0;
    };
    RunGuard guard(app);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_FALSE(guard.Fired());
    std::vector<State> expected;
    for (int s = TApplication::APP_LOADING; s <= TApplication::APP_QUIT; ++s) expected.push_back(State(s));
    EXPECT_EQ(app.States(), expected);
    EXPECT_EQ(requests, 1);
    EXPECT_GT(closes, 0);  // the handshake finished before the modules went
    EXPECT_EQ(app.GUI(), nullptr);  // deleted with the modules
    EXPECT_EQ(app.GetModuleByName("Slow"), nullptr);
    EXPECT_EQ(platform.Calls(), std::vector<std::string>{"sync"});
}

// Escape from another thread: one immediate termination, Run returns
// RunOnce's result; with rebooting on, the default termination becomes a
// restart and the configured command starts twice through the platform.
TEST(TApplicationRun, EscapeTerminatesImmediately) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    for (const bool reboot : {false, true}) {
        SCOPED_TRACE(reboot ? "reboot on" : "reboot off");
        TEST_RecordingPlatform platform;
        setenv("DISABLE_REBOOT_ON_EXIT", reboot ? "0" : "1", 1);
        TestApp app;
        setenv("DISABLE_REBOOT_ON_EXIT", "1", 1);
        ASSERT_EQ(app.RebootOnExit(), reboot);
        app.SetParam("SHELL_CMD_RESTART", "echo restarted", PARAM_CACHE);
        app.EscapeQuits = true;
        StartGUI(app);
        app.OnStartup = [&app] { app.Quit(); };
        RunGuard guard(app);
        EXPECT_EQ(app.Run(), 1);
        EXPECT_FALSE(guard.Fired());
        const auto states = app.States();
        EXPECT_EQ(std::count(states.begin(), states.end(), TApplication::APP_TERMINATE), 1);
        EXPECT_EQ(std::count(states.begin(), states.end(), TApplication::APP_SHUTTING_DOWN), 0);
        EXPECT_EQ(app.GetTerminationType(), reboot ? RESTART : DEFAULT);
        std::vector<std::string> expected{"sync"};
        if (reboot)
            expected = {"command bash|-c|sleep 2; exec bash -c \"$1\"|bash|echo restarted", "sync",
                        "shell echo restarted"};
        EXPECT_EQ(platform.Calls(), expected);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);  // the draw thread left SDL
    }
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// Deferred calls: from a worker they run on the main thread and can be
// waited for; a throwing call is logged and the next still runs; once the
// main loop has ended, a waiting caller is not left hanging.
TEST(TApplicationRun, DeferRunsOnTheMainThread) {
    TEST_RecordingPlatform platform;
    TestApp app;
    app.ReadyWithoutGUI();
    std::atomic<bool> ranOnMain{false}, afterThrow{false}, inlineRan{false};
    std::thread worker;
    app.OnStartup = [&] {
        app.Defer([&] { inlineRan = true; }, false, false);  // main thread: at once
        EXPECT_TRUE(inlineRan);
        worker = std::thread([&] {
            app.Defer([&] { ranOnMain = app.IsInMainThread(); }, false, true);
            EXPECT_TRUE(ranOnMain);
            app.Defer([] { throw 1; }, false, false);
            app.Defer([&] { afterThrow = true; }, false, true);
            app.terminate(DEFAULT, false);
        });
    };
    RunGuard guard(app);
    app.Run();
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(afterThrow);
    EXPECT_EQ(app.LogCount("TApplication: ExecuteDefreredMethods unhandled exception"), 1);

    bool ran = false;
    auto late = std::async(std::launch::async, [&] { app.Defer([&] { ran = true; }, false, true); });
    EXPECT_EQ(late.wait_for(velk_test::Scaled(10s)), std::future_status::ready);
    EXPECT_FALSE(ran);
}

// DeferToDraw from the main thread runs on the draw thread in a draw pass;
// from the draw thread outside a drain it runs at once.
TEST(TApplicationRun, DeferToDrawRunsInTheNextDrawPass) {
    TEST_RecordingPlatform platform;
    TestApp app;
    TestGui* gui = StartGUI(app);
    std::atomic<int> onDraw{0}, inline_{0}, frameAtQueue{-1}, frameAtRun{-1};
    app.OnRunOnce = [&] {
        if (frameAtQueue < 0 && app.status() == TApplication::APP_RUNNING) {
            frameAtQueue = gui->Frames.load();
            app.DeferToDraw(
                [&] {
                    frameAtRun = gui->Frames.load();
                    onDraw = app.IsInDrawThread() ? 1 : 2;
                    app.DeferToDraw([&] { inline_ = app.IsInDrawThread() ? 1 : 2; }, false);
                },
                false);
        }
        if (inline_ != 0) app.terminate(DEFAULT, false);
        return 0;
    };
    RunGuard guard(app);
    app.Run();
    EXPECT_FALSE(guard.Fired());
    EXPECT_EQ(onDraw, 1);
    EXPECT_EQ(inline_, 1);  // queued from inside a drain: ran in a later pass, still on the draw thread
    EXPECT_LE(frameAtRun - frameAtQueue, 1);
}

// The logic that must not overlap a frame (component logic, RunOnce,
// ACTION_NORMAL handlers, TASK_NORMAL tasks, deferred calls) never runs while
// a frame is drawn, while the thread-safe tasks go on during long frames.
TEST(TApplicationRun, LogicAndDrawingNeverOverlap) {
    TEST_RecordingPlatform platform;
    TestApp app;
    std::atomic<int> drawing{0}, overlaps{0}, logicRuns{0}, safeDuringFrame{0};
    auto logic = [&] {
        ++logicRuns;
        if (drawing) ++overlaps;
    };
    TestGui* gui = StartGUI(app, [&](TestGui& g) {
        g.DrawMs = 15;
        g.FrameMs = 17;
        g.OnDrawLocked = [&] { drawing = 1; };
        g.OnDrawUnlocking = [&] { drawing = 0; };
        g.OnLogic = logic;
    });
    std::function<void()> logicFn = logic;
    app.AddActionListener("TestTick",
                          new TahCallback([](void* user, void*, std::string) { (*static_cast<std::function<void()>*>(user))(); },
                                          &logicFn, TActionHandler::ahtExecuteEndless),
                          ACTION_NORMAL);
    app.AddTimedTask(new TtthLambda(logic, 0, TTimedTaskHandler::ENDLESS, "logic"), TASK_NORMAL);
    app.AddTimedTask(new TtthLambda([&] { safeDuringFrame += drawing.load(); }, 0, TTimedTaskHandler::ENDLESS, "safe"),
                     TASK_THREAD_SAFE);
    app.OnRunOnce = [&] {
        logic();
        app.GenerateAction("TestTick", nullptr, ACTION_ANY);
        app.Defer(logic, true, false);
        if (gui->Frames > 20) app.terminate(DEFAULT, false);
        return 0;
    };
    RunGuard guard(app);
    app.Run();
    EXPECT_FALSE(guard.Fired());
    EXPECT_GT(logicRuns, 40);
    EXPECT_EQ(overlaps, 0);
    EXPECT_GT(safeDuringFrame, 0);
}

// Frames that overrun their period back to back leave no gap between them:
// the logic still gets its turn after each frame, so a key or an action
// waits one frame, not for as long as the frames overrun.
TEST(TApplicationRun, LogicRunsBetweenFramesThatOverrun) {
    TEST_RecordingPlatform platform;
    TestApp app;
    std::atomic<int> logicRuns{0};
    TestGui* gui = StartGUI(app, [&](TestGui& g) {
        g.DrawMs = 20;  // over the 16 ms period of 60 frames a second
        g.FrameMs = 0;
        g.OnLogic = [&] { ++logicRuns; };
    });
    int framesAtStart = -1;
    app.OnRunOnce = [&] {
        if (framesAtStart < 0) framesAtStart = gui->Frames;
        if (gui->Frames - framesAtStart > 30) app.terminate(DEFAULT, false);
        return 0;
    };
    RunGuard guard(app);
    app.Run();
    EXPECT_FALSE(guard.Fired());
    // Over 30 frames. The draw thread holds its turn for the logic one
    // frame period at most, and a loaded machine may not run the main
    // thread within it: half the frames, where starved logic got almost none.
    EXPECT_GE(logicRuns, 15);
}

// SIGTERM while the main loop runs: a graceful termination in which every
// module is asked to close, lowest priority first, and the process ends with
// the signal number. In a child process, so the test runner never sees it.
TEST(TApplicationSignalDeathTest, SigtermEndsGracefullyWithTheSignalNumber) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TEST_RecordingPlatform platform;
            struct Closing : TAppModule {
                int Load(void*) override { return 0; }
                void RequestClose() override { std::fprintf(stderr, "request %s\n", ModuleName.c_str()); }
                int Close() override {
                    if (!closed) std::fprintf(stderr, "close %s\n", ModuleName.c_str());
                    closed = true;
                    return 0;
                }
                bool closed = false;
            };
            TestApp app;
            app.ReadyWithoutGUI();
            (new Closing)->Init(&app, "High", nullptr, 10);
            (new Closing)->Init(&app, "Low", nullptr, 1);
            int passes = 0;
            app.OnRunOnce = [&] {
                if (++passes == 3) raise(SIGTERM);
                return 0;
            };
            app.Run();
            std::exit(99);  // Run must not return after a graceful signal
        },
        testing::ExitedWithCode(SIGTERM), "request Low\nrequest High\nclose Low\nclose High\n");
}
