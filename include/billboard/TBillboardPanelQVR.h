#pragma once
// The QVR edition's main panel (1920x1080): bet limits in bitmap fonts, the
// statistics wheel with the game timer around it, the winning number for a
// few seconds after each result, a bets-open / bets-closed picture that fades
// in and out, the live wheel video, five hot and five cold numbers with their
// counts, the last 32 results, one or two jackpot levels with announcement,
// lucky number, hint and minimum bet, the jackpot-win overlay and the error
// screen.
//
// Threads: built, updated (UpdateGraphics every 200 ms, BetsStateFade every
// 50 ms while a fade runs) and drawn on the draw thread only; no lock. The
// wheel and the reads of a new result come from the game follower (one
// snapshot a tick, one bounded read per result on the database thread,
// shown by the tick that finds it in); when a read gives nothing in time the
// screen keeps what it shows.

#include <SDL.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "billboard/TBillboardPanel.h"
#include "billboard/TGameFollower.h"
#include "velk-sdl2/TTimedTaskHandler.h"

class TGlyphLabel;
class TImageList;
class TNumberBar;
class TSpriteAnimation;
class TControlCyphers2;
class TRoundStatisticPanel;
class TJackpotWinPanel;
class TStaticLayer;
struct TQVRBarPlace;

class TBillboardPanelQVR : public TBillboardPanel {
public:
    TBillboardPanelQVR(SDL_Renderer* pRenderer, int x, int y, int width, int height, const std::string& ComponentName);
    // Takes its two timed tasks out of the task manager, then the base goes.
    ~TBillboardPanelQVR() override;
    TBillboardPanelQVR(const TBillboardPanelQVR&) = delete;
    TBillboardPanelQVR& operator=(const TBillboardPanelQVR&) = delete;

    // Builds the screen; 0, or -1 without the database module.
    int load() override;
    // The children over the static layer, which holds the background.
    void draw() override;
    // The update tick; any exception ends the tick silently. Always 0.
    int UpdateGraphics() override;
    // One step of the bets-state fade. Always 0.
    int BetsStateFade();
    // Refills mHotCold and the hot and cold bars from the last 200 results.
    // False when a database read failed or gave nothing in time (the bars
    // keep what they show).
    bool LoadHotCold();
    // The hint picture for a lucky number, one of HintCandidates(num) chosen
    // by rand().
    int numToHintID(int num);
    // 1 red, 0 black, 3 green (0 and 37), -1 outside 0..37.
    static int numToColor(int num);
    // The hint pictures that fit num, in their fixed order (indices into the
    // nine hint pictures).
    static std::vector<int> HintCandidates(int num);

    // The texts of the bet limits and of a jackpot level's minimum bet.
    std::string BetLimitText(int messageId, const char* defaultCaption, int credit, int coefficient);
    std::string JackpotMinBetText(int minBetCents);

    // The hint picture names, in index order.
    static constexpr const char* kHintPictures[9] = {"1-12.png",  "13-24.png", "25-36.png",
                                                     "1-18.png",  "19-36.png", "even.png",
                                                     "odd.png",   "black.png", "red.png"};
    static constexpr Uint32 kWinNumberShowMs = 9000;
    static constexpr Uint32 kBetsStateHoldMs = 3000;

    // ---- Test hooks ----
    // Reads the wheel from source instead of the wheel link.
    void TEST_SetWheelSource(TGameFollower::TSource source) { mFollower.TEST_SetSource(std::move(source)); }
    int TEST_WinNum() const { return mWinNum; }
    int TEST_HotColdRefills() const { return mHotColdRefills; }
    bool TEST_FadeRunning() const { return FadeRunning(); }
    const std::array<int, 2>& TEST_ShowLuckyNumberHint() const { return ShowLuckyNumberHint; }
    // The number in the history bar's first button.
    int TEST_NewestShownResult() const override;
    int TEST_WinReadsFailed() const override { return mFollower.TEST_WinReadsFailed(); }
    // The children's names in draw order.
    std::vector<std::string> TEST_ChildNames() const {
        std::vector<std::string> names;
        for (const auto& child : GuiComponentList) names.push_back(child->getName());
        return names;
    }

private:
    using TTexturePtr = std::unique_ptr<SDL_Texture, void (*)(SDL_Texture*)>;

