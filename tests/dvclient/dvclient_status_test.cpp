// The status and cylinder reply parsing, the delayed application, the phase
// texts, and a seeded mutator over reply values and reply XML.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>

#include "dvserver/RPC_Status.h"
#include "tests/dvclient/WheelLinkSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

using namespace dvclientdrv;
using namespace dvserver;
using wheel_test::StatusRecord;

namespace {

// A full reply whose int element i holds base + i (the door byte, a byte,
// that modulo 256; the lucky number, a pocket, modulo 38), string element i
// "s<i>", history [5, 17, 0].
TRpcValue::Array FullElements(int base = 1000) {
    TRpcValue::Array elements;
    for (int i = 0; i < LAST_IDX_DO_NOT_USE_FOR_ANYTHING; ++i) {
        // Each pass must add exactly one element, since a reply is read by position: a kind that
        // added nothing would shift all the later elements down by one.
        switch (kGameStateLayout[i]) {
            case ElementKind::Int:
                // Two fields hold less than base + i, so their values are wrapped into range, or
                // the parser would refuse them. With base 1000, element 7 becomes 1007 % 256 = 239
                // and element 11 becomes 1011 % 38 = 23. With base 2000 they are 215 and 35, so
                // the two bases still differ in both.
                elements.emplace_back(i == DOOR_STATUS_BYTE ? (base + i) % 256
                                      : i == JACKPOT_LUCKY_NUMBER ? (base + i) % 38
                                                                  : base + i);
                break;
            case ElementKind::String: elements.emplace_back("s" + std::to_string(i)); break;
            case ElementKind::Array: elements.emplace_back(TRpcValue::Array{5, 17, 0}); break;
        }
    }
    return elements;
}

// Takes the elements by value, so the caller's array stays as it was and can be reused for the
// next case. An index must lie inside the array, because operator[] does not check it, and if an
// index is given twice the later change wins.
TRpcValue With(TRpcValue::Array elements, std::initializer_list<std::pair<int, TRpcValue>> changes) {
    for (const auto& [index, value] : changes) elements[index] = value;
    return TRpcValue(std::move(elements));
}

// Cuts the full reply down to its first count elements, as a wheel that sends a shorter reply
// would. A count above the full length would add default values at the end instead.
TRpcValue Prefix(std::size_t count) {
    TRpcValue::Array elements = FullElements();
    elements.resize(count);
    return TRpcValue(std::move(elements));
}

// Builds the 64-bit amount from two 32-bit halves. Both are made unsigned before they are widened:
// a low half of -1 would otherwise extend its sign and fill the high half with ones. Joined(-1, 0)
// is 4294967295 and Joined(0, 1) is 4294967296.
int64_t Joined(int low, int high) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
}

// The status record after the full reply.
TGameStatus FullStatus() {
    // The result comes from the parser itself, so it is a sound yardstick for other tests only as
    // long as FullReplyFillsEveryField holds it against written-out numbers.
    StatusRecord record;
    handleStatusUpdate(&record.data, TRpcValue(FullElements()));
    return record.status();
}

// One reply and what it must do to a new record. The check gets the status after the reply first
// and the status before it second; both have the same type, so a swapped order would compile.
struct ParseCase {
    const char* name;
    TRpcValue reply;
    std::function<void(const TGameStatus& after, const TGameStatus& before)> check;
};

}  // namespace

// As an int element carries its own index, two fields read from each other's places show up as
// wrong numbers: TimeLeftMs must be 1044 because it is element 44.
TEST(StatusParse, FullReplyFillsEveryField) {
    const TGameStatus s = FullStatus();
    EXPECT_EQ(s.GamePhase, 1000);
    EXPECT_EQ(s.TimeLeft, 1001);
    EXPECT_EQ(s.GameID, 1002u);
    EXPECT_EQ(s.WinNumber, 1003);
    EXPECT_EQ(s.FullGameTimeWas, 1004);
    EXPECT_EQ(s.FullBetTimeWas, 1005);
    EXPECT_EQ(s.TimeLeftPercent, 1006);
    EXPECT_EQ(s.DoorStatusByte, 1007 % 256);
    EXPECT_EQ(s.BallLapsCount, 1008);
    EXPECT_EQ(s.BlowTimeWas, 1009);
    EXPECT_EQ(s.IsWheelInPositionForScreenshoot, 1010);
    EXPECT_EQ(s.JackpotLuckyNumber, 1011 % 38);
    EXPECT_EQ(s.IsJackpotGame, 1014);
    EXPECT_EQ(s.IsBonusSpinGame, 1015);
    EXPECT_EQ(s.BonusSuggestedMultiplicatorPercent, 1016);
    EXPECT_EQ(s.FreeSpinInNextGame, 1017);
    EXPECT_EQ(s.StartButtonPressedByOtherClient, 1018);
    EXPECT_EQ(s.GamePhaseSubId, 1021);
    EXPECT_EQ(s.VideoFilename, "s24");
    EXPECT_EQ(s.VideoElapsedTime, "s25");
    EXPECT_EQ(s.NextVideoFilename, "s26");
    EXPECT_EQ(s.AfterGameFinishState, 1032);
    EXPECT_EQ(s.TimeLeftMs, 1044);
    // The halves and the status text of a level do not lie side by side, so their places come from
    // kJackpotLevels. The expected amount is the high element times 2^32 plus the low one.
    for (std::size_t level = 0; level < 4; ++level) {
        const JackpotLevelIndexes& at = kJackpotLevels[level];
        EXPECT_EQ(s.JackpotPotValue[level], Joined(1000 + at.PotLow, 1000 + at.PotHigh)) << level;
        EXPECT_EQ(s.JackpotReloadPotValue[level], Joined(1000 + at.ReloadLow, 1000 + at.ReloadHigh)) << level;
        EXPECT_EQ(s.JackpotStatus[level], "s" + std::to_string(at.Status)) << level;
    }
    EXPECT_EQ(s.WinNumHistory, TRpcValue(TRpcValue::Array{5, 17, 0}));
}

