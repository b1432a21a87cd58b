// The file command service on real folders, with the application on the
// test database. Restarts and the panic script reach only the recording
// platform; every file lives in the test's own temporary folder.

#include "tests/support/WaitFor.h"
#include "common/TFileCmdSrv.h"

#include <fcntl.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/common/ServicesTestSupport.h"
#include "velk-sdl2/TPlatform.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class FileCmdSrv : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velk-filecmd-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root = pattern;
        games = root / "games";
        cmd = games / "CMD";
        app.Prepare();
        app.InitLog((root / "test.log").string());
    }
    void TearDown() override {
        if (service) service->Destroy();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Written beside the folder, then renamed in, as droppers must.
    void Drop(const std::string& name, const std::string& content) {
        const fs::path staged = root / ("staged-" + name);
        std::ofstream(staged) << content;
        fs::rename(staged, cmd / name);
    }
    void Start(const std::string& gamesDir, int expected = 0) {
        app.SetParam("OldGamesDir", gamesDir, PARAM_CACHE);
        service = new TFileCmdSrv();
        service->Interval = 20;
        service->PanicFolder = (root / "terminal").string();
        static int loadNow = 1;
        ASSERT_EQ(expected, service->Init(&app, "FileCommandService1", &loadNow, -1));
    }
    // Runs the main loop's action and log steps until done() or a deadline.
    bool PumpUntil(const std::function<bool()>& done) {
        return velk_test::WaitFor(
            [&] {
                app.ProcessActions();
                app.ExecuteActions(velk_sdl2::ACTION_NORMAL);
                app.velk_sdl2::TLogManager::Poll();
                return done();
            },
            20s);
    }
    bool Gone(const std::vector<std::string>& names) {
        for (const std::string& name : names)
            if (fs::exists(fs::symlink_status(cmd / name))) return false;
        return true;
    }

    velk_sdl2::TEST_RecordingPlatform platform;
    velk_test::TestDBApp app;
    velk_test::Operator op;
    TFileCmdSrv* service = nullptr;
    fs::path root, games, cmd;
};

TEST_F(FileCmdSrv, CommandFilesAreRunOnceAndDeletedOtherEntriesLeftAlone) {
    fs::create_directories(cmd);
    Drop("leftover", "RESTART\n");
    Start(games.string());
    EXPECT_FALSE(fs::exists(cmd / "leftover"));  // cleaned before the first scan

    const fs::path secret = root / "secret";
    std::ofstream(secret) << "PANIC_INVOKE\n";
    fs::create_symlink(secret, cmd / "link");
    ASSERT_EQ(0, mkfifo((cmd / "fifo").c_str(), 0600));
    fs::create_directory(cmd / "sub");
    std::ofstream(cmd / "sub" / "inner") << "RESTART\n";
    const std::pair<const char*, const char*> files[] = {
        {"tellon", "tEllOn\n"}, {"blank", "   \nRESTART\n"}, {"unknown", "FROBNICATE\n"}, {"touch", "touch_calib"}};
    for (const auto& [name, content] : files) Drop(name, content);
    ASSERT_TRUE(PumpUntil([&] {
        return Gone({"tellon", "blank", "unknown", "touch"}) &&
               app.Logged(TFileCmdSrv::LOG_CMD_WARN, "Unknown command FROBNICATE.") == 1 &&
               app.Logged(TFileCmdSrv::LOG_CMD_INFO, "Command touch_calib recived from File") == 1;
    }));
    EXPECT_EQ(velk_sdl2::DEFAULT, app.GetTerminationType());
    EXPECT_EQ(0, app.Logged(TFileCmdSrv::LOG_CMD_INFO, "tEllOn"));
    EXPECT_EQ(0, app.Logged(TFileCmdSrv::LOG_CMD_INFO, "PANIC_INVOKE"));
    EXPECT_EQ(0, app.Logged(TFileCmdSrv::LOG_CMD_INFO, "RESTART"));
    for (const char* kept : {"link", "fifo", "sub", "sub/inner"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(cmd / kept))) << kept;
    EXPECT_TRUE(fs::exists(secret));

    Drop("restart", "   ReStart  \nignored\n");
    ASSERT_TRUE(PumpUntil([&] { return app.GetTerminationType() == velk_sdl2::RESTART; }));
    EXPECT_TRUE(PumpUntil([&] { return Gone({"restart"}); }));
    EXPECT_EQ(1, app.Logged(TFileCmdSrv::LOG_CMD_INFO, "Command ReStart recived from File"));
}

