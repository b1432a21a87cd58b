/*
 * Runs TGameDBSrv against a Firebird server: connecting and reconnecting, work on the current
 * task's statement, the sorting of failures, and events. The tests play the DB thread's part
 * themselves: Load connects, then a transaction is started on that connection and a statement made
 * on the transaction, in that order. TryTransaction lends both to a callback and returns its
 * result, a fallback value, or lets the exception through when the worker has to act on it. Events
 * are handed to the listener from within TriggerEvents, so a test has to keep calling it until one
 * arrives.
 */
#include "common/TGameDBSrv.h"

#include <gtest/gtest.h>
#include <ibase.h>

#include <cerrno>
#include <chrono>

#include "tests/support/StoredLogin.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"

namespace {

using velk_test::SharedTestDatabase;

// The values start-up keeps in "DBUser" / "DBPass": the hex form applied to
// what the environment holds.
using velk_test::StoredForm;

class GameDBSrv : public ::testing::Test {
protected:
    // Makes no connection, so that each test can choose how to load. The alias has to be set
    // beforehand, since Load is given the server and the login but no path.
    void SetUp() override {
        login = velk_test::LoadDbLogin();
        srv.mDBAlias = SharedTestDatabase().Path();
    }
    // Loads and starts a task's transaction and statement, as the DB thread does.
    void LoadAndBeginTask() {
        // A failed Load returns from this helper before a transaction is made on a missing
        // connection; the calling test itself runs on.
        ASSERT_EQ(0, srv.Load(velk_test::DbServer(), StoredForm(login.user), StoredForm(login.password)));
        srv.CurrentTransaction = std::make_shared<fb::Transaction>(srv.db);
        srv.CurrentTransaction->Start();
        srv.CurrentStatement = std::make_shared<fb::Statement>(srv.db, srv.CurrentTransaction);
    }

    velk_test::DbLogin login;
    TGameDBSrv srv;
};

TEST_F(GameDBSrv, LoadConnectsWithScrambledCredentials) {
    // Asked of a fresh object, as SetUp has already replaced the alias of srv.
    EXPECT_EQ(TGameDBSrv::DEFAULT_DB_ALIAS_NAME, TGameDBSrv().mDBAlias);
    LoadAndBeginTask();
    EXPECT_TRUE(srv.isConnected());
    EXPECT_EQ(StoredForm(login.user), srv.mDBUserName);  // only the scrambled form is kept
    // The server names the user it logged in, which shows that the stored form was turned back
    // before connecting.
    ASSERT_TRUE(srv.SQLExecute("SELECT CURRENT_USER FROM RDB$DATABASE"));
    ASSERT_TRUE(srv.CurrentStatement->Fetch());
    EXPECT_EQ(login.user, srv.CurrentStatement->GetString(1));
    EXPECT_FALSE(srv.SQLExecute("SELECT nonsense FROM nowhere"));
}

TEST_F(GameDBSrv, ReconnectingMakesANewConnectionAndChannel) {
    LoadAndBeginTask();
    // Both belong to the old connection and are let go before it is replaced.
    srv.CurrentStatement.reset();
    srv.CurrentTransaction.reset();
    // Raw addresses, kept for comparison and not dereferenced later.
    const fb::Database* firstDb = srv.db.get();
    const fb::Events* firstEv = srv.ev.get();
    // Empty arguments mean the values kept from Load; the connection succeeds although nothing is
    // passed.
    EXPECT_EQ(0, srv.DBConnect("", "", "", ""));
    EXPECT_TRUE(srv.isConnected());
    EXPECT_NE(firstDb, srv.db.get());
    EXPECT_NE(firstEv, srv.ev.get());
    EXPECT_EQ(0, srv.DBDisconnect());
    EXPECT_FALSE(srv.isConnected());
}

TEST_F(GameDBSrv, ConnectionFailuresAreReportedAndCounted) {
    testing::internal::CaptureStdout();
    // DBConnect reports the failure as -2, while a failed Load further down gives -1.
    EXPECT_EQ(-2, srv.DBConnect(velk_test::DbServer(), "/tmp/velk-test-missing.fdb", StoredForm(login.user),
                                StoredForm(login.password)));
    // Kept for the caller to log once, never printed per try.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ("", printed);
    // rfind with position 0 tests for a prefix: it gives 0 when the text starts with it, otherwise
    // npos.
    EXPECT_EQ(0u, srv.LastConnectError().rfind("IBPP:SQLEXCEPTION ", 0)) << srv.LastConnectError();
    EXPECT_EQ(std::string::npos, srv.LastConnectError().find(login.password));
    EXPECT_FALSE(srv.isConnected());
    EXPECT_EQ("/tmp/velk-test-missing.fdb", srv.mDBAlias);  // kept for the next try

    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, srv.Load(velk_test::DbServer(), StoredForm(login.user), StoredForm("wrong")));
    // Ends the capture, which here just keeps the failure's text out of the test output.
    testing::internal::GetCapturedStdout();
}

