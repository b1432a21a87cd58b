// The start of the whole billboard against each fault its database steps can
// meet (docs/start.md): a full disk, another client's open change of the
// INSTANCES or CONFIGURATION rows, the link cut or stalled (a loopback relay)
// at each step. The display comes up within its bound, one line names the
// cause, and once the cause ends it registers (its INSTANCES row ONLINE, its
// log rows under its ID), shows its layout as a clean start of the same
// edition shows it (window, picture size, folders, the screen lit alike) and
// follows a command addressed to it. Nothing is written under an empty
// client ID.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "billboard/BillboardMain.h"
#include "billboard/TBillboardPanel.h"
#include "billboard/TScreenBillboard.h"
#include "tests/billboard/BillboardChild.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/Operator.h"
#include "tests/support/SmallFilesystem.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TPlatform.h"

using namespace billboard_test;
using namespace std::chrono_literals;
using velk_test::LoopbackRelay;

namespace {

// The database the application under test attaches (the program's shared
// one, or one on a small filesystem).
std::string gDatabasePath;

class StartRouletteDBSrv : public TRouletteBaseDBSrv {
public:
    StartRouletteDBSrv() { mDBAlias = gDatabasePath; }
};

class StartZarbolt : public TestZarbolt {
public:
    StartZarbolt() {
        // A stalled call is cancelled within this bound; a registration that
        // did not land is tried again at least this often.
        SetParam("DB_STATEMENT_LIMIT_MS", std::to_string(velk_test::Scaled(3s).count()), PARAM_CACHE);
        SetParam("REGISTRATION_RETRY_MAX_MS", "1000", PARAM_CACHE);
    }
protected:
    int InitDatabase() override { return InitDB<StartRouletteDBSrv>(); }
};

// A plain panel: the edition's layout is shown once this is in place.
class PlainPanel : public TBillboardPanel {
public:
    using TBillboardPanel::TBillboardPanel;
    int load() override { return 0; }
};

enum class Fault { DiskFull, HoldInstances, HoldConfiguration, Cut, Stall };
// Where a setting is kept: for the instance's group, or for the instance itself.
enum class Kept { Group, Instance };
// The second skin's folder suffix, as the demo's "--skin 2" keeps it.
constexpr const char* kSecondSkin = "/OEM_SKIN2/";

// An uncommitted change of another client, held until Release.
class HeldChange {
public:
    HeldChange(const velk_test::TestDatabase& db, const std::string& sql) : mDb(db.Connect()) {
        mTr = std::make_shared<fb::Transaction>(mDb, fb::Transaction::Kind::Concurrency);
        mTr->Start();
        fb::Statement st(mDb, mTr);
        st.Execute(sql);
    }
    void Release() {
        if (mTr) mTr->Rollback();
        mTr.reset();
    }
    ~HeldChange() { Release(); }

private:
    fb::DatabasePtr mDb;
    fb::TransactionPtr mTr;
};

// Fills what the database file itself has free once its disk is full, and
// the room left in the pages of the tables the start writes, so the next
// write there fails.
void UseUpFreePages(velk_test::Operator& op) {
    const auto untilRefused = [&op](const std::string& sql) {
        for (int i = 0; i < 100000; ++i) {
            try {
                op.Run(sql, {std::to_string(i)});
            } catch (const std::exception&) {
                return;
            }
        }
    };
    op.Run("RECREATE TABLE START_BALLAST (T VARCHAR(8000))");
    untilRefused("INSERT INTO START_BALLAST VALUES (LPAD(?, 8000, 'x'))");
    untilRefused("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_STATUS) "
                 "VALUES ('BALLAST_' || ?, 'BALLAST', 100000 + NEXT VALUE FOR GEN_LOG_ID, 'OFFLINE')");
    untilRefused("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES ('BALLAST', 'B' || ?, "
                 "LPAD('', 200, 'x'))");
    untilRefused("INSERT INTO LOG (LOG_ID, LOG_MESSAGE, CLIENT_IP) VALUES (NEXT VALUE FOR GEN_LOG_ID, ?, 'BALLAST')");
}

class BillboardStart : public ::testing::Test {
protected:
    void SetUp() override {
        TScreenBillboard::TEST_SetWindowFlags(SDL_WINDOW_BORDERLESS);
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        TScreenBillboard::RegisterLayout(velk_sdl2::VRESK_FLAVOUR,
                                         [](SDL_Renderer* r, int x, int y, int w, int h, const std::string& name) {
                                             return new PlainPanel(r, x, y, w, h, name);
                                         });
        mInstall.AddSkin("VRESK/OEM_SKIN2");
    }
    void TearDown() override { TScreenBillboard::RegisterLayout(velk_sdl2::VRESK_FLAVOUR, {}); }

