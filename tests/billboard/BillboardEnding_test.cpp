// Every way the billboard ends, alone and in pairs, at several moments of its
// run. Each case is a process of its own: the VRESK2 layout on a private Xvfb
// and the test database, with the platform seam recording (reboot on exit
// is on, and only the seam sees it). The process fires the case's causes at
// its moment itself, as they come from outside: signals to the process or
// to one thread, an Escape key, its X server killed or stopped, its database
// link cut. Each case must end within its bound with its exit status and
// lines, leave no shared memory and no process behind, land the kept writes
// queued before a non-crash ending exactly once (behind a backlog on a slow
// link: what its bound allows, saying what it could not), and ask for its
// reboot once when it crashed.
//
// A second table crashes the program where the crashed thread holds a lock
// the report could wait on (the allocator's, the log's, the status'), or has
// no stack left, each on the main and the draw thread: the report's raw
// lines must be in the log file within 1 s, its symbol lines follow where
// the helper gives them in time, the reboot is asked once and the process
// ends by the signal within 5 s.

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "billboard/BillboardMain.h"
#include "billboard/TScreenBillboard.h"
#include "billboard/TZarbolt.h"
#include "common/TDBManager.h"
#include "common/TRouletteBaseDBSrv.h"
#include "tests/billboard/BillboardChild.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/support/CrashLog.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TXConnection.h"

using velk_sdl2::TApplication;
using velk_test::Scaled;
using velk_test::WaitFor;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

enum class Cause { None, Stop, Escape, CrashMain, CrashDraw, XKilled, XStopped };
// SlowLink: every chunk of the database link held back, so the kept writes
// queued are a backlog the ending cannot land within its bound.
enum class Moment { Loading, Running, LinkCut, SlowLink };

struct Case {
    const char* name;
    Moment moment;
    Cause first;
    int firstSignal;  // Stop and Crash*: the signal
    Cause second;
    int secondSignal;
    int apartMs;          // the second cause this long after the program took the first; 0: together
    int otherStatus = -1;  // causes fired together: the other one may come first
};

constexpr int kRows = 40;  // kept writes queued right before the ending

const Case kCases[] = {
    {"SIGTERM", Moment::Running, Cause::Stop, SIGTERM, Cause::None, 0, 0},
    {"SIGINT", Moment::Running, Cause::Stop, SIGINT, Cause::None, 0, 0},
    {"SIGHUP", Moment::Running, Cause::Stop, SIGHUP, Cause::None, 0, 0},
    {"Escape", Moment::Running, Cause::Escape, 0, Cause::None, 0, 0},
    {"X killed", Moment::Running, Cause::XKilled, 0, Cause::None, 0, 0},
    {"SIGSEGV on main", Moment::Running, Cause::CrashMain, SIGSEGV, Cause::None, 0, 0},
    {"SIGABRT on main", Moment::Running, Cause::CrashMain, SIGABRT, Cause::None, 0, 0},
    {"SIGFPE on main", Moment::Running, Cause::CrashMain, SIGFPE, Cause::None, 0, 0},
    {"SIGBUS on main", Moment::Running, Cause::CrashMain, SIGBUS, Cause::None, 0, 0},
    {"SIGSEGV on draw", Moment::Running, Cause::CrashDraw, SIGSEGV, Cause::None, 0, 0},
    {"SIGABRT on draw", Moment::Running, Cause::CrashDraw, SIGABRT, Cause::None, 0, 0},
    {"SIGFPE on draw", Moment::Running, Cause::CrashDraw, SIGFPE, Cause::None, 0, 0},
    {"SIGBUS on draw", Moment::Running, Cause::CrashDraw, SIGBUS, Cause::None, 0, 0},
    {"SIGTERM with X killed", Moment::Running, Cause::Stop, SIGTERM, Cause::XKilled, 0, 0, 1},
    {"SIGTERM, X killed 300 ms later", Moment::Running, Cause::Stop, SIGTERM, Cause::XKilled, 0, 300},
    {"X killed, SIGTERM 300 ms later", Moment::Running, Cause::XKilled, 0, Cause::Stop, SIGTERM, 300},
    {"X stopped, SIGTERM 300 ms later", Moment::Running, Cause::XStopped, 0, Cause::Stop, SIGTERM, 300, SIGTERM},
    {"Escape with SIGTERM", Moment::Running, Cause::Escape, 0, Cause::Stop, SIGTERM, 0, SIGTERM},
    {"SIGSEGV on main with SIGTERM", Moment::Running, Cause::CrashMain, SIGSEGV, Cause::Stop, SIGTERM, 0},
    {"SIGABRT on draw, SIGTERM 300 ms later", Moment::Running, Cause::CrashDraw, SIGABRT, Cause::Stop, SIGTERM, 300},
    {"SIGTERM while loading", Moment::Loading, Cause::Stop, SIGTERM, Cause::None, 0, 0},
    {"SIGSEGV on draw while loading", Moment::Loading, Cause::CrashDraw, SIGSEGV, Cause::None, 0, 0},
    {"X killed while loading", Moment::Loading, Cause::XKilled, 0, Cause::None, 0, 0},
    {"X stopped while loading, SIGTERM 300 ms later", Moment::Loading, Cause::XStopped, 0, Cause::Stop, SIGTERM, 300},
    {"SIGTERM while the database link is cut", Moment::LinkCut, Cause::Stop, SIGTERM, Cause::None, 0, 0},
    {"X killed while the database link is cut", Moment::LinkCut, Cause::XKilled, 0, Cause::None, 0, 0},
    {"SIGTERM behind a backlog of kept writes", Moment::SlowLink, Cause::Stop, SIGTERM, Cause::None, 0, 0},
};

