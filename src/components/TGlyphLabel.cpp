/*
 * Draws a line of bitmap-font text from a texture that is rendered again only when the text or a
 * setting behind it changes. SetText stores the wanted string in mNewText, UpdateCachedTextures
 * turns it into a texture and copies it to mText, and PictureRect works out where that texture
 * lands. draw remembers the parent position and rectangle it used, so that a later SetText can
 * report just the changed area instead of the whole component.
 */
#include "components/TGlyphLabel.h"

#include <algorithm>
#include <cmath>

#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TApplication.h"

TGlyphLabel::TGlyphLabel(SDL_Renderer* pRenderer, int x, int y, int width, int height, const std::string& defaultText,
                         const std::string& bitmapFontXML, const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName) {
    mFont = TBitmapFont::FindBitmapFont(bitmapFontXML);
    // A font missing from the registry is built here. If it registers itself, the registry keeps
    // it; if not, mOwnFont does. mFont is a plain pointer in both cases.
    if (!mFont) {
        auto font = std::make_unique<TBitmapFont>(GetRenderer(), bitmapFontXML, bitmapFontXML + ".fnt");
        mFont = font.get();
        if (!font->IsRegistered())
            mOwnFont = std::move(font);
        else
            font.release();  // the registry owns it now
    }
    SetText(defaultText);
}

TGlyphLabel::~TGlyphLabel() {
    if (mpTargetTexture) SDL_DestroyTexture(mpTargetTexture);
    mpTargetTexture = nullptr;
    mTextShare.Release();
}

void TGlyphLabel::SetAlignment(TAlignment align) {
    mAlign = align;
    mSomethingChanged = true;
    MarkChanged();
}

// Shrinking to the box needs autosize off, because autosize sets the box to the texture's size and
// would leave nothing to shrink.
void TGlyphLabel::SetResizeOnlyDown(bool) {
    mResize = true;
    mResizeOnlyDown = true;
    mAutosizeX = mAutosizeY = false;
    MarkChanged();
}

void TGlyphLabel::SetOffset(int x, int y) {
    mDrawXOfset = x;
    mDrawYOfset = y;
    MarkChanged();
}

void TGlyphLabel::SetAutosize(bool autosizeX, bool autosizeY) {
    mAutosizeX = autosizeX;
    mAutosizeY = autosizeY;
    MarkChanged();
}

void TGlyphLabel::SetResizeFactor(float factorX, float factorY) {
    mResizeFactorX = factorX;
    mResizeFactorY = factorY;
    MarkChanged();
}

void TGlyphLabel::SetFont(const std::string& fontName) {
    // Unlike the constructor, this builds no font: an unknown name leaves mFont null and the label
    // draws nothing.
    mFont = TBitmapFont::FindBitmapFont(fontName);
    mSomethingChanged = true;
    MarkChanged();
}

void TGlyphLabel::UpdateCachedTextures() {
    if (!mSomethingChanged && mText == mNewText && mpTargetTexture) return;
    mText = mNewText;
    if (mpTargetTexture) SDL_DestroyTexture(mpTargetTexture);
    mpTargetTexture = nullptr;
    mTextShare.Release();
    mSomethingChanged = false;
    if (mText.empty() || !mFont) return;
    mpTargetTexture = mFont->RenderText(GetRenderer(), mText, &mTextureW, &mTextureH, mAlign, &mTextShare);
    if (mAutosizeX) mDestRect.w = mTextureW;
    if (mAutosizeY) mDestRect.h = mTextureH;
}

void TGlyphLabel::SetText(const std::string& newText) {
    if (newText == mNewText) return;
    mNewText = newText;
    velk_sdl2::TApplication* app = velk_sdl2::pApp.load();
    // The short way needs a rectangle from an earlier draw, the draw thread for rendering, and an
    // upright picture, since PictureRect does not allow for rotation. In the other cases the text
    // waits for the next draw.
    if (!mDrawn || mAngle > 0 || !mVisible || !app || !app->IsInDrawThread()) {
        MarkChanged();
        return;
    }
    {
        // Made now, so the new picture's place is known before the frame.
        TQuietChanges quiet;
        UpdateCachedTextures();
    }
    SDL_Rect area = PictureRect(mDrawnParent.x, mDrawnParent.y);
    // The old rectangle is included so that a long text replaced by a shorter one is wiped
    // completely.
    SDL_UnionRect(&mDrawnRect, &area, &area);
    MarkAreaChanged(area);
}

