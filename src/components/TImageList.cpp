/*
 * Shows one picture at a time out of a vector of textures, with an optional data picture behind
 * it, and can slide it in and out. DisplayImage picks the picture through Choose and, when
 * animation is on and a time is given, starts a repeating AnimateTask that moves the box to its
 * resting place. On arrival the task disables itself and queues a single HideTask; Hide sends the
 * box back, and the list is blanked at the end of that way.
 */
#include "components/TImageList.h"

#include <algorithm>
#include <cmath>

#include "components/ComponentTasks.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TtthMember.h"

TImageList::TImageList(SDL_Renderer* pRenderer, int x, int y, int w, int h, const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, w, h, ComponentName) {}

TImageList::~TImageList() {
    // The timed tasks hold a plain pointer to this object, so they must be gone before it is.
    components::RemoveOwnTimedTasks(this);
    mpTargetTexture = nullptr;  // a pointer into the vector, not ours
}

void TImageList::LoadImage(const std::string& imageName) {
    components::LoadImageInto(*pImages, imageName, GetRenderer(), mName);
}

void TImageList::pushImage(SDL_Texture* image) {
    pImages->push_back(image);
}

// Returns false when nothing is to be done, and both DisplayImage forms then stop: repeating the
// current number neither restarts a slide nor replaces the data picture. With three pictures, 0 to
// 2 show one, 3 and negative numbers blank the list, and 4 is refused.
bool TImageList::Choose(int imageNumber) {
    const int n = static_cast<int>(pImages->size());
    if (imageNumber == current_image_index || imageNumber > n) return false;
    current_image_index = imageNumber;
    // An upright picture at its box's scale without a data picture stays
    // inside the box (fitting only shrinks it): only the box changes.
    if (mAngle <= 0 && mResizeFactorX == 1.0f && mResizeFactorY == 1.0f && !mpDataTexture)
        MarkRectChanged();
    else
        MarkChanged();
    // One past the end blanks the list, as a negative number does.
    mpTargetTexture = imageNumber >= 0 && imageNumber < n ? (*pImages)[imageNumber] : nullptr;
    if (mpTargetTexture) {
        int w = 0, h = 0;
        SDL_QueryTexture(mpTargetTexture, nullptr, nullptr, &w, &h);
        mSrcRect = {0, 0, w, h};
    }
    return true;
}

void TImageList::DisplayImage(int imageNumber, Uint32 time) {
    if (velk_sdl2::TApplication* app = velk_sdl2::pApp.load()) app->ThreadCheck(velk_sdl2::THREAD_DRAW);
    if (!Choose(imageNumber)) return;
    if (imageNumber >= 0) StartSlide(time);
}

// The data texture is kept as a plain pointer and not destroyed here, so it must outlive its time
// on the screen. A negative number drops it, while the other DisplayImage leaves it in place.
void TImageList::DisplayImage(int imageNumber, Uint32 time, SDL_Texture* data, int offset_x, int offset_y) {
    if (!Choose(imageNumber)) return;
    if (imageNumber < 0) data = nullptr, offset_x = offset_y = 0;
    if (data != mpDataTexture || offset_x != mDataOffsetX || offset_y != mDataOffsetY) MarkChanged();
    mpDataTexture = data;
    mDataOffsetX = offset_x;
    mDataOffsetY = offset_y;
    if (imageNumber >= 0) StartSlide(time);
}

void TImageList::StartSlide(Uint32 time) {
    // A slide already running is not restarted; the new picture simply travels on in the same box.
    if (!mAnimationEnabled || time == 0 || (pAniTask && pAniTask->IsEnabled())) return;
    mTimeUntilHide = time;
    setX(mAnimationStartRect.x);
    setY(mAnimationStartRect.y);
    mIsShowing = true;
    EnableSlideTask();
}

void TImageList::EnableSlideTask() {
    // One repeating task serves both directions. AnimateTask disables it at the goal, and it is
    // enabled again for the next slide.
    if (pAniTask) {
        pAniTask->Enable();
    } else if (velk_sdl2::TApplication* app = velk_sdl2::pApp.load()) {
        pAniTask = app->AddTimedTask(new velk_sdl2::TtthMember<TImageList, void>(this, &TImageList::AnimateTask, 30,
                                                                                 velk_sdl2::TTimedTaskHandler::ENDLESS,
                                                                                 "TImageList::AnimateTask, 30"),
                                     velk_sdl2::TASK_DRAW);
    }
}

void TImageList::SetAnimation(TAnimationDirection direction) {
    mAnimationEnabled = true;
    mDirection = direction;
    // The box as it is now becomes the resting place, so the component has to be placed before
    // this call.
    mAnimationDestRect = mDestRect;
    mAnimationStartRect = components::SlideStart(mDestRect, direction);
}

void TImageList::Hide() {
    if (!mAnimationEnabled) {
        TGuiComponent::Hide();
        return;
    }
    if (mDirection == LEFT || mDirection == RIGHT)
        setX(mAnimationDestRect.x);
    else
        setY(mAnimationDestRect.y);
    mIsShowing = false;
    EnableSlideTask();
}

