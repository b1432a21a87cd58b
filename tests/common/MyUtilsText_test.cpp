/*
 * Runs the text helpers over inputs and expected results: numbers as words, leading digits, mail
 * addresses, hex, masked ticket numbers and XML references, plus the reference count of
 * TSwipeData. The tests share no state. Much of what they fix lies at the edge of the input: empty
 * or null text, a buffer that is too small, and what the output holds after a refusal.
 */
#include "common/MyUtilsText.h"

#include <gtest/gtest.h>

#include "common/TSwipeData.h"

namespace {

using namespace MyUtils;

TEST(NumberToText, Words) {
    struct Row {
        const char *in, *want;
    };
    // Digits are named in groups of three, and a group of zeros adds no word, so 1000000 has no
    // thousands. A blank follows the last word too, and the spelling is compared letter for
    // letter.
    for (const auto& r : {
             Row{"0", "ZERO "},
             Row{"1000", "ONE THOUNSAND "},
             Row{"1010", "ONE THOUNSAND TEN "},
             Row{"1100", "ONE THOUNSAND ONE HUNDRED "},
             Row{"100000", "ONE HUNDRED THOUNSAND "},
             Row{"1000000", "ONE MILLION "},
             Row{"007", "SEVEN "},
             Row{"00", ""},
             Row{"45", "FOURTY FIVE "},
             Row{"2019", "TWO THOUNSAND NINETEEN "},
             Row{"1001000", "ONE MILLION ONE THOUNSAND "},
         }) {
        std::string out;
        EXPECT_TRUE(NumberToText(r.in, out)) << r.in;
        EXPECT_EQ(out, r.want) << r.in;
    }
}

TEST(NumberToText, RefusesWhatItCannotName) {
    std::string out = "left over";
    EXPECT_FALSE(NumberToText(std::string(70, '9'), out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(NumberToText("12a", out));
    EXPECT_FALSE(NumberToText("", out));

    std::string largest = "1" + std::string(63, '0');  // 64 digits
    ASSERT_TRUE(NumberToText(largest, out));
    EXPECT_EQ(out, "ONE VIGINTILLION ");
    // 66 digits, 22 groups of three, still have names, while 70 are refused; largest opens the
    // 22nd group with a single digit.
    EXPECT_TRUE(NumberToText(std::string(66, '9'), out));
}

TEST(ValidateNumber, CopiesTheLeadingDigits) {
    std::string digits;
    EXPECT_EQ(ValidateNumber("123abc", digits), 3);
    EXPECT_EQ(digits, "123");
    EXPECT_EQ(ValidateNumber("x1", digits), 0);
    EXPECT_EQ(digits, "");
    EXPECT_EQ(ValidateNumber(std::string(150, '7'), digits), 150) << "long input is no overrun";
}

TEST(IsEmailAddressValid, Table) {
    struct Row {
        const char* address;
        int want;
    };
    // A quoted local part may hold a blank, the domain needs an inner dot and may end in one, but
    // two dots in a row are refused.
    for (const auto& r : {
             Row{"a@b.c", 1},
             Row{"\"a b\"@b.c", 1},
             Row{"x.\"q\"@d.e", 1},
             Row{"a@b.c.", 1},
             Row{"a@b", 0},
             Row{"a.@b.c", 0},
             Row{"@b.c", 0},
             Row{"a@.b.c", 0},
             Row{"a@b..c", 0},
             Row{"a b@c.d", 0},
             Row{"abc", 0},
             Row{"a@", 0},
             Row{"\"unterminated@b.c", 0},
             Row{"\"a\\", 0},
             Row{"a(b@c.d", 0},
             Row{"a@b,c.d", 0},
         })
        EXPECT_EQ(IsEmailAddressValid(r.address), r.want) << r.address;
    EXPECT_EQ(IsEmailAddressValid(nullptr), 0);
}

TEST(HexConversion, RoundTripWithCapacities) {
    unsigned char bytes[8] = {};
    unsigned len = sizeof bytes;
    ASSERT_NE(ASCIIHexToBinHex("0aFf", bytes, &len), nullptr);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);

    unsigned char one[1] = {};
    // len is the capacity going in and the count coming out, so it is set again here; with room
    // for one byte the second is left out.
    len = 1;
    ASCIIHexToBinHex("0aFf", one, &len);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(one[0], 0x0A);

    char text[5];
    len = 2;
    ASSERT_NE(BinHexToASCIIHex(bytes, text, sizeof text, &len), nullptr);
    EXPECT_STREQ(text, "0AFF");
    EXPECT_EQ(len, 4u);

    char small[4];
    len = 2;
    EXPECT_EQ(BinHexToASCIIHex(bytes, small, sizeof small, &len), nullptr) << "no room for the zero byte";
    EXPECT_EQ(ASCIIHexToBinHex(nullptr, bytes, &len), nullptr);
}

TEST(CreateLoggableTicketNumber, MasksAllButTheLastFour) {
    struct Row {
        const char *in, *want;
    };
    // The last four digits stay readable and dashes are not counted; a doubled dash becomes one.
    for (const auto& r : {Row{"1234-5678-9012", "****-****-9012"}, Row{"12345", "*2345"}, Row{"12--34", "12-34"},
                          Row{"123", "123"}, Row{"", ""}})
        EXPECT_EQ(CreateLoggableTicketNumber(r.in), r.want) << r.in;
}

TEST(UnescapeXml, OnePassOverThePredefinedReferences) {
    struct Row {
        const char *in, *want;
    };
    // A second pass would turn "&amp;lt;" into "<"; the result must stay "&lt;".
    for (const auto& r : {Row{"1&lt;2&gt;0", "1<2>0"}, Row{"&amp;amp;", "&amp;"}, Row{"&amp;lt;", "&lt;"},
                          Row{"&quot;&apos;", "\"'"}, Row{"&#65;&unknown;&", "&#65;&unknown;&"}}) {
        std::string s = r.in;
        UnescapeXml(s);
        EXPECT_EQ(s, r.want) << r.in;
    }
}

TEST(TSwipeData, TheCreatorsReferenceIsTheFirst) {
    // Under ASan a leak or a double delete here fails the run.
    auto* swipe = new TSwipeData(1, 2, 3, 4, 5, 6, 7, 8, 9, 1.5, 2.5, 3.5);
    EXPECT_EQ(swipe->StartPos.y, 3);
    EXPECT_DOUBLE_EQ(swipe->Velocity.y, 3.5);
    // The count starts at 1 and goes to 2 here, so only the second decRef brings it to 0.
    swipe->incRef();
    swipe->decRef();
    swipe->decRef();  // deletes
}

}  // namespace
