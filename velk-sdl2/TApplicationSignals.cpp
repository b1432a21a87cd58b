// Signal handling of TApplication: graceful signals are recorded for the main
// thread; a crash signal is reported by the crashed thread itself, on its
// alternate signal stack, and finished by a reporter thread. Neither takes a
// lock or allocates: the crashed thread may hold any lock (the allocator's,
// the log's, the status') and stays where it is. A watchdog thread ends the
// process when the report has not within its bound, whatever the crashed
// thread holds or blocks.

#include <SDL.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TCrashReport.h"
#include "velk-sdl2/TMonotonicCondition.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TSignalStack.h"
#include "velk-sdl2/logman.h"

namespace velk_sdl2 {

namespace {

constexpr std::array<int, 9> kHandledSignals{SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGSEGV, SIGBUS, SIGTERM};
// The crash path must end even when something it waits on never comes
// back; the watchdog then reboots or ends the process.
constexpr unsigned kCrashWatchdogSeconds = 20;
std::atomic<unsigned> gCrashWatchdogSeconds{kCrashWatchdogSeconds};
// The symbol lines may take this long after the crash: the process ends
// within 5 s of it whatever addr2line meets.
constexpr unsigned kSymbolBudgetMs = 3000;
std::atomic<unsigned> gSymbolBudgetMs{kSymbolBudgetMs};
// How long the reporter lets a live thread finish with the log's locks
// before it writes the lines still queued (the crashed thread's never do).
constexpr unsigned kQueuedLinesWaitMs = 200;

// Written by the handler, read by the main thread and the watchdog; lock-free
// atomics are async-signal-safe.
std::atomic<int> gPendingSignal{0};
std::atomic<bool> gCrashing{false};
std::atomic<int> gCrashSignal{0};
std::atomic<bool> gRebootOnCrash{false};
// The crash's reboot request: not asked, asked and not come back (a real
// reboot never comes back), come back (refused).
enum TRebootRequest { kRebootNotAsked, kRebootAsked, kRebootReturned };
std::atomic<int> gRebootRequest{kRebootNotAsked};
// The thread that crashed (a second fault there ends at once).
std::atomic<pthread_t> gCrashThread{};
// When the crash began (CLOCK_MONOTONIC), written before gCrashStarted is
// posted; the report's descriptors (the log file's, standard error).
timespec gCrashBegan{};
int gReportFds[2] = {-1, STDERR_FILENO};
// Started once per process, by the first application; the reporter also
// names itself here.
std::atomic<pid_t> gCrashThreadsProcess{0};
std::atomic<bool> gReporterRunning{false};
std::atomic<pthread_t> gReporterThread{};

// Posted by the crash path (sem_post is async-signal-safe): the watchdog
// and the reporter wait on them.
sem_t gCrashStarted;
sem_t gReportAsked;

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

// Asks for the crash's reboot in the form that cannot wait on the storage
// (no sync: what had to be flushed was flushed before, or cannot be).
void AskReboot() {
    Platform().RebootWithoutSync();
    gRebootRequest = kRebootReturned;
}

// The crash path's last step, on the reporting or the crashed thread: the
// reboot is asked for once, then the process ends by the signal.
[[noreturn]] void EndAfterCrash() {
    const int signum = gCrashSignal ? gCrashSignal.load() : SIGABRT;
    int notAsked = kRebootNotAsked;
    if (gRebootOnCrash && gRebootRequest.compare_exchange_strong(notAsked, kRebootAsked)) AskReboot();
    DieBy(signum);
}

// The watchdog's: a reboot asked that never came back is asked again, never
// skipped; one refused is not asked twice.
[[noreturn]] void EndAtTheBound() {
    const int signum = gCrashSignal ? gCrashSignal.load() : SIGABRT;
    if (gRebootOnCrash && gRebootRequest.exchange(kRebootAsked) != kRebootReturned) AskReboot();
    DieBy(signum);
}

// gCrashBegan plus milliseconds.
timespec AfterCrash(unsigned milliseconds) { return TMonotonicCondition::DeadlineAfter(gCrashBegan, milliseconds).at; }

void* CrashWatchdog(void*) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    while (sem_wait(&gCrashStarted) != 0) {
    }
    // On the monotonic clock: a wall clock set back must not stretch it.
    const timespec bound = AfterCrash(gCrashWatchdogSeconds.load() * 1000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &bound, nullptr) == EINTR) {
    }
    // No sync on this path: the report may be stuck in one.
    EndAtTheBound();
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

void OnSignal(int signum, siginfo_t* info, void* context) {
    // A fault of the report's own walk ends the walk, not the report.
    if (IsCrash(signum)) crash_report::EndStepAtFault();
    if (TApplication* app = pApp.load()) {
        app->SignalHandler(signum, info, context);
        return;
    }
    logman::WriteLog(LT_CRITICAL, 0, "Signal %d received. Exiting...\n", signum);
    logman::Poll();
    Platform().Sync();
    if (signum == SIGTERM || signum == SIGABRT) std::abort();
    // A fault would come straight back and spin here: end by it instead.
    if (IsCrash(signum)) DieBy(signum);
}

}  // namespace

