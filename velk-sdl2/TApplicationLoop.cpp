// The two framework threads of TApplication: the main thread's start-up loop
// and paced main loop, and the draw thread with its exit path.

#include <SDL.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/Logger.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/TPlatform.h"

namespace velk_sdl2 {

namespace {

Uint32 Now() { return GetClock().GetTicks(); }

// How long the draw thread lets a graceful shutdown finish the modules'
// close handshake before it takes the resources away regardless.
constexpr Uint32 kGracefulWaitMs = 5000;

// The read mode that looks in every domain and the cache.
constexpr int kReadAnywhere = 15;

}  // namespace

void TApplication::ExecuteActionsAndTasks(bool threadSafe) {
    const Uint32 start = Now();
    ExecuteActions(threadSafe ? ACTION_THREAD_SAFE : ACTION_NORMAL);
    const Uint32 afterActions = Now();
    ActionDurationMs += static_cast<int>(afterActions - start);
    ProcessTasks(threadSafe ? TASK_THREAD_SAFE : TASK_NORMAL);
    TaskDurationMs += static_cast<int>(Now() - afterActions);
}

void TApplication::StartupPass() {
    CheckSignalRecord();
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
    do {
        TMutexLock lock(mpMainMutex);
        StartupPass();
    } while (status() <= APP_LOADING_2);
    if (pAppGUI)
        advanceStatus();
    else
        setStatus(APP_RUNNING);
    const int result = MainLoop();
    if (const int signum = mGracefulSignal) std::exit(signum);
    return result;
}

int TApplication::LoadGUI(void* data) {
    LOGS_LOG(logs::LogApp, Important, "========== MAIN THREAD: LoadGUI started ==========");
    GUI_LoadData = data;
    GUI_LoadResult = -1;
    advanceStatus();
    while (status() <= APP_LOADING_GRAPHICS) {
        CheckSignalRecord();
        TParamMan::Poll();
        TLogManager::Poll();
    }
    GUI_LoadData = nullptr;
    LOGS_LOG(logs::LogApp, Important, "========== MAIN THREAD: LoadGUI completed ==========");
    return GUI_LoadResult;
}

int TApplication::MainLoop() {
    const unsigned frequency = TargetFrequency;
    const Sint64 loopDuration = 1000 / frequency;  // D
    Uint32 lastPassStart = 0;
    bool shutdownBegun = false;
    Uint32 lastLogicCall = Now();
    int mainStatus = 0;
    Uint32 passCount = 0;
    Sint64 sleepError = 0;  // B: actual minus requested length of the last sleep
    Uint32 lastFrequencyUpdate = Now();
    double secondsSinceUpdate = 0.0;

    while (mainStatus == 0) {
        lockMainMutex();
        CheckSignalRecord();
        Uint32 passStart = Now();

        if (status() == APP_RUNNING) {
            secondsSinceUpdate = static_cast<Uint32>(passStart - lastFrequencyUpdate) * 0.001;
            const Sint64 elapsed = static_cast<Uint32>(passStart - lastPassStart);
            if (elapsed + sleepError < loopDuration) {
                const Sint64 sleepMs = loopDuration - elapsed - sleepError;
                const timespec request{static_cast<time_t>(sleepMs / 1000), static_cast<long>((sleepMs % 1000) * 1000000)};
                if (nanosleep(&request, nullptr) != 0) std::printf("Nano sleep system call failed!\n");
                const Uint32 sleepStart = passStart;
                passStart = Now();
                const Sint64 actual = static_cast<Uint32>(passStart - sleepStart);
                sleepError = actual + sleepError + elapsed - loopDuration;
            } else {
                sleepError = 0;
            }
        }
        lastPassStart = passStart;

        if (status() == APP_TERMINATE) {
            unlockMainMutex();
            break;
        }
        RunDurationMs = 0;
        TaskDurationMs = 0;
        ActionDurationMs = 0;
        ProcessActions();
        if (status() == APP_TERMINATE) {
            unlockMainMutex();
            break;
        }

        // Logic that must not overlap a frame: only between two frames.
        if (tryLockDrawMutex()) {
            DrawDurationMs = 0;
            ExecuteDeferredMethods();
            bool leave = status() == APP_TERMINATE;
            if (!leave) {
                try {
                    if (pAppGUI) {
                        if (!ComponentLogicCalled) {
                            pAppGUI->mainLogic();
                            passStart = Now();
                            LogicDurationMs = static_cast<int>(passStart - lastPassStart);
                            ComponentLogicCalled = true;
                        } else {
                            LogicDurationMs = 0;
                        }
                        if (secondsSinceUpdate >= 1.0) {
                            lastFrequencyUpdate = passStart;
                            mCurrentFreq = static_cast<int>(passCount / secondsSinceUpdate);
                            passCount = 0;
                        }
                    }
                    if (passStart - lastLogicCall >= mLogicInterval) {
                        mainStatus = RunOnce();
                        lastLogicCall = passStart;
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
            }
            unlockDrawMutex();
            if (leave) {
                unlockMainMutex();
                break;
            }
        }

        // Thread-safe section, under the status lock to the end of the pass.
        {
            ScopedLock statusLock(mAppStatus);
            if (status() == APP_TERMINATE) {
                statusLock.Release();
                unlockMainMutex();
                break;
            }
            if (status() == APP_SHUTTING_DOWN) {
                if (!shutdownBegun) {
                    for (auto at = ModuleList.rbegin(); at != ModuleList.rend(); ++at) at->first->RequestClose();
                    shutdownBegun = true;
                } else {
                    bool ready = true;
                    for (auto at = ModuleList.rbegin(); at != ModuleList.rend(); ++at) {
                        if (!at->first->ReadyToExit()) {
                            ready = false;
                            break;
                        }
                        at->first->Close();
                    }
                    if (ready && CanExit()) advanceStatus();
                }
            }
            ExecuteActionsAndTasks(true);
            ExecuteActions(ACTION_ASYNC);
            const Uint32 pollStart = Now();
            TParamMan::Poll();
            const Uint32 afterParams = Now();
            ParamDurationMs = static_cast<int>(afterParams - pollStart);
            TLogManager::Poll();
            LogDurationMs = static_cast<int>(Now() - afterParams);
        }
        ++passCount;
        ++mPassTotal;
        unlockMainMutex();
    }

    int drawResult = 0;
    if (mpDrawThread) {
        SDL_WaitThread(mpDrawThread, &drawResult);
        mpDrawThread = nullptr;
    }
    // Without a GUI module the draw thread ended early and left this to us;
    // with one it has run already, and Destroy runs once.
    Destroy();
    CloseDeferQueue();
    setStatus(APP_QUIT);
    return mainStatus | -drawResult;
}

// ---- The draw thread ----

int TApplication::DrawThreadMain(void* application) {
    auto* app = static_cast<TApplication*>(application);
    app->ThreadID_DrawThread = SDL_ThreadID();
    return app->DrawThreadRun();
}

bool TApplication::DrawThreadWait(ApplicationState state) {
    waitForStatus(state);
    return !mQuitDrawThread;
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
    if (!DrawThreadWait(APP_LOADING_GRAPHICS)) return 0;
    LOGS_LOG(logs::LogApp, Info, "DRAW: Loading GUI (APP_LOADING_GRAPHICS)...");
    GUI_LoadResult = pAppGUI->Load(GUI_LoadData);
    advanceStatus();

    LOGS_LOG(logs::LogApp, Info, "DRAW: Waiting for end of startup procedures (APP_STARTUP)...");
    while (status() <= APP_STARTUP && !mQuitDrawThread) DrawOnce();
    LOGS_LOG(logs::LogApp, Info, "DRAW: Setting up graphics (APP_STARTUP_GRAPHICS)...");
    if (mQuitDrawThread) return 0;
    if (SetupGraphics())
        advanceStatus();
    else
        LOGS_LOG(logs::LogApp, Info, "DRAW: Done! Waiting for application to advance status (APP_RUNNING)...");
    while (status() <= APP_STARTUP_GRAPHICS && !mQuitDrawThread) DrawOnce();

    LOGS_LOG(logs::LogApp, Info, "DRAW: Starting draw!");
    while (status() == APP_RUNNING && result == 0 && !mQuitDrawThread) {
        result = DrawOnce();
        if (result != 0 && !shuttingDown()) terminate(DEFAULT, false);
    }
    if (mQuitDrawThread) return result;
    DrawThreadExitPath();
    return result;
}

void TApplication::DrawThreadExitPath() {
    ETerminateType type = TerminationType;
    if (mRebootOnExit && type == DEFAULT) {
        type = RESTART;
        TerminationType = RESTART;
    }
    std::string command;
    if (type != DEFAULT) {
        TAppParam* param = GetParam(type == RESTART ? "SHELL_CMD_RESTART" : "SHELL_CMD_SHUTDOWN", kReadAnywhere);
        if (param && !param->IsNull()) command = param->AsString();
    }
    // Delayed and detached, so it outlives us; the configured text reaches
    // bash as an argument of its own, never inside another command line.
    if (!command.empty())
        Platform().StartCommand({"bash", "-c", "sleep 2; exec bash -c \"$1\"", "bash", command}, false);

    // A graceful shutdown first lets the main loop finish the modules' close
    // handshake: they must not be destroyed while it still uses them.
    const Uint32 waitStart = SDL_GetTicks();
    while (status() < APP_TERMINATE && SDL_GetTicks() - waitStart < kGracefulWaitMs) SDL_Delay(5);

    lockDrawMutex();
    lockMainMutex();
    // The main loop is between passes now; from here it only leaves.
    if (status() < APP_TERMINATE) setStatus(APP_TERMINATE);
    try {
        Destroy();
    } catch (...) {
    }
    unlockMainMutex();
    unlockDrawMutex();
    SDL_Quit();
    if (!command.empty()) Platform().StartShellLine(command, true);
}

}  // namespace velk_sdl2
