// The status and cylinder replies: parsing into the records, the delayed
// application, and the phase texts.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/Roulette.h"
#include "dvclient/dvclient_drv_l.h"
#include "dvserver/RPC_Status.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/logman.h"

namespace dvclientdrv {
namespace {

using namespace dvserver;

// Sets the whole amount from the low half, taken unsigned.
void SetLow(int64_t& field, int low) { field = static_cast<int64_t>(static_cast<uint32_t>(low)); }
// Adds the high half above the low one; joined unsigned, so a negative half
// never sign-extends.
void OrHigh(int64_t& field, int high) {
    field = static_cast<int64_t>(static_cast<uint64_t>(field) |
                                 (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32));
}

// The bad values of one game remembered as logged, so that the same one
// again is no new line; beyond this many the budget alone bounds the lines.
constexpr std::size_t kMaxBadValuesPerGame = 16;
// A text element shown in a line is cut to this many bytes.
constexpr std::size_t kMaxTextShown = 40;

// The values a field can hold; an int element outside is a bad value.
struct TRange {
    int64_t Low, High;
};

bool IsHighHalf(int index) {
    for (const JackpotLevelIndexes& at : kJackpotLevels)
        if (index == at.PotHigh || index == at.ReloadHigh) return true;
    return false;
}

TRange RangeOf(int index) {
    switch (index) {
        case GAME_PHASE:
        case GAME_TIME:
        case GAME_WIN_NUM:
        case REMAINING_TIME_PERCENT:
        case GAME_PHASE_SUB_ID: return {INT16_MIN, INT16_MAX};  // the readers' 16 bits
        case DOOR_STATUS_BYTE: return {0, UINT8_MAX};
        // A count of games: a negative one would read as the unknown game.
        case GAME_ID: return {0, INT64_MAX};
        // A pocket of either wheel, or -1 for none.
        case JACKPOT_LUCKY_NUMBER: return {-1, roulette::kDoubleZero};
        default: break;
    }
    // A high half with its top bit set would make the amount negative.
    if (IsHighHalf(index)) return {0, INT32_MAX};
    return {INT32_MIN, INT32_MAX};
}

// Stores one int element, already checked against its field's range, into
// every field but phase, number and the jackpot amounts.
void StoreInt(TGameStatus& s, int index, int64_t wide) {
    const int v = static_cast<int>(wide);
    switch (index) {
        case GAME_TIME: s.TimeLeft = static_cast<short>(v); return;
        case GAME_ID: s.GameID = static_cast<uint64_t>(wide); return;
        case FULL_GAME_TIME_WAS: s.FullGameTimeWas = v; return;
        case FULL_BET_TIME_WAS: s.FullBetTimeWas = v; return;
        case REMAINING_TIME_PERCENT: s.TimeLeftPercent = static_cast<short>(v); return;
        case DOOR_STATUS_BYTE: s.DoorStatusByte = static_cast<uint8_t>(v); return;
        case BALL_LAPS_COUNT: s.BallLapsCount = v; return;
        case BLOW_TIME_WAS: s.BlowTimeWas = v; return;
        case IS_WHEEL_IN_POSITION_FOR_SCREENSHOOT: s.IsWheelInPositionForScreenshoot = v; return;
        case JACKPOT_LUCKY_NUMBER: s.JackpotLuckyNumber = v; return;
        case JACKPOT_IS_PLAY_GAME: s.IsJackpotGame = v; return;
        case BONUS_SPIN_IS_GAME: s.IsBonusSpinGame = v; return;
        case BONUS_SUGGESTED_MULTIPLICATOR_PERCENT: s.BonusSuggestedMultiplicatorPercent = v; return;
        case FREE_SPIN_IN_NEXT_GAME: s.FreeSpinInNextGame = v; return;
        case BTN_START_PRESSED_BY_SOME_PLAYER: s.StartButtonPressedByOtherClient = v; return;
        case GAME_PHASE_SUB_ID: s.GamePhaseSubId = v; return;
        case AFTER_GAME_FINISH_STATE: s.AfterGameFinishState = v; return;
        case GAME_TIME_MS: s.TimeLeftMs = v; return;
        default: break;
    }
}

// One half of a 64-bit jackpot amount: which of the eight amounts, which
// half, and its field.
struct THalf {
    std::size_t Amount;
    bool High;
    int64_t* Field;
};

std::optional<THalf> HalfOf(TGameStatus& s, int index) {
    for (std::size_t level = 0; level < kJackpotLevels.size(); ++level) {
        const JackpotLevelIndexes& at = kJackpotLevels[level];
        if (index == at.PotLow || index == at.PotHigh)
            return THalf{level * 2, index == at.PotHigh, &s.JackpotPotValue[level]};
        if (index == at.ReloadLow || index == at.ReloadHigh)
            return THalf{level * 2 + 1, index == at.ReloadHigh, &s.JackpotReloadPotValue[level]};
    }
    return std::nullopt;
}

// Stores one string element.
void StoreString(TGameStatus& s, int index, const std::string& text) {
    switch (index) {
        case VIDEO_FILENAME: s.VideoFilename = text; return;
        case NEXT_VIDEO_FILENAME: s.NextVideoFilename = text; return;
        default: break;
    }
    for (std::size_t level = 0; level < kJackpotLevels.size(); ++level)
        if (index == kJackpotLevels[level].Status) s.JackpotStatus[level] = text;
}

// A text from the wheel as a line may show it: quoted, cut, and every byte
// that could break the line written as \xNN.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kMaxTextShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    out += text.size() > kMaxTextShown ? "\"..." : "\"";
    return out;
}

// A value as the wheel sent it, with its type where that is not a plain int.
std::string Shown(const TRpcValue& value) {
    switch (value.GetType()) {
        case TRpcValue::Type::Int: return std::to_string(value.AsInt());
        case TRpcValue::Type::Int64: return std::to_string(value.AsInt64()) + " (i8)";
        case TRpcValue::Type::Double: {
            char text[32];
            const auto end = std::to_chars(text, text + sizeof text, value.AsDouble()).ptr;
            return std::string(text, end) + " (double)";
        }
        case TRpcValue::Type::String: return Quoted(value.AsString()) + " (string)";
        case TRpcValue::Type::Boolean: return value.AsBoolean() ? "1 (boolean)" : "0 (boolean)";
        case TRpcValue::Type::Array: return "an array of " + std::to_string(value.size()) + " elements";
        case TRpcValue::Type::Struct: return "a struct of " + std::to_string(value.AsStruct().size()) + " members";
        case TRpcValue::Type::Other:
            return value.OtherTypeName().empty() ? "a value of another type" : "a " + value.OtherTypeName() + " value";
        case TRpcValue::Type::Invalid: break;
    }
    return "no value";
}

// What went wrong with one element, as its line will say it.
TBadValue BadValue(int index, const TRpcValue& value, const char* outcome) {
    return {index, std::string(kGameStateNames[static_cast<std::size_t>(index)]) + " = " + Shown(value) + " (" +
                       outcome + ")"};
}

// Reads the elements in index order. Phase and number only come out in
// phase and number, to be stored as a pair; every bad value is noted.
void ParseElements(TGameStatus& status, const TRpcValue::Array& elements, std::optional<short>& phase,
                   std::optional<short>& number, std::vector<TBadValue>& bad) {
    const TRpcValue padding(0);
    struct TAmount {
        bool Refused = false;
        int64_t Before = 0;  // the amount before its low half was stored
    };
    std::array<TAmount, 2 * kJackpotLevels.size()> amounts{};
    for (int index = 0; index < LAST_IDX_DO_NOT_USE_FOR_ANYTHING; ++index) {
        const bool present = static_cast<std::size_t>(index) < elements.size();
        const bool result = index == GAME_PHASE || index == GAME_WIN_NUM;
        // The first seven always count (missing ones as 0); a shorter reply
        // leaves every later field as it was. A missing number is no 0: it
        // would alias a result; nor is a missing game number, which would
        // move the last result to game 0.
        if (!present && index > REMAINING_TIME_PERCENT) return;
        if (!present && (result || index == GAME_ID)) {
            if (index == GAME_WIN_NUM)
                bad.push_back({index, std::string(kGameStateNames[GAME_WIN_NUM]) + " missing from a reply of " +
                                          std::to_string(elements.size()) + " elements (no result taken)"});
            continue;
        }
        const TRpcValue& element = present ? elements[index] : padding;
        if (index == MAX_WIN_INCURRENT_GAME) continue;
        if (index == HISTORY) {
            status.WinNumHistory = element;
            continue;
        }
        if (index == VIDEO_ELAPSED_TIME) {
            // Its own guard: a wrong type skips only this element.
            if (element.IsString()) status.VideoElapsedTime = element.AsString();
            else if (const auto v = element.AsInteger()) status.VideoElapsedTime = std::to_string(*v);
            else bad.push_back(BadValue(index, element, "element skipped"));
            continue;
        }
        if (kGameStateLayout[static_cast<std::size_t>(index)] == ElementKind::String) {
            if (!element.IsString()) {
                bad.push_back(BadValue(index, element, "rest of the reply not read"));
                return;
            }
            StoreString(status, index, element.AsString());
            continue;
        }
        const std::optional<int64_t> value = element.AsInteger();
        if (!value && !result) {
            bad.push_back(BadValue(index, element, "rest of the reply not read"));
            return;
        }
        const TRange range = RangeOf(index);
        const bool good = value && *value >= range.Low && *value <= range.High;
        if (!good) bad.push_back(BadValue(index, element, result ? "no result taken" : "field kept"));
        if (const std::optional<THalf> half = HalfOf(status, index)) {
            // A bad half keeps the whole amount as it was.
            TAmount& amount = amounts[half->Amount];
            if (!half->High) amount.Before = *half->Field;
            if (!good && half->High && !amount.Refused) *half->Field = amount.Before;
            amount.Refused = amount.Refused || !good;
            if (amount.Refused) continue;
            if (half->High) OrHigh(*half->Field, static_cast<int>(*value));
            else SetLow(*half->Field, static_cast<int>(*value));
            continue;
        }
        if (!good) continue;
        if (index == GAME_PHASE) phase = static_cast<short>(*value);
        else if (index == GAME_WIN_NUM) number = static_cast<short>(*value);
        else StoreInt(status, index, *value);
    }
}

// Queues a line for each bad value not yet logged in the record's game, as
// far as the budget of its field allows.
void NoteBadValues(TMyData* p, const std::vector<TBadValue>& bad) {
    if (bad.empty()) return;
    const uint64_t game = p->pGameStatus->GameID;
    if (game != p->BadValuesGame) {
        p->BadValuesGame = game;
        p->BadValuesLogged.clear();
    }
    for (const TBadValue& value : bad) {
        if (p->BadValuesLogged.count(value.What)) continue;
        const std::string kind =
            std::string("dvclient: bad game status (") + kGameStateNames[static_cast<std::size_t>(value.Index)] + ")";
        if (!p->LineBudget.Admit(kind)) continue;
        if (p->BadValuesLogged.size() < kMaxBadValuesPerGame) p->BadValuesLogged.insert(value.What);
        p->BadValueLines.push_back("dvclient: bad game status of game " + std::to_string(game) + ": " + value.What);
    }
}

}  // namespace

