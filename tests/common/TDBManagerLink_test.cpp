// The DB module's link through peer faults, with a loopback relay between
// the worker and the local server: a silent server, a slow one, shutdown
// during silence, the display's own load on a slow link; and a schema
// changed under its attachment by another client. Bounds are shrunk through
// the module's settings; waits end on their condition. The measured times
// are printed for the fault table.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <ibase.h>

#include "common/TDBManager.h"
#include "common/TRouletteBaseDBSrv.h"
#include "tests/common/KeptLogRows.h"
#include "tests/support/HandOff.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velk_test::LoopbackRelay;
using velk_test::SharedTestDatabase;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A long stream of kept writes; the same stream, fewer writes under a
// sanitizer's pace.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kKeptStream = 600;
#else
constexpr int kKeptStream = 2000;
#endif

class DBManagerLink : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool created = [] {
            SharedTestDatabase().RunScript(
                "CREATE TABLE DBL_T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER);"
                "CREATE SEQUENCE DBL_SEQ;"
                // No key: a write landing twice shows as two rows.
                "CREATE TABLE DBL_LOOSE (ID INTEGER, V BIGINT);");
            return true;
        }();
        (void)created;
        SharedTestDatabase().RunScript("DELETE FROM DBL_T; DELETE FROM DBL_LOOSE;");
    }
    void TearDown() override {
        if (mgr) {
            EXPECT_EQ(0, mgr->Unload());
        }
    }
    // Connected through the relay, with the bound given.
    void Load(unsigned statementLimitMs, std::function<void()> onReconnected = {}) {
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        mgr = std::make_unique<TDBManager>();
        if (onReconnected) mgr->SetOnReconnected(std::move(onReconnected));
        mgr->DatabaseAddress = relay.Address();
        mgr->DatabaseName = SharedTestDatabase().Path();
        mgr->Username = velk_test::StoredForm(login.user);
        mgr->Password = velk_test::StoredForm(login.password);
        mgr->StatementLimitMs = statementLimitMs;
        mgr->ReconnectAttachSeconds = 1;
        ASSERT_EQ(0, mgr->Load(nullptr));
        ASSERT_TRUE(mgr->Connected());
    }
    // A kept write: row id, numbered in the order it reached the database.
    void KeptInsert(int id) {
        mgr->ExecuteKept(
            [id](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                st->Prepare("INSERT INTO DBL_T VALUES (?, NEXT VALUE FOR DBL_SEQ)");
                st->Set(1, id);
                st->Execute();
            },
            16);
    }
    // A read that needs the server (one round trip at least).
    uint64_t QueueRead() {
        return mgr->ExecuteAsync([](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Execute("SELECT COUNT(*) FROM RDB$RELATIONS");
            st->Fetch();
        });
    }
    // The ids in table in the order they were written.
    std::vector<int> Written(const std::string& table = "DBL_T") {
        std::vector<int> ids;
        auto db = SharedTestDatabase().Connect();
        auto tr = std::make_shared<fb::Transaction>(db, fb::Transaction::Kind::ReadCommitted);
        tr->Start();
        fb::Statement st(db, tr);
        st.Execute("SELECT ID FROM " + table + " ORDER BY V");
        while (st.Fetch()) ids.push_back(st.GetInt(1));
        tr->Commit();
        return ids;
    }

    LogCapture log;
    LoopbackRelay relay;
    std::unique_ptr<TDBManager> mgr;
};

// A server that goes silent under a running task: the task is cancelled at
// its bound, the link dropped, reads fail at once, kept writes wait; the
// server back after a long silence is attached again within seconds and the
// writes land in order.
TEST_F(DBManagerLink, SilentServerIsCancelledAtTheBoundAndWritesLandAfterIt) {
    constexpr unsigned kBoundMs = 1500;
    Load(kBoundMs);
    relay.SetMode(LoopbackRelay::Mode::Silent);
    const auto silent = Clock::now();
    QueueRead();
    for (int id = 1; id <= 3; ++id) KeptInsert(id);
    const uint64_t read = QueueRead();
    for (int id = 4; id <= 5; ++id) KeptInsert(id);

    ASSERT_TRUE(velk_test::WaitFor([&] { return !mgr->Connected(); }, velk_test::Scaled(30s)));
    const auto noticed = Clock::now() - silent;
    std::printf("silent: Connected() false after %.2f s (bound %.1f s)\n", Seconds(noticed), kBoundMs / 1000.0);
    EXPECT_LE(noticed, std::chrono::milliseconds(kBoundMs) + velk_test::Scaled(1000ms));
    EXPECT_EQ(0, mgr->WaitForAsyncRequest(read, velk_test::Scaled(10s).count()));  // a read behind it failed
    // Reads fail fast while the server is away.
    const auto asked = Clock::now();
    EXPECT_EQ(-1, mgr->ExecuteSync<int>([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { return 1; }, -1));
    EXPECT_LT(Clock::now() - asked, velk_test::Scaled(200ms));

    // A silence long enough for the attach tries to back off.
    ASSERT_TRUE(velk_test::WaitFor([&] { return relay.Accepted() >= 8; }, velk_test::Scaled(60s)));
    relay.SetMode(LoopbackRelay::Mode::Pass);
    const auto back = Clock::now();
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->Connected(); }, velk_test::Scaled(30s)));
    std::printf("silent: back %.2f s after the server\n", Seconds(Clock::now() - back));
    EXPECT_LE(Clock::now() - back, velk_test::Scaled(5s));
    mgr->ExecuteSync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {});
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), Written());
    EXPECT_EQ(1, log.Count("database connection lost (a call ran past its bound of 1500 ms and was cancelled)"));
    EXPECT_EQ(1, log.Count("database connection lost"));
    EXPECT_EQ(1, log.Count("database connection restored"));
}

