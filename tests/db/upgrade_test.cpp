// scripts/db-upgrade brings a database that holds rows to db/schema.sql in
// place: every row kept, the same objects as a database made from the schema,
// a backup before each change, nothing done for a database already current,
// and nothing at all when a change cannot be made in place. The schema is
// recorded only with its seed rows; a held lock stops a run at its timeout;
// a backup is private, and whole under its name or not there. A full disk
// or a cut connection at any step leaves a database the next run upgrades,
// and what a failed run says the database holds is what it holds; a run
// that does not fit its disks is refused before it changes anything.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "fbclient/Exception.h"
#include "fbclient/Statement.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/SmallFilesystem.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WallClockShift.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velk_test::SourceDir;
using velk_test::TestDatabase;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A folder of its own under /tmp, removed with what it holds.
struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "velk-upgrade-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A checkout's copy of the upgrade step and its schema, with no state/: what
// a new clone beside the first holds.
fs::path NewCheckout(const fs::path& where, const std::string& schema) {
    fs::create_directories(where / "scripts");
    fs::copy_file(fs::path(SourceDir()) / "scripts/db-upgrade", where / "scripts/db-upgrade");
    Write(where / "db/schema.sql", schema);
    return where;
}

struct UpgradeRun {
    int status = -1;  // the exit status; -1 when it did not exit (a signal, or still running)
    std::string out;
    std::string err;
};

// A program started with the database login in its environment, as the setup
// hands it over (never on the command line); ended by SIGKILL if it still runs
// when this goes away.
class StartedRun {
public:
    explicit StartedRun(std::vector<std::string> args) {
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        std::vector<std::string> env = {"ISC_USER=" + login.user, "ISC_PASSWORD=" + login.password};
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "ISC_", 4) != 0) env.emplace_back(*e);
        }
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        for (std::string& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, OutFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, ErrFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) mPid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~StartedRun() {
        if (mPid > 0 && !mEnded) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;

    pid_t Pid() const { return mPid; }
    // What it has written to its standard output so far.
    std::string OutSoFar() const { return Read(OutFile()); }

    // False once it has ended.
    bool Running() {
        if (!mEnded && mPid > 0 && waitpid(mPid, &mStatus, WNOHANG) == mPid) mEnded = true;
        return !mEnded && mPid > 0;
    }

    // The run once it has ended; status -1 when it had not within deadline.
    UpgradeRun Wait(velk_test::ScaledDeadline deadline = velk_test::Scaled(std::chrono::minutes(4))) {
        velk_test::WaitFor([&] { return !Running(); }, deadline);
        UpgradeRun run;
        if (!mEnded) return run;
        run.status = WIFEXITED(mStatus) ? WEXITSTATUS(mStatus) : -1;
        run.out = Read(OutFile());
        run.err = Read(ErrFile());
        return run;
    }

private:
    std::string OutFile() const { return (mOutput.path / "out").string(); }
    std::string ErrFile() const { return (mOutput.path / "err").string(); }

    TempDir mOutput;
    pid_t mPid = 0;
    int mStatus = 0;
    bool mEnded = false;
};

UpgradeRun RunWithLogin(std::vector<std::string> args) { return StartedRun(std::move(args)).Wait(); }

std::vector<std::string> UpgradeArgs(const fs::path& checkout, const TestDatabase& db,
                                     std::vector<std::string> options = {}) {
    options.insert(options.begin(), (checkout / "scripts/db-upgrade").string());
    options.push_back(db.Path());
    return options;
}

// Runs checkout/scripts/db-upgrade on the test database.
UpgradeRun Upgrade(const fs::path& checkout, const TestDatabase& db, std::vector<std::string> options = {}) {
    return RunWithLogin(UpgradeArgs(checkout, db, std::move(options)));
}

// Loads a schema file into a database with isql, as installations' databases
// were made before the upgrade step existed.
void LoadWithIsql(const TestDatabase& db, const fs::path& schema) {
    const UpgradeRun run = RunWithLogin(
        {"isql-fb", "-q", "-b", "-ch", "UTF8", velk_test::DbServer() + ":" + db.Path(), "-i", schema.string()});
    if (run.status != 0) throw std::runtime_error("isql did not load " + schema.string() + ": " + run.err);
}

// Every row a query gives, each column's value as text ("<null>" for NULL).
std::vector<std::vector<std::string>> Rows(const fb::DatabasePtr& conn, const std::string& sql) {
    auto tr = std::make_shared<fb::Transaction>(conn);
    tr->Start();
    fb::Statement st(conn, tr);
    st.Prepare(sql);
    st.Execute();
    std::vector<std::vector<std::string>> rows;
    while (st.Fetch()) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int c = 1; c <= st.Columns(); ++c) row.push_back(st.IsNull(c) ? "<null>" : st.GetString(c));
    }
    st.Close();
    tr->Commit();
    return rows;
}

std::vector<std::string> Column(const TestDatabase& db, const std::string& sql) {
    std::vector<std::string> column;
    for (const std::vector<std::string>& row : Rows(db.Connect(), sql)) column.push_back(row.at(0));
    return column;
}

// The rows of every table of the database.
std::map<std::string, int64_t> RowCounts(const TestDatabase& db) {
    std::map<std::string, int64_t> counts;
    for (const std::string& table :
         Column(db, "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0")) {
        counts[table] = std::stoll(Column(db, "SELECT COUNT(*) FROM " + table).at(0));
    }
    return counts;
}

// Every object a schema declares, one line each, in a form two databases made
// in different ways share: names the server makes up stand as "*", blanks as
// one space.
std::set<std::string> Objects(const TestDatabase& db) {
    static const char* const kQueries[] = {
        "SELECT 'table ' || TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
        "SELECT 'column ' || TRIM(RF.RDB$RELATION_NAME) || '.' || TRIM(RF.RDB$FIELD_NAME) || ' ' || F.RDB$FIELD_TYPE"
        " || '/' || COALESCE(F.RDB$FIELD_SUB_TYPE, 0) || '/' || COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH)"
        " || '/' || COALESCE(F.RDB$FIELD_SCALE, 0) || '/' || COALESCE(F.RDB$CHARACTER_SET_ID, 0)"
        " || ' null ' || COALESCE(RF.RDB$NULL_FLAG, 0)"
        " || ' ' || COALESCE(CAST(RF.RDB$DEFAULT_SOURCE AS VARCHAR(1000)), '')"
        " FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE"
        " WHERE COALESCE(RF.RDB$SYSTEM_FLAG, 0) = 0",
        "SELECT 'index ' || IIF(I.RDB$INDEX_NAME STARTING WITH 'RDB$', '*', TRIM(I.RDB$INDEX_NAME)) || ' on '"
        " || TRIM(I.RDB$RELATION_NAME) || ' ' || COALESCE(I.RDB$UNIQUE_FLAG, 0) || '/' || COALESCE(I.RDB$INDEX_TYPE, 0)"
        " || ' ' || COALESCE(CAST(I.RDB$EXPRESSION_SOURCE AS VARCHAR(2000)), CAST((SELECT LIST(TRIM(S.RDB$FIELD_NAME))"
        " FROM (SELECT RDB$FIELD_NAME FROM RDB$INDEX_SEGMENTS WHERE RDB$INDEX_NAME = I.RDB$INDEX_NAME"
        " ORDER BY RDB$FIELD_POSITION) S) AS VARCHAR(2000)))"
        " FROM RDB$INDICES I WHERE COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0",
        "SELECT 'constraint ' || IIF(C.RDB$CONSTRAINT_NAME STARTING WITH 'INTEG_', '*', TRIM(C.RDB$CONSTRAINT_NAME))"
        " || ' ' || TRIM(C.RDB$CONSTRAINT_TYPE) || ' on ' || TRIM(C.RDB$RELATION_NAME) || ' '"
        " || COALESCE((SELECT FIRST 1 CAST(T.RDB$TRIGGER_SOURCE AS VARCHAR(2000)) FROM RDB$CHECK_CONSTRAINTS K"
        " JOIN RDB$TRIGGERS T ON T.RDB$TRIGGER_NAME = K.RDB$TRIGGER_NAME"
        " WHERE K.RDB$CONSTRAINT_NAME = C.RDB$CONSTRAINT_NAME), '')"
        " FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$RELATIONS R ON R.RDB$RELATION_NAME = C.RDB$RELATION_NAME"
        " WHERE COALESCE(R.RDB$SYSTEM_FLAG, 0) = 0 AND C.RDB$CONSTRAINT_TYPE <> 'NOT NULL'",
        "SELECT 'sequence ' || TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
        "SELECT 'exception ' || TRIM(RDB$EXCEPTION_NAME) || ' ' || RDB$MESSAGE FROM RDB$EXCEPTIONS"
        " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
        "SELECT 'procedure ' || TRIM(RDB$PROCEDURE_NAME) || ' ' || HASH(RDB$PROCEDURE_SOURCE) FROM RDB$PROCEDURES"
        " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
        "SELECT 'parameter ' || TRIM(P.RDB$PROCEDURE_NAME) || '.' || TRIM(P.RDB$PARAMETER_NAME) || ' '"
        " || P.RDB$PARAMETER_TYPE || '/' || P.RDB$PARAMETER_NUMBER || ' ' || F.RDB$FIELD_TYPE || '/'"
        " || COALESCE(F.RDB$FIELD_SCALE, 0) || '/' || COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH)"
        " FROM RDB$PROCEDURE_PARAMETERS P JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = P.RDB$FIELD_SOURCE"
        " WHERE COALESCE(P.RDB$SYSTEM_FLAG, 0) = 0",
        "SELECT 'function ' || TRIM(RDB$FUNCTION_NAME) || ' ' || HASH(RDB$FUNCTION_SOURCE) FROM RDB$FUNCTIONS"
        " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0",
        "SELECT 'trigger ' || TRIM(RDB$TRIGGER_NAME) || ' ' || HASH(RDB$TRIGGER_SOURCE) FROM RDB$TRIGGERS T"
        " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND NOT EXISTS (SELECT 1 FROM RDB$CHECK_CONSTRAINTS K"
        " WHERE K.RDB$TRIGGER_NAME = T.RDB$TRIGGER_NAME)",
    };
    std::set<std::string> objects;
    for (const char* sql : kQueries) {
        for (std::string line : Column(db, sql)) {
            std::string one;
            std::istringstream words(line);
            for (std::string w; words >> w;) one += (one.empty() ? "" : " ") + w;
            objects.insert(one);
        }
    }
    return objects;
}

