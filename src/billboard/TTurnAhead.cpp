/*
 * Draws scaled and turned copies of a picture over a base on a worker thread, so that the caller
 * can fetch finished pixels by key. Submit queues a job, Work takes the oldest and has Make draw
 * it with a private software renderer, and Take hands the result out once. The queue, the busy
 * key, the results and the quit flag are shared under mChanged's lock, while the renderer and its
 * texture are the worker's alone from its start until the destructor has joined it. Sizes and
 * formats are fixed at construction, and Fits tells whether they match a request.
 */
#include "billboard/TTurnAhead.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>


// Make draws with SDL's software renderer, so only a renderer of that same kind is accepted. A
// null renderer or a failed query gives false.
bool TTurnAhead::Suits(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    return renderer && SDL_GetRendererInfo(renderer, &info) == 0 && info.name &&
           std::string(info.name) == "software";
}

TTurnAhead::TTurnAhead(int baseW, int baseH, Uint32 baseFormat, int pictureW, int pictureH, Uint32 pictureFormat)
    : mBaseW(baseW),
      mBaseH(baseH),
      mPictureW(pictureW),
      mPictureH(pictureH),
      mBaseFormat(baseFormat),
      mPictureFormat(pictureFormat) {
    // Any early return or failed creation leaves mThread null, and Submit, Take and Pending then
    // do nothing.
    if (baseW <= 0 || baseH <= 0 || pictureW <= 0 || pictureH <= 0) return;
    // Rows are copied at four bytes a pixel into Uint32 vectors, so other depths cannot be
    // handled.
    if (SDL_BITSPERPIXEL(baseFormat) != 32 || SDL_BITSPERPIXEL(pictureFormat) != 32) return;
    mTarget = SDL_CreateRGBSurfaceWithFormat(0, baseW, baseH, 32, baseFormat);
    mRenderer = mTarget ? SDL_CreateSoftwareRenderer(mTarget) : nullptr;
    mPicture = mRenderer
                   ? SDL_CreateTexture(mRenderer, pictureFormat, SDL_TEXTUREACCESS_TARGET, pictureW, pictureH)
                   : nullptr;
    // A copy may need the picture's format, SDL's 32-bit scratch format, and
    // either without its alpha.
    for (Uint32 format : {pictureFormat, baseFormat, Uint32{SDL_PIXELFORMAT_ARGB8888}})
        for (bool alpha : {true, false}) {
            int bpp = 0;
            Uint32 r = 0, g = 0, b = 0, a = 0;
            if (!SDL_PixelFormatEnumToMasks(format, &bpp, &r, &g, &b, &a)) continue;
            // The variant without alpha keeps the colour masks: ARGB8888 gives RGB888, whose top
            // byte is unused.
            const Uint32 held = alpha ? format : SDL_MasksToPixelFormatEnum(bpp, r, g, b, 0);
            if (held == SDL_PIXELFORMAT_UNKNOWN) continue;
            // SDL shares one reference-counted object per format. Holding a reference keeps it
            // listed, so a copy only raises and lowers the count instead of creating and freeing
            // the entry.
            if (SDL_PixelFormat* pixelFormat = SDL_AllocFormat(held)) mHeldFormats.push_back(pixelFormat);
        }
    if (mPicture) mThread = SDL_CreateThread(&TTurnAhead::WorkerMain, "turnAhead", this);
}

TTurnAhead::~TTurnAhead() {
    if (mThread) {
        {
            // Set under the lock, so the worker cannot miss it between its test and its wait. A
            // copy under way is finished first; queued jobs are dropped.
            TLock lock(mChanged);
            mQuit = true;
            mChanged.Broadcast();
        }
        SDL_WaitThread(mThread, nullptr);
    }
    // After the join nobody else uses these. The texture belongs to the renderer and the renderer
    // draws on the surface, hence this order.
    if (mPicture) SDL_DestroyTexture(mPicture);
    if (mRenderer) SDL_DestroyRenderer(mRenderer);
    if (mTarget) SDL_FreeSurface(mTarget);
    for (SDL_PixelFormat* format : mHeldFormats) SDL_FreeFormat(format);
}

bool TTurnAhead::Fits(int baseW, int baseH, Uint32 baseFormat, int pictureW, int pictureH, Uint32 pictureFormat) const {
    return baseW == mBaseW && baseH == mBaseH && baseFormat == mBaseFormat && pictureW == mPictureW &&
           pictureH == mPictureH && pictureFormat == mPictureFormat;
}

