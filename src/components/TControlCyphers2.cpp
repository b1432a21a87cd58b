/*
 * Shows a number as a row of digits that roll up to a new value. The value is kept as a whole
 * number, the input times mMultiplier, and mDecimalPlaces only says where the comma goes. SetValue
 * sets the digits at once, while SetValueAnimate sets a target that drawLogic approaches frame by
 * frame. drawLogic hashes what is on show to find out whether to redraw; PrepareTargetTexture
 * composes digits, separators, prefix and suffix into one texture, which draw places and copies. A
 * missing or unusable digit strip leaves the digit list empty, and then no number is composed.
 */
#include "components/TControlCyphers2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/Logger.h"
#include "components/TGlyphLabel.h"
#include "velk-sdl2/MyUtilsFile.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TFlavour.h"
#include "velk-sdl2/logman.h"

namespace {

// Decimal digits of v (1 for 0).
int DigitCount(long v) {
    // Negating as unsigned keeps the most negative long from overflowing. 12345 gives 5, -70 gives
    // 2.
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    int n = 1;
    while (u >= 10) u /= 10, ++n;
    return n;
}

int ReadGap(const char* name, const char* caption, const char* description) {
    velk_sdl2::TApplication* app = velk_sdl2::pApp.load();
    if (!app) return 0;
    velk_sdl2::TAppParam* param = app->GetOrSetParam(name, std::string("0"), caption, description,
                                                     velk_sdl2::PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_GROUP);
    return param ? static_cast<int>(param->AsInteger(0)) : 0;
}

void SizeOf(SDL_Texture* texture, int& w, int& h) {
    w = h = 0;
    if (texture) SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
}

// A render-target RGBA texture with blending; null when it cannot be made.
SDL_Texture* MakeTarget(SDL_Renderer* renderer, int w, int h) {
    if (!renderer || w <= 0 || h <= 0) return nullptr;
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (t) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    return t;
}

void Destroy(SDL_Texture*& texture) {
    if (texture) SDL_DestroyTexture(texture);
    texture = nullptr;
}

// texture made (again) as a w x h render target unless it is one already.
SDL_Texture* Sized(SDL_Texture*& texture, SDL_Renderer* renderer, int w, int h) {
    // The old texture is destroyed before the new one is made, so a failed creation leaves both
    // the variable and the result null.
    int tw = 0, th = 0;
    SizeOf(texture, tw, th);
    if (texture && tw == w && th == h) return texture;
    Destroy(texture);
    texture = MakeTarget(renderer, w, h);
    return texture;
}

}  // namespace

// INT_MIN in mPrevX means that no parent position has been seen yet. Each early return leaves
// CypherList empty.
TControlCyphers2::TControlCyphers2(SDL_Renderer* pRenderer, int x, int y, int w, int h, int cyphersCount,
                                   const std::string& NumbersFilename, const std::string& DotFilename,
                                   const std::string& CommaFilename, const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, w, h, ComponentName),
      mCyphreImageFileName(NumbersFilename),
      mPrevX(INT_MIN),
      mPrevY(INT_MIN) {
    mCyphersGap = ReadGap("J_CYPHERS_GAP_WHOLE_NUMBERS", "Cyphers Gap Whole Numbers",
                          "Razmak med prikazanimi celimi stevilkami (levo od vejice). Pozitivna stevilka poveca "
                          "razmak, negativna stevilka zmanjsa razmak.");
    mCyphersGapDecimals = ReadGap("J_CYPHERS_GAP_DECIMALS", "Cyphers Gap Decimals",
                                  "Razmak med prikazanimi decimalnimi stevilkami (desno od vejice). Pozitivna "
                                  "stevilka poveca razmak, negativna stevilka zmanjsa razmak.");
    if (!MyUtils::FileExists(NumbersFilename, true)) {
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0, "Rolling number %s: digit strip %s not found; nothing is shown",
                                    mName.c_str(), NumbersFilename.c_str());
        return;
    }
    SDL_Renderer* renderer = GetRenderer();
    // One strip for every digit: a display of nine digits must not hold nine
    // copies of the same picture.
    std::shared_ptr<SDL_Texture> strip;
    if (SDL_Texture* loaded = renderer ? MyUtils::LoadTexture(renderer, NumbersFilename) : nullptr)
        strip.reset(loaded, SDL_DestroyTexture);
    int stripW = 0, stripH = 0;
    SizeOf(strip.get(), stripW, stripH);
    mCypherWidth = stripW;
    // The strip holds eleven cells one above the other: 440 pixels give 40 each, and under 11 the
    // division gives 0, which the test below rejects.
    mCypherHeight = stripH / 11;
    if (mCypherWidth <= 0 || mCypherHeight <= 0) {
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0,
                                    "Rolling number %s: digit strip %s did not load or is under 11 pixels high; nothing is shown",
                                    mName.c_str(), NumbersFilename.c_str());
        mCypherWidth = mCypherHeight = 0;
        return;
    }
    if (renderer) {
        mDotTexture = MyUtils::LoadTexture(renderer, DotFilename);
        mCommaTexture = MyUtils::LoadTexture(renderer, CommaFilename);
    }
    SizeOf(mDotTexture, mDotWidth, mDotHeight);
    SizeOf(mCommaTexture, mCommaWidth, mCommaHeight);
    for (int i = 0; i < cyphersCount; ++i) {
        auto* digit =
            new TCypher(pRenderer, i * mCypherWidth, 0, mCypherWidth, mCypherHeight, "TCypher_" + std::to_string(i));
        AddComponent(digit);
        digit->ShareImage(strip);
        // Index 0 is the leftmost, highest digit and back() the units digit that drives the roll.
        CypherList.push_back(digit);
    }
    mNumberCount = static_cast<int>(CypherList.size());
    mDecimalPlaces = 2;
}

