/*
 * Draws a roulette billboard: statistics wheel, camera picture, hot and cold numbers, result
 * history and, when enabled, the jackpot display. load() builds the elements once, lowest layer
 * first, and then adds two timed tasks. UpdateGraphics takes one tick of the wheel's state from
 * mFollower and hands it to the result, phase, error and jackpot methods; BetsStateFade is
 * switched on by StartBetsStateFade and switches itself off when the picture is gone. The methods
 * share timestamps, the latch mBetStateEnabled and the picture index of the image lists, so the
 * order of steps within a tick matters.
 */
#include "billboard/TBillboardPanelQVR.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "billboard/TJackpotWinPanel.h"
#include "PlacesQVR.h"
#include "billboard/TRoundStatisticPanel.h"
#include "common/MyUtilsFormat.h"
#include "common/Roulette.h"
#include "common/TLangMessages.h"
#include "components/TControlCyphers2.h"
#include "components/TGlyphLabel.h"
#include "components/TImageList.h"
#include "components/TNumberBar.h"
#include "components/TSpriteAnimation.h"
#include "components/TStaticLayer.h"
#include "components/TVideoControl2.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/MyUtilsTime.h"
#include "velk-sdl2/MyUtilsUTF8.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TtthMember.h"

using namespace velk_sdl2;
using qvr_places::kPlaces;

namespace {

// Marks a timestamp as not set. The largest Uint64 cannot be mistaken for a real tick count,
// whereas 0 could be one.
constexpr Uint64 kNotShown = ~Uint64{0};
// The default text of pInfoLabel names this same figure, so the two have to change together.
constexpr int kHotColdCount = 200;
constexpr int kHistoryCount = 32;
const char* const kNumberFont = "BILLBOARD/Fonts/HelveticaBoldCN40px_HistorySmall";

TApplication* QVRApp() { return pApp.load(); }

// The edition's BILLBOARD folder.
std::string B() { return MyUtils::ImageDir() + "/BILLBOARD/"; }

Uint64 Now() { return GetClock().GetTicks(); }

// The flush brings the line out at once even when stdout is a pipe or a file and therefore
// buffered.
void QVRPrintLine(const char* text) {
    std::puts(text);
    std::fflush(stdout);
}

constexpr int kWinLevels = 2;  // the win screen shows the pot of LEVEL1 or LEVEL2
// The celebration ends once the won level has read no "WIN" for this long:
// four polls of the wheel, so one reply without it leaves it running.
constexpr Uint32 kWinEndMs = 1000;

// What the follower reads on a new result: hot and cold over 200 results,
// the statistics wheel's shares and results over its 201; the wins of both
// levels are followed whatever the jackpot setting. The read runs away from
// the tick: the number shows at once, the statistics when the read is in.
TGameFollower::TOptions FollowerOptions(bool doubleZero) {
    // The result count asked for here is larger than the hot and cold window, which is why
    // TakeReading trims the list before it counts.
    TGameFollower::TOptions options = TGameFollower::TOptions::Edition(
        31, 41, doubleZero, TRoundStatisticPanel::kResultCount, kHotColdCount, TRoundStatisticPanel::kResultCount,
        kWinLevels);
    options.ReadAway = true;
    options.WinEndMs = kWinEndMs;
    return options;
}

// The newest count results of a list, oldest first.
std::vector<int> Newest(const std::vector<int>& results, int count) {
    // The size is made signed before the subtraction; unsigned, a short list would wrap to a huge
    // skip. 201 results with count 200 skip 1, and 5 results skip max(0, -195) = 0, so a short
    // list comes back whole.
    const auto skip = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(results.size()) - count);
    return std::vector<int>(results.begin() + skip, results.end());
}

}  // namespace

TBillboardPanelQVR::TBillboardPanelQVR(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                                       const std::string& ComponentName)
    : TBillboardPanel(pRenderer, x, y, width, height, ComponentName),
      mScreenW(width),
      mScreenH(height),
      mFollower(FollowerOptions(mIsDoubleZero != 0)) {
    // Stays null unless BuildVideo keeps its element.
    pRollVideo = nullptr;
    pVideoWinNumber = nullptr;
}

TBillboardPanelQVR::~TBillboardPanelQVR() {
    if (TApplication* app = QVRApp()) {
        // Neither task may outlive the panel it calls.
        for (TTimedTaskHandler* task : {pBetsStateAniTask, pUpdateTask}) {
            // A task is null when load() stopped before adding it.
            if (!task) continue;
            task->Disable();
            app->RemoveTimedTask(task, true);
        }
    }
    pBetsStateAniTask = pUpdateTask = nullptr;
}

// ------------------------------------------------------------------ load