// Shutdown while the server is silent, with the shipped bound: Close waits
// its flush time for the queued writes, cancels the running task and
// returns; what it could not store is counted in one line.
TEST_F(DBManagerLink, CloseDuringSilenceIsBounded) {
    Load(10000);
    relay.SetMode(LoopbackRelay::Mode::Silent);
    QueueRead();
    for (int id = 1; id <= 5; ++id) KeptInsert(id);
    const auto closing = Clock::now();
    EXPECT_EQ(0, mgr->Close());
    const auto took = Clock::now() - closing;
    std::printf("silent: Close() returned after %.2f s\n", Seconds(took));
    EXPECT_LE(took, std::chrono::milliseconds(TDBManager::kCloseFlushMs + TDBManager::kCancelGraceMs) +
                       velk_test::Scaled(1000ms));
    EXPECT_EQ(1, log.Count("5 queued database tasks could not be stored before closing"));
    EXPECT_FALSE(mgr->Connected());
}

// 500 ms per packet each way: slow, but within the bound; nothing is
// cancelled and the write lands.
TEST_F(DBManagerLink, SlowServerIsWaitedFor) {
    Load(10000);
    relay.SetMode(LoopbackRelay::Mode::Slow, 500ms);
    const auto start = Clock::now();
    KeptInsert(1);
    EXPECT_TRUE(mgr->ExecuteSync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {}) ==
                TDBManager::WaitResult::Committed);
    std::printf("slow: a write and an empty task took %.2f s\n", Seconds(Clock::now() - start));
    EXPECT_TRUE(mgr->Connected());
    EXPECT_EQ(std::vector<int>{1}, Written());
    EXPECT_EQ(0, log.Count("ran past its bound"));
}

// The server's port refuses for a while: the loss is noticed by the first
// write, which runs again first after the return, ahead of the ones queued
// behind it; the return is noticed by the next port check.
TEST_F(DBManagerLink, RefusedServerKeepsTheWritesInOrder) {
    Load(10000);
    relay.SetMode(LoopbackRelay::Mode::Refuse);
    for (int id = 1; id <= 20; ++id) KeptInsert(id);
    ASSERT_TRUE(velk_test::WaitFor([&] { return !mgr->Connected(); }, velk_test::Scaled(30s)));
    // Several port checks fail meanwhile; one line says why.
    ASSERT_TRUE(velk_test::WaitFor([&] { return log.Count("cannot reconnect yet") > 0; }, velk_test::Scaled(30s)));
    // The outage lasts three more port checks.
    const unsigned checks = mgr->PortChecks;
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->PortChecks >= checks + 3; }, velk_test::Scaled(30s)));
    for (int id = 21; id <= 25; ++id) KeptInsert(id);
    relay.SetMode(LoopbackRelay::Mode::Pass);
    const auto back = Clock::now();
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->Connected(); }, velk_test::Scaled(30s)));
    std::printf("refused: back %.2f s after the server\n", Seconds(Clock::now() - back));
    EXPECT_LE(Clock::now() - back, velk_test::Scaled(5s));
    mgr->ExecuteSync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {});
    std::vector<int> all;
    for (int id = 1; id <= 25; ++id) all.push_back(id);
    EXPECT_EQ(all, Written());
    EXPECT_EQ(1, log.Count("cannot reconnect yet"));
    EXPECT_EQ(1, log.Count("database connection lost"));
    EXPECT_EQ(1, log.Count("database connection restored"));
}

// Past its bound the kept queue drops its oldest writes: the first drop is
// said as it goes, a long outage says what is held and dropped at each
// report interval, and the count is one line when the connection is back.
TEST_F(DBManagerLink, KeptWritesPastTheBoundDropTheOldest) {
    Load(10000);
    mgr->KeptQueueRows = 5;
    mgr->KeptReportIntervalMs = static_cast<unsigned>(velk_test::Scaled(300ms).count());
    relay.SetMode(LoopbackRelay::Mode::Refuse);
    KeptInsert(1);
    ASSERT_TRUE(velk_test::WaitFor([&] { return !mgr->Connected(); }, velk_test::Scaled(30s)));
    for (int id = 2; id <= 5; ++id) KeptInsert(id);
    EXPECT_EQ(0, log.Count("the oldest are dropped"));
    for (int id = 6; id <= 9; ++id) KeptInsert(id);
    EXPECT_EQ(1, log.Count("the kept writes fill their queue (5 writes, 16777216 bytes): the oldest are dropped"));
    ASSERT_TRUE(velk_test::WaitFor(
        [&] { return log.Count("5 writes kept, 4 dropped so far (the queue was full)") >= 2; }, velk_test::Scaled(30s)));
    EXPECT_GE(log.Count("database connection lost for "), 2);
    relay.SetMode(LoopbackRelay::Mode::Pass);
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->Connected(); }, velk_test::Scaled(30s)));
    mgr->ExecuteSync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {});
    EXPECT_EQ((std::vector<int>{5, 6, 7, 8, 9}), Written());
    EXPECT_EQ(1, log.Count("4 queued database writes were dropped while the database was away"));
    EXPECT_EQ(1, log.Count("the oldest are dropped"));
}

