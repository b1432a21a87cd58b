/*
 * Keeps a row or column of the latest numbers, newest first, and paints them into one texture. The
 * constructor fixes the place of each slot; afterwards only text, tag, colour picture and offset
 * move between slots. AddNumber, ReverseOrder and EnableTagLabel end in UpdateGraphics, which
 * repaints the whole texture using the labels as brushes, and draw merely copies the result to the
 * screen.
 */
#include "components/TNumberBar.h"

#include "common/Roulette.h"

#include "velk-sdl2/MyUtilsImage.h"

TNumberBar::TNumberBar(SDL_Renderer* pRenderer, int x, int y, int w, int h, int Count, int NormalGap, int FirstGap,
                       int NormalBtnW, int NormalBtnH, int FirstBtnW, int FirstBtnH, bool Vertical,
                       const std::string& XMLFilename, const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, w, h, ComponentName),
      mVertical(Vertical),
      mNumbersToDraw(Count),
      mTargetWidth(w),
      mTargetHeight(h) {
    mAlpha = 255;
    const int BW = static_cast<Sint16>(w), BH = static_cast<Sint16>(h);
    for (int i = 0; i < Count; ++i) {
        TButton b;
        if (i == 0) {
            b.w = FirstBtnW, b.h = FirstBtnH;
            if (Vertical)
                b.x = (BW - FirstBtnW) >> 1;
            else
                b.y = (BH - FirstBtnH) >> 1;
        } else {
            b.w = NormalBtnW, b.h = NormalBtnH;
            if (Vertical) {
                b.x = (BW - NormalBtnW) >> 1;
                // The first slot has its own size and gap, and the rest follow at an even pitch.
                // With a first height of 40, a first gap of 10, a normal height of 30 and a normal
                // gap of 5, slot 1 starts at 50 and slot 2 at 85.
                b.y = FirstBtnH + FirstGap + (i - 1) * (NormalBtnH + NormalGap);
            } else {
                b.y = (BH - NormalBtnH) >> 1;
                b.x = FirstBtnW + FirstGap + (i - 1) * (NormalBtnW + NormalGap);
            }
        }
        mButtons.push_back(b);
    }
    mpLabel = std::make_unique<TGlyphLabel>(pRenderer, 0, 0, NormalBtnW, NormalBtnH, "",
                                            MyUtils::ImageDir() + XMLFilename, "TNumberBar::mpLabel");
    mpLabel->SetAlignment(CENTER_CENTER);
    MakeTarget(w, h);
}

TNumberBar::~TNumberBar() {
    mpLabel.reset();
    mpTagLabel.reset();
    if (mpTargetTexture) SDL_DestroyTexture(mpTargetTexture);
    mpTargetTexture = nullptr;
}

// Replaces the texture and loses what was painted on it, so a repaint has to follow. A size that
// is not positive leaves it null, and then UpdateGraphics and draw do nothing.
void TNumberBar::MakeTarget(int w, int h) {
    if (mpTargetTexture) SDL_DestroyTexture(mpTargetTexture);
    mpTargetTexture = nullptr;
    if (w > 0 && h > 0)
        mpTargetTexture = SDL_CreateTexture(GetRenderer(), SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, w, h);
}

void TNumberBar::EnableTagLabel(const std::string& XMLFilename, TBarAlignment align) {
    if (mButtons.empty()) return;
    mTagAlign = align;
    mpTagLabel = std::make_unique<TGlyphLabel>(GetRenderer(), 0, 0, mButtons[0].w, mButtons[0].h, "",
                                               MyUtils::ImageDir() + XMLFilename, "TNumberBar::mpTagLabel");
    mpTagLabel->SetAlignment(CENTER_CENTER);
    const int w = mDestRect.w, h = mDestRect.h;
    // Tags need a second column or row beside the numbers, so the texture doubles on that axis: a
    // 60x400 bar with LEFT gets 120x400. An alignment outside these four leaves the bar without a
    // picture.
    if (align == LEFT || align == RIGHT)
        MakeTarget(2 * w, h);
    else if (align == TOP || align == BOTTOM)
        MakeTarget(w, 2 * h);
    else
        MakeTarget(0, 0);
    UpdateGraphics();
}

int TNumberBar::GetColorFromNumber(int Number) {
    switch (roulette::Colour(Number)) {
        case roulette::TColour::Green:
            return 1;
        case roulette::TColour::Black:
            return 2;
        case roulette::TColour::Red:
            return 3;
        default:
            return 0;
    }
}

// Picks the slot's background and its sideways shift. With mOffsetInPix at 4, black moves by -4,
// red by 4 and green stays in line. The large pictures are meant for the first slot.
void TNumberBar::Colour(TButton& button, int number, bool large) const {
    switch (GetColorFromNumber(number)) {
        case 1:
            button.texture = large ? mGreenImageL : mGreenImage;
            button.offset = 0;
            break;
        case 2:
            button.texture = large ? mBlackImageL : mBlackImage;
            button.offset = -mOffsetInPix;
            break;
        case 3:
            button.texture = large ? mRedImageL : mRedImage;
            button.offset = mOffsetInPix;
            break;
        default:
            button.texture = nullptr;
            break;
    }
}

