// The database-backed application against the local server: a GUI-less
// application registers, keeps its parameters and log in the database, and
// runs the queued commands on its main thread. Restart and shutdown reach the
// machine only through the recording platform.

#include "common/TDBApplication.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tests/common/KeptLogRows.h"
#include "tests/support/LoopbackRelay.h"
#include "tests/support/Operator.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/RunGuard.h"
#include "tests/support/SmallFilesystem.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/TPlatform.h"

using velk_sdl2::TAppParam;
using velk_sdl2::TApplication;
using namespace std::chrono_literals;

namespace {

using velk_test::StoredForm;

// The provider of the test application: the test database instead of the alias.
class TestDBSrv : public TGameDBSrv {
public:
    TestDBSrv() { mDBAlias = velk_test::SharedTestDatabase().Path(); }
};

// The provider of a test's own database, named before InitDB.
std::string gOwnDatabase;
class OwnDBSrv : public TGameDBSrv {
public:
    OwnDBSrv() { mDBAlias = gOwnDatabase; }
};

class TestDBApp : public TDBApplication {
public:
    // The worker logs through this object: it stops before this part goes.
    ~TestDBApp() override { StopDatabase(); }
    int Init() override { return 0; }
    int RunOnce() override { return OnRunOnce ? OnRunOnce() : 0; }
    int DrawOnce() override { return 0; }
    // As the program does: the power state on, then the first fetch.
    void Startup() override {
        SetParam("POWER_STATE", "POWER_ON", PARAM_MINE);
        GenerateAction("PowerUP", nullptr, velk_sdl2::ACTION_ANY);
    }
    bool OnDBCommand(const DBCommand& command, const std::string& callerID) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mRan.push_back(command.Command);
            mAllOnMain = mAllOnMain && IsInMainThread();
        }
        return TDBApplication::OnDBCommand(command, callerID);
    }
    std::vector<std::string> Ran() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRan;
    }
    int Count(const std::string& name) const {
        const auto ran = Ran();
        return static_cast<int>(std::count(ran.begin(), ran.end(), name));
    }
    bool FunctionKeysDisabled() const { return mDisableFunctionKeys; }
    bool AllOnMain() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mAllOnMain;
    }
    // Lets everything queued on the worker before it finish.
    void Drain() {
        DBManager()->ExecuteSync([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {});
    }

    std::function<int()> OnRunOnce;

private:
    mutable std::mutex mMutex;  // guards mRan, mAllOnMain
    std::vector<std::string> mRan;
    bool mAllOnMain = true;
};

// The operator's connection, with the commands and rows these tests use.
class Operator : public velk_test::Operator {
public:
    void Send(const std::string& to, const std::string& name, const std::string& text = "") {
        const std::string sql = text.empty() ? "SELECT RES_RESULT FROM CMD_NEW_2('ADMIN', ?, ?, NULL, NULL, NULL, NULL, NULL)"
                                             : "SELECT RES_RESULT FROM CMD_NEW_2('ADMIN', ?, ?, NULL, ?, NULL, NULL, NULL)";
        ASSERT_EQ("0", Value(sql, text.empty() ? std::vector<std::string>{to, name} : std::vector<std::string>{to, name, text}));
    }
    std::string Status(const std::string& id) {
        return Value("SELECT INSTANCE_STATUS FROM INSTANCES WHERE INSTANCE_ID = ?", {id});
    }
    std::string Param(const std::string& address, const std::string& name) {
        return Value("SELECT ATTR_STRING_VALUE FROM CONFIGURATION WHERE CLIENT_IP = ? AND ATTR_NAME = ?",
                     {address, name});
    }
};

class DBApplication : public ::testing::Test {
protected:
    // Connected to the shared database, or to the one Provider names.
    template <DBProvider Provider = TestDBSrv>
    void Attach(TestDBApp& app, const std::string& mac, const std::string& server = velk_test::DbServer()) {
        const velk_test::DbLogin login = velk_test::LoadDbLogin();
        app.SetParam("DBServer", server, PARAM_CACHE);
        app.SetParam("DBUser", StoredForm(login.user), PARAM_CACHE);
        app.SetParam("DBPass", StoredForm(login.password), PARAM_CACHE);
        app.SetParam("MACAddress", mac, PARAM_CACHE);
        ASSERT_EQ(0, app.InitDB<Provider>());
    }
    // Connected and registered as a billboard, ready to Run without a GUI.
    void Prepare(TestDBApp& app, const std::string& mac = "02:00:00:00:00:09",
                 const std::string& server = velk_test::DbServer()) {
        ASSERT_NO_FATAL_FAILURE(Attach(app, mac, server));
        ASSERT_GE(app.RegisterWithDB("BILLBOARD", {"REMOTE_CONTROL", "X"}), 0);
        ASSERT_FALSE(app.ClientID().empty());
        app.setStatus(TApplication::APP_LOADING_2);
    }
    void RunUntil(TestDBApp& app, const std::string& sentinel) {
        app.OnRunOnce = [&app, sentinel] {
            if (app.Count(sentinel)) app.terminate(velk_sdl2::DEFAULT, false);
            return 0;
        };
        RunGuard guard(app, 60s);
        app.Run();
        EXPECT_FALSE(guard.Fired()) << "no " << sentinel;
    }
    // An open transaction of another connection that holds the parameter row.
    static fb::TransactionPtr HoldParamRow(const std::string& address, const std::string& name,
                                           const velk_test::TestDatabase& db = velk_test::SharedTestDatabase()) {
        fb::DatabasePtr other = db.Connect();
        auto holder = std::make_shared<fb::Transaction>(other);
        holder->Start();
        fb::Statement lock(other, holder);
        lock.Prepare("UPDATE CONFIGURATION SET LAST_CHANGE = CURRENT_TIMESTAMP WHERE CLIENT_IP = ? AND ATTR_NAME = ?");
        lock.Set(1, address);
        lock.Set(2, name);
        lock.Execute();
        return holder;
    }
    static bool RanAnything(const velk_sdl2::TEST_RecordingPlatform& platform) {
        for (const std::string& call : platform.Calls())
            if (call != "sync") return true;
        return false;
    }

