#pragma once
// A bitmap font: glyph rectangles on one page image, described by an XML
// ".fnt" file, and a process-wide registry of loaded fonts by name.
//
// Threads: loading and rendering make textures, so both run on the draw
// thread; the registry is touched only there (no lock). CleanupBitmapFonts
// is the application's bitmap-font cleanup hook: it runs on the draw thread
// before the renderer goes.
//
// Ownership: the registry owns registered fonts. A font that did not register
// (bad file, or a second font of an already registered XML path) belongs to
// whoever made it. A font that took over a registered font's page and glyphs
// owns neither.

#include <SDL_render.h>

#include <memory>
#include <string>
#include <vector>

#include "components/TAlignment.h"
#include "velk-sdl2/MyUtilsImage.h"

class TBitmapFont {
public:
    struct TGlyph {
        struct TKerning {
            int second_id = 0;
            int amount = 0;
        };
        int id = 0;
        int x = 0, y = 0, width = 0, height = 0;
        int xoffset = 0, yoffset = 0;
        int xadvance = 0;
        std::vector<TKerning> kernings;
    };

    // A text's share of its font's total: counted from RenderText until it
    // is released (or destroyed) with the text's texture. The count is
    // shared, so a holder that outlives its font gives back harmlessly.
    // Draw thread only.
    class TTextShare {
    public:
        TTextShare() = default;
        ~TTextShare() { Release(); }
        TTextShare(const TTextShare&) = delete;
        TTextShare& operator=(const TTextShare&) = delete;
        void Release() {
            if (mTotal) *mTotal -= mPixels;
            mTotal.reset();
            mPixels = 0;
        }

    private:
        friend class TBitmapFont;
        std::shared_ptr<long long> mTotal;
        long long mPixels = 0;
    };

    // Loads XMLfilename and registers the font when that succeeds. Bad input
    // is logged and leaves an empty, unregistered font.
    TBitmapFont(SDL_Renderer* renderer, const std::string& name, const std::string& XMLfilename);
    ~TBitmapFont();
    TBitmapFont(const TBitmapFont&) = delete;
    TBitmapFont& operator=(const TBitmapFont&) = delete;

    // The first glyph with that id; null when none.
    TGlyph* FindGlyph(int charCode) const;
    // A new texture (owned by the caller) with the text laid out line by line,
    // each line placed by the alignment's column; null for an empty text or a
    // text too large to lay out. The outs (either may be null) get its size.
    // With a share (released first), the text counts against the font's
    // total until the share is released, and is not laid out past it.
    SDL_Texture* RenderText(SDL_Renderer* renderer, const std::string& text, int* outWidth, int* outHeight,
                            TAlignment align, TTextShare* share = nullptr);

    SDL_Texture* GlyphTexture() const { return mpGlyphTexture; }
    const std::string& Name() const { return mName; }
    SDL_Color BackgroundColor() const { return mBackgroundColor; }
    int PaddingTop() const { return mPaddingTop; }
    int PaddingLeft() const { return mPaddingLeft; }
    int PaddingBottom() const { return mPaddingBottom; }
    int PaddingRight() const { return mPaddingRight; }
    int LineHeight() const { return mLineHeight; }
    int Baseline() const { return mBase; }
    int MaxGlyphWidth() const { return mMaxWidth; }
    int MaxGlyphHeight() const { return mMaxHeight; }
    size_t GlyphCount() const { return mGlyphChars.size(); }
    // True while the registry holds this font.
    bool IsRegistered() const;

    // The first registered font of exactly that name; null when none.
    static TBitmapFont* FindBitmapFont(const std::string& name);
    // Deletes every registered font and empties the registry.
    static void CleanupBitmapFonts();

    // The characters of a UTF-8 text as the font reads them, one code point
    // each; a byte that starts no valid sequence is one character, -1.
    static std::vector<int> CodePoints(const std::string& text);

    // Widest or tallest text RenderText lays out, in pixels. A text is made
    // on the draw thread, so it is bounded to what a moment there makes: at
    // most kMaxTextPixels and the picture budget (MyUtils::ImageLimits), its
    // glyphs copying no more than twice that; the texts a font's labels keep
    // stay within the budget in all.
    static constexpr int kMaxTextureSide = 16384;
    static constexpr long long kMaxTextPixels = MyUtils::kMaxDrawnPixels;

private:
    // False (after a log line) when the file cannot be used; the font then
    // holds nothing.
    bool Load(SDL_Renderer* renderer);
    bool ShareRegistered();
    void FreeOwned();

    std::vector<TGlyph*> mGlyphChars;
    SDL_Texture* mpGlyphTexture = nullptr;
    std::string mName;
    std::string mXML;
    int mMaxHeight = 0, mMaxWidth = 0;
    int mBase = 0;
    int mLineHeight = 0;
    int mPaddingTop = 0, mPaddingBottom = 0, mPaddingLeft = 0, mPaddingRight = 0;
    SDL_Color mBackgroundColor{0, 0, 0, 255};
    bool mOwnsResources = true;  // false for a font sharing a registered one's
    // The texts' pixels kept by their holders (TTextShare), draw thread only.
    std::shared_ptr<long long> mTextPixels = std::make_shared<long long>(0);
    unsigned mReported = 0;  // each reason a text is not drawn is logged once

    static std::vector<TBitmapFont*> BitmapFonts;  // draw thread only
};
