/*
 * Draws a 1280x720 roulette billboard with statistics, bet limits, result history, hot and cold
 * numbers, jackpot levels, a video box and a jackpot win display. load reads the standing data
 * through mFollower, places the children from one table and then registers UpdateGraphics as an
 * endless timed task. Each run of it takes one tick from the follower and hands it on to the
 * Update methods. Readings replace the member lists, and the drawing steps show whatever those
 * lists hold. Pictures are indexed by roulette number, so several lists can share one set of
 * textures, which the destructor frees through the lists that loaded them.
 */
#include "billboard/TBillboardPanelVRESK2.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/MyUtilsFormat.h"
#include "common/TLangMessages.h"
#include "components/TControlCyphers2.h"
#include "components/TImageList.h"
#include "components/TVideoControl2.h"
#include "components/Tlabel.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/MyUtilsUTF8.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TahMember.h"
#include "velk-sdl2/TtthMember.h"

using namespace velk_sdl2;

namespace {

constexpr SDL_Color kWhite{255, 255, 255, 255};
constexpr SDL_Color kBlack{0, 0, 0, 255};
constexpr SDL_Color kGrey{64, 64, 64, 255};
constexpr SDL_Color kRed{204, 0, 0, 255};
constexpr SDL_Color kGreen{0, 153, 0, 255};
// Where the children stand on the 1280x720 screen. A row of children gives
// its first one's place and the step to the next.
struct TVRESK2Places {
    SDL_Rect Screen;
    SDL_Rect Logo;
    SDL_Rect StatsCaption;
    SDL_Rect StatCaption, StatValue;  // at each row's y
    // Each value is added to the zero y of StatCaption and StatValue, so the first caption lands
    // at (1058, 396). The order has to match the rows table in BuildStatistics, which pairs the
    // two by index.
    int StatRowY[6];                  // red, green, black, odd, zero, even
    SDL_Rect MaxBetCaption, MinBetCaption, MaxBet, MinBet;
    SDL_Rect LastResult;
    SDL_Rect HistoryFirst;
    int HistoryStepX, HistoryStepY;
    SDL_Rect HotCaption, HotFirst, ColdCaption, ColdFirst;
    // One step serves both rows. The fourth hot picture starts at 258 + 3 * 91 = 531 and ends at
    // 618, left of the first cold one at 654.
    int HotColdStep;
    SDL_Rect LuckyNumber;
    // The jackpot digits by the number of levels shown. Two levels: gold on
    // top, silver indented below it in what is left of the area's height.
    // Three: gold on top, the other two share what is left equally.
    SDL_Rect OneLevel;
    SDL_Rect TwoLevelsGold;
    int TwoLevelsHeight, TwoLevelsSilverIndent;
    SDL_Rect ThreeLevelsGold;
    int ThreeLevelsHeight;
    // The level markers: beside two levels the gold one's place, the silver
    // one stands MarkerGap below the gold digits; beside three, each as high
    // as its digits.
    SDL_Rect Marker;
    int MarkerGap;
    SDL_Rect StreamVideo;
    SDL_Rect StatusPictures;  // stand in for the camera
    SDL_Rect JackpotWonCaption, JackpotWonValue;
    SDL_Rect ErrorMessage;
};
// Designated initializers must keep the order in which the struct declares its members. A member
// left out would silently become zero and put its child in the top left corner with no size.
constexpr TVRESK2Places kVRESK2{
    .Screen = {0, 0, 1280, 720},
    .Logo = {1053, 623, 210, 95},
    .StatsCaption = {1058, 348, 200, 23},
    .StatCaption = {1058, 0, 110, 20},
    .StatValue = {1145, 0, 110, 20},
    .StatRowY = {396, 432, 469, 516, 553, 590},
    .MaxBetCaption = {1058, 245, 205, 20},
    .MinBetCaption = {1058, 290, 205, 20},
    .MaxBet = {1145, 264, 110, 20},
    .MinBet = {1145, 310, 110, 20},
    .LastResult = {20, 242, 200, 88},
    .HistoryFirst = {20, 332, 47, 45},
    .HistoryStepX = 50,
    .HistoryStepY = 47,
    .HotCaption = {344, 548, 190, 32},
    .HotFirst = {258, 612, 87, 87},
    .ColdCaption = {742, 548, 190, 32},
    .ColdFirst = {654, 612, 87, 87},
    .HotColdStep = 91,
    .LuckyNumber = {280, 30, 155, 153},
    .OneLevel = {435, 72, 829, 153},
    .TwoLevelsGold = {435, 5, 829, 120},
    .TwoLevelsHeight = 220,
    .TwoLevelsSilverIndent = 200,
    .ThreeLevelsGold = {435, 0, 829, 90},
    .ThreeLevelsHeight = 228,
    .Marker = {355, 37, 80, 56},
    .MarkerGap = 10,
    .StreamVideo = {240, 229, 795, 288},
    .StatusPictures = {241, 246, 793, 251},
    .JackpotWonCaption = {240, 200, 800, 145},
    .JackpotWonValue = {240, 400, 800, 145},
    .ErrorMessage = {270, 250, 740, 250},
};
constexpr int kStreamCropTop = 162;  // the camera picture's top rows lie outside the box

constexpr int kNumberPictures = 38;  // 0..36, then 00
// This picture and the next follow the 38 number pictures in pilStatusImages, so
// BuildStatusPictures has to load them right after the numbers and in this order.
constexpr int kPlaceBetsPicture = 38;
constexpr int kNoBetsPicture = 39;
const char* const kErrorText = "ERROR!\nPlease call technical support!";

// The pointer can be null, and both callers test it before use.
TApplication* VRESK2App() { return pApp.load(); }

std::string BillboardDir() { return MyUtils::ImageDir() + "/BILLBOARD/"; }

// Gives the file name stem of a number's picture: 5 becomes "5", 0 becomes "0" and 37, the double
// zero, becomes "0_0".
std::string NumberName(int n) { return n == 37 ? "0_0" : std::to_string(n); }

constexpr int kVRESK2HotColdCount = 200;
// One result for the large picture and 32 for the grid of 8 rows by 4 columns.
constexpr int kVRESK2HistoryCount = 33;
constexpr int kSharesCount = 201;

// A result is taken in any phase; it reads hot and cold, the history and the
// shares; the wins of the levels shown are followed.
TGameFollower::TOptions VRESK2Options(bool doubleZero, int jackpotEnable) {
    // The clamp keeps the followed levels within the three that can be shown: a setting of 5
    // follows 3, and a negative one follows none.
    return TGameFollower::TOptions::Edition(1, 0, doubleZero, kVRESK2HistoryCount, kVRESK2HotColdCount, kSharesCount,
                                            std::clamp(jackpotEnable, 0, 3));
}

// load asks for one kind of data at a time and passes 0 for the counts whose results it does not
// use.
TGameFollower::TReadRequest Request(const std::string& wheelId, int history, int hotCold, int shares) {
    TGameFollower::TReadRequest request;
    request.WheelID = wheelId;
    request.HistoryCount = history;
    request.HotColdCount = hotCold;
    request.SharesCount = shares;
    return request;
}

}  // namespace

