#include "fbclient/Statement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fbclient/Exception.h"
#include "fbclient/Failure.h"
#include "tests/support/TestDatabase.h"

namespace {

using velk_test::SharedTestDatabase;

// An empty table of every column type for each case. The database is the
// whole process's: the table is made once and emptied for each case.
class FbStatement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SharedTestDatabase().RunScript(
            "RECREATE TABLE T_ALL (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, B BIGINT,"
            " D DOUBLE PRECISION, N NUMERIC(18,2), V VARCHAR(100), C CHAR(5), TS TIMESTAMP);");
    }
    void SetUp() override {
        SharedTestDatabase().RunScript("DELETE FROM T_ALL;");
        db = SharedTestDatabase().Connect();
        tr = std::make_shared<fb::Transaction>(db);
        tr->Start();
        st = std::make_shared<fb::Statement>(db, tr);
    }
    // One value of the first column of a one-row select.
    void SelectOne(const std::string& sql) {
        st->Execute(sql);
        ASSERT_TRUE(st->Fetch());
    }

    // Inserts row 1 with value in column.
    void Insert(const std::string& column, const std::string& value) {
        st->Prepare("INSERT INTO T_ALL (ID, " + column + ") VALUES (1, ?)");
        st->Set(1, value);
        st->Execute();
    }

    fb::DatabasePtr db;
    fb::TransactionPtr tr;
    fb::StatementPtr st;
};

