#pragma once
// What the display needs of one wheel's game status, copied whole from one
// reply: a reader that takes phase and number from one snapshot never mixes
// two polls. The values before the first reply, and for no connection, are
// the accessors' failure values.

#include <array>
#include <cstdint>
#include <string>

struct TGameSnapshot {
    bool Connected = false;  // a connection was read (false: the values below are the failure values)
    int16_t GamePhase = -1;
    int16_t GamePhaseSubId = -1;
    int16_t WinNumber = -1;
    uint64_t GameID = ~uint64_t{0};
    int16_t TimeLeft = -1;
    int TimeLeftMs = -1;
    int16_t TimeLeftPercent = -1;
    int IsJackpotGame = 0;
    int JackpotLuckyNumber = -1;
    std::array<int64_t, 4> JackpotPotValueCents{-1, -1, -1, -1};
    std::array<std::string, 4> JackpotStatus{"ERROR", "ERROR", "ERROR", "ERROR"};

    bool operator==(const TGameSnapshot&) const = default;
};
