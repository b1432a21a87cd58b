// Every way the billboard ends, alone and in pairs, at several moments of its
// run. Each case is a process of its own: the VRESK2 layout on a private Xvfb
// and the test database, with the platform seam recording (reboot on exit
// is on, and only the seam sees it). The process fires the case's causes at
// its moment itself, as they come from outside: signals to the process or
// to one thread, an Escape key, its X server killed or stopped, its database
// link cut. Each case must end within its bound with its exit status and
// lines, leave no shared memory and no process behind, land the kept writes
// queued before a non-crash ending exactly once, and ask for its reboot once
// when it crashed.

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "billboard/BillboardMain.h"
#include "billboard/TScreenBillboard.h"
#include "billboard/TZarbolt.h"
#include "common/TDBManager.h"
#include "common/TRouletteBaseDBSrv.h"
#include "tests/billboard/BillboardChild.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/TPlatform.h"

using velk_sdl2::TApplication;
using velk_test::Scaled;
using velk_test::WaitFor;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

enum class Cause { None, Stop, Escape, CrashMain, CrashDraw, XKilled, XStopped };
enum class Moment { Loading, Running, LinkCut };

struct Case {
    const char* name;
    Moment moment;
    Cause first;
    int firstSignal;  // Stop and Crash*: the signal
    Cause second;
    int secondSignal;
    int apartMs;          // between the two causes
    int otherStatus = -1;  // causes fired together: the other one may come first
};

constexpr int kRows = 40;  // kept writes queued right before the ending

const Case kCases[] = {
    {"SIGTERM", Moment::Running, Cause::Stop, SIGTERM, Cause::None, 0, 0},
    {"SIGINT", Moment::Running, Cause::Stop, SIGINT, Cause::None, 0, 0},
    {"SIGHUP", Moment::Running, Cause::Stop, SIGHUP, Cause::None, 0, 0},
    {"Escape", Moment::Running, Cause::Escape, 0, Cause::None, 0, 0},
    {"X killed", Moment::Running, Cause::XKilled, 0, Cause::None, 0, 0},
    {"SIGSEGV on main", Moment::Running, Cause::CrashMain, SIGSEGV, Cause::None, 0, 0},
    {"SIGABRT on main", Moment::Running, Cause::CrashMain, SIGABRT, Cause::None, 0, 0},
    {"SIGFPE on main", Moment::Running, Cause::CrashMain, SIGFPE, Cause::None, 0, 0},
    {"SIGBUS on main", Moment::Running, Cause::CrashMain, SIGBUS, Cause::None, 0, 0},
    {"SIGSEGV on draw", Moment::Running, Cause::CrashDraw, SIGSEGV, Cause::None, 0, 0},
    {"SIGABRT on draw", Moment::Running, Cause::CrashDraw, SIGABRT, Cause::None, 0, 0},
    {"SIGFPE on draw", Moment::Running, Cause::CrashDraw, SIGFPE, Cause::None, 0, 0},
    {"SIGBUS on draw", Moment::Running, Cause::CrashDraw, SIGBUS, Cause::None, 0, 0},
    {"SIGTERM with X killed", Moment::Running, Cause::Stop, SIGTERM, Cause::XKilled, 0, 0, 1},
    {"SIGTERM, X killed 300 ms later", Moment::Running, Cause::Stop, SIGTERM, Cause::XKilled, 0, 300},
    {"X killed, SIGTERM 300 ms later", Moment::Running, Cause::XKilled, 0, Cause::Stop, SIGTERM, 300},
    {"X stopped, SIGTERM 300 ms later", Moment::Running, Cause::XStopped, 0, Cause::Stop, SIGTERM, 300, SIGTERM},
    {"Escape with SIGTERM", Moment::Running, Cause::Escape, 0, Cause::Stop, SIGTERM, 0, SIGTERM},
    {"SIGSEGV on main with SIGTERM", Moment::Running, Cause::CrashMain, SIGSEGV, Cause::Stop, SIGTERM, 0},
    {"SIGABRT on draw, SIGTERM 300 ms later", Moment::Running, Cause::CrashDraw, SIGABRT, Cause::Stop, SIGTERM, 300},
    {"SIGTERM while loading", Moment::Loading, Cause::Stop, SIGTERM, Cause::None, 0, 0},
    {"SIGSEGV on draw while loading", Moment::Loading, Cause::CrashDraw, SIGSEGV, Cause::None, 0, 0},
    {"X killed while loading", Moment::Loading, Cause::XKilled, 0, Cause::None, 0, 0},
    {"X stopped while loading, SIGTERM 300 ms later", Moment::Loading, Cause::XStopped, 0, Cause::Stop, SIGTERM, 300},
    {"SIGTERM while the database link is cut", Moment::LinkCut, Cause::Stop, SIGTERM, Cause::None, 0, 0},
    {"X killed while the database link is cut", Moment::LinkCut, Cause::XKilled, 0, Cause::None, 0, 0},
};

