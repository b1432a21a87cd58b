#pragma once
// The bet kinds of a roulette table, their shared tables, and the limits of
// one stake as the controller reports them. A plain record, copied by value;
// no locking of its own.

#include <array>
#include <cstdint>
#include <string>

namespace dvclientdrv {

enum EBetStyle {
    BET_NONE = 0,
    BET_PLAIN = 1,
    BET_CAVAL = 2,
    BET_TRASV = 3,
    BET_CARRE = 4,
    BET_FIFTH = 5,
    BET_SIXTH = 6,
    BET_HLINE = 7,
    BET_THIRD = 8,
    BET_COLOR = 9,
    BET_ODEVN = 10,
    BET_PHALF = 11,
};

// The bet kinds without BET_NONE.
constexpr int NUM_BET_TYPES = 11;
constexpr int MAX_BETTING_CHIPS_COUNT = 6;

// Indexed by EBetStyle.
extern const std::array<std::string, NUM_BET_TYPES + 1> BetNames;
extern const std::array<int, NUM_BET_TYPES + 1> WinMultipliers;

struct TRouletteStake {
    TRouletteStake();

    // 0 for BET_NONE or any value outside BET_PLAIN..BET_PHALF, else the entry.
    uint64_t GetMaxBet(EBetStyle fieldType) const;
    uint64_t GetMinBet(EBetStyle fieldType) const;
    uint64_t GetMaxBet(int fieldType) const;
    uint64_t GetMinBet(int fieldType) const;
    // Nothing for a kind outside BET_PLAIN..BET_PHALF; a negative value as 0.
    void SetMaxBet(EBetStyle fieldType, int64_t maxBet);
    void SetMinBet(EBetStyle fieldType, int64_t minBet);
    // At least one chip value is not 0.
    bool IsValid() const;

    // Entry k belongs to bet kind k + 1.
    std::array<uint64_t, NUM_BET_TYPES> LimitsTable;
    std::array<uint64_t, NUM_BET_TYPES> MinimalsTable;
    uint64_t PlayboardLimitMin = 0;
    uint64_t PlayboardLimitMax = 0;
    uint32_t BetsCountMax = 0;
    uint64_t MaxTableWinLimit = 0;
    // 0 for no chip.
    std::array<uint64_t, MAX_BETTING_CHIPS_COUNT> ChipValues;
};

}  // namespace dvclientdrv
