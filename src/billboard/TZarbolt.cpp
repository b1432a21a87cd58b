/*
 * Starts the results display and runs its main loop. Init reads the environment, brings up
 * logging, SDL, fonts and the database, then reads the edition that decides folders, skin and
 * size, and StartWithEdition starts the modules and the screen. If the registration or the edition
 * is not there yet, the window comes up without its layout, and OnRegistered or a one-second task
 * runs ContinueStart until mStartComplete is set. ApplyEdition has to run before StartWithEdition,
 * which looks for the graphics in the folder it sets. Key events are handled in RunOnce, and work
 * on the window is passed to the draw thread through DeferToDraw.
 */
#include "billboard/TZarbolt.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "billboard/TScreenBillboard.h"
#include "dvclient/dvclient_cmd.h"
#include "common/HashKey.h"
#include "common/MyUtilsFormat.h"
#include "common/TFileCmdSrv.h"
#include "common/TLangMessages.h"
#include "common/TRNGManager.h"
#include "common/TRouletteBaseDBSrv.h"
#include "guisan/Image.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/MyUtilsNetwork.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TtthMember.h"

using namespace velk_sdl2;

namespace {

constexpr TLogType kLogPlain = 0;
constexpr TLogType kLogInfo = 3;
constexpr TLogType kLogWarning = 5;
constexpr TLogType kLogError = LT_ERROR;
constexpr int kReadAll = 15;
constexpr int kReadCacheOnly = 1;
// Ctrl+F10 waits no longer than this for the database.
constexpr unsigned kResetTimeoutMs = 10000;
// Any non-null init data makes a module load at once.
void* const kLoadNow = reinterpret_cast<void*>(1);

// Flushed line by line, because stdout is held back in a buffer when it is not a terminal, and the
// start may end right after a message.
void PrintLine(const char* text) {
    std::puts(text);
    std::fflush(stdout);
}

}  // namespace

TZarbolt::TZarbolt() = default;

// The draw thread goes before this object's parts do.
TZarbolt::~TZarbolt() {
    StopDrawThread();
    StopDatabase();
}

// A server without a slash gets the port: "dbhost" becomes "dbhost/3050", while "dbhost/3051"
// stays. Applying it twice changes nothing more.
std::string TZarbolt::WithDefaultPort(const std::string& server) {
    return server.find('/') == std::string::npos ? server + "/3050" : server;
}

// Ownership is decided by pointer, not by name: if another module already holds the name,
// GetModuleByName gives that one, and the new module stays owned here.
int TZarbolt::StartModule(std::unique_ptr<TAppModule> module, const std::string& name) {
    TAppModule* listed = module.get();
    const int result = listed->Init(this, name, kLoadNow, -1);
    // Once listed, the module list owns it (also when its Load failed).
    if (GetModuleByName(name) == listed) module.release();
    // A module still held here was not taken into the list; it is freed on return and the caller
    // gets -1. Otherwise Init's own result is passed on, which may be a failure too.
    return module ? -1 : result;
}

int TZarbolt::InitDatabase() { return InitDB<TRouletteBaseDBSrv>(); }

int TZarbolt::InitWheelManager() { return StartModule(std::make_unique<TRNGManager>(), "RNGManager1"); }

void TZarbolt::CallHome() {
    // Queued, not waited for; with no followed wheel nothing is sent.
    RNGData* current = TRNGManager::GetCurrent();
    dvclientdrv::ExecuteBashScriptDetach(current ? current->pRPC : nullptr, kCallHomeScript);
}

