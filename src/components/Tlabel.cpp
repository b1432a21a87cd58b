/*
 * Draws one or two lines of text from a cached texture, with an optional shadow, and can slide the
 * label in and out. Most setters just record a value and mark a change; draw() rebuilds the
 * textures through updateCachedTextures(), so several calls between two frames cost one rebuild. A
 * successful rebuild ends in SetAlignment(), which places the text by its fresh size. For sliding,
 * SetAnimation() has to come before ShowFor(): it notes both ends of the path, which AnimateTask()
 * then walks in small steps.
 */
#include "components/Tlabel.h"

#include <algorithm>
#include <cstdlib>

#include "components/ComponentTasks.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TtthMember.h"

namespace {

// A texture of surface with the label's alpha; the surface is freed.
SDL_Texture* TextureOf(SDL_Renderer* renderer, SDL_Surface* surface, int alpha) {
    // A null surface is accepted, so the result of a TTF render call can be passed in unchecked.
    if (!surface) return nullptr;
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    // The texture has its own copy of the pixels, so the surface goes even when no texture could
    // be made.
    SDL_FreeSurface(surface);
    if (texture) SDL_SetTextureAlphaMod(texture, static_cast<Uint8>(alpha));
    return texture;
}

void DropTexture(SDL_Texture*& texture) {
    if (texture) SDL_DestroyTexture(texture);
    texture = nullptr;
}

}  // namespace

Tlabel::Tlabel(SDL_Renderer* pRenderer, int x, int y, int width, int height, const std::string& defaultText,
               TTF_Font* pFont, SDL_Color fontColor, const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName),
      mText(defaultText),
      mNewText(defaultText),
      mLabelRect{x, y, width, height},
      mpFont(pFont),
      mColor(fontColor) {}

Tlabel::~Tlabel() {
    // The slide task and the delayed Hide hold a pointer to this label, so they go first.
    components::RemoveOwnTimedTasks(this);
    DropTexture(mpTargetTexture);
    DropTexture(mpShadowTexture);
}

void Tlabel::SetText(const std::string& newText) {
    // Compared with the pending text, not the drawn one: with "A" on screen, setting "B" and then
    // "A" before the next draw leaves both texts equal and nothing is rebuilt.
    if (newText == mNewText) return;
    mNewText = newText;
    MarkChanged();
}

void Tlabel::SetFont(TTF_Font* font) {
    if (font == mpFont) return;
    mpFont = font;
    // The text stays the same, so this flag is what makes updateCachedTextures() rebuild.
    mSomethingChanged = true;
    MarkChanged();
}

void Tlabel::SetColor(SDL_Color color) {
    if (color.r == mColor.r && color.g == mColor.g && color.b == mColor.b && color.a == mColor.a) return;
    mColor = color;
    mSomethingChanged = true;
    MarkChanged();
}

void Tlabel::SetShadow(bool shadow, int offset, SDL_Color color) {
    mDrawShadow = shadow;
    mShadowOffset = offset;
    mShadowColor = color;
    mSomethingChanged = true;
    MarkChanged();
}

void Tlabel::SplitText(bool split) {
    if (split == mSplitText) return;
    mSplitText = split;
    mSomethingChanged = true;
    MarkChanged();
}

// Places the text, at its last rendered size, inside the label's box. With a box at x 100, 200
// wide, and a text 60 wide, the centre column gives 100 + 100 - 30 = 170 and the right one 100 +
// 200 - 60 = 240. A text wider than the box sticks out: 260 wide and centred, it starts at 70.
void Tlabel::SetAlignment(TAlignment align) {
    const int bx = mLabelRect.x, by = mLabelRect.y, bw = mLabelRect.w, bh = mLabelRect.h;
    const int tw = mSrcRect.w, th = mSrcRect.h;
    int x = bx, y = by;
    switch (AlignColumn(align)) {
        case 1:
            x = bx + bw / 2 - tw / 2;
            break;
        case 2:
            x = bx + bw - tw;
            break;
        default:
            break;
    }
    switch (AlignRow(align)) {
        case 1:
            y = by + bh / 2 - th / 2;
            break;
        case 2:
            y = by + bh - th;
            break;
        default:
            break;
    }
    setX(x);
    setY(y);
    // The render methods pass mAlign itself and so ask for no further rebuild. A new alignment
    // needs one, because the two lines are aligned to each other inside the texture.
    if (align != mAlign) {
        mSomethingChanged = true;
        MarkChanged();
    }
    mAlign = align;
}

