#pragma once
// The main panel of the VRESK2, BRENVIK and FENDAL editions, laid out for a
// 1280 x 720 screen: the wheel's live video (or still pictures of the game
// state when the stream cannot be opened), the last result large and the 32
// before it as squares, four hot and four cold numbers, the red/green/black
// and odd/zero/even shares, the bet limits, the jackpot lucky number and one
// to three jackpot levels with a marker on the level the game plays; a
// full-screen video with the amount celebrates a win, a full-screen picture
// with a text reports a wheel error.
//
// Threads: constructed, loaded, ticked (a draw-kind task every 20 ms) and
// drawn on the draw thread; the "ShowJackpotWin" handler runs in the main
// loop's logic section, which never overlaps a draw pass. No lock.
//
// The wheel and the reads of a new result come from the game follower (one
// snapshot a tick, one bounded read per result, the win amount once per win);
// on a time-out the screen keeps what it shows.

#include <SDL_ttf.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "billboard/TBillboardPanel.h"
#include "billboard/TGameFollower.h"
#include "components/TAlignment.h"
#include "velk-sdl2/TTimedTaskHandler.h"

class TBillboardPanelVRESK2 : public TBillboardPanel {
public:
    TBillboardPanelVRESK2(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                          const std::string& ComponentName);
    // Removes the update task and the listener, frees the pictures its lists
    // loaded, the currency pictures and the fonts.
    ~TBillboardPanelVRESK2() override;
    TBillboardPanelVRESK2(const TBillboardPanelVRESK2&) = delete;
    TBillboardPanelVRESK2& operator=(const TBillboardPanelVRESK2&) = delete;

    // Builds the screen; -1 (nothing built) without the database module.
    int load() override;
    // The 20 ms tick; always 0.
    int UpdateGraphics() override;
    // Hides the lucky number and the markers, then resets the announce flags.
    int OnBetsOpen() override;
    void HideSelectors();
    // "ShowJackpotWin" (F11): toggles mShowJackpot, which nothing reads.
    void ShowJackpotWin() { mShowJackpot = !mShowJackpot; }

    // ---- Test hooks ----
    TImageList* TEST_StatusImages() const { return pilStatusImages; }
    TImageList* TEST_LastHistoryNumber() const { return pilLastHistoryNumber; }
    TImageList* TEST_HistoryNumber(int k) const { return pilHistoryNumber.at(k); }
    TImageList* TEST_HotNumber(int k) const { return pilHotNumber.at(k); }
    TImageList* TEST_ColdNumber(int k) const { return pilColdNumber.at(k); }
    TImageList* TEST_LuckyNumber() const { return pilLuckyNumber; }
    TImageList* TEST_StatusMessage() const { return pilStatusMessage; }
    // Level 0 gold, 1 silver, 2 bronze.
    TControlCyphers2* TEST_Level(int level) const;
    TImageList* TEST_Selector(int level) const;
    Tlabel* TEST_Label(const std::string& name) const;
    TVideoControl2* TEST_RollVideo() const { return pRollVideo; }
    TVideoControl2* TEST_JackpotVideo() const { return pJackpotVideo; }
    bool TEST_ShowJackpot() const { return mShowJackpot; }
    int TEST_WinNum() const { return mWinNum; }
    // Result refreshes taken by the tick, and win amounts shown.
    int TEST_Refreshes() const { return mRefreshes; }
    int TEST_AmountReads() const { return mAmountReads; }
    int TEST_FontsOpened() const { return static_cast<int>(mFonts.size()); }
    // The large last number of the history.
    int TEST_NewestShownResult() const override;
    int TEST_WinReadsFailed() const override { return mFollower.TEST_WinReadsFailed(); }

private:
    // F(size): AppFontBold.ttf at that size, opened once (owned).
    TTF_Font* Font(int size);
    std::string Message(int id, const std::string& fallback) const;
    Tlabel* AddLabel(const SDL_Rect& r, TTF_Font* font, SDL_Color colour, TAlignment align, int shadow,
                     SDL_Color shadowColour, const std::string& text, const std::string& name);
    // A list with the 38 number pictures B + folder + n + ext (n 0..36, then "0_0").
    TImageList* AddNumberList(const SDL_Rect& r, const std::string& folder, const std::string& ext,
                              const std::string& name);
    // A list sharing the pictures of source.
    TImageList* AddSharedList(const SDL_Rect& r, TImageList* source, const std::string& name);

    void BuildStatistics();
    void BuildHistory();
    void BuildHotCold();
    void BuildJackpotLevels();
    void BuildVideo();
    // The game-state pictures that stand in for a wheel without a picture.
    void BuildStatusPictures();
    void BuildWinAndError();

    // What the one read of a new result brought (a late or failed read keeps what is shown).
    void TakeReading(const TGameFollower::TReading& reading);
    // The six shares (red, black, green, odd, even, zero in percent) kept in
    // hundredths of a percent, red and odd corrected to make 100 %, and shown.
    void ShowShares(const std::array<double, 6>& percent);
    std::string BetText(int credit, int coefficient);
    void UpdateHistory();
    void UpdateHotCold();
    void UpdateJackpotValues(const TGameSnapshot& game);
    void UpdateSelectors(int jackpotGame);
    // The camera while it plays; the status pictures while it is down.
    void FollowLiveVideo();
    void UpdatePhase();
    void UpdateJackpotWin(const TGameFollower::TTick& tick);
    std::string WinAmountText(int64_t potCents);
    void EndJackpotWin();

    // ---- Draw thread only (children owned through the component list) ----
    TImageList* pilLogo = nullptr;
    TImageList* pilStatusImages = nullptr;
    TImageList* pilLastHistoryNumber = nullptr;
    std::array<TImageList*, 32> pilHistoryNumber{};
    std::array<TImageList*, 4> pilHotNumber{};
    std::array<TImageList*, 4> pilColdNumber{};
    TImageList *pilJackpotSelectorGold = nullptr, *pilJackpotSelectorSilver = nullptr,
               *pilJackpotSelectorBronze = nullptr;
    Tlabel *plHotNumbersLabel = nullptr, *plColdNumbersLabel = nullptr;
    // Main loop only (the action handler).
    bool mShowJackpot = false;

    std::map<int, TTF_Font*> mFonts;                  // owned
    std::array<SDL_Texture*, 3> mCurrencyPictures{};  // owned; gold, silver, bronze
    velk_sdl2::TTimedTaskHandler* mUpdateTask = nullptr;  // owned by the task manager
    bool mWinAmountRead = false;  // the amount of the current win is fixed
    bool mWinShown = false;
    int mRefreshes = 0;
    int mAmountReads = 0;
    TGameFollower mFollower;
};