TEST(StatusParse, TableOfShapes) {
    // The checks below capture this status by reference, so it has to be declared before the table
    // and live until the last case has run.
    const TGameStatus full = FullStatus();
    const TRpcValue::Array elements = FullElements();
    const std::vector<ParseCase> cases = {
        {"seven elements set 0-6 only", Prefix(7),
         [&](const TGameStatus& s, const TGameStatus& before) {
             EXPECT_EQ(s.GamePhase, 1000);
             EXPECT_EQ(s.TimeLeftPercent, 1006);
             // Starts from the old status and copies over just the seven fields that may change,
             // so the comparison fails if the short reply touched any other field. The copied
             // values are not judged by it; the two lines above pin the first and the last of
             // them.
             TGameStatus expected = before;
             expected.GamePhase = s.GamePhase, expected.TimeLeft = s.TimeLeft, expected.GameID = s.GameID;
             expected.WinNumber = s.WinNumber, expected.FullGameTimeWas = s.FullGameTimeWas;
             expected.FullBetTimeWas = s.FullBetTimeWas, expected.TimeLeftPercent = s.TimeLeftPercent;
             EXPECT_EQ(s, expected);
         }},
        {"three elements pad 4-6 with 0 and carry no result", Prefix(3),
         [](const TGameStatus& s, const TGameStatus& before) {
             // Elements 0 to 2 are there, but the win number at 3 is not. The phase at 0 is
             // therefore not taken either, although it was sent: phase and number change together
             // or not at all.
             EXPECT_EQ(s.GameID, 1002u);
             EXPECT_EQ(s.TimeLeft, 1001);
             EXPECT_EQ(s.GamePhase, before.GamePhase);
             EXPECT_EQ(s.WinNumber, before.WinNumber);
             EXPECT_EQ(s.FullGameTimeWas, 0);
             EXPECT_EQ(s.FullBetTimeWas, 0);
             EXPECT_EQ(s.TimeLeftPercent, 0);
             EXPECT_EQ(s.DoorStatusByte, before.DoorStatusByte);
             EXPECT_EQ(s.JackpotStatus, before.JackpotStatus);
         }},
        {"empty array pads 1 and 4-6, no result", TRpcValue(TRpcValue::Array{}),
         [](const TGameStatus& s, const TGameStatus& before) {
             EXPECT_EQ(s.GamePhase, before.GamePhase);
             EXPECT_EQ(s.WinNumber, before.WinNumber);
             // This 0 is what a new record starts with, not a padded value:
             // AShortReplyKeepsTheGameNumber shows that a reply without element 2 leaves a game
             // number already held.
             EXPECT_EQ(s.GameID, 0u);
             EXPECT_EQ(s.TimeLeftPercent, 0);
         }},
        {"int at 13 stops the parse there", With(elements, {{JACKPOT_STATUS, TRpcValue(7)}}),
         [&](const TGameStatus& s, const TGameStatus& before) {
             // What was read before the wrong type stays applied; nothing is rolled back. Elements
             // 11 and 12 are in, while the high half of the pot comes after 13 and is missing, so
             // the amount is 1012 alone.
             EXPECT_EQ(s.JackpotLuckyNumber, 1011 % 38);
             EXPECT_EQ(s.JackpotPotValue[0], 1012);  // the low half only
             EXPECT_EQ(s.JackpotStatus[0], before.JackpotStatus[0]);
             EXPECT_EQ(s.IsJackpotGame, before.IsJackpotGame);
             EXPECT_EQ(s.TimeLeftMs, before.TimeLeftMs);
         }},
        {"string at 0 keeps phase and number, the rest is read", With(elements, {{GAME_PHASE, TRpcValue("x")}}),
         [&](const TGameStatus& s, const TGameStatus& before) {
             // Unlike a wrong type at 13, one at the phase does not end the parse. The expected
             // status is the full one with only the phase and number put back.
             TGameStatus expected = full;
             expected.GamePhase = before.GamePhase, expected.WinNumber = before.WinNumber;
             EXPECT_EQ(s, expected);
         }},
        {"element 25 as int becomes its text", With(elements, {{VIDEO_ELAPSED_TIME, TRpcValue(1234)}}),
         [](const TGameStatus& s, const TGameStatus&) {
             // The field is text, yet an integer is accepted for it and written out in decimal.
             // TimeLeftMs, element 44, shows that the parse went on to the later elements.
             EXPECT_EQ(s.VideoElapsedTime, "1234");
             EXPECT_EQ(s.TimeLeftMs, 1044);
         }},
        {"element 25 as double is skipped, 26 still read", With(elements, {{VIDEO_ELAPSED_TIME, TRpcValue(2.5)}}),
         [](const TGameStatus& s, const TGameStatus& before) {
             // A double is not turned into text, but it costs only this one element: both 26 and
             // 44 are still read.
             EXPECT_EQ(s.VideoElapsedTime, before.VideoElapsedTime);
             EXPECT_EQ(s.NextVideoFilename, "s26");
             EXPECT_EQ(s.TimeLeftMs, 1044);
         }},
        {"element 19 of any type is ignored",
         With(elements, {{MAX_WIN_INCURRENT_GAME, TRpcValue(TRpcValue::Struct{{"a", TRpcValue(1)}})}}),
         [&](const TGameStatus& s, const TGameStatus&) { EXPECT_EQ(s, full); }},
        {"pot halves join unsigned",
         With(elements, {{JACKPOT_VALUE_CENTS, TRpcValue(-1)}, {JACKPOT_VALUE_CENTS_MSBYTES, TRpcValue(0)},
                         {JACKPOT2_VALUE_CENTS, TRpcValue(0)}, {JACKPOT2_VALUE_CENTS_MSBYTES, TRpcValue(1)},
                         {JACKPOT_RELOAD_VALUE_CENTS, TRpcValue(-1)}, {JACKPOT_RELOAD_VALUE_CENTS_MSBYTES, TRpcValue(0)},
                         {JACKPOT4_RELOAD_VALUE_CENTS, TRpcValue(0)},
                         {JACKPOT4_RELOAD_VALUE_CENTS_MSBYTES, TRpcValue(1)},
                         {JACKPOT3_VALUE_CENTS, TRpcValue(-2)}, {JACKPOT3_VALUE_CENTS_MSBYTES, TRpcValue(-1)}}),
         [](const TGameStatus& s, const TGameStatus& before) {
             // Level 0 has low -1 and high 0, which gives 2^32 - 1; level 1 has low 0 and high 1,
             // which gives 2^32. A signed join would turn the first into -1.
             EXPECT_EQ(s.JackpotPotValue[0], 4294967295LL);
             EXPECT_EQ(s.JackpotPotValue[1], 4294967296LL);
             EXPECT_EQ(s.JackpotReloadPotValue[0], 4294967295LL);
             EXPECT_EQ(s.JackpotReloadPotValue[3], 4294967296LL);
             // A high half with its top bit set would make it negative: kept.
             EXPECT_EQ(s.JackpotPotValue[2], before.JackpotPotValue[2]);
         }},
        {"low half without high half leaves the high bits 0", Prefix(JACKPOT_VALUE_CENTS_MSBYTES),
         [](const TGameStatus& s, const TGameStatus&) { EXPECT_EQ(s.JackpotPotValue[0], 1012); }},
        {"history of another type is stored whole", With(elements, {{HISTORY, TRpcValue(3)}}),
         [](const TGameStatus& s, const TGameStatus&) {
             // The history is kept as the raw value without a look at its type, so code that reads
             // it later has to cope with something that is no array.
             EXPECT_EQ(s.WinNumHistory, TRpcValue(3));
             EXPECT_EQ(s.TimeLeftMs, 1044);
         }},
        {"a reply that is no array changes nothing", TRpcValue(0),
         [](const TGameStatus& s, const TGameStatus& before) { EXPECT_EQ(s, before); }},
        {"an invalid value changes nothing", TRpcValue(),
         [](const TGameStatus& s, const TGameStatus& before) { EXPECT_EQ(s, before); }},
        {"a negative game number is no game number", With(elements, {{GAME_ID, TRpcValue(-1)}}),
         [](const TGameStatus& s, const TGameStatus& before) { EXPECT_EQ(s.GameID, before.GameID); }},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so that before is the starting state and no case can lean on
        // values left by the one above it.
        StatusRecord record;
        const TGameStatus before = record.status();
        handleStatusUpdate(&record.data, c.reply);
        c.check(record.status(), before);
    }
}