// Returns 0 for a complete start and also when only the waiting screen came up; mStartComplete
// tells the two apart. A failed step gives -1.
int TZarbolt::Init() {
    PrintLine("**********BILLBOARD_INIT**************");
    // Comes first, because the server and login read here are needed by InitDatabase. Messages up
    // to the log manager's start go to the console alone.
    if (LoadEnvironmentVariables() != 0) {
        PrintLine("Can not read basic configuration parameters from shell environment!");
        PrintLine("Application cannot continue");
        return -1;
    }
    PrintLine("Environment variables read");

    TLogManager::Init(LogFile(), nullptr, nullptr, true);
    SetOutputToConsole(true);
    PrintLine("Logmanager ok");

    if (SDL_Init(SDL_INIT_EVERYTHING) < 0) {
        std::printf("Can not init SDL: %s\nExiting...\n", SDL_GetError());
        std::fflush(stdout);
        Platform().LongSleep(10000);
        return -1;
    }
    PrintLine("SDL initialized");
    // TTF_Init counts its calls, so it is skipped when the library is already up, and no second
    // TTF_Quit is owed.
    if (TTF_WasInit() == 0 && TTF_Init() == -1) {
        std::printf("TTF_Init: %s\n", SDL_GetError());
        std::fflush(stdout);
        Platform().LongSleep(10000);
        return -1;
    }
    PrintLine("TTF initialized");
    WriteLog(kLogInfo, 0, "TTF initialized.");
    TLogManager::Poll();

    const std::string server = GetParam("DBServer", kReadAll)->AsString();
    // The completed address goes into the cache only, before InitDatabase needs it.
    if (WithDefaultPort(server) != server) SetParam("DBServer", WithDefaultPort(server), PARAM_CACHE);

    if (InitDatabase() != 0) {
        // The start's one failure without a database, with its cause.
        TDBManager* manager = DBManager();
        const std::string why = manager ? manager->LoadFailure() : std::string("the database module was refused");
        std::printf("Cannot start Zarbolt without its database: %s\n", why.c_str());
        std::fflush(stdout);
        WriteLog(kLogError, 0, "Cannot start Zarbolt without its database: %s", why.c_str());
        TLogManager::Poll();
        return -1;
    }
    TLogManager::Poll();
    TEST_Step("attached");
    // The outcome is read through Registered() below. A registration that lands later takes up the
    // start again through OnRegistered.
    RegisterWithDB(kClientType, {"REMOTE_CONTROL"});
    TLogManager::Poll();
    TEST_Step("registered");

    std::string why;
    const EditionRead edition = ReadEdition(why);
    // A missing edition is final only once registered. Before that it may still be kept for the
    // instance itself, which cannot be read without the ID, so the start waits instead.
    if (Registered() && edition == EditionRead::None) return EndWithoutEdition();
    if (!Registered() || edition == EditionRead::Unreadable) {
        // The display comes up with what it can and says why; the rest of
        // the start follows when the registration lands and the edition is read.
        if (edition == EditionRead::Known) ApplyEdition();
        // Not registered: the registration's line has said why.
        const int shown = ShowWaitingScreen(Registered() ? "the edition cannot be read: " + why : std::string());
        // Registered already: the edition is read again from the main loop.
        if (shown == 0 && Registered()) ScheduleContinueStart();
        return shown;
    }
    ApplyEdition();
    return StartWithEdition(true);
}

// The -1 is Init's result at the start; ContinueStart ignores it and calls terminate itself.
int TZarbolt::EndWithoutEdition() {
    static const char kCause[] = "Cannot start Zarbolt without terminal flavour!!!";
    PrintLine(kCause);
    // In the log file and the database log too, beside the start's other lines.
    WriteLog(kLogError, 0, "%s", kCause);
    TLogManager::Poll();
    return -1;
}

// Looks in the cache first, then in the store, and once registered lets the declared parameter
// decide. Known means that TerminalFlavour and mEditionName are set, and why is then left as it
// was; for the two other results it holds the cause.
TZarbolt::EditionRead TZarbolt::ReadEdition(std::string& why) {
    // A value this run was given (the cache) stands.
    const TAppParam* given = GetExactParam(ClientID(), "TERMINAL_FLAVOUR", PARAM_CACHE);
    // Both null and pVoidParam count as not given, and so does an empty text.
    std::string value = given && given != pVoidParam ? given->AsString() : std::string();
    if (value.empty()) {
        // Before the registration lands the instance's group is its type's
        // (IDs are TYPE_n): an edition kept for the group or globally is read
        // without the ID; one kept for the instance waits for it.
        const std::string address = Registered() ? ClientID() : std::string(kClientType);
        // Nothing stored leaves the value empty and ends as None. Only a store that does not
        // answer gives Unreadable, which is tried again, so the two must not be mixed up.
        try {
            const Parameter stored = OnRequestValue(address, "TERMINAL_FLAVOUR");
            if (!stored.IsNull()) value = stored.AsString();
        } catch (const TParamStoreUnavailable&) {
            TDBManager* manager = DBManager();
            why = manager && !manager->Connected() ? "database connection lost" : "the database did not answer in time";
            return EditionRead::Unreadable;
        }
    }
    if (Registered()) {
        // Declared as the installation knows it (caption, description, the
        // group's row written when there is none).
        TAppParam* flavour = GetOrSetParam("TERMINAL_FLAVOUR", value, "Terminal flavour",
                                           "Edition of the display: TOLVEX, VRESK, VRESK2, PRUEL, YRN, DALM, BRENVIK, "
                                           "QVR or FENDAL.",
                                           PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_GROUP, false);
        // The value found so far was only passed along above; a non-empty one held by the
        // parameter wins over it.
        if (flavour && flavour != pVoidParam && !flavour->AsString().empty()) value = flavour->AsString();
    }
    if (SetTerminalFlavour(value) != UNKNOWN_FLAVOUR) {
        mEditionName = value;
        return EditionRead::Known;
    }
    why = value.empty() ? "none stored" : "\"" + value + "\" is no edition";
    return EditionRead::None;
}

