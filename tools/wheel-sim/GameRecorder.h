#pragma once
// Where a simulated wheel records its games (the database coupling of
// --db). The simulator calls it under its own lock while it enters a phase,
// so no reply shows the new phase before the record is written; a recorder
// logs its failures itself and never stops the game cycle.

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
};

}  // namespace wheelsim
