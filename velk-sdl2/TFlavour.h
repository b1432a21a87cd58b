#pragma once
// The edition of the installation the program runs as, chosen once at
// start-up from its name.

#include <string>

namespace velk_sdl2 {

enum TFlavour {
    UNKNOWN_FLAVOUR = 0,
    TOLVEX_FLAVOUR = 1,
    VRESK_FLAVOUR = 2,
    VRESK2_FLAVOUR = 3,
    PRUEL_FLAVOUR = 4,
    YRN_FLAVOUR = 5,
    DALM_FLAVOUR = 6,
    BRENVIK_FLAVOUR = 7,
    QVR_FLAVOUR = 8,
    FENDAL_FLAVOUR = 9,
};

// The edition in use; UNKNOWN_FLAVOUR until SetTerminalFlavour. Written on
// the main thread during the start (a second time when an edition read later
// replaces the first, before the layout is made), read afterwards.
extern TFlavour TerminalFlavour;

// Matches name exactly (case and blanks count) against the edition names,
// stores the result (UNKNOWN_FLAVOUR when none matches) in TerminalFlavour
// and returns it.
int SetTerminalFlavour(const std::string& name);

}  // namespace velk_sdl2
