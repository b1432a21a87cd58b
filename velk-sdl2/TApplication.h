#pragma once
// The one application object of the process. It is at once the log manager,
// the action manager, the parameter manager, the task manager and the sound
// machine; it owns the module list, the GUI module, the draw thread, the
// forward-only status machine, the deferred-call queues and the event
// listeners, and it handles the process signals.
//
// Two threads: the main thread (the one that constructs the application and
// calls Init and Run) runs the paced main loop; the draw thread, started by
// the constructor, loads the GUI module, draws the frames and at the end
// destroys the application's resources.
//
// Locks (SDL mutexes, recursive). Order: the draw mutex before the main
// mutex; the main loop holds the main mutex for a whole pass and only
// try-locks the draw mutex, so the order cannot deadlock. The status lock
// (mAppStatus's own) is held by the main loop's thread-safe section; the two
// deferred queues each have a lock held only to append or take; the
// hand-over lock (mHandover's) is innermost and held only to read or change
// the hand-over flags between the two threads; so is the module list's
// (mpModuleListMutex), held only to walk or change the list, never around a
// module's own work.
//
// Every timed wait here (the main loop's idle wait, the hand-over between
// the threads, the teardown's deadline) runs on the monotonic clock: a wall
// clock set back or forward changes none of them.
//
// Shutdown order: the main loop leaves, closes the deferred queue (every
// waiter is released), closes every module but the GUI's (the database's
// last writes), tells the draw thread and joins it within kTeardownMs; only
// then does the draw thread destroy the modules, the GUI module last. After a
// crash nothing of this runs: the crash report ends the process. An application dropped before Run
// never destroys from the draw thread: its most-derived destructor calls
// StopDrawThread first, so no virtual DrawOnce runs while a derived part is
// torn down.

#include <SDL_events.h>
#include <SDL_mutex.h>
#include <SDL_render.h>
#include <SDL_thread.h>

#include <array>
#include <atomic>
#include <csignal>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "common/ThreadSafeProperty.h"
#include "velk-sdl2/TActionMan.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TAppModule.h"
#include "velk-sdl2/TFlavour.h"
#include "velk-sdl2/TLogManager.h"
#include "velk-sdl2/TLoopPacer.h"
#include "velk-sdl2/TMonotonicCondition.h"
#include "velk-sdl2/TMonotonicSemaphore.h"
#include "velk-sdl2/TParamMan.h"
#include "velk-sdl2/TSoundMachine.h"
#include "velk-sdl2/TTaskMan.h"
#include "velk-sdl2/TWallClockWatch.h"

namespace velk_sdl2 {

class TApplication;

// How the application ends; decides the command the draw thread runs at exit.
enum ETerminateType { DEFAULT = 0, SHUTDOWN = 1, RESTART = 2 };

enum Threads { THREAD_MAIN = 0, THREAD_DRAW = 1 };

// The application while it exists (set by the constructor, cleared by the
// destructor). Any thread reads it.
extern std::atomic<TApplication*> pApp;

// The data handed to the GUI module's Load and its result (LoadGUI): written
// by the main thread before the draw thread is asked to load, and by the draw
// thread before it reports the load finished.
extern std::atomic<void*> GUI_LoadData;
extern std::atomic<int> GUI_LoadResult;

// The settings the application reads from the environment at construction.
struct AppEnvConfig {
    std::string LogFile = "tmpLog.txt";
    bool LogFileFromEnvironment = false;
    bool RebootOnExit = true;
    bool VSync = false;
    unsigned TargetFPS = 60;
    unsigned TargetFrequency = 1000;
};

// Reads LOG_FILENAME, DISABLE_REBOOT_ON_EXIT, VSYNC, FPS and CPU_FPS through
// getEnv (null for an unset variable) and logs the messages of that reading
// on the console logger. A blank LOG_FILENAME counts as unset; an FPS or
// CPU_FPS that is not a positive integer gets the default with a warning.
AppEnvConfig ReadAppEnv(const std::function<const char*(const char*)>& getEnv);

// The hook that frees every bitmap font. The display layer registers it; the
// application's Destroy runs it once, before the modules (the GUI module owns
// the renderer the fonts' textures belong to) and before SDL is left.
using TBitmapFontCleanupHook = void (*)();
void SetBitmapFontCleanupHook(TBitmapFontCleanupHook hook);

class TApplication : public TLogManager, public TActionMan, public TParamMan, public TTaskMan, public TSoundMachine {
public:
    enum ApplicationState {
        APP_INITIALIZING = 0,
        APP_LOADING = 1,
        APP_LOADING_GRAPHICS = 2,
        APP_LOADING_2 = 3,
        APP_STARTUP = 4,
        APP_STARTUP_GRAPHICS = 5,
        APP_RUNNING = 6,
        APP_SHUTTING_DOWN = 7,
        APP_TERMINATE = 8,
        APP_QUIT = 9,
    };
    static constexpr int kStateCount = 10;

