// The status and cylinder replies: parsing into the records, the delayed
// application, and the phase texts.

#include "dvclient/dvclient_drv_l.h"
#include "dvserver/RPC_Status.h"
#include "velk-sdl2/TMutexLock.h"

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

// Stores one int element; false ends the parse (a field of another type).
bool StoreInt(TGameStatus& s, int index, int v) {
    switch (index) {
        case GAME_PHASE: s.GamePhase = static_cast<short>(v); return true;
        case GAME_TIME: s.TimeLeft = static_cast<short>(v); return true;
        case GAME_ID: s.GameID = static_cast<uint64_t>(static_cast<int64_t>(v)); return true;
        case GAME_WIN_NUM: s.WinNumber = static_cast<short>(v); return true;
        case FULL_GAME_TIME_WAS: s.FullGameTimeWas = v; return true;
        case FULL_BET_TIME_WAS: s.FullBetTimeWas = v; return true;
        case REMAINING_TIME_PERCENT: s.TimeLeftPercent = static_cast<short>(v); return true;
        case DOOR_STATUS_BYTE: s.DoorStatusByte = static_cast<uint8_t>(v); return true;
        case BALL_LAPS_COUNT: s.BallLapsCount = v; return true;
        case BLOW_TIME_WAS: s.BlowTimeWas = v; return true;
        case IS_WHEEL_IN_POSITION_FOR_SCREENSHOOT: s.IsWheelInPositionForScreenshoot = v; return true;
        case JACKPOT_LUCKY_NUMBER: s.JackpotLuckyNumber = v; return true;
        case JACKPOT_IS_PLAY_GAME: s.IsJackpotGame = v; return true;
        case BONUS_SPIN_IS_GAME: s.IsBonusSpinGame = v; return true;
        case BONUS_SUGGESTED_MULTIPLICATOR_PERCENT: s.BonusSuggestedMultiplicatorPercent = v; return true;
        case FREE_SPIN_IN_NEXT_GAME: s.FreeSpinInNextGame = v; return true;
        case BTN_START_PRESSED_BY_SOME_PLAYER: s.StartButtonPressedByOtherClient = v; return true;
        case GAME_PHASE_SUB_ID: s.GamePhaseSubId = v; return true;
        case AFTER_GAME_FINISH_STATE: s.AfterGameFinishState = v; return true;
        case GAME_TIME_MS: s.TimeLeftMs = v; return true;
        default: break;
    }
    for (std::size_t level = 0; level < kJackpotLevels.size(); ++level) {
        const JackpotLevelIndexes& at = kJackpotLevels[level];
        if (index == at.PotLow) return SetLow(s.JackpotPotValue[level], v), true;
        if (index == at.PotHigh) return OrHigh(s.JackpotPotValue[level], v), true;
        if (index == at.ReloadLow) return SetLow(s.JackpotReloadPotValue[level], v), true;
        if (index == at.ReloadHigh) return OrHigh(s.JackpotReloadPotValue[level], v), true;
    }
    return false;
}

// Stores one string element; false ends the parse.
bool StoreString(TGameStatus& s, int index, const std::string& text) {
    switch (index) {
        case VIDEO_FILENAME: s.VideoFilename = text; return true;
        case NEXT_VIDEO_FILENAME: s.NextVideoFilename = text; return true;
        default: break;
    }
    for (std::size_t level = 0; level < kJackpotLevels.size(); ++level) {
        if (index == kJackpotLevels[level].Status) {
            s.JackpotStatus[level] = text;
            return true;
        }
    }
    return false;
}

}  // namespace

void handleStatusUpdate(TMyData* pMyData, const TRpcValue& reply) {
    if (!pMyData || !pMyData->pGameStatus || !reply.IsArray()) return;
    try {
        TGameStatus& status = *pMyData->pGameStatus;
        const TRpcValue::Array& elements = reply.AsArray();
        const TRpcValue padding(0);
        for (int index = 0; index < LAST_IDX_DO_NOT_USE_FOR_ANYTHING; ++index) {
            const bool present = static_cast<std::size_t>(index) < elements.size();
            // The first seven always count (missing ones as 0); a shorter
            // reply leaves every later field as it was.
            if (!present && index > REMAINING_TIME_PERCENT) return;
            const TRpcValue& element = present ? elements[index] : padding;
            if (index == MAX_WIN_INCURRENT_GAME) continue;
            if (index == HISTORY) {
                status.WinNumHistory = element;
                continue;
            }
            if (index == VIDEO_ELAPSED_TIME) {
                // Its own guard: a wrong type skips only this element.
                if (element.IsString()) status.VideoElapsedTime = element.AsString();
                else if (element.IsInt()) status.VideoElapsedTime = std::to_string(element.AsInt());
                continue;
            }
            const bool stored = element.IsInt()      ? StoreInt(status, index, element.AsInt())
                                : element.IsString() ? StoreString(status, index, element.AsString())
                                                     : false;
            if (!stored) return;
        }
    } catch (...) {
    }
}

void ApplyStatusReply(TMyData* pMyData, const TRpcValue& reply, Uint32 now, uint32_t delayTime) {
    if (!pMyData) return;
    velk_sdl2::TMutexLock lock(pMyData->pGameStatusMutex);
    if (delayTime == 0) {
        handleStatusUpdate(pMyData, reply);
        return;
    }
    pMyData->StatusResponses.push_back({now, reply});
    while (!pMyData->StatusResponses.empty() && now - pMyData->StatusResponses.front().Time >= delayTime) {
        handleStatusUpdate(pMyData, pMyData->StatusResponses.front().Response);
        pMyData->StatusResponses.pop_front();
    }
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
