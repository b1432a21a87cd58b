// The README's screenshots, drawn by the layouts themselves: each edition's
// panel on the skin make-skin generated at build time, at its own screen
// size, drawn by the software renderer in a fixed state (history and pots
// the test writes, a scripted wheel status, the clock moved by hand, the
// wheel's camera a local clip held at its first picture), once as it stands
// and once showing a jackpot win. Each picture is compared with the one in
// docs/screenshots/ within a tolerance; with VELK_WRITE_SCREENSHOTS set to a
// folder the pictures are written there instead (scripts/screenshots).

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "billboard/TBillboardPanelQVR.h"
#include "billboard/TBillboardPanelTOLVEX.h"
#include "billboard/TBillboardPanelVRESK2.h"
#include "billboard/TJackpotWinPanel.h"
#include "billboard/TRoundStatisticPanel.h"
#include "common/MyUtilsFormat.h"
#include "common/TBitmapFont.h"
#include "common/TRNGManager.h"
#include "components/TSpriteAnimation.h"
#include "components/TGlyphLabel.h"
#include "components/TVideoControl2.h"
#include "components/Tlabel.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/common/ServicesTestSupport.h"
#include "tests/common/WheelRows.h"
#include "tests/components/FfmpegTool.h"
#include "tests/dvclient/WheelLinkSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Operator.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TAppGuiModule.h"

namespace {

namespace fs = std::filesystem;
using SurfacePtr = std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)>;

constexpr const char* kWheel = "WHEEL_1";
constexpr int kResults = 300;
constexpr int kFirstGame = 700001;
// The pots in cents, gold, silver, bronze; the gold one is won.
constexpr int64_t kPots[3] = {2501234, 500300, 100050};

// A drawn picture may differ from the committed one in one pixel of 50,000
// (18 of a 1280 x 720 screen, 41 of a 1920 x 1080 one), a pixel counting
// when one of its colours differs by more than 16 of 255. The same machine
// draws the same pixels; the tolerance leaves room for another machine's
// libraries rounding a scaled picture or a letter's edge otherwise, and
// stays far below what a changed ring, word or place on the screen makes
// (docs/testing.md has the figures).
constexpr int kChannelTolerance = 16;
constexpr double kDifferingShare = 1.0 / 50000;

// Milliseconds the clock moves between two passes once everything is in.
constexpr Uint32 kPassMs = 50;

// One edition's screen.
struct Edition {
    const char* file;  // the screenshots' name: <file>.png, <file>-jackpot.png
    const char* skin;  // the image folder make-skin wrote
    int width, height;
    int doubleZero;  // what start-up sets for the edition (the installation's 0 otherwise)
    std::function<TBillboardPanel*(SDL_Renderer*, int, int)> make;
};

template <class Layout>
std::function<TBillboardPanel*(SDL_Renderer*, int, int)> Maker() {
    return [](SDL_Renderer* renderer, int w, int h) { return new Layout(renderer, 0, 0, w, h, "pBillboardPanel"); };
}

const Edition kTolvex{"tolvex", TOLVEX_SKIN_DIR "/TOLVEX/OEM_SKIN1/", 1280, 720, 0, Maker<TBillboardPanelTOLVEX>()};
const Edition kVresk2{"vresk2", VRESK2_SKIN_DIR "/VRESK2/OEM_SKIN2/", 1280, 720, 1, Maker<TBillboardPanelVRESK2>()};
const Edition kQvr{"qvr", QVR_SKIN_DIR "/", 1920, 1080, 0, Maker<TBillboardPanelQVR>()};

// Where the pictures go instead of being compared; empty: compared.
fs::path WriteFolder() {
    const char* folder = std::getenv("VELK_WRITE_SCREENSHOTS");
    return folder && *folder ? fs::path(folder) : fs::path();
}

SurfacePtr LoadArgb(const fs::path& file) {
    SurfacePtr loaded(IMG_Load(file.c_str()), SDL_FreeSurface);
    if (!loaded) return SurfacePtr(nullptr, SDL_FreeSurface);
    return SurfacePtr(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_ARGB8888, 0), SDL_FreeSurface);
}

