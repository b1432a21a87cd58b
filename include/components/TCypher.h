#pragma once
// One rolling digit: a window onto a strip picture of 11 equal cells (0-9,
// then 0 again) that scrolls towards a stop position. Its owner advances it
// once per frame and copies the window out of the strip; the digit never
// draws itself.
//
// A strip that did not load (cell height 0) makes a digit that reads 0, is
// always aligned and never moves. Draw thread only; no lock.

#include <memory>
#include <string>

#include "velk-sdl2/TGuiComponent.h"

class TCypher : public TGuiComponent {
public:
    TCypher(SDL_Renderer* pRenderer, int x, int y, int w, int h, const std::string& ComponentName);
    ~TCypher() override;

    // Loads the strip (owned from then on) and takes its size.
    void LoadImage(const std::string& imageName);
    // The same with a texture the caller made; the digit owns it then.
    void SetImage(SDL_Texture* image);
    // A strip shared with the other digits of one display: loaded once, freed
    // with the last digit that holds it.
    void ShareImage(std::shared_ptr<SDL_Texture> strip);

    void SetStopPos(int pos);
    void SetStopCypher(int val);
    int GetStopCypher() const;
    int GetCurrentCypher() const;
    // Stops on val and jumps there (no rolling).
    void SetCurrentCypher(int val);
    // The window is within one step below the top of a cell.
    bool isCypherAligned() const;
    void SetAnimateStep(int step);
    void SetRepeatAnimation(bool repeat) { mRepeatAnimation = repeat; }
    // One frame of rolling, always towards higher digits.
    void AdvanceFrame();

    int GetCellHeight() const { return CyphreHeight; }
    int GetStep() const { return mConfiguredStep; }
    int GetPosition() const { return mSrcRect.y; }
    int GetStopPos() const { return mStopPosY; }

private:
    void TakeStrip(std::shared_ptr<SDL_Texture> strip);
    // The top of the second 0.
    int BottomPos() const { return mTextureH - mSrcRect.h; }
    // A digit read at a strip position, 0-9.
    int DigitAt(int pos) const;

    int mTextureW = 0;
    int CyphreHeight = 0;
    int mConfiguredStep = 20;
    int mTextureH = 0;
    int mStopPosY = 0;
    int mStep = 0;
    bool mRepeatAnimation = false;
    std::shared_ptr<SDL_Texture> mStrip;  // mpTargetTexture points into it
};
