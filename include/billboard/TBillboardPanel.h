#pragma once
// The base of the edition layouts: a full-screen component holding what every
// layout shares, the money, currency, bet-limit and jackpot settings read once
// at construction, the conversions between money and credits, the jackpot
// announce flags that follow the betting phases, the children a layout may
// fill, and the background picture.
//
// Threads: constructed, loaded, updated and drawn on the draw thread; the
// settings are written only by the constructor and read afterwards, so they
// need no lock. The slide task (never started by this program) runs in the
// main loop's logic section, which never overlaps a draw pass.
//
// Money rates and the jackpot denominator come from parameters: a rate or
// denominator of 0 or less (or one that could not be read) never divides;
// the conversion is unavailable, gives 0 and is warned about once per panel,
// and the layouts show no amount made with it.

#include <SDL_render.h>
#include <SDL_ttf.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "billboard/TMoney.h"
#include "dvserver/TGameSnapshot.h"
#include "velk-sdl2/TGuiComponent.h"
#include "velk-sdl2/TTimedTaskHandler.h"

class TDBManager;
class TLangMessages;
class TImageList;
class Tlabel;
class TControlCyphers2;
class TVideoControl2;

class TBillboardPanel : public TGuiComponent {
public:
    // Reads the settings (draw thread, while the screen module loads).
    TBillboardPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height, const std::string& ComponentName);
    // Removes its own slide task and listeners, frees the background and the
    // font, then deletes the shared children in a fixed order.
    ~TBillboardPanel() override;

    int load() override { return 0; }
    // The background stretched over the panel, then the children.
    void draw() override;

    virtual int UpdateGraphics() { return 0; }
    virtual int OnBetsOpen();
    virtual int OnBetsClosed();
    // Starts the slide to the destination (true) or back home (false).
    virtual void startMoving(bool toDest);
    void moveToDestPos();
    void moveFromDestPos();

    bool announceJackpotGameGold() const { return AnnounceJackpotGoldGame; }
    bool announceJackpotGameSilver() const { return AnnounceJackpotSilverGame; }
    bool announceJackpotGameBronze() const { return AnnounceJackpotBronzeGame; }
    bool announceJackpotGame() const {
        return AnnounceJackpotGoldGame || AnnounceJackpotSilverGame || AnnounceJackpotBronzeGame;
    }

    // Credit * CurrencyCredit / CreditCurrency; 0 when a rate is not positive.
    double CreditToMoney(int64_t Credit);
    // CreditCurrency * Money cut to an integer, / CurrencyCredit; 0 when the
    // result is not positive or a rate is not positive.
    int64_t MoneyToCredit(double Money);
    // VirtualCredit * coefficient; a coefficient of 0 leaves it unchanged.
    static int64_t VirtualCreditToCredit(int64_t VirtualCredit, int VirtualCreditCoefficient);
    // value * JDenomStevec / JDenomImenovalec for the jackpot displays; 0 when
    // JDenomImenovalec <= 0.
    int64_t ApplyJackpotDenomination(int64_t value);
    // The money settings as one value (read by the constructor; a test or a
    // layout that changes a field above sees it here).
    TMoney Money() const;
    // TMoney::JackpotDisplayValue, warning once about a missing rate or
    // denominator.
    int64_t JackpotDisplayValue(int64_t potCents);
    // TMoney::CreditsToCents, warning once about a missing rate.
    int64_t CreditsToCents(int64_t credits);
    // The pot of a jackpot level (0 gold) on its digits (draw thread): a pot
    // that fell is set at once, one that grew rolls up. A pot the wheel did
    // not give (no reply yet, no connection, no such level: -1), or one the
    // settings cannot convert, leaves the last one known; until one is known
    // the digits stay hidden.
    void ShowPot(TControlCyphers2* display, const TGameSnapshot& game, int level);

    // The wheel's restart phases (100, 101, 106, 107): the display stands
    // still for a minute, then restarts, once per panel. True when `phase`
    // is one of them, handled or not.
    bool FollowRestartPhase(int phase);

    // ---- Test hooks ----
    // The newest result the panel shows, -1 for none: how a benchmark sees a
    // result reach the screen, whatever the edition.
    virtual int TEST_NewestShownResult() const { return -1; }
    // Reads of the standing jackpot win's amount that failed or came late.
    virtual int TEST_WinReadsFailed() const { return 0; }
    // The new results the layout has shown since it was made, and the
    // newest one's number (-1 none): how a test sees each result reach the
    // screen once, whatever the edition. Read on any thread.
    struct TEST_Shown {
        int Count = 0;
        int Newest = -1;
    };
    TEST_Shown TEST_ResultsShown() const;

    // ---- The settings (constant after construction) ----
    int mIsDoubleZero = 0;
    int ShowCurrencySign = 0;
    std::string CurrencyString;
    int CreditCurrency = 0;
    int CurrencyCredit = 0;
    int JDenomStevec = 0;
    int JDenomImenovalec = 0;
    int DecimalPlaces = 0;
    std::array<int, 3> JackpotMinBetCents{0, 0, 0};
    int DenominationMode = 0;
    int VirtualCreditCoefficientMin = 0;
    int VirtualCreditCoefficientMax = 0;
    int MinBetCredit = 0;
    int MaxBetCredit = 0;
    // The bet limits were read (a parameter that could not be read, or is
    // not set, is no limit of 0: the layouts show none).
    bool MinBetKnown = false;
    bool MaxBetKnown = false;
    int JackpotEnable = 0;
    int JackpotAnnounceOnBetsOpenGold = 0;
    int JackpotAnnounceOnBetsOpenSilver = 0;
    int JackpotAnnounceOnBetsOpenBronze = 0;

