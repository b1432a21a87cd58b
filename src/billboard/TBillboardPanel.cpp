/*
 * Common base of the billboard layouts: it reads the jackpot, money and bet-limit parameters,
 * converts between credits, money and displayed pot values, and slides the panel in and out. The
 * constructor reads the settings once into fields, and the later conversions work from those
 * fields. Every conversion that divides by a configured value first checks that it is positive,
 * warns once if it is not, and then yields zero. ShowPot builds on these checks to decide whether
 * a pot display is hidden, set or counted up. The sliding is done by a repeating task that calls
 * moveToDestPos or moveFromDestPos until the panel has arrived.
 */
#include "billboard/TBillboardPanel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/TDBManager.h"
#include "common/TLangMessages.h"
#include "components/TControlCyphers2.h"
#include "components/TImageList.h"
#include "components/TVideoControl2.h"
#include "components/Tlabel.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TtthMember.h"

using namespace velk_sdl2;

namespace {

constexpr TLogType kPanelLogWarning = 5;
constexpr int kPanelReadAll = 15;
constexpr int kReadCacheAndGlobal = 3;
const char* const kMinBetDescription =
    "Treshold in base account credits, that the player must bet on a winnumber to win the jackpot.";

// Callers keep the result in a local variable, so the null check and the use see the same pointer
// even if pApp changes in between.
TApplication* App() { return pApp.load(); }

// A declared parameter's integer value (its default when there is no application).
int Declared(const std::string& name, const std::string& defaultValue, const std::string& caption,
             const std::string& description, ParameterReadWriteMode mode) {
    // Without an application, or when no parameter comes back, the default text itself is
    // converted, so callers get a usable number either way.
    TApplication* app = App();
    TAppParam* param = app ? app->GetOrSetParam(name, defaultValue, caption, description, mode, false) : nullptr;
    return static_cast<int>(param ? param->AsInteger(0) : std::atoi(defaultValue.c_str()));
}

std::string ReadText(const std::string& name, int mask) {
    TApplication* app = App();
    TAppParam* param = app ? app->GetParam(name, mask) : nullptr;
    return param ? param->AsString() : std::string();
}

// A missing parameter and a stored zero both return 0; known tells them apart, being true only for
// a parameter that exists and is not null.
int ReadInt(const std::string& name, bool* known = nullptr) {
    TApplication* app = App();
    TAppParam* param = app ? app->GetParam(name, kPanelReadAll) : nullptr;
    if (known) *known = param && !param->IsNull();
    return static_cast<int>(param ? param->AsInteger(0) : 0);
}

}  // namespace

const char* const TBillboardPanel::kLuckyWhileBetsOpenCaption = "Show Jackpot While Bet Open";
const char* const TBillboardPanel::kLuckyWhileBetsOpenDescription =
    "0=Jackpot announce and lucky number will remain hidden while bets are open and show at bets close, "
    "1=Jackpot announce shown all time, 2=Jackpot announce all time and jackpot lucky hint shown, "
    "3=Announce all time, lucky number show on bets open.";

// The order matters: ReadMoneySettings sets DenominationMode, which picks the last step, and
// ReadStakes then replaces the bet limits that ReadMoneySettings has just read.
TBillboardPanel::TBillboardPanel(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                 const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName) {
    if (TApplication* app = App()) pLangMessages = dynamic_cast<TLangMessages*>(app->GetModuleByName("LangMessages1"));
    ReadJackpotSettings();
    ReadMoneySettings();
    if (DenominationMode == 1) ReadMultiDenomination();
    if (DenominationMode == 2) ReadStakes();
}