bool IsCrash(Cause cause) { return cause == Cause::CrashMain || cause == Cause::CrashDraw; }

// The documented exit status of a case's first cause.
int ExpectedExit(const Case& c) {
    switch (c.first) {
        case Cause::Stop:
            return c.firstSignal;
        case Cause::XKilled:
            return 1;
        case Cause::XStopped:  // a stopped server ends nothing by itself
            return c.secondSignal;
        default:
            return 0;
    }
}

std::string Marker(std::size_t index) { return "ending row c" + std::to_string(index) + " "; }

// ---- The child: one case in a process of its own ----

using billboard_test::CountOf;
using billboard_test::LeaveLeaksToOtherTests;
using billboard_test::MillisecondsSince;
using billboard_test::ReadAll;

// ---- The faults of the crash table, each in a function of its own that
// the symbol lines must name ----

// An address below every mapping, which the compiler cannot know: a real
// fault, not a trap it emits or a null store the sanitizers report first.
volatile std::uintptr_t gNowhere = 16;
volatile int gDeeper = 1;

__attribute__((noinline)) void FaultHere() { *reinterpret_cast<volatile int*>(gNowhere) = 1; }

// A double free that the allocator finds while it holds its arena's lock:
// a block past the thread cache's sizes, kept off the heap's top.
__attribute__((noinline)) void FreeTwice() {
    void* volatile block = std::malloc(4096);
    void* volatile guard = std::malloc(64);
    std::free(block);
    std::free(block);
    std::free(guard);
}

// Code where there is none: a garbage function pointer, a return address
// an overflow wrote over, a null one. Read at the crash, so the compiler
// cannot know them.
volatile std::uintptr_t gNoCode = 0x4141414141;
volatile std::uintptr_t gNullCode = 0;
volatile int gAfterCall = 0;  // a store after each call: no tail calls

__attribute__((noinline)) void CallThroughBadPointer() {
    reinterpret_cast<void (*)()>(gNoCode)();
    gAfterCall = 1;
}

__attribute__((noinline)) void CallThroughNull() {
    reinterpret_cast<void (*)()>(gNullCode)();
    gAfterCall = 1;
}

// Overwrites its own return address, as a buffer overflowed on the stack
// does: its return jumps into no code.
__attribute__((noinline, no_sanitize_address)) void SmashOwnReturnAddress() {
    void** at = static_cast<void**>(__builtin_frame_address(0));
    void* const back = __builtin_return_address(0);
    for (int i = 0; i < 64; ++i)
        if (at[i] == back) {
            at[i] = reinterpret_cast<void*>(gNoCode);
            break;
        }
}

__attribute__((noinline)) void ReturnIntoGarbage() {
    SmashOwnReturnAddress();
    gAfterCall = 1;
}

// The frame a report can still name: the smashed one's caller's caller.
__attribute__((noinline)) void AboveTheSmashedFrame() {
    ReturnIntoGarbage();
    gAfterCall = 2;
}

__attribute__((noinline)) int RecurseForEver(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return gDeeper ? RecurseForEver(depth + 1) + frame[0] : 0;
}

// The line whose writing crashes (the crash table's log case).
const std::string kFaultLine = "crash in the log's writing";

