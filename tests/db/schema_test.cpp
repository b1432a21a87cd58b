// The procedures of db/schema.sql behave as the program relies on.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>

#include "fbclient/Events.h"
#include "fbclient/Exception.h"
#include "fbclient/Statement.h"
#include "tests/support/TestDatabase.h"

namespace {

using velk_test::SharedTestDatabase;
using Value = std::variant<std::nullptr_t, int64_t, std::string>;
using Rows = std::vector<std::vector<std::string>>;

// Runs the schema's stored procedures through plain SQL against a shared test database and
// compares what they return, and the rows they leave, as text. The fixture opens one transaction
// per test; Query and Exec both run in it, so a later call sees the uncommitted rows of an earlier
// one, and TearDown rolls all of it back. The event test has to commit and therefore deletes its
// rows itself. The demo test at the end stands outside the fixture and loads its script into a
// database of its own.
class Schema : public ::testing::Test {
protected:
    void SetUp() override {
        db = SharedTestDatabase().Connect();
        tr = std::make_shared<fb::Transaction>(db);
        tr->Start();
    }
    void TearDown() override {
        // SetUp may have thrown before the transaction existed.
        if (tr && tr->Started()) tr->Rollback();  // every test leaves the database as it found it
    }
    // Every row of a query, each column as text ("<null>" for NULL).
    Rows Query(const std::string& sql, const std::vector<Value>& binds = {}) {
        // The statement joins the test's transaction; in one of its own it would not see rows that
        // earlier calls have not committed.
        fb::Statement st(db, tr);
        st.Prepare(sql);
        // Binds count from 0 and SQL parameters from 1, so binds[0] fills the first question mark.
        for (size_t i = 0; i < binds.size(); ++i) {
            const int p = static_cast<int>(i + 1);
            if (std::holds_alternative<std::nullptr_t>(binds[i])) st.SetNull(p);
            else if (auto* n = std::get_if<int64_t>(&binds[i])) st.Set(p, *n);
            else st.Set(p, std::get<std::string>(binds[i]));
        }
        st.Execute();
        Rows rows;
        while (st.Fetch()) {
            rows.emplace_back();
            // Columns are read from 1 but stored from 0: the seventh column of a SELECT is
            // rows[r][6]. The "<null>" mark keeps NULL apart from an empty string, which some
            // tests rely on.
            for (int c = 1; c <= st.Columns(); ++c) rows.back().push_back(st.IsNull(c) ? "<null>" : st.GetString(c));
        }
        return rows;
    }
    // Goes through Query and drops the rows. A statement the server refuses surfaces as
    // fb::SQLException, which the range checks on GAMES expect.
    void Exec(const std::string& sql, const std::vector<Value>& binds = {}) { Query(sql, binds); }

