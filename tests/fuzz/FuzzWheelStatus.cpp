// The wheel's replies as they come off the wire: the XML-RPC reading
// (xmlrpc-c), our conversion to TRpcValue, and the status (with the checks
// of the reply as a whole and of every field), cylinder and stakes parsers
// on whatever that gives. Every input is read or refused, and after every
// reply each field of the records holds a value within its range: the one
// it held, or the reply's own element as sent, never a value cut to fit.

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include "dvclient/TRouletteStake.h"
#include "dvclient/TXmlRpcClient.h"
#include "dvserver/RPC_Status.h"
#include "tests/dvclient/WheelLinkSupport.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace dvserver;
using dvclientdrv::TGameStatus;
using dvclientdrv::TRpcValue;

// An int field of the status record, widened, with the element that sets it
// and the values it may hold.
struct TIntField {
    const char* Name;
    int Index;
    int64_t (*Get)(const TGameStatus&);
    int64_t Low, High;
};

constexpr int64_t kShortMin = INT16_MIN, kShortMax = INT16_MAX, kIntMin = INT32_MIN, kIntMax = INT32_MAX;

// Phase and number are checked as their pair.
constexpr TIntField kIntFields[] = {
    {"TimeLeft", GAME_TIME, [](const TGameStatus& s) -> int64_t { return s.TimeLeft; }, kShortMin, kShortMax},
    // A count of games; one with the top bit set would read as the unknown game.
    {"GameID", GAME_ID, [](const TGameStatus& s) { return static_cast<int64_t>(s.GameID); }, 0, INT64_MAX},
    {"FullGameTimeWas", FULL_GAME_TIME_WAS, [](const TGameStatus& s) -> int64_t { return s.FullGameTimeWas; },
     kIntMin, kIntMax},
    {"FullBetTimeWas", FULL_BET_TIME_WAS, [](const TGameStatus& s) -> int64_t { return s.FullBetTimeWas; }, kIntMin,
     kIntMax},
    {"TimeLeftPercent", REMAINING_TIME_PERCENT, [](const TGameStatus& s) -> int64_t { return s.TimeLeftPercent; },
     kShortMin, kShortMax},
    {"DoorStatusByte", DOOR_STATUS_BYTE, [](const TGameStatus& s) -> int64_t { return s.DoorStatusByte; }, 0, 255},
    {"BallLapsCount", BALL_LAPS_COUNT, [](const TGameStatus& s) -> int64_t { return s.BallLapsCount; }, kIntMin,
     kIntMax},
    {"BlowTimeWas", BLOW_TIME_WAS, [](const TGameStatus& s) -> int64_t { return s.BlowTimeWas; }, kIntMin, kIntMax},
    {"IsWheelInPositionForScreenshoot", IS_WHEEL_IN_POSITION_FOR_SCREENSHOOT,
     [](const TGameStatus& s) -> int64_t { return s.IsWheelInPositionForScreenshoot; }, kIntMin, kIntMax},
    // A pocket of either wheel (37 the double zero), or -1 for none.
    {"JackpotLuckyNumber", JACKPOT_LUCKY_NUMBER, [](const TGameStatus& s) -> int64_t { return s.JackpotLuckyNumber; },
     -1, 37},
    {"IsJackpotGame", JACKPOT_IS_PLAY_GAME, [](const TGameStatus& s) -> int64_t { return s.IsJackpotGame; }, kIntMin,
     kIntMax},
    {"IsBonusSpinGame", BONUS_SPIN_IS_GAME, [](const TGameStatus& s) -> int64_t { return s.IsBonusSpinGame; },
     kIntMin, kIntMax},
    {"BonusSuggestedMultiplicatorPercent", BONUS_SUGGESTED_MULTIPLICATOR_PERCENT,
     [](const TGameStatus& s) -> int64_t { return s.BonusSuggestedMultiplicatorPercent; }, kIntMin, kIntMax},
    {"FreeSpinInNextGame", FREE_SPIN_IN_NEXT_GAME, [](const TGameStatus& s) -> int64_t { return s.FreeSpinInNextGame; },
     kIntMin, kIntMax},
    {"StartButtonPressedByOtherClient", BTN_START_PRESSED_BY_SOME_PLAYER,
     [](const TGameStatus& s) -> int64_t { return s.StartButtonPressedByOtherClient; }, kIntMin, kIntMax},
    // The readers take the sub-phase as 16 bits.
    {"GamePhaseSubId", GAME_PHASE_SUB_ID, [](const TGameStatus& s) -> int64_t { return s.GamePhaseSubId; }, kShortMin,
     kShortMax},
    {"AfterGameFinishState", AFTER_GAME_FINISH_STATE,
     [](const TGameStatus& s) -> int64_t { return s.AfterGameFinishState; }, kIntMin, kIntMax},
    {"TimeLeftMs", GAME_TIME_MS, [](const TGameStatus& s) -> int64_t { return s.TimeLeftMs; }, kIntMin, kIntMax},
};

