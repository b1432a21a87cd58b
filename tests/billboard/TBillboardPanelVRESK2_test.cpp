// The VRESK2 layout on the test database, with the skin make-skin generated
// at build time and a software renderer: its screen for each jackpot
// setting, and its tick driven by a scripted status record of the followed
// wheel (a record without a client thread, written by the test).

#include "billboard/TBillboardPanelVRESK2.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <utility>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "billboard/BillboardMain.h"
#include "billboard/TScreenBillboard.h"
#include "common/MyUtilsFormat.h"
#include "common/TRNGManager.h"
#include "components/TControlCyphers2.h"
#include "components/TImageList.h"
#include "components/TVideoControl2.h"
#include "components/Tlabel.h"
#include "tests/billboard/JackpotDigits.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/billboard/WheelSequences.h"
#include "tests/billboard/WheelSessions.h"
#include "tests/common/ServicesTestSupport.h"
#include "tests/common/WheelRows.h"
#include "tests/components/LoopbackCamera.h"
#include "tests/dvclient/WheelLinkSupport.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TPlatform.h"

namespace {

namespace fs = std::filesystem;
using namespace velk_sdl2;

constexpr const char* kWheel = "VRESK2-TEST-WHEEL";

// The VRESK2 image folder of the skin the build made (read only).
fs::path Skin() { return fs::path(VRESK2_SKIN_DIR) / "VRESK2/OEM_SKIN2"; }

class VRESK2Panel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
        TTF_Init();
        // The installation's number format: 1.234,56.
        MyUtils::decimal_separator = ',';
        MyUtils::thousand_separator = '.';
        MyUtils::thousand_grouping[0] = 3;
        MyUtils::thousand_grouping[1] = 0;
        MyUtils::UpdateLocale("C");
        velk_test::Operator db;
        db.Run("DELETE FROM GAMES WHERE RNG_ID = ?", {kWheel});
        // 40 results oldest first: number i % 37 in game 900001 + i.
        for (int i = 0; i < 40; ++i)
            db.Run("INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (?, ?, 40, ?)",
                   {std::to_string(900001 + i), kWheel, std::to_string(i % 37)});
        db.Run("DELETE FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID STARTING WITH 'LEVEL'");
        db.Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES ('LEVEL1', 1234.56, 'WIN')");
        db.Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES ('LEVEL2', 77.00, 'WIN')");
        // A level's amount is shown only while it reads "WIN": so do those the tests' wheel wins.
        db.Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES ('LEVEL3', 5.00, 'WIN')");
    }
    void SetUp() override {
        mSurface = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_ARGB8888);
        mRenderer = SDL_CreateSoftwareRenderer(mSurface);
        ASSERT_NE(mRenderer, nullptr);
        TGuiComponent::TEST_SetRenderer(mRenderer);
        TAppGuiModule::SetRendererStatic(mRenderer);
        MyUtils::SetImageDir(Skin().string());

        mApp = std::make_unique<velk_test::TestDBApp>();
        mApp->Prepare<billboard_test::TestRouletteDBSrv>();
        mApp->TEST_SetDrawThreadID(SDL_ThreadID());  // this thread draws
        mApp->SetParam("BILL_CREDIT_TO_CURRENCY", "100", PARAM_CACHE);
        mApp->SetParam("BILL_CURRENCY_TO_CREDIT", "1", PARAM_CACHE);
        mApp->SetParam("BILL_CURRENCY", "EUR", PARAM_CACHE);

        TRNGManager::TEST_Reset();
        TRNGManager::TEST_SetConnector({[this](const char*, int, bool) { return mRecord.handle(); },
                                        [](dvclientdrv::ThInst) {}});
        Follow("");
        Status().GamePhase = 40;
        Status().WinNumber = 2;  // the standing result, newest in the history
        Status().GameID = 900040;
        Status().JackpotStatus = {"", "", "", ""};
    }
    // The panel follows the one test wheel, whose camera is at videoUrl.
    void Follow(const std::string& videoUrl) {
        TGameDBSrv::Instance row = velk_test::WheelRow(kWheel, "02:00:00:00:77:01", 7001);
        row.VideoURL = videoUrl;
        mManager.OnRngUpdateData(1, {row});
        mManager.TEST_SetDefaultRNG(kWheel);
        mManager.SetCurrent("");
        ASSERT_NE(TRNGManager::GetCurrent(), nullptr);
    }
    void TearDown() override {
        mPanel.reset();
        TRNGManager::TEST_Reset();
        TRNGManager::TEST_SetConnector({});
        mApp.reset();
        TGuiComponent::TEST_SetRenderer(nullptr);
        TAppGuiModule::SetRendererStatic(nullptr);
        SDL_DestroyRenderer(mRenderer);
        SDL_FreeSurface(mSurface);
    }

    dvclientdrv::TGameStatus& Status() { return mRecord.status(); }

    // A loaded panel with the given jackpot settings.
    TBillboardPanelVRESK2& Load(int jackpotEnable, int sign = 1, int places = 2, int numerator = 1,
                                int denominator = 1) {
        mPanel.reset();
        mPanel = std::make_unique<TBillboardPanelVRESK2>(mRenderer, 0, 0, 1280, 720, "pBillboardPanel");
        mPanel->JackpotEnable = jackpotEnable;
        mPanel->ShowCurrencySign = sign;
        mPanel->DecimalPlaces = places;
        mPanel->JDenomStevec = numerator;
        mPanel->JDenomImenovalec = denominator;
        EXPECT_EQ(mPanel->load(), 0);
        return *mPanel;
    }
    void Tick(int times = 1) {
        for (int i = 0; i < times; ++i) {
            mPanel->UpdateGraphics();
            mPanel->drawLogic();
            mPanel->draw();
        }
    }
    // Ticks until done holds; false after 10 s (scaled) without.
    template <typename Done>
    bool TickUntil(Done done) {
        return velk_test::WaitFor(
            [&] {
                Tick();
                return done();
            },
            std::chrono::seconds(10));
    }
    // A new game's result as the wheel reports it: no number first, then the number.
    // The game enters its bets, then reports number in phase.
    void NewResult(uint64_t game, int number, int phase) {
        Status().GameID = game;
        Status().WinNumber = -1;
        Status().GamePhase = 21;
        Tick();
        Status().WinNumber = static_cast<int16_t>(number);
        Status().GamePhase = static_cast<int16_t>(phase);
    }

    SDL_Surface* mSurface = nullptr;
    SDL_Renderer* mRenderer = nullptr;
    std::unique_ptr<velk_test::TestDBApp> mApp;
    wheel_test::StatusRecord mRecord;
    TRNGManager mManager;
    std::unique_ptr<TBillboardPanelVRESK2> mPanel;
};