// What one side has and the other lacks, one line each ("" for none).
std::string Difference(const std::set<std::string>& want, const std::set<std::string>& have) {
    std::string text;
    for (const std::string& w : want) {
        if (!have.count(w)) text += "missing: " + w + "\n";
    }
    for (const std::string& h : have) {
        if (!want.count(h)) text += "not in the schema: " + h + "\n";
    }
    return text;
}

// A database made from the schema text by isql (the current schema's is a
// copy of the one scripts/firebird made so, when it is of this schema).
std::set<std::string> ObjectsOfSchema(const std::string& schema) {
    if (schema == Read(fs::path(SourceDir()) / "db/schema.sql")) return Objects(TestDatabase(true));
    TempDir tmp;
    Write(tmp.path / "schema.sql", schema);
    TestDatabase fresh(false);
    LoadWithIsql(fresh, tmp.path / "schema.sql");
    return Objects(fresh);
}

std::vector<fs::path> Backups(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    }
    return files;
}

// Rows in every table the previous schema has, as a site's database holds
// them after some time in use.
const char* const kSiteRows = R"SQL(
INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, LAST_CHANGED_BY) VALUES ('GLOBAL', 'JURISDICTION', 'SITE', 'operator');
INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_NUM_VALUE) VALUES ('BILLBOARD_1', 'VOLUME', 7);
INSERT INTO CONFIGURATION_RESTRICTIONS (ATTR_NAME, JURISDICTION_NAME, RESTRICTION, ATTR_VALUE_LIMITS) VALUES ('VOLUME', 'DEFAULT', 3, '0;10');
EXECUTE PROCEDURE WRITE_LOG('BILLBOARD_1', 1, 2, 'a log row of the site');
EXECUTE PROCEDURE WRITE_LOG('BILLBOARD_1', 2, 2, 'another');
INSERT INTO LANGUAGES (LANG_ID, LANG_CAPTION) VALUES (22, 'Deutsch');
INSERT INTO LANG_MESSAGES (LANG_MSG_ID, LANG_ID, LANG_MESSAGE) VALUES (1, 22, 'Letzte Zahlen');
INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_MAC_ADDRESS) VALUES ('BILLBOARD_1', 'BILLBOARD', 1, '02:00:00:00:00:01');
INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER) VALUES ('WHEEL_2', 'WHEEL', 2);
EXECUTE PROCEDURE CMD_NEW_2('OPERATOR', 'BILLBOARD_1', 'RESTART', 0, NULL, NULL, NULL, 0);
INSERT INTO CREDIT_TRANSFERS (CREDIT_VALUE, FROM_IP, TO_IP, GAME_ID) VALUES (500, 'TERMINAL_4', 'DEDEZARE', 1);
INSERT INTO DIGITAL_COUNTERS (CLIENT_IP, COUNTER_INDEX, COUNTER_VALUE) VALUES ('TERMINAL_4', 10, 1200);
INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS, RELOAD_VALUE_MONEY) VALUES ('LEVEL1', 123.45, 'RUNNING', 100);
INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS, DESCRIPTION) VALUES ('LEVEL1_1', 98.20, 'COMPLETED', 'Jackpot LEVEL1 won.');
INSERT INTO JACKPOT_CLIENTS (JACKPOT_ID, CLIENT_IP, STATUS) VALUES ('LEVEL1', 'TERMINAL_4', 'IN');
INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (1, 'WHEEL_2', 40, 17);
INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (2, 'WHEEL_2', 40, 0);
INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP) VALUES (3, 'WHEEL_2', 10);
EXECUTE PROCEDURE C_MONEY_IN('TERMINAL_4', 1, 0, 12.5, 1);
)SQL";

// Replaces the one place of find in text; the edit must find its place.
std::string Edit(std::string text, const std::string& find, const std::string& replace) {
    const size_t at = text.find(find);
    if (at == std::string::npos || text.find(find, at + 1) != std::string::npos) {
        ADD_FAILURE() << "the schema has no single place for the edit at: " << find;
        return text;
    }
    return text.replace(at, find.size(), replace);
}

// The schema of a later version: a column and a named check in existing
// tables' definitions, a column's default and NOT NULL changed, a column by
// ALTER TABLE, a new sequence, table (with its first row) and index (its
// statement's last line a comment), a procedure's new body, and a comment
// changed.
std::string LaterSchema(std::string schema) {
    schema = Edit(schema, "INSTANCE_STATUS                 VARCHAR(16) DEFAULT 'OFFLINE',",
                  "INSTANCE_STATUS                 VARCHAR(16) DEFAULT 'UNKNOWN',");
    schema = Edit(schema, "LANG_CAPTION  VARCHAR(64),", "LANG_CAPTION  VARCHAR(64) NOT NULL,");
    schema = Edit(schema, "CLOSED      TIMESTAMP,",
                  "CLOSED      TIMESTAMP,\n    NOTE        VARCHAR(20) DEFAULT 'none' NOT NULL,");
    schema = Edit(schema, "ATTR_VALUE_LIMITS  VARCHAR(512)\n);",
                  "ATTR_VALUE_LIMITS  VARCHAR(512),\n"
                  "    CONSTRAINT CK_RESTRICTION_BITS CHECK (RESTRICTION IS NULL OR RESTRICTION >= 0)\n);");
    schema = Edit(schema, "/* ---------------------------------------------------------------- sequences */",
                  "/* ---------------------------------------------------- sequences, in order */");
    schema = Edit(schema,
                  "    SELECT COUNT(*) FROM GAMES WHERE CLOSED IS NULL INTO :RES_OPEN_GAMES;\n",
                  "    RES_OPEN_GAMES = -7;\n");
    return schema +
           "ALTER TABLE LOG ADD SEVERITY SMALLINT;\n"
           "CREATE SEQUENCE GEN_NOTE_ID;\n"
           "CREATE TABLE NOTES (NOTE_ID BIGINT NOT NULL PRIMARY KEY, TEXT VARCHAR(100));\n"
           "CREATE INDEX IX_GAMES_CLOSED ON GAMES (CLOSED)\n-- for the count of open games\n;\n"
           "COMMIT;\n"
           "INSERT INTO NOTES (NOTE_ID, TEXT) VALUES (1, 'first');\n"
           "COMMIT;\n";
}

TEST(SchemaUpgrade, APreviousSchemaBecomesTheCurrentOneWithEveryRowKept) {
    const std::string schema = Read(fs::path(SourceDir()) / "db/schema.sql");
    TempDir tmp;
    TestDatabase db(false);
    LoadWithIsql(db, fs::path(SourceDir()) / "tests/db/previous-schema.sql");
    db.RunScript(kSiteRows);
    const std::map<std::string, int64_t> site = RowCounts(db);
    for (const auto& [table, rows] : site) EXPECT_GT(rows, 0) << table << " has no row to keep";
    // The site's money procedure fails on an amount past its column.
    const std::string pastTheColumn = "SELECT RESULT FROM C_MONEY_IN('TERMINAL_4', 1, 0, '9999999999999999.999', 1)";
    EXPECT_THROW(Column(db, pastTheColumn), fb::SQLException);

    // The first checkout upgrades: one backup, every row kept, the objects
    // of a database made from the schema.
    const fs::path first = NewCheckout(tmp.path / "first", schema);
    UpgradeRun run = Upgrade(first, db);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("backed up to")) << run.out;
    ASSERT_EQ(1u, Backups(first / "state/backups").size());
    EXPECT_GT(fs::file_size(Backups(first / "state/backups")[0]), 0u);
    std::map<std::string, int64_t> rows = RowCounts(db);
    for (const auto& [table, count] : site) EXPECT_EQ(count, rows[table]) << table;
    EXPECT_EQ(1, rows["SCHEMA_VERSION"]);
    const std::set<std::string> current = ObjectsOfSchema(schema);
    EXPECT_EQ("", Difference(current, Objects(db)));
    // The procedures' own refusals came with it: an amount past the money
    // column, a chance outside 0..1; nothing booked, nothing won.
    EXPECT_EQ(std::vector<std::string>{"-2"}, Column(db, pastTheColumn));
    EXPECT_EQ(std::vector<std::string>{"-2"},
              Column(db, "SELECT RESULT FROM C_MONEY_IN('TERMINAL_4', 1, 0, '1E400', 1)"));
    for (const char* chance : {"1000", "-1", "not a number"})
        EXPECT_EQ(std::vector<std::string>{"-2 Bad probability"},
                  Column(db, std::string("SELECT RES_RESULT || ' ' || RES_CAPTION FROM J_GAMBLE2('LEVEL1', "
                                         "'TERMINAL_4', 0, '") + chance + "')"))
            << chance;
    EXPECT_EQ(rows, RowCounts(db));

    // Again, and from a new checkout beside it: nothing to do, no backup.
    const fs::path second = NewCheckout(tmp.path / "second", schema);
    for (const fs::path& checkout : {first, second}) {
        run = Upgrade(checkout, db);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ("", run.out + run.err);
    }
    EXPECT_EQ(1u, Backups(first / "state/backups").size());
    EXPECT_FALSE(fs::exists(second / "state"));
    EXPECT_EQ(rows, RowCounts(db));
    EXPECT_EQ("", Difference(current, Objects(db)));

    // A later schema in the second checkout: a second backup, the rows kept,
    // the new table's first row, the objects of the later schema.
    const std::string later = LaterSchema(schema);
    Write(second / "db/schema.sql", later);
    run = Upgrade(second, db);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ(1u, Backups(second / "state/backups").size());
    rows = RowCounts(db);
    for (const auto& [table, count] : site) EXPECT_EQ(count, rows[table]) << table;
    EXPECT_EQ(1, rows["NOTES"]);
    EXPECT_EQ(2, rows["SCHEMA_VERSION"]);
    EXPECT_EQ("", Difference(ObjectsOfSchema(later), Objects(db)));
    EXPECT_EQ(std::vector<std::string>{"-7"}, Column(db, "SELECT RES_OPEN_GAMES FROM SRV_COUNT_OPEN_GAMES"));
    EXPECT_EQ(std::vector<std::string>(3, "none"), Column(db, "SELECT NOTE FROM GAMES"));

    // The first checkout, whose schema the database held before, leaves the
    // later one alone; a comment changed between statements is no change.
    const std::set<std::string> upgraded = Objects(db);
    run = Upgrade(first, db);
    EXPECT_EQ(0, run.status) << run.err;
    Write(second / "db/schema.sql", Edit(later, "/* Money in and out of a client", "/* Money in and out"));
    EXPECT_EQ(0, Upgrade(second, db).status);
    EXPECT_EQ(1u, Backups(first / "state/backups").size());
    EXPECT_EQ(1u, Backups(second / "state/backups").size());
    EXPECT_EQ("", Difference(upgraded, Objects(db)));
    EXPECT_EQ(rows, RowCounts(db));
}

