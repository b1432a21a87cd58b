#include "velk-sdl2/TApplication.h"

#include <SDL_image.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "common/Logger.h"
#include "common/TSwipeData.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/logman.h"

namespace velk_sdl2 {

std::atomic<TApplication*> pApp{nullptr};
std::atomic<void*> GUI_LoadData{nullptr};
std::atomic<int> GUI_LoadResult{-1};

namespace {

std::atomic<TBitmapFontCleanupHook> gBitmapFontCleanup{nullptr};

// Blanks only, as the log file name has always been trimmed.
std::string TrimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A positive integer as atoi reads it, else fallback with a warning: 1000
// is divided by these rates, so 0 or less would crash or spin the loops.
unsigned ReadRate(const char* value, const char* name, unsigned fallback) {
    if (!value) return fallback;
    const int rate = std::atoi(value);
    if (rate > 0) return static_cast<unsigned>(rate);
    LOGS_LOG(logs::LogApp, Warning, "%s value \"%s\" is not a positive number, using %u", name, value, fallback);
    return fallback;
}

}  // namespace

AppEnvConfig ReadAppEnv(const std::function<const char*(const char*)>& getEnv) {
    AppEnvConfig config;
    if (const char* logName = getEnv("LOG_FILENAME")) {
        // A blank name would make every file of the folder look like an old
        // log of ours when old logs are pruned.
        const std::string trimmed = TrimBlanks(logName);
        if (!trimmed.empty()) {
            config.LogFile = trimmed;
            config.LogFileFromEnvironment = true;
        }
    }
    if (!config.LogFileFromEnvironment)
        LOGS_LOG(logs::LogApp, Warning, "No Log file set! Writing to %s", config.LogFile.c_str());

    const char* disable = getEnv("DISABLE_REBOOT_ON_EXIT");
    if (!disable) {
        config.RebootOnExit = true;
    } else if (disable[0] == '\0' || std::string(disable) == "0") {
        config.RebootOnExit = true;
        LOGS_LOG(logs::LogApp, Important, "Will reboot system after close!");
    } else {
        config.RebootOnExit = false;
    }

    const char* vsync = getEnv("VSYNC");
    config.VSync = vsync && std::string(vsync) == "1";
    config.TargetFPS = ReadRate(getEnv("FPS"), "FPS", 60);
    config.TargetFrequency = ReadRate(getEnv("CPU_FPS"), "CPU_FPS", 1000);
    return config;
}

void SetBitmapFontCleanupHook(TBitmapFontCleanupHook hook) { gBitmapFontCleanup = hook; }

TApplication::TApplication() {
    ThreadID_MainThread = SDL_ThreadID();
    const AppEnvConfig config = ReadAppEnv([](const char* name) { return std::getenv(name); });
    mLogFile = config.LogFile;
    mRebootOnExit = config.RebootOnExit;
    pApp = this;
    logman::SetDefaultInstance(this);
    InstallSignalHandlers();

    mpDrawMutex = SDL_CreateMutex();
    for (SDL_sem*& waiter : mStatusWaiter) waiter = SDL_CreateSemaphore(0);
    SDL_SemPost(mStatusWaiter[APP_INITIALIZING]);
    mpMainMutex = SDL_CreateMutex();
    mpDeferQueueMutex = SDL_CreateMutex();
    mpDeferDrawQueueMutex = SDL_CreateMutex();
    mpModuleListMutex = SDL_CreateMutex();

    VSync = config.VSync;
    TargetFPS = config.TargetFPS;
    TargetFrequency = config.TargetFrequency;
    AppStartTicks = SDL_GetTicks64();
    // Set in the environment (even empty), the exit commands win over any
    // stored ones: a development machine or a test never runs a command
    // configured in an installation's database.
    LoadParamFromEnvironment("SHELL_CMD_RESTART", "SHELL_CMD_RESTART", true);
    LoadParamFromEnvironment("SHELL_CMD_SHUTDOWN", "SHELL_CMD_SHUTDOWN", true);

    // The thread stores its own id first thing (ThreadID_DrawThread).
    mpDrawThread = SDL_CreateThread(&TApplication::DrawThreadMain, "draw", this);
}

void TApplication::StopDrawThread() {
    if (!mpDrawThread) return;
    // The draw thread may still wait for a status or a hand-over; release it
    // without running its exit path (no command, no Destroy, no SDL_Quit).
    mQuitDrawThread = true;
    for (SDL_sem* waiter : mStatusWaiter) SDL_SemPost(waiter);
    Handover([] {});
    SDL_WaitThread(mpDrawThread, nullptr);
    mpDrawThread = nullptr;
}

TApplication::~TApplication() {
    StopDrawThread();
    // Modules never destroyed (no Run) go now, while the locks still exist.
    pAppGUI = nullptr;
    EventListenerList.clear();
    TModuleList left;
    {
        TMutexLock lock(mpModuleListMutex);
        left.swap(ModuleList);
    }
    left.clear();
    RestoreSignalHandlers();
    for (SDL_sem*& waiter : mStatusWaiter) {
        SDL_DestroySemaphore(waiter);
        waiter = nullptr;
    }
    CloseDeferQueue();
    SDL_DestroyMutex(mpMainMutex);
    SDL_DestroyMutex(mpDrawMutex);
    SDL_DestroyMutex(mpDeferDrawQueueMutex);
    SDL_DestroyMutex(mpDeferQueueMutex);
    SDL_DestroyMutex(mpModuleListMutex);
    TApplication* self = this;
    pApp.compare_exchange_strong(self, nullptr);
    if (logman::pDefInst.load() == this) logman::SetDefaultInstance(nullptr);
}

void TApplication::Destroy() {
    if (mDestroyed.exchange(true)) return;
    if (Crashing()) {
        // The crashed thread may be any module's own, or hold what the
        // modules' teardown waits for, and the components refuse threads
        // other than the draw thread: the modules go with the process.
        LOGS_LOG(logs::LogApp, Error, "Crash: %d modules are left to the end of the process",
                 static_cast<int>(ModuleList.size()));
        TLogManager::Destroy();
        Platform().Sync();
        return;
    }
    if (TBitmapFontCleanupHook hook = gBitmapFontCleanup.exchange(nullptr)) hook();
    const int failed = DestroyModules();
    if (failed != 0)
        LOGS_LOG(logs::LogApp, Error, "Could not destroy %d modules!", failed);
    else
        LOGS_LOG(logs::LogApp, Info, "Successfully destroyed all modules.");
    CloseAudio();
    IMG_Quit();
    TLogManager::Destroy();
    Platform().Sync();
}

void TApplication::PrintUsage() { std::printf("Application usage not defined. Contact vendor.\n"); }

// ---- Status ----

void TApplication::setStatus(ApplicationState state) {
    ScopedLock lock(mAppStatus);
    const ApplicationState current = mAppStatus;
    if (current == APP_QUIT || current >= state) return;
    // Each semaphore is topped up to 1 only: one waiter per state.
    const int first = state == APP_QUIT ? 0 : current + 1;
    for (int s = first; s <= state; ++s)
        if (SDL_SemValue(mStatusWaiter[s]) == 0) SDL_SemPost(mStatusWaiter[s]);
    mAppStatus = state;
    Handover([this, state] { mStatusNow = state; });
    OnAppStateChanged(state);
}

void TApplication::advanceStatus() {
    ScopedLock lock(mAppStatus);
    const ApplicationState current = mAppStatus;
    // A termination moves on only through setStatus (the main loop's close
    // handshake), never by a thread that merely finished its own step.
    if (current >= APP_SHUTTING_DOWN) return;
    setStatus(static_cast<ApplicationState>(current + 1));
}

void TApplication::waitForStatus(ApplicationState state) {
    const ApplicationState current = status();
    if (current >= state || current == APP_TERMINATE) return;
    SDL_SemWait(mStatusWaiter[state]);
}

void TApplication::terminate(ETerminateType type, bool graceful) {
    TerminationType = type;
    setStatus(graceful ? APP_SHUTTING_DOWN : APP_TERMINATE);
}

// ---- Threads ----

bool TApplication::IsInMainThread() const { return SDL_ThreadID() == ThreadID_MainThread; }

bool TApplication::IsInDrawThread() const {
    const SDL_threadID named = mTestDrawThreadID;
    return SDL_ThreadID() == (named ? named : ThreadID_DrawThread.load());
}

void TApplication::ThreadCheck(Threads thread) {
    if (thread == THREAD_MAIN && IsInMainThread()) return;
    if (thread == THREAD_DRAW && IsInDrawThread()) return;
    SignalHandler(SIGABRT);
}

void TApplication::TEST_SetDrawThreadID(SDL_threadID id) { mTestDrawThreadID = id; }

// ---- The draw mutex ----

void TApplication::lockDrawMutex() {
    SDL_LockMutex(mpDrawMutex);
    if (mDrawMutexDepth++ == 0) mDrawMutexOwner = SDL_ThreadID();
}

bool TApplication::tryLockDrawMutex() {
    if (SDL_TryLockMutex(mpDrawMutex) != 0) return false;
    if (mDrawMutexDepth++ == 0) mDrawMutexOwner = SDL_ThreadID();
    return true;
}

void TApplication::unlockDrawMutex() {
    if (--mDrawMutexDepth == 0) mDrawMutexOwner = 0;
    SDL_UnlockMutex(mpDrawMutex);
}

// ---- Modules ----

int TApplication::AddModule(TAppModule* module, int priority) {
    if (!module) return -1;
    const std::string& name = module->GetModuleName();
    bool added = false;
    {
        TMutexLock lock(mpModuleListMutex);
        const bool listed = std::any_of(ModuleList.begin(), ModuleList.end(),
                                        [&](const auto& entry) { return entry.first->GetModuleName() == name; });
        if (!listed) {
            auto at = ModuleList.begin();
            while (at != ModuleList.end() && at->second >= priority) ++at;
            ModuleList.emplace(at, std::unique_ptr<TAppModule>(module), priority);
            added = true;
        }
    }
    if (!added) {
        LOGS_LOG(logs::LogApp, Warning, "Module %s already exists in this application.", name.c_str());
        return -2;
    }
    LOGS_LOG(logs::LogApp, Normal, "Module %s added.", name.c_str());
    return 0;
}

TAppModule* TApplication::GetModuleByName(const std::string& name) {
    if (name.empty()) return nullptr;
    TMutexLock lock(mpModuleListMutex);
    for (const auto& entry : ModuleList)
        if (entry.first->GetModuleName() == name) return entry.first.get();
    for (const auto& entry : ModuleList)
        if (entry.first->GetModuleName().compare(0, name.size(), name) == 0) return entry.first.get();
    return nullptr;
}

int TApplication::DropModule(TAppModule* module) {
    if (!module) return -1;
    {
        TMutexLock lock(mpModuleListMutex);
        const auto at = std::find_if(ModuleList.begin(), ModuleList.end(),
                                     [module](const auto& entry) { return entry.first.get() == module; });
        if (at == ModuleList.end()) return -2;
        at->first.release();  // back to the caller
        ModuleList.erase(at);
    }
    LOGS_LOG(logs::LogApp, Important, "Dropping module %s", module->GetModuleName().c_str());
    return 0;
}

int TApplication::DropModule(const std::string& name) {
    if (name.empty()) return -1;
    TAppModule* named = nullptr;
    {
        TMutexLock lock(mpModuleListMutex);
        const auto at = std::find_if(ModuleList.begin(), ModuleList.end(),
                                     [&](const auto& entry) { return entry.first->GetModuleName() == name; });
        if (at != ModuleList.end()) named = at->first.get();
    }
    return named ? DropModule(named) : -2;
}

void TApplication::OnModuleDestroyed(TAppModule* module) {
    if (module == pAppGUI) pAppGUI = nullptr;
    EventListenerList.remove(module);
}

int TApplication::DestroyModules() {
    int failures = 0;
    // Lowest priority first, the GUI module last: the others' teardown (the
    // database's last writes) must not wait behind the window's, which an X
    // server that went away or stopped answering can hold up.
    std::vector<TModuleList::iterator> order;
    {
        TMutexLock lock(mpModuleListMutex);
        for (auto at = ModuleList.end(); at != ModuleList.begin();) {
            --at;
            if (at->first.get() != pAppGUI) order.push_back(at);
        }
        for (auto at = ModuleList.begin(); at != ModuleList.end(); ++at)
            if (at->first && at->first.get() == pAppGUI) order.push_back(at);
    }
    for (const auto& at : order) {
        TAppModule* module = at->first.get();
        // Unloaded while still listed, then unlisted under the lock and
        // deleted outside it (its teardown may join a thread that looks up).
        std::unique_ptr<TAppModule> gone;
        try {
            const int result = module->Unload();
            if (result != 0)
                WriteLog(LT_WARN, 0, "Module %s closed with non-0 exit code %d!", module->GetModuleName().c_str(),
                         result);
            else
                WriteLog(LT_WARN, 0, "Module %s shut down successfully!", module->GetModuleName().c_str());
            OnModuleDestroyed(module);
            TMutexLock lock(mpModuleListMutex);
            gone = std::move(at->first);
            ModuleList.erase(at);
        } catch (...) {
            ++failures;
            // Not deleted: its state is unknown after a throwing Unload.
            TMutexLock lock(mpModuleListMutex);
            at->first.release();
            ModuleList.erase(at);
        }
    }
    return failures;
}

// ---- Deferred calls ----

void TApplication::Defer(TDeferredCall fn, bool evenIfAlreadyInMain, bool waitForExecution) {
    if (!evenIfAlreadyInMain && IsInMainThread() && !mIsExecutingMainDeferredMethods) {
        fn();
        return;
    }
    // The main thread would wait for itself; once the application
    // terminates the main loop may never drain again; and the main loop
    // drains only while nobody holds the draw mutex.
    const bool drawSide = !IsInMainThread() && (IsInDrawThread() || HoldsDrawMutex());
    if (waitForExecution && drawSide)
        WriteLog(LT_WARN, 0, std::string("Defer: a wait on the draw side can never be served; queued without waiting"));
    const bool wait = waitForExecution && !drawSide && !IsInMainThread() && status() < APP_TERMINATE;
    SDL_sem* done = nullptr;
    {
        TMutexLock lock(mpDeferQueueMutex);
        if (mDeferClosed) return;
        if (wait) done = SDL_CreateSemaphore(0);
        mDeferredQueue.emplace_back(std::move(fn), done);
    }
    WakeMainLoop();
    if (done) {
        SDL_SemWait(done);
        SDL_DestroySemaphore(done);
    }
}

void TApplication::WakeMainLoop() { mMainWake.Post(); }

void TApplication::CloseDeferQueue() {
    TMutexLock lock(mpDeferQueueMutex);
    for (auto& entry : mDeferredQueue)
        if (entry.second) SDL_SemPost(entry.second);
    mDeferredQueue.clear();
    mDeferClosed = true;
}

void TApplication::DeferToDraw(TDeferredCall fn, bool evenIfAlreadyInDraw) {
    DeferToDrawRender([fn = std::move(fn)](SDL_Renderer*) { fn(); }, evenIfAlreadyInDraw);
}

void TApplication::DeferToDrawRender(TDeferredDrawCall fn, bool evenIfAlreadyInDraw) {
    if (!evenIfAlreadyInDraw && IsInDrawThread() && !mIsExecutingDeferredMethods) {
        fn(pAppGUI ? pAppGUI->GetRenderer() : nullptr);
        return;
    }
    TMutexLock lock(mpDeferDrawQueueMutex);
    mDeferToDrawQueue.push_back(std::move(fn));
}

namespace {

// Drains queue (guarded by mutex) front first, running each entry with run
// outside the lock. It goes on while the queue was not empty right after the
// last take, so a call appended while the last one runs waits for the next
// drain.
template <typename Entry, typename Run>
void DrainQueue(SDL_mutex* mutex, std::deque<Entry>& queue, Run run) {
    bool more = true;
    while (more) {
        Entry entry;
        {
            TMutexLock lock(mutex);
            if (queue.empty()) return;
            entry = std::move(queue.front());
            queue.pop_front();
            more = !queue.empty();
        }
        run(entry);
    }
}

}  // namespace

void TApplication::ExecuteDeferredMethods() {
    mIsExecutingMainDeferredMethods = true;
    DrainQueue(mpDeferQueueMutex, mDeferredQueue, [this](std::pair<TDeferredCall, SDL_sem*>& entry) {
        if (entry.first) {
            try {
                entry.first();
            } catch (...) {
                WriteLog(LT_PLAIN, 0, std::string("TApplication: ExecuteDefreredMethods unhandled exception"));
            }
        }
        if (entry.second) SDL_SemPost(entry.second);
    });
    mIsExecutingMainDeferredMethods = false;
}

void TApplication::ExecuteDeferredDrawMethods(SDL_Renderer* renderer) {
    mIsExecutingDeferredMethods = true;
    DrainQueue(mpDeferDrawQueueMutex, mDeferToDrawQueue, [this, renderer](TDeferredDrawCall& call) {
        if (!call) return;
        try {
            call(renderer);
        } catch (...) {
            WriteLog(LT_PLAIN, 0, std::string("TApplication: ExecuteDeferredDrawMethods unhandled exception"));
        }
    });
    mIsExecutingDeferredMethods = false;
}

// ---- Events ----

int TApplication::ProcessNextEvent() {
    if (status() == APP_TERMINATE) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
        PostSDLKeyboardEvent(true, SDLK_ESCAPE, KMOD_NONE);
    }
    const int taken = pAppGUI ? SDL_PeepEvents(&LastEvent, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)
                              : SDL_PollEvent(&LastEvent);
    if (taken <= 0) return 0;
    if (LastEvent.type == SDL_WINDOWEVENT && LastEvent.window.event == SDL_WINDOWEVENT_RESIZED && pAppGUI)
        pAppGUI->RefreshSize();
    // A window uncovered again has lost its picture: the next pass draws it.
    if (LastEvent.type == SDL_WINDOWEVENT && LastEvent.window.event == SDL_WINDOWEVENT_EXPOSED)
        TGuiComponent::MarkScreenChanged();
    for (TAppModule* listener : EventListenerList)
        if (listener->Ioctl(1, reinterpret_cast<unsigned long>(&LastEvent)) == 1) break;
    if (LastEvent.type == SDL_USEREVENT && (LastEvent.user.code & 0x1000000) && (LastEvent.user.code & 0x10000) &&
        LastEvent.user.data1)
        static_cast<MyUtils::TSwipeData*>(LastEvent.user.data1)->decRef();
    if (mDisableFunctionKeys && (LastEvent.type == SDL_KEYDOWN || LastEvent.type == SDL_KEYUP) &&
        LastEvent.key.keysym.sym >= SDLK_F1 && LastEvent.key.keysym.sym <= SDLK_F12)
        return 0;
    return 1;
}

