#pragma once
// The wheel controller's commands: every call goes through the connection's
// command queue, either fire-and-forget (queued, the queue owns it) or
// synchronous (queued, then polled until answered or a time limit passed).
// Every function takes the handle first, returns its failure value for a
// null handle and catches its own exceptions. Any thread; a synchronous call
// blocks its thread for up to its limit plus one attempt.

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "dvclient/TRouletteStake.h"
#include "dvclient/dvclient_drv.h"

namespace dvclientdrv {

// Queued commands per connection; a call that finds this many is refused.
constexpr std::size_t kMaxQueuedCommands = 100;

// The access code the privileged calls carry ("SetDateTime", "RunScript",
// "RunScriptUbuntu", "RunScriptDetach"). The controllers' code until set;
// never logged.
void SetAccessCode(const std::string& code);

// ---- game control and mechanics ----
// Fire-and-forget ones: 0 queued, -1 null handle or exception, -2 queue full.
enum TStationEvent {
    BIG_DOOR_OPEN = 1,
    BIG_DOOR_CLOSE = 2,
    BIG_DOOR_STILL_OPEN = 3,
    SMALL_DOOR_OPEN = 4,
    SMALL_DOOR_CLOSE = 5,
    SMALL_DOOR_STILL_OPEN = 6,
    LOGIC_DOOR_OPEN = 7,
    LOGIC_DOOR_CLOSE = 8,
    LOGIC_DOOR_STILL_OPEN = 9,
    DEPOSIT_BOX_DOOR_OPEN = 10,
    DEPOSIT_BOX_DOOR_CLOSE = 11,
    DEPOSIT_DOOR_STILL_OPEN = 12,
    ADMIN_MENU_OPEN = 13,
    ADMIN_MENU_CLOSE = 14,
    ADMIN_MENU_STILL_OPEN = 15,
};

using TWinValues = std::array<int64_t, 38>;

int GameStart(ThInst hInst);
int PauseGame(ThInst hInst);
int ResumeGame(ThInst hInst);
// Element 0 of the reply; -2 queue full, -6 no answer in 3000 ms or failed
// for good, -5 fault reply, -1 null handle, exception or a reply of the
// wrong type.
int ContinueGame(ThInst hInst, int Level);
int RestartGame(ThInst hInst);
int ResetGame(ThInst hInst);
int SetNextPhase(ThInst hInst, int PhaseNumber);
int SetAfterGameFinishState(ThInst hInst, int PhaseIndex);
int FinishGame(ThInst hInst, int WinNumberToFinishWith);
int GenerateStationEvent(ThInst hInst, TStationEvent Code, uint32_t EventData);
int SetBetCreditStatus(ThInst hInst, bool BetPlaced, bool CreditOnTable);
int OpenCylinderCover(ThInst hInst);
int CloseCylinderCover(ThInst hInst);
int StopCylinderCover(ThInst hInst);
int RaiseDrum(ThInst hInst);
int Blow(ThInst hInst, uint32_t BlowForMs, int16_t StartAtWinNumber);
int SetMotorSpeed(ThInst hInst, uint16_t ToSpeed, int16_t StartAtWinNumber);
int SetMotorSpeedRegister(ThInst hInst, uint8_t SpeedRegisterValue, int16_t StartAtWinNumber);
// Counts 0: 0, nothing sent. Link down: -3. Waiting: element 0 of the reply,
// -4 no answer or failed for good, -5 fault reply.
int IncrementGlobalMecanicalCounter(ThInst hInst, int CounterIndex, uint32_t Counts, bool WaitForResponse);
int ReverseSync(ThInst hInst, int Time_ms);
// Values: 38 entries, one per winning number (37: "00"); each goes as its
// low 32 bits. A null pointer: -1.
int RegisterWinValues(ThInst hInst, const int64_t* Values);
// An empty list: 0, nothing sent.
int RegisterMultipleWinValues(ThInst hInst, const std::vector<TWinValues>& Values);

// ---- messages, clock, scripts ----
// Text forms send the text as it is; the ...f forms format it (a format text
// never comes from outside) and send at most its first 1023 bytes, cut on a
// character boundary. -1 also for a null format.
int SendSMSError(ThInst hInst, const char* pText, ...) __attribute__((format(printf, 2, 3)));
int SendSMSWarnig(ThInst hInst, const std::string& Message);
int SendSMSWarnigf(ThInst hInst, const char* pText, ...) __attribute__((format(printf, 2, 3)));
int SendSMSInfo(ThInst hInst, const std::string& Message);
int SendSMSInfof(ThInst hInst, const char* pText, ...) __attribute__((format(printf, 2, 3)));
int SendSMS(ThInst hInst, const std::string& Message);
int SendSMSf(ThInst hInst, const char* pText, ...) __attribute__((format(printf, 2, 3)));
int SetTime(ThInst hInst, int16_t minute, int16_t hour, int16_t day, int16_t month, int16_t year);
// The controller's time in seconds; 0 link down, no answer or failed; -1
// null handle or exception; -2 queue full.
int64_t CurrentTimestamp(ThInst hInst);
// -1 also for an empty script.
int ExecuteBashScriptDetach(ThInst hInst, const std::string& Script);
// The script's output, "!NoData!" for none, "" for a null handle or empty
// script, "!Error2!" queue full, "!timeout!" no answer within TimeoutMS
// (capped at 60000), "!Error3!" the script failed, "!Error1!" an unreadable
// reply.
std::string ExecuteBashScript(ThInst hInst, const std::string& Script, uint32_t TimeoutMS);
std::string ExecuteBashScriptUbuntu(ThInst hInst, const std::string& Script, uint32_t TimeoutMS);
// The controller's pending log lines joined; markers as ExecuteBashScript.
std::string PopLogHistory(ThInst hInst, uint32_t TimeoutMS);
// Rewrites every line of FileName that starts with ParamName and has more
// after it as ParamName + PrependString + NewValue + AppendString (the three
// in double quotes when IsString). -1 for a null handle, an empty name or
// value, a control character, a file or parameter name starting with "-",
// or a command line over 1023 bytes; else 0 whatever the controller did.
int SetFileParam(ThInst hInst, const std::string& FileName, const std::string& ParamName, const std::string& NewValue,
                 bool IsString, const std::string& PrependString, const std::string& AppendString,
                 uint32_t TimeoutMS = 100);
// The fields ParseFields (a cut field list) of the lines matching ParamName
// (a basic regular expression), separated by '"' when IsString, else by the
// last byte of ParamName. "" for a null handle or empty name; "!Error1!" for
// input refused as by SetFileParam or a separator that is not one byte.
std::string GetFileParam(ThInst hInst, const std::string& FileName, const std::string& ParamName, bool IsString,
                         const std::string& ParseFields, uint32_t TimeoutMS = 100);

// ---- jackpots ----
// Nothing is sent while the link is down: 0 with the outputs untouched.
// Fire-and-forget ones: 0 also when queued, and then ResultDescription is
// "Command sent to master"; -1 null handle, -211 queue full, -212 exception.
int jBet(ThInst hInst, const std::string& JackpotName, const std::string& ClientIP, int32_t BetValueCents,
         std::string& ResultDescription);
// The controller's result (element 0 of the reply), with its description
// and win; -200 no answer in 3000 ms or failed for good, -210 fault reply,
// -211 queue full, -212 a reply of the wrong shape (outputs read before it
// stay set). Probability goes as its low 32 bits.
int jGamble(ThInst hInst, const std::string& JackpotName, const std::string& ClientIP, int16_t ForceWinLoose,
            int64_t Probability, int64_t& WinCents, std::string& ResultDescription);
int jOnOff(ThInst hInst, const std::string& JackpotName, int16_t Enabled, std::string& ResultDescription);
int jReset(ThInst hInst, const std::string& JackpotName, std::string& ResultDescription);
int jSetToValue(ThInst hInst, const std::string& JackpotName, int ToValueCents, std::string& ResultDescription);

// ---- table queries (synchronous, 3000 ms) ----
// Outputs are written only on success. The codes differ per call:
//                      link down  queue full  no answer  fault  exception
// IsDoubleZero,           -2         -5          -3        -4      -6
// GetVideoStreamInfo
// GetParam            (not tested)   -2          -3        -4      -1
// GetStakes           (not tested)   -2          -3        -4      -1
// 1 when the wheel has a double zero, else 0.
int IsDoubleZero(ThInst hInst);
// 0 with both stream locations.
int GetVideoStreamInfo(ThInst hInst, std::string& outVideoURL, std::string& outAudioURL);
// The controller's int when it answers one (outParam untouched), else 0 with
// its text in outParam.
int GetParam(ThInst hInst, const std::string& paramName, std::string& outParam);
// Appends every stake that parses to stakesOut (not emptied first); one that
// does not is reported on standard output and skipped. -4 also for a reply
// that is not an array.
int GetStakes(ThInst hInst, std::list<TRouletteStake>& stakesOut);

}  // namespace dvclientdrv
