// The whole display with its wall clock stepped back and forward by an hour
// and a day at several moments: idle, while a result is on its way to the
// screen, while the database is away, right after a stop signal. Each case
// is a process of its own started with the wall-clock preload, the VRESK2
// layout drawing offscreen on the test database (through a loopback relay
// the test cuts), following the wheel simulator of the test process; the
// process reports what its screen shows on its standard output. The test
// steps the clock from outside as a time server would. After each step the
// poll goes on at its rate, a result reaches the screen in its usual time, a
// SIGTERM ends the display within its bound, and the log names the step in
// one line. A timed task of the main loop keeps its period through it:
// neither stalled nor run in a burst.

#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "billboard/BillboardMain.h"
#include "billboard/TBillboardPanelVRESK2.h"
#include "billboard/TScreenBillboard.h"
#include "billboard/TZarbolt.h"
#include "common/TDBManager.h"
#include "components/TImageList.h"
#include "tests/billboard/BillboardChild.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/Operator.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WallClockShift.h"
#include "tools/wheel-sim/WheelSim.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TtthLambda.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velk_sdl2::TApplication;
using velk_test::Scaled;
using velk_test::WaitFor;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kAnHour = 3600, kADay = 86400;

enum class Moment { Idle, Result, Outage, Stop };

struct Case {
    const char* name;
    Moment moment;
    std::int64_t step;  // seconds; negative: back
};

const Case kCases[] = {
    {"idle, an hour back", Moment::Idle, -kAnHour},
    {"idle, a day forward", Moment::Idle, kADay},
    {"a result on its way, a day back", Moment::Result, -kADay},
    {"a result on its way, an hour forward", Moment::Result, kAnHour},
    {"the database away, an hour back", Moment::Outage, -kAnHour},
    {"right after SIGTERM, a day back", Moment::Stop, -kADay},
    {"right after SIGTERM, an hour forward", Moment::Stop, kAnHour},
};

// ---- The child: the display, telling what its screen shows ----

using billboard_test::ChildZarbolt;
using billboard_test::CountOf;

// The probe: a timed task of the main loop at a fixed rate of one run per
// kProbeMs (a late run is caught up, so a clock that jumped would show as
// a burst), its runs and the steady clock's millisecond of the latest (the
// parent's steady clock is the same). Its first report, before it is made,
// is 0 runs at the millisecond before its schedule began.
constexpr Uint32 kProbeMs = 100;
std::mutex gProbeMutex;
long long gProbeRuns = 0, gProbeAtMs = 0;  // guarded by gProbeMutex

