// What each layout shows of the values it reads from the database while a
// read fails (the link cut) or comes late (the link stalled): each layout's
// whole application on the test database behind a loopback relay, following
// a simulated wheel on loopback. The screen holds nothing or a value read,
// never a failure's stand-in (docs/values-on-screen.md); a jackpot win's
// amount comes once the link is back while the win stands, and a win that
// ends before it came says so in one line.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "billboard/TBillboardPanelQVR.h"
#include "billboard/TBillboardPanelTOLVEX.h"
#include "billboard/TBillboardPanelVRESK2.h"
#include "billboard/TJackpotWinPanel.h"
#include "billboard/TRoundStatisticPanel.h"
#include "billboard/TScreenBillboard.h"
#include "components/TGlyphLabel.h"
#include "components/TControlCyphers2.h"
#include "components/TImageList.h"
#include "components/TNumberBar.h"
#include "components/TVideoControl2.h"
#include "components/Tlabel.h"
#include "tests/billboard/BillboardChild.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/Operator.h"
#include "tools/wheel-sim/WheelSim.h"

using namespace billboard_test;
using Mode = velk_test::LoopbackRelay::Mode;

namespace {

// One layout: its edition, the skin make-skin wrote for it, and the gold
// pot's won amount as it writes it.
struct Layout {
    const char* flavour;
    const char* skins;  // holds <flavour>/<suffix>
    const char* suffix;
    const char* won;
};
const Layout kLayouts[] = {
    {"TOLVEX", TOLVEX_SKIN_DIR, "/OEM_SKIN1/", "EUR 250,12"},
    {"VRESK2", VRESK2_SKIN_DIR, "/OEM_SKIN2/", "250,12 EUR"},
    {"QVR", QVR_SKINS_DIR, "/OEM_SKIN1/", "250,12 EUR"},
};
// How a read fails: at once (the link cut) or not in time (stalled).
const Mode kFaults[] = {Mode::Refuse, Mode::Silent};
// The installation's settings.
const std::pair<const char*, const char*> kSettings[] = {
    {"JACKPOT_ENABLE", "1"},          {"J_DISPLAY_SHOW_CURRENCY_SIGN", "1"},
    {"J_DISPLAY_DECIMAL_PLACES", "2"}, {"BILL_CREDIT_TO_CURRENCY", "100"},
    {"BILL_CURRENCY_TO_CREDIT", "1"}, {"BILL_CURRENCY", "EUR"},
    {"MIN_BET_35_1", "100"},          {"MAX_BET_35_1", "10000"},
};

// What the screen holds of the values read ("" where it shows none).
struct Shown {
    bool loaded = false;
    bool winStands = false;
    std::string won;     // the won amount
    std::string share;   // the red share
    std::string hot;     // the hottest number
    std::string newest;  // the newest result of the history
    std::string pot;     // the gold pot's digits (the wheel's, in cents)
    int winReadsFailed = 0;
};

std::string Digits(const TControlCyphers2* digits) {
    return digits && digits->isVisible() ? std::to_string(digits->GetTargetNumber()) : std::string();
}

std::string Picture(const TImageList* list) {
    const int index = list ? list->getCurrentImageIndex() : -1;
    return index < 0 ? std::string() : std::to_string(index);
}

Shown Look(TBillboardPanel* panel) {
    Shown s;
    if (!panel) return s;
    s.loaded = true;
    s.winReadsFailed = panel->TEST_WinReadsFailed();
    const int newest = panel->TEST_NewestShownResult();
    s.newest = newest < 0 ? std::string() : std::to_string(newest);
    if (auto* tolvex = dynamic_cast<TBillboardPanelTOLVEX*>(panel)) {
        s.winStands = tolvex->TEST_JackpotVideo()->isVisible();
        s.won = tolvex->TEST_Label("plJackotValue")->GetText();
        s.share = tolvex->TEST_Label("plRedStat")->GetText();
        s.hot = Picture(tolvex->TEST_Hot(0));
        s.pot = Digits(tolvex->TEST_Cypher());
    } else if (auto* vresk2 = dynamic_cast<TBillboardPanelVRESK2*>(panel)) {
        s.winStands = vresk2->TEST_JackpotVideo()->isVisible();
        s.won = vresk2->TEST_Label("plJackotValue")->GetText();
        s.share = vresk2->TEST_Label("plRedStat")->GetText();
        s.hot = Picture(vresk2->TEST_HotNumber(0));
        s.pot = Digits(vresk2->TEST_Level(0));
    } else {
        auto* win = dynamic_cast<TJackpotWinPanel*>(panel->FindComponentByName("pJackpotWinPanel"));
        s.winStands = win && win->isVisible() && !win->IsHiding();
        s.won = win ? win->TEST_WinValue()->GetText() : "";
        auto* statistics = dynamic_cast<TRoundStatisticPanel*>(panel->FindComponentByName("pStatisticsPanel"));
        s.share = statistics ? statistics->TEST_Label(1)->GetText() : "";
        if (s.share == "Red %") s.share.clear();  // its caption: the panel's picture of no value
        auto* hot = dynamic_cast<TNumberBar*>(panel->FindComponentByName("pHotNumbers"));
        if (hot && !hot->TEST_Buttons().empty()) s.hot = hot->TEST_Buttons()[0].text;
        s.pot = Digits(dynamic_cast<TControlCyphers2*>(panel->FindComponentByName("pControlCypherGold")));
    }
    // The glyph font keeps a blank after the currency.
    while (!s.won.empty() && s.won.back() == ' ') s.won.pop_back();
    return s;
}

// The application whose database link fails, as the fault says, from the
// moment its wheel manager has started: the layout's load reads fail too.
class FaultedZarbolt : public TestZarbolt {
public:
    FaultedZarbolt(velk_test::LoopbackRelay& relay, Mode fault) : mRelay(relay), mFault(fault) {}

protected:
    int InitWheelManager() override {
        const int result = TestZarbolt::InitWheelManager();
        mRelay.SetMode(mFault);
        return result;
    }

private:
    velk_test::LoopbackRelay& mRelay;
    const Mode mFault;
};

wheelsim::SimOptions ManualWheel() {
    wheelsim::SimOptions options;
    options.autoRun = false;
    return options;
}

// One layout's run: its installation with its skin, the relay the program
// reaches the database through, and the simulated wheel at game 2000 with
// the gold pot.
struct LayoutRun {
    explicit LayoutRun(const Layout& layout) : wheel(ManualWheel()) {
        install.SetEnvironment();
        std::filesystem::create_directory_symlink(std::filesystem::path(layout.skins) / layout.flavour,
                                                  install.Working() / layout.flavour);
        setenv("DB_SRV", relay.Address().c_str(), 1);
        started = wheel.start(0) > 0;
        wheel.setGame(2000, 20, -1);
        wheel.setPot(1, 25012);
    }
    ~LayoutRun() {
        wheel.stop();
        unsetenv("DB_SRV");
    }
    Installation install;
    velk_test::LoopbackRelay relay;
    wheelsim::WheelSim wheel;
    bool started = false;
};

class ValuesOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        TScreenBillboard::TEST_SetWindowFlags(SDL_WINDOW_BORDERLESS);
        RegisterBillboardLayouts();
    }

    // The rows and the application's settings for a run of layout; what the
    // looks at its screen expect.
    void Prepare(const Layout& layout, const LayoutRun& run, TestZarbolt& app) {
        WriteRows(layout, run.wheel.port());
        mWon = layout.won;
        mStrays.clear();
        app.SetParam("TERMINAL_FLAVOUR", layout.flavour, PARAM_CACHE);
        // The installation's settings as the start keeps them: what fails
        // is the layout's own reads.
        for (const auto& [name, value] : kSettings) app.SetExactParam("GLOBAL", name, value, true);
    }

    void WriteRows(const Layout& layout, int wheelPort) {
        mDb.Run("DELETE FROM INSTANCES WHERE INSTANCE_TYPE = 'WHEEL'");
        mDb.Run("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_STATUS, "
                "INSTANCE_MAC_ADDRESS, INSTANCE_PHYSICAL_IP, INSTANCE_LISTEN_PORT, INSTANCE_SUPPORTED_FEATURES, "
                "INSTANCE_LAST_UPDATE_TIMESTAMP) VALUES ('WHEEL_1', 'WHEEL', 90, 'ONLINE', '02:00:00:00:00:90', "
                "'127.0.0.1', ?, 'RNG;', CURRENT_TIMESTAMP)",
                {std::to_string(wheelPort)});
        mDb.Run("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, LAST_CHANGED_BY) "
                "VALUES ('GLOBAL', 'IMAGE_DIR_SUFFIX', ?, 'NOCHANGELOG') MATCHING (CLIENT_IP, ATTR_NAME)",
                {layout.suffix});
        for (const auto& [name, value] : kSettings)
            mDb.Run("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, LAST_CHANGED_BY) "
                    "VALUES ('GLOBAL', ?, ?, 'NOCHANGELOG') MATCHING (CLIENT_IP, ATTR_NAME)",
                    {name, value});
        mDb.Run("DELETE FROM GAMES WHERE RNG_ID = 'WHEEL_1'");
        for (int i = 0; i < 10; ++i)
            mDb.Run("INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (?, 'WHEEL_1', 40, ?)",
                    {std::to_string(1000 + i), std::to_string(i * 3)});
        // The gold level is won; the silver one has no row.
        mDb.Run("DELETE FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID STARTING WITH 'LEVEL'");
        mDb.Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES ('LEVEL1', 250.12, 'WIN')");
    }

    // The screen as it stands, asked on the draw thread.
    static Shown Now(TestZarbolt& app) {
        return OnDrawThread<Shown>(
            app, [&app] { return Look(app.ScreenModule() ? app.ScreenModule()->BillboardPanel() : nullptr); },
            Shown{});
    }
    // Waits until the screen holds what done accepts; the screen then. Every
    // look on the way is checked too: an amount or a pot that is neither
    // nothing nor the one read is kept in mStrays. The bound grows with the
    // build here and with the machine in WaitFor.
    Shown Until(TestZarbolt& app, const std::function<bool(const Shown&)>& done, int seconds) {
        Shown s;
        velk_test::WaitFor(
            [&] {
                s = Now(app);
                if (!s.won.empty() && s.won != mWon) mStrays.push_back("won " + s.won);
                if (!s.pot.empty() && s.pot != kPot) mStrays.push_back("pot " + s.pot);
                return done(s);
            },
            std::chrono::seconds(seconds) * velk_test::kBuildSlowdown);
        return s;
    }

    static constexpr const char* kPot = "25012";  // the wheel's gold pot in cents, as its digits show it
    velk_test::Operator mDb;
    std::string mWon;                  // the won amount as the layout of the row writes it
    std::vector<std::string> mStrays;  // what a look found that was not read
};

