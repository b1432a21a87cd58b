#pragma once
// Number and text formatting of the framework's MyUtils namespace.
//
// Two families, never to be confused:
//  - machine text (SQL, keys, log numbers, file names): itos, dtos, itoa,
//    itoa4 — always the classic "C" locale, whatever the process locale is;
//  - display text (money, jackpots, counts): int2str, double2string,
//    currency2string — the installation's locale and separators, installed
//    once at start-up by UpdateLocale.
// UpdateLocale replaces the process-global C++ locale, so any other stream that
// builds machine text must be imbued with std::locale::classic().

#include <cstdint>
#include <locale>
#include <string>
#include <vector>

namespace MyUtils {

// Separators of display numbers; written at start-up, then UpdateLocale.
extern char decimal_separator;     // ','
extern char thousand_separator;    // '.'
extern char thousand_grouping[4];  // numpunct grouping string: {3, 0, 0, 0}
extern std::string baseLocaleName;
extern std::locale user_locale;

// numpunct facet reading the three globals above whenever it is asked.
class myseparators : public std::numpunct<char> {
public:
    // refs = 1: locales carrying the one process-wide facet never delete it.
    myseparators() : std::numpunct<char>(1) {}

protected:
    char do_decimal_point() const override;
    char do_thousands_sep() const override;
    std::string do_grouping() const override;
};
extern myseparators separators;

// ---- machine text ("C" locale) ----
std::string itos(long val);
std::string dtos(double value, int precision);
// Writes val in base (2..16, lower-case digits) into Result, zero-filled to 32
// bytes; at most 30 digits. Another base writes the empty text.
void itoa(long val, char (&Result)[32], int base);
// As above into a buffer of the calling thread; valid until that thread's next call.
char* itoa(long val, int base);
// Writes value in base 2..36 into result (room for 65 digits, sign and zero
// byte is always enough) and returns result; another base writes the empty text.
char* itoa4(int64_t value, char* result, int base);

// ---- display text (configured locale) ----
std::string int2str(int64_t val);
std::string double2string(double value);
std::string currency2string(double value, int precision);

// Installs baseLocale with the separators facet as the global locale.
// Throws std::runtime_error for an unknown locale name; nothing changes then.
void UpdateLocale(const std::string& baseLocale);

// ---- numbers ----
// Half-up rounding to d decimals: 2.5 -> 3, -2.5 -> -2.
double round(double n, unsigned d);
float lerp(float start, float end, float amnt);

// ---- strings ----
// Removes leading and trailing blanks (code 32 only; tabs and line breaks stay).
std::string trim(std::string str);
void trimString(std::string& str);
// Pieces between delimiters; the rest after the last delimiter is always kept.
// An empty delimiter gives the whole phrase as one piece.
std::vector<std::string> string2vector(const std::string& phrase, const std::string& delimiter,
                                       bool bDeleteEmptyEntries);
// Replaces every occurrence left to right; inserted text is not searched again.
// An empty from changes nothing.
void StringReplace(std::string& str, const std::string& from, const std::string& to);

}  // namespace MyUtils
