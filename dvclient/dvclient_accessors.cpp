// The readers and setters of a connection's records: each takes the lock of
// its one record for one copy or store.

#include <limits>
#include <utility>

#include "dvclient/dvclient_drv.h"
#include "dvclient/dvclient_drv_l.h"
#include "velk-sdl2/TMutexLock.h"

namespace dvclientdrv {
namespace {

using velk_sdl2::TMutexLock;

// Runs read on the record under its lock; failure for a null handle or an
// exception.
template <class R, class Read>
R ReadGame(ThInst hInst, R failure, Read read) {
    // The cast checks nothing at run time and only null is turned away, so the handle must point
    // to a live TMyData.
    auto* p = static_cast<TMyData*>(hInst);
    if (!p) return failure;
    try {
        TMutexLock lock(p->pGameStatusMutex);
        // The result is built before the lock is released, so a string or number leaves here as a
        // finished copy and not as a view into the record.
        return read(*p->pGameStatus);
    } catch (...) {
        return failure;
    }
}

// The counterpart of ReadGame for the cylinder record. That record has its own mutex, so a game
// reader and a cylinder reader do not hold each other up, but two such calls in a row need not
// describe the same moment.
template <class R, class Read>
R ReadCylinder(ThInst hInst, R failure, Read read) {
    auto* p = static_cast<TMyData*>(hInst);
    if (!p) return failure;
    try {
        TMutexLock lock(p->pCylinderStatusMutex);
        return read(*p->pCylinderStatus);
    } catch (...) {
        return failure;
    }
}

// Hands out the record for writing as well, which the setters below need, and keeps the results
// for a null handle and for an exception apart.
template <class R, class Use>
R UseExported(ThInst hInst, R onNull, R onException, Use use) {
    auto* p = static_cast<TMyData*>(hInst);
    if (!p) return onNull;
    try {
        TMutexLock lock(p->pExportedDataMutex);
        return use(*p->pExportedData);
    } catch (...) {
        return onException;
    }
}

// Guards the array index in the jackpot readers: levels 0 to 3 pass, -1 and 4 do not.
bool ValidLevel(int jId) { return jId >= 0 && jId < 4; }

// Shifts the wanted bit to the lowest place and masks it. With StatusByte 10 (binary 1010), bits 1
// and 3 are set, so IsBallReady and IsBallOnWheel return true and the other six false. A failed
// read gives false too, so false alone does not prove that the bit is clear.
bool StatusBit(ThInst hInst, int bit) {
    return ReadCylinder(hInst, false, [bit](const TCylinderStatus& c) { return (c.StatusByte >> bit) & 1; });
}

}  // namespace

// ---- game status ----
uint64_t GameID(ThInst h) {
    // The ID is unsigned, so the failure value is the largest one, 18446744073709551615, where the
    // signed readers use -1.
    return ReadGame(h, std::numeric_limits<uint64_t>::max(), [](const TGameStatus& s) { return s.GameID; });
}
// Takes its fields under one lock, so they belong together; calling the single readers one after
// another could mix values from before and after an update. After a return of -1, out holds the
// defaults.
int GameSnapshot(ThInst h, TGameSnapshot& out) {
    out = TGameSnapshot{};
    auto* p = static_cast<TMyData*>(h);
    if (!p) return -1;
    try {
        // Filled apart from out, because copying the status strings can throw halfway; out then
        // never shows a partly copied state.
        TGameSnapshot copy;
        {
            TMutexLock lock(p->pGameStatusMutex);
            const TGameStatus& s = *p->pGameStatus;
            copy.GamePhase = s.GamePhase;
            // Narrowed to 16 bits, the same as in the GamePhaseSubId reader.
            copy.GamePhaseSubId = static_cast<int16_t>(s.GamePhaseSubId);
            copy.WinNumber = s.WinNumber;
            copy.GameID = s.GameID;
            copy.TimeLeft = s.TimeLeft;
            copy.TimeLeftMs = s.TimeLeftMs;
            copy.TimeLeftPercent = s.TimeLeftPercent;
            copy.IsJackpotGame = s.IsJackpotGame;
            copy.JackpotLuckyNumber = s.JackpotLuckyNumber;
            copy.JackpotPotValueCents = s.JackpotPotValue;
            copy.JackpotStatus = s.JackpotStatus;
        }
        // Says that the handle was usable and the copy worked; ServerCommunicationOK, which is in
        // another record, is not consulted.
        copy.Connected = true;
        out = std::move(copy);
        return 0;
    } catch (...) {
        out = TGameSnapshot{};
        return -1;
    }
}
// The result type is named because the literal -1 would otherwise make it int.
int16_t TimeLeft(ThInst h) { return ReadGame<int16_t>(h, -1, [](const TGameStatus& s) { return s.TimeLeft; }); }
int TimeLeftMs(ThInst h) { return ReadGame(h, -1, [](const TGameStatus& s) { return s.TimeLeftMs; }); }
int16_t GamePhase(ThInst h) { return ReadGame<int16_t>(h, -1, [](const TGameStatus& s) { return s.GamePhase; }); }
int16_t GamePhaseSubId(ThInst h) {
    return ReadGame<int16_t>(h, -1, [](const TGameStatus& s) { return static_cast<int16_t>(s.GamePhaseSubId); });
}
int16_t GameWinNumber(ThInst h) {
    return ReadGame<int16_t>(h, -1, [](const TGameStatus& s) { return s.WinNumber; });
}
int FullGameTimeWas(ThInst h) { return ReadGame(h, -1, [](const TGameStatus& s) { return s.FullGameTimeWas; }); }
int FullBetTimeWas(ThInst h) { return ReadGame(h, -1, [](const TGameStatus& s) { return s.FullBetTimeWas; }); }
int16_t TimeLeftPercent(ThInst h) {
    return ReadGame<int16_t>(h, -1, [](const TGameStatus& s) { return s.TimeLeftPercent; });
}
int LastBallLapsCount(ThInst h) { return ReadGame(h, -1, [](const TGameStatus& s) { return s.BallLapsCount; }); }
int LastBlowTimeWas(ThInst h) { return ReadGame(h, -1, [](const TGameStatus& s) { return s.BlowTimeWas; }); }
// A failed read answers true here, unlike the cylinder's status bits, so a caller waiting for the
// position is not held up by it.
bool IsWheelInPositionForScreenshot(ThInst h) {
    return ReadGame(h, true, [](const TGameStatus& s) { return s.IsWheelInPositionForScreenshoot != 0; });
}
int JackpotLuckyNumber(ThInst h) {
    return ReadGame(h, -1, [](const TGameStatus& s) { return s.JackpotLuckyNumber; });
}
int64_t JackpotPotValueCents(ThInst h, int jId) {
    // Checked before the read, since the level indexes the array directly.
    if (!ValidLevel(jId)) return -1;
    return ReadGame<int64_t>(h, -1, [jId](const TGameStatus& s) { return s.JackpotPotValue[jId]; });
}
int64_t JackpotReloadPotValueCents(ThInst h, int jId) {
    if (!ValidLevel(jId)) return -1;
    return ReadGame<int64_t>(h, -1, [jId](const TGameStatus& s) { return s.JackpotReloadPotValue[jId]; });
}
std::string JackpotStatus(ThInst h, int jId) {
    // A null handle is caught here and not left to ReadGame, which would return the exception text
    // for it. So "ERROR" means a bad argument and the other text a failure while reading.
    if (!h || !ValidLevel(jId)) return "ERROR";
    return ReadGame<std::string>(h, "EXCEPTION_OCOURED",
                                 [jId](const TGameStatus& s) { return s.JackpotStatus[jId]; });
}
// This and the next four readers return 0 on failure, which cannot be told from a stored 0.
int IsJackpotGame(ThInst h) { return ReadGame(h, 0, [](const TGameStatus& s) { return s.IsJackpotGame; }); }
int IsBonusSpinGame(ThInst h) { return ReadGame(h, 0, [](const TGameStatus& s) { return s.IsBonusSpinGame; }); }
int GetBonusSpinSuggestedMultiplicatorPercent(ThInst h) {
    return ReadGame(h, 0, [](const TGameStatus& s) { return s.BonusSuggestedMultiplicatorPercent; });
}
int IsFreeSpinInNextGame(ThInst h) {
    return ReadGame(h, 0, [](const TGameStatus& s) { return s.FreeSpinInNextGame; });
}
int WasStartButtonPressedByOtherClient(ThInst h) {
    return ReadGame(h, 0, [](const TGameStatus& s) { return s.StartButtonPressedByOtherClient; });
}
std::string GetVideoFilename(ThInst h) {
    return ReadGame<std::string>(h, "", [](const TGameStatus& s) { return s.VideoFilename; });
}
std::string GetVideoElapsedTime(ThInst h) {
    return ReadGame<std::string>(h, "", [](const TGameStatus& s) { return s.VideoElapsedTime; });
}
std::string GetNextVideoFilename(ThInst h) {
    return ReadGame<std::string>(h, "", [](const TGameStatus& s) { return s.NextVideoFilename; });
}
int GetAfterGameFinishState(ThInst h) {
    return ReadGame(h, -1, [](const TGameStatus& s) { return s.AfterGameFinishState; });
}

// Copies the first num entries in stored order, or the whole history for num 0. With 10 entries,
// num 3 gives 3 and num 20 gives 10. On -1 outWinNums keeps its old content.
int WinNumberHistory(ThInst h, std::vector<int>& outWinNums, std::size_t num) {
    return ReadGame(h, -1, [&outWinNums, num](const TGameStatus& s) {
        if (!s.WinNumHistory.IsArray()) return -1;
        const TRpcValue::Array& history = s.WinNumHistory.AsArray();
        const std::size_t n = num == 0 ? history.size() : std::min(num, history.size());
        std::vector<int> copy;
        copy.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            // One entry that is not a plain int, an i8 included, fails the whole call; entries
            // beyond n are not looked at.
            if (!history[i].IsInt()) return -1;
            copy.push_back(history[i].AsInt());
        }
        // Handed over only once every wanted entry has passed.
        outWinNums = std::move(copy);
        return 0;
    });
}

