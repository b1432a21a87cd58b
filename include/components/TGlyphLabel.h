#pragma once
// A text in a bitmap font, rendered into the component texture when it
// changes and placed in the box by an alignment, optionally shrunk to fit.
//
// Threads: construction (which may load the font), rendering and drawing run
// on the draw thread; setters only store values. No lock.

#include <memory>
#include <string>

#include "common/TBitmapFont.h"
#include "components/TAlignment.h"
#include "velk-sdl2/TGuiComponent.h"

class TGlyphLabel : public TGuiComponent {
public:
    // The font is the registered one named bitmapFontXML, or else loaded from
    // bitmapFontXML + ".fnt" (a font that does not register is the label's).
    TGlyphLabel(SDL_Renderer* pRenderer, int x, int y, int width, int height, const std::string& defaultText,
                const std::string& bitmapFontXML, const std::string& ComponentName);
    ~TGlyphLabel() override;

    // The same text again is no change. On the draw thread an upright label
    // drawn before makes its new picture at once and marks only the places
    // of the old and the new one.
    void SetText(const std::string& newText);
    const std::string& GetText() const { return mNewText; }
    // The Unicode code point of the index-th character (not byte) of the
    // text, read as the font reads it; -1 past the end, for a negative index
    // and for a byte that starts no valid UTF-8 sequence.
    int GetCharCode(int index) const;
    void SetAlignment(TAlignment align);
    // Shrink-only fitting on, auto-size off; the flag is not consulted.
    void SetResizeOnlyDown(bool flag);
    void SetResize(bool resize) {
        mResize = resize;
        MarkChanged();
    }
    void SetOffset(int x, int y);
    void SetRotation(double angle) { setAngle(angle); }
    void SetAutosize(bool autosizeX, bool autosizeY);
    void SetResizeFactor(float factorX, float factorY);
    // The registered font of that name (null when none); loads nothing.
    void SetFont(const std::string& fontName);
    TBitmapFont* Font() const { return mFont; }
    // The size of the rendered text (0 before a render).
    int TextureWidth() const { return mTextureW; }
    int TextureHeight() const { return mTextureH; }

    // Re-renders when the text or alignment changed or no texture exists.
    void UpdateCachedTextures();
    void draw() override;

private:
    // Where draw puts the rendered text, its parent standing at (parentX,
    // parentY); empty when it draws nothing.
    SDL_Rect PictureRect(int parentX, int parentY) const;

    std::string mText;
    std::string mNewText;
    TBitmapFont* mFont = nullptr;  // registered fonts: not owned
    TBitmapFont::TTextShare mTextShare;  // the text texture's share of its font's total
    TAlignment mAlign = CENTER_CENTER;
    int mDrawXOfset = 0, mDrawYOfset = 0;
    bool mResize = false;
    bool mResizeOnlyDown = false;
    bool mSomethingChanged = true;
    float mResizeFactorX = 1.0f, mResizeFactorY = 1.0f;
    bool mAutosizeX = false, mAutosizeY = false;
    int mTextureW = 0, mTextureH = 0;
    std::unique_ptr<TBitmapFont> mOwnFont;  // a font this label made that did not register
    // The last draw: whether there was one, the parent's place it used and
    // where the picture went (empty: nothing drawn).
    bool mDrawn = false;
    SDL_Point mDrawnParent{0, 0};
    SDL_Rect mDrawnRect{0, 0, 0, 0};
};

// '0'-'9' to 0-9, 'A'-'Z' to 10-35, anything else to c - 87 ('a'-'f' 10-15).
int hexCharToInt(char c);