// The reply's element at index, or null where the reply has none.
const TRpcValue* ElementAt(const TRpcValue& reply, int index) {
    const TRpcValue::Array& elements = reply.AsArray();
    return static_cast<std::size_t>(index) < elements.size() ? &elements[static_cast<std::size_t>(index)] : nullptr;
}

// The integer the reply sends at index, as the client reads it: the first
// seven elements count as 0 when missing, but for phase, number and game.
std::optional<int64_t> SentInteger(const TRpcValue& reply, int index) {
    if (const TRpcValue* element = ElementAt(reply, index)) return element->AsInteger();
    if (index <= REMAINING_TIME_PERCENT && index != GAME_PHASE && index != GAME_WIN_NUM && index != GAME_ID) return 0;
    return std::nullopt;
}

// The integer at index when it is within low..high, as sent.
std::optional<int64_t> SentWithin(const TRpcValue& reply, int index, int64_t low, int64_t high) {
    const std::optional<int64_t> sent = SentInteger(reply, index);
    return sent && *sent >= low && *sent <= high ? sent : std::nullopt;
}

// A text field: as it was, or the reply's string element.
void CheckText(const char* name, const std::string& before, const std::string& after, const TRpcValue& reply,
               int index) {
    if (after == before) return;
    const TRpcValue* element = ElementAt(reply, index);
    if (!element || !element->IsString() || element->AsString() != after)
        velk_fuzz::Broken("%s changed to a text the reply did not send", name);
}

// A jackpot amount: never negative, and as it was, its low half alone (the
// reading stopped before the high one) or both halves as sent.
void CheckAmount(const char* name, std::size_t level, int64_t before, int64_t after, const TRpcValue& reply, int lowAt,
                 int highAt) {
    if (after < 0) velk_fuzz::Broken("%s[%zu] = %lld, negative", name, level, static_cast<long long>(after));
    if (after == before) return;
    const std::optional<int64_t> low = SentWithin(reply, lowAt, kIntMin, kIntMax);
    const std::optional<int64_t> high = SentWithin(reply, highAt, kIntMin, kIntMax);
    const uint64_t lowBits = low ? static_cast<uint32_t>(*low) : 0;
    const bool fromLow = low && static_cast<uint64_t>(after) == lowBits;
    const bool fromBoth =
        low && high && static_cast<uint64_t>(after) == (lowBits | static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32);
    if (!fromLow && !fromBoth)
        velk_fuzz::Broken("%s[%zu] = %lld, not the halves the reply sent", name, level, static_cast<long long>(after));
}

