/*
 * Holds a stake's bet limits and chip values, zero until set. The getters and setters share Entry
 * and Store, which check the bet kind and turn it into a table slot.
 */
#include "dvclient/TRouletteStake.h"

#include <algorithm>

namespace dvclientdrv {
namespace {

// Kinds are checked as ints: an EBetStyle may hold any value cast into it.
bool IsBetKind(int fieldType) { return fieldType >= BET_PLAIN && fieldType <= BET_PHALF; }

// An unknown kind reads as 0, the same as a limit never set.
uint64_t Entry(const std::array<uint64_t, NUM_BET_TYPES>& table, int fieldType) {
    return IsBetKind(fieldType) ? table[fieldType - 1] : 0;
}

// Unknown kinds are dropped silently. Negatives become 0, since a cast -1 would turn into a huge
// limit.
void Store(std::array<uint64_t, NUM_BET_TYPES>& table, int fieldType, int64_t value) {
    if (IsBetKind(fieldType)) table[fieldType - 1] = static_cast<uint64_t>(std::max<int64_t>(0, value));
}

}  // namespace

const std::array<std::string, NUM_BET_TYPES + 1> BetNames = {
    "Unknown (void)", "Straight up",     "Split", "Trio",        "Corner",     "Five numbers",
    "Six numbers",    "Horizontal line", "Third", "Red / Black", "Odd / Even", "Half",
};

// Indexed by the kind itself, unlike the limit tables, which use kind - 1. Factors include the
// stake: 36 is 35 to 1 plus the bet.
const std::array<int, NUM_BET_TYPES + 1> WinMultipliers = {0, 36, 18, 12, 9, 7, 6, 3, 3, 2, 2, 2};

TRouletteStake::TRouletteStake() {
    LimitsTable.fill(0);
    MinimalsTable.fill(0);
    ChipValues.fill(0);
}

uint64_t TRouletteStake::GetMaxBet(EBetStyle fieldType) const { return Entry(LimitsTable, fieldType); }
uint64_t TRouletteStake::GetMinBet(EBetStyle fieldType) const { return Entry(MinimalsTable, fieldType); }
uint64_t TRouletteStake::GetMaxBet(int fieldType) const { return Entry(LimitsTable, fieldType); }
uint64_t TRouletteStake::GetMinBet(int fieldType) const { return Entry(MinimalsTable, fieldType); }
void TRouletteStake::SetMaxBet(EBetStyle fieldType, int64_t maxBet) { Store(LimitsTable, fieldType, maxBet); }
void TRouletteStake::SetMinBet(EBetStyle fieldType, int64_t minBet) { Store(MinimalsTable, fieldType, minBet); }

// One nonzero chip is enough; limits are not looked at.
bool TRouletteStake::IsValid() const {
    return std::any_of(ChipValues.begin(), ChipValues.end(), [](uint64_t chip) { return chip != 0; });
}

}  // namespace dvclientdrv
