/*
 * Checks case conversion and decoding of UTF-8 text, with much of the weight on malformed bytes.
 * Conversion must copy such bytes through unchanged, while decoding must report -1 and still move
 * forward, so that a loop over a text comes to an end. The pair maps are checked for being exact
 * inverses of each other.
 */
#include "velk-sdl2/MyUtilsUTF8.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using MyUtils::GetUTF8CodePoint;
using MyUtils::ToLowercase;
using MyUtils::ToUppercase;

// The field upper picks the function under test, so one table serves both directions and both
// flags.
struct CaseCase {
    const char* name;
    std::string input;
    bool upper;
    bool flag;  // OnlyFirst for upper, SkipFirst for lower
    std::string expected;
};

TEST(MyUtilsUTF8, CaseMapping) {
    // With OnlyFirst the rest is dropped, so "àbc" gives "À"; with SkipFirst the first character
    // is kept as it is and the rest is converted. Literals such as "\x80" "B" are split because a
    // hex escape would otherwise swallow the B as another digit.
    const CaseCase cases[] = {
        {"latin with diacritics up", "àbç", true, false, "ÀBÇ"},
        {"latin with diacritics down", "ÀBÇ", false, false, "àbç"},
        {"romanian up", "ăâîșț ĂÂÎȘȚ", true, false, "ĂÂÎȘȚ ĂÂÎȘȚ"},
        {"romanian down", "ĂÂÎȘȚ ăâîșț", false, false, "ăâîșț ăâîșț"},
        {"greek", "αβγ σ", true, false, "ΑΒΓ Σ"},
        {"sharp s unchanged", "ß", true, false, "ß"},
        {"final sigma unchanged", "ς", true, false, "ς"},
        {"cyrillic unchanged", "жЖ", true, false, "жЖ"},
        {"euro copied", "a€b", true, false, "A€B"},
        {"dotless i up", "ı", true, false, "İ"},
        {"dotted capital I down", "İ", false, false, "ı"},
        {"ascii i and I pair", "iI", true, false, "II"},
        {"y diaeresis up", "ÿ", true, false, "Ÿ"},
        {"only first", "àbc", true, true, "À"},
        {"skip first", "ÀBC", false, true, "Àbc"},
        {"skip first ascii", "ABC", false, true, "Abc"},
        {"lone continuation byte", "a\x80" "b", true, false, "A\x80" "B"},
        {"truncated lead byte", "ab\xC3", true, false, "AB\xC3"},
        {"truncated 3-byte lead", "a\xE2\x82", true, false, "A\xE2\x82"},
        {"0xFE and 0xFF", "\xFE" "a\xFF", true, false, "\xFE" "A\xFF"},
        {"empty", "", true, false, ""},
        {"empty only first", "", true, true, ""},
        {"empty skip first", "", false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.upper ? ToUppercase(c.input, c.flag) : ToLowercase(c.input, c.flag), c.expected);
    }
}

TEST(MyUtilsUTF8, PairTableHas202TwoByteLettersEachOnce) {
    const auto& up = MyUtils::ToUpperSpecialCharMap();
    const auto& down = MyUtils::ToLowerSpecialCharMap();
    EXPECT_EQ(up.size(), 202u);
    EXPECT_EQ(down.size(), 202u);
    std::set<std::string> letters;
    for (const auto& [small, capital] : up) {
        EXPECT_EQ(small.size(), 2u);
        EXPECT_EQ(capital.size(), 2u);
        // ASSERT ends the test here, since at() below would throw for a missing key.
        ASSERT_TRUE(down.count(capital)) << capital;
        EXPECT_EQ(down.at(capital), small);
        letters.insert(small);
        letters.insert(capital);
    }
    // The set merges duplicates, so 202 + 202 = 404 is reached only if no letter appears twice or
    // in both roles.
    EXPECT_EQ(letters.size(), 404u) << "a letter is both a capital and a small letter";
    // Letters the table must leave alone.
    for (const char* absent : {"ß", "µ", "ĸ", "ſ", "ς", "ά", "Ǆ", "ǅ", "ǆ", "Ɇ", "ɇ"}) {
        EXPECT_FALSE(up.count(absent)) << absent;
        EXPECT_FALSE(down.count(absent)) << absent;
    }
}

TEST(MyUtilsUTF8, CodePoints) {
    // A broken sequence advances over the bytes that belong to it: "\xE2\x82" lacks its third byte
    // and moves 2, stopping at the terminator. An encoded surrogate is consumed whole, 3 bytes,
    // yet gives -1. Empty text gives 0 and moves 1, past the terminator.
    struct {
        const char* text;
        int expected;
        int advance;
    } cases[] = {
        {"A", 0x41, 1},       {"é", 0xE9, 2},          {"€", 0x20AC, 3},         {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xED\xA0\x80", -1, 3}, {"\x80", -1, 1},      {"\xC3", -1, 1},          {"\xE2\x82", -1, 2},
        {"\xF8\x88\x80\x80\x80", -1, 5}, {"\xFF", -1, 1}, {"", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const char* end = nullptr;
        EXPECT_EQ(GetUTF8CodePoint(c.text, &end), c.expected);
        EXPECT_EQ(end - c.text, c.advance);
    }
    EXPECT_EQ(GetUTF8CodePoint("é", nullptr), 0xE9);
}

TEST(MyUtilsUTF8, WalkingATextVisitsEachCharacterAndStopsAtItsEnd) {
    const std::string text = "aé€\x80z\xC3";
    std::vector<int> points;
    // *p must be tested before each call, because decoding at the terminator would step beyond the
    // string. The final lone \xC3 yields -1 and leaves p on the terminator.
    for (const char* p = text.c_str(); *p;) points.push_back(GetUTF8CodePoint(p, &p));
    EXPECT_EQ(points, (std::vector<int>{'a', 0xE9, 0x20AC, -1, 'z', -1}));
}

TEST(MyUtilsUTF8, SequenceLengths) {
    // Both ends of each lead-byte range are listed. 0 marks bytes that cannot start a sequence;
    // lengths 5 and 6 are still reported, although GetUTF8CodePoint gives -1 for the 5-byte form
    // above.
    const std::pair<unsigned char, int> cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2}, {0xDF, 2},
                                                   {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 5}, {0xFB, 5},
                                                   {0xFC, 6}, {0xFD, 6}, {0xFE, 0}, {0xFF, 0}};
    for (auto [byte, length] : cases) EXPECT_EQ(MyUtils::utf8_strlen(static_cast<char>(byte)), length) << int(byte);
}

}  // namespace