// The options given here are provisional: load sets them again from the values that hold by then.
TBillboardPanelVRESK2::TBillboardPanelVRESK2(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                             const std::string& ComponentName)
    : TBillboardPanel(pRenderer, x, y, width, height, ComponentName),
      mFollower(VRESK2Options(mIsDoubleZero != 0, JackpotEnable)) {}

// The task and the action handlers go first, because both call methods of this object that use the
// pictures and fonts released below.
TBillboardPanelVRESK2::~TBillboardPanelVRESK2() {
    if (TApplication* app = VRESK2App()) {
        if (mUpdateTask) app->RemoveTimedTask(mUpdateTask, true);
        app->UnregisterAllActionHandlersByRelatedObject(this, true);
    }
    mUpdateTask = nullptr;
    // The lists never own their pictures: the ones loaded here go with the panel.
    for (TImageList* list : {pilLogo, pilStatusImages, pilLastHistoryNumber, pilHistoryNumber[0], pilHotNumber[0],
                             pilLuckyNumber, pilStatusMessage, pilJackpotSelectorGold, pilJackpotSelectorSilver,
                             pilJackpotSelectorBronze}) {
        if (!list) continue;
        // Nothing is selected any more before the textures go, so the list is not left showing a
        // destroyed one.
        list->DisplayImage(-1, 0);
        for (SDL_Texture*& picture : *list->getImages()) {
            if (picture) SDL_DestroyTexture(picture);
            picture = nullptr;
        }
    }
    for (SDL_Texture*& picture : mCurrencyPictures) {
        if (picture) SDL_DestroyTexture(picture);
        picture = nullptr;
    }
    // Labels keep a font pointer but never use it once no longer drawn.
    for (auto& [size, font] : mFonts)
        if (font) TTF_CloseFont(font);
    mFonts.clear();
}

// Opens each size once and keeps it for the panel's life. A failed open is kept as null too, so it
// is reported once and not tried again at every call, and the destructor has to skip null entries.
TTF_Font* TBillboardPanelVRESK2::Font(int size) {
    auto found = mFonts.find(size);
    if (found != mFonts.end()) return found->second;
    const std::string path = BillboardDir() + "AppFontBold.ttf";
    TTF_Font* font = TTF_OpenFont(path.c_str(), size);
    if (!font) std::printf("Cannot open font %s at %d: %s\n", path.c_str(), size, TTF_GetError());
    mFonts[size] = font;
    return font;
}

// The fallback is used when there is no message table and is also passed to the lookup. Either way
// the text comes back in upper case, so callers may write theirs in any case.
std::string TBillboardPanelVRESK2::Message(int id, const std::string& fallback) const {
    const std::string text = pLangMessages ? pLangMessages->GetMessage2(id, fallback) : fallback;
    return MyUtils::ToUppercase(text);
}

// A shadow of 0 means none, and shadowColour is then ignored. The returned pointer is for later
// updates; the label has already been added to the panel's components.
Tlabel* TBillboardPanelVRESK2::AddLabel(const SDL_Rect& r, TTF_Font* font, SDL_Color colour, TAlignment align,
                                        int shadow, SDL_Color shadowColour, const std::string& text,
                                        const std::string& name) {
    auto* label = new Tlabel(GetRenderer(), r.x, r.y, r.w, r.h, text, font, colour, name);
    label->SetAlignment(align);
    if (shadow > 0) label->SetShadow(true, shadow, shadowColour);
    AddComponent(label);
    return label;
}

// Pictures are loaded in number order so that the index equals the number, with 37 for the double
// zero. Code that shows a result relies on this and passes the number straight to DisplayImage.
TImageList* TBillboardPanelVRESK2::AddNumberList(const SDL_Rect& r, const std::string& folder, const std::string& ext,
                                                 const std::string& name) {
    auto* list = new TImageList(GetRenderer(), r.x, r.y, r.w, r.h, name);
    for (int n = 0; n < kNumberPictures; ++n) list->LoadImage(BillboardDir() + folder + NumberName(n) + ext);
    AddComponent(list);
    return list;
}

