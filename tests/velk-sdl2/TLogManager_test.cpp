/*
 * Drives a log manager through start, writing, day changes, faults and shutdown, on a clock moved
 * by hand and in a temporary folder, and compares what reaches the files, the history, the hooks
 * and the console. WriteLog stamps, echoes and queues a line; Poll runs the timed checks, writes
 * the queue to the day's file and hands the entries on. Tests therefore move Ticks to make a check
 * due, set Time to change the date, and call Poll before they look at results. The last test plays
 * one script against several file faults and accounts for every line by its number.
 */
#include "velk-sdl2/TLogManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/FakeClock.h"
#include "tests/support/SmallFilesystem.h"
#include "tests/support/StdoutCapture.h"
#include "velk-sdl2/logman.h"

namespace fs = std::filesystem;
using velk_sdl2::TLogEntry;
using velk_sdl2::TLogManager;

namespace {

// The time stamp of every line the fixture's clock produces.
const std::string kStamp = "Mon Dec 14 12:00:00 2026";

class TLogManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "logman_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    // Destroy comes first so that the manager is done with the folder before it is removed. It
    // also runs after tests that never called Init on this manager. The error_code keeps
    // remove_all from throwing.
    void TearDown() override {
        manager.Destroy();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The extension given here does not reach the file: tmpLog.txt becomes tmpLog_2026-12-14.log,
    // the name DayFile builds.
    void Init(const std::string& name = "tmpLog.txt") { manager.Init((dir / name).string(), nullptr, nullptr, true); }

    // A file that cannot be opened reads as an empty string, so a missing file shows up as a text
    // mismatch.
    static std::string Read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path DayFile(const std::string& date, const std::string& base = "tmpLog") const {
        return dir / (base + "_" + date + ".log");
    }

    // Declared before manager, so the clock is in place when the manager is built and outlives it.
    FakeClock clock;
    fs::path dir;
    TLogManager manager;
};

TEST_F(TLogManagerTest, LinesCarryTimeAndTypePrefix) {
    Init();
    struct Case {
        velk_sdl2::TLogType type;
        std::string expectedAfterTime;
    };
    // The low byte of the type picks the prefix: 2563 is 10 * 256 + 3 and reads as type 3, INFO.
    // 65539 is 65536 + 3, so it is INFO as well but also carries its number as LT_USER_65539,
    // while 65536 has a low byte of 0 and gets the bare colon. Types 9 and 255 get no separator at
    // all, so the text follows the year directly, as in "2026text 9".
    const Case cases[] = {
        {0, ": "},           {1, ": "},
        {2, ": debINFO: "},  {3, ": INFO: "},
        {4, ": WARN: "},     {5, ": ERROR: "},
        {6, ": debERROR: "}, {7, ": CRITICAL: "},
        {8, ": "},           {9, ""},
        {255, ""},           {2563, ": INFO: "},
        {65536, ": "},       {65539, ": LT_USER_65539: INFO: "},
    };
    std::string expected = "== APP CREATED THIS FILE ==\n\n\n";
    for (const Case& c : cases) {
        EXPECT_EQ(manager.WriteLog(c.type, 0, "text %u", c.type), 0);
        expected += kStamp + c.expectedAfterTime + "text " + std::to_string(c.type) + "\n";
    }
    // Outside text with a '%' is text, not a format.
    manager.WriteLog(velk_sdl2::LT_WARN, std::string("100% sure"));
    expected += kStamp + ": WARN: 100% sure\n";
    manager.Poll();
    manager.Close();
    EXPECT_EQ(Read(DayFile("2026-12-14")), expected);
}

TEST_F(TLogManagerTest, FormattedTextIsCutAndBadCallsAreRefused) {
    EXPECT_EQ(manager.WriteLog(velk_sdl2::LT_PLAIN, 0, "%s", "before init"), -1);
    EXPECT_EQ(manager.WriteLog("before init"), -1);
    Init();
    EXPECT_EQ(manager.WriteLog(velk_sdl2::LT_PLAIN, 0, nullptr), -1);
    // 3000 characters are cut to 2047 and the call still succeeds. The limit holds for the text
    // alone: GetLastLog returns it bare, while the history entry has the stamp and separator in
    // front and is longer. Popping an empty history gives an empty string.
    const std::string longText(3000, 'y');
    EXPECT_EQ(manager.WriteLog(velk_sdl2::LT_PLAIN, 0, "%s", longText.c_str()), 0);
    EXPECT_EQ(manager.GetLastLog(), std::string(2047, 'y'));
    manager.Poll();
    EXPECT_EQ(manager.PopLogHistory(), kStamp + ": " + std::string(2047, 'y'));
    EXPECT_EQ(manager.PopLogHistory(), "");
}

TEST_F(TLogManagerTest, ConsoleEchoAndColour) {
    Init();
    manager.SetOutputToConsole(true);
    velk_test::StdoutCapture stdoutCapture;
    manager.WriteLog(velk_sdl2::LT_INFO, 0, "plain");
    // Where char is signed, 196 arrives as -60, so the colour must be read as an unsigned byte to
    // come out as 196 again. The echo comes from the write call itself, without a Poll. The colour
    // sequence encloses the stamp too, and the reset stands before the line end.
    manager.WriteColoredLog(static_cast<char>(196), 5, 0, "red %d", 1);
    const std::string out = stdoutCapture.Take();
    EXPECT_EQ(out, kStamp + ": INFO: plain\n\033[38;5;196m" + kStamp + ": ERROR: red 1\033[0m\n");
}

TEST_F(TLogManagerTest, ExistingDayFileGetsOnlyTwoEmptyLines) {
    Init();
    manager.WriteLog("first run");
    manager.Destroy();
    // This Init finds the day's file already there and appends to it. The three line feeds
    // expected after "first run" are that line's own end and the two empty lines.
    Init();
    manager.WriteLog("second run");
    manager.Poll();
    manager.Close();
    EXPECT_EQ(Read(DayFile("2026-12-14")),
              "== APP CREATED THIS FILE ==\n\n\n" + kStamp + ": first run\n\n\n" + kStamp + ": second run\n");
}

TEST_F(TLogManagerTest, DayChangeSwitchesFileAtTheNextDateCheck) {
    Init();
    // The date check is due once more than 10000 ms have passed since the last one. It runs here
    // at 10001, is not yet due 5000 ms later although the date has changed, and is due again at
    // 5000 + 5001 = 10001. "new day" is queued before that Poll yet lands in the new file, so the
    // check has to come before the queue is written.
    clock.Ticks += 10001;
    manager.WriteLog("before midnight");
    manager.Poll();  // the date check runs here and restarts its timer

    clock.Time = FakeClock::Local(2026, 12, 15, 0, 0, 1);
    clock.Ticks += 5000;
    manager.WriteLog("late, still old file");
    manager.Poll();
    clock.Ticks += 5001;
    manager.WriteLog("new day");
    manager.Poll();
    manager.Close();

    const std::string stamp15 = "Tue Dec 15 00:00:01 2026";
    // The file open at the Poll decides where a line goes, not the date in its stamp, so a line
    // stamped the 15th stands in the file of the 14th. The switching note ends the old file
    // without a line feed.
    EXPECT_EQ(Read(DayFile("2026-12-14")), "== APP CREATED THIS FILE ==\n\n\n" + kStamp + ": before midnight\n" +
                                               stamp15 + ": late, still old file\n" +
                                               "Switching to log with date 2026-12-15");
    EXPECT_EQ(Read(DayFile("2026-12-15")), "== APP CREATED THIS FILE ==\n\n\n" + stamp15 + ": new day\n");
}

TEST_F(TLogManagerTest, PruningKeepsThe39NewestMatchingRegularFiles) {
    const auto now = fs::file_time_type::clock::now();
    // Sets the age through the modification time, the order pruning goes by. File i is i + 1 hours
    // old, so i = 38 at 39 hours is the last one kept and i = 39 at 40 hours the first to go. With
    // the day's own file that leaves 40.
    auto make = [&](const std::string& name, int hoursOld) {
        std::ofstream(dir / name) << "x";
        fs::last_write_time(dir / name, now - std::chrono::hours(hoursOld));
    };
    // 45 matching files, newest first by index; one more match of another form.
    for (int i = 0; i < 45; ++i) make("tmpLog_" + std::to_string(1000 + i) + ".log", i + 1);
    // 49 hours old, against 45 for the oldest numbered file, so it must go. It shows that a name
    // matches by starting with the base, not by having a date after it.
    make("tmpLogOld_x.log", 2 * 24 + 1);  // older than all but the oldest
    // Never touched: another extension or stem, a folder, a link.
    make("tmpLog.txt", 1000);
    make("other_2026-01-01.log", 1000);
    fs::create_directory(dir / "tmpLog_folder.log");
    fs::create_symlink(dir / "other_2026-01-01.log", dir / "tmpLog_link.log");

    Init();

    int kept = 0;
    for (int i = 0; i < 45; ++i) {
        const bool exists = fs::exists(dir / ("tmpLog_" + std::to_string(1000 + i) + ".log"));
        EXPECT_EQ(exists, i < 39) << i;
        kept += exists;
    }
    EXPECT_EQ(kept, 39);
    EXPECT_FALSE(fs::exists(dir / "tmpLogOld_x.log"));
    // symlink_status looks at the link itself; a plain exists would follow it and report on its
    // target.
    for (const char* name : {"tmpLog.txt", "other_2026-01-01.log", "tmpLog_folder.log", "tmpLog_link.log"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
    EXPECT_TRUE(fs::exists(DayFile("2026-12-14")));
}

TEST_F(TLogManagerTest, NameWithoutBaseNeverPrunes) {
    for (int i = 0; i < 45; ++i) std::ofstream(dir / ("x" + std::to_string(i) + ".log")) << "x";
    // Nothing is left of this name as a base, and an empty base would match every .log file in the
    // folder. Pruning must then be left out altogether, though the day's file is still made.
    Init(".log");
    int left = 0;
    for (int i = 0; i < 45; ++i) left += fs::exists(dir / ("x" + std::to_string(i) + ".log"));
    EXPECT_EQ(left, 45);
    EXPECT_TRUE(fs::exists(dir / "_2026-12-14.log"));
}

TEST_F(TLogManagerTest, BlankNameMeansTheDefaultName) {
    const fs::path before = fs::current_path();
    // The default name has no folder, so the test steps into its own one for Init, which already
    // creates the file. The former folder is restored before TearDown removes dir.
    fs::current_path(dir);
    manager.Init("   ", nullptr, nullptr, true);
    fs::current_path(before);
    EXPECT_TRUE(fs::exists(DayFile("2026-12-14")));
}

TEST_F(TLogManagerTest, ShutdownWritesEveryQueuedLineThenRefuses) {
    Init();
    manager.SetDatabaseHook([](const TLogEntry&, int) {});
    std::vector<std::string> hooked;
    // Setting a hook replaces the one before it. The line is still queued when Destroy is called,
    // so Destroy itself has to write it and hand it on.
    manager.SetDatabaseHook([&](const TLogEntry& e, int) { hooked.push_back(e.Message); });
    manager.WriteLog(velk_sdl2::LT_INFO, std::string("last words"));
    manager.Destroy();
    EXPECT_EQ(hooked, std::vector<std::string>{kStamp + ": INFO: last words"});
    EXPECT_NE(Read(DayFile("2026-12-14")).find(kStamp + ": INFO: last words\n"), std::string::npos);

    EXPECT_EQ(manager.WriteLog("too late"), -1);
    EXPECT_EQ(manager.Poll(), -1);
    // With no default instance the free functions fall back to the console.
    EXPECT_EQ(velk_sdl2::logman::pDefInst.load(), nullptr);
    velk_test::StdoutCapture stdoutCapture;
    // The fallback prints the formatted text without stamp or prefix and still returns -1, as no
    // log took the line.
    EXPECT_EQ(velk_sdl2::logman::WriteLog(velk_sdl2::LT_PLAIN, 0, "orphan %d", 7), -1);
    EXPECT_EQ(stdoutCapture.Take(), "orphan 7\n");
}

// Hands on every entry: callback, database hook and the virtual, in that
// order; one throwing does not stop the others or the batch.
class RecordingManager : public TLogManager {
public:
    // Records the call before throwing, so the list shows it either way. Cutting off the stamp
    // leaves texts such as ": a".
    void OnWriteLog(const TLogEntry& entry, int linesToGo) override {
        calls.push_back("virtual " + std::to_string(linesToGo) + " " + entry.Message.substr(kStamp.size()));
        if (linesToGo == 1) throw std::runtime_error("virtual");
    }
    std::vector<std::string> calls;
};

// One Poll takes all three lines, so linesToGo runs 2, 1, 0. The callback throws at 2, the virtual
// at 1 and the hook at 0, which leaves every receiver with calls to make after another one has
// failed. The callback throws an int, so catching std::exception alone would not be enough.
TEST_F(TLogManagerTest, EveryEntryIsHandedOnWithLinesToGo) {
    RecordingManager recording;
    // Captures nothing, so it can be passed as a plain function pointer; the recorder comes back
    // through the user pointer given to Init.
    auto callback = [](void* user, const TLogEntry& entry, int linesToGo) {
        static_cast<RecordingManager*>(user)->calls.push_back("callback " + std::to_string(linesToGo) + " " +
                                                              entry.Message.substr(kStamp.size()));
        if (linesToGo == 2) throw 42;
    };
    recording.Init((dir / "rec.txt").string(), callback, &recording, true);
    recording.SetDatabaseHook([&](const TLogEntry&, int linesToGo) {
        recording.calls.push_back("db " + std::to_string(linesToGo));
        if (linesToGo == 0) throw std::runtime_error("db");
    });
    for (const char* text : {"a", "b", "c"}) recording.WriteLog(text);
    velk_test::StdoutCapture stdoutCapture;
    recording.Poll();
    const std::string out = stdoutCapture.Take();
    const std::vector<std::string> expected{"callback 2 : a", "db 2", "virtual 2 : a",
                                            "callback 1 : b", "db 1", "virtual 1 : b",
                                            "callback 0 : c", "db 0", "virtual 0 : c"};
    EXPECT_EQ(recording.calls, expected);
    EXPECT_NE(out.find("LogManager:Poll:pfOnWriteLog unhandled exception"), std::string::npos);
    EXPECT_NE(out.find("LogManager:Poll:OnWriteLog unhandled exception"), std::string::npos);

    recording.calls.clear();
    recording.DetachDatabaseHook();
    recording.WriteLog("d");
    recording.Poll();
    EXPECT_EQ(recording.calls, (std::vector<std::string>{"callback 0 : d", "virtual 0 : d"}));
    // Shut down while the object is still whole: once the derived part is destroyed, a virtual
    // call no longer reaches its OnWriteLog and the calls list is gone.
    recording.Destroy();
}

TEST_F(TLogManagerTest, LinesFromManyThreadsArriveWholeAndInOrder) {
    Init();
    constexpr int kThreads = 8, kEach = 250;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            // The free function names no manager. Its lines reach this one because Init made it
            // the default instance.
            for (int i = 0; i < kEach; ++i)
                velk_sdl2::logman::WriteLog(velk_sdl2::LT_INFO, 0, "thread %d line %d end", t, i);
            --running;
        });
    while (running > 0) manager.Poll();
    for (auto& writer : writers) writer.join();
    // The loop may end after a writer's last line was queued but before a Poll saw it, so one more
    // Poll is needed once all writers have joined.
    manager.Poll();
    manager.Close();

    std::istringstream file(Read(DayFile("2026-12-14")));
    std::string line;
    std::vector<int> next(kThreads, 0);
    int total = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '=') continue;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "Mon Dec 14 12:00:00 2026: INFO: thread %d line %d end", &t, &i), 2)
            << line;
        // sscanf returns 2 as soon as both numbers are read, whether or not " end" follows, so a
        // line cut short is only caught here.
        ASSERT_TRUE(line.ends_with(" end")) << line;
        // Order is promised within a thread only: next[t] is the line number due from thread t,
        // and lines of different threads may mix freely.
        EXPECT_EQ(i, next[t]++) << line;
        ++total;
    }
    EXPECT_EQ(total, kThreads * kEach);
}

