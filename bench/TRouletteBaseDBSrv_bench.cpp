// Speed of the win-number queries that the panels run on the draw thread
// whenever a new result shows up: hot and cold numbers over 200, the shares
// over 201 and the last 33 win numbers of one wheel, on a history of one
// million results spread over four wheels. Goal: under 5 ms each.
//
// Runs on a throw-away database of its own on the local server (scripts/firebird
// starts it), created with the schema, filled on the server and dropped at
// the end. Each query is timed call by call; the median and the 99th
// percentile are reported as the counters median_ms and p99_ms.

#include <benchmark/benchmark.h>
#include <ibase.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "bench/ResultsHistory.h"
#include "common/HashKey.h"
#include "common/TRouletteBaseDBSrv.h"
#include "tests/support/DbTask.h"

namespace {

constexpr int kResults = 1000000;
constexpr const char* kWheel = "WHEEL_2";

// The database, the history and a provider inside a running task, made once.
struct History {
    velk_test::TestDatabase database{true};
    TRouletteBaseDBSrv srv;

    History() {
        bench::FillResults(database, kResults);
        if (velk_test::OpenTaskOn(srv, database) != 0)
            throw std::runtime_error("cannot connect to the benchmark database");
    }
    ~History() {
        srv.CurrentStatement.reset();
        velk_test::RollbackTask(srv);
        srv.CurrentTransaction.reset();
        srv.ev.reset();
        srv.DBDisconnect();
    }
};

History* gHistory = nullptr;  // made in main, before any query is timed

// Times `query` call by call and reports the median and the 99th percentile
// in milliseconds; a query that fails stops the benchmark with an error.
void Measure(benchmark::State& state, const std::function<bool(TRouletteBaseDBSrv&)>& query) {
    TRouletteBaseDBSrv& srv = gHistory->srv;
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = query(srv);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("query failed");
            return;
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_HotCold200(benchmark::State& state) {
    std::vector<int> hotCold;
    Measure(state, [&](TRouletteBaseDBSrv& srv) { return srv.LoadHotCold(200, kWheel, hotCold) == 0 && !hotCold.empty(); });
}

void BM_Statistics201(benchmark::State& state) {
    double red = -1, black, green, odd, even, zero;
    Measure(state, [&](TRouletteBaseDBSrv& srv) {
        return srv.GetWinNumberStatistics(201, red, black, green, odd, even, zero, kWheel) == 0 && red >= 0;
    });
}

void BM_WinNums33(benchmark::State& state) {
    std::vector<int> winNums, gameIDs;
    Measure(state, [&](TRouletteBaseDBSrv& srv) {
        return srv.LoadWinNums(33, kWheel, winNums, gameIDs) == 0 && winNums.size() == 33;
    });
}

BENCHMARK(BM_HotCold200)->Iterations(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Statistics201)->Iterations(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WinNums33)->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Nothing here reboots or runs a configured command; keep it that way
    // for anything the libraries might start.
    setenv("DISABLE_REBOOT_ON_EXIT", "1", 1);
    setenv("SHELL_CMD_RESTART", "", 1);
    setenv("SHELL_CMD_SHUTDOWN", "", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    int status = 0;
    try {
        gHistory = new History;
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        status = 1;
    }
    delete gHistory;  // drops the database
    gHistory = nullptr;
    benchmark::Shutdown();
    fb_shutdown(0, fb_shutrsn_app_stopped);
    return status;
}
