// The TOLVEX panel: its number tables, and the whole application drawing
// offscreen on the test database, following a scripted wheel simulator on
// loopback, with skin files made in a temporary folder by the skin
// generator and the platform seam recording the restart.

#include "billboard/TBillboardPanelTOLVEX.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Generators.h"
#include "billboard/TScreenBillboard.h"
#include "common/MyUtilsFormat.h"
#include "components/TControlCyphers2.h"
#include "components/TImageList.h"
#include "components/TVideoControl2.h"
#include "tests/components/LoopbackCamera.h"
#include "components/Tlabel.h"
#include "common/TRNGManager.h"
#include "tests/billboard/JackpotDigits.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/billboard/WheelSequences.h"
#include "tests/billboard/WheelSessions.h"
#include "tests/support/Operator.h"
#include "tools/wheel-sim/WheelSim.h"
#include "velk-sdl2/TPlatform.h"

using namespace billboard_test;
using Mode = TBillboardPanelTOLVEX::TEST_VideoMode;

namespace {

TEST(TBillboardPanelTOLVEXTables, PocketPositionsPausePicturesClipsAndColours) {
    // Number: position, as the roll video is laid out (the pocket order + 2, mod 37).
    const int positions[37] = {2,  25, 8,  0,  6,  21, 12, 33, 18, 29, 20, 16, 35, 14, 27, 4,  23, 10, 31,
                               5,  26, 7,  30, 19, 22, 9,  1,  13, 34, 32, 17, 28, 3,  24, 11, 36, 15};
    for (int n = 0; n <= 36; ++n) EXPECT_EQ(TBillboardPanelTOLVEX::NumberToPosition(n), positions[n]) << n;
    EXPECT_EQ(TBillboardPanelTOLVEX::NumberToPosition(37), -1);

    const struct {
        int number, pause;
        const char* clip;
        int colour;
    } cases[] = {{35, 370, "35.mp4", 0}, {26, 20, "26.mp4", 0}, {3, 10, "03.mp4", 1}, {17, 110, "17.mp4", 0},
                 {0, 30, "0.mp4", 2},    {7, 340, "07.mp4", 1}, {12, 360, "12.mp4", 1}, {13, 150, "13.mp4", 0},
                 {37, -1, "", 2},        {-1, -1, "", -1},      {38, -1, "", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(TBillboardPanelTOLVEX::PausePicture(c.number), c.pause);
        EXPECT_EQ(TBillboardPanelTOLVEX::ClipName(c.number), c.clip);
        EXPECT_EQ(TBillboardPanelTOLVEX::numToColor(c.number), c.colour);
    }

    for (bool doubleZero : {false, true}) {
        const auto pictures = TBillboardPanelTOLVEX::WinNumberPictures("B/", doubleZero);
        ASSERT_EQ(pictures.size(), 38u);
        EXPECT_EQ(pictures[0], doubleZero ? "B/status/00/0.jpg" : "B/status/0/0.jpg");
        EXPECT_EQ(pictures[36], doubleZero ? "B/status/00/36.jpg" : "B/status/0/36.jpg");
        EXPECT_EQ(pictures[37], doubleZero ? "B/status/00/00.jpg" : "B/status/0/37.jpg");
    }
}

TEST(TBillboardPanelTOLVEXTables, SharesBecomeHundredthsThatSumToTheWhole) {
    using S = TBillboardPanelTOLVEX::Shares;
    const struct {
        S percent, hundredths;
    } cases[] = {
        {{48.649, 48.65, 2.71, 48.649, 48.65, 2.71}, {4864, 4865, 271, 4864, 4865, 271}},  // 10001: red gives 1
        {{33.333, 33.333, 33.333, 50, 49.995, 0.004}, {3334, 3333, 3333, 5000, 5000, 0}},      // 9999: red takes 1
        {{0, 0, 0, 0, 0, 0}, {10000, 0, 0, 10000, 0, 0}},                                      // no history
    };
    for (const auto& c : cases) {
        const S h = TBillboardPanelTOLVEX::ToHundredths(c.percent);
        EXPECT_EQ(h.red, c.hundredths.red);
        EXPECT_EQ(h.black, c.hundredths.black);
        EXPECT_EQ(h.green, c.hundredths.green);
        EXPECT_EQ(h.odd, c.hundredths.odd);
        EXPECT_EQ(h.even, c.hundredths.even);
        EXPECT_EQ(h.zero, c.hundredths.zero);
    }
}

// The minimum bet and a won pot by the sign mode, with the installation's
// separators: the currency before the amount in the win (every mode but
// credits) and in the minimum bet of mode 1, after it in the minimum bet of
// the others; whole credits in credit mode.
TEST(TBillboardPanelTOLVEXTables, MoneyTextsBySignMode) {
    MyUtils::UpdateLocale("C");
    const struct {
        int sign;
        const char *minBet, *won;
    } cases[] = {
        {0, "Jackpot min bet: 1,00 EUR", "EUR 25.012,34"},
        {1, "Jackpot min bet: EUR 1,00", "EUR 25.012,34"},
        {2, "Jackpot min bet: 100 credits", "2501234 credit"},
        {3, "Jackpot min bet: 1,00 EUR", "EUR 25.012,34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sign);
        TMoneySettings settings;
        settings.CreditCurrency = 100;  // a credit is a cent
        settings.CurrencyCredit = 1;
        settings.ShowCurrencySign = c.sign;
        settings.CurrencyString = "EUR";
        const TMoney money(settings);
        EXPECT_EQ(TBillboardPanelTOLVEX::MinBetTextFor(money, 100, "min bet", "credits"), c.minBet);
        EXPECT_EQ(TBillboardPanelTOLVEX::WonTextFor(money, 2501234, "Credit"), c.won);
    }
}

// How one run is set up.
struct RunSetup {
    const char* skin = "OEM_SKIN2";  // OEM_SKIN1 holds roll.mp4 (clips), OEM_SKIN2 not (pictures)
    bool doubleZero = false;
    bool stream = false;  // the wheel's VideoURL names a clip that opens; else a missing file
    int jackpotEnable = 1;
    int currencySign = 1;
    bool jackpotVideo = true;  // JackpotWin.mp4 exists
    int decimalPlaces = 2, numerator = 1, denominator = 1;  // the jackpot display's settings
    bool digitStrip = false;  // the jackpot digits' pictures exist (without, the display shows and rolls nothing)
    unsigned fps = 0;         // the frame rate the draw thread keeps (0: the program's)
};

// The TOLVEX application on the test database, following one simulated
// wheel whose phases the test sets.
class TolvexRun : public ::testing::Test {
protected:
    void SetUp() override {
        TScreenBillboard::TEST_SetWindowFlags(SDL_WINDOW_BORDERLESS);
        RegisterBillboardLayouts();  // as the program's entry does
        mInstall.SetEnvironment();
        wheelsim::SimOptions options;
        options.autoRun = false;
        options.allowRestart = true;
        mWheel = std::make_unique<wheelsim::WheelSim>(options);
        ASSERT_GT(mWheel->start(0), 0);
        mWheel->setPhase(20);
        mWheel->setWinNumber(-1);
    }

    // Skin files of both variants and wheel folders, made small: the roll
    // videos are decoded whole into memory.
    void MakeSkin(const RunSetup& s) {
        using makeskin::Kind;
        const std::string D = s.doubleZero ? "00" : "0";
        const std::string root = (mInstall.Working() / "TOLVEX" / s.skin).string();
        mInstall.AddSkin(std::string("TOLVEX/") + s.skin);
        std::vector<std::string> paths;  // keeps the row texts alive
        std::vector<makeskin::Asset> rows;
        const auto add = [&](const std::string& path, Kind kind, int w, int h, const char* caption, int seconds,
                             int frames) {
            paths.push_back("BILLBOARD/" + path);
            rows.push_back({"TOLVEX", nullptr, kind, w, h, 0x3C8CF0, "DejaVuSans-Bold", caption, seconds, frames});
        };
        if (std::string(s.skin) == "OEM_SKIN1") {
            add("status/" + D + "/videos/roll.mp4", Kind::Clip, 800, 640, "", 1, 0);
            add("status/" + D + "/videos/07.mp4", Kind::Clip, 800, 640, "7", 1, 0);
        } else {
            add("status/" + D + "/roll.avi", Kind::Clip, 32, 16, "pocket", 0, 380);
        }
        if (s.jackpotVideo) add("JackpotWin.mp4", Kind::Clip, 64, 36, "", 1, 0);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].path = paths[i].c_str();
            makeskin::Generate(rows[i], root);
        }
        if (s.digitStrip) {
            TTF_Init();  // the digits are drawn in a font
            for (const makeskin::Asset& asset : makeskin::Assets())
                if (std::string(asset.edition) == "TOLVEX" && std::string(asset.path).starts_with("BILLBOARD/cyphers/"))
                    makeskin::Generate(asset, root);
            TTF_Quit();
        }
        if (s.stream) {
            makeskin::Asset camera{"TOLVEX", "camera.ts", Kind::Clip, 64, 36, 0x1E9E3C, "DejaVuSans-Bold", "", 2};
            makeskin::Generate(camera, mInstall.Root().string());
        }
    }

    // The installation's rows: the one wheel on the simulator's port, the
    // settings, five results of history and the gold pot.
    void WriteRows(const RunSetup& s) {
        mDb.Run("DELETE FROM INSTANCES WHERE INSTANCE_TYPE = 'WHEEL'");
        const std::string video =
            !mVideoUrl.empty() ? mVideoUrl : (mInstall.Root() / (s.stream ? "camera.ts" : "missing.ts")).string();
        mDb.Run("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_STATUS, "
                "INSTANCE_MAC_ADDRESS, INSTANCE_PHYSICAL_IP, INSTANCE_LISTEN_PORT, INSTANCE_VIDEO_URL, "
                "INSTANCE_SUPPORTED_FEATURES, INSTANCE_LAST_UPDATE_TIMESTAMP) VALUES ('WHEEL_1', 'WHEEL', 90, "
                "'ONLINE', '02:00:00:00:00:90', '127.0.0.1', ?, ?, 'RNG;', CURRENT_TIMESTAMP)",
                {std::to_string(mWheel->port()), video});
        const std::pair<const char*, std::string> settings[] = {
            {"IS_DOUBLE_ZERO", s.doubleZero ? "1" : "0"},
            {"JACKPOT_ENABLE", std::to_string(s.jackpotEnable)},
            {"J_DISPLAY_SHOW_CURRENCY_SIGN", std::to_string(s.currencySign)},
            {"J_DISPLAY_DECIMAL_PLACES", std::to_string(s.decimalPlaces)},
            {"J_DISPLAY_DENOMI_STEVEC", std::to_string(s.numerator)},
            {"J_DISPLAY_DENOMI_IMENOVALEC", std::to_string(s.denominator)},
            {"J_LEVEL1_MIN_BET_CENTS", "250"},
            {"BILL_CREDIT_TO_CURRENCY", "100"},
            {"BILL_CURRENCY_TO_CREDIT", "1"},
            {"BILL_CURRENCY", "EUR"},
            {"IMAGE_DIR_SUFFIX", std::string("/") + s.skin + "/"},
        };
        for (const auto& [name, value] : settings)
            mDb.Run("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, LAST_CHANGED_BY) "
                    "VALUES ('GLOBAL', ?, ?, 'NOCHANGELOG') MATCHING (CLIENT_IP, ATTR_NAME)",
                    {name, value});
        mDb.Run("DELETE FROM GAMES WHERE RNG_ID = 'WHEEL_1'");
        const int history[] = {3, 17, 22, 0, 9};
        for (int i = 0; i < 5; ++i) AddResult(1000 + i, history[i]);
        mDb.Run("UPDATE OR INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) "
                "VALUES ('LEVEL1', 125.50, 'RUNNING') MATCHING (JACKPOT_ID)");
    }

    void AddResult(int game, int number) {
        mDb.Run("INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (?, 'WHEEL_1', 40, ?)",
                {std::to_string(game), std::to_string(number)});
    }

    // The simulator reports game `game` with number in phase.
    void Report(int game, int number, int phase) {
        mWheel->setField(2, xmlrpc_c::value_int(game));
        mWheel->setWinNumber(number);
        mWheel->setPhase(phase);
    }

    // Runs the application with the panel of that setup; drive gets it.
    void RunWith(const RunSetup& s, const std::function<void(TestZarbolt&, TBillboardPanelTOLVEX*)>& drive) {
        MakeSkin(s);
        if (mAfterSkin) mAfterSkin(mInstall.Working() / "TOLVEX" / s.skin / "BILLBOARD");
        WriteRows(s);
        // The window's picture stays in plain memory (no GL behind it); set
        // for each run, since a run's SDL_Quit clears the hints.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        TestZarbolt app;
        app.SetParam("TERMINAL_FLAVOUR", "TOLVEX", PARAM_CACHE);
        if (s.fps != 0) app.TargetFPS = s.fps;
        mCode = RunDriven(app, [&] {
            auto* panel = dynamic_cast<TBillboardPanelTOLVEX*>(app.ScreenModule()->BillboardPanel());
            if (panel) drive(app, panel);
            PressKey(app, SDLK_ESCAPE);
        });
    }

    // pred, asked on the draw thread, within seconds.
    // The link holds the reported phase and the panel has ticked twice since:
    // whatever the report changes on screen has been done.
    static void ReportTaken(TZarbolt& app, TBillboardPanelTOLVEX* panel, int phase) {
        Eventually(app, [phase] { return dvclientdrv::GamePhase(TRNGManager::GetCurrent()->pRPC) == phase; });
        const int ticks = panel->TEST_Ticks();
        Eventually(app, [panel, ticks] { return panel->TEST_Ticks() >= ticks + 2; });
    }

    // A run whose frames come often enough that the tick keeps its 20 ms
    // (it is checked once a frame), for many replies through the link.
    static RunSetup QuickTicks() {
        RunSetup setup;
        setup.fps = 250;
        return setup;
    }
    // A tick begun after now has ended: whatever the link holds now, it saw.
    static void TickSeen(TBillboardPanelTOLVEX* panel) {
        const int ticks = panel->TEST_Ticks();
        WaitFor([&] { return panel->TEST_TicksDone() >= ticks + 1; }, velk_test::Scaled(std::chrono::seconds(5)));
    }

    // The bound is what the normal build needs, scaled for a slower build.
    static bool Eventually(TZarbolt& app, const std::function<bool()>& pred, int seconds = 5) {
        return WaitFor([&] { return OnDrawThread<bool>(app, pred, false); },
                       velk_test::Scaled(std::chrono::seconds(seconds)));
    }

    Installation mInstall;
    velk_sdl2::TEST_RecordingPlatform mPlatform;
    velk_test::Operator mDb;
    std::unique_ptr<wheelsim::WheelSim> mWheel;
    int mCode = 0;
    std::string mVideoUrl;  // a camera's address instead of the setup's clip or missing file
    // Changes the made skin (its BILLBOARD folder) before the run; none unless set.
    std::function<void(const fs::path&)> mAfterSkin;
};

// Rewrites the clip at path with ffmpeg's arguments between input and output.
void Rewrite(const fs::path& path, std::vector<std::string> args) {
    const fs::path copy = path.string() + ".orig" + path.extension().string();
    fs::rename(path, copy);
    args.insert(args.begin(), {"-i", copy.string()});
    args.push_back(path.string());
    EXPECT_EQ(RunFfmpegTool(args), 0) << path;
    fs::remove(copy);
}

// What the database gives for the wheel, as an operator reads it.
std::vector<int> HistoryInDatabase(velk_test::Operator& db) {
    std::vector<int> numbers;
    const int count = std::stoi(db.Value("SELECT COUNT(*) FROM GAMES WHERE RNG_ID = 'WHEEL_1'"));
    for (int skip = std::max(0, count - 30); skip < count; ++skip)
        numbers.push_back(std::stoi(db.Value("SELECT WIN_NUMBER FROM GAMES WHERE RNG_ID = 'WHEEL_1' "
                                             "ORDER BY GAME_ID ROWS " + std::to_string(skip + 1) + " TO " +
                                             std::to_string(skip + 1))));
    return numbers;
}

std::string ShareInDatabase(velk_test::Operator& db, const char* column) {
    const double percent = std::stod(db.Value(std::string("SELECT ") + column + " FROM C_WIN_NUM_STAT(201, 'WHEEL_1')"));
    return MyUtils::currency2string(std::round(percent * 100) / 100.0, 2) + "%";
}

TEST_F(TolvexRun, VideoModesFollowTheSourceTheSkinAndTheWheel) {
    const struct {
        RunSetup setup;
        Mode mode;
        const char* roll;  // the roll video's component
        SDL_Rect rect;
    } cases[] = {
        {{"OEM_SKIN2", false, true}, Mode::Stream, "pStreamVideo", {243, 395, 792, 325}},
        {{"OEM_SKIN2", true, true}, Mode::Stream, "pStreamVideo", {243, 395, 792, 325}},
        {{"OEM_SKIN1", false, false}, Mode::RollClips, "pLocalVideo", {242, 400, 800, 320}},
        {{"OEM_SKIN1", true, false}, Mode::RollClips, "pLocalVideo", {242, 400, 800, 320}},
        {{"OEM_SKIN2", false, false}, Mode::RollPictures, "pLocalVideo", {242, 480, 800, 205}},
        {{"OEM_SKIN2", true, false}, Mode::RollPictures, "pLocalVideo", {242, 480, 800, 205}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setup.skin) + (c.setup.doubleZero ? " 00" : " 0") +
                     (c.setup.stream ? " stream" : " no stream"));
        struct Seen {
            Mode mode = Mode::None;
            std::string roll;
            SDL_Rect rect{};
            bool rollLoaded = false, clip = false, winPictures = false, overlay = false;
            std::array<int, 4> crops{};
        } seen;
        RunWith(c.setup, [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
            seen = OnDrawThread<Seen>(
                app,
                [panel] {
                    Seen s;
                    s.mode = panel->TEST_Mode();
                    if (TVideoControl2* roll = panel->TEST_RollVideo()) {
                        s.roll = roll->getName();
                        s.rect = roll->getDestRect();
                        s.rollLoaded = roll->IsLoaded();
                    }
                    s.clip = panel->FindComponentByName("pVideoWinVideo") != nullptr;
                    s.winPictures = panel->FindComponentByName("pilWinNumber") != nullptr;
                    s.overlay = panel->TEST_JackpotVideo() && panel->FindComponentByName("plJackotValue");
                    s.crops = panel->TEST_Crops();
                    return s;
                },
                Seen{});
        });
        EXPECT_EQ(mCode, EXIT_NORMAL);
        EXPECT_EQ(seen.mode, c.mode);
        EXPECT_EQ(seen.roll, c.roll);
        EXPECT_TRUE(SDL_RectEquals(&seen.rect, &c.rect));
        EXPECT_TRUE(seen.rollLoaded);
        EXPECT_EQ(seen.clip, c.mode == Mode::RollClips);
        EXPECT_EQ(seen.winPictures, c.mode == Mode::RollPictures);
        EXPECT_TRUE(seen.overlay);
        const std::array<int, 4> crops = c.mode == Mode::RollClips ? std::array<int, 4>{270, 50, 0, 0}
                                                                   : std::array<int, 4>{0, 0, 0, 0};
        EXPECT_EQ(seen.crops, crops);
    }
}