    velk_sdl2::TEST_RecordingPlatform platform;
    Operator op;
};

TEST_F(DBApplication, CommandsRunOnceOnTheMainThreadAndNeverAgainAfterARestart) {
    std::string client;
    {
        TestDBApp app;
        Prepare(app);
        client = app.ClientID();
        EXPECT_EQ("REMOTE_CONTROL;X;", op.Value("SELECT INSTANCE_SUPPORTED_FEATURES FROM INSTANCES WHERE "
                                                "INSTANCE_ID = ?", {client}));
        TAppParam* refreshed = app.GetOrSetParam("REFRESH_ME", "1", "", "", velk_sdl2::PARAM_READ_MINE_WRITE_MINE);
        app.TParamMan::Poll();  // the default goes to the store queue
        app.Drain();
        ASSERT_EQ("1", op.Param(client, "REFRESH_ME"));

        // Queued while the display was down: the first fetch finds them.
        op.Send(client, "MARK_CLIENT");
        op.Send(app.GetGroupDomain(client), "MARK_GROUP");
        op.Send(client, "SENTINEL_1");
        bool sentMore = false;
        app.OnRunOnce = [&] {
            if (!sentMore && app.Count("SENTINEL_1")) {
                // Queued while it runs: the events bring them.
                sentMore = true;
                EXPECT_EQ("ONLINE", op.Status(client));
                op.Value("UPDATE CONFIGURATION SET ATTR_STRING_VALUE = '2' WHERE CLIENT_IP = ? AND ATTR_NAME = "
                         "'REFRESH_ME' RETURNING ATTR_NAME", {client});
                op.Send("GLOBAL", "MARK_GLOBAL");
                op.Send("BILLBOARD_99", "MARK_OTHER");
                op.Send(client, "REFRESH_PARAMETER", "REFRESH_ME");
                op.Send(client, "SENTINEL_2");
            }
            if (app.Count("SENTINEL_2")) app.terminate(velk_sdl2::DEFAULT, false);
            return 0;
        };
        RunGuard guard(app, 60s);
        app.Run();
        EXPECT_FALSE(guard.Fired());
        for (const char* name : {"MARK_CLIENT", "MARK_GROUP", "MARK_GLOBAL", "SENTINEL_1", "SENTINEL_2"})
            EXPECT_EQ(1, app.Count(name)) << name;
        EXPECT_EQ(0, app.Count("MARK_OTHER"));
        EXPECT_TRUE(app.AllOnMain());
        EXPECT_EQ("2", refreshed->AsString());
    }
    EXPECT_EQ("APP_QUIT", op.Param(client, "POWER_STATE"));
    EXPECT_EQ("OFFLINE", op.Status(client));

    TestDBApp again;
    Prepare(again);
    EXPECT_EQ(client, again.ClientID());
    op.Send(client, "SENTINEL_3");
    RunUntil(again, "SENTINEL_3");
    EXPECT_EQ(std::vector<std::string>{"SENTINEL_3"}, again.Ran());
    EXPECT_FALSE(RanAnything(platform));
}

// After FORGET the display comes back under a new ID: nothing queued before
// that registration runs on it, while a plain restart under the same ID
// still runs what was queued while it was off.
TEST_F(DBApplication, ForgetThenRegisterRunsNoOldCommandARestartRunsWhatWasQueuedWhileOff) {
    const std::string mac = "02:00:00:00:00:0a";
    std::string first, group;
    {
        TestDBApp app;
        Prepare(app, mac);
        first = app.ClientID();
        group = app.GetGroupDomain(first);
    }
    op.Send(first, "WHILE_OFF");
    op.Send("GLOBAL", "GLOBAL_WHILE_OFF");
    {
        TestDBApp app;
        Prepare(app, mac);
        ASSERT_EQ(first, app.ClientID());
        op.Send(first, "SENTINEL_A");
        RunUntil(app, "SENTINEL_A");
        EXPECT_EQ((std::vector<std::string>{"WHILE_OFF", "GLOBAL_WHILE_OFF", "SENTINEL_A"}), app.Ran());
        // FORGET: the number goes to a placeholder, as the file command does it.
        EXPECT_EQ("2", op.Value("SELECT RES_RESULT FROM INSTANCE_REGISTER('PLATFORM', NULL, NULL, NULL, NULL, NULL, "
                                "NULL, NULL, NULL, CAST(? AS INTEGER))",
                                {std::to_string(app.RegisteredInstance()->Number)}));
    }
    for (const std::string& to : {first, group, std::string("GLOBAL")}) op.Send(to, "RESTART");
    TestDBApp again;
    Prepare(again, mac);
    ASSERT_NE(first, again.ClientID());
    op.Send(again.ClientID(), "SENTINEL_B");
    RunUntil(again, "SENTINEL_B");
    EXPECT_EQ(std::vector<std::string>{"SENTINEL_B"}, again.Ran());
    EXPECT_FALSE(RanAnything(platform));
    // What went to every display must not reach the later tests' displays.
    op.Run("DELETE FROM COMMAND_QUEUE WHERE CMD_FOR IN ('GLOBAL', ?)", {group});
}

