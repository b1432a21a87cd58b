// The X server's own faults and a neighbour's, on a private Xvfb: a protocol
// error is one line and the display goes on (its repeats one counted line); a
// server that goes away at any moment of the start or of the run, and a
// window whose picture another client took away, end the application with
// status 1 and one line in its log file, without a crash report, a restart or
// reboot, or shared memory left behind.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/PrivateXServer.h"
#include "tests/support/RunGuard.h"
#include "tests/support/TestApplication.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TXConnection.h"

// Last: Xlib's macros (None, Status, Bool) would rename our own words.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XShm.h>

extern char** environ;

using namespace velk_sdl2;
using velk_test::PrivateXServer;
using velk_test::Scaled;
using velk_test::SegmentsMadeBy;
namespace fs = std::filesystem;

namespace {

// The private server's display number and pid, the folder and the case,
// handed to the child that re-runs the test.
constexpr const char* kServerVariable = "VELK_X_TEST_SERVER";

constexpr int kScreenWidth = 640;

// As the billboard makes its window: on the draw thread, then sized to the
// screen. Its window's X id goes to WindowFile after the first frame.
class WindowGui : public TAppGuiModule {
public:
    int Load(void* data) override {
        if (CreateWindow("x-test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320, 240, 0, -1,
                         SDL_RENDERER_TARGETTEXTURE, 0) != 0)
            return -1;
        return TAppGuiModule::Load(data);
    }
    int draw() override {
        const int result = TAppGuiModule::draw();
        ++Passes;
        // Once the window has the screen's size (its framebuffer made anew
        // for that size) and has shown a few pictures.
        int width = 0;
        if (getWindow()) SDL_GetWindowSize(getWindow(), &width, nullptr);
        if (width == kScreenWidth && ++PassesAtScreenSize == 5 && !WindowFile.empty()) {
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (SDL_GetWindowWMInfo(getWindow(), &info) && info.subsystem == SDL_SYSWM_X11)
                std::ofstream(WindowFile) << info.info.x11.window;
        }
        return result;
    }
    std::atomic<int> Passes{0};
    int PassesAtScreenSize = 0;
    fs::path WindowFile;
};

// Writes its log to a file of folder, as the program does, and says how it
// ended its run (the restart decision).
class LoggingApp : public TestApp {
public:
    explicit LoggingApp(const fs::path& folder) {
        TLogManager::Init((folder / "x.log").string(), nullptr, nullptr, false);
    }
    ~LoggingApp() override { StopDrawThread(); }
    int _WriteLog(char colour, TLogType type, uint64_t gameId, const std::string& text) override {
        return TLogManager::_WriteLog(colour, type, gameId, text);
    }
    void OnAppStateChanged(ApplicationState state) override {
        if (state == APP_QUIT) std::printf("termination type %d\n", static_cast<int>(GetTerminationType()));
        TestApp::OnAppStateChanged(state);
    }
};

// Requests the server refuses: no pixmap has the id None.
void RefusedRequests(SDL_Window* window, int count) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    for (int i = 0; i < count; ++i) XFreePixmap(info.info.x11.display, None);
    XSync(info.info.x11.display, False);
}

// How the display meets its end.
enum class Cause {
    KilledBeforeGui,     // the server killed right after SDL_Init
    KilledBeforeWindow,  // ... after the GUI module, before its window
    KilledThenCrashed,   // ... after SDL_Init, then a library crashes on it
    KilledWhileRunning,  // ... after a burst of refused requests
    ShmDetached,         // a neighbour detaches the window's shared memory
    GcFreed,             // ... frees the window's graphics contexts
    WindowDestroyed,     // ... destroys the window
};

constexpr int kRefused = 200;
Uint32 RepeatPeriodMs() { return static_cast<Uint32>(Scaled(std::chrono::milliseconds(400)).count()); }

void KillServer(pid_t server, int display) {
    kill(server, SIGKILL);
    velk_test::WaitFor([&] { return !PrivateXServer::Accepts(display); }, Scaled(std::chrono::seconds(10)));
}