TEST_F(TolvexRun, JackpotAreaByTheSignSetting) {
    const struct {
        int enable, sign;
        bool picture, digits;
        const char* minBet;  // with the amount put in below
        int decimals;
    } cases[] = {
        {0, 1, false, false, nullptr, 2},
        {1, 1, true, true, "Jackpot min bet: EUR 2,50", 2},
        {1, 0, true, true, "Jackpot min bet: 2,50 EUR", 2},
        {1, 2, false, true, "Jackpot min bet: 250 ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.enable) + "/" + std::to_string(c.sign));
        RunSetup setup;
        setup.jackpotEnable = c.enable;
        setup.currencySign = c.sign;
        mWheel->setPot(1, 1234567);
        struct Seen {
            bool picture = false, digits = false, overlay = false;
            std::optional<std::string> minBet;
            int decimals = -1, value = -1;
            SDL_Rect pictureAt{};
        } seen;
        RunWith(setup, [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
            // The pot reaches the digits once the link has polled.
            Eventually(app, [panel] { return !panel->TEST_Cypher() || panel->TEST_Cypher()->GetTargetNumber() > 0; });
            seen = OnDrawThread<Seen>(
                app,
                [panel] {
                    Seen s;
                    auto* picture = panel->FindComponentByName("pCurrencySign");
                    s.picture = picture != nullptr;
                    if (picture) s.pictureAt = picture->getDestRect();
                    s.digits = panel->TEST_Cypher() != nullptr;
                    if (s.digits) s.decimals = panel->TEST_Cypher()->GetDecimalPlaces();
                    if (s.digits) s.value = panel->TEST_Cypher()->GetTargetNumber();
                    if (Tlabel* minBet = panel->TEST_Label("plMinBet")) s.minBet = minBet->GetText();
                    s.overlay = panel->TEST_JackpotVideo() != nullptr;
                    return s;
                },
                Seen{});
        });
        EXPECT_EQ(seen.picture, c.picture);
        if (c.picture) {
            EXPECT_EQ(seen.pictureAt.x, c.sign == 0 ? 5 : 1130);
        }
        EXPECT_EQ(seen.digits, c.digits);
        EXPECT_TRUE(seen.overlay);
        EXPECT_EQ(seen.minBet.has_value(), c.minBet != nullptr);
        if (c.minBet && seen.minBet) {
            EXPECT_EQ(*seen.minBet, c.minBet);
        }
        if (c.digits) {
            EXPECT_EQ(seen.decimals, c.decimals);
            // 12345,67 in money; with the sign 2 the same in credits of 0,01.
            EXPECT_EQ(seen.value, 1234567);
        }
    }
}

// A pot where floating-point money lost a cent (10.000,05 showed as
// 10.000,04), read against the amount the win screen prints for it.
TEST_F(TolvexRun, JackpotDigitsReadAsTheWinScreensAmount) {
    for (const jackpot_test::DigitsCase& c : jackpot_test::kDigitsCases) {
        SCOPED_TRACE(std::to_string(c.places) + " places, " + std::to_string(c.numerator) + "/" +
                     std::to_string(c.denominator));
        RunSetup setup;
        setup.decimalPlaces = c.places;
        setup.numerator = c.numerator;
        setup.denominator = c.denominator;
        mWheel->setPot(1, 1000005);
        int64_t digits = -1;
        RunWith(setup, [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
            Eventually(app, [panel] { return panel->TEST_Cypher() && panel->TEST_Cypher()->GetTargetNumber() > 0; });
            digits = OnDrawThread<int64_t>(
                app, [panel] { return jackpot_test::DigitsAmount(*panel->TEST_Cypher()); }, int64_t{-1});
        });
        EXPECT_EQ(digits * c.scale, jackpot_test::WinScreenCents(nullptr, 100, 1, 1000005) * 100);
    }
}

// The jackpot's first value is set at once at every start, whether the link
// brought the wheel's pot before the panel loaded or only after: the digits
// show the pot without rolling up to it from 500 below.
TEST_F(TolvexRun, TheFirstJackpotValueIsSetAtOnce) {
    constexpr long kPot = 2500000;
    for (const bool beforeLoad : {true, false}) {
        SCOPED_TRACE(beforeLoad ? "the pot known when the panel loads" : "the pot known after");
        mWheel->setPot(1, kPot);
        if (beforeLoad) {
            // The wheel's connection is handed over once it holds the pot.
            TRNGManager::TEST_SetConnector(
                {[](const char* host, int port, bool guard) {
                     const dvclientdrv::ThInst link = dvclientdrv::Init(host, port, guard);
                     WaitFor([link] { return dvclientdrv::JackpotPotValueCents(link, 0) == kPot; },
                             velk_test::Scaled(std::chrono::seconds(10)));
                     return link;
                 },
                 [](dvclientdrv::ThInst link) { dvclientdrv::Destroy(link); }});
        } else {
            // No report until the application runs.
            wheelsim::FaultMode hang;
            hang.kind = wheelsim::FaultMode::Hang;
            mWheel->setMode("GetGameState", hang);
        }
        RunSetup setup;
        setup.digitStrip = true;
        std::set<long> shown;  // what the digits showed until the pot
        bool reached = false;
        RunWith(setup, [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
            if (!beforeLoad) {
                mWheel->setMode("GetGameState", wheelsim::FaultMode{});
                mWheel->releaseHangs();
            }
            reached = Eventually(app, [&] {
                const long now = panel->TEST_Cypher()->GetDisplayedNumber();
                shown.insert(now);
                return now == kPot;
            });
        });
        TRNGManager::TEST_SetConnector({});
        EXPECT_TRUE(reached);
        // Nothing, 0 before the pot came, and the pot: no number on the way.
        for (const long set : {-1L, 0L, kPot}) shown.erase(set);
        EXPECT_TRUE(shown.empty()) << shown.size() << " numbers on the way, from " << *shown.begin();
    }
}

TEST_F(TolvexRun, FollowsResultsPhasesAndTheRestartRequest) {
    RunSetup setup;  // roll and pictures, single zero
    struct Step {
        std::vector<int> history;
        bool errorShown = false;
        std::string errorText, redShare;
        int historyTopLeft = -1, historyPlace25 = -1, cold0 = -1, hot0 = -1;
    };
    std::vector<int> loaded, inDatabase;
    Step start, result, glitch, back, sameNumberNewGame, countAgain;
    bool held = false;
    std::string redInDatabase;
    // The standing result of the last game, held before the first poll: a
    // first reply of the simulator's own game 1 would be a count started
    // again, and the standing 9 a new result.
    Report(1004, 9, 31);
    RunWith(setup, [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
        const auto look = [&] {
            return OnDrawThread<Step>(
                app,
                [panel] {
                    Step s;
                    s.history = panel->TEST_WinHistory();
                    s.errorShown = panel->TEST_Label("plErrorMessage")->isVisible() &&
                                   panel->TEST_StatusMessage()->getCurrentImageIndex() == 0;
                    s.errorText = panel->TEST_Label("plErrorMessage")->GetText();
                    s.redShare = panel->TEST_Label("plRedStat")->GetText();
                    s.historyTopLeft = panel->TEST_History(0)->getCurrentImageIndex();
                    s.historyPlace25 = panel->TEST_History(25)->getCurrentImageIndex();
                    s.cold0 = panel->TEST_Cold(0)->getCurrentImageIndex();
                    s.hot0 = panel->TEST_Hot(0)->getCurrentImageIndex();
                    return s;
                },
                Step{});
        };
        // The standing result of the last game is not new at start-up.
        // Until the link's first report the phase is "no report yet": the error screen.
        ReportTaken(app, panel, 31);
        start = look();

        // Bets closed without a number, then the result: one new result.
        Report(1005, -1, 30);
        ReportTaken(app, panel, 30);
        AddResult(1005, 17);  // as the wheel's own recording writes it
        Report(1005, 17, 31);
        Eventually(app, [panel] { return panel->TEST_WinHistory().size() == 6; });
        result = look();
        inDatabase = HistoryInDatabase(mDb);
        redInDatabase = ShareInDatabase(mDb, "RES_RED_PERCENTAGE");
        // The roll stops on 17's pocket (picture 110), within a loop of it,
        // and shows its picture.
        held = Eventually(app, [panel] { return panel->TEST_WinNumber()->getCurrentImageIndex() == 17; }, 20);

        // A link glitch: the error screen, then the same game and number again.
        Report(1005, 17, 71);
        Eventually(app, [panel] { return panel->TEST_Label("plErrorMessage")->isVisible(); });
        glitch = look();
        Report(1005, 17, 31);
        Eventually(app, [panel] { return !panel->TEST_Label("plErrorMessage")->isVisible(); });
        ReportTaken(app, panel, 31);
        back = look();

        // Bets closed without a number, then the game's number, recorded as
        // the stored game's; the history then holds that many results.
        const auto nextResult = [&](int game, int number, int stored, std::size_t results) {
            Report(game, -1, 30);
            ReportTaken(app, panel, 30);
            AddResult(stored, number);
            Report(game, number, 31);
            Eventually(app, [panel, results] { return panel->TEST_WinHistory().size() == results; });
            return look();
        };
        // The next game draws the same number: new.
        sameNumberNewGame = nextResult(1006, 17, 1006, 7);
        // The wheel's count starts again (a controller restart): game 1005
        // draws 17 again, as before the restart. A new result all the same.
        countAgain = nextResult(1005, 17, 1007, 8);

        // The restart request: the wait goes to the platform, then the end.
        mWheel->requestRestart(100);
        WaitFor([&] { return app.status() == velk_sdl2::TApplication::APP_TERMINATE; },
                velk_test::Scaled(std::chrono::seconds(5)));
    });
    loaded = {3, 17, 22, 0, 9};
    EXPECT_EQ(start.history, loaded);
    EXPECT_EQ(start.historyPlace25, 9);  // five results fill the last places, the newest first
    EXPECT_EQ(start.historyTopLeft, -1);
    EXPECT_FALSE(start.errorShown);

    EXPECT_EQ(result.history, inDatabase);
    EXPECT_EQ(result.historyPlace25 /* now the second newest */, 9);
    EXPECT_EQ(result.redShare, redInDatabase);
    EXPECT_EQ(result.cold0, 22);  // least drawn first, the higher number first among equals
    EXPECT_EQ(result.hot0, 17);   // drawn twice
    EXPECT_TRUE(held);

    EXPECT_TRUE(glitch.errorShown);
    EXPECT_EQ(glitch.errorText, "Please call support!");
    EXPECT_EQ(back.history.size(), 6u);  // the repeated result is not entered again
    EXPECT_FALSE(back.errorShown);
    EXPECT_EQ(sameNumberNewGame.history.size(), 7u);
    EXPECT_EQ(sameNumberNewGame.history.back(), 17);
    EXPECT_EQ(countAgain.history.size(), 8u);
    EXPECT_EQ(countAgain.history.back(), 17);

    // The restart: the minute's wait through the platform (no real sleep), then the end.
    const std::vector<std::string> calls = mPlatform.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "sleep 60000"), 1);
    for (const std::string& call : calls) EXPECT_NE(call, "reboot");
}

