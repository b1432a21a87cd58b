#pragma once
// A turned copy of a picture blended over a base picture, made on a thread of
// its own before the draw thread needs it. Where the screen's renderer is
// SDL's software renderer, turning a large picture is the dearest copy of a
// frame; this thread does the same copy with a software renderer of its
// own, so its result equals, pixel for pixel, the copy the screen's renderer
// makes into a texture of the same format.
//
// Threads: constructed, fed (Submit) and read (Take) on the draw thread; the
// copy runs on the "turnAhead" thread. The job and the result are handed
// over under mChanged's lock; the worker's renderer, surface and texture are made
// before the worker starts and freed after it ended, and used by the worker
// alone in between.

#include <SDL.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "velk-sdl2/TMonotonicCondition.h"

class TTurnAhead {
public:
    // What a result was made from: the turn step, and versions of the
    // turned picture and of the base.
    struct TKey {
        int step = -1;
        int picture = -1;
        int base = -1;
        bool operator==(const TKey&) const = default;
    };
    // One turned copy: the base (baseW x baseH pixels of the base format,
    // rows packed), the picture to turn (of the picture format), how it is
    // blended and where it lands on the base.
    struct TJob {
        TKey key;
        std::shared_ptr<const std::vector<Uint32>> base, picture;
        SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
        SDL_ScaleMode scale = SDL_ScaleModeLinear;
        SDL_Color mod{255, 255, 255, 255};
        SDL_Rect dest{0, 0, 0, 0};
        double angle = 0.0;
    };

    // True where turning ahead gives the renderer's own picture: the
    // software renderer.
    static bool Suits(SDL_Renderer* renderer);

    // Sizes and formats are fixed for the life of the object; Ready() is
    // false when the worker could not be made.
    TTurnAhead(int baseW, int baseH, Uint32 baseFormat, int pictureW, int pictureH, Uint32 pictureFormat);
    // Stops the worker (a copy under way ends first) and frees its renderer.
    ~TTurnAhead();
    TTurnAhead(const TTurnAhead&) = delete;
    TTurnAhead& operator=(const TTurnAhead&) = delete;

    bool Ready() const { return mThread != nullptr; }
    bool Fits(int baseW, int baseH, Uint32 baseFormat, int pictureW, int pictureH, Uint32 pictureFormat) const;
    // Queues job unless one for its key is queued, under way or done; the
    // oldest queued job goes when more than kQueued wait.
    void Submit(TJob job);
    // Drops queued jobs and results whose key wanted refuses.
    template <typename Wanted>
    void Keep(Wanted wanted) {
        if (!mThread) return;
        TLock lock(mChanged);
        std::erase_if(mQueued, [&](const TJob& job) { return !wanted(job.key); });
        std::erase_if(mDone, [&](const TResult& done) { return !wanted(done.key); });
    }
    // The base with the picture turned over it, made for key (rows packed,
    // base format); waits at most waitMs while that copy is under way.
    // Empty when no such copy was asked for, it has not begun or it is not
    // done in time.
    std::vector<Uint32> Take(const TKey& key, Uint32 waitMs);
    // A copy for key is queued or under way.
    bool Pending(const TKey& key);

    static constexpr std::size_t kQueued = 4;
    static constexpr std::size_t kResults = 3;

private:
    using TLock = std::lock_guard<velk_sdl2::TMonotonicCondition>;
    static int WorkerMain(void* self);
    void Work();
    // Makes one copy; runs on the worker without the lock.
    std::vector<Uint32> Make(const TJob& job);

    // ---- Constant after construction ----
    int mBaseW, mBaseH, mPictureW, mPictureH;
    Uint32 mBaseFormat, mPictureFormat;

    // ---- Held from before the worker starts until it ended ----
    // The pixel formats SDL's turned copy makes its scratch pictures in. SDL
    // keeps one counted object per format, shared by all threads, and frees
    // it with its last picture, under a lock ThreadSanitizer cannot see: held
    // here, no format the worker uses is made or freed while it runs.
    std::vector<SDL_PixelFormat*> mHeldFormats;

    // ---- Worker only while it runs ----
    SDL_Surface* mTarget = nullptr;
    SDL_Renderer* mRenderer = nullptr;
    SDL_Texture* mPicture = nullptr;
    std::shared_ptr<const std::vector<Uint32>> mLoaded;  // the pixels mPicture holds

    // ---- Guarded by mChanged's lock; mChanged is broadcast on every change ----
    velk_sdl2::TMonotonicCondition mChanged;
    struct TResult {
        TKey key;
        std::vector<Uint32> pixels;
    };
    std::deque<TJob> mQueued;
    TKey mBusy;  // the key of the copy under way; step -1 none
    std::deque<TResult> mDone;  // oldest first
    bool mQuit = false;

    SDL_Thread* mThread = nullptr;
};
