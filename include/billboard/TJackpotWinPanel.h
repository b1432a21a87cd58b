#pragma once
// The full-screen celebration of a jackpot win: an intro animation played
// once, then a loop for as long as the win is shown, with the won amount in
// large bitmap-font digits fading in from the intro's 26th frame. Hide fades
// it out and rewinds it for the next win. The animations' pictures are cut
// when a win is shown and freed once it is hidden again.
//
// The amount is the pot of the one level ("LEVEL1" or "LEVEL2") whose status
// reads "WIN", rounded down to whole credits by the display's one money rule
// (TMoney), so the layouts' jackpot digits and this screen agree. The levels
// come from the game model, which reads them while the win stands; the panel
// reads no database itself. Until they come no amount is shown (the model
// says so when the win ends first); when both levels or neither read "WIN",
// none is shown either (a warning is logged). The animations still play.
//
// Threads: load, Show, Hide and draw run on the draw thread (the layout's
// update task). No lock.

#include <SDL_render.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "billboard/TGameFollower.h"
#include "velk-sdl2/TGuiComponent.h"

class TLangMessages;
class TGlyphLabel;
class TSpriteAnimation;

class TJackpotWinPanel : public TGuiComponent {
public:
    using TLevelStatus = TGameFollower::TJackpotLevel;

    TJackpotWinPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height, const std::string& ComponentName);
    ~TJackpotWinPanel() override;

    // Builds the animations and the amount label (draw thread, when the
    // layout adds the panel); 0, or -1 without the application.
    int load() override;
    // Shows the panel, with the amount from the levels when the model has
    // read them already (LEVEL1 first; empty: not yet); 0. Shown while it
    // fades out, it stands again as it was, its animations running on.
    virtual int Show(const std::optional<TGameFollower::TJackpotLevels>& levels);
    // The levels came while the panel stands: the amount from them, once.
    void ShowAmount(const TGameFollower::TJackpotLevels& levels);
    // Starts the fade-out; 0.
    virtual int Hide();
    // The fade-out runs (the panel still visible).
    bool IsHiding() const { return isHiding; }
    // Invisible, both animations rewound and their pictures freed, the
    // amount transparent.
    void ResetAnimations();
    void draw() override;

    // The amount text for the two levels as read, by the sign mode; empty,
    // with the reason in problem, when no amount can be shown.
    std::string AmountText(const TLevelStatus& level1, const TLevelStatus& level2, std::string* problem = nullptr);

    // ---- Settings (read by load) ----
    int CreditCurrency = 0;
    int CurrencyCredit = 0;
    int ShowCurrencySign = 0;
    std::string CurrencyString;

    // ---- Test hooks ----
    TGlyphLabel* TEST_WinValue() const { return mpWinValue.get(); }
    TSpriteAnimation* TEST_Intro() const { return mpIntroSpriteBG.get(); }
    TSpriteAnimation* TEST_Loop() const { return mpLoopSpriteBG.get(); }
    // Whether the last draw drew the amount.
    bool TEST_LabelDrawn() const { return mLabelDrawn; }

private:
    // ---- Draw thread only ----
    TLangMessages* pLangMessages = nullptr;
    std::unique_ptr<TSpriteAnimation> mpIntroSpriteBG;  // not a child
    std::unique_ptr<TSpriteAnimation> mpLoopSpriteBG;   // not a child
    std::unique_ptr<TGlyphLabel> mpWinValue;            // not a child
    bool isHiding = false;
    bool mLabelDrawn = false;
    bool mAmountTaken = false;  // the amount of the win shown was set from its levels
};