// The shared wheel sequences through the wheel link, in the whole
// application: each result enters the history once, in order, after the
// five stored ones.
TEST_F(TolvexRun, EveryWheelSequenceShowsEachResultOnce) {
    std::vector<int> history;
    bool played = false;
    mWheel->setGame(1004, 40, 9);  // the standing result, newest of the history
    wheel_sequences::UseQuickPolls();
    RunWith(QuickTicks(), [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
        RNGData* followed = TRNGManager::GetCurrent();
        if (!followed || !followed->pRPC) return;
        played = wheel_sequences::PlayAll(*mWheel, followed->pRPC,
                                          [&](const auto&, const auto&) { TickSeen(panel); });
        history = OnDrawThread<std::vector<int>>(app, [panel] { return panel->TEST_WinHistory(); }, {});
    });
    TRNGManager::TEST_SetConnector({});
    EXPECT_TRUE(played);
    std::vector<int> expected = {3, 17, 22, 0, 9};
    for (int number : wheel_sequences::AllShown()) expected.push_back(number);
    // The history's 30 places hold the newest.
    expected.erase(expected.begin(), expected.end() - std::min<long>(30, static_cast<long>(expected.size())));
    EXPECT_EQ(history, expected);
}

// A session made from the phase table, a few hundred games through the
// wheel link, in the whole application: every result the wheel drew enters
// the history once, in order, by the time its game shows it in its result
// phases.
TEST_F(TolvexRun, EveryDrawnResultOfAGeneratedSessionIsShownOnce) {
    wheel_sessions::Options games;
    games.games = wheel_sessions::GamesForThisBuild(200);
    games.firstGame = 1005;
    games.brief = true;
    const wheel_sessions::Session session = wheel_sessions::Make(4, games);
    std::string failure = "the application did not run";
    std::vector<int> history;
    mWheel->setGame(1004, 40, 9);  // the standing result, newest of the history
    wheel_sequences::UseQuickPolls();
    RunWith(QuickTicks(), [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
        RNGData* followed = TRNGManager::GetCurrent();
        if (!followed || !followed->pRPC) return;
        const auto shown = [panel] { return panel->TEST_ResultsShown(); };
        failure = wheel_sessions::PlayThroughLink(*mWheel, followed->pRPC, session, shown(), [&] {
            TickSeen(panel);
            return shown();
        });
        history = OnDrawThread<std::vector<int>>(app, [panel] { return panel->TEST_WinHistory(); }, {});
    });
    TRNGManager::TEST_SetConnector({});
    EXPECT_TRUE(failure.empty()) << failure;
    // The history's 30 places hold the newest results, after the five stored.
    std::vector<int> newest = {3, 17, 22, 0, 9};
    for (const wheel_sessions::Drawn& d : session.drawn) newest.push_back(d.number);
    newest.erase(newest.begin(), newest.end() - std::min<long>(30, static_cast<long>(newest.size())));
    EXPECT_EQ(history, newest);
}

