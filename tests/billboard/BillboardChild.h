#pragma once
// The whole billboard in a child process of a test, as the endings and the
// clock-step tests start it: the VRESK2 layout on the test database the
// parent made (its path in VELK_CHILD_DB), and what the parent reads back
// from the installation's folder.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "billboard/TZarbolt.h"
#include "common/TRouletteBaseDBSrv.h"
#include "tests/support/WaitFor.h"

namespace billboard_test {

class ChildRouletteDBSrv : public TRouletteBaseDBSrv {
public:
    ChildRouletteDBSrv() { mDBAlias = std::getenv("VELK_CHILD_DB"); }
};

class ChildZarbolt : public TZarbolt {
public:
    ChildZarbolt() {
        SetParam("DB_STATEMENT_LIMIT_MS", std::to_string(velk_test::Scaled(std::chrono::seconds(10)).count()),
                 PARAM_CACHE);
        SetParam("TERMINAL_FLAVOUR", "VRESK2", PARAM_CACHE);
    }
    ~ChildZarbolt() override { StopDrawThread(); }

protected:
    int InitDatabase() override { return InitDB<ChildRouletteDBSrv>(); }
};

// Every file of folder (not its subfolders) but the one named skip.
inline std::string ReadAll(const std::filesystem::path& folder, const std::string& skip = "") {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().filename() == skip) continue;
        std::stringstream text;
        text << std::ifstream(entry.path()).rdbuf();
        all += text.str();
    }
    return all;
}

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Whole milliseconds of the steady clock since start, for a test's report.
inline long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// A child ends the way the program does, most by exit() with the
// application alive and SDL's own leftovers: a leak report at that exit
// would only change the exit status under test. Leaks are other tests'.
inline void LeaveLeaksToOtherTests() {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0").c_str(), 1);
}

}  // namespace billboard_test
