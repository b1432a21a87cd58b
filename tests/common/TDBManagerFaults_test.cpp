// Kept writes through the faults of each class a statement or a commit can
// meet (fbclient/Failure.h): the disk under the database fills and frees
// (a small filesystem of the test's own), the database shuts down and comes
// back, the server's port refuses, a lock is held past the retries, the
// server runs out of memory, the data or the statement is refused. Every row
// lands once, in the order it was queued, but for the one refused; each
// fault is one line when it begins and one when the writes land again, never
// a line per row.

#include <gtest/gtest.h>
#include <ibase.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/TDBManager.h"
#include "tests/common/KeptLogRows.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/SmallFilesystem.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;
using velk_test::LoopbackRelay;
using velk_test::TestDatabase;

const std::string kClient = "FAULTS";

// The numbers from first to last.
std::vector<int64_t> Numbers(int64_t first, int64_t last) {
    std::vector<int64_t> all;
    for (int64_t id = first; id <= last; ++id) all.push_back(id);
    return all;
}

class DBManagerFaults : public ::testing::Test {
protected:
    void TearDown() override {
        if (mgr) {
            EXPECT_EQ(0, mgr->Unload());
        }
    }
    void Load(const TestDatabase& db, const std::string& address = velk_test::DbServer()) {
        mgr = velk_test::LoadedManager(db, address);
        ASSERT_TRUE(mgr);
        mgr->ProbeIntervalMs = 100;
        mgr->ConflictRetryPauseMs = 100;
    }
    uint64_t Row(int64_t id) { return velk_test::KeptLogRow(*mgr, kClient, id); }
    // Rows first..last queued; the number of the last.
    uint64_t Rows(int64_t first, int64_t last) {
        uint64_t uid = 0;
        for (int64_t id = first; id <= last; ++id) uid = Row(id);
        return uid;
    }
    bool Landed(uint64_t uid, std::chrono::seconds bound = 120s) {
        return velk_test::WaitFor([&] { return mgr->HasCompletedAsyncRequest(uid); }, velk_test::Scaled(bound));
    }
    size_t KeptWaiting() const {
        return mgr->WaitingTasks([](const TDBManager::TaskOptions& o) { return o.Kept; });
    }
    // Fills the disk and queues rows, batch at a time and numbered on from
    // id, until one meets the full disk (a fault's line: the round-th since
    // faultsBefore). The number of the last row queued.
    uint64_t FillUntilHeld(velk_test::SmallFilesystem& fs, int64_t& id, int batch, int faultsBefore, int round) {
        constexpr int kMostRows = 20000;  // a bound: the disk fills long before
        EXPECT_TRUE(fs.Fill());
        const auto faults = [&] { return log.Count("tried again until they land") - faultsBefore; };
        uint64_t last = 0;
        for (int queued = 0; faults() < round && queued < kMostRows; queued += batch) {
            last = Rows(id + 1, id + batch);
            id += batch;
            velk_test::WaitFor([&] { return faults() >= round || mgr->HasCompletedAsyncRequest(last); },
                               velk_test::Scaled(60s));
        }
        return last;
    }

    LogCapture log;
    std::unique_ptr<TDBManager> mgr;
};

