/*
 * Tests helpers for files, small status files, background commands and window properties against
 * the real file system and real SDL windows. One fixture gives each test its own folder, the other
 * a pair of windows and a platform object that records commands instead of running them. Status
 * writes and commands finish in the background, so their results are polled for, while window
 * changes are read back from the SDL flags straight after the call. Refusals are recognised by the
 * text printed to standard output, which the tests capture first.
 */
#include "velk-sdl2/MyUtilsFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "velk-sdl2/TPlatform.h"

namespace {

namespace fs = std::filesystem;
using MyUtils::FileExists;
using MyUtils::FolderExists;

// A fresh temporary folder per test, removed afterwards.
class TempFolder : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/velk_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // With an error_code remove_all reports a failure instead of throwing, so a file that
        // cannot be removed does not fail the test.
        fs::remove_all(mDir, ec);
    }

    // Polls until done() holds or 10 s passed (background work in the test).
    static bool WaitFor(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tried before the clock is looked at, so work that is already done
        // succeeds without any sleep.
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    fs::path mDir;
};

using MyUtilsFile = TempFolder;

// Without flags anything that exists counts, folders included. checkIfRegFile follows links, so a
// link to a file passes and a link to a folder does not. With both flags one match is enough:
// "file" passes as a regular file, "link-to-folder" as a link. A link whose target is missing
// fails every check, even the one for links.
TEST_F(MyUtilsFile, FileExistsByKindAndFlags) {
    std::ofstream(mDir / "file") << "x";
    fs::create_directory(mDir / "folder");
    fs::create_symlink(mDir / "file", mDir / "link-to-file");
    fs::create_symlink(mDir / "folder", mDir / "link-to-folder");
    // The target "gone" is never created, which is what makes this link dangle.
    fs::create_symlink(mDir / "gone", mDir / "dangling");

    struct {
        const char* name;
        bool none, regular, link, both;  // FileExists with no flag / checkIfRegFile / checkIfLink / both
        bool folder;                     // FolderExists
    } cases[] = {
        {"file", true, true, false, true, false},
        {"folder", true, false, false, false, true},
        {"link-to-file", true, true, true, true, false},
        {"link-to-folder", true, false, true, true, true},
        {"dangling", false, false, false, false, false},
        {"missing", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = mDir / c.name;
        EXPECT_EQ(FileExists(p, false, false), c.none);
        EXPECT_EQ(FileExists(p, true, false), c.regular);
        EXPECT_EQ(FileExists(p, false, true), c.link);
        EXPECT_EQ(FileExists(p, true, true), c.both);
        EXPECT_EQ(FolderExists(p), c.folder);
    }
}

TEST_F(MyUtilsFile, StatusFileRoundTripInTheBackground) {
    const fs::path folder = mDir / "state" / "deep";
    // A file that is not there reads as "-", and reading does not fail although the folder is
    // missing too.
    EXPECT_EQ(MyUtils::StatusFileGet(folder, "phase"), "-");

    // Both missing folder levels have to be created by the call. The value is full of shell syntax
    // and must arrive character by character; if a shell saw it, touch would run.
    MyUtils::StatusFileSet(folder, "phase", "bets open; $(touch x) 'q'");
    // Waiting here also keeps the two writes in order, since each is carried out in the
    // background.
    EXPECT_TRUE(WaitFor([&] { return MyUtils::StatusFileGet(folder, "phase") == "bets open; $(touch x) 'q'"; }));
    EXPECT_FALSE(fs::exists(folder / "x"));

    // A shorter value replaces the old content; an empty file reads as "".
    MyUtils::StatusFileSet(folder, "phase", "");
    EXPECT_TRUE(WaitFor([&] { return MyUtils::StatusFileGet(folder, "phase").empty(); }));
}

TEST_F(MyUtilsFile, StatusFileRefusesNamesThatLeaveTheFolder) {
    testing::internal::CaptureStdout();
    for (const char* name : {"../escape", "sub/file", "..", ".", ""})
        MyUtils::StatusFileSet(mDir / "state", name, "x");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("StatusFileSet: refused file name \"../escape\""), std::string::npos) << out;
    // Refused before any background work starts.
    EXPECT_FALSE(fs::exists(mDir / "escape"));
    // Not even the folder is created, so the name is checked before anything is written. The check
    // needs no waiting for the same reason.
    EXPECT_FALSE(fs::exists(mDir / "state"));
}

TEST_F(MyUtilsFile, BackgroundCommandGetsItsArgumentsUnchanged) {
    // touch creates exactly the files it is given: a shell would split, unquote
    // or run parts of these names.
    const std::vector<std::string> names = {
        "two words", "double \"quoted\"", "single 'quoted'", "semi;colon && $(echo no) `echo no` $HOME *",
    };
    // The "--" ends the options of touch, so whatever follows is taken as a file name.
    std::vector<std::string> argv = {"touch", "--"};
    for (const auto& n : names) argv.push_back((mDir / n).string());
    // A result of 0 says only that the command was started; whether it did its work is seen by
    // polling for the files.
    ASSERT_EQ(MyUtils::SystemAsync(argv), 0);

    EXPECT_TRUE(WaitFor([&] {
        for (const auto& n : names)
            if (!fs::exists(mDir / n)) return false;
        return true;
    }));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(mDir)) ++entries;
    // Four names must give exactly four entries. A name split at a space would leave extra or
    // different files.
    EXPECT_EQ(entries, names.size());
}