TControlCyphers2::~TControlCyphers2() {
    Destroy(mTargetTexture);
    Destroy(mScratch);
    Destroy(mDotTexture);
    Destroy(mCommaTexture);
    ReleasePrefix();
    ReleaseSuffix();
}

// Makes room when the scaled value has more digits than the display. With 5 digits and multiplier
// 100, 12345.67 scales to 1234567, two digits too many: the multiplier becomes 1, the decimals go
// from 2 to 0 and 100 is returned. A value that fits returns 1 and changes nothing; an earlier
// reduction is not undone here.
long TControlCyphers2::ApplyDigitCount(double value) {
    if (CypherList.empty()) return 1;
    const int k = DigitCount(static_cast<long>(value * mMultiplier)) - mNumberCount;
    if (k <= 0) return 1;
    long power = 1;
    for (int i = 0; i < k; ++i) power *= 10;
    mMultiplier /= static_cast<double>(power);
    mDecimalPlaces = std::max(mDecimalPlaces - k, 0);
    return power;
}

// Fills from the units digit leftwards; what does not fit is cut off at the top, so 1234 on three
// digits shows 234.
void TControlCyphers2::SetDigits(long v) {
    for (auto it = CypherList.rbegin(); it != CypherList.rend(); ++it) {
        (*it)->SetCurrentCypher(static_cast<int>(v % 10));
        v /= 10;
    }
    // Shown from now on: a roll asked for before the next frame starts from
    // these digits, not from what the last frame showed (nothing, at first).
    if (!CypherList.empty()) mDisplayedNumber = DigitsShown();
}

long TControlCyphers2::DigitsShown() const {
    long shown = 0;
    for (const TCypher* digit : CypherList) shown = shown * 10 + digit->GetCurrentCypher();
    return shown;
}

void TControlCyphers2::SetValue(double Number, bool UpdateTarget) {
    // Must come first, as it may lower the multiplier used on the next line. With multiplier 100 a
    // fitting 12.5 is stored as 1250.
    ApplyDigitCount(Number);
    const long v = static_cast<long>(Number * mMultiplier);
    if (UpdateTarget) mTargetNumber = v;
    SetDigits(v);
}

int TControlCyphers2::SetValueAnimate(double targetNumber) {
    const long shown = static_cast<long>(mDisplayedNumber / mMultiplier);
    const double d = std::fabs(targetNumber - static_cast<double>(shown));
    if (d == 0) return 0;
    // Only the last 500 units are rolled: from 0 to 2000 the display jumps to 1500 first.
    if (d > 500) SetValue(targetNumber - 500, false);
    const long power = ApplyDigitCount(targetNumber);
    // Digits already on show are scaled down like the multiplier: 12345 with a power of 10 becomes
    // 1234. The target is computed afterwards with the lowered multiplier.
    if (power > 1) SetDigits(mDisplayedNumber / power);
    mTargetNumber = static_cast<long>(targetNumber * mMultiplier);
    return 0;
}

