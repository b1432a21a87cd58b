// The DB module's worker against the local server: retries, pooling, inline
// calls, waits, a lost connection, and the loader. A task or hook that reads
// a test's own objects and may outlive its waiter (queued, or waited for
// with a limit) goes through velk_test::HandedCalls, declared after those
// objects: a test that ends early leaves none of them running.

#include "common/TDBManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HandOff.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"

namespace {

using velk_test::SharedTestDatabase;

using velk_test::StoredForm;

// A one-shot signal between the test and a task; every wait has a deadline.
class Latch {
public:
    void Open() { mPromise.set_value(); }
    bool Wait() { return mFuture.wait_for(velk_test::Scaled(std::chrono::seconds(30))) == std::future_status::ready; }

private:
    std::promise<void> mPromise;
    std::shared_future<void> mFuture = mPromise.get_future().share();
};

// A provider type of our own, to see typed calls pick it.
class OtherDBSrv : public TGameDBSrv {
public:
    int Answer() const { return 42; }
};

class DBManager : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool created = [] {
            SharedTestDatabase().RunScript("CREATE TABLE DBM_T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER);");
            return true;
        }();
        (void)created;
        SharedTestDatabase().RunScript("DELETE FROM DBM_T; INSERT INTO DBM_T VALUES (1, 0);");
        other = SharedTestDatabase().Connect();
    }
    void TearDown() override {
        const std::string text = printed ? printed->Take() : std::string();
        if (mgr) {
            EXPECT_EQ(0, mgr->Unload());
        }
        // A failure says what the worker printed and logged; a failure's
        // own message, printed while the output was collected, is among it.
        if (HasFailure()) {
            std::printf("printed:\n%s", text.c_str());
            for (const auto& line : log.Lines()) std::printf("logged: %s\n", line.Text.c_str());
        }
    }
    // Collects what the process prints (the worker's lines) to the test's
    // end, shown when it fails.
    void Quiet() { printed.emplace(); }
    void Load(bool keepAlive = true) {
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        mgr = std::make_unique<TDBManager>();
        mgr->KeepAlive = keepAlive;
        mgr->DatabaseAddress = velk_test::DbServer();
        mgr->DatabaseName = SharedTestDatabase().Path();
        mgr->Username = StoredForm(login.user);
        mgr->Password = StoredForm(login.password);
        ASSERT_EQ(0, mgr->Load(nullptr));
        ASSERT_TRUE(mgr->Connected() || !keepAlive);
    }
    // Through a second connection, in a fresh transaction: the committed value
    // of row id, -1 when there is none.
    int Committed(int id) {
        auto tr = std::make_shared<fb::Transaction>(other, fb::Transaction::Kind::ReadCommitted);
        tr->Start();
        fb::Statement st(other, tr);
        st.Prepare("SELECT V FROM DBM_T WHERE ID = ?");
        st.Set(1, id);
        st.Execute();
        const int v = st.Fetch() ? st.GetInt(1) : -1;
        tr->Commit();
        return v;
    }
    // Row 1 changed by the second connection and held (uncommitted) until
    // the returned transaction ends.
    std::shared_ptr<fb::Transaction> HoldRowOne() {
        auto holder = std::make_shared<fb::Transaction>(other);
        holder->Start();
        fb::Statement(other, holder).Execute("UPDATE DBM_T SET V = 50 WHERE ID = 1");
        return holder;
    }
    void CommitFromOtherConnection(const std::string& sql) {
        auto tr = std::make_shared<fb::Transaction>(other);
        tr->Start();
        fb::Statement(other, tr).Execute(sql);
        tr->Commit();
    }
    // A task that holds the worker until the returned latch opens or goes
    // (a test that ends early lets the worker go on).
    std::unique_ptr<velk_test::Latch> BlockWorker() {
        auto release = std::make_unique<velk_test::Latch>();
        velk_test::Latch started;
        mgr->ExecuteAsync(
            [release = release->Share(), started = started.Share()](TGameDBSrv*, fb::StatementPtr&,
                                                                    fb::TransactionPtr&) {
                started.CountDown();
                release.Wait(kHoldBound);
            },
            false);
        EXPECT_TRUE(started.Wait(kHoldBound));
        return release;
    }
    static constexpr velk_test::Deadline kHoldBound = std::chrono::seconds(30) * velk_test::kBuildSlowdown;

    LogCapture log;
    std::optional<velk_test::StdoutCapture> printed;
    fb::DatabasePtr other;
    std::unique_ptr<TDBManager> mgr;
};