TEST_F(TLogManagerTest, ALineWrittenNowIsInTheFileBeforeAnyPollAndHandedOnOnce) {
    Init();
    std::vector<std::string> handedOn;
    manager.SetDatabaseHook([&](const TLogEntry& entry, int) { handedOn.push_back(entry.Message); });
    manager.WriteLog("queued before");
    // WriteNow goes past the queue straight to the file, so its line stands there ahead of the one
    // queued earlier. The hook gets its entries from Poll, where the queued line comes first. The
    // two orders differ, and neither line may appear twice.
    EXPECT_EQ(manager.WriteNow(velk_sdl2::LT_CRITICAL, "at once"), 0);
    // In the file without a Poll (the process may end right after).
    const std::string header = "== APP CREATED THIS FILE ==\n\n\n";
    EXPECT_EQ(Read(DayFile("2026-12-14")), header + kStamp + ": CRITICAL: at once\n");
    manager.Poll();
    EXPECT_EQ(Read(DayFile("2026-12-14")),
              header + kStamp + ": CRITICAL: at once\n" + kStamp + ": queued before\n");
    EXPECT_EQ(handedOn, (std::vector<std::string>{kStamp + ": queued before", kStamp + ": CRITICAL: at once"}));
    // The hook refers to handedOn, which ends with this test body, while TearDown still calls
    // Destroy on the manager.
    manager.DetachDatabaseHook();
}