void TImageList::AnimateTask() {
    constexpr int kStep = 5;
    const bool horizontal = mDirection == LEFT || mDirection == RIGHT;
    int goal = 0;
    if (mIsShowing) {
        goal = horizontal ? mAnimationDestRect.x : mAnimationDestRect.y;
    } else if (horizontal) {
        // On the way out the box goes further, so that the data picture clears the start as well.
        // For RIGHT with start -200, data offset 20 and data width 100, the goal is -320, which
        // puts the data picture's right edge at -200. For LEFT it is the left edge that ends
        // there.
        int dataW = 0;
        if (mpDataTexture && mDirection == RIGHT) SDL_QueryTexture(mpDataTexture, nullptr, nullptr, &dataW, nullptr);
        goal = mAnimationStartRect.x - mDataOffsetX - dataW;
    } else {
        goal = mAnimationStartRect.y;
    }
    // With a parent, draw overwrites mDestRect with the parent's position added, so the relative
    // mOrigPos is the value to step from.
    int pos = horizontal ? (mpParent ? mOrigPosX : mDestRect.x) : (mpParent ? mOrigPosY : mDestRect.y);
    // Clamping at the goal makes the equality test below succeed: from 12 to 0 the positions are
    // 7, 2, 0.
    pos = pos < goal ? std::min(pos + kStep, goal) : std::max(pos - kStep, goal);
    if (horizontal)
        setX(pos);
    else
        setY(pos);
    if (pos != goal) return;
    if (pAniTask) pAniTask->Disable();
    if (mIsShowing) {
        if (velk_sdl2::TApplication* app = velk_sdl2::pApp.load())
            app->AddTimedTask(
                new velk_sdl2::TtthMember<TImageList, void>(this, &TImageList::HideTask, mTimeUntilHide,
                                                            velk_sdl2::TTimedTaskHandler::EXECUTE_ONCE,
                                                            "TImageList::Hide, " + std::to_string(mTimeUntilHide)),
                velk_sdl2::TASK_NORMAL);
    } else {
        // Blanking also sets the current index to -1, so the same picture counts as new when it is
        // asked for again.
        DisplayImage(-1, 0, nullptr, 0, 0);
    }
}

void TImageList::SetResizeFactor(float factorX, float factorY) {
    mResizeFactorX = factorX;
    mResizeFactorY = factorY;
    MarkChanged();
}

void TImageList::SetFitProportionally(bool fit, TAlignment alignment) {
    mFitProportionally = fit;
    mAlignment = alignment;
    MarkChanged();
}

void TImageList::draw() {
    try {
        if (mpParent) {
            mDestRect.x = static_cast<int>(mpParent->getX() + mOrigPosX * mResizeFactorX);
            mDestRect.y = static_cast<int>(mpParent->getY() + mOrigPosY * mResizeFactorY);
        }
        SDL_Rect r = mDestRect;
        if (mFitProportionally && mSrcRect.w > 0 && mSrcRect.h > 0) {
            const int bw = mDestRect.w, bh = mDestRect.h, pw = mSrcRect.w, ph = mSrcRect.h;
            // The limit of 1.0 means pictures shrink but do not grow. A 200x50 picture in a
            // 100x100 box gets 0.5 and becomes 100x25, and ADOWN then moves it down by 75.
            const double s = std::min({static_cast<double>(bw) / pw, static_cast<double>(bh) / ph, 1.0});
            const int fw = static_cast<int>(std::lround(pw * s)), fh = static_cast<int>(std::lround(ph * s));
            if (mAlignment == ARIGHT) r.x += bw - fw;
            if (mAlignment == ADOWN) r.y += bh - fh;
            r.w = fw;
            r.h = fh;
        }
        r.w = static_cast<int>(std::roundf(mResizeFactorX * r.w));
        r.h = static_cast<int>(std::roundf(mResizeFactorY * r.h));
        SDL_Renderer* renderer = GetRenderer();
        // Drawn first so that the main picture lies over it. It keeps its own size, whatever the
        // resize factors are.
        if (mpDataTexture) {
            int dw = 0, dh = 0;
            SDL_QueryTexture(mpDataTexture, nullptr, nullptr, &dw, &dh);
            SDL_SetTextureAlphaMod(mpDataTexture, static_cast<Uint8>(mAlpha));
            const SDL_Rect d{r.x + mDataOffsetX, r.y + mDataOffsetY, dw, dh};
            SDL_RenderCopy(renderer, mpDataTexture, nullptr, &d);
        }
        if (mpTargetTexture) {
            SDL_SetTextureAlphaMod(mpTargetTexture, static_cast<Uint8>(mAlpha));
            if (mAngle <= 0)
                SDL_RenderCopy(renderer, mpTargetTexture, &mSrcRect, &r);
            else
                SDL_RenderCopyEx(renderer, mpTargetTexture, &mSrcRect, &r, mAngle, nullptr, SDL_FLIP_NONE);
        }
    } catch (...) {
        // A broken picture must not stop the frame.
    }
}