void* TApplication::CrashReporterMain(void*) {
    // Only a fault of its own comes here; the stop signals go elsewhere and
    // a helper gone away is an error of a write (SIGPIPE blocked).
    sigset_t others;
    sigfillset(&others);
    for (int signum : kHandledSignals)
        if (IsCrash(signum)) sigdelset(&others, signum);
    pthread_sigmask(SIG_BLOCK, &others, nullptr);
    gReporterThread = pthread_self();
    gReporterRunning = true;
    while (sem_wait(&gReportAsked) != 0) {
    }
    // The raw report is in the file already; what follows may fail.
    if (TApplication* app = pApp.load()) app->WriteQueuedAfterCrash(kQueuedLinesWaitMs);
    crash_report::WriteSymbolLines(gReportFds, AfterCrash(gSymbolBudgetMs.load()));
    // The report's lines onto the storage before the reboot; a storage that
    // hangs holds this thread here, and the watchdog reboots without it.
    Platform().Sync();
    EndAfterCrash();
}

void TApplication::StartCrashThreads() {
    // One of each per process (a forked child starts its own).
    if (gCrashThreadsProcess.load() == getpid()) return;
    gCrashThreadsProcess = getpid();
    gReporterRunning = false;
    sem_init(&gCrashStarted, 0, 0);
    sem_init(&gReportAsked, 0, 0);
    crash_report::Prepare();
    StartDetached(&CrashWatchdog);
    if (StartDetached(&CrashReporterMain))
        while (!gReporterRunning.load()) sched_yield();
}

void TApplication::TEST_SetCrashWatchdogSeconds(unsigned seconds) {
    gCrashWatchdogSeconds = seconds ? seconds : kCrashWatchdogSeconds;
}

void TApplication::TEST_SetCrashSymbolBudgetMs(unsigned milliseconds) {
    gSymbolBudgetMs = milliseconds ? milliseconds : kSymbolBudgetMs;
}

void TApplication::InstallSignalHandlers() {
    // A stack overflow of this thread must find a stack for its report; the
    // threads started later get theirs as they start.
    UseAlternateSignalStack();
    StartCrashThreads();

    struct sigaction action {};
    // With the signal's context: the faulting address and registers.
    action.sa_sigaction = &OnSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kHandledSignals.size(); ++i) {
        // A fault inside the crash report comes back into the handler (which
        // ends the step of the report it came from, or else the process)
        // instead of being held for ever.
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK | (IsCrash(kHandledSignals[i]) ? SA_NODEFER : 0);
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
    // A crash on another thread is being reported: this thread keeps out of
    // its way (the report ends the process).
    if (Crashing()) {
        for (;;) pause();
    }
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

bool TApplication::SignalHandler(int signum, const siginfo_t* info, void* context) {
    if (IsGraceful(signum))
        gPendingSignal = signum;
    else
        CrashReport(signum, info, context);
    return true;
}

void TApplication::CrashReport(int signum, const siginfo_t* info, void* context) {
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
    clock_gettime(CLOCK_MONOTONIC, &gCrashBegan);
    sem_post(&gCrashStarted);
    // The raw report now, from this thread: write(2) into the log file (the
    // descriptor its manager keeps open) and standard error. Its first
    // lines come from the kernel's frame alone; then the walk, which may
    // meet anything the crash left.
    crash_report::TakeSignal(signum, info, context);
    crash_report::SayOnStandardError(signum);
    gReportFds[0] = FileDescriptor();
    crash_report::WriteFirstLines(gReportFds);
    crash_report::TakeFrames();
    crash_report::WriteRawReport(mRebootOnExit, gReportFds);
    if (gReporterRunning) {
        // The reporter ends the process; this thread stays out of its way.
        sem_post(&gReportAsked);
        for (;;) pause();
    }
    Platform().Sync();  // bounded by the watchdog, as the reporter's
    EndAfterCrash();
}

}  // namespace velk_sdl2
