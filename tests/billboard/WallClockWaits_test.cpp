// The wall clock stepped under the program's waits. Each case runs in a
// child process started with the wall-clock preload (tests/support/
// WallClockShift.c), which moves what the process reads of the wall clock
// and makes a wait with a wall-clock deadline follow it, as setting the
// system clock does. First the seam itself: a wall-clock wait stepped back an
// hour is still waiting long after its bound (and ends once the clock is put
// back), a monotonic one ends in its bound. Then the program's waits, each
// stepped back and forward an hour in the middle of it: each ends within its
// bound, keeps its rate, and the main loop says each step once.

#include <SDL.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/TDBManager.h"
#include "dvclient/dvclient_cmd.h"
#include "dvclient/dvclient_drv.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TestApplication.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WallClockShift.h"
#include "tools/wheel-sim/WheelSim.h"
#include "velk-sdl2/TAsyncTimedTaskHandler.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TMonotonicCondition.h"
#include "velk-sdl2/TMonotonicSemaphore.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TtthLambda.h"

namespace {

using namespace std::chrono_literals;
using velk_test::Scaled;
using velk_test::ThreadNamed;
using velk_test::WaitFor;
using velk_test::WallClockShift;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kHour = 3600;

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Steps the clock once the thread tid (set by the thread itself) has gone
// to sleep in its wait (when ended is given: unless the wait ended first).
void StepWhenAsleep(WallClockShift& clock, const std::atomic<pid_t>& tid, std::int64_t seconds,
                    const std::atomic<bool>* ended = nullptr) {
    EXPECT_TRUE(WaitFor([&] { return (ended && *ended) || (tid != 0 && velk_test::ThreadAsleep(tid)); }, Scaled(5s)))
        << "the waiter never slept";
    clock.Step(seconds);
}
void StepWhenAsleep(WallClockShift& clock, pid_t tid, std::int64_t seconds) {
    StepWhenAsleep(clock, std::atomic<pid_t>{tid}, seconds);
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- The seam ----

// A wait of ms on a thread of its own, the clock stepped back an hour once
// the thread sleeps in it.
struct SeamWait {
    const char* name;
    bool followsTheWallClock;
    std::function<void(Uint32 ms)> wait;
};

// The waits the seam is tried with: what SDL and the C library do with a
// wall-clock deadline, and the monotonic waits the program uses instead.
std::vector<SeamWait> SeamWaits() {
    auto sdlMutex = std::shared_ptr<SDL_mutex>(SDL_CreateMutex(), SDL_DestroyMutex);
    auto sdlCond = std::shared_ptr<SDL_cond>(SDL_CreateCond(), SDL_DestroyCond);
    auto sdlSem = std::shared_ptr<SDL_sem>(SDL_CreateSemaphore(0), SDL_DestroySemaphore);
    auto mutex = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    auto condition = std::make_shared<velk_sdl2::TMonotonicCondition>();
    auto semaphore = std::make_shared<velk_sdl2::TMonotonicSemaphore>();
    return {
        {"SDL_CondWaitTimeout", true,
         [=](Uint32 ms) {
             SDL_LockMutex(sdlMutex.get());
             SDL_CondWaitTimeout(sdlCond.get(), sdlMutex.get(), ms);
             SDL_UnlockMutex(sdlMutex.get());
         }},
        {"SDL_SemWaitTimeout", true, [=](Uint32 ms) { SDL_SemWaitTimeout(sdlSem.get(), ms); }},
        {"pthread_cond_timedwait on CLOCK_REALTIME", true,
         [](Uint32 ms) {
             pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
             pthread_cond_t c = PTHREAD_COND_INITIALIZER;
             timespec deadline{};
             clock_gettime(CLOCK_REALTIME, &deadline);
             deadline.tv_sec += ms / 1000;
             deadline.tv_nsec += (ms % 1000) * 1000000L;
             if (deadline.tv_nsec >= 1000000000L) deadline.tv_nsec -= 1000000000L, ++deadline.tv_sec;
             pthread_mutex_lock(&m);
             while (pthread_cond_timedwait(&c, &m, &deadline) == 0) {
             }
             pthread_mutex_unlock(&m);
         }},
        {"std::condition_variable::wait_for", false,
         [=](Uint32 ms) {
             std::unique_lock<std::mutex> lock(*mutex);
             cv->wait_for(lock, std::chrono::milliseconds(ms), [] { return false; });
         }},
        {"TMonotonicCondition::WaitFor", false,
         [=](Uint32 ms) {
             std::lock_guard<velk_sdl2::TMonotonicCondition> lock(*condition);
             condition->WaitFor(ms, [] { return false; });
         }},
        {"TMonotonicSemaphore::WaitFor", false, [=](Uint32 ms) { semaphore->WaitFor(ms); }},
        {"std::this_thread::sleep_for", false,
         [](Uint32 ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }},
        {"SDL_Delay", false, [](Uint32 ms) { SDL_Delay(ms); }},
    };
}

// The preload moves the wall clock and only it, and holds a wall-clock wait
// for as long as the step, as the kernel does: SDL's timed waits, whose
// deadline is a wall-clock time, are still waiting at three times their
// bound when the clock went back an hour in the middle of them, and end once
// it is put back; the monotonic waits end in their bound.
TEST(WallClockSeam, AStepBackHoldsAWallClockWaitAndMovesNothingElse) {
    if (!velk_test::InChildWithWallClock(60s)) return;
    WallClockShift clock{WallClockShift::Inherited{}};
    ASSERT_TRUE(clock.Mapped());

    const auto wall = std::chrono::system_clock::now();
    const std::time_t seconds = std::time(nullptr);
    timeval day{};
    gettimeofday(&day, nullptr);
    const Sint64 seamMs = velk_sdl2::GetClock().GetTimeMs();
    const Uint64 ticks = SDL_GetTicks64();
    const auto steady = Clock::now();
    clock.Step(-kHour);
    const auto moved = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - wall);
    EXPECT_GE(moved.count(), -kHour - 1);
    EXPECT_LE(moved.count(), -kHour + 60);
    EXPECT_LE(std::time(nullptr) - seconds, -kHour + 60);
    timeval later{};
    gettimeofday(&later, nullptr);
    EXPECT_LE(later.tv_sec - day.tv_sec, -kHour + 60);
    EXPECT_LE(velk_sdl2::GetClock().GetTimeMs() - seamMs, (-kHour + 60) * 1000);
    EXPECT_GE(SDL_GetTicks64(), ticks);  // the monotonic clocks did not move
    EXPECT_GE(Clock::now(), steady);
    clock.Step(kHour);

    // Long enough for the step to land inside it on a busy machine; each
    // bound scaled once (a scaled one scaled again took minutes under a
    // sanitizer on a busy machine).
    constexpr auto kWait = 300ms;
    const auto wait = Scaled(kWait);
    const auto bound = Scaled(3 * kWait);
    for (const SeamWait& w : SeamWaits()) {
        SCOPED_TRACE(w.name);
        std::atomic<pid_t> tid{0};
        std::atomic<bool> ended{false};
        std::thread waiter([&] {
            tid = ThisThread();
            w.wait(static_cast<Uint32>(wait.count()));
            ended = true;
        });
        StepWhenAsleep(clock, tid, -kHour, &ended);
        if (w.followsTheWallClock) {
            EXPECT_FALSE(WaitFor([&] { return ended.load(); }, bound)) << "not held by the step";
            clock.Step(kHour);
            EXPECT_TRUE(WaitFor([&] { return ended.load(); }, bound)) << "still held with the clock put back";
        } else {
            EXPECT_TRUE(WaitFor([&] { return ended.load(); }, bound)) << "held by the step";
            clock.Step(kHour);
        }
        waiter.join();
    }
}

// ---- The program's waits ----

// One of the program's waits, stepped back and forward an hour in the
// middle of it; bound: the child's whole run.
struct ProgramWait {
    const char* name;
    std::chrono::milliseconds bound;
    void (*run)(WallClockShift& clock);
};

// The main loop's idle wait and pacing, a timed task of the loop, the line
// for each step, and the hand-overs between the main and the draw thread at
// the start and at the end (a day back right after the ending began).
void MainLoop(WallClockShift& clock) {
    velk_sdl2::TEST_RecordingPlatform platform;
    TestApp app;
    std::atomic<int> runs{0};
    app.AddTimedTask(new velk_sdl2::TtthLambda([&] { ++runs; }, 100, velk_sdl2::TTimedTaskHandler::ENDLESS, "tick"),
                     velk_sdl2::TASK_NORMAL);
    ASSERT_NE(StartTestGUI(app), nullptr);
    const pid_t mainThread = ThisThread();
    std::atomic<bool> returned{false};
    Clock::time_point ending;
    std::thread driver([&] {
        const bool running = WaitFor([&] { return app.status() == TestApp::APP_RUNNING && runs > 2; }, Scaled(10s));
        EXPECT_TRUE(running);
        for (const std::int64_t step : {-kHour, kHour}) {
            if (!running) break;
            const int before = runs;
            const Uint64 since = SDL_GetTicks64();
            StepWhenAsleep(clock, mainThread, step);
            // The task keeps its rate (5 runs: half a second), without a
            // burst: no more runs than periods since the step.
            EXPECT_TRUE(WaitFor([&] { return runs >= before + 5; }, Scaled(3s))) << step;
            EXPECT_LE(runs - before, static_cast<int>((SDL_GetTicks64() - since) / 100) + 2) << step;
            EXPECT_TRUE(WaitFor([&] { return app.LogCount(velk_test::WallClockStepLine(step)) == 1; }, Scaled(3s)))
                << step;
        }
        ending = Clock::now();
        app.terminate(velk_sdl2::DEFAULT, false);
        clock.Step(-24 * kHour);
        EXPECT_TRUE(WaitFor([&] { return returned.load(); }, Scaled(5s))) << "the ending held by the step";
    });
    app.Run();
    returned = true;
    driver.join();
    std::printf("the ending took %.0f ms with the clock a day back\n", MsSince(ending));
    EXPECT_EQ(app.LogCount(velk_test::WallClockStepLine(-kHour)), 1);
    EXPECT_EQ(app.LogCount(velk_test::WallClockStepLine(kHour)), 1);
    EXPECT_LE(app.LogCount("the wall clock moved"), 3);  // the day back may be seen before the loop ends
}

// A timed task on a thread of its own: it keeps its interval through the
// steps, and stopping it is not held by one.
void AsyncTask(WallClockShift& clock) {
    std::atomic<int> runs{0};
    velk_sdl2::TAsyncTimedTaskHandler task([&] { ++runs; }, 200, velk_sdl2::TTimedTaskHandler::ENDLESS, "clocktask",
                                           true, false);
    ASSERT_TRUE(WaitFor([&] { return runs >= 2; }, Scaled(5s)));
    const pid_t worker = ThreadNamed("async_clocktask");
    for (const std::int64_t step : {-kHour, kHour}) {
        const int before = runs;
        const Uint64 since = SDL_GetTicks64();
        StepWhenAsleep(clock, worker, step);
        EXPECT_TRUE(WaitFor([&] { return runs >= before + 3; }, Scaled(3s))) << step;
        EXPECT_LE(runs - before, static_cast<int>((SDL_GetTicks64() - since) / 200) + 2) << step;
    }
    StepWhenAsleep(clock, worker, -kHour);
    const auto stopping = Clock::now();
    task.free();
    EXPECT_LT(Clock::now() - stopping, Scaled(2s));
}

// The wheel link: the client thread's poll keeps its rate through the
// steps; a command waited for (GameContinue, never answered) gives up at
// its limit; the guard and the client thread end with the connection.
void WheelLink(WallClockShift& clock) {
    wheelsim::SimOptions options;
    options.autoRun = false;
    wheelsim::WheelSim sim(options);
    ASSERT_GT(sim.start(0), 0);
    const dvclientdrv::ThInst link = dvclientdrv::Init("127.0.0.1", sim.port(), true);
    ASSERT_NE(link, nullptr);
    const auto polls = [&] {
        std::size_t count = 0;
        for (const wheelsim::CallRecord& call : sim.calls()) count += call.method == "GetGameState";
        return count;
    };
    ASSERT_TRUE(WaitFor([&] { return polls() >= 2; }, Scaled(10s)));
    const pid_t client = ThreadNamed("dvclient:Main");
    for (const std::int64_t step : {-kHour, kHour}) {
        const std::size_t before = polls();
        StepWhenAsleep(clock, client, step);
        // Four a second.
        EXPECT_TRUE(WaitFor([&] { return polls() >= before + 4; }, Scaled(3s))) << step;
    }
    wheelsim::FaultMode hang;
    hang.kind = wheelsim::FaultMode::Hang;
    sim.setMode("GameContinue", hang);
    for (const std::int64_t step : {-kHour, kHour}) {
        std::atomic<pid_t> caller{0};
        std::atomic<int> result{1};
        const auto asked = Clock::now();
        std::thread command([&] {
            caller = ThisThread();
            result = dvclientdrv::ContinueGame(link, 1);
        });
        StepWhenAsleep(clock, caller, step);
        // The command's own 3 s, and room for the machine scaled once.
        EXPECT_TRUE(WaitFor([&] { return result != 1; }, velk_test::ScaledDeadline(3s + Scaled(3s)))) << step;
        command.join();
        std::printf("a command never answered gave up after %.0f ms (limit 3000)\n", MsSince(asked));
        EXPECT_EQ(result, -6) << step;  // timed out
    }
    StepWhenAsleep(clock, client, -kHour);
    const auto closing = Clock::now();
    dvclientdrv::Destroy(link);
    EXPECT_LT(Clock::now() - closing, Scaled(5s));
    sim.stop();
}

// The database worker through a loopback relay: a caller's wait for a task
// on a busy worker, a call past its bound (the server silent), the
// reconnection's pauses and port checks when it is back.
void Database(WallClockShift& clock) {
    LogCapture log;
    velk_test::LoopbackRelay relay;
    const velk_test::DbLogin login = velk_test::LoadDbLogin();
    TDBManager db;
    db.DatabaseAddress = relay.Address();
    db.DatabaseName = velk_test::SharedTestDatabase().Path();
    db.Username = velk_test::StoredForm(login.user);
    db.Password = velk_test::StoredForm(login.password);
    constexpr unsigned kBoundMs = 1500;
    db.StatementLimitMs = kBoundMs;
    db.ReconnectAttachSeconds = 1;
    ASSERT_EQ(0, db.Load(nullptr));
    ASSERT_TRUE(db.Connected());

    // A caller waits 500 ms for a task that the busy worker has not begun.
    velk_test::Latch release;
    db.ExecuteAsync([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { release.Wait(10s); });
    for (const std::int64_t step : {-kHour, kHour}) {
        const uint64_t waiting = db.ExecuteAsync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {});
        std::atomic<pid_t> caller{0};
        std::atomic<bool> returned{false};
        std::thread wait([&] {
            caller = ThisThread();
            db.WaitForAsyncRequest(waiting, 500);
            returned = true;
        });
        StepWhenAsleep(clock, caller, step);
        EXPECT_TRUE(WaitFor([&] { return returned.load(); }, Scaled(2s))) << step;
        wait.join();
    }
    release.CountDown();

    // The server goes silent under a read: cancelled at the bound with the
    // clock an hour back, attached again with it an hour forward.
    relay.SetMode(velk_test::LoopbackRelay::Mode::Silent);
    const auto silent = Clock::now();
    db.ExecuteAsync([](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
        st->Execute("SELECT COUNT(*) FROM RDB$RELATIONS");
        st->Fetch();
    });
    StepWhenAsleep(clock, ThreadNamed("DB watchdog"), -kHour);
    EXPECT_TRUE(WaitFor([&] { return !db.Connected(); },
                        velk_test::ScaledDeadline(std::chrono::milliseconds(kBoundMs) + Scaled(3s))));
    std::printf("the silent server's link was given up after %.0f ms (a call's bound %u)\n", MsSince(silent), kBoundMs);
    // The attach tries go on meanwhile.
    const unsigned tries = relay.Accepted();
    EXPECT_TRUE(WaitFor([&] { return relay.Accepted() >= tries + 2; }, Scaled(30s)));
    clock.Step(kHour);
    relay.SetMode(velk_test::LoopbackRelay::Mode::Pass);
    const auto back = Clock::now();
    EXPECT_TRUE(WaitFor([&] { return db.Connected(); }, Scaled(10s)));
    std::printf("attached again %.0f ms after the server was back\n", MsSince(back));
    EXPECT_EQ(1, log.Count("database connection lost"));
    EXPECT_EQ(1, log.Count("database connection restored"));
    EXPECT_EQ(0, db.Unload());
}

// SDL's per-thread state goes with SDL_Quit at the end of the program.
const auto* const gSdlSubsystems = ::testing::AddGlobalTestEnvironment(new billboard_test::SdlSubsystems);

const ProgramWait kProgramWaits[] = {
    {"MainLoop", 60s, &MainLoop},
    {"AsyncTimedTask", 30s, &AsyncTask},
    {"WheelLink", 60s, &WheelLink},
    {"Database", 90s, &Database},
};

class WallClockWaits : public ::testing::TestWithParam<ProgramWait> {};

}  // namespace

TEST_P(WallClockWaits, EndsInItsBoundWithTheClockSteppedBackAndForward) {
    if (!velk_test::InChildWithWallClock(GetParam().bound)) return;
    WallClockShift clock{WallClockShift::Inherited{}};
    ASSERT_TRUE(clock.Mapped());
    GetParam().run(clock);
}

INSTANTIATE_TEST_SUITE_P(Each, WallClockWaits, ::testing::ValuesIn(kProgramWaits),
                         [](const ::testing::TestParamInfo<ProgramWait>& info) { return info.param.name; });