void TControlCyphers2::SetGaps(int gap_hole_numbers, int gap_decimals) {
    mCyphersGap = gap_hole_numbers;
    mCyphersGapDecimals = gap_decimals;
}

// Re-expresses the whole part on show in the new scale: 1250 at 100 is 12, which at 10 becomes
// 120. The target becomes that same number, so a roll under way ends here.
void TControlCyphers2::SetMultiplier(double multiplier) {
    if (multiplier == mMultiplier) return;
    const long shown = static_cast<long>(mDisplayedNumber / mMultiplier);
    mMultiplier = multiplier;
    SetValue(static_cast<double>(shown), true);
    AdvanceFrames();
}

int TControlCyphers2::GetDisplayedNumberNotMultiplied() const {
    return static_cast<int>(mDisplayedNumber / mMultiplier);
}

// Moves each digit one frame and then prepares the next. The units digit keeps rolling until the
// target is reached; the others get a new stop only when a carry reaches them.
void TControlCyphers2::AdvanceFrames() {
    if (CypherList.empty()) return;
    for (TCypher* digit : CypherList) digit->AdvanceFrame();
    const long displayed = DigitsShown();
    mDisplayedNumber = displayed;
    TCypher* last = CypherList.back();
    if (last->isCypherAligned() && last->GetCurrentCypher() == 9 && displayed < mTargetNumber) {
        // Carries through a run of nines: at 0199, with each stop at its digit, the tens digit is
        // sent on from 9 to 0 and the hundreds from 1 to 2, where the loop ends. The highest digit
        // has no neighbour to carry into.
        for (size_t i = CypherList.size() - 1; i > 0 && CypherList[i]->GetCurrentCypher() == 9; --i) {
            TCypher* higher = CypherList[i - 1];
            higher->SetStopCypher((higher->GetStopCypher() + 1) % 10);
        }
    }
    if (displayed >= mTargetNumber) {
        last->SetRepeatAnimation(false);
        const int digit = static_cast<int>(mTargetNumber % 10);
        last->SetStopCypher(digit);
        last->SetCurrentCypher(digit);
        mCyphersRndSpeed = -1;
        return;
    }
    last->SetRepeatAnimation(true);
    const int32_t diff = static_cast<int32_t>(mTargetNumber - displayed);
    if (mCyphersRndSpeed < 0) mCyphersRndSpeed = std::rand() % 10;
    // The speed grows with the square of the distance, computed as double so that it cannot
    // overflow an int. With a random part of 4, a distance of 100 gives a step of 4 + 100 - 34 =
    // 70, while a distance of 10 falls below 1 and is raised to 1.
    const double speed = std::trunc(mCyphersRndSpeed + static_cast<double>(diff) * diff / 100.0);
    const int step = static_cast<int>(std::clamp(speed - 34, 1.0, 1.0e6));
    for (TCypher* digit : CypherList) digit->SetAnimateStep(step);
}

void TControlCyphers2::drawLogic() {
    AdvanceFrames();
    const size_t shown = ShownState();
    if (shown != mShownState) {
        // A rolling digit changes only the number's place: composed now, what
        // the number covered and what it covers now are drawn again.
        PrepareTargetTexture();
        // Starts from the place last drawn, so that it is redrawn even when no texture is left to
        // show.
        SDL_Rect changed = mDrawnRect;
        if (mTargetTexture) {
            const SDL_Rect now = ShownRect();
            SDL_UnionRect(&changed, &now, &changed);
        }
        if (SDL_RectEmpty(&mDrawnRect) || SDL_RectEmpty(&changed))
            MarkChanged();
        else
            MarkAreaChanged(changed);
    }
    mShownState = shown;
    TGuiComponent::drawLogic();
}

