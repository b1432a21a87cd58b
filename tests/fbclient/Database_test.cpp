#include "fbclient/Database.h"

#include <gtest/gtest.h>
#include <ibase.h>

#include <chrono>

#include "fbclient/Events.h"
#include "fbclient/Exception.h"
#include "fbclient/Statement.h"
#include "fbclient/Transaction.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/WaitFor.h"

namespace {

using velk_test::SharedTestDatabase;

template <typename Fn>
int SqlCodeOf(Fn fn) {
    try {
        fn();
    } catch (const fb::SQLException& e) {
        return e.SqlCode();
    }
    return 0;
}

TEST(FbDatabase, WrongPasswordAndMissingDatabaseFailWithSqlException) {
    const auto login = velk_test::LoadDbLogin();
    fb::Database wrongPassword(velk_test::DbServer(), SharedTestDatabase().Path());
    EXPECT_THROW(wrongPassword.Connect(login.user, login.password + "x"), fb::SQLException);
    EXPECT_FALSE(wrongPassword.Connected());

    fb::Database missing(velk_test::DbServer(), "/tmp/velk-test-no-such-database.fdb");
    EXPECT_THROW(missing.Connect(login.user, login.password), fb::SQLException);
    EXPECT_THROW(missing.Handle(), fb::LogicException);
}

// What the client library does on SIGINT/SIGTERM: the programs stop their own
// links instead, so the attachment outlives it.
TEST(FbDatabase, ShutdownForASignalIsRefused) {
    auto db = SharedTestDatabase().Connect();
    fb_shutdown(0, fb_shutrsn_signal);
    EXPECT_TRUE(db->Ping());
}

TEST(FbDatabase, ClientLibraryIsVersion3OrLater) { EXPECT_GE(fb::ClientVersion() >> 8, 3u); }

// The server ends our attachment: every later call fails with -902 and
// tearing everything down releases the handles without throwing or crashing.
TEST(FbDatabase, KilledAttachmentFailsEveryCallWith902) {
    auto db = SharedTestDatabase().Connect();
    auto tr = std::make_shared<fb::Transaction>(db);
    tr->Start();
    auto st = std::make_shared<fb::Statement>(db, tr);
    st->Execute("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    ASSERT_TRUE(st->Fetch());
    const int64_t me = st->GetInt64(1);
    EXPECT_EQ(me, db->AttachmentId());  // known from the attach
    auto events = std::make_unique<fb::Events>(db);
    events->Add("KILL_TEST", nullptr);

    auto tr2 = std::make_shared<fb::Transaction>(db, fb::Transaction::Kind::ReadCommitted);
    tr2->Start();
    fb::Statement open(db, tr2);
    open.Execute("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS");  // a cursor left open
    ASSERT_TRUE(open.Fetch());

    tr->Commit();
    EXPECT_TRUE(db->Ping());

    SharedTestDatabase().KillAttachment(me);

    const int gone = -902;
    try {
        tr->Start();
    } catch (const fb::SQLException& e) {
        EXPECT_TRUE(e.IsConnectionLost()) << e.what();
    }
    EXPECT_EQ(gone, SqlCodeOf([&] { tr->Start(); }));
    EXPECT_EQ(gone, SqlCodeOf([&] { open.Prepare("SELECT 1 FROM RDB$DATABASE"); }));
    EXPECT_EQ(gone, SqlCodeOf([&] { tr2->Commit(); }));
    EXPECT_FALSE(tr2->Started());
    EXPECT_EQ(gone, SqlCodeOf([&] { tr2->Start(); }));
    EXPECT_EQ(gone, SqlCodeOf([&] { events->Add("KILL_TEST_2", nullptr); }));

    EXPECT_FALSE(db->Ping());

    events.reset();
    st.reset();
    db->Disconnect();
    EXPECT_FALSE(db->Connected());
}

// A server that accepts the connection and never says a word: the attach
// fails once the connect timeout has passed instead of waiting for ever.
TEST(FbDatabase, SilentServerFailsTheAttachWithinTheConnectTimeout) {
    const velk_test::SilentServer silent;

    const auto login = velk_test::LoadDbLogin();
    fb::Database db(silent.Address(), "/tmp/velk-test-silent.fdb");
    db.SetTimeouts(2, 10);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(db.Connect(login.user, login.password), fb::SQLException);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(db.Connected());
    EXPECT_LT(took, std::chrono::seconds(2) + velk_test::Scaled(std::chrono::milliseconds(1500)));
}

}  // namespace
