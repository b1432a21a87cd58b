// Latency of the QVR layout: from the simulated wheel reporting a result to
// the end of the first frame that shows it in the history bar, and the
// longest frame in the 5 s after each result (the statistics wheel and hot
// and cold refill on the draw thread). Each figure beside an anchor measured
// in the same run:
//  - latency (median, p99) against the wheel link alone: the same frame loop
//    noticing the number in the connection's status;
//  - the longest frame against the median frame of the same loop.
// Goals: p99 under 500 ms (the tick is 200 ms), no frame over 50 ms.
//
// The wheel simulator runs its fast profile on loopback, followed through a
// real connection; the database is a throw-away one on the local server with
// one million results of that wheel. The panel draws at 1920x1080 with SDL's
// software renderer into memory, 60 frames a second, its tick every 200 ms.
//   QVR_BENCH_RESULTS=N   results to measure (default 40, about 2 minutes)

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "billboard/TBillboardPanelQVR.h"
#include "common/HashKey.h"
#include "common/TBitmapFont.h"
#include "common/TDBApplication.h"
#include "common/TRNGManager.h"
#include "common/TRouletteBaseDBSrv.h"
#include "components/TNumberBar.h"
#include "tests/support/TestDatabase.h"
#include "tools/wheel-sim/WheelSim.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TPlatform.h"

namespace {

constexpr const char* kWheel = "WHEEL_Q";
constexpr int kHistory = 1000000;
constexpr double kFrameMs = 1000.0 / 60.0;

std::string gDatabasePath;

class BenchDBSrv : public TRouletteBaseDBSrv {
public:
    BenchDBSrv() { mDBAlias = gDatabasePath; }
};

class BenchApp : public TDBApplication {
public:
    int Init() override { return 0; }
    int RunOnce() override { return 0; }
    int DrawOnce() override { return 0; }
    bool Connect() {
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        SetParam("DBServer", velk_test::DbServer(), PARAM_CACHE);
        SetParam("DBUser", HashKey(HashKeyEncodeCredential(login.user), true), PARAM_CACHE);
        SetParam("DBPass", HashKey(HashKeyEncodeCredential(login.password), true), PARAM_CACHE);
        return InitDB<BenchDBSrv>() == 0;
    }
};

// When the simulator decided each result (it reports it from then on).
class ResultClock : public wheelsim::GameRecorder {
public:
    std::optional<int> NewGame(const wheelsim::SimState&) override { return std::nullopt; }
    void Result(const wheelsim::SimState&, int number, int) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mNumber = number;
        mAt = bench::Clock::now();
        ++mCount;
    }
    int Count() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount;
    }
    bench::Clock::time_point At() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mAt;
    }

private:
    std::mutex mMutex;  // guards the three below
    int mNumber = -1;
    int mCount = 0;
    bench::Clock::time_point mAt;
};

void FillHistory(const velk_test::TestDatabase& database) {
    database.RunScript("SET TERM ^ ;"
                       "EXECUTE BLOCK AS "
                       "DECLARE VARIABLE I INTEGER = 0; "
                       "DECLARE VARIABLE SEED BIGINT = 1; "
                       "BEGIN "
                       "  WHILE (I < " + std::to_string(kHistory) + ") DO "
                       "  BEGIN "
                       "    SEED = MOD(SEED * 1103515245 + 12345, 2147483648); "
                       "    INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) "
                       "    VALUES (NEXT VALUE FOR GEN_GAME_ID, '" + std::string(kWheel) + "', 40, "
                       "            MOD(:SEED / 65536, 37)); "
                       "    I = I + 1; "
                       "  END "
                       "END^"
                       "SET TERM ; ^");
}

// Runs the skin generator into folder; true when it wrote the skin.
bool MakeSkin(const std::string& folder) {
    return velk_sdl2::Platform().StartCommand({MAKE_SKIN_PROGRAM, folder, "QVR"}, true) == 0;
}

}  // namespace