SDL_Rect RectOf(const TGuiComponent* c) { return {c->getX(), c->getY(), c->getWidth(), c->getHeight()}; }
bool Same(SDL_Rect a, SDL_Rect b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

}  // namespace

TEST_F(VRESK2Panel, LevelPlacementByJackpotEnable) {
    struct Case {
        int enable;
        std::vector<SDL_Rect> levels, markers;
    };
    const Case cases[] = {
        {1, {{435, 72, 829, 153}}, {}},
        {2, {{435, 5, 829, 120}, {635, 125, 629, 100}}, {{355, 37, 80, 56}, {355, 135, 80, 56}}},
        {3,
         {{435, 0, 829, 90}, {435, 90, 829, 69}, {435, 159, 829, 69}},
         {{355, 0, 80, 90}, {355, 90, 80, 69}, {355, 159, 80, 69}}},
        {0, {}, {}},
        {4, {}, {}},
        {-1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("JackpotEnable " + std::to_string(c.enable));
        TBillboardPanelVRESK2& panel = Load(c.enable);
        for (int level = 0; level < 3; ++level) {
            const bool shown = level < static_cast<int>(c.levels.size());
            ASSERT_EQ(panel.TEST_Level(level) != nullptr, shown) << level;
            ASSERT_EQ(panel.TEST_Selector(level) != nullptr, level < static_cast<int>(c.markers.size())) << level;
            if (!shown) continue;
            EXPECT_TRUE(Same(RectOf(panel.TEST_Level(level)), c.levels[level])) << level;
            if (!c.markers.empty()) {
                EXPECT_TRUE(Same(RectOf(panel.TEST_Selector(level)), c.markers[level])) << level;
                EXPECT_EQ(panel.TEST_Selector(level)->getImages()->size(), 1u);
            }
            EXPECT_EQ(panel.TEST_Level(level)->GetPrefix(), nullptr);
            EXPECT_NE(panel.TEST_Level(level)->GetSuffix(), nullptr);  // sign 1: the $ after the value
            EXPECT_EQ(panel.TEST_Level(level)->GetDecimalPlaces(), 2);
        }
        EXPECT_EQ(panel.TEST_FontsOpened(), 5);  // 23, 16, 20, 100 and 24; 17 is the base's
    }
}

TEST_F(VRESK2Panel, LaidOutForItsThreeEditionsWithFixedCoordinates) {
    RegisterBillboardLayouts();
    for (TFlavour flavour : {VRESK2_FLAVOUR, BRENVIK_FLAVOUR, FENDAL_FLAVOUR})
        EXPECT_TRUE(TScreenBillboard::HasLayout(flavour)) << flavour;
    // FENDAL's 1920 x 1080 screen: the background fills it, the rest keeps
    // the 1280 x 720 places.
    mPanel = std::make_unique<TBillboardPanelVRESK2>(mRenderer, 0, 0, 1920, 1080, "pBillboardPanel");
    ASSERT_EQ(mPanel->load(), 0);
    EXPECT_TRUE(Same(RectOf(mPanel->TEST_LuckyNumber()), {280, 30, 155, 153}));
    EXPECT_TRUE(Same(RectOf(mPanel->TEST_StatusMessage()), {0, 0, 1280, 720}));
}

TEST_F(VRESK2Panel, CreditModeShowsWholeCreditsWithoutCurrencyPicture) {
    Status().JackpotPotValue = {123456, 5000, 700, 0};  // cents
    for (int enable : {1, 2, 3}) {
        SCOPED_TRACE(enable);
        TBillboardPanelVRESK2& panel = Load(enable, 2);
        for (int level = 0; level < enable; ++level) {
            TControlCyphers2* display = panel.TEST_Level(level);
            ASSERT_NE(display, nullptr);
            EXPECT_EQ(display->GetDecimalPlaces(), 0);
            EXPECT_EQ(display->GetPrefix(), nullptr);
            EXPECT_EQ(display->GetSuffix(), nullptr);
        }
        // 1234,56 in credits of 0,01: 123456 credits, as the win screen prints them.
        EXPECT_EQ(panel.TEST_Level(0)->GetTargetNumber(), 123456);
    }
    TBillboardPanelVRESK2& prefix = Load(1, 0);
    EXPECT_NE(prefix.TEST_Level(0)->GetPrefix(), nullptr);
    EXPECT_EQ(prefix.TEST_Level(0)->GetSuffix(), nullptr);
}

// Pots where floating-point money lost a cent, on each level's digits, read
// against the amount the win screen prints for them.
TEST_F(VRESK2Panel, JackpotDigitsReadAsTheWinScreensAmount) {
    const std::array<int64_t, 4> pots{1000005, 29, 115, 0};
    for (const jackpot_test::DigitsCase& c : jackpot_test::kDigitsCases) {
        SCOPED_TRACE(std::to_string(c.places) + " places, " + std::to_string(c.numerator) + "/" +
                     std::to_string(c.denominator));
        Status().JackpotPotValue = pots;
        TBillboardPanelVRESK2& panel = Load(3, 1, c.places, c.numerator, c.denominator);
        Tick();
        for (int level = 0; level < 3; ++level) {
            SCOPED_TRACE(pots[level]);
            EXPECT_EQ(jackpot_test::DigitsAmount(*panel.TEST_Level(level)) * c.scale,
                      jackpot_test::WinScreenCents(mRenderer, 100, 1, pots[level]) * 100);
        }
    }
    EXPECT_EQ(jackpot_test::WinScreenCents(mRenderer, 100, 1, 1000005), 1000005);  // 10.000,05, not ,04
}

TEST_F(VRESK2Panel, BetLimitTextsBySignModeWithoutBlank) {
    mApp->SetParam("MIN_BET_35_1", "150", PARAM_CACHE);
    mApp->SetParam("MAX_BET_35_1", "20000", PARAM_CACHE);
    struct Case {
        int sign;
        const char *min, *max;
    };
    for (const Case& c : {Case{0, "EUR1,50", "EUR200,00"}, Case{1, "1,50EUR", "200,00EUR"}, Case{5, "1,50", "200,00"}}) {
        TBillboardPanelVRESK2& panel = Load(0, c.sign);
        EXPECT_EQ(panel.TEST_Label("plMinBet")->GetText(), c.min) << c.sign;
        EXPECT_EQ(panel.TEST_Label("plMaxBet")->GetText(), c.max) << c.sign;
    }
    // A missing rate: nothing divides, and no limit is shown (not 0).
    mApp->SetParam("BILL_CREDIT_TO_CURRENCY", "0", PARAM_CACHE);
    TBillboardPanelVRESK2& panel = Load(0, 1);
    EXPECT_EQ(panel.TEST_Label("plMinBet")->GetText(), "");
}

// The skin's background lies light under the captions the layout draws
// dark (black or coloured, with a white shadow: the bet limits and the
// statistics rows) and dark under the white heading between them.
TEST_F(VRESK2Panel, DarkCaptionsStandOnALightGroundAndTheWhiteHeadingOnADarkOne) {
    TBillboardPanelVRESK2& panel = Load(1);
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> loaded(
        IMG_Load((Skin() / "BILLBOARD/billboard_background.jpg").c_str()), SDL_FreeSurface);
    ASSERT_NE(loaded, nullptr);
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> ground(
        SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ARGB8888, 0), SDL_FreeSurface);
    ASSERT_NE(ground, nullptr);
    ASSERT_EQ(ground->w, 1280);  // the panel's size: the screen's pixels are the picture's
    ASSERT_EQ(ground->h, 720);
    // The mean luminance (0-255) of the ground under a label.
    const auto luminance = [&](const char* name) {
        const Tlabel* label = panel.TEST_Label(name);
        if (!label) return -1.0;
        const SDL_Rect r = RectOf(label);
        double sum = 0;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                const Uint32 p = static_cast<const Uint32*>(ground->pixels)[y * ground->pitch / 4 + x];
                sum += 0.2126 * ((p >> 16) & 0xFF) + 0.7152 * ((p >> 8) & 0xFF) + 0.0722 * (p & 0xFF);
            }
        return sum / (r.w * r.h);
    };
    for (const char* name : {"plMaxBetLabel", "plMaxBet", "plMinBetLabel", "plMinBet", "plRedStatLabel", "plRedStat",
                             "plGreenStatLabel", "plGreenStat", "plBlackStatLabel", "plBlackStat", "plOddStatLabel",
                             "plOddStat", "plZeroStatLabel", "plZeroStat", "plEvenStatLabel", "plEventStat"})
        EXPECT_GT(luminance(name), 200) << name;
    EXPECT_THAT(luminance("plStatsLabel"), ::testing::AllOf(::testing::Ge(0), ::testing::Lt(60)));
}

