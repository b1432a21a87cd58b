// The display's one money rule: pots cut to whole credits in integers, the
// jackpot digits and the win screens' texts from the same value.

#include "billboard/TMoney.h"

#include <gtest/gtest.h>

#include <string>

#include "common/MyUtilsFormat.h"

namespace {

TMoney Money(int creditToCurrency, int currencyToCredit, int sign = 1, int places = 2, int numerator = 1,
             int denominator = 1) {
    return TMoney(TMoneySettings{creditToCurrency, currencyToCredit, numerator, denominator, places, sign, "EUR"});
}

// Pots where floating-point money lost a cent: 10,000.05, 0.29, 2.30 and
// 1.15 are all just below their value as doubles.
TEST(TMoney, PotsAreCutToWholeCreditsWithoutLosingACent) {
    struct Row {
        int creditToCurrency, currencyToCredit;
        int64_t pot, credits, cents;
    };
    const Row rows[] = {
        // A credit is a cent: every pot is itself.
        {100, 1, 1000005, 1000005, 1000005},
        {100, 1, 29, 29, 29},
        {100, 1, 230, 230, 230},
        {100, 1, 115, 115, 115},
        // A credit is five cents.
        {20, 1, 1000005, 200001, 1000005},
        {20, 1, 29, 5, 25},
        {20, 1, 230, 46, 230},
        {20, 1, 115, 23, 115},
        // A credit is one unit: the cents go.
        {1, 1, 1000005, 10000, 1000000},
        {1, 1, 29, 0, 0},
        {1, 1, 230, 2, 200},
        {1, 1, 115, 1, 100},
        // A credit is a third of a unit: back to the nearest cent (66.67 -> 67).
        {3, 1, 67, 2, 67},
        {3, 1, 34, 1, 33},
        // A credit is ten units.
        {1, 10, 1234, 1, 1000},
        {1, 10, 123456, 123, 123000},
        // No pot read, or no rates: nothing.
        {100, 1, -1, 0, 0},
        {0, 1, 1000005, 0, 0},
        {100, 0, 1000005, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.creditToCurrency) + "/" + std::to_string(r.currencyToCredit) + " pot " +
                     std::to_string(r.pot));
        const TMoney money = Money(r.creditToCurrency, r.currencyToCredit);
        EXPECT_EQ(money.CentsToCredits(r.pot), r.credits);
        EXPECT_EQ(money.WholeCreditCents(r.pot), r.cents);
        EXPECT_EQ(money.JackpotDisplayValue(r.pot), r.cents);
        EXPECT_EQ(money.JackpotDecimalPlaces(), 2);
        // Credit mode shows the credits, without decimals.
        const TMoney credits = Money(r.creditToCurrency, r.currencyToCredit, TMoney::kCredits);
        EXPECT_EQ(credits.JackpotDisplayValue(r.pot), r.credits);
        EXPECT_EQ(credits.JackpotDecimalPlaces(), 0);
    }
}

TEST(TMoney, TheDisplaySettingsScaleTheDigits) {
    struct Row {
        int places, numerator, denominator;
        int64_t value;
    };
    const Row rows[] = {
        {2, 1, 1, 1000005},   {4, 100, 1, 100000500}, {4, 1, 1, 1000005},
        {2, 3, 4, 750003},    {2, 1, 0, 0},  // no denominator: nothing, never a division by zero
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.places) + " places " + std::to_string(r.numerator) + "/" +
                     std::to_string(r.denominator));
        const TMoney money = Money(100, 1, 1, r.places, r.numerator, r.denominator);
        EXPECT_EQ(money.JackpotDisplayValue(1000005), r.value);
        EXPECT_EQ(money.JackpotDecimalPlaces(), r.places);
    }
    // Credit mode ignores numerator and denominator.
    EXPECT_EQ(Money(100, 1, TMoney::kCredits, 4, 3, 0).JackpotDisplayValue(1000005), 1000005);
}

TEST(TMoney, OneTextPerSignMode) {
    const std::string amount = MyUtils::currency2string(10000.05, 2);
    struct Row {
        int sign;
        std::string won, stake, bet;
    };
    const Row rows[] = {
        {TMoney::kSignBefore, "EUR " + amount, "EUR " + amount, "EUR" + amount},
        {TMoney::kSignAfter, amount + " EUR", amount + " EUR", amount + "EUR"},
        {TMoney::kCredits, "1000005 credit", "1000005 Credits", amount},
        {7, amount, amount, amount},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sign);
        const TMoney money = Money(100, 1, r.sign);
        EXPECT_EQ(money.WonText(1000005, "Credit"), r.won);
        EXPECT_EQ(money.StakeText(1000005, "Credits"), r.stake);
        EXPECT_EQ(money.WithCurrency(TMoney::AmountText(1000005), ""), r.bet);
    }
    // The won amount is cut to whole credits first.
    EXPECT_EQ(Money(1, 1, TMoney::kSignAfter).WonText(1000005, "Credit"), MyUtils::currency2string(10000.0, 2) + " EUR");
}

}  // namespace
