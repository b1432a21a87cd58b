#pragma once
// Collects what the process writes to standard output (C and C++ streams),
// or to another descriptor given (standard error), between construction and
// Take, through a temporary file behind that descriptor.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velk_test {

class StdoutCapture {
public:
    explicit StdoutCapture(int captured = STDOUT_FILENO) : mCaptured(captured) {
        char path[] = "/tmp/velk-stdout-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) throw std::runtime_error("StdoutCapture: no temporary file");
        mPath = path;
        std::fflush(nullptr);
        std::cout.flush();
        mSaved = dup(mCaptured);
        dup2(fd, mCaptured);
        close(fd);
    }
    ~StdoutCapture() { Restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture and returns what was written.
    std::string Take() {
        Restore();
        std::ifstream in(mPath);
        std::ostringstream text;
        text << in.rdbuf();
        unlink(mPath.c_str());
        return text.str();
    }

private:
    void Restore() {
        if (mSaved < 0) return;
        std::fflush(nullptr);
        std::cout.flush();
        dup2(mSaved, mCaptured);
        close(mSaved);
        mSaved = -1;
    }

    const int mCaptured;
    std::string mPath;
    int mSaved = -1;
};

}  // namespace velk_test
