#pragma once
// A sequence of frames played in one of three modes: stepping towards a
// chosen frame (NONE), once (ONCE), or once and then a loop range (LOOP).
// Frames come from a texture atlas (<name>.xml naming one image and every
// frame's rectangle) or from a PNG strip of equal slides (a name holding
// ".png"). An atlas is cut on the loader thread "loadSpirtes", so building a
// panel does not wait for image decoding: at construction (AT_START), or for
// a rarely shown one (WHEN_SHOWN) at its first draw, which then draws nothing
// until the cut is done; Unload gives its pixels back until it is drawn again.
//
// Threads: the loader thread writes only the frames' surfaces and posts
// mLoadFinished once per cut; draw polls that without blocking, SetFrame
// reads only the frame count and geometry and never waits, the other
// operations join the thread first. Textures are made, drawn and destroyed on the draw
// thread only. No lock: setters run on the draw thread or the main loop.

#include <SDL.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "components/TSprite.h"
#include "velk-sdl2/TGuiComponent.h"

class TSpriteAnimation : public TGuiComponent {
public:
    enum TAnimationMode { NONE = 0, LOOP = 1, ONCE = 2 };
    enum TLoading { AT_START, WHEN_SHOWN };
    using Frames = std::vector<std::shared_ptr<TSprite>>;

    TSpriteAnimation(SDL_Renderer* pRenderer, int x, int y, int width, int height, const std::string& spriteFilename,
                     TAnimationMode mode, const std::string& ComponentName, TLoading loading = AT_START);
    // Stops and joins the loader thread, then lets go of the frames.
    ~TSpriteAnimation() override;

    // Draw thread: advances by the time since the previous draw and draws the
    // current frame; draws nothing while the atlas is still being cut.
    void draw() override;
    // Marks the animation changed on a pass at which its next frame is due
    // (or its frames have just finished loading).
    void drawLogic() override;
    // Draw thread: one frame at destRect, nothing advanced.
    void drawFrame(int frame_id, SDL_Rect destRect);
    // Draw thread: a new still of that frame in its untrimmed size, owned by
    // the caller; null for an index outside the frames, or a size past
    // MyUtils::kMaxDrawnPixels (with a line).
    SDL_Texture* GetFrame(int frame_id);

    void SetFrame(int frame, bool animate);
    // frame = round((count - 1) x percentOfAnimation), then as above.
    void SetFrame(float percentOfAnimation, bool animate);
    // Shares sprite's frames (after both loaders have finished; a source not
    // cut yet is cut first).
    void CopyData(TSpriteAnimation* sprite);
    // Draw thread: starts cutting the atlas unless it is cut or being cut;
    // a failed cut is not tried again before Unload.
    void Load();
    // Draw thread: stops the loader and frees every frame's pixels (shared
    // with copies too); the geometry stays, the next draw cuts again.
    void Unload();
    // Whether the frames' pixels are cut or being cut.
    bool LoadRequested() const { return mCutRequested; }
    void ResetAnimation();
    // Rewinds to the given frame.
    void ResetAnimation(Uint32 frame);
    void SetRefreshRate(float refreshRate) { mRefreshRate = refreshRate; }
    bool FinishPlaying() const { return mPlayed && mAnimationMode != LOOP; }
    // Nothing left to step: the frames are loaded and the animation has
    // reached its chosen frame (NONE) or finished playing (ONCE).
    bool AtRest() const {
        return !mLoadThread && (FinishPlaying() || mSprites.empty() ||
                                (mAnimationMode == NONE && mCurrentFrame == mDestinationFrame));
    }
    int GetCurrentFrame() const { return mCurrentFrame; }

