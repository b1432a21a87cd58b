/*
 * Checks, converts and rewrites text: numbers in words, email addresses, hex, ticket numbers for
 * logs and XML references. The functions keep no state between calls and mostly work in one pass
 * from left to right. Bad input is reported through the return value (false, 0 or null), not by
 * exceptions of their own.
 */
#include "common/MyUtilsText.h"

#include <array>
#include <cstring>

#include "common/MyUtilsFormat.h"

namespace MyUtils {

namespace {

constexpr std::array<const char*, 10> kUnits = {"",     "ONE",   "TWO",   "THREE", "FOUR",
                                                "FIVE", "SIX",   "SEVEN", "EIGHT", "NINE"};
// Indexed by the units digit that follows a tens digit of 1.
constexpr std::array<const char*, 10> kTeens = {"TEN",     "ELEVEN",  "TWELVE",    "THIRTEEN", "FOURTEEN",
                                                "FIFTEEN", "SIXTEEN", "SEVENTEEN", "EIGHTEEN", "NINETEEN"};
constexpr std::array<const char*, 10> kTens = {"",      "",      "TWENTY",  "THIRTY", "FOURTY",
                                               "FIFTY", "SIXTY", "SEVENTY", "EIGHTY", "NINETY"};
// Index k names the scale 3k + 1 digits from the end (k = 1: "THOUNSAND").
constexpr std::array<const char*, 22> kScales = {
    "",           "THOUNSAND",     "MILLION",         "BILLION",       "TRILLION",       "QUADRILLION",
    "QUINTILLION", "SEXTILLION",   "SEPTILLION",      "OCTILLION",     "NONILLION",      "DECILLION",
    "UNDECILLION", "DUODECILLION", "TREDECILLION",    "QUATTUORDECILLION", "QUINDECILLION", "SEXDECILLION",
    "SEPTENDECILLION", "OCTODECILLION", "NOVEMDECILLION", "VIGINTILLION"};

constexpr const char* kEmailSpecials = "()<>@,;:\\\"[]";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// strchr also matches the terminator of its string, so a zero byte has to be ruled out first.
bool IsEmailSpecial(unsigned char c) { return c != 0 && std::strchr(kEmailSpecials, c) != nullptr; }

// Characters up to the blank or from 127 on are never allowed unquoted.
bool IsEmailControlOrBlank(unsigned char c) { return c <= 32 || c >= 127; }

// Expects a hex digit and does not check for one. Lower case is first moved to upper case: b
// becomes B and gives 11.
int HexNibble(unsigned char c) {
    if (c >= 'a') c = static_cast<unsigned char>(c - 32);
    return c < 'A' ? c - '0' : c - 'A' + 10;
}

}  // namespace

// The number of digits left, modulo 3, tells whether a digit is hundreds, tens or units. 1012
// gives "ONE THOUNSAND TWELVE ", with a blank after the last word too. only_number must not point
// into outputString, which is cleared first.
bool NumberToText(std::string_view only_number, std::string& outputString) {
    outputString.clear();
    const std::size_t n = only_number.size();
    if (n == 0 || n > kMaxNumberToTextDigits) return false;
    for (char c : only_number)
        if (!IsDigit(c)) return false;

    if (only_number == "0") {
        outputString = "ZERO ";
        return true;
    }

    auto add = [&outputString](const char* word) {
        outputString += word;
        outputString += ' ';
    };

    // Keeps a group of zeros from getting a scale word: 1000000 gives ONE MILLION and no
    // THOUNSAND. It starts out false because the first group may be too short to have a hundreds
    // digit.
    bool groupHasDigit = false;
    for (std::size_t i = 0; i < n; ++i) {
        const int digit = only_number[i] - '0';
        switch ((n - i) % 3) {
            case 0:  // hundreds
                groupHasDigit = false;
                if (digit != 0) {
                    add(kUnits[digit]);
                    add("HUNDRED");
                    groupHasDigit = true;
                }
                break;
            case 2:  // tens
                if (digit == 1) {
                    add(kTeens[only_number[++i] - '0']);  // the units digit goes with it
                    groupHasDigit = true;
                } else if (digit != 0) {
                    add(kTens[digit]);
                    groupHasDigit = true;
                }
                break;
            default:  // units
                if (digit != 0) {
                    add(kUnits[digit]);
                    groupHasDigit = true;
                }
                break;
        }
        // Taken after a possible step of i for a teen, so it counts from the units digit: in
        // 12000, left is 4 after TWELVE and the scale index is 1.
        const std::size_t left = n - i;
        // The 22 scale names cover numbers of up to 66 digits, so a higher kMaxNumberToTextDigits
        // would need more of them.
        if (groupHasDigit && left >= 4 && left % 3 == 1) add(kScales[(left - 1) / 3]);
    }
    return true;
}

// Takes the leading digits and returns their count: 12a4 gives 12 and 2. Text that does not start
// with a digit gives an empty string and 0.
int ValidateNumber(std::string_view number, std::string& only_number) {
    std::size_t count = 0;
    while (count < number.size() && IsDigit(number[count])) ++count;
    only_number.assign(number.substr(0, count));
    return static_cast<int>(count);
}

int IsEmailAddressValid(const char* address) {
    if (!address) return 0;
    const auto* const start = reinterpret_cast<const unsigned char*>(address);
    const unsigned char* c = start;

    // Local part, up to the first at sign outside quotes.
    for (; *c; ++c) {
        // A quoted run may open the address or follow a dot or another quote. Elsewhere a quote
        // falls through to the special characters and is refused.
        if (*c == '"' && (c == start || c[-1] == '.' || c[-1] == '"')) {
            for (++c; *c && *c != '"'; ++c) {
                if (*c == '\\') {
                    if (!*++c) return 0;  // the escaped character is the end of the text
                    // The loop's own step then passes the escaped character, so an escaped quote
                    // does not end the run.
                    continue;
                }
                if (*c < 32 || *c >= 127) return 0;
            }
            if (!*c) return 0;  // no closing quote
            ++c;
            if (*c == '@') break;
            // After the closing quote only an at sign or a dot may follow; the continue steps over
            // the dot, where a new quoted run may begin.
            if (*c != '.') return 0;
            continue;
        }
        if (*c == '@') break;
        if (IsEmailControlOrBlank(*c) || IsEmailSpecial(*c)) return 0;
    }
    // Refuses a missing at sign, an empty local part and one that ends in a dot.
    if (*c != '@' || c == start || c[-1] == '.') return 0;

    // Domain.
    const unsigned char* domain = ++c;
    if (!*domain) return 0;
    int dots = 0;
    for (; *c; ++c) {
        if (*c == '.') {
            // A dot may neither start the domain nor follow another dot.
            if (c == domain || c[-1] == '.') return 0;
            ++dots;
        }
        if (IsEmailControlOrBlank(*c) || IsEmailSpecial(*c)) return 0;
    }
    return dots >= 1 ? 1 : 0;
}

// HexLength holds the capacity of pResult on entry and the number of bytes written on return.
// Digits beyond the capacity are left out.
unsigned char* ASCIIHexToBinHex(const char* pString, unsigned char* pResult, unsigned* HexLength) {
    if (!pString || !pResult || !HexLength) return nullptr;
    const std::size_t chars = std::strlen(pString);
    std::size_t bytes = (chars + 1) / 2;
    if (bytes > *HexLength) bytes = *HexLength;
    for (std::size_t k = 0; k < bytes; ++k) {
        const int high = HexNibble(static_cast<unsigned char>(pString[2 * k]));
        // A missing last digit counts as 0, so ABC gives AB C0.
        const int low = 2 * k + 1 < chars ? HexNibble(static_cast<unsigned char>(pString[2 * k + 1])) : 0;
        pResult[k] = static_cast<unsigned char>((high << 4) | (low & 0x0f));
    }
    *HexLength = static_cast<unsigned>(bytes);
    return pResult;
}

// DataLength holds the byte count on entry and the character count, without the terminator, on
// return. It stays unchanged when null is returned.
char* BinHexToASCIIHex(const unsigned char* Data, char* pDestination, std::size_t destCapacity,
                       unsigned* DataLength) {
    if (!Data || !pDestination || !DataLength) return nullptr;
    const std::size_t chars = static_cast<std::size_t>(*DataLength) * 2;
    // Two characters per byte plus the terminator: 3 bytes need a capacity of 7.
    if (destCapacity < chars + 1) return nullptr;
    static constexpr char digits[] = "0123456789ABCDEF";
    for (unsigned k = 0; k < *DataLength; ++k) {
        pDestination[2 * k] = digits[Data[k] >> 4];
        pDestination[2 * k + 1] = digits[Data[k] & 0x0f];
    }
    pDestination[chars] = '\0';
    *DataLength = static_cast<unsigned>(chars);
    return pDestination;
}

// Masks all but the last four characters, not counting dashes, and puts the dashes back:
// 1234-5678-9012 becomes ****-****-9012. With four characters or fewer nothing is masked.
std::string CreateLoggableTicketNumber(const std::string& ticketValidationNumber) {
    std::string compact = ticketValidationNumber;
    StringReplace(compact, "-", "");
    const std::size_t hidden = compact.size() < 4 ? 0 : compact.size() - 4;
    const std::string masked = std::string(hidden, '*') + compact.substr(hidden);

    std::string result;
    std::size_t next = 0;
    bool first = true;
    for (const auto& piece : string2vector(ticketValidationNumber, "-", false)) {
        // An empty piece writes nothing, so a doubled dash comes out single and a trailing one is
        // dropped. A leading dash stays, because first is already false at the next piece.
        if (!piece.empty()) {
            if (!first) result += '-';
            result += masked.substr(next, piece.size());
            next += piece.size();
        }
        first = false;
    }
    return result;
}

// Output is not scanned again, so &amp;lt; becomes &lt; and not a less-than sign. Other references
// are copied unchanged.
void UnescapeXml(std::string& xml) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> kRefs = {
        {{"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}}};
    std::string out;
    out.reserve(xml.size());
    // This view refers to xml itself, so the result is built in out and moved over after the loop.
    const std::string_view in(xml);
    for (std::size_t i = 0; i < in.size();) {
        bool replaced = false;
        if (in[i] == '&') {
            for (const auto& [ref, ch] : kRefs) {
                if (in.substr(i, ref.size()) == ref) {
                    out += ch;
                    i += ref.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += in[i++];
    }
    xml = std::move(out);
}

}  // namespace MyUtils