TEST_F(ValuesOnScreen, NothingUnreadIsShownAndTheWonAmountComesWhileTheWinStands) {
    for (const Layout& layout : kLayouts) {
        for (const Mode fault : kFaults) {
            SCOPED_TRACE(std::string(layout.flavour) + (fault == Mode::Refuse ? ", link cut" : ", link stalled"));
            LayoutRun run(layout);
            ASSERT_TRUE(run.started);
            velk_test::LoopbackRelay& relay = run.relay;
            wheelsim::WheelSim& wheel = run.wheel;
            Shown loaded, unread, came, refreshed, missed;
            // The window's picture stays in plain memory (no GL behind it);
            // set for each run, since a run's SDL_Quit clears the hints.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            FaultedZarbolt app(relay, fault);
            Prepare(layout, run, app);
            RunDriven(app, [&] {
                // The load's reads failed or came late: no figures, no lists.
                loaded = Until(app, [](const Shown& s) { return s.loaded && !s.pot.empty(); }, 10);
                // A win while the link is down: the screen stands without an amount.
                wheel.setStatus(1, "WIN");
                unread = Until(app, [](const Shown& s) { return s.winStands && s.winReadsFailed > 0; }, 20);
                // The link back while the win stands: its amount comes.
                relay.SetMode(Mode::Pass);
                came = Until(app, [&](const Shown& s) { return s.won == layout.won; }, 40);
                // A new result's read brings the figures and lists.
                wheel.setGame(2001, 31, 17);
                refreshed = Until(app, [](const Shown& s) { return !s.share.empty() && !s.hot.empty(); }, 20);
                wheel.setStatus(1, "RUNNING");
                Until(app, [](const Shown& s) { return !s.winStands; }, 10);
                // A win that ends before its amount could be read.
                relay.SetMode(fault);
                wheel.setStatus(1, "WIN");
                missed = Until(app, [](const Shown& s) { return s.winStands && s.winReadsFailed > 0; }, 20);
                wheel.setStatus(1, "RUNNING");
                Until(app, [](const Shown& s) { return !s.winStands; }, 10);
                relay.SetMode(Mode::Pass);
                PressKey(app, SDLK_ESCAPE);
            });
            EXPECT_TRUE(loaded.loaded);
            EXPECT_EQ(loaded.share, "");
            EXPECT_EQ(loaded.hot, "");
            EXPECT_EQ(loaded.newest, "");
            EXPECT_EQ(loaded.pot, kPot);  // the wheel's, whatever the database
            EXPECT_TRUE(unread.winStands);
            EXPECT_EQ(unread.won, "");
            EXPECT_EQ(came.won, layout.won);
            EXPECT_NE(refreshed.share, "");
            EXPECT_NE(refreshed.hot, "");
            EXPECT_TRUE(missed.winStands);
            EXPECT_EQ(missed.won, "");
            const std::string logs = ReadAll(run.install.Root());
            EXPECT_EQ(CountOf(logs, "ended before its amount could be read"), 1);
            EXPECT_EQ(mStrays, std::vector<std::string>{});
        }
    }
}

