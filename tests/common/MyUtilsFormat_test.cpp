/*
 * Checks number formatting, the itoa family, rounding and the string helpers against expected
 * results. The display forms depend on process-wide state: the separators and the grouping are
 * globals that UpdateLocale turns into the locale used for formatting, so a test sets them first,
 * calls UpdateLocale and then formats. The fixture resets that state before and after each of its
 * tests. The tests outside the fixture do not touch it.
 */
#include "common/MyUtilsFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <thread>

namespace {

using namespace MyUtils;

// Every test here leaves the process locale and separators as it found them.
class Formatting : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        decimal_separator = ',';
        thousand_separator = '.';
        // Copies the three bytes and the terminator; the leading 3 groups digits in threes.
        std::memcpy(thousand_grouping, "\3\0\0", 4);
        user_locale = std::locale::classic();
        std::locale::global(std::locale::classic());
    }
};

TEST_F(Formatting, DisplayFormsBeforeAndAfterUpdateLocale) {
    EXPECT_EQ(int2str(1234567), "1234567");
    EXPECT_EQ(currency2string(-1234.567, 2), "-1234.57");

    UpdateLocale("C");
    struct Row {
        std::string got, want;
    };
    for (const auto& [got, want] : {
             Row{int2str(1234567), "1.234.567"},
             Row{int2str(-1234), "-1.234"},
             Row{double2string(1234567.5), "1.234.567,5"},
             Row{double2string(0.1), "0,1"},
             Row{double2string(2.0), "2"},
             Row{currency2string(1234.5, 2), "1.234,50"},
             Row{currency2string(-1234.567, 2), "-1.234,57"},
         })
        EXPECT_EQ(got, want);
}

TEST_F(Formatting, ConfiguredSeparatorsAndNoGrouping) {
    decimal_separator = '.';
    thousand_separator = ' ';
    UpdateLocale("C");
    EXPECT_EQ(currency2string(1234567.891, 2), "1 234 567.89");

    // Changed separators take effect with the next UpdateLocale.
    thousand_grouping[0] = 0;
    // A leading 0 in the grouping turns it off altogether.
    UpdateLocale("C");
    EXPECT_EQ(int2str(1234567), "1234567");
}

TEST_F(Formatting, MachineFormsIgnoreTheDisplayLocale) {
    UpdateLocale("C");
    EXPECT_EQ(itos(0), "0");
    EXPECT_EQ(itos(-5), "-5");
    EXPECT_EQ(itos(1234567), "1234567");
    EXPECT_EQ(dtos(1234567.891, 2), "1234567.89");
    EXPECT_EQ(dtos(2.5, 3), "2.500");
    EXPECT_STREQ(itoa(1234567, 10), "1234567");
}

TEST_F(Formatting, UnknownLocaleThrowsAndChangesNothing) {
    UpdateLocale("C");
    EXPECT_THROW(UpdateLocale("xx_NOPE.UTF-8"), std::runtime_error);
    // Still grouped, so the failed call left the locale of the first one in place.
    EXPECT_EQ(int2str(1234567), "1.234.567");
}

TEST(Itoa, BasesSignsAndZero) {
    struct Row {
        long val;
        int base;
        const char* want;
    };
    for (const auto& r : {Row{255, 16, "ff"}, Row{-10, 2, "-1010"}, Row{0, 10, "0"}, Row{-255, 16, "-ff"},
                          Row{1073741823, 2, "111111111111111111111111111111"}, Row{7, 17, ""}}) {
        char out[32];
        // The fill makes a missing terminator show up as trailing x characters.
        std::memset(out, 'x', sizeof out);
        itoa(r.val, out, r.base);
        EXPECT_STREQ(out, r.want) << r.val << " base " << r.base;
    }
    char out[32];
    std::memset(out, 'x', sizeof out);
    itoa(255, out, 16);
    // All 32 bytes are written even for two digits, so a caller's buffer must be at least that
    // large.
    for (std::size_t i = 2; i < sizeof out; ++i) EXPECT_EQ(out[i], '\0') << "zero-filled to 32 bytes";
}

