// The two framework threads of TApplication: the main thread's start-up loop
// and paced main loop, and the draw thread with its exit path.

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

#include "common/Logger.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/TParamMan.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TXConnection.h"

namespace velk_sdl2 {

namespace {

Uint64 Now() { return GetClock().GetTicks(); }

// How long the draw thread lets a graceful shutdown finish the modules'
// close handshake before it takes the resources away regardless.
constexpr Uint32 kGracefulWaitMs = 5000;

// How often a main-thread wait wakes to pick up signals and write the log.
constexpr Uint32 kHandoverPollMs = 10;

// The exit status after the X server went away: a failure, for the
// supervisor that restarts the display.
constexpr int kDisplayLostExitStatus = 1;

// The ending's bounds run on the steady clock: SDL's tick count starts again
// at zero when the draw thread's exit path quits SDL, and a bound measured on
// it would then read as long past and end a teardown that is on time.
bool Past(std::chrono::steady_clock::time_point since, Uint32 boundMs) {
    return std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(boundMs);
}

// A crash is being reported on another thread: its report or its watchdog
// ends the process, this thread only keeps out of the way.
[[noreturn]] void WaitForCrashEnd() {
    for (;;) pause();
}

}  // namespace

void TApplication::ExecuteActionsAndTasks(bool threadSafe) {
    const Uint64 start = Now();
    ExecuteActions(threadSafe ? ACTION_THREAD_SAFE : ACTION_NORMAL);
    const Uint64 afterActions = Now();
    ActionDurationMs += static_cast<int>(afterActions - start);
    ProcessTasks(threadSafe ? TASK_THREAD_SAFE : TASK_NORMAL);
    TaskDurationMs += static_cast<int>(Now() - afterActions);
}

void TApplication::Handover(const std::function<void()>& change) {
    std::lock_guard<TMonotonicCondition> lock(mHandover);
    change();
    mHandover.Broadcast();
}

bool TApplication::WaitHandover(const std::function<bool()>& done, Uint32 timeoutMs) {
    std::lock_guard<TMonotonicCondition> lock(mHandover);
    if (timeoutMs != SDL_MUTEX_MAXWAIT) return mHandover.WaitFor(timeoutMs, done);
    while (!done()) mHandover.Wait();
    return true;
}

void TApplication::LookAtWallClock() {
    const Sint64 step = mWallClockWatch.Look();
    if (step == 0) return;
    WriteLog(LT_WARN, 0,
             std::string("the wall clock moved ") + (step < 0 ? "back " : "forward ") +
                 std::to_string(step < 0 ? -step : step) + " s");
}

void TApplication::StartupPass() {
    CheckSignalRecord();
    LookAtWallClock();
    ProcessActions();
    ExecuteActions(ACTION_THREAD_SAFE);
    ExecuteActions(ACTION_ASYNC);
    ProcessTasks(TASK_THREAD_SAFE);
    TParamMan::Poll();
    TLogManager::Poll();
}

int TApplication::Run() {
    advanceStatus();
    AppStartTicks = Now();
    Startup();
    for (;;) {
        {
            TMutexLock lock(mpMainMutex);
            StartupPass();
        }
        if (status() > APP_LOADING_2) break;
        WaitHandover([this] { return mStatusNow.load() > APP_LOADING_2; }, kHandoverPollMs);
    }
    if (pAppGUI)
        advanceStatus();
    else
        setStatus(APP_RUNNING);
    const int result = MainLoop();
    // Xlib keeps a lost display locked for the thread that met the loss (the
    // draw thread, gone now); libraries' exit-time destructors that touch the
    // display (GLX's) would wait for it for ever. Everything of ours was
    // destroyed on the way here.
    if (mDisplayLost || TXConnection::Lost()) EndProcessNow(EndingExitStatus(0));
    if (const int signum = mGracefulSignal) std::exit(signum);
    return result;
}

int TApplication::EndingExitStatus(int runResult) const {
    if (mGracefulSignal) return mGracefulSignal;
    if (mDisplayLostFirst) return kDisplayLostExitStatus;
    return runResult;
}

void TApplication::EndProcessNow(int status) {
    std::fflush(nullptr);
    _exit(status);
}

int TApplication::LoadGUI(void* data) {
    LOGS_LOG(logs::LogApp, Important, "========== MAIN THREAD: LoadGUI started ==========");
    GUI_LoadResult = -1;
    if (pAppGUI) {
        GUI_LoadData = data;
        advanceStatus();
        Handover([this] { mLoadRequested = true; });
        // The draw thread says when its Load returned; a signal meanwhile
        // only asks for a graceful end, which the main loop carries out,
        // unless a stopped X server holds the Load past the ending's bound.
        bool ending = false;
        std::chrono::steady_clock::time_point endingSince{};
        while (!WaitHandover([this] { return mLoadFinished || mDrawThreadEnded; }, kHandoverPollMs)) {
            CheckSignalRecord();
            TParamMan::Poll();
            TLogManager::Poll();
            if (!shuttingDown()) continue;
            if (!ending) {
                ending = true;
                endingSince = std::chrono::steady_clock::now();
            }
            if (Past(endingSince, kTeardownMs)) EndPastDeadline();
        }
        GUI_LoadData = nullptr;
    }
    LOGS_LOG(logs::LogApp, Important, "========== MAIN THREAD: LoadGUI completed ==========");
    return GUI_LoadResult;
}

// ---- The main loop ----

int TApplication::MainLoop() {
    const Sint64 passPeriod = 1000 / TargetFrequency.getCopy();
    Uint64 lastPassStart = 0;
    mLastLogicCall = mLastFrequencyUpdate = Now();
    mPassesSinceUpdate = 0;
    mShutdownBegun = false;
    int mainStatus = 0;
    Uint32 idleWait = 0;

    while (mainStatus == 0) {
        // Idle: wait for queued work (or the next due logic) without the
        // main mutex, instead of passing every period for nothing.
        if (idleWait > 0) mMainWake.WaitFor(idleWait);
        TMutexLock mainLock(mpMainMutex);
        CheckSignalRecord();
        Uint64 passStart = Now();
        if (status() == APP_RUNNING &&
            mLoopPacer.Pace(static_cast<Sint64>(passStart - lastPassStart), passPeriod, &NanoSleepMs))
            passStart = Now();
        lastPassStart = passStart;
        if (status() == APP_TERMINATE) break;
        // Posts made before this point are for work this pass reads.
        while (mMainWake.TryWait()) {
        }

        RunDurationMs = 0;
        TaskDurationMs = 0;
        ActionDurationMs = 0;
        ProcessActions();
        if (status() == APP_TERMINATE) break;

        bool leave = false;
        mainStatus = LogicSection(passStart, leave);
        if (leave || !ThreadSafeSection()) break;
        ++mPassesSinceUpdate;
        ++mPassTotal;
        idleWait = status() == APP_RUNNING ? IdleWaitMs(passPeriod) : 0;
    }
    return LeaveMainLoop(mainStatus);
}

Uint32 TApplication::IdleWaitMs(Sint64 passPeriod) {
    if (mLogicSkipped) return 0;
    const Uint64 sinceLogic = Now() - mLastLogicCall;
    Uint32 wait = std::min<Uint32>(kIdleWaitMs, sinceLogic >= mLogicInterval ? 0 : mLogicInterval - sinceLogic);
    wait = NextTaskDueIn(TASK_NORMAL, wait);
    wait = NextTaskDueIn(TASK_THREAD_SAFE, wait);
    return static_cast<Sint64>(wait) > passPeriod ? wait : 0;
}

int TApplication::LogicSection(Uint64& passStart, bool& leave) {
    // Logic that must not overlap a frame: only between two frames.
    TDrawMutexLock drawLock(this, TDrawMutexLock::TryTag{});
    mLogicSkipped = !drawLock.Held();
    mLogicWaiting = mLogicSkipped;
    if (mLogicSkipped) return 0;
    DrawDurationMs = 0;
    ExecuteDeferredMethods();
    if (status() == APP_TERMINATE) {
        leave = true;
        return 0;
    }
    int result = 0;
    try {
        if (pAppGUI) {
            if (!ComponentLogicCalled) {
                const Uint64 before = passStart;
                pAppGUI->mainLogic();
                passStart = Now();
                LogicDurationMs = static_cast<int>(passStart - before);
                ComponentLogicCalled = true;
            } else {
                LogicDurationMs = 0;
            }
            const double seconds = static_cast<double>(passStart - mLastFrequencyUpdate) * 0.001;
            if (seconds >= 1.0) {
                mLastFrequencyUpdate = passStart;
                mCurrentFreq = static_cast<int>(mPassesSinceUpdate / seconds);
                mPassesSinceUpdate = 0;
            }
        }
        if (passStart - mLastLogicCall >= mLogicInterval) {
            result = RunOnce();
            mLastLogicCall = passStart;
            RunDurationMs = static_cast<int>(Now() - passStart);
        }
        if (status() == APP_TERMINATE)
            leave = true;
        else
            ExecuteActionsAndTasks(false);
    } catch (const std::exception& e) {
        std::printf("Std exception: %s\n", e.what());
    } catch (...) {
        std::printf("Unknown exception\n");
    }
    return result;
}

bool TApplication::ThreadSafeSection() {
    // It may wait for the database: not under the status lock.
    if (status() == APP_SHUTTING_DOWN) BeforeModulesCloseOnce();
    // Under the status lock to the end of the pass.
    ScopedLock statusLock(mAppStatus);
    if (status() == APP_TERMINATE) return false;
    if (status() == APP_SHUTTING_DOWN) {
        if (!mShutdownBegun) {
            for (auto at = ModuleList.rbegin(); at != ModuleList.rend(); ++at) at->first->RequestClose();
            mShutdownBegun = true;
        } else {
            bool ready = true;
            for (auto at = ModuleList.rbegin(); at != ModuleList.rend(); ++at) {
                if (!at->first->ReadyToExit()) {
                    ready = false;
                    break;
                }
                at->first->Close();
            }
            if (ready && CanExit()) setStatus(APP_TERMINATE);
        }
    }
    ExecuteActionsAndTasks(true);
    ExecuteActions(ACTION_ASYNC);
    LookAtWallClock();
    const Uint64 pollStart = Now();
    TParamMan::Poll();
    const Uint64 afterParams = Now();
    ParamDurationMs = static_cast<int>(afterParams - pollStart);
    TLogManager::Poll();
    LogDurationMs = static_cast<int>(Now() - afterParams);
    return true;
}

int TApplication::LeaveMainLoop(int mainStatus) {
    // A loop ended by RunOnce alone would leave the draw thread drawing.
    if (status() < APP_SHUTTING_DOWN)
        terminate(DEFAULT, false);
    else if (status() < APP_TERMINATE)
        setStatus(APP_TERMINATE);
    // Waiters are released before anything is joined or destroyed: a module
    // may join a worker that waits for a deferred call.
    CloseDeferQueue();
    CloseModulesForEnding();
    Handover([this] { mMainLoopLeft = true; });
    int drawResult = 0;
    if (mpDrawThread) {
        const auto start = std::chrono::steady_clock::now();
        while (!WaitHandover([this] { return mDrawThreadEnded; }, kHandoverPollMs)) {
            if (Crashing()) WaitForCrashEnd();
            // A stopped X server holds the window's teardown for ever.
            if (Past(start, kTeardownMs)) EndPastDeadline();
        }
        SDL_WaitThread(mpDrawThread, &drawResult);
        mpDrawThread = nullptr;
    }
    if (Crashing()) WaitForCrashEnd();
    // Without a GUI module the draw thread ended early and left this to us;
    // with one it has run already, and Destroy runs once.
    Destroy();
    setStatus(APP_QUIT);
    return mainStatus | -drawResult;
}

// ---- The draw thread ----

void TApplication::BeforeModulesCloseOnce() {
    if (mModulesCloseBegun) return;
    mModulesCloseBegun = true;
    BeforeModulesClose();
}

void TApplication::CloseModulesForEnding() {
    if (Crashing()) WaitForCrashEnd();
    if (mModulesClosed) return;
    mModulesClosed = true;
    // The database's last writes land here, within its own bound, whatever
    // the window's teardown meets later. The GUI module closes with its
    // owner, the draw thread.
    BeforeModulesCloseOnce();
    for (auto at = ModuleList.rbegin(); at != ModuleList.rend(); ++at)
        if (at->first.get() != pAppGUI) at->first->Close();
}

void TApplication::EndPastDeadline() {
    CloseModulesForEnding();
    LOGS_LOG(logs::LogApp, Critical, "The display's teardown did not end within %u ms: the process ends",
             static_cast<unsigned>(kTeardownMs));
    WriteLog(LT_CRITICAL, 0, "The display's teardown did not end within %u ms: the process ends",
             static_cast<unsigned>(kTeardownMs));
    Flush();
    EndProcessNow(EndingExitStatus(0));
}

int TApplication::DrawThreadMain(void* application) {
    auto* app = static_cast<TApplication*>(application);
    app->ThreadID_DrawThread = SDL_ThreadID();
    const int result = app->DrawThreadRun();
    app->Handover([app] { app->mDrawThreadEnded = true; });
    return result;
}

bool TApplication::DrawThreadWait(ApplicationState state) {
    waitForStatus(state);
    return !mQuitDrawThread;
}

void TApplication::DrawThreadDrawWhile(ApplicationState state) {
    while (status() <= state && !mQuitDrawThread && PumpDisplayEvents()) DrawOnce();
}

bool TApplication::PumpDisplayEvents() {
    // Nothing touches a server that went away (the thread that met the loss
    // keeps Xlib's lock).
    if (!TXConnection::DisplayEnds()) {
        // The renderer's own event handling may rebuild the window surface:
        // not in the middle of the main loop's logic.
        TDrawMutexLock drawLock(this);
        SDL_PumpEvents();
    }
    if (!TXConnection::DisplayEnds()) return true;
    mDisplayLost = true;
    if (!shuttingDown()) {
        mDisplayLostFirst = true;
        terminate(DEFAULT, false);
    }
    return false;
}

int TApplication::DrawThreadRun() {
    LOGS_LOG(logs::LogApp, Info, "DRAW: Thread started, waiting for start of init...");
    int result = 0;
    if (!DrawThreadWait(APP_LOADING)) return 0;
    if (!pAppGUI) {
        LOGS_LOG(logs::LogApp, Critical, "DRAW: No GUI module found, exiting!");
        return 0;
    }
    LOGS_LOG(logs::LogApp, Info, "DRAW: waiting for end of main init (APP_LOADING)...");
    WaitHandover([this] { return mLoadRequested || mMainLoopLeft || mQuitDrawThread; }, SDL_MUTEX_MAXWAIT);
    if (mQuitDrawThread) return 0;
    if (!mMainLoopLeft) {
        LOGS_LOG(logs::LogApp, Info, "DRAW: Loading GUI (APP_LOADING_GRAPHICS)...");
        GUI_LoadResult = pAppGUI->Load(GUI_LoadData);
        advanceStatus();
        Handover([this] { mLoadFinished = true; });

        LOGS_LOG(logs::LogApp, Info, "DRAW: Waiting for end of startup procedures (APP_STARTUP)...");
        DrawThreadDrawWhile(APP_STARTUP);
        if (mQuitDrawThread) return 0;
        if (status() == APP_STARTUP_GRAPHICS) {
            LOGS_LOG(logs::LogApp, Info, "DRAW: Setting up graphics (APP_STARTUP_GRAPHICS)...");
            if (SetupGraphics())
                advanceStatus();
            else
                LOGS_LOG(logs::LogApp, Info, "DRAW: Done! Waiting for application to advance status (APP_RUNNING)...");
        }
        DrawThreadDrawWhile(APP_STARTUP_GRAPHICS);

        LOGS_LOG(logs::LogApp, Info, "DRAW: Starting draw!");
        while (status() == APP_RUNNING && result == 0 && !mQuitDrawThread && PumpDisplayEvents()) {
            result = DrawOnce();
            if (result != 0 && !shuttingDown()) terminate(DEFAULT, false);
            LetWaitingLogicIn();
        }
    }
    if (mQuitDrawThread) return result;
    DrawThreadExitPath();
    return result;
}

void TApplication::LetWaitingLogicIn() {
    // Frames that overrun their period leave no gap between them, and the
    // logic (keys, actions, deferred calls) runs only in that gap: without
    // its turn here it would wait for as long as the frames overrun.
    if (!mLogicWaiting.load()) return;
    const Uint64 start = Now();
    const Uint32 bound = 1000 / std::max(1u, TargetFPS.getCopy());
    while (mLogicWaiting.load() && !mQuitDrawThread && status() == APP_RUNNING && Now() - start < bound)
        SDL_Delay(1);
}

void TApplication::DrawThreadExitPath() {
    // A graceful shutdown first lets the main loop finish the modules' close
    // handshake: they must not be destroyed while it still uses them.
    WaitHandover([this] { return mStatusNow.load() >= APP_TERMINATE; }, kGracefulWaitMs);
    if (status() < APP_TERMINATE) setStatus(APP_TERMINATE);
    // The main thread may still be in Init or in a pass: nothing is
    // destroyed before it has left its loop. Dropped before Run, the
    // application ends this thread through the quit flag instead.
    WaitHandover([this] { return mMainLoopLeft || mQuitDrawThread; }, SDL_MUTEX_MAXWAIT);
    // A crash report owns the process's end (and the window is not torn
    // down after a crash).
    if (mQuitDrawThread || Crashing()) return;
    if (TXConnection::Lost()) mDisplayLost = true;

    ETerminateType type = TerminationType;
    // A lost X server is for the supervisor that restarts the display (and
    // its X server), not a reason to restart or reboot the machine.
    if (mRebootOnExit && type == DEFAULT && !mDisplayLost) {
        type = RESTART;
        TerminationType = RESTART;
    }
    std::string command;
    if (type != DEFAULT) {
        TAppParam* param = GetParam(type == RESTART ? "SHELL_CMD_RESTART" : "SHELL_CMD_SHUTDOWN", PARAM_MASK_ALL);
        if (param && !param->IsNull()) command = param->AsString();
    }
    // Delayed and detached, so it outlives us; the configured text reaches
    // bash as an argument of its own, never inside another command line.
    if (!command.empty())
        Platform().StartCommand({"bash", "-c", "sleep 2; exec bash -c \"$1\"", "bash", command}, false);

    {
        TDrawMutexLock drawLock(this);
        TMutexLock mainLock(mpMainMutex);
        try {
            Destroy();
        } catch (...) {
        }
    }
    // After a lost X server SDL would close its second connection to it
    // too, which meets the loss without our exit handler: Xlib would end the
    // process from this thread. The window and its shared memory went with
    // Destroy; the process ends right after.
    if (!TXConnection::Lost()) SDL_Quit();
    if (!command.empty()) Platform().StartShellLine(command, true);
}

}  // namespace velk_sdl2
