#pragma once
// The wheel controller client: one connection per controller, opened by Init
// and closed by Destroy, behind the opaque handle ThInst. Every function
// takes the handle first, accepts null and then returns its failure value,
// and catches its own exceptions. The readers copy one field under the lock
// of its record and never wait for the network. Any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "dvserver/TGameSnapshot.h"

namespace dvclientdrv {

using ThInst = void*;

// ---- connection ----
// A new connection whose client thread already runs; null for a null host,
// a port of 1023 or lower, or a failed set-up.
ThInst Init(const char* RpcSrvIP, int Port, bool LoadGuardThread);
// Stops the client thread (it ends its current step first, at most one
// request time limit) and frees the connection. Null does nothing. No other
// call on the same handle may run during or after it.
void Destroy(ThInst hInst);
// Pushes one SDL user event; the result of SDL_PushEvent.
int PostSDLEvent(int UserCode, void* pUserData1, void* pUserData2);
// The English text of a phase code.
std::string DescribePhase(int phase);

// ---- game status (failure value after each) ----
uint64_t GameID(ThInst hInst);                  // all bits set
int16_t TimeLeft(ThInst hInst);                 // -1
int TimeLeftMs(ThInst hInst);                   // -1
int16_t GamePhase(ThInst hInst);                // -1
int16_t GamePhaseSubId(ThInst hInst);           // -1
int16_t GameWinNumber(ThInst hInst);            // -1
int FullGameTimeWas(ThInst hInst);              // -1
int FullBetTimeWas(ThInst hInst);               // -1
int16_t TimeLeftPercent(ThInst hInst);          // -1
int LastBallLapsCount(ThInst hInst);            // -1
int LastBlowTimeWas(ThInst hInst);              // -1
bool IsWheelInPositionForScreenshot(ThInst hInst);  // true
int JackpotLuckyNumber(ThInst hInst);           // -1
// jId 0 to 3 for levels 1 to 4; another jId gives the failure value.
int64_t JackpotPotValueCents(ThInst hInst, int jId);        // -1
int64_t JackpotReloadPotValueCents(ThInst hInst, int jId);  // -1
std::string JackpotStatus(ThInst hInst, int jId);  // "ERROR"; "EXCEPTION_OCOURED" on an exception
int IsJackpotGame(ThInst hInst);                   // 0
int IsBonusSpinGame(ThInst hInst);                 // 0
int GetBonusSpinSuggestedMultiplicatorPercent(ThInst hInst);  // 0
int IsFreeSpinInNextGame(ThInst hInst);            // 0
int WasStartButtonPressedByOtherClient(ThInst hInst);  // 0
std::string GetVideoFilename(ThInst hInst);        // ""
std::string GetVideoElapsedTime(ThInst hInst);     // ""
std::string GetNextVideoFilename(ThInst hInst);    // ""
int GetAfterGameFinishState(ThInst hInst);         // -1
// The first num entries of the win-number history (all for num 0); 0, or -1
// when the history is not an array of ints.
int WinNumberHistory(ThInst hInst, std::vector<int>& outWinNums, std::size_t num);

// The fields of TGameSnapshot copied from the game status under one taking of
// its lock; 0. A null handle or an exception leaves the failure values (as
// the accessors above give them) and returns -1.
int GameSnapshot(ThInst hInst, TGameSnapshot& out);

// ---- cylinder status ----
int16_t CurrentWinNumber(ThInst hInst);     // -1
int16_t WheelSpeed(ThInst hInst);           // -1
uint8_t MotorSpeedIndex(ThInst hInst);      // 255
uint8_t MotorSpeedRegister(ThInst hInst);   // 255
int16_t CyclesInGame(ThInst hInst);         // -1
uint8_t ErrorCode(ThInst hInst);            // 255
int16_t CurrentSlot(ThInst hInst);          // -1
uint16_t SerialNumber(ThInst hInst);        // 65535
bool IsBlowEnabled(ThInst hInst);           // false (and the bits below)
bool IsBallReady(ThInst hInst);
bool IsBallRotating(ThInst hInst);
bool IsBallOnWheel(ThInst hInst);
bool IsCoverOpen(ThInst hInst);
bool IsDoorOpen(ThInst hInst);
bool IsSlot(ThInst hInst);
bool IsZeroSlot(ThInst hInst);

// ---- exported settings and flags (0 or -1) ----
bool IsServerCommunicationOK(ThInst hInst);  // false
int SetBetFlag(ThInst hInst);
int SetCreditOnTableFlag(ThInst hInst);
int SetGamePollTime(ThInst hInst, uint32_t PollTimeMs);
int SetCylinderPollTime(ThInst hInst, uint32_t PollTimeMs);
int SetDelay(ThInst hInst, uint32_t DelayDurationMs);
int GetGameResponseSize(ThInst hInst);  // -1 for null, 0 on an exception

}  // namespace dvclientdrv
