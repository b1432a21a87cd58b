// What the statistics wheel and the jackpot win overlay cost the draw thread,
// which waits for them: the statistics panel's UpdateData (shares over 201
// results, then the last 201 results of the followed wheel) on a history of
// one million results over four wheels, and a jackpot win as the QVR layout
// shows it (the game model's read of the two levels, then the win panel's
// Show). Goals: p99 under 10 ms and under 5 ms.
//
// And the dearest draw pass of the statistics wheel's pillars after a
// refresh that moves them all, as the wheel makes their picture a few
// pillars a pass, beside the same wheel drawing all of them in one pass (as
// it did before), refresh by refresh in the same run.
//
// Each figure (median and p99, in ms) is printed beside its anchor measured
// in the same run, call by call in between: an empty synchronous task on the
// same database module (the round trip every such read pays), as a ratio.
//
// Runs against the local server (scripts/firebird starts it) on a throw-away
// database of the test support, with the placeholder skin of the panels.

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>
#include <ibase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/ResultsHistory.h"
#include "billboard/TJackpotWinPanel.h"
#include "billboard/TRoundStatisticPanel.h"
#include "common/MyUtilsFormat.h"
#include "common/TBitmapFont.h"
#include "components/TGlyphLabel.h"
#include "tests/billboard/PanelSupport.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TAppGuiModule.h"

namespace {

using bench::Clock;
using bench::MedianAndP99;
using bench::MicrosSince;

constexpr int kResults = 1000000;

struct Panels {
    panel_test::PanelApp app;
    TRNGManager wheels;
    std::unique_ptr<TRoundStatisticPanel> statistics;
    std::unique_ptr<TJackpotWinPanel> win;
};
Panels* gPanels = nullptr;  // made in main, before anything is timed

// The anchor: one empty synchronous task on the same module.
double AnchorUs() {
    const auto start = Clock::now();
    gPanels->app.DBManager()->ExecuteSync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {});
    return MicrosSince(start);
}

// The medians and p99s of us and of its anchor in ms, and their ratios.
void Report(benchmark::State& state, std::vector<double>& us, std::vector<double>& anchorUs, const std::string& anchor) {
    const auto [median, p99] = MedianAndP99(us);
    const auto [anchorMedian, anchorP99] = MedianAndP99(anchorUs);
    state.counters["median_ms"] = median / 1000;
    state.counters["p99_ms"] = p99 / 1000;
    state.counters[anchor + "_median_ms"] = anchorMedian / 1000;
    state.counters[anchor + "_p99_ms"] = anchorP99 / 1000;
    state.counters["median_vs_" + anchor] = anchorMedian > 0 ? median / anchorMedian : 0;
    state.counters["p99_vs_" + anchor] = anchorP99 > 0 ? p99 / anchorP99 : 0;
}

// Times call iteration by iteration, the anchor after each, and reports both
// in ms with their ratios; after (not timed) puts the panel back.
void Measure(benchmark::State& state, const std::function<void()>& call, const std::function<void()>& after) {
    std::vector<double> us, anchorUs;
    for (auto _ : state) {
        const auto start = Clock::now();
        call();
        us.push_back(MicrosSince(start));
        state.PauseTiming();
        after();
        anchorUs.push_back(AnchorUs());
        state.ResumeTiming();
    }
    Report(state, us, anchorUs, "anchor");
}

void BM_StatisticsUpdateData(benchmark::State& state) {
    TRoundStatisticPanel& panel = *gPanels->statistics;
    Measure(state, [&] { panel.UpdateData(); }, [] {});
}

void BM_WinPanelShow(benchmark::State& state) {
    TJackpotWinPanel& panel = *gPanels->win;
    TDBManager* database = gPanels->app.DBManager();
    Measure(state, [&] { panel.Show(TGameFollower::ReadWinFromDatabase(database, 2)); },
            [&] { panel.ResetAnimations(); });
    if (panel.TEST_WinValue()->GetText().empty()) state.SkipWithError("no amount was shown");
}