std::vector<TBadValue> ParseStatusReply(TGameStatus& status, const TRpcValue& reply) {
    std::vector<TBadValue> bad;
    if (!reply.IsArray()) return bad;
    std::optional<short> phase, number;
    ParseElements(status, reply.AsArray(), phase, number, bad);
    // A result needs both: a reply with either one bad or missing keeps
    // the last good pair, so no value of it becomes a result.
    if (phase && number) {
        status.GamePhase = *phase;
        status.WinNumber = *number;
    }
    return bad;
}

std::optional<std::string> BadStatusReply(const TRpcValue& reply) {
    if (reply.IsArray()) return std::nullopt;
    return Shown(reply) + " (not an array)";
}

void handleStatusUpdate(TMyData* pMyData, const TRpcValue& reply) {
    if (!pMyData || !pMyData->pGameStatus) return;
    try {
        NoteBadValues(pMyData, ParseStatusReply(*pMyData->pGameStatus, reply));
    } catch (...) {
    }
}

void ApplyStatusReply(TMyData* pMyData, const TRpcValue& reply, Uint64 now, uint32_t delayTime) {
    if (!pMyData) return;
    std::vector<std::string> lines;
    {
        velk_sdl2::TMutexLock lock(pMyData->pGameStatusMutex);
        if (delayTime == 0) {
            handleStatusUpdate(pMyData, reply);
        } else {
            pMyData->StatusResponses.push_back({now, reply});
            while (!pMyData->StatusResponses.empty() &&
                   now - pMyData->StatusResponses.front().Time >= delayTime) {
                handleStatusUpdate(pMyData, pMyData->StatusResponses.front().Response);
                pMyData->StatusResponses.pop_front();
            }
        }
        lines.swap(pMyData->BadValueLines);
    }
    // The counts of windows that passed come before the lines of new ones.
    WriteLeftOutLines(pMyData);
    for (const std::string& line : lines) velk_sdl2::logman::WriteLog(0, 0, "%s", line.c_str());
}

