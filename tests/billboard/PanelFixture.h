#pragma once
// What the panel tests share: an application on the test database with the
// roulette provider, a software renderer of the screen's size, the QVR
// placeholder skin files the panels load (made once per test program by the
// skin generator), a followed wheel, a clock moved by hand, and the
// operator's connection for seeding rows.

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Generators.h"
#include "common/MyUtilsFormat.h"
#include "common/TBitmapFont.h"
#include "common/TRNGManager.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/common/ServicesTestSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Operator.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TGuiComponent.h"

namespace panel_test {

constexpr const char* kWheel = "W27";

// Connected with the roulette provider and registered as a billboard.
class PanelApp : public velk_test::TestDBApp {
public:
    void PrepareRoulette() {
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        SetParam("DBServer", velk_test::DbServer(), PARAM_CACHE);
        SetParam("DBUser", HashKey(HashKeyEncodeCredential(login.user), true), PARAM_CACHE);
        SetParam("DBPass", HashKey(HashKeyEncodeCredential(login.password), true), PARAM_CACHE);
        SetParam("MACAddress", "02:00:00:00:00:27", PARAM_CACHE);
        ASSERT_EQ(0, InitDB<billboard_test::TestRouletteDBSrv>());
        ASSERT_GE(RegisterWithDB("BILLBOARD", {"X"}), 0);
        TEST_SetDrawThreadID(SDL_ThreadID());
    }
};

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
        static constexpr std::string_view kPrefixes[] = {
            "BILLBOARD/TextImages/",         "BILLBOARD/Fonts/HelveticaBold34px", "BILLBOARD/Statistics/Pillar",
            "BILLBOARD/Statistics/00_Pillar", "BILLBOARD/Jackpot/WinAnimation/", "Fonts/HelveticaBlack200px",
            "BILLBOARD/_JackpotHistoryS",    "BILLBOARD/AppFontBold"};
        for (const makeskin::Asset& asset : makeskin::Assets()) {
            if (std::string_view(asset.edition) != "QVR") continue;
            for (std::string_view prefix : kPrefixes)
                if (std::string_view(asset.path).starts_with(prefix))
                    makeskin::Generate(asset, sSkinRoot + "/QVR/OEM_SKIN1");
        }
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(sSkinRoot, ignored);
        TTF_Quit();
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
        TRNGManager::TEST_SetConnector({[](const char*, int, bool) { return reinterpret_cast<dvclientdrv::ThInst>(1); },
                                        [](dvclientdrv::ThInst) {}});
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

    // The wheel kWheel followed, as the wheel manager chooses it.
    void FollowWheel() {
        TGameDBSrv::Instance row;
        row.ID = kWheel;
        row.Type = "RNG";
        row.MAC = "02:00:00:00:27:01";
        row.Port = 7027;
        row.Status = "ONLINE";
        row.PhysicalIP = "127.0.0.1";
        row.bValid = true;
        mWheels.OnRngUpdateData(1, {row});
        mWheels.SetCurrent(kWheel);
    }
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
    // Keeps the database worker busy until the returned latch opens (or 10 s
    // passed), so a display read meets a database that does not answer.
    void HoldDatabaseWorker(velk_test::Latch& release) {
        velk_test::Latch started;
        mApp.DBManager()->ExecuteAsync([&](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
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
