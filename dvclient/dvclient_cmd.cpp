// The command queue's side of the client thread (the command state), the two
// ways a call uses the queue, and the game-control and mechanics commands.

#include "dvclient/dvclient_cmd.h"

#include <SDL_timer.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "dvclient/TRpcCommand.h"
#include "dvclient/dvclient_drv_l.h"
#include "velk-sdl2/MyUtilsTime.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/logman.h"

namespace dvclientdrv {
namespace {

using velk_sdl2::TMutexLock;

Uint64 Now() { return velk_sdl2::GetClock().GetTicks(); }

// Lives from entering the command state until leaving it, so retries of one command share a single
// start time. WatchDog is the tick of that entry, not of the moment the command was queued: time
// spent waiting in the queue doesn't count against it.
struct TCommandStateData : TStateDataBase {
    explicit TCommandStateData(Uint64 now) : WatchDog(now) {}
    Uint64 WatchDog;
};

// A command ready to queue; throws on a failed allocation.
std::shared_ptr<TRpcCommand> MakeCommand(const std::string& method, const TRpcValue& input, bool deleteAfterExecute,
                                         double attemptSeconds) {
    auto command = std::make_shared<TRpcCommand>();
    command->SetProcedureName(method);
    command->SetInputValue(input);
    command->SetDeleteAfterExecute(deleteAfterExecute);
    // Zero or a negative value leaves the command's own timeout in place.
    if (attemptSeconds > 0) command->SetTimeoutSeconds(attemptSeconds);
    return command;
}

// Numbers go as XML-RPC ints: their low 32 bits, sign included.
int Wire(int64_t value) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// Even a single parameter travels inside an array: Ints({5}) gives an array of one element. Values
// are widened to int64_t first, so a uint32_t argument of 4294967295 gets here intact and leaves
// Wire as -1.
TRpcValue Ints(std::initializer_list<int64_t> values) {
    TRpcValue::Array out;
    for (int64_t value : values) out.emplace_back(Wire(value));
    return TRpcValue(std::move(out));
}

// The pointer carries no length, so the caller must provide 38 readable entries.
TRpcValue WinValues(const int64_t* values) {
    TRpcValue::Array out;
    out.reserve(38);
    for (std::size_t i = 0; i < 38; ++i) out.emplace_back(Wire(values[i]));
    return TRpcValue(std::move(out));
}

// Filled by position in the callers' braces, so the order of these fields is part of the contract:
// {-2, -6, -5, -1} makes a full queue -2 and a timeout -6.
struct TIntCodes {
    int QueueFull;
    int TimedOut;
    int Fault;
    int Exception;
};

// A synchronous call whose result is element 0 of the reply.
int SyncInt(ThInst hInst, const std::string& method, const TRpcValue& input, const TIntCodes& codes) {
    auto* p = static_cast<TMyData*>(hInst);
    // A null handle gives -1 whatever codes.Exception says.
    if (!p) return -1;
    try {
        TRpcValue reply;
        switch (CallSync(p, method, input, TSyncLimits{}, reply)) {
            case TCallEnd::QueueFull: return codes.QueueFull;
            case TCallEnd::TimedOut: return codes.TimedOut;
            case TCallEnd::Fault: return codes.Fault;
            case TCallEnd::Done: break;
        }
        // An empty array yields 0, the same as a real 0 from the controller. A reply that is no
        // array throws and ends as codes.Exception.
        return ReplyInt(reply, 0);
    } catch (...) {
        return codes.Exception;
    }
}

}  // namespace

// ---- the command state (client thread) ----
int stateExecuteRpcCommand(TMyData* p) {
    // Makes one attempt per visit. A negative result within the watchdog time keeps both the state
    // and the queue's front, so the next visit tries the same command again.
    if (!p) return -1;
    if (!p->pStateData) {
        p->PollTime = p->Timings.CommandPeriodMs;
        p->pStateData = std::make_unique<TCommandStateData>(Now());
    }
    auto& data = static_cast<TCommandStateData&>(*p->pStateData);
    std::shared_ptr<TRpcCommand> command;
    {
        // Held just long enough to copy the pointer. Execute can block on the network, and callers
        // must still be able to queue meanwhile.
        TMutexLock lock(p->pRpcCommandQueueMutex);
        if (p->RpcCommandQueue.empty()) {
            p->pStateData.reset();
            SetNextState(p, stateDulvikPoll);
            return 0;
        }
        command = p->RpcCommandQueue.front();
    }
    // Only the client thread removes commands, so the front is still this one
    // when the attempt is over.
    auto removeFront = [p] {
        TMutexLock lock(p->pRpcCommandQueueMutex);
        p->RpcCommandQueue.pop_front();
    };
    const int result = command->Execute(p->pXmlRpcClient.get());
    // Has to come before the watchdog branch: it records the failure text that LastFailureNote
    // adds to the log line there.
    NoteReply(p, command->GetProcedureName());
    if (result >= 0) {
        // Only a reply shows that the link works: a command failed for good
        // got none.
        if (command->WasExecuted()) p->ValidResponseTimestamp = Now();
        removeFront();
        p->pStateData.reset();
        SetNextState(p, stateDulvikPoll);
        return 0;
    }
    // Tested after a failed attempt, so a command gets at least one try before it is dropped.
    // WatchDog must be read before pStateData is reset, because data refers into that object.
    if (Now() - data.WatchDog > p->Timings.CommandWatchDogMs) {
        // A dropped command is no sign of a working link: the link watchdog
        // keeps counting, so a hanging wheel goes down on time whatever is
        // queued.
        p->pStateData.reset();
        velk_sdl2::logman::WriteLog(0, 0, "dvclient: command '%s' failed.%s", command->GetProcedureName().c_str(),
                                    LastFailureNote(p).c_str());
        removeFront();
        // Coming from stateDulvikPoll, PreviusState is the poll state and this returns to it.
        // SetPreviousState refuses when both states are equal; the explicit switch then keeps the
        // thread from staying here.
        if (SetPreviousState(p) != 0) SetNextState(p, stateDulvikPoll);
    }
    return 0;
}

// Takes no lock, since FreeRecord calls it after destroying the queue's mutex. Both threads must
// have ended, or never have started.
void FreeQueuedCommands(TMyData* p) {
    if (!p) return;
    p->RpcCommandQueue.clear();
}

// ---- the two ways of calling ----
int QueueCommand(ThInst hInst, const std::string& method, const TRpcValue& input, int queueFullCode) {
    auto* p = static_cast<TMyData*>(hInst);
    if (!p) return -1;
    try {
        TMutexLock lock(p->pRpcCommandQueueMutex);
        // Checked under the same lock as the push, so callers racing each other can't exceed the
        // limit: with 99 queued one more gets in, with 100 it is refused.
        if (p->RpcCommandQueue.size() >= kMaxQueuedCommands) return queueFullCode;
        p->RpcCommandQueue.push_back(MakeCommand(method, input, true, p->Timings.CommandAttemptS));
        // Means queued, not sent: a later failure shows up in the log, not in this return value.
        return 0;
    } catch (...) {
        return -1;
    }
}

// Must not run on the client thread, which is the one that executes the queue: the call would wait
// for itself until the limit. It doesn't check p and can throw on a failed allocation, so callers
// handle both.
TCallEnd CallSync(TMyData* p, const std::string& method, const TRpcValue& input, const TSyncLimits& limits,
                  TRpcValue& reply) {
    std::shared_ptr<TRpcCommand> command;
    {
        TMutexLock lock(p->pRpcCommandQueueMutex);
        if (p->RpcCommandQueue.size() >= kMaxQueuedCommands) return TCallEnd::QueueFull;
        command = MakeCommand(method, input, false,
                              limits.AttemptSeconds > 0 ? limits.AttemptSeconds : p->Timings.CommandAttemptS);
        // The queue and this function share ownership, so the command and its reply stay valid
        // here after the client thread has removed it from the queue.
        p->RpcCommandQueue.push_back(command);
    }
    const Uint64 start = Now();
    for (;;) {
        // The time is read before the flags: a reply seen now came back no
        // later than this reading, so none is taken after the limit.
        const Uint64 now = Now();
        if (command->WasExecuted()) break;
        // The limit is exclusive: at 3000 ms, an elapsed 3000 still waits and 3001 gives up. A
        // command that failed for good ends the wait early with the same code as a timeout.
        if (now - start > limits.LimitMs || command->IsFault()) {
            // Nobody reads the reply now; the queue frees the command.
            command->GiveUp();
            // Doesn't prove that the controller did nothing, as an attempt may already be under
            // way.
            return TCallEnd::TimedOut;
        }
        SDL_Delay(limits.PollMs);
    }
    // A fault reply also counts as executed, so it leaves the loop by the break and is told apart
    // here.
    return command->GetResult(&reply) == 0 ? TCallEnd::Done : TCallEnd::Fault;
}

int ReplyInt(const TRpcValue& reply, std::size_t i) {
    if (!reply.IsArray()) throw std::runtime_error("reply is not an array");
    // A missing element reads as 0, while a reply of the wrong shape throws; callers need a catch.
    if (i >= reply.size()) return 0;
    return reply.AsArray()[i].AsInt();
}

std::string ReplyText(const TRpcValue& reply, std::size_t i) {
    if (!reply.IsArray()) throw std::runtime_error("reply is not an array");
    if (i >= reply.size()) return {};
    return reply.AsArray()[i].AsString();
}

// ---- game control and mechanics ----
int GameStart(ThInst h) { return QueueCommand(h, "GameStart", TRpcValue()); }
// The string is the name the controller receives and may differ from the function's, as here;
// renaming the function must leave it alone.
int PauseGame(ThInst h) { return QueueCommand(h, "PauseSA", TRpcValue()); }
int ResumeGame(ThInst h) { return QueueCommand(h, "ResumeSA", TRpcValue()); }
int ContinueGame(ThInst h, int Level) { return SyncInt(h, "GameContinue", Ints({Level}), {-2, -6, -5, -1}); }
int RestartGame(ThInst h) { return QueueCommand(h, "RestartGame", TRpcValue()); }
int ResetGame(ThInst h) { return QueueCommand(h, "ResetSA", TRpcValue()); }
int SetNextPhase(ThInst h, int PhaseNumber) { return QueueCommand(h, "SetNextPhase", Ints({PhaseNumber})); }
int SetAfterGameFinishState(ThInst h, int PhaseIndex) {
    return QueueCommand(h, "SetAfterGameFinishState", Ints({PhaseIndex}));
}
int FinishGame(ThInst h, int WinNumberToFinishWith) {
    return QueueCommand(h, "FinishGame", Ints({WinNumberToFinishWith}));
}
int GenerateStationEvent(ThInst h, TStationEvent Code, uint32_t EventData) {
    // EventData keeps its 32 bits but may arrive negative: 4294967295 goes as -1.
    return QueueCommand(h, "GenerateStationEvent", Ints({Code, EventData}));
}
int SetBetCreditStatus(ThInst h, bool BetPlaced, bool CreditOnTable) {
    // Queues a command of its own and leaves the flags that PollStatus sends with the status
    // request untouched.
    return QueueCommand(h, "SetBetCreditStatus", Ints({BetPlaced ? 1 : 0, CreditOnTable ? 1 : 0}));
}
int OpenCylinderCover(ThInst h) { return QueueCommand(h, "OpenCylinder", TRpcValue()); }
int CloseCylinderCover(ThInst h) { return QueueCommand(h, "CloseCylinder", TRpcValue()); }
int StopCylinderCover(ThInst h) { return QueueCommand(h, "StopCylinderDoor", TRpcValue()); }
int RaiseDrum(ThInst h) { return QueueCommand(h, "RaiseDrum", TRpcValue()); }
int Blow(ThInst h, uint32_t BlowForMs, int16_t StartAtWinNumber) {
    return QueueCommand(h, "StartBlow", Ints({BlowForMs, StartAtWinNumber}));
}
int SetMotorSpeed(ThInst h, uint16_t ToSpeed, int16_t StartAtWinNumber) {
    return QueueCommand(h, "SetMotorSpeed", Ints({ToSpeed, StartAtWinNumber}));
}
int SetMotorSpeedRegister(ThInst h, uint8_t SpeedRegisterValue, int16_t StartAtWinNumber) {
    return QueueCommand(h, "SetMotorSpeedRaw", Ints({SpeedRegisterValue, StartAtWinNumber}));
}

int IncrementGlobalMecanicalCounter(ThInst h, int CounterIndex, uint32_t Counts, bool WaitForResponse) {
    if (!h) return -1;
    // Comes after the null test and before the link test: a zero count succeeds even while the
    // link is down.
    if (Counts == 0) return 0;
    if (!IsServerCommunicationOK(h)) return -3;
    const TRpcValue input = Ints({CounterIndex, Counts});
    if (!WaitForResponse) return QueueCommand(h, "IncCounters", input);
    // A timeout is -4 here but -6 in ContinueGame, so the two code lists can't be swapped.
    return SyncInt(h, "IncCounters", input, {-2, -4, -5, -1});
}

int ReverseSync(ThInst h, int Time_ms) { return QueueCommand(h, "ReverseSync", Ints({Time_ms})); }

int RegisterWinValues(ThInst h, const int64_t* Values) {
    if (!h || !Values) return -1;
    // The array is built before QueueCommand enters its own try, so a failed allocation has to be
    // caught here.
    try {
        return QueueCommand(h, "RegisterWinValues", WinValues(Values));
    } catch (...) {
        return -1;
    }
}

int RegisterMultipleWinValues(ThInst h, const std::vector<TWinValues>& Values) {
    if (!h) return -1;
    if (Values.empty()) return 0;
    try {
        TRpcValue::Array entries;
        // Each table becomes a nested array: two tables give two arrays of 38 numbers, sent as one
        // command that takes one place in the queue.
        for (const TWinValues& entry : Values) entries.push_back(WinValues(entry.data()));
        return QueueCommand(h, "RegisterMultipleWinValues", TRpcValue(std::move(entries)));
    } catch (...) {
        return -1;
    }
}

}  // namespace dvclientdrv