// Needs a ReadEdition that returned Known. SetMainParams appends the edition's folder to
// WorkingDir, so running it on its own output would turn /base into /base/VRESK and then
// /base/VRESK/VRESK. The first call therefore saves the kEditionParams, and a later one puts them
// back before applying.
void TZarbolt::ApplyEdition() {
    if (mAppliedFlavour == UNKNOWN_FLAVOUR) {
        // What SetMainParams makes the folders from, as the start holds it in memory.
        for (std::size_t i = 0; i < std::size(kEditionParams); ++i) {
            const TAppParam* held = GetExactParam(ClientID(), kEditionParams[i], PARAM_CACHE);
            // A parameter that was not set is kept as nullopt, apart from one set to empty text,
            // so that the restore drops it from the cache instead of writing an empty value.
            mFoundParams[i] = held != pVoidParam ? std::optional(held->AsString()) : std::nullopt;
        }
    } else {
        // Applied for the waiting screen before the registration landed: put
        // back as the start found it, so that the edition read now is applied
        // as a clean start applies it, from the settings read under the ID.
        if (mEditionName != mAppliedEditionName)
            WriteLog(kLogInfo, 0, "The edition kept for %s, %s, replaces %s read before its registration",
                     ClientID().c_str(), mEditionName.c_str(), mAppliedEditionName.c_str());
        for (std::size_t i = 0; i < std::size(kEditionParams); ++i) {
            if (mFoundParams[i])
                SetParam(kEditionParams[i], *mFoundParams[i], PARAM_CACHE);
            else
                DropParamFromCache(kEditionParams[i], PARAM_MINE);
        }
    }
    // Remembered for the next call: a known flavour here is what sends it into the restoring
    // branch.
    mAppliedFlavour = TerminalFlavour;
    mAppliedEditionName = mEditionName;
    SetMainParams();
}

int TZarbolt::ShowWaitingScreen(const std::string& cause) {
    // This is what lets OnRegistered and the timed task carry on with the start.
    mStartComplete = false;
    if (!cause.empty())
        WriteLog(kLogError, 0, "The display waits for the database (%s); the layout follows once it can be read",
                 cause.c_str());
    TLogManager::Poll();
    // The size of a known edition, else the common one.
    if (GetParam("ScreenW", kReadCacheOnly)->AsInteger(0) <= 0) {
        // With no size set, the screen's Load would read 0 for both sides and ask for an empty
        // window.
        SetParam("ScreenW", 1920, PARAM_CACHE);
        SetParam("ScreenH", 1080, PARAM_CACHE);
    }
    if (SetGUI<TScreenBillboard>(nullptr) != 0) return -1;
    pScreenBillboard = dynamic_cast<TScreenBillboard*>(GUI());
    // Has to stand between SetGUI and LoadGUI: loading the screen adds its components, and the
    // waiting flag decides there whether the panel is left out.
    if (pScreenBillboard) pScreenBillboard->SetWaiting(true);
    LoadGUI(nullptr);
    TLogManager::Poll();
    return 0;
}

// After a complete start only the power state is written; otherwise the waiting start goes on from
// here.
void TZarbolt::OnRegistered() {
    // The power state under the instance's own ID (before it there was none).
    Startup();
    if (!mStartComplete) ContinueStart();
}