TEST_F(GameDBSrv, OldClientLibraryIsRefusedBeforeAnythingChanges) {
    // The major version is in the high byte: 2 << 8 | 5 is 517, version 2.5, below the 768 of
    // version 3.0.
    srv.TEST_clientVersion = [] { return 2u << 8 | 5u; };
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, srv.Load("somewhere/3050", "AA", "BB"));
    EXPECT_EQ("\nIBPP Invalid version. Required 3\n", testing::internal::GetCapturedStdout());
    // Still empty, so the version is checked before Load keeps any of its arguments.
    EXPECT_EQ("", srv.mDBSrvIp);
    EXPECT_EQ("", srv.mDBUserName);
}

TEST_F(GameDBSrv, TryTransactionRestoresTheStatementAndMapsFailures) {
    LoadAndBeginTask();
    // Held to compare identity: after each call below, however it ends, the task must have this
    // same statement again.
    const fb::StatementPtr own = srv.CurrentStatement;

    EXPECT_EQ(7, srv.TryTransaction<int>([](fb::StatementPtr& st, fb::TransactionPtr&) {
        st->Execute("SELECT 7 FROM RDB$DATABASE");
        st->Fetch();
        return st->GetInt(1);
    }, -4));
    EXPECT_EQ(own, srv.CurrentStatement);

    EXPECT_EQ(-4, srv.TryTransaction<int>([](fb::StatementPtr& st, fb::TransactionPtr&) {
        st->Execute("SELECT * FROM NO_SUCH_TABLE");
        return 0;
    }, -4));
    // Not just SQL errors give the fallback. The return type is spelled out because a body that
    // merely throws would be deduced as void.
    EXPECT_EQ("x", srv.TryTransaction<std::string>([](fb::StatementPtr&, fb::TransactionPtr&) -> std::string {
        throw std::logic_error("any failure");
    }, "x"));
    EXPECT_EQ(own, srv.CurrentStatement);

    // The exception to that rule: a callback's request to roll back must reach the caller, not
    // turn into -4.
    EXPECT_THROW(srv.TryTransaction<int>([](fb::StatementPtr&, fb::TransactionPtr&) -> int {
        throw RollbackTransaction("give up");
    }, -4), RollbackTransaction);
    EXPECT_EQ(own, srv.CurrentStatement);

    // Conflicts, a lost connection and the server's resources go on to the
    // DB thread (a new snapshot, a new connection, a wait); the data's and
    // the statement's own refusals give the fallback value.
    struct Case {
        int sqlCode;
        long engineCode;
        int osError;
        bool passed;
    };
    // The row with -902 and engine code 0 shows that the SQL code alone can be enough to pass a
    // failure on.
    for (const Case& c : std::vector<Case>{{-913, isc_deadlock, 0, true},
                                           {-901, isc_lock_conflict, 0, true},
                                           {-902, isc_network_error, 0, true},
                                           {-902, isc_io_error, ENOSPC, true},
                                           {-904, isc_virmemexh, 0, true},
                                           {-902, 0, 0, true},
                                           {-297, isc_check_constraint, 0, false},
                                           {-802, isc_arith_except, 0, false},
                                           {-204, isc_dsql_error, 0, false}}) {
        bool thrown = false;
        try {
            // The comparison with -4 takes place just when the call returns; for a failure passed
            // on, control goes to the catch, which checks that the engine code survived.
            EXPECT_EQ(-4, srv.TryTransaction<int>([c](fb::StatementPtr&, fb::TransactionPtr&) -> int {
                throw fb::SQLException("test", "failure", c.sqlCode, c.engineCode, {}, c.osError);
            }, -4));
        } catch (const fb::SQLException& e) {
            thrown = true;
            EXPECT_EQ(c.engineCode, e.EngineCode());
        }
        EXPECT_EQ(c.passed, thrown) << c.sqlCode << " " << c.engineCode;
        EXPECT_EQ(own, srv.CurrentStatement);
    }

    // A new statement: a different one, on the same transaction, closed after.
    fb::StatementPtr seen;
    // The last argument asks for a statement of the call's own. The copy in seen keeps it alive
    // afterwards, and as it was executed inside, Prepared() being false shows that the call closed
    // it.
    EXPECT_TRUE(srv.TryTransaction<bool>([&](fb::StatementPtr& st, fb::TransactionPtr& tr) {
        seen = st;
        EXPECT_EQ(srv.CurrentTransaction, tr);
        EXPECT_EQ(tr, st->GetTransaction());
        st->Execute("SELECT 1 FROM RDB$DATABASE");
        return true;
    }, false, true));
    EXPECT_NE(own, seen);
    EXPECT_FALSE(seen->Prepared());
    EXPECT_EQ(own, srv.CurrentStatement);

    srv.CurrentStatement.reset();  // outside a task: a failure, not a crash
    EXPECT_EQ(-4, srv.TryTransaction<int>([](fb::StatementPtr& st, fb::TransactionPtr&) { return st->Columns(); }, -4));
}