int TBillboardPanelQVR::load() {
    // Both checks come before anything is built, so a failed load leaves no elements and no tasks
    // behind.
    TApplication* app = QVRApp();
    if (!app || !FindDatabaseModule()) {
        QVRPrintLine("Cannot get pDBMngr");
        return -1;
    }
    // Takes mIsDoubleZero as it stands now, before the first Wheel() or Read() below makes use of
    // the options.
    mFollower.SetOptions(FollowerOptions(mIsDoubleZero != 0));
    // Declared here again with the default this edition wants.
    const char* const kHintSettings[2] = {"J_LEVEL1_LUCKY_WHILE_BETS_OPEN", "J_LEVEL2_LUCKY_WHILE_BETS_OPEN"};
    for (int level = 0; level < 2; ++level) {
        TAppParam* param = app->GetOrSetParam(kHintSettings[level], "1", kLuckyWhileBetsOpenCaption, kLuckyWhileBetsOpenDescription,
                                              PARAM_READ_GLOBAL_WRITE_GLOBAL, false);
        // Without the parameter the setting is 0. UpdateJackpots shows a hint picture just for the
        // value 2, so neither 0 nor the default 1 brings one up.
        ShowLuckyNumberHint[level] = param ? static_cast<int>(param->AsInteger(0)) : 0;
    }
    pBackgroundTexture = MyUtils::LoadTexture(GetRenderer(), B() + "Billboard.png");
    // What never moves, composed once: the background and the bet captions.
    pStaticLayer = new TStaticLayer(GetRenderer(), 0, 0, mScreenW, mScreenH, "pStaticLayer");
    // Added first so that it lies beneath everything else. BuildBetLabels puts its labels on this
    // layer and needs it to exist.
    AddComponent(pStaticLayer);
    pStaticLayer->SetBackground(pBackgroundTexture);

    // The ID becomes a folder name under TextImages. With no messages loaded, or an ID of 0 or
    // less, folder 11 is used.
    const std::string language =
        std::to_string(pLangMessages && pLangMessages->CurrentLanguageID > 0 ? pLangMessages->CurrentLanguageID : 11);
    const TGameFollower::TWheel wheel = mFollower.Wheel();
    BuildBetLabels();
    BuildStatistics(language);
    // Right over the static layer: the wheel keeps its picture on it.
    pStatisticsPanel->SetUnderlay(pStaticLayer);
    BuildVideo(wheel);
    BuildHotCold(language);
    BuildHistory(wheel.ID);
    // With the jackpot off its elements are not created, so code outside UpdateJackpots that
    // touches them, such as the hint in RunPhase, has to test the pointer.
    if (JackpotEnable != 0) BuildJackpot();
    // Built last so that the win celebration and the error screen cover everything before them.
    BuildOverlays();

    // The tasks are added after all the elements: UpdateGraphics and the methods it calls use
    // several of them, such as pHistoryNumbers and pilStatusMessage, without a null test.
    pUpdateTask = app->AddTimedTask(
        new TtthMember<TBillboardPanelQVR, int>(this, &TBillboardPanelQVR::UpdateGraphics, 200, TTimedTaskHandler::ENDLESS,
                                                "TBillboardPanelQVR::UpdateGraphics, 200"),
        TASK_DRAW);
    pBetsStateAniTask = app->AddTimedTask(
        new TtthMember<TBillboardPanelQVR, int>(this, &TBillboardPanelQVR::BetsStateFade, 50, TTimedTaskHandler::ENDLESS,
                                                "TBillboardPanelQVR::BetsStateFade, 50"),
        TASK_DRAW);
    // Idle until StartBetsStateFade enables it.
    if (pBetsStateAniTask) pBetsStateAniTask->Disable();
    return 0;
}

std::string TBillboardPanelQVR::Message(int id, const std::string& defaultText) const {
    return pLangMessages ? pLangMessages->GetMessage2(id, defaultText) : defaultText;
}

// Stores the texture with SDL_DestroyTexture as its deleter, so it lives as long as its entry in
// mKeptTextures. The caller gets a plain pointer to use and must not destroy it. A null texture is
// passed through without being stored.
SDL_Texture* TBillboardPanelQVR::KeepTexture(SDL_Texture* texture) {
    if (texture) mKeptTextures.emplace_back(texture, SDL_DestroyTexture);
    return texture;
}

SDL_Texture* TBillboardPanelQVR::KeepTexture(const std::string& path) {
    return KeepTexture(MyUtils::LoadTexture(GetRenderer(), path));
}

// Creates a number bar, adds it to the panel and gives it two sets of button pictures. A set is 0
// for the small history buttons, 1 for the big ones and 2 for the win number; within a set the
// order is black, red, green.
TNumberBar* TBillboardPanelQVR::MakeBar(const TQVRBarPlace& place, int count, bool vertical, const std::string& font,
                                        int normalSet, int largeSet, const std::string& name) {
    // The pictures are loaded on the first call and then shared by the bars, which is why
    // mKeptTextures holds them rather than a single bar.
    if (!mButtonPictures[0][0]) {
        const char* const kSets[3][3] = {
            {"LastNumbers/LastNumberBlackSmall.png", "LastNumbers/LastNumberRedSmall.png",
             "LastNumbers/LastNumberGreenSmall.png"},
            {"LastNumbers/LastNumberBlackBig.png", "LastNumbers/LastNumberRedBig.png",
             "LastNumbers/LastNumberGreenBig.png"},
            {"WinNumber/WinBlack.png", "WinNumber/WinRed.png", "WinNumber/WinGreen.png"},
        };
        for (int set = 0; set < 3; ++set)
            for (int colour = 0; colour < 3; ++colour) mButtonPictures[set][colour] = KeepTexture(B() + kSets[set][colour]);
    }
    const SDL_Rect& r = place.Box;
    auto* bar = new TNumberBar(GetRenderer(), r.x, r.y, r.w, r.h, count, place.NormalGap, place.FirstGap, place.NormalW,
                               place.NormalH, place.FirstW, place.FirstH, vertical, font, name);
    // The normal set goes to the plain setters and the large set to the L setters. The history bar
    // passes 0 and 1, while bars whose buttons all look alike pass the same set twice.
    const auto& normal = mButtonPictures[normalSet];
    const auto& large = mButtonPictures[largeSet];
    bar->SetBlackImage(normal[0]);
    bar->SetRedImage(normal[1]);
    bar->SetGreenImage(normal[2]);
    bar->SetBlackImageL(large[0]);
    bar->SetRedImageL(large[1]);
    bar->SetGreenImageL(large[2]);
    AddComponent(bar);
    return bar;
}