// Hashes what the composed picture depends on. Anything else it comes to depend on must be mixed
// in here, or the old texture stays on screen. Each digit's source rectangle counts as well as the
// number, so a half-rolled digit registers as a change.
size_t TControlCyphers2::ShownState() const {
    size_t h = 0;
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    for (const TCypher* digit : CypherList) mix(static_cast<size_t>(digit->getSrcRect().y));
    mix(static_cast<size_t>(mDisplayedNumber));
    mix(static_cast<size_t>(mDecimalPlaces));
    mix(mShowLeadingZeros);
    mix(static_cast<size_t>(mAlign));
    mix(mResize);
    mix(static_cast<size_t>(mCyphersGap) * 7919u + static_cast<size_t>(mCyphersGapDecimals));
    mix(reinterpret_cast<size_t>(mpPrefix));
    mix(reinterpret_cast<size_t>(mpSuffix));
    return h;
}

// Composes from right to left into a scratch texture, since the exact width is known only at the
// end, and then copies the used part into mTargetTexture. The renderer's target and draw colour
// are put back afterwards.
void TControlCyphers2::PrepareTargetTexture() {
    if (mDisplayedNumber < 0 || CypherList.empty()) {
        Destroy(mTargetTexture);
        return;
    }
    // The composed number stands until something it shows changes.
    const size_t state = ShownState();
    if (mTargetTexture && mComposed && state == mComposedState) return;
    mComposed = false;
    SDL_Renderer* renderer = GetRenderer();
    const int n = static_cast<int>(CypherList.size());
    const int L = std::min(mShowLeadingZeros ? mNumberCount : DigitCount(mDisplayedNumber), n);
    const int dp = mDecimalPlaces;
    const int comma = dp > 0 ? 1 : 0;
    // Dots among the whole digits: 9 digits with 2 decimals give floor(6 / 3) = 2, as in
    // 1.234.567,89. A short number can give a negative count, and the dots > 0 test below then
    // draws none.
    int dots = static_cast<int>(std::floor((L - dp - 1) / 3.0));
    int prefixW = 0, prefixH = 0, suffixW = 0, suffixH = 0;
    SizeOf(mpPrefix, prefixW, prefixH);
    SizeOf(mpSuffix, suffixW, suffixH);
    const int W = (L + 1) * mCypherWidth + prefixW + (L + 1 - dp - dots) * (mCyphersGap / 2) +
                  (dp - 1) * (mCyphersGapDecimals / 2) + mDotWidth * dots + mCommaWidth * comma + suffixW;
    const int H = comma ? static_cast<int>(mCypherHeight + mCommaHeight / 3.0) : mCypherHeight;
    SDL_Texture* scratch = Sized(mScratch, renderer, W, H);
    if (!scratch) {
        Destroy(mTargetTexture);
        // Drawing on would land on the back buffer: skip this frame.
        if (!mReportedSize)
            LOGS_LOG(logs::LogApp, Error, "Rolling number %s: cannot compose %d x %d pixels; not drawn", mName.c_str(),
                     W, H);
        mReportedSize = true;
        return;
    }
    Uint8 r, g, b, a;
    SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, scratch);
    if (velk_sdl2::TerminalFlavour == velk_sdl2::QVR_FLAVOUR)
        SDL_SetRenderDrawColor(renderer, 255, 255, 255, 0);
    else
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);

    auto copy = [renderer](SDL_Texture* t, const SDL_Rect* src, int x, int y, int w, int h) {
        const SDL_Rect dst{x, y, w, h};
        if (t) SDL_RenderCopy(renderer, t, src, &dst);
    };
    int x = W;
    if (mpSuffix) {
        copy(mpSuffix, nullptr, W - suffixW, 0, suffixW, suffixH);
        x -= suffixW;
    }
    for (int idx = 0; idx < L; ++idx) {
        TCypher* digit = CypherList[n - 1 - idx];
        bool separator = false;
        if (idx > 0 && comma && idx == dp) {
            // A separator takes less room than its width, so that digits sit close to it: a 10
            // pixel comma is drawn 7 to the left, then x goes back 3, a net step of 4.
            x -= static_cast<int>(0.7 * mCommaWidth);
            copy(mCommaTexture, nullptr, x, H - mCommaHeight, mCommaWidth, mCommaHeight);
            x += static_cast<int>(0.3 * mCommaWidth);
            separator = true;
        } else if (idx > 0 && dots > 0 && idx > dp && L - dp > 3 && (idx - dp) % 3 == 0) {
            // A dot follows every third whole digit: with 6 digits and 2 decimals it comes at
            // index 5, since 5 - 2 is 3.
            x -= static_cast<int>(0.7 * mDotWidth);
            const int dotY = comma ? H - mDotHeight : static_cast<int>(H + mDotHeight / 3.0 - mDotHeight);
            copy(mDotTexture, nullptr, x, dotY, mDotWidth, mDotHeight);
            x += static_cast<int>(0.3 * mDotWidth);
            --dots;
            separator = true;
        }
        // Halved as an integer, so a gap of 1 has no effect; a gap of -4 lets neighbours overlap
        // by 2 pixels.
        if (idx > 0 && !separator) x -= (idx < dp ? mCyphersGapDecimals : mCyphersGap) / 2;
        const SDL_Rect window = digit->getSrcRect();
        x -= window.w;
        copy(digit->GetTargetTexture(), &window, x, 0, mCypherWidth, mCypherHeight);
    }
    if (mpPrefix) {
        copy(mpPrefix, nullptr, x - prefixW, 0, prefixW, prefixH);
        x -= prefixW;
    }
    SDL_SetRenderTarget(renderer, previous);
    SDL_SetRenderDrawColor(renderer, r, g, b, a);

    if (W - x > 0)
        Sized(mTargetTexture, renderer, W - x, H);
    else
        Destroy(mTargetTexture);
    if (mTargetTexture) {
        SDL_SetRenderTarget(renderer, mTargetTexture);
        SDL_SetRenderDrawColor(renderer, 255, 255, 255, 0);
        SDL_RenderClear(renderer);
        // Without blending the copy keeps the scratch pixels' own alpha; blending onto the cleared
        // target would alter half-transparent edges.
        SDL_SetTextureBlendMode(scratch, SDL_BLENDMODE_NONE);
        const SDL_Rect src{x, 0, W - x, H};
        SDL_RenderCopy(renderer, scratch, &src, nullptr);
        SDL_SetRenderTarget(renderer, previous);
        SDL_SetRenderDrawColor(renderer, r, g, b, a);
        SDL_SetTextureAlphaMod(mTargetTexture, 255);
        mTargetW = W - x;
        mTargetH = H;
        mComposed = true;
        mComposedState = state;
    }
}

