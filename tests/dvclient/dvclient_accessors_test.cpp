// The accessors on a null handle, before the first reply and after one, and
// the Init argument checks.

#include <gtest/gtest.h>

#include <climits>
#include <atomic>
#include <functional>
#include <thread>

#include "dvserver/RPC_Status.h"
#include "tests/dvclient/WheelLinkSupport.h"
#include "velk-sdl2/TMutexLock.h"

using namespace dvclientdrv;
using wheel_test::StatusRecord;

namespace {

// Checks the client's accessors, first row by row against a table and then against values written
// straight into the stored status. The table pairs each call with its text on a null handle and on
// a handle that has had no reply. StatusRecord supplies a handle whose data the tests fill in
// themselves, so only the Init test opens a connection. The later tests compare GameSnapshot with
// the single accessors and run it against a writer thread, which shares the status mutex with it.
struct AccessorCase {
    const char* name;
    std::function<std::string(ThInst)> call;
    std::string onNull;
    std::string initial;  // before the first reply
};

// Turns each result into text, so that one table can hold calls of different return types. Numbers
// go through long long, so a one-byte 255 prints as "255" and not as a character. An unsigned
// 64-bit maximum would print as "-1" that way, which is why the GameID row calls std::to_string
// itself.
template <class T>
std::string Text(T value) {
    // The branches must be constexpr: the cast in the last one does not compile for a std::string.
    if constexpr (std::is_same_v<T, std::string>) return value;
    else if constexpr (std::is_same_v<T, bool>) return value ? "true" : "false";
    else return std::to_string(static_cast<long long>(value));
}

// The source text of the call becomes the row's name. The call has to name its handle h, the
// lambda's parameter. The comma in JackpotPotValueCents(h, 0) does not split the macro argument,
// because it stands inside parentheses.
#define ACCESSOR(call, onNull, initial) {#call, [](ThInst h) { return Text(call); }, onNull, initial}

// The table is built on the first call and then shared. Its rows run in this order on one record,
// so the setters at the end write only after the readers have been checked.
const std::vector<AccessorCase>& Accessors() {
    static const std::vector<AccessorCase> table = {
        {"GameID", [](ThInst h) { return std::to_string(GameID(h)); }, "18446744073709551615", "0"},
        ACCESSOR(TimeLeft(h), "-1", "0"),
        ACCESSOR(TimeLeftMs(h), "-1", "0"),
        ACCESSOR(GamePhase(h), "-1", "72"),
        ACCESSOR(GamePhaseSubId(h), "-1", "-1"),
        ACCESSOR(GameWinNumber(h), "-1", "-1"),
        ACCESSOR(FullGameTimeWas(h), "-1", "0"),
        ACCESSOR(FullBetTimeWas(h), "-1", "0"),
        ACCESSOR(TimeLeftPercent(h), "-1", "100"),
        ACCESSOR(LastBallLapsCount(h), "-1", "0"),
        ACCESSOR(LastBlowTimeWas(h), "-1", "0"),
        ACCESSOR(IsWheelInPositionForScreenshot(h), "true", "false"),
        ACCESSOR(JackpotLuckyNumber(h), "-1", "0"),
        ACCESSOR(JackpotPotValueCents(h, 0), "-1", "0"),
        ACCESSOR(JackpotPotValueCents(h, 3), "-1", "0"),
        ACCESSOR(JackpotReloadPotValueCents(h, 1), "-1", "0"),
        ACCESSOR(JackpotStatus(h, 0), "ERROR", "NO_DATA"),
        ACCESSOR(JackpotStatus(h, 3), "ERROR", "NO_DATA"),
        ACCESSOR(IsJackpotGame(h), "0", "-1"),
        ACCESSOR(IsBonusSpinGame(h), "0", "0"),
        ACCESSOR(GetBonusSpinSuggestedMultiplicatorPercent(h), "0", "100"),
        ACCESSOR(IsFreeSpinInNextGame(h), "0", "0"),
        ACCESSOR(WasStartButtonPressedByOtherClient(h), "0", "0"),
        ACCESSOR(GetVideoFilename(h), "", ""),
        ACCESSOR(GetVideoElapsedTime(h), "", ""),
        ACCESSOR(GetNextVideoFilename(h), "", ""),
        ACCESSOR(GetAfterGameFinishState(h), "-1", "20"),
        {"WinNumberHistory", [](ThInst h) {
             // One old element shows whether the call touched the vector: null leaves it alone
             // ("-1/1"), while an empty history succeeds and clears it ("0/0").
             std::vector<int> out{9};
             const int result = WinNumberHistory(h, out, 0);
             return Text(result) + "/" + Text(out.size());
         },
         "-1/1", "0/0"},
        ACCESSOR(CurrentWinNumber(h), "-1", "255"),
        ACCESSOR(WheelSpeed(h), "-1", "0"),
        ACCESSOR(MotorSpeedIndex(h), "255", "255"),
        ACCESSOR(MotorSpeedRegister(h), "255", "255"),
        ACCESSOR(CyclesInGame(h), "-1", "0"),
        ACCESSOR(ErrorCode(h), "255", "255"),
        ACCESSOR(CurrentSlot(h), "-1", "255"),
        ACCESSOR(SerialNumber(h), "65535", "0"),
        ACCESSOR(IsBlowEnabled(h), "false", "true"),
        ACCESSOR(IsBallReady(h), "false", "true"),
        ACCESSOR(IsBallRotating(h), "false", "true"),
        ACCESSOR(IsBallOnWheel(h), "false", "true"),
        ACCESSOR(IsCoverOpen(h), "false", "true"),
        ACCESSOR(IsDoorOpen(h), "false", "true"),
        ACCESSOR(IsSlot(h), "false", "true"),
        ACCESSOR(IsZeroSlot(h), "false", "true"),
        ACCESSOR(IsServerCommunicationOK(h), "false", "false"),
        ACCESSOR(GetGameResponseSize(h), "-1", "0"),
        ACCESSOR(SetBetFlag(h), "-1", "0"),
        ACCESSOR(SetCreditOnTableFlag(h), "-1", "0"),
        ACCESSOR(SetGamePollTime(h, 250), "-1", "0"),
        ACCESSOR(SetCylinderPollTime(h, 0), "-1", "0"),
        ACCESSOR(SetDelay(h, 0), "-1", "0"),
    };
    return table;
}

}  // namespace

