// The road of one result, through the whole display: the wheel simulator in
// its fast profile, coupled to the test database, which holds a history of a
// million results; the billboard of an edition following it, drawing
// offscreen. For each result: the time from the simulator reporting it to
// the first presented frame that shows it, the longest frame in that
// window, and the longest frame in the 5 s after it is shown.
//
// Anchors, measured in the same run: the link's own time from the report to
// the status record that the layout reads (a thread polling the followed
// connection every millisecond), and the median frame interval of the run.
// Printed as median and p99 in ms, each beside its anchor, and as ratios.
// Goals: p99 under the edition's bound (300 ms; QVR, whose tick is 200 ms,
// 480 ms), no frame over 50 ms in either window.
//
//   layout_latency_bench [EDITION [RESULTS]]   default TOLVEX 40
//
// RESULTS results are forced one after the other and measured; the run
// ends 5 s after the last of them is on the screen.
//
// An edition takes part with one row in kEditions; its layout reports the
// newest result it shows through TBillboardPanel::TEST_NewestShownResult.
// The skin is generated once into ./layout-latency-skin (reused later).

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "Generators.h"
#include "SimDbRecorder.h"
#include "WheelSim.h"
#include "billboard/TBillboardPanel.h"
#include "billboard/TScreenBillboard.h"
#include "common/TRNGManager.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/support/Operator.h"
#include "tests/support/StoredLogin.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TtthMember.h"

namespace fs = std::filesystem;
using Clock = bench::Clock;

namespace {

// One edition under measure: its edition setting, the skin folder it draws
// from (the manifest rows of that folder are generated) and the
// IMAGE_DIR_SUFFIX that selects it, and its p99 goal in ms.
struct Edition {
    const char* name;
    const char* imageDir;
    const char* suffix;
    double goalP99Ms;
};
const Edition kEditions[] = {
    {"TOLVEX", "TOLVEX/OEM_SKIN2", "/OEM_SKIN2/", 300},
    {"QVR", "QVR/OEM_SKIN1", "/OEM_SKIN1/", 480},
    {"VRESK2", "VRESK2/OEM_SKIN2", "/OEM_SKIN2/", 300},
};

constexpr int kHistory = 1000000;
constexpr const char* kWheel = "WHEEL_1";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The skin of an edition's folder, made once.
fs::path Skin(const Edition& e) {
    const fs::path root = fs::absolute("layout-latency-skin");
    const fs::path done = root / e.imageDir / ".complete";
    if (fs::exists(done)) return root;
    const auto start = Clock::now();
    if (TTF_Init() != 0 || (IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG) & IMG_INIT_PNG) == 0)
        throw std::runtime_error("cannot start SDL_ttf or SDL_image");
    for (const makeskin::Asset& a : makeskin::Assets())
        if (a.edition == std::string(e.name) || a.edition == std::string(e.imageDir))
            makeskin::Generate(a, (root / e.imageDir).string());
    std::ofstream(done) << "made\n";
    std::fprintf(stderr, "skin %s made in %.0f s\n", e.imageDir, Ms(Clock::now() - start) / 1000);
    return root;
}

// Records the simulator's games in the database, as the installation's
// controllers do, and notes when each result is reported.
class TimedRecorder : public wheelsim::GameRecorder {
public:
    explicit TimedRecorder(std::shared_ptr<wheelsim::SimDbRecorder> db) : mDb(std::move(db)) {}
    std::optional<int> NewGame(const wheelsim::SimState& state) override { return mDb->NewGame(state); }
    void Result(const wheelsim::SimState& state, int number, int wonLevel) override {
        mDb->Result(state, number, wonLevel);
        std::lock_guard<std::mutex> lock(mMutex);
        mReports.push_back({number, Clock::now()});
    }
    struct Report {
        int number;
        Clock::time_point at;
    };
    std::vector<Report> Reports() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReports;
    }

private:
    std::shared_ptr<wheelsim::SimDbRecorder> mDb;
    mutable std::mutex mMutex;
    std::vector<Report> mReports;
};

// The CPU time the calling thread has used, in ms.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1.0e6;
}