// ---- cylinder status ----
int16_t CurrentWinNumber(ThInst h) {
    return ReadCylinder<int16_t>(h, -1, [](const TCylinderStatus& c) { return c.WinNumber; });
}
int16_t WheelSpeed(ThInst h) {
    return ReadCylinder<int16_t>(h, -1, [](const TCylinderStatus& c) { return c.WheelSpeed; });
}
uint8_t MotorSpeedIndex(ThInst h) {
    // An unsigned byte has no -1, so 255 marks failure; a stored 255 looks the same to the caller.
    return ReadCylinder<uint8_t>(h, 255, [](const TCylinderStatus& c) { return c.MotorSpeedIndex; });
}
uint8_t MotorSpeedRegister(ThInst h) {
    return ReadCylinder<uint8_t>(h, 255, [](const TCylinderStatus& c) { return c.MotorSpeedRegister; });
}
int16_t CyclesInGame(ThInst h) {
    return ReadCylinder<int16_t>(h, -1, [](const TCylinderStatus& c) { return c.CyclesInGame; });
}
uint8_t ErrorCode(ThInst h) {
    return ReadCylinder<uint8_t>(h, 255, [](const TCylinderStatus& c) { return c.ErrorCode; });
}
int16_t CurrentSlot(ThInst h) {
    return ReadCylinder<int16_t>(h, -1, [](const TCylinderStatus& c) { return c.CurrentSlot; });
}
uint16_t SerialNumber(ThInst h) {
    // The 16-bit counterpart: 65535 marks failure.
    return ReadCylinder<uint16_t>(h, 65535, [](const TCylinderStatus& c) { return c.SerialNumber; });
}
bool IsBlowEnabled(ThInst h) { return StatusBit(h, 0); }
bool IsBallReady(ThInst h) { return StatusBit(h, 1); }
bool IsBallRotating(ThInst h) { return StatusBit(h, 2); }
bool IsBallOnWheel(ThInst h) { return StatusBit(h, 3); }
bool IsCoverOpen(ThInst h) { return StatusBit(h, 4); }
bool IsDoorOpen(ThInst h) { return StatusBit(h, 5); }
bool IsSlot(ThInst h) { return StatusBit(h, 6); }
bool IsZeroSlot(ThInst h) { return StatusBit(h, 7); }