// After an outage the kept writes' backlog drains behind the reads for the
// display: a read asked as soon as the link is back is answered while most
// of the backlog still waits, and the backlog then lands whole, in order.
TEST_F(DBManagerLink, AnOutagesBacklogDoesNotHoldTheReads) {
    constexpr int kBacklog = 3000;
    Load(10000);
    relay.SetMode(LoopbackRelay::Mode::Refuse);
    KeptInsert(1);
    ASSERT_TRUE(velk_test::WaitFor([&] { return !mgr->Connected(); }, velk_test::Scaled(30s)));
    for (int id = 2; id <= kBacklog; ++id) KeptInsert(id);
    relay.SetMode(LoopbackRelay::Mode::Pass);
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->Connected(); }, velk_test::Scaled(30s)));
    const int read = mgr->ExecuteRead<int>(
        [](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Execute("SELECT COUNT(*) FROM DBL_T");
            return st->Fetch() ? st->GetInt(1) : -1;
        },
        -1);
    const size_t stillWaiting = mgr->WaitingTasks([](const TDBManager::TaskOptions& o) { return o.Kept; });
    std::printf("outage: a read saw %d of %d rows written, %zu still waiting\n", read, kBacklog, stillWaiting);
    EXPECT_GE(read, 0);
    EXPECT_LT(read, kBacklog / 2);
    EXPECT_GT(stillWaiting, static_cast<size_t>(kBacklog / 2));
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->WaitingTasks() == 0; }, velk_test::Scaled(180s)));
    mgr->ExecuteSync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {});
    std::vector<int> all;
    for (int id = 1; id <= kBacklog; ++id) all.push_back(id);
    EXPECT_EQ(all, Written());
}

// The display's own load on a slow link: the event task every second, kept
// writes, and reads for the display from a thread of their own. The link is
// slower than the load, yet the event task never waits twice, every read
// ends within its bound (and, where one fits the link at all, reads are not
// held behind the writes), and the writes' backlog stays within its bound
// and lands in order.
TEST_F(DBManagerLink, SlowLinkCostsTheDisplayNothingItCanAvoid) {
    struct Case {
        std::chrono::milliseconds delay;  // each packet, each way
        std::chrono::seconds run;
        bool readsFit;  // a read costs less than its bound on this link
    };
    // A read behind the write running costs some ten packets each way: on
    // the second link well within its bound, with room for a busy machine's
    // own pace (at 100 ms it only just fitted, idle).
    const Case cases[] = {
        {500ms, 20s, false},
        {50ms, 12s, true},
    };
    constexpr size_t kBacklogBound = 8;
    const std::string kEventKey = "events";
    int nextId = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.delay.count()) + " ms a packet");
        SharedTestDatabase().RunScript("DELETE FROM DBL_T;");
        Load(10000);
        mgr->KeptQueueRows = kBacklogBound;
        relay.SetMode(LoopbackRelay::Mode::Slow, c.delay);

        std::atomic<bool> stop{false};
        std::mutex paceMutex;
        std::condition_variable pace;
        const auto pause = [&](std::chrono::milliseconds d) {
            std::unique_lock<std::mutex> lock(paceMutex);
            return !pace.wait_for(lock, d, [&] { return stop.load(); });
        };
        // Reads for the display, one after another with a pause between: one
        // every two to three seconds.
        std::vector<std::chrono::milliseconds> readTimes;
        int answered = 0;
        std::thread reader([&] {
            while (pause(1s)) {
                const auto asked = Clock::now();
                const int got = mgr->ExecuteRead<int>(
                    [](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                        st->Execute("SELECT COUNT(*) FROM RDB$RELATIONS");
                        return st->Fetch() ? 1 : 0;
                    },
                    -1);
                readTimes.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked));
                if (got == 1) ++answered;
            }
        });

        std::atomic<int> eventRuns{0};
        velk_test::HandedCalls calls;  // the event task may still wait when the case ends
        size_t eventsWaiting = 0, keptWaiting = 0;
        int queuedEvents = 0, queuedWrites = 0;
        const auto start = Clock::now();
        auto nextSecond = start;
        while (Clock::now() - start < c.run) {
            if (Clock::now() >= nextSecond) {
                nextSecond += 1s;
                mgr->ExecuteCoalesced(
                    kEventKey, calls.Guard([&eventRuns](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                        srv->TriggerEvents();
                        ++eventRuns;
                    }));
                ++queuedEvents;
                for (int i = 0; i < 2; ++i, ++queuedWrites) KeptInsert(nextId++);
            }
            eventsWaiting = std::max(eventsWaiting, mgr->WaitingTasks([&](const TDBManager::TaskOptions& o) {
                return o.CoalesceKey == kEventKey;
            }));
            keptWaiting =
                std::max(keptWaiting, mgr->WaitingTasks([](const TDBManager::TaskOptions& o) { return o.Kept; }));
            pause(20ms);
        }
        stop = true;
        pace.notify_all();
        reader.join();
        relay.SetMode(LoopbackRelay::Mode::Pass);

        const auto slowest = *std::max_element(readTimes.begin(), readTimes.end());
        std::printf("slow link %lld ms: %d of %zu reads answered, the slowest ended after %.2f s; event task run %d "
                    "times for %d seconds; at most %zu writes waiting\n",
                    static_cast<long long>(c.delay.count()), answered, readTimes.size(),
                    Seconds(slowest), eventRuns.load(), queuedEvents, keptWaiting);
        EXPECT_LE(eventsWaiting, 1u);
        EXPECT_GT(eventRuns.load(), 0);
        EXPECT_LE(slowest, std::chrono::milliseconds(TDBManager::kDisplayWaitMs) + velk_test::Scaled(500ms));
        if (c.readsFit) {
            EXPECT_GE(answered * 3, static_cast<int>(readTimes.size()));
        }
        EXPECT_LE(keptWaiting, kBacklogBound);
        EXPECT_TRUE(mgr->Connected());
        EXPECT_EQ(0, log.Count("ran past its bound"));

        // What was not dropped lands, in the order it was queued.
        ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->WaitingTasks() == 0; }, velk_test::Scaled(60s)));
        mgr->ExecuteSync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {});
        const std::vector<int> written = Written();
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(std::is_sorted(written.begin(), written.end()));
        EXPECT_EQ(0, mgr->Unload());
        mgr.reset();
    }
}