void TApplication::PostSDLUserEvent(int code, void* data1, void* data2) {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    event.user.code = code;
    event.user.data1 = data1;
    event.user.data2 = data2;
    SDL_PushEvent(&event);
}

void TApplication::PostSDLKeyboardEvent(bool pressed, SDL_Keycode key, SDL_Keymod modifiers) {
    SDL_Event event{};
    event.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.mod = static_cast<Uint16>(modifiers);
    SDL_PushEvent(&event);
}

void TApplication::Quit() { PostSDLKeyboardEvent(true, SDLK_ESCAPE, KMOD_NONE); }

void TApplication::AddEventListener(TAppModule* module, bool insertFirst) {
    if (!module) return;
    EventListenerList.remove(module);
    if (insertFirst)
        EventListenerList.push_front(module);
    else
        EventListenerList.push_back(module);
}

void TApplication::RemoveEventListener(TAppModule* module) {
    if (module) EventListenerList.remove(module);
}

// ---- Accessors ----

int TApplication::Poll() { return (TLogManager::Poll() & 0xff) | (TParamMan::Poll() << 8); }

std::string TApplication::ClientID() const { return mClientID; }

void TApplication::SetClientID(const std::string& id) {
    UpdateClientID(id, mClientID);
    mClientID = id;
}

std::string TApplication::GetBinaryPath() const {
    char buffer[256];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return "";
    buffer[length] = '\0';
    return buffer;
}

std::string TApplication::SystemCmdResult(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen() failed!");
    std::string result;
    char buffer[128];
    while (std::fgets(buffer, sizeof(buffer), pipe)) result += buffer;
    pclose(pipe);
    return result;
}

}  // namespace velk_sdl2
