#pragma once
// A private Xvfb for tests where X is the subject, and the shared-memory
// segments a process left behind.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/WaitFor.h"

extern char** environ;

namespace velk_test {

// A private Xvfb on the first free display from first to last (of screen
// size "WxHxD"), its own output in log; ended by its pid.
class PrivateXServer {
public:
    explicit PrivateXServer(int first = 171, int last = 179, const std::string& screen = "640x480x24",
                            const std::string& log = "/dev/null") {
        for (int number = first; number <= last && mPid <= 0; ++number)
            if (LockHolder(number) <= 0) Start(number, screen, log);
    }
    ~PrivateXServer() { End(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool Running() const { return mPid > 0; }
    int Number() const { return mNumber; }
    pid_t Pid() const { return mPid; }
    // The server of display number takes connections.
    static bool Accepts(int number) {
        const int fd = Connect(number);
        if (fd >= 0) close(fd);
        return fd >= 0;
    }
    // The server of display number answers a client's setup within wait:
    // it is past its start. (It listens before it made its screen and
    // keyboard, and a start that fails there ends it with clients waiting.)
    static bool Serves(int number, std::chrono::milliseconds wait) {
        const int fd = Connect(number);
        if (fd < 0) return false;
        // Setup request: little-endian, protocol 11.0, no authorization.
        const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        unsigned char answer = 0;
        pollfd ready{fd, POLLIN, 0};
        const bool served = send(fd, setup, sizeof setup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof setup) &&
                            poll(&ready, 1, static_cast<int>(wait.count())) == 1 && recv(fd, &answer, 1, 0) == 1 &&
                            answer == 1;
        close(fd);
        return served;
    }
    // Kills it (when still there) and reaps it, so its shared memory is
    // detached; a killed server leaves its lock and socket, removed here.
    void End() {
        if (mPid <= 0) return;
        kill(mPid, SIGKILL);
        while (waitpid(mPid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (LockPid(mNumber) == mPid) {
            unlink(SocketPath(mNumber).c_str());
            unlink(LockPath(mNumber).c_str());
        }
        mPid = 0;
    }

private:
    static int Connect(int number) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", SocketPath(number).c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        return -1;
    }
    static std::string LockPath(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }
    static std::string SocketPath(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }
    static pid_t LockPid(int number) {
        pid_t pid = 0;
        std::ifstream(LockPath(number)) >> pid;
        return pid;
    }
    // The live process that holds the display number, else 0 (a lock left
    // by a killed server is taken over by the next server).
    static pid_t LockHolder(int number) {
        const pid_t pid = LockPid(number);
        return pid > 0 && kill(pid, 0) == 0 ? pid : 0;
    }

    void Start(int number, const std::string& screen, const std::string& log) {
        const std::string display = ":" + std::to_string(number);
        // No reset when the last client leaves: a reset makes the screen
        // and keyboard again, a second start that could fail under a test.
        const char* argv[] = {"Xvfb", display.c_str(), "-screen", "0", screen.c_str(),
                              "-nolisten", "tcp", "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = 0;
        const int failed = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed) return;
        // Ready once it holds the number and serves a client; it ends by
        // itself when another server got the number first or its start
        // failed.
        bool ended = false;
        bool served = false;
        velk_test::WaitFor(
            [&] {
                ended = waitpid(pid, nullptr, WNOHANG) == pid;
                served = !ended && LockHolder(number) == pid && Serves(number, std::chrono::milliseconds(200));
                return ended || served;
            },
            Scaled(std::chrono::seconds(30)));
        mPid = pid;
        mNumber = number;
        if (ended) {
            mPid = 0;
        } else if (!served) {
            End();
        }
    }

    pid_t mPid = 0;
    int mNumber = 0;
};

// SysV shared-memory segments that process pid made and that still exist.
inline int SegmentsMadeBy(pid_t pid) {
    shm_info info{};
    const int highest = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&info));
    int count = 0;
    for (int index = 0; index <= highest; ++index) {
        shmid_ds segment{};
        if (shmctl(index, SHM_STAT, &segment) >= 0 && segment.shm_cpid == pid) ++count;
    }
    return count;
}

}  // namespace velk_test