int main() {
    const char* wanted = std::getenv("QVR_BENCH_RESULTS");
    const int results = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 40;

    char pattern[] = "/tmp/qvr-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string skin = pattern;
    if (!MakeSkin(skin)) {
        std::fprintf(stderr, "cannot generate the skin\n");
        return 1;
    }
    velk_test::TestDatabase database(true);
    gDatabasePath = database.Path();
    const auto fillStart = bench::Clock::now();
    FillHistory(database);
    std::printf("history of %d results filled in %.1f s\n", kHistory, bench::MicrosSince(fillStart) / 1e6);

    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    TTF_Init();
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    TGuiComponent::TEST_SetRenderer(renderer);
    velk_sdl2::TAppGuiModule::SetRendererStatic(renderer);
    MyUtils::SetImageDir(skin + "/QVR/OEM_SKIN1/");

    auto app = std::make_unique<BenchApp>();
    if (!app->Connect()) {
        std::fprintf(stderr, "cannot connect to the benchmark database\n");
        return 1;
    }
    app->TEST_SetDrawThreadID(SDL_ThreadID());
    app->SetExactParam(velk_sdl2::TParamMan::GetGlobalDomain(), "JACKPOT_ENABLE", "2", true, "", "", true);

    wheelsim::SimOptions options;
    options.profile = wheelsim::Profile::Fast;
    options.wheelId = kWheel;
    wheelsim::WheelSim sim(options);
    auto clock = std::make_shared<ResultClock>();
    sim.setRecorder(clock);
    if (sim.start(0) <= 0) return 1;

    TRNGManager::TEST_Reset();
    auto manager = std::make_unique<TRNGManager>();
    TGameDBSrv::Instance row;
    row.ID = kWheel;
    row.Type = "RNG";
    row.MAC = "02:00:00:00:00:51";
    row.Port = sim.port();
    row.Status = "ONLINE";
    row.PhysicalIP = "127.0.0.1";
    row.bValid = true;
    manager->OnRngUpdateData(1, {row});
    manager->SetCurrent(kWheel);
    dvclientdrv::ThInst link = TRNGManager::GetCurrent()->pRPC;

    auto panel = std::make_unique<TBillboardPanelQVR>(renderer, 0, 0, 1920, 1080, "pBillboardPanel");
    if (panel->load() != 0) return 1;
    auto* history = dynamic_cast<TNumberBar*>(panel->FindComponentByName("pHistoryNumbers"));

    std::vector<double> panelMs, linkMs, frameMs, longestMs;
    int seen = clock->Count();
    bool linkNoticed = true, panelNoticed = true;
    bench::Clock::time_point resultAt;
    std::string shownFirst = history->TEST_Buttons()[0].text;
    double longest = 0, longestTick = 0;
    auto nextTick = bench::Clock::now();
    auto frameStart = bench::Clock::now();
    const auto deadline = bench::Clock::now() + std::chrono::seconds(10 + results * 5);
    while (static_cast<int>(longestMs.size()) < results && bench::Clock::now() < deadline) {
        frameStart = bench::Clock::now();
        if (frameStart >= nextTick) {
            panel->UpdateGraphics();
            nextTick += std::chrono::milliseconds(200);
            longestTick = std::max(longestTick, bench::MicrosSince(frameStart) / 1000.0);
        }
        panel->drawLogic();
        SDL_SetRenderTarget(renderer, nullptr);
        panel->draw();
        SDL_RenderPresent(renderer);
        const double frame = bench::MicrosSince(frameStart) / 1000.0;
        const auto frameEnd = bench::Clock::now();

        if (clock->Count() != seen) {  // a new result: close the previous window
            if (seen > 0 && panelNoticed) longestMs.push_back(longest);
            seen = clock->Count();
            resultAt = clock->At();
            linkNoticed = panelNoticed = false;
            longest = 0;
        }
        const auto since = std::chrono::duration<double, std::milli>(frameEnd - resultAt).count();
        if (!linkNoticed && dvclientdrv::GameWinNumber(link) != -1) {
            linkMs.push_back(since);
            linkNoticed = true;
        }
        const std::string first = history->TEST_Buttons()[0].text;
        if (!panelNoticed && first != shownFirst) {
            panelMs.push_back(since);
            panelNoticed = true;
        }
        shownFirst = first;
        if (panelNoticed && since <= 5000) longest = std::max(longest, frame);
        if (!panelNoticed || since > 5000) frameMs.push_back(frame);

        const double rest = kFrameMs - bench::MicrosSince(frameStart) / 1000.0;
        if (rest > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(rest * 1000)));
    }

    const auto [panelMedian, panelP99] = bench::MedianAndP99(panelMs);
    const auto [linkMedian, linkP99] = bench::MedianAndP99(linkMs);
    const auto [frameMedian, frameP99] = bench::MedianAndP99(frameMs);
    const double worst = longestMs.empty() ? 0 : *std::max_element(longestMs.begin(), longestMs.end());
    std::printf("results measured: %zu\n", panelMs.size());
    std::printf("result to frame (panel): median %.1f ms, p99 %.1f ms\n", panelMedian, panelP99);
    std::printf("result to status (link): median %.1f ms, p99 %.1f ms   ratio p99 %.2f\n", linkMedian, linkP99,
                linkP99 > 0 ? panelP99 / linkP99 : 0.0);
    std::printf("longest frame within 5 s of a result: %.1f ms; median frame %.2f ms   ratio %.1f\n", worst,
                frameMedian, frameMedian > 0 ? worst / frameMedian : 0.0);
    std::printf("of which the longest update tick: %.1f ms\n", longestTick);
    std::printf("goals: p99 under 500 ms %s, no frame over 50 ms %s\n", panelP99 < 500 ? "met" : "MISSED",
                worst <= 50 ? "met" : "MISSED");

    panel.reset();
    manager.reset();
    TRNGManager::TEST_Reset();
    sim.stop();
    app.reset();
    TBitmapFont::CleanupBitmapFonts();
    TGuiComponent::TEST_SetRenderer(nullptr);
    velk_sdl2::TAppGuiModule::SetRendererStatic(nullptr);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    std::filesystem::remove_all(skin);
    return 0;
}