// Builds a text such as "MIN BET: " followed by the amount with its currency. An empty caption and
// amount together are the sign that the limit cannot be worked out.
std::string TBillboardPanelQVR::BetLimitText(int messageId, const char* defaultCaption, int credit, int coefficient) {
    // Without the rates there is no amount: nothing, rather than 0.
    if (!RatesAvailable()) return "";
    const std::string caption = MyUtils::ToUppercase(Message(messageId, defaultCaption));
    // The limit is held in virtual credits, so it takes two steps to reach money: the coefficient
    // turns it into credits, and the rates turn those into cents.
    const int64_t cents = CreditsToCents(VirtualCreditToCredit(credit, coefficient));
    return caption + ": " + Money().WithCurrency(TMoney::AmountText(cents), " ");
}

// Unlike BetLimitText this starts from cents, so the rates matter just in credit mode; in money
// mode the text is built without them.
std::string TBillboardPanelQVR::JackpotMinBetText(int minBetCents) {
    // Credits need the rates; without them nothing, rather than 0.
    if (Money().CreditMode() && !RatesAvailable()) return "";
    // Only the head is put in capitals; the amount and the text of message 709 keep their own
    // case.
    const std::string head = MyUtils::ToUppercase("Jackpot " + Message(1526, "Min Bet"));
    return head + ": " + Money().StakeText(minBetCents, Message(709, ""));
}

// These labels go on the static layer, which is composed once, so their texts are settled here and
// the tick does not touch them. pJackpotMinBet changes with the level and is therefore added to
// the panel itself.
void TBillboardPanelQVR::BuildBetLabels() {
    const std::string font = B() + "Fonts/HelveticaLight22px_InfoBillboard";
    const SDL_Rect &min = kPlaces.MinBet, &max = kPlaces.MaxBet, &info = kPlaces.Info;
    // A limit that could not be read shows nothing, not a limit of 0.
    pMinBet = new TGlyphLabel(GetRenderer(), min.x, min.y, min.w, min.h,
                              MinBetKnown ? BetLimitText(1526, "Min Bet", MinBetCredit, VirtualCreditCoefficientMin) : "",
                              font, "pMinBet");
    pMinBet->SetAlignment(RIGHT_CENTER);
    pStaticLayer->AddComponent(pMinBet);
    pMaxBet = new TGlyphLabel(GetRenderer(), max.x, max.y, max.w, max.h,
                              MaxBetKnown ? BetLimitText(1527, "Max Bet", MaxBetCredit, VirtualCreditCoefficientMax) : "",
                              font, "pMaxBet");
    pMaxBet->SetAlignment(LEFT_CENTER);
    pStaticLayer->AddComponent(pMaxBet);
    pInfoLabel = new TGlyphLabel(GetRenderer(), info.x, info.y, info.w, info.h,
                                 MyUtils::ToUppercase(Message(1548, "Statistics is based on last 200 results.")), font,
                                 "pInfoLabel");
    pInfoLabel->SetAlignment(CENTER_CENTER);
    pStaticLayer->AddComponent(pInfoLabel);
}

void TBillboardPanelQVR::BuildStatistics(const std::string& language) {
    const SDL_Rect& wheel = kPlaces.StatisticsWheel;
    // Builds itself (and reads its statistics) when added.
    pStatisticsPanel = new TRoundStatisticPanel(GetRenderer(), wheel.x, wheel.y, wheel.w, wheel.h, "pStatisticsPanel");
    AddComponent(pStatisticsPanel);
    // The looping sprites run by themselves; this one has its frame set by each tick from the time
    // left.
    pProgressBar = new TSpriteAnimation(GetRenderer(), wheel.x, wheel.y, wheel.w, wheel.h, B() + "Statistics/Timer",
                                        TSpriteAnimation::NONE, "pProgressBar");
    AddComponent(pProgressBar);
    // Made after the wheel and the progress bar so that the number appears over them. It stays
    // hidden until TakeNewResult shows it.
    pWinNumber = MakeBar(kPlaces.WinNumber, 1, false, "BILLBOARD/Fonts/HelveticaBoldCN100px_WinNumber", 2, 2,
                         "pWinNumber");
    pWinNumber->_setVisible(false);
    pBetsState = new TImageList(GetRenderer(), wheel.x, wheel.y, wheel.w, wheel.h, "pBetsState");
    AddComponent(pBetsState);
    // The loading order fixes the indexes: 0 is the open picture and 1 the closed one, and
    // RunPhase passes these numbers to StartBetsStateFade.
    pBetsState->LoadImage(B() + "TextImages/" + language + "/Statistics/BetsOpen.png");
    pBetsState->LoadImage(B() + "TextImages/" + language + "/Statistics/BetsClosed.png");
    pBetsState->_setVisible(false);
}

