// The crash path, each case in a child process so that the test runner never
// sees the signal: the child must end by the signal, with a backtrace that
// names our own source files and lines in its log file, from the helper or
// from the raw lines alone (the offline step). Every thread runs its
// handlers on an alternate stack.

#include <SDL_thread.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/CrashLog.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TSignalStack.h"

using namespace velk_sdl2;
namespace fs = std::filesystem;

namespace {

class CrashApp : public TApplication {
public:
    int Init() override { return 0; }
    int RunOnce() override { return 0; }
    int DrawOnce() override { return 0; }
};

// Runs nothing; says on standard error when a reboot is asked for. With
// stuckSync its sync never returns (a disk that no longer answers); with
// stuckReboot its first reboot request never comes back either.
class ReportingPlatform final : public TPlatform {
public:
    explicit ReportingPlatform(bool stuckSync = false, bool stuckReboot = false)
        : mPrevious(TEST_SetPlatform(this)), mStuckSync(stuckSync), mStuckReboot(stuckReboot) {}
    ~ReportingPlatform() override { TEST_SetPlatform(mPrevious); }
    int StartCommand(const std::vector<std::string>&, bool) override { return 0; }
    int StartShellLine(const std::string&, bool) override { return 0; }
    int Reboot() override {
        Sync();
        std::fprintf(stderr, "reboot requested\n");
        return -EPERM;
    }
    int RebootWithoutSync() override {
        std::fprintf(stderr, "reboot requested without sync\n");
        if (mStuckReboot && !mRebootHeld.exchange(true))
            for (;;) pause();
        return -EPERM;
    }
    void Sync() override {
        while (mStuckSync) pause();
    }
    void LongSleep(unsigned) override {}

private:
    TPlatform* const mPrevious;
    const bool mStuckSync;
    const bool mStuckReboot;
    std::atomic<bool> mRebootHeld{false};
};

__attribute__((noinline)) void CrashOnThisLine() {
    raise(SIGSEGV);
    std::fprintf(stderr, "not reached\n");
}

#if defined(__x86_64__)
// Calls code with the stack pointer at stack, where the call's push
// faults; its unwind entry says its caller's return address is there too,
// so the walk of the stack faults when it reads it.
extern "C" void VelkTestCallOnStack(void* stack, void (*code)());
asm(R"(
    .text
    .globl VelkTestCallOnStack
    .type VelkTestCallOnStack, @function
VelkTestCallOnStack:
    .cfi_startproc
    mov %rdi, %rsp
    call *%rsi
    ud2
    .cfi_endproc
    .size VelkTestCallOnStack, .-VelkTestCallOnStack
)");

__attribute__((noinline)) void CrashWithAnUnreadableStack() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* none = mmap(nullptr, 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    VelkTestCallOnStack(static_cast<char*>(none) + page, &CrashWithAnUnreadableStack);
}
#endif

// A call into a library unloaded since: its code is no longer mapped. Null
// when the library is not there, or stays loaded.
using TUuidClear = void (*)(unsigned char*);
TUuidClear UnloadedFunction() {
    void* library = dlopen("libuuid.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto* function = reinterpret_cast<TUuidClear>(dlsym(library, "uuid_clear"));
    dlclose(library);
    if (void* still = dlopen("libuuid.so.1", RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        return nullptr;
    }
    return function;
}

TUuidClear gUnloaded = nullptr;
volatile int gAfterCall = 0;

__attribute__((noinline)) void CallIntoAnUnloadedLibrary() {
    unsigned char id[16];
    gUnloaded(id);
    gAfterCall = 1;  // no tail call: this frame stays
}

// A component's call on a thread it refuses: the crash path without a
// signal.
__attribute__((noinline)) void CheckTheDrawThreadHere() {
    CrashApp* app = static_cast<CrashApp*>(pApp.load());
    app->ThreadCheck(THREAD_DRAW);
}

// The child re-runs the test from its start, so the folder is handed down
// through the environment.
fs::path CrashFolder() {
    if (const char* dir = std::getenv("VELK_CRASH_TEST_DIR")) return dir;
    const fs::path dir = fs::temp_directory_path() / ("velk_crash_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("VELK_CRASH_TEST_DIR", dir.c_str(), 1);
    return dir;
}

// Starts an application logging into folder and crashes on a worker thread;
// the helper's symbol lines may come within symbolMs.
void CrashInApplication(const fs::path& folder, bool reboot,
                        std::chrono::milliseconds symbolMs = velk_test::Scaled(std::chrono::seconds(3)),
                        void (*crash)() = &CrashOnThisLine) {
    ReportingPlatform platform;
    setenv("LOG_FILENAME", (folder / "crash.txt").c_str(), 1);
    setenv("DISABLE_REBOOT_ON_EXIT", reboot ? "0" : "1", 1);
    TApplication::TEST_SetCrashSymbolBudgetMs(static_cast<unsigned>(symbolMs.count()));
    CrashApp app;
    app.TLogManager::Init(app.LogFile(), nullptr, nullptr, false);
    std::thread(crash).join();
}

std::string ReadLogs(const fs::path& folder) {
    std::string all;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

// What command writes on its standard output.
std::string OutputOf(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
        pclose(pipe);
    }
    return output;
}

}  // namespace

TEST(TApplicationCrashDeathTest, CrashWritesBacktraceAndEndsBySignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = CrashFolder();
    EXPECT_EXIT(CrashInApplication(folder, false), testing::KilledBySignal(SIGSEGV), "Error: signal 11");
    const std::string log = ReadLogs(folder);
    EXPECT_NE(log.find("Signal 11 received. Exiting..."), std::string::npos) << log;
    EXPECT_NE(log.find("================== BACKTRACE =================="), std::string::npos) << log;
    EXPECT_NE(log.find("================ BACKTRACE END ================"), std::string::npos) << log;
    EXPECT_EQ(log.find("WILL REBOOT"), std::string::npos);
    // At least one frame of our own code resolved to file and line.
    EXPECT_TRUE(velk_test::NamesFileAndLine(log, "CrashOnThisLine", "TApplicationCrash_test.cpp:")) << log;
    // The raw frames and the end come first; symbolising may take long.
    EXPECT_LT(log.find("BACKTRACE END"), log.find("CrashOnThisLine")) << log;
    fs::remove_all(folder);
    unsetenv("VELK_CRASH_TEST_DIR");
}

TEST(TApplicationCrashDeathTest, RebootIsRequestedWhenEnabled) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = CrashFolder();
    EXPECT_EXIT(CrashInApplication(folder, true), testing::KilledBySignal(SIGSEGV), "reboot requested");
    const std::string log = ReadLogs(folder);
    EXPECT_NE(log.find("WILL REBOOT ON EXIT"), std::string::npos) << log;
    EXPECT_LT(log.find("WILL REBOOT ON EXIT"), log.find("CrashOnThisLine")) << log;
    fs::remove_all(folder);
    unsetenv("VELK_CRASH_TEST_DIR");
}

// A report that cannot finish is ended by the watchdog, which still asks
// for the reboot.
TEST(TApplicationCrashDeathTest, TheWatchdogEndsAReportThatCannotFinish) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ReportingPlatform platform(true);
            setenv("DISABLE_REBOOT_ON_EXIT", "0", 1);
            TApplication::TEST_SetCrashWatchdogSeconds(1);
            CrashApp app;
            std::thread(CrashOnThisLine).join();
        },
        testing::KilledBySignal(SIGSEGV), "reboot requested without sync");
}