// Against a record that holds a good reply, a reply of other values (phase
// 31, number 5) with one element changed: a value its field cannot hold is
// never cut to fit; phase and number are taken as a pair or not at all; an
// integer of either width in range is taken; each bad value is one line.
TEST(StatusParse, ValuesAFieldCannotHoldAreRefusedNeverCut) {
    using Keep = std::function<void(TGameStatus& expected, const TGameStatus& before)>;
    // A Keep edits the status expected after the good reply so that it fits the case. This one
    // puts back both phase and number, because a bad value in either of them holds back the pair.
    const Keep result = [](TGameStatus& e, const TGameStatus& b) {
        e.GamePhase = b.GamePhase, e.WinNumber = b.WinNumber;
    };
    // For a single refused field: the old value returns to that member, and the rest must be as
    // the good reply set it.
    auto field = [](auto member) {
        return Keep([member](TGameStatus& e, const TGameStatus& b) { e.*member = b.*member; });
    };
    // For a value at the edge of its range that must be taken: the member gets exactly that value,
    // not the one from the good reply.
    auto set = [](auto member, auto value) {
        return Keep([member, value](TGameStatus& e, const TGameStatus&) { e.*member = value; });
    };
    // The jackpot amounts are arrays, so a member pointer alone cannot name one level. Without a
    // value the old amount of that level is expected, which covers a bad half: neither half of the
    // new amount may be mixed with the old one. With a value, that joined amount is expected.
    auto pot = [](std::size_t level, bool reload, std::optional<int64_t> value) {
        return Keep([=](TGameStatus& e, const TGameStatus& b) {
            auto& amounts = reload ? e.JackpotReloadPotValue : e.JackpotPotValue;
            amounts[level] = value ? *value : (reload ? b.JackpotReloadPotValue : b.JackpotPotValue)[level];
        });
    };
    // For values equal to those the good reply already holds, such as 5 sent as a 64-bit integer,
    // where the outcome must not differ at all.
    const Keep none = [](TGameStatus&, const TGameStatus&) {};
    struct Case {
        int index;
        TRpcValue value;
        const char* line;  // after "of game N: "; null: taken
        Keep keep;
    };
    // 2^40 is 1099511627776: too wide for a 32-bit field, but well inside the game number and the
    // elapsed time text, so one value serves for both refused and taken cases.
    const int64_t big = int64_t{1} << 40;
    // The first number shows the danger: 65541 is 65536 + 5, so cut to 16 bits it would be 5, a
    // plausible result and the very number of the good reply. The same holds for 4294967301 = 2^32
    // + 5, and for the phase 65567 = 65536 + 31. Since the record holds -1 beforehand, a cut value
    // cannot pass as a kept one.
    const std::vector<Case> cases = {
        // The numbers whose low 16 bits are a pocket.
        {GAME_WIN_NUM, 65541, "GAME_WIN_NUM = 65541 (no result taken)", result},
        {GAME_WIN_NUM, 65536, "GAME_WIN_NUM = 65536 (no result taken)", result},
        {GAME_WIN_NUM, INT32_MIN, "GAME_WIN_NUM = -2147483648 (no result taken)", result},
        {GAME_WIN_NUM, INT32_MAX, "GAME_WIN_NUM = 2147483647 (no result taken)", result},
        {GAME_WIN_NUM, 131108, "GAME_WIN_NUM = 131108 (no result taken)", result},
        {GAME_WIN_NUM, -65531, "GAME_WIN_NUM = -65531 (no result taken)", result},
        {GAME_WIN_NUM, 1000000000, "GAME_WIN_NUM = 1000000000 (no result taken)", result},
        {GAME_WIN_NUM, TRpcValue::Int64(4294967301), "GAME_WIN_NUM = 4294967301 (i8) (no result taken)", result},
        {GAME_WIN_NUM, TRpcValue::Int64(INT64_MIN), "GAME_WIN_NUM = -9223372036854775808 (i8) (no result taken)",
         result},
        {GAME_WIN_NUM, "5", "GAME_WIN_NUM = \"5\" (string) (no result taken)", result},
        {GAME_WIN_NUM, std::string("7\ndvclient: \"x\""),
         "GAME_WIN_NUM = \"7\\x0Advclient: \\x22x\\x22\" (string) (no result taken)", result},
        {GAME_WIN_NUM, 5.0, "GAME_WIN_NUM = 5 (double) (no result taken)", result},
        {GAME_WIN_NUM, TRpcValue::Boolean(true), "GAME_WIN_NUM = 1 (boolean) (no result taken)", result},
        {GAME_WIN_NUM, TRpcValue(TRpcValue::Array{5, 5}), "GAME_WIN_NUM = an array of 2 elements (no result taken)",
         result},
        {GAME_WIN_NUM, TRpcValue(TRpcValue::Struct{{"n", 5}}), "GAME_WIN_NUM = a struct of 1 members (no result taken)",
         result},
        {GAME_WIN_NUM, TRpcValue::Other("nil"), "GAME_WIN_NUM = a nil value (no result taken)", result},
        {GAME_PHASE, 65567, "GAME_PHASE = 65567 (no result taken)", result},
        {GAME_PHASE, -65505, "GAME_PHASE = -65505 (no result taken)", result},
        {GAME_PHASE, TRpcValue::Int64(4294967327), "GAME_PHASE = 4294967327 (i8) (no result taken)", result},
        {GAME_PHASE, 31.0, "GAME_PHASE = 31 (double) (no result taken)", result},
        {GAME_PHASE, "31", "GAME_PHASE = \"31\" (string) (no result taken)", result},
        // In range, whatever the width: taken as sent.
        {GAME_WIN_NUM, TRpcValue::Int64(5), nullptr, none},
        {GAME_PHASE, TRpcValue::Int64(31), nullptr, none},
        {GAME_WIN_NUM, -32768, nullptr, [](TGameStatus& e, const TGameStatus&) { e.WinNumber = -32768; }},
        {GAME_PHASE, 32767, nullptr, [](TGameStatus& e, const TGameStatus&) { e.GamePhase = 32767; }},
        {BALL_LAPS_COUNT, TRpcValue::Int64(12), nullptr,
         [](TGameStatus& e, const TGameStatus&) { e.BallLapsCount = 12; }},
        {GAME_ID, TRpcValue::Int64(big), nullptr, [&](TGameStatus& e, const TGameStatus&) { e.GameID = big; }},
        {VIDEO_ELAPSED_TIME, TRpcValue::Int64(big), nullptr,
         [&](TGameStatus& e, const TGameStatus&) { e.VideoElapsedTime = std::to_string(big); }},
        // The other narrow fields keep theirs; the result is still taken.
        {GAME_TIME, 70000, "GAME_TIME = 70000 (field kept)", field(&TGameStatus::TimeLeft)},
        {REMAINING_TIME_PERCENT, -40000, "REMAINING_TIME_PERCENT = -40000 (field kept)",
         field(&TGameStatus::TimeLeftPercent)},
        {DOOR_STATUS_BYTE, 256, "DOOR_STATUS_BYTE = 256 (field kept)", field(&TGameStatus::DoorStatusByte)},
        {DOOR_STATUS_BYTE, -1, "DOOR_STATUS_BYTE = -1 (field kept)", field(&TGameStatus::DoorStatusByte)},
        {BALL_LAPS_COUNT, TRpcValue::Int64(big), "BALL_LAPS_COUNT = 1099511627776 (i8) (field kept)",
         field(&TGameStatus::BallLapsCount)},
        {JACKPOT_VALUE_CENTS, TRpcValue::Int64(5000000000), "JACKPOT_VALUE_CENTS = 5000000000 (i8) (field kept)",
         [](TGameStatus& e, const TGameStatus& b) { e.JackpotPotValue[0] = b.JackpotPotValue[0]; }},
        {JACKPOT3_RELOAD_VALUE_CENTS_MSBYTES, TRpcValue::Int64(-big),
         "JACKPOT3_RELOAD_VALUE_CENTS_MSBYTES = -1099511627776 (i8) (field kept)",
         [](TGameStatus& e, const TGameStatus& b) { e.JackpotReloadPotValue[2] = b.JackpotReloadPotValue[2]; }},
        // What the display reads beside the result, up to both ends of what
        // it can hold: the sub-phase in 16 bits, the lucky number a pocket
        // (or -1, none), a jackpot amount never negative, the game number a
        // count.
        {GAME_PHASE_SUB_ID, 70000, "GAME_PHASE_SUB_ID = 70000 (field kept)", field(&TGameStatus::GamePhaseSubId)},
        {GAME_PHASE_SUB_ID, 32768, "GAME_PHASE_SUB_ID = 32768 (field kept)", field(&TGameStatus::GamePhaseSubId)},
        {GAME_PHASE_SUB_ID, -32769, "GAME_PHASE_SUB_ID = -32769 (field kept)", field(&TGameStatus::GamePhaseSubId)},
        {GAME_PHASE_SUB_ID, 32767, nullptr, set(&TGameStatus::GamePhaseSubId, 32767)},
        {GAME_PHASE_SUB_ID, -32768, nullptr, set(&TGameStatus::GamePhaseSubId, -32768)},
        {JACKPOT_LUCKY_NUMBER, 65543, "JACKPOT_LUCKY_NUMBER = 65543 (field kept)",
         field(&TGameStatus::JackpotLuckyNumber)},
        {JACKPOT_LUCKY_NUMBER, 38, "JACKPOT_LUCKY_NUMBER = 38 (field kept)", field(&TGameStatus::JackpotLuckyNumber)},
        {JACKPOT_LUCKY_NUMBER, -2, "JACKPOT_LUCKY_NUMBER = -2 (field kept)", field(&TGameStatus::JackpotLuckyNumber)},
        {JACKPOT_LUCKY_NUMBER, 37, nullptr, set(&TGameStatus::JackpotLuckyNumber, 37)},
        {JACKPOT_LUCKY_NUMBER, 0, nullptr, set(&TGameStatus::JackpotLuckyNumber, 0)},
        {JACKPOT_LUCKY_NUMBER, -1, nullptr, set(&TGameStatus::JackpotLuckyNumber, -1)},
        {JACKPOT_VALUE_CENTS_MSBYTES, -1, "JACKPOT_VALUE_CENTS_MSBYTES = -1 (field kept)", pot(0, false, {})},
        {JACKPOT_VALUE_CENTS_MSBYTES, INT32_MIN, "JACKPOT_VALUE_CENTS_MSBYTES = -2147483648 (field kept)",
         pot(0, false, {})},
        {JACKPOT4_RELOAD_VALUE_CENTS_MSBYTES, -1, "JACKPOT4_RELOAD_VALUE_CENTS_MSBYTES = -1 (field kept)",
         pot(3, true, {})},
        {JACKPOT_VALUE_CENTS_MSBYTES, INT32_MAX, nullptr, pot(0, false, Joined(2000 + JACKPOT_VALUE_CENTS, INT32_MAX))},
        {JACKPOT2_VALUE_CENTS, -1, nullptr, pot(1, false, Joined(-1, 2000 + JACKPOT2_VALUE_CENTS_MSBYTES))},
        {GAME_ID, -1, "GAME_ID = -1 (field kept)", field(&TGameStatus::GameID)},
        {GAME_ID, TRpcValue::Int64(INT64_MIN), "GAME_ID = -9223372036854775808 (i8) (field kept)",
         field(&TGameStatus::GameID)},
        {GAME_ID, 0, nullptr, set(&TGameStatus::GameID, uint64_t{0})},
        {GAME_ID, TRpcValue::Int64(INT64_MAX), nullptr, set(&TGameStatus::GameID, uint64_t{INT64_MAX})},
        // Its own guard skips just it; any other wrong type ends the parse.
        {VIDEO_ELAPSED_TIME, 2.5, "VIDEO_ELAPSED_TIME = 2.5 (double) (element skipped)",
         field(&TGameStatus::VideoElapsedTime)},
        {GAME_TIME_MS, "x", "GAME_TIME_MS = \"x\" (string) (rest of the reply not read)",
         field(&TGameStatus::TimeLeftMs)},
    };
    // The first reply gives the record values to keep. Its int elements all differ from those of
    // the good reply below (1000 + i against 2000 + i, phase 21 against 31, number -1 against 5),
    // so a kept int field can be told from a taken one.
    const TRpcValue base(With(FullElements(1000), {{GAME_PHASE, 21}, {GAME_WIN_NUM, -1}}));
    const TRpcValue::Array good = With(FullElements(2000), {{GAME_PHASE, 31}, {GAME_WIN_NUM, 5}}).AsArray();
    TGameStatus afterGood;
    {
        // Runs the same two steps as the cases do, but with nothing changed, to get the status
        // from which each case's expectation starts.
        StatusRecord record;
        handleStatusUpdate(&record.data, base);
        handleStatusUpdate(&record.data, TRpcValue(good));
        afterGood = record.status();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kGameStateNames[c.index]) + " = " + (c.line ? c.line : "taken"));
        StatusRecord record;
        handleStatusUpdate(&record.data, base);
        // Must be taken between the two replies: it holds the values that a refused field has to
        // keep.
        const TGameStatus before = record.status();
        const TRpcValue reply = With(good, {{c.index, c.value}});
        handleStatusUpdate(&record.data, reply);
        handleStatusUpdate(&record.data, reply);  // the same game: no second line
        // All fields are compared, not only the one under test, so a bad value that also disturbed
        // a neighbouring field would fail here.
        TGameStatus expected = afterGood;
        c.keep(expected, before);
        EXPECT_EQ(record.status(), expected);
        std::vector<std::string> lines;
        // The line names the game number that the record holds after the reply. That is 2002 from
        // the good reply in most cases, but 1002 where the game number itself was refused.
        if (c.line)
            lines.push_back("dvclient: bad game status of game " + std::to_string(record.status().GameID) + ": " +
                            c.line);
        // For a value that is taken the list is empty, so a needless line fails the case just as a
        // missing one does.
        EXPECT_EQ(record.data.BadValueLines, lines);
    }

    // Once per game: the same value in the next game is a line again, and a
    // wheel sending ever new ones gets a bounded number of them.
    StatusRecord record;
    // Three replies with the same bad number but two games: the second reply for game 7 adds
    // nothing, so two lines are expected.
    for (int game : {7, 7, 8})
        handleStatusUpdate(&record.data, With(good, {{GAME_ID, game}, {GAME_WIN_NUM, 65541}}));
    const std::string bad = ": GAME_WIN_NUM = 65541 (no result taken)";
    EXPECT_EQ(record.data.BadValueLines,
              (std::vector<std::string>{"dvclient: bad game status of game 7" + bad,
                                        "dvclient: bad game status of game 8" + bad}));
    // Empties the list of lines so that the sizes checked below count only what game 9 adds.
    record.data.BadValueLines.clear();
    // All of these numbers are above 32767 and so are refused. Each is new, so a rule that only
    // drops repeats would let a thousand lines through; a limit on the number of lines has to stop
    // them.
    for (int number = 40000; number < 41000; ++number)
        handleStatusUpdate(&record.data, With(good, {{GAME_ID, 9}, {GAME_WIN_NUM, number}}));
    EXPECT_GT(record.data.BadValueLines.size(), 0u);
    EXPECT_LE(record.data.BadValueLines.size(), 20u);
    // This record never got a valid result, so -1 is still its starting value.
    EXPECT_EQ(record.status().WinNumber, -1);
}

