/*
 * Turns verbosity levels into display names and into bit masks that filters test.
 */
#include "common/LogVerbosity.h"

#include <array>

namespace logs {

const char* ToString(EVerbosity level) {
    static constexpr std::array<const char*, 9> kNames = {"Critical", "Error", "Warning", "Important",  "Info",
                                                          "Normal",   "Debug", "Verbose", "VeryVerbose"};
    const int index = static_cast<int>(level);
    return index >= 0 && index < static_cast<int>(kNames.size()) ? kNames[index] : "";
}

// Without bWhitelist, a set bit lets its level through.
bool LogVerbosityFilter::IsSupressed(EVerbosity level) const {
    const bool bitSet = (Filter & Bit(level)) != 0;
    return bWhitelist ? bitSet : !bitSet;
}

// Fills in the bits below the level's own: a bit of 8 gives 16 - 1 = 15.
int LogVerbosityFilter::MoreSevere_Inclusive(EVerbosity level) {
    return (Bit(level) << 1) - 1;
}

}  // namespace logs