TEST_F(FileCmdSrv, ForgetGivesTheNumberToAPlaceholderAndRestarts) {
    const int number = app.RegisteredInstance()->Number;
    ASSERT_GE(number, 0);
    Start(games.string());
    ASSERT_TRUE(PumpUntil([&] { return fs::is_directory(cmd); }));  // made at the first pass
    Drop("forget", "FORGET\n");
    ASSERT_TRUE(PumpUntil([&] { return app.GetTerminationType() == velk_sdl2::RESTART; }));
    EXPECT_EQ(1, app.Logged(TFileCmdSrv::LOG_CMD_INFO, "Command FORGET recived from File"));
    EXPECT_EQ(1, app.Logged(TFileCmdSrv::LOG_CMD_INFO, "Clearing playboard number and restarting..."));
    EXPECT_EQ("PLATFORM", op.Value("SELECT INSTANCE_TYPE FROM INSTANCES WHERE INSTANCE_TYPE_NUMBER = CAST(? AS INTEGER)",
                                   {std::to_string(number)}));
}

TEST_F(FileCmdSrv, PanicScriptGetsTheAddressAsOneArgument) {
    const fs::path home = fs::current_path();
    fs::current_path(root);  // the address file is read from the current folder
    app.SetParam("ScreenW", "1280", PARAM_CACHE);
    app.SetParam("ScreenH", "720", PARAM_CACHE);
    Start(games.string());
    ASSERT_TRUE(PumpUntil([&] { return fs::is_directory(cmd); }));

    Drop("panic-without-addresses", "PANIC_INVOKE\n");
    ASSERT_TRUE(PumpUntil([&] { return Gone({"panic-without-addresses"}) && app.Logged(2563, "PANIC_INVOKE") == 1; }));
    EXPECT_TRUE(platform.Calls().empty());

    const std::string hostile = "10.0.0.1 ; $(touch pwned) `id` 'x'";
    std::ofstream(root / "TerminalPanic.addr") << hostile << "\n" << hostile << "\n";
    Drop("panic", "panic_invoke\n");
    ASSERT_TRUE(PumpUntil([&] { return !platform.Calls().empty(); }));
    fs::current_path(home);
    const std::vector<std::string> expected = {"command env|-C|" + (root / "terminal").string() +
                                               "|./TerminalPanic.sh|" + hostile + "|1280|720"};
    EXPECT_EQ(expected, platform.Calls());
}

TEST_F(FileCmdSrv, FolderProblemsDisableTheServiceAndTheDisplayGoesOn) {
    // A games folder that is a file: the command folder cannot be made.
    std::ofstream(root / "not-a-folder") << "x";
    Start((root / "not-a-folder").string());
    ASSERT_TRUE(PumpUntil([&] { return !service->IsEnabled(); }));
    service->Destroy();
    service = nullptr;

    // No games folder at all: nothing is scanned, nothing is made at "/CMD".
    for (const char* blank : {"", "   "}) {
        Start(blank);
        EXPECT_FALSE(service->IsEnabled()) << '"' << blank << '"';
        service->Destroy();
        service = nullptr;
    }
    ASSERT_TRUE(PumpUntil([&] { return app.Logged(TFileCmdSrv::LOG_CMD_WARN, "no games folder") == 2; }));
}

