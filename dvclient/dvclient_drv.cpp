// The connection's lifetime and its client thread: Init, Destroy, the state
// machine that polls the controller and notices a lost link, and the guard
// thread that watches the client thread.

#include "dvclient/dvclient_drv.h"

#include <SDL_events.h>
#include <SDL_timer.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "common/Logger.h"
#include "dvclient/LogCategoryLogDulvik.h"
#include "dvclient/dvclient_drv_l.h"
#include "dvserver/RPC_Status.h"
#include "velk-sdl2/MyUtilsTime.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/logman.h"

#define DV_LOG(p, level, format, ...) \
    LOGS_LOG(logs::LogDulvik, level, "[%s:%d]: " format, (p)->RpcSrvIP.c_str(), (p)->Port, ##__VA_ARGS__)

namespace dvclientdrv {
namespace {

using velk_sdl2::TMutexLock;

constexpr std::size_t kMaxFaultTextBytes = 200;
constexpr Uint32 kGuardCheckMs = 3000;
constexpr Uint32 kGuardAfterStallMs = 10000;
constexpr Uint32 kGuardSliceMs = 50;       // the guard's sleeps watch its quit flag this often
constexpr Uint32 kMaxIdleMs = 100;         // longest idle wait of the client thread

Uint64 Now() { return velk_sdl2::GetClock().GetTicks(); }

void WriteFileLog(velk_sdl2::TLogType type, const char* text) { velk_sdl2::logman::WriteLog(type, std::string(text)); }

struct TInitStateData : TStateDataBase {};

struct TPollStateData : TStateDataBase {
    uint32_t GamePollTime = 0;
    uint32_t DelayTime = 0;
    uint32_t CylinderPollTime = 0;
    bool isCreditOnTable = false;
    bool isBetPlaced = false;
};

struct TCommErrorStateData : TStateDataBase {
    explicit TCommErrorStateData(Uint64 now) : SummaryStart(now) {}
    short SequentialValidResponseCounter = 0;
    // The console tells each change of the probes' outcome, and sums the
    // rest up once per LinkDownSummaryMs.
    int LastProbeOk = -1;  // -1 before the first probe
    Uint64 SummaryStart;
    int Probes = 0;
    int ProbesFailed = 0;
};

void CopySettings(TMyData* p, TPollStateData& data) {
    TMutexLock lock(p->pExportedDataMutex);
    data.GamePollTime = p->pExportedData->GamePollTime;
    data.DelayTime = p->pExportedData->DelayTime;
    data.CylinderPollTime = p->pExportedData->CylinderPollTime;
}

void SetCommunicationOK(TMyData* p, bool ok) {
    TMutexLock lock(p->pExportedDataMutex);
    p->pExportedData->ServerCommunicationOK = ok;
}

// One named action per door bit that changed, in bit order.
void RaiseDoorActions(uint8_t before, uint8_t after) {
    static constexpr const char* kActions[4][2] = {{"doorCloseCoupola", "doorOpenCoupola"},
                                                   {"doorCloseBig", "doorOpenBig"},
                                                   {"doorCloseSmall", "doorOpenSmall"},
                                                   {"doorCloseLogic", "doorOpenLogic"}};
    velk_sdl2::TApplication* app = velk_sdl2::pApp.load();
    if (!app || before == after) return;
    for (int bit = 0; bit < 4; ++bit) {
        const bool was = before & (1u << bit);
        const bool is = after & (1u << bit);
        if (was != is) app->GenerateAction(kActions[bit][is ? 1 : 0], nullptr, velk_sdl2::ACTION_ANY);
    }
}

// A fresh transport; null (after the console line) when it cannot be made.
bool MakeClient(TMyData* p) {
    try {
        p->pXmlRpcClient = std::make_unique<TXmlRpcClient>(p->RpcSrvIP, p->Port);
        return true;
    } catch (...) {
        p->pXmlRpcClient.reset();
        DV_LOG(p, Error, "FAILED");
        return false;
    }
}

// Sends "GetGameState" (params: the flags, or invalid for a probe) and notes
// how it ended. True for a reply that counts: complete, no fault, and an
// array; a reply of another shape is refused like a fault.
bool RequestStatus(TMyData* p, const TRpcValue& params, TRpcValue& reply) {
    const bool answered = p->pXmlRpcClient->execute("GetGameState", params, reply, p->Timings.RequestTimeoutS) ==
                          TXmlRpcClient::TResult::Ok;
    const std::optional<std::string> refused = answered ? BadStatusReply(reply) : std::nullopt;
    NoteReply(p, "GetGameState", refused.value_or(std::string()));
    return answered && !refused;
}

void PollStatus(TMyData* p, TPollStateData& data) {
    {
        // The flags go out with this request and are spent whatever its outcome.
        TMutexLock lock(p->pExportedDataMutex);
        data.isCreditOnTable = p->pExportedData->isCreditOnTable;
        data.isBetPlaced = p->pExportedData->isBetPlaced;
        p->pExportedData->isCreditOnTable = false;
        p->pExportedData->isBetPlaced = false;
    }
    TRpcValue reply;
    if (!RequestStatus(p, TRpcValue(StatusRequestFlags(data.isCreditOnTable, data.isBetPlaced)), reply)) return;
    const Uint64 now = Now();
    p->ValidResponseTimestamp = now;
    uint8_t doorsBefore, doorsAfter;
    {
        TMutexLock lock(p->pGameStatusMutex);
        doorsBefore = p->pGameStatus->DoorStatusByte;
    }
    ApplyStatusReply(p, reply, now, data.DelayTime);
    {
        TMutexLock lock(p->pGameStatusMutex);
        doorsAfter = p->pGameStatus->DoorStatusByte;
    }
    RaiseDoorActions(doorsBefore, doorsAfter);
    CopySettings(p, data);
    TMutexLock lock(p->pExportedDataMutex);
    p->pExportedData->ServerCommunicationOK = true;
    p->pExportedData->GameStatusResponseSize = static_cast<uint32_t>(reply.size());
}

void PollCylinder(TMyData* p, TPollStateData& data) {
    TRpcValue reply;
    const auto result = p->pXmlRpcClient->execute("GetCylinderState", TRpcValue(), reply, p->Timings.RequestTimeoutS);
    NoteReply(p, "GetCylinderState");
    if (result != TXmlRpcClient::TResult::Ok) {
        WriteFileLog(0, "dvclient: XMLRPC GetCylinderState() request failed.");
        return;
    }
    p->ValidResponseTimestamp = Now();
    handleCylinderUpdate(p, reply);
    CopySettings(p, data);
    SetCommunicationOK(p, true);
}

// Sleeps up to ms in short slices; true when the guard was asked to quit.
bool GuardSleep(TMyData* p, Uint32 ms) {
    for (Uint32 slept = 0;; slept += kGuardSliceMs) {
        {
            TMutexLock lock(p->pQuitGuardThreadMutex);
            if (p->QuitGuardThread) return true;
        }
        if (slept >= ms) return false;
        SDL_Delay(kGuardSliceMs);
    }
}

int ClientThreadEntry(void* hInst) { return MainInThreadDvCli(hInst); }
int GuardThreadEntry(void* hInst) { return MainGuardThread(hInst); }

void FreeRecord(TMyData* p) {
    for (SDL_mutex* mutex : {p->pQuitGuardThreadMutex, p->pRpcCommandQueueMutex, p->pGameStatusMutex,
                             p->pCylinderStatusMutex, p->pExportedDataMutex})
        if (mutex) SDL_DestroyMutex(mutex);
    FreeQueuedCommands(p);
    delete p;
}

}  // namespace

void SetNextState(TMyData* pMyData, TpSAFunction pNextStateFunction) {
    if (!pMyData || !pNextStateFunction) return;
    pMyData->PreviusState = pMyData->NextState;
    pMyData->NextState = pNextStateFunction;
}

int SetPreviousState(TMyData* pMyData) {
    if (!pMyData || pMyData->NextState == pMyData->PreviusState) return -1;
    pMyData->NextState = pMyData->PreviusState;
    return 0;
}

int stateInit(TMyData* p) {
    if (!p) return -1;
    if (!p->pStateData) {
        p->PollTime = p->Timings.InitPeriodMs;
        p->pStateData = std::make_unique<TInitStateData>();
    }
    DV_LOG(p, Normal, "Connecting...");
    if (!p->pXmlRpcClient && !MakeClient(p)) {
        p->ValidResponseTimestamp = Now();
        return -1;
    }
    DV_LOG(p, Normal, "OK!");
    p->pStateData.reset();
    SetNextState(p, stateDulvikPoll);
    p->ValidResponseTimestamp = Now();
    return 0;
}

int stateDulvikPoll(TMyData* p) {
    if (!p) return -1;
    if (!p->pStateData) {
        p->PollTime = p->Timings.PollPeriodMs;
        p->pStateData = std::make_unique<TPollStateData>();
        p->LastGameStatusPollTime = p->LastCylinderPollTime = 0;
    }
    auto& data = static_cast<TPollStateData&>(*p->pStateData);
    CopySettings(p, data);

    if (data.GamePollTime != 0 && MyUtils::IsTime(p->LastGameStatusPollTime, data.GamePollTime)) PollStatus(p, data);
    if (data.CylinderPollTime != 0 && MyUtils::IsTime(p->LastCylinderPollTime, data.CylinderPollTime))
        PollCylinder(p, data);
    // A connection that polls nothing is never declared down.
    if (data.GamePollTime == 0 && data.CylinderPollTime == 0) p->ValidResponseTimestamp = Now();

    // Queued commands go out between two polls, one per visit of the
    // command state.
    bool commandsQueued;
    {
        TMutexLock lock(p->pRpcCommandQueueMutex);
        commandsQueued = !p->RpcCommandQueue.empty();
    }
    if (commandsQueued) {
        p->pStateData.reset();
        SetNextState(p, stateExecuteRpcCommand);
    }
    return 0;
}

int stateCommunicationError(TMyData* p) {
    if (!p) return -1;
    const TLinkTimings& timings = p->Timings;
    if (!p->pStateData) {
        WriteFileLog(0, "dvclient: Communication error!");
        p->PollTime = timings.ProbeFailedPeriodMs;
        p->pStateData = std::make_unique<TCommErrorStateData>(Now());
        SetCommunicationOK(p, false);
        TMutexLock lock(p->pGameStatusMutex);
        p->pGameStatus->GamePhase = 71;
        return 0;
    }
    auto& data = static_cast<TCommErrorStateData&>(*p->pStateData);
    p->ValidResponseTimestamp = Now();
    p->pXmlRpcClient.reset();
    if (!MakeClient(p)) return -1;

    TRpcValue reply;
    const bool ok = RequestStatus(p, TRpcValue(), reply);
    // A dead wheel is probed all day: its lines come when the outcome
    // changes, and as one summary per period in between.
    const bool changed = data.LastProbeOk != (ok ? 1 : 0);
    data.LastProbeOk = ok ? 1 : 0;
    if (changed) {
        DV_LOG(p, Normal, "Connecting...");
        DV_LOG(p, Debug, "OK, Trying to communicate...");
    }
    if (ok) {
        p->PollTime = timings.ProbeOkPeriodMs;
        ++data.SequentialValidResponseCounter;
        p->CommunicationErrorCount = 0;
        if (changed) DV_LOG(p, Debug, "%d. response ok.", data.SequentialValidResponseCounter);
    } else {
        p->PollTime = timings.ProbeFailedPeriodMs;
        data.SequentialValidResponseCounter = 0;
        if (changed) DV_LOG(p, Error, "Error");
        ++p->CommunicationErrorCount;
        ++data.ProbesFailed;
    }
    ++data.Probes;
    const Uint64 now = Now();
    if (now - data.SummaryStart >= timings.LinkDownSummaryMs) {
        if (data.ProbesFailed > 0)
            DV_LOG(p, Warning, "Link down: %d of %d probes failed in the last %u s", data.ProbesFailed, data.Probes,
                   static_cast<unsigned>((now - data.SummaryStart) / 1000));
        data.SummaryStart = now;
        data.Probes = data.ProbesFailed = 0;
    }

    if (data.SequentialValidResponseCounter > timings.ProbesToRecover) {
        p->ValidResponseTimestamp = Now();
        p->PollTime = timings.RecoveredPeriodMs;
        WriteFileLog(0, "dvclient: Communication OK!");
        SetCommunicationOK(p, true);
        p->pStateData.reset();
        SetNextState(p, stateDulvikPoll);
    }
    return 0;
}

void NoteReply(TMyData* p, const std::string& method, const std::string& refused) {
    if (!p || !p->pXmlRpcClient) return;
    const TXmlRpcClient& client = *p->pXmlRpcClient;
    std::string failure;
    switch (client.LastResult()) {
        case TXmlRpcClient::TResult::Ok:
            if (refused.empty()) {
                p->LoggedFault.clear();
                WriteLeftOutLines(p);
                return;
            }
            failure = refused;
            break;
        case TXmlRpcClient::TResult::NoReply:
            p->LastFailure = "no reply";
            WriteLeftOutLines(p);
            return;
        case TXmlRpcClient::TResult::Fault:
            // The peer's text, cut to a line's worth.
            failure = "fault " + std::to_string(client.LastFaultCode()) + ": " +
                      client.LastFaultText().substr(0, kMaxFaultTextBytes);
            break;
    }
    p->LastFailure = failure;
    // The same failure again and again (a poll four times a second) is one
    // line; failures that change all the time are bounded by the budget.
    const std::string fault = method + " " + failure;
    if (fault != p->LoggedFault) {
        p->LoggedFault = fault;
        if (p->LineBudget.Admit("dvclient: '" + method + "' answered"))
            velk_sdl2::logman::WriteLog(0, 0, "dvclient: '%s' answered with %s", method.c_str(), failure.c_str());
    }
    WriteLeftOutLines(p);
}

void WriteLeftOutLines(TMyData* p) {
    if (!p) return;
    for (const std::string& line : p->LineBudget.TakeLeftOutLines())
        velk_sdl2::logman::WriteLog(0, 0, "%s", line.c_str());
}

std::string LastFailureNote(const TMyData* p) {
    return p && !p->LastFailure.empty() ? " (last reply: " + p->LastFailure + ")" : std::string();
}

int MainInThreadDvCli(void* hInst) {
    auto* p = static_cast<TMyData*>(hInst);
    if (!p) return -1;
    p->ValidResponseTimestamp = Now();
    Uint64 lastRun = Now();
    for (bool first = true;; first = false) {
        {
            std::lock_guard<velk_sdl2::TMonotonicCondition> lock(p->QuitThreadCondition);
            // Idle until the current state is due (the time test wants
            // strictly more than PollTime, so a tick more): waking every
            // millisecond to ask would cost a large share of a core per
            // connection. Destroy wakes the wait at once.
            const Uint64 since = Now() - lastRun;
            const Uint32 due = p->PollTime >= since ? static_cast<Uint32>(p->PollTime - since + 2) : 1;
            if (!first && !p->QuitThread) p->QuitThreadCondition.WaitFor(std::min(due, kMaxIdleMs));
            if (p->QuitThread) return 0;
            p->SAThreadRunning = true;
        }
        try {
            if (MyUtils::IsTime(lastRun, p->PollTime)) {
                if (p->NextState) p->NextState(p);
                if (Now() - p->ValidResponseTimestamp > p->Timings.LinkTimeoutMs &&
                    p->NextState != stateCommunicationError) {
                    p->pStateData.reset();
                    WriteFileLog(0, ("dvclient main Timeout occoured" + LastFailureNote(p)).c_str());
                    SetNextState(p, stateCommunicationError);
                }
            }
        } catch (...) {
            // A failed step is dropped; the loop goes on.
        }
    }
}

int MainGuardThread(void* hInst) {
    auto* p = static_cast<TMyData*>(hInst);
    if (!p) return -1;
    if (GuardSleep(p, kGuardCheckMs)) return 0;
    for (;;) {
        bool stalled;
        {
            std::lock_guard<velk_sdl2::TMonotonicCondition> lock(p->QuitThreadCondition);
            stalled = !p->SAThreadRunning && IsServerCommunicationOK(p);
            if (!stalled) p->SAThreadRunning = false;
        }
        if (stalled) {
            // Swapping the locks under a thread that may hold them, or starting
            // a second client thread on the same record, would corrupt it:
            // the stall is reported and the thread left to finish its step.
            WriteFileLog(3332, "dvclient_drv: ERROR: SA Thread stalled - cannot restart SA thread.");
            DV_LOG(p, Error, "SA Thread stalled - cannot restart SA thread");
            if (GuardSleep(p, kGuardAfterStallMs)) return 0;
        } else if (GuardSleep(p, kGuardCheckMs)) {
            return 0;
        }
    }
}

ThInst Init(const char* RpcSrvIP, int Port, bool LoadGuardThread) {
    return TestHook_Init(RpcSrvIP, Port, LoadGuardThread, TLinkTimings{});
}

ThInst TestHook_Init(const char* RpcSrvIP, int Port, bool LoadGuardThread, const TLinkTimings& timings) {
    if (!RpcSrvIP || Port <= 1023) return nullptr;
    TMyData* p = nullptr;
    try {
        p = new TMyData();
        p->Timings = timings;
        p->LineBudget = velk_sdl2::TLineBudget(timings.Lines);
        p->NextState = stateInit;
        p->RpcSrvIP = RpcSrvIP;
        p->Port = Port;
        p->PollTime = 100;
        p->pRpcCommandQueueMutex = SDL_CreateMutex();
        p->pGameStatus = std::make_unique<TGameStatus>();
        p->pGameStatusMutex = SDL_CreateMutex();
        p->pCylinderStatus = std::make_unique<TCylinderStatus>();
        p->pCylinderStatusMutex = SDL_CreateMutex();
        p->pExportedData = std::make_unique<TExportedData>();
        p->pExportedDataMutex = SDL_CreateMutex();
        if (LoadGuardThread) p->pQuitGuardThreadMutex = SDL_CreateMutex();
        if (!p->pRpcCommandQueueMutex || !p->pGameStatusMutex || !p->pCylinderStatusMutex ||
            !p->pExportedDataMutex || (LoadGuardThread && !p->pQuitGuardThreadMutex)) {
            FreeRecord(p);
            return nullptr;
        }
    } catch (...) {
        if (p) FreeRecord(p);
        return nullptr;
    }

    // Set before either thread can look at it.
    p->SAThreadRunning = true;
    p->pSAThread = SDL_CreateThread(ClientThreadEntry, "dvclient:Main", p);
    if (p->pSAThread) DV_LOG(p, Important, "Thread started");
    else DV_LOG(p, Error, "Error creating thread");

    if (LoadGuardThread) {
        p->pGuardThread = SDL_CreateThread(GuardThreadEntry, "dvclient:Guard", p);
        if (p->pGuardThread) DV_LOG(p, Important, "Guard Thread started");
        else DV_LOG(p, Error, "Error creating guard thread");
    } else {
        DV_LOG(p, Normal, "Guard Thread disabled in configuration");
    }
    return p;
}

void Destroy(ThInst hInst) {
    auto* p = static_cast<TMyData*>(hInst);
    if (!p) return;
    try {
        if (p->pGuardThread) {
            DV_LOG(p, Normal, "Waiting for guard thread to finish");
            {
                TMutexLock lock(p->pQuitGuardThreadMutex);
                p->QuitGuardThread = true;
            }
            SDL_WaitThread(p->pGuardThread, nullptr);
            p->pGuardThread = nullptr;
            DV_LOG(p, Normal, "Guard thread terminated");
        }
        DV_LOG(p, Normal, "Waiting for main thread to finish");
        {
            std::lock_guard<velk_sdl2::TMonotonicCondition> lock(p->QuitThreadCondition);
            p->QuitThread = true;
            p->QuitThreadCondition.Signal();
        }
        if (p->pSAThread) SDL_WaitThread(p->pSAThread, nullptr);
        p->pSAThread = nullptr;
        DV_LOG(p, Normal, "Main thread terminated");
        FreeRecord(p);
    } catch (...) {
    }
}

int PostSDLEvent(int UserCode, void* pUserData1, void* pUserData2) {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    event.user.code = UserCode;
    event.user.data1 = pUserData1;
    event.user.data2 = pUserData2;
    return SDL_PushEvent(&event);
}

}  // namespace dvclientdrv
