#pragma once
// The private records of a wheel controller connection and the client
// thread's states. Only the wheel client's own sources and its tests use
// this header.

#include <SDL_mutex.h>
#include <SDL_stdinc.h>
#include <SDL_thread.h>

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dvclient/TRouletteStake.h"
#include "dvclient/TRpcValue.h"
#include "dvclient/TXmlRpcClient.h"
#include "dvclient/dvclient_drv.h"
#include "velk-sdl2/TLineBudget.h"
#include "velk-sdl2/TMonotonicCondition.h"

namespace dvclientdrv {

class TRpcCommand;  // a queued controller command, shared by the queue and a waiting caller
struct TMyData;

// A state of the client thread: 0 done, -1 for a null record or a failed step.
using TpSAFunction = int (*)(TMyData* pMyData);

// The last reported game status (guarded by TMyData::pGameStatusMutex).
struct TGameStatus {
    short GamePhase = 72;  // 72: no report yet; 71: link down
    int GamePhaseSubId = -1;
    short TimeLeft = 0;
    int TimeLeftMs = 0;
    uint64_t GameID = 0;
    short WinNumber = -1;
    int FullGameTimeWas = 0;
    int FullBetTimeWas = 0;
    short TimeLeftPercent = 100;
    uint8_t DoorStatusByte = 0;
    int BallLapsCount = 0;
    int BlowTimeWas = 0;
    int IsWheelInPositionForScreenshoot = 0;
    int JackpotLuckyNumber = 0;
    std::array<int64_t, 4> JackpotPotValue{};
    std::array<int64_t, 4> JackpotReloadPotValue{};
    std::array<std::string, 4> JackpotStatus{"NO_DATA", "NO_DATA", "NO_DATA", "NO_DATA"};
    int IsJackpotGame = -1;
    int IsBonusSpinGame = 0;
    int BonusSuggestedMultiplicatorPercent = 100;
    int FreeSpinInNextGame = 0;
    int StartButtonPressedByOtherClient = 0;
    TRpcValue WinNumHistory{TRpcValue::Array{}};
    std::string VideoFilename;
    std::string VideoElapsedTime;
    std::string NextVideoFilename;
    int AfterGameFinishState = 20;

    bool operator==(const TGameStatus&) const = default;
};

// The last reported cylinder status (guarded by TMyData::pCylinderStatusMutex).
struct TCylinderStatus {
    uint8_t StatusByte = 255;
    uint8_t WinNumber = 255;
    uint8_t WheelSpeed = 0;
    uint8_t MotorSpeedRegister = 255;
    short CyclesInGame = 0;
    uint8_t ErrorCode = 255;
    uint8_t StatusByte2 = 255;
    uint8_t MotorSpeedIndex = 255;
    uint8_t CurrentSlot = 255;
    uint16_t SerialNumber = 0;  // only 8 bits of the element are kept
};

// Settings and flags exchanged with callers (guarded by pExportedDataMutex).
struct TExportedData {
    bool ServerCommunicationOK = false;
    uint32_t CylinderPollTime = 0;
    uint32_t GamePollTime = 250;
    uint32_t DelayTime = 0;
    uint32_t GameStatusResponseSize = 0;
    bool isCreditOnTable = false;
    bool isBetPlaced = false;
};

// Every period and time limit of a connection, with the shipped values. A
// connection keeps its own copy from Init on; tests make one with smaller
// values (TestHook_Init) and run the same code faster.
struct TLinkTimings {
    Uint32 LinkTimeoutMs = 5000;        // no sign of a working link for longer: link down
    double RequestTimeoutS = 1.0;       // status, cylinder and probe requests
    Uint32 InitPeriodMs = 2000;         // the first state's period
    Uint32 PollPeriodMs = 51;           // the polling state's period
    Uint32 ProbeFailedPeriodMs = 5000;  // link down: first probe, and after a bad one
    Uint32 ProbeOkPeriodMs = 200;       // link down: after a good probe
    Uint32 RecoveredPeriodMs = 50;      // the first turn after the link is back
    short ProbesToRecover = 10;         // more good probes in a row than this
    Uint32 CommandPeriodMs = 100;       // between two attempts of a command
    Uint32 CommandWatchDogMs = 3000;    // a command is dropped after a failed attempt past this
    double CommandAttemptS = 2.0;       // one attempt of a command, unless the call sets its own
    Uint32 LinkDownSummaryMs = 60000;   // link down: one line about the probes this often
    // Lines about what the wheel sends: this many of one kind per window,
    // then one line with the count of those left out.
    velk_sdl2::TLineBudget::TLimits Lines;
};

// The private data of the current state; null until the state first runs.
struct TStateDataBase {
    virtual ~TStateDataBase() = default;
};

// The connection record behind a ThInst. Not copyable: it owns threads,
// locks and the transport.
struct TMyData {
    struct StatusResponse {
        Uint64 Time;  // arrival, clock-seam ms
        TRpcValue Response;
    };

