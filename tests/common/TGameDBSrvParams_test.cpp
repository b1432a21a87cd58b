// TGameDBSrv's parameter rows, on the real GET_PARAM / SET_PARAM and on
// stand-ins that record their inputs or vary their result rows.

#include <gtest/gtest.h>

#include "common/TGameDBSrv.h"
#include "tests/support/DbTask.h"

namespace {

// Each test runs as one task on srv: SetUp opens it, and the rows written through Exec and read
// back by the calls under test share its transaction. TearDown rolls that back, so tests can reuse
// names such as 'P' on the shared database without meeting each other's rows.
class GameDBSrvParams : public ::testing::Test {
protected:
    void SetUp() override { Open(velk_test::SharedTestDatabase()); }
    void TearDown() override { velk_test::RollbackTask(srv); }
    // Kept apart from SetUp so that the derived fixture can open srv on its own database, and
    // again after a procedure was replaced. ASSERT_EQ leaves just this function; a test body that
    // called it runs on.
    void Open(const velk_test::TestDatabase& database) {
        ASSERT_EQ(0, velk_test::OpenTaskOn(srv, database));
        srv.HOOK_AppClientID = [] { return std::string("BILLBOARD_1"); };
    }
    // Runs in srv's current transaction, so the following reads see the row although nothing is
    // committed.
    void Exec(const std::string& sql) { ASSERT_TRUE(srv.SQLExecute(sql)) << sql; }