TEST_F(TLogManagerTest, HistoryKeepsTheLast50) {
    Init();
    for (int i = 0; i < 60; ++i) manager.WriteLog(velk_sdl2::LT_PLAIN, 0, "n%d", i);
    manager.Poll();
    // Lines n0 to n9 have been pushed out by the later ones, and popping starts with the oldest
    // line left.
    for (int i = 10; i < 60; ++i) EXPECT_EQ(manager.PopLogHistory(), kStamp + ": n" + std::to_string(i));
    EXPECT_EQ(manager.PopLogHistory(), "");
}

TEST_F(TLogManagerTest, AFileThatCannotBeOpenedLeavesTheLinesToTheConsoleEcho) {
    std::ofstream(dir / "blocked") << "a file where the folder should be";
    velk_test::StdoutCapture stdoutCapture;
    // Both captures start before Init, so that nothing said while opening the file is missed. The
    // fault goes to stderr and the echoed line to stdout.
    velk_test::StdoutCapture stderrCapture(STDERR_FILENO);
    Init("blocked/tmpLog.txt");
    manager.WriteLog("while blocked");
    manager.Poll();
    const std::string out = stdoutCapture.Take();
    const std::string said = stderrCapture.Take();
    // The echo is switched on; the line is counted, not printed again.
    EXPECT_NE(out.find(kStamp + ": while blocked\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("logfile error"), std::string::npos) << out;
    EXPECT_EQ(said, kStamp + ": ERROR: log file " + (dir / "blocked" / "tmpLog_2026-12-14.log").string() +
                        " cannot be written (Not a directory): its lines are counted until it can\n");
}

// The day's file follows the wall clock's date at the next date check,
// whichever way the clock moved: a date moved back opens that day's file
// again and appends to it.
TEST_F(TLogManagerTest, TheDaysFileFollowsTheDateEitherWay) {
    Init();
    // Time decides the date and Ticks decides whether it is looked at. The step of 10001 ms makes
    // the date check due on every call, however Time has moved.
    const auto lineAt = [this](std::time_t when, const std::string& text) {
        clock.Time = when;
        clock.Ticks += 10001;
        manager.WriteLog(text);
        manager.Poll();
    };
    lineAt(FakeClock::Local(2026, 12, 14, 23, 59, 50), "before midnight");
    lineAt(FakeClock::Local(2026, 12, 15, 0, 0, 5), "after midnight");
    lineAt(FakeClock::Local(2026, 12, 14, 23, 0, 0), "stepped back an hour");
    lineAt(FakeClock::Local(2026, 12, 14, 23, 30, 0), "on within the day");
    lineAt(FakeClock::Local(2026, 12, 16, 12, 0, 0), "stepped on a day");
    manager.Close();

    const std::string header = "== APP CREATED THIS FILE ==\n\n\n";
    // The switching note has no line end, so the two line feeds added on reopening finish it and
    // leave one empty line. The first call stays on the 14th and causes no switch.
    EXPECT_EQ(Read(DayFile("2026-12-14")), header + "Mon Dec 14 23:59:50 2026: before midnight\n" +
                                               "Switching to log with date 2026-12-15\n\n" +
                                               "Mon Dec 14 23:00:00 2026: stepped back an hour\n" +
                                               "Mon Dec 14 23:30:00 2026: on within the day\n" +
                                               "Switching to log with date 2026-12-16");
    EXPECT_EQ(Read(DayFile("2026-12-15")),
              header + "Tue Dec 15 00:00:05 2026: after midnight\nSwitching to log with date 2026-12-14");
    EXPECT_EQ(Read(DayFile("2026-12-16")), header + "Wed Dec 16 12:00:00 2026: stepped on a day\n");
}

// The crash report's stamps, made without converting, read as the lines'.
TEST_F(TLogManagerTest, TheStampWithoutLocksIsTheLinesStamp) {
    const char* zone = std::getenv("TZ");
    // Copied at once, because setenv may invalidate the text getenv points to. Later zone only
    // tells whether TZ was set at all, so that an unset variable is removed again and not left
    // empty.
    const std::string savedZone = zone ? zone : "";
    // Central European time with its summer time, as a rule (no zone files).
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    Init();
    for (const std::time_t when :
         {FakeClock::Local(2026, 12, 14, 3, 28, 7), FakeClock::Local(2026, 7, 1, 23, 59, 59),
          FakeClock::Local(2028, 2, 29, 0, 0, 0), FakeClock::Local(2026, 12, 31, 23, 59, 59),
          FakeClock::Local(2027, 1, 1, 0, 0, 0), FakeClock::Local(1999, 3, 7, 12, 0, 1)}) {
        clock.Time = when;
        manager.WriteLog("x");
        manager.Poll();
        char stamp[TLogManager::kStampSize];
        TLogManager::StampWithoutLocks(when, stamp);
        // The whole array is taken as text, so the stamp fills it exactly and has no terminating
        // zero. The length is fixed, so a one-digit day as in July 1 must still take two places.
        // Each round pops its own line and leaves the history empty for the next.
        EXPECT_EQ(std::string(stamp, sizeof stamp) + ": x", manager.PopLogHistory());
    }
    if (zone)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// ---- The file's own faults ----

enum class FileFault { DiskFull, ReadOnly, FolderRemoved, FileDeleted, FileMovedAway };

struct FileFaultCase {
    // Also the name of the folder under dir for faults that need no file system of their own.
    const char* name;
    FileFault fault;
    // Said once each way with the lines lost counted; otherwise the file
    // is made again at the next check and nothing is lost.
    bool unwritable;
};

const FileFaultCase kFileFaults[] = {
    {"disk_full", FileFault::DiskFull, true},
    {"read_only", FileFault::ReadOnly, true},
    {"folder_removed", FileFault::FolderRemoved, false},
    {"file_deleted", FileFault::FileDeleted, false},
    {"file_moved_away", FileFault::FileMovedAway, false},
};

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// For each fault the script writes 3 lines, brings the fault about, writes 40 lines, lets a check
// run with 1 more, mends the disk faults and writes the last 3 after another check: 47 lines
// numbered 0 to 46. Read-only holds from the start, so there even the first lines have no file to
// go to.
TEST_F(TLogManagerTest, TheFilesOwnFaultsAreSaidOnceEachWayAndNoLineIsHalfWritten) {
    // With the padding a line is about 240 bytes, so the 40 lines written under the fault come to
    // more than 9 KB.
    const std::string padding(200, '.');  // lines that cross a page of the full disk
    std::string skipped;
    for (const FileFaultCase& c : kFileFaults) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<velk_test::SmallFilesystem> tmpfs;
        if (c.fault == FileFault::DiskFull || c.fault == FileFault::ReadOnly) {
            tmpfs = std::make_unique<velk_test::SmallFilesystem>(16 * 1024);
            // Mounting can be refused on the machine running the test. The case is then noted and
            // passed over, so the other faults are still tried, and the skip is reported only
            // after the loop.
            if (!tmpfs->Mounted()) {
                skipped += std::string(c.name) + ": " + tmpfs->WhyNot() + ". ";
                continue;
            }
            if (c.fault == FileFault::ReadOnly && !tmpfs->SetReadOnly(true)) {  // from the start
                skipped += std::string(c.name) + ": remounting the tmpfs read-only was refused. ";
                continue;
            }
        }
        const fs::path logs = tmpfs ? fs::path(tmpfs->Path()) : dir / c.name;
        const fs::path dayFile = logs / "tmpLog_2026-12-14.log";
        fs::create_directories(logs);
        TLogManager log;
        velk_test::StdoutCapture stderrCapture(STDERR_FILENO);
        log.Init((logs / "tmpLog.txt").string(), nullptr, nullptr, false);
        int written = 0;
        // Polls after each line, so lines reach the file one by one and a fault can strike between
        // any two.
        const auto write = [&](int count) {
            for (int i = 0; i < count; ++i) {
                log.WriteLog(velk_sdl2::LT_PLAIN, 0, "line %d %s end", written++, padding.c_str());
                log.Poll();
            }
        };
        write(3);
        switch (c.fault) {
            case FileFault::DiskFull:
                ASSERT_TRUE(tmpfs->Fill());
                break;
            case FileFault::ReadOnly:  // from the start
                break;
            case FileFault::FolderRemoved:
                // On POSIX systems an open file goes on taking writes after its name is gone, so
                // no write fails and only the check can notice. As nothing may be lost, the file
                // made again must hold all 47 lines, including the 3 written before the removal.
                fs::remove_all(logs);
                break;
            case FileFault::FileDeleted:
                fs::remove(dayFile);
                break;
            case FileFault::FileMovedAway:
                // The open file keeps its identity under the new name, so lines go on into
                // moved.log until the check. Both files are therefore read together below, and no
                // line may be in both.
                fs::rename(dayFile, dir / "moved.log");
                break;
        }
        write(40);
        clock.Ticks += 1001;  // the file's check
        // This line's Poll runs the check while the fault still holds; an unwritable file must not
        // be reported a second time.
        write(1);
        if (c.fault == FileFault::DiskFull) tmpfs->Free();
        if (c.fault == FileFault::ReadOnly) {
            ASSERT_TRUE(tmpfs->SetReadOnly(false));
        }
        clock.Ticks += 1001;
        write(3);
        log.Destroy();
        const std::string said = stderrCapture.Take();

        // Every line in the files is whole; each line written is in them
        // once or counted lost.
        std::string files = Read(dayFile);
        if (c.fault == FileFault::FileMovedAway) files += Read(dir / "moved.log");
        // How often each line number turns up in the files: 1 is right, 0 must be covered by the
        // lost count, and more means a line was written twice.
        std::vector<int> found(written, 0);
        std::istringstream lines(files);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line == "== APP CREATED THIS FILE ==") continue;
            ASSERT_TRUE(line.starts_with(kStamp + ": ")) << line;
            int n = -1;
            if (std::sscanf(line.c_str(), "Mon Dec 14 12:00:00 2026: line %d ", &n) == 1) {
                // The range test guards the index into found, and the padded ending shows that the
                // line is whole.
                ASSERT_TRUE(n >= 0 && n < written && line.ends_with(padding + " end")) << line;
                ++found[n];
            } else {
                // What is not a numbered line can only be the manager's own note about its file.
                EXPECT_NE(line.find(": log file "), std::string::npos) << line;
            }
        }
        int lost = 0;
        const auto again = said.find("log file writable again after ");
        // 30 is the length of the phrase searched for, so atoi starts at the number after it.
        // Without the phrase, lost stays 0.
        if (again != std::string::npos) lost = std::atoi(said.c_str() + again + 30);
        const int inFiles = static_cast<int>(std::count(found.begin(), found.end(), 1));
        EXPECT_EQ(std::count_if(found.begin(), found.end(), [](int n) { return n > 1; }), 0) << files;
        EXPECT_EQ(inFiles + lost, written) << said << files;
        // The last line comes after the mending, so it must be in the file and not merely counted
        // as lost.
        EXPECT_NE(files.find("line " + std::to_string(written - 1) + " "), std::string::npos) << files;
        if (c.unwritable) {
            EXPECT_EQ(CountOf(said, "cannot be written"), 1) << said;
            EXPECT_EQ(CountOf(said, "writable again after"), 1) << said;
            EXPECT_GT(lost, 0) << said;
            // The file says where its gap is.
            EXPECT_NE(files.find("log file writable again after " + std::to_string(lost) + " lines lost"),
                      std::string::npos);
        } else {
            // The phrase "log file" may occur once in all, so a file made again must not also be
            // reported as unwritable.
            const char* how = c.fault == FileFault::FileMovedAway ? "was moved away: made again" : "was deleted: made again";
            EXPECT_EQ(CountOf(said, how), 1) << said;
            EXPECT_EQ(CountOf(said, "log file"), 1) << said;
            EXPECT_EQ(lost, 0) << said;
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
