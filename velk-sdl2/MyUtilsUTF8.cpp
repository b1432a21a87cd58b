#include "velk-sdl2/MyUtilsUTF8.h"

#include <initializer_list>

namespace MyUtils {
namespace {

// One rule of the pair table: capitals first..last in steps of step, each
// paired with the small letter capital + toSmall.
struct CaseRule {
    char32_t first;
    char32_t last;
    char32_t step;
    int toSmall;
};

constexpr CaseRule kRanges[] = {
    {0x00C0, 0x00D6, 1, 0x20}, {0x00D8, 0x00DE, 1, 0x20}, {0x0178, 0x0178, 1, 0x00FF - 0x0178},
    {0x0100, 0x0136, 2, 1},    {0x0139, 0x0147, 2, 1},    {0x014A, 0x0176, 2, 1},
    {0x01CD, 0x01DB, 2, 1},    {0x01DE, 0x01EE, 2, 1},    {0x0200, 0x021E, 2, 1},
    {0x0222, 0x0232, 2, 1},    {0x0391, 0x03A1, 1, 0x20}, {0x03A3, 0x03AB, 1, 0x20},
    {0x03D8, 0x03EE, 2, 1},
};

// Single capitals whose small letter is the next code point.
constexpr char32_t kSingles[] = {
    0x0179, 0x017B, 0x017D,                                                  // Latin Extended-A
    0x0182, 0x0184, 0x0187, 0x018B, 0x0191, 0x0198, 0x01A0, 0x01A2, 0x01A4,  // Latin Extended-B
    0x01A7, 0x01AC, 0x01AF, 0x01B3, 0x01B5, 0x01B8, 0x01BC,
    0x01F4, 0x01F8, 0x01FA, 0x01FC, 0x01FE,
    0x023B, 0x0241, 0x0248, 0x024A, 0x024C, 0x024E,
    0x03F7, 0x03FA,                                                          // Greek
};

// Every code point of the table is below U+0800: two bytes.
std::string EncodeTwoByte(char32_t cp) {
    return {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
}

struct CaseMaps {
    std::map<std::string, std::string> toUpper;
    std::map<std::string, std::string> toLower;

    CaseMaps() {
        for (const CaseRule& r : kRanges)
            for (char32_t cp = r.first; cp <= r.last; cp += r.step) Add(cp, cp + r.toSmall);
        for (char32_t cp : kSingles) Add(cp, cp + 1);
    }
    void Add(char32_t capital, char32_t small) {
        toUpper[EncodeTwoByte(small)] = EncodeTwoByte(capital);
        toLower[EncodeTwoByte(capital)] = EncodeTwoByte(small);
    }
};

const CaseMaps& Maps() {
    static const CaseMaps maps;
    return maps;
}

// ASCII case as the classic "C" locale has it, independent of the process locale.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Walks Input from position start, appending each character converted: ASCII
// by asciiCase, longer sequences through map, everything else unchanged.
// onlyFirst stops after the first character.
std::string ConvertCase(const std::string& Input, std::size_t start, bool onlyFirst, char (*asciiCase)(char),
                        const std::map<std::string, std::string>& map) {
    std::string result = Input.substr(0, start);
    std::size_t i = start;
    while (i < Input.size()) {
        const char c = Input[i];
        const int n = utf8_strlen(c);
        if (n == 1) {
            result += asciiCase(c);
            ++i;
        } else if (n == 0) {
            result += c;
            ++i;
        } else {
            const std::string seq = Input.substr(i, n);
            auto it = map.find(seq);
            result += it != map.end() ? it->second : seq;
            i += seq.size();
        }
        if (onlyFirst) break;
    }
    return result;
}

}  // namespace

int utf8_strlen(char chr) {
    const auto c = static_cast<unsigned char>(chr);
    if (c < 0x80) return 1;
    if (c < 0xC0) return 0;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    if (c < 0xF8) return 4;
    if (c < 0xFC) return 5;
    if (c < 0xFE) return 6;
    return 0;
}

int GetUTF8CodePoint(const char* u, const char** end) {
    const auto* s = reinterpret_cast<const unsigned char*>(u);
    const int n = utf8_strlen(u[0]);
    auto finish = [&](int advance, int result) {
        if (end) *end = u + advance;
        return result;
    };
    if (n == 0) return finish(1, -1);
    if (n == 1) return finish(1, s[0]);
    for (int k = 1; k < n; ++k)
        if (s[k] == 0) return finish(k, -1);
    const int a = s[0], b1 = s[1] - 0x80;
    switch (n) {
        case 2:
            return finish(2, (a - 0xC0) * 64 + b1);
        case 3:
            if (a == 0xED && (s[1] & 0xA0) == 0xA0) return finish(3, -1);  // UTF-16 surrogate
            return finish(3, ((a - 0xE0) * 64 + b1) * 64 + (s[2] - 0x80));
        case 4:
            return finish(4, (((a - 0xF0) * 64 + b1) * 64 + (s[2] - 0x80)) * 64 + (s[3] - 0x80));
        default:
            return finish(n, -1);
    }
}

std::string ToUppercase(const std::string& Input, bool OnlyFirst) {
    return ConvertCase(Input, 0, OnlyFirst, AsciiUpper, Maps().toUpper);
}

std::string ToLowercase(const std::string& Input, bool SkipFirst) {
    return ConvertCase(Input, SkipFirst && !Input.empty() ? 1 : 0, false, AsciiLower, Maps().toLower);
}

const std::map<std::string, std::string>& ToUpperSpecialCharMap() { return Maps().toUpper; }
const std::map<std::string, std::string>& ToLowerSpecialCharMap() { return Maps().toLower; }

}  // namespace MyUtils
