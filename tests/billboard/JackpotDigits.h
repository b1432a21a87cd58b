#pragma once
// What a layout's jackpot digits read as, beside what the jackpot win screen
// prints for the same pot and settings: the two must agree on screen.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "billboard/TJackpotWinPanel.h"
#include "components/TControlCyphers2.h"

namespace jackpot_test {

// The amount a digit display reads as (its target with its decimal places),
// in ten-thousandths: 10.000,05 is 100000500.
inline int64_t DigitsAmount(const TControlCyphers2& digits) {
    int64_t value = digits.GetTargetNumber();
    for (int places = digits.GetDecimalPlaces(); places < 4; ++places) value *= 10;
    return value;
}

// The amount in cents the win screen prints for pot with these rates
// ("10.000,05 EUR" read back with the installation's separators).
inline int64_t WinScreenCents(SDL_Renderer* renderer, int creditToCurrency, int currencyToCredit, int64_t pot) {
    TJackpotWinPanel screen(renderer, 0, 0, 10, 10, "pJackpotWinPanel");
    screen.CreditCurrency = creditToCurrency;
    screen.CurrencyCredit = currencyToCredit;
    screen.ShowCurrencySign = 1;
    screen.CurrencyString = "EUR";
    const std::string text = screen.AmountText({true, pot, "WIN"}, {true, 0, "RUNNING"});
    int64_t cents = 0;
    for (char c : text.substr(0, text.find(' ')))
        if (c >= '0' && c <= '9') cents = cents * 10 + (c - '0');
    return cents;
}

// The settings a check runs with; scale: how many times the printed amount
// is the digits' (1 when the settings agree). Checked as
// DigitsAmount * scale == WinScreenCents * 100.
struct DigitsCase {
    int places, numerator, denominator;
    int64_t scale;
};
// The demo's two decimal places, four places with the matching numerator,
// and four places without it (the digits read a hundredth of the pot).
inline constexpr DigitsCase kDigitsCases[] = {{2, 1, 1, 1}, {4, 100, 1, 1}, {4, 1, 1, 100}};

}  // namespace jackpot_test