int ReadV(fb::StatementPtr& st, int id) {
    st->Prepare("SELECT V FROM DBM_T WHERE ID = ?");
    st->Set(1, id);
    st->Execute();
    return st->Fetch() ? st->GetInt(1) : -1;
}

void Insert(fb::StatementPtr& st, int id, int v) {
    st->Prepare("INSERT INTO DBM_T VALUES (?, ?)");
    st->Set(1, id);
    st->Set(2, v);
    st->Execute();
}

TEST_F(DBManager, UpdateConflictIsRetriedInANewSnapshot) {
    Load();
    Latch firstAttemptRan, otherCommitted;
    std::atomic<int> attempts{0}, seen{-1};
    velk_test::HandedCalls calls;
    const auto task = calls.Guard([&](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
        ReadV(st, 1);  // inside the task's snapshot
        if (++attempts == 1) {
            firstAttemptRan.Open();
            otherCommitted.Wait();
        }
        st->Execute("UPDATE DBM_T SET V = V + 1 WHERE ID = 1");
        seen = ReadV(st, 1);
    });
    const uint64_t uid = mgr->ExecuteAsync(task, false);
    ASSERT_TRUE(firstAttemptRan.Wait());
    CommitFromOtherConnection("UPDATE DBM_T SET V = 100 WHERE ID = 1");
    otherCommitted.Open();
    EXPECT_EQ(1, mgr->WaitForAsyncRequest(uid, 0));
    EXPECT_EQ(2, attempts);
    EXPECT_EQ(101, seen);
    EXPECT_EQ(101, Committed(1));
    EXPECT_EQ(1, log.Count("Error 913: deadlock detected, waiting... "));
    for (const auto& line : log.Lines()) EXPECT_EQ(0u, line.Type) << line.Text;
}

// A level made after the task's snapshot began: the bet's procedure cannot
// see it and asks for a new transaction rather than answer "unknown"; the
// retry books the bet once.
TEST_F(DBManager, ARowTheSnapshotMissesIsRetriedInANewOne) {
    Load();
    Latch firstAttemptRan, otherCommitted;
    std::atomic<int> attempts{0};
    velk_test::HandedCalls calls;
    const auto task = calls.Guard([&](TGameDBSrv* srv, fb::StatementPtr& st, fb::TransactionPtr&) {
        ReadV(st, 1);  // inside the task's snapshot
        if (++attempts == 1) {
            firstAttemptRan.Open();
            otherCommitted.Wait();
        }
        std::string caption;
        if (srv->jBet("DBM_LEVEL", "TERMINAL_1", 1000, caption) != 0) throw std::runtime_error(caption);
    });
    const uint64_t uid = mgr->ExecuteAsync(task, false);
    ASSERT_TRUE(firstAttemptRan.Wait());
    CommitFromOtherConnection("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) "
                              "VALUES ('DBM_LEVEL', 1.00, 'RUNNING')");
    otherCommitted.Open();
    EXPECT_EQ(1, mgr->WaitForAsyncRequest(uid, 0));
    EXPECT_EQ(2, attempts);
    auto tr = std::make_shared<fb::Transaction>(other, fb::Transaction::Kind::ReadCommitted);
    tr->Start();
    fb::Statement st(other, tr);
    st.Prepare("SELECT CAST(POT_VALUE_MONEY AS VARCHAR(32)) FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID = 'DBM_LEVEL'");
    st.Execute();
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ("1.10", st.GetString(1));
    st.Close();
    tr->Commit();
    EXPECT_EQ(1, log.Count("DB thread: a row was missed, the task runs again in a new transaction: "));
}

struct FailureCase {
    const char* name;
    std::function<void(fb::StatementPtr&)> fail;  // runs after the task inserted its row
    int attempts;
    const char* logged;  // once per attempt
    bool givenUp;        // plus one line when the attempts ran out
};

