// Signal handling of TApplication: graceful signals are recorded for the main
// thread; a crash signal takes the crashed thread's backtrace there and hands
// the rest to a reporter thread, which writes it with file and line into the
// log, closes the log and reboots or ends the process by the signal. The
// crashed thread may hold any lock (the allocator's, the log's) and stays
// where it is. A watchdog thread ends the process when the report has not
// within its bound, whatever the crashed thread holds or blocks.

#include <SDL.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/logman.h"

namespace velk_sdl2 {

namespace {

constexpr std::array<int, 9> kHandledSignals{SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS, SIGTERM};
constexpr int kMaxFrames = 20;
// The crash path must end even when a lock or a thread it waits on never
// comes back; the watchdog then syncs and reboots or ends the process.
constexpr unsigned kCrashWatchdogSeconds = 20;
std::atomic<unsigned> gCrashWatchdogSeconds{kCrashWatchdogSeconds};

// Written by the handler, read by the main thread and the watchdog; lock-free
// atomics are async-signal-safe.
std::atomic<int> gPendingSignal{0};
std::atomic<bool> gCrashing{false};
std::atomic<int> gCrashSignal{0};
std::atomic<bool> gRebootOnCrash{false};
std::atomic<bool> gRebootAsked{false};
// The thread that crashed (a second fault there ends at once).
std::atomic<pthread_t> gCrashThread{};
// The crashed thread's frames, taken there, for the reporter.
void* gCrashFrames[kMaxFrames];
std::atomic<int> gCrashFrameCount{0};
// Started once per process, by the first application; the reporter also
// names itself here.
std::atomic<pid_t> gCrashThreadsProcess{0};
std::atomic<bool> gReporterRunning{false};
std::atomic<pthread_t> gReporterThread{};

// Posted by the crash path (sem_post is async-signal-safe): the watchdog
// and the reporter wait on them.
sem_t gCrashStarted;
sem_t gReportAsked;
// The executable's load base: frames there are resolved in /proc/self/exe.
const void* gMainBase = nullptr;

// Main thread: the dispositions replaced by the application.
std::array<struct sigaction, kHandledSignals.size()> gPrevious{};
bool gInstalled = false;

bool IsGraceful(int signum) {
    return signum == SIGTERM || signum == SIGQUIT || signum == SIGINT || signum == SIGHUP;
}

bool IsCrash(int signum) {
    return signum == SIGILL || signum == SIGABRT || signum == SIGFPE || signum == SIGSEGV || signum == SIGBUS;
}

// Ends the process by signum (its default action), from any thread, also
// one inside that signal's handler or blocking it.
[[noreturn]] void DieBy(int signum) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signum, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signum);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signum);
    // A sanitizer's own handler may have taken it: end regardless.
    kill(getpid(), SIGKILL);
    _exit(128 + signum);
}

// The crash path's last step, on the reporting thread or the watchdog:
// the reboot is asked for once, then the process ends by the signal.
[[noreturn]] void EndAfterCrash() {
    const int signum = gCrashSignal ? gCrashSignal.load() : SIGABRT;
    if (gRebootOnCrash && !gRebootAsked.exchange(true)) Platform().Reboot();
    DieBy(signum);
}

void* CrashWatchdog(void*) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    while (sem_wait(&gCrashStarted) != 0) {
    }
    timespec bound{static_cast<time_t>(gCrashWatchdogSeconds.load()), 0};
    while (nanosleep(&bound, &bound) != 0 && errno == EINTR) {
    }
    Platform().Sync();
    EndAfterCrash();
}