// A fetch whose closing update meets a row lock of another connection is
// made again at the next tick of the event trigger, without a new event.
TEST_F(DBApplication, AFetchThatMeetsALockIsMadeAgainAtTheNextTick) {
    TestDBApp app;
    Prepare(app);
    const std::string client = app.ClientID();
    op.Send(client, "SENTINEL_1");
    fb::DatabasePtr other = velk_test::SharedTestDatabase().Connect();
    std::shared_ptr<fb::Transaction> holder;
    std::chrono::steady_clock::time_point lockedAt, releasedAt;
    int ranWhileLocked = -1;
    app.OnRunOnce = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (!holder && app.Count("SENTINEL_1")) {
            auto locker = std::make_shared<fb::Transaction>(other);
            locker->Start();
            try {
                fb::Statement lock(other, locker);
                lock.Prepare("UPDATE CONFIGURATION SET LAST_CHANGE = CURRENT_TIMESTAMP WHERE CLIENT_IP = ? AND "
                             "ATTR_NAME = 'LAST_DB_COMMAND'");
                lock.Set(1, client);
                lock.Execute();
            } catch (const fb::Exception&) {
                // The sentinel's own closing update may not have committed
                // yet: take the lock at the next pass.
                locker->Rollback();
                return 0;
            }
            holder = locker;
            op.Send(client, "LOCKED_OUT");  // its event fires once, while the row is locked
            lockedAt = now;
        } else if (holder && holder->Started() && now - lockedAt > 2500ms) {
            ranWhileLocked = app.Count("LOCKED_OUT");
            holder->Rollback();
            releasedAt = now;
        } else if (holder && !holder->Started() &&
                   (app.Count("LOCKED_OUT") || now - releasedAt > velk_test::Scaled(10s))) {
            app.terminate(velk_sdl2::DEFAULT, false);
        }
        return 0;
    };
    RunGuard guard(app, 60s);
    app.Run();
    EXPECT_FALSE(guard.Fired());
    EXPECT_EQ(0, ranWhileLocked);
    EXPECT_EQ(1, app.Count("LOCKED_OUT"));
}

TEST_F(DBApplication, RestartAndShutdownStoreTheQuitStateAndEndWithTheirType) {
    struct Case {
        const char* name;
        velk_sdl2::ETerminateType type;
        const char* functionKeys;  // DISABLE_FUNCTION_KEYS, read once the application runs
        bool keysDisabled;
    };
    for (const Case& c : {Case{"RESTART", velk_sdl2::RESTART, "abc", false},
                          Case{"SHUTDOWN", velk_sdl2::SHUTDOWN, "1", true}}) {
        const std::string name = c.name;
        SCOPED_TRACE(name);
        op.Value("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES "
                 "('GLOBAL', 'DISABLE_FUNCTION_KEYS', ?) MATCHING (CLIENT_IP, ATTR_NAME) RETURNING ATTR_NAME",
                 {c.functionKeys});
        TestDBApp app;
        Prepare(app);
        const std::string client = app.ClientID();
        op.Send(client, name);
        RunGuard guard(app, 60s);
        app.Run();
        EXPECT_FALSE(guard.Fired());
        EXPECT_EQ(c.type, app.GetTerminationType());
        EXPECT_EQ(c.keysDisabled, app.FunctionKeysDisabled());
        EXPECT_EQ(std::vector<std::string>{name}, app.Ran());  // the earlier one is not run again
        EXPECT_EQ("APP_QUIT", op.Param(client, "POWER_STATE"));
        EXPECT_EQ("OFFLINE", op.Status(client));
    }
    EXPECT_FALSE(RanAnything(platform));
}

// The exit commands are empty in the environment of every test: an operator
// storing the display's own commands while it runs, each store refreshed
// (the second store of a row queues a refresh, and one more is sent), never
// gets them into memory, and the restart that follows runs nothing.
TEST_F(DBApplication, StoredExitCommandsNeverReplaceTheEnvironmentsOnes) {
    TestDBApp app;
    Prepare(app);
    const std::string client = app.ClientID();
    const std::vector<std::string> names = {"SHELL_CMD_RESTART", "SHELL_CMD_SHUTDOWN"};
    for (const std::string& name : names) {
        for (const char* result : {"1", "0"})  // inserted (NEW_PARAMETER), then updated (REFRESH_PARAMETER)
            ASSERT_EQ(result, op.Value("SELECT RES_RESULT FROM SET_PARAM(?, 'ADMIN', ?, NULL, NULL, NULL, NULL, "
                                       "'echo stored')", {client, name}));
        op.Send(client, "REFRESH_PARAMETER", name);
    }
    op.Send(client, "SENTINEL");
    std::vector<std::string> inMemory;
    app.OnRunOnce = [&] {
        if (inMemory.empty() && app.Count("SENTINEL")) {
            for (const std::string& name : names)
                inMemory.push_back(app.GetParam(name, velk_sdl2::PARAM_MASK_ALL)->AsString());
            op.Send(client, "RESTART");
        }
        return 0;
    };
    RunGuard guard(app, 60s);
    app.Run();
    EXPECT_FALSE(guard.Fired());
    EXPECT_EQ(4, app.Count("REFRESH_PARAMETER"));
    EXPECT_EQ((std::vector<std::string>{"", ""}), inMemory);
    EXPECT_EQ("echo stored", op.Param(client, "SHELL_CMD_RESTART"));
    EXPECT_EQ(velk_sdl2::RESTART, app.GetTerminationType());
    EXPECT_FALSE(RanAnything(platform));
}