class EndingZarbolt : public billboard_test::ChildZarbolt {
public:
    // The draw thread faults while it queues the fault line, under the
    // log's queue lock.
    int _WriteLog(char colour, velk_sdl2::TLogType type, uint64_t gameId, const std::string& text) override {
        if (text == kFaultLine && IsInDrawThread()) {
            ScopedLock queue(mLogEntries);
            FaultHere();
        }
        return ChildZarbolt::_WriteLog(colour, type, gameId, text);
    }
    // The main thread faults while it writes the fault line out, under the
    // log's file lock (where the database's log rows are queued).
    void OnWriteLog(const velk_sdl2::TLogEntry& entry, int linesToGo) override {
        if (entry.Message.ends_with(kFaultLine)) FaultHere();
        ChildZarbolt::OnWriteLog(entry, linesToGo);
    }
    void FaultUnderStatusLock() {
        ScopedLock status(mAppStatus);
        FaultHere();
    }
};

// Says on standard error, in one write (the crash path may be in a signal
// handler), each time a reboot is asked for. With storageHangs its sync
// never returns, as on a disk or card that no longer answers.
class RebootRecorder final : public velk_sdl2::TPlatform {
public:
    explicit RebootRecorder(bool storageHangs = false)
        : mPrevious(velk_sdl2::TEST_SetPlatform(this)), mStorageHangs(storageHangs) {}
    ~RebootRecorder() override { velk_sdl2::TEST_SetPlatform(mPrevious); }
    int StartCommand(const std::vector<std::string>&, bool) override { return 0; }
    int StartShellLine(const std::string&, bool) override { return 0; }
    int Reboot() override {
        Sync();
        return Say("reboot requested\n");
    }
    int RebootWithoutSync() override { return Say("reboot requested without sync\n"); }
    void Sync() override {
        if (!mStorageHangs) return;
        Say("sync held: the storage does not answer\n");
        for (;;) pause();
    }
    void LongSleep(unsigned) override {}

private:
    template <std::size_t N>
    static int Say(const char (&line)[N]) {
        if (write(STDERR_FILENO, line, N - 1) < 0) return -EIO;
        return -EPERM;
    }

    velk_sdl2::TPlatform* const mPrevious;
    const bool mStorageHangs;
};

void Fire(EndingZarbolt& app, Cause cause, int signum, pid_t xserver) {
    switch (cause) {
        case Cause::Stop:
            kill(getpid(), signum);
            break;
        case Cause::Escape:
            app.PostSDLKeyboardEvent(true, SDLK_ESCAPE, KMOD_NONE);
            break;
        case Cause::CrashMain:
            syscall(SYS_tgkill, getpid(), getpid(), signum);
            break;
        case Cause::CrashDraw:
            syscall(SYS_tgkill, getpid(), velk_test::ThreadNamed("draw"), signum);
            break;
        case Cause::XKilled:
            kill(xserver, SIGKILL);
            break;
        case Cause::XStopped:
            kill(xserver, SIGSTOP);
            break;
        case Cause::None:
            break;
    }
}

// Waits for moment; false (and a line) when the program ended first.
bool ReachMoment(EndingZarbolt& app, Moment moment) {
    const bool reached = WaitFor(
        [&] {
            if (app.status() > TApplication::APP_RUNNING) return true;  // ended by itself
            if (moment == Moment::Loading)
                return app.status() >= TApplication::APP_LOADING_GRAPHICS && app.DBManager() != nullptr;
            return app.status() == TApplication::APP_RUNNING && app.PassCount() > 200;
        },
        Scaled(90s));
    if (reached && app.status() <= TApplication::APP_RUNNING) return true;
    std::printf("the moment never came\n");
    return false;
}

