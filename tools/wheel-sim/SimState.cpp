/*
 * Turns a SimState into the XML-RPC values a wheel controller would answer with. The game and
 * cylinder replies are arrays read by position, with the indexes taken from RPC_Status.h, so their
 * size and order must match that header. Parameters are looked up by name and stakes go out as
 * structs. Raw overrides apply to the game reply alone and are put in last, over whatever was
 * computed.
 */
#include "SimState.h"

#include <cmath>
#include <optional>

#include "dvserver/RPC_Status.h"

namespace wheelsim {

using namespace dvserver;

xmlrpc_c::value_array GameStateReply(const SimState& s) {
    // One slot per index in the header. An index added there needs a put here, as its slot would
    // otherwise stay a value without content.
    std::vector<xmlrpc_c::value> out(LAST_IDX_DO_NOT_USE_FOR_ANYTHING);
    auto put = [&out](int index, int value) { out[index] = xmlrpc_c::value_int(value); };
    auto putText = [&out](int index, const std::string& text) { out[index] = xmlrpc_c::value_string(text); };

    const int msLeft = std::max(0, s.stageMsLeft);
    // Keeps the division for the percentage away from zero even if a test sets the length to 0.
    const int length = std::max(1, s.stageLengthMs);
    put(GAME_PHASE, s.phase);
    // Rounded up, so the seconds reach 0 only when the time is over: 1 ms and 1000 ms give 1, 1001
    // ms gives 2.
    put(GAME_TIME, (msLeft + 999) / 1000);
    put(GAME_ID, s.gameId);
    put(GAME_WIN_NUM, s.winNumber);
    put(FULL_GAME_TIME_WAS, s.lastFullGameTime);
    put(FULL_BET_TIME_WAS, s.lastFullBetTime);
    // The 100.0 makes this a floating-point division. With 7500 of 20000 ms left it is 37.5, which
    // lround takes to 38.
    put(REMAINING_TIME_PERCENT, static_cast<int>(std::lround(100.0 * msLeft / length)));
    put(DOOR_STATUS_BYTE, s.doorByte);
    put(BALL_LAPS_COUNT, s.ballLaps);
    put(BLOW_TIME_WAS, s.blowTimeMs);
    put(IS_WHEEL_IN_POSITION_FOR_SCREENSHOOT, s.inPosition);
    put(JACKPOT_LUCKY_NUMBER, s.luckyNumber);
    put(JACKPOT_IS_PLAY_GAME, s.jackpotGame);
    put(BONUS_SPIN_IS_GAME, s.bonusSpin);
    put(BONUS_SUGGESTED_MULTIPLICATOR_PERCENT, s.bonusPercent);
    put(FREE_SPIN_IN_NEXT_GAME, s.freeSpinNext);
    put(BTN_START_PRESSED_BY_SOME_PLAYER, s.startPressedByOther);
    put(MAX_WIN_INCURRENT_GAME, s.maxWin);
    put(GAME_PHASE_SUB_ID, s.phaseSubId);
    putText(VIDEO_FILENAME, s.videoFilename);
    putText(VIDEO_ELAPSED_TIME, s.videoElapsed);
    putText(NEXT_VIDEO_FILENAME, s.nextVideoFilename);
    put(AFTER_GAME_FINISH_STATE, s.afterGameFinishState);
    // The state's arrays have four entries, so kJackpotLevels must not have more.
    for (std::size_t level = 0; level < kJackpotLevels.size(); ++level) {
        const JackpotLevelIndexes& at = kJackpotLevels[level];
        // Pots and reloads are 64-bit while put sends an int, so each amount travels as two halves
        // at separate indexes.
        put(at.PotLow, LowHalf(s.pot[level]));
        put(at.PotHigh, HighHalf(s.pot[level]));
        putText(at.Status, s.status[level]);
        put(at.ReloadLow, LowHalf(s.reload[level]));
        put(at.ReloadHigh, HighHalf(s.reload[level]));
    }
    std::vector<xmlrpc_c::value> history;
    for (int number : s.history) history.push_back(xmlrpc_c::value_int(number));
    out[HISTORY] = xmlrpc_c::value_array(history);
    // Uses the same clamped time as GAME_TIME, so the two fields cannot disagree.
    put(GAME_TIME_MS, msLeft);

    // xmlrpc-c values are assigned once, so overrides go into a fresh list.
    std::vector<xmlrpc_c::value> reply;
    for (int index = 0; index < LAST_IDX_DO_NOT_USE_FOR_ANYTHING; ++index) {
        // An override may have any XML-RPC type, which lets a test send a wrong one. An index
        // outside the reply is never looked up and has no effect.
        const auto override = s.fieldOverrides.find(index);
        reply.push_back(override != s.fieldOverrides.end() ? override->second : out[index]);
    }
    return xmlrpc_c::value_array(reply);
}

xmlrpc_c::value_array CylinderStateReply(const SimState& s) {
    std::vector<xmlrpc_c::value> out(CYLINDER_STATE_SIZE);
    // Each value is stored at its own index, so the order of this table is free, but every
    // position of the reply needs an entry.
    const std::pair<int, int> fields[] = {
        {STATUS_BYTE, s.statusByte},   {CURRENT_WIN_NUMBER, s.cylWin},    {CURRENT_WHEEL_SPEED, s.wheelSpeed},
        {MOTOR_SPEED_REGISTER, s.motorReg}, {CYCLES_IN_GAME, s.cycles}, {ERROR_CODE, s.errorCode},
        {STATUS_BYTE_2, s.statusByte2}, {CURRENT_SLOT, s.currentSlot},  {MOTOR_SPEED_INDEX, s.motorIndex},
        {SERIAL_NUMBER, s.serial}};
    for (const auto& [index, value] : fields) out[index] = xmlrpc_c::value_int(value);
    return xmlrpc_c::value_array(out);
}

std::vector<SimStake> DefaultStakes() {
    SimStake first;
    first.limits = {100, 200, 300, 400, 500, 600, 1000, 2000, 2000, 2000, 2000};
    first.minimals = std::vector<int>(11, 1);
    first.playboardMin = 1;
    first.playboardMax = 5000;
    first.maxBetsCount = 50;
    first.maxWin = 500000;
    first.chipValues = {1, 5, 10, 25, 100};
    SimStake second = first;
    // The list holds pointers so that the scaling changes second itself: a limit of 100 becomes
    // 1000, a minimum of 1 becomes 10 and a chip of 5 becomes 50. The plain numbers follow below.
    for (std::vector<int>* list : {&second.limits, &second.minimals, &second.chipValues})
        for (int& value : *list) value *= 10;
    second.playboardMin *= 10;
    second.playboardMax *= 10;
    second.maxBetsCount *= 10;
    second.maxWin *= 10;
    return {first, second};
}

xmlrpc_c::value_array ParamReply(const SimState& s, const std::string& name) {
    // Stays empty only for an unknown name, so a parameter set to an empty string is still
    // answered as a string and not as -10.
    std::optional<std::string> value;
    const auto known = s.params.find(name);
    // params is searched first, so an entry there takes the place of the two built-in names.
    if (known != s.params.end()) value = known->second;
    else if (name == "TABLE_NAME") value = s.wheelId;
    else if (name == "DOUBLE_ZERO") value = s.doubleZero ? "1" : "0";
    // Both branches are wrapped in xmlrpc_c::value because the conditional operator needs one
    // common type.
    const xmlrpc_c::value element =
        value ? xmlrpc_c::value(xmlrpc_c::value_string(*value)) : xmlrpc_c::value(xmlrpc_c::value_int(-10));
    return xmlrpc_c::value_array(std::vector<xmlrpc_c::value>{element});
}

xmlrpc_c::value_array StakesReply(const SimState& s) {
    auto ints = [](const std::vector<int>& values) {
        std::vector<xmlrpc_c::value> out;
        for (int value : values) out.push_back(xmlrpc_c::value_int(value));
        return xmlrpc_c::value_array(out);
    };
    std::vector<xmlrpc_c::value> stakes;
    for (const SimStake& stake : s.stakes) {
        // The client finds these members by name, so their order does not matter but their
        // spelling does.
        const std::map<std::string, xmlrpc_c::value> members = {
            {"limits", ints(stake.limits)},
            {"minimals", ints(stake.minimals)},
            {"playboardMin", xmlrpc_c::value_int(stake.playboardMin)},
            {"playboardMax", xmlrpc_c::value_int(stake.playboardMax)},
            {"maxBetsCount", xmlrpc_c::value_int(stake.maxBetsCount)},
            {"maxWin", xmlrpc_c::value_int(stake.maxWin)},
            {"chipValues", ints(stake.chipValues)},
        };
        stakes.push_back(xmlrpc_c::value_struct(members));
    }
    return xmlrpc_c::value_array(stakes);
}

// Counts from 0, unlike SimDbRecorder::LevelName: "LEVEL3" gives 2 here, while LevelName(3) gives
// "LEVEL3". The match is exact, so "level1" and "LEVEL5" give -1, which must be checked before the
// result is used as an index.
int JackpotLevel(const std::string& name) {
    static const std::string kNames[] = {"LEVEL1", "LEVEL2", "LEVEL3", "LEVEL4"};
    for (int level = 0; level < 4; ++level)
        if (name == kNames[level]) return level;
    return -1;
}

}  // namespace wheelsim