    // Owned modules with their priority, highest priority first.
    using TModuleList = std::list<std::pair<std::unique_ptr<TAppModule>, int>>;
    using TDeferredCall = std::function<void()>;
    using TDeferredDrawCall = std::function<void(SDL_Renderer*)>;

    // Main thread, before anything else of the framework; one per process.
    // Reads the environment, installs the signal handlers and starts the
    // draw thread "draw".
    TApplication();
    // Stops and joins a draw thread still running (without its exit path),
    // restores the previous signal dispositions and frees the locks. A
    // derived application calls StopDrawThread first in its own destructor.
    ~TApplication() override;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // ---- What the program supplies ----
    virtual int Init() = 0;
    // Unloads and deletes the modules, frees the bitmap fonts, closes audio,
    // SDL_image and the log, and syncs. Runs once; later calls do nothing.
    virtual void Destroy();
    virtual void Startup() {}
    // Draw thread, once; true lets the application run.
    virtual bool SetupGraphics() { return true; }
    virtual std::string Version() const { return ""; }
    virtual std::string Copyright() const { return ""; }
    // Main loop, every logic interval; non-zero ends the loop.
    virtual int RunOnce() = 0;
    // Draw thread, one frame; non-zero ends the application.
    virtual int DrawOnce() = 0;
    virtual void PrintUsage();
    // Takes one event into LastEvent; 0 when there is none (or an F-key was
    // swallowed). Main thread. With a GUI module it only reads SDL's queue,
    // which the draw thread fills; without one it takes the events itself.
    virtual int ProcessNextEvent();
    virtual void PostSDLUserEvent(int code, void* data1, void* data2);
    virtual void PostSDLKeyboardEvent(bool pressed, SDL_Keycode key, SDL_Keymod modifiers);
    // Posts an Escape key-down.
    virtual void Quit();
    // Called under the status lock on the thread that changed the status; it
    // must not wait for another thread that needs the status.
    virtual void OnAppStateChanged(ApplicationState state) { (void)state; }
    // The last word in a graceful shutdown.
    virtual bool CanExit() const { return true; }

    // ---- Status ----
    ApplicationState status() const { return mAppStatus; }
    void setStatus(ApplicationState state);
    // The next state; never out of a termination (APP_SHUTTING_DOWN and
    // later move on only through setStatus).
    void advanceStatus();
    // Returns once the status reached state (at once at APP_TERMINATE).
    void waitForStatus(ApplicationState state);
    bool shuttingDown() const { return status() > APP_RUNNING; }
    // Any thread. The last request's type wins.
    void terminate(ETerminateType type, bool graceful);
    ETerminateType GetTerminationType() const { return TerminationType; }

    // ---- Threads ----
    bool IsInMainThread() const;
    bool IsInDrawThread() const;
    // Returns on the named thread; anywhere else it is handled as a crash.
    void ThreadCheck(Threads thread);

    // ---- Main loop and draw thread ----
    // Main thread, once, after Init. Ends the process with the signal number
    // when a graceful signal ended the application, with status 1 when the X
    // server went away.
    int Run();
    // Main thread, during Init, after SetGUI: the draw thread loads the GUI
    // module with data; returns its Load result (-1 when it did not run).
    int LoadGUI(void* data);
    // Main thread, in the most-derived destructor (and in ours): ends and
    // joins a draw thread that is still running, without its exit path.
    // Not virtual: it must work while derived parts are being torn down.
    void StopDrawThread();
    void lockMainMutex() { SDL_LockMutex(mpMainMutex); }
    void unlockMainMutex() { SDL_UnlockMutex(mpMainMutex); }
    // Prefer TDrawMutexLock (below) to pairing these by hand.
    void lockDrawMutex();
    void unlockDrawMutex();
    bool tryLockDrawMutex();
    // The calling thread holds the draw mutex.
    bool HoldsDrawMutex() const { return mDrawMutexOwner.load() == SDL_ThreadID(); }
    // The GUI module's draw pass tells that a frame was drawn.
    void FrameDrawn() { ComponentLogicCalled = false; }

