// The framework's two loops at rest against an anchor that runs at the same
// time: a bare loop of 1 ms sleeps on a thread of its own (the floor of a
// main loop paced to 1000 passes a second). Running both at once puts them
// under the same load of the machine; the anchor's CPU is read from its
// thread clock and the application's is the process's less the anchor's.
// Prints, per round and as the median of the rounds, the application's CPU
// as a ratio to the anchor (goal: at most 1.15x), without a GUI module and
// with a real one that draws nothing (paced by the framework), the main-loop
// passes per second, and the frame intervals against FPS (goal: 99th
// percentile under 1.5 frames).
//   app_loop_bench [seconds per case and round, default 5]

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/TestApplication.h"
#include "velk-sdl2/TLoopPacer.h"
#include "velk-sdl2/TPlatform.h"

using namespace velk_sdl2;

namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double ThreadCpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec + now.tv_nsec * 1e-9;
}

double NowMs() { return SDL_GetPerformanceCounter() * 1000.0 / SDL_GetPerformanceFrequency(); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// The anchor: nothing but 1 ms sleeps, as the main loop sleeps, until told
// to stop. Its CPU is read through its thread clock.
class BareLoop {
public:
    BareLoop()
        : mThread([this] {
              while (!mStop) NanoSleepMs(1);
          }) {
        pthread_getcpuclockid(mThread.native_handle(), &mClock);
    }
    ~BareLoop() {
        mStop = true;
        mThread.join();
    }
    BareLoop(const BareLoop&) = delete;
    BareLoop& operator=(const BareLoop&) = delete;
    double CpuSeconds() const { return ThreadCpuSeconds(mClock); }

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
    clockid_t mClock{};
};

// A GUI module that draws nothing: a small window, no component, drawing
// turned off, so a frame is the framework's own work (deferred draw calls,
// draw actions and tasks, pacing). It notes when each frame ended.
class EmptyGui : public TAppGuiModule {
public:
    int Load(void*) override {
        mDrawEnabled = false;
        return CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_HIDDEN, -1, 0, 0);
    }
    int draw() override {
        const int result = TAppGuiModule::draw();
        std::lock_guard<std::mutex> lock(Mutex);
        FrameEnds.push_back(NowMs());
        return result;
    }
    std::mutex Mutex;  // guards FrameEnds
    std::vector<double> FrameEnds;
};

struct Figures {
    double App = 0;     // the application's CPU per wall second
    double Anchor = 0;  // the anchor's, over the same time
    double Passes = 0;  // main-loop passes per second
    double FrameP50 = 0, FrameP99 = 0, FrameMs = 0;
    std::size_t Frames = 0;
};

Figures Measure(bool withGUI, double seconds) {
    Figures figures;
    SDL_Init(SDL_INIT_VIDEO);  // the exit path leaves SDL
    TestApp app;
    EmptyGui* gui = nullptr;
    if (withGUI) {
        app.SetGUI<EmptyGui>(nullptr);
        gui = static_cast<EmptyGui*>(app.GUI());
        if (app.LoadGUI(nullptr) != 0) std::printf("GUI did not load: %s\n", SDL_GetError());
    } else {
        app.ReadyWithoutGUI();
    }
    std::thread measurer;
    app.OnStartup = [&] {
        measurer = std::thread([&] {
            BareLoop anchor;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // start-up settles
            if (gui) {
                std::lock_guard<std::mutex> lock(gui->Mutex);
                gui->FrameEnds.clear();
            }
            const Uint64 passes = app.PassCount();
            const double process = ProcessCpuSeconds();
            const double anchorCpu = anchor.CpuSeconds();
            const auto wall = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const double anchorSpent = anchor.CpuSeconds() - anchorCpu;
            const double processSpent = ProcessCpuSeconds() - process;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
            figures.Anchor = anchorSpent / elapsed;
            figures.App = (processSpent - anchorSpent) / elapsed;
            figures.Passes = (app.PassCount() - passes) / elapsed;
            if (gui) {
                std::vector<double> intervals;
                {
                    std::lock_guard<std::mutex> lock(gui->Mutex);
                    for (std::size_t i = 1; i < gui->FrameEnds.size(); ++i)
                        intervals.push_back(gui->FrameEnds[i] - gui->FrameEnds[i - 1]);
                }
                figures.Frames = intervals.size();
                figures.FrameP50 = Percentile(intervals, 0.5);
                figures.FrameP99 = Percentile(intervals, 0.99);
                figures.FrameMs = 1000.0 / static_cast<unsigned>(app.TargetFPS);
            }
            app.terminate(DEFAULT, false);
        });
    };
    app.Run();
    measurer.join();
    return figures;
}

double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

}  // namespace

int main(int argc, char** argv) {
    // Nothing here may reboot or run a configured command.
    setenv("DISABLE_REBOOT_ON_EXIT", "1", 1);
    setenv("SHELL_CMD_RESTART", "", 1);
    setenv("SHELL_CMD_SHUTDOWN", "", 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_RENDER_DRIVER", "software", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    TEST_RecordingPlatform platform;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    constexpr int kRounds = 5;
    std::vector<double> idleRatios, guiRatios;
    Figures idle, gui;
    for (int round = 0; round < kRounds; ++round) {
        idle = Measure(false, seconds);
        gui = Measure(true, seconds);
        idleRatios.push_back(idle.App / idle.Anchor);
        guiRatios.push_back(gui.App / gui.Anchor);
        std::printf("round %d: no GUI %.2f%% vs anchor %.2f%% (%.2fx); empty GUI %.2f%% vs anchor %.2f%% (%.2fx)\n",
                    round + 1, 100 * idle.App, 100 * idle.Anchor, idleRatios.back(), 100 * gui.App, 100 * gui.Anchor,
                    guiRatios.back());
    }
    std::printf(
        "idle main loop, no GUI:    %.2fx the bare 1 ms sleep loop (median of %d rounds of %.0f s; goal <= 1.15x), "
        "%.0f passes/s\n",
        Median(idleRatios), kRounds, seconds, idle.Passes);
    std::printf("idle main loop, empty GUI: %.2fx the bare 1 ms sleep loop (goal <= 1.15x), %.0f passes/s\n",
                Median(guiRatios), gui.Passes);
    std::printf("frame interval (last round): median %.2f ms, p99 %.2f ms = %.2f frames (goal < 1.5), %zu frames\n",
                gui.FrameP50, gui.FrameP99, gui.FrameP99 / gui.FrameMs, gui.Frames);
    return 0;
}
