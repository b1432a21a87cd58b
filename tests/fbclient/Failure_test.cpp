// The failure table: every row as the engine sends its codes, decided as
// docs/database-failures.md writes it (that table read back and held against
// the code's, row by row, so the two never part); the codes no row names,
// by their SQL code; and real errors of the local server for the rows a
// test can make.

#include "fbclient/Failure.h"

#include <gtest/gtest.h>
#include <ibase.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fbclient/Exception.h"
#include "fbclient/Statement.h"
#include "fbclient/Transaction.h"
#include "tests/support/TestDatabase.h"

namespace {

using velk_test::SharedTestDatabase;

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" `");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" `") - b + 1);
}

// The rows of the docs' code table, cells trimmed of blanks and backticks.
std::vector<std::vector<std::string>> DocumentedRows() {
    std::ifstream in(velk_test::SourceDir() + "/docs/database-failures.md");
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("| Code | Number |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        if (line.empty() || line[0] != '|') break;
        std::vector<std::string> cells;
        std::stringstream cut(line.substr(1));
        std::string cell;
        while (std::getline(cut, cell, '|')) cells.push_back(Trim(cell));
        rows.push_back(cells);
    }
    return rows;
}

// The codes a row names besides its own, by name.
long CodeNamed(const std::string& name) {
    static const std::map<std::string, long> kCodes = {
        {"isc_prc_out_param_mismatch", isc_prc_out_param_mismatch},
        {"isc_prcmismat", isc_prcmismat},
        {"isc_funmismat", isc_funmismat},
        {"isc_prcnotdef", isc_prcnotdef},
        {"isc_funnotdef", isc_funnotdef},
        {"isc_relnotdef", isc_relnotdef},
        {"isc_stack_trace", isc_stack_trace},
    };
    const auto it = kCodes.find(name);
    return it == kCodes.end() ? -1 : it->second;
}