    TGameDBSrv srv;
};

TEST_F(GameDBSrvParams, ReadsTellTheDomainTheValueCameFrom) {
    // One name at three levels: the client itself, its group (the name without "_1") and GLOBAL.
    // The nearest level wins: BILLBOARD_7 has no row of its own and gets 'group', WHEEL_2 has
    // neither and gets 'global'.
    Exec("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, ATTR_CAPTION, ATTR_DESCRIPTION) "
         "VALUES ('BILLBOARD_1', 'P', 'own', 'Cap', 'Desc')");
    Exec("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES ('BILLBOARD', 'P', 'group')");
    Exec("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES ('GLOBAL', 'P', 'global')");
    Exec("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_NUM_VALUE) VALUES ('GLOBAL', 'NUM', 42)");
    Exec("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME) VALUES ('GLOBAL', 'EMPTY')");
    // 2047 has bits 0 to 10 set, but the reads below expect 1031, which is 1024 + 4 + 2 + 1: bits
    // 3 to 9 do not reach the caller.
    Exec("INSERT INTO CONFIGURATION_RESTRICTIONS (ATTR_NAME, JURISDICTION_NAME, RESTRICTION, ATTR_VALUE_LIMITS) "
         "VALUES ('P', 'DEFAULT', 2047, '')");
    struct Case {
        std::string client, value, domain;
    };
    for (const Case& c : {Case{"BILLBOARD_1", "own", "BILLBOARD_1"}, Case{"BILLBOARD_7", "group", "BILLBOARD"},
                          Case{"WHEEL_2", "global", "GLOBAL"}}) {
        const Parameter p = srv._GetParamForIP(c.client, "P", 11);
        ASSERT_FALSE(p.IsNull()) << c.client;
        EXPECT_EQ(c.value, p.Value()) << c.client;
        EXPECT_EQ(c.domain, p.GetRawDomain()) << c.client;
        EXPECT_EQ(1031, p.Restrictions()) << c.client;
    }
    const Parameter own = srv._GetParamForIP("BILLBOARD_1", "P", 11);
    EXPECT_EQ("Cap", own.Caption());
    EXPECT_EQ("Desc", own.Description());
    // The row holds just ATTR_NUM_VALUE, yet the value can be had as the text "42" and as the
    // number 42.
    EXPECT_EQ("42", srv._GetParamForIP("BILLBOARD_1", "NUM", 0).Value());
    EXPECT_EQ(42, srv.GetParamIntForIP("BILLBOARD_1", "NUM"));
    // A row without any value is still a row: it reads as "" and is not null, while a missing name
    // gives a null Parameter.
    const Parameter empty = srv._GetParamForIP("BILLBOARD_1", "EMPTY", 0);
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ("", empty.Value());
    EXPECT_TRUE(srv._GetParamForIP("BILLBOARD_1", "MISSING", 0).IsNull());
    // The two short forms have no null to return: a missing name turns into "" or 0.
    EXPECT_EQ("", srv.GetParamStrForIP("BILLBOARD_1", "MISSING"));
    EXPECT_EQ(0, srv.GetParamIntForIP("BILLBOARD_1", "MISSING"));
    // The value 'own' is no number, and the failed conversion goes on to the caller instead of
    // becoming 0.
    EXPECT_THROW(srv.GetParamIntForIP("BILLBOARD_1", "P"), std::invalid_argument);
}

TEST_F(GameDBSrvParams, StoresAndDeletesRows) {
    bool stored = false;
    SetParamResult r = srv._SetParam("BILLBOARD_1", "ADMIN", "P", "v1", "Cap", "", 11, true, &stored);
    EXPECT_TRUE(stored);
    EXPECT_EQ("v1", r.Value);
    EXPECT_EQ("v1", srv.GetParamStrForIP("BILLBOARD_1", "P"));
    // The stored flag is an optional output and is left out here.
    srv._SetParam("GLOBAL", "ADMIN", "P", "g", "", "", 11, false);
    EXPECT_EQ(0, srv._DeleteParam("BILLBOARD_1", "P"));
    EXPECT_EQ("g", srv.GetParamStrForIP("BILLBOARD_1", "P"));  // the global row shows through
    // Clears by name whatever the client: the GLOBAL row that showed through a moment ago is gone
    // too.
    EXPECT_EQ(0, srv.ClearAllParamsWithName("P"));
    EXPECT_TRUE(srv._GetParamForIP("BILLBOARD_1", "P", 0).IsNull());

    // Bytes that are not UTF-8: the server refuses, the caller learns it.
    r = srv._SetParam("BILLBOARD_1", "ADMIN", "P", "\xCB", "", "", 11, true, &stored);
    // The flag was true from the first store, so false here shows that a refused store writes it.
    // The value comes back empty, not as the refused text.
    EXPECT_FALSE(stored);
    EXPECT_EQ("", r.Value);

    // No level holds NEW yet, so the given default is stored under the client, not under GLOBAL,
    // and returned as the parameter.
    const Parameter made = srv._GetOrSetParam("BILLBOARD_1", "NEW", "5", "Caption", "Text");
    EXPECT_EQ("5", made.Value());
    EXPECT_EQ("BILLBOARD_1", made.GetRawDomain());
    EXPECT_EQ("5", srv._GetOrSetParam("BILLBOARD_1", "NEW", "6", "", "").Value());  // found, not stored again
}

TEST_F(GameDBSrvParams, NamesLongerThan40AreRefusedWithoutAStatement) {
    // The two sides of the limit: 40 characters are stored and read back, 41 are refused.
    const std::string name40(40, 'N'), name41(41, 'N');
    bool stored = false;
    srv._SetParam("GLOBAL", "ADMIN", name40, "x", "", "", 11, true, &stored);
    EXPECT_TRUE(stored);
    EXPECT_EQ("x", srv.GetParamStrForIP("GLOBAL", name40));
    // Taken after the read of name40, the last statement to run. The three refused calls that
    // follow must leave this text as it is.
    const std::string before = PreviousSQL.getCopy();
    EXPECT_TRUE(srv._GetParamForIP("GLOBAL", name41, 0).IsNull());
    // A refusal has to write the flag, which is still true from the store of name40.
    srv._SetParam("GLOBAL", "ADMIN", name41, "x", "", "", 11, true, &stored);
    EXPECT_FALSE(stored);
    EXPECT_EQ(std::make_pair(int64_t{0}, std::string()), srv.GetRestrictionsAndLimits(name41));
    EXPECT_EQ(before, PreviousSQL.getCopy());
}

TEST_F(GameDBSrvParams, RestrictionsPreferTheDefaultRow) {
    // Makes XY the configured jurisdiction, so that the XY rows below are candidates at all.
    Exec("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES ('GLOBAL', 'JURISDICTION', 'XY')");
    Exec("INSERT INTO CONFIGURATION_RESTRICTIONS VALUES ('P', 'XY', 4, 'xy')");
    Exec("INSERT INTO CONFIGURATION_RESTRICTIONS VALUES ('Q', 'XY', 4095, 'only xy')");
    Exec("INSERT INTO CONFIGURATION_RESTRICTIONS VALUES ('P', 'DEFAULT', 1, 'default')");
    // P has a row for both; DEFAULT wins although XY is configured and its row was inserted first.
    EXPECT_EQ(std::make_pair(int64_t{1}, std::string("default")), srv.GetRestrictionsAndLimits("P"));
    // Without a DEFAULT row the jurisdiction's own row counts. Its 4095 is cut to 1031, just as
    // 2047 is in the parameter reads. R has neither row and gives 0 with empty limits.
    EXPECT_EQ(std::make_pair(int64_t{1031}, std::string("only xy")), srv.GetRestrictionsAndLimits("Q"));
    EXPECT_EQ(std::make_pair(int64_t{0}, std::string()), srv.GetRestrictionsAndLimits("R"));
}

// Stand-in procedures on a database of the test's own.
class GameDBSrvParamsStandIn : public GameDBSrvParams {
protected:
    // Does not call the base SetUp, so srv has no connection yet: a test puts its procedure in
    // place first and opens the task afterwards. The table must exist before SET_PARAM is made,
    // since the procedure's body inserts into it.
    void SetUp() override {
        own = std::make_unique<velk_test::TestDatabase>(true);
        own->RunScript("CREATE TABLE SET_PARAM_CALLS (CLIENT VARCHAR(64), CHANGED_BY VARCHAR(64), NAME VARCHAR(40), "
                       "CAPTION VARCHAR(256), DESCRIPTION VARCHAR(1024), LANG_ID BIGINT, NUM_VALUE BIGINT, "
                       "STR_VALUE VARCHAR(2048));");
    }
    // The connection has to end before the database object behind it goes.
    void TearDown() override {
        Close();
        own.reset();
    }
    // Ends the task and the connection, so the procedures can be replaced.
    void Close() {
        GameDBSrvParams::TearDown();
        srv.CurrentStatement.reset();
        srv.CurrentTransaction.reset();
        srv.ev.reset();
        srv.DBDisconnect();
    }
    // Replaces SET_PARAM by one that records its inputs and returns `outputs`
    // (a RETURNS list) set by `body`.
    void StandInSetParam(const std::string& outputs, const std::string& body) {
        Close();
        own->RunScript("SET TERM ^ ;"
                       "CREATE OR ALTER PROCEDURE SET_PARAM (CLIENT VARCHAR(64), CHANGED_BY VARCHAR(64), "
                       "NAME VARCHAR(40), CAPTION VARCHAR(256), DESCRIPTION VARCHAR(1024), LANG_ID BIGINT, "
                       "NUM_VALUE BIGINT, STR_VALUE VARCHAR(2048)) RETURNS (" + outputs + ") AS BEGIN "
                       "INSERT INTO SET_PARAM_CALLS VALUES (:CLIENT, :CHANGED_BY, :NAME, :CAPTION, :DESCRIPTION, "
                       ":LANG_ID, :NUM_VALUE, :STR_VALUE); " + body + " END^"
                       "SET TERM ; ^");
        // The task starts on a new connection, made after the procedure was replaced.
        Open(*own);
    }

