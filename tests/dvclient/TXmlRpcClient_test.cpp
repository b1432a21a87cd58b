// Reading reply XML: 64-bit integers in every form the library reads, and
// the forms it would crash on refused before it sees them.

#include <gtest/gtest.h>

#include <string>

#include "dvclient/TXmlRpcClient.h"

using dvclientdrv::TRpcValue;
using dvclientdrv::TXmlRpcClient;

namespace {

std::string Reply(const std::string& value) {
    return "<?xml version=\"1.0\"?><methodResponse><params><param><value><array><data><value><i4>7</i4></value>"
           "<value>" + value + "</value></data></array></value></param></params></methodResponse>";
}

}  // namespace

TEST(XmlRpcReply, SixtyFourBitIntegersAreReadOrTheReplyRefused) {
    struct Case {
        std::string value;
        bool read;
        int64_t expected;
    };
    const Case cases[] = {
        {"<i8>-9223372036854775808</i8>", true, INT64_MIN},
        {"<ex:i8>9223372036854775807</ex:i8>", true, INT64_MAX},
        {"<i8>+42</i8>", true, 42},
        {"<i8\n>-5</i8>", true, -5},
        {"<i8> 42</i8>", false, 0},  // the library's own refusal
        // Forms the library's reading crashed on...
        {"<i8>9223372036854775808</i8>", false, 0},
        {"<i8>12,3</i8>", false, 0},
        {"<i8>5 </i8>", false, 0},
        {"<i8>--5</i8>", false, 0},
        {"<i8>&#49;</i8>", false, 0},
        {"<i8><![CDATA[1]]></i8>", false, 0},
        {"<ex:i8>x</ex:i8>", false, 0},
        // ...and forms the check before it does not read (markup, attributes).
        {"<i8>1<!-- c --></i8>", false, 0},
        {"<i8 a=\">\">1</i8>", false, 0},
    };
    for (const Case& c : cases) {
        TRpcValue result;
        int code = 0;
        std::string text;
        const auto outcome = TXmlRpcClient::parseResponse(Reply(c.value), result, code, text);
        ASSERT_EQ(outcome == TXmlRpcClient::TResult::Ok, c.read) << c.value;
        if (!c.read) {
            EXPECT_FALSE(result.IsValid()) << c.value;
            continue;
        }
        ASSERT_TRUE(result.IsArray()) << c.value;
        ASSERT_EQ(result.AsArray().size(), 2u) << c.value;
        EXPECT_EQ(result.AsArray()[1].AsInt64(), c.expected) << c.value;
    }
    // A reply in UTF-16 is refused whole: the check reads bytes.
    const std::string plain = Reply("<i4>1</i4>");
    std::string wide("\xFF\xFE", 2);
    for (const char c : plain) wide += std::string{c, '\0'};
    TRpcValue result;
    int code = 0;
    std::string text;
    EXPECT_EQ(TXmlRpcClient::parseResponse(wide, result, code, text), TXmlRpcClient::TResult::NoReply);
}