    // ---- Deferred calls ----
    // Runs fn on the main thread: at once when called there outside a drain
    // (unless evenIfAlreadyInMain), else in the main loop's next drain.
    // waitForExecution blocks a caller on another thread until it ran; once
    // the application terminates it no longer waits. A caller on the draw
    // thread or holding the draw mutex is never made to wait (the main loop
    // cannot drain while it holds the mutex): the call is queued and logged.
    void Defer(TDeferredCall fn, bool evenIfAlreadyInMain, bool waitForExecution);
    // Runs fn on the draw thread in its next draw pass (at once when called
    // there outside a drain, unless evenIfAlreadyInDraw). Nobody waits.
    void DeferToDraw(TDeferredCall fn, bool evenIfAlreadyInDraw);
    void DeferToDrawRender(TDeferredDrawCall fn, bool evenIfAlreadyInDraw);
    // Main loop only.
    void ExecuteDeferredMethods();
    // Work for the main loop was queued: an idle main loop stops waiting.
    // Any thread.
    void WakeMainLoop();
    // The GUI module's draw pass only.
    void ExecuteDeferredDrawMethods(SDL_Renderer* renderer);

    // ---- Modules (changed on the main thread; looked up from any thread;
    // see the module list's lock note) ----
    // On success (0) the list owns module; a refused one stays its caller's.
    int AddModule(TAppModule* module, int priority);
    TAppModule* GetModuleByName(const std::string& name);
    // Unlists module and hands it back to the caller (not deleted).
    int DropModule(TAppModule* module);
    int DropModule(const std::string& name);
    // Unloads and deletes every module, lowest priority first; returns how
    // many failed (those are not deleted). The list is empty afterwards.
    int DestroyModules();
    // Creates the GUI module T as "GUI1" under the draw mutex and lets the
    // draw thread go on (APP_LOADING).
    template <typename T>
    int SetGUI(void* data);
    TAppGuiModule* GUI() const { return pAppGUI; }

    // ---- Events (main thread) ----
    void AddEventListener(TAppModule* module, bool insertFirst);
    void RemoveEventListener(TAppModule* module);

    // ---- Accessors ----
    // TLogManager's Poll in the low byte, TParamMan's shifted left by 8.
    int Poll();
    std::string ClientID() const;
    void SetClientID(const std::string& id);
    int CurrentFrequency() const { return mCurrentFreq; }
    std::string LogFile() const { return mLogFile; }
    void SetLogFile(const std::string& name) { mLogFile = name; }
    void SetLogicInterval(unsigned milliseconds) { mLogicInterval = milliseconds; }
    unsigned LogicInterval() const { return mLogicInterval; }
    bool RebootOnExit() const { return mRebootOnExit; }
    std::string GetBinaryPath() const;
    // Runs a fixed command line through the shell and returns its output;
    // throws std::runtime_error("popen() failed!"). Never for outside text.
    static std::string SystemCmdResult(const std::string& command);
    // Main-loop passes since Run started (the speed figures count them).
    Uint64 PassCount() const { return mPassTotal; }

    // The handler of all nine signals (and of a failed ThreadCheck, which
    // has no signal context).
    bool SignalHandler(int signum, const siginfo_t* info = nullptr, void* context = nullptr);
    // A crash is being reported: the process ends by it, nothing else ends it.
    static bool Crashing();