// Centres vertically; column 1 centres, column 2 aligns right and anything else stays left. A 300
// wide number in a 400 wide rectangle moves by 50 when centred and by 100 on the right.
SDL_Rect TControlCyphers2::Place(const SDL_Rect& rect) const {
    SDL_Rect out{rect.x, rect.y + (rect.h - mTargetH) / 2, mTargetW, mTargetH};
    if (AlignColumn(mAlign) == 1) out.x += (rect.w - mTargetW) / 2;
    if (AlignColumn(mAlign) == 2) out.x += rect.w - mTargetW;
    return out;
}

SDL_Rect TControlCyphers2::GetCyphersRect() const {
    return Place(mDestRect);
}

void TControlCyphers2::draw() {
    if (!mVisible) return;
    PrepareTargetTexture();
    if (!mTargetTexture) return;
    if (mpParent) {
        // Follows the parent by the distance it moved since the last draw: from 100 to 120 shifts
        // the rectangle by 20. The first draw only records the position.
        if (mPrevX != INT_MIN) {
            mDestRect.x += mpParent->getX() - mPrevX;
            mDestRect.y += mpParent->getY() - mPrevY;
        }
        mPrevX = mpParent->getX();
        mPrevY = mpParent->getY();
    }
    mDrawnRect = ShownRect();
    SDL_RenderCopy(GetRenderer(), mTargetTexture, nullptr, &mDrawnRect);
}

// Scales down to fit, never up, and stores the reduced size in mTargetW and mTargetH: 800 x 100 in
// 400 x 100 becomes 400 x 50. A second call then finds a scale of 1, so drawLogic and draw can
// both call it for the same picture.
SDL_Rect TControlCyphers2::ShownRect() {
    if (mResize && mTargetW > 0 && mTargetH > 0) {
        const double s =
            std::min(static_cast<double>(mDestRect.w) / mTargetW, static_cast<double>(mDestRect.h) / mTargetH);
        if (s < 1) {
            mTargetW = static_cast<int>(std::lround(mTargetW * s));
            mTargetH = static_cast<int>(std::lround(mTargetH * s));
        }
    }
    return Place(mDestRect);
}