// Can be reached from OnRegistered and from the timed task. Whichever comes after the start is
// complete, or during shutdown, returns at once.
void TZarbolt::ContinueStart() {
    if (mStartComplete || shuttingDown()) return;
    std::string why;
    const EditionRead edition = ReadEdition(why);
    // Init has returned long ago, so its -1 cannot end the program any more; terminate does.
    if (edition == EditionRead::None) {
        EndWithoutEdition();
        terminate(DEFAULT, false);
        return;
    }
    if (edition == EditionRead::Unreadable) {
        // Read again in a second; the screen says why meanwhile.
        if (why != mEditionCause) {
            // Logged only when the cause changes, so a long outage writes one line and not one a
            // second.
            mEditionCause = why;
            WriteLog(kLogError, 0, "The edition cannot be read yet (%s); read again", why.c_str());
        }
        ScheduleContinueStart();
        return;
    }
    ApplyEdition();
    if (StartWithEdition(false) != 0) terminate(DEFAULT, false);
}

// The task runs once, and ContinueStart adds the next one only while the edition stays unreadable,
// so the retries end by themselves.
void TZarbolt::ScheduleContinueStart() {
    AddTimedTask(new TtthMember<TZarbolt, void>(this, &TZarbolt::ContinueStart, 1000, TTimedTaskHandler::EXECUTE_ONCE,
                                                "TZarbolt::ContinueStart,1000"),
                 TASK_NORMAL);
}