    // ---- Test hooks ----
    // Names the thread treated as the draw thread by IsInDrawThread and
    // ThreadCheck (0 restores the real draw thread).
    void TEST_SetDrawThreadID(SDL_threadID id);
    // How long a crash report may take before its watchdog ends the process
    // (0 restores the 20 s).
    static void TEST_SetCrashWatchdogSeconds(unsigned seconds);
    // How long after a crash its symbol lines may come (0 restores the 3 s):
    // a test on a slow machine gives addr2line its time.
    static void TEST_SetCrashSymbolBudgetMs(unsigned milliseconds);

    // ---- Settings from the environment; any thread ----
    ThreadSafeProperty<bool> VSync;
    ThreadSafeProperty<unsigned int> TargetFPS;
    ThreadSafeProperty<unsigned int> TargetFrequency;

    // ---- Figures of the last main-loop pass; main thread writes, any reads ----
    std::atomic<int> DrawDurationMs{0}, LogDurationMs{0}, ParamDurationMs{0}, TaskDurationMs{0},
        ActionDurationMs{0}, RunDurationMs{0}, LogicDurationMs{0};
    // The GUI module's logic ran since the last drawn frame (main loop sets,
    // draw pass clears through FrameDrawn).
    std::atomic<bool> ComponentLogicCalled{false};

protected:
    // Clears the application's own pointers to module before it is deleted
    // (under the draw and main mutexes). Overrides clear theirs and call this.
    virtual void OnModuleDestroyed(TAppModule* module);
    // Runs the action kind and task set of one main-loop section.
    void ExecuteActionsAndTasks(bool threadSafe);
    int MainLoop();
    // Picks up a recorded graceful signal: logs it and asks for a graceful
    // termination. Main thread.
    void CheckSignalRecord();
    // One round of the start-up loop's thread-safe work.
    void StartupPass();
    // Once a second: a step of the wall clock since the last look is one
    // log line ("the wall clock moved back 3600 s"). Main thread.
    void LookAtWallClock();
    // Nothing drains the main queue any more: drops what is queued, releases
    // its waiters, and later calls neither queue nor wait.
    void CloseDeferQueue();
    void ActionQueued() override { WakeMainLoop(); }
    // ---- MainLoop's steps (main thread) ----
    // How long the loop may wait for work after a pass: until RunOnce or a
    // timed task of the loop is due, at most kIdleWaitMs; 0 when the pass
    // could not run its logic or the next pass is due within passPeriod.
    Uint32 IdleWaitMs(Sint64 passPeriod);
    // The logic that must not overlap a frame; runs only when a try-lock of
    // the draw mutex succeeds. Non-zero (RunOnce's result) ends the loop.
    // leave: the application terminated meanwhile.
    int LogicSection(Uint64& passStart, bool& leave);
    // The module close handshake of a graceful shutdown, then the thread-safe
    // actions and tasks, the asynchronous actions, parameter stores and log.
    // False when the application terminated (nothing ran).
    bool ThreadSafeSection();
    // After the loop: the queue closes, the modules close (the database's
    // last writes land within its own bound), the draw thread is told and
    // joined, and what is left is destroyed here. A teardown that outlasts
    // kTeardownMs (a stopped X server) ends the process.
    int LeaveMainLoop(int mainStatus);
    // Every ending but a crash, once, before the modules close: the last
    // writes that belong to the ending. Main thread.
    virtual void BeforeModulesClose() {}
    void BeforeModulesCloseOnce();
    // Once: BeforeModulesClose, then Close of every module but the GUI's,
    // lowest priority first. Main thread; never after a crash.
    void CloseModulesForEnding();
    // The draw thread is held past kTeardownMs (a stopped X server): the
    // modules close, and the process ends with the ending's status.
    [[noreturn]] void EndPastDeadline();
    // The draw thread's exit path (the window's teardown included) gets this
    // long after the main loop left.
    static constexpr Uint32 kTeardownMs = 15000;

    // ---- Constant after construction ----
    SDL_threadID ThreadID_MainThread = 0;
    bool mRebootOnExit = true;
    Uint64 AppStartTicks = 0;  // main thread
    int mSwipeDist = -1;

    // ---- Main thread only ----
    unsigned int mLogicInterval = 10;
    std::string mLogFile;
    SDL_Event LastEvent{};
    std::list<TAppModule*> EventListenerList;
    std::atomic<int> mCurrentFreq{0};
    std::atomic<Uint64> mPassTotal{0};
    int mGracefulSignal = 0;  // picked up from the signal handler's record

