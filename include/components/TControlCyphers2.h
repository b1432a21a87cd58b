#pragma once
// A number shown as a row of rolling digits with thousands dots, a decimal
// comma, a prefix or suffix picture, gaps, a multiplier and optional leading
// zeros. A new value is shown at once or reached by rolling upwards; every
// frame the number is composed into one texture drawn in the rectangle.
//
// A display without a usable digit strip shows nothing and rolls nothing.
// Draw thread only; no lock.

#include <string>
#include <vector>

#include "components/TAlignment.h"
#include "components/TCypher.h"
#include "velk-sdl2/TGuiComponent.h"

class TControlCyphers2 : public TGuiComponent {
public:
    TControlCyphers2(SDL_Renderer* pRenderer, int x, int y, int w, int h, int cyphersCount,
                     const std::string& NumbersFilename, const std::string& DotFilename,
                     const std::string& CommaFilename, const std::string& ComponentName);
    ~TControlCyphers2() override;

    void SetValue(double Number, bool UpdateTarget);
    // Rolls towards targetNumber (jumping to 500 below it first when further
    // away). Always 0.
    int SetValueAnimate(double targetNumber);
    void SetDecimalPlaces(int DecimalPlaces) { mDecimalPlaces = DecimalPlaces; }
    void ShowLeadingZeros(bool show) { mShowLeadingZeros = show; }
    void SetAlignment(TAlignment align) { mAlign = align; }
    void SetResize(bool resize) { mResize = resize; }
    void SetGaps(int gap_hole_numbers, int gap_decimals);
    void SetMultiplier(double multiplier);
    // Pictures stay the caller's.
    void SetPrefix(SDL_Texture* prefix);
    void SetSuffix(SDL_Texture* suffix);
    // Built from text in a bitmap font (ImageDir + font name); draw thread.
    void SetPrefix(const std::string& prefix, const std::string& glyphFontXML);
    void SetSuffix(const std::string& suffix, const std::string& glyphFontXML);

    int GetTargetNumber() const { return static_cast<int>(mTargetNumber); }
    int GetDisplayedNumberNotMultiplied() const;
    SDL_Rect GetCyphersRect() const;

    // One frame of rolling (also run by drawLogic).
    void AdvanceFrames();
    // Rolls one frame and marks the display changed when what it shows
    // (digits, separators, prefix, suffix, placement) differs from the last
    // pass.
    void drawLogic() override;
    void draw() override;

    // ---- Read-outs for the display's owner and tests ----
    long GetDisplayedNumber() const { return mDisplayedNumber; }
    double GetMultiplier() const { return mMultiplier; }
    int GetDecimalPlaces() const { return mDecimalPlaces; }
    size_t GetCypherCount() const { return CypherList.size(); }
    SDL_Texture* GetComposedTexture() const { return mTargetTexture; }
    SDL_Texture* GetPrefix() const { return mpPrefix; }
    SDL_Texture* GetSuffix() const { return mpSuffix; }

private:
    // Divides the multiplier when value has more digits than the display;
    // returns the power of ten it was divided by (1 when it fits).
    long ApplyDigitCount(double value);
    // Shows v on the digits at once, from the last digit.
    void SetDigits(long v);
    // The number the digits show now.
    long DigitsShown() const;
    void PrepareTargetTexture();
    // A texture of text in the glyph font (owned by the caller); null when
    // nothing could be built.
    SDL_Texture* BuildTextPicture(const std::string& text, int width, const std::string& name);
    void ReleasePrefix();
    void ReleaseSuffix();
    // A digest of everything draw shows.
    size_t ShownState() const;
    // Horizontal and vertical place of the composed number in rect.
    SDL_Rect Place(const SDL_Rect& rect) const;
    // Where draw puts the composed number: fitted first when it shrinks to fit.
    SDL_Rect ShownRect();

    std::vector<TCypher*> CypherList;  // children, owned through the child list
    std::string mCyphreImageFileName;
    // ---- Draw thread only ----
    SDL_Texture* mTargetTexture = nullptr;  // owned, kept while its size holds
    SDL_Texture* mScratch = nullptr;        // owned, the number before trimming; kept while its size holds
    size_t mComposedState = 0;              // ShownState of the composed texture
    bool mComposed = false;                 // mTargetTexture holds mComposedState
    SDL_Texture* mDotTexture = nullptr;     // owned
    SDL_Texture* mCommaTexture = nullptr;   // owned
    SDL_Texture* mpPrefix = nullptr;        // owned when built from text (mPrefixText not empty)
    SDL_Texture* mpSuffix = nullptr;        // owned when built from text (mSuffixText not empty)
    std::string mPrefixText, mSuffixText;
    std::string mGlyphFont;
    int mCypherWidth = 0, mCypherHeight = 0;
    int mDotWidth = 0, mDotHeight = 0, mCommaWidth = 0, mCommaHeight = 0;
    int mNumberCount = 0;
    int mDecimalPlaces = 0;
    double mMultiplier = 1.0;
    int mCyphersGap = 0, mCyphersGapDecimals = 0;
    long mTargetNumber = -1;
    long mDisplayedNumber = -1;
    int mCyphersRndSpeed = -1;
    bool mResize = false;
    bool mShowLeadingZeros = false;
    TAlignment mAlign = CENTER_CENTER;
    int mPrevX, mPrevY;
    int mTargetW = 0, mTargetH = 0;
    bool mReportedSize = false;  // the bad-size line is logged once
    size_t mShownState = 0;  // draw thread
    SDL_Rect mDrawnRect{0, 0, 0, 0};  // where draw last put the number; draw thread
};