// Makes a list at another place that shows the pictures of source instead of loading its own. The
// source must be filled already, and the destructor frees the textures through the source, so a
// shared list must not be added to its loop.
TImageList* TBillboardPanelVRESK2::AddSharedList(const SDL_Rect& r, TImageList* source, const std::string& name) {
    auto* list = new TImageList(GetRenderer(), r.x, r.y, r.w, r.h, name);
    list->setImages(source->getImages());
    AddComponent(list);
    return list;
}

// Builds everything in one pass and returns 0, or -1 when there is no application or database
// module. On -1 no child, action or timed task has been created yet, so the panel stays empty.
int TBillboardPanelVRESK2::load() {
    TApplication* app = VRESK2App();
    mFollower.SetOptions(VRESK2Options(mIsDoubleZero != 0, JackpotEnable));
    if (!app || !FindDatabaseModule()) {
        std::puts("Cannot get pDBMngr");
        std::fflush(stdout);
        return -1;
    }
    pBackgroundTexture = MyUtils::LoadTexture(GetRenderer(), BillboardDir() + "billboard_background.jpg");

    const SDL_Rect& logo = kVRESK2.Logo;
    pilLogo = new TImageList(GetRenderer(), logo.x, logo.y, logo.w, logo.h, "pilLogo");
    pilLogo->LoadImage(BillboardDir() + "logo.png");
    AddComponent(pilLogo);
    pilLogo->DisplayImage(0, 0);

    // A wheel counts as followed when it has a connection.
    const TGameFollower::TWheel wheel = mFollower.Wheel();
    // The ID is kept for the three reads below, which all ask about this same wheel.
    const std::string wheelId = wheel.ID;
    const bool followed = !wheelId.empty() && wheel.Game.Connected;
    // A read that timed out may still finish later: its result is used only
    // when the wait ended with it. Without one the shares show no figures.
    plFontStat = TTF_OpenFont((BillboardDir() + "AppFontBold.ttf").c_str(), 17);
    // The value labels have to exist before ShowShares runs, because it skips labels that are
    // still null and the figures would not appear.
    BuildStatistics();
    if (followed) {
        const TGameFollower::TReading shares = mFollower.Read(Request(wheelId, 0, 0, kSharesCount));
        if (shares.ok) ShowShares(shares.Shares);
    }

    // A failed read leaves both lists as they were. The game IDs travel with the numbers because
    // RememberNewest needs the two together to recognise the standing result.
    if (followed) {
        const TGameFollower::TReading history = mFollower.Read(Request(wheelId, kVRESK2HistoryCount, 0, 0));
        if (history.ok) {
            mWinHistory = history.WinNums;
            mIDHistory = history.GameIDs;
        }
    }
    // The standing result at start is the newest one read: not new again.
    mFollower.RememberNewest(mWinHistory, mIDHistory);
    BuildHistory();

    // The order of the reads does not matter to the lists themselves: BuildHotCold only creates
    // the pictures, and the numbers are put on them by the first tick.
    if (followed) {
        const TGameFollower::TReading hotCold = mFollower.Read(Request(wheelId, 0, kVRESK2HotColdCount, 0));
        if (hotCold.ok) mHotCold = hotCold.HotCold;
    }
    BuildHotCold();

    pilLuckyNumber = AddNumberList(kVRESK2.LuckyNumber, "lucky_number/", ".jpg", "pilLuckyNumber");
    BuildJackpotLevels();
    BuildVideo();
    BuildWinAndError();

    // The handler calls back into this object, so it is tied to this pointer, and the destructor
    // unregisters by the same pointer.
    app->AddActionListener("ShowJackpotWin",
                           new TahMember<TBillboardPanelVRESK2, void>(this, &TBillboardPanelVRESK2::ShowJackpotWin,
                                                                      TActionHandler::ahtExecuteEndless),
                           ACTION_NORMAL);
    // Registered last, when the children that UpdateGraphics works on are built. The handle is
    // kept because the destructor needs it to stop the task.
    mUpdateTask = app->AddTimedTask(
        new TtthMember<TBillboardPanelVRESK2, int>(this, &TBillboardPanelVRESK2::UpdateGraphics, 20,
                                                   TTimedTaskHandler::ENDLESS, "TBillboardPanel::UpdateGraphics, 20"),
        TASK_DRAW);
    return 0;
}