TEST_F(VRESK2Panel, WithoutStreamTheStatusPicturesStandInAndNumberListsHold38) {
    TBillboardPanelVRESK2& panel = Load(1);
    EXPECT_EQ(panel.TEST_RollVideo(), nullptr);
    ASSERT_NE(panel.TEST_StatusImages(), nullptr);
    const auto& status = *panel.TEST_StatusImages()->getImages();
    ASSERT_EQ(status.size(), 40u);
    for (SDL_Texture* picture : status) EXPECT_NE(picture, nullptr);
    for (TImageList* list : {panel.TEST_LastHistoryNumber(), panel.TEST_HistoryNumber(0), panel.TEST_HotNumber(0),
                             panel.TEST_LuckyNumber()}) {
        ASSERT_EQ(list->getImages()->size(), 38u) << list->getName();
        EXPECT_NE(list->getImages()->at(37), nullptr) << list->getName();  // "0_0"
    }
    // The other squares and numbers show the pictures of the first.
    for (TImageList* list : {panel.TEST_HistoryNumber(31), panel.TEST_HotNumber(3), panel.TEST_ColdNumber(0)}) {
        list->DisplayImage(37, 0);
        EXPECT_EQ(list->getCurrentImageIndex(), 37) << list->getName();
    }
    // 40 results 0..36, 0, 1, 2: two zeros (5,00 %).
    EXPECT_EQ(panel.TEST_Label("plGreenStat")->GetText(), "5,00%");
    EXPECT_EQ(panel.TEST_Label("plZeroStat")->GetText(), "5,00%");

    // No wheel followed: nothing read, no stream, and no figures (the
    // correction alone would make red and odd 100 %).
    TRNGManager::TEST_Reset();
    TBillboardPanelVRESK2& alone = Load(1);
    for (const char* share : {"plRedStat", "plOddStat", "plGreenStat"})
        EXPECT_EQ(alone.TEST_Label(share)->GetText(), "") << share;
    Tick(3);
    EXPECT_EQ(alone.TEST_Refreshes(), 0);
    EXPECT_EQ(alone.TEST_LastHistoryNumber()->getCurrentImageIndex(), -1);
}

