#pragma once
// Runs the current test case again in a child process of the same program
// whose allocations over a cap fail: address space limited to what the child
// holds at the start plus the cap, or, under the address sanitizer (which
// reserves terabytes of address space), the sanitizer's own largest
// allocation. The child is known by an environment variable.
//
//   if (!velk_test::InChildUnderMemoryCap(400 << 20)) return;  // the parent
//   ... the body, run by the child only ...

#include <gtest/gtest.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace velk_test {

// One size of this process from /proc/self/status ("VmSize:", "VmRSS:",
// "VmHWM:") in bytes, 0 when unknown.
inline long long StatusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size()) * 1024;
    return 0;
}

// The process's address space in bytes, 0 when unknown.
inline long long AddressSpaceBytes() { return StatusBytes("VmSize:"); }

// How far this process's resident memory rose above what it held before
// while call ran: its peak, set back to the present first, less that. Free
// memory the allocator kept goes back first, so that call's allocations
// show even where they reuse what an earlier call freed.
inline long long PeakResidentGrowth(const std::function<void()>& call) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = StatusBytes("VmRSS:");
    call();
    return StatusBytes("VmHWM:") - before;
}

// True in the child, which runs the body under the cap; false in the parent,
// which has waited for the child and expected it to pass.
inline bool InChildUnderMemoryCap(long long capBytes) {
    constexpr const char* kMark = "VELK_TEST_MEMORY_CAPPED";
    if (std::getenv(kMark)) {
#ifndef __SANITIZE_ADDRESS__
        const rlim_t limit = static_cast<rlim_t>(AddressSpaceBytes() + capBytes);
        const rlimit space{limit, limit};
        EXPECT_EQ(setrlimit(RLIMIT_AS, &space), 0);
#endif
        return true;
    }
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.emplace_back(*e);
    env.push_back(std::string(kMark) + "=1");
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                  ":allocator_may_return_null=1:max_allocation_size=" + std::to_string(capBytes));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", arg = filter;
    char* argv[] = {self.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) {
        ADD_FAILURE() << "the capped child did not start";
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the capped child " << (WIFSIGNALED(status) ? "died of signal " + std::to_string(WTERMSIG(status))
                                                       : "ended with " + std::to_string(WEXITSTATUS(status)));
    return false;
}

}  // namespace velk_test
