#pragma once
// What the panel tests and the panel benchmark share: an application on a
// test database with the roulette provider, the QVR placeholder skin files
// the panels load (made by the skin generator), and a followed wheel.

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Generators.h"
#include "common/TRNGManager.h"
#include "tests/billboard/BillboardFixture.h"
#include "tests/common/ServicesTestSupport.h"
#include "tests/common/WheelRows.h"

namespace panel_test {

// Connected with the roulette provider and registered as a billboard; the
// calling thread counts as the draw thread.
class PanelApp : public velk_test::TestDBApp {
public:
    void PrepareRoulette() {
        Prepare<billboard_test::TestRouletteDBSrv>();
        TEST_SetDrawThreadID(SDL_ThreadID());
    }
};

// The QVR files of the three panels under root + "/QVR/OEM_SKIN1/" (SDL_image
// and SDL_ttf initialised by the caller).
inline void MakePanelSkin(const std::string& root) {
    static constexpr std::string_view kPrefixes[] = {
        "BILLBOARD/TextImages/",         "BILLBOARD/Fonts/HelveticaBold34px", "BILLBOARD/Statistics/Pillar",
        "BILLBOARD/Statistics/00_Pillar", "BILLBOARD/Jackpot/WinAnimation/", "Fonts/HelveticaBlack200px",
        "BILLBOARD/_JackpotHistoryS",    "BILLBOARD/AppFontBold"};
    for (const makeskin::Asset& asset : makeskin::Assets()) {
        if (std::string_view(asset.edition) != "QVR") continue;
        for (std::string_view prefix : kPrefixes)
            if (std::string_view(asset.path).starts_with(prefix)) makeskin::Generate(asset, root + "/QVR/OEM_SKIN1");
    }
}

// The wheel of that ID listed (its connection a token that is never used)
// and followed, as the wheel manager chooses it.
inline void FollowWheel(TRNGManager& wheels, const std::string& id) {
    TRNGManager::TEST_SetConnector({[](const char*, int, bool) { return reinterpret_cast<dvclientdrv::ThInst>(1); },
                                    [](dvclientdrv::ThInst) {}});
    wheels.OnRngUpdateData(1, {velk_test::WheelRow(id, "02:00:00:00:27:01", 7027)});
    wheels.SetCurrent(id);
}

}  // namespace panel_test
