// The billboard program. It takes no arguments: the environment and the
// installation database say everything.

#include <cstdio>

#include "billboard/BillboardMain.h"
#include "billboard/TZarbolt.h"

int main() {
    // Line by line also into a file or pipe: a display ended from outside
    // loses none of its last lines.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    RegisterBillboardLayouts();
    auto* app = new TZarbolt();
    velk_sdl2::pApp = app;
    const int code = RunZarbolt(*app);
    if (!DeletesApplicationAfter(code)) return code;
    if (velk_sdl2::pApp.load()) delete app;
    if (code == EXIT_NORMAL) {
        std::puts("========== APP EXITED SUCCESSFULLY ==========");
        std::fflush(stdout);
    }
    return code;
}
