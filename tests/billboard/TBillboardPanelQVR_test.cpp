// The QVR layout on the placeholder skin, drawing offscreen, reading the
// test database, with a scripted wheel status and the fake clock.

#include "billboard/TBillboardPanelQVR.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "billboard/TJackpotWinPanel.h"
#include "billboard/TRoundStatisticPanel.h"
#include "common/MyUtilsFormat.h"
#include "common/TRNGManager.h"
#include "common/TBitmapFont.h"
#include "components/TControlCyphers2.h"
#include "components/TGlyphLabel.h"
#include "components/TImageList.h"
#include "components/TNumberBar.h"
#include "components/TSpriteAnimation.h"
#include "tests/billboard/JackpotDigits.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/billboard/WheelSequences.h"
#include "tests/billboard/WheelSessions.h"
#include "tests/common/ServicesTestSupport.h"
#include "tests/common/WheelRows.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Operator.h"
#include "tests/support/WaitFor.h"
#include "tools/wheel-sim/WheelSim.h"
#include "tests/support/StdoutCapture.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TPlatform.h"

namespace {

using Status = TGameFollower::TWheel;

class QvrPanel : public ::testing::Test {
protected:
    static constexpr int kW = 1920, kH = 1080;

    void SetUp() override {
        IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
        TTF_Init();
        mSurface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
        mRenderer = SDL_CreateSoftwareRenderer(mSurface);
        ASSERT_NE(mRenderer, nullptr);
        TGuiComponent::TEST_SetRenderer(mRenderer);
        velk_sdl2::TAppGuiModule::SetRendererStatic(mRenderer);
        MyUtils::SetImageDir(QVR_SKIN_DIR "/");
        MyUtils::UpdateLocale("C");  // the installation's separators: ',' and '.'

        mApp = std::make_unique<velk_test::TestDBApp>();
        mApp->Prepare<billboard_test::TestRouletteDBSrv>();
        mApp->TEST_SetDrawThreadID(SDL_ThreadID());
        // Money settings as an installation has them.
        Set("BILL_CREDIT_TO_CURRENCY", "100");
        Set("BILL_CURRENCY_TO_CREDIT", "1");
        Set("BILL_CURRENCY", "EUR ");
        Set("MIN_BET_35_1", "50");
        Set("MAX_BET_35_1", "10000");
        Set("JACKPOT_AVAILABLE", "2");
        Set("J_DISPLAY_SHOW_CURRENCY_SIGN", "1");
        Set("J_DISPLAY_DENOMI_STEVEC", "1");
        Set("J_DISPLAY_DENOMI_IMENOVALEC", "1");
        Set("J_LEVEL1_MIN_BET_CENTS", "500");
        Set("J_LEVEL2_MIN_BET_CENTS", "200");
        mWheel.ID = "QVRT" + std::to_string(getpid());
        mWheel.Game.Connected = true;  // a wheel that has replied
    }
    void TearDown() override {
        mPanel.reset();
        mApp.reset();
        TBitmapFont::CleanupBitmapFonts();
        TGuiComponent::TEST_SetRenderer(nullptr);
        velk_sdl2::TAppGuiModule::SetRendererStatic(nullptr);
        SDL_DestroyRenderer(mRenderer);
        SDL_FreeSurface(mSurface);
        mDb.Run("DELETE FROM GAMES WHERE RNG_ID = ?", {mWheel.ID});
    }

    // An installation-wide setting, in this application's memory only.
    void Set(const std::string& name, const std::string& value) {
        mApp->SetExactParam(velk_sdl2::TParamMan::GetGlobalDomain(), name, value, true, "", "", true);
    }

    // Stores results of the test's wheel, oldest first; game ids follow on.
    // The game id of the last one.
    uint64_t AddResults(const std::vector<int>& numbers) {
        for (int number : numbers)
            mDb.Run("INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (?, ?, 40, ?)",
                    {std::to_string(mNextGame++), mWheel.ID, std::to_string(number)});
        return static_cast<uint64_t>(mNextGame - 1);
    }

