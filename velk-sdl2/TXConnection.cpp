#include "velk-sdl2/TXConnection.h"

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TLogManager.h"
#include "velk-sdl2/TRepeatedLines.h"
#include "velk-sdl2/logman.h"

// Last: Xlib's macros (None, Status, Bool) would rename our own words.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace velk_sdl2 {

namespace {

// Request numbers from 128 up belong to extensions, named by the server.
constexpr int kFirstExtensionRequest = 128;
// The shared-memory extension's request that puts a picture.
constexpr const char* kShmExtension = "MIT-SHM";
constexpr int kShmPutImage = 3;
using TExtensionNames = std::array<std::string, 256>;

// Xlib's handlers run on the thread that called Xlib, inside that call: they
// may lock what that thread never holds while it calls Xlib. gStateMutex is
// such a lock (nothing calls Xlib while holding it).
std::mutex gStateMutex;
TExtensionNames gExtensionNames;                         // guarded by gStateMutex
TRepeatedLines gRepeats(TXConnection::kRepeatPeriodMs);  // guarded by gStateMutex

// The connections open now (XOpenDisplay and XCloseDisplay keep the list).
std::mutex gDisplaysMutex;
std::vector<Display*> gDisplays;  // guarded by gDisplaysMutex

std::atomic<bool> gLost{false};
std::atomic<bool> gPictureLost{false};
std::atomic<unsigned long> gWindow{0};  // the window's X id; 0 before it exists

// "X_FreePixmap", "X_ShmDetach": Xlib's own names from its error database
// (a local file; no request to the server, as a handler requires).
std::string RequestName(Display* display, int major, int minor) {
    char key[64];
    if (major < kFirstExtensionRequest) {
        std::snprintf(key, sizeof key, "%d", major);
    } else {
        std::lock_guard<std::mutex> lock(gStateMutex);
        const std::string& extension = gExtensionNames[static_cast<std::size_t>(major & 0xFF)];
        if (extension.empty()) return "?";
        std::snprintf(key, sizeof key, "%s.%d", extension.c_str(), minor);
    }
    char name[128] = "";
    XGetErrorDatabaseText(display, "XRequest", key, "", name, sizeof name);
    return name[0] ? name : "?";
}

// The request put the window's picture on the screen, or the error names the
// window itself as gone.
bool PictureRequestFailed(const XErrorEvent& error) {
    if (error.request_code == X_PutImage) return true;
    if ((error.error_code == BadWindow || error.error_code == BadDrawable) && error.resourceid != 0 &&
        error.resourceid == gWindow.load())
        return true;
    if (error.request_code < kFirstExtensionRequest || error.minor_code != kShmPutImage) return false;
    std::lock_guard<std::mutex> lock(gStateMutex);
    return gExtensionNames[error.request_code] == kShmExtension;
}

// A line about the display: to the application's log (file and database),
// or to standard output while there is no log that takes it.
void WriteLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = TLogManager::VFormat(format, args);
    va_end(args);
    TLogManager* manager = logman::pDefInst.load();
    if (manager && manager->WriteLog(LT_ERROR, 0, text) == 0) return;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void WriteCounts(const std::vector<TRepeatedLines::TCount>& counts) {
    for (const TRepeatedLines::TCount& count : counts)
        WriteLine("X error %s again %u times in the last minute; the display goes on", count.Text.c_str(),
                  count.Repeats);
}

int OnProtocolError(Display* display, XErrorEvent* error) {
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    const std::string request = RequestName(display, error->request_code, error->minor_code);
    char detail[400];
    std::snprintf(detail, sizeof detail, "%s on request %s (%d.%d)", text, request.c_str(), error->request_code,
                  error->minor_code);
    if (PictureRequestFailed(*error)) {
        // Once the picture is lost, the teardown meets the same loss again:
        // no line for what the first one said.
        if (gPictureLost.exchange(true)) return 0;
        char line[600];
        std::snprintf(line, sizeof line,
                      "X error %s, resource 0x%lx: the window's picture no longer reaches the screen; the display ends",
                      detail, error->resourceid);
        logman::WriteNow(LT_CRITICAL, line);
        return 0;
    }
    char key[64];
    std::snprintf(key, sizeof key, "%d %d.%d", error->error_code, error->request_code, error->minor_code);
    std::vector<TRepeatedLines::TCount> due;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(gStateMutex);
        const Uint64 now = GetClock().GetTicks();
        due = gRepeats.TakeDue(now);
        first = gRepeats.Note(key, detail, now);
    }
    WriteCounts(due);
    if (first) WriteLine("X error %s, resource 0x%lx; the display goes on", detail, error->resourceid);
    return 0;
}

