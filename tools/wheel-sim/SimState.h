#pragma once
// The state of one simulated wheel controller and the replies built from it.
// The reply builders are pure functions of the state, laid out by the
// controller's shared reply header, so tests can build replies without a
// server.

#include <xmlrpc-c/base.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace wheelsim {

// The limits of one stake, as "GetStakes" reports them.
struct SimStake {
    std::vector<int> limits;    // 11: one per bet kind
    std::vector<int> minimals;  // 11
    int playboardMin = 0;
    int playboardMax = 0;
    int maxBetsCount = 0;
    int maxWin = 0;
    std::vector<int> chipValues;  // up to 6
};
// Stake 1 and the same ten times over.
std::vector<SimStake> DefaultStakes();

struct SimState {
    std::string wheelId = "WHEEL_1";
    bool doubleZero = false;

    int gameId = 1;
    int phase = 20;
    int phaseSubId = 0;
    int stageMsLeft = 0;    // of the betting stage (21 and 22 together) or the phase
    int stageLengthMs = 1;  // never 0
    int winNumber = -1;
    int lastFullGameTime = 0;
    int lastFullBetTime = 0;
    int doorByte = 0;  // bit 0 cupola, 1 big, 2 small, 3 logic
    int ballLaps = 0;
    int blowTimeMs = 0;
    int inPosition = 0;
    int jackpotGame = 0;  // 0 none, 1-3 level
    int luckyNumber = 0;
    std::array<int64_t, 4> pot{2500000, 500000, 100000, 0};
    std::array<int64_t, 4> reload{1000000, 200000, 50000, 0};
    std::array<std::string, 4> status{"ACTIVE", "ACTIVE", "ACTIVE", "ACTIVE"};
    int bonusSpin = 0;
    int bonusPercent = 100;
    int freeSpinNext = 0;
    int startPressedByOther = 0;
    int maxWin = 0;
    int afterGameFinishState = 20;
    std::string videoFilename;
    std::string videoElapsed = "0";
    std::string nextVideoFilename;
    std::deque<int> history;  // oldest first, at most kHistoryLength

    // Cylinder.
    int statusByte = 0x01;
    int cylWin = 255;
    int wheelSpeed = 30;
    int motorReg = 100;
    int cycles = 0;
    int errorCode = 0;
    int statusByte2 = 0;
    int currentSlot = 0;
    int motorIndex = 3;
    int serial = 42;

    // Table facts for the queries.
    std::string videoURL;
    std::string audioURL;
    std::map<std::string, std::string> params;  // besides TABLE_NAME and DOUBLE_ZERO
    std::vector<SimStake> stakes = DefaultStakes();

    // Raw overrides of single reply elements (index -> value).
    std::map<int, xmlrpc_c::value> fieldOverrides;

    static constexpr std::size_t kHistoryLength = 30;
    // The highest winning number: 36, or 37 ("00") with double zero.
    int MaxNumber() const { return doubleZero ? 37 : 36; }
};

// The 45-element "GetGameState" reply.
xmlrpc_c::value_array GameStateReply(const SimState& state);
// The 10-int "GetCylinderState" reply.
xmlrpc_c::value_array CylinderStateReply(const SimState& state);
// The "GetParam" reply: [string value], or [int -10] for a name it does not
// know (-10 is none of the client's own codes). TABLE_NAME is the wheel ID
// and DOUBLE_ZERO "1" or "0" unless params says otherwise.
xmlrpc_c::value_array ParamReply(const SimState& state, const std::string& name);
// The "GetStakes" reply: one struct per stake.
xmlrpc_c::value_array StakesReply(const SimState& state);
// The jackpot level index 0-3 of "LEVEL1".."LEVEL4"; -1 for any other name.
int JackpotLevel(const std::string& name);

}  // namespace wheelsim