// Both calls of a row use non-fatal checks, so one wrong row does not hide the rows after it.
TEST(Accessors, NullHandleAndBeforeFirstReply) {
    StatusRecord record;
    for (const AccessorCase& c : Accessors()) {
        EXPECT_EQ(c.call(nullptr), c.onNull) << c.name << " on a null handle";
        EXPECT_EQ(c.call(record.handle()), c.initial) << c.name << " before the first reply";
    }
}

TEST(Accessors, JackpotLevelOutsideZeroToThreeGivesTheFailureValue) {
    StatusRecord record;
    // None of the stored values is -1, so a value read by mistake cannot pass for the failure
    // value.
    record.status().JackpotPotValue = {1, 2, 3, 4};
    for (int jId : {-1, 4, 5, 1000, INT_MIN, INT_MAX}) {
        EXPECT_EQ(JackpotPotValueCents(record.handle(), jId), -1) << jId;
        EXPECT_EQ(JackpotReloadPotValueCents(record.handle(), jId), -1) << jId;
        EXPECT_EQ(JackpotStatus(record.handle(), jId), "ERROR") << jId;
    }
    // Level 3 is the last valid one and still reads its entry, the 4; level 4 above already fails.
    EXPECT_EQ(JackpotPotValueCents(record.handle(), 3), 4);
}