    void SetOffset(int x, int y) {
        mDrawXOfset = x;
        mDrawYOfset = y;
        MarkChanged();
    }
    void SetResizeFactor(double factorX, double factorY) {
        mResizeFactorX = factorX;
        mResizeFactorY = factorY;
        MarkChanged();
    }
    void SetPos(int x, int y) {
        setX(x);
        setY(y);
    }
    int GetNumFrames() const { return static_cast<int>(mSprites.size()); }
    // Reverses the order of this animation's frames (shared frames stay as
    // they are for the others).
    void ReverseOrder();
    bool IsVisible() const { return mVisible; }
    void SetLoopStartFrame(int frame) { mLoopStartFrame = frame; }
    void SetLoopStopFrame(int frame) { mLoopStopFrame = frame; }
    int GetOriginalWidth() const { return mOriginalWidth; }
    int GetOriginalHeight() const { return mOriginalHeight; }
    void HideAfterEnd(bool hide) { mHideAfterEnd = hide; }

    // Loader thread body; data is the animation.
    static int loadSpirtesThread(void* data);

    // ---- Read-only views, for tests and benchmarks ----
    const Frames& TEST_Frames() const { return mSprites; }
    const std::string& TEST_BlendMode() const { return mBlendMode; }
    SDL_Color TEST_BackgroundColor() const { return mBackgroundColor; }
    int TEST_DestinationFrame() const { return mDestinationFrame; }
    int TEST_LoopStopFrame() const { return mLoopStopFrame; }
    const std::string& TEST_FileName() const { return mFileName; }
    bool TEST_HasLoader() const { return mLoadThread != nullptr; }
    // Blocks until the atlas is cut (joins the loader; starts it first for
    // one loaded when shown).
    void TEST_WaitLoaded() { LoadNow(); }

private:
    // Builds the frame list from spriteFilename + ".xml"; false leaves none.
    bool ParseAtlas(const std::string& xmlPath);
    void LoadStrip(const std::string& stripPath);
    // Cuts every frame out of the atlas image (loader thread).
    void CutFrames();
    void JoinLoader();
    // Load, then waits for the cut.
    void LoadNow();
    // Where the animation stands (draw's placement) and where a frame of it
    // lands from there.
    SDL_Rect PlaceRect() const;
    SDL_Rect SpriteRect(const TSprite& sprite, SDL_Rect rect) const;
    // A frame step from the frame shown to next: marks the rectangles of
    // those two frames (the whole component when turned).
    void MarkFrameChanged(int next);
    // Steps 1-4 of drawing one frame: texture, placement, blend, angle.
    void DrawSprite(TSprite& sprite, SDL_Rect rect, bool fromDraw);
    SDL_Texture* MakeTexture(TSprite& sprite) const;
    void Advance(int whole);
    // The frame and played flag after whole frames from frame.
    void Step(int whole, int& frame, bool& played) const;

    // Constant after construction (the frame list is complete before the
    // loader starts and changes only through CopyData after it is joined).
    SDL_Rect mRect;
    TAnimationMode mAnimationMode;
    bool mAtlasParsed = false;  // frames from an atlas, cut by a loader
    std::string mBlendMode = "BLEND";
    SDL_Color mBackgroundColor{0, 0, 0, 255};
    std::string mFileName;

    // Draw thread / main loop only.
    int mDrawXOfset = 0, mDrawYOfset = 0;
    SDL_Point mRotPivot{-1, -1};
    double mResizeFactorX = 1.0, mResizeFactorY = 1.0;
    bool mPlayed = false;
    bool mHideAfterEnd = false;
    Uint64 mLastRefresh = 0;
    // Once the frame loop runs drawLogic, draw steps only at the time of a
    // step drawLogic marked (0: none due), so what it shows is what was marked.
    bool mLogicDriven = false;
    Uint64 mStepAt = 0;
    float mRefreshRate = 1000.0f / 42.0f;
    float mBuffer = 0.0f;
    int mCurrentFrame = 0;
    int mDestinationFrame = 0;
    int mLoopStartFrame = 0, mLoopStopFrame = -1;
    int mOriginalWidth = 0, mOriginalHeight = 0;

    // The loader: its thread until joined, its end signal, and its way out.
    bool mCutRequested = false;  // draw thread: Load ran since construction or Unload
    SDL_Thread* mLoadThread = nullptr;
    SDL_sem* mLoadFinished = nullptr;
    std::atomic<bool> mQuitLoader{false};
    Frames mSprites;
};
