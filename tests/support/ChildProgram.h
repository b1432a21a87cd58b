#pragma once
// A program a test starts, its standard output on a pipe the test reads line
// by line. Ended by its own process id: Stop sends a signal and waits within
// a bound; one still running at the end of the test is killed.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/WaitFor.h"

extern char** environ;

namespace velk_test {

// The test's environment with variables ("NAME=value") set besides, each in
// place of an inherited one of its name.
inline std::vector<std::string> EnvironmentWith(std::vector<std::string> variables) {
    for (char** e = environ; *e; ++e) {
        const std::string inherited = *e;
        const std::string name = inherited.substr(0, inherited.find('=') + 1);
        if (std::none_of(variables.begin(), variables.end(),
                         [&](const std::string& v) { return v.starts_with(name); }))
            variables.push_back(inherited);
    }
    return variables;
}

class ChildProgram {
public:
    // argv[0] is the program's path; it runs in the test's environment with
    // the variables of variables ("NAME=value") set besides. Built before
    // the fork: the child only executes.
    explicit ChildProgram(std::vector<std::string> argv, std::vector<std::string> variables = {})
        : mArgv(std::move(argv)), mEnvironment(EnvironmentWith(std::move(variables))) {
        std::vector<char*> args, env;
        for (std::string& a : mArgv) args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& e : mEnvironment) env.push_back(e.data());
        env.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        mPid = fork();
        if (mPid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execve(args[0], args.data(), env.data());
            _exit(127);
        }
        close(out[1]);
        if (mPid < 0) {
            close(out[0]);
            return;
        }
        mOut = fdopen(out[0], "r");
    }
    ~ChildProgram() {
        if (mPid > 0 && !mEnded) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        if (mOut) fclose(mOut);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool Started() const { return mPid > 0 && mOut; }
    // The next line of its standard output without the line end; empty at its end.
    std::string ReadLine() { return NextLine().value_or(""); }
    // The same, nothing at its end (an empty line is a line).
    std::optional<std::string> NextLine() {
        char buffer[512];
        if (!mOut || !fgets(buffer, sizeof buffer, mOut)) return std::nullopt;
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    // Sends signal and waits for the exit within bound (scaled): its exit
    // code, or -1 when it did not exit by itself (then it is killed).
    int Stop(int signal, std::chrono::milliseconds bound) {
        Signal(signal);
        return Wait(bound);
    }
    void Signal(int signal) {
        if (mPid > 0 && !mEnded) kill(mPid, signal);
    }
    // Waits for the exit within bound (scaled), as Stop without a signal.
    int Wait(std::chrono::milliseconds bound) {
        if (mPid <= 0 || mEnded) return -1;
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(mPid, &status, WNOHANG) != 0; }, Scaled(bound));
        if (!ended) {
            kill(mPid, SIGKILL);
            waitpid(mPid, &status, 0);
        }
        mEnded = true;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::vector<std::string> mArgv, mEnvironment;
    pid_t mPid = -1;
    FILE* mOut = nullptr;
    bool mEnded = false;
};

}  // namespace velk_test