    std::unique_ptr<velk_test::TestDatabase> own;
};

TEST_F(GameDBSrvParamsStandIn, StoreSendsNullsAndTheQuietMark) {
    // Four result columns: the code, the value as the server normalised it, the restrictions and
    // the limits. 'norm' differs from the 'raw' sent, to show which of the two the caller gets.
    StandInSetParam("R INTEGER, V VARCHAR(64), RS BIGINT, L VARCHAR(64)",
                    "R = 0; V = 'norm'; RS = 2047; L = '1;9'; SUSPEND;");
    bool stored = false;
    // The false before the last argument asks for a store without a change log: the procedure then
    // gets NOCHANGELOG in place of ADMIN. The empty caption and description must arrive as NULL,
    // not as empty texts.
    const SetParamResult r = srv._SetParam("BILLBOARD_1", "ADMIN", "P", "raw", "", "", 11, false, &stored);
    EXPECT_TRUE(stored);
    EXPECT_EQ("norm", r.Value);
    EXPECT_EQ(1031, r.Restrictions);
    EXPECT_EQ("1;9", r.Limits);
    // Reads on the task's own statement and transaction, because the recorded row is not
    // committed.
    srv.CurrentStatement->Execute(
        "SELECT CLIENT, CHANGED_BY, NAME, CAPTION IS NULL, DESCRIPTION IS NULL, LANG_ID, NUM_VALUE IS NULL, STR_VALUE "
        "FROM SET_PARAM_CALLS");
    ASSERT_TRUE(srv.CurrentStatement->Fetch());
    EXPECT_EQ("BILLBOARD_1", srv.CurrentStatement->GetString(1));
    EXPECT_EQ("NOCHANGELOG", srv.CurrentStatement->GetString(2));
    EXPECT_EQ("P", srv.CurrentStatement->GetString(3));
    // Columns 4, 5 and 7 are the IS NULL tests of caption, description and numeric value; the
    // value itself travels as text in column 8.
    for (int c : {4, 5, 7}) EXPECT_EQ(1, srv.CurrentStatement->GetInt(c)) << c;
    EXPECT_EQ(11, srv.CurrentStatement->GetInt(6));
    EXPECT_EQ("raw", srv.CurrentStatement->GetString(8));
}

TEST_F(GameDBSrvParamsStandIn, ResultRowsOfOneOrThreeColumns) {
    // The limits column is absent, so Limits stays empty. 5 is 4 + 1, bits that also occur in
    // 1031, and passes unchanged.
    StandInSetParam("R INTEGER, V VARCHAR(64), RS BIGINT", "R = 0; V = 'three'; RS = 5; SUSPEND;");
    SetParamResult r = srv._SetParam("GLOBAL", "ADMIN", "P", "raw", "c", "d", 11, true);
    EXPECT_EQ("three", r.Value);
    EXPECT_EQ(5, r.Restrictions);
    EXPECT_EQ("", r.Limits);

    // With a result code alone the caller gets back the value it sent, and no restrictions.
    StandInSetParam("R INTEGER", "R = 0; SUSPEND;");
    r = srv._SetParam("GLOBAL", "ADMIN", "P", "raw", "c", "d", 11, true);
    EXPECT_EQ("raw", r.Value);
    EXPECT_EQ(0, r.Restrictions);
}

TEST_F(GameDBSrvParamsStandIn, ReadWithoutARowSaysSo) {
    // EXIT ends the procedure at once and no SUSPEND hands out a row. No Close is needed first, as
    // SetUp left srv unconnected.
    own->RunScript("SET TERM ^ ;"
                   "CREATE OR ALTER PROCEDURE GET_PARAM (CLIENT VARCHAR(64), NAME VARCHAR(40), LANG_ID BIGINT) "
                   "RETURNS (RES_NUM_VALUE INTEGER, RES_STR_VALUE VARCHAR(64), RES_PARAM_CAPTION VARCHAR(64), "
                   "RES_PARAM_DESCRIPTION VARCHAR(64), RES_RESTRICTION BIGINT, RES_VALUE_LIMITS VARCHAR(64), "
                   "RESULT INTEGER) AS BEGIN EXIT; END^"
                   "SET TERM ; ^");
    Open(*own);
    testing::internal::CaptureStdout();
    bool failed = true;
    EXPECT_TRUE(srv._GetParamForIP("BILLBOARD_1", "P", 0, &failed).IsNull());
    EXPECT_EQ("DB ERROR: OnRequestValue failed!! Is the database compatible with this binary version?\n",
              testing::internal::GetCapturedStdout());

    // A read that cannot run is a failure, and says so.
    srv.CurrentStatement.reset();
    // A null Parameter is also what a missing name gives, so a caller needs the flag to recognise
    // a read that could not run.
    EXPECT_TRUE(srv._GetParamForIP("BILLBOARD_1", "P", 0, &failed).IsNull());
    EXPECT_TRUE(failed);
}

}  // namespace

