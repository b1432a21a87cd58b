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
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

std::vector<std::string> Column(const TestDatabase& db, const std::string& sql) {
    auto conn = db.Connect();
    auto tr = std::make_shared<fb::Transaction>(conn);
    tr->Start();
    fb::Statement st(conn, tr);
    st.Prepare(sql);
    st.Execute();
    std::vector<std::string> rows;
    while (st.Fetch()) rows.push_back(st.IsNull(1) ? "<null>" : st.GetString(1));
    st.Close();
    tr->Commit();
    return rows;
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

// A database made from the schema text by isql.
std::set<std::string> ObjectsOfSchema(const std::string& schema) {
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
// ALTER TABLE, a new sequence, table (with its first row) and index, a
// procedure's new body, and a comment changed.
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
           "CREATE INDEX IX_GAMES_CLOSED ON GAMES (CLOSED);\n"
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
    const std::vector<fs::path> left = NamedBackups(folder);
    EXPECT_EQ(kept, std::set<fs::path>(left.begin(), left.end()));
    for (int i : {0, 1}) EXPECT_TRUE(Has(said, "removed the older backup " + made[i].string())) << said;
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

struct StepFault {
    const char* at;    // the step the disk fills before
    const char* said;  // in what the run says, or nullptr: any true account (the server decides where it fails)
};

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

// For each step: a site's database of a historic schema on a small disk with
// its backup folder, the disk filled before that step, then freed.
void FullDiskAtEachStep(const char* schemaFile, const std::vector<StepFault>& steps) {
    const std::string schema = Read(fs::path(SourceDir()) / "db/schema.sql");
    const std::set<std::string> current = ObjectsOfSchema(schema);
    TempDir tmp;
    const fs::path checkout = NewCheckout(tmp.path / "checkout", schema);
    for (const StepFault& step : steps) {
        const std::string what = std::string(schemaFile) + ", the disk full at " + step.at;
        SCOPED_TRACE(what);
        velk_test::SmallFilesystem disk(24u << 20);
        if (!disk.Mounted()) GTEST_SKIP() << disk.WhyNot();
        HistoricSite site(disk.Path(), schemaFile);
        if (!disk.Holds(site.db.Path())) GTEST_SKIP() << "the database server does not see this process's mounts";
        const std::vector<std::string> args =
            UpgradeArgs(checkout, site.db, {"--backup-dir", disk.Path() + "/backups"});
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
}

TEST(SchemaUpgradeFaults, AFullDiskAtEachStepFromTheOldestSchemaLeavesADatabaseTheNextRunUpgrades) {
    const char* const room = "not enough room on the database's disk and the backup's disk ";
    FullDiskAtEachStep("previous-schema.sql", {{"the reference load", room},
                                               {"the comparison", room},
                                               {"the backup", "no room left on the backup's disk"},
                                               {"index ", nullptr},
                                               {"procedure ", nullptr},
                                               {"table ", nullptr},
                                               {"the commit", nullptr},
                                               {"the schema's record", nullptr}});
}

TEST(SchemaUpgradeFaults, AFullDiskAtEachStepOfAProceduresOnlyChangeLeavesADatabaseTheNextRunUpgrades) {
    FullDiskAtEachStep("kept-keys-schema.sql", {{"the backup", "no room left on the backup's disk"},
                                                {"procedure ", nullptr},
                                                {"the commit", nullptr},
                                                {"the schema's record", nullptr}});
}

// The server's connection cut (through a relay) before a step, the server
// gone (the relay refusing: no new attachment either), or a stop signal:
// the commit's transaction is undone as a whole; a fault in the seed rows'
// and record's transaction keeps the changes committed before, and the run
// says which; a run that cannot read the database again says so.
TEST(SchemaUpgradeFaults, AConnectionCutAServerGoneOrAStopSignalIsSaidAsItIsAndTheNextRunUpgrades) {
    const std::string schema = Read(fs::path(SourceDir()) / "db/schema.sql");
    const std::set<std::string> current = ObjectsOfSchema(schema);
    TempDir tmp;
    const fs::path checkout = NewCheckout(tmp.path / "checkout", schema);
    enum class Fault { Cut, ServerGone, StopSignal };
    struct Case {
        const char* schemaFile;
        const char* at;
        Fault fault;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"previous-schema.sql", "the commit", Fault::Cut, {"failed at the commit", "it changed nothing (read again)"}},
        {"previous-schema.sql", "the schema's record", Fault::Cut,
         {"failed at the schema's record", "it made and kept (read again): table APPLIED_WRITES added",
          "not recorded as holding the schema"}},
        {"kept-keys-schema.sql", "the commit", Fault::Cut, {"failed at the commit", "it changed nothing (read again)"}},
        {"previous-schema.sql", "the commit", Fault::ServerGone,
         {"failed at the commit", "what it holds now could not be read (", "the next run reads it again"}},
        {"kept-keys-schema.sql", "the commit", Fault::StopSignal,
         {"stopped by signal 15", "it changed nothing (read again)"}},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.schemaFile) + ", at " + c.at + ", fault " +
                                 std::to_string(static_cast<int>(c.fault));
        SCOPED_TRACE(what);
        HistoricSite site("/tmp", c.schemaFile);
        velk_test::LoopbackRelay relay;
        const std::vector<std::string> args = UpgradeArgs(checkout, site.db, {"--server", relay.Address()});
        const FaultedRun faulted = UpgradeWithFault(args, c.at, [&](pid_t upgrade) {
            if (c.fault == Fault::Cut) relay.Cut();
            if (c.fault == Fault::ServerGone) relay.SetMode(velk_test::LoopbackRelay::Mode::Refuse);
            if (c.fault == Fault::StopSignal) kill(upgrade, SIGTERM);
        });
        ASSERT_TRUE(faulted.faulted) << faulted.run.err;
        EXPECT_EQ(1, faulted.run.status) << faulted.run.out << faulted.run.err;
        for (const std::string& part : c.said) EXPECT_TRUE(Has(faulted.run.err, part)) << part << " in\n" << faulted.run.err;
        ExpectWhatItSaidIsHeld(faulted.run, site, what);
        relay.SetMode(velk_test::LoopbackRelay::Mode::Pass);
        ExpectTheNextRunMakesItCurrent(site, args, current, what);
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

TEST(SchemaUpgradeFaults, AnInactiveIndexIsBuiltAgainAndARestoreBesideTheDatabaseKeepsTheRowsSince) {
    TempDir tmp;
    SiteDatabase site(tmp.path / "checkout");
    const TestDatabase& db = site.db;
    const std::set<std::string> objects = Objects(db);
    const std::map<std::string, int64_t> rows = RowCounts(db);
    db.RunScript("ALTER INDEX GAMES_RNG_DESC INACTIVE;");

    // The schema's record says current; what the database holds says not.
    UpgradeRun run = Upgrade(site.checkout, db);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    for (const char* part : {"holds what a failed commit left: index GAMES_RNG_DESC of GAMES inactive", "backed up to",
                             "mended: index GAMES_RNG_DESC built again"})
        EXPECT_TRUE(Has(run.out, part)) << part << " in\n" << run.out;
    EXPECT_EQ(std::vector<std::string>{"0"},
              Column(db, "SELECT COALESCE(RDB$INDEX_INACTIVE, 0) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'GAMES_RNG_DESC'"));
    EXPECT_EQ("", Difference(objects, Objects(db)));
    EXPECT_EQ(rows, RowCounts(db));
    EXPECT_EQ("", Upgrade(site.checkout, db).out);

    // Rows written after the backup (a text with a quote and a line break,
    // a row of a table without a key): the restore copies them into the
    // restored file, by key, moves its sequences on, and leaves the
    // database as it is.
    const std::vector<fs::path> saved = NamedBackups(site.checkout / "state/backups");
    ASSERT_EQ(1u, saved.size());
    db.RunScript("EXECUTE PROCEDURE WRITE_LOG('BILLBOARD_1', 9, 2, 'it''s after' || ASCII_CHAR(10) || 'the backup');"
                 "INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP) VALUES (7, 'WHEEL_2', 10);"
                 "INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER) VALUES ('WHEEL_3', 'WHEEL', 3);");
    const std::map<std::string, int64_t> since = RowCounts(db);
    run = Upgrade(site.checkout, db, {"--restore", saved[0].string()});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    std::smatch restored;
    ASSERT_TRUE(std::regex_search(run.out, restored, std::regex(" restored into (\\S+);"))) << run.out;
    for (const char* part : {"copied into it: ", "GAMES: 1 row(s) (GAME_ID 7)", "INSTANCES: 1 row(s) (all its values",
                             "LOG: 1 row(s) (LOG_ID ", "its sequences brought up to the database's: GEN_LOG_ID"})
        EXPECT_TRUE(Has(run.out, part)) << part << " in\n" << run.out;
    EXPECT_FALSE(Has(run.out, "lost")) << run.out;
    EXPECT_EQ(since, RowCounts(db));
    TempDir script;
    Write(script.path / "check.sql",
          "SET LIST ON;\n"
          "SELECT 'L|' || (SELECT COUNT(*) FROM GAMES) || '|' || (SELECT COUNT(*) FROM INSTANCES) || '|'"
          " || (SELECT COUNT(*) FROM LOG WHERE LOG_MESSAGE = 'it''s after' || ASCII_CHAR(10) || 'the backup') || '|'"
          " || IIF(GEN_ID(GEN_LOG_ID, 0) >= (SELECT MAX(LOG_ID) FROM LOG), 'ahead', 'behind') AS L FROM RDB$DATABASE;\n"
          "DROP DATABASE;\n");
    const UpgradeRun check =
        RunWithLogin({"isql-fb", "-q", "-b", velk_test::DbServer() + ":" + restored[1].str(), "-i",
                      (script.path / "check.sql").string()});
    EXPECT_EQ(0, check.status) << check.err;
    EXPECT_TRUE(Has(check.out, "L|" + std::to_string(since.at("GAMES")) + "|" + std::to_string(since.at("INSTANCES")) +
                                   "|1|ahead"))
        << check.out;
}

}  // namespace