// A reply too short to hold the game number leaves the last one: the
// standing result never moves to game 0.
TEST(StatusParse, AShortReplyKeepsTheGameNumber) {
    // Counts 0 to 2 end before the game number at element 2; count 3 holds it but ends before the
    // win number at element 3. The two sides of that edge are expected to behave differently.
    for (std::size_t count : {0, 1, 2, 3}) {
        SCOPED_TRACE(std::to_string(count) + " elements");
        StatusRecord record;
        // Gives the record a standing result, number 17 of game 1002, which the short reply must
        // not disturb.
        handleStatusUpdate(&record.data, With(FullElements(), {{GAME_PHASE, 31}, {GAME_WIN_NUM, 17}}));
        TRpcValue::Array elements = With(FullElements(3000), {{GAME_PHASE, 20}}).AsArray();
        elements.resize(count);
        handleStatusUpdate(&record.data, TRpcValue(elements));
        // With three elements the new game number 3002 is taken, yet phase 20 from the same reply
        // is not, since its win number is missing. With fewer elements 1002 stays.
        EXPECT_EQ(record.status().GameID, count > GAME_ID ? 3002u : 1002u);
        EXPECT_EQ(record.status().GamePhase, 31);
        EXPECT_EQ(record.status().WinNumber, 17);
    }
}

