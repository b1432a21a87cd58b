#pragma once
// The fixture of the panel tests: the shared parts (PanelSupport.h), a
// software renderer of the screen's size, the skin made once per test
// program, a clock moved by hand, and the operator's connection for seeding
// rows.

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/MyUtilsFormat.h"
#include "common/TBitmapFont.h"
#include "tests/billboard/PanelSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Operator.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TGuiComponent.h"

namespace panel_test {

constexpr const char* kWheel = "W27";

class PanelFixture : public ::testing::Test {
protected:
    static constexpr int kScreenW = 1920, kScreenH = 1080;

    // The skin files of the three panels, once for the whole test program.
    static void SetUpTestSuite() {
        IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
        TTF_Init();
        char pattern[] = "/tmp/billboard-panels-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        sSkinRoot = pattern;
        MakePanelSkin(sSkinRoot);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(sSkinRoot, ignored);
        TTF_Quit();
        // Also frees SDL's per-thread error text, which the font generator set.
        SDL_Quit();
    }

    void SetUp() override {
        mSurface = SDL_CreateRGBSurfaceWithFormat(0, kScreenW, kScreenH, 32, SDL_PIXELFORMAT_ARGB8888);
        mRenderer = SDL_CreateSoftwareRenderer(mSurface);
        ASSERT_NE(mRenderer, nullptr);
        SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 0);
        TGuiComponent::TEST_SetRenderer(mRenderer);
        velk_sdl2::TAppGuiModule::SetRendererStatic(mRenderer);
        MyUtils::SetImageDir(sSkinRoot + "/QVR/OEM_SKIN1/");
        MyUtils::UpdateLocale("C");
        TRNGManager::TEST_Reset();
        mApp.PrepareRoulette();
        mApp.InitLog(testing::TempDir() + "billboard-panels.log");
    }
    void TearDown() override {
        TRNGManager::TEST_Reset();
        TRNGManager::TEST_SetConnector({});
        TBitmapFont::CleanupBitmapFonts();
        TGuiComponent::TEST_SetRenderer(nullptr);
        velk_sdl2::TAppGuiModule::SetRendererStatic(nullptr);
        SDL_DestroyRenderer(mRenderer);
        SDL_FreeSurface(mSurface);
    }

    void FollowWheel() { panel_test::FollowWheel(mWheels, kWheel); }
    // The wheel's results, oldest first, in place of any it had.
    void SeedResults(const std::vector<int>& numbers) {
        mDb.Run("DELETE FROM GAMES WHERE RNG_ID = ?", {kWheel});
        std::string block = "EXECUTE BLOCK AS BEGIN ";
        for (int n : numbers)
            block += "INSERT INTO GAMES (GAME_ID, RNG_ID, WIN_NUMBER) VALUES (NEXT VALUE FOR GEN_GAME_ID, '" +
                     std::string(kWheel) + "', " + std::to_string(n) + "); ";
        if (numbers.empty()) block += "EXIT; ";
        mDb.Run(block + "END");
    }
    // Keeps the database worker busy until release opens (or goes, or 10 s
    // passed), so a display read meets a database that does not answer.
    void HoldDatabaseWorker(velk_test::Latch& release) {
        velk_test::Latch started;
        mApp.DBManager()->ExecuteAsync([started = started.Share(), release = release.Share()](
                                           TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
            started.CountDown();
            release.Wait(velk_test::Deadline(10000));
        });
        ASSERT_TRUE(started.Wait(velk_test::Deadline(5000)));
    }

    static inline std::string sSkinRoot;
    SDL_Surface* mSurface = nullptr;
    SDL_Renderer* mRenderer = nullptr;
    FakeClock mClock;
    PanelApp mApp;
    velk_test::Operator mDb;
    TRNGManager mWheels;
};

}  // namespace panel_test