TEST_F(TolvexRun, ALostLinkShowsTheErrorScreenWithinSixSecondsAndRecovers) {
    bool shown = false, recovered = false;
    double shownAfterMs = 0;
    Report(1004, 9, 31);  // before the first poll
    RunWith(RunSetup{}, [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
        const auto errorShown = [panel] { return panel->TEST_Label("plErrorMessage")->isVisible(); };
        Eventually(app, [] { return dvclientdrv::GamePhase(TRNGManager::GetCurrent()->pRPC) == 31; });
        const auto lost = std::chrono::steady_clock::now();
        wheelsim::FaultMode refuse;
        refuse.kind = wheelsim::FaultMode::Refuse;
        mWheel->setMode("*", refuse);
        shown = Eventually(app, errorShown, 8);
        shownAfterMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - lost).count();
        mWheel->setMode("*", wheelsim::FaultMode{});
        recovered = Eventually(app, [&] { return !errorShown(); }, 10);
    });
    EXPECT_TRUE(shown);
    // The link is declared down 5 s after its last good reply; the second
    // after it is the poll, a tick and a look, which a slower build stretches.
    EXPECT_LT(shownAfterMs, 5000 + 1000 * velk_test::Slowdown());
    EXPECT_TRUE(recovered);
}

TEST_F(TolvexRun, JackpotWinShowsTheAmountAndEndsAtOnceEvenWithoutItsVideo) {
    for (bool video : {true, false}) {
        SCOPED_TRACE(video ? "with its video" : "without its video");
        RunSetup setup;
        setup.jackpotVideo = video;
        struct Seen {
            bool videoShown = false, labelShown = false, valueShown = false;
            std::string value;
        };
        Seen win, after, toggled, toggledOff;
        // Each wait's own outcome too: a screen that never came or went is
        // told apart from a wrong look at it.
        std::array<bool, 4> waited{};
        RunWith(setup, [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
            const auto look = [&] {
                return OnDrawThread<Seen>(
                    app,
                    [panel] {
                        return Seen{panel->TEST_JackpotVideo()->isVisible(), panel->TEST_Label("plJackpotLabel")->isVisible(),
                                    panel->TEST_Label("plJackotValue")->isVisible(),
                                    panel->TEST_Label("plJackotValue")->GetText()};
                    },
                    Seen{});
            };
            // The level reads "WIN" in the database while the wheel reports it.
            mDb.Run("UPDATE JACKPOT_PHASE_DATA SET STATUS = 'WIN' WHERE JACKPOT_ID = 'LEVEL1'");
            mWheel->setStatus(1, "WIN");
            waited[0] = Eventually(app, [panel] { return panel->TEST_Label("plJackotValue")->isVisible(); });
            win = look();
            mDb.Run("UPDATE JACKPOT_PHASE_DATA SET STATUS = 'RUNNING' WHERE JACKPOT_ID = 'LEVEL1'");
            mWheel->setStatus(1, "ACTIVE");
            waited[1] = Eventually(app, [panel] { return !panel->TEST_Label("plJackotValue")->isVisible(); });
            after = look();
            // The service key shows the screen without a win, and takes it
            // away; its amount comes once read, away from the tick.
            PressKey(app, SDLK_F11);
            waited[2] = Eventually(app, [panel] { return panel->TEST_Label("plJackotValue")->isVisible(); });
            toggled = look();
            PressKey(app, SDLK_F11);
            waited[3] = Eventually(app, [panel] { return !panel->TEST_Label("plJackpotLabel")->isVisible(); });
            toggledOff = look();
        });
        const std::string amount = "EUR " + MyUtils::currency2string(125.50, 2);
        EXPECT_EQ(waited, (std::array<bool, 4>{true, true, true, true}));
        EXPECT_TRUE(win.videoShown && win.labelShown && win.valueShown);
        EXPECT_EQ(win.value, amount);
        EXPECT_FALSE(after.videoShown || after.labelShown || after.valueShown);
        EXPECT_EQ(after.value, "");
        EXPECT_TRUE(toggled.labelShown);
        EXPECT_EQ(toggled.value, amount);
        EXPECT_FALSE(toggledOff.labelShown || toggledOff.videoShown);
    }
}