void TBillboardPanel::ReadJackpotSettings() {
    JackpotEnable = Declared("JACKPOT_ENABLE", "0", "Jackpot Enable", "If <> 0 the client will participate in jackpot.",
                             PARAM_READ_GLOBAL_WRITE_GLOBAL);
    const int available = Declared("JACKPOT_AVAILABLE", "0", "Jackpot Available",
                                   "Factory setting. Possible values: 0,1,2,3,4", PARAM_READ_GLOBAL_WRITE_GLOBAL);
    DecimalPlaces = Declared("J_DISPLAY_DECIMAL_PLACES", "4", "Decimal Places",
                             "Koliko decimalnih mest prikazujemo na display-u.", PARAM_READ_GLOBAL_WRITE_GLOBAL);
    static const char* const kLevelNames[3][2] = {
        {"J_LEVEL1_MIN_BET_CENTS", "Jackpot Gold Treshold[credits]"},
        {"J_LEVEL2_MIN_BET_CENTS", "Jackpot Silver Treshold[credits]"},
        {"J_LEVEL3_MIN_BET_CENTS", "Jackpot Bronze Treshold[credits]"},
    };
    for (int level = 0; level < 3; ++level) {
        // The installation-wide threshold is the default of each level, read again each time.
        std::string fallback = ReadText("JACKPOT_MIN_BET_CENTS", kReadCacheAndGlobal);
        // With no installation-wide threshold either, each level falls back to 100.
        if (fallback.empty()) fallback = "100";
        JackpotMinBetCents[level] = Declared(kLevelNames[level][0], fallback, kLevelNames[level][1],
                                             kMinBetDescription, PARAM_READ_GLOBAL_WRITE_GLOBAL);
    }
    JDenomStevec = Declared("J_DISPLAY_DENOMI_STEVEC", "1", "Denomi Stevec",
                            "Stevec ulomka s katerim množimo vrednost na display-u.", PARAM_READ_GLOBAL_WRITE_GLOBAL);
    JDenomImenovalec =
        Declared("J_DISPLAY_DENOMI_IMENOVALEC", "1", "Denomi Imenovalec",
                 "Imenovalec ulomka s katerim množimo vrednost na display-u.", PARAM_READ_GLOBAL_WRITE_GLOBAL);
    JackpotAnnounceOnBetsOpenGold = Declared("J_LEVEL1_LUCKY_WHILE_BETS_OPEN", "0", kLuckyWhileBetsOpenCaption,
                                             kLuckyWhileBetsOpenDescription, PARAM_READ_GLOBAL_WRITE_GLOBAL);
    JackpotAnnounceOnBetsOpenSilver = Declared("J_LEVEL2_LUCKY_WHILE_BETS_OPEN", "0", kLuckyWhileBetsOpenCaption,
                                               kLuckyWhileBetsOpenDescription, PARAM_READ_GLOBAL_WRITE_GLOBAL);
    JackpotAnnounceOnBetsOpenBronze = Declared("J_LEVEL3_LUCKY_WHILE_BETS_OPEN", "0", kLuckyWhileBetsOpenCaption,
                                               kLuckyWhileBetsOpenDescription, PARAM_READ_GLOBAL_WRITE_GLOBAL);
    // Levels the installation does not have are never announced.
    if (available < 1) JackpotAnnounceOnBetsOpenGold = 0;
    // The number available counts levels from gold downwards: with 2, gold and silver keep their
    // settings and bronze is cleared.
    if (available <= 1) JackpotAnnounceOnBetsOpenSilver = 0;
    if (available <= 2) JackpotAnnounceOnBetsOpenBronze = 0;
    // Derives the announce flags for a panel that starts as if bets were open. It has to follow
    // the clearing above, or a level that is not available would start out announced.
    OnBetsOpen();
}

void TBillboardPanel::ReadMoneySettings() {
    mIsDoubleZero = ReadInt("IS_DOUBLE_ZERO");
    CreditCurrency = ReadInt("BILL_CREDIT_TO_CURRENCY");
    CurrencyCredit = ReadInt("BILL_CURRENCY_TO_CREDIT");
    CurrencyString = ReadText("BILL_CURRENCY", kPanelReadAll);
    ShowCurrencySign = Declared("J_DISPLAY_SHOW_CURRENCY_SIGN", "1", "Show Currency Sign",
                                "Ali prikazujemo znak valute na levi strani vrednosti jackpota. 1-true, 0-false, "
                                "2-ignore stevec/imenovalec and show value in credits.",
                                PARAM_READ_GLOBAL_WRITE_GLOBAL);
    DenominationMode = Declared("DENOMINATION_MODE", "0", "DenominationMode", "0-Single, 1-MultiDenomination, 2-Stakes",
                                PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_GLOBAL);
    // A coefficient of 1 changes no amount; only ReadMultiDenomination, in mode 1, puts other
    // values here.
    VirtualCreditCoefficientMin = 1;
    VirtualCreditCoefficientMax = 1;
    // The known flags let a limit that was never configured be told from one configured as zero.
    MinBetCredit = ReadInt("MIN_BET_35_1", &MinBetKnown);
    MaxBetCredit = ReadInt("MAX_BET_35_1", &MaxBetKnown);
}

