#pragma once
// A time bar of two images of one size, "empty" and "full", showing
// complementary parts by a position 0..100 that glides a twenty-fifth of the
// remaining distance per frame towards its target.
//
// Threads: draw thread (the setters that load images too). No lock.

#include <SDL.h>

#include <climits>
#include <string>

#include "velk-sdl2/TGuiComponent.h"

class TProgressBar : public TGuiComponent {
public:
    // The default images come from the shared texture cache, which owns them.
    TProgressBar(SDL_Renderer* Render, int x, int y, int width, int height, const std::string& ComponentName);
    ~TProgressBar() override;
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    // The bar owns what these load or are given.
    void SetEmptyImage(const std::string& path);
    void SetFullImage(const std::string& path);
    void SetFullImage(SDL_Texture* texture);
    // With Animate: the target, clamped to 0..100. Without: the shown
    // position only (unclamped); the target stays.
    void SetPosition(int iPosition, bool Animate);
    void SetMax(int) {}
    void SetRunToLeft() { Orientation = 1; }
    void SetRunToRight() { Orientation = 2; }
    double Position() const { return mCurrentPos; }
    int Target() const { return mTargetPos; }

    void draw() override;
    // Marks the bar changed while it moves towards its position or blinks.
    void drawLogic() override;

private:
    void Replace(SDL_Texture*& image, bool& owned, SDL_Texture* texture);
    void TakeBarSize();

    int blinkTreshold = 0;
    bool AnimateFullUp = true;
    int widthON = 0;
    Uint64 blikTimestamp = 0;
    bool _blinkParameter = true;
    double mStep = 0.0;
    double mCurrentPos = 0.0;
    int mTargetPos = 100;
    int Orientation = 2;
    SDL_Texture* mpEmptyImage = nullptr;
    SDL_Texture* mpFullImage = nullptr;
    bool mOwnEmpty = false, mOwnFull = false;
    int mTextureBarW = 0, mTextureBarH = 0;
    SDL_Rect SourceRectEmpty{0, 0, 0, 0}, OutputRectEmpty, SourceRectFull{0, 0, 0, 0}, OutputRectFull;
    int mPrevX = INT_MIN, mPrevY = INT_MIN;
};
