// Compiled into every test program: a failure met while the test has taken
// standard output away (a capture of the lines it checks) is written to
// standard error too, so that a run that fails once, on a busy machine or in
// CI, still says what it saw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

class FailuresOnStandardError : public testing::EmptyTestEventListener {
public:
    FailuresOnStandardError() { fstat(STDOUT_FILENO, &mOutput); }

    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.failed() || !OutputTakenAway()) return;
        const std::string text = std::string(result.file_name() ? result.file_name() : "(no file)") + ":" +
                                 std::to_string(result.line_number()) +
                                 ": Failure (standard output was captured)\n" + result.message() + "\n";
        // One write: not held in a buffer of a stream the test may have taken.
        if (write(STDERR_FILENO, text.data(), text.size()) < 0) return;
    }

private:
    // Standard output is no longer what the program was started with.
    bool OutputTakenAway() const {
        struct stat now {};
        return fstat(STDOUT_FILENO, &now) != 0 || now.st_dev != mOutput.st_dev || now.st_ino != mOutput.st_ino;
    }

    struct stat mOutput {};
};

const bool gListening = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new FailuresOnStandardError);
    return true;
}();

}  // namespace