// Cuts on a thread of its own while it lives, each time 10 to 50 more of the
// tasks (numbered from 1, finished in order) are done, a few milliseconds
// after the last of them: at any step of the next write. Paced by the
// writes, a storm leaves a loaded machine the same progress between cuts as
// an idle one. Counts the cuts.
class CutStorm {
public:
    CutStorm(LoopbackRelay& relay, TDBManager& mgr)
        : mThread([this, &relay, &mgr] {
              std::minstd_rand random(12345);
              uint64_t done = 0;
              for (;;) {
                  done += 10 + random() % 41;
                  std::unique_lock<std::mutex> lock(mMutex);
                  while (!mStopped && !mgr.HasCompletedAsyncRequest(done)) mStop.wait_for(lock, 1ms);
                  if (mStop.wait_for(lock, std::chrono::milliseconds(random() % 5), [this] { return mStopped; }))
                      return;
                  relay.Cut();
                  ++cuts;
              }
          }) {}
    ~CutStorm() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopped = true;
        }
        mStop.notify_all();
        mThread.join();
    }
    std::atomic<unsigned> cuts{0};

private:
    std::mutex mMutex;  // guards mStopped
    std::condition_variable mStop;
    bool mStopped = false;
    std::thread mThread;
};

// Kept writes into a table without a key while every connection is cut again
// and again, at every step of a write, its commit too: each lands once, in
// the order written. The storm goes on with more writes, a bounded number of
// rounds, until cut commits both landed and not landed were seen. Whether a
// cut commit had landed is the relay's timing against the server's, so only
// a cut commit is required; the line it prints says how many had landed.
TEST_F(DBManagerLink, KeptWritesLandOnceThroughACutStorm) {
    constexpr int kWrites = kKeptStream;
    constexpr int kMoreWrites = kWrites / 4;
    constexpr int kMoreRounds = 8;  // ends once both were seen
    Load(10000);
    mgr->ProbeIntervalMs = 20;
    int written = 0;
    const auto write = [&](int count) {
        uint64_t last = 0;
        for (int i = 0; i < count; ++i)
            last = mgr->ExecuteKept(
                [id = ++written](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                    st->Prepare("INSERT INTO DBL_LOOSE VALUES (?, NEXT VALUE FOR DBL_SEQ)");
                    st->Set(1, id);
                    st->Execute();
                },
                16);
        return velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(last); }, velk_test::Scaled(300s));
    };
    const auto bothSeen = [&] {
        const unsigned landed = mgr->KeptCommitsFoundLanded;
        return landed > 0 && landed < mgr->KeptCommitsCut;
    };
    {
        CutStorm storm(relay, *mgr);
        ASSERT_TRUE(write(kWrites));
        for (int round = 0; round < kMoreRounds && !bothSeen(); ++round) ASSERT_TRUE(write(kMoreWrites));
        std::printf("storm: %d writes, %u cuts, %u commits cut, %u of them had landed\n", written,
                    storm.cuts.load(), mgr->KeptCommitsCut.load(), mgr->KeptCommitsFoundLanded.load());
    }
    EXPECT_GT(mgr->KeptCommitsCut.load(), 0u);
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->Connected(); }, velk_test::Scaled(30s)));
    std::vector<int> all;
    for (int id = 1; id <= written; ++id) all.push_back(id);
    const std::vector<int> rows = Written("DBL_LOOSE");
    EXPECT_EQ(all.size(), rows.size());
    EXPECT_EQ(all, rows);
}