void TBillboardPanelQVR::BuildVideo(const TGameFollower::TWheel& wheel) {
    // An empty ID means no wheel is known, so there is no camera to show.
    if (wheel.ID.empty()) return;
    const SDL_Rect& box = kPlaces.StreamVideo;
    auto* video = new TVideoControl2(GetRenderer(), box.x, box.y, box.w, box.h, "pStreamVideo");
    AddComponent(video);
    // The address is the installation's own setting; opening it is the job.
    // A camera that cannot be opened now is kept: the element opens it again
    // and draws nothing, leaving the area empty, until it plays.
    const bool opened = video->LoadVideo(wheel.VideoURL, true, 1, false) == 0;
    // A failed first opening is not final: a state other than None means the element still has a
    // stream to retry, so it is kept and set up like an opened one.
    if (opened || video->GetStreamState() != TVideoControl2::StreamState::None) {
        video->CropVideo(0, 0, kPlaces.StreamCropLeft, kPlaces.StreamCropRight);
        video->DisableAudio();
        video->Show();
        pRollVideo = video;
    } else {
        // Nothing to play or retry, so the element is taken out and pRollVideo stays null.
        RemoveComponent(video, true);
    }
}

void TBillboardPanelQVR::BuildHotCold(const std::string& language) {
    const SDL_Rect& area = kPlaces.HotCold;
    pilHotColdPanel = new TImageList(GetRenderer(), area.x, area.y, area.w, area.h, "pilHotColdPanel");
    AddComponent(pilHotColdPanel);
    pilHotColdPanel->LoadImage(B() + "TextImages/" + language + "/HotCold/HotColdBG.png");
    pilHotColdPanel->DisplayImage(0, 0);
    pHotNumbers = MakeBar(kPlaces.HotNumbers, 5, true, kNumberFont, 1, 1, "pHotNumbers");
    // The tag beside a button carries the figure that ShowHotCold passes to AddNumber, which is
    // how often the number came up.
    pHotNumbers->EnableTagLabel("BILLBOARD/Fonts/HelveticaBoldCN30px_HotColdX", TNumberBar::RIGHT);
    pColdNumbers = MakeBar(kPlaces.ColdNumbers, 5, true, kNumberFont, 1, 1, "pColdNumbers");
    pColdNumbers->EnableTagLabel("BILLBOARD/Fonts/HelveticaBoldCN30px_HotColdX", TNumberBar::LEFT);
    pHotAnimation = new TSpriteAnimation(GetRenderer(), area.x, area.y, area.w, area.h, B() + "HotCold/Hot",
                                         TSpriteAnimation::LOOP, "pHotAnimation");
    AddComponent(pHotAnimation);
    pColdAnimation = new TSpriteAnimation(GetRenderer(), area.x, area.y, area.w, area.h, B() + "HotCold/Cold",
                                          TSpriteAnimation::LOOP, "pColdAnimation");
    AddComponent(pColdAnimation);
    // A read that fails or throws is reported and load() goes on. The bars stay empty until a
    // later reading from the tick fills them.
    try {
        if (!LoadHotCold()) QVRPrintLine("Cannot load HotCold from DB!");
    } catch (const std::exception&) {
        QVRPrintLine("Cannot load HotCold from DB!");
    }
}

// Creates the bar before looking for a wheel, since TakeNewResult adds to it unconditionally.
// Without an ID, or when the read fails, it starts out empty and fills as results come in.
void TBillboardPanelQVR::BuildHistory(const std::string& rngId) {
    pHistoryNumbers = MakeBar(qvr_places::HistoryBar(mScreenW, mScreenH), kHistoryCount, false, kNumberFont, 0, 1,
                              "pHistoryNumbers");
    pHistoryNumbers->SetRedBlackOffset(10);
    if (rngId.empty()) return;
    TGameFollower::TReadRequest request;
    request.WheelID = rngId;
    request.HistoryCount = kHistoryCount;
    const TGameFollower::TReading rows = mFollower.Read(request);
    if (!rows.ok) return;
    mWinHistory = rows.WinNums;
    mIDHistory = rows.GameIDs;
    // Oldest first, so the newest ends in the first button.
    for (int number : mWinHistory) pHistoryNumbers->AddNumber(number, 0);
    // The stored newest result is not new when the wheel still reports it.
    mFollower.RememberNewest(mWinHistory, mIDHistory);
}