// ---- exported settings and flags ----
bool IsServerCommunicationOK(ThInst h) {
    return UseExported(h, false, false, [](TExportedData& e) { return e.ServerCommunicationOK; });
}
int SetBetFlag(ThInst h) {
    // The comma operator stores the flag first and then yields 0 as the result. The function only
    // raises the flag; it has no way to lower it.
    return UseExported(h, -1, -1, [](TExportedData& e) { return e.isBetPlaced = true, 0; });
}
int SetCreditOnTableFlag(ThInst h) {
    return UseExported(h, -1, -1, [](TExportedData& e) { return e.isCreditOnTable = true, 0; });
}
int SetGamePollTime(ThInst h, uint32_t PollTimeMs) {
    // Stored as given, with no range check, so 0 is accepted too.
    return UseExported(h, -1, -1, [PollTimeMs](TExportedData& e) { return e.GamePollTime = PollTimeMs, 0; });
}
int SetCylinderPollTime(ThInst h, uint32_t PollTimeMs) {
    return UseExported(h, -1, -1, [PollTimeMs](TExportedData& e) { return e.CylinderPollTime = PollTimeMs, 0; });
}
int SetDelay(ThInst h, uint32_t DelayDurationMs) {
    return UseExported(h, -1, -1, [DelayDurationMs](TExportedData& e) { return e.DelayTime = DelayDurationMs, 0; });
}
int GetGameResponseSize(ThInst h) {
    // The one user of the two failure values: -1 for a null handle, 0 for an exception, which
    // reads like an empty response.
    return UseExported(h, -1, 0, [](TExportedData& e) { return static_cast<int>(e.GameStatusResponseSize); });
}

}  // namespace dvclientdrv