// The child: everything it prints lands in folder/out.txt, its log in
// folder/x_<date>.log. Runs an application on the server and expects Run to
// end the process.
void RunUntilTheDisplayEnds(Cause cause, const fs::path& folder, int display, pid_t server) {
    const int out = open((folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::ofstream(folder / "pid") << getpid();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // As the program draws where OpenGL would run on the CPU: SDL's software
    // renderer into the window's shared-memory framebuffer.
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    // Reboot on exit is on: the end must still ask for no restart.
    setenv("DISABLE_REBOOT_ON_EXIT", "0", 1);
    TEST_RecordingPlatform platform;
    TXConnection::TEST_SetRepeatPeriod(RepeatPeriodMs());
    velk_test::ScopeDeadline hang(std::chrono::seconds(60),  // scaled by the deadline
                                  [] {
                                      std::printf("the application did not end\n");
                                      _exit(11);
                                  });
    // As the program starts: its crash handlers first, then SDL.
    LoggingApp app(folder);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) _exit(10);
    if (cause == Cause::KilledBeforeGui || cause == Cause::KilledThenCrashed) KillServer(server, display);
    if (cause == Cause::KilledThenCrashed) std::thread([] { raise(SIGSEGV); }).join();
    if (app.SetGUI<WindowGui>(nullptr) != 0) _exit(12);
    auto* gui = static_cast<WindowGui*>(app.GUI());
    gui->WindowFile = folder / "window";
    if (cause == Cause::KilledBeforeWindow) KillServer(server, display);
    if (app.LoadGUI(nullptr) != 0 && cause >= Cause::KilledWhileRunning) _exit(12);

    std::atomic<int> refusedAt{-1};
    Uint64 refusedTick = 0;
    int passesAfterPeriod = -1;
    bool killed = false;
    app.OnRunOnce = [&] {
        if (app.status() != TApplication::APP_RUNNING) return 0;
        // A picture that changes on every pass, as a clock's or a video's.
        TGuiComponent::MarkScreenChanged();
        if (cause != Cause::KilledWhileRunning || killed) return 0;
        if (refusedAt < 0 && gui->Passes > 0) {
            refusedAt = 0;
            app.DeferToDraw(
                [&] {
                    RefusedRequests(gui->getWindow(), kRefused);
                    refusedTick = SDL_GetTicks64();
                    refusedAt = gui->Passes.load();
                },
                false);
        } else if (refusedAt > 0 && passesAfterPeriod < 0 && SDL_GetTicks64() - refusedTick > 2 * RepeatPeriodMs()) {
            passesAfterPeriod = gui->Passes.load();
        } else if (passesAfterPeriod >= 0 && gui->Passes > passesAfterPeriod + 3) {
            // The display went on after the errors (and wrote their count);
            // its picture is in shared memory.
            if (SegmentsMadeBy(getpid()) == 0) _exit(13);
            kill(server, SIGKILL);
            killed = true;
        }
        return 0;
    };
    app.Run();
    std::printf("Run returned\n");
}

// Another client of the server takes the window's picture away: the window's
// X id comes from the child; the ids of its other resources are tried in its
// client's range (the server refuses the ids of other kinds).
void TakeThePictureAway(Cause cause, const fs::path& windowFile, int number) {
    unsigned long window = 0;
    if (!velk_test::WaitFor([&] { return (std::ifstream(windowFile) >> window) && window != 0; },
                            Scaled(std::chrono::seconds(30))))
        return;
    Display* display = XOpenDisplay((":" + std::to_string(number)).c_str());
    if (!display) return;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    constexpr unsigned long kClientMask = 0x1FFFFF;
    const unsigned long base = window & ~kClientMask;
    for (unsigned long id = base + 1; id < base + 0x1000; ++id) {
        if (cause == Cause::ShmDetached) {
            XShmSegmentInfo segment{};
            segment.shmseg = id;
            XShmDetach(display, &segment);
        } else if (cause == Cause::GcFreed) {
            // Xlib frees a GC of its own only: the request by hand.
            Display* dpy = display;  // the name Xlib's request macros use
            LockDisplay(dpy);
            xResourceReq* request = nullptr;
            GetResReq(FreeGC, id, request);
            UnlockDisplay(dpy);
        }
    }
    if (cause == Cause::WindowDestroyed) XDestroyWindow(display, window);
    XSync(display, False);
    XCloseDisplay(display);
}

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The X lines of the log, whatever their prefix.
std::string LogFiles(const fs::path& folder) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".log") text += ReadFile(entry.path());
    return text;
}

// The repeats the counted lines of text carry.
int CountedRepeats(const std::string& text, int* lines) {
    int repeats = 0;
    *lines = 0;
    const std::string marker = " again ";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        repeats += std::atoi(text.c_str() + at + marker.size());
        ++*lines;
    }
    return repeats;
}

struct EndCase {
    const char* name;
    Cause cause;
};

// The end of one case: in the parent, a server of its own and (for a
// neighbour's case) the neighbour beside the child; in the child, the case
// it was made for (gtest runs only that one's statement). Returns the folder
// with the child's files; empty in the child.
fs::path RunCase(const EndCase& c, int index, int* serverNumber) {
    std::unique_ptr<PrivateXServer> server;
    int display = 0;
    pid_t serverPid = 0;
    fs::path folder;
    if (const char* handed = std::getenv(kServerVariable)) {
        std::istringstream(handed) >> display >> serverPid >> folder;
    } else {
        server = std::make_unique<PrivateXServer>();
        EXPECT_TRUE(server->Running()) << "no Xvfb on a free display from :171 to :179";
        display = server->Number();
        serverPid = server->Pid();
        folder = fs::temp_directory_path() / ("velk_x_" + std::to_string(getpid()) + "_" + std::to_string(index));
        fs::remove_all(folder);
        fs::create_directories(folder);
        setenv(kServerVariable,
               (std::to_string(display) + " " + std::to_string(serverPid) + " " + folder.string()).c_str(), 1);
    }
    std::thread neighbour;
    if (server && c.cause >= Cause::ShmDetached)
        neighbour = std::thread([&] { TakeThePictureAway(c.cause, folder / "window", display); });
    EXPECT_EXIT(RunUntilTheDisplayEnds(c.cause, folder, display, serverPid), testing::ExitedWithCode(1), "") << c.name;
    if (neighbour.joinable()) neighbour.join();
    if (!server) return {};
    unsetenv(kServerVariable);
    server->End();
    *serverNumber = display;
    return folder;
}

