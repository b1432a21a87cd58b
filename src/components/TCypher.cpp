/*
 * Rolls a digit by moving mSrcRect.y down a vertical strip measured as eleven equal cells.
 * LoadImage, SetImage and ShareImage all end in TakeStrip, which takes the cell height from the
 * texture, so it must run before a digit is chosen. The setters then fix a stop position, and each
 * AdvanceFrame call moves one step towards it.
 */
#include "components/TCypher.h"

#include <algorithm>
#include <cstdio>

#include "velk-sdl2/MyUtilsImage.h"

TCypher::TCypher(SDL_Renderer* pRenderer, int x, int y, int w, int h, const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, w, h, ComponentName) {}

TCypher::~TCypher() {
    mpTargetTexture = nullptr;  // the strip goes with mStrip
}

namespace {
std::shared_ptr<SDL_Texture> Owned(SDL_Texture* texture) {
    return texture ? std::shared_ptr<SDL_Texture>(texture, SDL_DestroyTexture) : nullptr;
}
}  // namespace

void TCypher::LoadImage(const std::string& imageName) {
    SDL_Renderer* renderer = GetRenderer();
    if (!renderer || imageName.empty()) std::printf("The image not found or renderer is null\n");
    TakeStrip(Owned(renderer && !imageName.empty() ? MyUtils::LoadTexture(renderer, imageName) : nullptr));
}

void TCypher::SetImage(SDL_Texture* image) {
    TakeStrip(Owned(image));
}

void TCypher::ShareImage(std::shared_ptr<SDL_Texture> strip) {
    TakeStrip(std::move(strip));
}

void TCypher::TakeStrip(std::shared_ptr<SDL_Texture> strip) {
    mStrip = std::move(strip);
    mpTargetTexture = mStrip.get();
    mTextureW = mTextureH = 0;
    if (mpTargetTexture) SDL_QueryTexture(mpTargetTexture, nullptr, nullptr, &mTextureW, &mTextureH);
    const int digitW = mSrcRect.w;
    mSrcRect.w = mTextureW;
    if (digitW < mTextureW) mSrcRect.x = (mTextureW - digitW) >> 1;
    // A new strip resets the step, so SetAnimateStep has to come after loading. A strip 1100 high
    // gives a step of 11 and cells of 100.
    mConfiguredStep = mTextureH / 100;
    CyphreHeight = mTextureH / 11;
    if (CyphreHeight == 0) mTextureH = 0;  // no usable strip
}

int TCypher::DigitAt(int pos) const {
    if (CyphreHeight <= 0 || pos == BottomPos()) return 0;
    // A strip whose height is not 11 cells could read 10 near its bottom.
    return std::clamp(pos / CyphreHeight, 0, 9);
}

// Position 0 is replaced by the bottom one, which DigitAt also reads as 0: a rolling strip
// restarts one step below the top and would not meet 0 again.
void TCypher::SetStopPos(int pos) {
    mStopPosY = pos;
    if (mTextureH > 0 && pos == 0) mStopPosY = BottomPos();
}

void TCypher::SetStopCypher(int val) {
    if (val < 0 || val > 9) val = 0;
    SetStopPos(val * CyphreHeight);
}

int TCypher::GetStopCypher() const {
    return DigitAt(mStopPosY);
}

int TCypher::GetCurrentCypher() const {
    return DigitAt(mSrcRect.y);
}

void TCypher::SetCurrentCypher(int val) {
    if (val < 0 || val > 9) val = 0;
    SetStopCypher(val);
    mSrcRect.y = mStopPosY;
}

bool TCypher::isCypherAligned() const {
    if (CyphreHeight <= 0) return true;
    return mSrcRect.y % CyphreHeight < mConfiguredStep;
}

void TCypher::SetAnimateStep(int step) {
    if (CyphreHeight > 0 && step > CyphreHeight) step = CyphreHeight - 1;
    mConfiguredStep = std::max(step, 1);
}

void TCypher::AdvanceFrame() {
    if (CyphreHeight <= 0 || mTextureH <= 0) return;
    int y = mSrcRect.y;
    const int s = mConfiguredStep, stop = mStopPosY;
    if (y == stop && !mRepeatAnimation) return;
    int step = s;
    // Shortens the last step to land exactly on the stop: at 290 with step 30 and stop 300 it
    // moves 10. Otherwise the position would jump over the stop and go round again.
    if (!mRepeatAnimation && stop - s < y && y < stop) step = stop - y;
    y += step;
    if (y > BottomPos()) y = s;
    mStep = step;
    mSrcRect.y = y;
}