// Creates the captions and the empty value labels; ShowShares fills in the percentages later.
// plFontStat must be set before this runs.
void TBillboardPanelVRESK2::BuildStatistics() {
    plStatsLabel = AddLabel(kVRESK2.StatsCaption, Font(23), kWhite, CENTER_CENTER, 2, kGrey,
                            Message(624, "Statistics"), "plStatsLabel");
    struct Row {
        Tlabel** caption;
        Tlabel** value;
        int id;
        const char* text;
        SDL_Color colour;
        const char *captionName, *valueName;
    };
    // Each row holds the addresses of the member pointers, so the loop below can create a label
    // and store it in its member. A new row needs a matching entry in StatRowY and a higher loop
    // bound.
    const Row rows[] = {
        {&plRedStatLabel, &plRedStat, 1550, "Red", kRed, "plRedStatLabel", "plRedStat"},
        {&plGreenStatLabel, &plGreenStat, 1551, "Green", kGreen, "plGreenStatLabel", "plGreenStat"},
        {&plBlackStatLabel, &plBlackStat, 1552, "Black", kBlack, "plBlackStatLabel", "plBlackStat"},
        {&plOddStatLabel, &plOddStat, 1553, "Odd", kBlack, "plOddStatLabel", "plOddStat"},
        {&plZeroStatLabel, &plZeroStat, 1554, "Zero", kBlack, "plZeroStatLabel", "plZeroStat"},
        {&plEvenStatLabel, &plEvenStat, 1555, "Even", kBlack, "plEvenStatLabel", "plEventStat"},
    };
    for (int i = 0; i < 6; ++i) {
        const Row& row = rows[i];
        const int y = kVRESK2.StatRowY[i];
        *row.caption = AddLabel(Moved(kVRESK2.StatCaption, 0, y), plFontStat, kBlack, LEFT_CENTER, 2, kWhite,
                                Message(row.id, row.text), row.captionName);
        *row.value =
            AddLabel(Moved(kVRESK2.StatValue, 0, y), plFontStat, row.colour, RIGHT_CENTER, 2, kWhite, "", row.valueName);
    }
    plMaxBetLabel = AddLabel(kVRESK2.MaxBetCaption, Font(16), kBlack, LEFT_CENTER, 2, kWhite,
                             Message(1527, "Max Bet"), "plMaxBetLabel");
    plMinBetLabel = AddLabel(kVRESK2.MinBetCaption, Font(16), kBlack, LEFT_CENTER, 2, kWhite,
                             Message(1526, "Min Bet"), "plMinBetLabel");
    // Fixed at load: a changed limit shows after a restart.
    // A limit that could not be read shows no amount.
    plMaxBet = AddLabel(kVRESK2.MaxBet, Font(20), kRed, RIGHT_CENTER, 2, kWhite,
                        MaxBetKnown ? BetText(MaxBetCredit, VirtualCreditCoefficientMax) : "", "plMaxBet");
    plMinBet = AddLabel(kVRESK2.MinBet, Font(20), kGreen, RIGHT_CENTER, 2, kWhite,
                        MinBetKnown ? BetText(MinBetCredit, VirtualCreditCoefficientMin) : "", "plMinBet");
}

// Turns a limit in virtual credits into credits by its coefficient, then into cents, then into
// text with the currency.
std::string TBillboardPanelVRESK2::BetText(int credit, int coefficient) {
    // Without the rates there is no amount: nothing, rather than 0 (never "inf").
    if (!RatesAvailable()) return "";
    return Money().WithCurrency(TMoney::AmountText(CreditsToCents(VirtualCreditToCredit(credit, coefficient))), "");
}

// Works in whole hundredths of a percent so that each group adds up to exactly 100.00 after
// rounding. The input order is red, black, green, odd, even, zero, which differs from the order of
// the rows on screen, so the pairs below name each label with its share.
void TBillboardPanelVRESK2::ShowShares(const std::array<double, 6>& percent) {
    const auto hundredths = [](double value) { return std::round(value * 100.0); };
    double red = hundredths(percent[0]), black = hundredths(percent[1]), green = hundredths(percent[2]);
    double odd = hundredths(percent[3]), even = hundredths(percent[4]), zero = hundredths(percent[5]);
    // Red takes up the rounding difference. Three shares of 33.333 become 3333 each, 9999
    // together, so red rises to 3334 and shows 33.34%. Odd does the same for the second group.
    red += 10000 - (red + black + green);
    odd += 10000 - (odd + even + zero);
    // The members keep hundredths of a percent, so 33.34% is stored as 3334; only the label text
    // is divided by 100.
    RedPercent = red;
    BlackPercent = black;
    GreenPercent = green;
    OddPercent = odd;
    EvenPercent = even;
    ZeroPercent = zero;
    const std::pair<Tlabel*, double> shares[] = {{plRedStat, red}, {plGreenStat, green}, {plBlackStat, black},
                                                 {plOddStat, odd}, {plZeroStat, zero},   {plEvenStat, even}};
    for (const auto& [label, share] : shares)
        if (label) label->SetText(MyUtils::currency2string(share / 100.0, 2) + "%");
}

// Creates the large picture of the last result and the grid for the earlier ones, without choosing
// a picture for any of them. UpdateHistory does that at each tick.
void TBillboardPanelVRESK2::BuildHistory() {
    pilLastHistoryNumber = AddNumberList(kVRESK2.LastResult, "history/", ".jpg", "pilLastHistoryNumber");
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 4; ++i) {
            const std::string name = "pilHistoryNumber[" + std::to_string(i) + "," + std::to_string(j) + "]";
            const SDL_Rect place = Moved(kVRESK2.HistoryFirst, kVRESK2.HistoryStepX * i, kVRESK2.HistoryStepY * j);
            // Cells are numbered row by row, four to a row: index 5 is column 1 of row 1, at (70,
            // 379). The first pass loads the pictures and the other 31 cells borrow them, so cell
            // 0 must be made first.
            pilHistoryNumber[j * 4 + i] = i == 0 && j == 0
                                              ? AddNumberList(place, "history/square/", ".gif", name)
                                              : AddSharedList(place, pilHistoryNumber[0], name);
        }
    }
}