    // A loaded panel, without jackpots, following through the wheel link the
    // simulator standing at the newest of two stored results (5, then 6).
    std::unique_ptr<wheel_sequences::StandingSimulator> LoadFollowingSimulator(TRNGManager& manager) {
        mClock.reset();  // the link runs on the real clock
        Set("JACKPOT_ENABLE", "0");
        const uint64_t stored = AddResults({5, 6});
        auto wheel = std::make_unique<wheel_sequences::StandingSimulator>(manager, mWheel.ID,
                                                                          wheel_sequences::Reply{stored, 40, 6});
        mPanel = std::make_unique<TBillboardPanelQVR>(mRenderer, 0, 0, kW, kH, "pBillboardPanel");
        EXPECT_EQ(mPanel->load(), 0);
        mPanel->UpdateGraphics();
        return wheel;
    }
    // A loaded panel reading mWheel.
    TBillboardPanelQVR& Load() {
        mPanel = std::make_unique<TBillboardPanelQVR>(mRenderer, 0, 0, kW, kH, "pBillboardPanel");
        mPanel->TEST_SetWheelSource([this] { return mWheel; });
        EXPECT_EQ(mPanel->load(), 0);
        return *mPanel;
    }
    // A child of the panel, or of its static layer.
    template <typename T>
    T* Child(const std::string& name) {
        TGuiComponent* child = mPanel->FindComponentByName(name);
        if (!child)
            if (TGuiComponent* layer = mPanel->FindComponentByName("pStaticLayer"))
                child = layer->FindComponentByName(name);
        return dynamic_cast<T*>(child);
    }
    // One tick in phase with the wheel's number and game.
    void Tick(int phase, int number = -1, uint64_t game = ~uint64_t{0}) {
        mWheel.Game.GamePhase = static_cast<int16_t>(phase);
        mWheel.Game.WinNumber = static_cast<int16_t>(number);
        mWheel.Game.GameID = game;
        mPanel->UpdateGraphics();
    }
    // The numbers of a bar's buttons ("" for an empty one).
    std::vector<std::string> Numbers(const std::string& bar) {
        std::vector<std::string> out;
        for (const auto& button : Child<TNumberBar>(bar)->TEST_Buttons()) out.push_back(button.text);
        return out;
    }
    std::vector<int> Tags(const std::string& bar) {
        std::vector<int> out;
        for (const auto& button : Child<TNumberBar>(bar)->TEST_Buttons()) out.push_back(button.tag);
        return out;
    }

    SDL_Surface* mSurface = nullptr;
    SDL_Renderer* mRenderer = nullptr;
    std::unique_ptr<FakeClock> mClock = std::make_unique<FakeClock>();
    velk_test::Operator mDb;
    std::unique_ptr<velk_test::TestDBApp> mApp;
    std::unique_ptr<TBillboardPanelQVR> mPanel;
    Status mWheel;
    int mNextGame = 1000000 + (getpid() % 1000) * 1000;
};

TEST_F(QvrPanel, EachJackpotSettingBuildsItsComponentsInDrawOrder) {
    const std::vector<std::string> head = {"pStaticLayer",    "pStatisticsPanel", "pProgressBar",
                                           "pWinNumber",      "pBetsState",    "pilHotColdPanel", "pHotNumbers",
                                           "pColdNumbers",    "pHotAnimation", "pColdAnimation", "pHistoryNumbers"};
    const std::vector<std::string> tail = {"pJackpotWinPanel", "pilStatusMessage", "plErrorMessage"};
    const std::vector<std::string> luckyAndHint = {"pLuckyNumber", "pJackpotHint", "pJackpotMinBet"};
    struct Case {
        const char* enable;
        std::vector<std::string> jackpot;
        SDL_Rect lucky;
    };
    const Case cases[] = {
        {"0", {}, {0, 0, 0, 0}},
        {"1", {"pJackpotBackground", "pJackpotLabel", "pJackpotGold", "pControlCypherGold"}, {1071, 247, 77, 78}},
        {"2",
         {"pJackpotBackground", "pJackpotLabel", "pJackpotGold", "pJackpotSilver", "pControlCypherGold",
          "pControlCypherSilver"},
         {1070, 212, 77, 78}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enable);
        Set("JACKPOT_ENABLE", c.enable);
        Load();
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), c.jackpot.begin(), c.jackpot.end());
        if (!c.jackpot.empty()) expected.insert(expected.end(), luckyAndHint.begin(), luckyAndHint.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(mPanel->TEST_ChildNames(), expected);
        // One frame: the edition's background under everything.
        SDL_SetRenderTarget(mRenderer, nullptr);
        mPanel->draw();
        Uint32 pixel = 0;
        SDL_Rect corner{15, 500, 1, 1};
        SDL_RenderReadPixels(mRenderer, &corner, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
        EXPECT_NE(pixel & 0xFFFFFF, 0u);
        if (c.jackpot.empty()) continue;
        const SDL_Rect lucky = Child<TNumberBar>("pLuckyNumber")->getDestRect();
        EXPECT_EQ(std::vector<int>({lucky.x, lucky.y, lucky.w, lucky.h}),
                  std::vector<int>({c.lucky.x, c.lucky.y, c.lucky.w, c.lucky.h}));
        EXPECT_FALSE(Child<TNumberBar>("pLuckyNumber")->isVisible());
        EXPECT_FALSE(Child<TSpriteAnimation>("pJackpotGold")->isVisible());
    }
}

TEST_F(QvrPanel, BetAndMinimumBetTextsFollowTheSignModeAndNeverDivideByZero) {
    Set("JACKPOT_ENABLE", "0");
    TBillboardPanelQVR& panel = Load();
    EXPECT_EQ(Child<TGlyphLabel>("pMinBet")->GetText(), "MIN BET: 0,50 EUR ");
    EXPECT_EQ(Child<TGlyphLabel>("pInfoLabel")->GetText(), "STATISTICS IS BASED ON LAST 200 RESULTS.");
    struct Case {
        int sign, creditToCurrency;
        const char* bet;
        const char* jackpot;
    };
    const Case cases[] = {
        {0, 100, "MAX BET: EUR 100,00", "JACKPOT MIN BET: EUR 5,00"},
        {1, 100, "MAX BET: 100,00 EUR", "JACKPOT MIN BET: 5,00 EUR"},
        {2, 100, "MAX BET: 100,00", "JACKPOT MIN BET: 500 "},
        {2, 0, "", ""},  // no rate: no amount (not 0), no crash
    };
    panel.CurrencyString = "EUR";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sign);
        panel.ShowCurrencySign = c.sign;
        panel.CreditCurrency = c.creditToCurrency;
        EXPECT_EQ(panel.BetLimitText(1527, "Max Bet", 10000, 1), c.bet);
        EXPECT_EQ(panel.JackpotMinBetText(500), c.jackpot);
    }
}