bool IsCrash(Cause cause) { return cause == Cause::CrashMain || cause == Cause::CrashDraw; }

// The documented exit status of a case's first cause.
int ExpectedExit(const Case& c) {
    switch (c.first) {
        case Cause::Stop:
            return c.firstSignal;
        case Cause::XKilled:
            return 1;
        case Cause::XStopped:  // a stopped server ends nothing by itself
            return c.secondSignal;
        default:
            return 0;
    }
}

std::string Marker(std::size_t index) { return "ending row c" + std::to_string(index) + " "; }

// ---- The child: one case in a process of its own ----

using EndingZarbolt = billboard_test::ChildZarbolt;
using billboard_test::CountOf;
using billboard_test::ReadAll;

// Says on standard error, in one write (the crash path may be in a signal
// handler), each time a reboot is asked for.
class RebootRecorder final : public velk_sdl2::TPlatform {
public:
    RebootRecorder() : mPrevious(velk_sdl2::TEST_SetPlatform(this)) {}
    ~RebootRecorder() override { velk_sdl2::TEST_SetPlatform(mPrevious); }
    int StartCommand(const std::vector<std::string>&, bool) override { return 0; }
    int StartShellLine(const std::string&, bool) override { return 0; }
    int Reboot() override {
        static const char line[] = "reboot requested\n";
        if (write(STDERR_FILENO, line, sizeof line - 1) < 0) return -EIO;
        return -EPERM;
    }
    void Sync() override {}
    void LongSleep(unsigned) override {}

private:
    velk_sdl2::TPlatform* const mPrevious;
};

void Fire(EndingZarbolt& app, Cause cause, int signum, pid_t xserver) {
    switch (cause) {
        case Cause::Stop:
            kill(getpid(), signum);
            break;
        case Cause::Escape:
            app.PostSDLKeyboardEvent(true, SDLK_ESCAPE, KMOD_NONE);
            break;
        case Cause::CrashMain:
            syscall(SYS_tgkill, getpid(), getpid(), signum);
            break;
        case Cause::CrashDraw:
            syscall(SYS_tgkill, getpid(), velk_test::ThreadNamed("draw"), signum);
            break;
        case Cause::XKilled:
            kill(xserver, SIGKILL);
            break;
        case Cause::XStopped:
            kill(xserver, SIGSTOP);
            break;
        case Cause::None:
            break;
    }
}

// Waits for the case's moment, queues the kept writes, then fires.
void Drive(EndingZarbolt& app, const Case& c, std::size_t index, pid_t xserver, velk_test::LoopbackRelay* relay,
           const fs::path& folder) {
    const bool reached = WaitFor(
        [&] {
            if (app.status() > TApplication::APP_RUNNING) return true;  // ended by itself
            if (c.moment == Moment::Loading)
                return app.status() >= TApplication::APP_LOADING_GRAPHICS && app.DBManager() != nullptr;
            return app.status() == TApplication::APP_RUNNING && app.PassCount() > 200;
        },
        Scaled(90s));
    if (!reached || app.status() > TApplication::APP_RUNNING) {
        std::printf("the moment never came\n");
        return;
    }
    if (relay) relay->SetMode(velk_test::LoopbackRelay::Mode::Refuse);
    if (TDBManager* db = app.DBManager()) {
        for (int row = 0; row < kRows; ++row) {
            const std::string text = Marker(index) + std::to_string(row);
            db->ExecuteKept([text](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                srv->WriteLog("ending", 0, 2, text);
            },
                            text.size());
        }
    }
    std::ofstream(folder / "fired") << "fired\n";
    Fire(app, c.first, c.firstSignal, xserver);
    if (c.second != Cause::None) {
        // The case's own spacing of its two causes (0 or 300 ms), an input
        // of the case, not a wait for something to happen.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.apartMs));
        Fire(app, c.second, c.secondSignal, xserver);
    }
    // The database comes back while the ending closes it.
    if (relay) relay->SetMode(velk_test::LoopbackRelay::Mode::Pass);
}