const auto* const gSdlSubsystems = ::testing::AddGlobalTestEnvironment(new SdlSubsystems);

}  // namespace

TEST_F(TolvexRun, TheLocalVideoStandsInWhileTheCameraIsDown) {
    const std::string clip = (mInstall.Root() / "green.ts").string();
    ASSERT_TRUE(MakeCameraClip(clip, "0x00FF00", "400x300"));
    TVideoControl2::SetDefaultOptions(FastStreamOptions());
    auto camera = std::make_unique<LoopbackCamera>(std::vector<std::string>{clip}, LoopbackCamera::kLive);
    const int port = camera->Port();
    mVideoUrl = camera->Url();
    RunWith(RunSetup{}, [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
        // The camera, or the roll-and-pictures video while it is down.
        const auto showing = [&](Mode mode) {
            return Eventually(app, [&] {
                TVideoControl2* live = panel->TEST_LiveVideo();
                TVideoControl2* roll = panel->TEST_RollVideo();
                const bool playing = live && live->GetStreamState() == TVideoControl2::StreamState::Playing;
                return panel->TEST_Mode() == mode && roll && playing == (mode == Mode::Stream) &&
                       roll->isVisible() == (mode != Mode::Stream) && (mode == Mode::Stream || roll->IsLoaded());
            });
        };
        EXPECT_TRUE(showing(Mode::Stream)) << "the camera at load, the roll not shown";
        for (int round = 0; round < 2; ++round) {
            camera.reset();
            EXPECT_TRUE(showing(Mode::RollPictures)) << "round " << round;
            camera = std::make_unique<LoopbackCamera>(std::vector<std::string>{clip}, LoopbackCamera::kLive, port);
            EXPECT_TRUE(showing(Mode::Stream)) << "live within 5 s of the camera's return, round " << round;
        }
    });
    EXPECT_EQ(mCode, EXIT_NORMAL);
    TVideoControl2::SetDefaultOptions({});
}

