/*
 * Draws a horizontal bar as two cropped textures that meet at a split point, with Orientation
 * choosing which one lies on the left. SetPosition sets a target, each draw moves the shown
 * position part of the way there, and drawLogic keeps asking for redraws until the two agree. The
 * full image's size measures both parts, so without a full image nothing is drawn.
 */
#include "components/TProgressBar.h"

#include <algorithm>

#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TClock.h"

TProgressBar::TProgressBar(SDL_Renderer* Render, int x, int y, int width, int height,
                           const std::string& ComponentName)
    : TGuiComponent(Render, x, y, width, height, ComponentName),
      OutputRectEmpty{x, y, width, height},
      OutputRectFull{x, y, width, height} {
    mpEmptyImage = MyUtils::GetTexture(GetRenderer(), "BILLBOARD/timebar/time-barE.png");
    mpFullImage = MyUtils::GetTexture(GetRenderer(), "BILLBOARD/timebar/time-barF.png");
    TakeBarSize();
}

TProgressBar::~TProgressBar() {
    // Replace sets these flags, so textures given to the setters belong to the bar from then on.
    if (mOwnEmpty && mpEmptyImage) SDL_DestroyTexture(mpEmptyImage);
    if (mOwnFull && mpFullImage) SDL_DestroyTexture(mpFullImage);
}

void TProgressBar::Replace(SDL_Texture*& image, bool& owned, SDL_Texture* texture) {
    // Setting the texture already in use must not destroy it, hence the comparison.
    if (owned && image && image != texture) SDL_DestroyTexture(image);
    image = texture;
    owned = true;
}

void TProgressBar::TakeBarSize() {
    MarkChanged();
    // Zeroed first, so that a missing image leaves no size of an earlier one behind.
    mTextureBarW = mTextureBarH = 0;
    if (mpFullImage) SDL_QueryTexture(mpFullImage, nullptr, nullptr, &mTextureBarW, &mTextureBarH);
}

void TProgressBar::SetEmptyImage(const std::string& path) {
    Replace(mpEmptyImage, mOwnEmpty, MyUtils::LoadTexture(GetRenderer(), path));
}

void TProgressBar::SetFullImage(const std::string& path) {
    SetFullImage(MyUtils::LoadTexture(GetRenderer(), path));
}

void TProgressBar::SetFullImage(SDL_Texture* texture) {
    Replace(mpFullImage, mOwnFull, texture);
    TakeBarSize();
}

void TProgressBar::SetPosition(int iPosition, bool Animate) {
    MarkChanged();
    if (!Animate) {
        mCurrentPos = iPosition;
        return;
    }
    mTargetPos = std::clamp(iPosition, 0, 100);
    // Unless AnimateFullUp is set, a bar standing at 0 shows its new target at once instead of
    // growing towards it.
    if (!AnimateFullUp && mCurrentPos == 0 && mTargetPos != 0) mCurrentPos = mTargetPos;
}

void TProgressBar::drawLogic() {
    if (mCurrentPos != mTargetPos || (blinkTreshold != 0 && mTargetPos <= blinkTreshold)) MarkChanged();
    TGuiComponent::drawLogic();
}

void TProgressBar::draw() {
    // Each draw covers a twenty-fifth of the remaining distance, so the motion slows towards its
    // end: from 0 to 100 the first step is 4 and later ones shrink. The speed therefore follows
    // the number of draws, not the time.
    mStep = (mTargetPos - mCurrentPos) / 25.0;
    mCurrentPos += mStep;
    if ((mStep > 0 && mCurrentPos > mTargetPos) || (mStep < 0 && mCurrentPos < mTargetPos)) mCurrentPos = mTargetPos;
    const Uint64 now = velk_sdl2::GetClock().GetTicks();
    if (blinkTreshold != 0 && mTargetPos <= blinkTreshold) {
        if (now - blikTimestamp > 10) {
            _blinkParameter = !_blinkParameter;
            blikTimestamp = now;
        }
    } else {
        _blinkParameter = true;
    }

    const int refX = mpParent ? mpParent->getX() : getX();
    const int refY = mpParent ? mpParent->getY() : getY();
    // INT_MIN means no draw has happened yet, so there is no movement to follow. Later both
    // rectangles shift by as much as the parent (or the bar itself) moved: from x 100 to 130 adds
    // 30. This runs before the early return, so the position stays right while images are missing.
    if (mPrevX != INT_MIN) {
        for (SDL_Rect* r : {&OutputRectEmpty, &OutputRectFull}) {
            r->x += refX - mPrevX;
            r->y += refY - mPrevY;
        }
    }
    mPrevX = refX, mPrevY = refY;
    if ((!mpEmptyImage && !mpFullImage) || (Orientation != 1 && Orientation != 2)) return;

    const int W = mTextureBarW, H = mTextureBarH;
    // An unclamped shown position may put e outside 0..W; keep it in int range.
    const int e = static_cast<int>(std::clamp((100.0 - mCurrentPos) * W / 100.0, -1.0 * W, 2.0 * W));
    widthON = W - e;
    SDL_Texture* first = Orientation == 2 ? mpEmptyImage : mpFullImage;
    SDL_Texture* second = Orientation == 2 ? mpFullImage : mpEmptyImage;
    SDL_Rect& firstSrc = Orientation == 2 ? SourceRectEmpty : SourceRectFull;
    SDL_Rect& secondSrc = Orientation == 2 ? SourceRectFull : SourceRectEmpty;
    const SDL_Rect& out = Orientation == 2 ? OutputRectEmpty : OutputRectFull;
    firstSrc = {0, 0, e, H};
    secondSrc = {e, 0, W - e, H};
    SDL_Renderer* renderer = GetRenderer();
    if (first && e > 0) {
        const SDL_Rect d{out.x, out.y, e, H};
        SDL_SetTextureAlphaMod(first, static_cast<Uint8>(mAlpha));
        SDL_RenderCopy(renderer, first, &firstSrc, &d);
    }
    if (second && W - e > 0) {
        const SDL_Rect d{out.x + e, out.y, W - e, H};
        SDL_SetTextureAlphaMod(second, static_cast<Uint8>(mAlpha));
        SDL_RenderCopy(renderer, second, &secondSrc, &d);
    }
}
