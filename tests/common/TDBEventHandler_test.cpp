// The receiving side of the command queue on a database task, without an
// application object (the batch then runs on the calling thread).

#include "common/TDBEventHandler.h"

#include <gtest/gtest.h>

#include "common/TGameDBSrv.h"
#include "tests/support/DbTask.h"
#include "tests/support/LogCapture.h"

namespace {

// Commands sent to plain BILLBOARD are expected to reach this client too, but its place in the
// queue is stored under this full name.
const std::string kHandlerClient = "BILLBOARD_1";

class RecordingHandler : public TDBEventHandler {
public:
    // The name is recorded before the throw, so a failing command still shows in Ran. The thrown
    // int is no std::exception: a handler catching only that type would let it through.
    bool OnDBCommand(const DBCommand& command, const std::string&) override {
        Ran.push_back(command.Command);
        if (command.Command == "THROW") throw 1;
        return true;
    }
    std::vector<std::string> Ran;
};

class DBEventHandler : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, velk_test::OpenTaskOn(srv, velk_test::SharedTestDatabase())); }
    // Send and Place write in srv's current transaction and never commit, so this rollback keeps
    // their rows out of the shared database.
    void TearDown() override { velk_test::RollbackTask(srv); }
    int64_t Send(const std::string& to, const std::string& name) {
        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Prepare("SELECT RES_CMD_ID FROM CMD_NEW_2('ADMIN', ?, ?, NULL, NULL, NULL, NULL, NULL)");
        st.Set(1, to);
        st.Set(2, name);
        st.Execute();
        EXPECT_TRUE(st.Fetch());
        return st.GetInt64(1);
    }
    // MATCHING makes a second call for the same address overwrite its row; the id is stored as
    // text.
    void Place(const std::string& address, int64_t id) {
        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Prepare("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) "
                   "VALUES (?, 'LAST_DB_COMMAND', ?) MATCHING (CLIENT_IP, ATTR_NAME)");
        st.Set(1, address);
        st.Set(2, std::to_string(id));
        st.Execute();
    }

    LogCapture log;
    TGameDBSrv srv;
};

TEST_F(DBEventHandler, StartsAtTheClientsOwnPlaceOnly) {
    const int64_t first = Send("BILLBOARD", "G1");
    Send("BILLBOARD", "G2");
    Place("GLOBAL", first);  // another client's business: ignored
    RecordingHandler fresh;
    // Had the GLOBAL place counted, the batch would start after G1 and return 1, not 2.
    EXPECT_EQ(2u, fresh.ProcessCommands(&srv, kHandlerClient, false));
    EXPECT_EQ((std::vector<std::string>{"G1", "G2"}), fresh.Ran);
    EXPECT_EQ(0u, fresh.ProcessCommands(&srv, kHandlerClient, false));  // nothing newer

    Place(kHandlerClient, first);
    // A new handler has no progress in memory, so it must start from the stored place: after G1,
    // leaving only G2.
    RecordingHandler restarted;
    EXPECT_EQ(1u, restarted.ProcessCommands(&srv, kHandlerClient, true));
    EXPECT_EQ(std::vector<std::string>{"G2"}, restarted.Ran);
    // fresh ran G2 as well, so a count of 1 shows that only the call passing true logged it.
    EXPECT_EQ(1, log.Count("New command in DB: G2 | ID: "));
}

TEST_F(DBEventHandler, OnlyCommandEventsFetchAndAThrowingCommandDoesNotStopTheBatch) {
    Send("GLOBAL", "THROW");
    Send("GLOBAL", "AFTER");
    RecordingHandler handler;
    // The name lacks the underscore that the accepted event below has; both commands stay queued
    // for that one.
    handler.OnDBEvent(&srv, "NEW_CMD", 1);
    EXPECT_TRUE(handler.Ran.empty());
    EXPECT_EQ(1, log.Count("Unknown event received from DB (NEW_CMD)!"));

    handler.OnDBEvent(&srv, "NEW_CMD_ANYTHING", 2);  // one fetch for any number of firings
    EXPECT_EQ((std::vector<std::string>{"THROW", "AFTER"}), handler.Ran);
    EXPECT_EQ(1, log.Count("Something went wrong executing command THROW | ID: "));
}

}  // namespace
