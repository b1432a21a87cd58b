#pragma once
// This process's threads as the kernel lists them (/proc/self/task): found
// by name, and whether one sleeps.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velk_test {

// The kernel id of this process's thread named name (0 when none).
inline pid_t ThreadNamed(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        if (comm == name) return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
    }
    return 0;
}

// The thread tid of this process sleeps (blocked in a wait or a sleep).
inline bool ThreadAsleep(pid_t tid) {
    std::string stat;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/stat"), stat);
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

}  // namespace velk_test