TEST_F(DBApplication, CommandVocabularyIsExact) {
    TestDBApp app;
    Prepare(app);
    const std::string client = app.ClientID();
    op.Value("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES (?, 'NEW_ONE', 'n') "
             "RETURNING ATTR_NAME", {client});
    auto command = [&](const char* name, const std::string& param = "") {
        DBCommand cmd(name);
        cmd.From = "ADMIN";
        if (!param.empty()) cmd.SetString1Param(param);
        return app.OnDBCommand(cmd, client);
    };
    EXPECT_FALSE(command("refresh_parameter", "POWER_STATE"));
    EXPECT_TRUE(command("REFRESH_PARAMETER", "NOT_CACHED"));
    EXPECT_EQ(velk_sdl2::pVoidParam, app.GetExactParamFromCache(client, "NOT_CACHED", 8, false));
    EXPECT_FALSE(command("NEW_PARAMETER", "NEW_ONE"));
    EXPECT_EQ("n", app.GetExactParamFromCache(client, "NEW_ONE", 8, false)->AsString());
    EXPECT_TRUE(command("START_TOUCHCALIBRATION"));
    EXPECT_FALSE(command("SOMETHING_ELSE"));

    // Already quitting: nothing is stored, the application still ends.
    TAppParam* power = app.GetParam("POWER_STATE", 9);
    app.Drain();
    const std::string stored = op.Param(client, "POWER_STATE");
    power->SetValue("APP_QUIT");
    EXPECT_TRUE(command("RESTART"));
    app.Drain();
    EXPECT_EQ(stored, op.Param(client, "POWER_STATE"));
    EXPECT_EQ(TApplication::APP_TERMINATE, app.status());
    EXPECT_EQ(velk_sdl2::RESTART, app.GetTerminationType());
    EXPECT_FALSE(RanAnything(platform));
}

TEST_F(DBApplication, PowerStateDrivesTheInstanceStatus) {
    TestDBApp app;
    Prepare(app);
    TAppParam* power = app.GetParam("POWER_STATE", 9);
    ASSERT_FALSE(power->IsNull());
    for (const auto& [value, status] : {std::pair{"POWER_ON", "ONLINE"}, {"STANDBY", "OFFLINE"}, {"POWER_ON", "ONLINE"}}) {
        power->SetValue(value);
        app.Drain();
        EXPECT_EQ(status, op.Status(app.ClientID())) << value;
    }
}

TEST_F(DBApplication, StoresFollowTheQuietRuleAndTheSaveLocation) {
    TestDBApp app;
    Prepare(app);
    const std::string client = app.ClientID();
    op.Value("INSERT INTO CONFIGURATION_RESTRICTIONS (ATTR_NAME, JURISDICTION_NAME, RESTRICTION, ATTR_VALUE_LIMITS) "
             "VALUES ('S_LIMITED', 'DEFAULT', 4, '<=10') RETURNING ATTR_NAME");
    struct Case {
        const char* name;
        int mode;
        bool quietSave;
        ParameterDomain where;
        std::string address, changer;
    };
    const int sync = TAppParam::SYNC;
    const Case cases[] = {
        {"S_DONT_LOG", TAppParam::DONT_LOG_CHANGE | sync, false, PARAM_MINE, client, "NOCHANGELOG"},
        {"S_FOLLOW_QUIET", TAppParam::FOLLOW_QUIETSAVE_RULE | sync, true, PARAM_MINE, client, "NOCHANGELOG"},
        {"S_FOLLOW_LOUD", TAppParam::FOLLOW_QUIETSAVE_RULE | sync, false, PARAM_MINE, client, client},
        {"S_LOG", TAppParam::LOG_CHANGE | sync, true, PARAM_MINE, client, client},
        {"S_GROUP", sync, false, PARAM_GROUP, app.GetGroupDomain(client), client},
        {"S_GLOBAL", sync, false, PARAM_GLOBAL, "GLOBAL", client},
        {"S_QUEUED", TAppParam::LOG_CHANGE, false, PARAM_MINE, client, client},
        {"S_LIMITED", sync, false, PARAM_MINE, client, client},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAppParam* p = app.SetExactParam(client, c.name, "7", true);
        ASSERT_FALSE(p->IsNull());
        p->QuietSave = c.quietSave;
        p->SetPreferedSaveLocation(c.where);
        p->SetCaption("Cap");
        EXPECT_EQ(0, p->Save(c.mode));
        app.Drain();
        EXPECT_EQ("7", op.Param(c.address, c.name));
        EXPECT_EQ(c.changer, op.Value("SELECT LAST_CHANGED_BY FROM CONFIGURATION WHERE CLIENT_IP = ? AND "
                                      "ATTR_NAME = ?", {c.address, c.name}));
        // The caption changed, the description did not.
        EXPECT_EQ("Cap", op.Value("SELECT ATTR_CAPTION FROM CONFIGURATION WHERE CLIENT_IP = ? AND ATTR_NAME = ?",
                                  {c.address, c.name}));
        EXPECT_EQ("<null>", op.Value("SELECT ATTR_DESCRIPTION FROM CONFIGURATION WHERE CLIENT_IP = ? AND "
                                     "ATTR_NAME = ?", {c.address, c.name}));
        EXPECT_FALSE(p->Modified());
    }
    // The store's restrictions and limits are in the parameter on return.
    TAppParam* limited = app.GetExactParamFromCache(client, "S_LIMITED", 8, false);
    EXPECT_EQ(4, limited->Restrictions());
    EXPECT_EQ("<=10", limited->Limits().OriginalString());

}