    // The installation's rows the start reads: the edition kept for the
    // group (and one kept for the instance itself, when given), the second
    // skin kept for the group or for the instance (TOLVEX draws from it),
    // the display kept for the instance (none: the default names the second
    // display), the number this display is given, held before by another
    // machine.
    static void PrepareRows(velk_test::Operator& op, int number, const char* group = "VRESK",
                            const char* own = nullptr, Kept skin = Kept::Group, const char* screenIndex = nullptr) {
        const std::string id = "BILLBOARD_" + std::to_string(number);
        const auto keep = [&op](const std::string& address, const char* name, const char* value) {
            op.Run("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, LAST_CHANGED_BY) "
                   "VALUES (?, ?, ?, 'NOCHANGELOG') MATCHING (CLIENT_IP, ATTR_NAME)",
                   {address, name, value});
        };
        const auto drop = [&op](const std::string& address, const char* name) {
            op.Run("DELETE FROM CONFIGURATION WHERE CLIENT_IP = ? AND ATTR_NAME = ?", {address, name});
        };
        keep("BILLBOARD", "TERMINAL_FLAVOUR", group);
        drop(id, "TERMINAL_FLAVOUR");
        if (own) keep(id, "TERMINAL_FLAVOUR", own);
        drop("BILLBOARD", "IMAGE_DIR_SUFFIX");
        keep(skin == Kept::Group ? "BILLBOARD" : id, "IMAGE_DIR_SUFFIX", kSecondSkin);
        drop(id, "SCREEN_INDEX");
        if (screenIndex) keep(id, "SCREEN_INDEX", screenIndex);
        op.Run("UPDATE OR INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_STATUS, "
               "INSTANCE_MAC_ADDRESS) VALUES (?, 'BILLBOARD', ?, 'OFFLINE', ?) MATCHING (INSTANCE_ID)",
               {id, std::to_string(number), "02:00:00:00:01:" + std::to_string(number)});
        op.Run("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, LAST_CHANGED_BY) "
               "VALUES (?, 'LAST_DB_COMMAND', '-1', 'NOCHANGELOG') MATCHING (CLIENT_IP, ATTR_NAME)",
               {id});
    }

    bool LayoutShown(TZarbolt& app) {
        TScreenBillboard* screen = app.ScreenModule();
        return screen && OnDrawThread<bool>(
                             app, [screen] { return screen->BillboardPanel() != nullptr; }, false);
    }


    Installation mInstall;
    velk_sdl2::TEST_RecordingPlatform mPlatform;
};

// What the screen shows of the layout: the window's place and size, the
// picture's own size and the back buffer's, the image folder, and the share
// of lit pixels in the right and the bottom quarter of the presented frame.
struct Screen {
    bool shown = false;
    SDL_Rect window{0, 0, 0, 0};
    SDL_Point native{0, 0}, backBuffer{0, 0};
    std::string imageDir;
    double right = 0, bottom = 0;
    Uint64 frames = 0;  // presented until the look
};

std::ostream& operator<<(std::ostream& out, const Screen& s) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "window %dx%d at %d,%d, picture %dx%d, back buffer %dx%d, lit right %.3f bottom %.3f, ", s.window.w,
                  s.window.h, s.window.x, s.window.y, s.native.x, s.native.y, s.backBuffer.x, s.backBuffer.y, s.right,
                  s.bottom);
    return out << text << s.imageDir;
}

