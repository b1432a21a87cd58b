// A clip file's open and its first pictures, through the video element's own
// path: LoadVideo starts its reader, which opens the file with FFmpeg (file
// protocols only, every decoder held to the picture budget) and decodes into
// the element's queue; a few presentation passes then upload what arrived
// into the element's texture. Each input ends within a deadline and frees
// everything before the next.

#include <SDL.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "components/TVideoControl2.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/WaitFor.h"

namespace {

// The first pictures only: the queue holds this many and the reader waits.
constexpr int kPictures = 4;
// How long the reader may take to open the file and queue them.
constexpr std::chrono::milliseconds kReaderDeadline{3000};

// The presentation pass's clock, advanced one picture (at 25/s) per pass.
std::atomic<Uint64> gCounterMs{1'000'000};
Uint64 Counter() { return gCounterMs.load(); }

// A 64 x 48 software renderer the element draws into.
struct TScreen {
    TScreen()
        : surface(SDL_CreateRGBSurfaceWithFormat(0, 64, 48, 32, SDL_PIXELFORMAT_ARGB8888)),
          renderer(surface ? SDL_CreateSoftwareRenderer(surface) : nullptr) {
        if (!renderer) std::abort();
        TGuiComponent::TEST_SetRenderer(renderer);
        TVideoControl2::TEST_SetPerformanceCounter(Counter, 1000);
    }
    SDL_Surface* surface;
    SDL_Renderer* renderer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = velk_fuzz::QuietLog();
    static const TScreen screen;
    static velk_fuzz::TInputFile file("clip");
    (void)quiet;
    file.Fill(data, size);
    TVideoControl2 video(screen.renderer, 0, 0, 64, 48, "fuzz");
    const int threads = velk_fuzz::ThreadCount();
    if (video.LoadVideo(file.Path(), true, kPictures, false) != 0) return 0;
    // Until the first pictures are queued (or as many large ones as the
    // queue's bytes allow), the whole clip is read, or the reader has ended
    // (a file it refused) with every thread it started.
    velk_test::WaitFor(
        [&] {
            const size_t queued = video.TEST_QueuedPictures();
            const size_t bytes = video.TEST_QueuedBytes();
            return queued >= kPictures || (queued > 0 && bytes + bytes / queued > TVideoControl2::PictureQueueBudget()) ||
                   video.TEST_LoadFinished() || velk_fuzz::ThreadCount() <= threads;
        },
        kReaderDeadline);
    video.Show();
    for (int pass = 0; pass < kPictures; ++pass) {
        gCounterMs += 40;
        SDL_RenderClear(screen.renderer);
        video.draw();
    }
    video.FreeVideo(true);
    return 0;
}