// A value the store cannot take is refused where the caller hears it, logged,
// and memory goes back to what the database holds; nothing is retried.
TEST_F(DBApplication, RefusedStoresKeepTheStoredValueInMemoryAndDatabase) {
    TestDBApp app;
    Prepare(app);
    const std::string client = app.ClientID();
    // A refusal only the database knows of: its own check on one name.
    op.Run("CREATE EXCEPTION E_REFUSED 'refused'");
    op.Run("CREATE TRIGGER T_REFUSE FOR CONFIGURATION BEFORE INSERT OR UPDATE AS BEGIN "
           "IF (NEW.ATTR_NAME = 'R_CHECKED' AND NEW.ATTR_STRING_VALUE = 'forbidden') THEN EXCEPTION E_REFUSED; END");
    const int sync = TAppParam::SYNC;
    const int queued = TAppParam::LOG_CHANGE;
    struct Case {
        const char* what;
        std::string name, value;
        int mode;
    };
    const std::string longName(41, 'N');
    const Case cases[] = {
        {"name of 41 characters", longName, "new", sync},
        {"name of 41 characters, queued", longName, "new", queued},
        {"value over the column", "R_LONG", std::string(2049, 'x'), sync},
        {"value over the column, queued", "R_LONG", std::string(2049, 'x'), queued},
        {"bytes that are not UTF-8", "R_BYTES", "ab\xff\xfe", sync},
        {"refused by the database", "R_CHECKED", "forbidden", sync},
        {"refused by the database, queued", "R_CHECKED", "forbidden", queued},
    };
    // The row's value; a name the column cannot hold is looked up by its start.
    auto row = [&](const std::string& name) {
        if (name.size() <= 40) return op.Param(client, name);
        return op.Value("SELECT ATTR_STRING_VALUE FROM CONFIGURATION WHERE ATTR_NAME STARTING WITH ?",
                        {name.substr(0, 40)});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TAppParam* p = app.SetExactParam(client, c.name, "old", true);
        const std::string stored = c.name == longName ? "<none>" : "old";
        if (c.name != longName) {
            ASSERT_EQ(0, p->Save(sync));
        }
        ASSERT_EQ(stored, row(c.name));
        p->SetValue(c.value);
        const int result = p->Save(c.mode);
        app.Drain();
        if (c.mode == sync || c.name != "R_CHECKED") {
            EXPECT_EQ(velk_sdl2::TParamMan::STORE_REFUSED, result);
        }
        EXPECT_EQ("old", p->AsString());
        EXPECT_FALSE(p->Modified());
        EXPECT_EQ(0, p->Changes() & ParamChangeListener::VALUE);
        EXPECT_EQ(stored, row(c.name));
    }
    op.Run("DROP TRIGGER T_REFUSE");
    op.Run("DROP EXCEPTION E_REFUSED");
}

TEST_F(DBApplication, LogRowsKeepTheWholeTypeAndLeaveOutPlainLines) {
    TestDBApp app;
    Prepare(app);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dbapp_log_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    app.TLogManager::Init((dir / "t.log").string(), nullptr, nullptr, false);
    struct Case {
        velk_sdl2::TLogType type;
        uint64_t gameId;
        const char* text;
        std::string row;
    };
    const Case cases[] = {
        {0, 901, "plain", "<none>"},
        {8, 902, "plain too", "<none>"},
        {3, 903, "info text", "INFO: info text"},
        {65539, 904, "user text", ""},
    };
    for (const Case& c : cases) app.WriteLog(c.type, c.gameId, "%s", c.text);
    app.TLogManager::Poll();
    app.Drain();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string id = std::to_string(c.gameId);
        const std::string row =
            op.Value("SELECT LOG_MESSAGE FROM LOG WHERE GAME_ID = CAST(? AS BIGINT) AND CLIENT_IP = ?", {id, app.ClientID()});
        if (!c.row.empty()) {
            EXPECT_EQ(c.row, row);
            continue;
        }
        EXPECT_NE(std::string::npos, row.find(c.text)) << row;
        EXPECT_EQ(std::to_string(c.type),
                  op.Value("SELECT LOG_TYPE_ID FROM LOG WHERE GAME_ID = CAST(? AS BIGINT)", {id}));
    }
    app.TLogManager::Destroy();
    std::filesystem::remove_all(dir);
}

