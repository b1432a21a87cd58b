#include "billboard/BillboardMain.h"
#include "billboard/TScreenBillboard.h"

void RegisterBillboardLayouts() {
    // The edition layouts register here, for example:
    //   TScreenBillboard::RegisterLayout(velk_sdl2::QVR_FLAVOUR, <factory of the QVR layout>);
    // An edition without a line runs with the frame-rate labels only.
}