TEST_F(DBManager, FailedAttemptsAreUndoneAndRetriedByKind) {
    Load();
    const std::vector<FailureCase> cases = {
        {"ordinary SQL error: ten runs", [](fb::StatementPtr& st) { st->Execute("SELECT * FROM NO_SUCH_TABLE"); }, 10,
         "IBPP:SQLEXCEPTION ", true},
        {"a value no retry can store: one run",
         [](fb::StatementPtr& st) { st->Execute("UPDATE DBM_T SET V = 'not a number' WHERE ID = 1"); }, 1,
         "DB thread: the database refused a value, not retried: ", false},
        {"rollback: one run, nothing logged", [](fb::StatementPtr&) { throw RollbackTransaction("undo"); }, 1, "",
         false},
        {"standard exception: one run", [](fb::StatementPtr&) { throw std::runtime_error("boom"); }, 1,
         "Exception thrown executing DB task: boom (SQL is INSERT INTO DBM_T VALUES (?, ?))!", false},
        {"anything else: one run", [](fb::StatementPtr&) { throw 5; }, 1,
         "Unknopwn exception thrown executing DB task with SQL INSERT INTO DBM_T VALUES (?, ?)!", false},
    };
    int id = 10;
    for (const FailureCase& c : cases) {
        ++id;
        const size_t logBefore = log.Lines().size();
        int attempts = 0;
        testing::internal::CaptureStdout();
        const int result = mgr->ExecuteSync<int>(
            [&](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                ++attempts;
                Insert(st, id, attempts);
                c.fail(st);
                return 1;
            },
            -7);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(-7, result) << c.name;
        EXPECT_EQ(c.attempts, attempts) << c.name;
        EXPECT_EQ(-1, Committed(id)) << c.name << ": a failed attempt leaves nothing";
        const auto lines = log.Lines();
        size_t perAttempt = 0, givenUp = 0;
        for (size_t i = logBefore; i < lines.size(); ++i) {
            if (*c.logged && lines[i].Text.find(c.logged) != std::string::npos) ++perAttempt;
            if (lines[i].Text.find("given up after 10 attempts") != std::string::npos) ++givenUp;
        }
        EXPECT_EQ(*c.logged ? static_cast<size_t>(c.attempts) : 0u, perAttempt) << c.name;
        EXPECT_EQ(c.givenUp ? 1u : 0u, givenUp) << c.name;
        EXPECT_EQ(perAttempt + givenUp, lines.size() - logBefore) << c.name;
    }
    // The worker goes on, and the next task sees no leftover transaction.
    EXPECT_EQ(0, mgr->ExecuteSync<int>(
                     [](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                         st->Execute("SELECT COUNT(*) FROM DBM_T WHERE ID > 10");
                         st->Fetch();
                         return st->GetInt(1);
                     },
                     -1));
}

TEST_F(DBManager, TypedCallsCheckTheProviderType) {
    Load();
    EXPECT_EQ(-3, (mgr->ExecuteSync<OtherDBSrv, int>(
                      [](OtherDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) { return srv->Answer(); }, -3)));
    EXPECT_EQ(1, log.Count("Unknopwn exception thrown executing DB task with SQL"));
    mgr->Unload();

    mgr = std::make_unique<TDBManager>();
    const velk_test::DbLogin login = velk_test::LoadDbLogin();
    mgr->SetProvider([] { return std::make_unique<OtherDBSrv>(); });
    mgr->DatabaseAddress = velk_test::DbServer();
    mgr->DatabaseName = SharedTestDatabase().Path();
    mgr->Username = StoredForm(login.user);
    mgr->Password = StoredForm(login.password);
    ASSERT_EQ(0, mgr->Load(nullptr));
    EXPECT_EQ(42, (mgr->ExecuteSync<OtherDBSrv, int>(
                      [](OtherDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) { return srv->Answer(); }, -3)));
    int answer = 0;
    mgr->ExecuteSync<OtherDBSrv, void>(
        [&](OtherDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) { answer = srv->Answer(); });
    EXPECT_EQ(42, answer);
}