// The disk under the database is full where the registration's commit
// writes (a trigger writes a page at every commit), though the registration's
// own rows fit: its line names the disk, as when its statement meets it.
TEST_F(DBApplication, ARegistrationWhoseCommitMeetsAFullDiskNamesTheDisk) {
    velk_test::SmallFilesystem fs(24u << 20);
    if (!fs.Mounted()) GTEST_SKIP() << fs.WhyNot();
    velk_test::TestDatabase db(true, fs.Path());
    if (!fs.Holds(db.Path())) GTEST_SKIP() << "the database server does not see this process's mounts";
    velk_test::AddCommitTrail(db);
    gOwnDatabase = db.Path();
    velk_test::Operator own(db);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dbapp_full_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        TestDBApp app;
        ASSERT_NO_FATAL_FAILURE(Attach<OwnDBSrv>(app, "02:00:00:00:00:41"));
        app.TLogManager::Init((dir / "t.log").string(), nullptr, nullptr, false);
        ASSERT_TRUE(fs.Fill());
        // The room left in the file's pages goes too: a commit now needs a page more.
        for (int i = 0; i < 100000; ++i) {
            try {
                own.Run("INSERT INTO COMMIT_TRAIL VALUES (LPAD('', 7000, 'x'))");
            } catch (const std::exception&) {
                break;
            }
        }
        EXPECT_LT(app.RegisterWithDB("BILLBOARD", {"REMOTE_CONTROL"}), 0);
        EXPECT_FALSE(app.Registered());
        app.TLogManager::Poll();
        app.TLogManager::Destroy();
    }
    std::stringstream said;  // the day's file of "t.log"
    for (const auto& file : std::filesystem::directory_iterator(dir)) said << std::ifstream(file.path()).rdbuf();
    EXPECT_NE(said.str().find("Registration as BILLBOARD did not land (database disk full)"), std::string::npos)
        << said.str();
    EXPECT_EQ(said.str().find("could not commit"), std::string::npos) << said.str();
    fs.Free();
    std::filesystem::remove_all(dir);
}

// A line said while the registration cannot land (another client holds the
// instance's row it writes) is kept until it does, then written under the
// ID: with the time it was said where the database has the held rows' own
// procedure, and where it is as before it (WRITE_LOG's four inputs only)
// through WRITE_LOG, with the time it is written. Either way no write is
// refused.
TEST_F(DBApplication, ALineSaidBeforeTheRegistrationLandsUnderTheIDKeepingItsTimeWhereItCan) {
    struct Case {
        const char* name;
        bool heldProcedure;  // the database has WRITE_LOG_HELD
    };
    const Case cases[] = {{"the schema as it is", true}, {"the schema before the held rows' procedure", false}};
    const std::string id = "BILLBOARD_77";
    // The instance's row is held this long after the line, then let go;
    // once registered, a line is said then.
    constexpr auto kHeld = 2s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velk_test::TestDatabase db;
        if (!c.heldProcedure) db.RunScript("DROP PROCEDURE WRITE_LOG_HELD;");
        gOwnDatabase = db.Path();
        velk_test::Operator own(db);
        own.Run("UPDATE OR INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_STATUS) "
                "VALUES (?, 'BILLBOARD', 77, 'OFFLINE') MATCHING (INSTANCE_ID)",
                {id});
        own.Run("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, LAST_CHANGED_BY) "
                "VALUES (?, 'LAST_DB_COMMAND', '-1', 'NOCHANGELOG') MATCHING (CLIENT_IP, ATTR_NAME)",
                {id});
        fb::TransactionPtr holder = HoldParamRow(id, "LAST_DB_COMMAND", db);
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("dbapp_held_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        {
            TestDBApp app;
            app.SetParam("ForceID", "77", PARAM_CACHE);
            app.SetParam("REGISTRATION_RETRY_MAX_MS", "1000", PARAM_CACHE);
            ASSERT_NO_FATAL_FAILURE(Attach<OwnDBSrv>(app, "02:00:00:00:00:77"));
            app.TLogManager::Init((dir / "t.log").string(), nullptr, nullptr, false);
            EXPECT_LT(app.RegisterWithDB("BILLBOARD", {"REMOTE_CONTROL"}), 0);
            app.setStatus(TApplication::APP_LOADING_2);
            app.WriteLog(velk_sdl2::LT_INFO, 7701, "%s", "said while not registered");
            const auto said = std::chrono::steady_clock::now();
            bool after = false;
            app.OnRunOnce = [&] {
                if (holder && std::chrono::steady_clock::now() - said >= kHeld) {
                    holder->Rollback();
                    holder.reset();
                }
                if (!after && app.Registered()) {
                    app.WriteLog(velk_sdl2::LT_INFO, 7702, "%s", "said once registered");
                    after = true;
                } else if (after) {
                    app.terminate(velk_sdl2::DEFAULT, false);
                }
                return 0;
            };
            {
                RunGuard guard(app, 60s);
                app.Run();
                EXPECT_FALSE(guard.Fired());
            }
            ASSERT_EQ(id, app.ClientID());
            app.TLogManager::Destroy();
        }
        // Both lines, the held one with the registration's cause line, under the ID.
        for (const char* text : {"said while not registered", "said once registered", "did not land"})
            EXPECT_EQ("1", own.Value("SELECT COUNT(*) FROM LOG WHERE CLIENT_IP = ? AND LOG_MESSAGE LIKE ?",
                                     {id, std::string("%") + text + "%"}))
                << text;
        const std::string apart =
            own.Value("SELECT DATEDIFF(MILLISECOND FROM A.LOG_TIME TO B.LOG_TIME) FROM LOG A, LOG B WHERE "
                      "A.GAME_ID = 7701 AND B.GAME_ID = 7702 AND A.CLIENT_IP = ? AND B.CLIENT_IP = ?",
                      {id, id});
        std::printf("%s: the lines' times are %s ms apart\n", c.name, apart.c_str());
        // As far apart as they were said (the held line's write came with
        // the registration, moments before the other's).
        if (c.heldProcedure) {
            EXPECT_GE(std::stoll(apart), std::chrono::milliseconds(kHeld).count() - 500);
        }
        std::stringstream said;  // the day's file of "t.log"
        for (const auto& file : std::filesystem::directory_iterator(dir)) said << std::ifstream(file.path()).rdbuf();
        EXPECT_EQ(said.str().find("refused the statement"), std::string::npos) << said.str();
        std::filesystem::remove_all(dir);
    }
}