// A link that goes half-open under a kept write: the server hears neither
// what follows nor the close and keeps the write's transaction, its key
// stored, open. Cut at its commit, or right after the key's own request (its
// reply lost): after reconnection the write finds its key held, has the
// server end the stale attachment (known from the attach), and lands once
// within the statement bound, while reads for the display are answered.
TEST_F(DBManagerLink, AWriteCutHalfOpenLandsOnceWhileReadsGoOn) {
    constexpr unsigned kBoundMs = 1500;
    struct Case {
        const char* step;
        bool atCommit;  // else right after the key's request
    };
    for (const Case& c : {Case{"at its commit", true}, Case{"after the key's request", false}}) {
        SCOPED_TRACE(c.step);
        SharedTestDatabase().RunScript("DELETE FROM DBL_LOOSE;");
        const std::string ended = "the server still held the attachment of a cut write; it was ended";
        const int endedBefore = log.Count(ended);
        // Reads answered while the write had not landed: one asked for as
        // the link comes back goes ahead of it, then a reader's, one after
        // another while the link stands.
        struct Seen {
            std::atomic<uint64_t> write{0};
            std::atomic<int> answered{0}, failed{0};
        };
        const auto seen = std::make_shared<Seen>();
        Load(kBoundMs, [this, seen] {
            mgr->ExecuteReadAsync([this, seen](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                st->Execute("SELECT COUNT(*) FROM RDB$RELATIONS");
                if (st->Fetch() && !mgr->HasCompletedAsyncRequest(seen->write)) ++seen->answered;
            });
        });
        if (!c.atCommit)
            mgr->ExecuteSync([this](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                // On this attachment only: the link strands right after the
                // key's request has gone out.
                srv->db->SetExecuteObserver([this](const std::string& sql) {
                    if (sql.find("APPLIED_WRITE_MARK") != std::string::npos) relay.StrandAfter(1);
                });
            });
        auto firstRun = std::make_shared<std::atomic<bool>>(c.atCommit);
        const uint64_t write = seen->write = mgr->ExecuteKept(
            [this, firstRun](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                st->Execute("INSERT INTO DBL_LOOSE VALUES (1, NEXT VALUE FOR DBL_SEQ)");
                if (firstRun->exchange(false)) relay.SetMode(LoopbackRelay::Mode::Strand);
            },
            16);
        ASSERT_TRUE(velk_test::WaitFor([&] { return !mgr->Connected(); }, velk_test::Scaled(30s)));
        relay.SetMode(LoopbackRelay::Mode::Pass);

        std::atomic<bool> stop{false};
        std::thread reader([&] {
            while (velk_test::WaitFor([&] { return stop || mgr->Connected(); }, velk_test::Scaled(60s)) && !stop) {
                const int got = mgr->ExecuteRead<int>(
                    [](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                        st->Execute("SELECT COUNT(*) FROM RDB$RELATIONS");
                        return st->Fetch() ? 1 : 0;
                    },
                    -1);
                if (!mgr->HasCompletedAsyncRequest(write)) ++(got == 1 ? seen->answered : seen->failed);
            }
        });
        const bool back = velk_test::WaitFor([&] { return mgr->Connected(); }, velk_test::Scaled(30s));
        const auto backAt = Clock::now();
        const bool landed =
            back && velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(write); }, velk_test::Scaled(60s));
        const auto took = Clock::now() - backAt;
        stop = true;
        reader.join();
        ASSERT_TRUE(back);
        ASSERT_TRUE(landed);
        std::printf("half-open %s: the write landed %.2f s after the link was back; %d reads answered meanwhile\n",
                    c.step, Seconds(took), seen->answered.load());
        EXPECT_LE(took, velk_test::Scaled(std::chrono::milliseconds(kBoundMs)));
        EXPECT_GT(seen->answered.load(), 0);
        EXPECT_EQ(0, seen->failed.load());
        EXPECT_EQ(std::vector<int>{1}, Written("DBL_LOOSE"));
        EXPECT_EQ(c.atCommit ? 1u : 0u, mgr->KeptCommitsCut.load());
        EXPECT_EQ(0u, mgr->KeptCommitsFoundLanded.load());
        EXPECT_EQ(1, log.Count(ended) - endedBefore);
        EXPECT_EQ(0, mgr->Unload());
        mgr.reset();
    }
}

// A kept write whose key another client holds a while (its sweep of old
// keys meets a lock): the write waits first among the writes, and the reads
// for the display go ahead of it meanwhile; it lands once the lock is gone.
TEST_F(DBManagerLink, ReadsGoAheadOfAWriteWaitingForItsKey) {
    Load(10000);
    auto other = SharedTestDatabase().Connect();
    {
        auto tr = std::make_shared<fb::Transaction>(other);
        tr->Start();
        fb::Statement st(other, tr);
        st.Execute("INSERT INTO APPLIED_WRITES (WRITER, SEQ, STAMP) "
                   "VALUES ('other', 1, DATEADD(-30 DAY TO CURRENT_TIMESTAMP))");
        tr->Commit();
    }
    auto lock = std::make_shared<fb::Transaction>(other);
    lock->Start();
    {
        fb::Statement st(other, lock);
        st.Execute("UPDATE APPLIED_WRITES SET SEQ = 2 WHERE WRITER = 'other'");
    }
    const uint64_t write = mgr->ExecuteKept(
        [](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Execute("INSERT INTO DBL_LOOSE VALUES (1, NEXT VALUE FOR DBL_SEQ)");
        },
        16);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(1, mgr->ExecuteRead<int>(
                         [](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                             st->Execute("SELECT COUNT(*) FROM RDB$RELATIONS");
                             return st->Fetch() ? 1 : 0;
                         },
                         -1))
            << i;
    }
    EXPECT_FALSE(mgr->HasCompletedAsyncRequest(write));
    lock->Commit();
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(write); }, velk_test::Scaled(30s)));
    EXPECT_EQ(std::vector<int>{1}, Written("DBL_LOOSE"));
    // The sweep took the other client's old key.
    auto tr = std::make_shared<fb::Transaction>(other, fb::Transaction::Kind::ReadCommitted);
    tr->Start();
    fb::Statement st(other, tr);
    st.Execute("SELECT COUNT(*) FROM APPLIED_WRITES WHERE WRITER = 'other'");
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(0, st.GetInt(1));
    tr->Commit();
}