// The share of pixels of area not near black.
double LitShare(SDL_Surface* surface, const SDL_Rect& area) {
    if (!surface || surface->format->BytesPerPixel != 4 || area.w <= 0 || area.h <= 0) return 0;
    SDL_LockSurface(surface);
    long lit = 0, all = 0;
    for (int y = area.y; y < area.y + area.h; y += 2) {
        const auto* row =
            reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) + y * surface->pitch);
        for (int x = area.x; x < area.x + area.w; x += 2, ++all) {
            Uint8 r, g, b;
            SDL_GetRGB(row[x], surface->format, &r, &g, &b);
            if (r + g + b > 48) ++lit;
        }
    }
    SDL_UnlockSurface(surface);
    return static_cast<double>(lit) / static_cast<double>(all);
}

Screen LookAt(TZarbolt& app) {
    TScreenBillboard* screen = app.ScreenModule();
    if (!screen) return Screen{};
    return OnDrawThread<Screen>(
        app,
        [screen] {
            Screen s;
            s.shown = screen->BillboardPanel() != nullptr;
            SDL_Window* window = screen->getWindow();
            SDL_GetWindowPosition(window, &s.window.x, &s.window.y);
            SDL_GetWindowSize(window, &s.window.w, &s.window.h);
            s.native = screen->TEST_NativeSize();
            s.backBuffer = screen->TEST_BackBufferSize();
            s.frames = screen->FramesPresented();
            s.imageDir = MyUtils::ImageDir();
            SDL_Surface* surface = SDL_GetWindowSurface(window);
            const int w = surface ? surface->w : 0, h = surface ? surface->h : 0;
            s.right = LitShare(surface, {w - w / 4, 0, w / 4, h});
            s.bottom = LitShare(surface, {0, h - h / 4, w, h / 4});
            return s;
        },
        Screen{});
}

// The same window, picture and folders, the quarters lit alike.
bool SameScreen(const Screen& a, const Screen& b) {
    constexpr double kLitAlike = 0.05;
    return a.shown && b.shown && SDL_RectEquals(&a.window, &b.window) && a.native.x == b.native.x &&
           a.native.y == b.native.y && a.backBuffer.x == b.backBuffer.x && a.backBuffer.y == b.backBuffer.y &&
           a.imageDir == b.imageDir && std::abs(a.right - b.right) <= kLitAlike &&
           std::abs(a.bottom - b.bottom) <= kLitAlike;
}

// The venue's two screens; every edition is scaled to the one it is shown
// on (SCREEN_INDEX: 1 the first, the default 2 the second).
const std::vector<SDL_Rect> kScreens{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
// Each edition's skins (make-skin's folder holding <edition>/<suffix>).
const std::pair<const char*, const char*> kSkins[] = {
    {"TOLVEX", TOLVEX_SKIN_DIR}, {"VRESK2", VRESK2_SKIN_DIR}, {"QVR", QVR_SKINS_DIR}};

const auto* const gSdlSubsystems = ::testing::AddGlobalTestEnvironment(new SdlSubsystems);

}  // namespace

// A row of the table: the fault, the start step at which it begins, the
// text of the one line that names it, whether the first registration misses,
// the instance number it is given, the edition it shows (kept for the group,
// or for the instance itself while the group keeps another), where its skin
// is kept, and whether the database is as before the held log rows had a
// procedure of their own (WRITE_LOG with its four inputs only). The editions
// at their own sizes (TOLVEX and VRESK2 1280x720, QVR 1920x1080) and both
// sources of the edition and of the skin meet the rows that take the waiting
// screen; where the registration misses, the display is kept for the
// instance, so that what was read before the registration would show on the
// other one. Each row runs in a process of its own (GROUP_SIZE 1): a library
// the database client unloads between two applications of one process keeps
// what it took.
struct StartFaultCase {
    const char* name;
    Fault fault;
    const char* step;
    const char* cause;
    bool registersLate;
    int number;
    const char* edition;
    const char* groupEdition;  // null: the edition is the group's; else the group's, the edition the instance's
    Kept skin;
    bool olderSchema;
};