TEST_F(DBManager, QueuedPoolableTasksShareOneSnapshot) {
    Load();
    // A: three poolable tasks queued together form one pool; each one's work
    // is committed at its end, the snapshot is kept to the pool's end, and the
    // next task outside the pool sees what others committed meanwhile.
    Latch poolBegan, otherCommitted, firstRan, otherCommitted2;
    std::atomic<int> committedAfterFirst{-2}, seenInPool{-2}, seenAfter{-2};
    velk_test::HandedCalls calls;
    auto release = BlockWorker();
    mgr->ExecuteAsync(calls.Guard([&](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
        Insert(st, 21, 1);
        poolBegan.Open();
        otherCommitted.Wait();
    }));
    mgr->ExecuteAsync(
        calls.Guard([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { committedAfterFirst = Committed(21); }));
    const uint64_t last = mgr->ExecuteAsync(
        calls.Guard([&](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) { seenInPool = ReadV(st, 22); }));
    release->CountDown();
    ASSERT_TRUE(poolBegan.Wait());
    CommitFromOtherConnection("INSERT INTO DBM_T VALUES (22, 5)");
    otherCommitted.Open();
    EXPECT_EQ(1, mgr->WaitForAsyncRequest(last, 0));
    mgr->ExecuteSync([&](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) { seenAfter = ReadV(st, 22); });
    EXPECT_EQ(1, committedAfterFirst);
    EXPECT_EQ(-1, seenInPool);
    EXPECT_EQ(5, seenAfter);

    // B: a poolable task followed by one that is not forms no pool.
    release = BlockWorker();
    mgr->ExecuteAsync(calls.Guard([&](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
        ReadV(st, 23);
        firstRan.Open();
        otherCommitted2.Wait();
    }));
    const uint64_t unpooled = mgr->ExecuteAsync(
        calls.Guard([&](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) { seenAfter = ReadV(st, 23); }), false);
    release->CountDown();
    ASSERT_TRUE(firstRan.Wait());
    CommitFromOtherConnection("INSERT INTO DBM_T VALUES (23, 6)");
    otherCommitted2.Open();
    EXPECT_EQ(1, mgr->WaitForAsyncRequest(unpooled, 0));
    EXPECT_EQ(6, seenAfter);
}

TEST_F(DBManager, SyncCallsInsideATaskRunInline) {
    Load();
    std::thread::id outer, inner;
    int innerSaw = -2;
    EXPECT_EQ(7, mgr->ExecuteSync<int>(
                     [&](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                         outer = std::this_thread::get_id();
                         EXPECT_TRUE(mgr->IsInDBThread());
                         Insert(st, 31, 7);
                         mgr->ExecuteSync([&](TGameDBSrv*, fb::StatementPtr& own, fb::TransactionPtr&) {
                             inner = std::this_thread::get_id();
                             innerSaw = ReadV(own, 31);  // same transaction: the uncommitted row
                         });
                         EXPECT_EQ(7, ReadV(st, 31));  // the task's own statement still works
                         return mgr->ExecuteSync<int>(
                             [](TGameDBSrv*, fb::StatementPtr& own, fb::TransactionPtr&) { return ReadV(own, 31); },
                             -1);
                     },
                     -1));
    EXPECT_EQ(outer, inner);
    EXPECT_EQ(7, innerSaw);
    EXPECT_FALSE(mgr->IsInDBThread());
}

TEST_F(DBManager, WaitsForDoneUnknownAndTimedOutTasks) {
    Load();
    const uint64_t done = mgr->ExecuteAsync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {});
    EXPECT_EQ(1, mgr->WaitForAsyncRequest(done, 0));
    EXPECT_EQ(1, mgr->WaitForAsyncRequest(done, 0));  // finished before the call
    EXPECT_TRUE(mgr->HasCompletedAsyncRequest(done));
    EXPECT_EQ(0, mgr->WaitForAsyncRequest(done + 1000, 0));  // never queued

    std::atomic<bool> ran{false};
    velk_test::HandedCalls calls;
    auto release = BlockWorker();
    const uint64_t dropped =
        mgr->ExecuteAsync(calls.Guard([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { ran = true; }));
    EXPECT_EQ(0, mgr->WaitForAsyncRequest(dropped, 20));  // the worker is held: a time-out
    EXPECT_EQ(0, mgr->WaitForAsyncRequest(dropped, 0));   // removed
    release->CountDown();
    EXPECT_EQ(1, mgr->ExecuteSync<int>([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { return 1; }, 0));
    EXPECT_FALSE(ran);
}

// The queue's order: reads for the display go ahead of every task not
// started (a running pool of kept writes included, whose work is kept), a
// read first ahead of the other reads too, the writes keep their order among
// themselves, a background task of a key waits once however often it is
// queued, and a task's completion is not taken from newer tasks done before
// it.
TEST_F(DBManager, ReadsGoFirstWritesKeepTheirOrderAndBackgroundTasksWaitOnce) {
    Load();
    std::mutex orderMutex;
    std::vector<std::string> order;
    const auto ran = [&](const std::string& name) {
        std::lock_guard<std::mutex> lock(orderMutex);
        order.push_back(name);
    };
    Latch holdFirst, firstStarted, holdRead, readStarted, holdTick, tickStarted;
    velk_test::HandedCalls calls;
    const auto write = [&](int id, Latch* hold = nullptr, Latch* started = nullptr) {
        return mgr->ExecuteKept(
            calls.Guard([&, id, hold, started](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                Insert(st, id, id);
                ran("W" + std::to_string(id));
                if (started) started->Open();
                if (hold) hold->Wait();
            }),
            16);
    };
    const auto background = [&](const std::string& name, Latch* hold = nullptr, Latch* started = nullptr) {
        return mgr->ExecuteCoalesced(
            "tick", calls.Guard([&, name, hold, started](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
                ran(name);
                if (started) started->Open();
                if (hold) hold->Wait();
            }));
    };
    const auto waiting = [&](bool (*which)(const TDBManager::TaskOptions&)) { return mgr->WaitingTasks(which); };
    const auto reads = [](const TDBManager::TaskOptions& o) { return o.Read; };
    const auto ticks = [](const TDBManager::TaskOptions& o) { return o.CoalesceKey == "tick"; };

    // The first write begins a pool of the poolable tasks queued behind it.
    auto release = BlockWorker();
    write(41, &holdFirst, &firstStarted);
    const uint64_t w42 = write(42);
    write(43);
    mgr->ExecuteAsync(calls.Guard([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { ran("A"); }));
    const uint64_t tick = background("C1");
    EXPECT_EQ(tick, background("C2"));  // waits already: not queued again
    EXPECT_EQ(tick, background("C3"));
    write(44);
    const uint64_t w45 = write(45);
    EXPECT_EQ(1u, waiting(ticks));
    release->CountDown();
    ASSERT_TRUE(firstStarted.Wait());

    // Reads queued while the pool runs: the first is answered in the caller's
    // bound, the second holds the worker, the third waits in a caller.
    const uint64_t r1 =
        mgr->ExecuteReadAsync(calls.Guard([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { ran("R1"); }));
    mgr->ExecuteReadAsync(calls.Guard([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
        ran("R2");
        readStarted.Open();
        holdRead.Wait();
    }));
    const auto r3Task = calls.Guard([&](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
        ran("R3");
        return ReadV(st, 41);  // the pool's first write, committed before the read
    });
    auto r3 = std::async(std::launch::async, [&] { return mgr->ExecuteRead<int>(r3Task, -1, 30000); });
    ASSERT_TRUE(velk_test::WaitFor([&] { return waiting(reads) == 3; }, std::chrono::seconds(10)));
    // The last read queued, read first: ahead of the three.
    mgr->ExecuteReadFirstAsync(calls.Guard([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { ran("RF"); }));
    ASSERT_TRUE(velk_test::WaitFor([&] { return waiting(reads) == 4; }, std::chrono::seconds(10)));
    holdFirst.Open();
    ASSERT_TRUE(readStarted.Wait());
    EXPECT_TRUE(mgr->HasCompletedAsyncRequest(r1));
    EXPECT_FALSE(mgr->HasCompletedAsyncRequest(w42));  // older, still queued
    holdRead.Open();
    EXPECT_EQ(41, r3.get());
    EXPECT_EQ(1, mgr->WaitForAsyncRequest(w45, 30000));
    EXPECT_EQ(45, Committed(45));
    {
        std::lock_guard<std::mutex> lock(orderMutex);
        EXPECT_EQ((std::vector<std::string>{"W41", "RF", "R1", "R2", "R3", "W42", "W43", "A", "C1", "W44", "W45"}),
                  order);
        order.clear();
    }
    for (int id = 41; id <= 45; ++id) EXPECT_EQ(id, Committed(id));

    // A background task that has started no longer stands for a new one.
    const uint64_t running = background("C4", &holdTick, &tickStarted);
    ASSERT_TRUE(tickStarted.Wait());
    const uint64_t next = background("C5");
    EXPECT_NE(running, next);
    EXPECT_EQ(next, background("C6"));
    holdTick.Open();
    EXPECT_EQ(1, mgr->WaitForAsyncRequest(next, 30000));
    std::lock_guard<std::mutex> lock(orderMutex);
    EXPECT_EQ((std::vector<std::string>{"C4", "C5"}), order);
}

int64_t CurrentConnection(fb::StatementPtr& st) {
    st->Execute("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    st->Fetch();
    return st->GetInt64(1);
}

// The server ends the worker's attachment while a task runs: the task's
// work is not committed and its typed caller gets its error value, tasks
// queued meanwhile fail at once, Connected() turns false, and within the
// first back-off pause the worker is connected again, listening to its
// events: a post from another connection afterwards is delivered.
TEST_F(DBManager, KilledAttachmentComesBackWithItsEvents) {
    Load();
    std::atomic<int> fired{0};
    velk_test::HandedCalls calls;  // the listener stays with the worker's provider
    ASSERT_TRUE((mgr->ExecuteSync<TGameDBSrv, void>(
        [&](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            srv->SetEventListener(calls.Guard([&](const std::string& name, int count) {
                if (name == "DBM_EVENT") fired += count;
            }));
            srv->RegisterEvent("DBM_EVENT");
        },
        0, false, false)));

    Latch killed, queuedMore;
    std::vector<uint64_t> queued;
    std::vector<std::future<int>> waiters;
    std::thread queuer([&] {
        ASSERT_TRUE(killed.Wait());
        for (int i = 0; i < 3; ++i)
            queued.push_back(mgr->ExecuteAsync(
                [i](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) { Insert(st, 40 + i, i); }));
        for (int i = 0; i < 2; ++i)
            waiters.push_back(std::async(std::launch::async, [this] {
                return mgr->ExecuteSync<int>(
                    [](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) { return ReadV(st, 1); }, -5);
            }));
        // All five behind the running task before it ends: a waiter's task
        // queued once the worker has its link back (at once) would run.
        EXPECT_TRUE(velk_test::WaitFor([&] { return mgr->WaitingTasks() == 5; }, std::chrono::seconds(10)));
        queuedMore.Open();
    });
    Quiet();
    const int result = mgr->ExecuteSync<int>(
        [&](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
            Insert(st, 39, 1);
            SharedTestDatabase().KillAttachment(CurrentConnection(st));
            killed.Open();
            EXPECT_TRUE(queuedMore.Wait());
            return 7;  // returned, but its commit cannot succeed
        },
        -1);
    queuer.join();
    EXPECT_EQ(-1, result);
    for (uint64_t uid : queued) EXPECT_EQ(0, mgr->WaitForAsyncRequest(uid, 0));
    for (auto& w : waiters) {
        ASSERT_EQ(std::future_status::ready, w.wait_for(velk_test::Scaled(std::chrono::seconds(30))));
        EXPECT_EQ(-5, w.get());
    }
    // The loss is told by its line (below): after the reads failed the
    // worker may have its link back already, its first pause being short.
    EXPECT_EQ(-1, Committed(39));
    EXPECT_EQ(-1, Committed(40));

    const auto lost = std::chrono::steady_clock::now();
    ASSERT_TRUE(velk_test::WaitFor([&] { return mgr->Connected(); }, std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - lost,
              std::chrono::milliseconds(TDBManager::kReconnectFirstPauseMs) +
                  velk_test::Scaled(std::chrono::milliseconds(1500)));
    // The DB thread logs the return just after it sets the flag.
    EXPECT_TRUE(velk_test::WaitFor([&] { return log.Count("DB thread: database connection restored") > 0; },
                                   std::chrono::seconds(5)));
    EXPECT_EQ(1, log.Count("DB thread: database connection lost"));
    EXPECT_EQ(1, log.Count("DB thread: database connection restored"));

    CommitFromOtherConnection("EXECUTE BLOCK AS BEGIN POST_EVENT 'DBM_EVENT'; END");
    EXPECT_TRUE(velk_test::WaitFor(
        [&] {
            mgr->ExecuteSync([](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) { srv->TriggerEvents(); }, 0,
                             false, false);
            return fired > 0;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(1, fired);
    EXPECT_EQ(3, mgr->ExecuteSync<int>(
                     [](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                         Insert(st, 43, 3);
                         return ReadV(st, 43);
                     },
                     -1));
    EXPECT_EQ(3, Committed(43));
}

// Another connection holds the row: the store waits through retries in new
// snapshots (its conflict passed on by TryTransaction), then succeeds, with
// one log line.
TEST_F(DBManager, LockedRowDelaysAStoreThatThenSucceeds) {
    Load();
    auto holder = HoldRowOne();
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    // Held until the store has met the lock and has been kept waiting a while.
    std::thread release([this, holder, start] {
        velk_test::WaitFor(
            [&] {
                return log.Count("Error 913: deadlock detected, waiting... ") + log.Count("Error 901... ") > 0 &&
                       std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(600);
            },
            std::chrono::seconds(10));
        holder->Commit();
    });
    const int stored = mgr->ExecuteSync<int>(
        [](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            return srv->TryTransaction<int>(
                [](fb::StatementPtr& st, fb::TransactionPtr&) {
                    st->Execute("UPDATE DBM_T SET V = V + 1 WHERE ID = 1");
                    return ReadV(st, 1);
                },
                -1);
        },
        -2);
    const auto took = std::chrono::steady_clock::now() - start;
    release.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(51, stored);
    EXPECT_EQ(51, Committed(1));
    EXPECT_GE(took, std::chrono::milliseconds(500));
    EXPECT_EQ(1, log.Count("Error 913: deadlock detected, waiting... ") + log.Count("Error 901... "));
    EXPECT_EQ(0, log.Count("given up"));
}

// A background task of a key (the command fetch, each second) that a lock
// held by another client makes give up, again and again: one line when it
// begins, the give-ups counted and said at most once a report interval, one
// line when a task of the key runs again; no line per task.
TEST_F(DBManager, ABackgroundTaskGivenUpAgainAndAgainIsCountedNotRepeated) {
    Load();
    auto holder = HoldRowOne();
    Quiet();
    // One task of the key, run to its end; the row's committed value after it.
    const auto tick = [this] {
        const uint64_t uid = mgr->ExecuteCoalesced("bump", [](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            srv->TryTransaction<int>(
                [](fb::StatementPtr& st, fb::TransactionPtr&) {
                    st->Execute("UPDATE DBM_T SET V = V + 1 WHERE ID = 1");
                    return 0;
                },
                -1);
        });
        EXPECT_EQ(1, mgr->WaitForAsyncRequest(uid, static_cast<unsigned>(velk_test::Scaled(std::chrono::seconds(30)).count())));
        return Committed(1);
    };
    const auto conflicts = [this] {
        return log.Count("Error 913: deadlock detected, waiting... ") + log.Count("Error 901... ");
    };
    mgr->KeptReportIntervalMs = 3600u * 1000u;
    EXPECT_EQ(0, tick());
    EXPECT_EQ(1, conflicts());
    EXPECT_EQ(1, log.Count("given up after 10 attempts ("));
    EXPECT_EQ(1, log.Count("\"bump\" is tried again as it comes, counted until it runs"));
    EXPECT_EQ(0, tick());  // within the report interval: counted only
    EXPECT_EQ(1, log.Count("given up"));
    mgr->KeptReportIntervalMs = 1;
    EXPECT_EQ(0, tick());
    EXPECT_EQ(1, log.Count("\"bump\" given up again 2 times in the last "));
    holder->Rollback();
    EXPECT_EQ(1, tick());
    EXPECT_EQ(1, log.Count("\"bump\" runs again after "));
    EXPECT_EQ(1, log.Count(", given up 3 times meanwhile"));
    EXPECT_EQ(2, tick());  // said once
    // Three tasks met the lock and two ran: three lines in all, one of the conflict.
    EXPECT_EQ(1, conflicts());
    EXPECT_EQ(3, log.Count("given up"));
    EXPECT_EQ(1, log.Count("runs again"));
}

// A caller that stops waiting learns nothing of a task that runs on: it
// gets its error value at once; a task it removed unrun wakes every other
// waiter (Close among them) as not done.
TEST_F(DBManager, TimedOutWaitersAndClose) {
    Load();
    Latch running, finish;
    std::atomic<bool> ran{false};
    velk_test::HandedCalls calls;
    const auto start = std::chrono::steady_clock::now();
    const auto held = calls.Guard([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
        running.Open();
        finish.Wait();
        return 5;
    });
    EXPECT_EQ(-1, mgr->ExecuteSync<int>(held, -1, 100));
    EXPECT_LT(std::chrono::steady_clock::now() - start, velk_test::Scaled(std::chrono::seconds(2)));
    ASSERT_TRUE(running.Wait());

    const uint64_t newest =
        mgr->ExecuteAsync(calls.Guard([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { ran = true; }));
    auto other = std::async(std::launch::async, [&] { return mgr->WaitForAsyncRequest(newest, 0); });
    auto closing = std::async(std::launch::async, [&] { return mgr->Close(); });
    EXPECT_EQ(0, mgr->WaitForAsyncRequest(newest, 50));  // removed unrun
    ASSERT_EQ(std::future_status::ready, other.wait_for(velk_test::Scaled(std::chrono::seconds(5))));
    EXPECT_EQ(0, other.get());
    finish.Open();
    ASSERT_EQ(std::future_status::ready, closing.wait_for(velk_test::Scaled(std::chrono::seconds(3))));
    EXPECT_EQ(0, closing.get());
    EXPECT_FALSE(ran);
    mgr.reset();
}

TEST_F(DBManager, LoadGivesUpAfterItsTries) {
    mgr = std::make_unique<TDBManager>();
    mgr->MaxRetries = 3;
    mgr->DatabaseAddress = "127.0.0.1/1";  // loopback, nothing listens: refused at once
    mgr->Username = "AA";
    mgr->Password = "BB";
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, mgr->Load(nullptr));
    const std::string printed = testing::internal::GetCapturedStdout();
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_NE(std::string::npos,
                  printed.find("TDBManager:: Cannot load DB manager in try " + std::to_string(i) + "/3!!\n"))
            << printed;
    EXPECT_FALSE(mgr->Connected());
    // No worker: a waiting call returns at once with its error value.
    EXPECT_EQ(-2, mgr->ExecuteSync<int>([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { return 1; }, -2));
}

// A server that accepts and never answers: the attach itself gives up after
// its connect timeout, so Load fails in time even when it would wait longer
// for a try (and no worker is left behind).
TEST_F(DBManager, SilentServerMakesLoadFailInTime) {
    const velk_test::SilentServer silent;
    const velk_test::DbLogin login = velk_test::LoadDbLogin();
    mgr = std::make_unique<TDBManager>();
    mgr->MaxRetries = 1;
    mgr->ConnectionTimeout = 3 * fb::Database::kDefaultConnectTimeoutSeconds * 1000;
    mgr->DatabaseAddress = silent.Address();
    mgr->DatabaseName = "/tmp/velk-test-silent.fdb";
    mgr->Username = StoredForm(login.user);
    mgr->Password = StoredForm(login.password);
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, mgr->Load(nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(fb::Database::kDefaultConnectTimeoutSeconds) +
                  velk_test::Scaled(std::chrono::seconds(2)));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(mgr->Connected());
    // Waiting calls end at once.
    EXPECT_EQ(-2, mgr->ExecuteSync<int>([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { return 1; }, -2));
    mgr.reset();
}

TEST_F(DBManager, CloseStoresWhatWasQueued) {
    Load();
    std::atomic<int> flushed{0};
    velk_test::HandedCalls calls;
    mgr->SetCloseFlush(calls.Guard([&] {
        ++flushed;
        mgr->ExecuteAsync([](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) { Insert(st, 70, 1); });
    }));
    auto release = BlockWorker();
    for (int i = 1; i <= 20; ++i)
        mgr->ExecuteAsync([i](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) { Insert(st, 70 + i, i); });
    // The worker goes on once Close has begun (its flush runs first).
    std::thread releaser([release = release->Share(), &flushed] {
        velk_test::WaitFor([&] { return flushed.load() == 1; }, std::chrono::seconds(10));
        release.CountDown();
    });
    EXPECT_EQ(0, mgr->Close());
    releaser.join();
    EXPECT_EQ(1, flushed);
    for (int i = 0; i <= 20; ++i) EXPECT_NE(-1, Committed(70 + i)) << i;
    EXPECT_EQ(0, log.Count("could not be stored before closing"));
}

TEST_F(DBManager, OneThreadPerTaskMode) {
    Load(false);
    const auto worker = std::this_thread::get_id();
    std::thread::id taskThread;
    EXPECT_EQ(3, mgr->ExecuteSync<int>(
                     [&](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                         taskThread = std::this_thread::get_id();
                         Insert(st, 51, 3);
                         return mgr->ExecuteSync<int>(
                             [](TGameDBSrv*, fb::StatementPtr& own, fb::TransactionPtr&) { return ReadV(own, 51); },
                             -1);
                     },
                     -1));
    EXPECT_NE(worker, taskThread);
    EXPECT_EQ(3, Committed(51));
    EXPECT_TRUE(mgr->Connected());
}

TEST_F(DBManager, ParameterRowsThroughTheModule) {
    Load();
    EXPECT_EQ("v1", mgr->SetSpecificParamSync("BILLBOARD_1", "test", "DBM_P", "v1", "", "", true).Value);
    EXPECT_EQ("v1", mgr->GetSpecificParam("BILLBOARD_1", "DBM_P").Value());
    mgr->SetSpecificParam("BILLBOARD_1", "test", "DBM_P", "v2", "", "", true);
    EXPECT_EQ("v2", mgr->GetSpecificParam("BILLBOARD_1", "DBM_P").Value());
    mgr->DeleteSpecificParam("BILLBOARD_1", "DBM_P");
    EXPECT_TRUE(mgr->GetSpecificParam("BILLBOARD_1", "DBM_P").IsNull());
}

}  // namespace
