// The X server's own faults under a running application, on a private Xvfb:
// a protocol error is one line and the display goes on; a server that goes
// away ends the application with status 1 and one line, without a crash
// report, a restart or reboot, or shared memory left behind.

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
#include <sstream>
#include <string>

#include "tests/support/PrivateXServer.h"
#include "tests/support/RunGuard.h"
#include "tests/support/TestApplication.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TPlatform.h"

// Last: Xlib's macros (None, Status, Bool) would rename our own words.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

extern char** environ;

using namespace velk_sdl2;
using velk_test::PrivateXServer;
using velk_test::Scaled;
using velk_test::SegmentsMadeBy;
namespace fs = std::filesystem;

namespace {

// The private server's display number and pid, handed to the child that
// re-runs the test.
constexpr const char* kServerVariable = "VELK_X_TEST_SERVER";

// As the billboard makes its window: on the draw thread, then sized to the screen.
class WindowGui : public TAppGuiModule {
public:
    int Load(void* data) override {
        if (CreateWindow("x-test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320, 240, 0, -1,
                         SDL_RENDERER_TARGETTEXTURE, 0) != 0)
            return -1;
        return TAppGuiModule::Load(data);
    }
    int draw() override {
        ++Passes;
        return TAppGuiModule::draw();
    }
    std::atomic<int> Passes{0};
};

// Says how the application ended its run (the restart decision).
class EndingApp : public TestApp {
public:
    ~EndingApp() override { StopDrawThread(); }
    void OnAppStateChanged(ApplicationState state) override {
        if (state == APP_QUIT) std::printf("termination type %d\n", static_cast<int>(GetTerminationType()));
        TestApp::OnAppStateChanged(state);
    }
};

// A request the server refuses: no pixmap has the id None.
void RefusedRequest(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XFreePixmap(info.info.x11.display, None);
    XSync(info.info.x11.display, False);
}

// The child: everything it prints lands in folder/out.txt. Runs an
// application on the server, has one request refused, then kills the server
// and expects Run to end the process.
void RunUntilTheServerGoes(const fs::path& folder, int display, pid_t server) {
    const int out = open((folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::ofstream(folder / "pid") << getpid();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    // Reboot on exit is on: the end must still ask for no restart.
    setenv("DISABLE_REBOOT_ON_EXIT", "0", 1);
    TEST_RecordingPlatform platform;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) _exit(10);
    velk_test::ScopeDeadline hang(std::chrono::duration_cast<std::chrono::seconds>(Scaled(std::chrono::seconds(60))),
                                  [] {
                                      std::printf("the application did not end\n");
                                      _exit(11);
                                  });
    EndingApp app;
    if (app.SetGUI<WindowGui>(nullptr) != 0 || app.LoadGUI(nullptr) != 0) _exit(12);
    auto* gui = static_cast<WindowGui*>(app.GUI());
    std::atomic<int> refusedAt{-1};
    bool killed = false;
    app.OnRunOnce = [&] {
        if (app.status() != TApplication::APP_RUNNING || killed) return 0;
        if (refusedAt < 0 && gui->Passes > 0) {
            refusedAt = 0;
            app.DeferToDraw(
                [&] {
                    RefusedRequest(gui->getWindow());
                    refusedAt = gui->Passes.load();
                },
                false);
        } else if (refusedAt > 0 && gui->Passes > refusedAt + 5) {
            // The display went on after the error; its picture is in shared memory.
            if (SegmentsMadeBy(getpid()) == 0) _exit(13);
            kill(server, SIGKILL);
            killed = true;
        }
        return 0;
    };
    app.Run();
    std::printf("Run returned\n");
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

}  // namespace

TEST(TXConnectionDeathTest, ProtocolErrorIsLoggedAndTheServerGoingAwayEndsTheApplication) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child re-runs this test: it takes the server and folder of its parent.
    std::unique_ptr<PrivateXServer> server;
    int display = 0;
    pid_t serverPid = 0;
    fs::path folder;
    if (const char* handed = std::getenv(kServerVariable)) {
        std::istringstream(handed) >> display >> serverPid >> folder;
    } else {
        server = std::make_unique<PrivateXServer>();
        ASSERT_TRUE(server->Running()) << "no Xvfb on a free display from :171 to :179";
        display = server->Number();
        serverPid = server->Pid();
        folder = fs::temp_directory_path() / ("velk_x_" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        setenv(kServerVariable,
               (std::to_string(display) + " " + std::to_string(serverPid) + " " + folder.string()).c_str(), 1);
    }
    EXPECT_EXIT(RunUntilTheServerGoes(folder, display, serverPid), testing::ExitedWithCode(1), "");
    unsetenv(kServerVariable);
    if (server) server->End();

    const std::string out = ReadFile(folder / "out.txt");
    EXPECT_EQ(CountOf(out, "X error BadPixmap"), 1) << out;
    EXPECT_EQ(CountOf(out, "request X_FreePixmap (54.0)"), 1) << out;
    EXPECT_EQ(CountOf(out, "went away"), 1) << out;
    EXPECT_NE(out.find("X server :" + std::to_string(display) + " went away"), std::string::npos) << out;
    // Not restarted (reboot on exit is on): the supervisor restarts the display.
    EXPECT_NE(out.find("termination type 0"), std::string::npos) << out;
    for (const char* never : {"signal", "Signal", "BACKTRACE", "X connection", "malloc", "Run returned"})
        EXPECT_EQ(out.find(never), std::string::npos) << never << " in:\n" << out;
    pid_t child = 0;
    std::ifstream(folder / "pid") >> child;
    ASSERT_GT(child, 0);
    EXPECT_EQ(SegmentsMadeBy(child), 0);
    fs::remove_all(folder);
}
