// The billboard application against the test database, drawing offscreen,
// with the platform seam recording instead of rebooting or running commands.

#include "billboard/TZarbolt.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/billboard/BillboardChild.h"
#include "tests/billboard/BillboardFixture.h"
#include "billboard/BillboardMain.h"
#include "billboard/TBillboardPanel.h"
#include "billboard/TScreenBillboard.h"
#include "components/Tlabel.h"
#include "guisan/Exception.h"
#include "tests/support/Operator.h"
#include "tools/wheel-sim/WheelSim.h"
#include "common/MyUtilsFormat.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TPlatform.h"

using namespace billboard_test;
using velk_sdl2::TApplication;

namespace {

// Looks through the recorded calls for an exact "reboot" or for text that begins with "shell ". A
// call recorded as "command ...", the form the start script takes, does not count.
bool Rebooted(const velk_sdl2::TEST_RecordingPlatform& platform) {
    for (const std::string& call : platform.Calls())
        if (call == "reboot" || call.rfind("shell ", 0) == 0) return true;
    return false;
}

// The installation and the recording platform are members, so both outlive the application that a
// test body creates as a local.
class BillboardRun : public ::testing::Test {
protected:
    void SetUp() override {
        TScreenBillboard::TEST_SetWindowFlags(SDL_WINDOW_BORDERLESS);
        // The window's picture stays in plain memory (no GL behind it).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        mInstall.SetEnvironment();
        // Only the VRESK skin is added, so a start as QVR finds no picture folder; one row of the
        // start-up failures relies on that.
        mInstall.AddSkin("VRESK/OEM_SKIN2");
    }
    // Layouts are registered through a static method, outside any one application. The empty entry
    // takes away a panel that a test registered for VRESK, since another test expects that edition
    // to have none.
    void TearDown() override { TScreenBillboard::RegisterLayout(velk_sdl2::VRESK_FLAVOUR, {}); }

    int Run(TestZarbolt& app, const std::function<void()>& drive) { return RunDriven(app, drive); }

