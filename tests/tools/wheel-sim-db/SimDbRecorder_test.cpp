// The simulator recording its games in a database of its own: game IDs from
// the database, the result and a jackpot win committed before phase 31 is
// shown, the win completed at the next game, the game under way closed when
// it stops, failures that only log, and a second simulator that shares the
// jackpot rows by reading them only.

#include "SimDbRecorder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

#include "WheelSim.h"
#include "dvserver/RPC_Status.h"
#include "tests/support/DbTask.h"
#include "common/HashKey.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/StoredLogin.h"

using wheelsim::SimDbRecorder;
using wheelsim::WheelSim;

namespace {


class CoupledSim : public ::testing::Test {
protected:
    // A recorder on database whose failure lines are kept.
    std::shared_ptr<SimDbRecorder> Recorder(const velk_test::TestDatabase& database,
                                            SimDbRecorder::Pots pots = SimDbRecorder::Pots::Write) {
        auto recorder = std::make_shared<SimDbRecorder>(
            [this](const std::string& line) {
                std::lock_guard<std::mutex> lock(mLogMutex);
                mLog.push_back(line);
            },
            pots);
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        EXPECT_TRUE(recorder->Connect(velk_test::DbServer(), database.Path(), velk_test::StoredForm(login.user),
                                      velk_test::StoredForm(login.password)));
        return recorder;
    }
    // Runs check in a fresh transaction of a connection of its own: it sees
    // only what was committed.
    template <typename F>
    void Committed(const velk_test::TestDatabase& database, F&& check) {
        TGameDBSrv srv;
        ASSERT_EQ(0, velk_test::OpenTaskOn(srv, database));
        check(srv);
        velk_test::CloseTask(srv);
    }
    static std::string Scalar(TGameDBSrv& srv, const std::string& sql) {
        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Prepare(sql);
        st.Execute();
        if (!st.Fetch()) return "<no row>";
        return st.IsNull(1) ? "<null>" : st.GetString(1);
    }
    // The gold history holds exactly one win: WHEEL_7's, of the given value.
    static void ExpectOneGoldWin(TGameDBSrv& srv, int value) {
        std::vector<int> values;
        std::vector<std::string> winners, times;
        ASSERT_EQ(0, srv.jGetHistory("LEVEL1", values, winners, times));
        ASSERT_EQ(1u, values.size());
        EXPECT_EQ("WHEEL_7", winners[0]);
        EXPECT_EQ(value, values[0]);
    }
    static void StepTo(WheelSim& sim, int phase) {
        for (int i = 0; i < 10 && sim.state().phase != phase; ++i) sim.step();
        ASSERT_EQ(phase, sim.state().phase);
    }
    std::vector<std::string> LogLines() {
        std::lock_guard<std::mutex> lock(mLogMutex);
        return mLog;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> lock(mLogMutex);
        mLog.clear();
    }

