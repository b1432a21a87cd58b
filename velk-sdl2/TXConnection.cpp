#include "velk-sdl2/TXConnection.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/Logger.h"

// Last: Xlib's macros (None, Status, Bool) would rename our own words.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace velk_sdl2 {

namespace {

// Request numbers from 128 up belong to extensions, named by the server.
constexpr int kFirstExtensionRequest = 128;
using TExtensionNames = std::array<std::string, 256>;

std::mutex gNamesMutex;  // guards gExtensionNames
TExtensionNames gExtensionNames;

std::atomic<bool> gLost{false};

// "X_FreePixmap", "X_ShmDetach": Xlib's own names from its error database
// (a local file; no request to the server, as a handler requires).
std::string RequestName(Display* display, int major, int minor) {
    char key[64];
    if (major < kFirstExtensionRequest) {
        std::snprintf(key, sizeof key, "%d", major);
    } else {
        std::lock_guard<std::mutex> lock(gNamesMutex);
        const std::string& extension = gExtensionNames[static_cast<std::size_t>(major & 0xFF)];
        if (extension.empty()) return "?";
        std::snprintf(key, sizeof key, "%s.%d", extension.c_str(), minor);
    }
    char name[128] = "";
    XGetErrorDatabaseText(display, "XRequest", key, "", name, sizeof name);
    return name[0] ? name : "?";
}

int OnProtocolError(Display* display, XErrorEvent* error) {
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    LOGS_LOG(logs::LogApp, Error, "X error %s on request %s (%d.%d), resource 0x%lx; the display goes on", text,
             RequestName(display, error->request_code, error->minor_code).c_str(), error->request_code,
             error->minor_code, error->resourceid);
    return 0;
}

// Xlib calls the exit handler after this one; both return, so the call that
// met the loss returns to its caller with the connection marked dead.
int OnConnectionLost(Display* display) {
    if (!gLost.exchange(true))
        LOGS_LOG(logs::LogApp, Critical, "X server %s went away: the display ends", DisplayString(display));
    return 0;
}

void OnConnectionLostExit(Display*, void*) {}

// The server's extensions by their request number (round trips: not for a
// handler).
TExtensionNames ListExtensions(Display* display) {
    TExtensionNames names;
    int count = 0;
    char** list = XListExtensions(display, &count);
    for (int i = 0; list && i < count; ++i) {
        int major = 0, firstEvent = 0, firstError = 0;
        if (XQueryExtension(display, list[i], &major, &firstEvent, &firstError) && major >= kFirstExtensionRequest &&
            major < static_cast<int>(names.size()))
            names[static_cast<std::size_t>(major)] = list[i];
    }
    if (list) XFreeExtensionList(list);
    return names;
}

}  // namespace

bool TXConnection::Install(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return false;
    Display* display = info.info.x11.display;
    TExtensionNames names = ListExtensions(display);
    {
        std::lock_guard<std::mutex> lock(gNamesMutex);
        gExtensionNames = std::move(names);
    }
    // SDL set a handler of its own when it opened the display, which ends
    // in Xlib's default (exit); SDL's short-lived handlers around single
    // requests put back whatever is set, so they put back these.
    XSetErrorHandler(&OnProtocolError);
    XSetIOErrorHandler(&OnConnectionLost);
    XSetIOErrorExitHandler(display, &OnConnectionLostExit, nullptr);
    return true;
}

bool TXConnection::Lost() { return gLost.load(); }

bool TXConnection::Alive(SDL_Window* window) {
    if (gLost.load()) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return true;
    XSync(info.info.x11.display, False);
    return !gLost.load();
}

}  // namespace velk_sdl2
