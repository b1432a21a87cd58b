// The wheel manager on the local Firebird server, with two wheels registered
// in INSTANCES that point at two in-process simulators on loopback ports.
// The test thread plays the main thread: it runs the deferred merges and
// the one-second Poll itself.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "WheelSim.h"
#include "common/TRNGManager.h"
#include "dvclient/dvclient_cmd.h"
#include "tests/common/ServicesTestSupport.h"
#include "tests/support/WaitFor.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class WheelManagerDB : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            wheelsim::SimOptions options;
            options.autoRun = false;
            options.wheelId = "WHEEL_" + std::to_string(i + 1);
            options.accessCode = "k3y0f1ce";
            sims[i] = std::make_unique<wheelsim::WheelSim>(options);
            ports[i] = sims[i]->start(0);
            ASSERT_GT(ports[i], 1023);
        }
        op.Run("DELETE FROM INSTANCES WHERE INSTANCE_SUPPORTED_FEATURES LIKE '%RNG%'");
        for (int i = 0; i < 2; ++i)
            op.Run("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_STATUS, "
                   "INSTANCE_MAC_ADDRESS, INSTANCE_PHYSICAL_IP, INSTANCE_LISTEN_PORT, INSTANCE_SUPPORTED_FEATURES) "
                   "VALUES (?, 'RNG', ?, 'ONLINE', ?, '127.0.0.1', ?, 'RNG;')",
                   {"WHEEL_" + std::to_string(i + 1), std::to_string(i + 1), "02:00:00:00:01:0" + std::to_string(i),
                    std::to_string(ports[i])});
        // The controllers' access code comes from the environment at start-up.
        setenv("RNG_ACCESS_CODE", "k3y0f1ce", 1);
        app.Prepare();
        app.SetParam("RNG_SERVER", "WHEEL_2", PARAM_CACHE);
        manager = new TRNGManager();
        ASSERT_EQ(manager->Init(&app, "RNGManager1", nullptr, 50), 0);
    }
    void TearDown() override {
        if (manager) manager->Destroy();
        TRNGManager::TEST_Reset();
        unsetenv("RNG_ACCESS_CODE");
        dvclientdrv::SetAccessCode("tz7mq3vd");
    }
    // Runs the main thread's share (deferred merges, Poll every period)
    // until done() or limit; true when done.
    bool RunMain(const std::function<bool()>& done, std::chrono::milliseconds limit,
                 std::chrono::milliseconds period = 100ms) {
        const auto end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= end) return false;
            app.ExecuteDeferredMethods();
            manager->Poll();
            std::this_thread::sleep_for(period);
        }
        return true;
    }
    std::string Followed() {
        RNGData* current = TRNGManager::GetCurrent();
        return current ? current->Instance.ID : "<none>";
    }

    velk_test::TestDBApp app;
    velk_test::Operator op;
    std::unique_ptr<wheelsim::WheelSim> sims[2];
    int ports[2] = {0, 0};
    TRNGManager* manager = nullptr;  // owned by the application's module list
};

}  // namespace

TEST_F(WheelManagerDB, FollowsTheConfiguredWheelAndChoosesAgainWhenItGoesOffline) {
    ASSERT_EQ(manager->Load(nullptr), 0);
    EXPECT_EQ(manager->GetNumRNGs(), 2);
    EXPECT_EQ(Followed(), "WHEEL_2");
    ASSERT_NE(TRNGManager::GetSystemRPC(), nullptr);

    // The phase flows from the simulator through Poll.
    sims[1]->setPhase(23);
    ASSERT_TRUE(RunMain([] { return TRNGManager::GetCurrent()->RNG_Phase == 23; }, 6s));
    // The call-home script reaches the followed wheel with the configured code.
    EXPECT_EQ(dvclientdrv::ExecuteBashScriptDetach(TRNGManager::GetCurrent()->pRPC, "/Dulvik/CallHome1.sh;"), 0);
    ASSERT_TRUE(sims[1]->waitForCalls("RunScriptDetach", 1, velk_test::Scaled(3s)));
    for (const auto& call : sims[1]->calls())
        if (call.method == "RunScriptDetach") {
            EXPECT_EQ(call.params, "\"/Dulvik/CallHome1.sh;\",<code ok>");
        }
    EXPECT_EQ(sims[1]->scriptLog(), std::vector<std::string>{"/Dulvik/CallHome1.sh;"});

    op.Run("UPDATE INSTANCES SET INSTANCE_STATUS = 'OFFLINE' WHERE INSTANCE_ID = 'WHEEL_2'");
    manager->RefreshRNGs(false);
    ASSERT_TRUE(RunMain([] { return TRNGManager::GetCurrent() == nullptr; }, 5s, 10ms));
    const auto dropped = Clock::now();
    EXPECT_EQ(manager->GetNumRNGs(), 1);
    ASSERT_TRUE(RunMain([] { return TRNGManager::GetCurrent() != nullptr; }, 6s, 1000ms));
    const auto rechosen = Clock::now() - dropped;
    EXPECT_EQ(Followed(), "WHEEL_1");
    EXPECT_GE(rechosen, 2900ms);
    EXPECT_LE(rechosen, 3000ms + velk_test::Scaled(1500ms));
}

TEST_F(WheelManagerDB, AKilledAttachmentLeavesTheWheelsRunning) {
    ASSERT_EQ(manager->Load(nullptr), 0);
    ASSERT_EQ(manager->GetNumRNGs(), 2);
    RNGData* followed = TRNGManager::GetCurrent();
    ASSERT_TRUE(RunMain([&] { return dvclientdrv::IsServerCommunicationOK(followed->pRPC); }, 6s));
    const int64_t attachment = app.DBManager()->ExecuteSync<int64_t>(
        [](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Execute("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
            st->Fetch();
            return st->GetInt64(1);
        },
        -1);
    ASSERT_GT(attachment, 0);
    velk_test::SharedTestDatabase().KillAttachment(attachment);
    testing::internal::CaptureStdout();
    // The refresh fails or never comes back (its flag then lapses after 60 s);
    // either way the wheels stay as they are.
    manager->RefreshRNGs(false);
    RunMain([&] { return !manager->TEST_IsUpdating(); }, 3s);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(manager->GetNumRNGs(), 2);
    EXPECT_EQ(TRNGManager::GetCurrent(), followed);
    EXPECT_TRUE(dvclientdrv::IsServerCommunicationOK(followed->pRPC));
}
