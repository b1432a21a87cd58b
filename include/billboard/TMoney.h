#pragma once
// Money on the display: the credit/money rates, the jackpot display settings
// and the currency sign mode, with the one rule every layout and the jackpot
// win screen share for turning a pot in cents into what is shown.
//
// A pot is shown rounded down to whole credits (a player can only win whole
// credits), then back in whole cents rounded to the nearest cent. All of it
// is counted in 64-bit integers: through a floating-point money amount a pot
// of 10,000.05 came out as 10,000.04.
//
// A value type: copied freely, no lock, no logging. A rate or a jackpot
// denominator that is not positive makes the conversions give 0
// (RatesAvailable / DenominatorAvailable tell the caller, who warns).

#include <cstdint>
#include <string>
#include <utility>

struct TMoneySettings {
    int CreditCurrency = 0;    // BILL_CREDIT_TO_CURRENCY: credits per money unit
    int CurrencyCredit = 0;    // BILL_CURRENCY_TO_CREDIT: money units per that many credits
    int JDenomStevec = 1;      // J_DISPLAY_DENOMI_STEVEC
    int JDenomImenovalec = 1;  // J_DISPLAY_DENOMI_IMENOVALEC
    int DecimalPlaces = 2;     // J_DISPLAY_DECIMAL_PLACES
    int ShowCurrencySign = 1;  // J_DISPLAY_SHOW_CURRENCY_SIGN: 0 sign before, 1 after, 2 credits, else none
    std::string CurrencyString;  // BILL_CURRENCY
};

class TMoney {
public:
    static constexpr int kSignBefore = 0;
    static constexpr int kSignAfter = 1;
    static constexpr int kCredits = 2;

    TMoney() = default;
    explicit TMoney(TMoneySettings settings) : mSettings(std::move(settings)) {}

    const TMoneySettings& Settings() const { return mSettings; }
    bool RatesAvailable() const { return mSettings.CreditCurrency > 0 && mSettings.CurrencyCredit > 0; }
    bool DenominatorAvailable() const { return mSettings.JDenomImenovalec > 0; }
    bool CreditMode() const { return mSettings.ShowCurrencySign == kCredits; }

    // Whole credits in an amount of cents, rounded down; 0 for a negative
    // amount or without rates.
    int64_t CentsToCredits(int64_t cents) const;
    // The cents of whole credits, rounded to the nearest cent; 0 without rates.
    int64_t CreditsToCents(int64_t credits) const;
    // An amount of cents cut to whole credits, in cents.
    int64_t WholeCreditCents(int64_t cents) const { return CreditsToCents(CentsToCredits(cents)); }

    // The integer a jackpot digit display shows for a pot in cents (-1, no
    // pot read, shows 0): whole credits in credit mode, otherwise the
    // whole-credit cents times J_DISPLAY_DENOMI_STEVEC / _IMENOVALEC
    // (truncating). With JackpotDecimalPlaces it reads as the amount.
    int64_t JackpotDisplayValue(int64_t potCents) const;
    // The decimal places of the digit display: none in credit mode.
    int JackpotDecimalPlaces() const { return CreditMode() ? 0 : mSettings.DecimalPlaces; }

    // An amount of cents as money text with two decimals and the
    // installation's separators ("25.000,00"), without currency.
    static std::string AmountText(int64_t cents);
    // A pot won, as the win screens print it, by the sign mode: "EUR 12,00",
    // "12,00 EUR", "1200 credit" (creditWord as given, in lower case), or the
    // bare amount for any other mode. The pot is cut to whole credits first.
    std::string WonText(int64_t potCents, const std::string& creditWord) const;
    // Money text with the currency placed by the sign mode: separator goes
    // between currency and amount ("" or " ", as the caller's layout has it).
    std::string WithCurrency(const std::string& amount, const std::string& separator) const;
    // A stake such as a jackpot's minimum bet: whole credits and the credit
    // caption (as given) in credit mode, else the amount with its currency
    // (a blank between).
    std::string StakeText(int64_t cents, const std::string& creditCaption) const;

private:
    TMoneySettings mSettings;
};