    fb::DatabasePtr db;
    fb::TransactionPtr tr;
};

// The tests pick columns by position, so the order matters: 0 is the number, 1 the string, 2 the
// caption, 4 the restriction, 5 the limits and 6 the result code.
const char* kGetParam = "SELECT RES_NUM_VALUE, RES_STR_VALUE, RES_PARAM_CAPTION, RES_PARAM_DESCRIPTION, "
                        "RES_RESTRICTION, RES_VALUE_LIMITS, RESULT FROM GET_PARAM(?, ?, ?)";

// The lookup tries the client's own ID, then its group (the ID without its number), then GLOBAL.
// RESULT tells how far it had to go: 0 for the name asked for, 1 for the group, 2 for GLOBAL, -1
// when no row has the parameter.
TEST_F(Schema, GetParamAlwaysGivesOneRowFromTheMostSpecificDomain) {
    // P is stored at all three levels with a different value in each, so the value returned shows
    // which row answered.
    Exec("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, ATTR_CAPTION) VALUES "
         "('BILLBOARD_1', 'P', 'own', 'Own caption')");
    Exec("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES ('BILLBOARD', 'P', 'group')");
    Exec("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES ('GLOBAL', 'P', 'global')");
    Exec("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_NUM_VALUE) VALUES ('GLOBAL', 'N', 42)");
    Exec("INSERT INTO CONFIGURATION_RESTRICTIONS (ATTR_NAME, JURISDICTION_NAME, RESTRICTION, ATTR_VALUE_LIMITS) "
         "VALUES ('P', 'DEFAULT', 2047, '1;5')");
    struct Case {
        std::string client, name;
        std::string value;
        std::string result;
    };
    // WHEEL_2 has neither a row of its own nor one for WHEEL, so it ends at GLOBAL with 2. Asking
    // for BILLBOARD or GLOBAL directly is an exact match and gives 0.
    for (const Case& c : {Case{"BILLBOARD_1", "P", "own", "0"}, Case{"BILLBOARD_2", "P", "group", "1"},
                          Case{"WHEEL_2", "P", "global", "2"}, Case{"BILLBOARD", "P", "group", "0"},
                          Case{"GLOBAL", "P", "global", "0"}, Case{"BILLBOARD_1", "MISSING", "<null>", "-1"},
                          Case{"GLOBAL", "MISSING", "<null>", "-1"}}) {
        const Rows rows = Query(kGetParam, {c.client, c.name, int64_t{0}});
        // A missing parameter also gives one row, with NULL and -1, not an empty result. The
        // assertion stops the test before rows[0] is read from an empty list.
        ASSERT_EQ(1u, rows.size()) << c.client << " " << c.name;
        EXPECT_EQ(c.value, rows[0][1]) << c.client << " " << c.name;
        EXPECT_EQ(c.result, rows[0][6]) << c.client << " " << c.name;
    }
    EXPECT_EQ((std::vector<std::string>{"<null>", "own", "Own caption", "<null>", "2047", "1;5", "0"}),
              Query(kGetParam, {"BILLBOARD_1", "P", int64_t{11}})[0]);
    // N exists only as a number under GLOBAL, so this covers the fallback for the numeric column.
    EXPECT_EQ("42", Query(kGetParam, {"BILLBOARD_3", "N", int64_t{0}})[0][0]);
}

TEST_F(Schema, SetParamUpsertsQueuesARefreshAndPostsAnEvent) {
    // The listener has its own connection and is set up before any write, so that no post can come
    // before it listens.
    auto events = std::make_unique<fb::Events>(SharedTestDatabase().Connect());
    std::vector<std::pair<std::string, int>> fired;
    events->Add("NEW_CMD_BILLBOARD_1", [&](const std::string& n, int c) { fired.emplace_back(n, c); });

    // Seven binds for eight arguments: the literal NULL takes the seventh place, so the last bind,
    // the string value, is the eighth argument.
    const char* set = "SELECT * FROM SET_PARAM(?,?,?,?,?,?,NULL,?)";
    // The first result column is 1 when the call created the parameter and 0, as in the next call,
    // when it changed an existing one.
    EXPECT_EQ((Rows{{"1", "v1", "0", "<null>"}}),
              Query(set, {"BILLBOARD_1", "TESTER", "P", "Cap", nullptr, int64_t{11}, "v1"}));
    EXPECT_EQ((Rows{{"0", "v2", "0", "<null>"}}),
              Query(set, {"BILLBOARD_1", "NOCHANGELOG", "P", nullptr, nullptr, int64_t{11}, "v2"}));
    // The second call passed NULL as caption, yet "Cap" is still there: NULL leaves the stored
    // caption alone. The value and the name of the changer are replaced.
    EXPECT_EQ((Rows{{"v2", "Cap", "NOCHANGELOG"}}),
              Query("SELECT ATTR_STRING_VALUE, ATTR_CAPTION, LAST_CHANGED_BY FROM CONFIGURATION "
                    "WHERE CLIENT_IP = 'BILLBOARD_1' AND ATTR_NAME = 'P'"));
    // Each call queued one command, and its name tells a new parameter from a changed one. The
    // exact match needs a queue that was empty before, so other tests must not leave commands
    // behind.
    EXPECT_EQ((Rows{{"TESTER", "BILLBOARD_1", "NEW_PARAMETER", "P"}, {"NOCHANGELOG", "BILLBOARD_1", "REFRESH_PARAMETER", "P"}}),
              Query("SELECT CMD_FROM, CMD_FOR, CMD_NAME, CMD_PARAM2 FROM COMMAND_QUEUE ORDER BY CMD_ID"));
    // Firebird delivers posted events only when the posting transaction commits, so waiting before
    // this line would never end in an event. TearDown cannot undo these rows any more.
    tr->Commit();

    // Polls up to 2000 times with 10 ms between, about 20 seconds, and leaves as soon as the
    // callback has recorded something.
    for (int i = 0; i < 2000 && fired.empty(); ++i) {
        events->Dispatch();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Both calls posted the same event in one transaction, so one callback arrives with a count of
    // 2, not two callbacks.
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"NEW_CMD_BILLBOARD_1", 2}}), fired);
    // Clean up what was committed.
    tr->Start();
    // The checks above are EXPECTs, so a failed one still gets here and the shared database is
    // emptied for the next test.
    Exec("DELETE FROM CONFIGURATION");
    Exec("DELETE FROM COMMAND_QUEUE");
    tr->Commit();
}