namespace {

// Two first stores of one row at once, each in a task of its own (a
// snapshot, as the worker's tasks run): the store that commits first makes
// the row; the other fails on the key, whether the winner has committed
// yet or not, and gets the error value, storing nothing. Made again in a
// new transaction, it updates the row.
TEST(GameDBSrvParamsRace, AFirstStoreThatLosesTheKeyRaceGetsTheErrorValue) {
    // A database of its own, because this test commits and a rollback could not remove its rows.
    const velk_test::TestDatabase database;
    for (const bool winnerCommitted : {false, true}) {
        SCOPED_TRACE(winnerCommitted ? "winner committed" : "winner not committed yet");
        // The first round's committed row stays in the database; under the same name the second
        // round would no longer be a first store.
        const std::string name = winnerCommitted ? "RACE_COMMITTED" : "RACE_OPEN";
        TGameDBSrv winner, loser;
        ASSERT_EQ(0, velk_test::OpenTaskOn(winner, database));
        // Both tasks are open before either stores, so the loser's snapshot lacks the winner's row
        // and its store tries to insert.
        ASSERT_EQ(0, velk_test::OpenTaskOn(loser, database));
        bool stored = false;
        winner._SetParam("GLOBAL", "ADMIN", name, "first", "", "", 11, true, &stored);
        ASSERT_TRUE(stored);
        if (winnerCommitted) winner.CurrentTransaction->Commit();
        stored = true;
        // The test has one thread: in the open round this call must return before the winner can
        // commit, so a wait for the winner would hang here.
        const SetParamResult lost = loser._SetParam("GLOBAL", "ADMIN", name, "second", "Cap", "", 11, true, &stored);
        EXPECT_FALSE(stored);
        EXPECT_EQ("", lost.Value);
        velk_test::CloseTask(loser);
        if (!winnerCommitted) winner.CurrentTransaction->Commit();
        velk_test::CloseTask(winner);

        // Its snapshot begins after the winner's commit and contains the row, so the same store
        // now finds something to update.
        TGameDBSrv again;
        ASSERT_EQ(0, velk_test::OpenTaskOn(again, database));
        EXPECT_EQ("second", again._SetParam("GLOBAL", "ADMIN", name, "second", "Cap", "", 11, true, &stored).Value);
        EXPECT_TRUE(stored);
        again.CurrentTransaction->Commit();
        velk_test::CloseTask(again);
        // Read back in another new task, which sees the row just because the store was committed.
        ASSERT_EQ(0, velk_test::OpenTaskOn(again, database));
        const Parameter row = again._GetParamForIP("GLOBAL", name, 11);
        EXPECT_EQ("second", row.Value());
        EXPECT_EQ("Cap", row.Caption());
        velk_test::CloseTask(again);
    }
}

}  // namespace
