// The wheel list's merges, the choice of the followed wheel and the refresh
// flag, without database or threads: rows are handed in, connections are
// recorded tokens that are never used.

#include "common/TRNGManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "tests/common/WheelRows.h"
#include "tests/support/FakeClock.h"

namespace {

using Instance = TGameDBSrv::Instance;
using velk_test::WheelRow;

// Fixture that drives the manager through its own entry points: Merge hands in rows as a database
// read would, and the connector installed in SetUp records each open and close instead of touching
// a device. Tests then compare the list, the followed entry and the two records.
class WheelList : public ::testing::Test {
protected:
    void SetUp() override {
        TRNGManager::TEST_Reset();
        TRNGManager::TEST_SetConnector(
            {[this](const char* host, int port, bool) {
                 opened.push_back(std::string(host) + ":" + std::to_string(port));
                 // The counter is raised before use, so the first connection is token 1 and no
                 // token is null. Tokens number the openings in order, which lets a test tell from
                 // a value in closed which opening was ended.
                 return reinterpret_cast<dvclientdrv::ThInst>(static_cast<uintptr_t>(++next));
             },
             [this](dvclientdrv::ThInst handle) { closed.push_back(reinterpret_cast<uintptr_t>(handle)); }});
    }
    void TearDown() override {
        TRNGManager::TEST_Reset();
        // The installed lambdas capture this fixture, so they must be replaced before it is
        // destroyed.
        TRNGManager::TEST_SetConnector({});
    }
    // The first argument is the read's result: the row count on success, a negative code on
    // failure.
    void Merge(const std::vector<Instance>& rows) { manager.OnRngUpdateData(static_cast<int>(rows.size()), rows); }
    std::vector<std::string> Ids() {
        std::vector<std::string> ids;
        for (RNGData* entry : manager.GetAllRNGs()) ids.push_back(entry->Instance.ID);
        return ids;
    }
    // Returns the manager's own pointer, so tests can check that an entry is the same object after
    // a merge, not just an equal one. Null when the id is not listed.
    RNGData* Entry(const std::string& id) {
        for (RNGData* entry : manager.GetAllRNGs())
            if (entry->Instance.ID == id) return entry;
        return nullptr;
    }

    // Declared before the manager, so it is constructed first and destroyed last.
    FakeClock clock;
    TRNGManager manager;
    std::vector<std::string> opened;
    std::vector<uintptr_t> closed;
    uintptr_t next = 0;
};

}  // namespace