// A wheel that sends bad values under two game numbers in turn, a reply
// every 250 ms for ten minutes of the clock: each field writes at most a
// few lines a minute and then one line with the count of the rest, every
// bad value is either written or counted, and what the connection keeps
// for it stays small.
TEST(StatusParse, BadValueLinesAreBoundedPerFieldOverTimeWhateverTheGame) {
    FakeClock clock;
    LogCapture log;
    StatusRecord record;
    // The limits are read from their defaults rather than written out, so the expectations below
    // follow if the defaults change. This relies on the record's own budget using the same
    // defaults.
    const velk_sdl2::TLineBudget::TLimits limits;
    const TRpcValue::Array good = With(FullElements(), {{GAME_PHASE, 31}, {GAME_WIN_NUM, 5}}).AsArray();
    const Uint64 start = clock.GetTicks();
    int replies = 0;
    // The unsigned difference from the start works whatever time the clock begins at. The loop
    // covers ten windows, which makes 10 * WindowMs / 250 replies.
    for (; clock.GetTicks() - start < 10 * limits.WindowMs; clock.Advance(250), ++replies) {
        // Built to defeat a memory of the last game or value: the game switches between 100 and
        // 101 at each reply and the win number is never the same twice, while the lucky number
        // repeats one bad value. Each reply thus adds one bad value to both fields.
        const TRpcValue reply = With(good, {{GAME_ID, 100 + replies % 2},
                                            {GAME_WIN_NUM, 65541 + replies},
                                            {JACKPOT_LUCKY_NUMBER, 65543}});
        ApplyStatusReply(&record.data, reply, clock.GetTicks(), 0);
        // Checked on each turn, not just at the end, so a store that grows and is emptied later
        // would still fail. The budget may hold one kind per bad field, which is two here, and not
        // one per game or value.
        ASSERT_LE(record.data.BadValuesLogged.size(), 16u);
        ASSERT_LE(record.data.LineBudget.Kinds(), 2u);
    }
    // The last window is still open when the loop ends and no further reply comes. Its count of
    // left-out lines is written only once the clock has moved past it, and afterwards the budget
    // must hold nothing.
    clock.Advance(limits.WindowMs);
    WriteLeftOutLines(&record.data);
    EXPECT_EQ(record.data.LineBudget.Kinds(), 0u);

    for (const std::string field : {"GAME_WIN_NUM", "JACKPOT_LUCKY_NUMBER"}) {
        SCOPED_TRACE(field);
        const std::string written = ": " + field + " = ";
        // A count line has the field in brackets, a value line has it followed by an equals sign,
        // so neither pattern matches the other kind. This prefix ends right before the number.
        const std::string counted = "dvclient: bad game status (" + field + "): ";
        int lines = 0, leftOut = 0, countLines = 0;
        for (const LogCapture::Line& line : log.Lines()) {
            if (line.Text.find(written) != std::string::npos) {
                ++lines;
            } else if (line.Text.rfind(counted, 0) == 0) {
                ++countLines;
                // stoi reads the digits after the prefix and stops at the space behind them.
                leftOut += std::stoi(line.Text.substr(counted.size()));
                EXPECT_NE(line.Text.find(" more lines left out in the last "), std::string::npos) << line.Text;
            }
        }
        // In each of the ten windows the field uses up its allowance of lines and then gets a
        // single count line for the rest.
        EXPECT_EQ(lines, 10 * limits.LinesPerWindow);
        EXPECT_EQ(countLines, 10);
        EXPECT_EQ(lines + leftOut, replies) << "every bad value written or counted";
    }
    EXPECT_EQ(record.status().WinNumber, -1);  // no bad number became a result
}