    // ---- Set by a draw-thread hook (the database application), read by the main thread ----
    std::atomic<bool> mDisableFunctionKeys{false};

    // ---- MainLoop's state; main thread only ----
    // An idle pass waits at most this long, so events (read by RunOnce at
    // its interval) and the component logic after each frame keep their
    // rates; queued actions and deferred calls end the wait at once.
    static constexpr Uint32 kIdleWaitMs = 10;
    bool mLogicSkipped = false;  // the last pass could not take the draw mutex
    TLoopPacer mLoopPacer;
    bool mShutdownBegun = false;
    Uint64 mLastLogicCall = 0;
    Uint64 mLastFrequencyUpdate = 0;
    Uint32 mPassesSinceUpdate = 0;
    TWallClockWatch mWallClockWatch;

    // ---- The module list: changed under mpModuleListMutex, by the main
    // thread (modules listed late in the start, one destroyed) and by
    // DestroyModules once the main loop has left; looked up under it from
    // any thread (the draw and database threads find the database module).
    // The main thread walks it without the lock where it calls into the
    // modules (the ending's close, which may wait for a thread that looks
    // one up): no other thread changes it then. A module is deleted outside
    // the lock, once unlisted. ----
    SDL_mutex* mpModuleListMutex = nullptr;
    TModuleList ModuleList;
    TAppGuiModule* pAppGUI = nullptr;

    // ---- Status: guarded by mAppStatus's lock ----
    ThreadSafeProperty<ApplicationState> mAppStatus{APP_INITIALIZING};
    // A copy of the status readable without its lock (hand-over waits).
    std::atomic<ApplicationState> mStatusNow{APP_INITIALIZING};
    std::array<SDL_sem*, kStateCount> mStatusWaiter{};
    std::atomic<ETerminateType> TerminationType{DEFAULT};

    // ---- Guarded by mpDeferQueueMutex ----
    SDL_mutex* mpDeferQueueMutex = nullptr;
    std::deque<std::pair<TDeferredCall, SDL_sem*>> mDeferredQueue;
    // Posted for each queued action or deferred call; the main loop takes
    // every post before a pass reads its queues and waits on it when idle.
    // (Its own lock.)
    TMonotonicSemaphore mMainWake;
    bool mDeferClosed = false;  // the main loop ended: nothing waits any more
    // Main loop only.
    bool mIsExecutingMainDeferredMethods = false;

    // ---- Guarded by mpDeferDrawQueueMutex ----
    SDL_mutex* mpDeferDrawQueueMutex = nullptr;
    std::deque<TDeferredDrawCall> mDeferToDrawQueue;
    // Draw thread only.
    bool mIsExecutingDeferredMethods = false;

    // Guarded by its own lock.
    ThreadSafeProperty<std::string> mClientID;

    // The two framework mutexes (see the header note).
    SDL_mutex* mpMainMutex = nullptr;
    SDL_mutex* mpDrawMutex = nullptr;
    // Who holds the draw mutex and how often (the holder alone changes them).
    std::atomic<SDL_threadID> mDrawMutexOwner{0};
    int mDrawMutexDepth = 0;

    // ---- The hand-over between the two threads: guarded by mHandover's
    // lock; mHandover is broadcast on every change and every status change ----
    TMonotonicCondition mHandover;
    bool mLoadRequested = false;  // LoadGUI asked the draw thread to load
    bool mLoadFinished = false;   // the draw thread's Load returned
    bool mMainLoopLeft = false;   // the main loop ended and closed its queue
    bool mDrawThreadEnded = false;
    // Changes the hand-over flags under their lock and wakes every waiter.
    void Handover(const std::function<void()>& change);
    // Waits until done() (called under the hand-over lock) holds, at most
    // timeoutMs (SDL_MUTEX_MAXWAIT: until it holds). True when it holds.
    bool WaitHandover(const std::function<bool()>& done, Uint32 timeoutMs);