// JackpotEnable 1 gives one level, shown in gold; other non-zero values give gold and silver. With
// one level pJackpotSilverGame and pControlCypherSilver are not created here, so code that uses
// them has to allow for that.
void TBillboardPanelQVR::BuildJackpot() {
    const SDL_Rect& area = kPlaces.Jackpot;
    const auto sprite = [&](const std::string& file, const std::string& name) {
        auto* animation =
            new TSpriteAnimation(GetRenderer(), area.x, area.y, area.w, area.h, B() + file, TSpriteAnimation::LOOP, name);
        AddComponent(animation);
        return animation;
    };
    pJackpotBackground = sprite("Jackpot/BG", "pJackpotBackground");
    const bool oneLevel = JackpotEnable == 1;
    if (oneLevel) {
        pJackpotGoldGame = sprite("Jackpot/JackpotGame", "pJackpotGold");
        pJackpotGoldGame->_setVisible(false);
        pJackpotLabel = new TImageList(GetRenderer(), area.x, area.y, area.w, area.h, "pJackpotLabel");
        AddComponent(pJackpotLabel);
        pJackpotLabel->LoadImage(B() + "Jackpot/JackpotBG.png");
        pJackpotLabel->DisplayImage(0, 0);
        // The sprite was added before the label and would be covered by it. The digits are added
        // afterwards and so lie over both.
        BringComponentToFront(pJackpotGoldGame);
        const SDL_Rect& gold = kPlaces.GoldDigitsOneLevel;
        pControlCypherGold = new TControlCyphers2(GetRenderer(), gold.x, gold.y, gold.w, gold.h, 9,
                                                  B() + "Cyphers/95px_JackpotGoldBIG.png", B() + "Cyphers/DotGoldBig.png",
                                                  B() + "Cyphers/CommaGoldBig.png", "pControlCypherGold");
        AddComponent(pControlCypherGold);
        BuildJackpotDisplay(pControlCypherGold, "BILLBOARD/Fonts/HelveticaBlack95px_Jackpot", 0);
    } else {
        pJackpotGoldGame = sprite("Jackpot/JackpotGameGold", "pJackpotGold");
        pJackpotGoldGame->_setVisible(false);
        pJackpotSilverGame = sprite("Jackpot/JackpotGameSilver", "pJackpotSilver");
        pJackpotSilverGame->_setVisible(false);
        pJackpotLabel = new TImageList(GetRenderer(), area.x, area.y, area.w, area.h, "pJackpotLabel");
        AddComponent(pJackpotLabel);
        // Waits for the gold atlas to be cut: the still is its first frame.
        pJackpotLabel->pushImage(KeepTexture(pJackpotGoldGame->GetFrame(0)));
        pJackpotLabel->DisplayImage(0, 0);
        BringComponentToFront(pJackpotGoldGame);
        BringComponentToFront(pJackpotSilverGame);
        const SDL_Rect &gold = kPlaces.GoldDigitsTwoLevels, &silver = kPlaces.SilverDigits;
        pControlCypherGold = new TControlCyphers2(
            GetRenderer(), gold.x, gold.y, gold.w, gold.h, 9, B() + "Cyphers/85px_JackpotGoldSMALL.png",
            B() + "Cyphers/DotGoldSmall.png", B() + "Cyphers/CommaGoldSmall.png", "pControlCypherGold");
        AddComponent(pControlCypherGold);
        pControlCypherSilver = new TControlCyphers2(
            GetRenderer(), silver.x, silver.y, silver.w, silver.h, 9, B() + "Cyphers/70px_JackpotSilver.png",
            B() + "Cyphers/DotSilverSmall.png", B() + "Cyphers/CommaSilverSmall.png", "pControlCypherSilver");
        AddComponent(pControlCypherSilver);
        BuildJackpotDisplay(pControlCypherGold, "BILLBOARD/Fonts/HelveticaBlack85px_JackpotGold", 0);
        BuildJackpotDisplay(pControlCypherSilver, "BILLBOARD/Fonts/HelveticaBlack70px_JackpotSilver", 1);
    }
    pLuckyNumber = MakeBar(oneLevel ? kPlaces.LuckyOneLevel : kPlaces.LuckyTwoLevels, 1, false, kNumberFont, 1, 1,
                           "pLuckyNumber");
    pLuckyNumber->_setVisible(false);
    const SDL_Rect &hint = kPlaces.Hint, &minBet = kPlaces.JackpotMinBet;
    pJackpotHint = new TImageList(GetRenderer(), hint.x, hint.y, hint.w, hint.h, "pJackpotHint");
    AddComponent(pJackpotHint);
    // Loaded in the order of kHintPictures, because numToHintID returns an index into this list. A
    // change to that order has to be matched in HintCandidates.
    for (const char* picture : kHintPictures) pJackpotHint->LoadImage(B() + "LuckyHint/" + picture);
    // Starts with the first level's amount; UpdateJackpots sets the text again for the level being
    // played and hides the label when there is none.
    pJackpotMinBet = new TGlyphLabel(GetRenderer(), minBet.x, minBet.y, minBet.w, minBet.h, JackpotMinBetText(JackpotMinBetCents[0]),
                                     B() + "Fonts/HelveticaBlackCN34px_JackpotMinBet", "pJackpotMinBet");
    pJackpotMinBet->SetAlignment(CENTER_CENTER);
    pJackpotMinBet->SetResizeOnlyDown(true);
    AddComponent(pJackpotMinBet);
}

void TBillboardPanelQVR::BuildJackpotDisplay(TControlCyphers2* display, const char* font, int jId) {
    display->SetAlignment(CENTER_CENTER);
    display->SetGaps(-40, -40);
    display->SetResize(true);
    std::string currency = CurrencyString;
    MyUtils::trimString(currency);
    // 0 puts the currency before the amount and 1 after it. Any other value leaves it out.
    if (ShowCurrencySign == 0) display->SetPrefix(currency, font);
    if (ShowCurrencySign == 1) display->SetSuffix(currency, font);
    display->SetDecimalPlaces(Money().JackpotDecimalPlaces());
    display->SetMultiplier(1.0);
    // Sets the pot now so that the display has its amount before the first tick.
    ShowPot(display, mFollower.Wheel().Game, jId);
}

void TBillboardPanelQVR::BuildOverlays() {
    pJackpotWinPanel = new TJackpotWinPanel(GetRenderer(), 0, 0, mScreenW, mScreenH, "pJackpotWinPanel");
    AddComponent(pJackpotWinPanel);
    pJackpotWinPanel->ResetAnimations();
    // Added after the win panel, so the error picture covers a running celebration.
    pilStatusMessage = new TImageList(GetRenderer(), 0, 0, mScreenW, mScreenH, "pilStatusMessage");
    AddComponent(pilStatusMessage);
    pilStatusMessage->LoadImage(B() + "ErrorBG.png");
    const SDL_Rect& error = kPlaces.ErrorMessage;
    // Uses the full screen width instead of the width of the place, so a long translation has
    // room.
    plErrorMessage = new TGlyphLabel(GetRenderer(), error.x, error.y, mScreenW, error.h, Message(788, "Please call support!"),
                                     B() + "Fonts/HelveticaBoldCN140px_ErrorBig", "plErrorMessage");
    plErrorMessage->SetAlignment(CENTER_CENTER);
    plErrorMessage->_setVisible(false);
    AddComponent(plErrorMessage);
}