TEST(StatusParse, DelayedRepliesApplyOldestFirstOnceOldEnough) {
    StatusRecord record;
    // The win number stays at 1003, a valid value, so the phase of each reply is taken and shows
    // which reply was applied last.
    auto reply = [](int phase) { return With(FullElements(), {{GAME_PHASE, TRpcValue(phase)}}); };
    // Arrivals about every 250 ms with jitter; each reply is applied with the
    // second or third one after it.
    const std::vector<std::pair<Uint32, int>> arrivals = {{10000, 1}, {10260, 2}, {10490, 3}, {10760, 4},
                                                          {11000, 5}, {11240, 6}, {11500, 7}};
    // 72 is the phase of a new record. At 10490 the first reply is 490 ms old and still waits. At
    // 10760 the second is exactly 500 ms old, which is enough, so the phase is 2. At 11240 the
    // fourth is 480 ms old and the phase stays 3; at 11500 the fifth has reached 500 ms.
    const std::vector<short> phaseAfter = {72, 72, 72, 2, 3, 3, 5};
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        ApplyStatusReply(&record.data, reply(arrivals[i].second), arrivals[i].first, 500);
        EXPECT_EQ(record.status().GamePhase, phaseAfter[i]) << "after reply " << arrivals[i].second;
    }
    // Replies 6 and 7 are left, 260 ms and 0 ms old at the last arrival; the applied ones must be
    // gone from the queue.
    EXPECT_EQ(record.data.StatusResponses.size(), 2u);
    // Two older replies are still queued at this point. They must not be applied after this one,
    // or the phase would end at 6 or 7 instead of 9.
    ApplyStatusReply(&record.data, reply(9), 12000, 0);  // no delay: at once
    EXPECT_EQ(record.status().GamePhase, 9);
}

