// The built-in texts of language 22: the rows the display shows and a few
// that mark the range of the table. The other rows of the installation's
// table are not carried here.

#include <array>

#include "common/TLangMessages.h"

namespace {

constexpr std::array kRomanian = {
    TLangBuiltinRow{0, "Jocul este întrerupt. Vă rugăm să așteptați."},
    TLangBuiltinRow{21, "Pariurile sunt deschise. Plasați pariurile."},
    TLangBuiltinRow{30, "Pariurile s-au închis. Se asteapta numarul castigator..."},
    TLangBuiltinRow{100, "Repornire ruleta."},
    TLangBuiltinRow{624, "Informatii"},
    TLangBuiltinRow{709, "Credit"},
    TLangBuiltinRow{788, "Vă rugăm să chemati operatorul..."},
    TLangBuiltinRow{1011, "Credit"},
    TLangBuiltinRow{1526, "Pariu minim"},
    TLangBuiltinRow{1527, "Pariu maxim"},
    TLangBuiltinRow{1548, "Statisticile se bazează pe ultimele rezultate."},
    TLangBuiltinRow{1549, "Istoric"},
    TLangBuiltinRow{1550, "Roșu"},
    TLangBuiltinRow{1551, "Verde"},
    TLangBuiltinRow{1552, "Negru"},
    TLangBuiltinRow{1553, "Impar"},
    TLangBuiltinRow{1554, "Zero"},
    TLangBuiltinRow{1555, "Par"},
    TLangBuiltinRow{1556, "Statistici"},
    TLangBuiltinRow{1729, "Numere Fierbinti"},
    TLangBuiltinRow{1730, "Numere reci"},
    TLangBuiltinRow{1905, "Miza schimbata"},
};

}  // namespace

std::span<const TLangBuiltinRow> LangBuiltinRomanian() { return kRomanian; }
