// The jackpot win overlay with the levels as the game model reads them from
// the test database: which level's pot is shown and how, no amount rather
// than a wrong one, and the fade in and out frame by frame.

#include "billboard/TJackpotWinPanel.h"

#include <functional>
#include <memory>
#include <vector>

#include "components/TGlyphLabel.h"
#include "components/TSpriteAnimation.h"
#include "tests/billboard/PanelFixture.h"

namespace {

using panel_test::PanelFixture;
using Level = TJackpotWinPanel::TLevelStatus;

class JackpotWinPanel : public PanelFixture {
protected:
    std::unique_ptr<TJackpotWinPanel> Panel() {
        for (auto [name, value] : {std::pair{"BILL_CREDIT_TO_CURRENCY", "1"}, {"BILL_CURRENCY_TO_CREDIT", "1"},
                                   {"J_DISPLAY_SHOW_CURRENCY_SIGN", "1"}, {"BILL_CURRENCY", "EUR"}})
            mApp.SetParam(name, value, PARAM_CACHE);
        auto panel = std::make_unique<TJackpotWinPanel>(mRenderer, 0, 0, kScreenW, kScreenH, "pJackpotWinPanel");
        EXPECT_EQ(panel->load(), 0);
        panel->ResetAnimations();
        return panel;
    }
    // The two levels as the jackpot server leaves them; a null status: no row.
    void Levels(const char* status1, const char* pot1, const char* status2, const char* pot2) {
        mDb.Run("DELETE FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID IN ('LEVEL1', 'LEVEL2')");
        for (auto [id, status, pot] : {std::tuple{"LEVEL1", status1, pot1}, {"LEVEL2", status2, pot2}})
            if (status)
                mDb.Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES (?, ?, ?)",
                        {id, pot, status});
    }
    // What the model reads for the panel as a win begins.
    std::optional<TGameFollower::TJackpotLevels> Read() { return TGameFollower::ReadWinFromDatabase(mApp.DBManager(), 2); }
    int Warnings() {
        mApp.TLogManager::Poll();
        return mApp.Logged(5, "Jackpot win shown without an amount");
    }
};

TEST_F(JackpotWinPanel, ShowsThePotOfTheOneLevelThatWon) {
    auto panel = Panel();
    struct Case {
        const char* name;
        const char *status1, *pot1, *status2, *pot2;
        const char* shown;
        const char* warning;  // the reason logged, or null
    };
    const Case cases[] = {
        {"gold", "WIN", "12345.67", "RUNNING", "500.00", "12.345,00 EUR", nullptr},
        {"silver", "RUNNING", "12345.67", "WIN", "500.00", "500,00 EUR", nullptr},
        {"gold of a one-level jackpot", "WIN", "80.25", nullptr, nullptr, "80,00 EUR", nullptr},
        {"both", "WIN", "12345.67", "WIN", "500.00", "", "both jackpot levels read WIN"},
        {"neither", "RUNNING", "12345.67", "COMPLETED", "500.00", "", "no jackpot level reads WIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Levels(c.status1, c.pot1, c.status2, c.pot2);
        const int before = Warnings();
        EXPECT_EQ(panel->Show(Read()), 0);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->TEST_WinValue()->GetText(), c.shown);
        EXPECT_EQ(Warnings() - before, c.warning ? 1 : 0);
        if (c.warning) {
            EXPECT_EQ(mApp.Logged(5, c.warning), 1);
        }
        panel->ResetAnimations();
    }
    // A level without a row is read: its pot 0, no status. A read that
    // failed or came late is no levels at all (below).
    Levels("WIN", "80.25", nullptr, nullptr);
    const std::optional<TGameFollower::TJackpotLevels> oneLevel = Read();
    ASSERT_TRUE(oneLevel && oneLevel->size() == 2);
    EXPECT_TRUE((*oneLevel)[1].read);
    EXPECT_EQ((*oneLevel)[1].PotValueCents, 0);
    EXPECT_EQ((*oneLevel)[1].JackpotStatus, "");

    // A database that does not answer in time: no amount, the win still
    // shows, and nothing is said yet (the model reads again); the amount
    // comes with the levels once they are read, once.
    Levels("WIN", "100.00", "RUNNING", "1.00");
    velk_test::Latch release;
    HoldDatabaseWorker(release);
    const int before = Warnings();
    panel->Show(Read());
    release.CountDown();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->TEST_WinValue()->GetText(), "");
    EXPECT_EQ(Warnings(), before);
    const std::optional<TGameFollower::TJackpotLevels> late = Read();
    ASSERT_TRUE(late);
    panel->ShowAmount(*late);
    EXPECT_EQ(panel->TEST_WinValue()->GetText(), "100,00 EUR");
    panel->ShowAmount(TGameFollower::TJackpotLevels{{true, 50000, "WIN"}});
    EXPECT_EQ(panel->TEST_WinValue()->GetText(), "100,00 EUR");
    mApp.Drain();
}