protected:
    // r moved by dx, dy: the layouts place rows and grids from one table entry.
    static constexpr SDL_Rect Moved(SDL_Rect r, int dx, int dy) { return SDL_Rect{r.x + dx, r.y + dy, r.w, r.h}; }

    // Caption and description of the J_LEVELn_LUCKY_WHILE_BETS_OPEN settings.
    static const char* const kLuckyWhileBetsOpenCaption;
    static const char* const kLuckyWhileBetsOpenDescription;

    // ---- Draw thread only (the layout fills them in its load) ----
    velk_sdl2::TTimedTaskHandler* mTtthMove = nullptr;  // owned by the task manager
    TDBManager* pDBMngr = nullptr;
    TLangMessages* pLangMessages = nullptr;
    SDL_Texture* pBackgroundTexture = nullptr;  // owned
    TTF_Font* plFontStat = nullptr;             // owned
    // Children of the panel (owned through the component list).
    TImageList* pilLuckyNumber = nullptr;
    TImageList* pilStatusMessage = nullptr;
    Tlabel* plErrorMessage = nullptr;
    Tlabel *plRedStat = nullptr, *plGreenStat = nullptr, *plBlackStat = nullptr, *plOddStat = nullptr,
           *plZeroStat = nullptr, *plEvenStat = nullptr;
    Tlabel *plStatsLabel = nullptr, *plMinBetLabel = nullptr, *plMaxBetLabel = nullptr, *plMinBet = nullptr,
           *plMaxBet = nullptr;
    Tlabel *plRedStatLabel = nullptr, *plGreenStatLabel = nullptr, *plBlackStatLabel = nullptr,
           *plOddStatLabel = nullptr, *plZeroStatLabel = nullptr, *plEvenStatLabel = nullptr;
    double RedPercent = 0.0, BlackPercent = 0.0, GreenPercent = 0.0, OddPercent = 0.0, EvenPercent = 0.0,
           ZeroPercent = 0.0;
    int16_t mLastGamePhase = 0;
    int16_t mWinNum = -1;
    int mLuckyNumber = 0;
    bool AnnounceJackpotGoldGame = false;
    bool AnnounceJackpotSilverGame = false;
    bool AnnounceJackpotBronzeGame = false;
    int mVideoCropTop = 0, mVideoCropBottom = 0, mVideoCropLeft = 0, mVideoCropRight = 0;
    TControlCyphers2 *pControlCypher = nullptr, *pControlCypherSilver = nullptr, *pControlCypherBronze = nullptr;
    TVideoControl2 *pJackpotVideo = nullptr, *pRollVideo = nullptr, *pVideoWinNumber = nullptr;
    Tlabel *plJackpotLabel = nullptr, *plJackpotValue = nullptr;
    std::string mJackpotVideoPath;
    std::vector<int> mWinHistory, mIDHistory, mHotCold;

    // Both money rates are positive; warns (once per rate) when not. Without
    // them no amount of money is known.
    bool RatesAvailable();
    // Finds the database module into pDBMngr (a layout's load); false without it.
    bool FindDatabaseModule();
    // A new result is shown (the layout's tick): counted for TEST_ResultsShown.
    void CountShownResult(int number);

private:
    void ReadJackpotSettings();
    void ReadMoneySettings();
    void ReadMultiDenomination();
    void ReadStakes();
    // Logs once per kind that a divisor is missing.
    void WarnDivisor(std::atomic<bool>& warned, const char* what, int value);

    std::atomic<bool> mWarnedCreditCurrency{false};
    std::atomic<bool> mWarnedCurrencyCredit{false};
    std::atomic<bool> mWarnedDenominator{false};

    static constexpr unsigned kRestartWaitMs = 60000;
    bool mRestartRequested = false;  // draw thread only
    std::vector<const TControlCyphers2*> mPotsKnown;  // draw thread only: digits that showed a pot
    // The count of results shown times 256, plus the newest one's number + 1
    // (0: none): written by the draw thread, read whole by a test on any thread.
    std::atomic<int64_t> mShownResults{0};
};
