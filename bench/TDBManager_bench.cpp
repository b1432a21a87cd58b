// Speed of the DB module's worker against the local server: the round trip of
// an empty synchronous task from another thread (its transaction started and
// committed, as every synchronous caller does), and the rate of queued
// background tasks (pooled, as the log rows and parameter stores are).
//
// Runs on a throw-away database of its own (scripts/firebird starts the
// server). The round trip is timed call by call; the median and the 99th
// percentile are reported as the counters median_us and p99_us.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "common/HashKey.h"
#include "common/TDBManager.h"
#include "tests/support/TestDatabase.h"

namespace {

std::string StoredForm(const std::string& plain) {
    return HashKey(HashKeyEncodeCredential(plain), true);
}

// The database and a loaded module, made once.
struct Setup {
    velk_test::TestDatabase database{true};
    TDBManager mgr;
    Setup() {
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        mgr.DatabaseAddress = velk_test::DbServer();
        mgr.DatabaseName = database.Path();
        mgr.Username = StoredForm(login.user);
        mgr.Password = StoredForm(login.password);
        if (mgr.Load(nullptr) != 0) throw std::runtime_error("cannot connect to the benchmark database");
    }
    ~Setup() { mgr.Unload(); }
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

void BM_ExecuteSyncRoundTrip(benchmark::State& state) {
    TDBManager& mgr = Shared().mgr;
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        mgr.ExecuteSync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {});
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}
BENCHMARK(BM_ExecuteSyncRoundTrip)->UseRealTime();

void BM_ExecuteAsyncRate(benchmark::State& state) {
    TDBManager& mgr = Shared().mgr;
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        uint64_t last = 0;
        for (int i = 0; i < batch; ++i)
            last = mgr.ExecuteAsync([](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                st->Execute("SELECT 1 FROM RDB$DATABASE");
            });
        mgr.WaitForAsyncRequest(last, 0);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ExecuteAsyncRate)->Arg(100)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