TEST_F(VRESK2Panel, OneRefreshPerResultAndNoneDuringAnOutage) {
    TBillboardPanelVRESK2& panel = Load(1);
    Tick(5);
    EXPECT_EQ(panel.TEST_Refreshes(), 0);  // the standing result was read at load
    EXPECT_EQ(panel.TEST_LastHistoryNumber()->getCurrentImageIndex(), 2);  // 900040 gave 39 % 37
    EXPECT_EQ(panel.TEST_HistoryNumber(0)->getCurrentImageIndex(), 1);     // second newest, column 0 row 0

    // A new result in any phase of its game past its bets, errors included:
    // one refresh, whatever follows. In the start and bets phases the
    // number is the last game's, held until the game shows it.
    for (const auto& [phase, shownIn] : {std::pair{35, 35}, {45, 45}, {62, 62}, {21, 35}, {5, 35}}) {
        velk_test::Operator().Run("INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (?, ?, 40, 17)",
                                  {std::to_string(900100 + phase), kWheel});
        const int before = panel.TEST_Refreshes();
        NewResult(900100 + phase, 17, phase);
        Tick(20);
        EXPECT_EQ(panel.TEST_Refreshes(), before + (phase == shownIn ? 1 : 0)) << phase;
        Status().GamePhase = static_cast<int16_t>(shownIn);
        Tick(20);
        EXPECT_EQ(panel.TEST_Refreshes(), before + 1) << phase;
        EXPECT_EQ(panel.TEST_LastHistoryNumber()->getCurrentImageIndex(), 17) << phase;
    }
    // 10 s of link outage (500 ticks) in a result phase: the error screen,
    // no query, and the result's picture back after it.
    Status().GamePhase = 35;
    Tick();
    const int before = panel.TEST_Refreshes();
    Status().GamePhase = 71;
    Tick(500);
    EXPECT_EQ(panel.TEST_Refreshes(), before);
    EXPECT_EQ(panel.TEST_StatusMessage()->getCurrentImageIndex(), 0);
    EXPECT_EQ(panel.TEST_Label("plErrorMessage")->GetText(), "ERROR!\nPlease call technical support!");
    EXPECT_TRUE(panel.TEST_Label("plErrorMessage")->isVisible());
    EXPECT_EQ(panel.TEST_StatusImages()->getCurrentImageIndex(), -1);
    Status().GamePhase = 35;
    Tick(2);
    EXPECT_EQ(panel.TEST_Refreshes(), before);
    EXPECT_EQ(panel.TEST_StatusImages()->getCurrentImageIndex(), 17);
    EXPECT_EQ(panel.TEST_StatusMessage()->getCurrentImageIndex(), -1);
    EXPECT_FALSE(panel.TEST_Label("plErrorMessage")->isVisible());
    // Place-bets and no-bets pictures follow the phase.
    Status().GamePhase = 25;
    Tick();
    EXPECT_EQ(panel.TEST_StatusImages()->getCurrentImageIndex(), 38);
    Status().GamePhase = 30;
    Tick();
    EXPECT_EQ(panel.TEST_StatusImages()->getCurrentImageIndex(), 39);
    velk_test::Operator().Run("DELETE FROM GAMES WHERE RNG_ID = ? AND GAME_ID > 900100", {kWheel});
}