void Tlabel::updateCachedTextures() {
    if (!mSomethingChanged && mText == mNewText) return;
    // The change that asked for the rebuild was marked when it was made.
    TQuietChanges quiet;
    mText = mNewText;
    mSomethingChanged = false;
    // The request is already taken as done, so a label without a font does not retry at each
    // frame; SetFont() raises the flag again.
    if (!mpFont) return;
    if (mText.empty()) {
        DropTexture(mpTargetTexture);
        DropTexture(mpShadowTexture);
        if (mpLabelChangedListener) mpLabelChangedListener->LabelChanged(mpTargetTexture);
        return;
    }
    // A line break always gives two lines (SDL_ttf would draw it as a box);
    // with SplitText on, so does the first blank.
    const size_t newline = mText.find('\n');
    // The line break goes first: "HOT 7\nCOLD" becomes "HOT 7" and "COLD" even with mSplitText on.
    const size_t blank = mText.find(' ');
    if (newline != std::string::npos)
        RenderTwoLines(mText.substr(0, newline), mText.substr(newline + 1));
    else if (mSplitText && blank != std::string::npos)
        RenderTwoLines(mText.substr(0, blank), mText.substr(blank + 1));
    else
        RenderOneLine();
}

void Tlabel::RenderOneLine() {
    SDL_Renderer* renderer = GetRenderer();
    DropTexture(mpTargetTexture);
    DropTexture(mpShadowTexture);
    SDL_Surface* surface = TTF_RenderUTF8_Blended(mpFont, mText.c_str(), mColor);
    if (!surface) return;  // shows nothing until the next change
    mSrcRect = {0, 0, surface->w, surface->h};
    mpTargetTexture = TextureOf(renderer, surface, mAlpha);
    // Same text and font as above, so mSrcRect fits both textures.
    mpShadowTexture = TextureOf(renderer, TTF_RenderUTF8_Blended(mpFont, mText.c_str(), mShadowColor), mAlpha);
    mDestRect.w = mSrcRect.w;
    mDestRect.h = mSrcRect.h;
    SetAlignment(mAlign);
}

void Tlabel::RenderTwoLines(const std::string& line1, const std::string& line2) {
    SDL_Renderer* renderer = GetRenderer();
    DropTexture(mpTargetTexture);
    DropTexture(mpShadowTexture);
    // SDL_ttf gives no surface for an empty line ("HOT "): nothing is shown.
    SDL_Surface* s1 = TTF_RenderUTF8_Blended(mpFont, line1.c_str(), mColor);
    SDL_Surface* s2 = TTF_RenderUTF8_Blended(mpFont, line2.c_str(), mColor);
    if (!s1 || !s2) {
        if (s1) SDL_FreeSurface(s1);
        if (s2) SDL_FreeSurface(s2);
        return;
    }
    // The sizes are read now because TextureOf() frees the surfaces.
    const int w1 = s1->w, h1 = s1->h, w2 = s2->clip_rect.w, h2 = s2->clip_rect.h;
    SDL_Texture* t1 = TextureOf(renderer, s1, mAlpha);
    SDL_Texture* t2 = TextureOf(renderer, s2, mAlpha);
    // Lines of 80x20 and 50x20 give a layer of 80x40; centred, the second one lands at x (80 - 50)
    // / 2 = 15, y 20.
    const int W = std::max(w1, w2), H = h1 + h2;
    mpTargetTexture = velk_sdl2::TAppGuiModule::CreateLayer(nullptr, W, H, 1, 0, 0, 0, 32);
    if (mpTargetTexture && t1 && t2) {
        SDL_SetTextureAlphaMod(mpTargetTexture, static_cast<Uint8>(mAlpha));
        auto placed = [this, W](int wi) {
            switch (AlignColumn(mAlign)) {
                case 1:
                    return (W - wi) / 2;
                case 2:
                    return W - wi;
                default:
                    return 0;
            }
        };
        // This runs inside draw(), whose caller may be drawing into a texture of its own, so the
        // former target is put back afterwards.
        SDL_Texture* previous = SDL_GetRenderTarget(renderer);
        SDL_SetRenderTarget(renderer, mpTargetTexture);
        const SDL_Rect d1{placed(w1), 0, w1, h1};
        const SDL_Rect d2{placed(w2), h1, w2, h2};
        SDL_RenderCopy(renderer, t1, nullptr, &d1);
        SDL_RenderCopy(renderer, t2, nullptr, &d2);
        SDL_SetRenderTarget(renderer, previous);
    } else {
        DropTexture(mpTargetTexture);
    }
    DropTexture(t1);
    DropTexture(t2);
    if (!mpTargetTexture) return;
    mSrcRect = {0, 0, W, H};
    mDestRect.w = W;
    mDestRect.h = H;
    SetAlignment(mAlign);
}

