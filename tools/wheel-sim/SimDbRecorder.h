#pragma once
// Records a simulated wheel's games in the installation database through
// the database layer: a game ID from SRV_OPEN_GAME per game, the result with
// SRV_SAVE_STATE, a jackpot win as the level's "WIN", and at the next game
// the win's COMPLETED row ("LEVELn_k") with the level reloaded. Each step is
// a transaction of its own, committed before the simulator goes on.
//
// The installation has one set of jackpot rows, and several simulators on
// one database would update them at once: only a recorder that writes the
// pots (the default) touches them; one that reads them takes the pots from
// those rows at each game and records only its games.
//
// Credentials arrive scrambled, as the program's DB_UNAME / DB_PASS, and are
// never printed. A failed step is logged and the game goes on.
//
// Thread: the simulator calls it under its own lock, one call at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "GameRecorder.h"
#include "common/TGameDBSrv.h"

namespace wheelsim {

class SimDbRecorder : public GameRecorder {
public:
    using LogSink = std::function<void(const std::string&)>;
    enum class Pots { Write, Read };

    // Gets a line for every failure; stderr when empty.
    explicit SimDbRecorder(LogSink log = {}, Pots pots = Pots::Write);
    ~SimDbRecorder() override;
    SimDbRecorder(const SimDbRecorder&) = delete;
    SimDbRecorder& operator=(const SimDbRecorder&) = delete;

    // Connects to database (an alias or path) on server ("host[/port]").
    // False (logged) when the connection failed.
    bool Connect(const std::string& server, const std::string& database, const std::string& scrambledUser,
                 const std::string& scrambledPassword);

    std::optional<int> NewGame(const SimState& state) override;
    void Result(const SimState& state, int number, int wonLevel) override;
    void Stopped(const SimState& state) override;
    bool SharedPots(std::array<int64_t, 4>& pots) override;

    // The jackpot ID of a level ("LEVEL1").
    static std::string LevelName(int level);

private:
    // A won level waiting for its COMPLETED row.
    struct PendingWin {
        int level = 0;
        int gameId = 0;
        int64_t pot = 0;  // cents, as the wheel reported it with the win
    };

    // Runs work as one transaction on the server's task statement: true
    // when it returned true and the commit went through; else rolled back
    // and logged with what.
    bool InTransaction(const std::string& what, const std::function<bool()>& work);
    bool CompleteWin(const PendingWin& win, const std::string& wheelId);
    // Closes the open game, if any (tried once).
    void CloseOpenGame(const std::string& wheelId);
    void ReadPots();
    void Log(const std::string& line) const;

    LogSink mLog;
    const Pots mPots;
    std::unique_ptr<TGameDBSrv> mSrv;
    // Pots::Read: the levels' pots read at the last game, by level index.
    std::array<std::optional<int64_t>, 4> mReadPots;
    std::optional<PendingWin> mPendingWin;
    int mOpenGame = 0;  // the game to close when the next one opens
};

// A recorder connected to database on server with the scrambled
// credentials of DB_UNAME and DB_PASS; null (with a line on stderr) when
// they are missing or the connection fails.
std::shared_ptr<SimDbRecorder> RecorderFromEnvironment(const std::string& server, const std::string& database,
                                                       SimDbRecorder::Pots pots = SimDbRecorder::Pots::Write);

}  // namespace wheelsim