TEST_F(Schema, CommandQueueServesClientGroupAndGlobalAndCountsExecutions) {
    const char* add = "SELECT RES_RESULT FROM CMD_NEW_2(?, ?, ?, ?, ?, ?, ?, NULL)";
    EXPECT_EQ("0", Query(add, {"ADMIN", "BILLBOARD_1", "RESTART", nullptr, nullptr, nullptr, nullptr})[0][0]);
    // The seventh bind is how long the command lives: 60 is still valid when read below, while the
    // -10 of OLD is accepted with 0 but has already expired.
    EXPECT_EQ("0", Query(add, {"ADMIN", "BILLBOARD", "REFRESH_PARAMETER", int64_t{5}, "X", "Y", int64_t{60}})[0][0]);
    EXPECT_EQ("0", Query(add, {"ADMIN", "GLOBAL", "SHUTDOWN", nullptr, nullptr, nullptr, nullptr})[0][0]);
    EXPECT_EQ("0", Query(add, {"ADMIN", "WHEEL_2", "RESTART", nullptr, nullptr, nullptr, nullptr})[0][0]);
    EXPECT_EQ("0", Query(add, {"ADMIN", "BILLBOARD_1", "OLD", nullptr, nullptr, nullptr, int64_t{-10}})[0][0]);
    // A command without a receiver is refused with -1 and not queued.
    EXPECT_EQ("-1", Query(add, {"ADMIN", "", "RESTART", nullptr, nullptr, nullptr, nullptr})[0][0]);

    const char* get = "SELECT RES_CMD_ID, RES_CMD_FROM, RES_CMD_FOR, RES_CMD_NAME, RES_CMD_EXECUTE_COUNT, "
                      "RES_CMD_PARAM1, RES_CMD_PARAM2, RES_CMD_PARAM3 FROM CMD_GET_ALL(?, ?)";
    // The second argument is the last command ID already seen; -1 lies before all of them. Of the
    // five queued commands, the client's own, its group's and the GLOBAL one come back.
    Rows rows = Query(get, {"BILLBOARD_1", int64_t{-1}});
    ASSERT_EQ(3u, rows.size());  // not the wheel's, not the expired one
    // The count is the one from before this read, hence 0; the read itself raises it, which the
    // next query shows.
    EXPECT_EQ((std::vector<std::string>{"BILLBOARD_1", "RESTART", "0"}),
              (std::vector<std::string>{rows[0][2], rows[0][3], rows[0][4]}));
    EXPECT_EQ((std::vector<std::string>{"BILLBOARD", "5", "X", "Y"}),
              (std::vector<std::string>{rows[1][2], rows[1][5], rows[1][6], rows[1][7]}));
    EXPECT_EQ("GLOBAL", rows[2][2]);
    // Read again: the client's own command now counts one execution; newer
    // than the second command only the third comes.
    EXPECT_EQ("1", Query(get, {"BILLBOARD_1", int64_t{-1}})[0][4]);
    EXPECT_EQ(1u, Query(get, {"BILLBOARD_1", std::stoll(rows[1][0])}).size());
}

