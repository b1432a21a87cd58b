#pragma once
// The full-screen celebration of a jackpot win: an intro animation played
// once, then a loop for as long as the win is shown, with the won amount in
// large bitmap-font digits fading in from the intro's 26th frame. Hide fades
// it out and rewinds it for the next win.
//
// The amount is the pot of the one level ("LEVEL1" or "LEVEL2") whose status
// reads "WIN", rounded down to whole credits by the display's one money rule
// (TMoney), so the layouts' jackpot digits and this screen agree. When both levels, neither, or no level could be read, no
// amount is shown (a warning is logged); the animations still play.
//
// Threads: load, Show, Hide and draw run on the draw thread (the layout's
// update task); Show waits for the database at most
// TDBManager::kDisplayWaitMs. No lock.

#include <SDL_render.h>

#include <cstdint>
#include <memory>
#include <string>

#include "velk-sdl2/TGuiComponent.h"

class TDBManager;
class TLangMessages;
class TGlyphLabel;
class TSpriteAnimation;

class TJackpotWinPanel : public TGuiComponent {
public:
    // One level's status as read from the database.
    struct TLevelStatus {
        bool read = false;  // the level's row came
        int64_t PotValueCents = 0;
        std::string JackpotStatus;
    };

    TJackpotWinPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height, const std::string& ComponentName);
    ~TJackpotWinPanel() override;

    // Builds the animations and the amount label (draw thread, when the
    // layout adds the panel); 0, or -1 without the database module.
    int load() override;
    // Reads the two levels, sets the amount text and shows the panel; 0.
    virtual int Show();
    // Starts the fade-out; 0.
    virtual int Hide();
    // Invisible, both animations rewound, the amount transparent.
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
    bool TEST_IsHiding() const { return isHiding; }
    // Whether the last draw drew the amount.
    bool TEST_LabelDrawn() const { return mLabelDrawn; }

private:
    // Both levels from one database task bounded by the display wait.
    bool ReadLevels(TLevelStatus& level1, TLevelStatus& level2);

    // ---- Draw thread only ----
    TDBManager* pDBMngr = nullptr;
    TLangMessages* pLangMessages = nullptr;
    std::unique_ptr<TSpriteAnimation> mpIntroSpriteBG;  // not a child
    std::unique_ptr<TSpriteAnimation> mpLoopSpriteBG;   // not a child
    std::unique_ptr<TGlyphLabel> mpWinValue;            // not a child
    bool isHiding = false;
    bool mLabelDrawn = false;
};
