// The video element's cost on a 1080p H.264 clip: the clip (made here by the
// ffmpeg tool) is decoded by the file reader and presented one picture per
// 40 ms draw pass on an offscreen software renderer until its end. Its CPU
// time is printed beside the anchor measured in the same run, the ffmpeg
// tool decoding the same clip into nothing (single-threaded, like the
// reader), as a ratio.
//
//   video_bench [seconds [queue]]   (clip length, 20 s by default; queue bound, 30)

#include <SDL.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "components/TVideoControl2.h"
#include "tests/components/FfmpegTool.h"

namespace {

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; }

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Runs the ffmpeg tool with args; its CPU seconds, or -1 when it failed.
double RunFfmpeg(const std::vector<std::string>& args) {
    rusage usage{};
    if (RunFfmpegTool(args, &usage) != 0) return -1;
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char pattern[] = "/tmp/video-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path dir = pattern;
    const std::string clip = (dir / "clip1080.mp4").string();

    std::printf("making a %d s 1080p H.264 clip...\n", seconds);
    if (RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=" + std::to_string(seconds), "-c:v", "libx264",
                   "-preset", "veryfast", "-bf", "0", "-pix_fmt", "yuv420p", "-threads", "3", clip}) < 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }

    const double anchorCpu = RunFfmpeg({"-threads", "1", "-i", clip, "-f", "null", "-"});

    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    TGuiComponent::TEST_SetRenderer(renderer);
    int passes = 0;
    double videoCpu = 0, wall = 0, drawCpu = 0, longestPassMs = 0;
    {
        TVideoControl2 video(renderer, 0, 0, 1920, 1080, "video");
        const double cpuStart = OwnCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        video.LoadVideo(clip, true, argc > 2 ? std::atoi(argv[2]) : 30, false);
        video.Show();
        const auto limit = wallStart + std::chrono::seconds(seconds * 3 + 10);
        auto next = std::chrono::steady_clock::now();
        // Auto-hide ends the run after the last picture.
        while (video.isVisible() || passes == 0) {
            if (std::chrono::steady_clock::now() > limit) break;
            next += std::chrono::milliseconds(40);
            const double drawStart = ThreadCpuSeconds();
            video.draw();
            SDL_RenderPresent(renderer);
            drawCpu += ThreadCpuSeconds() - drawStart;
            ++passes;
            std::this_thread::sleep_until(next);
        }
        videoCpu = OwnCpuSeconds() - cpuStart;
        longestPassMs = video.LongestPassNs() / 1e6;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    TGuiComponent::TEST_SetRenderer(nullptr);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);

    std::printf("video element: %d passes in %.1f s, CPU %.2f s (%.1f%% of one core)\n", passes, wall, videoCpu,
                100.0 * videoCpu / wall);
    std::printf("  of which draw passes (upload, software YUV copy) %.2f s, reader and the rest %.2f s\n", drawCpu,
                videoCpu - drawCpu);
    std::printf("  longest presentation pass %.1f ms\n", longestPassMs);
    std::printf("anchor, ffmpeg -f null on the same clip: CPU %.2f s\n", anchorCpu);
    if (anchorCpu > 0) std::printf("ratio %.2f (goal: at most 1.2)\n", videoCpu / anchorCpu);
    return 0;
}