    // ---- The draw thread ----
    SDL_Thread* mpDrawThread = nullptr;
    std::atomic<SDL_threadID> ThreadID_DrawThread{0};  // set by the draw thread itself
    std::atomic<SDL_threadID> mTestDrawThreadID{0};    // TEST_SetDrawThreadID
    // Set by the destructor: the draw thread ends without its exit path.
    std::atomic<bool> mQuitDrawThread{false};
    // Destroy has run (or is running).
    std::atomic<bool> mDestroyed{false};
    // The main loop's last try for the draw mutex failed: its logic waits for
    // the gap between two frames. Written by the main thread, read by the
    // draw thread.
    std::atomic<bool> mLogicWaiting{false};
    // The X server went away, or the window's picture no longer reaches it
    // (TXConnection::DisplayEnds): set by the draw thread, read by Run at the
    // end.
    std::atomic<bool> mDisplayLost{false};
    // The X server's loss started the ending (the exit status is 1).
    std::atomic<bool> mDisplayLostFirst{false};
    // BeforeModulesClose ran; CloseModulesForEnding ran. Main thread only.
    bool mModulesCloseBegun = false;
    bool mModulesClosed = false;

private:
    // The draw thread's role: load the GUI, draw, then the exit path.
    static int DrawThreadMain(void* application);
    int DrawThreadRun();
    void DrawThreadExitPath();
    // Waits for status at least state while the draw thread is not told to quit.
    bool DrawThreadWait(ApplicationState state);
    // Draws while the status is at most state (the loader before running).
    void DrawThreadDrawWhile(ApplicationState state);
    // Takes the window system's events into SDL's queue under the draw
    // mutex, so that the X connection has one user, the draw thread (the
    // main thread only reads the queue). False once the display ends (the X
    // server went away or the window's picture no longer reaches it): the
    // application then terminates.
    bool PumpDisplayEvents();
    // After a frame: lets a waiting logic pass take the draw mutex before the
    // next frame, waiting at most one frame period. Draw thread.
    void LetWaitingLogicIn();
    void InstallSignalHandlers();
    void RestoreSignalHandlers();
    // The crash path, on the crashed thread (its alternate signal stack):
    // writes the raw report and hands the rest to the reporter thread. Runs
    // at most once; takes no lock, allocates nothing; a watchdog thread ends
    // the process if the report hangs.
    void CrashReport(int signum, const siginfo_t* info, void* context);
    // The reporter, the watchdog and the symbol helper, started once per
    // process.
    static void StartCrashThreads();
    static void* CrashReporterMain(void*);
    // The exit status of an ending the main thread ends itself: the number
    // of the stop signal that started it, 1 when the X server went away
    // first, else runResult.
    int EndingExitStatus(int runResult) const;
    // Ends the process at once with status, without exit-time destructors
    // (they may touch a lost or stopped X server). Main thread.
    [[noreturn]] void EndProcessNow(int status);
};

// Holds the application's draw mutex for a scope: always (the first
// constructor) or only when a try-lock succeeded (Held tells).
class TDrawMutexLock {
public:
    explicit TDrawMutexLock(TApplication* app) : mApp(app) {
        if (mApp) mApp->lockDrawMutex();
    }
    struct TryTag {};
    TDrawMutexLock(TApplication* app, TryTag) : mApp(app && app->tryLockDrawMutex() ? app : nullptr) {}
    ~TDrawMutexLock() { Release(); }
    TDrawMutexLock(const TDrawMutexLock&) = delete;
    TDrawMutexLock& operator=(const TDrawMutexLock&) = delete;
    bool Held() const { return mApp != nullptr; }
    // Lets go before the end of the scope.
    void Release() {
        if (mApp) mApp->unlockDrawMutex();
        mApp = nullptr;
    }

private:
    TApplication* mApp;
};

template <typename T>
int TApplication::SetGUI(void* data) {
    TDrawMutexLock lock(this);
    auto gui = std::make_unique<T>();
    pAppGUI = gui.get();
    // Init lists the module; from then on the module list owns it.
    int result = -1;
    try {
        result = gui->Init(this, "GUI1", data, -1);
    } catch (...) {
        if (GetModuleByName("GUI1") == pAppGUI) gui.release();
        pAppGUI = nullptr;
        throw;
    }
    if (GetModuleByName("GUI1") == pAppGUI) gui.release();
    if (result != 0) terminate(DEFAULT, false);
    advanceStatus();
    return result;
}

}  // namespace velk_sdl2