// One refresh that moves every pillar, then passes until the pillars'
// picture is whole; the longest pass in us.
double DearestPillarPass(TRoundStatisticPanel& panel, int refresh) {
    TRoundStatisticPanel::TStatistics stats;
    // Two histories whose heights differ for every number.
    for (int n = 0; n <= 36; ++n) stats.WinNumbers.insert(stats.WinNumbers.end(), refresh % 2 ? n % 7 + 1 : 7 - n % 7, n);
    panel.ShowStatistics(stats, {});
    double dearest = 0;
    do {
        const auto start = Clock::now();
        panel.drawLogic();
        dearest = std::max(dearest, MicrosSince(start));
    } while (panel.TEST_PillarsUnderWay());
    return dearest;
}

void BM_StatisticsPillarPass(benchmark::State& state) {
    TRoundStatisticPanel& panel = *gPanels->statistics;
    std::vector<double> us, anchorUs;
    int refresh = 0;
    for (auto _ : state) {
        us.push_back(DearestPillarPass(panel, ++refresh));
        state.PauseTiming();
        panel.TEST_SetPillarsPerPass(38);
        anchorUs.push_back(DearestPillarPass(panel, ++refresh));
        panel.TEST_SetPillarsPerPass(TRoundStatisticPanel::kPillarsPerPass);
        state.ResumeTiming();
    }
    Report(state, us, anchorUs, "at_once");
}

BENCHMARK(BM_StatisticsUpdateData)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WinPanelShow)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticsPillarPass)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    char pattern[] = "/tmp/billboard-panels-bench-XXXXXX";
    if (!mkdtemp(pattern) || TTF_Init() != 0 || (IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) return 1;
    const std::string root = pattern;
    int status = 0;
    SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(screen);
    try {
        panel_test::MakePanelSkin(root);
        MyUtils::SetImageDir(root + "/QVR/OEM_SKIN1/");
        MyUtils::UpdateLocale("C");
        TGuiComponent::TEST_SetRenderer(renderer);
        velk_sdl2::TAppGuiModule::SetRendererStatic(renderer);
        const velk_test::TestDatabase& database = velk_test::SharedTestDatabase();
        bench::FillResults(database, kResults);
        database.RunScript(
            "INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES ('LEVEL1', 12345.67, 'WIN');\n"
            "INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES ('LEVEL2', 500.00, "
            "'RUNNING');\n");

        gPanels = new Panels;
        gPanels->app.PrepareRoulette();
        if (!gPanels->app.DBManager()) throw std::runtime_error("no database module");
        for (auto [name, value] : {std::pair{"BILL_CREDIT_TO_CURRENCY", "1"}, {"BILL_CURRENCY_TO_CREDIT", "1"},
                                   {"J_DISPLAY_SHOW_CURRENCY_SIGN", "1"}, {"BILL_CURRENCY", "EUR"}})
            gPanels->app.SetParam(name, value, PARAM_CACHE);
        panel_test::FollowWheel(gPanels->wheels, "WHEEL_2");
        gPanels->statistics = std::make_unique<TRoundStatisticPanel>(renderer, 33, 46, 931, 930, "pStatisticsPanel");
        gPanels->win = std::make_unique<TJackpotWinPanel>(renderer, 0, 0, 1920, 1080, "pJackpotWinPanel");
        if (gPanels->statistics->load() != 0 || gPanels->win->load() != 0)
            throw std::runtime_error("a panel did not load");
        if (gPanels->statistics->TEST_StartUpdateTime() == 0) throw std::runtime_error("no statistics were read");
        // The panels format with their own locale object; the report keeps plain numbers.
        std::locale::global(std::locale::classic());
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        status = 1;
    }
    if (gPanels) {
        gPanels->statistics.reset();
        gPanels->win.reset();
    }
    delete gPanels;
    gPanels = nullptr;
    TRNGManager::TEST_Reset();
    TRNGManager::TEST_SetConnector({});
    TBitmapFont::CleanupBitmapFonts();
    TGuiComponent::TEST_SetRenderer(nullptr);
    velk_sdl2::TAppGuiModule::SetRendererStatic(nullptr);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(screen);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    benchmark::Shutdown();
    return status;
}