TEST(Itoa, MostNegativeLongDoesNotOverflow) {
    // Negating this value as a long would overflow. The 16 hex digits expect a 64-bit long.
    EXPECT_STREQ(itoa(std::numeric_limits<long>::min(), 16), "-8000000000000000");
}

TEST(Itoa, TwoArgumentFormUsesABufferPerThread) {
    const char* mine = itoa(111, 10);
    std::string theirs;
    std::thread([&] {
        const char* p = itoa(222, 10);
        // Copied inside the thread, as the thread's own buffer ends with it.
        theirs = p;
    }).join();
    EXPECT_STREQ(mine, "111");
    EXPECT_EQ(theirs, "222");
}

TEST(Itoa4, BasesUpTo36) {
    // Enough for base 2: 64 digits, a sign and the terminator make 66.
    char out[80];
    EXPECT_STREQ(itoa4(-255, out, 16), "-ff");
    EXPECT_STREQ(itoa4(35, out, 36), "z");
    EXPECT_STREQ(itoa4(0, out, 2), "0");
    EXPECT_STREQ(itoa4(std::numeric_limits<int64_t>::min(), out, 16), "-8000000000000000");
    EXPECT_STREQ(itoa4(5, out, 37), "");
    EXPECT_STREQ(itoa4(5, out, 1), "");
}

TEST(Numbers, RoundHalfUpAndLerp) {
    EXPECT_DOUBLE_EQ(MyUtils::round(2.5, 0), 3.0);
    // Halves go up, not away from zero: -2.5 becomes -2, where the standard round gives -3.
    EXPECT_DOUBLE_EQ(MyUtils::round(-2.5, 0), -2.0);
    EXPECT_DOUBLE_EQ(MyUtils::round(1.2345, 2), 1.23);
    EXPECT_FLOAT_EQ(lerp(10.f, 20.f, 0.25f), 12.5f);
    EXPECT_FLOAT_EQ(lerp(10.f, 20.f, 2.f), 30.f) << "not clamped";
}

TEST(Strings, TrimRemovesBlanksOnly) {
    EXPECT_EQ(trim("  a b  "), "a b");
    EXPECT_EQ(trim("\ta "), "\ta");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
    std::string s = " x ";
    trimString(s);
    EXPECT_EQ(s, "x");
}

TEST(Strings, String2Vector) {
    using V = std::vector<std::string>;
    struct Row {
        const char* phrase;
        const char* delim;
        bool deleteEmpty;
        V want;
    };
    // deleteEmpty drops empty parts between delimiters but keeps the one after the last, so "a,b,"
    // still ends in an empty part. An empty delimiter returns the phrase whole.
    for (const auto& r : {
             Row{"a,,b", ",", false, V{"a", "", "b"}},
             Row{"a,,b", ",", true, V{"a", "b"}},
             Row{"a,b,", ",", false, V{"a", "b", ""}},
             Row{"a,b,", ",", true, V{"a", "b", ""}},
             Row{"", ",", true, V{""}},
             Row{"a::b", "::", false, V{"a", "b"}},
             Row{"abc", "", false, V{"abc"}},
         })
        EXPECT_EQ(string2vector(r.phrase, r.delim, r.deleteEmpty), r.want) << '"' << r.phrase << '"';
}

TEST(Strings, StringReplaceNeverRescansInsertedText) {
    struct Row {
        const char *in, *from, *to, *want;
    };
    // The search must go on behind the inserted text; otherwise replacing "a" by "aa" would never
    // end. An empty search text changes nothing.
    for (const auto& r : {Row{"aaa", "a", "aa", "aaaaaa"}, Row{"a-b-c", "-", "", "abc"},
                          Row{"xyz", "q", "r", "xyz"}, Row{"abc", "", "z", "abc"}}) {
        std::string s = r.in;
        StringReplace(s, r.from, r.to);
        EXPECT_EQ(s, r.want) << r.in;
    }
}

}  // namespace
