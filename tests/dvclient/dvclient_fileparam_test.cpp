// The command lines that read and change one parameter of a text file on
// the controller, run here with bash on a file in a temporary folder.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dvclient/dvclient_drv_l.h"

namespace fs = std::filesystem;

namespace {

// Builds the command lines for reading and changing a parameter, runs them with a real bash in a
// fresh temporary folder and checks what they leave behind. A test writes a file, passes the built
// line to Run, then compares the output, the file's text or the folder's listing. The listing also
// reveals files that a line should not have created. The last test runs nothing: it checks only
// which input yields a line at all.
class FileParam : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/fileparam-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The temporary stream closes at the end of the statement, so the text is on disk before bash
    // looks at it.
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    std::string Read(const std::string& name) {
        std::ifstream in(dir / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
        // Directory iteration has no fixed order; sorting makes the list comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    // bash -c line in the folder; its standard output.
    std::string Run(const std::string& line) {
        int out[2];
        if (pipe(out) != 0) return "<pipe>";
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            // The lines name their files relative to this folder. A failing child leaves through
            // _exit, so it does not run the exit handlers or flush the buffers copied from the
            // test process.
            if (chdir(dir.c_str()) != 0) _exit(127);
            execlp("bash", "bash", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent has to close its own write end, otherwise the read loop below would never see
        // the end of the output.
        close(out[1]);
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        int status = 0;
        // Waiting comes after reading: a child that filled the pipe would block, and a parent
        // already waiting for it would too.
        waitpid(child, &status, 0);
        return text;
    }

    fs::path dir;
};

// One line to change among near misses: a longer name, a name with a dot, a name without "=", and
// one that does not start its line.
const char* const kFile = "PORT=1\nNAME=\"old\"\nNAMEX=keep\nN.ME=9\nNAME\nother NAME=x\n";

}  // namespace

TEST_F(FileParam, SetWritesExactlyTheValueIntoTheTargetLinesOnly) {
    const std::string hostile[] = {
        "two words", "it's", "say \"hi\"", "$HOME", "`id`", "$(touch pwned)", "back\\slash", "a/b", "a&b", "-5", "é ü",
    };
    for (const std::string& value : hostile) {
        Write("cfg file's.txt", kFile);
        // The value is put between prefix and suffix and, with true, inside double quotes: "a/b"
        // becomes NAME="<a/b>".
        const auto line = dvclientdrv::SetFileParamLine("cfg file's.txt", "NAME=", value, true, "<", ">");
        ASSERT_TRUE(line) << value;
        Run(*line);
        EXPECT_EQ(Read("cfg file's.txt"),
                  "PORT=1\nNAME=\"<" + value + ">\"\nNAMEX=keep\nN.ME=9\nNAME\nother NAME=x\n")
            << value;
        // Had the shell run "$(touch pwned)", a second file would be listed here.
        EXPECT_EQ(Files(), std::vector<std::string>{"cfg file's.txt"}) << value;
    }
    // The name is plain text: "N.ME" is no pattern for "NAME".
    Write("c", "NAME=1\nN.ME=2\n");
    Run(*dvclientdrv::SetFileParamLine("c", "N.ME=", "x", false, "", ""));
    EXPECT_EQ(Read("c"), "NAME=1\nN.ME=x\n");
}

TEST_F(FileParam, SetOnAMissingFileCreatesAndEmptiesNothing) {
    Write("keep", "NAME=1\n");
    Run(*dvclientdrv::SetFileParamLine("missing", "NAME=", "2", false, "", ""));
    EXPECT_EQ(Files(), std::vector<std::string>{"keep"});
    EXPECT_EQ(Read("keep"), "NAME=1\n");
}

// Unlike in the setter, the name works as a pattern here: "^N.ME=" also selects the NAME line, so
// two lines come out. The name's last character separates the fields, so field 2 of "PORT=1" is
// "1".
TEST_F(FileParam, GetPrintsTheFieldsWithoutATrailingNewline) {
    Write("my cfg", kFile);
    EXPECT_EQ(Run(*dvclientdrv::GetFileParamLine("my cfg", "^PORT=", false, "2")), "1");
    EXPECT_EQ(Run(*dvclientdrv::GetFileParamLine("my cfg", "^NAME=", true, "2")), "old");
    // Quotes, "$" and a field list starting with "-" stay what they are.
    EXPECT_EQ(Run(*dvclientdrv::GetFileParamLine("my cfg", "^N.ME=", false, "-2")), "NAME=\"old\"\nN.ME=9");
    EXPECT_EQ(Run(*dvclientdrv::GetFileParamLine("my cfg", "$(touch x)'=", false, "1")), "");
    EXPECT_EQ(Files(), std::vector<std::string>{"my cfg"});
}

TEST_F(FileParam, RefusedInputBuildsNoLine) {
    // 1000 bytes alone would stay under the limit; the command text around them takes the line
    // over it.
    const std::string longValue(1000, 'v');
    EXPECT_FALSE(dvclientdrv::SetFileParamLine("f", "P=", "a\nb", false, "", ""));
    EXPECT_FALSE(dvclientdrv::SetFileParamLine("f", "P=", "v", false, "\r", ""));
    EXPECT_FALSE(dvclientdrv::SetFileParamLine("-f", "P=", "v", false, "", ""));
    EXPECT_FALSE(dvclientdrv::SetFileParamLine("f", "-P", "v", false, "", ""));
    EXPECT_FALSE(dvclientdrv::SetFileParamLine("f", "P=", "", false, "", ""));
    EXPECT_FALSE(dvclientdrv::SetFileParamLine("f", "P=", longValue, false, "", ""));  // over 1023 bytes
    EXPECT_TRUE(dvclientdrv::SetFileParamLine("f", "P=", longValue.substr(0, 800), false, "", ""));
    EXPECT_FALSE(dvclientdrv::GetFileParamLine("f", "NAMEé", false, "1"));  // no one-byte separator
    EXPECT_FALSE(dvclientdrv::GetFileParamLine("f", "-e", false, "1"));
    EXPECT_FALSE(dvclientdrv::GetFileParamLine(std::string(1100, 'f'), "P=", false, "1"));
}