TEST_F(Schema, HistoryAndStatisticsReadTheNewestResultsOfOneWheel) {
    const char* hist = "SELECT CAST(RES_WIN_NUM AS INTEGER), RES_GAME_ID FROM C_WIN_NUM_HIST2(?, ?)";
    const char* stat = "SELECT RES_RED_PERCENTAGE, RES_BLACK_PERCENTAGE, RES_GREEN_PERCENTAGE, RES_ODD_PERCENTAGE, "
                       "RES_EVEN_PERCENTAGE, RES_ZERO_PERCENTAGE FROM C_WIN_NUM_STAT(?, ?)";
    EXPECT_TRUE(Query(hist, {int64_t{200}, "WHEEL_9"}).empty());
    EXPECT_TRUE(Query(stat, {int64_t{201}, "WHEEL_9"}).empty());

    // Documented fixture insert; WIN_NUMBER NULL is a game without a result.
    const char* insert = "INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (?, ?, ?, ?)";
    // 37 stands for the double zero. Game 14 has no result, so the procedures must pass over it.
    const std::vector<std::pair<int64_t, Value>> games{{10, int64_t{0}}, {11, int64_t{37}}, {12, int64_t{1}},
                                                       {13, int64_t{2}}, {14, nullptr},     {15, int64_t{3}}};
    for (const auto& [id, number] : games) Exec(insert, {id, "WHEEL_9", int64_t{40}, number});
    // Another wheel's game, with the highest ID, would come first in the history if the wheel were
    // not filtered.
    Exec(insert, {int64_t{16}, "WHEEL_8", int64_t{40}, int64_t{5}});

    // Newest first, and the limit counts results, not games: 15, 13 and 12 come back because 14 is
    // skipped.
    EXPECT_EQ((Rows{{"3", "15"}, {"2", "13"}, {"1", "12"}}), Query(hist, {int64_t{3}, "WHEEL_9"}));
    EXPECT_EQ(5u, Query(hist, {int64_t{200}, "WHEEL_9"}).size());
    EXPECT_TRUE(Query(hist, {int64_t{0}, "WHEEL_9"}).empty());
    // 0, 00, 1 (red, odd), 2 (black, even), 3 (red, odd)
    EXPECT_EQ((Rows{{"40", "20", "40", "40", "20", "40"}}), Query(stat, {int64_t{201}, "WHEEL_9"}));
    // One more than the largest signed 32-bit number; the next line tries 38, one past the highest
    // result. A failed statement undoes only itself in Firebird, so the transaction stays usable.
    EXPECT_THROW(Exec(insert, {int64_t{2147483648}, "WHEEL_9", int64_t{0}, int64_t{1}}), fb::SQLException);
    EXPECT_THROW(Exec(insert, {int64_t{20}, "WHEEL_9", int64_t{0}, int64_t{38}}), fb::SQLException);
}

TEST_F(Schema, GamesOpenAndSaveTheirState) {
    const Rows opened = Query("SELECT RES_GAME_ID, RESULT FROM SRV_OPEN_GAME(?)", {"WHEEL_7"});
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ("0", opened[0][1]);
    const int64_t id = std::stoll(opened[0][0]);
    const char* save = "SELECT RESULT FROM SRV_SAVE_STATE(?, ?, ?)";
    EXPECT_EQ("0", Query(save, {id, int64_t{31}, int64_t{-1}})[0][0]);
    EXPECT_EQ("0", Query(save, {id, int64_t{40}, int64_t{17}})[0][0]);
    EXPECT_EQ("0", Query(save, {id, int64_t{-3}, int64_t{-1}})[0][0]);  // the step's sign is kept
    EXPECT_EQ("-2", Query(save, {id, int64_t{40}, int64_t{38}})[0][0]);
    EXPECT_EQ("-1", Query(save, {id + 1000, int64_t{40}, int64_t{1}})[0][0]);
    // The last accepted save set the step to -3, and its -1 for the number left the stored 17 in
    // place. The refused save with 38 changed nothing, or the step would be 40.
    EXPECT_EQ((Rows{{"-3", "17"}}), Query("SELECT GAME_STEP, WIN_NUMBER FROM GAMES WHERE GAME_ID = ?", {id}));
    EXPECT_EQ((Rows{{"<null>", "-1"}}), Query("SELECT RES_GAME_ID, RESULT FROM SRV_OPEN_GAME(?)", {""}));
}