// The schema changed under the running program by another client, as an
// upgrade does: a procedure the kept writes call gains an output parameter
// mid-stream. The worker's attachment keeps the procedure's old form and
// every statement it builds with it is refused; the worker heals it (one
// line), and every kept log row lands once, in order. A kept write the data
// refuses (a constraint) is still given up with its line, the stream going on.
class DBManagerHeal : public ::testing::Test {
protected:
    void TearDown() override {
        if (mgr) {
            EXPECT_EQ(0, mgr->Unload());
        }
    }
    void Load(const velk_test::TestDatabase& db) {
        mgr = velk_test::LoadedManager(db);
        ASSERT_TRUE(mgr);
    }
    // As the upgrade's own client does it: waiting for the lock the running
    // program's attachment holds on the procedure, not failing on it.
    static void ChangeFromAnotherClient(const velk_test::TestDatabase& db, const std::string& sql) {
        auto other = db.Connect();
        auto tr = std::make_shared<fb::Transaction>(other, fb::Transaction::Kind::ReadCommitted);
        tr->Start();
        fb::Statement(other, tr).Execute(sql);
        tr->Commit();
    }
    // A kept log row, as the application writes one.
    uint64_t KeptLogRow(int64_t gameId) { return velk_test::KeptLogRow(*mgr, "HEAL", gameId); }
    static std::vector<int64_t> LoggedGameIds(const velk_test::TestDatabase& db) {
        return velk_test::LoggedGameIds(db, "HEAL");
    }

    LogCapture log;
    std::unique_ptr<TDBManager> mgr;
};

TEST_F(DBManagerHeal, KeptWritesLandOnceWhenAProcedureGainsAnOutputUnderThem) {
    constexpr int kRows = kKeptStream;
    // The key's procedure as the older schema has it, and as today's.
    const std::string markHead =
        "CREATE OR ALTER PROCEDURE APPLIED_WRITE_MARK (WRITER VARCHAR(32) CHARACTER SET ASCII, SEQ BIGINT)";
    const std::string markBody =
        " AS BEGIN"
        " IF (NOT EXISTS (SELECT 1 FROM APPLIED_WRITES WHERE WRITER = :WRITER)) THEN"
        "  DELETE FROM APPLIED_WRITES WHERE STAMP < DATEADD(-7 DAY TO CURRENT_TIMESTAMP);"
        " INSERT INTO APPLIED_WRITES (WRITER, SEQ) VALUES (:WRITER, :SEQ);"
        " DELETE FROM APPLIED_WRITES WHERE WRITER = :WRITER AND SEQ < :SEQ;";
    const std::string logHead =
        "CREATE OR ALTER PROCEDURE WRITE_LOG (CLIENT VARCHAR(64), GAME_ID BIGINT, LOG_TYPE_ID BIGINT, "
        "MESSAGE VARCHAR(4000))";
    const std::string logBody =
        " AS BEGIN INSERT INTO LOG (LOG_ID, LOG_TIME, LOG_MESSAGE, CLIENT_IP, GAME_ID, LOG_TYPE_ID)"
        " VALUES (NEXT VALUE FOR GEN_LOG_ID, CAST('NOW' AS TIMESTAMP), :MESSAGE, :CLIENT, :GAME_ID, :LOG_TYPE_ID);";
    struct Case {
        const char* name;
        std::string before;  // the procedure when the program attaches ("": the schema's)
        std::string change;  // what the other client makes of it mid-stream
    };
    const Case cases[] = {
        {"the key's procedure, as the upgrade from the older schema", markHead + markBody + " END",
         markHead + " RETURNS (ATTACHMENT_ID BIGINT)" + markBody + " ATTACHMENT_ID = CURRENT_CONNECTION; END"},
        {"the log row's own procedure", "",
         logHead + " RETURNS (LOG_ID BIGINT)" + logBody + " LOG_ID = GEN_ID(GEN_LOG_ID, 0); END"},
    };
    const std::string healed = "the database's metadata changed under the connection";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velk_test::TestDatabase db;
        db.RunScript("CREATE TABLE HEAL_REFUSED (V INTEGER CHECK (V > 0));");
        if (!c.before.empty()) ChangeFromAnotherClient(db, c.before);
        const int healedBefore = log.Count(healed);
        const int givenUpBefore = log.Count("given up after");
        const int refusedBefore = log.Count("violates CHECK constraint");
        Load(db);

        // Half the rows, then the change once a quarter has landed.
        std::vector<uint64_t> rows;
        for (int id = 1; id <= kRows / 2; ++id) rows.push_back(KeptLogRow(id));
        ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(rows[kRows / 4]); },
                                       velk_test::Scaled(120s)));
        ChangeFromAnotherClient(db, c.change);
        // A write the data refuses, among the rows after the change.
        const uint64_t refused = mgr->ExecuteKept(
            [](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                st->Execute("INSERT INTO HEAL_REFUSED VALUES (0)");
            },
            16);
        for (int id = kRows / 2 + 1; id <= kRows; ++id) rows.push_back(KeptLogRow(id));
        ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(rows.back()); },
                                       velk_test::Scaled(240s)));

        std::vector<int64_t> all;
        for (int id = 1; id <= kRows; ++id) all.push_back(id);
        const std::vector<int64_t> landed = LoggedGameIds(db);
        std::printf("%s: %zu of %d kept rows landed\n", c.name, landed.size(), kRows);
        EXPECT_EQ(all, landed);
        EXPECT_EQ(1, log.Count(healed) - healedBefore);
        EXPECT_EQ(0, log.Count("database connection lost"));
        // The refused write: one line, given up at once (every row landed:
        // no other was).
        EXPECT_TRUE(mgr->HasCompletedAsyncRequest(refused));
        EXPECT_EQ(1, log.Count("violates CHECK constraint") - refusedBefore);
        EXPECT_EQ(1, log.Count("the database refused a row (a constraint), not retried") - refusedBefore);
        EXPECT_EQ(0, log.Count("given up after") - givenUpBefore);
        EXPECT_TRUE(mgr->Connected());
        EXPECT_EQ(0, mgr->Unload());
        mgr.reset();
    }
}