// A wheel whose count starts again after a controller restart: game 1 -> 17,
// 2 -> 9, 3 -> 4, then 1 -> 22 and 2 -> 9 again. Each result is refreshed
// from the database and shown, the second 2 -> 9 too.
TEST_F(VRESK2Panel, ACountThatStartsAgainShowsEveryResult) {
    TBillboardPanelVRESK2& panel = Load(1);
    Tick();
    velk_test::Operator db;
    int stored = 900300;  // the rows the wheel's recording writes
    for (const auto& [game, number] : {std::pair{1, 17}, {2, 9}, {3, 4}, {1, 22}, {2, 9}}) {
        SCOPED_TRACE(std::to_string(game) + " -> " + std::to_string(number));
        db.Run("INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (?, ?, 40, ?)",
               {std::to_string(++stored), kWheel, std::to_string(number)});
        const int before = panel.TEST_Refreshes();
        NewResult(static_cast<uint64_t>(game), number, 35);
        Tick(3);
        EXPECT_EQ(panel.TEST_Refreshes(), before + 1);
        EXPECT_EQ(panel.TEST_LastHistoryNumber()->getCurrentImageIndex(), number);
        EXPECT_EQ(panel.TEST_StatusImages()->getCurrentImageIndex(), number);
    }
    db.Run("DELETE FROM GAMES WHERE RNG_ID = ? AND GAME_ID > 900300", {kWheel});
}

// The shared wheel sequences through the wheel link, from the in-process
// simulator on loopback: one refresh per result, and the status picture
// shows each result once, in order, never a stale game's during a live
// one's (a picture shown again after the error screen is the same result).
TEST_F(VRESK2Panel, EveryWheelSequenceShowsEachResultOnce) {
    const wheel_sequences::StandingSimulator wheel(mManager, kWheel, {900040, 40, 2});
    ASSERT_NE(wheel.link, nullptr);
    TBillboardPanelVRESK2& panel = Load(1);
    Tick();
    const int refreshes = panel.TEST_Refreshes();
    // The status pictures in turn, each change once, from the standing result's.
    std::vector<int> pictures{panel.TEST_StatusImages()->getCurrentImageIndex()};
    const bool played = wheel_sequences::PlayAll(*wheel.sim, wheel.link, [&](const auto&, const auto&) {
        Tick(2);
        const int picture = panel.TEST_StatusImages()->getCurrentImageIndex();
        if (pictures.empty() || pictures.back() != picture) pictures.push_back(picture);
    });
    EXPECT_TRUE(played);
    EXPECT_EQ(panel.TEST_Refreshes() - refreshes, static_cast<int>(wheel_sequences::AllShown().size()));
    // The numbers among them, the error screen's empty picture left out: a
    // result shown again after it is no second result.
    std::vector<int> shown;
    for (int picture : pictures) {
        if (picture < 0) continue;
        if (picture <= 37 && !shown.empty() && shown.back() == picture) continue;
        shown.push_back(picture);
    }
    std::erase_if(shown, [](int picture) { return picture > 37; });  // place bets, no more bets
    std::vector<int> expected = wheel_sequences::AllShown();
    expected.insert(expected.begin(), 2);
    EXPECT_EQ(shown, expected);
    mPanel.reset();
}

// A session made from the phase table, a few hundred games through the
// wheel link: every result the wheel drew is shown once, in order, by the
// time its game shows it in its result phases (at once when it first comes
// in an error phase, as this edition takes a result in any phase).
TEST_F(VRESK2Panel, EveryDrawnResultOfAGeneratedSessionIsShownOnce) {
    const wheel_sequences::StandingSimulator wheel(mManager, kWheel, {900040, 40, 2});
    ASSERT_NE(wheel.link, nullptr);
    TBillboardPanelVRESK2& panel = Load(1);
    Tick();
    wheel_sessions::Options games;
    games.games = wheel_sessions::GamesForThisBuild(250);
    games.firstGame = 900041;
    games.brief = true;
    const wheel_sessions::Session session = wheel_sessions::Make(2, games);
    const auto shown = [&panel] { return panel.TEST_ResultsShown(); };
    const std::string failure = wheel_sessions::PlayThroughLink(*wheel.sim, wheel.link, session, shown(), [&] {
        panel.UpdateGraphics();
        panel.UpdateGraphics();
        return shown();
    });
    EXPECT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(panel.TEST_ResultsShown().Count, static_cast<int>(session.drawn.size()));
    mPanel.reset();
}

