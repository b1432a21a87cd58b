#pragma once
// Collects what the process writes to standard output (C and C++ streams)
// between construction and Take, through a temporary file behind fd 1.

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
    StdoutCapture() {
        char path[] = "/tmp/velk-stdout-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) throw std::runtime_error("StdoutCapture: no temporary file");
        mPath = path;
        std::fflush(stdout);
        std::cout.flush();
        mSaved = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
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
        std::fflush(stdout);
        std::cout.flush();
        dup2(mSaved, STDOUT_FILENO);
        close(mSaved);
        mSaved = -1;
    }

    std::string mPath;
    int mSaved = -1;
};

}  // namespace velk_test