// ---- Prefix and suffix ----

void TControlCyphers2::ReleasePrefix() {
    mComposed = false;  // a new picture may come at the old one's address
    // A non-empty text marks a picture built and owned here; a texture passed in by the caller is
    // only forgotten.
    if (!mPrefixText.empty()) Destroy(mpPrefix);
    mpPrefix = nullptr;
    mPrefixText.clear();
}

void TControlCyphers2::ReleaseSuffix() {
    mComposed = false;  // a new picture may come at the old one's address
    if (!mSuffixText.empty()) Destroy(mpSuffix);
    mpSuffix = nullptr;
    mSuffixText.clear();
}

// The texture stays the caller's and must outlive its use here.
void TControlCyphers2::SetPrefix(SDL_Texture* prefix) {
    MarkChanged();
    mComposed = false;
    ReleasePrefix();
    mpPrefix = prefix;
}

void TControlCyphers2::SetSuffix(SDL_Texture* suffix) {
    MarkChanged();
    mComposed = false;
    ReleaseSuffix();
    mpSuffix = suffix;
}

// Renders through a temporary label and copies the result into a texture of its own, as the label
// is gone on return. The caller owns the picture, which is null when rendering or creation fails.
SDL_Texture* TControlCyphers2::BuildTextPicture(const std::string& text, int width, const std::string& name) {
    TGlyphLabel label(GetRenderer(), mDestRect.x, mDestRect.y, width, 200, "", MyUtils::ImageDir() + mGlyphFont, name);
    label.SetAlignment(CENTER_CENTER);
    label.SetText(text);
    label.UpdateCachedTextures();
    SDL_Texture* rendered = label.GetTargetTexture();
    if (!rendered) return nullptr;
    SDL_Renderer* renderer = GetRenderer();
    SDL_Texture* picture = MakeTarget(renderer, label.TextureWidth(), label.TextureHeight());
    if (!picture) return nullptr;
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, picture);
    SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
    SDL_GetTextureBlendMode(rendered, &mode);
    SDL_SetTextureBlendMode(rendered, SDL_BLENDMODE_NONE);
    SDL_RenderCopy(renderer, rendered, nullptr, nullptr);
    SDL_SetTextureBlendMode(rendered, mode);
    SDL_SetRenderTarget(renderer, previous);
    return picture;
}

// Builds a picture only when the text differs. Setting a text prefix drops the suffix, and setting
// a text suffix drops the prefix, so the two do not stand together. The font is kept for later
// calls that pass none.
void TControlCyphers2::SetPrefix(const std::string& prefix, const std::string& glyphFontXML) {
    MarkChanged();
    if (velk_sdl2::TApplication* app = velk_sdl2::pApp.load()) app->ThreadCheck(velk_sdl2::THREAD_DRAW);
    if (prefix != mPrefixText) {
        ReleasePrefix();
        if (!glyphFontXML.empty()) mGlyphFont = glyphFontXML;
        if (!prefix.empty() && !mGlyphFont.empty()) {
            mpPrefix = BuildTextPicture(prefix, 1000, "TControlCyphers2::mpPrefix");
            mPrefixText = prefix;
        }
    }
    ReleaseSuffix();
}

void TControlCyphers2::SetSuffix(const std::string& suffix, const std::string& glyphFontXML) {
    MarkChanged();
    if (velk_sdl2::TApplication* app = velk_sdl2::pApp.load()) app->ThreadCheck(velk_sdl2::THREAD_DRAW);
    if (suffix != mSuffixText) {
        ReleaseSuffix();
        if (!glyphFontXML.empty()) mGlyphFont = glyphFontXML;
        if (!suffix.empty() && !mGlyphFont.empty()) {
            // The leading space keeps the text off the last digit.
            mpSuffix = BuildTextPicture(" " + suffix, 500, "TControlCyphers2::mpSuffix");
            mSuffixText = suffix;
        }
    }
    ReleasePrefix();
}