TEST_F(QvrPanel, TheHistoryBarShowsTheStoredResultsNewestFirst) {
    Set("JACKPOT_ENABLE", "0");
    for (const std::vector<int>& stored : {std::vector<int>{4, 9, 37}, std::vector<int>(40, 1)}) {
        std::vector<int> results = stored;
        results.back() = 22;  // the newest
        AddResults(results);
        Load();
        const std::vector<std::string> shown = Numbers("pHistoryNumbers");
        EXPECT_EQ(shown[0], "22");
        const auto filled = std::count_if(shown.begin(), shown.end(), [](const std::string& s) { return !s.empty(); });
        EXPECT_EQ(filled, std::min<std::ptrdiff_t>(32, static_cast<std::ptrdiff_t>(results.size())));
        if (results.size() == 3) {
            EXPECT_EQ(shown[1], "9");
        }
        mDb.Run("DELETE FROM GAMES WHERE RNG_ID = ?", {mWheel.ID});
    }
}

TEST_F(QvrPanel, HotAndColdBarsWithFewerNumbersThanButtons) {
    Set("JACKPOT_ENABLE", "0");
    AddResults({7, 3, 7, 20, 7, 3, 7, 7});  // 7 five times, 3 twice, 20 once
    Load();
    EXPECT_EQ(Numbers("pHotNumbers"), std::vector<std::string>({"", "", "7", "3", "20"}));
    EXPECT_EQ(Tags("pHotNumbers"), std::vector<int>({0, 0, 5, 2, 1}));
    EXPECT_EQ(Numbers("pColdNumbers"), std::vector<std::string>({"7", "3", "20", "", ""}));
    EXPECT_EQ(Tags("pColdNumbers"), std::vector<int>({5, 2, 1, 0, 0}));
}

TEST_F(QvrPanel, AFailedHotColdReadAtLoadIsReportedAndLoadingGoesOn) {
    Set("JACKPOT_ENABLE", "0");
    mApp->DBManager()->Close();
    velk_test::StdoutCapture out;
    Load();
    EXPECT_NE(out.Take().find("Cannot load HotCold from DB!"), std::string::npos);
    EXPECT_NE(Child<TNumberBar>("pHistoryNumbers"), nullptr);
}