// Waits for the case's moment, queues the kept writes, then fires.
void Drive(EndingZarbolt& app, const Case& c, std::size_t index, pid_t xserver, velk_test::LoopbackRelay* relay,
           const fs::path& folder) {
    if (!ReachMoment(app, c.moment)) return;
    // A kept write takes over a second on the slow link (the machine's
    // slowdown longer: the backlog outlasts the close's bound below).
    if (relay)
        relay->SetMode(c.moment == Moment::SlowLink ? velk_test::LoopbackRelay::Mode::Slow
                                                    : velk_test::LoopbackRelay::Mode::Refuse,
                       Scaled(200ms));
    if (TDBManager* db = app.DBManager()) {
        // The close's 5 s for the rows, as long again as the machine is
        // slow: what is asked is that they land within the close's bound,
        // not how fast a busy machine runs the program.
        db->CloseFlushMs = static_cast<unsigned>(Scaled(std::chrono::milliseconds(TDBManager::kCloseFlushMs)).count());
        for (int row = 0; row < kRows; ++row) {
            const std::string text = Marker(index) + std::to_string(row);
            db->ExecuteKept([text](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                srv->WriteLog("ending", 0, 2, text);
            },
                            text.size());
        }
    }
    std::ofstream(folder / "fired") << "fired\n";
    Fire(app, c.first, c.firstSignal, xserver);
    if (c.second != Cause::None) {
        // A spaced pair is ordered: its first cause has started the ending
        // before the second comes, however long a busy machine takes to see
        // it (a stopped server starts nothing). Fired together, either may
        // come first.
        if (c.apartMs > 0 && c.first != Cause::XStopped)
            WaitFor([&] { return app.shuttingDown() || TApplication::Crashing(); }, Scaled(10s));
        // The case's own spacing of its two causes (0 or 300 ms), an input
        // of the case, not a wait for something to happen.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.apartMs));
        Fire(app, c.second, c.secondSignal, xserver);
    }
    // The database comes back while the ending closes it.
    if (relay && c.moment == Moment::LinkCut) relay->SetMode(velk_test::LoopbackRelay::Mode::Pass);
}

// The program with reboot on exit (only the seam sees it), and drive on a
// thread of its own beside it; the process ends with the program's code.
[[noreturn]] void RunProgram(const std::function<void(EndingZarbolt&)>& drive, bool storageHangs = false) {
    RebootRecorder platform(storageHangs);
    setenv("DISABLE_REBOOT_ON_EXIT", "0", 1);
    TScreenBillboard::TEST_SetWindowFlags(SDL_WINDOW_BORDERLESS);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    RegisterBillboardLayouts();
    auto* app = new EndingZarbolt();
    // Detached: most endings end the process under it, as under the program.
    std::atomic<bool> driven{false};
    std::thread([&] {
        drive(*app);
        driven = true;
    }).detach();
    const int code = RunZarbolt(*app);
    WaitFor([&] { return driven.load(); }, Scaled(10s));
    if (DeletesApplicationAfter(code)) delete app;
    std::fflush(nullptr);
    _exit(code);
}

[[noreturn]] void RunCase(std::size_t index, const fs::path& folder, pid_t xserver) {
    const Case& c = kCases[index];
    std::unique_ptr<velk_test::LoopbackRelay> relay;
    if (c.moment == Moment::LinkCut || c.moment == Moment::SlowLink) {
        relay = std::make_unique<velk_test::LoopbackRelay>();
        setenv("DB_SRV", relay->Address().c_str(), 1);
    }
    RunProgram([&](EndingZarbolt& app) { Drive(app, c, index, xserver, relay.get(), folder); });
}

// ---- The crash table ----

enum class Fault {
    DoubleFree,
    InLogWriting,
    UnderStatusLock,
    StackOverflow,
    BadCall,
    SmashedReturn,
    NullCall,
    NullData
};
// The thread the fault runs on: the main loop's, the draw thread's, or a
// thread a library made (SDL's timer thread).
enum class Where { Main, Draw, Library };

struct CrashCase {
    const char* name;
    Fault fault;
    Where where;
    int signal;           // the one the process ends by
    const char* in;       // the function the symbol lines name
    const char* address;  // the first lines' fault: its address, or its sender
    bool storageHangs = false;
};