constexpr const char* kHeldRegistration = "Registration as BILLBOARD did not land (";

const StartFaultCase kStartFaults[] = {
    {"disk_full", Fault::DiskFull, "attached", "did not land (database disk full)", true, 61, "VRESK2", "QVR",
     Kept::Group, false},
    {"INSTANCES_held", Fault::HoldInstances, "attached", kHeldRegistration, true, 62, "TOLVEX", nullptr, Kept::Group,
     false},
    {"INSTANCES_held_own_skin", Fault::HoldInstances, "attached", kHeldRegistration, true, 71, "TOLVEX", "QVR",
     Kept::Instance, false},
    {"INSTANCES_held_older_schema", Fault::HoldInstances, "attached", kHeldRegistration, true, 72, "TOLVEX", nullptr,
     Kept::Instance, true},
    {"CONFIGURATION_held", Fault::HoldConfiguration, "attached", kHeldRegistration, true, 63, "QVR", "TOLVEX",
     Kept::Instance, false},
    {"cut_after_the_attach", Fault::Cut, "attached", "did not land (database connection lost", true, 64, "TOLVEX",
     "QVR", Kept::Group, false},
    {"stalled_after_the_attach", Fault::Stall, "attached", kHeldRegistration, true, 65, "QVR", nullptr,
     Kept::Instance, false},
    {"cut_after_the_registration", Fault::Cut, "registered", "the edition cannot be read", false, 66, "VRESK2",
     nullptr, Kept::Group, false},
    {"stalled_after_the_registration", Fault::Stall, "registered", "the edition cannot be read", false, 67, "TOLVEX",
     "VRESK2", Kept::Instance, false},
    {"cut_at_the_first_reads", Fault::Cut, "edition known", "database connection lost (", false, 68, "QVR", "VRESK2",
     Kept::Group, false},
    {"stalled_at_the_first_reads", Fault::Stall, "edition known", "database connection lost (", false, 69, "VRESK2",
     nullptr, Kept::Group, false},
};

class BillboardStartFault : public BillboardStart, public ::testing::WithParamInterface<StartFaultCase> {};

INSTANTIATE_TEST_SUITE_P(Rows, BillboardStartFault, ::testing::ValuesIn(kStartFaults),
                         [](const ::testing::TestParamInfo<StartFaultCase>& info) { return std::string(info.param.name); });