TEST_F(Schema, InstancesRegisterInOneNumberSpace) {
    const char* reg = "SELECT RES_INSTANCE_ID, RES_INSTANCE_TYPE, RES_INSTANCE_TYPE_INDEX, RES_RESULT, RES_CAPTION "
                      "FROM INSTANCE_REGISTER(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // Gives back the instance ID and the result code: 0 for a new registration, 1 for an address
    // already known, 2 when a number was forced.
    auto Register = [&](const std::string& type, Value mac, Value force) {
        const Rows rows = Query(reg, {type, mac, "127.0.0.1", int64_t{6666}, nullptr, nullptr, nullptr, nullptr,
                                      "REMOTE_CONTROL;", force});
        EXPECT_EQ(1u, rows.size());
        return std::make_pair(rows[0][0], rows[0][3]);
    };
    using R = std::pair<std::string, std::string>;
    EXPECT_EQ(R("BILLBOARD_1", "0"), Register("BILLBOARD", "AA", nullptr));
    // The number counts across types, so the first wheel is 2 and the next billboard 3.
    EXPECT_EQ(R("WHEEL_2", "0"), Register("WHEEL", "BB", nullptr));
    EXPECT_EQ(R("BILLBOARD_1", "1"), Register("BILLBOARD", "AA", nullptr));  // found again
    EXPECT_EQ(R("BILLBOARD_3", "0"), Register("BILLBOARD", "CC", nullptr));
    // FORGET: the number goes to a placeholder; the display then gets a new one.
    EXPECT_EQ(R("PLATFORM_1", "2"), Register("PLATFORM", nullptr, int64_t{1}));
    EXPECT_EQ(R("BILLBOARD_4", "0"), Register("BILLBOARD", "AA", nullptr));
    // Registration reset: the number stays with the type, free for the next one.
    EXPECT_EQ(R("BILLBOARD_4", "2"), Register("BILLBOARD", nullptr, int64_t{4}));
    // DD takes over the freed number 4; a fresh number would have been 5, which the next
    // registration gets.
    EXPECT_EQ(R("BILLBOARD_4", "0"), Register("BILLBOARD", "DD", nullptr));
    EXPECT_EQ(R("VOID_5", "0"), Register("", "EE", nullptr));

    EXPECT_EQ((Rows{{"0"}}), Query("SELECT RES_RESULT FROM INSTANCE_UPDATE_STATUS(?, ?, ?, ?)",
                                  {"BILLBOARD_4", "BILLBOARD", "4", "ONLINE"}));
    EXPECT_EQ((Rows{{"-1"}}), Query("SELECT RES_RESULT FROM INSTANCE_UPDATE_STATUS(?, ?, ?, ?)",
                                   {"BILLBOARD_9", "BILLBOARD", "9", "ONLINE"}));
    // The row as the program reads it, the age through the DATEDIFF cast.
    fb::Statement st(db, tr);
    st.Prepare("SELECT FIRST 1 INSTANCE_ID, INSTANCE_STATUS, INSTANCE_MAC_ADDRESS, INSTANCE_LISTEN_PORT, "
               "INSTANCE_SUPPORTED_FEATURES, CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1970-01-01 00:00' TO "
               "INSTANCE_LAST_UPDATE_TIMESTAMP) AS BIGINT) FROM INSTANCES WHERE INSTANCE_ID = ? AND INSTANCE_MAC_ADDRESS = ?");
    st.Set(1, "BILLBOARD_4");
    st.Set(2, "DD");
    st.Execute();
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ("ONLINE", st.GetString(2));
    EXPECT_EQ(6666, st.GetInt(4));
    EXPECT_EQ("REMOTE_CONTROL;", st.GetString(5));
    // Milliseconds since 1970 for a date in November 2023. A value in seconds would be about a
    // thousand times too small and fail.
    EXPECT_GT(st.GetInt64(6), int64_t{1700000000000});
}