// How a drawn picture differs from the committed one.
struct Difference {
    long pixels = 0;  // pixels past the channel tolerance
    int largest = 0;  // the largest channel difference
    SDL_Rect box{0, 0, 0, 0};  // around the pixels past the tolerance
};

Difference Compare(const SDL_Surface& drawn, const SDL_Surface& committed) {
    Difference d;
    int x0 = drawn.w, y0 = drawn.h, x1 = -1, y1 = -1;
    for (int y = 0; y < drawn.h; ++y) {
        const auto* a = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(drawn.pixels) + y * drawn.pitch);
        const auto* b =
            reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(committed.pixels) + y * committed.pitch);
        for (int x = 0; x < drawn.w; ++x) {
            int worst = 0;
            for (int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(static_cast<int>((a[x] >> shift) & 0xFF) -
                                                 static_cast<int>((b[x] >> shift) & 0xFF)));
            d.largest = std::max(d.largest, worst);
            if (worst <= kChannelTolerance) continue;
            ++d.pixels;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    if (d.pixels > 0) d.box = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    return d;
}

class LayoutScreenshots : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
        TTF_Init();
        char pattern[] = "/tmp/layout-screenshots-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        sFolder = pattern;
        // The wheel's camera as a clip: a test pattern with its name, the
        // size of a camera picture the layouts crop. Its first picture is shown.
        sCamera = (sFolder / "wheel.ts").string();
        ASSERT_EQ(RunFfmpegTool({"-f", "lavfi", "-i",
                                 "testsrc2=size=792x450:rate=25,drawtext=fontfile=/usr/share/fonts/truetype/dejavu/"
                                 "DejaVuSans-Bold.ttf:text='WHEEL 1':fontsize=72:fontcolor=white:borderw=4:x=(w-tw)/"
                                 "2:y=h-th-40",
                                 "-frames:v", "25", "-an", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                 "yuv420p", "-threads", "1", "-flags:v", "+bitexact", "-fflags", "+bitexact", "-f",
                                 "mpegts", sCamera}),
                  0);
        WriteRows();
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(sFolder, ignored);
        TTF_Quit();
        SDL_Quit();
    }

    // The followed wheel's history (a fixed pseudo-random sequence, as the
    // demo's), and its jackpot levels, the gold one won.
    static void WriteRows() {
        velk_test::Operator db;
        db.Run("DELETE FROM GAMES WHERE RNG_ID = ?", {kWheel});
        db.Run("EXECUTE BLOCK (WHEEL VARCHAR(32) = ?, FIRST_GAME INTEGER = ?, RESULTS INTEGER = ?) AS "
               "DECLARE I INTEGER = 0; DECLARE SEED BIGINT = 20261214; BEGIN "
               "WHILE (I < RESULTS) DO BEGIN "
               "SEED = MOD(SEED * 1103515245 + 12345, 2147483648); "
               "INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) "
               "VALUES (:FIRST_GAME + :I, :WHEEL, 40, MOD(:SEED / 65536, 37)); "
               "I = I + 1; END END",
               {kWheel, std::to_string(kFirstGame), std::to_string(kResults)});
        db.Run("DELETE FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID STARTING WITH 'LEVEL'");
        const char* const status[3] = {"WIN", "RUNNING", "RUNNING"};
        for (int level = 0; level < 3; ++level)
            db.Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS) VALUES (?, ?, ?)",
                   {"LEVEL" + std::to_string(level + 1), std::to_string(kPots[level] / 100) + "." +
                                                             std::to_string(kPots[level] % 100 / 10) +
                                                             std::to_string(kPots[level] % 10),
                    status[level]});
    }

    void SetUp() override {
        // The videos' own clock stands still: a clip shows its first picture.
        TVideoControl2::TEST_SetPerformanceCounter([] { return Uint64{1}; }, 1000);
    }
    void TearDown() override {
        mPanel.reset();
        TRNGManager::TEST_Reset();
        TRNGManager::TEST_SetConnector({});
        mApp.reset();
        TBitmapFont::CleanupBitmapFonts();
        TGuiComponent::TEST_SetRenderer(nullptr);
        velk_sdl2::TAppGuiModule::SetRendererStatic(nullptr);
        if (mRenderer) SDL_DestroyRenderer(mRenderer);
        TVideoControl2::TEST_SetPerformanceCounter(nullptr, 0);
    }

    // An installation-wide setting, in the application's memory.
    void Set(const std::string& name, const std::string& value) {
        mApp->SetExactParam(velk_sdl2::TParamMan::GetGlobalDomain(), name, value, true, "", "", true);
    }

    // The edition's panel loaded on a screen of its size, with the demo
    // installation's settings, following the wheel as it stands in bets.
    void Load(const Edition& e) {
        mEdition = &e;
        mScreen = SurfacePtr(SDL_CreateRGBSurfaceWithFormat(0, e.width, e.height, 32, SDL_PIXELFORMAT_ARGB8888),
                             SDL_FreeSurface);
        ASSERT_NE(mScreen, nullptr);
        mRenderer = SDL_CreateSoftwareRenderer(mScreen.get());
        ASSERT_NE(mRenderer, nullptr);
        // The colour the program's renderer keeps: its pictures are cleared with it.
        SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 0);
        TGuiComponent::TEST_SetRenderer(mRenderer);
        velk_sdl2::TAppGuiModule::SetRendererStatic(mRenderer);
        MyUtils::SetImageDir(e.skin);
        MyUtils::UpdateLocale("C");  // the installation's separators: ',' and '.'

        mApp = std::make_unique<velk_test::TestDBApp>();
        mApp->Prepare<billboard_test::TestRouletteDBSrv>();
        mApp->TEST_SetDrawThreadID(SDL_ThreadID());  // this thread draws
        const std::pair<const char*, std::string> settings[] = {
            {"IS_DOUBLE_ZERO", std::to_string(e.doubleZero)},
            {"BILL_CREDIT_TO_CURRENCY", "100"},
            {"BILL_CURRENCY_TO_CREDIT", "1"},
            {"BILL_CURRENCY", "EUR"},
            {"MIN_BET_35_1", "100"},
            {"MAX_BET_35_1", "10000"},
            {"JACKPOT_ENABLE", "3"},
            {"JACKPOT_AVAILABLE", "3"},
            {"JACKPOT_MIN_BET_CENTS", "100"},
            {"J_DISPLAY_DECIMAL_PLACES", "2"},
            {"J_DISPLAY_SHOW_CURRENCY_SIGN", "1"},
            {"J_DISPLAY_DENOMI_STEVEC", "1"},
            {"J_DISPLAY_DENOMI_IMENOVALEC", "1"},
        };
        for (const auto& [name, value] : settings) Set(name, value);

        TRNGManager::TEST_Reset();
        TRNGManager::TEST_SetConnector(
            {[this](const char*, int, bool) { return mRecord.handle(); }, [](dvclientdrv::ThInst) {}});
        TGameDBSrv::Instance wheel = velk_test::WheelRow(kWheel, "02:00:00:00:00:31", 7031);
        wheel.VideoURL = sCamera;
        mManager.OnRngUpdateData(1, {wheel});
        mManager.SetCurrent(kWheel);
        ASSERT_NE(TRNGManager::GetCurrent(), nullptr);
        // Bets open for the game after the newest result; the pots stand.
        dvclientdrv::TGameStatus& status = mRecord.status();
        status.GamePhase = 22;
        status.GameID = kFirstGame + kResults;
        status.WinNumber = -1;
        status.TimeLeftPercent = 70;
        status.IsJackpotGame = 0;
        status.JackpotLuckyNumber = -1;
        status.JackpotPotValue = {kPots[0], kPots[1], kPots[2], 0};
        status.JackpotStatus = {"RUNNING", "RUNNING", "RUNNING", ""};

        mPanel.reset(e.make(mRenderer, e.width, e.height));
        ASSERT_EQ(mPanel->load(), 0);
    }

    // One pass as the frame loop makes it: the layout's tick, the logic and
    // the drawing of the whole screen.
    void Pass() {
        mPanel->UpdateGraphics();
        SDL_RenderClear(mRenderer);
        mPanel->drawLogic();
        mPanel->draw();
    }
    // Passes with the clock held until ready(): what runs away from the draw
    // thread (pictures cut, a clip's first picture, the statistics wheel's
    // turned pictures) is in before the clock moves, so the same passes
    // see the same things.
    bool Settle(const std::function<bool()>& ready) {
        return velk_test::WaitFor(
            [&] {
                Pass();
                return ready();
            },
            velk_test::Scaled(std::chrono::seconds(10)));
    }
    // Then the clock moves on, a pass each step, until the animations have
    // come to rest or stand at a fixed moment of their loop.
    void Run(Uint32 ms) {
        for (Uint32 t = 0; t < ms; t += kPassMs) {
            mClock.Advance(kPassMs);
            Pass();
        }
    }

    // A child of the panel by name (its own kind), or null.
    template <typename T>
    T* Child(const char* name) const {
        return dynamic_cast<T*>(mPanel->FindComponentByName(name));
    }
    // The camera's first picture is on the screen.
    bool CameraShown() const {
        const auto* video = Child<TVideoControl2>("pStreamVideo");
        return video && video->TEST_ShownPicture() >= 0;
    }

    // The picture on the screen now, the edition's or its win's, compared
    // with the committed one, or written to the write folder.
    void Check(bool win) {
        const std::string name = std::string(mEdition->file) + (win ? "-jackpot" : "");
        // Drawn again at the same moment: at rest, the same pixels.
        std::vector<Uint32> first(static_cast<std::size_t>(mScreen->w) * mScreen->h);
        SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, first.data(), mScreen->w * 4);
        Pass();
        std::vector<Uint32> again(first.size());
        SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, again.data(), mScreen->w * 4);
        EXPECT_TRUE(first == again) << name << ": a pass at the same moment drew other pixels";

        const fs::path write = WriteFolder();
        if (!write.empty()) {
            fs::create_directories(write);
            const fs::path file = write / (name + ".png");
            ASSERT_EQ(velk_sdl2::TAppGuiModule::SavePNG(mScreen.get(), file.c_str(), nullptr, 0), 0) << file;
            std::printf("screenshot: %s\n", file.c_str());
            return;
        }
        const fs::path committedFile = fs::path(SCREENSHOTS_DIR) / (name + ".png");
        const SurfacePtr committed = LoadArgb(committedFile);
        ASSERT_NE(committed, nullptr) << committedFile << ": " << IMG_GetError();
        const fs::path drawnFile = fs::path(SCREENSHOTS_DRAWN_DIR) / (name + ".png");
        const auto keepDrawn = [&] {
            fs::create_directories(drawnFile.parent_path());
            velk_sdl2::TAppGuiModule::SavePNG(mScreen.get(), drawnFile.c_str(), nullptr, 0);
        };
        // Numbers as digits alone, whatever grouping the stream's locale has.
        const auto n = [](long value) { return std::to_string(value); };
        if (committed->w != mScreen->w || committed->h != mScreen->h) {
            keepDrawn();
            FAIL() << committedFile.string() << " is " << n(committed->w) << "x" << n(committed->h)
                   << ", the layout draws " << n(mScreen->w) << "x" << n(mScreen->h) << " (drawn: "
                   << drawnFile.string() << "); take the screenshots again (scripts/screenshots)";
        }
        const Difference d = Compare(*mScreen, *committed);
        const long allowed = static_cast<long>(kDifferingShare * mScreen->w * mScreen->h);
        std::printf("%s: %ld pixels differ by more than %d (at most %ld may), the largest difference %d\n",
                    name.c_str(), d.pixels, kChannelTolerance, allowed, d.largest);
        if (d.pixels <= allowed) return;
        keepDrawn();
        ADD_FAILURE() << committedFile.string() << " differs from what the layout draws in " << n(d.pixels)
                      << " pixels (at most " << n(allowed) << " may), within " << n(d.box.w) << "x" << n(d.box.h)
                      << " at " << n(d.box.x) << "," << n(d.box.y) << "; drawn: " << drawnFile.string()
                      << ". A change meant: take the screenshots again (scripts/screenshots).";
    }

    static inline fs::path sFolder;
    static inline std::string sCamera;
    FakeClock mClock;
    SurfacePtr mScreen{nullptr, SDL_FreeSurface};
    SDL_Renderer* mRenderer = nullptr;
    std::unique_ptr<velk_test::TestDBApp> mApp;
    wheel_test::StatusRecord mRecord;
    TRNGManager mManager;
    std::unique_ptr<TBillboardPanel> mPanel;
    const Edition* mEdition = nullptr;

    // Both screens of a layout whose win is a clip: there is nothing else
    // moving on its screen.
    void ScreensWithWinClip(const Edition& e) {
        Load(e);
        ASSERT_TRUE(Settle([&] { return CameraShown(); }));
        Run(1000);
        Check(false);
        mRecord.status().JackpotStatus[0] = "WIN";
        const auto* clip = Child<TVideoControl2>("pJackpotVideo");
        ASSERT_NE(clip, nullptr);
        // The won amount is read away from the draw thread: in before the clock moves.
        const auto* amount = Child<Tlabel>("plJackotValue");
        ASSERT_NE(amount, nullptr);
        ASSERT_TRUE(Settle(
            [&] { return clip->isVisible() && clip->TEST_ShownPicture() >= 0 && !amount->GetText().empty(); }));
        Run(1000);
        Check(true);
    }
};