TEST(SchemaUpgrade, AChangeThatCannotBeMadeInPlaceStopsAndChangesNothing) {
    const std::string schema = Read(fs::path(SourceDir()) / "db/schema.sql");
    TempDir tmp;
    // A new database gets the schema through the same step, and its version.
    TestDatabase db(false);
    const fs::path checkout = NewCheckout(tmp.path / "checkout", schema);
    UpgradeRun run = Upgrade(checkout, db);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(Backups(checkout / "state/backups").empty()) << "an empty database needs no backup";
    EXPECT_EQ("", Difference(ObjectsOfSchema(schema), Objects(db)));
    db.RunScript(kSiteRows);
    const std::map<std::string, int64_t> rows = RowCounts(db);
    const std::set<std::string> objects = Objects(db);

    struct Case {
        const char* what;
        std::string schema;
        int status;
        std::vector<std::string> said;  // in the message, each
    };
    const std::string addition = "CREATE TABLE NOTES (NOTE_ID BIGINT NOT NULL PRIMARY KEY);\n"
                                 "ALTER TABLE LOG ADD SEVERITY SMALLINT;\nCOMMIT;\n";
    const Case cases[] = {
        {"a column's type", Edit(schema, "WIN_NUMBER  SMALLINT,", "WIN_NUMBER  VARCHAR(2),") + addition, 3,
         {"GAMES.WIN_NUMBER", "SMALLINT", "VARCHAR(2)", "nothing was changed"}},
        {"a unique index the stored rows break",
         schema + addition + "CREATE UNIQUE INDEX UX_GAMES_WHEEL ON GAMES (RNG_ID);\n", 1,
         {"UX_GAMES_WHEEL", "changed nothing"}},
    };
    for (const Case& c : cases) {
        Write(checkout / "db/schema.sql", c.schema);
        run = Upgrade(checkout, db);
        EXPECT_EQ(c.status, run.status) << c.what << "\n" << run.out << run.err;
        for (const std::string& part : c.said) {
            EXPECT_NE(std::string::npos, run.err.find(part)) << c.what << ": " << part << " in\n" << run.err;
        }
        EXPECT_EQ("", Difference(objects, Objects(db))) << c.what;
        EXPECT_EQ(rows, RowCounts(db)) << c.what;
    }
    // The type is refused before anything is done; the index only by the
    // change itself, after a backup.
    EXPECT_EQ(1u, Backups(checkout / "state/backups").size());
}

// A database made current by the upgrade step from the checkout's schema,
// then given a site's rows.
struct SiteDatabase {
    explicit SiteDatabase(const fs::path& where)
        : schema(Read(fs::path(SourceDir()) / "db/schema.sql")), checkout(NewCheckout(where, schema)), db(false) {
        const UpgradeRun run = Upgrade(checkout, db);
        if (run.status != 0) throw std::runtime_error("the schema did not load: " + run.err);
        db.RunScript(kSiteRows);
    }
    std::string schema;
    fs::path checkout;
    TestDatabase db;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SchemaUpgrade, TheSchemaIsRecordedOnlyWithItsSeedRows) {
    TempDir tmp;
    SiteDatabase site(tmp.path / "checkout");
    const TestDatabase& db = site.db;
    // A new table with two seed rows: the second takes the site's
    // jurisdiction, longer than the column (a new database has none).
    const std::string later = site.schema +
                              "CREATE TABLE NOTES (NOTE_ID BIGINT NOT NULL PRIMARY KEY, TEXT VARCHAR(3));\n"
                              "CREATE INDEX IX_GAMES_CLOSED ON GAMES (CLOSED);\n"
                              "COMMIT;\n"
                              "INSERT INTO NOTES (NOTE_ID, TEXT) VALUES (1, 'one');\n"
                              "INSERT INTO NOTES (NOTE_ID, TEXT) SELECT 2, ATTR_STRING_VALUE FROM CONFIGURATION"
                              " WHERE ATTR_NAME = 'JURISDICTION';\n"
                              "COMMIT;\n";
    Write(site.checkout / "db/schema.sql", later);
    std::map<std::string, int64_t> rows = RowCounts(db);

    // The first run makes the table and the index, keeps them, and says so
    // and which row failed; the second changes nothing. Neither records the
    // schema.
    struct Case {
        const char* what;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"the run that makes the table", {"table NOTES added", "index IX_GAMES_CLOSED added"}},
        {"the next run, the site's row unchanged", {"it changed nothing"}},
    };
    for (const Case& c : cases) {
        const UpgradeRun run = Upgrade(site.checkout, db);
        EXPECT_EQ(1, run.status) << c.what << "\n" << run.out << run.err;
        std::vector<std::string> said = c.said;
        said.insert(said.end(), {"failed at a seed row of NOTES", "SELECT 2, ATTR_STRING_VALUE FROM CONFIGURATION",
                                 "string right truncation", "not recorded as holding the schema"});
        for (const std::string& part : said) EXPECT_TRUE(Has(run.err, part)) << c.what << ": " << part << " in\n" << run.err;
        rows["NOTES"] = 0;
        EXPECT_EQ(rows, RowCounts(db)) << c.what;
    }

    // Once the site's row fits, the next run fills the table and records
    // the schema; the one after has nothing to do.
    db.RunScript("UPDATE CONFIGURATION SET ATTR_STRING_VALUE = 'DE' WHERE ATTR_NAME = 'JURISDICTION';");
    UpgradeRun run = Upgrade(site.checkout, db);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "the seed rows of NOTES")) << run.out;
    EXPECT_EQ((std::vector<std::string>{"1 one", "2 DE"}),
              Column(db, "SELECT NOTE_ID || ' ' || TEXT FROM NOTES ORDER BY NOTE_ID"));
    EXPECT_EQ(rows["SCHEMA_VERSION"] + 1, RowCounts(db)["SCHEMA_VERSION"]);
    EXPECT_EQ("", Difference(ObjectsOfSchema(later), Objects(db)));
    run = Upgrade(site.checkout, db);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.out + run.err);
}

// Which schema a database holds is its newest record by the order the
// records were written, whatever their times say: one written while the
// server's clock was a year ahead, then the current one, leaves the current
// one newest (nothing to do, nothing said); a later schema's record written
// after the current one, with its time a year behind, is still the later.
TEST(SchemaUpgrade, TheNewestSchemaRecordIsTheLastWrittenWhateverItsTime) {
    TempDir tmp;
    SiteDatabase site(tmp.path / "checkout");
    const TestDatabase& db = site.db;
    const std::vector<std::string> digest = Column(db, "SELECT SCHEMA_DIGEST FROM SCHEMA_VERSION");
    ASSERT_EQ(1u, digest.size());
    struct Case {
        const char* what;
        std::string records;  // written in this order, each in a transaction of its own
        std::string said;
    };
    const Case cases[] = {
        {"an earlier schema's record stamped a year ahead, then the current one's",
         "UPDATE SCHEMA_VERSION SET SCHEMA_DIGEST = 'an earlier schema',"
         " APPLIED_AT = DATEADD(1 YEAR TO CURRENT_TIMESTAMP);"
         "INSERT INTO SCHEMA_VERSION (SCHEMA_DIGEST) VALUES ('" + digest[0] + "');",
         ""},
        {"then a later schema's record stamped a year behind",
         "INSERT INTO SCHEMA_VERSION (SCHEMA_DIGEST, APPLIED_AT) VALUES ('a later schema',"
         " DATEADD(-1 YEAR TO CURRENT_TIMESTAMP));",
         "db-upgrade: " + db.Path() + " holds a later schema than "},
    };
    for (const Case& c : cases) {
        db.RunScript(c.records);
        const std::map<std::string, int64_t> rows = RowCounts(db);
        const UpgradeRun run = Upgrade(site.checkout, db);
        EXPECT_EQ(0, run.status) << c.what << "\n" << run.err;
        EXPECT_EQ(c.said, run.out.substr(0, c.said.size())) << c.what;
        EXPECT_EQ(c.said.empty() ? 0 : 1, std::count(run.out.begin(), run.out.end(), '\n')) << c.what << run.out;
        EXPECT_EQ("", run.err) << c.what;
        EXPECT_EQ(rows, RowCounts(db)) << c.what;
    }
    EXPECT_TRUE(Backups(site.checkout / "state/backups").empty());
}

TEST(SchemaUpgrade, AHeldLockStopsTheUpgradeAtItsTimeoutNamingWhatHoldsIt) {
    TempDir tmp;
    SiteDatabase site(tmp.path / "checkout");
    const TestDatabase& db = site.db;
    Write(site.checkout / "db/schema.sql", site.schema + "ALTER TABLE LOG ADD SEVERITY SMALLINT;\n"
                                                        "CREATE INDEX IX_GAMES_CLOSED ON GAMES (CLOSED);\nCOMMIT;\n");
    const std::map<std::string, int64_t> rows = RowCounts(db);
    const std::set<std::string> objects = Objects(db);

    // A client with an uncommitted write on the table the new index is on.
    auto client = db.Connect();
    auto tr = std::make_shared<fb::Transaction>(client);
    tr->Start();
    fb::Statement st(client, tr);
    st.Execute("INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP) VALUES (4, 'WHEEL_2', 10)");
    st.Prepare("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    st.Execute();
    ASSERT_TRUE(st.Fetch());
    const std::string attachment = "attachment " + st.GetString(1) + " (user " + velk_test::LoadDbLogin().user;
    st.Close();

    // The run ends while the client still holds its write.
    StartedRun started(UpgradeArgs(site.checkout, db, {"--lock-timeout", "1"}));
    const UpgradeRun run = started.Wait();
    ASSERT_NE(-1, run.status) << "the upgrade still waits with the lock held";
    EXPECT_EQ(1, run.status) << run.out << run.err;
    for (const std::string& part : {std::string("stayed locked past the lock timeout (1 s)"), std::string("table GAMES"),
                                    std::string("in its way, with a transaction that may write: "), attachment,
                                    std::string("it changed nothing")}) {
        EXPECT_TRUE(Has(run.err, part)) << part << " in\n" << run.err;
    }
    tr->Rollback();
    EXPECT_EQ(rows, RowCounts(db));
    EXPECT_EQ("", Difference(objects, Objects(db)));
}

// The pid of a process of that name whose parent is parent, or 0.
pid_t ChildNamed(pid_t parent, const std::string& name) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string stat = Read(entry.path() / "stat");  // "pid (name) state ppid ..."
        const size_t open = stat.find(" ("), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == parent && stat.substr(open + 2, close - open - 2) == name) {
            return static_cast<pid_t>(std::stol(stat));
        }
    }
    return 0;
}