// Show takes the levels it is given: with the database worker held (a read
// of its own would time out and warn) it shows their amount.
TEST_F(JackpotWinPanel, MakesNoDatabaseReadOfItsOwn) {
    auto panel = Panel();
    Levels("RUNNING", "1.00", "RUNNING", "2.00");
    velk_test::Latch release;
    HoldDatabaseWorker(release);
    const int before = Warnings();
    panel->Show(TGameFollower::TJackpotLevels{{true, 50000, "WIN"}, {true, 700, "RUNNING"}});
    release.CountDown();
    EXPECT_EQ(panel->TEST_WinValue()->GetText(), "500,00 EUR");
    EXPECT_EQ(Warnings() - before, 0);
    // A read that covered one level only: the other has no status.
    panel->ResetAnimations();
    panel->Show(TGameFollower::TJackpotLevels{{true, 80025, "WIN"}});
    EXPECT_EQ(panel->TEST_WinValue()->GetText(), "800,00 EUR");
    mApp.Drain();
}

TEST_F(JackpotWinPanel, TheAmountInWholeCreditsBySignModeAndRates) {
    auto panel = Panel();
    const Level running{true, 99999, "RUNNING"};
    struct Case {
        int creditToCurrency, currencyToCredit, sign;
        int64_t pot;
        const char* shown;
    };
    const Case cases[] = {
        {1, 1, 0, 1234, "EUR 12,00"},      {1, 1, 1, 1234, "12,00 EUR"},   {1, 1, 2, 1234, "12 credit"},
        {1, 10, 0, 1234, "EUR 10,00"},     {1, 10, 1, 1234, "10,00 EUR"},  {1, 10, 2, 1234, "1 credit"},
        {0, 1, 0, 1234, ""},               {0, 1, 1, 1234, ""},            {0, 1, 2, 1234, ""},
        {1, 0, 1, 1234, ""},               {1, 1, 1, 1234567, "12.345,00 EUR"},
        {1, 1, 1, -500, "0,00 EUR"},       {1, 1, 2, 0, "0 credit"},
        // 58 cents are 58 whole credits and 0,58 again (0.58 * 100 is
        // 57.999..., and 0.5799... is not cut to 0,57).
        {100, 1, 1, 58, "0,58 EUR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.creditToCurrency) + "/" + std::to_string(c.currencyToCredit) + " sign " +
                     std::to_string(c.sign) + " pot " + std::to_string(c.pot));
        panel->CreditCurrency = c.creditToCurrency;
        panel->CurrencyCredit = c.currencyToCredit;
        panel->ShowCurrencySign = c.sign;
        const Level pot{true, c.pot, "WIN"};
        std::string problem;
        // The winning level is the first or the second, the other not.
        EXPECT_EQ(panel->AmountText(pot, running, &problem), c.shown);
        EXPECT_EQ(panel->AmountText(running, pot), c.shown);
        EXPECT_EQ(problem.empty(), *c.shown != '\0');
    }
}