void OnConnectionLostExit(Display*, void*) {}

// ---- Crash signals while the server is gone ----
// A library that meets the dead connection may use the replies it never got
// (Mesa's GLX does, inside SDL's window creation, through XCB, before Xlib
// saw the loss): that is the lost server's ending, not a crash to report or
// to reboot for. A filter in front of the application's crash handlers ends
// the process with the display's status when the connection is dead, and
// hands every other crash on unchanged. Everything here is
// async-signal-safe: the line is made beforehand, the stamp without locks.

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gCrashPrevious[std::size(kCrashSignals)];  // written once, before the filter
std::atomic<int> gWatchedFd{-1};                            // the first connection's socket
char gLostText[128];                                        // "X server :N went away: ..."

bool ConnectionDead(int fd) {
    pollfd watched{fd, POLLIN | POLLRDHUP, 0};
    return fd >= 0 && poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL));
}

void WriteString(int fd, const char* text) {
    std::size_t length = 0;
    while (text[length]) ++length;
    if (fd >= 0) (void)!::write(fd, text, length);
}

// One critical line in the log file and on the console, from a handler.
void WriteCriticalWithoutLocks(const char* text) {
    char stamp[TLogManager::kStampSize + 1] = {};
    TLogManager::StampWithoutLocks(time(nullptr), stamp);
    for (int fd : {logman::pDefInst.load() ? logman::pDefInst.load()->FileDescriptor() : -1, 1}) {
        WriteString(fd, stamp);
        WriteString(fd, ": CRITICAL: ");
        WriteString(fd, text);
        WriteString(fd, "\n");
    }
}

void CrashFilter(int signum, siginfo_t* info, void*) {
    if (gLost.load() || ConnectionDead(gWatchedFd.load())) {
        // The line the loss would have written, then this way out's own: it
        // lands no kept write.
        if (!gLost.exchange(true)) WriteCriticalWithoutLocks(gLostText);
        WriteCriticalWithoutLocks(TXConnection::kLibraryCrashedText);
        _exit(TXConnection::kDisplayEndedExitStatus);
    }
    // Not the display's: the application's handler takes it, as if this one
    // had never been there. A fault comes again on the return, with its own
    // address; a signal sent is raised again (blocked here, it arrives on the
    // return).
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
        if (kCrashSignals[i] == signum) sigaction(signum, &gCrashPrevious[i], nullptr);
    if (info == nullptr || info->si_code <= 0) raise(signum);
}

// Once, with the first connection: main thread, before other threads call
// Xlib.
void FilterCrashes(Display* display) {
    if (gWatchedFd.load() >= 0) return;
    std::snprintf(gLostText, sizeof gLostText, "X server %s went away: the display ends", DisplayString(display));
    struct sigaction action {};
    action.sa_sigaction = &CrashFilter;
    sigemptyset(&action.sa_mask);
    // On the thread's alternate stack, as the handlers behind it: a stack
    // overflow is a crash to report.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) sigaction(kCrashSignals[i], &action, &gCrashPrevious[i]);
    gWatchedFd = ConnectionNumber(display);
}