// The first hot picture loads the one set of files that all eight pictures use, so the hot row
// must be built before the cold one.
void TBillboardPanelVRESK2::BuildHotCold() {
    plHotNumbersLabel = AddLabel(kVRESK2.HotCaption, Font(23), kWhite, CENTER_CENTER, 0, kWhite,
                                 Message(1729, "Hot Numbers"), "plHotNumbersLabel");
    plHotNumbersLabel->SplitText(true);
    for (int m = 0; m < 4; ++m) {
        const std::string name = "pilHotNumber_" + std::to_string(m);
        pilHotNumber[m] = m == 0 ? AddNumberList(kVRESK2.HotFirst, "hotcold/", ".png", name)
                                 : AddSharedList(Moved(kVRESK2.HotFirst, kVRESK2.HotColdStep * m, 0), pilHotNumber[0],
                                                 name);
    }
    plColdNumbersLabel = AddLabel(kVRESK2.ColdCaption, Font(23), kWhite, CENTER_CENTER, 0, kWhite,
                                  Message(1730, "Cold Numbers"), "plColdNumbersLabel");
    plColdNumbersLabel->SplitText(true);
    for (int m = 0; m < 4; ++m)
        pilColdNumber[m] =
            AddSharedList(Moved(kVRESK2.ColdFirst, kVRESK2.HotColdStep * m, 0), pilHotNumber[0],
                          "pilColdNumber_" + std::to_string(m));
}

// Builds the digit displays and their markers for one, two or three levels. Any other setting
// builds nothing and leaves the member pointers as they were, which is why UpdateSelectors tests
// them.
void TBillboardPanelVRESK2::BuildJackpotLevels() {
    if (JackpotEnable < 1 || JackpotEnable > 3) return;
    struct Level {
        TControlCyphers2** display;
        TImageList** marker;
        const char *suffix, *name, *markerName;
    };
    const Level levels[3] = {
        {&pControlCypher, &pilJackpotSelectorGold, "", "pControlCypher Gold", "pilJackpotSelectorGold"},
        {&pControlCypherSilver, &pilJackpotSelectorSilver, "Silver", "pControlCypher Silver",
         "pilJackpotSelectorSilver"},
        {&pControlCypherBronze, &pilJackpotSelectorBronze, "Bronze", "pControlCypher Bronze",
         "pilJackpotSelectorBronze"},
    };
    // Creates one level's digits, shows the current pot at once and stores the display in its
    // member. It returns the display so that the next level can be placed from the height this one
    // ends up with.
    const auto make = [&](int level, const SDL_Rect& r) {
        const std::string s = levels[level].suffix;
        auto* display = new TControlCyphers2(GetRenderer(), r.x, r.y, r.w, r.h, 9,
                                             BillboardDir() + "cyphers/CyphersNumbers" + s + ".png",
                                             BillboardDir() + "cyphers/dot" + s + ".gif",
                                             BillboardDir() + "cyphers/comma" + s + ".gif", levels[level].name);
        display->SetAlignment(RIGHT_CENTER);
        display->SetDecimalPlaces(Money().JackpotDecimalPlaces());
        display->SetResize(JackpotEnable > 1);
        AddComponent(display);
        display->SetMultiplier(1);
        // 0 puts the currency picture before the digits and 1 puts it after them; any other value
        // shows none. The texture is kept in mCurrencyPictures because the destructor frees it
        // from there.
        if (ShowCurrencySign == 0 || ShowCurrencySign == 1) {
            mCurrencyPictures[level] = MyUtils::LoadTexture(GetRenderer(), BillboardDir() + "cyphers/$" + s + ".png");
            if (ShowCurrencySign == 0)
                display->SetPrefix(mCurrencyPictures[level]);
            else
                display->SetSuffix(mCurrencyPictures[level]);
        }
        ShowPot(display, mFollower.Wheel().Game, level);
        *levels[level].display = display;
        return display;
    };
    // Each marker loads its own copy of the same picture, so all three lists are freed separately
    // in the destructor.
    const auto marker = [&](int level, const SDL_Rect& r) {
        auto* list = new TImageList(GetRenderer(), r.x, r.y, r.w, r.h, levels[level].markerName);
        list->LoadImage(BillboardDir() + "JackpotSelector_big.png");
        AddComponent(list);
        *levels[level].marker = list;
    };
    const SDL_Rect& mark = kVRESK2.Marker;
    if (JackpotEnable == 1) {
        make(0, kVRESK2.OneLevel);
    } else if (JackpotEnable == 2) {
        const SDL_Rect& gold = kVRESK2.TwoLevelsGold;
        // The height is read back from the finished display instead of being taken from the table.
        // If it is still 120, silver gets x 635, y 125, width 629 and height 100, and its marker
        // stands at y 135.
        const int goldH = make(0, gold)->getHeight();
        const int indent = kVRESK2.TwoLevelsSilverIndent;
        make(1, {gold.x + indent, gold.y + goldH, gold.w - indent, kVRESK2.TwoLevelsHeight - goldH});
        marker(0, mark);
        marker(1, {mark.x, gold.y + goldH + kVRESK2.MarkerGap, mark.w, mark.h});
    } else {
        const SDL_Rect& first = kVRESK2.ThreeLevelsGold;
        TControlCyphers2* gold = make(0, first);
        // With a gold height of 90 the other two get (228 - 90) / 2 = 69 each: silver starts at y
        // 90, bronze at 159, and the area ends at 228. An odd remainder loses one pixel to the
        // integer division.
        const int levelH = (kVRESK2.ThreeLevelsHeight - gold->getHeight()) / 2;
        TControlCyphers2* silver = make(1, {first.x, gold->getY() + gold->getHeight(), first.w, levelH});
        TControlCyphers2* bronze = make(2, {first.x, silver->getY() + silver->getHeight(), first.w, levelH});
        int level = 0;
        for (TControlCyphers2* display : {gold, silver, bronze})
            marker(level++, {mark.x, display->getY(), mark.w, display->getHeight()});
    }
}