// A reboot the report asked for and never got back is asked again by the
// watchdog, never skipped for the bare end of the process.
TEST(TApplicationCrashDeathTest, TheWatchdogAsksAgainForARebootThatNeverCameBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ReportingPlatform platform(false, true);
            setenv("DISABLE_REBOOT_ON_EXIT", "0", 1);
            // The reporter asks within its symbols' budget; the watchdog
            // after it, by a margin that grows with the machine's load.
            TApplication::TEST_SetCrashSymbolBudgetMs(1000);
            TApplication::TEST_SetCrashWatchdogSeconds(
                1 + static_cast<unsigned>(std::ceil(velk_test::ScaledSeconds(2))));
            CrashApp app;
            std::thread(CrashOnThisLine).join();
        },
        testing::KilledBySignal(SIGSEGV), "reboot requested without sync\n(.|\n)*reboot requested without sync");
}

#if defined(__x86_64__)
// A fault inside the walk of the stack ends the walk, not the report: its
// first lines, the frame of the fault, the walk's end and the report's end.
TEST(TApplicationCrashDeathTest, AFaultInsideTheWalkEndsTheWalkNotTheReport) {
#if defined(__SANITIZE_THREAD__)
    // The thread checker's runtime owns the signal handlers: the second fault,
    // met inside the crash handler, ends the process there instead of
    // reaching the walk's guard. The normal and ASan builds check this path.
    GTEST_SKIP() << "a fault inside a signal handler is the thread checker's to take";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = CrashFolder();
    EXPECT_EXIT(
        CrashInApplication(folder, false, velk_test::Scaled(std::chrono::seconds(3)), &CrashWithAnUnreadableStack),
        testing::KilledBySignal(SIGSEGV), "Error: signal 11");
    const std::string log = ReadLogs(folder);
    const auto first = log.find("Signal 11 received. Exiting...");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_LT(first, log.find("Fault address 0x")) << log;
    EXPECT_NE(log.find("The walk of the stack ended at a fault after 1 frames"), std::string::npos) << log;
    EXPECT_LT(log.find("(1) " + fs::read_symlink("/proc/self/exe").string() + "(+0x"),
              log.find("================ BACKTRACE END ================"))
        << log;
    fs::remove_all(folder);
    unsetenv("VELK_CRASH_TEST_DIR");
}
#endif