const CrashCase kCrashCases[] = {
    {"double free on main", Fault::DoubleFree, Where::Main, SIGABRT, "FreeTwice", "Sent by process "},
    {"double free on draw", Fault::DoubleFree, Where::Draw, SIGABRT, "FreeTwice", "Sent by process "},
    {"SIGSEGV in the log's writing on main", Fault::InLogWriting, Where::Main, SIGSEGV, "FaultHere",
     "Fault address 0x10 "},
    {"SIGSEGV in the log's writing on draw", Fault::InLogWriting, Where::Draw, SIGSEGV, "FaultHere",
     "Fault address 0x10 "},
    {"SIGSEGV under the status lock on main", Fault::UnderStatusLock, Where::Main, SIGSEGV, "FaultUnderStatusLock",
     "Fault address 0x10 "},
    {"SIGSEGV under the status lock on draw", Fault::UnderStatusLock, Where::Draw, SIGSEGV, "FaultUnderStatusLock",
     "Fault address 0x10 "},
    {"stack overflow on main", Fault::StackOverflow, Where::Main, SIGSEGV, "RecurseForEver", "Fault address 0x"},
    {"stack overflow on draw", Fault::StackOverflow, Where::Draw, SIGSEGV, "RecurseForEver", "Fault address 0x"},
    {"call through a bad pointer on main", Fault::BadCall, Where::Main, SIGSEGV, "CallThroughBadPointer",
     "Fault address 0x4141414141 "},
    {"call through a bad pointer on draw", Fault::BadCall, Where::Draw, SIGSEGV, "CallThroughBadPointer",
     "Fault address 0x4141414141 "},
    {"call through a bad pointer on a library's thread", Fault::BadCall, Where::Library, SIGSEGV,
     "CallThroughBadPointer", "Fault address 0x4141414141 "},
    {"return address overwritten on main", Fault::SmashedReturn, Where::Main, SIGSEGV, "AboveTheSmashedFrame",
     "Fault address 0x4141414141 "},
    {"return address overwritten on draw", Fault::SmashedReturn, Where::Draw, SIGSEGV, "AboveTheSmashedFrame",
     "Fault address 0x4141414141 "},
    {"return address overwritten on a library's thread", Fault::SmashedReturn, Where::Library, SIGSEGV,
     "AboveTheSmashedFrame", "Fault address 0x4141414141 "},
    {"null call on main", Fault::NullCall, Where::Main, SIGSEGV, "CallThroughNull", "Fault address 0x0 "},
    {"null call on draw", Fault::NullCall, Where::Draw, SIGSEGV, "CallThroughNull", "Fault address 0x0 "},
    {"null call on a library's thread", Fault::NullCall, Where::Library, SIGSEGV, "CallThroughNull",
     "Fault address 0x0 "},
    {"SIGSEGV with reboot on and a storage that hangs", Fault::NullData, Where::Main, SIGSEGV, "FaultHere",
     "Fault address 0x10 ", true},
};

// The fault a library's thread runs, handed over through the timer's
// argument.
Uint32 RunOnTimerThread(Uint32, void* fault) {
    (*reinterpret_cast<void (*)()>(fault))();
    return 0;
}

// Runs the case's fault on its thread: in the main loop's next pass, the
// draw thread's next frame, or on SDL's timer thread at once.
void FireFault(EndingZarbolt& app, const CrashCase& c) {
    std::function<void()> fault;
    void (*plain)() = nullptr;
    switch (c.fault) {
        case Fault::DoubleFree:
            fault = [] { FreeTwice(); };
            break;
        case Fault::InLogWriting:
            // On main it faults where the main loop writes the line out.
            fault = [&app] { app.WriteLog(velk_sdl2::LT_INFO, 0, kFaultLine); };
            break;
        case Fault::UnderStatusLock:
            fault = [&app] { app.FaultUnderStatusLock(); };
            break;
        case Fault::StackOverflow:
            fault = [] { RecurseForEver(0); };
            break;
        case Fault::BadCall: plain = &CallThroughBadPointer; break;
        case Fault::SmashedReturn: plain = &AboveTheSmashedFrame; break;
        case Fault::NullCall: plain = &CallThroughNull; break;
        case Fault::NullData: plain = &FaultHere; break;
    }
    if (plain) fault = plain;
    switch (c.where) {
        case Where::Main: app.Defer(fault, true, false); break;
        case Where::Draw: app.DeferToDraw(fault, true); break;
        case Where::Library: SDL_AddTimer(1, &RunOnTimerThread, reinterpret_cast<void*>(plain)); break;
    }
}

[[noreturn]] void RunCrash(std::size_t index, const fs::path& folder) {
    const CrashCase& c = kCrashCases[index];
    // The symbol lines may take their time on a slow machine, as the test's
    // bounds do.
    TApplication::TEST_SetCrashSymbolBudgetMs(static_cast<unsigned>(Scaled(3s).count()));
    RunProgram(
        [&](EndingZarbolt& app) {
            if (!ReachMoment(app, Moment::Running)) return;
            std::ofstream(folder / "fired") << "fired\n";
            FireFault(app, c);
        },
        c.storageHangs);
}

// ---- The parent ----