// A draw task: each pass closes the frame of the pass before, which was
// presented just before this pass began. What that frame showed is noted
// when its components were drawn, not in the task: draw tasks run in no
// set order, so a task may run before the layout's tick of the same pass.
// It runs on the draw thread, so the thread's CPU time between two passes
// is what the frame cost that thread, whatever else the machine runs.
class FrameProbe {
public:
    FrameProbe(TScreenBillboard* screen, TBillboardPanel* panel) : mScreen(screen), mPanel(panel) {}
    int Tick() {
        const auto now = Clock::now();
        const double cpu = ThreadCpuMs();
        if (!mWatching) {
            mScreen->TEST_SetFrameDrawn([this] { Drawn(); });
            mWatching = true;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        if (mLastPass != Clock::time_point{}) mFrames.push_back({mLastPass, now, mDrawn, cpu - mLastCpu});
        mLastPass = now;
        mLastCpu = cpu;
        return 0;
    }
    // A frame's components were drawn: what it shows until the next one.
    void Drawn() {
        const int shown = mPanel->TEST_NewestShownResult();
        std::lock_guard<std::mutex> lock(mMutex);
        mDrawn = shown;
    }
    struct Frame {
        Clock::time_point begun, presented;
        int shown;
        double cpuMs;  // the draw thread's CPU time in it
    };
    std::vector<Frame> Frames() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFrames;
    }

private:
    TScreenBillboard* const mScreen;
    TBillboardPanel* const mPanel;
    bool mWatching = false;  // draw thread only
    mutable std::mutex mMutex;
    Clock::time_point mLastPass{};
    double mLastCpu = 0;
    int mDrawn = -1;
    std::vector<Frame> mFrames;
};

void Fill(velk_test::Operator& db, const Edition& e, int port) {
    const auto start = Clock::now();
    velk_test::SharedTestDatabase().RunScript(
        "SET TERM ^ ;"
        "EXECUTE BLOCK AS "
        "DECLARE VARIABLE I INTEGER = 0; "
        "DECLARE VARIABLE SEED BIGINT = 1; "
        "BEGIN "
        "  WHILE (I < " + std::to_string(kHistory) + ") DO "
        "  BEGIN "
        "    SEED = MOD(SEED * 1103515245 + 12345, 2147483648); "
        "    INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) "
        "    VALUES (NEXT VALUE FOR GEN_GAME_ID, '" + std::string(kWheel) + "', 40, MOD(:SEED / 65536, 37)); "
        "    I = I + 1; "
        "  END "
        "END^"
        "SET TERM ; ^");
    std::fprintf(stderr, "history of %d results filled in %.0f s\n", kHistory, Ms(Clock::now() - start) / 1000);
    db.Run("DELETE FROM INSTANCES WHERE INSTANCE_TYPE = 'WHEEL'");
    db.Run("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_STATUS, "
           "INSTANCE_MAC_ADDRESS, INSTANCE_PHYSICAL_IP, INSTANCE_LISTEN_PORT, INSTANCE_SUPPORTED_FEATURES, "
           "INSTANCE_LAST_UPDATE_TIMESTAMP) VALUES (?, 'WHEEL', 1, 'ONLINE', '02:00:00:00:00:01', '127.0.0.1', ?, "
           "'RNG;', CURRENT_TIMESTAMP)",
           {kWheel, std::to_string(port)});
    const std::pair<const char*, std::string> settings[] = {
        {"IMAGE_DIR_SUFFIX", e.suffix},          {"JACKPOT_ENABLE", "1"},         {"BILL_CREDIT_TO_CURRENCY", "100"},
        {"BILL_CURRENCY_TO_CREDIT", "1"},        {"BILL_CURRENCY", "EUR"},        {"IS_DOUBLE_ZERO", "0"},
    };
    for (const auto& [name, value] : settings)
        db.Run("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, LAST_CHANGED_BY) "
               "VALUES ('GLOBAL', ?, ?, 'NOCHANGELOG') MATCHING (CLIENT_IP, ATTR_NAME)",
               {name, value});
}