// Finds the smallest and largest credit coefficient in use. The second counts only above 1, and
// the third only if the second counted: 1, 2, 5 gives a range of 1 to 5, while 1, 1, 5 stays at 1
// to 1.
void TBillboardPanel::ReadMultiDenomination() {
    static const char* const kOrdinal[3] = {"first", "second", "third"};
    int c[3];
    for (int i = 0; i < 3; ++i) {
        const std::string number = std::to_string(i + 1);
        c[i] = Declared("VIRTUAL_CREDIT_COEFF_" + number, i == 0 ? "1" : (i == 1 ? "2" : "5"),
                        "VirtualCreditCoefficient" + number,
                        std::string("The coefficient, which multiplied the basic credit for ") + kOrdinal[i] +
                            " denomination.",
                        PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_GLOBAL);
    }
    // Only a negative first coefficient is replaced; zero is kept, and VirtualCreditToCredit
    // treats it as no multiplication.
    if (c[0] < 0) c[0] = 1;
    VirtualCreditCoefficientMin = VirtualCreditCoefficientMax = c[0];
    if (c[1] > 1) {
        VirtualCreditCoefficientMin = std::min(c[0], c[1]);
        VirtualCreditCoefficientMax = std::max(c[0], c[1]);
        if (c[2] > 1) {
            VirtualCreditCoefficientMin = std::min(VirtualCreditCoefficientMin, c[2]);
            VirtualCreditCoefficientMax = std::max(VirtualCreditCoefficientMax, c[2]);
        }
    }
}

// Takes the minimum bet from the first enabled stake and the maximum from the last one; the values
// in between are not compared, so the result relies on the stakes being configured in rising
// order. With stakes 2 and 5 enabled it reads STAKE2_MIN_BET_35_1 and STAKE5_MAX_BET_35_1.
void TBillboardPanel::ReadStakes() {
    std::string first, last;
    for (int i = 0; i < 8; ++i) {
        const int enabled = Declared("STAKE_" + std::to_string(i) + "_ENABLE", "0",
                                     "Stake " + std::to_string(i + 1) + " Enable",
                                     "Enable or disable current stake. If 0, the stake will not be loaded.",
                                     PARAM_READ_GLOBAL_WRITE_GLOBAL);
        if (enabled == 0) continue;
        // The limits are named STAKE2_ and so on, without the underscore that the enable flag has
        // before its number, so the prefix is built separately.
        const std::string prefix = "STAKE" + std::to_string(i) + "_";
        if (first.empty()) first = prefix;
        last = prefix;
    }
    // When no stake is enabled both prefixes are empty, and the plain MIN_BET_35_1 and
    // MAX_BET_35_1 are read again, leaving the general limits in force.
    MinBetCredit = ReadInt(first + "MIN_BET_35_1", &MinBetKnown);
    MaxBetCredit = ReadInt(last + "MAX_BET_35_1", &MaxBetKnown);
}

TBillboardPanel::~TBillboardPanel() {
    // The slide task and the action handlers refer to this panel, so they are taken away before
    // anything they might use is released.
    if (TApplication* app = App()) {
        if (mTtthMove) app->RemoveTimedTask(mTtthMove, true);
        app->UnregisterAllActionHandlersByRelatedObject(this, true);
    }
    mTtthMove = nullptr;
    if (pBackgroundTexture) SDL_DestroyTexture(pBackgroundTexture);
    pBackgroundTexture = nullptr;
    if (plFontStat) TTF_CloseFont(plFontStat);
    plFontStat = nullptr;
    TGuiComponent* const ordered[] = {
        pilStatusMessage, plErrorMessage,   pilLuckyNumber, plStatsLabel,         plMinBetLabel,
        plMaxBetLabel,    plMinBet,         plMaxBet,       plRedStatLabel,       plGreenStatLabel,
        plBlackStatLabel, plOddStatLabel,   plZeroStatLabel, plEvenStatLabel,     plRedStat,
        plGreenStat,      plBlackStat,      plOddStat,      plZeroStat,           plEvenStat,
        pControlCypher,   pControlCypherSilver, pControlCypherBronze, plJackpotLabel, plJackpotValue,
        pJackpotVideo,    pRollVideo,       pVideoWinNumber};
    for (TGuiComponent* child : ordered)
        if (child) RemoveComponent(child, true);
}

