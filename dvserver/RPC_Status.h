#pragma once
// The wheel controller's status replies: the index layout of the
// "GetGameState" and "GetCylinderState" arrays and the XML-RPC type of each
// element. The controller (and our simulator) builds the replies from it; the
// client reads them by it.

#include <array>
#include <cstdint>

namespace dvserver {

// "GetGameState": one array of up to LAST_IDX_DO_NOT_USE_FOR_ANYTHING elements.
enum SrvGameStateResponseArray {
    GAME_PHASE = 0,
    GAME_TIME = 1,
    GAME_ID = 2,
    GAME_WIN_NUM = 3,
    FULL_GAME_TIME_WAS = 4,
    FULL_BET_TIME_WAS = 5,
    REMAINING_TIME_PERCENT = 6,
    DOOR_STATUS_BYTE = 7,
    BALL_LAPS_COUNT = 8,
    BLOW_TIME_WAS = 9,
    IS_WHEEL_IN_POSITION_FOR_SCREENSHOOT = 10,
    JACKPOT_LUCKY_NUMBER = 11,
    JACKPOT_VALUE_CENTS = 12,
    JACKPOT_STATUS = 13,
    JACKPOT_IS_PLAY_GAME = 14,
    BONUS_SPIN_IS_GAME = 15,
    BONUS_SUGGESTED_MULTIPLICATOR_PERCENT = 16,
    FREE_SPIN_IN_NEXT_GAME = 17,
    BTN_START_PRESSED_BY_SOME_PLAYER = 18,
    MAX_WIN_INCURRENT_GAME = 19,
    JACKPOT_VALUE_CENTS_MSBYTES = 20,
    GAME_PHASE_SUB_ID = 21,
    JACKPOT_RELOAD_VALUE_CENTS = 22,
    JACKPOT_RELOAD_VALUE_CENTS_MSBYTES = 23,
    VIDEO_FILENAME = 24,
    VIDEO_ELAPSED_TIME = 25,
    NEXT_VIDEO_FILENAME = 26,
    JACKPOT2_VALUE_CENTS = 27,
    JACKPOT2_VALUE_CENTS_MSBYTES = 28,
    JACKPOT2_STATUS = 29,
    JACKPOT2_RELOAD_VALUE_CENTS = 30,
    JACKPOT2_RELOAD_VALUE_CENTS_MSBYTES = 31,
    AFTER_GAME_FINISH_STATE = 32,
    JACKPOT3_VALUE_CENTS = 33,
    JACKPOT3_VALUE_CENTS_MSBYTES = 34,
    JACKPOT3_STATUS = 35,
    JACKPOT3_RELOAD_VALUE_CENTS = 36,
    JACKPOT3_RELOAD_VALUE_CENTS_MSBYTES = 37,
    JACKPOT4_VALUE_CENTS = 38,
    JACKPOT4_VALUE_CENTS_MSBYTES = 39,
    JACKPOT4_STATUS = 40,
    JACKPOT4_RELOAD_VALUE_CENTS = 41,
    JACKPOT4_RELOAD_VALUE_CENTS_MSBYTES = 42,
    HISTORY = 43,
    GAME_TIME_MS = 44,
    LAST_IDX_DO_NOT_USE_FOR_ANYTHING = 45  // the number of indexes, no element
};

// The name of every "GetGameState" index, for messages about a reply.
inline constexpr std::array<const char*, LAST_IDX_DO_NOT_USE_FOR_ANYTHING> kGameStateNames = {
    "GAME_PHASE",
    "GAME_TIME",
    "GAME_ID",
    "GAME_WIN_NUM",
    "FULL_GAME_TIME_WAS",
    "FULL_BET_TIME_WAS",
    "REMAINING_TIME_PERCENT",
    "DOOR_STATUS_BYTE",
    "BALL_LAPS_COUNT",
    "BLOW_TIME_WAS",
    "IS_WHEEL_IN_POSITION_FOR_SCREENSHOOT",
    "JACKPOT_LUCKY_NUMBER",
    "JACKPOT_VALUE_CENTS",
    "JACKPOT_STATUS",
    "JACKPOT_IS_PLAY_GAME",
    "BONUS_SPIN_IS_GAME",
    "BONUS_SUGGESTED_MULTIPLICATOR_PERCENT",
    "FREE_SPIN_IN_NEXT_GAME",
    "BTN_START_PRESSED_BY_SOME_PLAYER",
    "MAX_WIN_INCURRENT_GAME",
    "JACKPOT_VALUE_CENTS_MSBYTES",
    "GAME_PHASE_SUB_ID",
    "JACKPOT_RELOAD_VALUE_CENTS",
    "JACKPOT_RELOAD_VALUE_CENTS_MSBYTES",
    "VIDEO_FILENAME",
    "VIDEO_ELAPSED_TIME",
    "NEXT_VIDEO_FILENAME",
    "JACKPOT2_VALUE_CENTS",
    "JACKPOT2_VALUE_CENTS_MSBYTES",
    "JACKPOT2_STATUS",
    "JACKPOT2_RELOAD_VALUE_CENTS",
    "JACKPOT2_RELOAD_VALUE_CENTS_MSBYTES",
    "AFTER_GAME_FINISH_STATE",
    "JACKPOT3_VALUE_CENTS",
    "JACKPOT3_VALUE_CENTS_MSBYTES",
    "JACKPOT3_STATUS",
    "JACKPOT3_RELOAD_VALUE_CENTS",
    "JACKPOT3_RELOAD_VALUE_CENTS_MSBYTES",
    "JACKPOT4_VALUE_CENTS",
    "JACKPOT4_VALUE_CENTS_MSBYTES",
    "JACKPOT4_STATUS",
    "JACKPOT4_RELOAD_VALUE_CENTS",
    "JACKPOT4_RELOAD_VALUE_CENTS_MSBYTES",
    "HISTORY",
    "GAME_TIME_MS",
};

// "GetCylinderState": an array of ten ints.
enum SrvCylinderStateResponseArray {
    STATUS_BYTE = 0,
    CURRENT_WIN_NUMBER = 1,
    CURRENT_WHEEL_SPEED = 2,
    MOTOR_SPEED_REGISTER = 3,
    CYCLES_IN_GAME = 4,
    ERROR_CODE = 5,
    STATUS_BYTE_2 = 6,
    CURRENT_SLOT = 7,
    MOTOR_SPEED_INDEX = 8,
    SERIAL_NUMBER = 9,
    CYLINDER_STATE_SIZE = 10
};

// The XML-RPC type a controller sends at each index.
enum class ElementKind { Int, String, Array };

// The element kind of every "GetGameState" index, in index order.
inline constexpr std::array<ElementKind, LAST_IDX_DO_NOT_USE_FOR_ANYTHING> kGameStateLayout = [] {
    std::array<ElementKind, LAST_IDX_DO_NOT_USE_FOR_ANYTHING> kinds{};
    kinds.fill(ElementKind::Int);
    for (int index : {JACKPOT_STATUS, VIDEO_FILENAME, VIDEO_ELAPSED_TIME, NEXT_VIDEO_FILENAME, JACKPOT2_STATUS,
                      JACKPOT3_STATUS, JACKPOT4_STATUS})
        kinds[index] = ElementKind::String;
    kinds[HISTORY] = ElementKind::Array;
    return kinds;
}();

// The reply indexes of one jackpot level's five fields.
struct JackpotLevelIndexes {
    int PotLow, PotHigh, Status, ReloadLow, ReloadHigh;
};
inline constexpr std::array<JackpotLevelIndexes, 4> kJackpotLevels = {{
    {JACKPOT_VALUE_CENTS, JACKPOT_VALUE_CENTS_MSBYTES, JACKPOT_STATUS, JACKPOT_RELOAD_VALUE_CENTS,
     JACKPOT_RELOAD_VALUE_CENTS_MSBYTES},
    {JACKPOT2_VALUE_CENTS, JACKPOT2_VALUE_CENTS_MSBYTES, JACKPOT2_STATUS, JACKPOT2_RELOAD_VALUE_CENTS,
     JACKPOT2_RELOAD_VALUE_CENTS_MSBYTES},
    {JACKPOT3_VALUE_CENTS, JACKPOT3_VALUE_CENTS_MSBYTES, JACKPOT3_STATUS, JACKPOT3_RELOAD_VALUE_CENTS,
     JACKPOT3_RELOAD_VALUE_CENTS_MSBYTES},
    {JACKPOT4_VALUE_CENTS, JACKPOT4_VALUE_CENTS_MSBYTES, JACKPOT4_STATUS, JACKPOT4_RELOAD_VALUE_CENTS,
     JACKPOT4_RELOAD_VALUE_CENTS_MSBYTES},
}};

// 64-bit amounts travel as two i4 halves; the receiver joins them unsigned.
inline constexpr int32_t LowHalf(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu));
}
inline constexpr int32_t HighHalf(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
}

}  // namespace dvserver