TEST_F(JackpotWinPanel, TheAmountFadesInFromTheIntrosFrame26AndOutOnHide) {
    auto panel = Panel();
    const TGameFollower::TJackpotLevels won{{true, 10000, "WIN"}};
    TSpriteAnimation* intro = panel->TEST_Intro();
    intro->TEST_WaitLoaded();
    panel->TEST_Loop()->TEST_WaitLoaded();
    ASSERT_EQ(intro->GetNumFrames(), 30);
    // One intro frame per drawn frame.
    intro->SetRefreshRate(1.0f);
    panel->Show(won);
    const auto step = [&] {
        mClock.Advance(1000);
        panel->draw();
        return panel->TEST_WinValue()->alpha();
    };
    step();
    int alpha = 0;
    while (!intro->FinishPlaying()) {
        const int frame = intro->GetCurrentFrame();
        const int before = alpha;
        alpha = step();
        if (intro->GetCurrentFrame() < 26 && !intro->FinishPlaying()) {
            EXPECT_FALSE(panel->TEST_LabelDrawn()) << "frame " << frame;
            EXPECT_EQ(alpha, 0);
        } else if (!intro->FinishPlaying()) {
            EXPECT_TRUE(panel->TEST_LabelDrawn());
            EXPECT_EQ(alpha, before + 10) << "frame " << intro->GetCurrentFrame();
        }
    }
    EXPECT_EQ(step(), 255);  // the loop at full strength
    EXPECT_TRUE(panel->TEST_LabelDrawn());

    // Hide: 20 less per frame; a Show in between brings it back at once.
    panel->Hide();
    EXPECT_EQ(step(), 235);
    EXPECT_EQ(step(), 215);
    panel->Show(won);
    EXPECT_FALSE(panel->IsHiding());
    EXPECT_EQ(step(), 255);
    panel->Hide();
    int frames = 0;
    while (panel->isVisible() && frames < 100) step(), ++frames;
    EXPECT_EQ(frames, 13);  // 255 / 20, rounded up
    EXPECT_FALSE(panel->IsHiding());
    EXPECT_EQ(panel->TEST_WinValue()->alpha(), 0);
    EXPECT_EQ(intro->GetCurrentFrame(), 0);
    EXPECT_FALSE(intro->FinishPlaying());

    // Hidden during the intro: straight to the loop for the fade-out.
    panel->Show(won);
    intro->TEST_WaitLoaded();  // cut again after the hide freed it
    panel->TEST_Loop()->TEST_WaitLoaded();
    for (int i = 0; i < 28; ++i) step();
    ASSERT_FALSE(intro->FinishPlaying());
    const int during = panel->TEST_WinValue()->alpha();
    ASSERT_GT(during, 0);
    panel->Hide();
    EXPECT_EQ(step(), std::max(during - 20, 0));
    EXPECT_TRUE(panel->TEST_LabelDrawn());
}

// The celebration's full-screen pictures cost nothing until a win is shown,
// are drawn as an animation cut at start draws them, and are freed again once
// the win is hidden.
TEST_F(JackpotWinPanel, WinPicturesAreCutWhenShownAndFreedOnceHidden) {
    auto panel = Panel();
    TSpriteAnimation* intro = panel->TEST_Intro();
    TSpriteAnimation* loop = panel->TEST_Loop();
    const auto noPixels = [](TSpriteAnimation* a) {
        for (const auto& frame : a->TEST_Frames())
            if (frame->surface || frame->texture) return false;
        return true;
    };
    ASSERT_EQ(intro->GetNumFrames(), 30);
    EXPECT_TRUE(noPixels(intro));
    EXPECT_TRUE(noPixels(loop));
    const auto screen = [&](const std::function<void()>& draw) {
        SDL_RenderClear(mRenderer);
        draw();
        const auto* pixels = static_cast<const Uint32*>(mSurface->pixels);
        return std::vector<Uint32>(pixels, pixels + kScreenW * kScreenH);
    };
    TSpriteAnimation reference(mRenderer, 0, 0, kScreenW, kScreenH,
                               MyUtils::ImageDir() + "BILLBOARD/Jackpot/WinAnimation/Intro4", TSpriteAnimation::ONCE,
                               "reference");
    reference.TEST_WaitLoaded();
    const std::vector<Uint32> first = screen([&] { reference.draw(); });
    const std::vector<Uint32> empty = screen([] {});
    ASSERT_NE(first, empty);

    const TGameFollower::TJackpotLevels won{{true, 10000, "WIN"}};
    for (int round = 0; round < 2; ++round) {
        panel->Show(won);
        EXPECT_TRUE(intro->LoadRequested());
        EXPECT_TRUE(loop->LoadRequested());  // cut beside the intro
        intro->TEST_WaitLoaded();
        loop->TEST_WaitLoaded();
        EXPECT_EQ(screen([&] { panel->draw(); }), first) << "round " << round;
        panel->Hide();
        int frames = 0;
        while (panel->isVisible() && frames < 100) {
            mClock.Advance(40);
            panel->draw();
            ++frames;
        }
        EXPECT_FALSE(panel->isVisible());
        EXPECT_FALSE(intro->LoadRequested());
        EXPECT_TRUE(noPixels(intro)) << "round " << round;
        EXPECT_TRUE(noPixels(loop)) << "round " << round;
    }
}

}  // namespace