// Xlib calls the exit handler after this one. Ours returns, so the call that
// met the loss returns to its caller with the connection marked dead. On a
// connection that XOpenDisplay had not yet handed over, Xlib's own exit
// handler would call exit() under the running threads: the process ends here
// instead, its line written.
int OnConnectionLost(Display* display) {
    if (!gLost.exchange(true)) {
        char line[128];
        std::snprintf(line, sizeof line, "X server %s went away: the display ends", DisplayString(display));
        logman::WriteNow(LT_CRITICAL, line);
        // Xlib waits for an event on a lost connection for ever (SDL's window
        // calls wait for their map and unmap notices): should the thread that
        // met the loss be caught in such a wait, the display still ends.
        static_assert(TXConnection::kLostDeadlineMs == 30000, "the line below says 30 s");
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(TXConnection::kLostDeadlineMs));
            logman::WriteNow(LT_CRITICAL, "The display had not ended 30 s after the loss of its X server: it ends now");
            _exit(TXConnection::kDisplayEndedExitStatus);
        }).detach();
    }
    if (display->exit_handler != &OnConnectionLostExit) _exit(TXConnection::kDisplayEndedExitStatus);
    return 0;
}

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

void SetHandlers() {
    XSetErrorHandler(&OnProtocolError);
    XSetIOErrorHandler(&OnConnectionLost);
}

// The extensions' names, once.
void NameExtensions(Display* display) {
    {
        std::lock_guard<std::mutex> lock(gStateMutex);
        for (const std::string& name : gExtensionNames)
            if (!name.empty()) return;
    }
    TExtensionNames names = ListExtensions(display);
    std::lock_guard<std::mutex> lock(gStateMutex);
    gExtensionNames = std::move(names);
}

}  // namespace

bool TXConnection::Install(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return false;
    gWindow = info.info.x11.window;
    // SDL set a handler of its own when it opened the display, which ends
    // in Xlib's default (exit); SDL's short-lived handlers around single
    // requests put back whatever is set, so they put back these.
    SetHandlers();
    if (!Lost()) NameExtensions(info.info.x11.display);
    return true;
}

bool TXConnection::Lost() { return gLost.load(); }

bool TXConnection::Alive(SDL_Window* window) {
    if (Lost()) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return true;
    XSync(info.info.x11.display, False);
    return !Lost();
}

bool TXConnection::Probe() {
    if (Lost()) return false;
    std::lock_guard<std::mutex> lock(gDisplaysMutex);
    for (Display* display : gDisplays)
        if (!Lost()) XSync(display, False);
    return !Lost();
}

bool TXConnection::PictureLost() { return gPictureLost.load(); }

void TXConnection::Poll() {
    std::vector<TRepeatedLines::TCount> due;
    {
        std::lock_guard<std::mutex> lock(gStateMutex);
        due = gRepeats.TakeDue(GetClock().GetTicks());
    }
    WriteCounts(due);
}

void TXConnection::TEST_SetRepeatPeriod(Uint32 periodMs) {
    std::lock_guard<std::mutex> lock(gStateMutex);
    gRepeats.SetPeriod(periodMs ? periodMs : kRepeatPeriodMs);
}

}  // namespace velk_sdl2

// Every connection of the process is opened and closed here, SDL's included (it calls
// Xlib through the dynamic linker, which finds the program's definition
// before libX11's): the handlers are ours before the connection's first
// request, long before any window, and a loss at any moment of the start
// ends the display the ordinary way.
extern "C" Display* XOpenDisplay(const char* name) {
    using TOpen = Display* (*)(const char*);
    static const TOpen openReal = reinterpret_cast<TOpen>(dlsym(RTLD_NEXT, "XOpenDisplay"));
    velk_sdl2::SetHandlers();
    Display* display = openReal ? openReal(name) : nullptr;
    if (!display) return nullptr;
    XSetIOErrorExitHandler(display, &velk_sdl2::OnConnectionLostExit, nullptr);
    velk_sdl2::FilterCrashes(display);
    std::lock_guard<std::mutex> lock(velk_sdl2::gDisplaysMutex);
    velk_sdl2::gDisplays.push_back(display);
    return display;
}

extern "C" int XCloseDisplay(Display* display) {
    using TClose = int (*)(Display*);
    static const TClose closeReal = reinterpret_cast<TClose>(dlsym(RTLD_NEXT, "XCloseDisplay"));
    {
        std::lock_guard<std::mutex> lock(velk_sdl2::gDisplaysMutex);
        auto& displays = velk_sdl2::gDisplays;
        displays.erase(std::remove(displays.begin(), displays.end(), display), displays.end());
    }
    return closeReal ? closeReal(display) : 0;
}
