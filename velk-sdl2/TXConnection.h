#pragma once
// The display's X connection, as seen by its owner (the draw thread): Xlib's
// error handlers for it. Xlib's default handlers end the process with exit()
// from whichever thread met the error, while the other threads still run;
// here an X protocol error is one log line and the display goes on, and a
// lost connection is recorded for the draw thread, which ends the display the
// ordinary way.
//
// Xlib is reached by linking libX11 itself: Debian's SDL2 links the same
// libX11.so.6, so the process has one Xlib whose handlers both share. The
// connection comes from SDL's window-manager info, which also says whether
// the window is on X at all (other video drivers install nothing).
//
// After a lost connection Xlib keeps its display locked for the thread that
// met the loss: only that thread may call Xlib (through SDL) again, which the
// one owner guarantees, and calls that wait for the server's answer (SDL's
// window teardown) never return: the display ends without them.

#include <SDL_video.h>

namespace velk_sdl2 {

class TXConnection {
public:
    TXConnection() = delete;

    // The owner thread, right after the window was made: when the window is
    // on X, installs the handlers and notes the extensions' request numbers
    // for the error lines. False when the window is not on X.
    static bool Install(SDL_Window* window);

    // The X server went away (its line is written once, when it happens).
    // Any thread.
    static bool Lost();

    // The owner thread, during teardown, right before a call that would wait
    // for the server's answer: one round trip, unless the loss is known
    // already; a server gone meets the loss here, through the handler.
    // False once the server went away; true for a window not on X. A
    // stopped server holds this call as it would hold the teardown's.
    static bool Alive(SDL_Window* window);
};

}  // namespace velk_sdl2
