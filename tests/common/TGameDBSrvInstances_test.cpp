// Installation instances against the schema's INSTANCES and its procedures.

#include <gtest/gtest.h>

#include "common/TGameDBSrv.h"
#include "tests/support/DbTask.h"
#include "tests/support/StoredLogin.h"

namespace {

using velk_test::StoredForm;

// Runs the instance calls of TGameDBSrv against a real database, so the call, the procedures
// behind it and the rows they leave are checked together. SetUp opens the shared test database,
// starts a transaction and ties srv's statement to it. Run writes rows through srv, and Column
// reads them back through a statement of its own in the same transaction, so uncommitted writes
// are seen. The race test at the end goes without the fixture: it needs separate tasks whose
// transactions overlap, and it commits, on a database of its own.
class GameDBSrvInstances : public ::testing::Test {
protected:
    void SetUp() override { Open(velk_test::SharedTestDatabase()); }
    void Open(const velk_test::TestDatabase& database) {
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        // Load is given only the server and the login; the database is named through mDBAlias,
        // which therefore has to be set first.
        srv.mDBAlias = database.Path();
        ASSERT_EQ(0, srv.Load(velk_test::DbServer(), StoredForm(login.user), StoredForm(login.password)));
        // The order matters: the transaction is made on the loaded connection, and the statement
        // on that transaction.
        srv.CurrentTransaction = std::make_shared<fb::Transaction>(srv.db);
        srv.CurrentTransaction->Start();
        srv.CurrentStatement = std::make_shared<fb::Statement>(srv.db, srv.CurrentTransaction);
    }
    // A failing statement ends Run only, not the calling test, which goes on with the SQL printed.
    void Run(const std::string& sql) { ASSERT_TRUE(srv.SQLExecute(sql)) << sql; }
    // One column of the rows of an instance ID, NULL as "<null>".
    std::string Column(const std::string& column, const std::string& id) {
        // A separate statement leaves srv.CurrentStatement as the call under test left it, and
        // still works after a test has reset that one.
        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Prepare("SELECT " + column + " FROM INSTANCES WHERE INSTANCE_ID = ?");
        st.Set(1, id);
        st.Execute();
        // Kept apart from "<null>", so a test can tell a deleted row from an empty column.
        if (!st.Fetch()) return "<no row>";
        return st.IsNull(1) ? "<null>" : st.GetString(1);
    }
    // Sends "" or -1 for all that is not given. The caption is dropped, so tests that check it
    // call RegisterInstance themselves.
    int Register(const std::string& type, const std::string& mac, int force, TGameDBSrv::Instance& out) {
        std::string caption = "unchanged";
        return srv.RegisterInstance(type, mac, "", -1, -1, "", "", "", "", force, out, caption);
    }