// There are three outcomes. A video file that opened plays alone, a camera stream gets the status
// pictures beside it even if it did not open yet, and with neither the video element is removed
// and only the pictures remain.
void TBillboardPanelVRESK2::BuildVideo() {
    const TGameFollower::TWheel wheel = mFollower.Wheel();
    const SDL_Rect& box = kVRESK2.StreamVideo;
    pRollVideo = new TVideoControl2(GetRenderer(), box.x, box.y, box.w, box.h, "pStreamVideo");
    AddComponent(pRollVideo);
    // The tests run from left to right, so LoadVideo is not called for a wheel without an ID or a
    // connection.
    const bool opened = !wheel.ID.empty() && wheel.Game.Connected &&
                        pRollVideo->LoadVideo(wheel.VideoURL, true, 1, false) == 0;
    // A camera stream keeps being opened again by the element; the status
    // pictures stand in while it is down (the tick switches between them).
    const bool camera = pRollVideo->GetStreamState() != TVideoControl2::StreamState::None;
    if (opened || camera) {
        pRollVideo->CropVideo(kStreamCropTop, 0, 0, 0);
        pRollVideo->DisableAudio();
        pRollVideo->Show();
        if (!camera) return;
    } else {
        // The pointer is cleared along with the removal because FollowLiveVideo takes a null here
        // to mean that there is no video to follow.
        RemoveComponent(pRollVideo, true);
        pRollVideo = nullptr;
    }
    BuildStatusPictures();
}

// Loads the 38 numbers and then the two betting pictures, which thereby get the indexes 38 and 39
// of kPlaceBetsPicture and kNoBetsPicture.
void TBillboardPanelVRESK2::BuildStatusPictures() {
    pilStatusImages = AddNumberList(kVRESK2.StatusPictures, "status/", ".jpg", "pilStatusImages");
    pilStatusImages->LoadImage(BillboardDir() + "status/place-bets.jpg");
    pilStatusImages->LoadImage(BillboardDir() + "status/no-bets.jpg");
}

// Prepares the win clip, its two labels and the error display ahead of time and keeps the clip and
// the labels hidden. A win then only has to show them, with no loading in the middle of a tick.
void TBillboardPanelVRESK2::BuildWinAndError() {
    const SDL_Rect& screen = kVRESK2.Screen;
    pJackpotVideo = new TVideoControl2(GetRenderer(), screen.x, screen.y, screen.w, screen.h, "pJackpotVideo");
    mJackpotVideoPath = BillboardDir() + "JackpotWin.mp4";
    pJackpotVideo->DisableAudio();
    AddComponent(pJackpotVideo);
    pJackpotVideo->Hide();
    pJackpotVideo->LoadVideo(mJackpotVideoPath, true, 30, false);
    pJackpotVideo->LoopVideo();
    // The clip covers the whole screen, so it has to lie above the children built before it. The
    // labels are created after it and are raised again when a win is shown.
    BringComponentToFront(pJackpotVideo);

    plJackpotLabel = AddLabel(kVRESK2.JackpotWonCaption, Font(100), kWhite, CENTER_CENTER, 5, kGrey, "JACKPOT WON",
                              "plJackotLabel");
    plJackpotLabel->Hide();
    plJackpotValue =
        AddLabel(kVRESK2.JackpotWonValue, Font(100), kWhite, CENTER_CENTER, 5, kGrey, "", "plJackotValue");
    plJackpotValue->Hide();
    pilStatusMessage = new TImageList(GetRenderer(), screen.x, screen.y, screen.w, screen.h, "pilStatusMessage");
    pilStatusMessage->LoadImage(BillboardDir() + "status/StatusError.png");
    AddComponent(pilStatusMessage);
    plErrorMessage = AddLabel(kVRESK2.ErrorMessage, Font(24), {255, 0, 0, 255}, CENTER_CENTER, 0, kWhite, "",
                              "plErrorMessage");
    plErrorMessage->Hide();
}

// Replaces the hot and cold list, the history and the shares together, so the panel does not mix
// figures from two readings. The counter goes up for failed readings as well.
void TBillboardPanelVRESK2::TakeReading(const TGameFollower::TReading& reading) {
    ++mRefreshes;
    // A read that failed or took too long leaves what is shown.
    if (!reading.ok) return;
    mHotCold = reading.HotCold;
    mWinHistory = reading.WinNums;
    mIDHistory = reading.GameIDs;
    ShowShares(reading.Shares);
}

// The last round's lucky number and markers are cleared before the base class handles the opening.
int TBillboardPanelVRESK2::OnBetsOpen() {
    HideSelectors();
    return TBillboardPanel::OnBetsOpen();
}

void TBillboardPanelVRESK2::HideSelectors() {
    for (TImageList* list : {pilLuckyNumber, pilJackpotSelectorGold, pilJackpotSelectorSilver,
                             pilJackpotSelectorBronze})
        if (list) list->DisplayImage(-1, 0);
}