// With atStart the screen is created and loaded here. Without it the waiting screen is already up
// and only gets its layout, while the modules start the same way in both cases. Any failure
// returns -1 and leaves mStartComplete unset.
int TZarbolt::StartWithEdition(bool atStart) {
    TEST_Step("edition known");
    struct stat folder {};
    const std::string graphics = MyUtils::ImageDir() + "/BILLBOARD";
    // ImageDir was set by SetMainParams for the edition. stat follows links, so a link to a folder
    // passes.
    if (stat(graphics.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        PrintLine("Cannot start Zarbolt without graphics folder!!!");
        TLogManager::Poll();
        return -1;
    }
    if (LoadDBConfiguration() != 0) {
        PrintLine("Can not read configuration from database!");
        PrintLine("Application cannot continue");
        TLogManager::Poll();
        return -1;
    }
    SetNumberFormats();
    WriteLog(kLogInfo, 0, "*** %s POWER_ON V%s***", ClientID().c_str(), kVersion);
    TLogManager::Poll();

    if (InitWheelManager() != 0) return -1;
    // Set before the module starts, because StartModule loads it at once.
    TLangMessages::SetImgMessageLoader(gcn::GetMessageImage);
    if (StartModule(std::make_unique<TLangMessages>(), "LangMessages1") != 0) return -1;
    StartBillboardSH();

    if (atStart) {
        if (SetGUI<TScreenBillboard>(nullptr) != 0) return -1;
        TLogManager::Poll();
        pScreenBillboard = dynamic_cast<TScreenBillboard*>(GUI());
        // LoadDBConfiguration ran before this screen existed and could not pass the rotation on,
        // so it is given here, ahead of the load.
        if (pScreenBillboard) pScreenBillboard->RotateScreen(ScreenRotate);
        LoadGUI(nullptr);
    } else if (TScreenBillboard* screen = pScreenBillboard) {
        // ShowLayout resizes the window and rebuilds its components, so it is handed to the draw
        // thread and not called here.
        DeferToDraw([screen] { screen->ShowLayout(); }, false);
    }

    if (StartModule(std::make_unique<TFileCmdSrv>(), "FileCommandService1") != 0) return -1;
    TLogManager::Poll();
    SDL_version version{};
    SDL_GetVersion(&version);
    WriteLog(kLogPlain, 0, "SDL_VERSION: %u.%u.%u", version.major, version.minor, version.patch);
    TLogManager::Poll();
    // Set last, so a start that failed on the way never counts as complete.
    mStartComplete = true;
    return 0;
}

// Each variable in the table is required, and the first one that cannot be loaded ends the start.
// NETWORK_NAME is optional: its result is not looked at.
int TZarbolt::LoadEnvironmentVariables() {
    // Pairs of environment name and parameter name.
    static const char* const kRequired[][2] = {
        {"TERMINAL_PORT", "ClientPort"}, {"TERMINAL_SSH_PORT", "ClientSSHPort"}, {"WORKING_DIR", "WorkingDir"},
        {"OLD_GAMES_DIR", "OldGamesDir"}, {"DB_SRV", "DBServer"},          {"DB_UNAME", "DBUser"},
        {"DB_PASS", "DBPass"},
    };
    for (const auto& variable : kRequired)
        if (LoadParamFromEnvironment(variable[0], variable[1], false) != 0) return -1;
    // The connection turns these back; they stay scrambled in memory and quiet.
    for (const char* name : {"DBUser", "DBPass"})
        SetParam(name, HashKey(GetParam(name, kReadCacheOnly)->AsString(), true), PARAM_CACHE, "", "", true);
    LoadParamFromEnvironment("NETWORK_NAME", "NetworkName", true);
    // A variable that is set but empty counts as unset.
    if (const char* fixed = std::getenv("FIXED_SYSTEM_ADDRESS"); fixed && *fixed)
        MyUtils::SetFixedSystemAddress(fixed);

    // This text stays as MACAddress unless the call below replaces it; the address further down
    // starts from a placeholder in the same way. NetworkName must be loaded by now, as it is used
    // to pick the adapter, whose name then gives the IP address.
    std::string mac = "CAN_NOT_FETCH_MAC!";
    const std::string adapter =
        MyUtils::GetFirstMacAddress(mac, nullptr, GetParam("NetworkName", kReadCacheOnly)->AsString());
    SetParam("MACAddress", mac, PARAM_CACHE);
    std::string address = kClientIPPlaceholder;
    MyUtils::GetIPAddress(adapter, address);
    SetParam("realClientIP", address, PARAM_CACHE);
    return 0;
}

int TZarbolt::LoadDBConfiguration() {
    TAppParam* rotate = GetOrSetParam("SCREEN_ROTATE", "0", "Screen rotate billboard",
                                      "Do we rotate the screen for 180 degrees in billboard.",
                                      PARAM_READ_MINE_OR_GROUP_WRITE_GROUP, false);
    // Any number other than 0 turns the screen; a missing parameter leaves it upright.
    ScreenRotate = rotate && rotate->AsInteger(0) != 0;
    // Null during a normal start, where StartWithEdition passes the rotation on later. The waiting
    // screen already exists and is turned here.
    if (pScreenBillboard) pScreenBillboard->RotateScreen(ScreenRotate);
    return 0;
}

void TZarbolt::SetNumberFormats() {
    // Declares the parameter with its default and returns the value in force, or the default
    // itself when no parameter comes back.
    const auto text = [this](const char* name, const char* value, const char* caption, const char* description) {
        TAppParam* param =
            GetOrSetParam(name, value, caption, description, PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_GROUP, false);
        return param ? param->AsString() : std::string(value);
    };
    // Only the first character counts, so ",;" gives a comma. An empty value gives the NUL
    // character.
    MyUtils::decimal_separator = text("SYSTEM_DECIMAL_SEPARATOR", ",", "Decimal Separator",
                                      "Separator for decimal places - max one character!!!")[0];
    MyUtils::thousand_separator = text("SYSTEM_THOUSAND_SEPARATOR", ".", "Thousand Separator",
                                       "Separator for thousand groups - max one character!!!")[0];
    const std::string group = text("SYSTEM_THOUSAND_GROUP_BY", "3", "Thousand Group",
                                   "How may chphres make a thousand group, for new separator.");
    // One group size and a closing 0, the form C's localeconv uses for grouping, where the last
    // size repeats: "3" with "." as separator writes 1234567 as 1.234.567. Text that is not a
    // number becomes 0 and leaves the grouping empty.
    MyUtils::thousand_grouping[0] = static_cast<char>(std::atoi(group.c_str()));
    MyUtils::thousand_grouping[1] = 0;
    const std::string locale =
        text("SYSTEM_LOCALE", "C", "System Locale",
             "One of system locales, on linux see with bash:locale -a.(ex.: en_US.utf8), C default. DECIMAL_SEPARATOR, "
             "THOUSAND_SEPARATOR and THOUSAND_GROPS takes priority over this parameter.");
    try {
        MyUtils::UpdateLocale(locale);
    } catch (const std::exception& e) {
        // A locale the machine lacks must not stop the display.
        WriteLog(kLogWarning, 0, "SYSTEM_LOCALE \"%s\" cannot be used (%s); \"C\" is used", locale.c_str(), e.what());
        MyUtils::UpdateLocale("C");
    }
}

// Derives folders, skin and size from TerminalFlavour. With WorkingDir /base and VRESK2,
// WorkingDir becomes /base/VRESK2, the suffix /OEM_SKIN2/, the image folder
// /base/VRESK2/OEM_SKIN2/, IS_DOUBLE_ZERO 1 and the size 1280x720.
void TZarbolt::SetMainParams() {
    SetParam("NETWORK_ADDR_WITHOUT_NUMBER", kNetworkPrefix, PARAM_CACHE);
    std::string suffix = GetParam("IMAGE_DIR_SUFFIX", kReadAll)->AsString();
    if (suffix.empty()) suffix = "/SKIN1/";
    struct Edition {
        TFlavour flavour;
        const char* folder;
        const char* skin;  // null: the configured suffix
        int doubleZero;    // -1: not written
        int width, height;
    };
    // FENDAL uses BRENVIK's folder and skin and differs in its size only, so a change to those
    // graphics shows in both editions.
    static const Edition kEditions[] = {
        {TOLVEX_FLAVOUR, "/TOLVEX", "/OEM_SKIN1/", -1, 1280, 720},
        {VRESK_FLAVOUR, "/VRESK", "/OEM_SKIN2/", -1, 1920, 1080},
        {VRESK2_FLAVOUR, "/VRESK2", "/OEM_SKIN2/", 1, 1280, 720},
        {PRUEL_FLAVOUR, "/PRUEL", "/OEM_SKIN2/", 0, 1920, 1080},
        {YRN_FLAVOUR, "/YRN", "/OEM_SKIN2/", 0, 1920, 1080},
        {DALM_FLAVOUR, "/DALM", nullptr, -1, 1920, 1080},
        {BRENVIK_FLAVOUR, "/BRENVIK", "/OEM_SKIN1/", -1, 1280, 720},
        {QVR_FLAVOUR, "/QVR", "/OEM_SKIN1/", -1, 1920, 1080},
        {FENDAL_FLAVOUR, "/BRENVIK", "/OEM_SKIN1/", -1, 1920, 1080},
    };
    int width = 1920, height = 1080;
    for (const Edition& edition : kEditions) {
        // A flavour without an entry keeps the working folder, the configured suffix and
        // 1920x1080.
        if (edition.flavour != TerminalFlavour) continue;
        SetParam("WorkingDir", GetParam("WorkingDir", kReadAll)->AsString() + edition.folder, PARAM_CACHE);
        const bool oemSkin = suffix == "/OEM_SKIN1/" || suffix == "/OEM_SKIN2/" || suffix == "/OEM_SKIN3/";
        // TOLVEX keeps a configured OEM skin: /OEM_SKIN3/ stays, while /SKIN1/ is replaced by
        // /OEM_SKIN1/. DALM names no skin and takes the configured one; the others always get
        // their own.
        if (edition.skin && !(edition.flavour == TOLVEX_FLAVOUR && oemSkin)) suffix = edition.skin;
        // 0 is a value to write, and only -1 leaves the parameter as it was configured.
        if (edition.doubleZero >= 0) SetParam("IS_DOUBLE_ZERO", edition.doubleZero, PARAM_CACHE);
        width = edition.width;
        height = edition.height;
    }
    // WorkingDir is read again because the loop may have appended the edition's folder.
    const std::string imageDir = GetParam("WorkingDir", kReadAll)->AsString() + suffix;
    MyUtils::SetImageDir(imageDir);
    SetParam("IMAGE_DIR_SUFFIX", suffix, PARAM_CACHE);
    std::printf("Loading images from %s\n", imageDir.c_str());
    std::fflush(stdout);
    WriteLog(kLogInfo, 0, "Loading images from %s", imageDir.c_str());
    TLogManager::Poll();
    SetParam("ScreenW", width, PARAM_CACHE);
    SetParam("ScreenH", height, PARAM_CACHE);
}

void TZarbolt::StartBillboardSH() {
    // WorkingDir ends with the edition's folder by now, so two levels up from /base/VRESK is the
    // folder that holds /base.
    const std::string path = GetParam("WorkingDir", kReadAll)->AsString() + "/../../billboard_rc.sh";
    struct stat script {};
    // The script is optional: without it the start goes on and nothing is logged.
    if (stat(path.c_str(), &script) != 0) return;
    // A script that someone else could have changed is not run.
    if (!S_ISREG(script.st_mode) || (script.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        WriteLog(kLogWarning, 0, "The start script %s is not run: not a regular file, or writable by others",
                 path.c_str());
        TLogManager::Poll();
        return;
    }
    // A script that cannot be started is only logged and does not stop the display.
    const int started = Platform().StartCommand({"/bin/sh", path}, false);
    if (started != 0) WriteLog(kLogWarning, 0, "The start script %s could not start (%d)", path.c_str(), started);
}

void TZarbolt::Startup() {
    // Without an instance ID there is no row of its own: set once it lands.
    if (Registered()) SetParam("POWER_STATE", "POWER_ON", PARAM_MINE, "", "", true);
}

bool TZarbolt::SetupGraphics() {
    GenerateAction("PowerUP", nullptr, ACTION_ANY);
    return true;
}

std::string TZarbolt::Version() const { return std::string(kVersion) + "-" + "no data"; }

std::string TZarbolt::Copyright() const {
    switch (TerminalFlavour) {
        case TOLVEX_FLAVOUR:
            return "Results display, TOLVEX release";
        case QVR_FLAVOUR:
            return "Results display, QVR release";
        default:
            return "Results display";
    }
}

// One turn of the main loop: handles the waiting events, then polls. It returns 1 once the program
// is to end, leaving later events and the poll undone, and 0 otherwise.
int TZarbolt::RunOnce() {
    while (ProcessNextEvent() > 0) {
        if (LastEvent.type == SDL_QUIT) {
            terminate(DEFAULT, false);
            return 1;
        }
        if (LastEvent.type != SDL_KEYDOWN) continue;
        const SDL_Keycode key = LastEvent.key.keysym.sym;
        switch (key) {
            case SDLK_ESCAPE:
                terminate(DEFAULT, false);
                return 1;
            case SDLK_F3:
                // Changed in memory only. SCREEN_ROTATE is not written, so the next start turns
                // the screen as stored.
                ScreenRotate = !ScreenRotate;
                if (pScreenBillboard) pScreenBillboard->RotateScreen(ScreenRotate);
                break;
            case SDLK_F4:
                // The pointer is the window system's: the draw thread owns it.
                DeferToDraw([] { SDL_ShowCursor(SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE ? SDL_DISABLE : SDL_ENABLE); },
                            false);
                break;
            case SDLK_F9:
                CallHome();
                break;
            case SDLK_F10:
                // Ctrl+F10 resets the registration and, like plain F10, also switches the
                // frequency labels, since ShowFPS is sent in both cases.
                if ((LastEvent.key.keysym.mod & KMOD_CTRL) != 0) ResetRegistration();
                GenerateAction("ShowFPS", nullptr, ACTION_ANY);
                break;
            case SDLK_F11:
                GenerateAction("ShowJackpotWin", nullptr, ACTION_ANY);
                break;
            default:
                break;
        }
    }
    Poll();
    return 0;
}

// Registers this instance again under the number it already has, then quits. The reset's result is
// not examined.
void TZarbolt::ResetRegistration() {
    const int number = RegisteredInstance()->Number;
    TDBManager* manager = DBManager();
    if (number < 0) {
        // Without a number of its own a reset would register an anonymous row.
        WriteLog(kLogWarning, 0, "No registered instance number: the registration is not reset");
    } else if (manager) {
        // Runs synchronously, so the main loop stands still until the database answers or the time
        // is up. The lambda takes the number by value; the instance and description it fills are
        // dropped.
        manager->ExecuteSync<int>(
            [number](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                TGameDBSrv::Instance instance;
                std::string description;
                return srv->RegisterInstance("BILLBOARD", "", "", -1, -1, "", "", "", "", number, instance,
                                             description);
            },
            -4, kResetTimeoutMs);
    }
    // Reached on every path, also when no reset was made. The delay lets the current key event and
    // loop turn finish before Quit runs.
    AddTimedTask(new TtthMember<TZarbolt, void>(this, &TZarbolt::Quit, 1000, TTimedTaskHandler::EXECUTE_ONCE,
                                                "TZarbolt::Quit,1000"),
                 TASK_NORMAL);
}

// Gives -1 as long as there is no screen to draw.
int TZarbolt::DrawOnce() { return pScreenBillboard ? pScreenBillboard->draw() : -1; }

// pScreenBillboard is a second pointer to a module owned elsewhere. Clearing it here makes the
// null checks in DrawOnce and the key handling hold after the screen is gone.
void TZarbolt::OnModuleDestroyed(TAppModule* module) {
    if (module == pScreenBillboard) pScreenBillboard = nullptr;
    TDBApplication::OnModuleDestroyed(module);
}