// Reads the first button, where the newest result sits. Gives -1 when there is no bar, no button
// or no text in it.
int TBillboardPanelQVR::TEST_NewestShownResult() const {
    if (!pHistoryNumbers || pHistoryNumbers->TEST_Buttons().empty()) return -1;
    const std::string& shown = pHistoryNumbers->TEST_Buttons()[0].text;
    return shown.empty() ? -1 : std::atoi(shown.c_str());
}

// Once the static layer exists the base panel's draw is bypassed, since it would paint the
// background a second time. Before that, or after a failed load, the base panel still draws it.
void TBillboardPanelQVR::draw() {
    // The static layer draws the background.
    if (pStaticLayer)
        TGuiComponent::draw();
    else
        TBillboardPanel::draw();
}

bool TBillboardPanelQVR::JackpotWinVisible() const { return pJackpotWinPanel && pJackpotWinPanel->isVisible(); }

// ------------------------------------------------------------------ the tick

int TBillboardPanelQVR::UpdateGraphics() {
    try {
        mFollower.SetServiceWin(mShowJackpot);
        const TGameFollower::TTick tick = mFollower.Tick();
        const TGameSnapshot& game = tick.Wheel.Game;
        if (tick.NewResult) TakeNewResult(tick);
        if (tick.Reading) TakeReading(*tick.Reading);
        // Replaces the value TakeNewResult may just have stored. It has to come before
        // ShowErrorState, which sets -1 while the error screen is up.
        mWinNum = game.WinNumber;
        if (pWinNumber && pWinNumber->isVisible() && MyUtils::IsTime(mWinNumberTimeShow, kWinNumberShowMs, false)) {
            pWinNumber->_setVisible(false);
            mWinNumberTimeShow = kNotShown;
        }
        RunPhase(tick.Phase);
        ShowErrorState(tick);
        // Runs after RunPhase, because the hint is chosen by whether that phase left pJackpotHint
        // visible and empty.
        if (JackpotEnable != 0) UpdateJackpots(game);
        // Turns the time left into progress from 0 to 1: with 75 percent left the frame is at
        // 0.25, and with none left at 1.0.
        if (pProgressBar) pProgressBar->SetFrame((100 - game.TimeLeftPercent) / 100.0f, true);
        UpdateJackpotWin(tick);
    } catch (...) {
        // The next tick starts afresh.
    }
    return 0;
}

void TBillboardPanelQVR::TakeReading(const TGameFollower::TReading& read) {
    // Counts failed readings too, as LoadHotCold does, so this is the number of attempts and not
    // of refreshed bars.
    ++mHotColdRefills;
    // One read gave the hot and cold numbers and the statistics; a read that
    // failed or came late keeps what is shown.
    if (!read.ok) return;
    // Drops the results beyond the window: of 201 results the oldest is left out, so the counts
    // beside the buttons cover 200. The statistics below get the full list.
    ShowHotCold(read.HotCold, Newest(read.WinNums, kHotColdCount));
    if (!pStatisticsPanel) return;
    TRoundStatisticPanel::TStatistics stats;
    const auto& s = read.Shares;
    // The shares come in a fixed order: red, black, green, odd, even, zero.
    stats.red = s[0], stats.black = s[1], stats.green = s[2];
    stats.odd = s[3], stats.even = s[4], stats.zero = s[5];
    stats.WinNumbers = read.WinNums;
    pStatisticsPanel->ShowStatistics(stats, read.GameIDs);
}

void TBillboardPanelQVR::TakeNewResult(const TGameFollower::TTick& tick) {
    const int number = tick.Number;
    mWinNum = static_cast<int16_t>(number);
    pHistoryNumbers->AddNumber(number, 0);
    pWinNumber->AddNumber(number, 0);
    pWinNumber->_setVisible(true);
    // A result that arrives while the last one is still showing restarts the display time.
    mWinNumberTimeShow = Now();
    CountShownResult(number);
}

// Called on each tick with the current phase, so a case repeats for as long as its phase lasts and
// has to bear that. mBetStateEnabled makes a fade start once: phase 21 starts the open picture and
// sets it, 23 or 24 clears it, 30 can then start the closed picture, and 31 clears it again.
void TBillboardPanelQVR::RunPhase(int phase) {
    switch (phase) {
        case 20:
            if (pJackpotHint) {
                pJackpotHint->_setVisible(true);
                // Index -1 shows no picture. Visible but empty is the state in which
                // UpdateJackpots may choose a new hint.
                pJackpotHint->DisplayImage(-1, 0);
            }
            mBetStateEnabled = false;
            break;
        case 21:
            // The index alone would not do: after the fade it is back to -1, and without the latch
            // the picture would fade in again and again while the phase lasts.
            if (!mBetStateEnabled && !FadeRunning() && pBetsState->getCurrentImageIndex() != 0)
                StartBetsStateFade(0);
            break;
        case 22:
            // The rate holds until another phase sets it: 15 from here and 300 from phase 40.
            if (pProgressBar) pProgressBar->SetRefreshRate(15.0f);
            OnBetsOpen();
            break;
        case 23:
        case 24:
        case 31:
            mBetStateEnabled = false;
            break;
        case 30:
            OnBetsClosed();
            if (pJackpotHint) {
                // Hidden as well as emptied, because UpdateJackpots runs later in the same tick
                // and would otherwise pick a new hint for the empty list.
                pJackpotHint->_setVisible(false);
                pJackpotHint->DisplayImage(-1, 0);
            }
            if (!mBetStateEnabled && !FadeRunning() && pBetsState->getCurrentImageIndex() != 1)
                StartBetsStateFade(1);
            break;
        case 40:
            if (pProgressBar) pProgressBar->SetRefreshRate(300.0f);
            break;
        default:
            break;
    }
}

