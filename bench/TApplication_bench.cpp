// The framework's two loops at rest, each against an anchor measured in the
// same run: a bare loop of 1 ms sleeps (the floor of a main loop paced to
// 1000 passes a second). Prints, per case, the process CPU per wall second,
// its ratio to the anchor (goal: at most 1.15x), the main-loop passes per
// second against CPU_FPS, and with a GUI module (a real one that draws
// nothing, paced by the framework) the frame intervals against FPS
// (goal: 99th percentile under 1.5 frames).
//   app_loop_bench [seconds per case and round, default 5]

#include <sys/resource.h>

#include <SDL.h>

#include <algorithm>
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

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double NowMs() { return SDL_GetPerformanceCounter() * 1000.0 / SDL_GetPerformanceFrequency(); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// CPU per wall second of fn run for seconds.
template <typename Fn>
double CpuShare(double seconds, Fn fn) {
    const double cpu = CpuSeconds();
    const auto wall = std::chrono::steady_clock::now();
    fn(seconds);
    return (CpuSeconds() - cpu) / std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
}

// The anchor: nothing but 1 ms sleeps, as the main loop sleeps.
double BareLoop(double seconds) {
    return CpuShare(seconds, [](double s) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
        while (std::chrono::steady_clock::now() < end) NanoSleepMs(1);
    });
}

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
    double Share = 0;   // CPU per wall second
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
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // start-up settles
            if (gui) {
                std::lock_guard<std::mutex> lock(gui->Mutex);
                gui->FrameEnds.clear();
            }
            const Uint64 passes = app.PassCount();
            const auto wall = std::chrono::steady_clock::now();
            const double share =
                CpuShare(seconds, [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); });
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
            figures.Share = share;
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
    // Rounds of anchor, no GUI, GUI: each ratio is taken against the anchor
    // of its own round, and the medians are reported, so a busy moment of the
    // machine weighs on one round only.
    constexpr int kRounds = 5;
    std::vector<double> anchors, idleRatios, guiRatios;
    Figures idle, gui;
    for (int round = 0; round < kRounds; ++round) {
        const double anchor = BareLoop(seconds);
        idle = Measure(false, seconds);
        gui = Measure(true, seconds);
        anchors.push_back(anchor);
        idleRatios.push_back(idle.Share / anchor);
        guiRatios.push_back(gui.Share / anchor);
        std::printf("round %d: anchor %.2f%%, no GUI %.2f%% (%.2fx), GUI %.2f%% (%.2fx) of one core\n", round + 1,
                    100 * anchor, 100 * idle.Share, idle.Share / anchor, 100 * gui.Share, gui.Share / anchor);
    }
    std::printf("anchor (bare loop of 1 ms sleeps): %.2f%% of one core (median of %d rounds of %.0f s)\n",
                100 * Median(anchors), kRounds, seconds);
    std::printf("idle main loop, no GUI:       %.2fx the anchor (goal <= 1.15x); %.0f passes/s\n", Median(idleRatios),
                idle.Passes);
    std::printf("idle main loop, empty GUI:    %.2fx the anchor (goal <= 1.15x); %.0f passes/s\n", Median(guiRatios),
                gui.Passes);
    std::printf("frame interval (last round):  median %.2f ms, p99 %.2f ms = %.2f frames (goal < 1.5), %zu frames\n",
                gui.FrameP50, gui.FrameP99, gui.FrameP99 / gui.FrameMs, gui.Frames);
    return 0;
}
