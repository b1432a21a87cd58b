#pragma once
// Where a simulated wheel records its games (the database coupling of
// --db). The simulator calls it under its own lock while it enters a phase,
// so no reply shows the new phase before the record is written; a recorder
// logs its failures itself and never stops the game cycle.

#include <array>
#include <cstdint>
#include <optional>

#include "SimState.h"

namespace wheelsim {

class GameRecorder {
public:
    virtual ~GameRecorder() = default;
    // A new game starts (pots already reloaded): its game ID, or nothing to
    // keep the simulator's own count.
    virtual std::optional<int> NewGame(const SimState& state) = 0;
    // The result of the game in state, before phase 31 is shown; wonLevel is
    // the jackpot level (1-4) this result won, 0 for none.
    virtual void Result(const SimState& state, int number, int wonLevel) = 0;
    // The simulator stops: the game under way is closed, with its result
    // when it has one; nothing is left open behind a simulator that ended.
    virtual void Stopped(const SimState& state) { (void)state; }
    // When another simulator keeps the installation's pots: true, with pots
    // set to them as read at the last NewGame (a level not read keeps its
    // value). The simulator then shows those pots and draws no jackpot
    // games, whose wins it could not record.
    virtual bool SharedPots(std::array<int64_t, 4>& pots) {
        (void)pots;
        return false;
    }
};

}  // namespace wheelsim
