#pragma once
// What the billboard tests share: the application pointed at the test
// database, an installation folder with the edition skins in a temporary
// tree, the start-up environment, and a helper thread that presses keys once
// the application runs.

#include <SDL.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "billboard/BillboardMain.h"
#include "billboard/TZarbolt.h"
#include "common/HashKey.h"
#include "common/TRouletteBaseDBSrv.h"
#include "tests/support/HandOff.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"

namespace billboard_test {

namespace fs = std::filesystem;

class TestRouletteDBSrv : public TRouletteBaseDBSrv {
public:
    TestRouletteDBSrv() { mDBAlias = velk_test::SharedTestDatabase().Path(); }
};

// The application on the test database; a hook may throw from start-up.
class TestZarbolt : public TZarbolt {
public:
    // A database call's bound (10 s) scaled for the build: a process's first
    // start in a sanitizer build on a busy machine can take longer.
    TestZarbolt() {
        SetParam("DB_STATEMENT_LIMIT_MS", std::to_string(velk_test::Scaled(std::chrono::seconds(10)).count()),
                 PARAM_CACHE);
    }
    ~TestZarbolt() override { StopDrawThread(); }

    std::function<void()> OnWheelManager;

protected:
    int InitDatabase() override { return InitDB<TestRouletteDBSrv>(); }
    int InitWheelManager() override {
        if (OnWheelManager) OnWheelManager();
        return TZarbolt::InitWheelManager();
    }
};

// A private tree: $T/a/b is the working folder, so the start script's
// "../../" stays inside $T.
class Installation {
public:
    Installation() {
        char pattern[] = "/tmp/billboard-test-XXXXXX";
        mRoot = mkdtemp(pattern);
        fs::create_directories(Working());
        fs::create_directories(mRoot / "old");
    }
    ~Installation() {
        std::error_code ignored;
        fs::remove_all(mRoot, ignored);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    fs::path Root() const { return mRoot; }
    fs::path Working() const { return mRoot / "a" / "b"; }
    // The edition's BILLBOARD folder with the label font.
    void AddSkin(const std::string& imageDir) {
        const fs::path folder = Working() / imageDir / "BILLBOARD";
        fs::create_directories(folder);
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", folder / "AppFontBold.otf",
                      fs::copy_options::overwrite_existing);
    }
    // Every variable start-up needs, the credentials scrambled as the
    // installation hands them over.
    void SetEnvironment() const {
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        setenv("TERMINAL_PORT", "5999", 1);
        setenv("TERMINAL_SSH_PORT", "22", 1);
        setenv("WORKING_DIR", Working().c_str(), 1);
        setenv("OLD_GAMES_DIR", (mRoot / "old").c_str(), 1);
        setenv("DB_SRV", velk_test::DbServer().c_str(), 1);
        setenv("DB_UNAME", HashKeyEncodeCredential(login.user).c_str(), 1);
        setenv("DB_PASS", HashKeyEncodeCredential(login.password).c_str(), 1);
        setenv("LOG_FILENAME", (mRoot / "billboard.log").c_str(), 1);
        unsetenv("NETWORK_NAME");
    }

private:
    fs::path mRoot;
};

using velk_test::WaitFor;

// Start-up starts every SDL subsystem, as the program does; the program ends
// there, a test program gives them back at its end (register it once).
class SdlSubsystems : public ::testing::Environment {
public:
    void TearDown() override {
        TTF_Quit();
        SDL_Quit();
    }
};

inline void PressKey(velk_sdl2::TApplication& app, SDL_Keycode key, SDL_Keymod modifiers = KMOD_NONE) {
    app.PostSDLKeyboardEvent(true, key, modifiers);
}

// fn's result, run on the draw thread between two frames (where the labels
// and the presented picture are not being changed); fallback after 5 s
// (scaled for the build). A call given up on never runs later, against a
// panel the run has ended (velk_test::CallHandedOff).
template <typename T>
T OnDrawThread(TZarbolt& app, std::function<T()> fn, T fallback) {
    const auto post = [&app](std::function<void()> call) {
        app.DeferToDrawRender([call = std::move(call)](SDL_Renderer*) { call(); }, false);
    };
    return velk_test::CallHandedOff<T>(post, std::move(fn), std::chrono::seconds(5) * velk_test::kBuildSlowdown)
        .value_or(std::move(fallback));
}

// Runs the application to its end; during the run, drive() is called on a
// helper thread once the application runs (or not at all when it never
// does). A start-up that has not ended within the bound is ended as Escape
// would end it: the case fails at once instead of at the test's time limit.
inline int RunDriven(TestZarbolt& app, const std::function<void()>& drive) {
    using velk_sdl2::TApplication;
    std::atomic<bool> returned{false};
    std::thread driver([&] {
        const bool started = WaitFor([&] { return returned || app.status() >= TApplication::APP_RUNNING; },
                                     velk_test::Scaled(std::chrono::seconds(60)));
        if (!started)
            app.terminate(velk_sdl2::DEFAULT, false);
        else if (app.status() == TApplication::APP_RUNNING)
            drive();
    });
    const int code = RunZarbolt(app);
    returned = true;
    driver.join();
    return code;
}

}  // namespace billboard_test
