#include "billboard/BillboardMain.h"
#include "billboard/TBillboardPanelTOLVEX.h"
#include "billboard/TBillboardPanelQVR.h"
#include "billboard/TScreenBillboard.h"

void RegisterBillboardLayouts() {
    // The edition layouts register here, for example:
    //   TScreenBillboard::RegisterLayout(velk_sdl2::QVR_FLAVOUR, <factory of the QVR layout>);
    // An edition without a line runs with the frame-rate labels only.
    TScreenBillboard::RegisterLayout(velk_sdl2::TOLVEX_FLAVOUR, [](SDL_Renderer* r, int x, int y, int w, int h,
                                                                   const std::string& name) -> TBillboardPanel* {
        return new TBillboardPanelTOLVEX(r, x, y, w, h, name);
    });
    TScreenBillboard::RegisterLayout(velk_sdl2::QVR_FLAVOUR, [](SDL_Renderer* r, int x, int y, int w, int h,
                                                                const std::string& name) -> TBillboardPanel* {
        return new TBillboardPanelQVR(r, x, y, w, h, name);
    });
}
