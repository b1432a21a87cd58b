#pragma once
// A log manager that keeps every framework log line in memory, registered as
// the default instance for its lifetime.

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "velk-sdl2/TLogManager.h"
#include "velk-sdl2/logman.h"

class LogCapture : public velk_sdl2::TLogManager {
public:
    struct Line {
        velk_sdl2::TLogType Type;
        std::string Text;
    };

    LogCapture() { velk_sdl2::logman::SetDefaultInstance(this); }
    ~LogCapture() override {
        velk_sdl2::logman::SetDefaultInstance(nullptr);
        // A failed test says what the program logged: a line that names the
        // database server's own error tells the shared server's end from a
        // fault of the program (the test command reruns only the former).
        // Standard error: the test may hold standard output captured.
        if (::testing::Test::HasFailure())
            for (const Line& line : Lines()) std::fprintf(stderr, "logged: %s\n", line.Text.c_str());
    }

    int _WriteLog(char, velk_sdl2::TLogType type, uint64_t, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.push_back({type, text});
        return 0;
    }

    std::vector<Line> Lines() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLines;
    }
    // How many lines contain part.
    int Count(const std::string& part) const {
        int count = 0;
        for (const Line& line : Lines()) count += line.Text.find(part) != std::string::npos;
        return count;
    }

private:
    mutable std::mutex mMutex;
    std::vector<Line> mLines;
};