// The backups under a backup's own name (a name the upgrade gives only to a
// complete one).
std::vector<fs::path> NamedBackups(const fs::path& folder) {
    static const std::regex kName(R"([^.].*-\d{8}T\d{6}Z(-\d+)?\.fbk)");
    std::vector<fs::path> named;
    for (const fs::path& file : Backups(folder)) {
        if (std::regex_match(file.filename().string(), kName)) named.push_back(file);
    }
    return named;
}

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The caller's umask for a scope.
struct Umask {
    explicit Umask(mode_t mask) : old(umask(mask)) {}
    ~Umask() { umask(old); }
    mode_t old;
};

TEST(SchemaUpgrade, AKillDuringTheBackupLeavesNoBackupUnderItsName) {
    TempDir tmp;
    SiteDatabase site(tmp.path / "checkout");
    const TestDatabase& db = site.db;
    // Enough log rows that the backup takes a moment.
    db.RunScript("SET TERM ^ ;\n"
                 "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 40000) DO BEGIN"
                 " EXECUTE PROCEDURE WRITE_LOG('BILLBOARD_1', :I, 2, LPAD('', 200, 'x')); I = I + 1; END END^\n");
    Write(site.checkout / "db/schema.sql", site.schema + "ALTER TABLE LOG ADD SEVERITY SMALLINT;\nCOMMIT;\n");
    const std::map<std::string, int64_t> rows = RowCounts(db);
    const std::set<std::string> objects = Objects(db);
    const Umask open(022);
    const fs::path folder = tmp.path / "private/backups";
    const std::vector<std::string> args = UpgradeArgs(site.checkout, db, {"--backup-dir", folder.string()});

    struct Case {
        const char* what;
        bool killTool;  // else gbak
        int signal;
        int status;  // of the upgrade
    };
    const Case cases[] = {
        {"gbak killed", false, SIGKILL, 1},
        {"the upgrade terminated", true, SIGTERM, 1},
        {"the upgrade interrupted (Ctrl+C)", true, SIGINT, 1},
        {"the upgrade killed", true, SIGKILL, -1},
    };
    for (const Case& c : cases) {
        StartedRun started(args);
        // Its unfinished file is made just before gbak starts.
        ASSERT_TRUE(velk_test::WaitFor([&] { return !Backups(folder).empty(); },
                                       velk_test::Scaled(std::chrono::minutes(2))))
            << c.what << ": no backup started";
        pid_t gbak = 0;
        ASSERT_TRUE(velk_test::WaitFor([&] { return (gbak = ChildNamed(started.Pid(), "gbak")) != 0; },
                                       velk_test::Scaled(std::chrono::seconds(30))))
            << c.what << ": no gbak";
        kill(c.killTool ? started.Pid() : gbak, c.signal);
        const UpgradeRun run = started.Wait();
        if (c.killTool && c.signal == SIGKILL) kill(gbak, SIGKILL);  // its backup, left running
        EXPECT_EQ(c.status, run.status) << c.what << "\n" << run.out << run.err;
        EXPECT_EQ(std::vector<fs::path>{}, NamedBackups(folder)) << c.what;
        if (c.status == 1) {
            EXPECT_TRUE(Has(run.err, c.killTool ? "stopped by signal" : "backup of")) << c.what << "\n" << run.err;
            EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << c.what << ": one line\n" << run.err;
            EXPECT_EQ(std::vector<fs::path>{}, Backups(folder)) << c.what << ": its unfinished backup is removed";
        }
        EXPECT_EQ(rows, RowCounts(db)) << c.what;
        EXPECT_EQ("", Difference(objects, Objects(db))) << c.what;
    }

    // The next run removes what the killed one left and writes its backup,
    // private whatever the caller's umask.
    const UpgradeRun run = RunWithLogin(args);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "the unfinished backup of a run that ended")) << run.out;
    ASSERT_EQ(1u, Backups(folder).size());
    ASSERT_EQ(1u, NamedBackups(folder).size());
    EXPECT_EQ(0600u, ModeOf(NamedBackups(folder)[0]));
    EXPECT_EQ(0700u, ModeOf(folder));
}

TEST(SchemaUpgrade, AnUnusableBackupFolderIsOneLineAndTheNewestBackupsAreKept) {
    TempDir tmp;
    SiteDatabase site(tmp.path / "checkout");
    const TestDatabase& db = site.db;
    Write(site.checkout / "db/schema.sql", site.schema + "ALTER TABLE LOG ADD SEVERITY SMALLINT;\nCOMMIT;\n");
    Write(tmp.path / "a-file", "");
    fs::create_directories(tmp.path / "open");
    fs::permissions(tmp.path / "open", fs::perms(0755));
    struct Case {
        const char* what;
        fs::path folder;
        std::string said;
    };
    const Case cases[] = {
        {"a file", tmp.path / "a-file", "is not a folder"},
        {"a folder under a file", tmp.path / "a-file/backups", "cannot be used"},
        {"a folder open to others", tmp.path / "open", "is open to others (mode 0755)"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"--backup-dir", c.folder.string()},
              std::vector<std::string>{"--backup-only", "--backup-dir", c.folder.string()}}) {
            const UpgradeRun run = Upgrade(site.checkout, db, options);
            EXPECT_EQ(1, run.status) << c.what;
            EXPECT_EQ(0u, run.err.rfind("db-upgrade: the backup folder " + c.folder.string() + " ", 0))
                << c.what << "\n" << run.err;
            EXPECT_TRUE(Has(run.err, c.said)) << c.what << "\n" << run.err;
            EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << c.what << ": one line\n" << run.err;
        }
    }
    EXPECT_EQ(std::vector<fs::path>{}, Backups(tmp.path / "open"));

    // Of this database's backups the newest five stay, and each removal is
    // said; another database's backup in the folder is left alone.
    const fs::path folder = tmp.path / "backups";
    const fs::path other = folder / "other-20200101T000000Z.fbk";
    const std::vector<std::string> options = {"--backup-only", "--backup-dir", folder.string()};
    std::vector<fs::path> made;  // oldest first
    std::string said;
    for (int i = 0; i < 7; ++i) {
        const UpgradeRun run = Upgrade(site.checkout, db, options);
        ASSERT_EQ(0, run.status) << run.err;
        said += run.out;
        for (const fs::path& file : NamedBackups(folder)) {
            if (file != other && std::find(made.begin(), made.end(), file) == made.end()) made.push_back(file);
        }
        if (i == 0) Write(other, "");
    }
    ASSERT_EQ(7u, made.size());
    std::set<fs::path> kept(made.end() - 5, made.end());
    kept.insert(other);
    std::vector<fs::path> left = NamedBackups(folder);
    EXPECT_EQ(kept, std::set<fs::path>(left.begin(), left.end()));
    for (int i : {0, 1}) EXPECT_TRUE(Has(said, "removed the older backup " + made[i].string())) << said;

    // An upgrade with the wall clock an hour behind: its backup's name is
    // stamped before the five there, and it is the one kept; the oldest goes.
    velk_test::WallClockShift clock;
    clock.Step(-3600);
    clock.SetChildEnvironment();
    const UpgradeRun run = Upgrade(site.checkout, db, {"--backup-dir", folder.string()});
    velk_test::WallClockShift::ClearChildEnvironment();
    ASSERT_EQ(0, run.status) << run.out << run.err;
    std::smatch named;
    ASSERT_TRUE(std::regex_search(run.out, named, std::regex("backed up to (\\S+) before its upgrade"))) << run.out;
    const fs::path behind = named[1].str();
    EXPECT_LT(behind.filename(), made[2].filename()) << "the clock was not behind";
    EXPECT_TRUE(Has(run.out, "removed the older backup " + made[2].string())) << run.out;
    kept.erase(made[2]);
    kept.insert(behind);
    left = NamedBackups(folder);
    EXPECT_EQ(kept, std::set<fs::path>(left.begin(), left.end()));

    // Backups written while the clock was a day ahead, then the clock set
    // right: they are older than every backup written since, whatever
    // their times say. Each run removes one of them, saying why, and keeps
    // the backup of the run before it.
    std::vector<fs::path> ahead;  // oldest first
    for (const fs::path& file : NamedBackups(folder)) {
        if (file.filename().string().rfind("velk-test-", 0) == 0) ahead.push_back(file);
    }
    std::sort(ahead.begin(), ahead.end(), [](const fs::path& a, const fs::path& b) {
        return fs::last_write_time(a) < fs::last_write_time(b);
    });
    ASSERT_EQ(5u, ahead.size());
    for (const fs::path& file : ahead) fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours(24));
    fs::path before;  // the backup of the run before
    for (size_t i = 0; i < 2; ++i) {
        const UpgradeRun next = Upgrade(site.checkout, db, options);
        ASSERT_EQ(0, next.status) << next.out << next.err;
        EXPECT_EQ(2, std::count(next.out.begin(), next.out.end(), '\n')) << "one removal\n" << next.out;
        EXPECT_TRUE(Has(next.out, "removed the older backup " + ahead[i].string() + " (the newest 5 of " +
                                      db.Path() + " are kept; its time lies ahead of this clock"))
            << next.out;
        if (!before.empty()) {
            EXPECT_TRUE(fs::exists(before)) << before << " removed:\n" << next.out;
        }
        std::smatch saved;
        ASSERT_TRUE(std::regex_search(next.out, saved, std::regex("backed up to (\\S+)\n"))) << next.out;
        before = saved[1].str();
    }
}

// ------------------------------------------------------ faults at each step

// A run that stops before each of its steps (DB_UPGRADE_PAUSE_FILE) and
// makes a fault at the first one whose name starts with `at`.
struct FaultedRun {
    UpgradeRun run;
    std::vector<std::string> steps;  // the steps it came to, in order
    bool faulted = false;
};

FaultedRun UpgradeWithFault(const std::vector<std::string>& args, const std::string& at,
                            const std::function<void(pid_t)>& fault) {
    TempDir pauses;
    const fs::path pause = pauses.path / "pause";
    setenv("DB_UPGRADE_PAUSE_FILE", pause.c_str(), 1);
    StartedRun started(args);
    unsetenv("DB_UPGRADE_PAUSE_FILE");
    FaultedRun result;
    for (;;) {
        bool paused = false;
        if (!velk_test::WaitFor([&] { return (paused = fs::exists(pause)) || !started.Running(); },
                                velk_test::Scaled(std::chrono::minutes(2))) ||
            !paused)
            break;
        std::string step = Read(pause);
        while (!step.empty() && step.back() == '\n') step.pop_back();
        result.steps.push_back(step);
        if (!result.faulted && step.rfind(at, 0) == 0) {
            fault(started.Pid());
            result.faulted = true;
        }
        fs::remove(pause);
    }
    result.run = started.Wait();
    return result;
}

