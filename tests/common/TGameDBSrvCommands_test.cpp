// The command queue of the game database server against the schema's
// COMMAND_QUEUE and its procedures, and the command record.

#include <gtest/gtest.h>

#include "common/DBCommand.h"
#include "common/TDBEventHandler.h"
#include "common/TGameDBSrv.h"
#include "tests/support/DbTask.h"

namespace {

const std::string kClient = "BILLBOARD_1";

class GameDBSrvCommands : public ::testing::Test {
protected:
    void Open(const velk_test::TestDatabase& database) { ASSERT_EQ(0, velk_test::OpenTaskOn(srv, database)); }
    void TearDown() override { velk_test::RollbackTask(srv); }
    std::vector<int64_t> Fetch(int64_t last) {
        std::vector<DBCommand> batch;
        const uint64_t count = srv.GetCommands(kClient, last, batch);
        EXPECT_EQ(count, batch.size());
        std::vector<int64_t> ids;
        for (const DBCommand& cmd : batch) ids.push_back(cmd.ID);
        return ids;
    }
    int Send(const std::string& to, const std::string& name, int expire = 0) {
        DBCommandParameters cmd;
        cmd.From = "ADMIN";
        cmd.To = to;
        cmd.Command = name;
        return srv.SendCommand(cmd, expire);
    }