// What every end leaves: no crash, no restart, no shared memory.
void ExpectAnOrdinaryEnd(const EndCase& c, const fs::path& folder) {
    const char* name = c.name;
    const std::string out = ReadFile(folder / "out.txt");
    // Not restarted (reboot on exit is on): the supervisor restarts the
    // display. (A crash before Run ends before any decision.)
    if (c.cause != Cause::KilledThenCrashed) {
        EXPECT_NE(out.find("termination type 0"), std::string::npos) << name << "\n" << out;
    }
    for (const char* never : {"signal", "Signal", "BACKTRACE", "X connection", "XIO", "malloc", "Run returned"})
        EXPECT_EQ(out.find(never), std::string::npos) << name << ": " << never << " in:\n" << out;
    pid_t child = 0;
    std::ifstream(folder / "pid") >> child;
    ASSERT_GT(child, 0) << name;
    // The server killed by the child may still be on its way out, holding
    // the last attachment.
    velk_test::WaitFor([&] { return SegmentsMadeBy(child) == 0; }, Scaled(std::chrono::seconds(5)));
    EXPECT_EQ(SegmentsMadeBy(child), 0) << name;
}

// Runs each case in a child of its own and checks what it left: the
// ordinary end, and its log with check.
template <std::size_t N, typename Check>
void RunCases(const EndCase (&cases)[N], Check check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (std::size_t i = 0; i < N; ++i) {
        const EndCase& c = cases[i];
        int display = 0;
        const fs::path folder = RunCase(c, static_cast<int>(i), &display);
        if (folder.empty()) continue;
        check(c, LogFiles(folder), display);
        ExpectAnOrdinaryEnd(c, folder);
        fs::remove_all(folder);
    }
}

}  // namespace

TEST(TXConnectionDeathTest, TheServerGoingAwayAtAnyMomentEndsTheApplicationWithOneLine) {
    const EndCase cases[] = {
        {"killed right after SDL_Init", Cause::KilledBeforeGui},
        {"killed before the window", Cause::KilledBeforeWindow},
        {"killed, then a library crashes on the dead connection", Cause::KilledThenCrashed},
        {"killed while running, after repeated protocol errors", Cause::KilledWhileRunning},
    };
    RunCases(cases, [](const EndCase& c, const std::string& log, int display) {
        EXPECT_EQ(CountOf(log, "went away"), 1) << c.name << "\n" << log;
        // A crash after the loss says, besides, that it ended at once.
        EXPECT_EQ(CountOf(log, velk_sdl2::TXConnection::kLibraryCrashedText),
                  c.cause == Cause::KilledThenCrashed ? 1 : 0)
            << c.name << "\n"
            << log;
        EXPECT_EQ(CountOf(log, "CRITICAL: X server :" + std::to_string(display) + " went away: the display ends\n"), 1)
            << c.name << "\n"
            << log;
        if (c.cause != Cause::KilledWhileRunning) return;
        // The first refusal is a line of its own; the other ones are counted,
        // in a line or two, not a line each.
        int counted = 0;
        EXPECT_EQ(CountedRepeats(log, &counted), kRefused - 1) << log;
        EXPECT_GE(counted, 1) << log;
        EXPECT_LE(counted, 3) << log;
        EXPECT_EQ(CountOf(log, "X error BadPixmap"), 1 + counted) << log;
        EXPECT_EQ(CountOf(log, "request X_FreePixmap (54.0), resource 0x0; the display goes on"), 1) << log;
    });
}

TEST(TXConnectionDeathTest, APictureTakenAwayByANeighbourEndsTheDisplayWithOneLine) {
    const EndCase cases[] = {
        {"shared memory detached", Cause::ShmDetached},
        {"graphics contexts freed", Cause::GcFreed},
        {"window destroyed", Cause::WindowDestroyed},
    };
    RunCases(cases, [](const EndCase& c, const std::string& log, int) {
        EXPECT_EQ(CountOf(log, "the window's picture no longer reaches the screen; the display ends\n"), 1)
            << c.name << "\n"
            << log;
        EXPECT_LE(CountOf(log, "X error"), 3) << c.name << "\n" << log;
        EXPECT_EQ(CountOf(log, "went away"), 0) << c.name << "\n" << log;
    });
}