std::string ReadSource(const std::string& path) {
    std::ifstream in(velk_test::SourceDir() + "/" + path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A procedure of db/schema.sql made again with find replaced in its text.
std::string ChangedProcedure(const std::string& name, const std::string& find, const std::string& replace) {
    const std::string schema = ReadSource("db/schema.sql");
    const size_t begin = schema.find("CREATE PROCEDURE " + name + " (");
    const size_t end = schema.find("END^", begin);
    if (begin == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << name << " is not in the schema";
        return std::string();
    }
    std::string text = "CREATE OR ALTER" + schema.substr(begin + 6, end + 3 - begin - 6);
    const size_t at = text.find(find);
    if (at == std::string::npos) {
        ADD_FAILURE() << name << " has no " << find;
        return text;
    }
    return text.replace(at, find.size(), replace);
}

// Each kind of change another client makes to the procedures the running
// program uses, as an upgrade does: its attachment's cached view goes stale
// (a message length error inside the procedure that calls the changed one,
// a procedure dropped under it). The display's next read returns the new
// results, and the kept writes, parameter stores included, land.
TEST_F(DBManagerHeal, ReadsAndWritesGoOnAfterEachKindOfChange) {
    struct Case {
        const char* name;
        std::string change;
    };
    const Case cases[] = {
        {"a wheel's history widens its wheel under the shares (message length)",
         ChangedProcedure("C_WIN_NUM_HIST2", "RNG_ID VARCHAR(64)", "RNG_ID VARCHAR(80)")},
        {"a wheel's history takes a BIGINT count under the shares",
         ChangedProcedure("C_WIN_NUM_HIST2", "CNT INTEGER", "CNT BIGINT")},
        {"the restrictions a parameter store reads widen their name (message length)",
         ChangedProcedure("PARAM_RESTRICTIONS", "NAME VARCHAR(40)", "NAME VARCHAR(64)")},
        {"the kept writes' keys procedure dropped", "DROP PROCEDURE APPLIED_WRITE_MARK"},
    };
    const auto red = [this] {
        return mgr->ExecuteRead<TRouletteBaseDBSrv, double>(
            [](TRouletteBaseDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                double shares[6] = {-1, -1, -1, -1, -1, -1};
                if (srv->GetWinNumberStatistics(201, shares[0], shares[1], shares[2], shares[3], shares[4], shares[5],
                                                "WHEEL_H") != 0)
                    throw std::runtime_error("the shares were not read");
                return shares[0];
            },
            -1.0, static_cast<unsigned>(velk_test::Scaled(10s).count()));
    };
    // A kept parameter store, read back once it has landed.
    const auto stored = [this](const std::string& value) {
        mgr->SetSpecificParam("BILLBOARD_H", "heal", "HEAL_PARAM", value, "", "", true);
        return velk_test::WaitFor(
            [&] { return mgr->GetSpecificParam("BILLBOARD_H", "HEAL_PARAM").Value() == value; },
            velk_test::Scaled(30s));
    };
    const std::string healed = "the database's metadata changed under the connection";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velk_test::TestDatabase db;
        db.RunScript("INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (1, 'WHEEL_H', 40, 1);"
                     "INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (2, 'WHEEL_H', 40, 2);");
        const int givenUpBefore = log.Count("given up after");
        const int healedBefore = log.Count(healed);
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        mgr = std::make_unique<TDBManager>();
        mgr->SetProvider([] { return std::make_unique<TRouletteBaseDBSrv>(); });
        mgr->DatabaseAddress = velk_test::DbServer();
        mgr->DatabaseName = db.Path();
        mgr->Username = velk_test::StoredForm(login.user);
        mgr->Password = velk_test::StoredForm(login.password);
        ASSERT_EQ(0, mgr->Load(nullptr));

        // Every procedure in use once, so the attachment holds its view.
        EXPECT_DOUBLE_EQ(50.0, red());
        EXPECT_TRUE(stored("before"));
        const uint64_t before = KeptLogRow(1);
        EXPECT_TRUE(velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(before); }, velk_test::Scaled(30s)));

        ChangeFromAnotherClient(db, c.change);
        db.RunScript("INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (3, 'WHEEL_H', 40, 3);");

        // The next read shows the new result; the writes land.
        EXPECT_NEAR(200.0 / 3, red(), 1e-6);
        EXPECT_TRUE(stored("after"));
        const uint64_t after = KeptLogRow(2);
        EXPECT_TRUE(velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(after); }, velk_test::Scaled(30s)));
        EXPECT_EQ((std::vector<int64_t>{1, 2}), LoggedGameIds(db));
        EXPECT_EQ(0, log.Count("given up after") - givenUpBefore);
        EXPECT_LE(log.Count(healed) - healedBefore, 2);
        EXPECT_EQ(0, log.Count("database connection lost"));
        EXPECT_EQ(0, mgr->Unload());
        mgr.reset();
    }
}