long long SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Prints "shown N" (the newest result of the history), "status N" (the
// result or phase picture), "db 0|1" (the database link) and "runs N at T"
// (the probe) each time one changes, while the display runs. The screen and
// the link are read on the draw thread between two frames, where the panel
// and the modules are alive.
void Report(ChildZarbolt& app) {
    struct Seen {
        int shown = -2, status = -2, linked = -1;
    };
    WaitFor([&] { return app.status() >= TApplication::APP_RUNNING; }, Scaled(90s));
    std::printf("runs 0 at %lld\n", SteadyMs());
    auto* probe = new velk_sdl2::TtthLambda(
        [] {
            std::lock_guard<std::mutex> lock(gProbeMutex);
            ++gProbeRuns;
            gProbeAtMs = SteadyMs();
        },
        kProbeMs, velk_sdl2::TTimedTaskHandler::ENDLESS, "clock step probe, 100");
    probe->SetRealTime(true);
    app.AddTimedTask(probe, velk_sdl2::TASK_NORMAL);
    Seen last;
    long long lastRuns = 0;
    while (app.status() == TApplication::APP_RUNNING) {
        const Seen seen = billboard_test::OnDrawThread<Seen>(
            app,
            [&app] {
                Seen now;
                now.linked = app.DBManager() && app.DBManager()->Connected() ? 1 : 0;
                auto* panel = dynamic_cast<TBillboardPanelVRESK2*>(
                    app.ScreenModule() ? app.ScreenModule()->BillboardPanel() : nullptr);
                if (!panel) return now;
                now.shown = panel->TEST_NewestShownResult();
                now.status = panel->TEST_StatusImages()->getCurrentImageIndex();
                return now;
            },
            last);
        if (seen.shown != last.shown) std::printf("shown %d\n", seen.shown);
        if (seen.status != last.status) std::printf("status %d\n", seen.status);
        if (seen.linked != last.linked) std::printf("db %d\n", seen.linked);
        last = seen;
        {
            std::lock_guard<std::mutex> lock(gProbeMutex);
            if (gProbeRuns != lastRuns) std::printf("runs %lld at %lld\n", gProbeRuns, gProbeAtMs);
            lastRuns = gProbeRuns;
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(10ms);  // the reporter's pace, not a wait for the program
    }
}

[[noreturn]] void RunChild() {
    velk_sdl2::TEST_RecordingPlatform platform;
    TScreenBillboard::TEST_SetWindowFlags(SDL_WINDOW_BORDERLESS);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    RegisterBillboardLayouts();
    auto* app = new ChildZarbolt();
    // Detached: a stop signal ends the process under it, as under the program.
    std::thread([app] { Report(*app); }).detach();
    const int code = RunZarbolt(*app);
    std::fflush(nullptr);
    _exit(code);
}

// ---- The parent ----

// The child's standard output, line by line, read on a thread of its own.
class ChildLines {
public:
    explicit ChildLines(velk_test::ChildProgram& child)
        : mThread([this, &child] {
              while (const std::optional<std::string> line = child.NextLine()) {
                  std::lock_guard<std::mutex> lock(mMutex);
                  mLines.push_back(*line);
              }
          }) {}
    // After the child ended (its output closed).
    ~ChildLines() { mThread.join(); }
    ChildLines(const ChildLines&) = delete;
    ChildLines& operator=(const ChildLines&) = delete;

    // The last line starting with prefix is prefix + value.
    bool Last(const std::string& prefix, const std::string& value) const {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto at = mLines.rbegin(); at != mLines.rend(); ++at)
            if (at->rfind(prefix, 0) == 0) return *at == prefix + value;
        return false;
    }
    // Every line starting with prefix, without it.
    std::vector<std::string> After(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> found;
        for (const std::string& line : mLines)
            if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
        return found;
    }
    std::string All() const {
        std::lock_guard<std::mutex> lock(mMutex);
        std::string all;
        for (const std::string& line : mLines) all += line + "\n";
        return all;
    }

private:
    mutable std::mutex mMutex;  // guards mLines
    std::vector<std::string> mLines;
    std::thread mThread;
};

// The installation's log files (every file of its root).
std::string ReadLogs(const fs::path& root) { return billboard_test::ReadAll(root); }

// One case against its child: what follows the step.
class StepRun {
public:
    StepRun(const Case& c, velk_test::TestDatabase& db, wheelsim::WheelSim& sim, velk_test::LoopbackRelay& relay,
            velk_test::WallClockShift& clock, const ChildLines& lines)
        : c(c), mDb(db), sim(sim), relay(relay), clock(clock), lines(lines) {}

    // The probe's reports, in order: its runs and the millisecond of the
    // latest.
    struct Probe {
        long long runs = 0, atMs = 0;
    };
    std::vector<Probe> Probes() const {
        std::vector<Probe> probes;
        for (const std::string& line : lines.After("runs ")) {
            Probe p;
            if (std::sscanf(line.c_str(), "%lld at %lld", &p.runs, &p.atMs) == 2) probes.push_back(p);
        }
        return probes;
    }
    long long ProbeRuns() const {
        const std::vector<Probe> probes = Probes();
        return probes.empty() ? 0 : probes.back().runs;
    }

    // The probe never ran in a burst: at every report, no more runs than
    // its schedule held since it began (a millisecond of rounding on either
    // reading, and the tick count's rate beside the steady clock's).
    void ProbeNeverBurst() const {
        const std::vector<Probe> probes = Probes();
        ASSERT_FALSE(probes.empty()) << "the probe never reported";
        EXPECT_EQ(probes.front().runs, 0);
        for (std::size_t i = 1; i < probes.size(); ++i) {
            const long long runs = probes[i].runs - probes.front().runs;
            const long long apart = probes[i].atMs - probes.front().atMs;
            if (runs * static_cast<long long>(kProbeMs) > apart + 2 + apart / 100) {
                ADD_FAILURE() << runs << " runs of a " << kProbeMs << " ms task within " << apart << " ms";
                return;
            }
        }
    }

    // Until the SIGTERM; the ending is the caller's.
    void Drive() {
        if (!WaitFor([&] { return lines.Last("shown ", "5"); }, Scaled(90s))) {
            ADD_FAILURE() << "the display never showed the standing result";
            return;
        }
        switch (c.moment) {
            case Moment::Idle:
                clock.Step(c.step);
                PollGoesOn();
                ResultShown(9001, 17, false);
                break;
            case Moment::Result:
                ResultShown(9001, 17, true);
                PollGoesOn();
                ResultShown(9002, 23, false);
                break;
            case Moment::Outage:
                relay.SetMode(velk_test::LoopbackRelay::Mode::Refuse);
                EXPECT_TRUE(WaitFor([&] { return lines.Last("db ", "0"); }, Scaled(30s))) << "the loss never seen";
                clock.Step(c.step);
                PollGoesOn();
                ResultShown(9001, 17, false, "status ");
                relay.SetMode(velk_test::LoopbackRelay::Mode::Pass);
                EXPECT_TRUE(WaitFor([&] { return lines.Last("db ", "1"); }, Scaled(15s))) << "not attached again";
                ResultShown(9002, 23, false);
                break;
            case Moment::Stop: break;
        }
        if (c.moment != Moment::Stop) {
            // The main loop looks at the clock once a second.
            WaitFor([&] { return CountOf(ReadLogs(mRoot), velk_test::WallClockStepLine(c.step)) > 0; }, Scaled(5s));
        }
    }

    fs::path mRoot;

private:
    // Four polls a second after the step, and the main loop's timed task
    // at its own pace.
    void PollGoesOn() {
        const std::size_t before = Polls();
        const long long ran = ProbeRuns();
        EXPECT_TRUE(WaitFor([&] { return Polls() >= before + 4; }, Scaled(3s))) << "the poll stopped";
        EXPECT_TRUE(WaitFor([&] { return ProbeRuns() >= ran + 5; }, Scaled(3s))) << "the timed task stopped";
    }
    std::size_t Polls() const {
        std::size_t count = 0;
        for (const wheelsim::CallRecord& call : sim.calls()) count += call.method == "GetGameState";
        return count;
    }
    // A new game, then its number (stored as the wheel's recorder would);
    // stepped right after the number is out when asked. The number is on
    // screen (as the line with prefix says) in its usual time: a poll, a
    // frame and the history's read.
    void ResultShown(int game, int number, bool stepMeanwhile, const std::string& prefix = "shown ") {
        sim.setGame(game, 20, -1);
        const std::size_t polled = Polls();
        EXPECT_TRUE(WaitFor([&] { return Polls() >= polled + 2; }, Scaled(3s)));
        velk_test::Operator(mDb).Run(
            "INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (?, 'WHEEL_1', 40, ?)",
            {std::to_string(game), std::to_string(number)});
        const auto out = Clock::now();
        sim.setGame(game, 35, number);
        if (stepMeanwhile) clock.Step(c.step);
        EXPECT_TRUE(WaitFor([&] { return lines.Last(prefix, std::to_string(number)); }, Scaled(3s)))
            << number << " never shown";
        std::printf("%s: %d shown after %lld ms\n", c.name, number, billboard_test::MillisecondsSince(out));
    }

    const Case& c;
    velk_test::TestDatabase& mDb;
    wheelsim::WheelSim& sim;
    velk_test::LoopbackRelay& relay;
    velk_test::WallClockShift& clock;
    const ChildLines& lines;
};

}  // namespace