// The disk under the database fills up twice while kept log rows stream in,
// and is freed each time: the row whose write met the full disk is held
// first, the rows behind it wait in order, and once the disk is freed every
// row lands, once, in order. Each time one line when the disk fills and one
// when the rows it kept are all written. Two databases: one copied whole
// onto the disk, rows queued in batches (pooled, committed as they go) and
// the display's reads answered while the disk is full; and one the server
// made there, rows queued one at a time, with a trigger that writes a page
// at every commit (so the full disk is met at a commit, as a venue's
// database met it, or at a statement: the server decides which).
TEST_F(DBManagerFaults, KeptWritesLandOnceThroughADiskThatFillsAndFrees) {
    struct Case {
        const char* name;
        bool copied;  // a copy of the prepared database, else made by the server; with the commit trigger
        int batch;    // rows queued at a time while the disk fills
    };
    constexpr int kRounds = 2;
    constexpr int kMoreWhileFull = 200;  // rows queued once the disk is full
    for (const Case& c : {Case{"a database copied onto the disk, rows in batches", true, 50},
                          Case{"a database made on the disk, writing at each commit, rows one by one", false, 1}}) {
        SCOPED_TRACE(c.name);
        velk_test::SmallFilesystem fs(24u << 20);
        if (!fs.Mounted()) GTEST_SKIP() << fs.WhyNot();
        TestDatabase db(true, fs.Path(), c.copied);
        if (!fs.Holds(db.Path()))
            GTEST_SKIP() << "the database server does not see this process's mounts: " << db.Path()
                         << " is not on the small filesystem";
        if (!c.copied) velk_test::AddCommitTrail(db);
        const int faultsBefore = log.Count("database disk full: "), overBefore = log.Count("database disk full over");
        const int allBefore = log.Count("writes kept, all written");
        Load(db);

        int64_t id = 0;
        uint64_t last = Rows(id + 1, id + 100);
        id += 100;
        ASSERT_TRUE(Landed(last));
        for (int round = 1; round <= kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            // Rows until one meets the full disk (the file has room left in
            // its pages for a while), then more behind it.
            FillUntilHeld(fs, id, c.batch, faultsBefore, round);
            ASSERT_EQ(round, log.Count("database disk full: ") - faultsBefore) << "the disk never filled";
            last = Rows(id + 1, id + kMoreWhileFull);
            id += kMoreWhileFull;
            // The rows wait behind the held one (it is tried again
            // meanwhile); a read for the display is answered (where its
            // commit writes nothing).
            ASSERT_TRUE(velk_test::WaitFor([&] { return KeptWaiting() >= kMoreWhileFull; }, velk_test::Scaled(30s)));
            const int logged = mgr->ExecuteRead<int>(
                [](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
                    st->Execute("SELECT COUNT(*) FROM LOG");
                    return st->Fetch() ? st->GetInt(1) : -1;
                },
                -1);
            EXPECT_TRUE(!c.copied || logged >= 0) << logged;
            EXPECT_FALSE(mgr->HasCompletedAsyncRequest(last));
            std::printf("%s, round %d: the disk filled with %zu rows waiting\n", c.name, round, KeptWaiting());
            fs.Free();
            ASSERT_TRUE(Landed(last));
            ASSERT_TRUE(velk_test::WaitFor([&] { return log.Count("database disk full over") - overBefore >= round; },
                                           velk_test::Scaled(30s)));
        }
        const std::vector<int64_t> landed = velk_test::LoggedGameIds(db, kClient);
        std::printf("%s: %zu of %lld kept rows landed\n", c.name, landed.size(), static_cast<long long>(id));
        EXPECT_EQ(Numbers(1, id), landed);
        EXPECT_EQ(kRounds, log.Count("database disk full: ") - faultsBefore);
        EXPECT_EQ(kRounds, log.Count("database disk full over") - overBefore);
        EXPECT_EQ(kRounds, log.Count("writes kept, all written") - allBefore);
        EXPECT_TRUE(mgr->Connected());
        // Detached before the database is dropped.
        EXPECT_EQ(0, mgr->Unload());
        mgr.reset();
    }
    for (const auto& line : log.Lines())
        if (line.Text.find("database disk full") != std::string::npos) std::printf("%s\n", line.Text.c_str());
    EXPECT_EQ(0, log.Count("given up"));
    EXPECT_EQ(0, log.Count("not retried"));
    EXPECT_EQ(0, log.Count("cannot commit"));
    EXPECT_EQ(0, log.Count("database connection lost"));
}

// Past the kept queue's bound while the disk is full, the oldest writes go
// (the held one among them), counted in one line; the rest land in order
// once the disk is freed, and the fault's last line says what was dropped.
TEST_F(DBManagerFaults, KeptWritesPastTheBoundWhileTheDiskIsFullDropTheOldest) {
    constexpr size_t kBound = 50;
    constexpr int kMoreWhileFull = 150;
    velk_test::SmallFilesystem fs(24u << 20);
    if (!fs.Mounted()) GTEST_SKIP() << fs.WhyNot();
    TestDatabase db(true, fs.Path());
    if (!fs.Holds(db.Path()))
        GTEST_SKIP() << "the database server does not see this process's mounts: " << db.Path()
                     << " is not on the small filesystem";
    Load(db);
    mgr->KeptQueueRows = kBound;
    // A long fault says what it holds and drops at each report interval.
    mgr->KeptReportIntervalMs = static_cast<unsigned>(velk_test::Scaled(200ms).count());
    int64_t id = 0;
    FillUntilHeld(fs, id, 10, 0, 1);
    ASSERT_EQ(1, log.Count("database disk full: "));
    const uint64_t last = Rows(id + 1, id + kMoreWhileFull);
    id += kMoreWhileFull;
    EXPECT_LE(KeptWaiting(), kBound);
    // The first drop is said as it goes, once.
    EXPECT_EQ(1, log.Count("the kept writes fill their queue (50 writes, "));
    ASSERT_TRUE(velk_test::WaitFor([&] { return log.Count("dropped so far (the queue was full)") >= 2; }, velk_test::Scaled(30s)));
    EXPECT_GE(log.Count("database disk full for "), 1);
    fs.Free();
    ASSERT_TRUE(Landed(last));
    ASSERT_TRUE(velk_test::WaitFor([&] { return log.Count("database disk full over") == 1; }, velk_test::Scaled(30s)));

    const std::vector<int64_t> landed = velk_test::LoggedGameIds(db, kClient);
    const int64_t dropped = id - static_cast<int64_t>(landed.size());
    std::printf("%zu of %lld rows landed, %lld dropped\n", landed.size(), static_cast<long long>(id),
                static_cast<long long>(dropped));
    EXPECT_TRUE(std::is_sorted(landed.begin(), landed.end()));
    EXPECT_TRUE(std::adjacent_find(landed.begin(), landed.end()) == landed.end()) << "a row landed twice";
    // The newest rows, as many as the bound holds, all landed.
    ASSERT_GE(landed.size(), kBound);
    EXPECT_EQ(Numbers(id - kBound + 1, id), std::vector<int64_t>(landed.end() - kBound, landed.end()));
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(1, log.Count(std::to_string(dropped) + " queued database writes were dropped while database disk full"));
    EXPECT_EQ(1, log.Count(", " + std::to_string(dropped) + " dropped (the queue was full), 0 refused by their data"));
    EXPECT_EQ(1, log.Count("the oldest are dropped from now on"));
    EXPECT_EQ(0, mgr->Unload());
    mgr.reset();
}

