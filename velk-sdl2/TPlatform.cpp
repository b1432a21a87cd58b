/*
 * Runs programs, reboots, flushes and sleeps through Linux calls. Callers reach them through an
 * atomic pointer that starts at the real object and that a test can swap. Shell lines take the
 * same spawn path as plain commands, so both report alike: a negative errno when nothing started,
 * a shell-style status when waited for.
 */
#include "velk-sdl2/TPlatform.h"

#include <spawn.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

extern char** environ;

namespace velk_sdl2 {
namespace {

// Exit status as a shell reports it: the code, or 128 + the signal.
int WaitForChild(pid_t pid) {
    int status = 0;
    // A handled signal can interrupt the wait while the child still runs, so EINTR waits again;
    // giving up there would leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -errno;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

// Linux: posix_spawn with a clean signal state, so the child does not inherit
// the framework's blocked signals or its handled ones as ignored.
class TLinuxPlatform final : public TPlatform {
public:
    int StartCommand(const std::vector<std::string>& argv, bool wait) override {
        if (argv.empty() || argv[0].empty()) return -EINVAL;
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
            sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
        posix_spawnattr_destroy(&attr);
        // posix_spawnp returns its error number directly, not through errno, so a missing program
        // (ENOENT, 2) comes back as -2.
        if (rc != 0) return -rc;

        if (wait) return WaitForChild(pid);
        // Without a wait the ended child would stay a zombie; the thread holds its own copy of
        // pid, so it can outlive this call.
        std::thread([pid] { WaitForChild(pid); }).detach();
        return 0;
    }

    int StartShellLine(const std::string& commandLine, bool wait) override {
        return StartCommand({"/bin/sh", "-c", commandLine}, wait);
    }

    int Reboot() override {
        ::sync();
        return RebootWithoutSync();
    }

    int RebootWithoutSync() override { return ::reboot(RB_AUTOBOOT) == 0 ? 0 : -errno; }

    void Sync() override { ::sync(); }

    void LongSleep(unsigned milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

TLinuxPlatform gRealPlatform;
std::atomic<TPlatform*> gPlatform{&gRealPlatform};

}  // namespace

TPlatform& Platform() { return *gPlatform.load(); }

TPlatform* TEST_SetPlatform(TPlatform* platform) {
    TPlatform* previous = gPlatform.exchange(platform ? platform : &gRealPlatform);
    // The real platform is reported as null, which restores it when passed back in.
    return previous == &gRealPlatform ? nullptr : previous;
}

}  // namespace velk_sdl2