// Alpha is set to 0 before the picture is chosen, so it does not flash at full opacity before the
// first step. Callers check FadeRunning() first, as this would cut a running fade short.
void TBillboardPanelQVR::StartBetsStateFade(int image) {
    pBetsState->_setVisible(true);
    pBetsState->setAlpha(0);
    pBetsState->DisplayImage(image, 0);
    mBetStateEnabled = true;
    mStateFadeIn = true;
    if (pBetsStateAniTask) pBetsStateAniTask->Enable();
}

// One step every 50 ms, in three stages: fade in, hold, fade out. In, alpha goes 50, 100, 150,
// 200, 250 and then 300, which is cut to 255 and ends the stage. Out, it goes 205, 155, 105, 55,
// 5, 0. The task then disables itself.
int TBillboardPanelQVR::BetsStateFade() {
    int alpha = pBetsState->alpha();
    if (mStateFadeIn) {
        alpha += 50;
        if (alpha > 255) {
            alpha = 255;
            mStateFadeIn = false;
        }
        pBetsState->setAlpha(alpha);
        return 0;
    }
    // The hold starts with the first step at full opacity.
    if (mGamePhaseTimeShow == kNotShown) mGamePhaseTimeShow = Now();
    if (!MyUtils::IsTime(mGamePhaseTimeShow, kBetsStateHoldMs, false)) return 0;
    // The cut at 0 is what ends the fade: the last step would give 5 - 50 = -45, and the test for
    // 0 below would not match.
    alpha = std::max(alpha - 50, 0);
    pBetsState->setAlpha(alpha);
    if (alpha == 0) {
        pBetsState->DisplayImage(-1, 0);
        // Without this reset the next picture would measure its hold from the old timestamp and
        // begin to fade out at once.
        mGamePhaseTimeShow = kNotShown;
        pBetsState->_setVisible(false);
        if (pBetsStateAniTask) pBetsStateAniTask->Disable();
    }
    return 0;
}

// Normal play clears the error screen, a restart phase goes to FollowRestartPhase and leaves the
// screen as it is here, and anything else puts up the error picture and text.
void TBillboardPanelQVR::ShowErrorState(const TGameFollower::TTick& tick) {
    if (tick.Normal) {
        pilStatusMessage->DisplayImage(-1, 0);
        if (plErrorMessage->isVisible()) plErrorMessage->Hide();
        return;
    }
    if (tick.RestartPhase) {
        FollowRestartPhase(tick.Phase);
        return;
    }
    pilStatusMessage->DisplayImage(0, 0);
    if (!plErrorMessage->isVisible()) plErrorMessage->Show();
    // Overrides the number UpdateGraphics stored earlier in this tick, so no result counts as
    // current while the error shows.
    mWinNum = -1;
}

void TBillboardPanelQVR::UpdateJackpots(const TGameSnapshot& wheel) {
    const int game = wheel.IsJackpotGame;
    const int lucky = wheel.JackpotLuckyNumber;
    const bool gold = game == 1, silver = game == 2;
    // Becomes 0 for gold or 1 for silver when that game is announced, and is also the index into
    // JackpotMinBetCents. At -1 the minimum bet label is hidden.
    int level = -1;
    if (game > 0 && announceJackpotGame()) {
        if (gold && announceJackpotGameGold()) {
            if (pJackpotGoldGame) {
                pJackpotGoldGame->_setVisible(true);
                if (pJackpotSilverGame) pJackpotSilverGame->_setVisible(false);
            }
            level = 0;
        } else if (silver && announceJackpotGameSilver()) {
            if (pJackpotSilverGame) {
                pJackpotSilverGame->_setVisible(true);
                if (pJackpotGoldGame) pJackpotGoldGame->_setVisible(false);
            }
            level = 1;
        }
    } else {
        if (pJackpotGoldGame) pJackpotGoldGame->_setVisible(false);
        if (pJackpotSilverGame) pJackpotSilverGame->_setVisible(false);
    }
    if (pJackpotMinBet) {
        pJackpotMinBet->_setVisible(level >= 0);
        if (level >= 0) pJackpotMinBet->SetText(JackpotMinBetText(JackpotMinBetCents[level]));
    }
    if (pLuckyNumber) {
        // The lucky number needs a jackpot game but does not depend on the announce settings. 0 to
        // 37 are accepted and anything else hides the bar.
        if (game < 1 || lucky < 0 || lucky > 37) {
            pLuckyNumber->_setVisible(false);
        } else {
            pLuckyNumber->_setVisible(true);
            // Added again on each tick; the bar has a single button, so the number takes its own
            // place.
            pLuckyNumber->AddNumber(lucky, 0);
        }
    }
    const bool goldHint = ShowLuckyNumberHint[0] == 2, silverHint = ShowLuckyNumberHint[1] == 2;
    // The test for an index below 0 keeps the hint steady: numToHintID chooses at random, and
    // without it the picture could change every 200 ms. A lucky number of 0 gets no hint, although
    // the bar above shows it.
    if ((goldHint || silverHint) && lucky > 0 && pJackpotHint && pJackpotHint->getCurrentImageIndex() < 0 &&
        pJackpotHint->isVisible() && ((gold && goldHint) || (silver && silverHint)))
        pJackpotHint->DisplayImage(numToHintID(lucky), 0);
    // The pots are refreshed on each tick, whether or not a jackpot game is running.
    ShowPot(pControlCypherGold, wheel, 0);
    ShowPot(pControlCypherSilver, wheel, 1);
}