namespace {

// The video presentation's performance counter, in milliseconds: it stands
// still unless the test moves it, so the roll plays on the test's time.
std::atomic<Uint64> gRollCounterMs{1'000'000};
Uint64 RollCounter() { return gRollCounterMs.load(); }

// Lines holding part in the daily logs of the installation (billboard_<date>.log).
int CountInLogs(const fs::path& root, const std::string& part) {
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("billboard", 0) != 0 || entry.path().extension() != ".log") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) count += line.find(part) != std::string::npos;
    }
    return count;
}

}  // namespace

// Without a camera, or while it is down, the roll video plays at its clip's
// rate (25 pictures a second) however often the frame loop passes, and its
// start line comes once per loop of the one-second clip.
TEST_F(TolvexRun, TheRollVideoStandingInPlaysAtItsClipsRate) {
    constexpr Uint64 kStepMs = 20;     // the play time each frame pass the test waits for adds
    constexpr Uint64 kPlayMs = 10000;  // the clip's time measured
    for (const bool cameraDown : {false, true}) {
        SCOPED_TRACE(cameraDown ? "camera down" : "no camera");
        if (cameraDown) {
            // A camera address with nothing listening on it.
            LoopbackCamera reserved({}, LoopbackCamera::kStallAtOnce);
            mVideoUrl = reserved.Url();
        } else {
            mVideoUrl.clear();
        }
        TVideoControl2::TEST_SetPerformanceCounter(RollCounter, 1000);
        RunSetup setup;
        setup.skin = "OEM_SKIN1";
        bool playing = false;
        Uint64 shown = 0, decoded = 0;
        const char* const startLine = "[AVI] Start playing video roll.mp4";
        const int startsBefore = CountInLogs(mInstall.Root(), startLine);
        RunWith(setup, [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
            TVideoControl2* roll = panel->TEST_RollVideo();
            // A camera that cannot be opened is found so by its reader, after the load.
            playing = roll && Eventually(app, [panel] { return panel->TEST_Mode() == Mode::RollClips; }) &&
                      Eventually(app, [roll] { return roll->PicturesShown() > 0; }, 20);
            if (!playing) return;
            using Counts = std::pair<Uint64, Uint64>;
            // Moves the play time on by a step before the next pass presents.
            const auto step = [&] {
                return OnDrawThread<Counts>(
                    app,
                    [roll] {
                        gRollCounterMs += kStepMs;
                        return Counts{roll->PicturesShown(), roll->PicturesDecoded()};
                    },
                    Counts{});
            };
            const Counts before = step();
            for (Uint64 played = kStepMs; played < kPlayMs; played += kStepMs) step();
            const Counts after = step();
            shown = after.first - before.first;
            decoded = after.second - before.second;
        });
        TVideoControl2::TEST_SetPerformanceCounter(nullptr, 0);
        ASSERT_TRUE(playing);
        const double seconds = kPlayMs / 1000.0;
        EXPECT_NEAR(shown / seconds, 25.0, 5.0) << shown << " pictures shown";
        EXPECT_LE(decoded, shown + 25) << "decoded at most one loop ahead";
        // The first start, then one per loop of the clip.
        const int starts = CountInLogs(mInstall.Root(), startLine) - startsBefore;
        EXPECT_GE(starts, static_cast<int>(seconds * 0.8));
        EXPECT_LE(starts, static_cast<int>(seconds * 1.2) + 1);
    }
    mVideoUrl.clear();
}

