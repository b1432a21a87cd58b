// A clip file's open and its first pictures, through the video element's own
// path: LoadVideo starts its reader, which opens the file with FFmpeg (file
// protocols only, every decoder held to the picture budget) and decodes into
// the element's queue; a few presentation passes then upload what arrived
// into the element's texture. What the element promises is checked, and a
// break is a finding (an abort): the reader queues its first pictures or ends
// within a deadline, no pass waits for it, FreeVideo ends it at once, and
// after FreeVideo nothing is left queued, running or held. LoadVideo itself
// opens nothing: it returns within a draw pass's time whatever the file.

#include <SDL.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "components/TVideoControl2.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/WaitFor.h"

namespace {

// The first pictures only: the queue holds this many and the reader waits.
constexpr int kPictures = 4;
// How long the reader may take to open the file and queue them: a picture
// at the whole budget (8192 x 8192) is decoded on one thread (more would
// hold pictures past the budget), some 2 s of a core for the worst inputs
// found, and the replays share the machine with the suite. Short of the
// target's own per-input limit (10 s), so a break says which promise.
const auto kReaderDeadline = velk_test::Scaled(std::chrono::milliseconds(8000));
// A pass only takes what is queued; FreeVideo's wait ends the reader's
// blocking reads at once, so only the decode of one packet may hold it.
const auto kPassLimit = velk_test::Scaled(std::chrono::milliseconds(1000));
const auto kFreeLimit = velk_test::Scaled(std::chrono::milliseconds(2000));
// LoadVideo only starts the reader: the calling (draw) thread's share.
const auto kLoadLimit = velk_test::Scaled(std::chrono::milliseconds(300));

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

// The threads of this process that a video reader runs: its own and the
// decoder's workers it starts, which take its name. Counted by name, as a
// sanitizer's runtime starts threads of its own on the way.
int ReaderThreads() {
    int count = 0;
    std::error_code gone;
    for (std::filesystem::directory_iterator task("/proc/self/task", gone), end; !gone && task != end;
         task.increment(gone)) {
        std::ifstream comm(task->path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("video:", 0) == 0) ++count;
    }
    return count;
}

// Aborts with what was broken: the fuzzer keeps the input as a finding.
void Require(bool kept, const char* promise) {
    if (kept) return;
    std::fprintf(stderr, "clip target: %s\n", promise);
    std::abort();
}

// Runs step and tells whether it ended within limit.
template <typename Step>
bool EndsWithin(std::chrono::milliseconds limit, Step step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::steady_clock::now() - start <= limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = velk_fuzz::QuietLog();
    static const TScreen screen;
    static velk_fuzz::TInputFile file("clip");
    (void)quiet;
    file.Fill(data, size);
    TVideoControl2 video(screen.renderer, 0, 0, 64, 48, "fuzz");
    int loaded = -1;
    Require(EndsWithin(kLoadLimit, [&] { loaded = video.LoadVideo(file.Path(), true, kPictures, false); }),
            "LoadVideo held its calling thread");
    if (loaded != 0) {
        // Refused from its header: nothing was started.
        Require(video.TEST_HoldsNothing(), "a refused clip left something held");
        return 0;
    }
    // Until the first pictures are queued (or as many large ones as the
    // queue's bytes allow), the whole clip is read, or the reader has
    // returned (a file it refused).
    const bool ready = velk_test::WaitFor(
        [&] {
            const size_t queued = video.TEST_QueuedPictures();
            const size_t bytes = video.TEST_QueuedBytes();
            return queued >= kPictures || (queued > 0 && bytes + bytes / queued > TVideoControl2::PictureQueueBudget()) ||
                   video.TEST_LoadFinished() || video.TEST_ReaderEnded();
        },
        kReaderDeadline);
    Require(ready, "the reader neither queued its first pictures nor ended within its deadline");
    video.Show();
    for (int pass = 0; pass < kPictures; ++pass) {
        gCounterMs += 40;
        SDL_RenderClear(screen.renderer);
        Require(EndsWithin(kPassLimit, [&] { video.draw(); }), "a presentation pass waited for the reader");
    }
    Require(EndsWithin(kFreeLimit, [&] { video.FreeVideo(true); }), "FreeVideo did not end the reader at once");
    Require(video.TEST_HoldsNothing(), "FreeVideo left a picture, a sound block, a decoder or the reader");
    // A joined thread may still be listed for a moment while it exits.
    Require(velk_test::WaitFor([] { return ReaderThreads() == 0; }, kPassLimit),
            "a thread started for the clip outlived FreeVideo");
    return 0;
}