    TGameDBSrv srv;
};

TEST_F(GameDBSrvInstances, DefaultRecord) {
    const TGameDBSrv::Instance inst;
    EXPECT_EQ("VOID", inst.Type);
    EXPECT_EQ(-1, inst.Number);
    EXPECT_EQ("OFFLINE", inst.Status);
    EXPECT_EQ(6666, inst.Port);
    EXPECT_EQ(-1, inst.SSHPort);
    EXPECT_TRUE(inst.Features.empty());
    EXPECT_FALSE(inst.IsValid());
}

TEST_F(GameDBSrvInstances, RegistrationSendsNullsAndReadsTheRowBack) {
    TGameDBSrv::Instance inst;
    std::string caption;
    EXPECT_EQ(0, srv.RegisterInstance("BILLBOARD", "", "", -1, -1, "", "", "", "", -1, inst, caption));
    EXPECT_EQ("Instance registered", caption);
    ASSERT_TRUE(inst.IsValid());
    EXPECT_EQ("BILLBOARD_1", inst.ID);
    EXPECT_EQ(1, inst.Number);
    EXPECT_EQ("", inst.MAC);
    EXPECT_EQ(6666, inst.Port);  // NULL columns keep the defaults
    EXPECT_EQ(-1, inst.SSHPort);
    EXPECT_EQ(std::vector<std::string>{""}, inst.Features);  // a NULL features column
    EXPECT_TRUE(inst.HasFeature(""));
    EXPECT_GT(inst.LastUpdateTimestamp, 1700000000000);
    for (const char* column :
         {"INSTANCE_LISTEN_PORT", "INSTANCE_SSH_PORT", "INSTANCE_SUPPORTED_FEATURES", "INSTANCE_PHYSICAL_IP"})
        EXPECT_EQ("<null>", Column(column, "BILLBOARD_1")) << column;

    // An empty MAC is found again as the same instance, and a forced number
    // takes the row over; an empty type is still sent (the store makes it VOID).
    EXPECT_EQ(0, Register("BILLBOARD", "", -1, inst));
    // Without a MAC the result is 0 both for a new row and for one found again; only the unchanged
    // ID shows that no second row was made.
    EXPECT_EQ("BILLBOARD_1", inst.ID);
    EXPECT_EQ(2, Register("BILLBOARD", "", 1, inst));
    EXPECT_EQ("BILLBOARD_1", inst.ID);
    EXPECT_TRUE(inst.IsValid());
    EXPECT_EQ(0, Register("", "", -1, inst));
    EXPECT_EQ("VOID", inst.Type);

    // With a MAC: found again (1); a refused number (-1) leaves a default record.
    EXPECT_EQ(0, srv.RegisterInstance("RNG", "aa:bb", "127.0.0.1", 7000, 22, "/srv", "rtsp://v", "http://a",
                                      "RNG;REMOTE_CONTROL;", -1, inst, caption));
    EXPECT_EQ("127.0.0.1", inst.PhysicalIP);
    EXPECT_EQ(7000, inst.Port);
    EXPECT_EQ(22, inst.SSHPort);
    EXPECT_EQ("rtsp://v", inst.VideoURL);
    // The list is split at each ";" and the piece after the last one is kept, so two features with
    // a closing ";" give three entries.
    EXPECT_EQ((std::vector<std::string>{"RNG", "REMOTE_CONTROL", ""}), inst.Features);
    // Saved because the next call overwrites inst, and the number the store picks is not assumed
    // here.
    const std::string rngId = inst.ID;
    EXPECT_EQ(1, Register("RNG", "aa:bb", -1, inst));
    EXPECT_EQ(rngId, inst.ID);
    // A known word, so that a caption the failing call leaves alone can be told from one it sets.
    caption = "kept";
    srv.CurrentStatement.reset();  // the store cannot be asked: -4, default record
    EXPECT_EQ(-4, srv.RegisterInstance("RNG", "aa:bb", "", -1, -1, "", "", "", "", -1, inst, caption));
    // inst held a valid record before the call, so this shows that a failure resets the output
    // instead of leaving the old instance in it.
    EXPECT_FALSE(inst.IsValid());
    EXPECT_EQ("kept", caption);
}

// An ID handed to a new holder starts after the newest queued command; the
// same holder registering again keeps where it was.
TEST_F(GameDBSrvInstances, NewHoldersStartAfterTheNewestCommandRestartsKeepTheirPlace) {
    // The place is stored as text under the instance ID in CLIENT_IP, so it is compared as a
    // string with what queue returns.
    auto lastCommand = [&](const std::string& id) {
        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Prepare("SELECT ATTR_STRING_VALUE FROM CONFIGURATION WHERE CLIENT_IP = ? AND ATTR_NAME = 'LAST_DB_COMMAND'");
        st.Set(1, id);
        st.Execute();
        return st.Fetch() ? st.GetString(1) : std::string("<no row>");
    };
    auto queue = [&](const std::string& to) {
        Run("INSERT INTO COMMAND_QUEUE (CMD_ID, CMD_FROM, CMD_FOR, CMD_NAME) VALUES (NEXT VALUE FOR GEN_CMD_ID, "
            "'ADMIN', '" + to + "', 'RESTART')");
        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Execute("SELECT MAX(CMD_ID) FROM COMMAND_QUEUE");
        // MAX without GROUP BY gives exactly one row, so the fetch has a row to read.
        st.Fetch();
        return st.GetString(1);
    };
    TGameDBSrv::Instance inst;
    const std::string before = queue("GLOBAL");
    ASSERT_EQ(2, Register("BILLBOARD", "m:1", 41, inst));  // a number nobody held
    EXPECT_EQ(before, lastCommand("BILLBOARD_41"));
    // No command is queued after this one, so it stays the newest for all the cases below.
    const std::string whileOff = queue("BILLBOARD_41");
    Run("UPDATE CONFIGURATION SET ATTR_STRING_VALUE = '3' WHERE CLIENT_IP = 'BILLBOARD_41' AND "
        "ATTR_NAME = 'LAST_DB_COMMAND'");

    // The cases run in order on the row of number 41, each starting from the holder the one before
    // it left.
    struct Case {
        const char* what;
        const char* type;
        const char* mac;
        int force;
        int result;
        const char* id;
        bool startsNow;  // LAST_DB_COMMAND set to the newest command
    };
    // The row goes from BILLBOARD m:1 to PLATFORM without a MAC, then to BILLBOARD m:2. The first
    // two cases come from the machine that already holds it, so the place stays 3. In the fourth
    // the ID does not change, but without a MAC the caller counts as a new holder and starts at
    // the newest command.
    for (const Case& c : {Case{"found again", "BILLBOARD", "m:1", -1, 1, "BILLBOARD_41", false},
                          Case{"forced onto its own number", "BILLBOARD", "m:1", 41, 2, "BILLBOARD_41", false},
                          Case{"placeholder takes the number", "PLATFORM", "", 41, 2, "PLATFORM_41", true},
                          Case{"placeholder taken over without a MAC", "PLATFORM", "", -1, 0, "PLATFORM_41", true},
                          Case{"forced by another MAC", "BILLBOARD", "m:2", 41, 2, "BILLBOARD_41", true}}) {
        SCOPED_TRACE(c.what);
        // Puts the place back to 3 before each case, whether or not the ID has a row yet, so what
        // is read afterwards comes from this registration alone.
        Run("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES ('" +
            std::string(c.id) + "', 'LAST_DB_COMMAND', '3') MATCHING (CLIENT_IP, ATTR_NAME)");
        ASSERT_EQ(c.result, Register(c.type, c.mac, c.force, inst));
        EXPECT_EQ(c.id, inst.ID);
        EXPECT_EQ(c.startsNow ? whileOff : "3", lastCommand(c.id));
    }
}

// Follows one row from registration to removal; each step relies on the state the step before it
// left.
TEST_F(GameDBSrvInstances, StatusUpdatesReachTheRow) {
    TGameDBSrv::Instance inst;
    ASSERT_EQ(0, Register("BILLBOARD", "", -1, inst));
    std::string caption;
    EXPECT_EQ(0, srv.UpdateInstanceStatus(inst.ID, inst.Type, std::to_string(inst.Number), "ONLINE", caption));
    EXPECT_EQ("ONLINE", Column("INSTANCE_STATUS", inst.ID));
    // An ID without a row gives -1 here, while several calls below give 0 even when they change
    // nothing.
    EXPECT_EQ(-1, srv.UpdateInstanceStatus("NOBODY_9", "X", "9", "ONLINE", caption));

    // The last argument lists the statuses that block the change. The row is ONLINE, so this call
    // is skipped and still gives 0; the next list lacks ONLINE, so BUSY is written.
    EXPECT_EQ(0, srv.UpdateInstanceStatus2(inst.ID, "", "BUSY", {"ONLINE"}));
    EXPECT_EQ("ONLINE", Column("INSTANCE_STATUS", inst.ID));  // skipped: it is ONLINE
    EXPECT_EQ(0, srv.UpdateInstanceStatus2(inst.ID, "", "BUSY", {"OFFLINE", "MAINTENANCE"}));
    EXPECT_EQ("BUSY", Column("INSTANCE_STATUS", inst.ID));

    // Reads the row afresh, as inst still holds what Register returned before the status changes.
    ASSERT_EQ(0, srv.GetInstance(inst.ID, "", inst));
    inst.Features = {"RNG", ""};  // as read back from "RNG;": written as "RNG;;"
    inst.Port = 7100;
    EXPECT_EQ(0, srv.UpdateInstance(inst, false));  // the port must match: nothing changes
    EXPECT_EQ("<null>", Column("INSTANCE_SUPPORTED_FEATURES", inst.ID));
    EXPECT_EQ(0, srv.UpdateInstance(inst, true));
    // Each feature is written with a ";" after it, the empty one too: "RNG" gives "RNG;" and ""
    // adds the second ";".
    EXPECT_EQ("RNG;;", Column("INSTANCE_SUPPORTED_FEATURES", inst.ID));
    EXPECT_EQ("7100", Column("INSTANCE_LISTEN_PORT", inst.ID));

    EXPECT_EQ(0, srv.UpdateInstanceMAC(inst.ID, "", "m1"));
    // The lookup needs the MAC to match, and the row now has m1. The failed call must leave
    // inst.ID alone, since the steps below go on using it.
    EXPECT_EQ(-1, srv.GetInstance(inst.ID, "", inst));
    EXPECT_EQ(0, srv.UpdateInstanceActive(inst.ID, "m1"));
    std::vector<TGameDBSrv::Instance> found;
    EXPECT_EQ(1, srv.FindInstances(inst.ID, found));
    // The result is the size of the whole list, not the rows added: the second call finds the same
    // row and gives 2.
    EXPECT_EQ(1, srv.FindInstances(inst.ID, found) - 1);  // appended, not cleared
    // A MAC that does not match removes nothing, yet the result is 0; only the row itself shows
    // the difference.
    EXPECT_EQ(0, srv.RemoveInstance(inst.ID, "other"));
    EXPECT_EQ("m1", Column("INSTANCE_MAC_ADDRESS", inst.ID));
    EXPECT_EQ(0, srv.RemoveAllInstances(inst.ID));
    EXPECT_EQ("<no row>", Column("INSTANCE_MAC_ADDRESS", inst.ID));
    srv.CurrentStatement.reset();
    EXPECT_EQ(-1, srv.RemoveAllInstances(inst.ID));
}

TEST_F(GameDBSrvInstances, RegisteredInstancesAreFilteredAndOrdered) {
    // RNG_3 goes in before RNG_2, so the order checked below cannot come from the order of
    // insertion.
    Run("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_SUPPORTED_FEATURES) "
        "VALUES ('RNG_3', 'RNG', 3, 'REMOTE_CONTROL;')");
    Run("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_SUPPORTED_FEATURES) "
        "VALUES ('RNG_2', 'RNG', 2, 'REMOTE_CONTROL;')");
    Run("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_SUPPORTED_FEATURES) "
        "VALUES ('BILLBOARD_4', 'BILLBOARD', 4, 'REMOTE_CONTROL;')");
    Run("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_SUPPORTED_FEATURES) "
        "VALUES ('WHEEL_5', 'WHEEL', 5, 'REMOTE_CONTROL;RNG;')");
    Run("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_SUPPORTED_FEATURES) "
        "VALUES ('PLUG_6', 'PLUG', 6, 'PLUGIN;REMOTE_CONTROL;')");
    Run("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER) VALUES ('NULLF_7', 'ZZ', 7)");

    // Starts with three default records to show that the call replaces the list, unlike
    // FindInstances, which appends.
    std::vector<TGameDBSrv::Instance> out(3);
    // The first list names wanted features, the second refused ones. WHEEL_5 drops out for RNG,
    // PLUG_6 for PLUGIN, and NULLF_7 lacks REMOTE_CONTROL. RNG_2 and RNG_3 stay, because the
    // refusal looks at features and not at the type.
    EXPECT_EQ(3, srv.GetRegisteredInstances(out, {"REMOTE_CONTROL"}, {"RNG", "PLUGIN"}));
    std::vector<std::string> ids;
    for (const auto& inst : out) ids.push_back(inst.ID);
    // Ordered by number, 2, 3, 4; ordering by ID would put BILLBOARD_4 first.
    EXPECT_EQ((std::vector<std::string>{"RNG_2", "RNG_3", "BILLBOARD_4"}), ids);
    // Empty lists filter nothing. The count of 6 also relies on no other instances being visible
    // in the shared database.
    EXPECT_EQ(6, srv.GetRegisteredInstances(out, {}, {}));
    EXPECT_EQ(6, srv.GetRegisteredInstances(out, {""}, {}));  // "A;" and NULL both read an empty feature
    EXPECT_EQ(1, srv.GetRegisteredInstances(out, {"PLUGIN"}, {}));
    EXPECT_EQ("PLUG_6", out.at(0).ID);
}

TEST_F(GameDBSrvInstances, ClearInstanceDataDeletesOnlyThatInstance) {
    Run("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES ('BILLBOARD_1', 'A', 'x')");
    Run("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES ('BILLBOARD_2', 'A', 'y')");
    EXPECT_EQ(0, srv.ClearInstanceData("BILLBOARD_1"));
    // One query covers both sides: a count of 1 says one row went, and MIN names the row that is
    // left.
    ASSERT_TRUE(srv.SQLExecute("SELECT COUNT(*), MIN(CLIENT_IP) FROM CONFIGURATION"));
    ASSERT_TRUE(srv.CurrentStatement->Fetch());
    EXPECT_EQ(1, srv.CurrentStatement->GetInt(1));
    EXPECT_EQ("BILLBOARD_2", srv.CurrentStatement->GetString(2));
}

TEST_F(GameDBSrvInstances, MachineIdFromTheNodeTableOrTheGlobalParameter) {
    EXPECT_EQ("", srv.GetMachineID());
    Run("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) "
        "VALUES ('GLOBAL', 'VAVIRUVI_DEZI', 'machine-7')");
    EXPECT_EQ("machine-7", srv.GetMachineID());

    // A database of its own for the node table, so no other test sees it.
    velk_test::TestDatabase own;
    own.RunScript(
        "CREATE TABLE SYM_NODE (NODE_ID VARCHAR(50), NODE_GROUP_ID VARCHAR(50));"
        "INSERT INTO SYM_NODE VALUES ('hub', 'master');"
        "INSERT INTO SYM_NODE VALUES ('node-3', 'display');");
    // The statement goes before the transaction it was made on, and both before Open loads srv for
    // the other database.
    srv.CurrentStatement.reset();
    srv.CurrentTransaction.reset();
    Open(own);
    // This database was given no global parameter, so the ID comes from the node table. The row of
    // group master was inserted first and is still not the one taken.
    EXPECT_EQ("node-3", srv.GetMachineID());
    velk_test::CloseTask(srv);  // let go before the database is dropped
}

// One machine registering twice at once, each in a task of its own (a
// snapshot, as the worker's tasks run): the registration that commits first
// keeps the row; the other fails on the machine's key, whether the first
// has committed yet or not, and gives -4 with a default record. Made again
// in a new transaction, it finds the first's row.
TEST(GameDBSrvInstancesRace, AMachineRegisteringTwiceAtOnceKeepsOneRow) {
    const velk_test::TestDatabase database;
    int round = 0;
    for (const bool winnerCommitted : {false, true}) {
        SCOPED_TRACE(winnerCommitted ? "winner committed" : "winner not committed yet");
        // A MAC for each round, "04:00:1" and "04:00:2", as both rounds share the database and the
        // second would otherwise find the first's row.
        const std::string mac = "04:00:" + std::to_string(++round);
        TGameDBSrv winner, loser;
        ASSERT_EQ(0, velk_test::OpenTaskOn(winner, database));
        // Both tasks are open before either registers. A loser opened after the winner's commit
        // would see the row and get 1 instead of -4.
        ASSERT_EQ(0, velk_test::OpenTaskOn(loser, database));
        TGameDBSrv::Instance first, second;
        std::string caption;
        ASSERT_EQ(0, winner.RegisterInstance("BILLBOARD", mac, "", -1, -1, "", "", "", "", -1, first, caption));
        if (winnerCommitted) winner.CurrentTransaction->Commit();
        // In the uncommitted round this must fail without waiting for the winner, which this same
        // thread commits only afterwards.
        EXPECT_EQ(-4, loser.RegisterInstance("BILLBOARD", mac, "", -1, -1, "", "", "", "", -1, second, caption));
        EXPECT_FALSE(second.IsValid());
        velk_test::CloseTask(loser);
        if (!winnerCommitted) winner.CurrentTransaction->Commit();
        velk_test::CloseTask(winner);

        // Opened after the winner's commit, so its snapshot holds the row and the same call now
        // gives 1.
        TGameDBSrv again;
        ASSERT_EQ(0, velk_test::OpenTaskOn(again, database));
        EXPECT_EQ(1, again.RegisterInstance("BILLBOARD", mac, "", -1, -1, "", "", "", "", -1, second, caption));
        EXPECT_EQ(first.ID, second.ID);
        fb::Statement st(again.db, again.CurrentTransaction);
        st.Prepare("SELECT COUNT(*) FROM INSTANCES WHERE INSTANCE_MAC_ADDRESS = ?");
        st.Set(1, mac);
        st.Execute();
        ASSERT_TRUE(st.Fetch());
        EXPECT_EQ(1, st.GetInt(1));
        // st belongs to the task's transaction and is still in scope, so it is closed before the
        // task is.
        st.Close();
        velk_test::CloseTask(again);
    }
}

}  // namespace
