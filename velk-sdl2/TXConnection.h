#pragma once
// The display's X connections, as seen by this program: Xlib's handlers for
// them, from the moment SDL opens them (the program's XOpenDisplay, in
// TXConnection.cpp, stands in for Xlib's and hands each connection over with
// our handlers before its first request). Xlib's default handlers end the
// process with exit() from whichever thread met the error, while the other
// threads still run; here
// - an X protocol error is one log line and the display goes on; the same
//   error again is counted, and written as one line a minute with its count;
// - an error that says the window's picture no longer reaches the screen (the
//   request that puts the picture failed: its shared memory, its GC or the
//   window itself was taken away by another client) ends the display the
//   ordinary way, as a lost server does: SDL gives no way to rebuild a
//   window's framebuffer short of the window, and a new window is a new
//   start, which the supervisor makes;
// - a lost connection is recorded and ends the display the ordinary way (the
//   draw thread sees it), with exit status 1, for the supervisor to restart.
//   A crash signal while the connection is dead (a library using the
//   replies it never got) ends the process with that status too, without
//   the crash report or the reboot: a filter in front of the application's
//   crash handlers, installed with the first connection, hands every other
//   crash on. A process still there kLostDeadlineMs after the loss ends so
//   as well.
// Each of these lines goes to the application's log (file and database); the
// lost server's line reaches the file before the handler returns.
//
// Xlib is reached by linking libX11 itself: Debian's SDL2 links the same
// libX11.so.6, so the process has one Xlib whose handlers both share.
//
// After a lost connection Xlib keeps its display locked for the thread that
// met the loss: only that thread may call Xlib (through SDL) again. Until the
// window exists that may be the main thread; from then on only the draw
// thread touches X. So nothing calls into SDL's video once Lost() says so, and
// calls that wait for the server's answer (SDL's window teardown) are left
// out: the display ends without them.

#include <SDL_stdinc.h>
#include <SDL_video.h>

namespace velk_sdl2 {

class TXConnection {
public:
    TXConnection() = delete;

    // The exit status of a display ended by its X server or its window's
    // picture: a failure, for the supervisor that restarts the display.
    static constexpr int kDisplayEndedExitStatus = 1;
    // Said when a library crashed on the lost connection: the process ends
    // at once, without the ordinary ending (its kept writes not landed).
    static constexpr const char* kLibraryCrashedText =
        "a library crashed after the loss of the X server: the display ends at once, its kept writes not landed";
    // The period of a repeated protocol error's count line.
    static constexpr Uint32 kRepeatPeriodMs = 60000;
    // A display whose X server went away has ended within this, whatever its
    // threads wait for: the process then ends with the status above.
    static constexpr Uint32 kLostDeadlineMs = 30000;

    // The thread that owns X, right after the window was made: notes the
    // window for the picture rule and the extensions' names for the lines,
    // and puts the handlers back over SDL's. False when the window is not on
    // X.
    static bool Install(SDL_Window* window);

    // The X server went away (its line is written once, when it happens).
    // Any thread.
    static bool Lost();
    // The window's picture no longer reaches the screen (its line is written
    // once). Any thread.
    static bool PictureLost();
    // A round trip on every open connection, so that a server that went away
    // unnoticed is noticed here and not inside a call that waits for an
    // event (such a wait never returns on a lost connection). False when the
    // server is lost. The thread about to use X, before the window is made.
    static bool Probe();
    // Either of the two: the display ends. Any thread.
    static bool DisplayEnds() { return Lost() || PictureLost(); }
    // Writes the count lines of the repeated protocol errors that are due.
    // The thread that owns X, once a pass.
    static void Poll();
    // The owner thread, during teardown, right before a call that would wait
    // for the server's answer: one round trip, unless the loss is known
    // already; a server gone meets the loss here, through the handler.
    // False once the server went away; true for a window not on X. A
    // stopped server holds this call as it would hold the teardown's.
    static bool Alive(SDL_Window* window);

    // ---- Test hooks ----
    // The count lines' period (0 restores kRepeatPeriodMs).
    static void TEST_SetRepeatPeriod(Uint32 periodMs);
};

}  // namespace velk_sdl2