// Rows and stores queued after the main loop's last pass still reach the
// database when the database module closes.
TEST_F(DBApplication, RowsAndStoresQueuedJustBeforeShutdownAreStored) {
    TestDBApp app;
    Prepare(app);
    const std::string client = app.ClientID();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dbapp_close_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    app.TLogManager::Init((dir / "t.log").string(), nullptr, nullptr, false);
    app.WriteLog(3, 990, "%s", "queued before closing");
    app.SetExactParam(client, "S_AT_CLOSE", "42", false);
    app.DBManager()->Close();
    EXPECT_EQ("INFO: queued before closing",
              op.Value("SELECT LOG_MESSAGE FROM LOG WHERE GAME_ID = 990 AND CLIENT_IP = ?", {client}));
    EXPECT_EQ("42", op.Param(client, "S_AT_CLOSE"));
    app.TLogManager::Destroy();
    std::filesystem::remove_all(dir);
}

// The server refuses for a while (the relay cut the link): log rows and a
// parameter store made meanwhile reach the database once it is back, in
// order and once each; reads fail at once meanwhile; a command posted during
// the outage runs without waiting for a command event.
TEST_F(DBApplication, AnOutageLosesNoRowAndFetchesTheCommandsOnReturn) {
    velk_test::LoopbackRelay relay;
    TestDBApp app;
    Prepare(app, "02:00:00:00:00:35", relay.Address());
    const std::string client = app.ClientID();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dbapp_outage_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    app.TLogManager::Init((dir / "t.log").string(), nullptr, nullptr, false);
    TDBManager& db = *app.DBManager();

    relay.SetMode(velk_test::LoopbackRelay::Mode::Refuse);
    op.Send(client, "START_TOUCHCALIBRATION");
    constexpr int kRows = 30;
    for (int i = 0; i < kRows; ++i) {
        app.WriteLog(3, 3500 + i, "row %d of the outage", i);
        if (i == 0) {
            app.TLogManager::Poll();  // the first row meets the cut link
            ASSERT_TRUE(velk_test::WaitFor([&] { return !db.Connected(); }, 5s));
        }
    }
    app.SetExactParam(client, "S_OUTAGE", "7", false);
    app.TParamMan::Poll();
    app.TLogManager::Poll();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, db.ExecuteSync<int>([](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { return 1; }, -1,
                                      TDBManager::kDisplayWaitMs));
    // Refused at once, far from the display's bound however slow the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - asked,
              std::min<std::chrono::milliseconds>(velk_test::Scaled(200ms),
                                                  std::chrono::milliseconds(TDBManager::kDisplayWaitMs / 2)));

    relay.SetMode(velk_test::LoopbackRelay::Mode::Pass);
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(velk_test::WaitFor([&] { return db.Connected(); }, 10s));
    std::printf("refused: back %.2f s after the server\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count());
    EXPECT_LE(std::chrono::steady_clock::now() - back, velk_test::Scaled(5s));
    ASSERT_TRUE(velk_test::WaitFor(
        [&] {
            app.ExecuteDeferredMethods();
            return app.Count("START_TOUCHCALIBRATION") == 1;
        },
        10s));
    app.Drain();

    const std::vector<int64_t> games = db.ExecuteSync<std::vector<int64_t>>(
        [client](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare("SELECT GAME_ID FROM LOG WHERE CLIENT_IP = ? AND GAME_ID BETWEEN 3500 AND 3599 ORDER BY LOG_ID");
            st->Set(1, client);
            st->Execute();
            std::vector<int64_t> out;
            while (st->Fetch()) out.push_back(st->GetInt64(1));
            return out;
        },
        {});
    std::vector<int64_t> expected;
    for (int i = 0; i < kRows; ++i) expected.push_back(3500 + i);
    EXPECT_EQ(expected, games);
    EXPECT_EQ("7", op.Param(client, "S_OUTAGE"));
    app.TLogManager::Destroy();
    std::filesystem::remove_all(dir);
}