// A statement that fails with a stale view's error on fresh attachments too
// (a site's trigger calling a procedure whose form it does not fit): after
// one more try on a second fresh attachment the write is refused, with one
// line, and so is each later write that meets it, without a new attachment
// or a pause; the writes beside them land.
TEST_F(DBManagerHeal, AHealThatDoesNotHelpIsOneLinePerWrite) {
    velk_test::TestDatabase db;
    Load(db);
    const auto failing = [this] {
        return mgr->ExecuteKept(
            [](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
                throw fb::SQLException("Statement::Execute",
                                       "message length error (encountered 164, expected 260)\n-At trigger 'SITE_BI'",
                                       -901, isc_port_len, {isc_port_len, isc_stack_trace});
            },
            16);
    };
    const std::string healed = "the database's metadata changed under the connection";
    const std::string refused = "fails on a fresh connection too";
    const uint64_t first = failing();
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(first); }, velk_test::Scaled(30s)));
    // The attachment from before, and a second fresh one after a pause.
    EXPECT_EQ(2, log.Count(healed));
    EXPECT_EQ(1, log.Count(refused));

    std::vector<uint64_t> rows;
    for (int id = 1; id <= 5; ++id) {
        failing();
        rows.push_back(KeptLogRow(id));
    }
    const auto start = Clock::now();
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(rows.back()); },
                                   velk_test::Scaled(30s)));
    std::printf("five refused writes took %lld ms\n", static_cast<long long>(std::chrono::duration_cast<
                                                                              std::chrono::milliseconds>(
                                                                              Clock::now() - start).count()));
    EXPECT_EQ(2, log.Count(healed));
    EXPECT_EQ(6, log.Count(refused));
    EXPECT_EQ(0, log.Count("given up after"));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5}), LoggedGameIds(db));    EXPECT_EQ(0, mgr->Unload());
    mgr.reset();
}

// The upgrade itself under the running program: scripts/db-upgrade brings a
// database from the schema of the kept writes' first keys to today's while
// kept log rows stream in. Every row lands once, in order.
TEST_F(DBManagerHeal, KeptWritesLandThroughAnUpgradeFromAnOlderSchema) {
    constexpr int kRows = kKeptStream;
    velk_test::TestDatabase db(false);
    db.RunScriptFile(velk_test::SourceDir() + "/tests/db/kept-keys-schema.sql");
    Load(db);

    std::vector<uint64_t> rows;
    for (int id = 1; id <= kRows / 4; ++id) rows.push_back(KeptLogRow(id));
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(rows[kRows / 8]); },
                                   velk_test::Scaled(120s)));

    // The upgrade runs while the rest stream in.
    char backups[] = "/tmp/velk-heal-backups-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(backups));
    const velk_test::DbLogin login = velk_test::LoadDbLogin();
    std::vector<std::string> args = {velk_test::SourceDir() + "/scripts/db-upgrade", "--server", velk_test::DbServer(),
                                     "--backup-dir", std::string(backups) + "/b", db.Path()};
    std::vector<std::string> env = {"ISC_USER=" + login.user, "ISC_PASSWORD=" + login.password,
                                    "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                    "DISABLE_REBOOT_ON_EXIT=1", "SHELL_CMD_RESTART=", "SHELL_CMD_SHUTDOWN="};
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t upgrade = 0;
    ASSERT_EQ(0, posix_spawn(&upgrade, argv[0], nullptr, nullptr, argv.data(), envp.data()));
    int status = -1;
    bool ended = false;
    // One write at a time for as long as the upgrade runs, so that writes
    // meet every step of it, its commit too; the rest of the stream once it
    // has ended.
    int id = kRows / 4;
    while (!(ended = waitpid(upgrade, &status, WNOHANG) == upgrade)) {
        rows.push_back(KeptLogRow(++id));
        ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(rows.back()); },
                                       velk_test::Scaled(120s)));
    }
    std::printf("%d kept rows written while the upgrade ran\n", id - kRows / 4);
    while (id < kRows) rows.push_back(KeptLogRow(++id));
    if (!ended)
        ended = velk_test::WaitFor([&] { return waitpid(upgrade, &status, WNOHANG) == upgrade; },
                                   velk_test::Scaled(240s));
    if (!ended) {
        kill(upgrade, SIGKILL);
        waitpid(upgrade, nullptr, 0);
    }
    std::filesystem::remove_all(backups);
    ASSERT_TRUE(ended) << "the upgrade did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(rows.back()); },
                                   velk_test::Scaled(240s)));

    std::vector<int64_t> all;
    for (int row = 1; row <= id; ++row) all.push_back(row);
    const std::vector<int64_t> landed = LoggedGameIds(db);
    std::printf("%zu of %d kept rows landed through the upgrade\n", landed.size(), id);
    EXPECT_EQ(all, landed);
    EXPECT_EQ(0, log.Count("given up after"));
    EXPECT_EQ(0, log.Count("not retried"));
    EXPECT_TRUE(mgr->Connected());    EXPECT_EQ(0, mgr->Unload());
    mgr.reset();
}

}  // namespace
