#pragma once
// What the fuzz targets share: the input as a file a loader opens by name,
// a log that formats every line and keeps none, a count of the process's
// threads, the fuzzer's own crash handlers kept when an application would
// replace them, and the end of a run whose invariant broke. Used by the
// fuzzers and by the replay programs alike.

#include <array>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "velk-sdl2/TLogManager.h"
#include "velk-sdl2/logman.h"

namespace velk_fuzz {

// One in-memory file per process, refilled for each input and named by its
// /proc path, so a loader that takes a file name reads the input unchanged
// and nothing touches the disk. Opening the name again starts at its first
// byte.
class TInputFile {
public:
    explicit TInputFile(const char* name) : mFd(memfd_create(name, MFD_CLOEXEC)) {
        if (mFd < 0) std::abort();
        mPath = "/proc/self/fd/" + std::to_string(mFd);
    }
    ~TInputFile() { close(mFd); }
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    void Fill(const uint8_t* data, std::size_t size) {
        if (ftruncate(mFd, 0) != 0 || lseek(mFd, 0, SEEK_SET) != 0) std::abort();
        for (std::size_t done = 0; done < size;) {
            const ssize_t wrote = write(mFd, data + done, size - done);
            if (wrote <= 0) std::abort();
            done += static_cast<std::size_t>(wrote);
        }
        lseek(mFd, 0, SEEK_SET);
    }
    const std::string& Path() const { return mPath; }
    int Fd() const { return mFd; }

private:
    int mFd;
    std::string mPath;
};

// The sanitizer runtime's own report writer, where one is linked: the fuzzer
// closes the target's standard error (-close_fd_mask) but keeps that one.
extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

// Ends the run when something the target promises does not hold: one line
// says what, and the abort is a finding for the fuzzer (its input kept) and
// a failure for the replay.
[[noreturn]] inline void __attribute__((format(printf, 1, 2))) Broken(const char* format, ...) {
    char line[512] = "fuzz invariant broken: ";
    const std::size_t prefix = std::strlen(line);
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix, sizeof line - prefix, format, args);
    va_end(args);
    if (__sanitizer_report_error_summary) __sanitizer_report_error_summary(line);
    else std::fprintf(stderr, "%s\n", line);
    std::abort();
}

// Registers a log manager that is never initialised as the default log: a
// line is formatted as the program formats it (outside text included) and
// dropped, so millions of inputs neither fill memory nor the console.
inline bool QuietLog() {
    static velk_sdl2::TLogManager* const quiet = new velk_sdl2::TLogManager();
    velk_sdl2::logman::SetDefaultInstance(quiet);
    return true;
}

// The threads of this process now (/proc/self/status), 0 when unknown.
inline int ThreadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
}

// Keeps the crash and stop handlers in place while something that installs
// its own (an application: a backtrace into its log, then a reboot or a
// quiet end) is made: a crash must reach the fuzzer's and the sanitizer's
// report.
class TKeepSignalHandlers {
public:
    TKeepSignalHandlers() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], nullptr, &mSaved[i]);
    }
    ~TKeepSignalHandlers() {
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &mSaved[i], nullptr);
    }
    TKeepSignalHandlers(const TKeepSignalHandlers&) = delete;
    TKeepSignalHandlers& operator=(const TKeepSignalHandlers&) = delete;

private:
    static constexpr std::array<int, 9> kSignals{SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT,
                                                 SIGFPE, SIGSEGV, SIGBUS, SIGTERM};
    std::array<struct sigaction, kSignals.size()> mSaved{};
};

}  // namespace velk_fuzz