TEST_F(QvrPanel, ANewResultIsTakenOnceAndOnlyInTheResultPhases) {
    Set("JACKPOT_ENABLE", "0");
    AddResults({1, 2});
    TBillboardPanelQVR& panel = Load();
    const int refillsAtLoad = panel.TEST_HotColdRefills();
    AddResults({17});
    Tick(35, 17, 501);
    // The number at once; the statistics from the read on the database
    // thread, in the tick that finds it in.
    EXPECT_EQ(Numbers("pHistoryNumbers")[0], "17");
    ASSERT_TRUE(velk_test::WaitFor(
        [&] {
            Tick(35, 17, 501);
            return panel.TEST_HotColdRefills() == refillsAtLoad + 1;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(Numbers("pHistoryNumbers")[0], "17");
    EXPECT_EQ(Numbers("pHistoryNumbers")[1], "2");
    EXPECT_TRUE(Child<TNumberBar>("pWinNumber")->isVisible());
    EXPECT_EQ(Numbers("pWinNumber")[0], "17");

    Tick(35, 17, 501);  // still standing: nothing more
    EXPECT_EQ(panel.TEST_HotColdRefills(), refillsAtLoad + 1);
    EXPECT_EQ(Numbers("pHistoryNumbers")[1], "2");

    // Shown for more than 9000 ms, not less.
    mClock->Advance(9000);
    Tick(36, 17, 501);
    EXPECT_TRUE(Child<TNumberBar>("pWinNumber")->isVisible());
    mClock->Advance(1);
    Tick(36, 17, 501);
    EXPECT_FALSE(Child<TNumberBar>("pWinNumber")->isVisible());

    // First seen in 50 (past the window: one it missed) or in the bets (the
    // last game's, held until the game shows it): shown once all the same.
    int refills = refillsAtLoad + 1;
    for (const auto& [phase, shownAt] : {std::pair{50, 50}, std::pair{20, 35}}) {
        SCOPED_TRACE(phase);
        Tick(22);
        const int shown = panel.TEST_ResultsShown().Count;
        Tick(phase, 9, 600 + phase);
        EXPECT_EQ(panel.TEST_ResultsShown().Count, shown + (phase == shownAt ? 1 : 0));
        Tick(35, 9, 600 + phase);
        EXPECT_EQ(panel.TEST_ResultsShown().Count, shown + 1);
        EXPECT_EQ(Numbers("pHistoryNumbers")[0], "9");
        ASSERT_TRUE(velk_test::WaitFor(
            [&] {
                Tick(36, 9, 600 + phase);
                return panel.TEST_HotColdRefills() == refills + 1;
            },
            std::chrono::seconds(10)));
        ++refills;
    }
}

TEST_F(QvrPanel, ALinkOutageInAResultPhaseAddsNoDuplicate) {
    Set("JACKPOT_ENABLE", "0");
    const uint64_t stored = AddResults({5, 6});
    Load();
    Tick(22);
    // The stored newest result reported again after start-up is not new.
    Tick(35, 6, stored);
    EXPECT_EQ(Numbers("pHistoryNumbers")[0], "6");
    EXPECT_EQ(Numbers("pHistoryNumbers")[1], "5");
    EXPECT_FALSE(Child<TNumberBar>("pWinNumber")->isVisible());

    Tick(22);
    Tick(35, 17, 501);
    Tick(71, -1);  // the link is down: error screen
    EXPECT_TRUE(Child<TGlyphLabel>("plErrorMessage")->isVisible());
    EXPECT_EQ(Child<TImageList>("pilStatusMessage")->getCurrentImageIndex(), 0);
    Tick(35, 17, 501);  // back with the same game: not again
    EXPECT_FALSE(Child<TGlyphLabel>("plErrorMessage")->isVisible());
    EXPECT_EQ(Child<TImageList>("pilStatusMessage")->getCurrentImageIndex(), -1);
    EXPECT_EQ(Numbers("pHistoryNumbers")[0], "17");
    EXPECT_EQ(Numbers("pHistoryNumbers")[1], "6");

    Tick(0);  // error screen, then a new game with the same number right after it
    Tick(35, 17, 502);
    EXPECT_EQ(Numbers("pHistoryNumbers")[0], "17");
    EXPECT_EQ(Numbers("pHistoryNumbers")[1], "17");
}

// A wheel whose count starts again after a controller restart: game 1 -> 17,
// 2 -> 9, 3 -> 4, then 1 -> 22 and 2 -> 9 again. Every result enters the
// history bar, the second 2 -> 9 too.
TEST_F(QvrPanel, ACountThatStartsAgainShowsEveryResult) {
    Set("JACKPOT_ENABLE", "0");
    AddResults({5});
    TBillboardPanelQVR& panel = Load();
    const std::pair<uint64_t, int> announced[] = {{1, 17}, {2, 9}, {3, 4}, {1, 22}, {2, 9}};
    int refills = panel.TEST_HotColdRefills();
    for (const auto& [game, number] : announced) {
        SCOPED_TRACE(std::to_string(game) + " -> " + std::to_string(number));
        Tick(22, -1, game);
        Tick(35, number, game);
        EXPECT_EQ(Numbers("pHistoryNumbers")[0], std::to_string(number));
        // Its statistics refill, handed over by a later tick.
        EXPECT_TRUE(velk_test::WaitFor(
            [&] {
                Tick(36, number, game);
                return panel.TEST_HotColdRefills() == refills + 1;
            },
            velk_test::Scaled(std::chrono::seconds(10))));
        refills = panel.TEST_HotColdRefills();
    }
    const std::vector<std::string> shown = Numbers("pHistoryNumbers");
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 6),
              std::vector<std::string>({"9", "22", "4", "9", "17", "5"}));
}

// The shared wheel sequences through the wheel link, from the in-process
// simulator on loopback: each result enters the history bar once, in
// order, with its statistics read once.
TEST_F(QvrPanel, EveryWheelSequenceShowsEachResultOnce) {
    TRNGManager manager;
    const std::unique_ptr<wheel_sequences::StandingSimulator> wheel = LoadFollowingSimulator(manager);
    ASSERT_NE(wheel->link, nullptr);
    const int refillsAtLoad = mPanel->TEST_HotColdRefills();
    int results = 0;
    const bool played = wheel_sequences::PlayAll(*wheel->sim, wheel->link, [&](const auto&, const auto&) {
        const std::vector<std::string> before = Numbers("pHistoryNumbers");
        const int refills = mPanel->TEST_HotColdRefills();
        mPanel->UpdateGraphics();
        if (Numbers("pHistoryNumbers") == before) return;
        // A result: its statistics are handed over (read or given up) before the next reply.
        ++results;
        EXPECT_TRUE(velk_test::WaitFor(
            [&] {
                mPanel->UpdateGraphics();
                return mPanel->TEST_HotColdRefills() == refills + 1;
            },
            velk_test::Scaled(std::chrono::seconds(5))));
    });
    EXPECT_TRUE(played);
    EXPECT_EQ(results, static_cast<int>(wheel_sequences::AllShown().size()));
    std::vector<std::string> expected;
    for (int number : wheel_sequences::AllShown()) expected.insert(expected.begin(), std::to_string(number));
    expected.push_back("6");
    expected.push_back("5");
    // The bar's places hold the newest of them.
    const std::vector<std::string> shown = Numbers("pHistoryNumbers");
    expected.resize(std::min(expected.size(), shown.size()));
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(mPanel->TEST_HotColdRefills() - refillsAtLoad, static_cast<int>(wheel_sequences::AllShown().size()));
    mPanel.reset();
}

// A session made from the phase table, a few hundred games through the
// wheel link: every result the wheel drew enters the history bar once, in
// order, by the time its game shows it in its result phases.
TEST_F(QvrPanel, EveryDrawnResultOfAGeneratedSessionIsShownOnce) {
    TRNGManager manager;
    const std::unique_ptr<wheel_sequences::StandingSimulator> wheel = LoadFollowingSimulator(manager);
    ASSERT_NE(wheel->link, nullptr);
    wheel_sessions::Options games;
    games.games = wheel_sessions::GamesForThisBuild(250);
    games.firstGame = wheel->game + 1;
    games.brief = true;
    const wheel_sessions::Session session = wheel_sessions::Make(3, games);
    const auto shown = [this] { return mPanel->TEST_ResultsShown(); };
    const std::string failure = wheel_sessions::PlayThroughLink(*wheel->sim, wheel->link, session, shown(), [&] {
        mPanel->UpdateGraphics();
        return shown();
    });
    EXPECT_TRUE(failure.empty()) << failure;
    // The newest results in the bar, newest first.
    std::vector<std::string> newest;
    for (auto d = session.drawn.rbegin(); d != session.drawn.rend() && newest.size() < 5; ++d)
        newest.push_back(std::to_string(d->number));
    const std::vector<std::string> bar = Numbers("pHistoryNumbers");
    EXPECT_EQ(std::vector<std::string>(bar.begin(), bar.begin() + static_cast<long>(newest.size())), newest);
    mPanel.reset();
}

// The jackpot area lies whole on the screen: the frame a jackpot game's
// announcement draws round it shows both its side bands, as wide as each
// other, the right one ending at the screen's last column.
TEST_F(QvrPanel, TheJackpotFrameIsWholeOnTheScreen) {
    const SDL_Rect screen{0, 0, kW, kH};
    for (const char* enable : {"1", "2"}) {
        SCOPED_TRACE(enable);
        Set("JACKPOT_ENABLE", enable);
        Load();
        for (const char* name : {"pJackpotBackground", "pJackpotLabel", "pJackpotGold", "pJackpotSilver"}) {
            TGuiComponent* part = Child<TGuiComponent>(name);
            if (!part) continue;
            const SDL_Rect r = part->getDestRect();
            SDL_Rect inside{};
            EXPECT_TRUE(SDL_IntersectRect(&r, &screen, &inside) && SDL_RectEquals(&inside, &r))
                << name << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h;
        }
        // One row across the frame's middle, without and with the frame: the
        // columns that differ are its bands. (With two levels the still under
        // it is a picture of the frame too.)
        auto* frame = Child<TSpriteAnimation>("pJackpotGold");
        ASSERT_NE(frame, nullptr);
        Child<TImageList>("pJackpotLabel")->_setVisible(false);
        const SDL_Rect area = frame->getDestRect();
        SDL_Rect row{0, area.y + area.h / 2, kW, 1};
        std::vector<Uint32> without(kW), with(kW);
        SDL_SetRenderTarget(mRenderer, nullptr);
        const auto drawRow = [&](std::vector<Uint32>& pixels) {
            mClock->Advance(40);  // a frame's time: animations step
            mPanel->drawLogic();
            mPanel->draw();
            SDL_RenderReadPixels(mRenderer, &row, SDL_PIXELFORMAT_ARGB8888, pixels.data(), kW * 4);
        };
        drawRow(without);
        // The frame's pictures are cut when it is first shown, then drawn.
        frame->Show();
        ASSERT_TRUE(velk_test::WaitFor(
            [&] {
                drawRow(with);
                return with != without;
            },
            velk_test::Scaled(std::chrono::seconds(5))));
        std::vector<int> columns;
        for (int x = 0; x < kW; ++x)
            if (with[x] != without[x]) columns.push_back(x);
        ASSERT_FALSE(columns.empty());
        EXPECT_EQ(columns.back(), kW - 1);
        int left = 1, right = 1;
        while (left < static_cast<int>(columns.size()) && columns[left] == columns[0] + left) ++left;
        while (right < static_cast<int>(columns.size()) && columns[columns.size() - 1 - right] == kW - 1 - right)
            ++right;
        EXPECT_EQ(right, left) << "left band from " << columns[0];
    }
}

TEST_F(QvrPanel, OneBetsStateFadePerStretchWithItsTiming) {
    Set("JACKPOT_ENABLE", "0");
    Set("J_LEVEL1_LUCKY_WHILE_BETS_OPEN", "0");
    TBillboardPanelQVR& panel = Load();
    auto* state = Child<TImageList>("pBetsState");
    Tick(20);
    Tick(21);
    ASSERT_TRUE(panel.TEST_FadeRunning());
    EXPECT_TRUE(state->isVisible());
    EXPECT_EQ(state->getCurrentImageIndex(), 0);
    std::vector<int> alphas;
    for (int step = 0; step < 6; ++step) {
        panel.BetsStateFade();
        alphas.push_back(state->alpha());
    }
    EXPECT_EQ(alphas, std::vector<int>({50, 100, 150, 200, 250, 255}));
    panel.BetsStateFade();  // the hold starts
    mClock->Advance(3000);
    panel.BetsStateFade();
    EXPECT_EQ(state->alpha(), 255);
    mClock->Advance(1);
    alphas.clear();
    for (int step = 0; step < 6; ++step) {
        panel.BetsStateFade();
        alphas.push_back(state->alpha());
    }
    EXPECT_EQ(alphas, std::vector<int>({205, 155, 105, 55, 5, 0}));
    EXPECT_FALSE(state->isVisible());
    EXPECT_FALSE(panel.TEST_FadeRunning());
    EXPECT_EQ(state->getCurrentImageIndex(), -1);

    Tick(21);  // the same stretch: no second fade
    EXPECT_FALSE(panel.TEST_FadeRunning());

    // Bets open announces by the settings on every tick of 22.
    for (int tick = 0; tick < 2; ++tick) {
        panel.OnBetsClosed();
        Tick(22);
        EXPECT_FALSE(panel.announceJackpotGameGold());
    }
    Tick(23);
    Tick(30);  // bets closed
    EXPECT_TRUE(panel.TEST_FadeRunning());
    EXPECT_EQ(state->getCurrentImageIndex(), 1);
    EXPECT_TRUE(panel.announceJackpotGameGold());
}

// Pots where floating-point money lost a cent, on both levels' digits, read
// against the amount the win screen prints for them.
TEST_F(QvrPanel, JackpotDigitsReadAsTheWinScreensAmount) {
    Set("JACKPOT_ENABLE", "2");
    for (const jackpot_test::DigitsCase& c : jackpot_test::kDigitsCases) {
        SCOPED_TRACE(std::to_string(c.places) + " places, " + std::to_string(c.numerator) + "/" +
                     std::to_string(c.denominator));
        Set("J_DISPLAY_DECIMAL_PLACES", std::to_string(c.places));
        Set("J_DISPLAY_DENOMI_STEVEC", std::to_string(c.numerator));
        Set("J_DISPLAY_DENOMI_IMENOVALEC", std::to_string(c.denominator));
        for (const std::array<int64_t, 2> pots : {std::array<int64_t, 2>{1000005, 29}, {230, 115}}) {
            mWheel.Game.JackpotPotValueCents = {pots[0], pots[1], -1, -1};
            Load();
            Tick(20);
            const char* const displays[2] = {"pControlCypherGold", "pControlCypherSilver"};
            for (int level = 0; level < 2; ++level) {
                SCOPED_TRACE(pots[level]);
                EXPECT_EQ(jackpot_test::DigitsAmount(*Child<TControlCyphers2>(displays[level])) * c.scale,
                          jackpot_test::WinScreenCents(mRenderer, 100, 1, pots[level]) * 100);
            }
        }
    }
}

TEST_F(QvrPanel, JackpotAnnouncementLuckyNumberHintAndValues) {
    Set("JACKPOT_ENABLE", "2");
    Set("J_LEVEL1_LUCKY_WHILE_BETS_OPEN", "2");
    Set("J_LEVEL2_LUCKY_WHILE_BETS_OPEN", "1");
    mWheel.Game.JackpotPotValueCents = {123400, -1, -1, -1};
    TBillboardPanelQVR& panel = Load();
    EXPECT_EQ(Child<TControlCyphers2>("pControlCypherGold")->GetTargetNumber(), 123400);
    // A pot the wheel did not give is no pot of 0: its digits stay hidden.
    EXPECT_FALSE(Child<TControlCyphers2>("pControlCypherSilver")->isVisible());
    auto* hint = Child<TImageList>("pJackpotHint");
    auto* minBet = Child<TGlyphLabel>("pJackpotMinBet");

    mWheel.Game.IsJackpotGame = 1;
    mWheel.Game.JackpotLuckyNumber = 37;
    Tick(20);
    EXPECT_TRUE(Child<TSpriteAnimation>("pJackpotGold")->isVisible());
    EXPECT_FALSE(Child<TSpriteAnimation>("pJackpotSilver")->isVisible());
    EXPECT_TRUE(Child<TNumberBar>("pLuckyNumber")->isVisible());
    EXPECT_EQ(Numbers("pLuckyNumber")[0], "37");
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->getCurrentImageIndex(), 5);  // 00 has only "even"
    EXPECT_TRUE(minBet->isVisible());
    EXPECT_EQ(minBet->GetText(), "JACKPOT MIN BET: 5,00 EUR ");

    mWheel.Game.IsJackpotGame = 2;  // silver: its hint setting is not 2
    Tick(30);
    EXPECT_FALSE(hint->isVisible());
    Tick(20);
    EXPECT_TRUE(Child<TSpriteAnimation>("pJackpotSilver")->isVisible());
    EXPECT_FALSE(Child<TSpriteAnimation>("pJackpotGold")->isVisible());
    EXPECT_EQ(hint->getCurrentImageIndex(), -1);
    EXPECT_EQ(minBet->GetText(), "JACKPOT MIN BET: 2,00 EUR ");

    mWheel.Game.IsJackpotGame = 3;  // bronze: no level of this layout
    Tick(30);
    EXPECT_FALSE(minBet->isVisible());
    EXPECT_TRUE(Child<TSpriteAnimation>("pJackpotSilver")->isVisible());

    mWheel.Game.IsJackpotGame = 0;
    mWheel.Game.JackpotPotValueCents = {223400, 5000, -1, -1};
    Tick(31);
    EXPECT_FALSE(Child<TNumberBar>("pLuckyNumber")->isVisible());
    EXPECT_FALSE(Child<TSpriteAnimation>("pJackpotSilver")->isVisible());
    EXPECT_EQ(Child<TControlCyphers2>("pControlCypherGold")->GetTargetNumber(), 223400);
    EXPECT_EQ(Child<TControlCyphers2>("pControlCypherSilver")->GetTargetNumber(), 5000);
    EXPECT_TRUE(Child<TControlCyphers2>("pControlCypherSilver")->isVisible());
    // Unknown again: the last pot known stays.
    mWheel.Game.JackpotPotValueCents = {-1, -1, -1, -1};
    Tick(31);
    EXPECT_EQ(Child<TControlCyphers2>("pControlCypherGold")->GetTargetNumber(), 223400);
    EXPECT_TRUE(Child<TControlCyphers2>("pControlCypherGold")->isVisible());

    EXPECT_EQ(panel.JackpotDisplayValue(29), 29);  // whole credits are whole cents: 0.29 x 100 loses none
    EXPECT_EQ(panel.JackpotDisplayValue(-1), 0);             // no pot read
    panel.JDenomStevec = 3;
    panel.JDenomImenovalec = 4;
    EXPECT_EQ(panel.JackpotDisplayValue(10000), 7500);
    panel.JDenomImenovalec = 0;  // no denominator: 0 shown, no crash
    EXPECT_EQ(panel.JackpotDisplayValue(223400), 0);
    panel.JDenomImenovalec = 1;
    panel.CreditCurrency = 0;  // no rate: the same
    EXPECT_EQ(panel.JackpotDisplayValue(223400), 0);
}