TEST_F(WheelList, NewRowsOpenOnlineWheelsAndTwoPortsOfOneMacAreTwoWheels) {
    Merge({WheelRow("A", "m1", 7001), WheelRow("B", "m2", 7002, "OFFLINE"), WheelRow("C", "m1", 7003)});
    EXPECT_EQ(Ids(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(opened, (std::vector<std::string>{"127.0.0.1:7001", "127.0.0.1:7003"}));
    EXPECT_TRUE(closed.empty());
}

TEST_F(WheelList, AMovedWheelKeepsItsEntryAndStaysFollowed) {
    Merge({WheelRow("A", "m1", 7001), WheelRow("B", "m2", 7002)});
    manager.TEST_SetDefaultRNG("A");
    manager.SetCurrent("");
    RNGData* followed = TRNGManager::GetCurrent();
    ASSERT_EQ(followed, Entry("A"));
    // Only A's address differs from the first merge, so only A may be reconnected; B's token must
    // not show up in closed.
    Merge({WheelRow("A", "m1", 7001, "ONLINE", "127.0.0.2"), WheelRow("B", "m2", 7002)});
    EXPECT_EQ(TRNGManager::GetCurrent(), followed);
    EXPECT_EQ(Entry("A"), followed);
    EXPECT_EQ(followed->Instance.PhysicalIP, "127.0.0.2");
    EXPECT_EQ(closed, std::vector<uintptr_t>{1});
    EXPECT_EQ(opened.back(), "127.0.0.2:7001");
    // A took token 1 and B token 2 in the first merge, so A's new connection is 3.
    EXPECT_EQ(followed->pRPC, reinterpret_cast<dvclientdrv::ThInst>(3));
}

TEST_F(WheelList, AWheelThatGoesOfflineOrDisappearsIsClosedAndUnfollowed) {
    Merge({WheelRow("A", "m1", 7001), WheelRow("B", "m2", 7002)});
    // B is second in the list, so following it shows that the default name decided and not the
    // order.
    manager.TEST_SetDefaultRNG("B");
    manager.SetCurrent("");
    ASSERT_EQ(TRNGManager::GetCurrent(), Entry("B"));
    // B deleted from the database, a new offline row: the counts match, B still goes.
    Merge({WheelRow("A", "m1", 7001), WheelRow("C", "m3", 7003, "OFFLINE")});
    EXPECT_EQ(Ids(), std::vector<std::string>{"A"});
    // The merge does not pick a replacement; nothing is followed until SetCurrent runs again.
    EXPECT_EQ(TRNGManager::GetCurrent(), nullptr);
    EXPECT_EQ(closed, std::vector<uintptr_t>{2});
    manager.SetCurrent("");
    EXPECT_EQ(TRNGManager::GetCurrent(), Entry("A"));
    Merge({WheelRow("A", "m1", 7001, "OFFLINE")});
    EXPECT_TRUE(Ids().empty());
    EXPECT_EQ(TRNGManager::GetCurrent(), nullptr);
    // C was never opened, so its absence from this merge adds no close: only A's token 1 follows
    // B's 2.
    EXPECT_EQ(closed, (std::vector<uintptr_t>{2, 1}));
}

TEST_F(WheelList, AFailedReadChangesNothing) {
    Merge({WheelRow("A", "m1", 7001)});
    manager.SetCurrent("");
    RNGData* followed = TRNGManager::GetCurrent();
    manager.TEST_SetUpdating(clock.GetTicks());
    // The row vector is empty here too, but the negative count marks a failure. Taken as an empty
    // list, it would close A and unfollow it.
    manager.OnRngUpdateData(-4, {});
    EXPECT_FALSE(manager.TEST_IsUpdating());
    EXPECT_EQ(Ids(), std::vector<std::string>{"A"});
    EXPECT_EQ(TRNGManager::GetCurrent(), followed);
    EXPECT_TRUE(closed.empty());
}

TEST_F(WheelList, TheFollowedWheelIsChosenByNameThenPrefixThenFirst) {
    struct Case {
        std::string server;
        std::vector<std::string> ids;
        std::string followed;  // "" for none
    };
    // An exact name wins wherever it stands in the list. Otherwise a shared prefix wins: for
    // WHEEL_9, WHEEL_3 beats X1 although X1 comes first. Among several such wheels, or with no
    // match at all, the earliest is taken.
    const Case cases[] = {
        {"WHEEL_1", {"WHEEL_2", "WHEEL_1"}, "WHEEL_1"},
        {"WHEEL_1", {"WHEEL_1", "WHEEL_2"}, "WHEEL_1"},
        {"WHEEL_9", {"X1", "WHEEL_3"}, "WHEEL_3"},
        {"TABLE", {"A_1", "B_2"}, "A_1"},
        {"WHEEL_1", {"WHEEL_2", "WHEEL_3"}, "WHEEL_2"},
        {"WHEEL_1", {}, ""},
    };
    for (const Case& c : cases) {
        TRNGManager::TEST_Reset();
        std::vector<Instance> rows;
        // Each id gets its own MAC because the port is the same for all, and rows are told apart
        // by MAC and port together.
        for (const std::string& id : c.ids) rows.push_back(WheelRow(id, "mac-" + id, 7001));
        Merge(rows);
        manager.TEST_SetDefaultRNG(c.server);
        manager.SetCurrent("");
        RNGData* followed = TRNGManager::GetCurrent();
        EXPECT_EQ(followed ? followed->Instance.ID : "", c.followed) << c.server;
    }
}

TEST_F(WheelList, TheRefreshFlagComesDownWhateverHappensToTheJob) {
    int reads = 0;
    // Counts the wheel list reads, then throws, so every refresh in this test ends in an
    // exception.
    manager.TEST_SetRowSource([&](bool rngList, TRNGManager::TInstances&) -> int {
        if (rngList) ++reads;
        throw std::runtime_error("dropped");
    });
    manager.RefreshRNGs(false);
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(manager.TEST_IsUpdating());
    // With no wheel, the next Poll after 3 s reads again.
    clock.Advance(3001);
    manager.Poll();
    EXPECT_EQ(reads, 2);
    // A job that never came back: its flag holds for 60 s, then counts as down.
    manager.TEST_SetUpdating(clock.GetTicks());
    // The flag was raised at the current tick, so this call must return without reading and the
    // count stays at 2.
    manager.RefreshRNGs(false);
    EXPECT_EQ(reads, 2);
    clock.Advance(60001);
    manager.RefreshRNGs(false);
    EXPECT_EQ(reads, 3);
}
