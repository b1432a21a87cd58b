// Speed of the DB module's worker against the local server: the round trip of
// an empty synchronous task from another thread (its transaction started and
// committed, as every synchronous caller does), and the rate of queued
// background tasks (pooled, as the log rows and parameter stores are).
//
// Each figure is printed beside an anchor measured in the same run on a raw
// connection of the Firebird wrapper, as a ratio:
//   - round trip: a transaction started and committed on the raw connection
//     (what an empty task costs the server), p99 and median;
//   - queued rate: "SELECT 1 FROM RDB$DATABASE" run and commit-retained on the
//     raw connection (what a trivial pooled task costs the server).
// Goals: p99_us of the round trip under 2000; a queued rate of at least
// 1040 tasks/s (twice the 520 of the savepoint per task it replaced).
//
// Runs on a throw-away database of its own (scripts/firebird starts the
// server).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/BenchTiming.h"
#include "common/TDBManager.h"
#include "fbclient/Statement.h"
#include "fbclient/Transaction.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TestDatabase.h"

namespace {

using bench::Clock;
using bench::MedianAndP99;
using bench::MicrosSince;

using velk_test::StoredForm;

// The database, a loaded module and a raw connection for the anchors, made once.
struct Setup {
    velk_test::TestDatabase database{true};
    TDBManager mgr;
    fb::DatabasePtr raw = database.Connect();
    Setup() {
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        mgr.DatabaseAddress = velk_test::DbServer();
        mgr.DatabaseName = database.Path();
        mgr.Username = StoredForm(login.user);
        mgr.Password = StoredForm(login.password);
        if (mgr.Load(nullptr) != 0) throw std::runtime_error("cannot connect to the benchmark database");
    }
    ~Setup() {
        mgr.Unload();
        raw.reset();
    }
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

void BM_ExecuteSyncRoundTrip(benchmark::State& state) {
    Setup& setup = Shared();
    std::vector<double> us, anchorUs;
    for (auto _ : state) {
        auto start = Clock::now();
        setup.mgr.ExecuteSync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {});
        us.push_back(MicrosSince(start));

        state.PauseTiming();
        start = Clock::now();
        fb::Transaction tr(setup.raw);
        tr.Start();
        tr.Commit();
        anchorUs.push_back(MicrosSince(start));
        state.ResumeTiming();
    }
    const auto [median, p99] = MedianAndP99(us);
    const auto [anchorMedian, anchorP99] = MedianAndP99(anchorUs);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.counters["anchor_p99_us"] = anchorP99;
    state.counters["p99_vs_anchor"] = anchorP99 > 0 ? p99 / anchorP99 : 0;
    state.counters["median_vs_anchor"] = anchorMedian > 0 ? median / anchorMedian : 0;
}
BENCHMARK(BM_ExecuteSyncRoundTrip)->UseRealTime()->Iterations(2000);

void BM_ExecuteAsyncRate(benchmark::State& state) {
    Setup& setup = Shared();
    const int batch = static_cast<int>(state.range(0));
    double taskSeconds = 0, anchorSeconds = 0;
    int64_t items = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        uint64_t last = 0;
        for (int i = 0; i < batch; ++i)
            last = setup.mgr.ExecuteAsync([](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                st->Execute("SELECT 1 FROM RDB$DATABASE");
            });
        setup.mgr.WaitForAsyncRequest(last, 0);
        taskSeconds += MicrosSince(start) / 1e6;
        items += batch;

        state.PauseTiming();
        start = Clock::now();
        auto tr = std::make_shared<fb::Transaction>(setup.raw);
        tr->Start();
        for (int i = 0; i < batch; ++i) {
            fb::Statement st(setup.raw, tr);
            st.Execute("SELECT 1 FROM RDB$DATABASE");
            st.Close();
            tr->CommitRetain();
        }
        tr->Commit();
        anchorSeconds += MicrosSince(start) / 1e6;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(items);
    const double rate = taskSeconds > 0 ? items / taskSeconds : 0;
    const double anchorRate = anchorSeconds > 0 ? items / anchorSeconds : 0;
    state.counters["tasks_per_s"] = rate;
    state.counters["anchor_per_s"] = anchorRate;
    state.counters["rate_vs_anchor"] = anchorRate > 0 ? rate / anchorRate : 0;
}
BENCHMARK(BM_ExecuteAsyncRate)->Arg(100)->UseRealTime()->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