// A program of Firebird's utilities run against db with the test's login,
// to its end; its exit code (-1: not run).
int RunUtility(const std::string& program, std::vector<std::string> args, const TestDatabase& db) {
    std::string path;
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/opt/firebird/bin/"})
        if (access((dir + program).c_str(), X_OK) == 0) path = dir + program;
    if (path.empty()) return -1;
    const velk_test::DbLogin login = velk_test::LoadDbLogin();
    args.insert(args.begin(), path);
    args.push_back(velk_test::DbServer() + ":" + db.Path());
    velk_test::ChildProgram run(args, {"ISC_USER=" + login.user, "ISC_PASSWORD=" + login.password});
    if (!run.Started()) return -1;
    while (!run.ReadLine().empty()) {
    }
    return run.Stop(0, 60s);
}

// One fault of each other class while kept log rows stream in: the fault
// begins once rows have landed, lasts while more are queued (and, where the
// fault has a write of its own, that write too), and ends. Every row lands
// once, in order; the fault's own write lands once, in its place or (held
// by a lock) when the lock goes, or, refused by its data or as a statement
// the database does not take, not at all; the lines are the fault's.
TEST_F(DBManagerFaults, KeptWritesLandOnceThroughEachOtherFault) {
    struct Line {
        std::string text;
        int count;  // -1: at least one
    };
    // What the fault's own write (queued as row 21) leaves.
    enum class Own { None, RowInPlace, RowRefused, RowRefusedAsStatement, HeldRowUpdated };
    struct Case {
        const char* name;
        std::function<std::string()> begin;  // makes the fault; a reason to skip it, else empty
        Own own;
        std::function<bool()> underWay;  // the fault has met the writes
        std::function<void()> end;
        std::vector<Line> lines;
    };
    std::optional<TestDatabase> db;
    LoopbackRelay relay;
    fb::DatabasePtr other;
    fb::TransactionPtr holder;
    auto runs = std::make_shared<std::atomic<int>>(0);  // of the fault's own write
    const auto gfix = [&](std::vector<std::string> args) { return RunUtility("gfix", std::move(args), *db); };
    const Case cases[] = {
        {"the database shut down: the server ends the attachment and refuses new ones, then comes back",
         [&] { return gfix({"-shut", "full", "-force", "0"}) == 0 ? "" : "gfix could not shut the database down"; },
         Own::None, [&] { return log.Count("cannot reconnect yet") > 0; },
         [&] { EXPECT_EQ(0, gfix({"-online"})); },
         {{"database connection lost", 1}, {"cannot reconnect yet", -1}, {"database connection restored", 1}}},
        {"the server's port refuses, then answers again",
         [&] {
             relay.SetMode(LoopbackRelay::Mode::Refuse);
             return "";
         },
         Own::None, [&] { return !mgr->Connected() && mgr->PortChecks > 2; },
         [&] { relay.SetMode(LoopbackRelay::Mode::Pass); },
         {{"database connection lost", 1}, {"database connection restored", 1}}},
        {"another connection holds a row past the retries a task gets",
         [&] {
             other = db->Connect();
             holder = std::make_shared<fb::Transaction>(other);
             holder->Start();
             fb::Statement(other, holder).Execute("UPDATE FAULT_HELD SET V = 10 WHERE ID = 1");
             return "";
         },
         Own::HeldRowUpdated, [&] { return *runs > 12; }, [&] { holder->Commit(); },
         {{"Error 913: deadlock detected, waiting... ", 1}, {"database connection lost", 0}}},
        {"the server out of memory, as it says so, for the write's first three runs", {}, Own::RowInPlace,
         [&] { return *runs >= 3; }, {},
         {{"database server out of memory: ", 1}, {"database server out of memory over after", 1}}},
        {"the data refused: a check the write's row does not pass", {}, Own::RowRefused, [&] { return *runs >= 1; },
         {}, {{"the database refused a row (a constraint), not retried", 1}, {"given up", 0}}},
        {"the statement refused: a log row sent with a fifth input to the four-input WRITE_LOG", {},
         Own::RowRefusedAsStatement, [&] { return *runs >= 1; }, {},
         {{"the database refused the statement of a kept write, not retried (1 so far): ", 1},
          {"Input parameter mismatch for procedure WRITE_LOG", 1},
          {"IBPP:SQLEXCEPTION", 0},
          {"given up", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.emplace();
        db->RunScript("CREATE TABLE FAULT_CHECKED (V INTEGER CHECK (V > 0));"
                      "CREATE TABLE FAULT_HELD (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER);"
                      "INSERT INTO FAULT_HELD VALUES (1, 1);");
        *runs = 0;
        std::vector<int> before;
        for (const Line& line : c.lines) before.push_back(log.Count(line.text));
        Load(*db, relay.Address());

        ASSERT_TRUE(Landed(Rows(1, 20)));
        if (c.begin) {
            const std::string skip = c.begin();
            if (!skip.empty()) {
                std::printf("%s: skipped: %s\n", c.name, skip.c_str());
                continue;
            }
        }
        uint64_t own = 0;
        if (c.own != Own::None)
            own = mgr->ExecuteKept(
                [runs, own = c.own](TGameDBSrv* srv, fb::StatementPtr& st, fb::TransactionPtr&) {
                    const int run = ++*runs;
                    if (own == Own::HeldRowUpdated) {
                        st->Execute("UPDATE FAULT_HELD SET V = V + 1 WHERE ID = 1");
                        return;
                    }
                    srv->WriteLog(kClient, 21, 3, "the fault's own write");
                    if (own == Own::RowRefused) st->Execute("INSERT INTO FAULT_CHECKED VALUES (0)");
                    if (own == Own::RowRefusedAsStatement)
                        st->Execute("EXECUTE PROCEDURE WRITE_LOG('FAULTS', 21, 3, 'held', 100)");
                    if (run <= 3)
                        throw fb::SQLException("Statement::Execute", "unable to allocate memory from operating system",
                                               -904, isc_virmemexh);
                },
                16);
        const uint64_t last = Rows(22, 60);
        ASSERT_TRUE(velk_test::WaitFor(c.underWay, velk_test::Scaled(60s)));
        if (c.end) c.end();
        ASSERT_TRUE(Landed(last));
        ASSERT_TRUE(!own || Landed(own));

        std::vector<int64_t> expected = Numbers(1, 60);
        const bool refused = c.own == Own::RowRefused || c.own == Own::RowRefusedAsStatement;
        if (c.own == Own::None || refused || c.own == Own::HeldRowUpdated) expected.erase(expected.begin() + 20);
        // A refusal is given up at once: no run of it again.
        if (refused) {
            EXPECT_EQ(1, runs->load());
        }
        EXPECT_EQ(expected, velk_test::LoggedGameIds(*db, kClient));
        if (c.own == Own::HeldRowUpdated) {
            auto conn = db->Connect();
            auto tr = std::make_shared<fb::Transaction>(conn, fb::Transaction::Kind::ReadCommitted);
            tr->Start();
            fb::Statement st(conn, tr);
            st.Execute("SELECT V FROM FAULT_HELD WHERE ID = 1");
            ASSERT_TRUE(st.Fetch());
            EXPECT_EQ(11, st.GetInt(1)) << "the held write landed once, after the holder's";
        }
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const int count = log.Count(c.lines[i].text) - before[i];
            if (c.lines[i].count < 0)
                EXPECT_GT(count, 0) << c.lines[i].text;
            else
                EXPECT_EQ(c.lines[i].count, count) << c.lines[i].text;
        }
        EXPECT_TRUE(mgr->Connected());
        EXPECT_EQ(0, mgr->Unload());
        mgr.reset();
        holder.reset();
        other.reset();
    }
}

}  // namespace