// The won amount is the win's own, also on a slow link. Over a link whose
// every chunk comes 300 ms late, each read takes longer than one read's
// bound: the amount of a win that comes with a new result, as a wheel's
// does, still comes while the win stands (its read goes ahead of the
// result's, which can wait). Over a link stalled
// from the win's report for the whole win, back as the win ends, when the
// level is reset to the next game's pot: that pot is never shown (reads run
// on the link back before the display sees the win end), and the win ends
// unread, in one line.
class WonAmount : public ValuesOnScreen, public ::testing::WithParamInterface<Layout> {};

INSTANTIATE_TEST_SUITE_P(Layouts, WonAmount, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.flavour); });

TEST_P(WonAmount, IsTheWinsOwnAndComesOverASlowLink) {
    const Layout& layout = GetParam();
    LayoutRun run(layout);
    ASSERT_TRUE(run.started);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    TestZarbolt app;
    Prepare(layout, run, app);
    Shown slow, stalled;
    bool linkBack = false, readsOnTheLinkBack = false;
    RunDriven(app, [&] {
        Until(app, [](const Shown& s) { return s.loaded && !s.pot.empty(); }, 10);
        run.relay.SetMode(Mode::Slow, std::chrono::milliseconds(300));
        // The ball settles on the lucky number: the result and the win in one reply.
        run.wheel.setGame(2001, 30, -1);
        run.wheel.forceJackpotWin(1);
        run.wheel.step();
        const auto won = std::chrono::steady_clock::now();
        slow = Until(app, [&](const Shown& s) { return s.won == layout.won; }, 60);
        std::printf("%s: the amount came %lld ms after the win with its result over the slow link, %d reads late\n",
                    layout.flavour, MillisecondsSince(won), slow.winReadsFailed);
        run.wheel.setStatus(1, "RUNNING");
        Until(app, [](const Shown& s) { return !s.winStands; }, 10);

        run.relay.SetMode(Mode::Silent);
        run.wheel.setStatus(1, "WIN");
        Until(app, [](const Shown& s) { return s.winStands && s.winReadsFailed > 0; }, 20);
        // The win ends: its level reset, holding the next game's pot.
        mDb.Run("UPDATE JACKPOT_PHASE_DATA SET STATUS = 'RUNNING', POT_VALUE_MONEY = 100.12 "
                "WHERE JACKPOT_ID = 'LEVEL1'");
        const auto restored = [&] { return CountOf(ReadAll(run.install.Root()), "database connection restored"); };
        const int restoredBefore = restored();
        run.relay.SetMode(Mode::Pass);
        run.relay.Cut();
        linkBack = velk_test::WaitFor([&] { return restored() > restoredBefore; },
                                      velk_test::Scaled(std::chrono::seconds(20)));
        // Reads on the link back while the wheel still reports the win.
        const int failed = Now(app).winReadsFailed;
        stalled = Until(app, [&](const Shown& s) { return s.winReadsFailed >= failed + 2 || !s.won.empty(); }, 20);
        readsOnTheLinkBack = stalled.winReadsFailed >= failed + 2;
        run.wheel.setStatus(1, "RUNNING");
        Until(app, [](const Shown& s) { return !s.winStands; }, 10);
        PressKey(app, SDLK_ESCAPE);
    });
    EXPECT_TRUE(slow.winStands);
    EXPECT_EQ(slow.won, layout.won);
    EXPECT_TRUE(linkBack);
    EXPECT_TRUE(stalled.winStands);
    EXPECT_EQ(stalled.won, "");
    EXPECT_TRUE(readsOnTheLinkBack);
    EXPECT_EQ(CountOf(ReadAll(run.install.Root()), "ended before its amount could be read"), 1);
    EXPECT_EQ(mStrays, std::vector<std::string>{});
}

const auto* const gSdlSubsystems = ::testing::AddGlobalTestEnvironment(new SdlSubsystems);

}  // namespace