TEST_F(VRESK2Panel, AHungDatabaseHoldsTheTickAtMostTheDisplayBound) {
    TBillboardPanelVRESK2& panel = Load(1);
    Tick();
    const std::vector<int> history = {panel.TEST_LastHistoryNumber()->getCurrentImageIndex(),
                                      panel.TEST_HistoryNumber(0)->getCurrentImageIndex()};
    // The worker stays busy until the tick is checked (10 s at most); the
    // refresh of a new result gives up after 2.
    auto busyDone = std::make_shared<std::atomic<bool>>(false);  // the worker may outlive the case
    velk_test::Latch release;
    const uint64_t busy = mApp->DBManager()->ExecuteAsync(
        [busyDone, release = release.Share()](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
            release.Wait(std::chrono::seconds(10));
            *busyDone = true;
        });
    NewResult(990001, 11, 35);
    Tick();
    EXPECT_FALSE(busyDone->load());  // the tick came back before the worker did
    EXPECT_EQ(panel.TEST_Refreshes(), 1);
    EXPECT_EQ(panel.TEST_StatusImages()->getCurrentImageIndex(), 11);
    EXPECT_EQ((std::vector<int>{panel.TEST_LastHistoryNumber()->getCurrentImageIndex(),
                                panel.TEST_HistoryNumber(0)->getCurrentImageIndex()}),
              history);  // what was shown stays
    release.CountDown();
    EXPECT_EQ(mApp->DBManager()->WaitForAsyncRequest(busy, 10000), 1);
}

TEST_F(VRESK2Panel, BetsEventsOnceAndMarkerLeftOfTheAnnouncedLevel) {
    mApp->SetParam("JACKPOT_AVAILABLE", "3", PARAM_CACHE);
    TBillboardPanelVRESK2& panel = Load(3);
    Status().JackpotPotValue = {123456789, 5000000, 70000, 0};
    Status().IsJackpotGame = 2;  // silver
    Status().JackpotLuckyNumber = 7;
    Status().GamePhase = 30;
    Tick(3);
    EXPECT_TRUE(panel.announceJackpotGame());
    TImageList* silver = panel.TEST_Selector(1);
    EXPECT_EQ(silver->getCurrentImageIndex(), 0);
    EXPECT_EQ(panel.TEST_Selector(0)->getCurrentImageIndex(), -1);
    EXPECT_EQ(panel.TEST_Selector(2)->getCurrentImageIndex(), -1);
    EXPECT_EQ(silver->getX(), std::max<int>(panel.TEST_Level(1)->getX(),
                                            panel.TEST_Level(1)->GetCyphersRect().x - silver->getWidth()));
    EXPECT_EQ(panel.TEST_LuckyNumber()->getCurrentImageIndex(), 7);
    // A number no pocket has is not shown, nor cut to one (65543 is 7 in 16 bits).
    for (const auto& [lucky, shown] : {std::pair{65543, -1}, {-65529, -1}, {38, -1}, {37, 37}, {7, 7}}) {
        Status().JackpotLuckyNumber = lucky;
        Tick();
        EXPECT_EQ(panel.TEST_LuckyNumber()->getCurrentImageIndex(), shown) << lucky;
    }

    // Entering 21: markers and lucky number hidden, then the flags follow the
    // bets-open settings (0: not announced), so they stay hidden.
    Status().GamePhase = 21;
    Tick();
    EXPECT_FALSE(panel.announceJackpotGame());
    EXPECT_EQ(silver->getCurrentImageIndex(), -1);
    EXPECT_EQ(panel.TEST_LuckyNumber()->getCurrentImageIndex(), -1);
    // Only on entering: a flag set while the phase stands stays set.
    panel.OnBetsClosed();
    Tick();
    EXPECT_TRUE(panel.announceJackpotGame());
    Status().GamePhase = 30;
    Tick();
    EXPECT_EQ(silver->getCurrentImageIndex(), 0);
}

TEST_F(VRESK2Panel, PotDropIsSetAtOnceAndARiseRolls) {
    TBillboardPanelVRESK2& panel = Load(2);
    TControlCyphers2* gold = panel.TEST_Level(0);
    Status().JackpotPotValue = {100000, 20000, 0, 0};
    Tick();
    EXPECT_EQ(gold->GetTargetNumber(), 100000);
    Status().JackpotPotValue = {100300, 20000, 0, 0};
    Tick();
    EXPECT_EQ(gold->GetTargetNumber(), 100300);
    EXPECT_LT(gold->GetDisplayedNumberNotMultiplied(), 100300);  // rolling up
    Status().JackpotPotValue = {5000, 20000, 0, 0};
    Tick();
    EXPECT_EQ(gold->GetTargetNumber(), 5000);
    EXPECT_EQ(gold->GetDisplayedNumberNotMultiplied(), 5000);  // at once
    EXPECT_EQ(panel.TEST_Level(1)->GetTargetNumber(), 20000);
}

