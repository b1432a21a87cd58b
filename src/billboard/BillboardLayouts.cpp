#include "billboard/BillboardMain.h"
#include "billboard/TBillboardPanelTOLVEX.h"
#include "billboard/TScreenBillboard.h"
#include "billboard/TBillboardPanelVRESK2.h"

void RegisterBillboardLayouts() {
    // The edition layouts register here, for example:
    //   TScreenBillboard::RegisterLayout(velk_sdl2::QVR_FLAVOUR, <factory of the QVR layout>);
    // An edition without a line runs with the frame-rate labels only.
    TScreenBillboard::RegisterLayout(velk_sdl2::TOLVEX_FLAVOUR, [](SDL_Renderer* r, int x, int y, int w, int h,
                                                                   const std::string& name) -> TBillboardPanel* {
        return new TBillboardPanelTOLVEX(r, x, y, w, h, name);
    });
    const auto vresk2 = [](SDL_Renderer* r, int x, int y, int w, int h, const std::string& name) -> TBillboardPanel* {
        return new TBillboardPanelVRESK2(r, x, y, w, h, name);
    };
    TScreenBillboard::RegisterLayout(velk_sdl2::VRESK2_FLAVOUR, vresk2);
    TScreenBillboard::RegisterLayout(velk_sdl2::BRENVIK_FLAVOUR, vresk2);
    TScreenBillboard::RegisterLayout(velk_sdl2::FENDAL_FLAVOUR, vresk2);
}