// A win comes from the service flag or from the level the follower reports. While it lasts the
// panel is started if it is absent or fading, and otherwise just has its amount refreshed; once it
// is over the panel is told to hide.
void TBillboardPanelQVR::UpdateJackpotWin(const TGameFollower::TTick& tick) {
    const bool win = mShowJackpot || tick.JackpotWinLevel != 0;
    if (!pJackpotWinPanel) return;
    if (win && (!JackpotWinVisible() || pJackpotWinPanel->IsHiding())) {
        // The levels as the follower has read them so far: the amount comes
        // when they do. A win while the last one fades out keeps the
        // celebration running rather than starting it again.
        pJackpotWinPanel->Show(tick.JackpotLevels);
    } else if (win && tick.JackpotLevels) {
        pJackpotWinPanel->ShowAmount(*tick.JackpotLevels);
    } else if (!win && JackpotWinVisible()) {
        mShowJackpot = false;
        pJackpotWinPanel->Hide();
    }
}

// ------------------------------------------------------------------ hot and cold

bool TBillboardPanelQVR::LoadHotCold() {
    TGameFollower::TReadRequest request;
    request.WheelID = mFollower.Wheel().ID;
    // Without a wheel there is nothing to read, which does not count as a failure, so the caller
    // prints no message.
    if (request.WheelID.empty()) return true;
    ++mHotColdRefills;
    request.HotColdCount = kHotColdCount;
    // Asks for as many results as the hot and cold window, so unlike in TakeReading no trimming is
    // needed before the counts.
    request.HistoryCount = kHotColdCount;
    const TGameFollower::TReading read = mFollower.Read(request);
    if (!read.ok) return false;
    ShowHotCold(read.HotCold, read.WinNums);
    return true;
}

// Expects hotCold sorted from coldest to hottest: the hot bar takes its numbers from the end and
// the cold bar from the start. A list too short for both bars puts the same numbers in each; with
// 4 entries both show all four.
void TBillboardPanelQVR::ShowHotCold(const std::vector<int>& hotCold, const std::vector<int>& results) {
    mHotCold = hotCold;
    const auto count = [&](int number) { return static_cast<int>(std::count(results.begin(), results.end(), number)); };
    // The refill runs on the draw thread, so the bars are changed at once.
    pHotNumbers->ClearAll();
    pColdNumbers->ClearAll();
    const int n = static_cast<int>(mHotCold.size());
    // With one number or none the bars keep their last picture.
    if (n <= 1) return;
    // With 10 entries and 5 buttons this adds indexes 9, 8, 7, 6, 5. Since the latest addition
    // takes the first button, 5 would lead; ReverseOrder puts the hottest, 9, in front.
    for (int i = n - 1, pushed = 0; i >= 0 && pushed < pHotNumbers->NumbersToDraw(); --i, ++pushed)
        pHotNumbers->AddNumber(mHotCold[i], count(mHotCold[i]));
    pHotNumbers->ReverseOrder();
    for (int i = 0; i < n && i < pColdNumbers->NumbersToDraw(); ++i)
        pColdNumbers->AddNumber(mHotCold[i], count(mHotCold[i]));
}

// ------------------------------------------------------------------ hint and colour

int TBillboardPanelQVR::numToColor(int num) {
    switch (roulette::Colour(num)) {
        case roulette::TColour::Green:
            return 3;
        case roulette::TColour::Red:
            return 1;
        case roulette::TColour::Black:
            return 0;
        default:
            return -1;
    }
}

// Collects the hint pictures that are true of a number, as indexes into pJackpotHint. For 17 they
// are 1 for the middle dozen, 3 for low, 6 for odd and 7 for black. For 0, which is green and
// outside the table, just 5 remains.
std::vector<int> TBillboardPanelQVR::HintCandidates(int num) {
    std::vector<int> candidates;
    const bool inTable = num >= 1 && num <= 36;
    if (inTable) candidates.push_back(roulette::Dozen(num));     // 0, 1, 2
    if (inTable) candidates.push_back(3 + roulette::Half(num));  // 3 low, 4 high
    // This line adds one entry whatever the number is, so the list is not empty and numToHintID
    // can divide by its size.
    candidates.push_back(inTable && num % 2 == 1 ? 6 : 5);  // parity; anything else counts as even
    const int colour = numToColor(num);
    if (colour == 0) candidates.push_back(7);
    if (colour == 1) candidates.push_back(8);
    return candidates;
}

// Picks one of the true hints at random, so the same lucky number can bring up different pictures.
// For 17 the list is 1, 3, 6, 7, and a rand() of 10 gives 10 % 4 = 2, which is picture 6.
int TBillboardPanelQVR::numToHintID(int num) {
    const std::vector<int> candidates = HintCandidates(num);
    return candidates[static_cast<std::size_t>(std::rand()) % candidates.size()];
}