TEST_F(VRESK2Panel, WinTextBySignModeReadOncePerWin) {
    struct Case {
        int sign;
        const char *silver, *gold;
    };
    const Case cases[] = {{0, "EUR 77,00", "EUR 1.234,56"},
                          {1, "77,00 EUR", "1.234,56 EUR"},
                          {2, "7700 credit", "123456 credit"},
                          {7, "77,00", "1.234,56"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sign);
        TBillboardPanelVRESK2& panel = Load(3, c.sign);
        Status().JackpotStatus = {"", "WIN", "", ""};
        // The amount is read away from the tick and shows when it came.
        EXPECT_TRUE(TickUntil([&] { return panel.TEST_AmountReads() == 1; }));
        Tick(3);
        EXPECT_EQ(panel.TEST_AmountReads(), 1);
        EXPECT_EQ(panel.TEST_Label("plJackotValue")->GetText(), c.silver);
        EXPECT_TRUE(panel.TEST_Label("plJackotLabel")->isVisible());
        EXPECT_TRUE(panel.TEST_JackpotVideo()->isVisible());
        Status().JackpotStatus = {"", "", "", ""};
        Tick();
        EXPECT_FALSE(panel.TEST_Label("plJackotLabel")->isVisible());
        EXPECT_EQ(panel.TEST_Label("plJackotValue")->GetText(), "");
        Status().JackpotStatus = {"WIN", "", "", ""};
        EXPECT_TRUE(TickUntil([&] { return panel.TEST_AmountReads() == 2; }));  // a new win reads again
        EXPECT_EQ(panel.TEST_Label("plJackotValue")->GetText(), c.gold);
        Status().JackpotStatus = {"", "", "", ""};
    }
}

TEST_F(VRESK2Panel, OnlyShownLevelsAreCelebrated) {
    TBillboardPanelVRESK2& panel = Load(5);
    Status().JackpotStatus = {"", "", "", "WIN"};  // a fourth level
    Tick(3);
    EXPECT_EQ(panel.TEST_AmountReads(), 0);
    EXPECT_FALSE(panel.TEST_JackpotVideo()->isVisible());
    Status().JackpotStatus = {"", "", "WIN", ""};
    EXPECT_TRUE(TickUntil([&] { return panel.TEST_AmountReads() == 1; }));
}

TEST_F(VRESK2Panel, TheWinDisplayEndsWithTheVideoMissing) {
    // A copy of the skin without the video.
    char pattern[] = "/tmp/vresk2-novideo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path copy = pattern;
    fs::copy(Skin(), copy, fs::copy_options::recursive);
    fs::remove(copy / "BILLBOARD/JackpotWin.mp4");
    MyUtils::SetImageDir(copy.string());
    TBillboardPanelVRESK2& panel = Load(1, 1);
    fs::remove_all(copy);
    EXPECT_FALSE(panel.TEST_JackpotVideo()->IsLoaded());
    Status().JackpotStatus = {"WIN", "", "", ""};
    // The amount is read away from the draw thread: it comes within some ticks.
    EXPECT_TRUE(TickUntil([&] { return panel.TEST_Label("plJackotValue")->GetText() == "1.234,56 EUR"; }));
    Status().JackpotStatus = {"", "", "", ""};
    Tick();
    EXPECT_FALSE(panel.TEST_Label("plJackotLabel")->isVisible());
    EXPECT_FALSE(panel.TEST_Label("plJackotValue")->isVisible());
    EXPECT_EQ(panel.TEST_Label("plJackotValue")->GetText(), "");
    EXPECT_FALSE(panel.TEST_JackpotVideo()->isVisible());
}

TEST_F(VRESK2Panel, APlayedWinVideoIsReloadedReadyForTheNextWin) {
    TBillboardPanelVRESK2& panel = Load(1, 1);
    TVideoControl2* video = panel.TEST_JackpotVideo();
    ASSERT_TRUE(video->IsLoaded());
    Status().JackpotStatus = {"WIN", "", "", ""};
    ASSERT_TRUE(TickUntil([&] { return video->IsPlaying(); }));
    Status().JackpotStatus = {"", "", "", ""};
    Tick();
    EXPECT_FALSE(video->isVisible());
    EXPECT_FALSE(video->IsPlaying());
    EXPECT_TRUE(video->IsLoaded());  // loaded again from its start
}