// A command folder that another user could have planted or can write to is
// never read: not when it is a link to a folder of files, not when others
// may write to it, not when it belongs to another user. One log line while
// that lasts; a sound folder is scanned again.
TEST_F(FileCmdSrv, ACommandFolderThatIsALinkOrOpenToOthersIsNeverRead) {
    Start(games.string());
    ASSERT_TRUE(PumpUntil([&] { return fs::is_directory(cmd); }));
    EXPECT_EQ(fs::perms::none, fs::status(cmd).permissions() & fs::perms::others_all);  // made 0770

    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    // Each case leaves cmd refused with a RESTART file inside (or behind it).
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link to another folder",
         [&] {
             std::ofstream(elsewhere / "victim") << "RESTART\n";
             // Made beside the service's folder and swapped in with one
             // rename: the running scan never finds the folder missing and
             // makes a new one of its own in the gap.
             const fs::path link = root / "link";
             fs::create_directory_symlink(elsewhere, link);
             ASSERT_EQ(0, ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, cmd.c_str(), RENAME_EXCHANGE));
             fs::remove_all(link);
         }},
        {"writable by others",
         [&] {
             // Made open elsewhere and moved in whole: a folder made in
             // place would pass for a closed one until its mode changed.
             const fs::path open = root / "open";
             fs::create_directory(open);
             fs::permissions(open, fs::perms::all);
             std::ofstream(open / "victim") << "RESTART\n";
             // Swapped with the link in one step, as the link was.
             ASSERT_EQ(0, ::renameat2(AT_FDCWD, open.c_str(), AT_FDCWD, cmd.c_str(), RENAME_EXCHANGE));
             fs::remove(open);
         }},
        {"another user's",
         [&] {
             // Giving a folder away takes root; without it the folder stays refused as before.
             // Owner first, then the mode: the folder never passes for the
             // program user's own, closed one in between (the scan runs on).
             if (geteuid() == 0) {
                 ASSERT_EQ(0, chown(cmd.c_str(), 65534, 65534));
                 fs::permissions(cmd, fs::perms::owner_all);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        // Several passes of the scan.
        const auto until = std::chrono::steady_clock::now() + 300ms;
        PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
        EXPECT_TRUE(fs::exists(elsewhere / "victim") || fs::exists(cmd / "victim"));
        EXPECT_EQ(velk_sdl2::DEFAULT, app.GetTerminationType());
        EXPECT_EQ(0, app.Logged(TFileCmdSrv::LOG_CMD_INFO, "RESTART"));
    }
    EXPECT_EQ(1, app.Logged(TFileCmdSrv::LOG_CMD_WARN, "refused"));
    EXPECT_TRUE(fs::exists(elsewhere / "victim"));

    // Back in order: the file there now runs.
    if (geteuid() == 0) {
        ASSERT_EQ(0, chown(cmd.c_str(), geteuid(), getegid()));
    }
    fs::permissions(cmd, fs::perms::owner_all);
    ASSERT_TRUE(PumpUntil([&] { return app.GetTerminationType() == velk_sdl2::RESTART; }));
    // The scan removes a file once its command has run.
    EXPECT_TRUE(PumpUntil([&] { return Gone({"victim"}); }));
}

// Lines that only look like commands, and a flood of panic files.
TEST_F(FileCmdSrv, HostileLinesAreNoCommandsAndPanicRunsOnceAtATime) {
    struct Case {
        const char* file;
        std::string content;
        const char* logged;  // the unknown-command line, control characters escaped
    };
    const Case cases[] = {
        {"nul", std::string("RESTART\0junk\n", 13), "Unknown command RESTART\\x00junk."},
        {"escape", "FORGET\x1b[2J\rfake line\n", "Unknown command FORGET\\x1B[2J\\x0Dfake line."},
        {"tab", "RESTART\t\n", "Unknown command RESTART\\x09."},
        {"delete", "SHUTDOWN\x7f\n", "Unknown command SHUTDOWN\\x7F."},
        {"binary", "BIN\xff\xfe" "ARY\n", "Unknown command BIN\xff\xfe" "ARY."},
    };
    Start(games.string());
    ASSERT_TRUE(PumpUntil([&] { return fs::is_directory(cmd); }));
    for (const Case& c : cases) Drop(c.file, c.content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_TRUE(PumpUntil([&] { return app.Logged(TFileCmdSrv::LOG_CMD_WARN, c.logged) == 1; }));
    }
    EXPECT_EQ(velk_sdl2::DEFAULT, app.GetTerminationType());
    app.Drain();  // the log rows
    EXPECT_EQ("0", op.Value("SELECT COUNT(*) FROM LOG WHERE LOG_MESSAGE CONTAINING ASCII_CHAR(27) OR "
                            "LOG_MESSAGE CONTAINING ASCII_CHAR(13)"));
    EXPECT_NE("0", op.Value("SELECT COUNT(*) FROM LOG WHERE LOG_MESSAGE CONTAINING 'FORGET\\x1B[2J\\x0Dfake'"));
    // The binary line is a stored row, its bad bytes replaced.
    EXPECT_EQ("2", op.Value("SELECT COUNT(*) FROM LOG WHERE LOG_MESSAGE CONTAINING ?",
                            {"BIN\xEF\xBF\xBD\xEF\xBF\xBD" "ARY"}));

    // A script that runs until released.
    class HeldPlatform : public velk_sdl2::TPlatform {
    public:
        HeldPlatform() : mPrevious(velk_sdl2::TEST_SetPlatform(this)) {}
        ~HeldPlatform() override { velk_sdl2::TEST_SetPlatform(mPrevious); }
        int StartCommand(const std::vector<std::string>&, bool) override {
            std::unique_lock<std::mutex> lock(mMutex);
            ++mStarted;
            mCv.wait_for(lock, velk_test::Scaled(20s), [this] { return mReleased; });
            mReleased = false;
            ++mEnded;
            return 0;
        }
        int StartShellLine(const std::string&, bool) override { return 0; }
        int Reboot() override { return 0; }
        int RebootWithoutSync() override { return 0; }
        void Sync() override {}
        void LongSleep(unsigned) override {}
        void Release() {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mReleased = true;
            }
            mCv.notify_all();
        }
        int Started() {
            std::lock_guard<std::mutex> lock(mMutex);
            return mStarted;
        }
        int Ended() {
            std::lock_guard<std::mutex> lock(mMutex);
            return mEnded;
        }

    private:
        velk_sdl2::TPlatform* const mPrevious;
        std::mutex mMutex;  // guards the fields below
        std::condition_variable mCv;
        bool mReleased = false;
        int mStarted = 0, mEnded = 0;
    } script;
    const fs::path home = fs::current_path();
    fs::current_path(root);  // the address file is read from the current folder
    std::ofstream(root / "TerminalPanic.addr") << "10.0.0.1\n";
    constexpr int kFlood = 20;
    for (int i = 0; i < kFlood; ++i) Drop("panic" + std::to_string(i), "PANIC_INVOKE\n");
    EXPECT_TRUE(PumpUntil([&] {
        return app.Logged(TFileCmdSrv::LOG_CMD_INFO, "Command PANIC_INVOKE recived from File") == kFlood;
    }));
    EXPECT_TRUE(PumpUntil([&] { return script.Started() == 1; }));
    EXPECT_EQ(kFlood - 1, app.Logged(TFileCmdSrv::LOG_CMD_WARN, "PANIC_INVOKE ignored"));
    std::vector<std::string> dropped;
    for (int i = 0; i < kFlood; ++i) dropped.push_back("panic" + std::to_string(i));
    EXPECT_TRUE(PumpUntil([&] { return Gone(dropped); }));
    // Once it has ended, the next file starts it again.
    EXPECT_EQ(1, script.Started());
    script.Release();
    EXPECT_TRUE(PumpUntil([&] { return script.Ended() == 1; }));
    Drop("panic-again", "PANIC_INVOKE\n");
    EXPECT_TRUE(PumpUntil([&] { return script.Started() == 2; }));
    script.Release();
    EXPECT_TRUE(PumpUntil([&] { return script.Ended() == 2; }));
    fs::current_path(home);
}

TEST_F(FileCmdSrv, MessageBoxLinesWithoutAGuiAreLoggedWhole) {
    Start(games.string());
    ASSERT_TRUE(PumpUntil([&] { return fs::is_directory(cmd); }));
    Drop("box", "SHOW_MESSAGEBOX hello there\n");
    Drop("bare", "SHOW_MESSAGEBOX\n");
    ASSERT_TRUE(PumpUntil([&] {
        return app.Logged(TFileCmdSrv::LOG_CMD_WARN, "Unknown command SHOW_MESSAGEBOX hello there.") == 1 &&
               app.Logged(TFileCmdSrv::LOG_CMD_WARN, "Unknown command command_error.") == 1;
    }));
    EXPECT_EQ(nullptr, service->GUIMessage());
}

}  // namespace