    TMyData() = default;
    TMyData(const TMyData&) = delete;
    TMyData& operator=(const TMyData&) = delete;

    // Constant after Init.
    std::string RpcSrvIP;
    int Port = 0;
    TLinkTimings Timings;

    // Client thread only.
    TpSAFunction NextState = nullptr;
    TpSAFunction PreviusState = nullptr;
    std::unique_ptr<TStateDataBase> pStateData;
    Uint32 PollTime = 100;
    Uint64 ValidResponseTimestamp = 0;
    Uint64 LastGameStatusPollTime = 0;
    Uint64 LastCylinderPollTime = 0;
    std::unique_ptr<TXmlRpcClient> pXmlRpcClient;
    int CommunicationErrorCount = 0;  // kept up to date, read by nobody
    std::string LastFailure;          // how the last failed request ended, for the log
    std::string LoggedFault;          // the fault last logged; cleared by a good reply
    // Lines about what the wheel sends are bounded whatever it sends: a bad
    // value once per game (the game it was last seen in and the values
    // already logged for it), and every kind of line through LineBudget.
    // Bad-value lines wait in BadValueLines until the status lock is released.
    uint64_t BadValuesGame = 0;
    std::set<std::string> BadValuesLogged;
    std::vector<std::string> BadValueLines;
    velk_sdl2::TLineBudget LineBudget;

    // Threads; QuitThread and SAThreadRunning under QuitThreadCondition's
    // lock, QuitGuardThread under pQuitGuardThreadMutex. The client thread
    // idles on QuitThreadCondition (monotonic: a wall clock set back does
    // not hold the poll) until its next state run is due or it is woken
    // (quit, or work for it).
    SDL_Thread* pSAThread = nullptr;
    bool QuitThread = false;
    bool SAThreadRunning = false;
    velk_sdl2::TMonotonicCondition QuitThreadCondition;
    SDL_Thread* pGuardThread = nullptr;
    bool QuitGuardThread = false;
    SDL_mutex* pQuitGuardThreadMutex = nullptr;

    // Under pRpcCommandQueueMutex: commands waiting to be sent, oldest first.
    // The front one stays queued while its attempt runs.
    std::deque<std::shared_ptr<TRpcCommand>> RpcCommandQueue;
    SDL_mutex* pRpcCommandQueueMutex = nullptr;

    // Under pGameStatusMutex: the status record and the replies kept back
    // while a delay is set.
    std::unique_ptr<TGameStatus> pGameStatus;
    std::deque<StatusResponse> StatusResponses;
    SDL_mutex* pGameStatusMutex = nullptr;

    // Under pCylinderStatusMutex.
    std::unique_ptr<TCylinderStatus> pCylinderStatus;
    SDL_mutex* pCylinderStatusMutex = nullptr;