bool StartDetached(void* (*main)(void*)) {
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const bool started = pthread_create(&thread, &attributes, main, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

void OnSignal(int signum) {
    if (TApplication* app = pApp.load()) {
        app->SignalHandler(signum);
        return;
    }
    logman::WriteLog(LT_CRITICAL, 0, "Signal %d received. Exiting...\n", signum);
    logman::Poll();
    Platform().Sync();
    if (signum == SIGTERM || signum == SIGABRT) std::abort();
    // A fault would come straight back and spin here: end by it instead.
    if (IsCrash(signum)) DieBy(signum);
}

// Runs argv (no shell) and returns its standard output.
std::string CaptureOutput(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "";
    }
    if (pid == 0) {
        // A crash report the watchdog cuts short leaves no helper behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], STDOUT_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string output;
    char buffer[128];
    for (;;) {
        const ssize_t got = read(fds[0], buffer, sizeof(buffer));
        if (got > 0) {
            output.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fds[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return output;
}

// Where a return address lies: its module's file and the offset from the
// module's load base (position-independent code), as addr2line takes them.
struct TRawFrame {
    std::string Module;  // empty when the address lies in no known module
    uintptr_t Offset = 0;
};

TRawFrame RawFrame(void* address, const std::string& binaryPath) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fbase) return {};
    // A return address points after the call; step back into it.
    uintptr_t offset = reinterpret_cast<uintptr_t>(address) - 1;
    const auto* header = static_cast<const ElfW(Ehdr)*>(info.dli_fbase);
    if (header->e_type == ET_DYN) offset -= reinterpret_cast<uintptr_t>(info.dli_fbase);
    std::string module = info.dli_fname ? info.dli_fname : "";
    if (info.dli_fbase == gMainBase || module.empty()) module = binaryPath;
    return {module, offset};
}

std::string Hex(uintptr_t value) {
    char hex[2 + 2 * sizeof(uintptr_t) + 1];
    std::snprintf(hex, sizeof(hex), "0x%zx", static_cast<std::size_t>(value));
    return hex;
}

// "function file:line" for each frame with a module, by one addr2line run
// per module for all of its frames; empty where nothing was resolved.
std::vector<std::string> ResolveFrames(const std::vector<TRawFrame>& frames) {
    std::vector<std::string> resolved(frames.size());
    std::vector<bool> done(frames.size(), false);
    for (std::size_t first = 0; first < frames.size(); ++first) {
        if (done[first] || frames[first].Module.empty()) continue;
        std::vector<std::string> argv{"addr2line", "-C", "-f", "-e", frames[first].Module};
        std::vector<std::size_t> asked;
        for (std::size_t i = first; i < frames.size(); ++i) {
            if (done[i] || frames[i].Module != frames[first].Module) continue;
            done[i] = true;
            asked.push_back(i);
            argv.push_back(Hex(frames[i].Offset));
        }
        // Two lines an address: the function, then file:line.
        std::istringstream output(CaptureOutput(argv));
        for (std::size_t i : asked) {
            std::string function, place;
            if (!std::getline(output, function) || !std::getline(output, place)) break;
            if (function.rfind("??", 0) != 0) resolved[i] = function + " " + place;
        }
    }
    return resolved;
}

}  // namespace

void* TApplication::CrashReporterMain(void*) {
    // Only a fault of its own comes here; the stop signals go elsewhere.
    sigset_t others;
    sigfillset(&others);
    for (int signum : kHandledSignals)
        if (IsCrash(signum)) sigdelset(&others, signum);
    pthread_sigmask(SIG_BLOCK, &others, nullptr);
    gReporterThread = pthread_self();
    // Its allocator arena now, not in the middle of a crash.
    std::free(std::malloc(64));
    gReporterRunning = true;
    while (sem_wait(&gReportAsked) != 0) {
    }
    if (TApplication* app = pApp.load()) app->ReportCrash(gCrashSignal);
    EndAfterCrash();
}

void TApplication::StartCrashThreads() {
    // One of each per process (a forked child starts its own).
    if (gCrashThreadsProcess.load() == getpid()) return;
    gCrashThreadsProcess = getpid();
    gReporterRunning = false;
    sem_init(&gCrashStarted, 0, 0);
    sem_init(&gReportAsked, 0, 0);
    StartDetached(&CrashWatchdog);
    if (StartDetached(&CrashReporterMain))
        while (!gReporterRunning.load()) sched_yield();
}

void TApplication::TEST_SetCrashWatchdogSeconds(unsigned seconds) {
    gCrashWatchdogSeconds = seconds ? seconds : kCrashWatchdogSeconds;
}

void TApplication::InstallSignalHandlers() {
    // The first backtrace loads the unwinder (and allocates); do it now, not
    // inside a crash.
    void* frames[2];
    backtrace(frames, 2);
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&OnSignal), &self)) gMainBase = self.dli_fbase;

    StartCrashThreads();

    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kHandledSignals.size(); ++i) {
        // A fault inside the crash report comes back into the handler (which
        // then ends the process) instead of being held for ever.
        action.sa_flags = SA_RESTART | (IsCrash(kHandledSignals[i]) ? SA_NODEFER : 0);
        sigaction(kHandledSignals[i], &action, &gPrevious[i]);
    }
    gInstalled = true;
}