// Runs one refresh from a single tick, so all steps see the same state of the wheel. The reading
// is taken first because the history and hot and cold steps draw from it. An exception skips the
// rest of that tick, and the return value is 0 even then.
int TBillboardPanelVRESK2::UpdateGraphics() {
    try {
        const TGameFollower::TTick tick = mFollower.Tick();
        const TGameSnapshot& wheel = tick.Wheel.Game;
        // A new result's read, or a failed one asked again. A standing result
        // (same game, same number) was handled already: after a link outage
        // only its picture comes back.
        if (tick.Reading) TakeReading(*tick.Reading);
        if (tick.ResultAppeared && pilStatusImages) pilStatusImages->DisplayImage(tick.Number, 0);
        if (tick.NewResult) CountShownResult(tick.Number);
        // Set before UpdatePhase, which overwrites it with -1 in an error phase.
        mWinNum = wheel.WinNumber;
        FollowLiveVideo();
        UpdateHistory();
        UpdateHotCold();

        // 0 means no jackpot game and 1 to 3 name the level; UpdateSelectors compares it with the
        // level index plus one.
        const int jackpotGame = wheel.IsJackpotGame;
        mLuckyNumber = wheel.JackpotLuckyNumber;
        if (pilLuckyNumber)
            // A jackpot game's level (1..3); -1 before the wheel's first report.
            pilLuckyNumber->DisplayImage(jackpotGame > 0 && mLuckyNumber >= 0 && mLuckyNumber <= 37 ? mLuckyNumber : -1,
                                         0);

        if (tick.BetsOpened)
            OnBetsOpen();
        else if (tick.BetsClosed)
            OnBetsClosed();
        // Stored after the bet handlers, so during those calls the member still holds the previous
        // phase, and before UpdatePhase, which reads it.
        mLastGamePhase = static_cast<int16_t>(tick.Phase);

        UpdateJackpotValues(wheel);
        UpdateSelectors(jackpotGame);
        UpdatePhase();
        UpdateJackpotWin(tick);
    } catch (...) {
        // The next tick starts afresh.
    }
    return 0;
}

// The lists run from oldest to newest. With 33 results the large picture shows entry 32, the first
// cell entry 31 and the last cell entry 0.
void TBillboardPanelVRESK2::UpdateHistory() {
    const int n = static_cast<int>(mWinHistory.size());
    if (pilLastHistoryNumber) pilLastHistoryNumber->DisplayImage(n > 0 ? mWinHistory[n - 1] : -1, 0);
    for (int k = 0; k < 32; ++k) {
        const int index = 31 - k;
        // A cell whose entry does not exist is blanked, so an empty history clears the whole grid.
        if (pilHistoryNumber[k]) pilHistoryNumber[k]->DisplayImage(index < n ? mWinHistory[index] : -1, 0);
    }
}

// The coldest number stands first in the list and the hottest last. With 38 entries the cold row
// shows entries 0 to 3 and the hot row entries 37 down to 34.
void TBillboardPanelVRESK2::UpdateHotCold() {
    const int m = static_cast<int>(mHotCold.size());
    for (int k = 0; k < 4; ++k) {
        // Unlike the history, a position without an entry is left as it is, so an empty list
        // changes nothing on screen.
        if (k < m && pilColdNumber[k]) pilColdNumber[k]->DisplayImage(mHotCold[k], 0);
        if (m - 1 - k >= 0 && pilHotNumber[k]) pilHotNumber[k]->DisplayImage(mHotCold[m - 1 - k], 0);
    }
}

// The array order is the level order, gold first, and the same index is handed to ShowPot to pick
// the pot.
void TBillboardPanelVRESK2::UpdateJackpotValues(const TGameSnapshot& wheel) {
    TControlCyphers2* const displays[3] = {pControlCypher, pControlCypherSilver, pControlCypherBronze};
    const int levels = std::clamp(JackpotEnable, 1, 3);
    for (int level = 0; level < levels; ++level) ShowPot(displays[level], wheel, level);
}

// Shows the marker of the level being played and blanks the others. A marker appears only when
// jackpot games are announced in general and for that level too. With a single level there are no
// markers, hence the early return.
void TBillboardPanelVRESK2::UpdateSelectors(int jackpotGame) {
    if (JackpotEnable != 2 && JackpotEnable != 3) return;
    TImageList* const markers[3] = {pilJackpotSelectorGold, pilJackpotSelectorSilver, pilJackpotSelectorBronze};
    TControlCyphers2* const displays[3] = {pControlCypher, pControlCypherSilver, pControlCypherBronze};
    const bool announced[3] = {announceJackpotGameGold(), announceJackpotGameSilver(), announceJackpotGameBronze()};
    const bool any = jackpotGame > 0 && announceJackpotGame();
    for (int level = 0; level < JackpotEnable; ++level) {
        TImageList* marker = markers[level];
        if (!marker) continue;
        if (any && jackpotGame == level + 1 && announced[level] && displays[level]) {
            // The marker stands directly left of the digits and moves as the amount grows, but not
            // past the display's left edge. With the display at 435 and a marker 80 wide, digits
            // starting at 700 put it at 620, while digits starting at 470 would give 390 and are
            // held at 435.
            const int x = std::max<int>(displays[level]->getX(),
                                        displays[level]->GetCyphersRect().x - marker->getWidth());
            marker->setX(x);
            marker->DisplayImage(0, 0);
        } else {
            marker->DisplayImage(-1, 0);
        }
    }
}

// Keeps the video box in step with the stream: drops an element that has neither a stream nor a
// loaded file, and otherwise swaps the status pictures in and out. A connecting stream counts as
// live, so the pictures appear only in the other states.
void TBillboardPanelVRESK2::FollowLiveVideo() {
    if (!pRollVideo) return;
    const TVideoControl2::StreamState state = pRollVideo->GetStreamState();
    if (state == TVideoControl2::StreamState::None && !pRollVideo->IsLoaded()) {
        // A wheel file its reader refused after the build gives way to the
        // status pictures, as one missing at the build does.
        RemoveComponent(pRollVideo, true);
        pRollVideo = nullptr;
        if (!pilStatusImages) BuildStatusPictures();
        return;
    }
    // A plain video file was built without status pictures, so there is nothing to switch.
    if (!pilStatusImages) return;
    const bool live = state == TVideoControl2::StreamState::Playing || state == TVideoControl2::StreamState::Connecting;
    // The status pictures, kept up to date all along, stand in while the camera is down.
    if (live == pilStatusImages->isVisible()) {
        if (live) pilStatusImages->Hide();
        else pilStatusImages->Show();
    }
}