    Installation mInstall;
    velk_sdl2::TEST_RecordingPlatform mPlatform;
};

// A panel whose background is red on the left and blue on the right, so a
// turned picture shows in the pixels.
class SplitPanel : public TBillboardPanel {
public:
    using TBillboardPanel::TBillboardPanel;
    // Builds the background in memory, one red and one blue pixel side by side, so the picture
    // does not depend on a skin file.
    int load() override {
        pBackgroundTexture =
            SDL_CreateTexture(GetRenderer(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 2, 1);
        const Uint32 pixels[2] = {0xFFFF0000u, 0xFF0000FFu};
        // The pitch is the byte length of one row. The texture is a single row of two 4-byte
        // pixels, so the size of the whole array, 8, is the right value.
        SDL_UpdateTexture(pBackgroundTexture, nullptr, pixels, sizeof pixels);
        return 0;
    }
};

// The colour of the presented frame at (x, y) as 0xRRGGBB.
Uint32 PresentedPixel(TZarbolt& app, int x, int y) {
    SDL_Window* window = app.ScreenModule()->getWindow();
    // The surface is read on the draw thread. 0xDEAD stands for a missing surface, an unexpected
    // pixel size or no answer, and it equals neither of the panel's two colours, so a failed look
    // cannot pass for a picture.
    return OnDrawThread<Uint32>(
        app,
        [window, x, y] {
            SDL_Surface* surface = SDL_GetWindowSurface(window);
            if (!surface || surface->format->BytesPerPixel != 4) return Uint32{0xDEAD};
            SDL_LockSurface(surface);
            // The pitch counts bytes and may include padding, so it is divided by the pixel size
            // instead of using the width. With a pitch of 7680, the point (20, 540) is at index
            // 540 * 1920 + 20 = 1036820.
            const Uint32 raw = static_cast<const Uint32*>(surface->pixels)[y * (surface->pitch / 4) + x];
            Uint8 r, g, b;
            SDL_GetRGB(raw, surface->format, &r, &g, &b);
            SDL_UnlockSurface(surface);
            return (Uint32{r} << 16) | (Uint32{g} << 8) | b;
        },
        Uint32{0xDEAD});
}

// Both frame-rate labels are shown.
bool LabelsShown(TZarbolt& app) {
    TScreenBillboard* screen = app.ScreenModule();
    // Both labels are asked in one call, so the answer describes a single moment of the screen.
    return OnDrawThread<bool>(
        app, [screen] { return screen->FPSLabel()->isVisible() && screen->RealFPSLabel()->isVisible(); }, false);
}

// The initialiser registers the environment before the tests run. GoogleTest owns the object from
// then on, so nothing here may delete it.
const auto* const gSdlSubsystems = ::testing::AddGlobalTestEnvironment(new SdlSubsystems);

}  // namespace

// A slash anywhere counts as naming a port, even when what follows is not a number: "a/b" comes
// back unchanged.
TEST(TZarboltUnit, DatabaseServerGetsTheDefaultPortOnlyWhenItNamesNone) {
    EXPECT_EQ(TZarbolt::WithDefaultPort("h"), "h/3050");
    EXPECT_EQ(TZarbolt::WithDefaultPort("h/3051"), "h/3051");
    EXPECT_EQ(TZarbolt::WithDefaultPort("a/b"), "a/b");
}

// Each row spoils one thing, starts a new application and compares its exit code, its printed text
// and its log entries. The rows share one database and one installation folder, so log entries are
// judged by what each start adds.
TEST_F(BillboardRun, StartUpFailuresEndWithTheirExitCodes) {
    struct Case {
        const char* name;
        const char* unset;    // environment variable taken away
        const char* flavour;  // TERMINAL_FLAVOUR
        int thrown;           // 0 none, 1 a GUI exception, 2 another exception
        int code;
        // Also the text searched for in the log file and in the LOG table.
        const char* printed;
        bool logged = false;  // the cause also in the log file and the database's log
    };
    const Case cases[] = {
        {"no TERMINAL_PORT", "TERMINAL_PORT", "VRESK", 0, EXIT_INIT_FAILED, "Please set 'TERMINAL_PORT'"},
        {"no DB_PASS", "DB_PASS", "VRESK", 0, EXIT_INIT_FAILED,
         "Can not read basic configuration parameters from shell environment!"},
        {"empty flavour", nullptr, "", 0, EXIT_INIT_FAILED, "Cannot start Zarbolt without terminal flavour!!!", true},
        {"unknown flavour", nullptr, "VRESK3", 0, EXIT_INIT_FAILED,
         "Cannot start Zarbolt without terminal flavour!!!", true},
        {"no BILLBOARD folder", nullptr, "QVR", 0, EXIT_INIT_FAILED, "Cannot start Zarbolt without graphics folder!!!"},
        {"GUI exception", nullptr, "VRESK", 1, EXIT_INIT_GUI_EXCEPTION, "F:Probe, File:probe.cpp(ln:7), Error: boom"},
        {"other exception", nullptr, "VRESK", 2, EXIT_INIT_EXCEPTION,
         "Unhadled exception occoured while loading application"},
    };
    velk_test::Operator db;
    // LIKE with a percent sign on both ends finds the text inside longer messages. An underscore
    // in the text would match any character, but the rows that check this count have none.
    const auto rowsSaying = [&db](const char* text) {
        return std::stoi(db.Value("SELECT COUNT(*) FROM LOG WHERE LOG_MESSAGE LIKE ?", {std::string("%") + text + "%"}));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int rowsBefore = rowsSaying(c.printed);
        // The two flavour rows log the same sentence, so the second must skip what the first left.
        // The old length marks where this start's lines begin.
        const std::size_t loggedBefore = ReadAll(mInstall.Root()).size();
        // Puts back the variable that the row before may have taken away.
        mInstall.SetEnvironment();
        if (c.unset) unsetenv(c.unset);
        testing::internal::CaptureStdout();
        int code = 1;
        {
            // The inner scope destroys the application before the captured output and the log are
            // read, so whatever it writes while closing is included.
            auto app = std::make_unique<TestZarbolt>();
            app->SetParam("TERMINAL_FLAVOUR", c.flavour, PARAM_CACHE);
            if (c.thrown == 1) app->OnWheelManager = [] { throw gcn::Exception("boom", "Probe", "probe.cpp", 7); };
            if (c.thrown == 2) app->OnWheelManager = [] { throw std::runtime_error("boom"); };
            code = RunZarbolt(*app);
            // The application may be deleted after a start that failed with a code, but not after
            // one that ended in an exception. The test's own pointer frees it in both cases.
            EXPECT_EQ(DeletesApplicationAfter(code), c.thrown == 0);
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, c.code);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        EXPECT_EQ(printed.find("APP EXITED"), std::string::npos);
        // This start's lines in the log file: its cause where one is logged,
        // and never the connection blamed while it was up.
        const std::string logged = ReadAll(mInstall.Root()).substr(loggedBefore);
        // A logged cause must appear exactly once, so a second report of the same failure fails
        // the row. The other causes are printed only.
        EXPECT_EQ(CountOf(logged, c.printed), c.logged ? 1 : 0) << logged;
        EXPECT_EQ(CountOf(logged, "DB connection is down"), 0) << logged;
        if (c.logged) {
            EXPECT_EQ(rowsSaying(c.printed), rowsBefore + 1);
        }
    }
    EXPECT_FALSE(Rebooted(mPlatform));
}

// No layout is registered for VRESK here, so the screen comes up without a panel, and the labels,
// the keys and the exit must work without one.
TEST_F(BillboardRun, EscapeEndsWithZeroAndTheEditionWithoutPanelRunsWhole) {
    TestZarbolt app;
    app.SetParam("TERMINAL_FLAVOUR", "VRESK", PARAM_CACHE);
    // Number formats as the installation may hold them: too long, not a
    // number, and a locale this machine does not have.
    app.SetParam("SYSTEM_DECIMAL_SEPARATOR", "ab", PARAM_CACHE);
    // Not a number, so the first group size ends up 0, as checked at the end.
    app.SetParam("SYSTEM_THOUSAND_GROUP_BY", "x", PARAM_CACHE);
    app.SetParam("SYSTEM_LOCALE", "xx_NOWHERE.UTF-8", PARAM_CACHE);
    bool labelsHidden = false;
    std::atomic<bool> texted{false};
    testing::internal::CaptureStdout();
    const int code = Run(app, [&] {
        TScreenBillboard* screen = app.ScreenModule();
        // The screen and the label are tested before they are used, so a start that failed gives
        // false instead of a null access.
        labelsHidden = screen && !screen->BillboardPanel() && screen->FPSLabel() && !screen->FPSLabel()->isVisible();
        // The texts are kept current while hidden, once a second.
        texted = labelsHidden && WaitFor([&] {
            return OnDrawThread<bool>(
                app,
                [screen] {
                    // Searching backwards from position 0 can match only at the start, so this
                    // asks whether the text begins with the words.
                    return screen->FPSLabel()->GetText().rfind("Loop freq.: ", 0) == 0 &&
                           screen->RealFPSLabel()->GetText().rfind("FPS: ", 0) == 0;
                },
                false);
        }, std::chrono::seconds(10));
        PressKey(app, SDLK_ESCAPE);
        PressKey(app, SDLK_F3);  // behind Escape: never read
    });
    EXPECT_EQ(code, EXIT_NORMAL);
    EXPECT_TRUE(labelsHidden);
    EXPECT_TRUE(texted);
    // F3 turns the picture when it is handled, so an unturned screen shows that the key queued
    // behind Escape was not.
    EXPECT_FALSE(app.ScreenRotated());
    EXPECT_FALSE(Rebooted(mPlatform));
    EXPECT_EQ(MyUtils::ImageDir(), (mInstall.Working() / "VRESK").string() + "/OEM_SKIN2/");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Loading images from"), std::string::npos);
    EXPECT_NE(log.find("POWER_ON V5.1"), std::string::npos);
    EXPECT_NE(log.find("SYSTEM_LOCALE \"xx_NOWHERE.UTF-8\" cannot be used"), std::string::npos);
    // Of the too long separator "ab" only the first character is kept.
    EXPECT_EQ(MyUtils::decimal_separator, 'a');
    EXPECT_EQ(MyUtils::thousand_grouping[0], 0);
}

// Presses the service keys one after another and waits for each one's visible effect before the
// next, so no effect can be credited to the wrong key. Control with F10 comes last because it ends
// the run.
TEST_F(BillboardRun, ServiceKeysTurnThePictureCallHomeShowTheLabelsAndResetTheRegistration) {
    TScreenBillboard::RegisterLayout(velk_sdl2::VRESK_FLAVOUR,
                                     [](SDL_Renderer* renderer, int x, int y, int w, int h, const std::string& name) {
                                         return new SplitPanel(renderer, x, y, w, h, name);
                                     });
    velk_test::Operator db;
    // The followed wheel: a simulator on loopback, registered as the wheel list reads it.
    wheelsim::WheelSim wheel;
    const int port = wheel.start(0);
    ASSERT_GT(port, 0);
    // Matching on the id overwrites a WHEEL_1 row left by an earlier test, so the application is
    // led to the port this simulator has just taken.
    db.Run("UPDATE OR INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_STATUS, "
           "INSTANCE_MAC_ADDRESS, INSTANCE_PHYSICAL_IP, INSTANCE_LISTEN_PORT, INSTANCE_SUPPORTED_FEATURES, "
           "INSTANCE_LAST_UPDATE_TIMESTAMP) VALUES ('WHEEL_1', 'WHEEL', 90, 'ONLINE', '02:00:00:00:00:90', "
           "'127.0.0.1', ?, 'RNG;', CURRENT_TIMESTAMP) MATCHING (INSTANCE_ID)",
           {std::to_string(port)});
    TestZarbolt app;
    app.SetParam("TERMINAL_FLAVOUR", "VRESK", PARAM_CACHE);
    // Declared outside the driving function because the checks need them after the run has ended.
    std::string number, rowsBefore, featuresBefore;
    bool calledHome = false;
    bool upright = false, turned = false, backUpright = false, cursorShown = false, labelsShown = false,
         labelsHiddenAgain = false;
    // Keys are read by the main loop's logic between two frames; a build
    // whose frames overrun their time makes it wait for seconds.
    const auto kKeyTaken = velk_test::Scaled(std::chrono::seconds(10));
    const int code = Run(app, [&] {
        const auto leftIs = [&](Uint32 colour) {
            return WaitFor([&] { return PresentedPixel(app, 20, 540) == colour; }, kKeyTaken);
        };
        // Only the left end is waited for. Once it has its colour the frame is up, and the right
        // end, 20 pixels from the edge of a 1920 wide picture, is read once. Upright is red then
        // blue; turned is blue then red.
        upright = leftIs(0xFF0000) && PresentedPixel(app, 1900, 540) == 0x0000FF;
        PressKey(app, SDLK_F3);
        turned = leftIs(0x0000FF) && PresentedPixel(app, 1900, 540) == 0xFF0000;
        PressKey(app, SDLK_F3);
        backUpright = leftIs(0xFF0000);

        // The query changes nothing. Waiting for a value other than this one works whether the
        // cursor starts shown or hidden.
        const int cursor = SDL_ShowCursor(SDL_QUERY);
        PressKey(app, SDLK_F4);
        cursorShown = WaitFor([&] { return SDL_ShowCursor(SDL_QUERY) != cursor; }, kKeyTaken);

        PressKey(app, SDLK_F9);
        calledHome = WaitFor(
            [&] {
                // The call home is looked for in the simulated wheel's script log, since the wheel
                // is what runs the script, not this machine's platform.
                for (const std::string& script : wheel.scriptLog())
                    if (script == TZarbolt::kCallHomeScript) return true;
                return false;
            },
            kKeyTaken);

        PressKey(app, SDLK_F10);
        labelsShown = WaitFor([&] { return LabelsShown(app); }, kKeyTaken);
        PressKey(app, SDLK_F10);
        labelsHiddenAgain = WaitFor([&] { return !LabelsShown(app); }, kKeyTaken);

        // The number and the two values after it must be read before the reset: they are what the
        // row is compared with afterwards, and the number is how it is found again.
        number = std::to_string(app.RegisteredInstance()->Number);
        rowsBefore = db.Value("SELECT COUNT(*) FROM INSTANCES WHERE INSTANCE_TYPE = 'BILLBOARD'");
        featuresBefore =
            db.Value("SELECT INSTANCE_SUPPORTED_FEATURES FROM INSTANCES WHERE INSTANCE_TYPE_NUMBER = ?", {number});
        // With Control held, F10 resets the registration instead of switching the labels.
        PressKey(app, SDLK_F10, KMOD_LCTRL);  // ends the application a second later
    });
    EXPECT_EQ(code, EXIT_NORMAL);
    EXPECT_TRUE(upright);
    EXPECT_TRUE(turned);
    EXPECT_TRUE(backUpright);
    EXPECT_TRUE(cursorShown);
    EXPECT_TRUE(calledHome);
    EXPECT_TRUE(labelsShown);
    EXPECT_TRUE(labelsHiddenAgain);
    EXPECT_FALSE(Rebooted(mPlatform));
    // One reset: the number stays a billboard's, without a machine's identity.
    EXPECT_NE(featuresBefore.find("REMOTE_CONTROL"), std::string::npos);
    // An unchanged count shows that the reset edits the row and neither deletes it nor adds
    // another.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM INSTANCES WHERE INSTANCE_TYPE = 'BILLBOARD'"), rowsBefore);
    // COALESCE turns a NULL into an empty string, so cleared features and a list without the entry
    // pass alike.
    const std::string featuresAfter =
        db.Value("SELECT COALESCE(INSTANCE_SUPPORTED_FEATURES, '') FROM INSTANCES WHERE INSTANCE_TYPE_NUMBER = ?",
                 {number});
    EXPECT_EQ(featuresAfter.find("REMOTE_CONTROL"), std::string::npos);
}

// Only the settings are worked out here; no application is run. The configured suffix is kept,
// replaced or ignored depending on the edition, and the rows cover each of these.
TEST(TZarboltEditions, EachEditionGetsItsFoldersScreenAndDoubleZero) {
    struct Row {
        const char* flavour;
        const char* suffix;  // IMAGE_DIR_SUFFIX as configured
        const char* workingDir;
        const char* imageDir;
        const char* doubleZero;  // "" when not written
        int width, height;
    };
    // TOLVEX keeps "/OEM_SKIN3/" but turns "/SKIN1/" into "/OEM_SKIN1/", while VRESK ignores
    // "/X/". DALM appends its suffix as it stands, without a slash, so "mine" gives "/w/DALMmine".
    // FENDAL uses BRENVIK's folder with a larger screen, and NONE adds no folder.
    const Row rows[] = {
        {"TOLVEX", "", "/w/TOLVEX", "/w/TOLVEX/OEM_SKIN1/", "", 1280, 720},
        {"TOLVEX", "/OEM_SKIN3/", "/w/TOLVEX", "/w/TOLVEX/OEM_SKIN3/", "", 1280, 720},
        {"TOLVEX", "/SKIN1/", "/w/TOLVEX", "/w/TOLVEX/OEM_SKIN1/", "", 1280, 720},
        {"VRESK", "/X/", "/w/VRESK", "/w/VRESK/OEM_SKIN2/", "", 1920, 1080},
        {"VRESK2", "", "/w/VRESK2", "/w/VRESK2/OEM_SKIN2/", "1", 1280, 720},
        {"PRUEL", "", "/w/PRUEL", "/w/PRUEL/OEM_SKIN2/", "0", 1920, 1080},
        {"YRN", "", "/w/YRN", "/w/YRN/OEM_SKIN2/", "0", 1920, 1080},
        {"DALM", "", "/w/DALM", "/w/DALM/SKIN1/", "", 1920, 1080},
        {"DALM", "mine", "/w/DALM", "/w/DALMmine", "", 1920, 1080},
        {"BRENVIK", "", "/w/BRENVIK", "/w/BRENVIK/OEM_SKIN1/", "", 1280, 720},
        {"QVR", "", "/w/QVR", "/w/QVR/OEM_SKIN1/", "", 1920, 1080},
        {"FENDAL", "", "/w/BRENVIK", "/w/BRENVIK/OEM_SKIN1/", "", 1920, 1080},
        {"NONE", "", "/w", "/w/SKIN1/", "", 1920, 1080},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.flavour) + " " + row.suffix);
        // A new application for each row, so that a double zero written for PRUEL or YRN cannot
        // show up in the DALM row, which expects none.
        TestZarbolt app;
        velk_sdl2::SetTerminalFlavour(row.flavour);
        app.SetParam("WorkingDir", "/w", PARAM_CACHE);
        app.SetParam("IMAGE_DIR_SUFFIX", row.suffix, PARAM_CACHE);
        // Must follow the settings above: it reads the base folder and the suffix and writes the
        // edition's own values back over them.
        app.SetMainParams();
        // A parameter that was never written reads as an empty string, which is how the table
        // marks it.
        const auto cached = [&](const char* name) {
            velk_sdl2::TAppParam* param = app.GetParam(name, PARAM_CACHE);
            return param ? param->AsString() : std::string();
        };
        EXPECT_EQ(cached("WorkingDir"), row.workingDir);
        EXPECT_EQ(MyUtils::ImageDir(), row.imageDir);
        // The suffix in effect is written back too, so the two cached parts must join to the
        // picture folder: "/w/DALM" and "/SKIN1/" give "/w/DALM/SKIN1/".
        EXPECT_EQ(cached("WorkingDir") + cached("IMAGE_DIR_SUFFIX"), row.imageDir);
        EXPECT_EQ(cached("IS_DOUBLE_ZERO"), row.doubleZero);
        EXPECT_EQ(cached("ScreenW"), std::to_string(row.width));
        EXPECT_EQ(cached("ScreenH"), std::to_string(row.height));
        EXPECT_EQ(cached("NETWORK_ADDR_WITHOUT_NUMBER"), "127.0.0.");
    }
    // The flavour is global and outlives the applications, so it is cleared for the tests that
    // follow.
    velk_sdl2::SetTerminalFlavour("");
}

