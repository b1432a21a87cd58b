/*
 * Converts between cents and credits in whole numbers and builds the texts for stakes and wins.
 * Credit mode decides whether a text shows credits with a caption or money with the currency sign.
 */
#include "billboard/TMoney.h"

#include "common/MyUtilsFormat.h"
#include "velk-sdl2/MyUtilsUTF8.h"

// Multiplies first, then drops fractions: 1259 cents at rates 10 and 1 give 125 credits, where
// dividing first would give 120.
int64_t TMoney::CentsToCredits(int64_t cents) const {
    if (!RatesAvailable() || cents <= 0) return 0;
    // cents / 100 money units, times CreditCurrency / CurrencyCredit credits.
    return cents * mSettings.CreditCurrency / 100 / mSettings.CurrencyCredit;
}

int64_t TMoney::CreditsToCents(int64_t credits) const {
    if (!RatesAvailable() || credits <= 0) return 0;
    const int64_t numerator = credits * mSettings.CurrencyCredit * 100;
    const int64_t denominator = mSettings.CreditCurrency;
    // Rounds to the nearest cent, halves up: 2 credits at CreditCurrency 3 and CurrencyCredit 1
    // are 200/3, so 403/6 gives 67.
    return (2 * numerator + denominator) / (2 * denominator);
}

int64_t TMoney::JackpotDisplayValue(int64_t potCents) const {
    if (CreditMode()) return CentsToCredits(potCents);
    if (!DenominatorAvailable()) return 0;
    return WholeCreditCents(potCents) * mSettings.JDenomStevec / mSettings.JDenomImenovalec;
}

std::string TMoney::AmountText(int64_t cents) {
    return MyUtils::currency2string(static_cast<double>(cents) / 100.0, 2);
}

std::string TMoney::WithCurrency(const std::string& amount, const std::string& separator) const {
    if (mSettings.ShowCurrencySign == kSignBefore) return mSettings.CurrencyString + separator + amount;
    if (mSettings.ShowCurrencySign == kSignAfter) return amount + separator + mSettings.CurrencyString;
    // Any other setting shows the bare amount.
    return amount;
}

std::string TMoney::StakeText(int64_t cents, const std::string& creditCaption) const {
    if (CreditMode()) return std::to_string(CentsToCredits(cents)) + " " + creditCaption;
    return WithCurrency(AmountText(cents), " ");
}

// Unlike StakeText, money goes through WholeCreditCents first and the credit word is put in
// lowercase.
std::string TMoney::WonText(int64_t potCents, const std::string& creditWord) const {
    if (CreditMode()) {
        return std::to_string(CentsToCredits(potCents)) + " " + MyUtils::ToLowercase(creditWord);
    }
    return WithCurrency(AmountText(WholeCreditCents(potCents)), " ");
}