// The roll as many encoders write it: a roll clip whose first picture is
// stamped at 80 ms still wraps, and the result's clip is shown at its wrap;
// a roll of pictures that holds one picture 2 s still stops on the result's
// pocket picture (17's: 110), not on the one whose time that would be.
TEST_F(TolvexRun, TheRollFollowsItsPicturesWhateverTheirStamps) {
    struct Case {
        const char* skin;
        const char* roll;  // under BILLBOARD
        std::vector<std::string> rewrite;
        int number;
    };
    const Case cases[] = {
        {"OEM_SKIN1", "status/0/videos/roll.mp4", {"-c", "copy", "-output_ts_offset", "0.08"}, 7},
        {"OEM_SKIN2", "status/0/roll.avi", {"-c", "copy", "-bsf:v", "setts=ts='if(gte(N,30),TS+100,TS)'"}, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roll);
        mAfterSkin = [&c](const fs::path& billboard) { Rewrite(billboard / c.roll, c.rewrite); };
        RunSetup setup;
        setup.skin = c.skin;
        bool clipShown = false;
        int pausedOn = -1;
        Report(1004, 9, 31);  // the standing result, before the first poll
        RunWith(setup, [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
            ReportTaken(app, panel, 31);
            Report(1005, -1, 30);
            ReportTaken(app, panel, 30);
            AddResult(1005, c.number);
            Report(1005, c.number, 31);
            Eventually(app, [panel] { return panel->TEST_WinHistory().size() == 6; });
            TVideoControl2* roll = panel->TEST_RollVideo();
            if (!roll) return;
            if (panel->TEST_Mode() == Mode::RollClips) {
                auto* clip = dynamic_cast<TVideoControl2*>(panel->FindComponentByName("pVideoWinVideo"));
                clipShown = clip && Eventually(app, [clip] { return clip->isVisible(); }, 20);
            } else {
                Eventually(
                    app,
                    [&] {
                        if (roll->IsPaused()) pausedOn = roll->TEST_ShownPicture();
                        return pausedOn >= 0;
                    },
                    20);
            }
        });
        EXPECT_EQ(mCode, EXIT_NORMAL);
        if (std::string(c.skin) == "OEM_SKIN1") {
            EXPECT_TRUE(clipShown);
        } else {
            EXPECT_EQ(pausedOn, 110);
        }
    }
    mAfterSkin = nullptr;
}

// A wheel clip that exists but that its reader refuses (no picture in it)
// gives way to the local roll, as a missing one does at load.
TEST_F(TolvexRun, ARefusedWheelClipGivesWayToTheLocalRoll) {
    const fs::path clip = mInstall.Root() / "notvideo.ts";
    std::ofstream(clip) << "this is a text file, not a video\n";
    mVideoUrl = clip.string();
    bool local = false;
    RunWith(RunSetup{}, [&](TestZarbolt& app, TBillboardPanelTOLVEX* panel) {
        local = Eventually(app, [panel] {
            TVideoControl2* roll = panel->TEST_RollVideo();
            return panel->TEST_Mode() == Mode::RollPictures && roll && roll->IsLoaded() && roll->isVisible();
        });
    });
    EXPECT_EQ(mCode, EXIT_NORMAL);
    EXPECT_TRUE(local);
    mVideoUrl.clear();
}