TEST_P(BillboardStartFault, ComesUpSaysItsCauseAndRegistersWhenItEnds) {
    const StartFaultCase& c = GetParam();
    // The display's bound: the start with one stalled call cancelled, once.
    const auto kDrawsWithin = velk_test::Scaled(15s);
    const auto kCauseEnds = velk_test::Scaled(60s);
    const int number = c.number;
    RegisterBillboardLayouts();
    velk_sdl2::TAppGuiModule::TEST_SetDisplays(kScreens);
    // Every edition's skin: the group's edition is drawn from too while the start waits.
    for (const auto& [edition, skins] : kSkins)
        std::filesystem::create_directory_symlink(std::filesystem::path(skins) / edition, mInstall.Working() / edition);
    const char* group = c.groupEdition ? c.groupEdition : c.edition;
    const char* own = c.groupEdition ? c.edition : nullptr;
    const char* screenIndex = c.registersLate ? "1" : nullptr;
    {
        const std::string id = "BILLBOARD_" + std::to_string(number);
        std::optional<velk_test::SmallFilesystem> fs;
        std::optional<velk_test::TestDatabase> ownDb;
        if (c.fault == Fault::DiskFull) {
            fs.emplace(24u << 20);
            if (!fs->Mounted()) GTEST_SKIP() << fs->WhyNot();
            ownDb.emplace(true, fs->Path());
            if (!fs->Holds(ownDb->Path()))
                GTEST_SKIP() << "the database server does not see this process's mounts";
        }
        if (c.olderSchema) {
            ownDb.emplace();
            ownDb->RunScript("DROP PROCEDURE WRITE_LOG_HELD;");
        }
        const velk_test::TestDatabase& db = ownDb ? *ownDb : velk_test::SharedTestDatabase();
        gDatabasePath = db.Path();
        velk_test::Operator op(db);
        LoopbackRelay relay;
        mInstall.SetEnvironment();
        setenv("DB_SRV", relay.Address().c_str(), 1);

        // The same edition, started cleanly under another number: what the
        // screen is to show once the fault has ended.
        Screen clean;
        {
            PrepareRows(op, number + 100, group, own, c.skin, screenIndex);
            // The picture in plain memory, no GL behind it: a run's SDL_Quit
            // clears the hints, so each run sets it.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            StartZarbolt app;
            app.SetParam("ForceID", std::to_string(number + 100), PARAM_CACHE);
            RunDriven(app, [&] {
                // As it stays: alike, once the layout is shown, over a stretch
                // of frames presented (before the layout's first frame two
                // looks at the screen are alike too, and black; the place of
                // a clip stays dark until its first picture, a moment later
                // on a busy machine).
                Screen last;
                auto since = std::chrono::steady_clock::now();  // each look alike the one before since then
                Uint64 framesSince = 0;
                WaitFor(
                    [&] {
                        clean = LookAt(app);
                        const auto now = std::chrono::steady_clock::now();
                        if (!SameScreen(clean, last)) {
                            since = now;
                            framesSince = clean.frames;
                        }
                        last = clean;
                        return clean.frames > framesSince && now - since >= velk_test::Scaled(2s);
                    },
                    velk_test::Scaled(20s));
                PressKey(app, SDLK_ESCAPE);
            });
        }
        std::printf("%s: a clean start shows %s\n", c.name, ::testing::PrintToString(clean).c_str());
        // What the settings name: the second skin (where the edition takes
        // the suffix kept), the display kept for the instance.
        if (std::string(c.edition) == "TOLVEX") {
            EXPECT_NE(clean.imageDir.find(kSecondSkin), std::string::npos);
        }
        EXPECT_EQ(clean.window.x, kScreens[screenIndex ? 0 : 1].x);

        PrepareRows(op, number, group, own, c.skin, screenIndex);
        const std::string emptyRowsBefore = op.Value("SELECT COUNT(*) FROM LOG WHERE COALESCE(CLIENT_IP, '') = ''");
        // The case's own log folder (the log's file name gets the day).
        const std::filesystem::path logFolder = mInstall.Root() / ("log-" + std::to_string(number));
        std::filesystem::create_directories(logFolder);
        setenv("LOG_FILENAME", (logFolder / "billboard.log").c_str(), 1);
        std::unique_ptr<HeldChange> held;
        if (c.fault == Fault::HoldInstances)
            held = std::make_unique<HeldChange>(
                db, "UPDATE INSTANCES SET INSTANCE_STATUS = INSTANCE_STATUS WHERE INSTANCE_ID = '" + id + "'");
        if (c.fault == Fault::HoldConfiguration)
            held = std::make_unique<HeldChange>(
                db, "UPDATE CONFIGURATION SET LAST_CHANGE = LAST_CHANGE WHERE CLIENT_IP = '" + id + "'");

        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        StartZarbolt app;
        app.SetParam("ForceID", std::to_string(number), PARAM_CACHE);
        app.TEST_OnStartStep = [&](const char* step) {
            if (std::string(step) != c.step) return;
            if (c.fault == Fault::Cut) relay.SetMode(LoopbackRelay::Mode::Refuse);
            if (c.fault == Fault::Stall) relay.SetMode(LoopbackRelay::Mode::Silent);
            if (c.fault == Fault::DiskFull) {
                ASSERT_TRUE(fs->Fill());
                UseUpFreePages(op);
            }
        };
        const auto started = std::chrono::steady_clock::now();
        long long upAfterMs = -1;
        bool waitedUnregistered = false, layoutWhileWaiting = true, registered = false, online = false,
             layoutShown = false, sameScreen = false, followed = false;
        Screen shown;
        int causeLines = -1;
        const int code = RunDriven(app, [&] {
            upAfterMs = MillisecondsSince(started);
            waitedUnregistered = !app.Registered();
            layoutWhileWaiting = LayoutShown(app);
            causeLines = CountOf(ReadAll(logFolder), c.cause);
            // The cause ends.
            if (held) held->Release();
            if (fs) fs->Free();
            relay.SetMode(LoopbackRelay::Mode::Pass);
            registered = WaitFor([&] { return app.Registered(); }, kCauseEnds);
            online = WaitFor([&] { return op.Value("SELECT INSTANCE_STATUS FROM INSTANCES WHERE INSTANCE_ID = ?",
                                                   {id}) == "ONLINE"; },
                             kCauseEnds);
            layoutShown = WaitFor([&] { return LayoutShown(app); }, kCauseEnds);
            sameScreen = WaitFor([&] { return SameScreen(shown = LookAt(app), clean); }, velk_test::Scaled(15s));
            op.Value("SELECT RES_RESULT FROM CMD_NEW_2('ADMIN', ?, 'SHUTDOWN', NULL, NULL, NULL, NULL, NULL)", {id});
            followed = WaitFor([&] { return app.shuttingDown(); }, kCauseEnds);
            if (!followed) PressKey(app, SDLK_ESCAPE);
        });
        std::printf("%s: drawing after %lld ms\n", c.name, upAfterMs);
        EXPECT_EQ(code, EXIT_NORMAL);
        EXPECT_GE(upAfterMs, 0) << "the display never came up";
        EXPECT_LE(std::chrono::milliseconds(upAfterMs), kDrawsWithin);
        EXPECT_EQ(causeLines, 1) << ReadAll(logFolder);
        if (c.registersLate) {
            EXPECT_TRUE(waitedUnregistered);
            EXPECT_FALSE(layoutWhileWaiting);
        }
        EXPECT_TRUE(registered);
        EXPECT_TRUE(online);
        EXPECT_TRUE(layoutShown);
        EXPECT_TRUE(sameScreen) << "after the fault: " << shown << "\nafter a clean start: " << clean;
        EXPECT_TRUE(followed);
        // The instance's own edition replaces the group's, when that was
        // read and applied before the registration landed, in one line. The
        // link may not let it be read then: cut or stalled, or, on a busy
        // machine, still held past the read's bound by the registration's
        // own tries against the lock.
        const std::string said = ReadAll(logFolder);
        const bool groupReadFirst =
            c.registersLate && said.find("Loading images from") < said.find("Registered as BILLBOARD_");
        if (c.registersLate && c.fault != Fault::Cut && c.fault != Fault::Stall && !groupReadFirst)
            std::printf("%s: the group's edition could not be read before the registration\n", c.name);
        EXPECT_EQ(CountOf(said, "replaces"), groupReadFirst && own ? 1 : 0) << said;
        // What the start said before it had its ID is written under the ID;
        // nothing under an empty one.
        EXPECT_EQ(op.Value("SELECT COUNT(*) FROM LOG WHERE COALESCE(CLIENT_IP, '') = ''"), emptyRowsBefore);
        EXPECT_EQ(op.Value("SELECT COUNT(*) FROM CONFIGURATION WHERE COALESCE(CLIENT_IP, '') = ''"), "0");
        EXPECT_EQ(op.Value("SELECT ATTR_STRING_VALUE FROM CONFIGURATION WHERE CLIENT_IP = ? AND "
                           "ATTR_NAME = 'POWER_STATE'",
                           {id}),
                  "APP_QUIT");
        EXPECT_NE(op.Value("SELECT COUNT(*) FROM LOG WHERE CLIENT_IP = ? AND LOG_MESSAGE LIKE ?",
                           {id, "%POWER_ON V%"}),
                  "0");
        if (c.registersLate) {
            EXPECT_EQ(op.Value("SELECT COUNT(*) FROM LOG WHERE CLIENT_IP = ? AND LOG_MESSAGE LIKE ?",
                               {id, "%did not land%"}),
                      "1");
        }
        // Every kept write the start made was taken.
        EXPECT_EQ(CountOf(ReadAll(logFolder), "refused the statement of a kept write"), 0) << ReadAll(logFolder);
    }
}

