/*
 * Turns an edition name into its TFlavour by a linear search through a fixed table and keeps it in
 * a global.
 */
#include "velk-sdl2/TFlavour.h"

#include <array>
#include <utility>

namespace velk_sdl2 {

TFlavour TerminalFlavour = UNKNOWN_FLAVOUR;

int SetTerminalFlavour(const std::string& name) {
    static const std::array<std::pair<const char*, TFlavour>, 9> kNames{{
        {"TOLVEX", TOLVEX_FLAVOUR},
        {"VRESK", VRESK_FLAVOUR},
        {"VRESK2", VRESK2_FLAVOUR},
        {"PRUEL", PRUEL_FLAVOUR},
        {"YRN", YRN_FLAVOUR},
        {"DALM", DALM_FLAVOUR},
        {"BRENVIK", BRENVIK_FLAVOUR},
        {"QVR", QVR_FLAVOUR},
        {"FENDAL", FENDAL_FLAVOUR},
    }};
    // Reset first, so that a name without a match leaves UNKNOWN_FLAVOUR even when an earlier call
    // had found one.
    TerminalFlavour = UNKNOWN_FLAVOUR;
    for (const auto& [text, flavour] : kNames) {
        if (name == text) {
            TerminalFlavour = flavour;
            break;
        }
    }
    return TerminalFlavour;
}

}  // namespace velk_sdl2
