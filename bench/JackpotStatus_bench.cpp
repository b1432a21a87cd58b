// jGetStatus against the local server: the layouts call it on the draw
// thread when a win starts, through a synchronous task bounded by the
// display wait. Two figures, median and p99, each beside an anchor measured
// in the same run, as a ratio:
//   - the method on a task's statement and transaction (what the worker
//     spends), against "SELECT 1 FROM RDB$DATABASE" prepared, run and
//     fetched on a raw connection of the Firebird wrapper;
//   - the whole synchronous call from another thread, as the draw thread
//     makes it, against the same anchor.
// Goal: p99 of the synchronous call under 5 ms.
//
// Runs on a throw-away database of its own (scripts/firebird starts the
// server) with three jackpot levels and some clients.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/BenchTiming.h"
#include "common/TDBManager.h"
#include "fbclient/Statement.h"
#include "fbclient/Transaction.h"
#include "tests/support/DbTask.h"
#include "tests/support/StoredLogin.h"

namespace {

using bench::Clock;
using bench::MedianAndP99;
using bench::MicrosSince;

using velk_test::StoredForm;

struct Setup {
    velk_test::TestDatabase database{true};
    TDBManager mgr;
    TGameDBSrv task;  // a task's server, as the worker holds it
    fb::DatabasePtr raw;
    fb::TransactionPtr rawTr;
    Setup() {
        database.RunScript(
            "INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES ('LEVEL1', 125.50, 'RUNNING');\n"
            "INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES ('LEVEL2', 1250.00, 'RUNNING');\n"
            "INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES ('LEVEL3', 12500.00, 'RUNNING');\n"
            "INSERT INTO JACKPOT_CLIENTS (JACKPOT_ID, CLIENT_IP, STATUS) VALUES ('LEVEL1', 'TERMINAL_1', 'IN');\n"
            "INSERT INTO JACKPOT_CLIENTS (JACKPOT_ID, CLIENT_IP, STATUS) VALUES ('LEVEL1', 'TERMINAL_2', 'OUT');\n");
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        mgr.DatabaseAddress = velk_test::DbServer();
        mgr.DatabaseName = database.Path();
        mgr.Username = StoredForm(login.user);
        mgr.Password = StoredForm(login.password);
        if (mgr.Load(nullptr) != 0) throw std::runtime_error("cannot connect to the benchmark database");
        if (velk_test::OpenTaskOn(task, database) != 0) throw std::runtime_error("cannot open a task");
        raw = database.Connect();
        rawTr = std::make_shared<fb::Transaction>(raw);
        rawTr->Start();
    }
    ~Setup() {
        rawTr->Rollback();
        rawTr.reset();
        raw.reset();
        velk_test::CloseTask(task);
        mgr.Unload();
    }
};

Setup& Shared() {
    static Setup setup;
    return setup;
}

// The anchor: a plain one-row query on the raw connection.
double AnchorQueryUs(Setup& setup) {
    const auto start = Clock::now();
    fb::Statement st(setup.raw, setup.rawTr);
    st.Prepare("SELECT 1 FROM RDB$DATABASE");
    st.Execute();
    st.Fetch();
    return MicrosSince(start);
}

void Report(benchmark::State& state, std::vector<double>& us, std::vector<double>& anchorUs) {
    const auto [median, p99] = MedianAndP99(us);
    const auto [anchorMedian, anchorP99] = MedianAndP99(anchorUs);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.counters["anchor_median_us"] = anchorMedian;
    state.counters["anchor_p99_us"] = anchorP99;
    state.counters["median_vs_anchor"] = anchorMedian > 0 ? median / anchorMedian : 0;
    state.counters["p99_vs_anchor"] = anchorP99 > 0 ? p99 / anchorP99 : 0;
}

struct Status {
    int64_t pot = 0;
    std::string status, caption;
    long in = 0, out = 0, win = 0, timeout = 0;
};

void BM_jGetStatusOnTask(benchmark::State& state) {
    Setup& setup = Shared();
    std::vector<double> us, anchorUs;
    Status s;
    for (auto _ : state) {
        const auto start = Clock::now();
        const long rc = setup.task.jGetStatus("LEVEL1", s.pot, s.status, s.in, s.out, s.win, s.timeout, s.caption);
        us.push_back(MicrosSince(start));
        if (rc != 0) state.SkipWithError("jGetStatus failed");
        state.PauseTiming();
        anchorUs.push_back(AnchorQueryUs(setup));
        state.ResumeTiming();
    }
    Report(state, us, anchorUs);
}
BENCHMARK(BM_jGetStatusOnTask)->UseRealTime()->Iterations(2000);

void BM_jGetStatusSync(benchmark::State& state) {
    Setup& setup = Shared();
    std::vector<double> us, anchorUs;
    for (auto _ : state) {
        const auto start = Clock::now();
        const long rc = setup.mgr.ExecuteSync<long>(
            [](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                Status s;
                return srv->jGetStatus("LEVEL2", s.pot, s.status, s.in, s.out, s.win, s.timeout, s.caption);
            },
            -4L, TDBManager::kDisplayWaitMs);
        us.push_back(MicrosSince(start));
        if (rc != 0) state.SkipWithError("jGetStatus failed");
        state.PauseTiming();
        anchorUs.push_back(AnchorQueryUs(setup));
        state.ResumeTiming();
    }
    Report(state, us, anchorUs);
}
BENCHMARK(BM_jGetStatusSync)->UseRealTime()->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