int TNumberBar::AddNumber(int Number, int Tag) {
    // With no slots, size() - 1 below would wrap round to a huge index.
    if (mButtons.empty()) return 0;
    // Runs from the tail so that each slot is read before it is overwritten: adding 8 to 5, 17, 32
    // gives 8, 5, 17, and the oldest drops out. The colour is worked out again because a number
    // leaving slot 0 needs the small picture. An empty text counts as 0 here, but UpdateGraphics
    // skips such slots.
    for (size_t i = mButtons.size() - 1; i >= 1; --i) {
        mButtons[i].tag = mButtons[i - 1].tag;
        mButtons[i].text = mButtons[i - 1].text;
        Colour(mButtons[i], std::atoi(mButtons[i].text.c_str()), false);
    }
    mButtons[0].tag = Tag;
    mButtons[0].text = std::to_string(Number);
    Colour(mButtons[0], Number, true);
    UpdateGraphics();
    return 0;
}

void TNumberBar::ClearAll() {
    // The picture stays until the next push: nothing on the screen changes.
    for (TButton& b : mButtons) {
        b.offset = 0;
        b.tag = 0;
        b.text.clear();
        b.texture = nullptr;
    }
}

// Swaps contents only; position and size belong to the slot. With an odd count the middle slot
// stays as it is.
void TNumberBar::ReverseOrder() {
    const size_t n = mButtons.size();
    for (size_t i = 0; i < n / 2; ++i) {
        TButton& a = mButtons[i];
        TButton& b = mButtons[n - 1 - i];
        std::swap(a.text, b.text);
        std::swap(a.tag, b.tag);
        std::swap(a.texture, b.texture);
        std::swap(a.offset, b.offset);
    }
    UpdateGraphics();
}

void TNumberBar::UpdateGraphics() {
    if (!mpTargetTexture) return;
    // A picture of the size drawn before changes only the bar's place; a
    // new size (the tag column added) may reach past it.
    int w = 0, h = 0;
    SDL_QueryTexture(mpTargetTexture, nullptr, nullptr, &w, &h);
    if (w == mTargetWidth && h == mTargetHeight)
        MarkAreaChanged(DrawnRect());
    else
        MarkChanged();
    // The bar's own labels are only its brushes: their changes are this one.
    TQuietChanges quiet;
    SDL_Renderer* renderer = GetRenderer();
    SDL_SetTextureBlendMode(mpTargetTexture, SDL_BLENDMODE_NONE);
    // The caller may be drawing into a target of its own, so the current one is kept and put back
    // at the end.
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, mpTargetTexture);
    SDL_RenderClear(renderer);
    for (size_t i = 0; i < mButtons.size(); ++i) {
        const TButton& b = mButtons[i];
        if (b.text.empty()) continue;
        SDL_Rect r{b.x, b.y, b.w, b.h};
        // For LEFT and TOP the number moves over by its own size to make room for the tag. A slot
        // at x 5, 50 wide, is drawn at 55, and a tag 20 wide is centred in the freed space at 55 -
        // 50 + 15 = 20.
        if (mpTagLabel) {
            if (mTagAlign == LEFT) r.x += r.w;
            if (mTagAlign == TOP) r.y += r.h;
        }
        // The colour shift goes across the bar, x for a vertical one and y for a horizontal one.
        // The first slot stays in line.
        if (i > 0) (mVertical ? r.x : r.y) += b.offset;
        if (b.texture) SDL_RenderCopy(renderer, b.texture, nullptr, &r);
        mpLabel->setDestRect(r);
        // 00 is stored as 37 and translated only for display, so that the colour lookup in
        // AddNumber can still tell it from 0.
        mpLabel->SetText(b.text == "37" ? "00" : b.text);
        mpLabel->draw();
        if (!mpTagLabel) continue;
        mpTagLabel->SetText(std::to_string(b.tag) + "x");
        // The tag label is not drawn itself, and SetText renders at once only for a label that has
        // been drawn, so its texture is brought up to date here. The texture still belongs to the
        // label and must not be destroyed.
        mpTagLabel->UpdateCachedTextures();
        SDL_Texture* tag = mpTagLabel->GetTargetTexture();
        if (!tag) continue;
        int tw = 0, th = 0;
        SDL_QueryTexture(tag, nullptr, nullptr, &tw, &th);
        SDL_Rect t{0, 0, tw, th};
        switch (mTagAlign) {
            case LEFT:
                t.x = r.x - r.w + (r.w - tw) / 2, t.y = r.y + (r.h - th) / 2;
                break;
            case RIGHT:
                t.x = r.x + r.w + (r.w - tw) / 2, t.y = r.y + (r.h - th) / 2;
                break;
            case TOP:
                t.x = r.x + (r.w - tw) / 2, t.y = r.y - r.h + (r.h - th) / 2;
                break;
            case BOTTOM:
                t.x = r.x + (r.w - tw) / 2, t.y = r.y + r.h + (r.h - th) / 2;
                break;
        }
        SDL_RenderCopy(renderer, tag, nullptr, &t);
    }
    SDL_SetRenderTarget(renderer, previous);
    SDL_SetTextureBlendMode(mpTargetTexture, SDL_BLENDMODE_BLEND);
    // Remembers the painted size, which the next repaint compares to decide how much of the screen
    // to report as changed.
    SDL_QueryTexture(mpTargetTexture, nullptr, nullptr, &mTargetWidth, &mTargetHeight);
}

void TNumberBar::draw() {
    if (!mpTargetTexture) return;
    // Alpha is applied at copy time, so fading the bar needs no repaint.
    SDL_SetTextureAlphaMod(mpTargetTexture, static_cast<Uint8>(mAlpha));
    const SDL_Rect r = DrawnRect();
    SDL_RenderCopy(GetRenderer(), mpTargetTexture, nullptr, &r);
}