TEST(StatusParse, CylinderReplyInItsOwnOrder) {
    StatusRecord record;
    // Different values in all ten places reveal any two fields that are mixed up. The last, 0x1FF,
    // is 511 and does not fit into a byte, so it shows that this reply cuts the serial number
    // where a status field would refuse it.
    handleCylinderUpdate(&record.data, TRpcValue(TRpcValue::Array{1, 2, 3, 4, 5, 6, 7, 8, 9, 0x1FF}));
    const TCylinderStatus& c = *record.data.pCylinderStatus;
    EXPECT_EQ(c.StatusByte, 1);
    EXPECT_EQ(c.WinNumber, 2);
    EXPECT_EQ(c.WheelSpeed, 3);
    EXPECT_EQ(c.MotorSpeedRegister, 4);
    EXPECT_EQ(c.CyclesInGame, 5);
    EXPECT_EQ(c.ErrorCode, 6);
    EXPECT_EQ(c.StatusByte2, 7);
    EXPECT_EQ(c.CurrentSlot, 8);
    EXPECT_EQ(c.MotorSpeedIndex, 9);
    EXPECT_EQ(c.SerialNumber, 0xFF);  // 8 bits kept

    // Read order 0, 6, 1, 2, 4, 5, 7, 8, 3, 9: a string at 2 keeps 0, 6 and 1.
    StatusRecord stopped;
    // Position and read order differ: 16 at place 6 is stored because it is read second, while 13
    // at place 3 comes after the string in read order and is lost, so MotorSpeedRegister stays at
    // 255.
    handleCylinderUpdate(&stopped.data, TRpcValue(TRpcValue::Array{10, 11, "x", 13, 14, 15, 16}));
    const TCylinderStatus& s = *stopped.data.pCylinderStatus;
    EXPECT_EQ(s.StatusByte, 10);
    EXPECT_EQ(s.StatusByte2, 16);
    EXPECT_EQ(s.WinNumber, 11);
    EXPECT_EQ(s.WheelSpeed, 0);           // initial
    EXPECT_EQ(s.MotorSpeedRegister, 255);  // initial

    // Missing elements count as 0.
    StatusRecord shortReply;
    handleCylinderUpdate(&shortReply.data, TRpcValue(TRpcValue::Array{3}));
    EXPECT_EQ(shortReply.data.pCylinderStatus->StatusByte, 3);
    EXPECT_EQ(shortReply.data.pCylinderStatus->ErrorCode, 0);
}

TEST(StatusParse, PhaseTexts) {
    // Neighbouring phases on both sides of a change are listed where it matters: 19 and 20, 21 and
    // 22, 39 and 40, 49 and 50. Phases below 20, negative ones included, share one text, and a
    // number without a text of its own, such as 92 or 100, gets the undefined one.
    const std::vector<std::pair<int, const char*>> table = {
        {-5, "Initializing"},      {19, "Initializing"},        {20, "Starting game"},
        {21, "Starting game"},     {22, "Bets open"},           {25, "Bets open"},
        {30, "Reading win number"}, {39, "Reading win number"}, {40, "Finishing game"},
        {49, "Finishing game"},    {50, "Undefined error state"}, {51, "Can not open game DB"},
        {52, "Cannot access DB"},  {62, "Got win number while in ball out phase"},
        {71, "Control board communication error"}, {72, "Waiting for first status report of roulette"},
        {85, "Cylnder raise failed to swallow ball"}, {91, "Power failure while in-game"},
        {92, "Undefined error state"}, {100, "Undefined error state"}};
    for (const auto& [phase, text] : table) EXPECT_EQ(DescribePhase(phase), text) << phase;
}

// ---- seeded mutator ----
namespace {

// Draws one value of a random type. Arrays and structs are cases 5 and up, so below depth 3 the
// draw is limited to the five plain kinds, which is what ends the recursion.
TRpcValue RandomValue(std::mt19937& random, int depth) {
    switch (random() % (depth > 3 ? 5 : 7)) {
        case 0: return TRpcValue(static_cast<int>(random()));
        case 1: return TRpcValue(std::string(random() % 40, static_cast<char>('a' + random() % 26)));
        case 2: return TRpcValue(static_cast<double>(random()) / 7.0);
        case 3: return TRpcValue::Other();
        case 4: return TRpcValue();
        case 5: {
            TRpcValue::Array nested;
            // Zero to five elements, so empty arrays occur too.
            for (int i = random() % 6; i > 0; --i) nested.push_back(RandomValue(random, depth + 1));
            return TRpcValue(std::move(nested));
        }
        default: {
            TRpcValue::Struct members;
            // All members share one name, so a struct with two of them also tests duplicate names.
            for (int i = random() % 3; i > 0; --i) members.emplace_back("m", RandomValue(random, depth + 1));
            return TRpcValue(std::move(members));
        }
    }
}

// Makes one to four random changes to a full reply. As most of the reply stays intact, the parser
// often gets far into it before it meets something odd.
TRpcValue Mutate(std::mt19937& random) {
    TRpcValue::Array elements = FullElements();
    for (int changes = 1 + random() % 4; changes > 0; --changes) {
        switch (random() % 4) {
            // The new size runs from 0 to the present size, so this only shortens, and it can
            // empty the array. That is why the changes below check for empty first: a remainder by
            // zero is undefined.
            case 0: elements.resize(random() % (elements.size() + 1)); break;
            case 1:
                if (!elements.empty()) elements[random() % elements.size()] = RandomValue(random, 0);
                break;
            case 2: elements.push_back(RandomValue(random, 0)); break;
            default:
                // One time in eight the whole reply is replaced by a random value, and the changes
                // made so far are dropped. This gives the replies that are no array.
                if (random() % 8 == 0) return RandomValue(random, 0);
                if (!elements.empty()) std::swap(elements[random() % elements.size()], elements.back());
                break;
        }
    }
    return TRpcValue(std::move(elements));
}

}  // namespace