// Splits the phases into normal ones, restarts and errors. Any nonzero phase up to 50 is normal
// and clears the error display; 0 and anything above 50 go on to the checks below.
void TBillboardPanelVRESK2::UpdatePhase() {
    const int phase = mLastGamePhase;
    if (phase <= 50 && phase != 0) {
        if (pilStatusMessage) pilStatusMessage->DisplayImage(-1, 0);
        if (plErrorMessage) plErrorMessage->Hide();
        if (pilStatusImages) {
            // The current index is compared first so that a picture already showing is not
            // selected again at every tick. In the remaining normal phases the last picture stays,
            // which is how a result's number remains visible.
            const int current = pilStatusImages->getCurrentImageIndex();
            if (phase >= 21 && phase <= 29 && current != kPlaceBetsPicture)
                pilStatusImages->DisplayImage(kPlaceBetsPicture, 0);
            if (phase == 30 && current != kNoBetsPicture) pilStatusImages->DisplayImage(kNoBetsPicture, 0);
        }
        return;
    }
    // When the restart handling takes the phase, the error display is neither shown nor cleared
    // here.
    if (FollowRestartPhase(phase)) return;
    if (pilStatusMessage) pilStatusMessage->DisplayImage(0, 0);
    if (plErrorMessage) {
        plErrorMessage->SetText(kErrorText);
        plErrorMessage->Show();
    }
    if (pilStatusImages) pilStatusImages->DisplayImage(-1, 0);
    // The next tick sets this from the wheel again, so it is put back to -1 for as long as the
    // error phase lasts.
    mWinNum = -1;
}

// Starts, continues or ends the win display according to the level in the tick. It runs at every
// tick of a standing win, so its steps must bear repeating; only the amount is guarded by a flag.
void TBillboardPanelVRESK2::UpdateJackpotWin(const TGameFollower::TTick& tick) {
    if (!pJackpotVideo) return;
    // Only the levels shown can be celebrated; the follower reads the amount
    // while the win stands, and it shows once it came.
    const int won = tick.JackpotWinLevel;
    if (won == 0) {
        if (mWinShown) EndJackpotWin();
        return;
    }
    mWinShown = true;
    pJackpotVideo->Show();
    // The amount is written once per win. If it or the rates are not there yet, the flag stays
    // false and a later tick tries again, while the clip and the caption are already on screen.
    if (!mWinAmountRead && tick.JackpotWinCents && RatesAvailable()) {
        mWinAmountRead = true;
        plJackpotValue->SetText(WinAmountText(*tick.JackpotWinCents));
    }
    plJackpotLabel->Show();
    plJackpotValue->Show();
    // The caption is raised last and so ends above the amount; both have to lie above the
    // full-screen clip.
    BringComponentToFront(plJackpotValue);
    BringComponentToFront(plJackpotLabel);
}

// The counter goes up with each amount formatted, which is once per win as long as mWinAmountRead
// guards the call.
std::string TBillboardPanelVRESK2::WinAmountText(int64_t potCents) {
    ++mAmountReads;
    return Money().WonText(potCents, pLangMessages ? pLangMessages->GetMessage2(1011, "Credit") : std::string("Credit"));
}

// Resets both flags and hides the display, so the next win starts from the same state as the
// first.
void TBillboardPanelVRESK2::EndJackpotWin() {
    // The display ends at once.
    mWinShown = false;
    mWinAmountRead = false;
    // Cleared because the next win may show its label before its own amount has arrived, and the
    // old amount would appear until then.
    plJackpotValue->SetText("");
    plJackpotValue->updateCachedTextures();
    plJackpotLabel->Hide();
    plJackpotValue->Hide();
    // Rewound for the next win wherever it stood: mid-round, between
    // rounds, or not yet at its first picture (a slow clip's).
    pJackpotVideo->Hide();
    pJackpotVideo->Rewind();
}

// Returns null for a level outside 0 to 2 as well as for one that the current setting did not
// build.
TControlCyphers2* TBillboardPanelVRESK2::TEST_Level(int level) const {
    TControlCyphers2* const displays[3] = {pControlCypher, pControlCypherSilver, pControlCypherBronze};
    return level >= 0 && level < 3 ? displays[level] : nullptr;
}

TImageList* TBillboardPanelVRESK2::TEST_Selector(int level) const {
    TImageList* const markers[3] = {pilJackpotSelectorGold, pilJackpotSelectorSilver, pilJackpotSelectorBronze};
    return level >= 0 && level < 3 ? markers[level] : nullptr;
}

// The index equals the roulette number, so 37 stands for the double zero. It is -1 while the
// history has not been built.
int TBillboardPanelVRESK2::TEST_NewestShownResult() const {
    return pilLastHistoryNumber ? pilLastHistoryNumber->getCurrentImageIndex() : -1;
}

// A component of that name which is not a label gives null through the cast.
Tlabel* TBillboardPanelVRESK2::TEST_Label(const std::string& name) const {
    return dynamic_cast<Tlabel*>(FindComponentByName(name));
}