// A site's database of a historic schema, with the site's rows.
struct HistoricSite {
    HistoricSite(const std::string& folder, const char* schemaFile) : db(false, folder) {
        LoadWithIsql(db, fs::path(SourceDir()) / "tests/db" / schemaFile);
        db.RunScript(kSiteRows);
        rows = RowCounts(db);
        objects = Objects(db);
    }
    TestDatabase db;
    std::map<std::string, int64_t> rows;
    std::set<std::string> objects;
};

// What a failed run said the database holds is what it holds: "nothing"
// only when its objects and rows are as before; each table, index and
// procedure it says it made and kept is there.
void ExpectWhatItSaidIsHeld(const UpgradeRun& run, const HistoricSite& site, const std::string& what) {
    EXPECT_FALSE(Has(run.out + run.err, "Press return")) << what;
    const bool unchanged = Has(run.err, "nothing was changed") || Has(run.err, "it changed nothing (read again)");
    const std::string madeMark = "it made and kept (read again): ";
    const size_t made = run.err.find(madeMark);
    const bool unread = Has(run.err, "what it holds now could not be read (");
    EXPECT_EQ(1, unchanged + (made != std::string::npos) + unread)
        << what << ": one account of what it holds\n" << run.err;
    const std::map<std::string, int64_t> rows = RowCounts(site.db);
    for (const auto& [table, count] : site.rows) EXPECT_EQ(count, rows.at(table)) << what << ": " << table;
    const std::set<std::string> objects = Objects(site.db);
    if (unchanged) {
        EXPECT_EQ("", Difference(site.objects, objects)) << what;
        return;
    }
    if (made == std::string::npos) return;
    const std::string list = run.err.substr(made + madeMark.size(), run.err.find('\n', made) - made - madeMark.size());
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
        std::istringstream words(item);
        std::string kind, name;
        words >> kind >> name;
        if (kind != "table" && kind != "index" && kind != "procedure") continue;
        const std::string prefix = kind + " " + name + " ";
        const bool there = std::any_of(objects.begin(), objects.end(), [&](const std::string& o) {
            return (o + " ").rfind(prefix, 0) == 0;
        });
        EXPECT_TRUE(there) << what << ": said " << item << ", not in the database";
    }
    EXPECT_NE("", Difference(site.objects, objects)) << what << ": it said it made something";
}

// The next run brings the database to the current schema with every row
// kept; the one after has nothing to do.
void ExpectTheNextRunMakesItCurrent(const HistoricSite& site, const std::vector<std::string>& args,
                                    const std::set<std::string>& current, const std::string& what) {
    UpgradeRun run = RunWithLogin(args);
    ASSERT_EQ(0, run.status) << what << "\n" << run.out << run.err;
    EXPECT_EQ("", Difference(current, Objects(site.db))) << what;
    std::map<std::string, int64_t> rows = RowCounts(site.db);
    for (const auto& [table, count] : site.rows) EXPECT_EQ(count, rows[table]) << what << ": " << table;
    EXPECT_EQ(1, rows["SCHEMA_VERSION"]) << what;
    run = RunWithLogin(args);
    EXPECT_EQ(0, run.status) << what;
    EXPECT_EQ("", run.out + run.err) << what;
}

// A step of a run and the fault made before it; one entry each, so that each
// takes a small share of its time limit, and a name for the entry.
struct StepFault {
    const char* name;
    const char* schemaFile;  // the site's historic schema
    const char* at;          // the step the fault comes before
    const char* said;        // in what the run says, or nullptr: any true account (the server decides where it fails)
};

// Prints a case by its name (GoogleTest's listing and its failures).
void PrintTo(const StepFault& step, std::ostream* os) { *os << step.name; }

std::string StepName(const testing::TestParamInfo<StepFault>& info) { return info.param.name; }

// Takes the pages the server grew its file by ahead of need (a 16th of its
// size at a time): log rows, from a connection of its own, until one cannot
// be written. The rows it wrote are the site's.
void UseUpTheSpareRoomOfItsFile(HistoricSite& site) {
    try {
        auto conn = site.db.Connect();
        for (int batch : {50, 5, 1}) {
            for (int i = 0; i < 400; ++i) {
                auto tr = std::make_shared<fb::Transaction>(conn);
                tr->Start();
                fb::Statement st(conn, tr);
                try {
                    st.Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(batch) +
                               ") DO BEGIN EXECUTE PROCEDURE WRITE_LOG('BILLBOARD_1', :I, 2, LPAD('', 200, 'x'));"
                               " I = I + 1; END END");
                    st.Close();
                    tr->Commit();
                } catch (const std::exception&) {
                    st.Close();
                    if (tr->Started()) tr->Rollback();
                    break;
                }
            }
        }
    } catch (const std::exception&) {
        // A connection the full disk ended: the room is used up.
    }
    site.rows["LOG"] = RowCounts(site.db).at("LOG");
}

// A site's database of a historic schema on a small disk with its backup
// folder, the disk filled before the step, then freed.
class SchemaUpgradeFullDisk : public testing::TestWithParam<StepFault> {};

TEST_P(SchemaUpgradeFullDisk, LeavesADatabaseTheNextRunUpgrades) {
    const StepFault& step = GetParam();
    const std::string schema = Read(fs::path(SourceDir()) / "db/schema.sql");
    const std::set<std::string> current = ObjectsOfSchema(schema);
    TempDir tmp;
    const fs::path checkout = NewCheckout(tmp.path / "checkout", schema);
    const std::string what = std::string(step.schemaFile) + ", the disk full at " + step.at;
    velk_test::SmallFilesystem disk(24u << 20);
    if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
    HistoricSite site(disk.Path(), step.schemaFile);
    if (!disk.Holds(site.db.Path())) GTEST_SKIP() << "the database server does not see this process's mounts";
    const std::vector<std::string> args = UpgradeArgs(checkout, site.db, {"--backup-dir", disk.Path() + "/backups"});
    const FaultedRun faulted = UpgradeWithFault(args, step.at, [&](pid_t) {
        EXPECT_TRUE(disk.Fill());
        UseUpTheSpareRoomOfItsFile(site);
    });
    std::string came;
    for (const std::string& s : faulted.steps) came += s + "; ";
    ASSERT_TRUE(faulted.faulted) << "the run never came to it: " << came << "\n" << faulted.run.err;
    const UpgradeRun& run = faulted.run;
    if (step.said) {
        EXPECT_EQ(1, run.status) << run.out << run.err;
        EXPECT_TRUE(Has(run.err, step.said)) << run.err;
    }
    if (run.status == 0) {
        EXPECT_EQ("", Difference(current, Objects(site.db)));
    } else {
        EXPECT_EQ(1, run.status) << run.out << run.err;
        ExpectWhatItSaidIsHeld(run, site, what);
    }
    disk.Free();
    ExpectTheNextRunMakesItCurrent(site, args, current, what);
}

const char* const kNoRoom = "not enough room on the database's disk and the backup's disk ";
const char* const kNoRoomForTheBackup = "no room left on the backup's disk";

INSTANTIATE_TEST_SUITE_P(FromTheOldestSchema, SchemaUpgradeFullDisk,
                         testing::ValuesIn(std::vector<StepFault>{
                             {"AtTheReferenceLoad", "previous-schema.sql", "the reference load", kNoRoom},
                             {"AtTheComparison", "previous-schema.sql", "the comparison", kNoRoom},
                             {"AtTheBackup", "previous-schema.sql", "the backup", kNoRoomForTheBackup},
                             {"AtAnIndex", "previous-schema.sql", "index ", nullptr},
                             {"AtAProcedure", "previous-schema.sql", "procedure ", nullptr},
                             {"AtATable", "previous-schema.sql", "table ", nullptr},
                             {"AtTheCommit", "previous-schema.sql", "the commit", nullptr},
                             {"AtTheSchemasRecord", "previous-schema.sql", "the schema's record", nullptr},
                         }),
                         StepName);

INSTANTIATE_TEST_SUITE_P(OfAProceduresOnlyChange, SchemaUpgradeFullDisk,
                         testing::ValuesIn(std::vector<StepFault>{
                             {"AtTheBackup", "kept-keys-schema.sql", "the backup", kNoRoomForTheBackup},
                             {"AtAProcedure", "kept-keys-schema.sql", "procedure ", nullptr},
                             {"AtTheCommit", "kept-keys-schema.sql", "the commit", nullptr},
                             {"AtTheSchemasRecord", "kept-keys-schema.sql", "the schema's record", nullptr},
                         }),
                         StepName);

// The server's connection cut (through a relay) before a step, the server
// gone (the relay refusing: no new attachment either), or a stop signal:
// the commit's transaction is undone as a whole; a fault in the seed rows'
// and record's transaction keeps the changes committed before, and the run
// says which (never what another client made meanwhile); a run that cannot
// read the database again says so.
enum class LinkFault { Cut, ServerGone, StopSignal };