[[noreturn]] void RunCase(std::size_t index, const fs::path& folder, pid_t xserver) {
    const Case& c = kCases[index];
    RebootRecorder platform;
    setenv("DISABLE_REBOOT_ON_EXIT", "0", 1);
    std::unique_ptr<velk_test::LoopbackRelay> relay;
    if (c.moment == Moment::LinkCut) {
        relay = std::make_unique<velk_test::LoopbackRelay>();
        setenv("DB_SRV", relay->Address().c_str(), 1);
    }
    TScreenBillboard::TEST_SetWindowFlags(SDL_WINDOW_BORDERLESS);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    RegisterBillboardLayouts();
    auto* app = new EndingZarbolt();
    // Detached: most endings end the process under it, as under the program.
    std::atomic<bool> driven{false};
    std::thread([&] {
        Drive(*app, c, index, xserver, relay.get(), folder);
        driven = true;
    }).detach();
    const int code = RunZarbolt(*app);
    WaitFor([&] { return driven.load(); }, Scaled(10s));
    if (DeletesApplicationAfter(code)) delete app;
    std::fflush(nullptr);
    _exit(code);
}

// ---- The parent ----

int RowsLanded(const velk_test::TestDatabase& db, std::size_t index) {
    auto connection = db.Connect();
    auto tr = std::make_shared<fb::Transaction>(connection, fb::Transaction::Kind::ReadCommitted);
    tr->Start();
    fb::Statement st(connection, tr);
    st.Execute("SELECT COUNT(*) FROM LOG WHERE LOG_MESSAGE STARTING WITH '" + Marker(index) + "'");
    const int count = st.Fetch() ? st.GetInt(1) : -1;
    tr->Commit();
    return count;
}

// The command lines of the processes still in process group group.
std::vector<std::string> InGroup(pid_t group) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0, inGroup = 0;
        fields >> state >> parent >> inGroup;
        if (inGroup != group) continue;
        std::string command;
        std::getline(std::ifstream(entry.path() / "cmdline"), command);
        for (char& letter : command)
            if (letter == '\0') letter = ' ';
        found.push_back(name + " " + command);
    }
    return found;
}

// The case in a process group of its own: what it starts stays in it.
pid_t Spawn(const fs::path& out) {
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=BillboardEnding.OneCase", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

}  // namespace

// The child's side: runs the case named in the environment.
TEST(BillboardEnding, OneCase) {
    const char* index = std::getenv("VELK_ENDING_CASE");
    if (!index) GTEST_SKIP() << "run by EveryEndingEndsInItsBound";
    RunCase(static_cast<std::size_t>(std::atoi(index)), std::getenv("VELK_ENDING_DIR"),
            static_cast<pid_t>(std::atoi(std::getenv("VELK_ENDING_X"))));
}