int RowsLanded(const velk_test::TestDatabase& db, std::size_t index) {
    auto connection = db.Connect();
    auto tr = std::make_shared<fb::Transaction>(connection, fb::Transaction::Kind::ReadCommitted);
    tr->Start();
    fb::Statement st(connection, tr);
    st.Execute("SELECT COUNT(*) FROM LOG WHERE LOG_MESSAGE STARTING WITH '" + Marker(index) + "'");
    const int count = st.Fetch() ? st.GetInt(1) : -1;
    tr->Commit();
    return count;
}

// The command lines of the processes still in process group group.
std::vector<std::string> InGroup(pid_t group) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0, inGroup = 0;
        fields >> state >> parent >> inGroup;
        if (inGroup != group) continue;
        std::string command;
        std::getline(std::ifstream(entry.path() / "cmdline"), command);
        for (char& letter : command)
            if (letter == '\0') letter = ' ';
        found.push_back(name + " " + command);
    }
    return found;
}

// The case in a process group of its own: what it starts stays in it.
pid_t Spawn(const fs::path& out) {
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=BillboardEnding.OneCase", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

// One case's process on a private Xvfb, in an installation of its own, on
// the test database: started by the constructor, with variable (the child's
// table) naming the case.
class CaseProcess {
public:
    CaseProcess(const velk_test::TestDatabase& db, const char* variable, std::size_t index)
        : mX(181, 199, "1280x720x24", XServerLog(mInstall.Root())) {
        if (!mX.Running()) return;
        mInstall.SetEnvironment();
        fs::create_directory_symlink(fs::path(VRESK2_SKIN_DIR) / "VRESK2", mInstall.Working() / "VRESK2");
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("DISPLAY", (":" + std::to_string(mX.Number())).c_str(), 1);
        setenv("VELK_CHILD_DB", db.Path().c_str(), 1);
        setenv(variable, std::to_string(index).c_str(), 1);
        setenv("VELK_ENDING_DIR", mInstall.Root().c_str(), 1);
        setenv("VELK_ENDING_X", std::to_string(mX.Pid()).c_str(), 1);
        mPid = Spawn(mInstall.Root() / "out.txt");
        unsetenv(variable);
    }
    // Kills a process still running; then nothing of it may be left: no
    // process in its group, no shared memory once its X server ended.
    ~CaseProcess() {
        if (mPid <= 0) return;
        if (!Reap()) {
            kill(mPid, SIGKILL);
            waitpid(mPid, &mStatus, 0);
        }
        if (!WaitFor([&] { return InGroup(mPid).empty(); }, Scaled(5s)))
            for (const std::string& left : InGroup(mPid)) ADD_FAILURE() << "left behind: " << left;
        mX.End();
        EXPECT_TRUE(WaitFor([&] { return velk_test::SegmentsMadeBy(mPid) == 0; }, Scaled(10s)));
    }
    CaseProcess(const CaseProcess&) = delete;
    CaseProcess& operator=(const CaseProcess&) = delete;

    // Why it could not start ("" when it runs).
    std::string Refused() const {
        if (!mX.Running()) return "no Xvfb on a free display from :181 to :199";
        return mPid > 0 ? "" : "the case's process did not start";
    }
    // True once the process ended (its status then kept).
    bool Reap() {
        if (!mEnded) mEnded = waitpid(mPid, &mStatus, WNOHANG) == mPid;
        return mEnded;
    }
    // Waits for the case to fire its cause (or end first); true when fired.
    bool WaitFired() {
        WaitFor([&] { return Reap() || fs::exists(mInstall.Root() / "fired"); }, Scaled(120s));
        return fs::exists(mInstall.Root() / "fired");
    }
    int Status() const { return mStatus; }
    pid_t Pid() const { return mPid; }
    fs::path Root() const { return mInstall.Root(); }
    // What its X server said (it is not in the case's own files).
    std::string XServerSaid() const { return ReadAll(XServerLog(mInstall.Root()).parent_path()); }

private:
    static fs::path XServerLog(const fs::path& root) {
        fs::create_directories(root / "xserver");
        return root / "xserver" / "Xvfb.log";
    }

    billboard_test::Installation mInstall;
    velk_test::PrivateXServer mX;
    pid_t mPid = 0;
    int mStatus = 0;
    bool mEnded = false;
};

}  // namespace