    // Under pExportedDataMutex.
    std::unique_ptr<TExportedData> pExportedData;
    SDL_mutex* pExportedDataMutex = nullptr;
};

// ---- test hooks ----
// Init with timings of the test's own.
ThInst TestHook_Init(const char* RpcSrvIP, int Port, bool LoadGuardThread, const TLinkTimings& timings);

// ---- state machine (client thread) ----
void SetNextState(TMyData* pMyData, TpSAFunction pNextStateFunction);
int SetPreviousState(TMyData* pMyData);
int stateInit(TMyData* pMyData);
int stateDulvikPoll(TMyData* pMyData);
int stateCommunicationError(TMyData* pMyData);
int MainInThreadDvCli(void* hInst);
int MainGuardThread(void* hInst);

// ---- replies ----
// Notes how the transport's last call of method ended: a fault reply, or a
// complete reply that the caller refused (refused: how it is wrong), is
// logged with its text (the same one once until a good reply, within the
// line budget), and the failure is kept for the link-loss and
// dropped-command lines. Client thread only.
void NoteReply(TMyData* pMyData, const std::string& method, const std::string& refused = {});
// " (last reply: ...)" after a failed request, else nothing.
std::string LastFailureNote(const TMyData* pMyData);
// Writes the count lines of the line budget's windows that passed. Client
// thread only.
void WriteLeftOutLines(TMyData* pMyData);

// A value of a status reply that was not taken: its element's index and
// what its line says.
struct TBadValue {
    int Index;
    std::string What;
    bool operator==(const TBadValue&) const = default;
};
// Reads one status reply into status: a value its field cannot hold is not
// stored; phase and number are stored only as a pair of good values; a
// reply that is not an array changes nothing. Returns the values not taken.
// Touches nothing but its arguments: no lock, no log, no connection.
std::vector<TBadValue> ParseStatusReply(TGameStatus& status, const TRpcValue& reply);
// How a status reply is wrong as a whole ("a struct of 2 members (not an
// array)"); nothing for an array.
std::optional<std::string> BadStatusReply(const TRpcValue& reply);
// ParseStatusReply into the connection's status record; the caller holds
// pGameStatusMutex. Errors are swallowed. The lines about bad values wait
// in BadValueLines.
void handleStatusUpdate(TMyData* pMyData, const TRpcValue& reply);
// Applies a valid status reply that arrived at now: at once, or through
// StatusResponses when DelayTime is set. Takes pGameStatusMutex, and writes
// the lines about bad values after releasing it.
void ApplyStatusReply(TMyData* pMyData, const TRpcValue& reply, Uint64 now, uint32_t delayTime);
// Copies one cylinder reply into the cylinder record; takes pCylinderStatusMutex.
void handleCylinderUpdate(TMyData* pMyData, const TRpcValue& reply);

// ---- commands (dvclient_cmd.cpp, dvclient_scripts.cpp) ----
// The command state: one attempt of the front command per visit.
int stateExecuteRpcCommand(TMyData* pMyData);
// Drops every command still queued; only once the client thread ended.
void FreeQueuedCommands(TMyData* pMyData);

// Fire-and-forget: queues method with input and DeleteAfterExecute set.
// 0 queued, -1 null handle or exception, queueFullCode when full.
int QueueCommand(ThInst hInst, const std::string& method, const TRpcValue& input, int queueFullCode = -2);

// How a synchronous call waits.
struct TSyncLimits {
    Uint32 PollMs = 10;
    Uint32 LimitMs = 3000;          // from queuing; the test is strictly greater
    double AttemptSeconds = 0;      // 0: the connection's CommandAttemptS
};
enum class TCallEnd {
    Done,       // executed; reply holds the result
    QueueFull,  // nothing queued
    TimedOut,   // no answer within the limit, or failed for good
    Fault,      // the result could not be copied
};
// Queues the call and waits for it until limits.LimitMs has passed, whatever
// an attempt under way is doing; a command given up stays queued, is still
// sent and is freed when it leaves the queue. Throws only before queuing.
TCallEnd CallSync(TMyData* pMyData, const std::string& method, const TRpcValue& input, const TSyncLimits& limits,
                  TRpcValue& reply);
// Element i of an array reply: 0 or "" beyond the end; throws
// std::runtime_error for another type or a reply that is not an array.
int ReplyInt(const TRpcValue& reply, std::size_t i);
std::string ReplyText(const TRpcValue& reply, std::size_t i);

// Appends the stakes of a "GetStakes" reply array to stakesOut; an element
// that does not parse is reported on standard output and skipped.
void ParseStakes(const TRpcValue& reply, std::list<TRouletteStake>& stakesOut);

// The access code for the privileged calls.
std::string AccessCode();

// The shell command lines of SetFileParam and GetFileParam; nothing for
// input that is refused (see there).
std::optional<std::string> SetFileParamLine(const std::string& FileName, const std::string& ParamName,
                                            const std::string& NewValue, bool IsString,
                                            const std::string& PrependString, const std::string& AppendString);
std::optional<std::string> GetFileParamLine(const std::string& FileName, const std::string& ParamName, bool IsString,
                                            const std::string& ParseFields);

// The request parameter for the two one-shot flags.
inline int StatusRequestFlags(bool isCreditOnTable, bool isBetPlaced) {
    return (isCreditOnTable ? 2 : 0) + (isBetPlaced ? 1 : 0);
}

}  // namespace dvclientdrv