void TApplication::RestoreSignalHandlers() {
    if (!gInstalled) return;
    for (std::size_t i = 0; i < kHandledSignals.size(); ++i) sigaction(kHandledSignals[i], &gPrevious[i], nullptr);
    gInstalled = false;
}

void TApplication::CheckSignalRecord() {
    const int signum = gPendingSignal.exchange(0);
    if (signum == 0) return;
    WriteLog(LT_PLAIN, 0, "Signal %d received. Exiting...\n", signum);
    // Only the cause that started the ending names the exit status.
    if (!shuttingDown()) {
        mGracefulSignal = signum;
        terminate(DEFAULT, true);
    }
}

bool TApplication::Crashing() { return gCrashing.load(); }

bool TApplication::SignalHandler(int signum) {
    if (IsGraceful(signum))
        gPendingSignal = signum;
    else
        CrashReport(signum);
    return true;
}

void TApplication::CrashReport(int signum) {
    const pthread_t self = pthread_self();
    if (gCrashing.exchange(true)) {
        // The report itself crashed, or the crashed thread faulted again: it
        // cannot go on, end now.
        if (pthread_equal(gCrashThread.load(), self) ||
            (gReporterRunning && pthread_equal(gReporterThread.load(), self)))
            EndAfterCrash();
        // Another thread reports a crash: leave the ending to that report or
        // to its watchdog.
        for (;;) pause();
    }
    gCrashThread = self;
    gCrashSignal = signum;
    gRebootOnCrash = mRebootOnExit;
    gCrashFrameCount = backtrace(gCrashFrames, kMaxFrames);
    sem_post(&gCrashStarted);
    if (gReporterRunning) {
        // The reporter ends the process; this thread stays out of its way.
        sem_post(&gReportAsked);
        for (;;) pause();
    }
    ReportCrash(signum);
    EndAfterCrash();
}

void TApplication::ReportCrash(int signum) {
    WriteLog(LT_PLAIN, 0, "Signal %d received. Exiting...\n", signum);
    WriteBacktrace(signum);
    terminate(DEFAULT, false);
    Destroy();
}

void TApplication::WriteBacktrace(int signum) {
    void* const* frames = gCrashFrames;
    const int count = gCrashFrameCount;
    std::fprintf(stderr, "Error: signal %d:\n", signum);
    LOGS_LOG(logs::LogApp, Critical, "Signal %d encountered", signum);
    char** symbols = backtrace_symbols(frames, count);
    auto flush = [this] {
        Flush();
        Platform().Sync();
    };
    if (count > 1) {
        WriteLog(LT_PLAIN, 0, "================== BACKTRACE ==================");
        flush();
    }
    // First what needs nothing outside the process (module and offset), and
    // the report's end: a machine too busy to symbolise before the watchdog
    // still leaves a whole report, which addr2line can read later.
    const std::string binaryPath = GetBinaryPath();
    std::vector<TRawFrame> raw;
    for (int i = 1; i < count && symbols; ++i) {
        raw.push_back(RawFrame(frames[i], binaryPath));
        const TRawFrame& frame = raw.back();
        if (frame.Module.empty())
            WriteLog(LT_PLAIN, 0, "(%d) %s", i, symbols[i]);
        else
            WriteLog(LT_PLAIN, 0, "(%d) %s(+%s)", i, frame.Module.c_str(), Hex(frame.Offset).c_str());
    }
    if (count > 1) WriteLog(LT_PLAIN, 0, "================ BACKTRACE END ================");
    if (mRebootOnExit) WriteLog(LT_PLAIN, 0, "================ WILL REBOOT ON EXIT!!!!! ================");
    flush();
    std::free(symbols);

    // Then function, file and line of each frame.
    const std::vector<std::string> resolved = ResolveFrames(raw);
    for (std::size_t i = 0; i < resolved.size(); ++i)
        if (!resolved[i].empty()) WriteLog(LT_PLAIN, 0, "(%d) %s", static_cast<int>(i) + 1, resolved[i].c_str());
    flush();
}

}  // namespace velk_sdl2