TEST_F(Schema, LogRowsAndLanguages) {
    // 0x10003 is 65539, too large for 16 bits; reading it back whole shows that the type's upper
    // bits are kept.
    Exec("EXECUTE PROCEDURE WRITE_LOG(?,?,?,?)", {"BILLBOARD_1", int64_t{7}, int64_t{0x10003}, "first^"});
    // An empty message must come back as an empty string; a stored NULL would read "<null>" below.
    Exec("EXECUTE PROCEDURE WRITE_LOG(?,?,?,?)", {"BILLBOARD_1", int64_t{7}, int64_t{3}, ""});
    EXPECT_EQ((Rows{{"first^", "65539"}, {"", "3"}}),
              Query("SELECT LOG_MESSAGE, LOG_TYPE_ID FROM LOG WHERE CLIENT_IP = ? AND GAME_ID = ? ORDER BY LOG_ID ASC",
                    {"BILLBOARD_1", int64_t{7}}));
    EXPECT_EQ((Rows{{"11", "English"}}),
              Query("select cast (LANG_ID as INTEGER), LANG_CAPTION from LANGUAGES where LANGUAGES.LANG_ID>10 and "
                    "LANGUAGES.VISIBLE>0"));
    Exec("INSERT INTO LANG_MESSAGES(lang_msg_id,lang_msg_sub_id,lang_id,lang_message) values (?,0,11,?)",
         {int64_t{5}, "Hello"});
    EXPECT_EQ((Rows{{"5", "0", "Hello"}}),
              Query("SELECT CAST(LANG_MSG_ID AS INTEGER), CAST(LANG_MSG_SUB_ID AS INTEGER), LANG_MESSAGE "
                    "FROM LANG_MESSAGES WHERE LANG_ID = ?", {int64_t{11}}));
    EXPECT_EQ(1u, Query("SELECT GETEXACTTIMESTAMPUTC() FROM RDB$DATABASE").size());
}

// The demo installation loads on top of the schema, and its history is
// served by the same procedures.
TEST(SchemaDemo, DemoDataLoads) {
    // A database of its own, because the script's rows would otherwise stay in the shared one.
    velk_test::TestDatabase demo(true);
    demo.RunScriptFile(velk_test::SourceDir() + "/db/demo-data.sql");
    auto db = demo.Connect();
    auto tr = std::make_shared<fb::Transaction>(db);
    tr->Start();
    fb::Statement st(db, tr);
    st.Execute("SELECT COUNT(*) FROM C_WIN_NUM_HIST2(201, 'WHEEL_2')");
    ASSERT_TRUE(st.Fetch());
    // The procedure returns at most the 201 asked for, so this proves at least 201 results for the
    // wheel, not the exact number.
    EXPECT_EQ(201, st.GetInt(1));
    st.Execute("SELECT INSTANCE_PHYSICAL_IP, INSTANCE_LISTEN_PORT FROM INSTANCES "
               "WHERE INSTANCE_SUPPORTED_FEATURES LIKE '%RNG;%' ORDER BY INSTANCE_TYPE_NUMBER");
    std::vector<int> ports;
    while (st.Fetch()) {
        EXPECT_EQ("127.0.0.1", st.GetString(1));
        ports.push_back(st.GetInt(2));
    }
    ASSERT_EQ(2u, ports.size());
    // Both instances have the same address, so only different ports let them listen side by side.
    EXPECT_NE(ports[0], ports[1]);
    st.Execute("SELECT COUNT(*) FROM LANGUAGES WHERE LANG_ID IN (11, 22)");
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(2, st.GetInt(1));
    st.Close();
    tr->Commit();
}

}  // namespace