    TGameDBSrv srv;
};

TEST(DBCommandRecord, PrintsEveryFieldAndTracksAbsentParameters) {
    DBCommand cmd("RESTART");
    EXPECT_EQ(-1, cmd.ID);
    EXPECT_EQ(0, cmd.ExecCount);
    EXPECT_FALSE(cmd.HasIntParam() || cmd.HasString1Param() || cmd.HasString2Param());
    cmd.ID = 12;
    cmd.From = "ADMIN";
    cmd.To = "GLOBAL";
    cmd.SetString1Param("A");
    EXPECT_TRUE(cmd.HasString1Param());
    EXPECT_FALSE(cmd.HasString2Param());
    EXPECT_EQ("RESTART | ID: 12 | | from: ADMIN | to: GLOBAL | paramInt: 0 | paramString1: A | paramString2: ",
              cmd.print());
}

// The reading rules over rows a stand-in procedure gives as they are.
TEST_F(GameDBSrvCommands, ReadingSkipsOwnQuietAndDoneRowsAndStopsAtIdZero) {
    velk_test::TestDatabase database;
    database.RunScript(R"(SET TERM ^ ;
CREATE OR ALTER PROCEDURE CMD_GET_ALL (CLIENT VARCHAR(64), LAST_ID BIGINT)
RETURNS (RES_CMD_ID BIGINT, RES_CMD_FROM VARCHAR(64), RES_CMD_FOR VARCHAR(64), RES_CMD_NAME VARCHAR(64),
         RES_CMD_EXECUTE_COUNT INTEGER, RES_CMD_PARAM1 BIGINT, RES_CMD_PARAM2 VARCHAR(2048),
         RES_CMD_PARAM3 VARCHAR(2048))
AS
BEGIN
    RES_CMD_ID = 121; RES_CMD_FROM = 'ADMIN'; RES_CMD_FOR = CLIENT; RES_CMD_NAME = 'A'; RES_CMD_EXECUTE_COUNT = 0;
    RES_CMD_PARAM1 = 7; RES_CMD_PARAM2 = 'P'; SUSPEND;
    RES_CMD_ID = NULL; RES_CMD_FROM = NULL; RES_CMD_FOR = NULL; RES_CMD_NAME = NULL; RES_CMD_EXECUTE_COUNT = NULL;
    RES_CMD_PARAM1 = NULL; RES_CMD_PARAM2 = NULL; SUSPEND;
    RES_CMD_ID = 122; RES_CMD_FROM = CLIENT; RES_CMD_FOR = CLIENT; RES_CMD_EXECUTE_COUNT = 0; SUSPEND;
    RES_CMD_ID = 123; RES_CMD_FROM = 'NOCHANGELOG'; SUSPEND;
    RES_CMD_ID = 124; RES_CMD_FROM = 'ADMIN'; RES_CMD_EXECUTE_COUNT = 1; SUSPEND;
    RES_CMD_ID = 125; RES_CMD_FOR = 'BILLBOARD'; SUSPEND;
    RES_CMD_ID = 0; SUSPEND;
    RES_CMD_ID = 126; SUSPEND;
END^
SET TERM ; ^)");
    Open(database);
    std::vector<DBCommand> batch;
    ASSERT_EQ(2u, srv.GetCommands(kClient, -1, batch));
    EXPECT_EQ(121, batch[0].ID);
    EXPECT_EQ("A", batch[0].Command);
    EXPECT_TRUE(batch[0].HasIntParam() && batch[0].HasString1Param() && !batch[0].HasString2Param());
    EXPECT_EQ(7, batch[0].GetIntParam());
    EXPECT_EQ(125, batch[1].ID);  // for the group, executed once elsewhere: still run here
    EXPECT_EQ(1, batch[1].ExecCount);

    // Appends, and counts what the vector holds afterwards.
    EXPECT_EQ(4u, srv.GetCommands(kClient, -1, batch));
    velk_test::CloseTask(srv);  // let go before the database is dropped
}

// On a database of its own: the program's other suites register clients and
// commit their places on the shared one.
TEST_F(GameDBSrvCommands, QueueServesClientGroupAndGlobalOnceAndKeepsTheClientsPlace) {
    const velk_test::TestDatabase database;
    Open(database);
    DBCommandParameters full;
    full.From = "ADMIN";
    full.To = kClient;
    full.Command = "REFRESH_PARAMETER";
    full.SetIntParam(5);
    full.SetString2Param("two");
    ASSERT_EQ(0, srv.SendCommand(full, 0));
    ASSERT_EQ(0, Send("BILLBOARD", "G"));
    ASSERT_EQ(0, Send("WHEEL_2", "OTHER"));
    ASSERT_EQ(0, Send(kClient, "EXPIRED", -10));
    ASSERT_EQ(0, Send("GLOBAL", "ALL"));
    EXPECT_EQ(-1, Send("", "X"));

    std::vector<DBCommand> batch;
    ASSERT_EQ(3u, srv.GetCommands(kClient, -1, batch));
    EXPECT_EQ("REFRESH_PARAMETER", batch[0].Command);
    EXPECT_TRUE(batch[0].HasIntParam() && !batch[0].HasString1Param() && batch[0].HasString2Param());
    EXPECT_EQ("two", batch[0].GetString2Param());
    EXPECT_EQ("G", batch[1].Command);
    EXPECT_EQ("ALL", batch[2].Command);
    EXPECT_LT(batch[0].ID, batch[1].ID);
    EXPECT_LT(batch[1].ID, batch[2].ID);

    // The client's place is its own parameter; read again from the start,
    // its own command counts as done.
    EXPECT_EQ(std::to_string(batch[2].ID), srv.GetParamStrForIP(kClient, "LAST_DB_COMMAND"));
    EXPECT_EQ((std::vector<int64_t>{batch[1].ID, batch[2].ID}), Fetch(-1));
    EXPECT_TRUE(Fetch(batch[2].ID).empty());
    // Nothing of the group or of another client was written.
    EXPECT_EQ("", srv.GetParamStrForIP("BILLBOARD_2", "LAST_DB_COMMAND"));
    velk_test::CloseTask(srv);  // let go before the database is dropped
}

TEST_F(GameDBSrvCommands, FailuresGiveNothingAndMinusFour) {
    Open(velk_test::SharedTestDatabase());
    srv.CurrentStatement.reset();  // no task statement: the query cannot run
    std::vector<DBCommand> batch;
    bool failed = false;
    EXPECT_EQ(0u, srv.GetCommands(kClient, -1, batch, &failed));
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(failed);
    EXPECT_EQ(-4, Send(kClient, "X"));
}

// The handler's first fetch: a LAST_DB_COMMAND that cannot be read delays
// the fetch (the queue is never read from its beginning for it), and the
// fetch stays pending until one goes through.
TEST_F(GameDBSrvCommands, AFailedPlaceReadDelaysTheFetchAndNeverStartsFromTheBeginning) {
    class Handler : public TDBEventHandler {
    public:
        bool OnDBCommand(const DBCommand& command, const std::string&) override {
            ran.push_back(command.Command);
            return true;
        }
        std::vector<std::string> ran;
    } handler;
    Open(velk_test::SharedTestDatabase());
    ASSERT_EQ(0, Send("GLOBAL", "OLD"));
    ASSERT_TRUE(srv.SQLExecute("SELECT MAX(CMD_ID) FROM COMMAND_QUEUE"));
    ASSERT_TRUE(srv.CurrentStatement->Fetch());
    const std::string newest = srv.CurrentStatement->GetString(1);
    ASSERT_TRUE(srv.SQLExecute("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) "
                               "VALUES ('" + kClient + "', 'LAST_DB_COMMAND', '" + newest + "') "
                               "MATCHING (CLIENT_IP, ATTR_NAME)"));
    const fb::StatementPtr statement = srv.CurrentStatement;
    srv.CurrentStatement.reset();  // the read of the place fails
    EXPECT_EQ(0u, handler.ProcessCommands(&srv, kClient, false));
    EXPECT_TRUE(handler.CommandFetchPending());
    srv.CurrentStatement = statement;
    ASSERT_EQ(0, Send(kClient, "NEW"));
    EXPECT_EQ(1u, handler.ProcessCommands(&srv, kClient, false));
    EXPECT_FALSE(handler.CommandFetchPending());
    EXPECT_EQ(std::vector<std::string>{"NEW"}, handler.ran);
}

}  // namespace