TEST_F(GameDBSrv, PreviousSqlHoldsTheLastPreparedTextThatRan) {
    LoadAndBeginTask();
    srv.CurrentStatement->Prepare("SELECT 1 FROM RDB$DATABASE WHERE 1 = ?");
    srv.CurrentStatement->Set(1, 5);
    srv.CurrentStatement->Execute();
    // The text is kept with its placeholder, without the 5 bound to it.
    EXPECT_EQ("SELECT 1 FROM RDB$DATABASE WHERE 1 = ?", PreviousSQL.getCopy());
    EXPECT_FALSE(srv.SQLExecute("SELEC broken"));
    // The broken text failed and did not replace the one that ran.
    EXPECT_EQ("SELECT 1 FROM RDB$DATABASE WHERE 1 = ?", PreviousSQL.getCopy());
}

TEST_F(GameDBSrv, EventsReachTheListenerWithTheirCount) {
    LoadAndBeginTask();
    std::vector<std::pair<std::string, int>> fired;
    srv.SetEventListener([&](const std::string& name, int count) { fired.emplace_back(name, count); });
    EXPECT_TRUE(srv.RegisterEvent("NEW_CMD_BILLBOARD_1"));
    // False means the name was already registered; the first registration stays.
    EXPECT_FALSE(srv.RegisterEvent("NEW_CMD_BILLBOARD_1"));
    EXPECT_TRUE(srv.RegisterEvent("NEW_CMD_GLOBAL"));

    auto other = SharedTestDatabase().Connect();
    auto tr = std::make_shared<fb::Transaction>(other);
    tr->Start();
    fb::Statement post(other, tr);
    // Posted from a second connection. Two posts of one name in one transaction arrive as a single
    // firing with count 2.
    post.Execute("EXECUTE BLOCK AS BEGIN POST_EVENT 'NEW_CMD_BILLBOARD_1'; POST_EVENT 'NEW_CMD_BILLBOARD_1'; END");
    // Firebird delivers posted events at commit; without it the wait below would run out.
    tr->Commit();

    velk_test::WaitFor(
        [&] {
            // Delivery is asynchronous, so the call is repeated until something has fired, for at
            // most 20 seconds.
            srv.TriggerEvents();
            return !fired.empty();
        },
        std::chrono::seconds(20));
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"NEW_CMD_BILLBOARD_1", 2}}), fired);

    // A listener that fails gets the same firing again at the next call.
    int failures = 1;
    srv.SetEventListener([&](const std::string& name, int count) {
        // failures is 1 at the first firing, which throws; the next finds 0 and is recorded.
        if (failures-- > 0) throw std::runtime_error("conflict");
        fired.emplace_back(name, count);
    });
    // The wait below ends as soon as fired is not empty, so the first event must be cleared out.
    fired.clear();
    tr = std::make_shared<fb::Transaction>(other);
    tr->Start();
    fb::Statement(other, tr).Execute("EXECUTE BLOCK AS BEGIN POST_EVENT 'NEW_CMD_GLOBAL'; END");
    tr->Commit();
    bool thrown = false;
    velk_test::WaitFor(
        [&] {
            // The listener's exception comes out through TriggerEvents; it is caught here so that
            // the polling can go on to the repeat.
            try {
                srv.TriggerEvents();
            } catch (const std::runtime_error&) {
                thrown = true;
            }
            return !fired.empty();
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(thrown);
    // The repeated firing carries its full count, and is recorded once.
    EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"NEW_CMD_GLOBAL", 1}}), fired);
    srv.UnregisterEvent("NEW_CMD_GLOBAL");
    srv.UnregisterAllEvents();
    EXPECT_TRUE(srv.ev->List().empty());
}