TEST(Accessors, CopiesOfTheStoredFields) {
    StatusRecord record;
    TGameStatus& s = record.status();
    // 65537 is 65536 + 1, so a copy cut to 16 bits leaves 1.
    s.GamePhaseSubId = 65537;
    // The accessor hands the number on as it is; a result reduced to 0 or 1 would fail here.
    s.FreeSpinInNextGame = 3;
    s.BonusSuggestedMultiplicatorPercent = 150;
    s.IsWheelInPositionForScreenshoot = 1;
    // 2^40 needs more than 32 bits: a narrowed copy would come out as 0.
    s.GameID = 1ull << 40;
    EXPECT_EQ(GamePhaseSubId(record.handle()), 1);  // low 16 bits
    EXPECT_EQ(IsFreeSpinInNextGame(record.handle()), 3);
    EXPECT_EQ(GetBonusSpinSuggestedMultiplicatorPercent(record.handle()), 150);
    EXPECT_TRUE(IsWheelInPositionForScreenshot(record.handle()));
    EXPECT_EQ(GameID(record.handle()), 1ull << 40);

    // One byte carries all eight flags. Bits 0, 2, 5 and 7 are set here, so exactly four of the
    // accessors answer true.
    record.data.pCylinderStatus->StatusByte = 0b10100101;
    const std::vector<bool> bits = {IsBlowEnabled(record.handle()), IsBallReady(record.handle()),
                                    IsBallRotating(record.handle()), IsBallOnWheel(record.handle()),
                                    IsCoverOpen(record.handle()), IsDoorOpen(record.handle()),
                                    IsSlot(record.handle()), IsZeroSlot(record.handle())};
    EXPECT_EQ(bits, (std::vector<bool>{true, false, true, false, false, true, false, true}));

    // The setters return 0 for success and leave their value in pExportedData, where it is read
    // back below. A poll time of 0 is accepted and stored as 0.
    EXPECT_EQ(SetGamePollTime(record.handle(), 0), 0);
    EXPECT_EQ(SetCylinderPollTime(record.handle(), 500), 0);
    EXPECT_EQ(SetDelay(record.handle(), 700), 0);
    EXPECT_EQ(SetBetFlag(record.handle()), 0);
    const TExportedData& e = *record.data.pExportedData;
    EXPECT_EQ(e.GamePollTime, 0u);
    EXPECT_EQ(e.CylinderPollTime, 500u);
    EXPECT_EQ(e.DelayTime, 700u);
    EXPECT_TRUE(e.isBetPlaced);
    // SetCreditOnTableFlag was not called, so setting the bet flag must leave this one alone.
    EXPECT_FALSE(e.isCreditOnTable);
}

TEST(Accessors, WinNumberHistory) {
    StatusRecord record;
    std::vector<int> out;
    record.status().WinNumHistory = TRpcValue(TRpcValue::Array{4, 8, 15, 16});
    // The number is an upper limit counted from the front: 2 gives {4, 8}, and 99 gives just the
    // four there are. 0 means no limit, not an empty result.
    const std::vector<std::pair<std::size_t, std::vector<int>>> cases = {
        {0, {4, 8, 15, 16}}, {2, {4, 8}}, {4, {4, 8, 15, 16}}, {99, {4, 8, 15, 16}}};
    for (const auto& [num, expected] : cases) {
        // Six old values are more than any expected list holds, so a call that appended, or
        // overwrote only the front, would be noticed.
        out = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(WinNumberHistory(record.handle(), out, num), 0) << num;
        EXPECT_EQ(out, expected) << num;
    }
    // A history that is not an array of ints: -1, and the lock is free again.
    for (const TRpcValue& bad : {TRpcValue(7), TRpcValue(TRpcValue::Array{1, "x"})}) {
        // The second bad value begins with a valid int, so the failure has to be found at a later
        // element as well as at the outer type.
        record.status().WinNumHistory = bad;
        EXPECT_EQ(WinNumberHistory(record.handle(), out, 0), -1);
        EXPECT_EQ(GamePhase(record.handle()), 72);
    }
}

// 1023 is the highest port refused and 1024, used below, the lowest accepted. Destroy has to
// accept the null handle that a refused Init returns.
TEST(Accessors, InitArguments) {
    EXPECT_EQ(Init(nullptr, 5000, false), nullptr);
    EXPECT_EQ(Init("127.0.0.1", 1023, false), nullptr);
    EXPECT_EQ(Init("127.0.0.1", 0, false), nullptr);
    EXPECT_EQ(Init("127.0.0.1", -4, false), nullptr);
    Destroy(nullptr);
    // Nothing listens there; the handle exists all the same and ends cleanly.
    wheel_test::Connection connection("127.0.0.1", 1024);
    ASSERT_NE(connection.handle, nullptr);
    EXPECT_EQ(GamePhase(connection.handle), 72);
}