// TOLVEX and VRESK2 celebrate a win with a full-screen clip, the amount over it.
TEST_F(LayoutScreenshots, TOLVEX) { ScreensWithWinClip(kTolvex); }
TEST_F(LayoutScreenshots, VRESK2) { ScreensWithWinClip(kVresk2); }

TEST_F(LayoutScreenshots, QVR) {
    Load(kQvr);
    auto* statistics = Child<TRoundStatisticPanel>("pStatisticsPanel");
    ASSERT_NE(statistics, nullptr);
    // The animations' pictures are cut on a loader of their own: in before
    // the first pass, whether shown or not.
    for (const char* name : {"pProgressBar", "pHotAnimation", "pColdAnimation", "pJackpotBackground", "pJackpotGold",
                             "pJackpotSilver"}) {
        auto* sprite = Child<TSpriteAnimation>(name);
        ASSERT_NE(sprite, nullptr) << name;
        sprite->TEST_WaitLoaded();
    }
    const auto wheelStill = [&] {
        return statistics->TEST_TurnAheadSettled() && !statistics->TEST_PillarsBeingTurned();
    };
    ASSERT_TRUE(Settle([&] { return CameraShown() && wheelStill(); }));
    // The pillars rise to their heights, pictures of them made for 5 s.
    Run(7000);
    ASSERT_TRUE(Settle([&] { return !statistics->TEST_PillarsUnderWay() && wheelStill(); }));
    Check(false);

    mRecord.status().JackpotStatus[0] = "WIN";
    auto* win = Child<TJackpotWinPanel>("pJackpotWinPanel");
    ASSERT_NE(win, nullptr);
    // The won amount is read away from the draw thread: in before the clock moves.
    ASSERT_TRUE(Settle([&] { return win->isVisible() && !win->TEST_WinValue()->GetText().empty(); }));
    // Both cut as the win shows: the loop's pictures too before the intro ends.
    win->TEST_Intro()->TEST_WaitLoaded();
    win->TEST_Loop()->TEST_WaitLoaded();
    // The intro plays once, the amount fades in, the loop goes on.
    Run(4000);
    Check(true);
}

}  // namespace
