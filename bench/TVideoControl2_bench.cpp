// The video element's cost on a 1080p H.264 clip: the clip (made here by the
// ffmpeg tool) is decoded by the file reader and presented one picture per
// 40 ms draw pass on an offscreen software renderer until its end. Its CPU
// time is printed beside the anchor measured in the same run, the ffmpeg
// tool decoding the same clip into nothing (single-threaded, like the
// reader), as a ratio.
//
//   video_bench [seconds [queue]]   (clip length, 20 s by default; queue bound, 30)
//
// With "4k" it plays a 4K H.264 clip and a 4K HEVC main10 clip (10 s each,
// within the picture budget) full screen at 1920 x 1080, as the layouts
// show a jackpot clip, with passes every 16 ms on the real clock: the rate
// the element keeps (the clip's length over the time from its first picture
// to its last; goal at least 95 %), its decoder threads, the most memory it
// held beyond what the process had before (bound: one and a half picture
// budgets), beside the anchor, the ffmpeg tool decoding the same clip with
// its own threads, as the ratio of their CPU.
//
//   video_bench 4k [seconds]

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

// The process's resident memory now, in KiB.
long ResidentKb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

// Plays clip in a full-screen element until its end; prints what it kept.
void PlayFullScreen(const char* label, const std::string& clip, int seconds) {
    const auto anchorStart = std::chrono::steady_clock::now();
    const double anchorCpu = RunFfmpeg({"-i", clip, "-f", "null", "-"});
    const double anchorWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - anchorStart).count();

    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    TGuiComponent::TEST_SetRenderer(renderer);
    const long residentBefore = ResidentKb();
    long residentMost = residentBefore;
    double played = 0, cpu = 0;
    int threads = 0;
    Uint64 shown = 0, skipped = 0;
    {
        TVideoControl2 video(renderer, 0, 0, 1920, 1080, "video");
        const double cpuStart = OwnCpuSeconds();
        video.LoadVideo(clip, true, 30, false);
        video.Show();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds * 4 + 30);
        std::chrono::steady_clock::time_point first{};
        while (video.isVisible() && std::chrono::steady_clock::now() < limit) {
            video.draw();
            SDL_RenderPresent(renderer);
            if (first == std::chrono::steady_clock::time_point{} && video.PicturesShown() > 0)
                first = std::chrono::steady_clock::now();
            threads = std::max(threads, video.DecoderThreads());
            residentMost = std::max(residentMost, ResidentKb());
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        played = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
        cpu = OwnCpuSeconds() - cpuStart;
        shown = video.PicturesShown();
        skipped = video.PicturesSkipped();
    }
    TGuiComponent::TEST_SetRenderer(nullptr);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);

    const double budgetMb = 1.5 * TVideoControl2::PictureQueueBudget() / (1024.0 * 1024.0);
    std::printf("%s: %llu pictures shown (%llu passed over) in %.2f s of a %d s clip: rate kept %.1f %% "
                "(goal at least 95 %%), %d decoder threads\n",
                label, static_cast<unsigned long long>(shown), static_cast<unsigned long long>(skipped), played,
                seconds, 100.0 * seconds / played, threads);
    std::printf("  memory: at most %.0f MiB beyond the process's before (bound %.0f MiB)\n",
                (residentMost - residentBefore) / 1024.0, budgetMb);
    // On a busy machine the anchor slows alike: the ratio of the two speeds
    // says how near the element comes to what FFmpeg's decoders can do here.
    std::printf("  CPU %.2f s; anchor, ffmpeg -f null with its own threads: CPU %.2f s, %.2f s of wall time "
                "(%.2fx the clip's rate)\n",
                cpu, anchorCpu, anchorWall, seconds / anchorWall);
    std::printf("  ratios to the anchor: speed %.2f, CPU %.2f\n", anchorWall / played,
                anchorCpu > 0 ? cpu / anchorCpu : 0.0);
}

int Main4k(int argc, char** argv) {
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    char pattern[] = "/tmp/video-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path dir = pattern;
    const std::string source = "testsrc2=s=3840x2160:r=25:d=" + std::to_string(seconds);
    const std::string h264 = (dir / "clip4k-h264.mp4").string(), hevc = (dir / "clip4k-hevc10.mp4").string();
    std::printf("making %d s 4K clips (H.264, HEVC main10)...\n", seconds);
    if (RunFfmpeg({"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                   "-threads", "3", h264}) < 0 ||
        RunFfmpeg({"-f", "lavfi", "-i", source, "-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le",
                   "-x265-params", "pools=3:log-level=error", hevc}) < 0) {
        std::fprintf(stderr, "ffmpeg could not make the clips\n");
        return 1;
    }
    PlayFullScreen("4K H.264", h264, seconds);
    PlayFullScreen("4K HEVC main10", hevc, seconds);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "4k") return Main4k(argc, argv);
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
