#include "fbclient/Transaction.h"

#include <gtest/gtest.h>

#include <functional>

#include "fbclient/Exception.h"
#include "fbclient/Statement.h"
#include "tests/support/TestDatabase.h"

namespace {

using velk_test::SharedTestDatabase;

// Two connections on one table with one row (ID 1, V 0). The database is
// the whole process's: the table is made once and its row put back for each
// case (dropping it between cases would race the server's garbage collector,
// which holds the table for a while after updates).
class FbTransaction : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SharedTestDatabase().RunScript("RECREATE TABLE T_TR (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER);");
    }
    void SetUp() override {
        SharedTestDatabase().RunScript(
            "DELETE FROM T_TR;"
            "INSERT INTO T_TR VALUES (1, 0);");
        a = SharedTestDatabase().Connect();
        b = SharedTestDatabase().Connect();
    }

    static int ReadV(const fb::DatabasePtr& db, const fb::TransactionPtr& tr) {
        fb::Statement st(db, tr);
        st.Execute("SELECT V FROM T_TR WHERE ID = 1");
        EXPECT_TRUE(st.Fetch());
        return st.GetInt(1);
    }
    static void SetV(const fb::DatabasePtr& db, const fb::TransactionPtr& tr, int v) {
        fb::Statement st(db, tr);
        st.Prepare("UPDATE T_TR SET V = ? WHERE ID = 1");
        st.Set(1, v);
        st.Execute();
    }
    static std::pair<int, long> CodesOf(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const fb::SQLException& e) {
            return {e.SqlCode(), e.EngineCode()};
        }
        return {0, 0};
    }

    fb::DatabasePtr a, b;
};

TEST_F(FbTransaction, ConflictsBetweenConnectionsGive913) {
    auto ta = std::make_shared<fb::Transaction>(a);
    auto tb = std::make_shared<fb::Transaction>(b);
    ta->Start();
    tb->Start();
    SetV(a, ta, 1);
    // No wait: the uncommitted update of the other connection fails at once.
    EXPECT_EQ(std::make_pair(-913, 335544336L), CodesOf([&] { SetV(b, tb, 2); }));
    ta->Commit();
    // Committed after our snapshot began: an update conflict, same code;
    // commit-retain keeps the snapshot, so it still conflicts and reads old.
    EXPECT_EQ(-913, CodesOf([&] { SetV(b, tb, 2); }).first);
    tb->CommitRetain();
    EXPECT_EQ(0, ReadV(b, tb));
    EXPECT_EQ(-913, CodesOf([&] { SetV(b, tb, 2); }).first);
    tb->Rollback();
    tb->Start();
    EXPECT_EQ(1, ReadV(b, tb));
    SetV(b, tb, 2);
    tb->Commit();
}

TEST_F(FbTransaction, ReadCommittedSeesCommittedChangesAndRetainingKeepsItRunning) {
    auto reader = std::make_shared<fb::Transaction>(b, fb::Transaction::Kind::ReadCommitted);
    reader->Start();
    auto writer = std::make_shared<fb::Transaction>(a);
    writer->Start();
    SetV(a, writer, 5);
    writer->CommitRetain();
    EXPECT_TRUE(writer->Started());
    EXPECT_EQ(5, ReadV(b, reader));
    SetV(a, writer, 6);
    writer->RollbackRetain();
    EXPECT_TRUE(writer->Started());
    EXPECT_EQ(5, ReadV(a, writer));
    writer->Commit();
    EXPECT_FALSE(writer->Started());
    reader->Commit();
}

TEST_F(FbTransaction, SavepointsRollBackPartOfTheWork) {
    auto tr = std::make_shared<fb::Transaction>(a);
    tr->Start();
    SetV(a, tr, 1);
    tr->Savepoint("S1");
    SetV(a, tr, 2);
    tr->RollbackToSavepoint("S1");
    EXPECT_EQ(1, ReadV(a, tr));
    tr->ReleaseSavepoint("S1");
    EXPECT_EQ(-901, CodesOf([&] { tr->RollbackToSavepoint("S1"); }).first);
    for (const char* bad : {"", "1A", "S; DROP TABLE T_TR", "A B", "S'"})
        EXPECT_THROW(tr->Savepoint(bad), fb::LogicException) << bad;
    tr->Commit();
    EXPECT_THROW(tr->Commit(), fb::LogicException);
}

TEST_F(FbTransaction, DestroyingAStartedTransactionRollsItBack) {
    {
        auto tr = std::make_shared<fb::Transaction>(a);
        tr->Start();
        SetV(a, tr, 9);
    }
    auto tr = std::make_shared<fb::Transaction>(b);
    tr->Start();
    EXPECT_EQ(0, ReadV(b, tr));
}

}  // namespace