SDL_Rect TGlyphLabel::PictureRect(int parentX, int parentY) const {
    if (mText.empty() || !mpTargetTexture || mTextureW <= 0 || mTextureH <= 0) return {0, 0, 0, 0};
    SDL_Rect r = mDestRect;
    if (mpParent) {
        r.x = static_cast<int>(parentX + mOrigPosX * mResizeFactorX);
        r.y = static_cast<int>(parentY + mOrigPosY * mResizeFactorY);
    }
    int bw = r.w, bh = r.h;
    int tw = mTextureW, th = mTextureH;
    if (mResize) {
        // The smaller ratio keeps the whole text inside the box. A 200x40 text in a 100x50 box
        // gets 0.5 and becomes 100x20; centring by row then moves it down by 15.
        double s = std::min(static_cast<double>(bw) / tw, static_cast<double>(bh) / th);
        if (mResizeOnlyDown) s = std::min(s, 1.0);
        tw = static_cast<int>(tw * s);
        th = static_cast<int>(th * s);
    } else {
        // Without shrinking, the box counts as at least the text's size, so centring or right
        // alignment cannot push a longer text left of the box.
        bw = std::max(bw, tw);
        bh = std::max(bh, th);
    }
    const int column = AlignColumn(mAlign), row = AlignRow(mAlign);
    if (column == 1) r.x += (bw - tw) / 2;
    if (column == 2) r.x += bw - tw;
    if (row == 1) r.y += (bh - th) / 2;
    if (row == 2) r.y += bh - th;
    r.x += mDrawXOfset;
    r.y += mDrawYOfset;
    r.w = tw;
    r.h = th;
    if (mResizeFactorX != 1.0f && mResizeFactorY != 1.0f) {
        const int w = static_cast<int>(std::roundf(mResizeFactorX * r.w));
        const int h = static_cast<int>(std::roundf(mResizeFactorY * r.h));
        // Without a parent the label grows around its centre: a width of 100 at 1.5 becomes 150
        // and x moves left by 25. With a parent the position was already scaled above.
        if (!mpParent) {
            r.x -= (w - r.w) / 2;
            r.y -= (h - r.h) / 2;
        }
        r.w = w;
        r.h = h;
    }
    return r;
}

void TGlyphLabel::draw() {
    if (!mVisible) return;
    UpdateCachedTextures();
    mDrawn = true;
    mDrawnParent = mpParent ? SDL_Point{mpParent->getX(), mpParent->getY()} : SDL_Point{0, 0};
    mDrawnRect = PictureRect(mDrawnParent.x, mDrawnParent.y);
    if (SDL_RectEmpty(&mDrawnRect)) return;
    SDL_Renderer* renderer = GetRenderer();
    SDL_SetTextureAlphaMod(mpTargetTexture, static_cast<Uint8>(mAlpha));
    if (mAngle <= 0)
        SDL_RenderCopy(renderer, mpTargetTexture, nullptr, &mDrawnRect);
    else
        SDL_RenderCopyEx(renderer, mpTargetTexture, nullptr, &mDrawnRect, mAngle, nullptr, SDL_FLIP_NONE);
}

int TGlyphLabel::GetCharCode(int index) const {
    if (index < 0) return -1;
    const std::vector<int> codes = TBitmapFont::CodePoints(mNewText);
    return static_cast<std::size_t>(index) < codes.size() ? codes[static_cast<std::size_t>(index)] : -1;
}

// Expects a hex digit and checks nothing: 'A' is 65 - 55 = 10 and 'a' is 97 - 87 = 10, but 'G'
// gives 16.
int hexCharToInt(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 55;
    return c - 87;
}