void TTurnAhead::Submit(TJob job) {
    if (!mThread) return;
    TLock lock(mChanged);
    const TKey key = job.key;
    // A key that is queued, being drawn or finished but not yet taken is refused, so the same copy
    // is not made twice.
    const bool known = mBusy == key ||
                       std::any_of(mQueued.begin(), mQueued.end(), [&](const TJob& j) { return j.key == key; }) ||
                       std::any_of(mDone.begin(), mDone.end(), [&](const TResult& r) { return r.key == key; });
    if (known) return;
    mQueued.push_back(std::move(job));
    // Over the limit the oldest job is dropped in favour of the newest; its key may be submitted
    // again.
    if (mQueued.size() > kQueued) mQueued.pop_front();
    mChanged.Broadcast();
}

std::vector<Uint32> TTurnAhead::Take(const TKey& key, Uint32 waitMs) {
    if (!mThread) return {};
    TLock lock(mChanged);
    const auto done = [&] {
        return std::find_if(mDone.begin(), mDone.end(), [&](const TResult& r) { return r.key == key; });
    };
    // Only a copy under way is waited for: one still queued starts late.
    mChanged.WaitFor(waitMs, [&] { return done() != mDone.end() || mBusy != key; });
    // When Make fails, the worker clears mBusy without adding a result, so the wait ends early and
    // the caller gets an empty vector.
    const auto made = done();
    if (made == mDone.end()) return {};
    std::vector<Uint32> pixels = std::move(made->pixels);
    mDone.erase(made);
    return pixels;
}

// True only for a copy still to come: a finished one waiting for Take gives false.
bool TTurnAhead::Pending(const TKey& key) {
    if (!mThread) return false;
    TLock lock(mChanged);
    return mBusy == key || std::any_of(mQueued.begin(), mQueued.end(), [&](const TJob& j) { return j.key == key; });
}

int TTurnAhead::WorkerMain(void* self) {
    static_cast<TTurnAhead*>(self)->Work();
    return 0;
}

void TTurnAhead::Work() {
    std::unique_lock<velk_sdl2::TMonotonicCondition> lock(mChanged);
    for (;;) {
        while (!mQuit && mQueued.empty()) mChanged.Wait();
        if (mQuit) return;
        const TJob job = std::move(mQueued.front());
        mQueued.pop_front();
        // Set before the lock is released, so the key is never seen as neither queued nor busy.
        // Make then runs unlocked and does not hold up Submit or Take.
        mBusy = job.key;
        lock.unlock();
        std::vector<Uint32> made = Make(job);
        lock.lock();
        // Cleared in the same locked stretch that stores the result, so Take sees the key either
        // busy or done.
        mBusy = TKey{};
        if (!made.empty()) {
            mDone.push_back({job.key, std::move(made)});
            if (mDone.size() > kResults) mDone.pop_front();
        }
        mChanged.Broadcast();
    }
}

std::vector<Uint32> TTurnAhead::Make(const TJob& job) {
    const std::size_t basePixels = static_cast<std::size_t>(mBaseW) * static_cast<std::size_t>(mBaseH);
    const std::size_t picturePixels = static_cast<std::size_t>(mPictureW) * static_cast<std::size_t>(mPictureH);
    if (!job.base || !job.picture || job.base->size() != basePixels || job.picture->size() != picturePixels) return {};
    // Compared by pointer, not by content: the upload is skipped for the picture already in the
    // texture, so its pixels must not change between jobs. mLoaded is set only after a successful
    // upload.
    if (mLoaded != job.picture) {
        if (SDL_UpdateTexture(mPicture, nullptr, job.picture->data(), mPictureW * 4) != 0) return {};
        mLoaded = job.picture;
    }
    SDL_SetTextureBlendMode(mPicture, job.blend);
    SDL_SetTextureScaleMode(mPicture, job.scale);
    SDL_SetTextureColorMod(mPicture, job.mod.r, job.mod.g, job.mod.b);
    SDL_SetTextureAlphaMod(mPicture, job.mod.a);
    // The base, row by row into the surface's own pitch.
    const auto* from = reinterpret_cast<const Uint8*>(job.base->data());
    auto* to = static_cast<Uint8*>(mTarget->pixels);
    const std::size_t row = static_cast<std::size_t>(mBaseW) * 4;
    // Overwriting every row also wipes the previous job's drawing from the surface.
    for (int y = 0; y < mBaseH; ++y) std::memcpy(to + static_cast<std::ptrdiff_t>(y) * mTarget->pitch, from + y * row, row);
    // The null centre turns the picture about the middle of dest.
    if (SDL_RenderCopyEx(mRenderer, mPicture, nullptr, &job.dest, job.angle, nullptr, SDL_FLIP_NONE) != 0) return {};
    // SDL may batch draw commands; the flush makes them reach the surface before its pixels are
    // read back.
    SDL_RenderFlush(mRenderer);
    std::vector<Uint32> made(basePixels);
    auto* out = reinterpret_cast<Uint8*>(made.data());
    for (int y = 0; y < mBaseH; ++y) std::memcpy(out + y * row, to + static_cast<std::ptrdiff_t>(y) * mTarget->pitch, row);
    return made;
}
