// Log rows: how an entry is cut into marked rows, and what reaches LOG.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TGameDBSrv.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TestDatabase.h"

namespace {

const std::string kCaron = "\xCB\x87";

std::string Words(int count, const std::string& word) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + word + std::to_string(i % 10);
    return text;
}

// Joins rows sent head first back into the text: strips the marks and the
// dashes of cut words.
std::string Rejoin(const std::vector<std::string>& sent) {
    std::string text;
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        std::string row = *it;
        const bool first = it == sent.begin(), last = it + 1 == sent.end();
        if (!first) {
            EXPECT_EQ(0u, row.rfind(kCaron, 0)) << row;
            row.erase(0, kCaron.size());
        }
        if (!last) {
            EXPECT_EQ('^', row.back()) << row;
            row.pop_back();
        }
        text += (first ? "" : " ") + row;
    }
    return text;
}

bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

struct RowCase {
    const char* name;
    std::string message;
    std::vector<std::string> sent;  // in sending order
};

TEST(LogRows, CutsAtBlanksAndMarksTheRows) {
    const std::string w100(100, 'a'), w100b(100, 'b'),
        w300 = std::string(128, 'x') + std::string(128, 'y') + std::string(44, 'z');
    const std::string thirty = Words(30, "abcdefg");  // 30 words of eight letters
    const std::vector<RowCase> cases = {
        {"empty", "", {}},
        {"short, blanks collapsed", "a  b   it's", {"a b it's"}},
        {"only blanks", "     ", {""}},
        {"leading and trailing blank", " lead trail ", {"lead trail "}},
        {"130 bytes", std::string(130, 'q'), {std::string(130, 'q')}},
        {"131 bytes: two rows, the single word cut",
         std::string(131, 'q'),
         {std::string(128, 'q') + "-^", kCaron + "-" + std::string(3, 'q') + "-"}},
        {"thirty words: three rows of ten",
         thirty,
         {thirty.substr(0, 89) + "^", kCaron + thirty.substr(90, 89) + "^", kCaron + thirty.substr(180)}},
        {"two long words: the first gets a dash", w100 + " " + w100b, {w100 + "-^", kCaron + w100b}},
        {"a 300-byte word: three pieces",
         w300,
         {std::string(128, 'x') + "-^", kCaron + "-" + std::string(128, 'y') + "-^",
          kCaron + "-" + std::string(44, 'z') + "-"}},
    };
    for (const RowCase& c : cases) EXPECT_EQ(c.sent, TGameDBSrv::LogRows(c.message)) << c.name;
}

TEST(LogRows, MultibyteWordsAreCutBetweenCharactersAndRejoin) {
    // "é" is two bytes: a 128-byte cut after an odd prefix would split one.
    const std::string word = "x" + [] {
        std::string s;
        for (int i = 0; i < 150; ++i) s += "\xC3\xA9";
        return s;
    }();
    const std::string message = word + " tail " + Words(40, "mot\xE2\x82\xAC");
    const std::vector<std::string> sent = TGameDBSrv::LogRows(message);
    ASSERT_GE(sent.size(), 3u);
    for (const std::string& row : sent) EXPECT_TRUE(ValidUtf8(row)) << row;
    std::string rejoined = Rejoin(sent);
    // The cut word's pieces carry dashes at the cut: "a- -b" joins to "ab".
    for (size_t pos; (pos = rejoined.find("- -")) != std::string::npos;) rejoined.erase(pos, 3);
    EXPECT_EQ(word + "- tail " + Words(40, "mot\xE2\x82\xAC"), rejoined);
}

TEST(LogRows, HugeInputEnds) {
    // Many long words and bytes that are no UTF-8 at all: the loop must end.
    std::string message;
    for (int i = 0; i < 50; ++i) message += std::string(300 + i, static_cast<char>(0x80)) + " ";
    const std::vector<std::string> sent = TGameDBSrv::LogRows(message);
    EXPECT_FALSE(sent.empty());
}