struct LinkCase {
    const char* name;
    const char* schemaFile;
    const char* at;
    LinkFault fault;
    std::vector<std::string> said;
    const char* meanwhile = nullptr;  // another client's change while the run waits before the step
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class SchemaUpgradeLinkFault : public testing::TestWithParam<LinkCase> {};

TEST_P(SchemaUpgradeLinkFault, IsSaidAsItIsAndTheNextRunUpgrades) {
    const LinkCase& c = GetParam();
    const std::string schema = Read(fs::path(SourceDir()) / "db/schema.sql");
    const std::set<std::string> current = ObjectsOfSchema(schema);
    TempDir tmp;
    const fs::path checkout = NewCheckout(tmp.path / "checkout", schema);
    HistoricSite site("/tmp", c.schemaFile);
    velk_test::LoopbackRelay relay;
    const std::vector<std::string> args = UpgradeArgs(checkout, site.db, {"--server", relay.Address()});
    const FaultedRun faulted = UpgradeWithFault(args, c.at, [&](pid_t upgrade) {
        if (c.meanwhile) site.db.RunScript(c.meanwhile);
        if (c.fault == LinkFault::Cut) relay.Cut();
        if (c.fault == LinkFault::ServerGone) relay.SetMode(velk_test::LoopbackRelay::Mode::Refuse);
        if (c.fault == LinkFault::StopSignal) kill(upgrade, SIGTERM);
    });
    ASSERT_TRUE(faulted.faulted) << faulted.run.err;
    EXPECT_EQ(1, faulted.run.status) << faulted.run.out << faulted.run.err;
    for (const std::string& part : c.said) EXPECT_TRUE(Has(faulted.run.err, part)) << part << " in\n" << faulted.run.err;
    if (c.meanwhile) {
        EXPECT_FALSE(Has(faulted.run.err, "SITE_")) << "it claims another's change:\n" << faulted.run.err;
        site.db.RunScript("DROP INDEX SITE_IX_LOG_TYPE;");
    }
    ExpectWhatItSaidIsHeld(faulted.run, site, c.name);
    relay.SetMode(velk_test::LoopbackRelay::Mode::Pass);
    ExpectTheNextRunMakesItCurrent(site, args, current, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    SchemaUpgradeFaults, SchemaUpgradeLinkFault,
    testing::ValuesIn(std::vector<LinkCase>{
        {"ACutAtTheCommit", "previous-schema.sql", "the commit", LinkFault::Cut,
         {"failed at the commit", "it changed nothing (read again)"}},
        {"ACutAtTheSchemasRecord", "previous-schema.sql", "the schema's record", LinkFault::Cut,
         {"failed at the schema's record", "it made and kept (read again): table APPLIED_WRITES added",
          "not recorded as holding the schema"}},
        {"ACutAtTheSchemasRecordAfterAnotherClientsIndex", "previous-schema.sql", "the schema's record",
         LinkFault::Cut,
         {"failed at the schema's record", "it made and kept (read again): table APPLIED_WRITES added",
          "not recorded as holding the schema"},
         "CREATE INDEX SITE_IX_LOG_TYPE ON LOG (LOG_TYPE_ID);"},
        {"ACutAtTheCommitOfAProceduresOnlyChange", "kept-keys-schema.sql", "the commit", LinkFault::Cut,
         {"failed at the commit", "it changed nothing (read again)"}},
        {"TheServerGoneAtTheCommit", "previous-schema.sql", "the commit", LinkFault::ServerGone,
         {"failed at the commit", "what it holds now could not be read (", "the next run reads it again"}},
        {"AStopSignalAtTheCommit", "kept-keys-schema.sql", "the commit", LinkFault::StopSignal,
         {"stopped by signal 15", "it changed nothing (read again)"}},
    }),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Two runs at once on one historic database, the first held in the middle
// of its change: the second waits for it, saying whose run it waits for,
// and then has nothing to do; with a lock timeout shorter than the first
// run it stops, naming that run, having changed nothing. Neither says it
// made what the other made, and a third run has nothing to do.
TEST(SchemaUpgrade, TwoRunsAtOnceOnOneDatabaseGoOneAfterTheOther) {
    const std::string schema = Read(fs::path(SourceDir()) / "db/schema.sql");
    const std::set<std::string> current = ObjectsOfSchema(schema);
    TempDir tmp;
    const fs::path checkout = NewCheckout(tmp.path / "checkout", schema);
    struct Case {
        const char* what;
        bool waits;  // else its lock timeout ends before the first run does
    };
    for (const Case& c : {Case{"the second waits", true}, Case{"the second stops at its lock timeout", false}}) {
        SCOPED_TRACE(c.what);
        HistoricSite site("/tmp", "previous-schema.sql");
        const std::vector<std::string> args = UpgradeArgs(checkout, site.db);
        const std::string timeout =
            c.waits ? std::to_string(velk_test::Scaled(std::chrono::seconds(120)).count() / 1000) : "1";
        std::unique_ptr<StartedRun> second;
        std::string first;  // the first run's pid, as the second names it
        const FaultedRun faulted = UpgradeWithFault(args, "index UX_INSTANCES_MACHINE", [&](pid_t upgrade) {
            first = "pid " + std::to_string(upgrade) + ", started ";
            second = std::make_unique<StartedRun>(UpgradeArgs(checkout, site.db, {"--lock-timeout", timeout}));
            const std::string waiting = "waiting for another run of db-upgrade on it (" + first;
            EXPECT_TRUE(velk_test::WaitFor([&] { return Has(second->OutSoFar(), waiting) || !second->Running(); },
                                           velk_test::Scaled(std::chrono::seconds(60))))
                << second->OutSoFar();
            EXPECT_TRUE(Has(second->OutSoFar(), waiting)) << second->OutSoFar();
            if (c.waits) {
                EXPECT_TRUE(second->Running()) << second->OutSoFar();
                return;
            }
            const UpgradeRun stopped = second->Wait();
            EXPECT_EQ(1, stopped.status) << stopped.out << stopped.err;
            EXPECT_EQ(1, std::count(stopped.err.begin(), stopped.err.end(), '\n')) << "one line\n" << stopped.err;
            for (const std::string& part : {"another run of db-upgrade on " + site.db.Path() + " (" + first,
                                            std::string("did not end within the lock timeout (1 s)"),
                                            std::string("nothing was changed")})
                EXPECT_TRUE(Has(stopped.err, part)) << part << " in\n" << stopped.err;
        });
        ASSERT_TRUE(faulted.faulted) << faulted.run.out << faulted.run.err;
        EXPECT_EQ(0, faulted.run.status) << faulted.run.out << faulted.run.err;
        EXPECT_TRUE(Has(faulted.run.out, "brought to the current schema")) << faulted.run.out;
        if (c.waits) {
            const UpgradeRun waited = second->Wait();
            EXPECT_EQ(0, waited.status) << waited.out << waited.err;
            EXPECT_EQ("", waited.err);
            EXPECT_EQ(1, std::count(waited.out.begin(), waited.out.end(), '\n')) << "only its wait\n" << waited.out;
        }
        ExpectTheNextRunMakesItCurrent(site, args, current, c.what);
    }
}

TEST(SchemaUpgradeFaults, TheRoomCheckRefusesARunThatCannotFitAndLetsOneThatFitsByItsMarginGoOn) {
    const std::string schema = Read(fs::path(SourceDir()) / "db/schema.sql");
    TempDir tmp;
    const fs::path checkout = NewCheckout(tmp.path / "checkout", schema);
    velk_test::SmallFilesystem disk(24u << 20);
    if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
    HistoricSite site(disk.Path(), "previous-schema.sql");
    if (!disk.Holds(site.db.Path())) GTEST_SKIP() << "the database server does not see this process's mounts";
    const std::string folder = disk.Path() + "/backups";
    const std::vector<std::string> args = UpgradeArgs(checkout, site.db, {"--backup-dir", folder});

    ASSERT_TRUE(disk.Fill(64 * 1024));
    UpgradeRun run = RunWithLogin(args);
    EXPECT_EQ(1, run.status) << run.out << run.err;
    EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << "one line\n" << run.err;
    std::smatch room;
    ASSERT_TRUE(std::regex_search(run.err, room,
                                  std::regex("not enough room on the database's disk and the backup's disk (\\S+): "
                                             "(\\d+) bytes free, (\\d+) bytes needed .*nothing was changed")))
        << run.err;
    EXPECT_EQ(disk.Path(), room[1].str());
    EXPECT_EQ(disk.FreeBytes(), std::stoull(room[2].str()));
    const size_t needed = std::stoull(room[3].str());
    EXPECT_EQ(std::vector<fs::path>{}, Backups(folder));
    EXPECT_EQ(site.rows, RowCounts(site.db));
    EXPECT_EQ("", Difference(site.objects, Objects(site.db)));

    // Room for what it needs, its margins in it: the run goes on.
    ASSERT_TRUE(disk.Fill(needed));
    run = RunWithLogin(args);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ("", Difference(ObjectsOfSchema(schema), Objects(site.db)));
    EXPECT_EQ(1u, NamedBackups(folder).size());
}

// -------------------------------------------------- what is the tool's own

// Ended: gone, or a zombie no one has reaped yet.
bool Ended(pid_t pid) {
    const std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

// A statement of the schema, from its start to its ";".
std::string StatementOf(const std::string& schema, const std::string& start) {
    const size_t at = schema.find(start);
    return at == std::string::npos ? "" : schema.substr(at, schema.find(';', at) + 1 - at);
}

// The tool alone killed (SIGKILL; its isql left to itself) at a step of one
// run after another on one site's database: the isql it started ends with
// it, what it had not committed stays uncommitted, and the next run reads
// back what the killed one's record names and goes on. A failed commit's
// residue among the objects a record names (an index left inactive, made
// so here by hand) is mended by the next run.
TEST(SchemaUpgradeFaults, AKillOfTheToolAloneAtAnyStepCommitsNothingItDidNotSayAndTheNextRunGoesOn) {
    const std::string schema = Read(fs::path(SourceDir()) / "db/schema.sql");
    const std::set<std::string> current = ObjectsOfSchema(schema);
    TempDir tmp;
    const fs::path checkout = NewCheckout(tmp.path / "checkout", schema);
    const fs::path folder = tmp.path / "backups";
    HistoricSite site("/tmp", "previous-schema.sql");
    const std::vector<std::string> args = UpgradeArgs(checkout, site.db, {"--backup-dir", folder.string()});
    const std::string index = StatementOf(schema, "CREATE UNIQUE INDEX UX_INSTANCES_MACHINE ");
    ASSERT_NE("", index);
    const std::string change = "ended at the change without reading it back";
    struct Case {
        const char* at;
        bool committed;                 // the change was committed before the step
        std::string afterwards;         // made by hand after the kill
        std::vector<std::string> said;  // by the run, before it was killed
    };
    const Case cases[] = {
        {"the reference load", false, "", {}},
        {"the backup", false, "", {}},
        {"index UX_INSTANCES_MACHINE", false, "", {}},
        {"the commit",
         false,
         index + "\nALTER INDEX UX_INSTANCES_MACHINE INACTIVE;",
         {change, "it left nothing to mend"}},
        {"the schema's record",
         true,
         "",
         {change, "it left: index UX_INSTANCES_MACHINE of INSTANCES inactive", "backed up to",
          "mended: index UX_INSTANCES_MACHINE built again"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        pid_t isql = 0;
        const FaultedRun faulted = UpgradeWithFault(args, c.at, [&](pid_t upgrade) {
            isql = ChildNamed(upgrade, "isql-fb");
            kill(upgrade, SIGKILL);
        });
        ASSERT_TRUE(faulted.faulted) << faulted.run.out << faulted.run.err;
        EXPECT_EQ(-1, faulted.run.status);
        for (const std::string& part : c.said)
            EXPECT_TRUE(Has(faulted.run.out, part)) << part << " in\n" << faulted.run.out;
        if (isql != 0) {
            EXPECT_TRUE(velk_test::WaitFor([&] { return Ended(isql); }, velk_test::Scaled(std::chrono::seconds(30))))
                << "its isql lives on";
        }
        const std::map<std::string, int64_t> rows = RowCounts(site.db);
        for (const auto& [table, count] : site.rows) EXPECT_EQ(count, rows.at(table)) << table;
        EXPECT_EQ("", Difference(c.committed ? current : site.objects, Objects(site.db)));
        if (!c.afterwards.empty()) site.db.RunScript(c.afterwards);
    }

    // The seed rows and the schema's record were not committed: the next
    // run commits them, and says so.
    UpgradeRun run = RunWithLogin(args);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    for (const char* part : {"ended at the seed rows and the schema's record without reading it back",
                             "it left nothing to mend", "holds the current schema; now recorded in it"})
        EXPECT_TRUE(Has(run.out, part)) << part << " in\n" << run.out;
    EXPECT_EQ("", Difference(current, Objects(site.db)));
    const std::map<std::string, int64_t> rows = RowCounts(site.db);
    for (const auto& [table, count] : site.rows) EXPECT_EQ(count, rows.at(table)) << table;
    EXPECT_EQ(1, rows.at("SCHEMA_VERSION"));
    run = RunWithLogin(args);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("", run.out + run.err);
    for (const fs::path& file : Backups(folder)) EXPECT_EQ(".fbk", file.extension()) << file;
}

// The site's own indexes, inactive (a unique one its rows no longer fit and
// one not unique), and an index of the schema made inactive by hand: no
// record of the tool's names them, so no run activates, drops or builds
// them. A database that holds the current schema is left as it is, without
// a word or a backup; one of an older schema is upgraded around them, and
// the run names each once.
TEST(SchemaUpgradeFaults, InactiveIndexesNoRecordNamesAreLeftAsTheyAre) {
    const std::string schema = Read(fs::path(SourceDir()) / "db/schema.sql");
    const std::set<std::string> current = ObjectsOfSchema(schema);
    TempDir tmp;
    const fs::path checkout = NewCheckout(tmp.path / "checkout", schema);
    const std::vector<std::string> inactive = {"GAMES_RNG_DESC", "SITE_IX_LOG_TYPE", "SITE_UX_LANG_CAPTION"};
    for (const bool wasCurrent : {true, false}) {
        SCOPED_TRACE(wasCurrent ? "a current database" : "a database of an older schema");
        HistoricSite site("/tmp", "previous-schema.sql");
        const fs::path folder = tmp.path / (wasCurrent ? "current" : "older");
        const std::vector<std::string> args = UpgradeArgs(checkout, site.db, {"--backup-dir", folder.string()});
        if (wasCurrent) {
            ASSERT_EQ(0, RunWithLogin(args).status);
        }
        site.db.RunScript(
            "CREATE UNIQUE INDEX SITE_UX_LANG_CAPTION ON LANGUAGES (LANG_CAPTION);"
            "ALTER INDEX SITE_UX_LANG_CAPTION INACTIVE;"
            "INSERT INTO LANGUAGES (LANG_ID, LANG_CAPTION) VALUES (23, 'Deutsch');"
            "CREATE INDEX SITE_IX_LOG_TYPE ON LOG (LOG_TYPE_ID);"
            "ALTER INDEX SITE_IX_LOG_TYPE INACTIVE;"
            "ALTER INDEX GAMES_RNG_DESC INACTIVE;");
        const std::map<std::string, int64_t> rows = RowCounts(site.db);
        const std::vector<fs::path> backups = NamedBackups(folder);

        const UpgradeRun run = RunWithLogin(args);
        ASSERT_EQ(0, run.status) << run.out << run.err;
        EXPECT_EQ(inactive, Column(site.db,
                                   "SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE RDB$INDEX_INACTIVE = 1 "
                                   "ORDER BY 1"));
        const std::map<std::string, int64_t> now = RowCounts(site.db);
        for (const auto& [table, count] : rows) EXPECT_EQ(count, now.at(table)) << table;
        std::set<std::string> objects = Objects(site.db);
        EXPECT_EQ(2u, std::erase_if(objects, [](const std::string& o) { return o.rfind("index SITE_", 0) == 0; }));
        EXPECT_EQ("", Difference(current, objects));
        const std::string said = run.out + run.err;
        if (wasCurrent) {
            EXPECT_EQ("", said);
            EXPECT_EQ(backups, NamedBackups(folder));
            continue;
        }
        EXPECT_EQ(1, now.at("SCHEMA_VERSION"));
        for (const std::string& name : inactive) {
            std::istringstream lines(said);
            int naming = 0;
            for (std::string line; std::getline(lines, line);) {
                if (Has(line, "index " + name + " ")) {
                    ++naming;
                    EXPECT_TRUE(Has(line, "left as it is")) << line;
                }
            }
            EXPECT_EQ(1, naming) << name << " in\n" << said;
        }
    }
}

// Every table of a database file as the client reads it: its primary key's
// column numbers and its rows, each value as text; and each sequence's
// value.
struct Content {
    struct Table {
        std::vector<size_t> key;
        std::vector<std::vector<std::string>> rows;
    };
    std::map<std::string, Table> tables;
    std::map<std::string, std::string> sequences;
};

Content ContentOf(const std::string& path) {
    const velk_test::DbLogin login = velk_test::LoadDbLogin();
    auto conn = std::make_shared<fb::Database>(velk_test::DbServer(), path);
    conn->Connect(login.user, login.password);
    Content content;
    for (const auto& name : Rows(conn,
                                 "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                 "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL")) {
        const std::string& table = name.at(0);
        Content::Table& t = content.tables[table];
        t.rows = Rows(conn, "SELECT * FROM " + table);
        const auto columns =
            Rows(conn, "SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '" + table +
                           "' ORDER BY RDB$FIELD_POSITION");
        for (const auto& key : Rows(conn,
                                    "SELECT TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS C JOIN "
                                    "RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME WHERE "
                                    "C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND C.RDB$RELATION_NAME = '" +
                                        table + "' ORDER BY S.RDB$FIELD_POSITION"))
            t.key.push_back(std::find(columns.begin(), columns.end(), key) - columns.begin());
    }
    for (const auto& name : Rows(conn,
                                 "SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
                                 "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
        content.sequences[name.at(0)] =
            Rows(conn, "SELECT GEN_ID(" + name.at(0) + ", 0) FROM RDB$DATABASE").at(0).at(0);
    conn->Disconnect();
    return content;
}

// The content of a restored file, which is dropped then.
Content ContentOfDropped(const std::string& path) {
    const Content content = ContentOf(path);
    const velk_test::DbLogin login = velk_test::LoadDbLogin();
    auto conn = std::make_shared<fb::Database>(velk_test::DbServer(), path);
    conn->Connect(login.user, login.password);
    conn->Drop();
    return content;
}

// A site's database made current, and one backup of it the tool made.
struct BackedUpSite {
    explicit BackedUpSite(const fs::path& where) : site(where / "checkout"), folder(where / "backups") {
        const UpgradeRun run = Upgrade(site.checkout, site.db, {"--backup-only", "--backup-dir", folder.string()});
        const std::vector<fs::path> named = NamedBackups(folder);
        if (run.status != 0 || named.size() != 1) throw std::runtime_error("no backup: " + run.out + run.err);
        saved = named[0];
    }
    SiteDatabase site;
    fs::path folder;
    fs::path saved;
};

// What a comparison of the two files in full finds, table by table: the
// parts of the line the restore has to give (the counts of both, and of
// each kind of difference that there is), and the kinds there are not.
struct TableAccount {
    std::vector<std::string> parts;
    std::vector<std::string> absent;
};

std::map<std::string, TableAccount> Compared(const Content& database, const Content& restored) {
    std::map<std::string, TableAccount> found;
    for (const auto& [name, table] : database.tables) {
        const std::vector<std::vector<std::string>>& a = table.rows;
        const std::vector<std::vector<std::string>>& b = restored.tables.at(name).rows;
        std::vector<std::pair<size_t, std::string>> counts;
        if (!table.key.empty()) {
            using Keyed = std::map<std::vector<std::string>, std::vector<std::string>>;
            auto keyed = [&](const std::vector<std::vector<std::string>>& rows) {
                Keyed k;
                for (const auto& row : rows) {
                    std::vector<std::string> key;
                    for (size_t i : table.key) key.push_back(row.at(i));
                    k[key] = row;
                }
                return k;
            };
            const Keyed ka = keyed(a), kb = keyed(b);
            size_t added = 0, changed = 0, deleted = 0;
            for (const auto& [key, row] : ka) {
                const auto there = kb.find(key);
                added += there == kb.end();
                changed += there != kb.end() && there->second != row;
            }
            for (const auto& entry : kb) deleted += !ka.count(entry.first);
            counts = {{added, "added since the backup"},
                      {changed, "changed since the backup"},
                      {deleted, "deleted since the backup"}};
        } else {
            std::map<std::vector<std::string>, long> n;
            for (const auto& row : a) ++n[row];
            for (const auto& row : b) --n[row];
            size_t lacks = 0, more = 0;
            for (const auto& entry : n) (entry.second > 0 ? lacks : more) += std::labs(entry.second);
            counts = {{lacks, "row(s) of the database it lacks"}, {more, "row(s) it holds that the database does not"}};
        }
        TableAccount account;
        for (const auto& [count, what] : counts) {
            if (count)
                account.parts.push_back(std::to_string(count) + " " + what);
            else
                account.absent.push_back(what);
        }
        if (account.parts.empty()) continue;
        account.parts.insert(account.parts.begin(), name + ": " + std::to_string(a.size()) +
                                                        " row(s) in the database, " + std::to_string(b.size()) +
                                                        " in the restored file: ");
        found[name] = account;
    }
    return found;
}

// The restore's own account, between its heading and its last line: table
// -> its line.
std::map<std::string, std::string> RestoreAccount(const std::string& out) {
    std::map<std::string, std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  ", 0) == 0) lines[line.substr(2, line.find(':') - 2)] = line.substr(2);
    }
    return lines;
}

// A backup, then changes of every kind an installation makes, then a
// restore of the backup: a new file beside the database, with nothing of
// the database's copied into it, and an account that gives table by table
// what a full comparison of both files finds, the sequences too. Right
// after the backup the restore says every row is in it.
TEST(SchemaUpgrade, ARestoreBesideTheDatabaseNamesEveryDifferenceAFullComparisonFinds) {
    TempDir tmp;
    const BackedUpSite backedUp(tmp.path);
    const SiteDatabase& site = backedUp.site;
    const TestDatabase& db = site.db;
    const Content atTheBackup = ContentOf(db.Path());

    // Restores the backup; the restored file's content, dropped then.
    auto restore = [&](const char* what, Content& restored) {
        const UpgradeRun run = Upgrade(site.checkout, db, {"--restore", backedUp.saved.string()});
        EXPECT_EQ(0, run.status) << what << "\n" << run.out << run.err;
        std::smatch file;
        if (!std::regex_search(run.out, file, std::regex(" restored into (\\S+);"))) {
            ADD_FAILURE() << what << ": no restored file named in\n" << run.out;
            return run;
        }
        restored = ContentOfDropped(file[1].str());
        return run;
    };

    Content restored;
    UpgradeRun run = restore("right after the backup", restored);
    EXPECT_TRUE(Has(run.out, "every row of " + db.Path() + " is in ")) << run.out;
    EXPECT_TRUE(RestoreAccount(run.out).empty()) << run.out;

    db.RunScript(
        "UPDATE JACKPOT_PHASE_DATA SET POT_VALUE_MONEY = 31234.56 WHERE JACKPOT_ID = 'LEVEL1';"
        "EXECUTE PROCEDURE INC_DIGITAL_CNT('TERMINAL_4', 10, 5000);"
        "DELETE FROM GAMES WHERE GAME_ID = 3;"
        "DELETE FROM JACKPOT_CLIENTS WHERE JACKPOT_ID = 'LEVEL1';"
        "UPDATE INSTANCES SET INSTANCE_STATUS = 'ONLINE' WHERE INSTANCE_ID = 'WHEEL_2';"
        "EXECUTE PROCEDURE WRITE_LOG('BILLBOARD_1', 9, 2, 'it''s after' || ASCII_CHAR(10) || 'the backup');");
    Column(db, "SELECT RES_RESULT FROM SET_PARAM('GLOBAL', 'operator', 'JURISDICTION', NULL, NULL, 0, NULL, 'CH')");
    Column(db, "SELECT RES_CMD_ID FROM CMD_GET_ALL('BILLBOARD_1', -1)");
    const Content since = ContentOf(db.Path());

    run = restore("after changes", restored);
    EXPECT_FALSE(Has(run.out, "every row")) << run.out;
    EXPECT_TRUE(Has(run.out, "is lost with it unless it is entered again by hand")) << run.out;
    // The restored file holds the backup's rows, nothing copied into it; the
    // database is as it was.
    EXPECT_EQ(atTheBackup.tables.size(), restored.tables.size());
    for (const auto& [name, table] : atTheBackup.tables) EXPECT_EQ(table.rows, restored.tables.at(name).rows) << name;
    const Content after = ContentOf(db.Path());
    for (const auto& [name, table] : since.tables) EXPECT_EQ(table.rows, after.tables.at(name).rows) << name;

    const std::map<std::string, TableAccount> expected = Compared(since, restored);
    for (const char* table : {"CONFIGURATION", "COMMAND_QUEUE", "DIGITAL_COUNTERS", "GAMES", "INSTANCES",
                              "JACKPOT_CLIENTS", "JACKPOT_PHASE_DATA", "LOG"})
        EXPECT_TRUE(expected.count(table)) << table << ": the changes did not reach it";
    const std::map<std::string, std::string> said = RestoreAccount(run.out);
    for (const auto& [table, account] : expected) {
        const auto line = said.find(table);
        if (line == said.end()) {
            ADD_FAILURE() << table << " not named in\n" << run.out;
            continue;
        }
        EXPECT_EQ(0u, line->second.find(account.parts[0])) << line->second;
        for (size_t i = 1; i < account.parts.size(); ++i)
            EXPECT_TRUE(Has(line->second, account.parts[i])) << account.parts[i] << " in " << line->second;
        for (const std::string& what : account.absent)
            EXPECT_FALSE(Has(line->second, what)) << what << " in " << line->second;
    }
    std::vector<std::string> moved;
    for (const auto& [name, value] : since.sequences) {
        if (value != restored.sequences.at(name))
            moved.push_back(name + " " + value + " in the database, " + restored.sequences.at(name) +
                            " in the restored file");
    }
    EXPECT_FALSE(moved.empty());
    const auto sequences = said.find("sequences that stand differently");
    ASSERT_NE(said.end(), sequences) << run.out;
    for (const std::string& sequence : moved) EXPECT_TRUE(Has(sequences->second, sequence)) << sequence;
    EXPECT_EQ(expected.size() + 1, said.size()) << run.out;
}

// An alias of the test's own in the local server's configuration (the
// server reads the file again for a new attachment once it changed),
// removed when it goes away; every other line is left as it was. Each edit
// writes the file whole and renames it over the old one, so the server
// never reads half of it, under a lock of its folder that every edit here
// takes (another test program's alias is not lost between a read and a
// write).
class ServerAlias {
public:
    ServerAlias(std::string name, const std::string& file) : mName(std::move(name)), mLine(mName + " = " + file) {
        mWhyNot = Rewrite([&](std::string& text) {
            if (!text.empty() && text.back() != '\n') text += '\n';
            text += mLine + '\n';
        });
    }
    ~ServerAlias() {
        if (!mWhyNot.empty()) return;
        const std::string why = Rewrite([&](std::string& text) {
            const size_t at = text.rfind(mLine + '\n');
            if (at != std::string::npos && (at == 0 || text[at - 1] == '\n')) text.erase(at, mLine.size() + 1);
        });
        if (!why.empty()) ADD_FAILURE() << "the alias " << mName << " stays in " << kConfiguration << ": " << why;
    }
    ServerAlias(const ServerAlias&) = delete;
    ServerAlias& operator=(const ServerAlias&) = delete;

    const std::string& Name() const { return mName; }
    // "" once it is in the configuration, else why not.
    const std::string& WhyNot() const { return mWhyNot; }

private:
    static constexpr const char* kConfiguration = "/etc/firebird/3.0/databases.conf";

    // The configuration made whole again with change; "" when done, else why not.
    static std::string Rewrite(const std::function<void(std::string&)>& change) {
        const fs::path conf = kConfiguration;
        const int folder = open(conf.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return std::strerror(errno);
        flock(folder, LOCK_EX);
        struct stat st {};
        std::string why;
        if (::stat(conf.c_str(), &st) != 0) {
            why = std::strerror(errno);
        } else {
            std::string text = Read(conf);
            change(text);
            const fs::path partial = conf.parent_path() / (".databases.conf." + std::to_string(getpid()));
            const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
            const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                                 fchmod(fd, st.st_mode & 07777) == 0 && fchown(fd, st.st_uid, st.st_gid) == 0;
            if (!written || close(fd) != 0 || rename(partial.c_str(), conf.c_str()) != 0) {
                why = std::strerror(errno);
                unlink(partial.c_str());
            }
        }
        close(folder);  // and with it the lock
        return why;
    }

    std::string mName;
    std::string mLine;
    std::string mWhyNot;
};

// A restore onto the alias of a database the server cannot attach (the
// database shut down, its file lost: the cases a restore is for) makes its
// file beside the file the server's configuration gives the alias, named
// by its whole path, and says the database could not be read; a name that
// is neither a path nor an alias is refused in one line, before anything
// is restored.
TEST(SchemaUpgrade, ARestoreOntoAnAliasTheServerCannotAttachLandsBesideItsFile) {
    TempDir tmp;
    const BackedUpSite backedUp(tmp.path);
    const SiteDatabase& site = backedUp.site;
    const TestDatabase& db = site.db;
    const std::string unique = std::to_string(getpid()) + "_" + std::to_string(std::rand());
    const fs::path lost = fs::temp_directory_path() / ("velk-upgrade-lost-" + unique + ".fdb");
    const auto gfix = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"gfix"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(velk_test::DbServer() + ":" + db.Path());
        return RunWithLogin(argv).status;
    };
    struct Case {
        const char* what;
        std::string file;  // the alias's, or "" for a name no alias has
        std::function<void()> before, after;
    };
    const Case cases[] = {
        {"the database shut down", db.Path(), [&] { ASSERT_EQ(0, gfix({"-shut", "full", "-force", "0"})); },
         [&] { EXPECT_EQ(0, gfix({"-online"})); }},
        {"its file lost", lost.string(), [] {}, [] {}},
        {"no alias", "", [] {}, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "VELK_TEST_RESTORE_" + unique + ".FDB";
        std::unique_ptr<ServerAlias> alias;
        if (!c.file.empty()) {
            alias = std::make_unique<ServerAlias>(name, c.file);
            if (!alias->WhyNot().empty()) {
                ADD_FAILURE() << "the server's configuration cannot take an alias: " << alias->WhyNot();
                continue;
            }
        }
        c.before();
        const UpgradeRun run = RunWithLogin(
            {(site.checkout / "scripts/db-upgrade").string(), "--restore", backedUp.saved.string(), name});
        c.after();
        if (c.file.empty()) {
            EXPECT_EQ(1, run.status) << run.out << run.err;
            EXPECT_EQ("", run.out);
            EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << "one line\n" << run.err;
            for (const char* part : {"cannot be attached", "name the database by its file's whole path",
                                     "nothing was restored"})
                EXPECT_TRUE(Has(run.err, part)) << part << " in\n" << run.err;
            continue;
        }
        EXPECT_EQ(0, run.status) << run.out << run.err;
        const fs::path file = c.file;
        const std::string beside = (file.parent_path() / file.stem()).string() + "-restored-";
        std::smatch restored;
        ASSERT_TRUE(std::regex_search(run.out, restored, std::regex(" restored into (\\S+);"))) << run.out;
        EXPECT_EQ(0u, restored[1].str().rfind(beside, 0)) << restored[1] << " is not beside " << file;
        EXPECT_EQ(".fdb", fs::path(restored[1].str()).extension());
        EXPECT_TRUE(Has(run.out, name + " could not be read (")) << run.out;
        EXPECT_TRUE(Has(run.out, "keep " + c.file + " aside and put " + restored[1].str() + " in its place"))
            << run.out;
        ASSERT_TRUE(fs::exists(restored[1].str()));
        const Content content = ContentOfDropped(restored[1].str());
        for (const auto& [table, count] : RowCounts(db))
            EXPECT_EQ(count, static_cast<int64_t>(content.tables.at(table).rows.size())) << table;
    }
    EXPECT_FALSE(fs::exists(lost));
}

}  // namespace