TEST(TZarboltStartScript, RunsOnlyAPrivateRegularFileAsOneArgument) {
    Installation install;
    // A working folder whose name a shell would split and expand.
    const fs::path working = install.Root() / "x y;$(touch z)" / "b" / "VRESK";
    fs::create_directories(working);
    // Two levels above the working folder, which is where the application looks.
    const fs::path script = install.Root() / "x y;$(touch z)" / "billboard_rc.sh";
    struct Case {
        const char* name;
        int mode;  // -1: no file
        bool started;
    };
    // The write bits decide. 0644 lets only the owner write, 0664 adds the group, and 0666 adds
    // the group and others.
    const Case cases[] = {{"absent", -1, false}, {"private", 0644, true}, {"writable by others", 0666, false},
                          {"writable by the group", 0664, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the row before, so that neither its presence nor its mode carries
        // over.
        fs::remove(script);
        if (c.mode >= 0) {
            std::ofstream(script) << "exit 0\n";
            // Set explicitly, because the process's umask may drop write bits when the file is
            // created. The stream above is a temporary, so the file is already written and closed.
            fs::permissions(script, static_cast<fs::perms>(c.mode));
        }
        // A new recorder for each row, so the calls counted below are this row's alone.
        velk_sdl2::TEST_RecordingPlatform platform;
        TestZarbolt app;
        app.SetParam("WorkingDir", working.string(), PARAM_CACHE);
        app.StartBillboardSH();
        const std::vector<std::string> calls = platform.Calls();
        if (c.started) {
            // An assertion rather than an expectation: it leaves the test before the next line
            // could index an empty list.
            ASSERT_EQ(calls.size(), 1u);
            // The bar separates the program from its one argument, in which the blank, the
            // semicolon and the "$(" arrive unchanged. The shell reads the file as its input
            // script, so 0644 without an execute bit is enough.
            EXPECT_EQ(calls[0], "command /bin/sh|" + working.string() + "/../../billboard_rc.sh");
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}
