/*
 * Writes each simulated game to the database in small steps, and every step goes through
 * InTransaction, which checks the connection and then commits or rolls back. NewGame closes the
 * previous game, finishes a win left in mPendingWin, writes or reads the pots and opens the next
 * game. Result saves the number and, for a jackpot, books the win that the next NewGame completes.
 * Connect comes first, because a later reconnect passes no server or credentials of its own.
 */
#include "SimDbRecorder.h"

#include <cstdio>
#include <cstdlib>

namespace wheelsim {

namespace {

// The state's pot arrays have four entries; only the first three are written or read here.
constexpr int kLevels = 3;  // the installation's levels: LEVEL1..LEVEL3
constexpr short kStepResult = 31;

// Cents as the history shows money: "98.20".
std::string Money(int64_t cents) {
    // 9820 gives 98 and 20; 9805 gives "98.05", as %02 keeps the leading zero. The largest int64_t
    // needs 17 digits before the point, so 32 characters are enough.
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    return text;
}

}  // namespace

SimDbRecorder::SimDbRecorder(LogSink log, Pots pots)
    : mLog(std::move(log)), mPots(pots), mSrv(std::make_unique<TGameDBSrv>()) {}

SimDbRecorder::~SimDbRecorder() = default;

std::string SimDbRecorder::LevelName(int level) { return "LEVEL" + std::to_string(level); }

void SimDbRecorder::Log(const std::string& line) const {
    if (mLog) {
        mLog(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

bool SimDbRecorder::Connect(const std::string& server, const std::string& database, const std::string& scrambledUser,
                            const std::string& scrambledPassword) {
    // Set before Load, which takes no database argument; an empty name leaves the alias the server
    // object already has.
    if (!database.empty()) mSrv->mDBAlias = database;
    if (mSrv->Load(server, scrambledUser, scrambledPassword) == 0) return true;
    Log("wheel-sim: database: cannot connect to " + server);
    return false;
}

// A false from work, an exception in it and a failed commit all end the same way: logged, rolled
// back, false returned. The work gets no statement passed; it reaches the current one through
// mSrv.
bool SimDbRecorder::InTransaction(const std::string& what, const std::function<bool()>& work) {
    TGameDBSrv& srv = *mSrv;
    bool done = false;
    try {
        // A connection lost since the last game is tried again once.
        if (!srv.isConnected() && srv.DBConnect("", "", "", "") != 0) {
            // Returning here is fine without cleanup, as no transaction has been made yet.
            Log("wheel-sim: database: " + what + " skipped, no connection");
            return false;
        }
        // The transaction is started before the statement is created on it, and both must exist
        // before work runs.
        srv.CurrentTransaction = std::make_shared<fb::Transaction>(srv.db);
        srv.CurrentTransaction->Start();
        srv.CurrentStatement = std::make_shared<fb::Statement>(srv.db, srv.CurrentTransaction);
        done = work();
        if (done) srv.CurrentTransaction->Commit();
        else Log("wheel-sim: database: " + what + " failed");
    } catch (const std::exception& e) {
        Log("wheel-sim: database: " + what + " failed: " + e.what());
        // Commit can throw after done became true. Without this the caller would take the step as
        // saved and the rollback below would be passed over.
        done = false;
    }
    // Started() leaves out a transaction whose own Start threw, where there is nothing to roll
    // back.
    if (!done && srv.CurrentTransaction && srv.CurrentTransaction->Started()) {
        try {
            srv.CurrentTransaction->Rollback();
        } catch (...) {
            // The connection is gone: the next game reconnects.
        }
    }
    // The statement goes first because it was made on the transaction.
    srv.CurrentStatement.reset();
    srv.CurrentTransaction.reset();
    return done;
}

// Must run inside InTransaction: the COMPLETED row and the reset of the level are committed
// together or not at all, so a win is never listed while its level stays unreset.
bool SimDbRecorder::CompleteWin(const PendingWin& win, const std::string& wheelId) {
    TGameDBSrv& srv = *mSrv;
    const std::string level = LevelName(win.level);
    int64_t pot = 0;
    std::string status, caption;
    long in = 0, out = 0, won = 0, timeout = 0;
    // Needed for the four player counts, which are added up in the description; the pot it reads
    // is replaced below.
    if (srv.jGetStatus(level, pot, status, in, out, won, timeout, caption) != 0) return false;
    // The amount the wheel showed with the win, whatever the row holds now.
    pot = win.pot;
    const std::string description = "Jackpot " + level + " won. Game " + std::to_string(win.gameId) + ". won by " +
                                    wheelId + " with " + Money(pot) + " Players " +
                                    std::to_string(in + out + won + timeout);
    // The k-th win of a level is LEVELn_k.
    const int inserted = srv.ExecuteWrite(
        "INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS, LAST_UPDATE, DESCRIPTION) "
        "SELECT CAST(? AS VARCHAR(64)) || '_' || (COUNT(*) + 1), CAST(? AS NUMERIC(18,2)) / 100, 'COMPLETED', "
        "CURRENT_TIMESTAMP, CAST(? AS VARCHAR(1024)) FROM JACKPOT_PHASE_DATA "
        "WHERE JACKPOT_ID STARTING WITH CAST(? AS VARCHAR(64)) || '_'",
        [&](fb::Statement& st) {
            // With LEVEL1_1 and LEVEL1_2 present the count is 2 and the new ID is LEVEL1_3. The
            // level is bound twice, as the ID's prefix and as the filter, where the added '_'
            // keeps the plain LEVEL1 row out of the count. The pot is bound in cents and divided
            // in the SQL: 2500000 is stored as 25000.00.
            st.Set(1, level);
            st.Set(2, pot);
            st.Set(3, description);
            st.Set(4, level);
        });
    std::string reset;
    return inserted == 0 && srv.jReset(level, reset) == 0;
}

void SimDbRecorder::CloseOpenGame(const std::string& wheelId) {
    if (mOpenGame <= 0) return;
    const int game = mOpenGame;
    InTransaction("closing game " + std::to_string(game),
                  [&] { return mSrv->CloseGame(wheelId, static_cast<uint64_t>(game)) == 0; });
    // Cleared after a failure too. As 0 means no open game, a NewGame after Stopped does not close
    // the same game twice.
    mOpenGame = 0;
}

void SimDbRecorder::Stopped(const SimState& state) {
    // A result shown is saved already; a game stopped before its result
    // stays without a number, as it was never drawn.
    CloseOpenGame(state.wheelId);
}

// Only a failure to open the game gives nullopt; failures in the earlier steps are logged and
// passed over. The win is completed before the pots are written, because CompleteWin resets its
// level and would undo a pot written earlier.
std::optional<int> SimDbRecorder::NewGame(const SimState& state) {
    TGameDBSrv& srv = *mSrv;
    CloseOpenGame(state.wheelId);
    if (mPendingWin && mPots == Pots::Write) {
        const PendingWin win = *mPendingWin;
        mPendingWin.reset();  // tried once: a failure is logged, not repeated
        InTransaction("completing the win of " + LevelName(win.level),
                      [&] { return CompleteWin(win, state.wheelId); });
    }
    if (mPots == Pots::Write) {
        // One transaction for all levels: if LEVEL2 fails, the new value of LEVEL1 is rolled back
        // with it.
        InTransaction("jackpot pots", [&] {
            for (int level = 1; level <= kLevels; ++level)
                if (srv.jSetToValue(LevelName(level), state.pot[static_cast<std::size_t>(level - 1)]) != 0)
                    return false;
            return true;
        });
    } else {
        ReadPots();
    }
    uint64_t gameId = 0;
    const bool opened = InTransaction("opening a game", [&] {
        // The ID is kept as an int, so it may be at most 2147483647, and 0 is refused because
        // mOpenGame uses it for "none". An ID outside the range rolls the opening back.
        return srv.OpenGame(&gameId, state.wheelId) == 0 && gameId > 0 && gameId < (1ULL << 31);
    });
    if (!opened) return std::nullopt;
    mOpenGame = static_cast<int>(gameId);
    return mOpenGame;
}

void SimDbRecorder::Result(const SimState& state, int number, int wonLevel) {
    TGameDBSrv& srv = *mSrv;
    const int gameId = state.gameId;
    // Saved in its own transaction before the jackpot is looked at, so a failed win cannot take
    // the number back.
    InTransaction("saving the result of game " + std::to_string(gameId), [&] {
        return srv.SaveGameState(static_cast<uint64_t>(gameId), kStepResult, static_cast<short>(number)) == 0;
    });
    if (wonLevel < 1 || wonLevel > kLevels) return;
    const std::string level = LevelName(wonLevel);
    if (mPots == Pots::Read) {
        Log("wheel-sim: database: the win of " + level + " is not recorded: another simulator keeps the jackpot rows");
        return;
    }
    const bool won = InTransaction("the win of " + level, [&] {
        std::string caption;
        int64_t cents = 0;
        // The row gets the pot the wheel showed before the win is taken from it. Levels count from
        // 1 and the array from 0, so LEVEL2 uses pot[1].
        return srv.jSetToValue(level, state.pot[static_cast<std::size_t>(wonLevel - 1)]) == 0 &&
               srv.jGamble(level, state.wheelId, 1, 0, caption, cents) == 0;
    });
    // Remembered only after the commit, so NewGame never completes a win that was not booked.
    if (won) mPendingWin = PendingWin{wonLevel, gameId, state.pot[static_cast<std::size_t>(wonLevel - 1)]};
}

void SimDbRecorder::ReadPots() {
    TGameDBSrv& srv = *mSrv;
    // Starts empty at each game, so a level that could not be read does not keep the value of an
    // earlier game.
    std::array<std::optional<int64_t>, 4> read;
    InTransaction("reading the jackpot pots", [&] {
        for (int level = 1; level <= kLevels; ++level) {
            int64_t pot = 0;
            std::string status, caption;
            long in = 0, out = 0, won = 0, timeout = 0;
            // A missing level keeps the simulator's own pot.
            if (srv.jGetStatus(LevelName(level), pot, status, in, out, won, timeout, caption) == 0)
                read[static_cast<std::size_t>(level - 1)] = pot;
        }
        return true;
    });
    mReadPots = read;
}

// False means the caller's pots were not touched. With true, only levels that were read are
// replaced: if just LEVEL2 was found, only pots[1] changes.
bool SimDbRecorder::SharedPots(std::array<int64_t, 4>& pots) {
    if (mPots != Pots::Read) return false;
    for (std::size_t level = 0; level < pots.size(); ++level)
        if (mReadPots[level]) pots[level] = *mReadPots[level];
    return true;
}

std::shared_ptr<SimDbRecorder> RecorderFromEnvironment(const std::string& server, const std::string& database,
                                                       SimDbRecorder::Pots pots) {
    const char* user = std::getenv("DB_UNAME");
    const char* password = std::getenv("DB_PASS");
    // A variable that is set but empty counts as missing.
    if (!user || !*user || !password || !*password) {
        std::fputs("wheel-sim: --db needs DB_UNAME and DB_PASS (scrambled) in the environment\n", stderr);
        return nullptr;
    }
    // The empty sink sends the recorder's messages to stderr.
    auto recorder = std::make_shared<SimDbRecorder>(SimDbRecorder::LogSink{}, pots);
    if (!recorder->Connect(server, database, TGameDBSrv::CredentialFromEnvironment(user),
                           TGameDBSrv::CredentialFromEnvironment(password)))
        return nullptr;
    return recorder;
}

}  // namespace wheelsim