// Escape while the registration is still tried again ends the display the
// ordinary way, at once: the retries stop before the database module goes,
// and nothing is written under an empty client ID on the way out.
TEST_F(BillboardStart, EndingWhileTheRegistrationIsTriedAgainIsPromptAndWritesNothingUnderNoID) {
    constexpr int kNumber = 70;
    const std::string id = "BILLBOARD_" + std::to_string(kNumber);
    const velk_test::TestDatabase& db = velk_test::SharedTestDatabase();
    gDatabasePath = db.Path();
    velk_test::Operator op(db);
    PrepareRows(op, kNumber);
    const std::string emptyRowsBefore = op.Value("SELECT COUNT(*) FROM LOG WHERE COALESCE(CLIENT_IP, '') = ''");
    HeldChange held(db, "UPDATE INSTANCES SET INSTANCE_STATUS = INSTANCE_STATUS WHERE INSTANCE_ID = '" + id + "'");
    mInstall.SetEnvironment();
    StartZarbolt app;
    app.SetParam("ForceID", std::to_string(kNumber), PARAM_CACHE);
    std::chrono::steady_clock::time_point pressed{};
    bool waited = false;
    const int code = RunDriven(app, [&] {
        waited = !app.Registered();
        pressed = std::chrono::steady_clock::now();
        PressKey(app, SDLK_ESCAPE);
    });
    const long long endedAfterMs = MillisecondsSince(pressed);
    std::printf("ended %lld ms after Escape\n", endedAfterMs);
    EXPECT_EQ(code, EXIT_NORMAL);
    EXPECT_TRUE(waited);
    // The ending's own bound; a registration try in flight is waited for at most its bound.
    EXPECT_LE(std::chrono::milliseconds(endedAfterMs),
              velk_test::Scaled(std::chrono::milliseconds(TDBApplication::kRegistrationWaitMs) + 5s));
    held.Release();
    EXPECT_EQ(op.Value("SELECT COUNT(*) FROM LOG WHERE COALESCE(CLIENT_IP, '') = ''"), emptyRowsBefore);
    EXPECT_EQ(op.Value("SELECT COUNT(*) FROM CONFIGURATION WHERE COALESCE(CLIENT_IP, '') = ''"), "0");
    EXPECT_EQ(op.Value("SELECT INSTANCE_STATUS FROM INSTANCES WHERE INSTANCE_ID = ?", {id}), "OFFLINE");
}

// A database that cannot be attached at all ends the start as it always
// has, saying why rather than naming a missing edition.
TEST_F(BillboardStart, ADatabaseThatCannotBeAttachedEndsTheStartWithItsCause) {
    LoopbackRelay relay;
    relay.SetMode(LoopbackRelay::Mode::Refuse);
    gDatabasePath = velk_test::SharedTestDatabase().Path();
    mInstall.SetEnvironment();
    setenv("DB_SRV", relay.Address().c_str(), 1);
    testing::internal::CaptureStdout();
    int code = 0;
    {
        StartZarbolt app;
        code = RunZarbolt(app);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, EXIT_INIT_FAILED);
    const std::string said = "Cannot start Zarbolt without its database: ";
    const std::size_t at = printed.find(said);
    ASSERT_NE(at, std::string::npos) << printed;
    const std::string cause = printed.substr(at + said.size(), printed.find('\n', at) - at - said.size());
    std::printf("attach refused: \"%s%s\"\n", said.c_str(), cause.c_str());
    EXPECT_NE(cause.find("network request"), std::string::npos) << cause;  // the server's own words
    EXPECT_EQ(printed.find("terminal flavour"), std::string::npos) << printed;
}