// The background is stretched over the whole panel and comes first, so that what the base class
// draws lands on top of it.
void TBillboardPanel::draw() {
    if (pBackgroundTexture) SDL_RenderCopy(GetRenderer(), pBackgroundTexture, nullptr, &mDestRect);
    TGuiComponent::draw();
}

// Any setting other than 0 announces the level while bets are open; the finer differences between
// 1, 2 and 3 are not decided here.
int TBillboardPanel::OnBetsOpen() {
    AnnounceJackpotGoldGame = JackpotAnnounceOnBetsOpenGold != 0;
    AnnounceJackpotSilverGame = JackpotAnnounceOnBetsOpenSilver != 0;
    AnnounceJackpotBronzeGame = JackpotAnnounceOnBetsOpenBronze != 0;
    return 0;
}

// Raises all three flags without consulting the settings; the next OnBetsOpen derives them again.
int TBillboardPanel::OnBetsClosed() {
    AnnounceJackpotGoldGame = AnnounceJackpotSilverGame = AnnounceJackpotBronzeGame = true;
    return 0;
}

// The exchange sets the flag and returns its old value in one step, so even with several threads
// calling, a given flag lets a single warning through. This matters because the conversions can
// run again and again.
void TBillboardPanel::WarnDivisor(std::atomic<bool>& warned, const char* what, int value) {
    if (warned.exchange(true)) return;
    if (TApplication* app = App())
        app->WriteLog(kPanelLogWarning, 0, "%s is %d: the amount cannot be converted and is not shown", what, value);
}

// Both rates are tested before returning, so two bad rates give two warnings, each with its own
// flag.
bool TBillboardPanel::RatesAvailable() {
    // Both rates take part in each conversion; one that is not positive
    // makes the conversion meaningless, so it is not made.
    if (CreditCurrency <= 0) WarnDivisor(mWarnedCreditCurrency, "BILL_CREDIT_TO_CURRENCY", CreditCurrency);
    if (CurrencyCredit <= 0) WarnDivisor(mWarnedCurrencyCredit, "BILL_CURRENCY_TO_CREDIT", CurrencyCredit);
    return CreditCurrency > 0 && CurrencyCredit > 0;
}

// The product is formed in 64-bit integers and only the division is done in floating point, which
// keeps the cents. With CreditCurrency 100 and CurrencyCredit 1, 250 credits become 2.5. Without
// valid rates the result is 0.0, which looks the same as no credit.
double TBillboardPanel::CreditToMoney(int64_t Credit) {
    if (!RatesAvailable()) return 0.0;
    return static_cast<double>(Credit * static_cast<int64_t>(CurrencyCredit)) / CreditCurrency;
}

// The reverse of CreditToMoney, but cut to whole credits: with rates 100 and 1, 2.50 becomes 250.
// Zero, negative and unconvertible amounts all give 0.
int64_t TBillboardPanel::MoneyToCredit(double Money) {
    if (!RatesAvailable()) return 0;
    // The bound of 9.2e18 lies just under the largest 64-bit integer, about 9.22e18, so the later
    // cast stays defined. The negated comparison also rejects a NaN, for which every ordered
    // comparison is false.
    const double scaled = static_cast<double>(CreditCurrency) * Money;
    // Out of range (or not a number) cannot be cut to an integer.
    if (!(scaled > 0.0) || scaled >= 9.2e18) return 0;
    // A decimal amount is held only approximately (0.58 * 100 is 57.999...):
    // a product within a millionth below a whole credit is that credit, so
    // the cut never loses a cent that was there.
    const double whole = std::floor(scaled);
    // A fraction above 0.999999 counts as a whole credit: 57.99999999 becomes 58, whereas 57.99 is
    // cut to 57.
    const double cut = scaled - whole > 1.0 - 1e-6 ? whole + 1.0 : whole;
    // An integer division, so a remainder is dropped: 250 with a CurrencyCredit of 100 gives 2.
    const int64_t credits = static_cast<int64_t>(cut) / CurrencyCredit;
    return credits > 0 ? credits : 0;
}

