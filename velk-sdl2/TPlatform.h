#pragma once
// The platform seam: everything the framework asks of the operating system
// that a test must never do for real (start programs, reboot, sync, sleep for
// a long time). The framework reaches it only through velk_sdl2::Platform();
// tests install a recording fake with TEST_SetPlatform.

#include <mutex>
#include <string>
#include <vector>

namespace velk_sdl2 {

class TPlatform {
public:
    TPlatform() = default;
    TPlatform(const TPlatform&) = delete;
    TPlatform& operator=(const TPlatform&) = delete;
    virtual ~TPlatform() = default;

    // Starts argv[0] (searched in PATH) with exactly these arguments; no shell
    // sees them. wait: block until the program ends and return its exit status
    // (128 + signal when killed). Otherwise return 0 at once; the child is
    // reaped in the background and may outlive this process. A negative errno
    // when it cannot be started (an empty argv gives -EINVAL).
    virtual int StartCommand(const std::vector<std::string>& argv, bool wait) = 0;

    // Runs a configured command line through /bin/sh: running that line is the
    // job. Never pass text built from outside input. Results as StartCommand.
    virtual int StartShellLine(const std::string& commandLine, bool wait) = 0;

    // Flushes the file systems, then reboots the machine; returns only when
    // the request failed (-errno).
    virtual int Reboot() = 0;
    // Reboots the machine at once, with no flush first: the form that cannot
    // wait on a storage that no longer answers (the crash path's). What the
    // page cache holds is lost. Returns only when the request failed.
    virtual int RebootWithoutSync() = 0;
    // Flushes the file systems.
    virtual void Sync() = 0;
    // Sleeps the calling thread (the restart wait and the like).
    virtual void LongSleep(unsigned milliseconds) = 0;
};

// The platform in use: the real one unless a test installed another.
TPlatform& Platform();

// ---- Test hooks ----

// Installs platform (not owned; it must outlive its use) and returns the one
// it replaces; null restores the real platform.
TPlatform* TEST_SetPlatform(TPlatform* platform);

// A platform that runs nothing and records every call, in call order, as one
// line of text: "command <arg>|<arg>...", "shell <line>", "reboot",
// "reboot without sync", "sync", "sleep <ms>". Installs itself for its lifetime.
class TEST_RecordingPlatform final : public TPlatform {
public:
    TEST_RecordingPlatform() : mPrevious(TEST_SetPlatform(this)) {}
    ~TEST_RecordingPlatform() override { TEST_SetPlatform(mPrevious); }

    int StartCommand(const std::vector<std::string>& argv, bool) override {
        std::string line = "command ";
        for (std::size_t i = 0; i < argv.size(); ++i) line += (i ? "|" : "") + argv[i];
        Record(line);
        return 0;
    }
    int StartShellLine(const std::string& commandLine, bool) override {
        Record("shell " + commandLine);
        return 0;
    }
    int Reboot() override {
        Record("reboot");
        return 0;
    }
    int RebootWithoutSync() override {
        Record("reboot without sync");
        return 0;
    }
    void Sync() override { Record("sync"); }
    void LongSleep(unsigned milliseconds) override { Record("sleep " + std::to_string(milliseconds)); }

    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }

private:
    void Record(std::string call) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(std::move(call));
    }

    TPlatform* const mPrevious;
    mutable std::mutex mMutex;  // guards mCalls
    std::vector<std::string> mCalls;
};

}  // namespace velk_sdl2
