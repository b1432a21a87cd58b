#pragma once
// The test's side of the wall-clock preload (WallClockShift.c): the file
// whose first 8 bytes a preloaded process reads as its wall clock's offset,
// the environment that starts a child with the preload, and the steps. A
// step moves the wall clock of every process started with the file at
// once, as setting the system clock would, and nothing else.
//
// A program using it compiles in the library's path:
//   target_compile_definitions(x PRIVATE VELK_WALLCLOCK_PRELOAD="$<TARGET_FILE:velk_wallclock_shift>")
//   add_dependencies(x velk_wallclock_shift)

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProgram.h"
#include "tests/support/WaitFor.h"

namespace velk_test {

class WallClockShift {
public:
    // A new file, no offset, in a folder of its own.
    WallClockShift() {
        char pattern[] = "/tmp/wallclock-XXXXXX";
        if (!mkdtemp(pattern)) return;
        mFolder = pattern;
        mPath = mFolder + "/offset";
        Map(O_RDWR | O_CREAT);
    }
    // The file this process was started with (VELK_WALLCLOCK_FILE); Mapped()
    // says whether there is one.
    struct Inherited {};
    explicit WallClockShift(Inherited) {
        const char* path = std::getenv("VELK_WALLCLOCK_FILE");
        if (!path) return;
        mPath = path;
        Map(O_RDWR);
    }
    ~WallClockShift() {
        if (mOffset) munmap(const_cast<std::int64_t*>(mOffset), sizeof(std::int64_t));
        if (mFolder.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }
    WallClockShift(const WallClockShift&) = delete;
    WallClockShift& operator=(const WallClockShift&) = delete;

    bool Mapped() const { return mOffset != nullptr; }
    const std::string& Path() const { return mPath; }

    // Moves the wall clock by seconds (negative: back), on top of the
    // steps before.
    void Step(std::int64_t seconds) {
        if (mOffset) __atomic_add_fetch(mOffset, seconds * 1000000000LL, __ATOMIC_SEQ_CST);
    }
    std::int64_t OffsetSeconds() const {
        return mOffset ? __atomic_load_n(mOffset, __ATOMIC_SEQ_CST) / 1000000000LL : 0;
    }

    // The variables ("NAME=value") that start a child with the preload and
    // this file: an AddressSanitizer build would refuse a library loaded
    // before its runtime, so it is told not to check the order.
    std::vector<std::string> ChildEnvironment() const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        return {"LD_PRELOAD=" + PreloadPath(), "VELK_WALLCLOCK_FILE=" + mPath,
                "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"};
    }
    // Sets the same variables in this process, for a child it starts.
    void SetChildEnvironment() const {
        for (const std::string& variable : ChildEnvironment()) {
            const std::size_t is = variable.find('=');
            setenv(variable.substr(0, is).c_str(), variable.substr(is + 1).c_str(), 1);
        }
    }
    // Takes them out again.
    static void ClearChildEnvironment() {
        unsetenv("LD_PRELOAD");
        unsetenv("VELK_WALLCLOCK_FILE");
    }

    static std::string PreloadPath() { return VELK_WALLCLOCK_PRELOAD; }
    // This process was started with the preload.
    static bool Loaded() { return dlsym(RTLD_DEFAULT, "velk_wallclock_shift_loaded") != nullptr; }

private:
    void Map(int flags) {
        const int fd = open(mPath.c_str(), flags | O_CLOEXEC, 0600);
        if (fd < 0) return;
        if (ftruncate(fd, sizeof(std::int64_t)) == 0) {
            void* at = mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (at != MAP_FAILED) mOffset = static_cast<std::int64_t*>(at);
        }
        close(fd);
    }

    std::string mFolder;  // made here, removed at the end (empty when inherited)
    std::string mPath;
    std::int64_t* mOffset = nullptr;
};

// The line the program writes for a step of its wall clock.
inline std::string WallClockStepLine(std::int64_t seconds) {
    return std::string("the wall clock moved ") + (seconds < 0 ? "back " : "forward ") +
           std::to_string(seconds < 0 ? -seconds : seconds) + " s";
}

// Runs the current test case again in a child process of the same program
// started with the preload and a wall clock of its own:
//
//   if (!velk_test::InChildWithWallClock(5s)) return;  // the parent
//   velk_test::WallClockShift clock{velk_test::WallClockShift::Inherited{}};
//   ... the body, run by the child only, which steps its clock itself ...
//
// True in the child; false in the parent, which waited for the child at most
// bound (scaled: the child's own start and work) and expected it to pass. A
// child still running then (a wait held by a step) is killed and fails.
inline bool InChildWithWallClock(std::chrono::milliseconds bound) {
    constexpr const char* kMark = "VELK_WALLCLOCK_CHILD";
    if (std::getenv(kMark)) {
        EXPECT_TRUE(WallClockShift::Loaded()) << "started without the wall-clock preload";
        return true;
    }
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string self = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const WallClockShift clock;
    std::vector<std::string> variables = clock.ChildEnvironment();
    variables.push_back(std::string(kMark) + "=1");
    std::vector<std::string> env = EnvironmentWith(std::move(variables));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        ADD_FAILURE() << "the child with the wall-clock preload did not start";
        return false;
    }
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, Scaled(bound));
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the child was still running after " << Scaled(bound).count()
                       << " ms: a wait held by the wall clock's step";
    EXPECT_TRUE(!ended || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the child "
        << (WIFSIGNALED(status) ? "died of signal " + std::to_string(WTERMSIG(status))
                                : "ended with " + std::to_string(WEXITSTATUS(status)));
    return false;
}

}  // namespace velk_test
