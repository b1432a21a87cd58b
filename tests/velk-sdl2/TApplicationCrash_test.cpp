// The crash path, each case in a child process so that the test runner never
// sees the signal: the child must end by the signal, with a backtrace that
// names our own source files and lines in its log file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/WaitFor.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TPlatform.h"

using namespace velk_sdl2;
namespace fs = std::filesystem;

namespace {

class CrashApp : public TApplication {
public:
    int Init() override { return 0; }
    int RunOnce() override { return 0; }
    int DrawOnce() override { return 0; }
};

// Runs nothing; says on standard error when a reboot is asked for.
class ReportingPlatform final : public TPlatform {
public:
    ReportingPlatform() : mPrevious(TEST_SetPlatform(this)) {}
    ~ReportingPlatform() override { TEST_SetPlatform(mPrevious); }
    int StartCommand(const std::vector<std::string>&, bool) override { return 0; }
    int StartShellLine(const std::string&, bool) override { return 0; }
    int Reboot() override {
        std::fprintf(stderr, "reboot requested\n");
        return -EPERM;
    }
    void Sync() override {}
    void LongSleep(unsigned) override {}

private:
    TPlatform* const mPrevious;
};

__attribute__((noinline)) void CrashOnThisLine() {
    raise(SIGSEGV);
    std::fprintf(stderr, "not reached\n");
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

// Starts an application logging into folder and crashes on a worker thread.
void CrashInApplication(const fs::path& folder, bool reboot) {
    ReportingPlatform platform;
    setenv("LOG_FILENAME", (folder / "crash.txt").c_str(), 1);
    setenv("DISABLE_REBOOT_ON_EXIT", reboot ? "0" : "1", 1);
    // The report runs addr2line, which a busy machine slows: the watchdog
    // (the last resort) waits as long as a test's time limit allows.
    TApplication::TEST_SetCrashWatchdogSeconds(static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::seconds>(velk_test::Scaled(std::chrono::seconds(60))).count()));
    CrashApp app;
    app.TLogManager::Init(app.LogFile(), nullptr, nullptr, false);
    std::thread(CrashOnThisLine).join();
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

// A log line naming function, then file followed by a line number.
bool HasResolvedFrame(const std::string& log, const std::string& function, const std::string& file) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto f = line.find(function);
        const auto at = f == std::string::npos ? f : line.find(file, f);
        if (at != std::string::npos && std::isdigit(static_cast<unsigned char>(line[at + file.size()]))) return true;
    }
    return false;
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
    EXPECT_TRUE(HasResolvedFrame(log, "CrashOnThisLine", "TApplicationCrash_test.cpp:")) << log;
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