void handleCylinderUpdate(TMyData* pMyData, const TRpcValue& reply) {
    if (!pMyData || !pMyData->pCylinderStatus || !reply.IsArray()) return;
    velk_sdl2::TMutexLock lock(pMyData->pCylinderStatusMutex);
    TCylinderStatus& c = *pMyData->pCylinderStatus;
    const TRpcValue::Array& elements = reply.AsArray();
    // The controller's own order of reading; a wrong type ends it.
    static constexpr int kOrder[] = {STATUS_BYTE,   STATUS_BYTE_2, CURRENT_WIN_NUMBER, CURRENT_WHEEL_SPEED,
                                     CYCLES_IN_GAME, ERROR_CODE,   CURRENT_SLOT,       MOTOR_SPEED_INDEX,
                                     MOTOR_SPEED_REGISTER, SERIAL_NUMBER};
    for (int index : kOrder) {
        int v = 0;
        if (static_cast<std::size_t>(index) < elements.size()) {
            if (!elements[index].IsInt()) return;
            v = elements[index].AsInt();
        }
        switch (index) {
            case STATUS_BYTE: c.StatusByte = static_cast<uint8_t>(v); break;
            case STATUS_BYTE_2: c.StatusByte2 = static_cast<uint8_t>(v); break;
            case CURRENT_WIN_NUMBER: c.WinNumber = static_cast<uint8_t>(v); break;
            case CURRENT_WHEEL_SPEED: c.WheelSpeed = static_cast<uint8_t>(v); break;
            case CYCLES_IN_GAME: c.CyclesInGame = static_cast<short>(v); break;
            case ERROR_CODE: c.ErrorCode = static_cast<uint8_t>(v); break;
            case CURRENT_SLOT: c.CurrentSlot = static_cast<uint8_t>(v); break;
            case MOTOR_SPEED_INDEX: c.MotorSpeedIndex = static_cast<uint8_t>(v); break;
            case MOTOR_SPEED_REGISTER: c.MotorSpeedRegister = static_cast<uint8_t>(v); break;
            case SERIAL_NUMBER: c.SerialNumber = static_cast<uint8_t>(v); break;
            default: break;
        }
    }
}

