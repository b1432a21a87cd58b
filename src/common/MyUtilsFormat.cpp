/*
 * Converts numbers to text and offers small rounding and string helpers. The conversions differ in
 * their locale: itos and dtos use the classic one for stable output, int2str and double2string
 * follow the global one, and currency2string uses user_locale. UpdateLocale ties these together by
 * building user_locale from a named base plus the separators object and making it global too;
 * until then user_locale is the classic locale.
 */
#include "common/MyUtilsFormat.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

namespace MyUtils {

char decimal_separator = ',';
char thousand_separator = '.';
// Group sizes counted from the right, ended by a zero; the last size repeats, so 3 splits 1234567
// into 1.234.567.
char thousand_grouping[4] = {3, 0, 0, 0};
std::string baseLocaleName = "C";
std::locale user_locale = std::locale::classic();
myseparators separators;

char myseparators::do_decimal_point() const { return decimal_separator; }
char myseparators::do_thousands_sep() const { return thousand_separator; }
std::string myseparators::do_grouping() const {
    // strnlen stops at the first zero or after four bytes, so a completely filled array needs no
    // terminator.
    return std::string(thousand_grouping, strnlen(thousand_grouping, sizeof thousand_grouping));
}

std::string itos(long val) {
    std::ostringstream ss;
    ss.imbue(std::locale::classic());
    ss << val;
    return ss.str();
}

std::string dtos(double value, int precision) {
    std::ostringstream ss;
    ss.imbue(std::locale::classic());
    ss << std::fixed << std::setprecision(precision) << value;
    return ss.str();
}

// Accepts bases 2 to 16; another base leaves Result all zero, an empty string.
void itoa(long val, char (&Result)[32], int base) {
    if (base < 2 || base > 16) {
        std::memset(Result, 0, sizeof Result);
        return;
    }
    if (val == 0) {
        Result[0] = '0';
        Result[1] = '\0';
        return;
    }
    static constexpr char digits[] = "0123456789abcdef";
    char work[32] = {};
    const bool negative = val < 0;
    // The magnitude in unsigned arithmetic, so the most negative long works too.
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(val) : static_cast<unsigned long>(val);
    // Digits are written from index 30 downwards. Index 31 stays zero as the terminator, and index
    // 0 is kept free for the minus sign.
    int pos = 30;
    while (magnitude != 0 && pos > 0) {
        work[pos--] = digits[magnitude % static_cast<unsigned>(base)];
        magnitude /= static_cast<unsigned>(base);
    }
    if (negative) work[pos--] = '-';
    // pos now lies one before the first character. For -255 in base 16, f, f and the sign take
    // indexes 30, 29 and 28, so the text starts at 28.
    const char* text = work + pos + 1;
    std::memset(Result, 0, sizeof Result);
    std::memcpy(Result, text, std::strlen(text));
}

// The buffer belongs to the thread and is overwritten by its next call, so copy the text if it
// must last.
char* itoa(long val, int base) {
    thread_local char buffer[32];
    itoa(val, buffer, base);
    return buffer;
}

// result must have room for the longest text: 64 binary digits, a sign and the terminator make 66
// characters.
char* itoa4(int64_t value, char* result, int base) {
    if (base < 2 || base > 36) {
        *result = '\0';
        return result;
    }
    // Symmetric table: negative remainders of a negative value index below 35.
    static constexpr char table[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
    char* p = result;
    int64_t rest = value;
    do {
        // value is not negated, so the smallest int64_t works as well. For -31 in base 16 the
        // remainders are -15 and -1, giving f and 1; with the sign and the reversal below this
        // becomes -1f.
        const int64_t before = rest;
        rest /= base;
        *p++ = table[35 + (before - rest * base)];
    } while (rest != 0);
    if (value < 0) *p++ = '-';
    *p = '\0';
    for (char* a = result, *b = p - 1; a < b; ++a, --b) std::swap(*a, *b);
    return result;
}

std::string int2str(int64_t val) {
    std::ostringstream ss;  // the process's global (display) locale
    ss << val;
    return ss.str();
}

std::string double2string(double value) {
    std::ostringstream ss;  // the process's global (display) locale
    ss << std::setprecision(12) << value;
    return ss.str();
}

// After UpdateLocale, with the initial separators, 1234.5 at precision 2 gives 1.234,50.
std::string currency2string(double value, int precision) {
    std::ostringstream ss;
    ss.imbue(user_locale);
    ss << std::fixed << std::setprecision(precision) << value;
    return ss.str();
}

void UpdateLocale(const std::string& baseLocale) {
    baseLocaleName = baseLocale;
    // If this throws, user_locale and the global locale keep their earlier values, while
    // baseLocaleName already holds the new name.
    std::locale base(baseLocale.c_str());  // throws for an unknown name
    std::locale withSeparators(base, &separators);
    user_locale = withSeparators;
    std::locale::global(user_locale);
}

// Halves go up, towards positive infinity: with d = 0, 2.5 gives 3 and -2.5 gives -2.
double round(double n, unsigned d) {
    const double scale = std::pow(10.0, static_cast<double>(d));
    return std::floor(n * scale + 0.5) / scale;
}

// amnt is not limited to 0..1; values outside it continue the line beyond start or end.
float lerp(float start, float end, float amnt) { return start + (end - start) * amnt; }

// Removes blanks only, not tabs or line ends. Text made up of blanks gives an empty string.
std::string trim(std::string str) {
    const auto last = str.find_last_not_of(' ');
    if (last == std::string::npos) return {};
    str.erase(last + 1);
    str.erase(0, str.find_first_not_of(' '));
    return str;
}

void trimString(std::string& str) { str = trim(std::move(str)); }

std::vector<std::string> string2vector(const std::string& phrase, const std::string& delimiter,
                                       bool bDeleteEmptyEntries) {
    std::vector<std::string> pieces;
    if (delimiter.empty()) {
        pieces.push_back(phrase);
        return pieces;
    }
    std::string::size_type start = 0;
    for (auto pos = phrase.find(delimiter); pos != std::string::npos; pos = phrase.find(delimiter, start)) {
        // bDeleteEmptyEntries acts on pieces that end at a delimiter; the piece after the last
        // delimiter is added in either case. An empty phrase thus gives one empty piece.
        if (pos > start || !bDeleteEmptyEntries) pieces.push_back(phrase.substr(start, pos - start));
        start = pos + delimiter.size();
    }
    pieces.push_back(phrase.substr(start));
    return pieces;
}

void StringReplace(std::string& str, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    // The search goes on behind the inserted text, so a replacement that contains from cannot loop
    // forever: a to aa turns ba into baa.
    for (auto pos = str.find(from); pos != std::string::npos; pos = str.find(from, pos + to.size())) {
        str.replace(pos, from.size(), to);
    }
}

}  // namespace MyUtils