// A parameter store that meets a row locked by another connection for 12 s
// keeps trying in the background: reads go on meanwhile, and the store lands
// once the lock is gone, memory and database agreeing.
TEST_F(DBApplication, AStoreBehindALockLandsWhenTheLockGoes) {
    TestDBApp app;
    Prepare(app, "02:00:00:00:00:36");
    const std::string client = app.ClientID();
    TAppParam* p = app.SetExactParam(client, "S_LOCKED", "v1", true);
    ASSERT_EQ(0, p->Save(TAppParam::SYNC));

    const fb::TransactionPtr holder = HoldParamRow(client, "S_LOCKED");
    const auto locked = std::chrono::steady_clock::now();
    p->SetValue("v2");
    ASSERT_EQ(0, p->Save(TAppParam::LOG_CHANGE));
    p->SetValue("v3");  // a newer store of the same parameter takes the place of the waiting one
    ASSERT_EQ(0, p->Save(TAppParam::LOG_CHANGE));
    int reads = 0;
    // A read's round trip is the server's time, scaled like every wait here;
    // one held behind the lock would take the lock's 12 s.
    const auto readWait = static_cast<unsigned>(
        velk_test::Deadline(velk_test::Scaled(velk_test::Deadline(TDBManager::kDisplayWaitMs))).count());
    while (std::chrono::steady_clock::now() - locked < 12s) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(1, app.DBManager()->ExecuteSync<int>(
                         [](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) { return 1; }, -1, readWait));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, velk_test::Scaled(1s));
        ++reads;
        std::this_thread::sleep_for(500ms);  // the display's pace through the lock, not a wait
    }
    EXPECT_EQ("v1", op.Param(client, "S_LOCKED"));
    holder->Rollback();
    const auto released = std::chrono::steady_clock::now();
    ASSERT_TRUE(velk_test::WaitFor([&] { return op.Param(client, "S_LOCKED") == "v3"; }, 10s));
    std::printf("lock: the store landed %.2f s after a 12 s lock ended (%d reads meanwhile)\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - released).count(), reads);
    EXPECT_EQ("v3", p->AsString());
    app.Drain();
    EXPECT_FALSE(p->Modified());
    EXPECT_EQ(0, p->Changes() & ParamChangeListener::VALUE);
}

// A batch of stores as the start-up makes them (new rows with caption and
// description, then a change of a row another connection holds): the lock
// rolls the batch back and the link goes down while it waits; every row
// lands whole once the lock goes, equal to memory, and only then does memory
// count the changes as stored.
TEST_F(DBApplication, ABatchStoreRetriedAfterALockAndAnOutageStoresEveryRowWhole) {
    velk_test::LoopbackRelay relay;
    TestDBApp app;
    Prepare(app, "02:00:00:00:00:37", relay.Address());
    const std::string client = app.ClientID();
    TDBManager& db = *app.DBManager();
    db.ConflictRetryPauseMs = 200;
    TAppParam* held = app.SetExactParam(client, "S_BATCH_HELD", "v0", true);
    ASSERT_EQ(0, held->Save(TAppParam::SYNC));

    const fb::TransactionPtr holder = HoldParamRow(client, "S_BATCH_HELD");
    std::vector<TAppParam*> batch;
    for (const char* n : {"1", "2", "3", "4"})
        batch.push_back(app.SetExactParam(client, std::string("S_BATCH_") + n, std::string("v") + n, false,
                                          std::string("Fresh caption ") + n, std::string("Fresh description ") + n));
    batch.push_back(app.SetExactParam(client, "S_BATCH_HELD", "v5", false, "Fresh caption 5", "Fresh description 5"));
    app.TParamMan::Poll();
    app.Drain();  // the batch has met the lock: rolled back, waiting in the background

    // The link goes down under the batch's next try, and comes back.
    relay.SetMode(velk_test::LoopbackRelay::Mode::Refuse);
    ASSERT_TRUE(velk_test::WaitFor([&] { return !db.Connected(); }, 10s));
    relay.SetMode(velk_test::LoopbackRelay::Mode::Pass);
    ASSERT_TRUE(velk_test::WaitFor([&] { return db.Connected(); }, 10s));
    app.Drain();
    // Nothing is committed yet: every change still counts as unstored.
    for (TAppParam* p : batch) EXPECT_NE(0, p->Changes()) << p->Name();

    holder->Rollback();
    ASSERT_TRUE(velk_test::WaitFor([&] { return op.Param(client, "S_BATCH_HELD") == "v5"; }, 10s));
    app.Drain();
    for (TAppParam* p : batch) {
        SCOPED_TRACE(p->Name());
        const std::vector<std::string> key{client, p->Name()};
        EXPECT_EQ(p->Value(), op.Param(client, p->Name()));
        EXPECT_EQ(p->Caption(), op.Value("SELECT ATTR_CAPTION FROM CONFIGURATION WHERE CLIENT_IP = ? AND "
                                         "ATTR_NAME = ?", key));
        EXPECT_EQ(p->Description(), op.Value("SELECT ATTR_DESCRIPTION FROM CONFIGURATION WHERE CLIENT_IP = ? AND "
                                             "ATTR_NAME = ?", key));
        EXPECT_FALSE(p->Modified());
        EXPECT_EQ(0, p->Changes());
    }
}

}  // namespace