// The child's side: runs the case named in the environment.
TEST(BillboardEnding, OneCase) {
    if (const char* crash = std::getenv("VELK_CRASH_CASE"))
        RunCrash(static_cast<std::size_t>(std::atoi(crash)), std::getenv("VELK_ENDING_DIR"));
    const char* index = std::getenv("VELK_ENDING_CASE");
    if (!index) GTEST_SKIP() << "run by the rows of Endings/EndingRow and Crashes/CrashRow";
    RunCase(static_cast<std::size_t>(std::atoi(index)), std::getenv("VELK_ENDING_DIR"),
            static_cast<pid_t>(std::atoi(std::getenv("VELK_ENDING_X"))));
}

namespace {

// Each row of a table is an entry of its own (a process, its X server and
// its database), so that a row takes a small share of its time limit.
std::string RowName(const char* name) {
    std::string row;
    for (const char* at = name; *at; ++at) row += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
    return row;
}

}  // namespace

class EndingRow : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EndingRow, EndsInItsBoundWithItsStatusAndLines) {
    LeaveLeaksToOtherTests();
    velk_test::TestDatabase db;
    const std::size_t index = GetParam();
    const Case& c = kCases[index];
    {
        CaseProcess child(db, "VELK_ENDING_CASE", index);
        ASSERT_EQ(child.Refused(), "") << child.XServerSaid();
        const bool fired = child.WaitFired();
        // The bound of the ending itself: the crash report's 5 s; the
        // database's close and the window's teardown deadline (15 s) after a
        // stop; the database's close (5 s) and the rest otherwise.
        const bool stopped = c.first == Cause::XStopped || c.second == Cause::XStopped;
        const auto bound = IsCrash(c.first) ? 5s : stopped ? 30s : 20s;
        const auto firedAt = std::chrono::steady_clock::now();
        const bool ended = fired && WaitFor([&] { return child.Reap(); }, Scaled(bound));
        std::printf("%-45s ended %5lld ms after its cause\n", c.name, MillisecondsSince(firedAt));
        const int status = child.Status();
        const std::string out = ReadAll(child.Root());
        // The log file alone: a line that reaches it is printed too.
        const std::string logged = ReadAll(child.Root(), "out.txt");
        EXPECT_TRUE(fired) << out << "\nits X server:\n" << child.XServerSaid();
        EXPECT_TRUE(ended) << "still running after its bound:\n" << out;

        if (IsCrash(c.first)) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.firstSignal) << status << "\n" << out;
            EXPECT_NE(out.find("Signal " + std::to_string(c.firstSignal) + " received. Exiting..."),
                      std::string::npos);
            EXPECT_NE(out.find("================ BACKTRACE END ================"), std::string::npos) << out;
            EXPECT_NE(out.find("WILL REBOOT ON EXIT"), std::string::npos) << out;
            EXPECT_EQ(CountOf(out, "reboot requested without sync"), 1) << out;
        } else {
            const bool expected = WIFEXITED(status) && (WEXITSTATUS(status) == (ExpectedExit(c) & 0xFF) ||
                                                        WEXITSTATUS(status) == (c.otherStatus & 0xFF));
            EXPECT_TRUE(expected) << "status " << status << ", expected exit " << ExpectedExit(c) << "\n" << out;
            EXPECT_EQ(out.find("BACKTRACE"), std::string::npos) << out;
            EXPECT_EQ(out.find("reboot requested"), std::string::npos) << out;
            // Every ending lands its kept writes, with two exceptions: behind
            // a backlog (a slow link) it lands what the close's bound allows
            // and says what it could not; a library that crashed on the lost
            // connection ends the process at once, and says so (a race of the
            // X server's death with a draw under way; not waited for).
            if (c.moment == Moment::SlowLink) {
                EXPECT_LT(RowsLanded(db, index), kRows) << out;
                EXPECT_EQ(CountOf(logged, "queued database tasks could not be stored before closing"), 1) << out;
            } else if (out.find(velk_sdl2::TXConnection::kLibraryCrashedText) == std::string::npos) {
                EXPECT_EQ(RowsLanded(db, index), kRows) << out;
            } else {
                std::printf("%-45s a library crashed on the lost connection: its kept writes not landed\n", c.name);
            }
            // (The other cause of a pair fired together may have come first.)
            if (c.first == Cause::Stop && WEXITSTATUS(status) == c.firstSignal) {
                EXPECT_NE(out.find("Signal " + std::to_string(c.firstSignal) + " received. Exiting..."),
                          std::string::npos);
            }
            // A server killed after the ending ended may never be seen gone.
            if (c.first == Cause::XKilled) {
                EXPECT_EQ(CountOf(logged, "went away"), 1) << out;
            }
            if (c.second == Cause::XKilled) {
                EXPECT_LE(CountOf(logged, "went away"), 1) << out;
            }
        }
    }
    unsetenv("VELK_CHILD_DB");
    unsetenv("VELK_ENDING_DIR");
    unsetenv("VELK_ENDING_X");
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingRow, ::testing::Range<std::size_t>(0, std::size(kCases)),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                             return RowName(kCases[row.param].name);
                         });