int ErrorNamed(const std::string& name) {
    static const std::map<std::string, int> kErrors = {{"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG}};
    const auto it = kErrors.find(name);
    return it == kErrors.end() ? -1 : it->second;
}

// Each documented row, in order, is the code's row, and an error made of
// its codes (the row's own first, a code of no row behind, as the engine
// sends a context) is classed as the row says.
TEST(FailureTable, EveryRowIsDecidedAsTheDocsSay) {
    const std::vector<std::vector<std::string>> documented = DocumentedRows();
    const std::vector<fb::FailureRule>& rules = fb::FailureRules();
    ASSERT_EQ(rules.size(), documented.size()) << "docs/database-failures.md and fbclient/Failure.cpp differ";
    for (size_t i = 0; i < rules.size(); ++i) {
        const fb::FailureRule& rule = rules[i];
        const std::vector<std::string>& doc = documented[i];
        SCOPED_TRACE(rule.codeName);
        ASSERT_EQ(8u, doc.size());
        EXPECT_EQ(rule.codeName, doc[0]);
        EXPECT_EQ(std::to_string(rule.code), doc[1]);
        EXPECT_EQ(rule.mainOnly ? "main" : "anywhere", doc[2]);
        EXPECT_EQ(rule.with, doc[3].empty() ? 0 : CodeNamed(doc[3]));
        EXPECT_EQ(rule.osError, doc[4].empty() ? 0 : ErrorNamed(doc[4]));
        const ISC_STATUS alone[] = {isc_arg_gds, rule.code, isc_arg_end};
        EXPECT_EQ(std::to_string(isc_sqlcode(alone)), doc[5]);

        std::vector<long> codes = {rule.code};
        if (rule.with) codes.push_back(rule.with);
        codes.push_back(isc_random);
        const fb::Failure failure = fb::Classify(static_cast<int>(isc_sqlcode(alone)), codes, rule.osError);
        EXPECT_EQ(doc[6], fb::ClassName(failure.kind));
        EXPECT_EQ(doc[7], failure.name);
        // Where the row reads its code anywhere, behind another code too.
        if (!rule.mainOnly) {
            codes.insert(codes.begin(), isc_random);
            EXPECT_EQ(doc[6], fb::ClassName(fb::Classify(-901, codes, rule.osError).kind));
        }
    }
}

// What no row names: the SQL code decides; and a row of one code is not
// met by a part of it (a main code elsewhere, a second code missing).
TEST(FailureTable, CodesNoRowNamesGoByTheirSqlCode) {
    struct Case {
        const char* name;
        int sqlCode;
        std::vector<long> codes;
        int osError;
        fb::FailureClass kind;
    };
    const std::vector<Case> cases = {
        {"-901, the engine's try-again group", -901, {isc_random}, 0, fb::FailureClass::Conflict},
        {"-902, the server's own", -902, {isc_random}, 0, fb::FailureClass::Resource},
        {"-904, a limit of the server", -904, {isc_random}, 0, fb::FailureClass::Resource},
        {"-926, a server gone on", -926, {}, 0, fb::FailureClass::Resource},
        {"-204, a statement's", -204, {isc_random}, 0, fb::FailureClass::Statement},
        {"no code at all", 0, {}, 0, fb::FailureClass::Statement},
        {"an I/O error of another system error", -902, {isc_io_error}, EIO, fb::FailureClass::Resource},
        {"a message length error not first", -901, {isc_random, isc_port_len}, 0, fb::FailureClass::Conflict},
        {"invalid BLR without a changed routine", -104, {isc_invalid_blr, isc_random}, 0, fb::FailureClass::Statement},
        {"an internal error outside a routine", -902, {isc_badblk}, 0, fb::FailureClass::Resource},
        {"a lost link under a full disk", -902, {isc_io_error, isc_network_error}, ENOSPC, fb::FailureClass::Link},
        {"a full disk inside a routine's check", -902, {isc_io_error, isc_check_constraint}, ENOSPC,
         fb::FailureClass::Resource},
        {"a value error inside a dynamic SQL error", -303, {isc_dsql_error, isc_arith_except}, 0,
         fb::FailureClass::Data},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(fb::ClassName(c.kind), fb::ClassName(fb::Classify(c.sqlCode, c.codes, c.osError).kind)) << c.name;
    EXPECT_STREQ("database I/O error", fb::Classify(-902, {isc_io_error}, EIO).name);
    EXPECT_STREQ("database disk full", fb::Classify(-902, {isc_io_error, isc_io_write_err}, ENOSPC).name);
}

class FailureFromTheServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SharedTestDatabase().RunScript(
            "CREATE TABLE FT_PARENT (ID INTEGER NOT NULL PRIMARY KEY);"
            "CREATE TABLE FT_CHILD (ID INTEGER NOT NULL PRIMARY KEY, PARENT INTEGER REFERENCES FT_PARENT (ID),"
            " V INTEGER CHECK (V >= 0), S VARCHAR(5), N INTEGER NOT NULL);"
            "CREATE EXCEPTION FT_REFUSED 'refused by the routine';"
            "INSERT INTO FT_PARENT VALUES (1);"
            "INSERT INTO FT_PARENT VALUES (2);"
            "INSERT INTO FT_CHILD (ID, PARENT, V, S, N) VALUES (1, 1, 1, 'a', 1);");
    }
    // The class and name of what sql met on a fresh connection of its own.
    static fb::Failure Met(const std::string& sql, fb::DatabasePtr db = nullptr) {
        if (!db) db = SharedTestDatabase().Connect();
        try {
            auto tr = std::make_shared<fb::Transaction>(db);
            tr->Start();
            fb::Statement st(db, tr);
            st.Execute(sql);
            while (sql.rfind("SELECT", 0) == 0 && st.Fetch()) {
            }
        } catch (const fb::SQLException& e) {
            return fb::Classify(e);
        }
        ADD_FAILURE() << sql << " ran";
        return {fb::FailureClass::Statement, "ran"};
    }
};

TEST_F(FailureFromTheServer, EachErrorATestCanMakeIsClassedByTheTable) {
    struct Case {
        const char* sql;
        fb::FailureClass kind;
        const char* name;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO FT_CHILD (ID, PARENT, V, N) VALUES (2, 1, -1, 1)", fb::FailureClass::Data,
         "a row (a constraint)"},
        {"INSERT INTO FT_CHILD (ID, PARENT, V, N) VALUES (1, 1, 1, 1)", fb::FailureClass::Data,
         "a row (a constraint)"},
        {"INSERT INTO FT_CHILD (ID, PARENT, V, N) VALUES (3, 9, 1, 1)", fb::FailureClass::Data,
         "a row (a constraint)"},
        {"INSERT INTO FT_CHILD (ID, PARENT, V, N) VALUES (4, 1, 1, NULL)", fb::FailureClass::Data,
         "a row (a constraint)"},
        {"DELETE FROM FT_PARENT WHERE ID = 1", fb::FailureClass::Data, "a row (a constraint)"},
        {"INSERT INTO FT_CHILD (ID, S, N) VALUES (5, 'too long', 1)", fb::FailureClass::Data, "a value"},
        {"INSERT INTO FT_CHILD (ID, V, N) VALUES (6, 'twelve', 1)", fb::FailureClass::Data, "a value"},
        {"SELECT 1 / 0 FROM RDB$DATABASE", fb::FailureClass::Data, "a value"},
        {"SELECT CAST(1e300 AS NUMERIC(18, 3)) FROM RDB$DATABASE", fb::FailureClass::Data, "a value"},
        {"EXECUTE BLOCK AS BEGIN EXCEPTION FT_REFUSED; END", fb::FailureClass::Data,
         "the task (a routine's exception)"},
        {"EXECUTE BLOCK AS DECLARE X INTEGER; BEGIN SELECT ID FROM FT_PARENT INTO :X; END", fb::FailureClass::Data,
         "the task (several rows for one)"},
        {"SELECT * FROM FT_NO_SUCH_TABLE", fb::FailureClass::Statement, "the statement"},
        {"SELEC 1 FROM RDB$DATABASE", fb::FailureClass::Statement, "the statement"},
    };
    for (const Case& c : cases) {
        const fb::Failure failure = Met(c.sql);
        EXPECT_STREQ(fb::ClassName(c.kind), fb::ClassName(failure.kind)) << c.sql;
        EXPECT_STREQ(c.name, failure.name) << c.sql;
    }
}

// Another connection holds the row; and the server ends the attachment.
TEST_F(FailureFromTheServer, ALockHeldAndALostAttachmentAreTheirOwnClasses) {
    auto holder = SharedTestDatabase().Connect();
    auto held = std::make_shared<fb::Transaction>(holder);
    held->Start();
    fb::Statement(holder, held).Execute("UPDATE FT_PARENT SET ID = ID WHERE ID = 2");
    EXPECT_STREQ("conflict", fb::ClassName(Met("UPDATE FT_PARENT SET ID = ID WHERE ID = 2").kind));
    held->Rollback();

    auto lost = SharedTestDatabase().Connect();
    SharedTestDatabase().KillAttachment(lost->AttachmentId());
    EXPECT_STREQ("link", fb::ClassName(Met("SELECT 1 FROM RDB$DATABASE", lost).kind));
}

}  // namespace
