// The stake record and the bet tables, without a server.

#include <gtest/gtest.h>

#include "dvclient/TRouletteStake.h"

using namespace dvclientdrv;

// The tables are indexed by the kind itself, with BET_NONE at 0, unlike the limit tables, which
// start at BET_PLAIN.
TEST(RouletteStake, BetTablesFollowTheBetKinds) {
    EXPECT_EQ(BetNames[BET_NONE], "Unknown (void)");
    EXPECT_EQ(BetNames[BET_PLAIN], "Straight up");
    EXPECT_EQ(BetNames[BET_COLOR], "Red / Black");
    EXPECT_EQ(BetNames[BET_PHALF], "Half");
    EXPECT_EQ(WinMultipliers[BET_NONE], 0);
    // 36 matches the usual 35 to 1 payout plus the returned stake.
    EXPECT_EQ(WinMultipliers[BET_PLAIN], 36);
    EXPECT_EQ(WinMultipliers[BET_FIFTH], 7);
    EXPECT_EQ(WinMultipliers[BET_PHALF], 2);
    // Counts kinds 1 to 11 without BET_NONE, so a table indexed by kind needs 12 entries.
    EXPECT_EQ(NUM_BET_TYPES, 11);
    EXPECT_EQ(MAX_BETTING_CHIPS_COUNT, 6);
}

TEST(RouletteStake, LimitsByKindWithEveryKindOutsideTheTableIgnored) {
    TRouletteStake stake;
    // Each kind gets its own values, so a lookup shifted by one entry shows up: kind 7 must give
    // 700 and 7, not 600 and 6.
    for (int kind = BET_PLAIN; kind <= BET_PHALF; ++kind) {
        stake.SetMaxBet(static_cast<EBetStyle>(kind), 100 * kind);
        stake.SetMinBet(static_cast<EBetStyle>(kind), kind);
    }
    // These writes follow the loop so that one straying into a valid entry would replace a limit
    // checked below.
    stake.SetMaxBet(BET_NONE, 500);
    stake.SetMinBet(BET_NONE, 500);
    stake.SetMaxBet(static_cast<EBetStyle>(12), 500);  // cast from an int out of range
    stake.SetMinBet(static_cast<EBetStyle>(-1), 500);
    const struct {
        int kind;
        uint64_t max;
        uint64_t min;
    } cases[] = {{-1, 0, 0}, {0, 0, 0}, {1, 100, 1}, {7, 700, 7}, {11, 1100, 11}, {12, 0, 0}, {1000, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(stake.GetMaxBet(c.kind), c.max) << c.kind;
        EXPECT_EQ(stake.GetMinBet(c.kind), c.min) << c.kind;
        EXPECT_EQ(stake.GetMaxBet(static_cast<EBetStyle>(c.kind)), c.max) << c.kind;
        EXPECT_EQ(stake.GetMinBet(static_cast<EBetStyle>(c.kind)), c.min) << c.kind;
    }
    stake.SetMaxBet(BET_CAVAL, -5);  // a negative limit as 0
    EXPECT_EQ(stake.GetMaxBet(BET_CAVAL), 0u);
    EXPECT_EQ(stake.LimitsTable[0], 100u);  // entry k is kind k + 1
}

TEST(RouletteStake, ANewStakeIsEmptyAndValidWithOneChip) {
    TRouletteStake stake;
    EXPECT_FALSE(stake.IsValid());
    for (std::size_t k = 0; k < NUM_BET_TYPES; ++k) {
        EXPECT_EQ(stake.LimitsTable[k], 0u);
        EXPECT_EQ(stake.MinimalsTable[k], 0u);
    }
    // Index 5 is the highest below MAX_BETTING_CHIPS_COUNT, so IsValid has to look past empty
    // leading slots; the limits are still zero and do not matter to it.
    stake.ChipValues[5] = 10;
    EXPECT_TRUE(stake.IsValid());
    const TRouletteStake copy = stake;  // a plain record
    EXPECT_TRUE(copy.IsValid());
}