// A win that ends while its video is not mid-round (at the round's end, or
// before a slow clip's first picture) still leaves it rewound for the next.
TEST_F(VRESK2Panel, TheWinVideoIsRewoundWhereverItStood) {
    TBillboardPanelVRESK2& panel = Load(1, 1);
    TVideoControl2* video = panel.TEST_JackpotVideo();
    Status().JackpotStatus = {"WIN", "", "", ""};
    ASSERT_TRUE(TickUntil([&] { return video->IsPlaying(); }));
    // Played on to the end of its round, where it is not "playing".
    ASSERT_TRUE(TickUntil([&] { return !video->IsPlaying() && video->TEST_ShownPicture() > 0; }));
    Status().JackpotStatus = {"", "", "", ""};
    Tick();
    EXPECT_FALSE(video->isVisible());
    EXPECT_TRUE(video->IsLoaded());
    EXPECT_EQ(video->TEST_ShownPicture(), -1) << "loaded again from its start";
    // A win so short its video never showed a picture: rewound all the same.
    Status().JackpotStatus = {"WIN", "", "", ""};
    Tick();
    Status().JackpotStatus = {"", "", "", ""};
    Tick();
    EXPECT_TRUE(video->IsLoaded());
    EXPECT_EQ(video->TEST_ShownPicture(), -1);
}

TEST_F(VRESK2Panel, RestartPhaseWaitsAMinuteThenRestarts) {
    TBillboardPanelVRESK2& panel = Load(0);
    TEST_RecordingPlatform platform;
    Status().GamePhase = 106;
    Tick(3);
    EXPECT_EQ(platform.Calls(), std::vector<std::string>{"sleep 60000"});
    EXPECT_EQ(mApp->GetTerminationType(), RESTART);
    // F11's action toggles the layout's own flag; the listener goes with the panel.
    const auto f11 = [this] {
        mApp->GenerateAction("ShowJackpotWin", nullptr, ACTION_ANY);
        mApp->ProcessActions();
        mApp->ExecuteActions(ACTION_NORMAL);
    };
    EXPECT_FALSE(panel.TEST_ShowJackpot());
    f11();
    EXPECT_TRUE(panel.TEST_ShowJackpot());
    EXPECT_FALSE(panel.TEST_JackpotVideo()->isVisible());  // nothing reads it
    f11();
    EXPECT_FALSE(panel.TEST_ShowJackpot());
    mPanel.reset();
    f11();
}

TEST_F(VRESK2Panel, AWheelFileItsReaderRefusesGivesWayToTheStatusPictures) {
    // The file is there, so the build keeps the element; only its reader
    // finds that it holds no picture.
    char pattern[] = "/tmp/vresk2-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const std::string file = (folder / "wheel.mp4").string();
    std::ofstream(file) << "not a clip\n";
    Follow(file);
    Load(1);
    EXPECT_TRUE(velk_test::WaitFor(
        [&] {
            Tick();
            return mPanel->TEST_RollVideo() == nullptr && mPanel->TEST_StatusImages() != nullptr &&
                   mPanel->TEST_StatusImages()->isVisible();
        },
        velk_test::Deadline(5000)));
    mPanel.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST_F(VRESK2Panel, StatusPicturesStandInWhileTheCameraIsDownAndTheLivePictureReturns) {
    // A green camera clip in the test's own folder.
    char pattern[] = "/tmp/vresk2-camera-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const std::string clip = (folder / "green.ts").string();
    ASSERT_TRUE(MakeCameraClip(clip, "0x00FF00", "400x300"));
    TVideoControl2::SetDefaultOptions(FastStreamOptions());

    auto camera = std::make_unique<LoopbackCamera>(std::vector<std::string>{clip}, LoopbackCamera::kLive);
    const int port = camera->Port();
    Follow(camera->Url());
    TBillboardPanelVRESK2& panel = Load(1);
    ASSERT_NE(panel.TEST_RollVideo(), nullptr);
    ASSERT_NE(panel.TEST_StatusImages(), nullptr);
    // The middle of the picture below the crop: green while the camera plays.
    const auto green = [this] {
        Uint32 pixel = 0;
        SDL_Rect at{640, 420, 1, 1};
        SDL_RenderReadPixels(mRenderer, &at, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
        return ((pixel >> 8) & 0xFF) > 200 && ((pixel >> 16) & 0xFF) < 80 && (pixel & 0xFF) < 80;
    };
    const auto showing = [&](bool live) {
        return velk_test::WaitFor(
            [&] {
                Tick();
                return green() == live && mPanel->TEST_StatusImages()->isVisible() == !live;
            },
            velk_test::Deadline(5000));
    };
    EXPECT_TRUE(showing(true)) << "the camera at load";
    for (int round = 0; round < 2; ++round) {
        camera.reset();
        EXPECT_TRUE(showing(false)) << "the status pictures, no frozen picture, round " << round;
        camera = std::make_unique<LoopbackCamera>(std::vector<std::string>{clip}, LoopbackCamera::kLive, port);
        EXPECT_TRUE(showing(true)) << "live within 5 s of the camera's return, round " << round;
    }
    // A camera down at load: the status pictures first, the camera once it plays.
    camera.reset();
    TBillboardPanelVRESK2& later = Load(1);
    EXPECT_TRUE(showing(false));
    camera = std::make_unique<LoopbackCamera>(std::vector<std::string>{clip}, LoopbackCamera::kLive, port);
    EXPECT_TRUE(showing(true));
    EXPECT_EQ(later.TEST_RollVideo()->GetStreamState(), TVideoControl2::StreamState::Playing);

    mPanel.reset();
    TVideoControl2::SetDefaultOptions({});
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