void Tlabel::draw() {
    updateCachedTextures();
    if (mDrawShadow && mpShadowTexture) {
        SDL_Rect r = mDestRect;
        if (mpParent) {
            r.x = mpParent->getX() + mOrigPosX;
            r.y = mpParent->getY() + mOrigPosY;
        }
        r.x += mShadowOffset;
        // The shadow falls downwards for either sign: an offset of -3 moves it 3 to the left and 3
        // down.
        r.y += std::abs(mShadowOffset);
        // Set at each draw, so a changed mAlpha reaches the shadow without a rebuild.
        SDL_SetTextureAlphaMod(mpShadowTexture, static_cast<Uint8>(mAlpha));
        if (mAngle < 0)
            SDL_RenderCopy(GetRenderer(), mpShadowTexture, &mSrcRect, &r);
        else
            SDL_RenderCopyEx(GetRenderer(), mpShadowTexture, &mSrcRect, &r, mAngle, nullptr, SDL_FLIP_NONE);
    }
    TGuiComponent::draw();
}

// ---- Slide ----

void Tlabel::SetAnimation(TAnimationDirection direction) {
    mAnimationEnabled = true;
    mDirection = direction;
    // The place the label has at this call becomes the resting end of the slide, so position it
    // first.
    mAnimationDestRect = mDestRect;
    mAnimationStartRect = components::SlideStart(mDestRect, direction);
    setX(mAnimationStartRect.x);
    setY(mAnimationStartRect.y);
}

void Tlabel::EnableSlideTask() {
    velk_sdl2::TApplication* app = velk_sdl2::pApp.load();
    // One endless task serves every slide: it is made on first use, disabled by AnimateTask() on
    // arrival and enabled again here.
    if (pAniTask) {
        pAniTask->Enable();
        return;
    }
    if (!app) return;
    pAniTask = app->AddTimedTask(
        new velk_sdl2::TtthMember<Tlabel, void>(this, &Tlabel::AnimateTask, 30, velk_sdl2::TTimedTaskHandler::ENDLESS,
                                                "Tlabel::AnimateTask, 30"),
        velk_sdl2::TASK_NORMAL);
}

void Tlabel::ShowFor(Uint32 time) {
    // A call on a visible label changes nothing, not even the time it has left.
    if (mVisible) return;
    if (velk_sdl2::TApplication* app = velk_sdl2::pApp.load()) app->DeferToDraw([this] { onShow(); }, false);
    _setVisible(true);
    // Without an animation, or with time 0, no hiding is planned and the label stays until Hide()
    // is called.
    if (mAnimationEnabled && time >= 1) {
        mTimeUntilHide = time;
        setX(mAnimationStartRect.x);
        setY(mAnimationStartRect.y);
        mIsShowing = true;
        EnableSlideTask();
    }
}

void Tlabel::Hide() {
    if (!mAnimationEnabled) {
        TGuiComponent::Hide();
        return;
    }
    onHide();
    // The way out starts at the resting place, even when Hide() comes halfway through the slide
    // in. The label stays visible until AnimateTask() has brought it back to the start.
    setX(mAnimationDestRect.x);
    setY(mAnimationDestRect.y);
    mIsShowing = false;
    EnableSlideTask();
}

void Tlabel::AnimateTask() {
    constexpr int kStep = 2;
    const SDL_Rect& goal = mIsShowing ? mAnimationDestRect : mAnimationStartRect;
    // The step is clamped to the goal: from 7 to 10 it goes 9, 10 and not 11. Without that, the
    // test for arrival below could miss the goal by one and the label would swing around it.
    auto toward = [](int from, int to) { return from < to ? std::min(from + kStep, to) : std::max(from - kStep, to); };
    const bool horizontal = mDirection == LEFT || mDirection == RIGHT;
    int x = mOrigPosX, y = mOrigPosY;
    if (!mpParent) {
        x = mDestRect.x;
        y = mDestRect.y;
    }
    if (horizontal)
        x = toward(x, goal.x);
    else
        y = toward(y, goal.y);
    setX(x);
    setY(y);
    if ((horizontal ? x != goal.x : y != goal.y)) return;
    if (pAniTask) pAniTask->Disable();
    // The time to hide counts from here, the end of the slide in, not from ShowFor().
    if (mIsShowing) {
        velk_sdl2::TApplication* app = velk_sdl2::pApp.load();
        if (app)
            app->AddTimedTask(new velk_sdl2::TtthMember<Tlabel, void>(
                                  this, &Tlabel::Hide, mTimeUntilHide, velk_sdl2::TTimedTaskHandler::EXECUTE_ONCE,
                                  "Tlabel::Hide, " + std::to_string(mTimeUntilHide)),
                              velk_sdl2::TASK_NORMAL);
    } else {
        _setVisible(false);
    }
}
