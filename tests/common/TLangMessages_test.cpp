// The display texts against the local server: languages and texts read from
// the database, the built-in rows of language 22, the fallbacks to English
// and to the caller's default, and the default written back.

#include "common/TLangMessages.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/DbTask.h"
#include "tests/common/ServicesTestSupport.h"
#include "tests/support/TestDatabase.h"
#include "velk-sdl2/TPlatform.h"



namespace {

using velk_test::LangOperator;
using velk_test::TestDBApp;

// Each case sets the languages, texts and settings it needs on a database
// of its own.
class LangMessages : public ::testing::Test {
protected:
    void SetUp() override {
        app.Prepare();
    }
    // The module made as the start-up makes it (Load runs at once).
    TLangMessages* Start() {
        auto* module = new TLangMessages();
        static int loadNow = 1;
        EXPECT_EQ(0, module->Init(&app, "LangMessages1", &loadNow, -1));
        return module;
    }

    velk_test::FreshSharedTestDatabase fresh;
    velk_sdl2::TEST_RecordingPlatform platform;
    TestDBApp app;
    LangOperator op;
};

TEST_F(LangMessages, StoredTextsBuiltinRowsAndFallbacksInTheConfiguredLanguage) {
    op.Language("5", "Below the range", "1");
    op.Language("22", "Romana", "1");
    op.Language("30", "Hidden", "0");
    op.Text("22", "1526", "Pariu minim stocat");  // over the built-in row
    op.Text("22", "2", "not the currency");
    op.Text("22", "3", "not the caption");
    op.Text("22", "1550", "?");  // counts as missing
    op.Text("11", "1831", "Logic door EN");
    op.Text("11", "1549", "Last win EN");
    app.SetParam("BILL_CURRENCY", "RON", PARAM_CACHE);
    app.SetParam("DEF_LANGUAGE", "22", PARAM_GLOBAL);
    TLangMessages* lang = Start();

    EXPECT_EQ(22, lang->CurrentLanguageID);
    for (int id : {5, 30}) EXPECT_EQ(nullptr, lang->GetDescriptor(id)) << id;
    ASSERT_NE(nullptr, lang->GetDescriptor(11));
    ASSERT_NE(nullptr, lang->GetDescriptor(22));

    struct Case {
        int id;
        const char* fallback;
        const char* expected;
    };
    const Case cases[] = {
        {1526, "Min Bet", "Pariu minim stocat"},
        {1527, "Max Bet", "Pariu maxim"},
        {1549, "Last win", "Istoric"},
        {2, "", "RON"},
        {3, "", "Romana"},
        {1831, "Logic door is not opened", "Logic door EN"},
        {1550, "Red", "Red"},
        {1830, "Only editable in RAM CLEAR", "Only editable in RAM CLEAR"},
        {1900, "Don't panic", "Don't panic"},
        {-4, "unused", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, lang->GetMessage2(c.id, c.fallback)) << c.id;
    EXPECT_EQ("RON", lang->GetMessage2(2, "", 11));
    EXPECT_EQ("English", lang->GetMessage2(3, "", 11));
    // Asked again: from memory, nothing more is written.
    EXPECT_EQ("Only editable in RAM CLEAR", lang->GetMessage2(1830, "other default"));
    app.Drain();  // the write-backs are queued behind the lookups

    EXPECT_EQ("1|0|Only editable in RAM CLEAR", op.EnglishRows("1830"));
    EXPECT_EQ("1|0|Don't panic", op.EnglishRows("1900"));
    EXPECT_EQ("1|0|Red", op.EnglishRows("1550"));
    EXPECT_EQ("1|0|Logic door EN", op.EnglishRows("1831"));
    lang->Destroy();
}

TEST_F(LangMessages, DefaultLanguageSettingPicksTheCurrentLanguage) {
    op.Language("22", "Romana", "1");
    TLangMessages* lang = Start();
    struct Case {
        const char* setting;
        int current;
    };
    for (const Case c : {Case{"0", 11}, Case{"", 11}, Case{"abc", 11}, Case{"22", 22}, Case{"5", 5}}) {
        app.SetParam("DEF_LANGUAGE", c.setting, PARAM_GLOBAL);
        ASSERT_EQ(0, lang->Load(nullptr));
        EXPECT_EQ(c.current, lang->CurrentLanguageID) << '"' << c.setting << '"';
    }
    // A language without texts: the caller's default, no English, nothing stored.
    EXPECT_EQ("Max Bet", lang->GetMessage2(1527, "Max Bet"));
    EXPECT_EQ("Min Bet", lang->GetMessage2(1526, "Min Bet"));
    app.Drain();
    EXPECT_EQ("0", op.Value("SELECT COUNT(*) FROM LANG_MESSAGES"));
    lang->Destroy();
}

TEST_F(LangMessages, WithoutVisibleLanguagesOnlyEnglishAndNoBuiltinRows) {
    op.Run("UPDATE LANGUAGES SET VISIBLE = 0");
    TLangMessages* lang = Start();
    ASSERT_NE(nullptr, lang->GetDescriptor(11));
    EXPECT_EQ("English", lang->GetDescriptor(11)->LangDescriptorCaption);
    EXPECT_EQ(nullptr, lang->GetDescriptor(22));
    EXPECT_EQ(-1, lang->InsertRomanian());
    EXPECT_EQ("Min Bet", lang->GetMessage2(1526, "Min Bet", 22));
    lang->Destroy();
}

TEST_F(LangMessages, NextLanguageWrapsInIdOrder) {
    op.Language("22", "Romana", "1");
    op.Language("25", "Third", "1");
    TLangMessages* lang = Start();
    struct Case {
        int current;
        int next;
    };
    for (const Case c : {Case{11, 22}, Case{22, 25}, Case{25, 11}, Case{30, 11}}) {
        lang->CurrentLanguageID = c.current;
        EXPECT_EQ(0, lang->NextLanguage());
        EXPECT_EQ(c.next, lang->CurrentLanguageID) << c.current;
    }
    lang->CurrentLanguageID = -1;
    EXPECT_EQ(-1, lang->NextLanguage());
    EXPECT_EQ("SELECT LANGUAGE", lang->GetLangCaption(22));
    lang->Destroy();
}

TEST(LangMessagesAlone, LoadNeedsTheDatabaseModule) {
    TestDBApp app;
    auto* lang = new TLangMessages();
    static int loadNow = 1;
    EXPECT_EQ(-1, lang->Init(&app, "LangMessages1", &loadNow, -1));
    lang->Destroy();
}

// The rows a task reads go straight to the module; misuse is refused.
TEST(LangRows, RowsOfOneLanguageOnlyAndCallerErrors) {
    velk_test::TestDatabase db;
    TGameDBSrv srv;
    ASSERT_EQ(0, velk_test::OpenTaskOn(srv, db));
    TLangMessages module;
    TLangRowSink* lang = &module;  // what the untyped pointer must carry
    EXPECT_EQ(-1, srv.LoadLangDesc(nullptr));
    EXPECT_THROW(srv.LoadLangMsgs(11, nullptr), int);
    EXPECT_EQ(-1, srv.LoadLangMsgs(11, lang));  // not read: no such language yet
    EXPECT_EQ(0, srv.LoadLangDesc(lang));
    ASSERT_NE(nullptr, module.GetDescriptor(11));

    EXPECT_EQ(0, srv.tmpInsertLangMessage(7, "it's"));
    EXPECT_EQ(0, srv.tmpInsertLangMessage(8, "first"));
    EXPECT_TRUE(srv.SQLExecute("INSERT INTO LANG_MESSAGES VALUES (8, 3, 11, 'second')"));
    EXPECT_TRUE(srv.SQLExecute("INSERT INTO LANG_MESSAGES VALUES (9, 0, 12, 'other language')"));
    EXPECT_EQ(0, srv.LoadLangMsgs(11, lang));
    const auto& texts = module.GetDescriptor(11)->LangMessages;
    ASSERT_EQ(2u, texts.count(7) + texts.count(8));
    EXPECT_EQ("it's", texts.at(7).Message);
    EXPECT_EQ(0, texts.at(7).LangMessageSUB_ID);
    EXPECT_EQ(0u, texts.count(9));
    srv.CurrentStatement.reset();  // a read that cannot run is a failure, not an empty table
    EXPECT_EQ(-2, srv.LoadLangMsgs(11, lang));
    EXPECT_EQ(-1, srv.tmpInsertLangMessage(10, "x"));
    velk_test::RollbackTask(srv);
}

// The built-in rows: ascending ids, valid UTF-8 of the comma-below letters,
// no rows for the currency or the caption.
TEST(LangBuiltinTable, RowsAreOrderedAndWellFormed) {
    int previous = -1;
    for (const TLangBuiltinRow& row : LangBuiltinRomanian()) {
        const std::string text = row.Message;
        EXPECT_LT(previous, row.LangMessageID);
        previous = row.LangMessageID;
        EXPECT_NE(2, row.LangMessageID);
        EXPECT_NE(3, row.LangMessageID);
        EXPECT_GE(text.size(), 2u) << row.LangMessageID;
        EXPECT_LE(text.size(), 112u) << row.LangMessageID;
        EXPECT_EQ(std::string::npos, text.find("\xC5\x9F")) << row.LangMessageID;  // s with cedilla
        EXPECT_EQ(std::string::npos, text.find("\xC5\xA3")) << row.LangMessageID;  // t with cedilla
        for (std::size_t i = 0; i < text.size();) {
            const unsigned char lead = static_cast<unsigned char>(text[i]);
            const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 0;
            ASSERT_NE(0u, length) << row.LangMessageID;
            for (std::size_t k = 1; k < length; ++k)
                ASSERT_EQ(0x80, static_cast<unsigned char>(text.at(i + k)) & 0xC0) << row.LangMessageID;
            i += length;
        }
    }
    EXPECT_EQ(0, LangBuiltinRomanian().front().LangMessageID);
    EXPECT_EQ(1905, LangBuiltinRomanian().back().LangMessageID);
}

}  // namespace