TEST(StatusParse, MutatedRepliesNeverCorruptTheRecord) {
    // A fixed seed makes each run draw the same sequence, so a failing round number can be reached
    // again.
    std::mt19937 random(20261214);
    const TGameStatus full = FullStatus();
    for (int round = 0; round < 3000; ++round) {
        StatusRecord record;
        const TGameStatus before = record.status();
        const TRpcValue reply = Mutate(random);
        handleStatusUpdate(&record.data, reply);
        // The same reply goes to the cylinder handler as well, and the status checks come
        // afterwards: it must not touch the game status, whatever it is given.
        handleCylinderUpdate(&record.data, reply);
        if (!reply.IsArray()) {
            ASSERT_EQ(record.status(), before) << "round " << round;
        }
        // The connection's parse is the pure one, and only an array is a status.
        TGameStatus pure;
        // Parses into a default status, not into the record's, so equality also requires that a
        // new record starts out equal to a default TGameStatus.
        const std::vector<TBadValue> bad = ParseStatusReply(pure, reply);
        ASSERT_EQ(pure, record.status()) << "round " << round;
        ASSERT_EQ(BadStatusReply(reply).has_value(), !reply.IsArray()) << "round " << round;
        if (!reply.IsArray()) {
            ASSERT_TRUE(bad.empty());
        }
        // The accessors read whatever was stored without fault.
        std::vector<int> history;
        // The history may be of any type by now. Both a 0 and a -1 are accepted here; the point is
        // that the call returns one of them.
        const int result = WinNumberHistory(record.handle(), history, 0);
        ASSERT_TRUE(result == 0 || result == -1);
        // The texts are not compared; each level only has to be readable after a mutated reply.
        for (int level = 0; level < 4; ++level) JackpotStatus(record.handle(), level);
        // A good reply afterwards restores every field.
        handleStatusUpdate(&record.data, TRpcValue(FullElements()));
        // The full reply sets all compared fields, so a difference here means that something of
        // the mutated reply outlived it.
        ASSERT_EQ(record.status(), full) << "round " << round;
    }
}

// A stakes reply of two full stakes, with members and their arrays mutated.
TEST(StatusParse, MutatedStakeRepliesAppendOnlyWhatParses) {
    auto ints = [](int count, int value) { return TRpcValue(TRpcValue::Array(count, TRpcValue(value))); };
    // A stake that parses as it stands, with 11 limits, 11 minimals and 5 chip values. The
    // mutations start from here, so a refused stake owes its refusal to them.
    const TRpcValue::Struct stake = {{"limits", ints(11, 100)},  {"minimals", ints(11, 1)}, {"playboardMin", 1},
                                     {"playboardMax", 5000},      {"maxBetsCount", 50},      {"maxWin", 500000},
                                     {"chipValues", ints(5, 25)}};
    std::mt19937 random(1214);
    int parsed = 0;
    for (int round = 0; round < 2000; ++round) {
        TRpcValue::Array stakes(2, TRpcValue(stake));
        for (int changes = 1 + random() % 4; changes > 0; --changes) {
            // Works on a copy of one stake's members. The copy is written back to a stake drawn
            // anew, so a change can land in the other stake, leave its source whole or overwrite
            // an earlier change.
            TRpcValue::Struct members = stakes[random() % 2].AsStruct();
            auto& [name, value] = members[random() % members.size()];
            switch (random() % 4) {
                case 0: value = RandomValue(random, 0); break;
                // Renaming a member makes the expected one disappear and an unknown one turn up in
                // the same step.
                case 1: name = "m"; break;
                case 2:
                    // Sizes 0 to 13 fall on both sides of the 11 and 5 elements that the arrays
                    // normally have. When an array grows, the new places all get copies of one
                    // random value.
                    if (value.IsArray()) value.AsArray().resize(random() % 14, RandomValue(random, 2));
                    break;
                default:
                    if (value.IsArray() && value.size() > 0)
                        value.AsArray()[random() % value.size()] = static_cast<int>(random());
                    break;
            }
            stakes[random() % 2] = TRpcValue(std::move(members));
        }
        // Now and then a third element of any type, so the list can also hold something that is no
        // struct.
        if (random() % 16 == 0) stakes.push_back(RandomValue(random, 0));
        std::list<TRouletteStake> out;
        // Keeps whatever the parser prints for a bad stake out of the test's output. The capture
        // has to be ended in the same round, since only one can be open at a time.
        testing::internal::CaptureStdout();
        ParseStakes(TRpcValue(stakes), out);
        testing::internal::GetCapturedStdout();
        // One element gives at most one stake, so a refused one must not leave a half-filled entry
        // behind in addition.
        ASSERT_LE(out.size(), stakes.size());
        parsed += static_cast<int>(out.size());
        for (const TRouletteStake& parsedStake : out) {
            // Both fields are unsigned, so a negative number stored without a check would turn
            // into a huge one: -1 would be 4294967295 in 32 bits. The mutator does put in negative
            // numbers, and this bound catches them.
            ASSERT_LE(parsedStake.BetsCountMax, static_cast<uint32_t>(INT32_MAX));
            ASSERT_LE(parsedStake.PlayboardLimitMin, static_cast<uint64_t>(INT32_MAX));
        }
    }
    EXPECT_GT(parsed, 0);  // the mutator leaves some stakes whole
}

TEST(StatusParse, MutatedReplyXmlIsReadOrRefused) {
    std::mt19937 random(4711);
    // A small reply that holds an integer, a string and a nested array, so the changes can hit
    // each of these kinds. It parses as it stands.
    const std::string good =
        "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data>"
        "<value><i4>22</i4></value><value><string>ACTIVE</string></value><value><array><data>"
        "<value><i4>5</i4></value></data></array></value></data></array></value></param></params>"
        "</methodResponse>";
    int read = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string xml = good;
        for (int changes = 1 + random() % 3; changes > 0; --changes) {
            const std::size_t at = random() % xml.size();
            switch (random() % 3) {
                // Any byte value, including zero and bytes that are not valid text.
                case 0: xml[at] = static_cast<char>(random() % 256); break;
                // erase stops at the end of the string, so a length that reaches past it does no
                // harm.
                case 1: xml.erase(at, 1 + random() % 8); break;
                // Copies a piece of the text to another place, which doubles tags or opens them
                // without an end more often than random bytes would.
                default: xml.insert(at, xml.substr(random() % xml.size(), 1 + random() % 20)); break;
            }
            // The next change takes a remainder by the size, so the text must not be empty.
            if (xml.empty()) xml = "<";
        }
        TRpcValue result;
        int code = 0;
        std::string text;
        const auto outcome = TXmlRpcClient::parseResponse(xml, result, code, text);
        if (outcome == TXmlRpcClient::TResult::Ok) {
            ++read;
            StatusRecord record;
            // The result can be of any type and need not look like a status. Nothing is expected
            // of the record; the handler just has to get through it.
            handleStatusUpdate(&record.data, result);
        } else {
            // After a refusal the caller must not find a half-read value: the result stays as
            // invalid as it was before the call.
            EXPECT_FALSE(result.IsValid());
        }
    }
    // Without a single reply that still parses, the branch that feeds the status handler would
    // never have run.
    EXPECT_GT(read, 0);
}