TEST_F(QvrPanel, TheRestartPhaseWaitsAMinuteThenRestarts) {
    Set("JACKPOT_ENABLE", "0");
    velk_sdl2::TEST_RecordingPlatform platform;
    Load();
    Tick(106);
    EXPECT_EQ(platform.Calls(), std::vector<std::string>({"sleep 60000"}));
    EXPECT_EQ(mApp->GetTerminationType(), velk_sdl2::RESTART);
}

// The celebration follows the win whatever the jackpot setting, runs on
// through a reply without the win, and a win while it fades out keeps it.
TEST_F(QvrPanel, TheWinOverlayFollowsTheWinStatusWhateverTheJackpotSetting) {
    Set("JACKPOT_ENABLE", "0");
    Load();
    auto* overlay = Child<TJackpotWinPanel>("pJackpotWinPanel");
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isVisible());
    Tick(40);
    EXPECT_FALSE(overlay->isVisible());
    // The amount is the pot the game model read (away from the tick) while
    // the win stands.
    mDb.Run("DELETE FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID IN ('LEVEL1', 'LEVEL2')");
    mDb.Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES ('LEVEL2', 500.00, 'WIN')");
    mWheel.Game.JackpotStatus = {"ACTIVE", "WIN", "", ""};
    EXPECT_TRUE(velk_test::WaitFor(
        [&] {
            Tick(40);
            return !overlay->TEST_WinValue()->GetText().empty();
        },
        std::chrono::seconds(5)));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_FALSE(overlay->IsHiding());
    EXPECT_EQ(overlay->TEST_WinValue()->GetText(), "500,00 EUR ");  // the setting keeps its blank
    // The celebration as it plays, its intro played to the end (a
    // celebration started again plays it anew).
    const auto draw = [&] {
        SDL_SetRenderTarget(mRenderer, nullptr);
        mClock->Advance(40);  // a frame's time: animations step
        mPanel->drawLogic();
        mPanel->draw();
        return true;
    };
    const auto stands = [&] { return overlay->isVisible() && !overlay->IsHiding(); };
    const auto played = [&] { return overlay->TEST_Intro()->FinishPlaying(); };
    ASSERT_TRUE(velk_test::WaitFor([&] { return draw() && played(); }, std::chrono::seconds(10)));
    draw();
    // One tick whose won level does not read "WIN" in the middle of the win:
    // the celebration runs on, with its amount.
    mWheel.Game.JackpotStatus = {"ACTIVE", "ACTIVE", "", ""};
    mClock->Advance(200);
    Tick(40);
    EXPECT_TRUE(stands());
    mWheel.Game.JackpotStatus = {"ACTIVE", "WIN", "", ""};
    mClock->Advance(200);
    Tick(40);
    draw();
    EXPECT_TRUE(stands());
    EXPECT_TRUE(played());
    EXPECT_EQ(overlay->TEST_WinValue()->GetText(), "500,00 EUR ");
    // The win over: the celebration fades out once the level has read no
    // "WIN" for a second.
    mWheel.Game.JackpotStatus = {"ACTIVE", "ACTIVE", "", ""};
    Tick(20);
    EXPECT_TRUE(stands());
    mClock->Advance(1000);
    Tick(20);
    EXPECT_TRUE(overlay->IsHiding());  // fading out
    // A win while it fades out: the celebration stands again as it was, with
    // the new win's amount once read.
    for (int i = 0; i < 3; ++i) draw();
    ASSERT_TRUE(overlay->IsHiding());
    mWheel.Game.JackpotStatus = {"ACTIVE", "WIN", "", ""};
    Tick(40);
    draw();
    EXPECT_TRUE(stands());
    EXPECT_TRUE(played());
    EXPECT_TRUE(velk_test::WaitFor(
        [&] {
            Tick(40);
            return !overlay->TEST_WinValue()->GetText().empty();
        },
        std::chrono::seconds(5)));
    EXPECT_TRUE(stands());
}