// A coefficient of 0 leaves the amount as it is, just as 1 does: 50 stays 50 with 0 and becomes
// 250 with 5.
int64_t TBillboardPanel::VirtualCreditToCredit(int64_t VirtualCredit, int VirtualCreditCoefficient) {
    return VirtualCreditCoefficient == 0 ? VirtualCredit : VirtualCredit * VirtualCreditCoefficient;
}

int64_t TBillboardPanel::ApplyJackpotDenomination(int64_t value) {
    if (JDenomImenovalec <= 0) {
        WarnDivisor(mWarnedDenominator, "J_DISPLAY_DENOMI_IMENOVALEC", JDenomImenovalec);
        return 0;
    }
    // Multiplying before dividing keeps the precision: 1050 with the fraction 1/100 gives 10,
    // while dividing 1 by 100 first would always give 0. The remainder is dropped.
    return value * JDenomStevec / JDenomImenovalec;
}

// Stores the module in pDBMngr and reports whether there is one. A module of that name but of
// another type also ends as null, as does a missing application.
bool TBillboardPanel::FindDatabaseModule() {
    TApplication* app = App();
    pDBMngr = app ? dynamic_cast<TDBManager*>(app->GetModuleByName("DBManager1")) : nullptr;
    return pDBMngr != nullptr;
}

// Built afresh from the fields on each call, so there is no second copy to keep in step. The
// values are matched by position and several are plain integers, so swapping two would still
// compile.
TMoney TBillboardPanel::Money() const {
    return TMoney(TMoneySettings{CreditCurrency, CurrencyCredit, JDenomStevec, JDenomImenovalec, DecimalPlaces,
                                 ShowCurrencySign, CurrencyString});
}

int64_t TBillboardPanel::JackpotDisplayValue(int64_t potCents) {
    const TMoney money = Money();
    if (!RatesAvailable()) return 0;
    // Credit mode does not use the display fraction, so a bad denominator is worth a warning only
    // outside it.
    if (!money.CreditMode() && !money.DenominatorAvailable())
        WarnDivisor(mWarnedDenominator, "J_DISPLAY_DENOMI_IMENOVALEC", JDenomImenovalec);
    return money.JackpotDisplayValue(potCents);
}

int64_t TBillboardPanel::CreditsToCents(int64_t credits) {
    return RatesAvailable() ? Money().CreditsToCents(credits) : 0;
}

// Shows one pot level on its display. A display stays hidden until it has had a first usable
// amount; after that it keeps its last value while the link is down or the amount cannot be
// converted. A null display or a level outside the snapshot's list is ignored.
void TBillboardPanel::ShowPot(TControlCyphers2* display, const TGameSnapshot& game, int level) {
    if (!display || level < 0 || level >= static_cast<int>(game.JackpotPotValueCents.size())) return;
    // Until its first report the link's record holds no pot (phase 72: no
    // report yet), only its zeros.
    constexpr int kNoReportYet = 72;
    const bool reported = game.Connected && game.GamePhase != kNoReportYet;
    // A pot of -1 stands for not reported and takes the same path as any negative amount; a
    // reported 0 is a real value and is shown.
    const int64_t potCents = reported ? game.JackpotPotValueCents[static_cast<std::size_t>(level)] : -1;
    const bool known = std::find(mPotsKnown.begin(), mPotsKnown.end(), display) != mPotsKnown.end();
    // Checked here although JackpotDisplayValue checks again, because the zero it returns on
    // failure could not be told from an empty pot.
    bool convertible = RatesAvailable();
    if (convertible && !Money().CreditMode() && !Money().DenominatorAvailable()) {
        WarnDivisor(mWarnedDenominator, "J_DISPLAY_DENOMI_IMENOVALEC", JDenomImenovalec);
        convertible = false;
    }
    if (potCents < 0 || !convertible) {
        if (!known && display->isVisible()) display->Hide();
        return;
    }
    // Entries are added at the first amount, so Show is called once per display from here and not
    // on every update.
    if (!known) {
        mPotsKnown.push_back(display);
        display->Show();
    }
    const int64_t value = JackpotDisplayValue(potCents);
    // Compared with the number the display is heading for, not the one it shows mid-count. A rise
    // from 5000 to 5200 is counted up; a drop from 5000 to 1000, or a display with no target yet,
    // is set directly.
    const int target = display->GetTargetNumber();
    if (target < 1 || value < target)
        display->SetValue(static_cast<double>(value), true);
    else
        display->SetValueAnimate(static_cast<double>(value));
}

