/*
 * Maps editions to the panel class that draws them, by handing TScreenBillboard one factory
 * function per flavour. Three flavours share the VRESK2 panel.
 */
#include "billboard/BillboardMain.h"
#include "billboard/TBillboardPanelQVR.h"
#include "billboard/TBillboardPanelTOLVEX.h"
#include "billboard/TBillboardPanelVRESK2.h"
#include "billboard/TScreenBillboard.h"

namespace {

// Each instantiation is a plain function with the same signature, so different panel classes fit
// one registry. The new panel goes out as a raw pointer, which the caller must take over.
template <class Layout>
TBillboardPanel* MakeLayout(SDL_Renderer* r, int x, int y, int w, int h, const std::string& name) {
    return new Layout(r, x, y, w, h, name);
}

}  // namespace

void RegisterBillboardLayouts() {
    // An edition without a line runs with the frame-rate labels only.
    TScreenBillboard::RegisterLayout(velk_sdl2::TOLVEX_FLAVOUR, MakeLayout<TBillboardPanelTOLVEX>);
    TScreenBillboard::RegisterLayout(velk_sdl2::QVR_FLAVOUR, MakeLayout<TBillboardPanelQVR>);
    TScreenBillboard::RegisterLayout(velk_sdl2::VRESK2_FLAVOUR, MakeLayout<TBillboardPanelVRESK2>);
    TScreenBillboard::RegisterLayout(velk_sdl2::BRENVIK_FLAVOUR, MakeLayout<TBillboardPanelVRESK2>);
    TScreenBillboard::RegisterLayout(velk_sdl2::FENDAL_FLAVOUR, MakeLayout<TBillboardPanelVRESK2>);
}