class CrashRow : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CrashRow, ReportedInItsBound) {
    LeaveLeaksToOtherTests();
    const std::size_t index = GetParam();
    const CrashCase& c = kCrashCases[index];
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's allocator finds the double free and ends the process
    // with its own report: the allocator's lock held at a crash is the C
    // library's, met in the plain build.
    if (c.fault == Fault::DoubleFree) GTEST_SKIP() << "left to the plain build: the sanitizer's allocator reports it";
#endif
    velk_test::TestDatabase db;
    {
        CaseProcess child(db, "VELK_CRASH_CASE", index);
        ASSERT_EQ(child.Refused(), "") << child.XServerSaid();
        ASSERT_TRUE(child.WaitFired()) << ReadAll(child.Root());
        const auto firedAt = std::chrono::steady_clock::now();
        // The first lines, the fault's address among them, and the raw
        // report's end: in the log file itself (out.txt has standard error).
        const std::string first = "Signal " + std::to_string(c.signal) + " received. Exiting...";
        const auto reported = [&] {
            const std::string logged = ReadAll(child.Root(), "out.txt");
            return logged.find(first) != std::string::npos && logged.find(c.address) != std::string::npos &&
                   logged.find("================ BACKTRACE END ================") != std::string::npos;
        };
        const bool rawInTime = WaitFor(reported, Scaled(1s));
        const long long rawMs = MillisecondsSince(firedAt);
        // A storage that hangs holds the report's sync: the watchdog's 20 s.
        const bool ended = WaitFor([&] { return child.Reap(); }, Scaled(c.storageHangs ? 22s : 5s));
        std::printf("%-50s raw lines %5lld ms, ended %5lld ms after the fault was handed over\n", c.name, rawMs,
                    MillisecondsSince(firedAt));
        const std::string out = ReadAll(child.Root());
        const std::string logged = ReadAll(child.Root(), "out.txt");
        EXPECT_TRUE(rawInTime) << out;
        EXPECT_TRUE(ended) << "still running after its bound:\n" << out;
        EXPECT_TRUE(WIFSIGNALED(child.Status()) && WTERMSIG(child.Status()) == c.signal) << child.Status() << "\n"
                                                                                          << out;
        EXPECT_LT(logged.find(first), logged.find(c.address)) << out;
        EXPECT_NE(logged.find("================ WILL REBOOT ON EXIT!!!!! ================"), std::string::npos)
            << out;
        // Each module of the frames with its build ID, for an offline step.
        EXPECT_NE(logged.find("Module " + fs::read_symlink("/proc/self/exe").string() + ": build ID "),
                  std::string::npos)
            << out;
        // The frames start where it faulted: the symbol lines name it.
        EXPECT_TRUE(velk_test::NamesFileAndLine(logged, c.in, "BillboardEnding_test.cpp:")) << out;
        if (c.fault == Fault::StackOverflow) {
            // Where the recursion began too, past the frames left out.
            EXPECT_NE(logged.find(" frames not shown ..."), std::string::npos) << out;
            EXPECT_TRUE(c.where == Where::Main
                            ? velk_test::NamesFileAndLine(logged, "TestBody", "BillboardEnding_test.cpp:")
                            : velk_test::NamesFileAndLine(logged, "DrawThreadMain", "TApplicationLoop.cpp:"))
                << out;
        }
        // The report's sync was held (and nothing after it waited on it).
        if (c.storageHangs) {
            EXPECT_GE(CountOf(out, "sync held"), 1) << out;
        }
        // Asked once, in the form that cannot wait on the storage.
        EXPECT_EQ(CountOf(out, "reboot requested"), 1) << out;
        EXPECT_EQ(CountOf(out, "reboot requested without sync"), 1) << out;
    }
    unsetenv("VELK_CHILD_DB");
    unsetenv("VELK_ENDING_DIR");
    unsetenv("VELK_ENDING_X");
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashRow, ::testing::Range<std::size_t>(0, std::size(kCrashCases)),
                         [](const ::testing::TestParamInfo<std::size_t>& row) {
                             return RowName(kCrashCases[row.param].name);
                         });
