/*
 * Runs the application in two guarded stages, Init and then Run, and turns each way of ending into
 * its own exit code. DeletesApplicationAfter reads that code afterwards to decide whether the
 * application object may still be deleted.
 */
#include "billboard/BillboardMain.h"

#include <cstdio>
#include <exception>

#include "billboard/TZarbolt.h"
#include "guisan/Exception.h"

namespace {

void PrintException(const gcn::Exception& e) {
    std::printf("F:%s, File:%s(ln:%d), Error: %s\n", e.getFunction().c_str(), e.getFilename().c_str(), e.getLine(),
                e.getMessage().c_str());
    // Flushed at once, since redirected output is buffered and the line could be lost if the
    // process ends badly.
    std::fflush(stdout);
}

void PrintMainLine(const char* text) {
    std::puts(text);
    std::fflush(stdout);
}

}  // namespace

int RunZarbolt(TZarbolt& app) {
    try {
        if (app.Init() != 0) return EXIT_INIT_FAILED;
    } catch (const gcn::Exception& e) {
        PrintException(e);
        return EXIT_INIT_GUI_EXCEPTION;
    } catch (...) {
        PrintMainLine("Unhadled exception occoured while loading application");
        return EXIT_INIT_EXCEPTION;
    }
    try {
        app.Run();
    } catch (const gcn::Exception& e) {
        PrintException(e);
        return EXIT_RUN_GUI_EXCEPTION;
    } catch (...) {
        PrintMainLine("Unhadled exception occoured");
        return EXIT_RUN_EXCEPTION;
    }
    return EXIT_NORMAL;
}

// False only when Init threw; an Init that returned an error still allows deletion.
bool DeletesApplicationAfter(int exitCode) {
    return exitCode != EXIT_INIT_GUI_EXCEPTION && exitCode != EXIT_INIT_EXCEPTION;
}
