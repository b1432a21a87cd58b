#pragma once
// Runs the ffmpeg command-line tool with an argument vector (no shell), for
// the clips that video tests and benchmarks make at run time.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

// Runs "ffmpeg -nostdin -y -v error" followed by args and waits for it: its
// exit code (-1 when it could not start or was killed). With usage, the
// tool's resource use is stored there.
inline int RunFfmpegTool(std::vector<std::string> args, rusage* usage = nullptr) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-y", "-v", "error"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage spent{};
    wait4(pid, &status, 0, &spent);
    if (usage) *usage = spent;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