void Print(const char* what, std::vector<double> values, std::vector<double> anchor, const char* anchorName) {
    const auto [median, p99] = bench::MedianAndP99(values);
    const auto [anchorMedian, anchorP99] = bench::MedianAndP99(anchor);
    std::printf("%-34s median %7.1f ms  p99 %7.1f ms | %s median %6.1f ms  p99 %6.1f ms | ratio %.2fx / %.2fx\n", what,
                median, p99, anchorName, anchorMedian, anchorP99, anchorMedian > 0 ? median / anchorMedian : 0.0,
                anchorP99 > 0 ? p99 / anchorP99 : 0.0);
}

int Measure(const Edition& e, int results) {
    using namespace billboard_test;
    const fs::path skin = Skin(e);
    Installation install;
    install.SetEnvironment();
    fs::create_directories(install.Working() / fs::path(e.imageDir).parent_path());
    fs::create_directory_symlink(skin / e.imageDir, install.Working() / e.imageDir);
    TScreenBillboard::TEST_SetWindowFlags(SDL_WINDOW_BORDERLESS);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    RegisterBillboardLayouts();
    velk_sdl2::TEST_RecordingPlatform platform;

    // The wheel, recording into the test database as the installation's do.
    const velk_test::DbLogin login = velk_test::LoadDbLogin();
    auto db = std::make_shared<wheelsim::SimDbRecorder>();
    if (!db->Connect(velk_test::DbServer(), velk_test::SharedTestDatabase().Path(),
                     velk_test::StoredForm(login.user),
                     velk_test::StoredForm(login.password)))
        return 1;
    auto recorder = std::make_shared<TimedRecorder>(db);
    wheelsim::SimOptions options;
    options.profile = wheelsim::Profile::Fast;
    options.wheelId = kWheel;
    wheelsim::WheelSim wheel(options);
    const int port = wheel.start(0);
    if (port < 0) return 1;
    velk_test::Operator op;
    Fill(op, e, port);
    wheel.setRecorder(recorder);

    TestZarbolt app;
    app.SetParam("TERMINAL_FLAVOUR", e.name, PARAM_CACHE);
    std::unique_ptr<FrameProbe> probe;
    std::vector<std::pair<int, Clock::time_point>> linkSeen;  // number, when the status record held it
    RunDriven(app, [&] {
        TBillboardPanel* panel = app.ScreenModule()->BillboardPanel();
        if (!panel) return PressKey(app, SDLK_ESCAPE);
        probe = std::make_unique<FrameProbe>(app.ScreenModule(), panel);
        app.AddTimedTask(new velk_sdl2::TtthMember<FrameProbe, int>(probe.get(), &FrameProbe::Tick, 0,
                                                                    velk_sdl2::TTimedTaskHandler::ENDLESS,
                                                                    "layout latency probe"),
                         velk_sdl2::TASK_DRAW);
        // The link anchor: the followed connection's number, every millisecond.
        int last = -1;
        std::size_t reported = 0;
        const std::size_t measured = static_cast<std::size_t>(results) + 1;  // the first may be the standing one
        Clock::time_point end = Clock::time_point::max();
        while (Clock::now() < end && app.status() == velk_sdl2::TApplication::APP_RUNNING) {
            RNGData* rng = TRNGManager::GetCurrent();
            const int number = rng ? dvclientdrv::GameWinNumber(rng->pRPC) : -1;
            if (number != last && number >= 0) linkSeen.push_back({number, Clock::now()});
            last = number;
            const auto reports = recorder->Reports();
            if (reports.size() != reported && reported < measured) {
                reported = reports.size();
                // The next result differs from this one, so each is seen as new.
                if (reported < measured) wheel.forceResult((reports.back().number + 7) % 37);
            }
            // The run ends 5 s after the last measured result reached the
            // screen (its window after), or 5 s after it could have.
            if (reported >= measured && end == Clock::time_point::max()) {
                const auto& lastReport = reports[measured - 1];
                const auto frames = probe->Frames();
                const bool shown = std::any_of(frames.begin(), frames.end(), [&](const auto& f) {
                    return f.begun >= lastReport.at && f.shown == lastReport.number;
                });
                if (shown || Clock::now() - lastReport.at > std::chrono::seconds(5))
                    end = Clock::now() + std::chrono::milliseconds(5100);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        app.RemoveTimedTask(app.GetTimedTask(probe.get()), true);
        PressKey(app, SDLK_ESCAPE);
    });
    wheel.setRecorder(nullptr);
    wheel.stop();
    if (!probe) {
        std::fprintf(stderr, "%s: no panel\n", e.name);
        return 1;
    }

    const auto frames = probe->Frames();
    std::vector<double> latency, link, longest, after, afterCpu, allFrames, allCpu;
    for (const auto& f : frames) {
        allFrames.push_back(Ms(f.presented - f.begun));
        allCpu.push_back(f.cpuMs);
    }
    int missed = 0;
    // Only the forced results: the simulator goes on with games of its own
    // while the run ends, whose results are not waited for.
    auto reports = recorder->Reports();
    reports.resize(std::min(reports.size(), static_cast<std::size_t>(results) + 1));
    for (std::size_t i = 1; i < reports.size(); ++i) {  // the first may be the standing one
        const auto& r = reports[i];
        const auto shown = std::find_if(frames.begin(), frames.end(),
                                        [&](const auto& f) { return f.begun >= r.at && f.shown == r.number; });
        const auto seen = std::find_if(linkSeen.begin(), linkSeen.end(),
                                       [&](const auto& l) { return l.second >= r.at && l.first == r.number; });
        if (shown == frames.end() || seen == linkSeen.end()) {
            std::fprintf(stderr, "result %zu (%d) not seen %s\n", i, r.number,
                         shown == frames.end() ? "on the screen" : "in the status record");
            ++missed;
            continue;
        }
        latency.push_back(Ms(shown->presented - r.at));
        link.push_back(Ms(seen->second - r.at));
        double worst = 0;
        for (auto f = frames.begin(); f != frames.end() && f <= shown; ++f)
            if (f->presented >= r.at) worst = std::max(worst, Ms(f->presented - f->begun));
        longest.push_back(worst);
        // What follows on screen (the QVR statistics wheel re-renders its pillars for 5 s).
        double afterWorst = 0, afterWorstCpu = 0;
        for (auto f = shown + 1; f != frames.end() && f->presented - shown->presented <= std::chrono::seconds(5); ++f) {
            afterWorst = std::max(afterWorst, Ms(f->presented - f->begun));
            afterWorstCpu = std::max(afterWorstCpu, f->cpuMs);
        }
        after.push_back(afterWorst);
        afterCpu.push_back(afterWorstCpu);
    }
    std::printf("%s: %zu results measured (%d not seen), %zu frames, history %d\n", e.name, latency.size(), missed,
                frames.size(), kHistory);
    Print("report -> presented frame", latency, link, "link (report -> status)");
    Print("longest frame in that window", longest, allFrames, "frame of the run");
    Print("longest frame in the 5 s after", after, allFrames, "frame of the run");
    Print("most draw CPU of a frame, 5 s after", afterCpu, allCpu, "CPU of a frame");
    const double p99 = bench::MedianAndP99(latency).second;
    double worst = 0;
    for (const std::vector<double>* window : {&longest, &after})
        for (double ms : *window) worst = std::max(worst, ms);
    std::printf("goals: p99 %.1f ms (under %.0f: %s); longest frame %.1f ms (at most 50: %s)\n", p99, e.goalP99Ms,
                p99 < e.goalP99Ms ? "met" : "missed", worst, worst <= 50 ? "met" : "missed");
    return latency.empty() ? 1 : 0;
}

}  // namespace

// The safety settings (no reboot, no configured command, offscreen) come
// compiled in from the test support, as in every test program.
int main(int argc, char** argv) {
    const std::string name = argc > 1 ? argv[1] : "TOLVEX";
    const int results = argc > 2 ? std::max(2, std::atoi(argv[2])) : 40;
    for (const Edition& e : kEditions)
        if (name == e.name) return Measure(e, results);
    std::fprintf(stderr, "usage: layout_latency_bench [EDITION [RESULTS]]; editions:");
    for (const Edition& e : kEditions) std::fprintf(stderr, " %s", e.name);
    std::fprintf(stderr, "\n");
    return 2;
}