std::string DescribePhase(int phase) {
    struct Range {
        int Low, High;
        const char* Text;
    };
    // Tested in this order; the first match wins.
    static constexpr Range kPhases[] = {
        {-2147483647 - 1, 19, "Initializing"},
        {20, 21, "Starting game"},
        {22, 29, "Bets open"},
        {30, 39, "Reading win number"},
        {40, 49, "Finishing game"},
        {51, 51, "Can not open game DB"},
        {62, 62, "Got win number while in ball out phase"},
        {52, 52, "Cannot access DB"},
        {53, 53, "Unknown DB error"},
        {61, 61, "Cannot find ball"},
        {66, 66, "Could not read win number"},
        {67, 67, "Same number fell too many times!"},
        {68, 68, "Win number check failed"},
        {71, 71, "Control board communication error"},
        {72, 72, "Waiting for first status report of roulette"},
        {73, 73, "Control board config CRC failed"},
        {81, 81, "Door was opened"},
        {82, 82, "Ball out took too long - bad blow"},
        {83, 83, "Not enough laps performed by the ball"},
        {84, 84, "Ball hasn't left the blower"},
        {85, 85, "Cylnder raise failed to swallow ball"},
        {86, 86, "Ball detected in two places at once!"},
        {87, 87, "Two balls on the wheel"},
        {88, 88, "Lost the ball"},
        {89, 89, "Wheel could not maintain given speed"},
        {90, 90, "Roulette was in error before powering down"},
        {91, 91, "Power failure while in-game"},
    };
    for (const Range& range : kPhases)
        if (phase >= range.Low && phase <= range.High) return range.Text;
    return "Undefined error state";
}

}  // namespace dvclientdrv