TEST_F(FbStatement, EveryColumnTypeRoundTripsByIndexAndName) {
    const fb::Timestamp when{2026, 12, 14, 17, 45, 30, 1234};
    st->Prepare("INSERT INTO T_ALL (ID, S, I, B, D, N, V, C, TS) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    EXPECT_EQ(9, st->Parameters());
    st->Set(1, 1);
    st->Set(2, -12);
    st->Set(3, int32_t{-2000000000});
    st->Set(4, int64_t{9000000000000000000});
    st->Set(5, 2.5e-3);
    st->Set(6, std::string("-1234.56"));  // text into NUMERIC: the server converts
    st->Set(7, std::string("h\xC3\xA9llo 'quoted'"));
    st->Set(8, "ab");
    st->Set(9, when);
    st->Execute();
    EXPECT_FALSE(st->Fetch());
    // The same statement again: values stay set until set anew.
    st->Set(1, 2);
    for (int p = 2; p <= 9; ++p) st->SetNull(p);
    st->Execute();

    st->Execute("SELECT ID, S, I, B, D, N, V, C, TS FROM T_ALL ORDER BY ID");
    EXPECT_EQ(9, st->Columns());
    ASSERT_TRUE(st->Fetch());
    EXPECT_EQ(-12, st->GetInt(2));
    EXPECT_EQ(-2000000000, st->GetInt("i"));
    EXPECT_EQ(int64_t{9000000000000000000}, st->GetInt64("B"));
    EXPECT_DOUBLE_EQ(2.5e-3, st->GetDouble(5));
    EXPECT_DOUBLE_EQ(-1234.56, st->GetDouble("N"));
    EXPECT_EQ("-1234.56", st->GetString("N"));
    EXPECT_EQ("h\xC3\xA9llo 'quoted'", st->GetString(7));
    EXPECT_EQ("ab", st->GetString("C"));  // CHAR padding removed
    EXPECT_EQ(when, st->GetTimestamp("TS"));
    EXPECT_EQ("2026-12-14 17:45:30.1234", st->GetString("TS"));
    for (int c = 1; c <= 9; ++c) EXPECT_FALSE(st->IsNull(c)) << c;

    ASSERT_TRUE(st->Fetch());
    EXPECT_EQ(2, st->GetInt("ID"));
    for (int c = 2; c <= 9; ++c) EXPECT_TRUE(st->IsNull(c)) << c;
    EXPECT_EQ(0, st->GetInt(3));
    EXPECT_EQ(0.0, st->GetDouble(5));
    EXPECT_EQ("", st->GetString(7));
    EXPECT_EQ(fb::Timestamp{}, st->GetTimestamp(9));
    EXPECT_FALSE(st->Fetch());
}

TEST_F(FbStatement, NumericScaleIsAppliedAndFractionsAreRefusedForIntegers) {
    SelectOne("SELECT CAST(12345 AS NUMERIC(18,2)) / 100, 12345 / 100, 100 * 2 / 3,"
              " CAST(7 AS BIGINT) / CAST(2 AS NUMERIC(18,4)), CAST(12300 AS NUMERIC(18,2)) / 100"
              " FROM RDB$DATABASE");
    EXPECT_DOUBLE_EQ(123.45, st->GetDouble(1));
    EXPECT_EQ("123.45", st->GetString(1));
    EXPECT_EQ(123, st->GetInt(2));
    EXPECT_EQ(66, st->GetInt(3));
    EXPECT_DOUBLE_EQ(3.5, st->GetDouble(4));
    EXPECT_EQ(123, st->GetInt(5));  // scaled, but whole
    try {
        st->GetInt(1);
        FAIL() << "a fraction was read as an integer";
    } catch (const fb::LogicException& e) {
        EXPECT_NE(std::string(e.what()).find("123.45"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("fraction"), std::string::npos) << e.what();
    }
    EXPECT_THROW(st->GetInt64(4), fb::LogicException);
}

// The instance row's age is read through this very expression; DATEDIFF in
// milliseconds comes back as NUMERIC(18,1).
TEST_F(FbStatement, DateDiffInMillisecondsReadsAsInteger) {
    const char* sql =
        "SELECT CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1970-01-01 00:00' TO TIMESTAMP '2026-01-02 03:04:05.678')"
        " AS BIGINT), DATEDIFF(MILLISECOND FROM TIMESTAMP '1970-01-01 00:00' TO TIMESTAMP '2026-01-02 03:04:05.678'),"
        " DATEDIFF(MILLISECOND FROM TIMESTAMP '1970-01-01 00:00' TO TIMESTAMP '2026-01-02 03:04:05.6785')"
        " FROM RDB$DATABASE";
    SelectOne(sql);
    const int64_t expected = 1767323045678;
    EXPECT_EQ(expected, st->GetInt64(1));
    EXPECT_EQ(expected, st->GetInt64(2));
    EXPECT_THROW(st->GetInt(1), fb::LogicException);  // does not fit 32 bits
    EXPECT_THROW(st->GetInt64(3), fb::LogicException);
    EXPECT_DOUBLE_EQ(1767323045678.5, st->GetDouble(3));
}

TEST_F(FbStatement, RefusalsAreClearErrors) {
    SelectOne("SELECT 'text' AS T, 1 AS ONE FROM RDB$DATABASE");
    EXPECT_THROW(st->GetInt("T"), fb::LogicException);
    EXPECT_THROW(st->GetTimestamp("ONE"), fb::LogicException);
    EXPECT_THROW(st->GetInt(3), fb::LogicException);
    EXPECT_THROW(st->GetInt("NOPE"), fb::LogicException);

    st->Prepare("SELECT 1 FROM RDB$DATABASE WHERE 1 = ?");
    EXPECT_THROW(st->Execute(), fb::LogicException);  // parameter never set
    EXPECT_THROW(st->Set(2, 1), fb::LogicException);
    EXPECT_THROW(st->GetInt(1), fb::LogicException);  // no row yet

    const std::string before = st->Sql();
    EXPECT_THROW(st->Prepare("SELEKT nonsense"), fb::SQLException);
    EXPECT_FALSE(st->Prepared());
}

// Bytes that are not UTF-8 are refused by the server, and the statement
// stays usable.
TEST_F(FbStatement, MalformedUtf8IsAnSqlError) {
    st->Prepare("INSERT INTO T_ALL (ID, V) VALUES (?, ?)");
    st->Set(1, 3);
    st->Set(2, std::string("\xCB"));
    try {
        st->Execute();
        FAIL() << "accepted malformed text";
    } catch (const fb::SQLException& e) {
        EXPECT_EQ(-303, e.SqlCode());
    }
    st->Set(2, std::string("\xCB\x87"));
    st->Execute();
    SelectOne("SELECT V FROM T_ALL WHERE ID = 3");
    EXPECT_EQ("\xCB\x87", st->GetString(1));
}

TEST_F(FbStatement, ProcedureOutputsAndTheExecuteObserver) {
    SharedTestDatabase().RunScript(
        "SET TERM ^ ;"
        "CREATE OR ALTER PROCEDURE P_TWICE (X INTEGER) RETURNS (Y INTEGER) AS BEGIN Y = 2 * X; END^"
        "SET TERM ; ^");
    tr->Commit();  // a snapshot older than the procedure would not see it
    tr->Start();
    std::vector<std::string> seen;
    db->SetExecuteObserver([&](const std::string& sql) { seen.push_back(sql); });
    st->Prepare("EXECUTE PROCEDURE P_TWICE(?)");
    st->Set(1, 21);
    st->Execute();
    ASSERT_TRUE(st->Fetch());
    EXPECT_EQ(42, st->GetInt("Y"));
    EXPECT_FALSE(st->Fetch());
    EXPECT_THROW(st->Prepare("SELECT broken"), fb::SQLException);
    EXPECT_EQ(std::vector<std::string>{"EXECUTE PROCEDURE P_TWICE(?)"}, seen);
}

// Errors no retry can cure are told apart from the rest by their codes:
// the data's own refusals, and a statement that does not fit the database.
TEST_F(FbStatement, ValueErrorsAreToldApart) {
    struct Case {
        const char* name;
        std::function<void()> run;
        fb::FailureClass kind;
    };
    const std::vector<Case> cases = {
        {"text over the column", [&] { Insert("V", std::string(101, 'x')); }, fb::FailureClass::Data},
        {"bytes that are not UTF-8", [&] { Insert("V", std::string("ok \xC3\x28 \xFF")); }, fb::FailureClass::Data},
        {"text that is no number", [&] { Insert("I", std::string("twelve")); }, fb::FailureClass::Data},
        {"number over the column", [&] { Insert("S", std::string("70000")); }, fb::FailureClass::Data},
        {"unknown table", [&] { st->Execute("SELECT * FROM NO_SUCH_TABLE"); }, fb::FailureClass::Statement},
        {"duplicate key", [&] { Insert("I", std::string("1")), Insert("I", std::string("1")); },
         fb::FailureClass::Data},
    };
    for (const Case& c : cases) {
        tr->Savepoint("VALUE_CASE");
        bool thrown = false;
        try {
            c.run();
        } catch (const fb::SQLException& e) {
            thrown = true;
            EXPECT_EQ(fb::ClassName(c.kind), std::string(fb::ClassName(fb::Classify(e).kind))) << c.name << ": " << e.what();
            EXPECT_FALSE(e.IsConnectionLost()) << c.name;
        }
        EXPECT_TRUE(thrown) << c.name;
        tr->RollbackToSavepoint("VALUE_CASE");
    }
}

// Another client changes (or drops) a routine under an attachment that has
// used it, or a routine that a cached routine or trigger calls: the
// attachment builds its statement from the old form, or its cached caller
// passes messages of the old form, which the engine refuses (stale
// metadata). A fresh attachment sees the change; a statement that does not
// fit the new form fails there otherwise, and so do a procedure whose own
// body no longer fits and one that is no longer selectable.
TEST_F(FbStatement, AStatementOfAStaleAttachmentIsToldApart) {
    enum class Then { Runs, Stale, Fails };
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::string use;
        std::string change;
        Then onTheOldAttachment, onAFreshOne;
    };
    const std::vector<Case> cases = {
        {"a procedure gains an output", {"CREATE OR ALTER PROCEDURE P_S1 (A INTEGER) AS BEGIN END"},
         "EXECUTE PROCEDURE P_S1(1)",
         "CREATE OR ALTER PROCEDURE P_S1 (A INTEGER) RETURNS (R INTEGER) AS BEGIN R = A; END", Then::Stale,
         Then::Runs},
        {"a procedure gains an input", {"CREATE OR ALTER PROCEDURE P_S2 (A INTEGER) AS BEGIN END"},
         "EXECUTE PROCEDURE P_S2(1)", "CREATE OR ALTER PROCEDURE P_S2 (A INTEGER, B INTEGER) AS BEGIN END",
         Then::Stale, Then::Fails},
        {"a function loses an input",
         {"CREATE OR ALTER FUNCTION F_S1 (A INTEGER, B INTEGER) RETURNS INTEGER AS BEGIN RETURN A; END"},
         "SELECT F_S1(1, 2) FROM RDB$DATABASE",
         "CREATE OR ALTER FUNCTION F_S1 (A INTEGER) RETURNS INTEGER AS BEGIN RETURN A; END", Then::Stale,
         Then::Fails},
        {"a procedure calls one whose outputs changed",
         {"CREATE OR ALTER PROCEDURE P_S3 (A INTEGER) AS BEGIN END",
          "CREATE OR ALTER PROCEDURE P_S4 AS BEGIN EXECUTE PROCEDURE P_S3(1); END"},
         "EXECUTE PROCEDURE P_S4",
         "CREATE OR ALTER PROCEDURE P_S3 (A INTEGER) RETURNS (R INTEGER) AS BEGIN R = A; END", Then::Runs,
         Then::Fails},
        {"a procedure is no longer selectable",
         {"CREATE OR ALTER PROCEDURE P_S5 RETURNS (R INTEGER) AS BEGIN R = 1; SUSPEND; END"}, "SELECT R FROM P_S5",
         "CREATE OR ALTER PROCEDURE P_S5 RETURNS (R INTEGER) AS BEGIN R = 1; END", Then::Fails, Then::Fails},
        {"a procedure is dropped", {"CREATE OR ALTER PROCEDURE P_S6 (A INTEGER) AS BEGIN END"},
         "EXECUTE PROCEDURE P_S6(1)", "DROP PROCEDURE P_S6", Then::Stale, Then::Fails},
        {"a selected procedure's source widens an output (message length)",
         {"CREATE OR ALTER PROCEDURE P_S7 (N INTEGER, RNG VARCHAR(64)) RETURNS (RES VARCHAR(64), CNT INTEGER)"
          " AS BEGIN RES = :RNG; CNT = :N; SUSPEND; END",
          "CREATE OR ALTER PROCEDURE P_S8 (N INTEGER, RNG VARCHAR(64)) RETURNS (X INTEGER)"
          " AS BEGIN FOR SELECT CNT FROM P_S7(:N, :RNG) INTO :X DO SUSPEND; END"},
         "SELECT X FROM P_S8(1, 'a')",
         "CREATE OR ALTER PROCEDURE P_S7 (N INTEGER, RNG VARCHAR(80)) RETURNS (RES VARCHAR(80), CNT INTEGER)"
         " AS BEGIN RES = :RNG; CNT = :N; SUSPEND; END",
         Then::Stale, Then::Runs},
        {"an executed procedure's callee widens an input (message length)",
         {"CREATE OR ALTER PROCEDURE P_S9 (NAME VARCHAR(40)) AS BEGIN END",
          "CREATE OR ALTER PROCEDURE P_S10 (NAME VARCHAR(40)) AS BEGIN EXECUTE PROCEDURE P_S9(:NAME); END"},
         "EXECUTE PROCEDURE P_S10('x')", "CREATE OR ALTER PROCEDURE P_S9 (NAME VARCHAR(64)) AS BEGIN END",
         Then::Stale, Then::Runs},
        {"a selected procedure's source loses an output (internal error in the routine)",
         {"CREATE OR ALTER PROCEDURE P_S11 (N INTEGER) RETURNS (R INTEGER, Z INTEGER) AS BEGIN R = N; Z = 1; SUSPEND; END",
          "CREATE OR ALTER PROCEDURE P_S12 RETURNS (X INTEGER) AS BEGIN FOR SELECT R FROM P_S11(1) INTO :X DO SUSPEND; END"},
         "SELECT X FROM P_S12",
         "CREATE OR ALTER PROCEDURE P_S11 (N INTEGER) RETURNS (R INTEGER) AS BEGIN R = N; SUSPEND; END", Then::Stale,
         Then::Runs},
        {"a trigger's procedure widens an input",
         {"CREATE TABLE T_S13 (NAME VARCHAR(40))", "CREATE OR ALTER PROCEDURE P_S13 (NAME VARCHAR(40)) AS BEGIN END",
          "CREATE OR ALTER TRIGGER T_S13_BI FOR T_S13 BEFORE INSERT AS BEGIN EXECUTE PROCEDURE P_S13(NEW.NAME); END"},
         "INSERT INTO T_S13 VALUES ('x')", "CREATE OR ALTER PROCEDURE P_S13 (NAME VARCHAR(64)) AS BEGIN END",
         Then::Stale, Then::Runs},
    };
    // Each in a transaction of its own: a snapshot older than a change does
    // not see it. The changes wait for the locks the users hold, as a
    // schema upgrade's client does.
    const auto run = [](const fb::DatabasePtr& on, const std::string& sql, fb::Transaction::Kind kind) {
        auto own = std::make_shared<fb::Transaction>(on, kind);
        own->Start();
        {
            // A selected procedure runs as its rows are fetched.
            fb::Statement st(on, own);
            st.Execute(sql);
            if (sql.rfind("SELECT", 0) == 0)
                while (st.Fetch()) {
                }
        }
        own->Commit();
    };
    std::string said;  // the last refusal, for a case that fails
    const auto outcome = [&](const fb::DatabasePtr& on, const std::string& sql) {
        said.clear();
        try {
            run(on, sql, fb::Transaction::Kind::Concurrency);
            return Then::Runs;
        } catch (const fb::SQLException& e) {
            EXPECT_FALSE(e.IsConnectionLost()) << e.what();
            said = e.what();
            return e.IsStaleMetadata() ? Then::Stale : Then::Fails;
        }
    };
    auto other = SharedTestDatabase().Connect();
    for (const Case& c : cases) {
        for (const std::string& sql : c.before) run(other, sql, fb::Transaction::Kind::ReadCommitted);
        ASSERT_EQ(Then::Runs, outcome(db, c.use)) << c.name;
        run(other, c.change, fb::Transaction::Kind::ReadCommitted);
        EXPECT_EQ(c.onTheOldAttachment, outcome(db, c.use)) << c.name << ": " << said;
        EXPECT_EQ(c.onAFreshOne, outcome(SharedTestDatabase().Connect(), c.use)) << c.name << ": " << said;
    }
}

}  // namespace