TEST(BillboardEnding, EveryEndingEndsInItsBound) {
    // A case ends the way the program does, most by exit() with the
    // application alive and SDL's own leftovers: a leak report at that exit
    // would only change the exit status under test. Leaks are other tests'.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0").c_str(), 1);
    velk_test::TestDatabase db;
    for (std::size_t index = 0; index < std::size(kCases); ++index) {
        const Case& c = kCases[index];
        SCOPED_TRACE(c.name);
        velk_test::PrivateXServer x(181, 199, "1280x720x24");
        ASSERT_TRUE(x.Running()) << "no Xvfb on a free display from :181 to :199";
        billboard_test::Installation install;
        install.SetEnvironment();
        fs::create_directory_symlink(fs::path(VRESK2_SKIN_DIR) / "VRESK2", install.Working() / "VRESK2");
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("DISPLAY", (":" + std::to_string(x.Number())).c_str(), 1);
        setenv("VELK_CHILD_DB", db.Path().c_str(), 1);
        setenv("VELK_ENDING_CASE", std::to_string(index).c_str(), 1);
        setenv("VELK_ENDING_DIR", install.Root().c_str(), 1);
        setenv("VELK_ENDING_X", std::to_string(x.Pid()).c_str(), 1);
        const pid_t child = Spawn(install.Root() / "out.txt");
        unsetenv("VELK_ENDING_CASE");
        ASSERT_GT(child, 0);

        int status = 0;
        bool ended = false;
        const auto reap = [&] {
            if (!ended) ended = waitpid(child, &status, WNOHANG) == child;
            return ended;
        };
        const bool fired = WaitFor([&] { return reap() || fs::exists(install.Root() / "fired"); }, Scaled(120s));
        // The bound of the ending itself: the crash watchdog's 20 s; the
        // database's close and the window's teardown deadline (15 s) after a
        // stop; the database's close (5 s) and the rest otherwise.
        const bool stopped = c.first == Cause::XStopped || c.second == Cause::XStopped;
        const auto bound = IsCrash(c.first) ? 25s : stopped ? 30s : 20s;
        const auto firedAt = std::chrono::steady_clock::now();
        if (fired) WaitFor(reap, Scaled(bound));
        std::printf("%-45s ended %5lld ms after its cause\n", c.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - firedAt)
                                               .count()));
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        const std::string out = ReadAll(install.Root());
        // The log file alone: a line that reaches it is printed too.
        const std::string logged = ReadAll(install.Root(), "out.txt");
        EXPECT_TRUE(fired) << out;
        EXPECT_TRUE(ended) << "still running after its bound:\n" << out;

        if (IsCrash(c.first)) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.firstSignal) << status << "\n" << out;
            EXPECT_NE(out.find("Signal " + std::to_string(c.firstSignal) + " received. Exiting..."),
                      std::string::npos);
            EXPECT_NE(out.find("================ BACKTRACE END ================"), std::string::npos) << out;
            EXPECT_NE(out.find("WILL REBOOT ON EXIT"), std::string::npos) << out;
            EXPECT_EQ(CountOf(out, "reboot requested"), 1) << out;
        } else {
            const bool expected = WIFEXITED(status) && (WEXITSTATUS(status) == (ExpectedExit(c) & 0xFF) ||
                                                        WEXITSTATUS(status) == (c.otherStatus & 0xFF));
            EXPECT_TRUE(expected) << "status " << status << ", expected exit " << ExpectedExit(c) << "\n" << out;
            EXPECT_EQ(out.find("BACKTRACE"), std::string::npos) << out;
            EXPECT_EQ(out.find("reboot requested"), std::string::npos) << out;
            EXPECT_EQ(RowsLanded(db, index), kRows) << out;
            // (The other cause of a pair fired together may have come first.)
            if (c.first == Cause::Stop && WEXITSTATUS(status) == c.firstSignal) {
                EXPECT_NE(out.find("Signal " + std::to_string(c.firstSignal) + " received. Exiting..."),
                          std::string::npos);
            }
            // A server killed after the ending ended may never be seen gone.
            if (c.first == Cause::XKilled) {
                EXPECT_EQ(CountOf(logged, "went away"), 1) << out;
            }
            if (c.second == Cause::XKilled) {
                EXPECT_LE(CountOf(logged, "went away"), 1) << out;
            }
        }
        if (!WaitFor([&] { return InGroup(child).empty(); }, Scaled(5s)))
            for (const std::string& left : InGroup(child)) ADD_FAILURE() << "left behind: " << left;
        x.End();
        EXPECT_TRUE(WaitFor([&] { return velk_test::SegmentsMadeBy(child) == 0; }, Scaled(10s)));
    }
    unsetenv("VELK_CHILD_DB");
    unsetenv("VELK_ENDING_DIR");
    unsetenv("VELK_ENDING_X");
}
