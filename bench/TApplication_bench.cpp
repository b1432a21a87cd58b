// Speed figures of the framework's two loops, each run for 10 s: an idle
// application without a GUI, and one whose GUI module draws nothing. Prints
// the CPU time per wall second, main-loop passes per second against CPU_FPS
// and, with the GUI, frame intervals against FPS (median, 99th percentile).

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
#include "velk-sdl2/TPlatform.h"

using namespace velk_sdl2;

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

void Measure(bool withGUI, double seconds) {
    TestApp app;
    std::mutex framesMutex;
    std::vector<double> frameTimes;  // guarded by framesMutex
    if (withGUI) {
        app.SetGUI<TestGui>(nullptr);
        auto* gui = static_cast<TestGui*>(app.GUI());
        gui->FrameMs = 1000 / static_cast<unsigned>(app.TargetFPS);
        gui->OnFrameEnd = [&] {
            const double now = SDL_GetPerformanceCounter() * 1000.0 / SDL_GetPerformanceFrequency();
            std::lock_guard<std::mutex> lock(framesMutex);
            frameTimes.push_back(now);
        };
        app.LoadGUI(nullptr);
    } else {
        app.ReadyWithoutGUI();
    }

    Uint64 passesAtStart = 0;
    double cpuAtStart = 0;
    auto wallAtStart = std::chrono::steady_clock::now();
    std::thread stopper;
    app.OnStartup = [&] {
        stopper = std::thread([&] {
            // Let start-up settle, then measure.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            passesAtStart = app.PassCount();
            cpuAtStart = CpuSeconds();
            wallAtStart = std::chrono::steady_clock::now();
            {
                std::lock_guard<std::mutex> lock(framesMutex);
                frameTimes.clear();
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallAtStart).count();
            const double cpu = CpuSeconds() - cpuAtStart;
            const double passes = (app.PassCount() - passesAtStart) / wall;
            const unsigned target = app.TargetFrequency;
            std::printf("%-14s CPU %.2f%% of one core; passes %.0f/s (target %u, %+.2f%%)\n",
                        withGUI ? "GUI, no draw:" : "idle, no GUI:", 100.0 * cpu / wall, passes, target,
                        100.0 * (passes - target) / target);
            std::vector<double> intervals;
            {
                std::lock_guard<std::mutex> lock(framesMutex);
                for (std::size_t i = 1; i < frameTimes.size(); ++i) intervals.push_back(frameTimes[i] - frameTimes[i - 1]);
            }
            if (!intervals.empty())
                std::printf("%-14s frames %zu; interval median %.2f ms, p99 %.2f ms (target %.2f ms for FPS %u)\n", "",
                            intervals.size(), Percentile(intervals, 0.5), Percentile(intervals, 0.99),
                            1000.0 / static_cast<unsigned>(app.TargetFPS), static_cast<unsigned>(app.TargetFPS));
            app.terminate(DEFAULT, false);
        });
    };
    app.Run();
    stopper.join();
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing here may reboot or run a configured command.
    setenv("DISABLE_REBOOT_ON_EXIT", "1", 1);
    setenv("SHELL_CMD_RESTART", "", 1);
    setenv("SHELL_CMD_SHUTDOWN", "", 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    TEST_RecordingPlatform platform;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    Measure(false, seconds);
    Measure(true, seconds);
    return 0;
}