TEST(Accessors, OneSnapshotCopiesWhatTheAccessorsGive) {
    TGameSnapshot snapshot;
    // Any value other than the default will do: the failed call must overwrite it, not leave the
    // caller's old data in place.
    snapshot.GamePhase = 20;
    EXPECT_EQ(GameSnapshot(nullptr, snapshot), -1);
    EXPECT_EQ(snapshot, TGameSnapshot{});  // the failure values, as the accessors give them on null

    StatusRecord record;
    TGameStatus& s = record.status();
    s.GamePhase = 31;
    // 65538 is 65536 + 2, so the snapshot has to cut the value to 16 bits just as the accessor
    // does.
    s.GamePhaseSubId = 65538;
    s.WinNumber = 17;
    s.GameID = 1ull << 40;
    s.TimeLeft = 9;
    s.TimeLeftMs = 9100;
    s.TimeLeftPercent = 45;
    s.IsJackpotGame = 2;
    s.JackpotLuckyNumber = 37;
    // The four entries differ, so a level copied from the wrong index would not match.
    s.JackpotPotValue = {1000005, 29, 230, 115};
    s.JackpotStatus = {"RUNNING", "WIN", "NO_DATA", "x"};
    ThInst h = record.handle();
    ASSERT_EQ(GameSnapshot(h, snapshot), 0);
    EXPECT_TRUE(snapshot.Connected);
    EXPECT_EQ(snapshot.GamePhase, GamePhase(h));
    EXPECT_EQ(snapshot.GamePhaseSubId, GamePhaseSubId(h));
    EXPECT_EQ(snapshot.WinNumber, GameWinNumber(h));
    EXPECT_EQ(snapshot.GameID, GameID(h));
    EXPECT_EQ(snapshot.TimeLeft, TimeLeft(h));
    EXPECT_EQ(snapshot.TimeLeftMs, TimeLeftMs(h));
    EXPECT_EQ(snapshot.TimeLeftPercent, TimeLeftPercent(h));
    EXPECT_EQ(snapshot.IsJackpotGame, IsJackpotGame(h));
    EXPECT_EQ(snapshot.JackpotLuckyNumber, JackpotLuckyNumber(h));
    for (int jId = 0; jId < 4; ++jId) {
        EXPECT_EQ(snapshot.JackpotPotValueCents[jId], JackpotPotValueCents(h, jId));
        EXPECT_EQ(snapshot.JackpotStatus[jId], JackpotStatus(h, jId));
    }
}

// A reply applied while a reader copies: phase and number of one snapshot
// always come from the same reply.
TEST(Accessors, ASnapshotNeverMixesTwoReplies) {
    StatusRecord record;
    // The three fields start equal, because a snapshot may be taken before the writer's first
    // pass. A fresh record has phase 72 and win number -1, which would count as mixed.
    record.status().GamePhase = 0;
    record.status().WinNumber = 0;
    record.status().GameID = 0;
    std::atomic<bool> stop{false};
    // Keep fatal assertions out of the stretch up to the join: returning early would destroy a
    // joinable std::thread, which ends the program.
    std::thread writer([&] {
        // The values run from 0 to 36 and start again: (36 + 1) % 37 is 0. The sum is an int,
        // hence the cast back.
        for (int16_t i = 0; !stop.load(); i = static_cast<int16_t>((i + 1) % 37)) {
            // The lock covers all three writes and is released at the end of each pass, so the
            // reader gets in between two complete replies but not within one.
            velk_sdl2::TMutexLock lock(record.data.pGameStatusMutex);
            record.status().GamePhase = i;
            record.status().WinNumber = i;
            record.status().GameID = static_cast<uint64_t>(i);
        }
    });
    int mixed = 0;
    for (int k = 0; k < 20000; ++k) {
        TGameSnapshot snapshot;
        GameSnapshot(record.handle(), snapshot);
        if (snapshot.GamePhase != snapshot.WinNumber || static_cast<uint64_t>(snapshot.WinNumber) != snapshot.GameID)
            ++mixed;
    }
    // The flag must be set before the join, or the writer would loop forever. Only this thread
    // touches mixed, so it needs no lock.
    stop = true;
    writer.join();
    EXPECT_EQ(mixed, 0);
}