// Packs the running count and the latest number into one value, so that a reader gets a matching
// pair from a single load. The first result, 17, is stored as 1 * 256 + 18 = 274. Numbers from -1
// to 254 survive the packing. Load and store are separate steps, so only one thread may count.
void TBillboardPanel::CountShownResult(int number) {
    const int64_t count = mShownResults.load() / 256 + 1;
    mShownResults.store(count * 256 + (number + 1) % 256);
}

// Undoes the packing: 274 gives count 1 and number 17. Before any result, a stored zero reads as
// count 0 and number -1.
TBillboardPanel::TEST_Shown TBillboardPanel::TEST_ResultsShown() const {
    const int64_t shown = mShownResults.load();
    return {static_cast<int>(shown / 256), static_cast<int>(shown % 256) - 1};
}

// Returns true for each of the four restart phases, but asks for the restart only the first time.
// That first call blocks its thread for kRestartWaitMs before terminating.
bool TBillboardPanel::FollowRestartPhase(int phase) {
    if (phase != 100 && phase != 101 && phase != 106 && phase != 107) return false;
    if (mRestartRequested) return true;
    // Set before the wait, so a call arriving meanwhile returns at once instead of requesting a
    // second restart.
    mRestartRequested = true;
    Platform().LongSleep(kRestartWaitMs);
    if (TApplication* app = App()) app->terminate(RESTART, false);
    return true;
}

void TBillboardPanel::startMoving(bool toDest) {
    TApplication* app = App();
    if (!app) return;
    // A replaced slide task goes at once, so none outlives the panel.
    if (mTtthMove) app->RemoveTimedTask(mTtthMove, true);
    // Both tasks are endless and stop only when their step function finds the panel in place and
    // disables them.
    if (toDest) {
        mTtthMove = app->AddTimedTask(new TtthMember<TBillboardPanel, void>(this, &TBillboardPanel::moveToDestPos, 10,
                                                                            TTimedTaskHandler::ENDLESS,
                                                                            "TBillboardPanel::moveToDestPos, 40"),
                                      TASK_NORMAL);
    } else {
        // The slide to the destination ends by hiding the panel, so it must be made visible again
        // before it moves back.
        Show();
        mTtthMove = app->AddTimedTask(new TtthMember<TBillboardPanel, void>(this, &TBillboardPanel::moveFromDestPos,
                                                                            10, TTimedTaskHandler::ENDLESS,
                                                                            "TBillboardPanel::moveFromDestPos, 40"),
                                      TASK_NORMAL);
    }
}

// One step of the slide out. Each axis is compared in its direction of travel rather than for
// equality, so a step that overshoots, say to 103 for a target of 100, still counts as arrived.
void TBillboardPanel::moveToDestPos() {
    const bool xDone = mIncreaseX ? getX() >= mDestPosX : getX() <= mDestPosX;
    const bool yDone = mIncreaseY ? getY() >= mDestPosY : getY() <= mDestPosY;
    // Both axes must be done, as one may arrive earlier. The pointer stays set after disabling,
    // and startMoving or the destructor removes the task.
    if (xDone && yDone) {
        if (mTtthMove) mTtthMove->Disable();
        Hide();
        return;
    }
    TGuiComponent::moveToDestPos();
}

// The way back runs against mIncreaseX and mIncreaseY, so the comparisons are mirrored. On arrival
// the panel stays visible.
void TBillboardPanel::moveFromDestPos() {
    const bool xDone = mIncreaseX ? getX() <= mOrigPosX : getX() >= mOrigPosX;
    const bool yDone = mIncreaseY ? getY() <= mOrigPosY : getY() >= mOrigPosY;
    if (xDone && yDone) {
        if (mTtthMove) mTtthMove->Disable();
        return;
    }
    TGuiComponent::moveFromDestPos();
}