// The followed wheel through the wheel link: a simulator on loopback, polled
// by a real connection, read by the tick on the real clock.
TEST_F(QvrPanel, FollowsTheWheelThroughTheLink) {
    mClock.reset();
    Set("JACKPOT_ENABLE", "0");
    wheelsim::SimOptions options;
    options.autoRun = false;
    options.wheelId = mWheel.ID;
    wheelsim::WheelSim sim(options);
    ASSERT_GT(sim.start(0), 0);
    sim.setPhase(22);
    sim.setWinNumber(-1);
    TRNGManager::TEST_Reset();
    TRNGManager manager;
    manager.OnRngUpdateData(1, {velk_test::WheelRow(mWheel.ID, "02:00:00:00:00:29", sim.port())});
    manager.SetCurrent(mWheel.ID);
    ASSERT_NE(TRNGManager::GetCurrent(), nullptr);

    mPanel = std::make_unique<TBillboardPanelQVR>(mRenderer, 0, 0, kW, kH, "pBillboardPanel");
    ASSERT_EQ(mPanel->load(), 0);
    const auto tickUntil = [&](const std::function<bool()>& done) {
        return velk_test::WaitFor(
            [&] {
                mPanel->UpdateGraphics();
                return done();
            },
            std::chrono::seconds(5));
    };
    EXPECT_TRUE(tickUntil([&] { return !Child<TGlyphLabel>("plErrorMessage")->isVisible(); }));
    auto* statistics = Child<TRoundStatisticPanel>("pStatisticsPanel");
    const Uint64 refreshedAtLoad = statistics->TEST_StartUpdateTime();
    EXPECT_NE(refreshedAtLoad, 0u);
    // A re-read must get a later tick stamp than the one at load.
    ASSERT_TRUE(velk_test::WaitFor([&] { return SDL_GetTicks64() > refreshedAtLoad; }, std::chrono::seconds(1)));
    sim.setPhase(35);
    sim.setWinNumber(23);
    EXPECT_TRUE(tickUntil([&] { return Numbers("pHistoryNumbers")[0] == "23"; }));
    EXPECT_TRUE(Child<TNumberBar>("pWinNumber")->isVisible());
    // The statistics wheel re-read once for the result, by the database
    // thread (a later tick shows it), not on later ticks.
    EXPECT_TRUE(tickUntil([&] { return statistics->TEST_StartUpdateTime() > refreshedAtLoad; }));
    const Uint64 refreshedForResult = statistics->TEST_StartUpdateTime();
    // A later re-read would get a later stamp than the result's.
    ASSERT_TRUE(velk_test::WaitFor([&] { return SDL_GetTicks64() > refreshedForResult; }, std::chrono::seconds(1)));
    mPanel->UpdateGraphics();
    EXPECT_EQ(statistics->TEST_StartUpdateTime(), refreshedForResult);
    sim.setPhase(60);  // an error phase of the wheel
    EXPECT_TRUE(tickUntil([&] { return Child<TGlyphLabel>("plErrorMessage")->isVisible(); }));
    mPanel.reset();
    TRNGManager::TEST_Reset();
    sim.stop();
}

TEST(QvrHint, CandidatesAndColours) {
    struct Case {
        int num;
        std::vector<int> candidates;
        int colour;
    };
    const Case cases[] = {
        {1, {0, 3, 6, 8}, 1},  {2, {0, 3, 5, 7}, 0},   {11, {0, 3, 6, 7}, 0}, {13, {1, 3, 6, 7}, 0},
        {19, {1, 4, 6, 8}, 1}, {28, {2, 4, 5, 7}, 0},  {29, {2, 4, 6, 7}, 0}, {36, {2, 4, 5, 8}, 1},
        {37, {5}, 3},          {0, {5}, 3},            {-1, {5}, -1},         {38, {5}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.num);
        EXPECT_EQ(TBillboardPanelQVR::HintCandidates(c.num), c.candidates);
        EXPECT_EQ(TBillboardPanelQVR::numToColor(c.num), c.colour);
    }
    TBillboardPanelQVR panel(nullptr, 0, 0, 10, 10, "p");
    std::set<int> drawn;
    for (int i = 0; i < 200; ++i) drawn.insert(panel.numToHintID(19));
    EXPECT_EQ(drawn, std::set<int>({1, 4, 6, 8}));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(panel.numToHintID(37), 5);
}

}  // namespace