TEST_F(GameDBSrv, NothingBreaksWhenTheServerEndsTheConnection) {
    LoadAndBeginTask();
    // Gives the connection an open event channel too, which the final disconnect has to cope with.
    srv.RegisterEvent("NEW_CMD_GLOBAL");
    srv.CurrentStatement->Execute("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    ASSERT_TRUE(srv.CurrentStatement->Fetch());
    // The connection's own number, read while it still works, tells the other side which one to
    // end.
    const int64_t id = srv.CurrentStatement->GetInt64(1);
    SharedTestDatabase().KillAttachment(id);
    // SQLExecute reports even a lost connection as plain false, unlike TryTransaction below.
    EXPECT_FALSE(srv.SQLExecute("SELECT 1 FROM RDB$DATABASE"));
    // Only the DB thread can cure a lost connection: it is passed on.
    try {
        srv.TryTransaction<int>([](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Execute("SELECT 1 FROM RDB$DATABASE");
            return 0;
        }, -4, true);
        // Reached if the call returned the fallback instead of throwing.
        ADD_FAILURE() << "a lost connection was swallowed";
    } catch (const fb::SQLException& e) {
        EXPECT_TRUE(TGameDBSrv::PassedToWorker(e)) << e.what();
    }
    // Disconnecting succeeds although the server side is gone and the task's statement and
    // transaction are still held.
    EXPECT_EQ(0, srv.DBDisconnect());
}

TEST(GameDBSrvStatic, EscapeFirebirdStringDoublesApostrophes) {
    // The pair of apostrophes becomes four: text already escaped is not recognised, so a value
    // must go through once. The string is changed in place.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"it's", "it''s"}, {"''", "''''"}, {"none", "none"}, {"", ""}}) {
        std::string s = in;
        TGameDBSrv::EscapeFirebirdString(s);
        EXPECT_EQ(out, s);
    }
}

}  // namespace