// A command that cannot start is reported at once by a negative result, not later from the
// background. An empty argument list is treated the same way.
TEST_F(MyUtilsFile, BackgroundCommandThatCannotStart) {
    testing::internal::CaptureStdout();
    EXPECT_LT(MyUtils::SystemAsync({(mDir / "no-such-program").string()}), 0);
    EXPECT_LT(MyUtils::SystemAsync({}), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SystemAsync: can not start"), std::string::npos) << out;
}

// The program's own window and another one on the offscreen driver (which
// keeps no stacking order, so "above" is seen only on a real display);
// commands are recorded.
class WindowProperties : public testing::Test {
protected:
    void SetUp() override {
        // The final 0 keeps a driver already set in the environment, so the same tests can be run
        // on a real display.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // Created before the window under test, so a lookup that simply took the first window
        // would hit this one and be noticed.
        mOther = SDL_CreateWindow("Other", 0, 0, 32, 32, SDL_WINDOW_SHOWN);
        mWindow = SDL_CreateWindow("Zarbolt", 0, 0, 32, 32, SDL_WINDOW_SHOWN);
        ASSERT_NE(mWindow, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (mWindow) SDL_DestroyWindow(mWindow);
        if (mOther) SDL_DestroyWindow(mOther);
        SDL_Quit();
    }
    static bool Has(SDL_Window* w, Uint32 flag) { return SDL_GetWindowFlags(w) & flag; }

    // Not passed to the functions under test, yet their commands show up in its Calls(), so it has
    // to exist while they run.
    velk_sdl2::TEST_RecordingPlatform mPlatform;
    SDL_Window* mOther = nullptr;
    SDL_Window* mWindow = nullptr;
};

TEST_F(WindowProperties, ActsOnTheNamedOwnWindowOnlyWithoutAShell) {
    testing::internal::CaptureStdout();
    MyUtils::SetWindowsProperties("Zarbolt", {"add,above", "add,hidden"}, "");
    EXPECT_TRUE(Has(mWindow, SDL_WINDOW_HIDDEN));
    EXPECT_FALSE(Has(mOther, SDL_WINDOW_HIDDEN));
    // Asks SDL which driver is really in use, because the environment may have chosen another than
    // the default above.
    if (std::string(SDL_GetCurrentVideoDriver()) != "offscreen") {
        EXPECT_TRUE(Has(mWindow, SDL_WINDOW_ALWAYS_ON_TOP));
        EXPECT_FALSE(Has(mOther, SDL_WINDOW_ALWAYS_ON_TOP));
    }

    // The window is hidden at this point, so the toggle has to show it again.
    MyUtils::SetWindowsProperties("Zarbolt", {"toggle,hidden"}, "");
    EXPECT_FALSE(Has(mWindow, SDL_WINDOW_HIDDEN));
    // The entries apply in the order given: hidden, then shown. In reverse order the window would
    // end up hidden. This call names the window by pointer instead of by title.
    MyUtils::SetWindowsProperties(mWindow, {"add,hidden", "remove,hidden"}, "");
    EXPECT_FALSE(Has(mWindow, SDL_WINDOW_HIDDEN));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The window changes go through SDL itself, so no command may have been recorded.
    EXPECT_TRUE(mPlatform.Calls().empty());
}

TEST_F(WindowProperties, UnknownWindowsAndWordsAreReportedAndExtraLineRuns) {
    testing::internal::CaptureStdout();
    // The title is compared as plain text. The quote and semicolon match no window, and the call
    // changes nothing but reports the title as it was given.
    MyUtils::SetWindowsProperties("Zarbolt\" ; echo x", {"add,hidden"}, "");
    MyUtils::SetWindowsProperties("Zarbolt", {"add,sticky", "hidden", "add,hidden"}, "echo configured");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("no window of this program is titled \"Zarbolt\" ; echo x\""), std::string::npos) << out;
    EXPECT_NE(out.find("unsupported window state \"add,sticky\""), std::string::npos) << out;
    EXPECT_NE(out.find("unsupported window state \"hidden\""), std::string::npos) << out;
    // The valid word after the unknown ones still applies, to this window only.
    EXPECT_TRUE(Has(mWindow, SDL_WINDOW_HIDDEN));
    EXPECT_FALSE(Has(mOther, SDL_WINDOW_HIDDEN));
    // The extra line is handed over once, after the "shell" mark, and the state words that were
    // refused did not keep it from running.
    EXPECT_EQ(mPlatform.Calls(), std::vector<std::string>{"shell echo configured"});
}

}  // namespace