// Every field of the status record after reply was applied to before.
void CheckStatus(const TGameStatus& before, const TGameStatus& after, const TRpcValue& reply) {
    for (const TIntField& field : kIntFields) {
        const int64_t value = field.Get(after);
        if (value < field.Low || value > field.High)
            velk_fuzz::Broken("%s = %lld, outside %lld..%lld", field.Name, static_cast<long long>(value),
                              static_cast<long long>(field.Low), static_cast<long long>(field.High));
        if (value != field.Get(before) && SentInteger(reply, field.Index) != value)
            velk_fuzz::Broken("%s = %lld, neither kept nor as the reply sent it", field.Name,
                              static_cast<long long>(value));
    }
    // A result is a pair of good values of one reply, or the last pair kept.
    const bool pairKept = after.GamePhase == before.GamePhase && after.WinNumber == before.WinNumber;
    if (!pairKept && (SentInteger(reply, GAME_PHASE) != after.GamePhase ||
                      SentInteger(reply, GAME_WIN_NUM) != after.WinNumber))
        velk_fuzz::Broken("phase %d and number %d are not a pair the reply sent", after.GamePhase, after.WinNumber);
    for (std::size_t level = 0; level < kJackpotLevels.size(); ++level) {
        const JackpotLevelIndexes& at = kJackpotLevels[level];
        CheckAmount("JackpotPotValue", level, before.JackpotPotValue[level], after.JackpotPotValue[level], reply,
                    at.PotLow, at.PotHigh);
        CheckAmount("JackpotReloadPotValue", level, before.JackpotReloadPotValue[level],
                    after.JackpotReloadPotValue[level], reply, at.ReloadLow, at.ReloadHigh);
        CheckText("JackpotStatus", before.JackpotStatus[level], after.JackpotStatus[level], reply, at.Status);
    }
    CheckText("VideoFilename", before.VideoFilename, after.VideoFilename, reply, VIDEO_FILENAME);
    CheckText("NextVideoFilename", before.NextVideoFilename, after.NextVideoFilename, reply, NEXT_VIDEO_FILENAME);
    // The elapsed time is a text or an integer written as one.
    if (after.VideoElapsedTime != before.VideoElapsedTime) {
        const TRpcValue* element = ElementAt(reply, VIDEO_ELAPSED_TIME);
        const std::optional<int64_t> number = element ? element->AsInteger() : std::nullopt;
        if (!element || !(element->IsString() ? element->AsString() == after.VideoElapsedTime
                                              : number && std::to_string(*number) == after.VideoElapsedTime))
            velk_fuzz::Broken("VideoElapsedTime changed to a text the reply did not send");
    }
    const TRpcValue* history = ElementAt(reply, HISTORY);
    if (!(after.WinNumHistory == before.WinNumHistory) && !(history && *history == after.WinNumHistory))
        velk_fuzz::Broken("WinNumHistory changed to a value the reply did not send");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = velk_fuzz::QuietLog();
    (void)quiet;
    const std::string xml(reinterpret_cast<const char*>(data), size);
    dvclientdrv::TRpcValue reply;
    int faultCode = 0;
    std::string faultText;
    if (dvclientdrv::TXmlRpcClient::parseResponse(xml, reply, faultCode, faultText) !=
        dvclientdrv::TXmlRpcClient::TResult::Ok)
        return 0;
    wheel_test::StatusRecord record;
    // A status reply is applied when the client does not refuse it whole:
    // at once, then held back a while, as a delayed display applies it (the
    // second call queues it, the third applies it).
    if (!dvclientdrv::BadStatusReply(reply)) {
        for (const auto& [now, delay] : {std::pair<Uint32, uint32_t>{0, 0}, {1000, 500}, {2000, 500}}) {
            const TGameStatus before = record.status();
            dvclientdrv::ApplyStatusReply(&record.data, reply, now, delay);
            CheckStatus(before, record.status(), reply);
        }
    }
    dvclientdrv::handleCylinderUpdate(&record.data, reply);
    // Only the low 8 bits of the serial number are kept, though the field is wider.
    if (record.data.pCylinderStatus->SerialNumber > 255)
        velk_fuzz::Broken("SerialNumber = %u, wider than 8 bits", record.data.pCylinderStatus->SerialNumber);
    // Stakes are parsed from an array reply only, as the stakes query does.
    if (reply.IsArray()) {
        std::list<dvclientdrv::TRouletteStake> stakes;
        dvclientdrv::ParseStakes(reply, stakes);
    }
    return 0;
}