TEST(LogRows, WriteLogStoresTheRowsInSendingOrder) {
    const velk_test::DbLogin login = velk_test::LoadDbLogin();
    TGameDBSrv srv;
    srv.mDBAlias = velk_test::SharedTestDatabase().Path();
    ASSERT_EQ(0, srv.Load(velk_test::DbServer(), velk_test::StoredForm(login.user),
                          velk_test::StoredForm(login.password)));
    srv.CurrentTransaction = std::make_shared<fb::Transaction>(srv.db);
    srv.CurrentTransaction->Start();
    srv.CurrentStatement = std::make_shared<fb::Statement>(srv.db, srv.CurrentTransaction);

    const std::string message = "it's " + Words(60,
                                                "\xC5\xBE"
                                                "abcd\xC3\xA9");
    EXPECT_EQ(0, srv.WriteLog("BILLBOARD_1", 77, 0x10003, message));
    EXPECT_EQ(0, srv.WriteLog("BILLBOARD_1", 78, 3, ""));

    fb::Statement st(srv.db, srv.CurrentTransaction);
    st.Prepare("SELECT LOG_MESSAGE, GAME_ID, LOG_TYPE_ID FROM LOG WHERE CLIENT_IP = ? ORDER BY LOG_ID");
    st.Set(1, "BILLBOARD_1");
    st.Execute();
    std::vector<std::string> stored;
    while (st.Fetch()) {
        stored.push_back(st.GetString(1));
        EXPECT_EQ(77, st.GetInt64(2));
        EXPECT_EQ(0x10003, st.GetInt64(3));
    }
    EXPECT_EQ(TGameDBSrv::LogRows(message), stored);
    EXPECT_EQ(message, Rejoin(stored));
    // The game-log reader joins them, in LOG_ID order, into the one entry
    // they were (at the seams as stored, without the marks).
    std::string joined;
    for (size_t i = 0; i < stored.size(); ++i)
        joined += stored[i].substr(i ? kCaron.size() : 0, stored[i].size() - (i ? kCaron.size() : 0) -
                                                              (i + 1 < stored.size() ? 1 : 0));
    std::vector<TGameDBSrv::GameLogEntry> entries;
    EXPECT_EQ(0, srv.GetLogByGameId("BILLBOARD_1", 77, entries));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(joined, entries[0].second);

    // Bytes the store would refuse are replaced; the row is stored at once.
    const std::string binary = "first line \xFF\xFE\x00\x01 of a \xC3 binary file \xED\xA0\x80";
    EXPECT_EQ(0, srv.WriteLog("BILLBOARD_1", 79, 3, binary));
    st.Prepare("SELECT LOG_MESSAGE FROM LOG WHERE GAME_ID = 79");
    st.Execute();
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(TGameDBSrv::ValidUTF8(binary), st.GetString(1));
}

// A held row keeps the time it was said where the attached database has the
// held rows' procedure; where it has WRITE_LOG alone (a database not yet
// upgraded) the row is written through it, with the time it is written. What
// the database has is read once per attachment: a new one reads it again. A
// database that takes neither statement fails the write: the error reaches
// the task, never a quiet loss.
TEST(LogRows, AHeldRowKeepsItsTimeWhereTheDatabaseHasTheProcedureForIt) {
    const velk_test::DbLogin login = velk_test::LoadDbLogin();
    velk_test::TestDatabase db;
    TGameDBSrv srv;
    srv.mDBAlias = db.Path();
    const auto attach = [&] {
        ASSERT_EQ(0, srv.Load(velk_test::DbServer(), velk_test::StoredForm(login.user),
                              velk_test::StoredForm(login.password)));
        srv.CurrentTransaction = std::make_shared<fb::Transaction>(srv.db);
        srv.CurrentTransaction->Start();
        srv.CurrentStatement = std::make_shared<fb::Statement>(srv.db, srv.CurrentTransaction);
    };
    const auto detach = [&] {
        srv.CurrentStatement.reset();
        srv.CurrentTransaction->Commit();
        srv.CurrentTransaction.reset();
        srv.DBDisconnect();
    };
    // How long before the server's now the row of a game is stamped (s).
    const auto secondsBefore = [&](int64_t game) {
        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Prepare("SELECT DATEDIFF(SECOND FROM LOG_TIME TO CAST('NOW' AS TIMESTAMP)) FROM LOG WHERE GAME_ID = ?");
        st.Set(1, game);
        st.Execute();
        return st.Fetch() ? st.GetInt64(1) : int64_t{-1};
    };
    constexpr int64_t kHeldMs = 3600 * 1000;
    ASSERT_NO_FATAL_FAILURE(attach());
    EXPECT_EQ(0, srv.WriteLog("BILLBOARD_1", 81, 3, "held an hour", kHeldMs));
    EXPECT_NEAR(3600, secondsBefore(81), 60);
    detach();

    db.RunScript("DROP PROCEDURE WRITE_LOG_HELD;");
    ASSERT_NO_FATAL_FAILURE(attach());
    EXPECT_EQ(0, srv.WriteLog("BILLBOARD_1", 82, 3, "held an hour, written now", kHeldMs));
    EXPECT_NEAR(0, secondsBefore(82), 60);
    detach();

    db.RunScript("DROP PROCEDURE WRITE_LOG;");
    ASSERT_NO_FATAL_FAILURE(attach());
    EXPECT_THROW(srv.WriteLog("BILLBOARD_1", 83, 3, "nowhere to go"), fb::SQLException);
    EXPECT_EQ(-1, secondsBefore(83));
    detach();
}

TEST(LogRows, InvalidUtf8IsReplacedBytePerByte) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::pair<std::string, std::string> cases[] = {
        {"plain \xC5\xBE \xF0\x9F\x8E\xB2", "plain \xC5\xBE \xF0\x9F\x8E\xB2"},  // valid, 2 and 4 bytes
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC3", r},                                   // cut short at the end
        {"\xC0\xAF", r + r},                          // overlong
        {"\xE0\x80\xAF", r + r + r},                 // overlong, 3 bytes
        {"\xED\xA0\x80", r + r + r},                 // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},        // above U+10FFFF
        {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(out, TGameDBSrv::ValidUTF8(in)) << in;
}

}  // namespace