    std::mutex mLogMutex;
    std::vector<std::string> mLog;
};

wheelsim::SimOptions Manual(const std::string& wheelId = "WHEEL_7") {
    wheelsim::SimOptions options;
    options.autoRun = false;
    options.wheelId = wheelId;
    return options;
}

const char* const kLevelRows =
    "INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, RELOAD_VALUE_MONEY, STATUS) "
    "VALUES ('LEVEL1', 1.00, 10000.00, 'RUNNING');\n"
    "INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, RELOAD_VALUE_MONEY, STATUS) "
    "VALUES ('LEVEL2', 1.00, 2000.00, 'RUNNING');\n";

TEST_F(CoupledSim, AForcedWinIsCommittedBeforeTheResultShowsAndCompletedAtTheNextGame) {
    velk_test::TestDatabase database;
    database.RunScript(kLevelRows);
    WheelSim sim(Manual());
    sim.setRecorder(Recorder(database));
    const int first = sim.state().gameId;
    Committed(database, [&](TGameDBSrv& srv) {
        EXPECT_EQ("WHEEL_7", Scalar(srv, "SELECT RNG_ID FROM GAMES WHERE GAME_ID = " + std::to_string(first)));
        // The pots follow the simulator's.
        EXPECT_EQ(std::to_string(sim.state().pot[0]),
                  Scalar(srv, "SELECT CAST(POT_VALUE_MONEY * 100 AS BIGINT) FROM JACKPOT_PHASE_DATA "
                              "WHERE JACKPOT_ID = 'LEVEL1'"));
    });

    sim.forceJackpotWin(1);
    StepTo(sim, 30);
    Committed(database, [&](TGameDBSrv& srv) {
        EXPECT_EQ("RUNNING", Scalar(srv, "SELECT STATUS FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID = 'LEVEL1'"));
    });
    sim.step();  // 31: the result is shown from here on
    const wheelsim::SimState shown = sim.state();
    ASSERT_EQ(31, shown.phase);
    ASSERT_EQ("WIN", shown.status[0]);
    // The status reply carries the database's game ID.
    EXPECT_EQ(first, xmlrpc_c::value_int(wheelsim::GameStateReply(shown).vectorValueValue()[dvserver::GAME_ID]));
    Committed(database, [&](TGameDBSrv& srv) {
        EXPECT_EQ("WIN", Scalar(srv, "SELECT STATUS FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID = 'LEVEL1'"));
        EXPECT_EQ(std::to_string(shown.winNumber),
                  Scalar(srv, "SELECT WIN_NUMBER FROM GAMES WHERE GAME_ID = " + std::to_string(first)));
        int value = 0;
        std::string winner, id;
        EXPECT_EQ(0, srv.jGetWinData("", value, winner, id));
        EXPECT_EQ("WHEEL_7", winner);
        EXPECT_EQ(shown.pot[0], value);
    });

    StepTo(sim, 20);  // the next game
    const int second = sim.state().gameId;
    EXPECT_GT(second, first);
    Committed(database, [&](TGameDBSrv& srv) {
        ExpectOneGoldWin(srv, shown.pot[0]);
        EXPECT_EQ("COMPLETED", Scalar(srv, "SELECT STATUS FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID = 'LEVEL1_1'"));
        const std::string description =
            Scalar(srv, "SELECT DESCRIPTION FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID = 'LEVEL1_1'");
        EXPECT_EQ(0u, description.find("Jackpot LEVEL1 won. Game " + std::to_string(first) + ". won by WHEEL_7 with "))
            << description;
        EXPECT_NE(std::string::npos, description.find(" Players 1")) << description;
        EXPECT_EQ("RUNNING", Scalar(srv, "SELECT STATUS FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID = 'LEVEL1'"));
        EXPECT_EQ(std::to_string(sim.state().pot[0]),
                  Scalar(srv, "SELECT CAST(POT_VALUE_MONEY * 100 AS BIGINT) FROM JACKPOT_PHASE_DATA "
                              "WHERE JACKPOT_ID = 'LEVEL1'"));
        EXPECT_NE("<null>", Scalar(srv, "SELECT CLOSED FROM GAMES WHERE GAME_ID = " + std::to_string(first)));
        EXPECT_EQ("1", Scalar(srv, "SELECT COUNT(*) FROM GAMES WHERE CLOSED IS NULL"));
    });
    EXPECT_TRUE(LogLines().empty());
}

// A simulator that stops leaves no game open: one stopped before its result
// is closed without a number, one stopped after it keeps its number.
TEST_F(CoupledSim, StoppingClosesTheGameUnderWay) {
    velk_test::TestDatabase database;
    const struct {
        int phase;
        bool numbered;
    } cases[] = {{22, false}, {31, true}, {40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        WheelSim sim(Manual());
        sim.setRecorder(Recorder(database));
        StepTo(sim, c.phase);
        const int game = sim.state().gameId;
        sim.stop();
        Committed(database, [&](TGameDBSrv& srv) {
            const std::string row = " FROM GAMES WHERE GAME_ID = " + std::to_string(game);
            EXPECT_NE("<null>", Scalar(srv, "SELECT CLOSED" + row));
            EXPECT_EQ(c.numbered, Scalar(srv, "SELECT WIN_NUMBER" + row) != "<null>");
            EXPECT_EQ("0", Scalar(srv, "SELECT COUNT(*) FROM GAMES WHERE CLOSED IS NULL"));
        });
        sim.stop();  // once closed, stopping again writes nothing
    }
    EXPECT_TRUE(LogLines().empty());
}

// The program with --db, ended as the demo ends it (SIGTERM) or as an
// operator does (SIGINT): its game under way is closed before it exits.
TEST_F(CoupledSim, TheProgramClosesItsGameWhenSignalled) {
    velk_test::TestDatabase database;
    const velk_test::DbLogin login = velk_test::LoadDbLogin();
    const std::vector<std::string> environment = {
        "DB_UNAME=" + HashKeyEncodeCredential(login.user), "DB_PASS=" + HashKeyEncodeCredential(login.password),
        "DISABLE_REBOOT_ON_EXIT=1", "SHELL_CMD_RESTART=", "SHELL_CMD_SHUTDOWN=",
        // The client library's process-wide caches and its own locking read
        // as leaks and lock-order faults in a sanitizer build; the test
        // programs suppress the library, the simulator program has no such
        // list (its own code runs in-process under the sanitizers above).
        "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=report_bugs=0"};
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        velk_test::ChildProgram program({WHEEL_SIM_BINARY, "--port", "0", "--profile", "fast", "--wheel-id", "WHEEL_7",
                                         "--db", velk_test::DbServer(), "--db-name", database.Path()},
                                        environment);
        ASSERT_TRUE(program.Started());
        EXPECT_NE(program.ReadLine(), "");  // serving: its first game is open
        Committed(database, [&](TGameDBSrv& srv) {
            EXPECT_NE("0", Scalar(srv, "SELECT COUNT(*) FROM GAMES WHERE CLOSED IS NULL"));
        });
        EXPECT_EQ(program.Stop(signal, std::chrono::seconds(10)), 0);
        Committed(database, [&](TGameDBSrv& srv) {
            EXPECT_EQ("0", Scalar(srv, "SELECT COUNT(*) FROM GAMES WHERE CLOSED IS NULL"));
        });
    }
}

TEST_F(CoupledSim, AFailedWriteIsLoggedAndTheGameGoesOn) {
    velk_test::TestDatabase database(false);  // no schema: every call fails
    WheelSim sim(Manual());
    sim.setRecorder(Recorder(database));
    const int first = sim.state().gameId;
    sim.forceJackpotWin(2);
    StepTo(sim, 31);
    StepTo(sim, 20);
    EXPECT_EQ(first + 1, sim.state().gameId);  // the simulator's own count
    bool opening = false, saving = false, win = false;
    for (const std::string& line : LogLines()) {
        opening |= line.find("wheel-sim: database: opening a game failed") == 0;
        saving |= line.find("wheel-sim: database: saving the result of game") == 0;
        win |= line.find("wheel-sim: database: the win of LEVEL2 failed") == 0;
    }
    EXPECT_TRUE(opening);
    EXPECT_TRUE(saving);
    EXPECT_TRUE(win);
}

// Two simulators on one installation: the one that reads the pots never
// updates the jackpot rows (a transaction holding them locked does not
// disturb it, where the writer fails), shows the writer's pots, draws no
// jackpot game, and the history holds the writer's one win at the amount it
// showed.
TEST_F(CoupledSim, AReaderOfThePotsShowsTheWritersAndNeverUpdatesTheRows) {
    velk_test::TestDatabase database;
    database.RunScript(kLevelRows);
    WheelSim writer(Manual("WHEEL_7"));
    WheelSim reader(Manual("WHEEL_8"));
    writer.setRecorder(Recorder(database));
    reader.setRecorder(Recorder(database, SimDbRecorder::Pots::Read));
    EXPECT_EQ(writer.state().pot[0], reader.state().pot[0]);
    EXPECT_EQ(writer.state().pot[1], reader.state().pot[1]);

    {
        TGameDBSrv locker;  // an update of the rows, not committed
        ASSERT_EQ(0, velk_test::OpenTaskOn(locker, database));
        ASSERT_EQ(0, locker.ExecuteWrite("UPDATE JACKPOT_PHASE_DATA SET LAST_UPDATE = CURRENT_TIMESTAMP", {}));
        for (int game = 0; game < 3; ++game) {
            StepTo(reader, 31);
            StepTo(reader, 20);
            EXPECT_EQ(0, reader.state().jackpotGame);
        }
        EXPECT_TRUE(LogLines().empty());
        StepTo(writer, 31);
        StepTo(writer, 20);
        bool writerFailed = false;
        for (const std::string& line : LogLines()) writerFailed |= line.find("jackpot pots failed") != std::string::npos;
        EXPECT_TRUE(writerFailed);
        velk_test::CloseTask(locker);
    }
    ClearLog();

    StepTo(writer, 31);
    StepTo(writer, 20);  // the pots written again
    writer.forceJackpotWin(1);
    StepTo(writer, 31);
    const wheelsim::SimState won = writer.state();
    ASSERT_EQ("WIN", won.status[0]);
    StepTo(reader, 31);
    StepTo(reader, 20);
    EXPECT_EQ(won.pot[0], reader.state().pot[0]);  // the won pot, until the writer completes it
    StepTo(writer, 20);
    StepTo(reader, 31);
    StepTo(reader, 20);
    EXPECT_EQ(writer.state().pot[0], reader.state().pot[0]);  // reloaded
    EXPECT_EQ(writer.state().pot[1], reader.state().pot[1]);
    Committed(database, [&](TGameDBSrv& srv) {
        ExpectOneGoldWin(srv, won.pot[0]);
        EXPECT_EQ("0", Scalar(srv, "SELECT COUNT(*) FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID STARTING WITH 'LEVEL2_'"));
    });
    EXPECT_TRUE(LogLines().empty());
}

}  // namespace