// The child's side.
TEST(BillboardClockStep, OneCase) {
    if (!std::getenv("VELK_CHILD_DB")) GTEST_SKIP() << "run by EachStepChangesOnlyTheStamps";
    RunChild();
}

TEST(BillboardClockStep, EachStepChangesOnlyTheStamps) {
    billboard_test::LeaveLeaksToOtherTests();
    velk_test::TestDatabase db;
    velk_test::Operator rows(db);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        billboard_test::Installation install;
        install.SetEnvironment();
        fs::create_directory_symlink(fs::path(VRESK2_SKIN_DIR) / "VRESK2", install.Working() / "VRESK2");
        velk_test::LoopbackRelay relay;
        setenv("DB_SRV", relay.Address().c_str(), 1);
        wheelsim::SimOptions options;
        options.autoRun = false;
        wheelsim::WheelSim sim(options);
        ASSERT_GT(sim.start(0), 0);
        sim.setGame(9000, 40, 5);
        rows.Run("DELETE FROM INSTANCES WHERE INSTANCE_TYPE = 'WHEEL'");
        rows.Run(
            "INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_STATUS, "
            "INSTANCE_MAC_ADDRESS, INSTANCE_PHYSICAL_IP, INSTANCE_LISTEN_PORT, INSTANCE_SUPPORTED_FEATURES, "
            "INSTANCE_LAST_UPDATE_TIMESTAMP) VALUES ('WHEEL_1', 'WHEEL', 90, 'ONLINE', '02:00:00:00:00:90', "
            "'127.0.0.1', ?, 'RNG;', CURRENT_TIMESTAMP)",
            {std::to_string(sim.port())});
        rows.Run("DELETE FROM GAMES WHERE RNG_ID = 'WHEEL_1'");
        for (int i = 0; i <= 10; ++i)
            rows.Run("INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (?, 'WHEEL_1', 40, ?)",
                     {std::to_string(8990 + i), std::to_string(i == 10 ? 5 : i * 3)});

        velk_test::WallClockShift clock;
        std::vector<std::string> env = clock.ChildEnvironment();
        env.push_back("VELK_CHILD_DB=" + db.Path());
        velk_test::ChildProgram child({"/proc/self/exe", "--gtest_filter=BillboardClockStep.OneCase"}, env);
        ASSERT_TRUE(child.Started());
        int code = -1;
        long long endingMs = 0;
        {
            ChildLines lines(child);
            StepRun run(c, db, sim, relay, clock, lines);
            run.mRoot = install.Root();
            run.Drive();
            run.ProbeNeverBurst();
            // The ending's bound: the database's close and the window's
            // teardown (docs/ending.md).
            const auto fired = Clock::now();
            child.Signal(SIGTERM);
            if (c.moment == Moment::Stop) clock.Step(c.step);
            code = child.Wait(20s);
            endingMs = billboard_test::MillisecondsSince(fired);
            if (HasFailure()) std::printf("%s\n", lines.All().c_str());
        }
        std::printf("%s: ended %lld ms after SIGTERM\n", c.name, endingMs);
        EXPECT_EQ(code, SIGTERM) << "not ended by the signal within its bound";
        const std::string logs = ReadLogs(install.Root());
        if (c.moment == Moment::Stop) {
            EXPECT_LE(CountOf(logs, "the wall clock moved"), 1) << logs;
        } else {
            EXPECT_EQ(CountOf(logs, velk_test::WallClockStepLine(c.step)), 1) << logs;
            EXPECT_EQ(CountOf(logs, "the wall clock moved"), 1) << logs;
        }
        sim.stop();
    }
    unsetenv("DB_SRV");
}