    // Builders of load, in the draw order.
    void BuildBetLabels();
    void BuildStatistics(const std::string& language);
    void BuildVideo(const TGameFollower::TWheel& wheel);
    void BuildHotCold(const std::string& language);
    void BuildHistory(const std::string& rngId);
    void BuildJackpot();
    void BuildJackpotDisplay(TControlCyphers2* display, const char* font, int jId);
    void BuildOverlays();
    bool JackpotWinVisible() const;


    // Steps of the tick.
    void TakeNewResult(const TGameFollower::TTick& tick);
    // The result read, in the tick that finds it done.
    void TakeReading(const TGameFollower::TReading& read);
    // The bars from numbers by frequency and the results they are counted in.
    void ShowHotCold(const std::vector<int>& hotCold, const std::vector<int>& results);
    void RunPhase(int phase);
    void StartBetsStateFade(int image);
    bool FadeRunning() const { return pBetsStateAniTask && pBetsStateAniTask->IsEnabled(); }
    void ShowErrorState(const TGameFollower::TTick& tick);
    void UpdateJackpots(const TGameSnapshot& game);
    void UpdateJackpotWin(const TGameFollower::TTick& tick);

    // A message in the current language (its default without the module).
    std::string Message(int id, const std::string& defaultText) const;
    // A number bar with its button pictures; the pictures stay the panel's.
    TNumberBar* MakeBar(const TQVRBarPlace& place, int count, bool vertical, const std::string& font, int normalSet,
                        int largeSet, const std::string& name);
    // Loads a picture of B that the panel keeps; null when it cannot.
    SDL_Texture* KeepTexture(const std::string& path);
    SDL_Texture* KeepTexture(SDL_Texture* texture);

    // ---- Constant after construction ----
    int mScreenW, mScreenH;

    // ---- Draw thread only; components are children of the panel ----
    TStaticLayer* pStaticLayer = nullptr;  // the background and the bet captions
    TRoundStatisticPanel* pStatisticsPanel = nullptr;
    TSpriteAnimation* pProgressBar = nullptr;
    TNumberBar* pHistoryNumbers = nullptr;
    TGlyphLabel *pMinBet = nullptr, *pMaxBet = nullptr, *pInfoLabel = nullptr;
    TImageList* pilHotColdPanel = nullptr;
    TNumberBar *pHotNumbers = nullptr, *pColdNumbers = nullptr;
    TSpriteAnimation *pHotAnimation = nullptr, *pColdAnimation = nullptr;
    TSpriteAnimation* pJackpotBackground = nullptr;
    TImageList* pJackpotLabel = nullptr;
    std::array<int, 2> ShowLuckyNumberHint{0, 0};
    TImageList* pJackpotHint = nullptr;
    TSpriteAnimation *pJackpotGoldGame = nullptr, *pJackpotSilverGame = nullptr;
    TControlCyphers2* pControlCypherGold = nullptr;
    TGlyphLabel* pJackpotMinBet = nullptr;
    TNumberBar *pLuckyNumber = nullptr, *pWinNumber = nullptr;
    Uint64 mWinNumberTimeShow = ~Uint64{0};
    velk_sdl2::TTimedTaskHandler* pBetsStateAniTask = nullptr;  // owned by the task manager
    velk_sdl2::TTimedTaskHandler* pUpdateTask = nullptr;        // owned by the task manager
    Uint64 mGamePhaseTimeShow = ~Uint64{0};
    bool mBetStateEnabled = false;
    bool mStateFadeIn = false;
    TGlyphLabel* plErrorMessage = nullptr;  // the base's label of that name stays null here
    TImageList* pBetsState = nullptr;
    TJackpotWinPanel* pJackpotWinPanel = nullptr;
    bool mShowJackpot = false;

    // Button pictures of the number bars and the still of two jackpot levels.
    std::vector<TTexturePtr> mKeptTextures;
    // Black, red and green pictures by set: 0 small, 1 big, 2 winning number.
    std::array<std::array<SDL_Texture*, 3>, 3> mButtonPictures{};

    TGameFollower mFollower;
    int mHotColdRefills = 0;
};