// A call into a library unloaded since is a call into no code: the
// address, then the caller.
TEST(TApplicationCrashDeathTest, ACallIntoALibraryUnloadedSinceNamesItsCaller) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    gUnloaded = UnloadedFunction();
    if (!gUnloaded) GTEST_SKIP() << "libuuid.so.1 is not there, or stays loaded";
    const fs::path folder = CrashFolder();
    EXPECT_EXIT(
        CrashInApplication(folder, false, velk_test::Scaled(std::chrono::seconds(3)), &CallIntoAnUnloadedLibrary),
        testing::KilledBySignal(SIGSEGV), "Error: signal 11");
    const std::string log = ReadLogs(folder);
    // (The child loaded and unloaded it again, where it chose.)
    std::smatch fault;
    ASSERT_TRUE(std::regex_search(log, fault, std::regex("Fault address (0x[0-9a-f]+) \\(code "))) << log;
    EXPECT_NE(log.find("(1) ?? [" + fault[1].str() + "]"), std::string::npos) << log;
    EXPECT_TRUE(velk_test::NamesFileAndLine(log, "CallIntoAnUnloadedLibrary", "TApplicationCrash_test.cpp:")) << log;
    fs::remove_all(folder);
    unsetenv("VELK_CRASH_TEST_DIR");
}

// A failed thread check has no signal and no context: the report says so
// and its frames start at the crash handler, the check's caller among them.
TEST(TApplicationCrashDeathTest, AFailedThreadCheckIsReportedWithoutASignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = CrashFolder();
    EXPECT_EXIT(CrashInApplication(folder, false, velk_test::Scaled(std::chrono::seconds(3)), &CheckTheDrawThreadHere),
                testing::KilledBySignal(SIGABRT), "Error: signal 6");
    const std::string log = ReadLogs(folder);
    EXPECT_LT(log.find("Signal 6 received. Exiting..."),
              log.find("Raised by the program itself, no signal context: the frames start at the crash handler"))
        << log;
    EXPECT_LT(log.find("no signal context"), log.find("================ BACKTRACE END ================")) << log;
    EXPECT_TRUE(velk_test::NamesFileAndLine(log, "CheckTheDrawThreadHere", "TApplicationCrash_test.cpp:")) << log;
    fs::remove_all(folder);
    unsetenv("VELK_CRASH_TEST_DIR");
}

// The raw lines name each module's build ID; a file with that ID and the
// frames' offsets give function, file and line without the helper.
TEST(TApplicationCrashDeathTest, TheRawLinesAloneLeadBackToTheSource) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = CrashFolder();
    // No time for the helper: the log has the raw lines only.
    EXPECT_EXIT(CrashInApplication(folder, false, std::chrono::milliseconds(1)), testing::KilledBySignal(SIGSEGV),
                "Error: signal 11");
    const std::string log = ReadLogs(folder);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string notes = OutputOf("readelf -n " + self);
    const auto id = notes.find("Build ID: ");
    ASSERT_NE(id, std::string::npos) << notes;
    EXPECT_NE(log.find("Module " + self + ": build ID " + notes.substr(id + 10, 40)), std::string::npos) << log;
    const std::string named = OutputOf(std::string(CRASH_SYMBOLS_SCRIPT) + " " + (folder / "crash_").string() + "*.log");
    EXPECT_TRUE(velk_test::NamesFileAndLine(named, "CrashOnThisLine", "TApplicationCrash_test.cpp:")) << named << log;
    fs::remove_all(folder);
    unsetenv("VELK_CRASH_TEST_DIR");
}

// The handlers of a stack overflow need a stack: the main thread's and
// every thread's started since, whoever starts it.
TEST(TApplicationCrash, EveryThreadRunsItsHandlersOnAnAlternateStack) {
    ReportingPlatform platform;
    CrashApp app;
    EXPECT_TRUE(HasAlternateSignalStack());
    bool inStdThread = false;
    std::thread([&] { inStdThread = HasAlternateSignalStack(); }).join();
    EXPECT_TRUE(inStdThread);
    bool inSdlThread = false;
    SDL_Thread* sdl = SDL_CreateThread(
        [](void* result) {
            *static_cast<bool*>(result) = HasAlternateSignalStack();
            return 0;
        },
        "probe", &inSdlThread);
    ASSERT_NE(sdl, nullptr);
    SDL_WaitThread(sdl, nullptr);
    EXPECT_TRUE(inSdlThread);
    // One that ends by pthread_exit gives its stack back on the way out.
    bool inPthread = false;
    pthread_t thread{};
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* result) -> void* {
                      *static_cast<bool*>(result) = HasAlternateSignalStack();
                      pthread_exit(nullptr);
                  },
                  &inPthread),
              0);
    pthread_join(thread, nullptr);
    EXPECT_TRUE(inPthread);
}

// Once the application is gone its handlers are too: a crash ends the
// process instead of looping in a handler. (Under a sanitizer its own
// handler ends the process with an error status instead.)
TEST(TApplicationCrashDeathTest, CrashAfterTheApplicationEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ReportingPlatform platform;
            { CrashApp app; }
            CrashOnThisLine();
        },
        [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); }, "");
}
