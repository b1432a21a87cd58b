// Controller commands against the in-process wheel simulator on a loopback
// port: what goes on the wire, attempts under faults and hangs, the queue
// limit, who frees a command that was given up (clean under the sanitizer
// build), scripts, messages and the clock. Real clock: a connection sends
// its first request about 2 s after Init.

#include <gtest/gtest.h>

#include "WheelSim.h"
#include "dvclient/dvclient_cmd.h"
#include "tests/dvclient/WheelLinkSupport.h"
#include "tests/support/TestApplication.h"

using namespace dvclientdrv;
using namespace std::chrono_literals;
using wheel_test::Connection;
using wheel_test::WaitUntil;
using wheelsim::FaultMode;
using Clock = std::chrono::steady_clock;

namespace {

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<TestApp>();
        wheelsim::SimOptions options;
        options.autoRun = false;
        sim = std::make_unique<wheelsim::WheelSim>(options);
        port = sim->start(0);
        ASSERT_GT(port, 1023);
        connection = std::make_unique<Connection>("127.0.0.1", port);
        ASSERT_NE(h(), nullptr);
    }
    void TearDown() override {
        sim->releaseHangs();
        connection.reset();
        sim.reset();
        app.reset();
        SetAccessCode("tz7mq3vd");
    }
    ThInst h() const { return connection->handle; }
    bool WaitLinkUp() { return WaitUntil([this] { return IsServerCommunicationOK(h()); }, 5s); }
    std::vector<wheelsim::CallRecord> Calls(const std::string& method) const {
        return wheel_test::CallsOf(*sim, method);
    }
    std::size_t Queued() { return wheel_test::QueuedCommands(h()); }

    std::unique_ptr<TestApp> app;
    std::unique_ptr<wheelsim::WheelSim> sim;
    std::unique_ptr<Connection> connection;
    int port = 0;
};

xmlrpc_c::value_array Array(std::vector<xmlrpc_c::value> values) { return xmlrpc_c::value_array(values); }

TWinValues Values(int64_t first) {
    TWinValues values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int64_t>(i);
    values[0] = first;
    return values;
}

}  // namespace

TEST_F(CommandTest, EveryCallGoesOutWithItsMethodAndIntParameters) {
    const TWinValues big = Values((int64_t{1} << 32) + 1);
    struct Case {
        std::function<int()> call;
        const char* method;
        std::string params;
    };
    const std::string thirtyEight = "1,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,"
                                    "29,30,31,32,33,34,35,36,37";
    const Case cases[] = {
        {[&] { return GameStart(h()); }, "GameStart", ""},
        {[&] { return PauseGame(h()); }, "PauseSA", ""},
        {[&] { return ResumeGame(h()); }, "ResumeSA", ""},
        {[&] { return RestartGame(h()); }, "RestartGame", ""},
        {[&] { return ResetGame(h()); }, "ResetSA", ""},
        {[&] { return SetNextPhase(h(), 23); }, "SetNextPhase", "23"},
        {[&] { return SetAfterGameFinishState(h(), -7); }, "SetAfterGameFinishState", "-7"},
        {[&] { return FinishGame(h(), 17); }, "FinishGame", "17"},
        {[&] { return GenerateStationEvent(h(), LOGIC_DOOR_OPEN, 0xFFFFFFFFu); }, "GenerateStationEvent", "7,-1"},
        {[&] { return SetBetCreditStatus(h(), true, false); }, "SetBetCreditStatus", "1,0"},
        {[&] { return OpenCylinderCover(h()); }, "OpenCylinder", ""},
        {[&] { return CloseCylinderCover(h()); }, "CloseCylinder", ""},
        {[&] { return StopCylinderCover(h()); }, "StopCylinderDoor", ""},
        {[&] { return RaiseDrum(h()); }, "RaiseDrum", ""},
        {[&] { return Blow(h(), 1500, -1); }, "StartBlow", "1500,-1"},
        {[&] { return SetMotorSpeed(h(), 65535, 3); }, "SetMotorSpeed", "65535,3"},
        {[&] { return SetMotorSpeedRegister(h(), 255, -2); }, "SetMotorSpeedRaw", "255,-2"},
        {[&] { return IncrementGlobalMecanicalCounter(h(), 2, 5, false); }, "IncCounters", "2,5"},
        {[&] { return ReverseSync(h(), 250); }, "ReverseSync", "250"},
        {[&] { return RegisterWinValues(h(), big.data()); }, "RegisterWinValues", thirtyEight},
        {[&] { return RegisterMultipleWinValues(h(), {big, big}); }, "RegisterMultipleWinValues",
         "[" + thirtyEight + "],[" + thirtyEight + "]"},
        {[&] { return SetTime(h(), 30, 12, 24, 12, 2026); }, "SetDateTime", "24,12,2026,12,30,<code ok>"},
        {[&] { return SendSMSInfo(h(), "100% ok"); }, "SendSMSInfo", "\"100% ok\""},
    };
    ASSERT_TRUE(WaitLinkUp());
    for (const Case& c : cases) EXPECT_EQ(c.call(), 0) << c.method;
    EXPECT_EQ(RegisterMultipleWinValues(h(), {}), 0);  // nothing sent
    // The time limit counts waiting in the queue: let it drain first.
    ASSERT_TRUE(WaitUntil([&] { return Queued() == 0; }, 10s));
    EXPECT_EQ(ContinueGame(h(), 4), 0);                // the simulator answers [0]
    EXPECT_EQ(IncrementGlobalMecanicalCounter(h(), 2, 3, true), 8);
    EXPECT_EQ(IncrementGlobalMecanicalCounter(h(), 2, 0, true), 0);  // nothing sent
    for (const Case& c : cases) {
        const auto calls = Calls(c.method);
        ASSERT_FALSE(calls.empty()) << c.method;
        EXPECT_EQ(calls.front().params, c.params) << c.method;
        EXPECT_EQ(calls.front().outcome, "ok") << c.method;
    }
    // Replies read by element: an int, or -1 for another type.
    sim->setReply("GameContinue", Array({xmlrpc_c::value_int(7)}));
    EXPECT_EQ(ContinueGame(h(), 1), 7);
    sim->setReply("GameContinue", Array({xmlrpc_c::value_string("x")}));
    EXPECT_EQ(ContinueGame(h(), 1), -1);
    sim->setReply("GetTimestamp", Array({xmlrpc_c::value_int(0), xmlrpc_c::value_int(1700000000)}));
    EXPECT_EQ(CurrentTimestamp(h()), 1700000000);
    EXPECT_EQ(Calls("RegisterMultipleWinValues").size(), 1u);
    EXPECT_EQ(Calls("GameContinue").at(0).params, "4");
    EXPECT_EQ(Calls("IncCounters").size(), 2u);
    // A status request goes out between two commands.
    const auto all = sim->calls();
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_FALSE(all[i].method != "GetGameState" && all[i - 1].method != "GetGameState" &&
                     all[i].method != "GetCylinderState")
            << all[i - 1].method << " then " << all[i].method;
}

TEST_F(CommandTest, AFaultIsAFailedAttemptFiveTimesThenTheTimeOutCode) {
    ASSERT_TRUE(WaitLinkUp());
    sim->setMode("GameContinue", *FaultMode::Parse("FAULT"));
    sim->setMode("GameStart", *FaultMode::Parse("FAULT"));
    const auto start = Clock::now();
    EXPECT_EQ(ContinueGame(h(), 1), -6);
    EXPECT_LT(Clock::now() - start, 2500ms * velk_test::Slowdown());
    EXPECT_EQ(Calls("GameContinue").size(), 5u);
    EXPECT_EQ(IncrementGlobalMecanicalCounter(h(), 1, 1, true), 1);  // not faulted: [total]
    EXPECT_EQ(GameStart(h()), 0);
    ASSERT_TRUE(sim->waitForCalls("GameStart", 5, velk_test::Scaled(20s)));
    ASSERT_TRUE(WaitUntil([&] { return Queued() == 0; }, velk_test::Scaled(10s)));  // no sixth attempt can follow
    EXPECT_EQ(Calls("GameStart").size(), 5u);
    // Paced, not back to back. Seen at the simulator, one late delivery
    // makes the next interval short: only the whole span says so.
    const auto attempts = Calls("GameStart");
    EXPECT_GE(attempts.back().ms - attempts.front().ms, 200);
    EXPECT_EQ(app->LogCount("dvclient: command"), 0);  // failed for good without the drop line
    // Each fault's text is logged, once for its repeats.
    EXPECT_EQ(app->LogCount("dvclient: 'GameContinue' answered with fault -500: simulated fault"), 1);
    EXPECT_EQ(app->LogCount("dvclient: 'GameStart' answered with fault -500: simulated fault"), 1);
}

TEST_F(CommandTest, AHangingPeerGetsTwoAttemptsThenTheCommandIsDroppedWithALine) {
    ASSERT_TRUE(WaitLinkUp());
    sim->setMode("GameContinue", *FaultMode::Parse("HANG"));
    const auto start = Clock::now();
    EXPECT_EQ(ContinueGame(h(), 1), -6);  // given up while the client thread still tries
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 3000ms);
    EXPECT_LT(waited, 3000ms + velk_test::Scaled(2200ms));
    ASSERT_TRUE(WaitUntil([&] { return app->LogCount("dvclient: command 'GameContinue' failed.") == 1; }, 4s));
    EXPECT_EQ(Calls("GameContinue").size(), 2u);
    EXPECT_EQ(Queued(), 0u);
}

TEST_F(CommandTest, QueueHoldsAHundredAndAGivenUpCommandIsStillSentAndFreed) {
    // Before the first state run nothing drains the queue.
    for (int i = 0; i < 99; ++i) ASSERT_EQ(SetNextPhase(h(), i), 0);
    EXPECT_EQ(ExecuteBashScriptDetach(h(), "/Dulvik/CallHome1.sh;"), 0);  // the 100th
    EXPECT_EQ(GameStart(h()), -2);
    EXPECT_EQ(ContinueGame(h(), 1), -2);
    EXPECT_EQ(ExecuteBashScript(h(), "true", 100), "!Error2!");
    EXPECT_EQ(Queued(), 100u);
    Connection second("127.0.0.1", port);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(GameStart(second.handle), 0);
    EXPECT_EQ(ContinueGame(second.handle, 9), -6);  // still queued behind 30 at 3 s
    ASSERT_TRUE(sim->waitForCalls("GameContinue", 1, velk_test::Scaled(10s)));  // sent later, then freed by the queue
    EXPECT_EQ(Calls("GameContinue").at(0).params, "9");
}

TEST_F(CommandTest, ScriptsAreRecordedNeverRunAndTheirRepliesRead) {
    EXPECT_EQ(ExecuteBashScriptDetach(nullptr, "/Dulvik/CallHome1.sh;"), -1);
    EXPECT_EQ(ExecuteBashScriptDetach(h(), ""), -1);
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(CurrentTimestamp(h()), 0);  // link not up yet: nothing sent
    ASSERT_TRUE(WaitLinkUp());
    EXPECT_EQ(ExecuteBashScriptDetach(h(), "/Dulvik/CallHome1.sh;"), 0);
    ASSERT_TRUE(sim->waitForCalls("RunScriptDetach", 1, velk_test::Scaled(3s)));
    EXPECT_EQ(sim->scriptLog(), std::vector<std::string>{"/Dulvik/CallHome1.sh;"});
    EXPECT_EQ(Calls("RunScriptDetach").at(0).params, "\"/Dulvik/CallHome1.sh;\",<code ok>");

    using V = xmlrpc_c::value;
    const std::vector<std::pair<V, std::string>> replies = {
        {Array({xmlrpc_c::value_int(0), xmlrpc_c::value_int(0), xmlrpc_c::value_string("out")}), "out"},
        {Array({xmlrpc_c::value_int(0), xmlrpc_c::value_int(0)}), "!NoData!"},
        {Array({xmlrpc_c::value_int(1), xmlrpc_c::value_int(0), xmlrpc_c::value_string("x")}),
         "!Error3!"},
        {Array({xmlrpc_c::value_int(0)}), "!Error3!"},
        {Array({xmlrpc_c::value_string("a"), xmlrpc_c::value_int(0)}), "!Error1!"},
        {xmlrpc_c::value_int(5), "!Error1!"},
    };
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const std::string script = "case" + std::to_string(i);
        sim->setScriptReply(script, replies[i].first);
        EXPECT_EQ(ExecuteBashScript(h(), script, 3000), replies[i].second) << script;
    }
    EXPECT_EQ(ExecuteBashScriptUbuntu(h(), "case0", 3000), "out");
    EXPECT_EQ(GetFileParam(h(), "f", "P=", false, "2", 3000), "!NoData!");  // recorded like any script
    EXPECT_EQ(GetFileParam(h(), "f", "P\xC3\xA9", false, "2"), "!Error1!");
    EXPECT_EQ(SetFileParam(h(), "f", "P=", "v\n", false, "", ""), -1);

    sim->pushLogLine("a\n");
    sim->pushLogLine("b");
    EXPECT_EQ(PopLogHistory(h(), 3000), "a\nb");
    EXPECT_EQ(PopLogHistory(h(), 3000), "");
    const int64_t now = std::time(nullptr);
    EXPECT_NEAR(static_cast<double>(CurrentTimestamp(h())), static_cast<double>(static_cast<int32_t>(now)), 5);

    // Scripts seen so far: only the texts sent, never run here.
    for (const std::string& text : sim->scriptLog()) EXPECT_EQ(text.find("pwned"), std::string::npos);

}

TEST_F(CommandTest, AScriptAnsweredAfterItsLimitIsATimeOutEveryTime) {
    ASSERT_TRUE(WaitLinkUp());
    // A reply later than the bound below, both longer alike on a busy machine.
    const int slowdown = velk_test::MachineSlowdown();
    sim->setMode("RunScript", *FaultMode::Parse("DELAY:" + std::to_string(500 * slowdown)));
    // Given up while its attempt is under way, or while still queued behind
    // one: either way the limit holds.
    constexpr int kRuns = 6;
    Clock::duration longest{};
    for (int i = 0; i < kRuns; ++i) {
        // Even runs find an empty queue, odd ones queue behind the last.
        if (i % 2 == 0) {
            ASSERT_TRUE(WaitUntil([&] { return Queued() == 0; }, 3s));
        }
        const auto start = Clock::now();
        EXPECT_EQ(ExecuteBashScript(h(), "late", 100), "!timeout!") << i;
        longest = std::max(longest, Clock::now() - start);
    }
    RecordProperty("longest_call_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    EXPECT_LT(longest, 400ms * slowdown);
    // Every given-up call still runs on the controller and then leaves the
    // queue, freed with it (a leak shows in the sanitizer build).
    ASSERT_TRUE(sim->waitForCalls("RunScript", kRuns, velk_test::Scaled(10s)));
    ASSERT_TRUE(WaitUntil([&] { return Queued() == 0; }, 3s));
    EXPECT_TRUE(IsServerCommunicationOK(h()));
}

TEST_F(CommandTest, QueuedCommandsAgainstAHangingWheelDoNotHoldOffTheLinkLoss) {
    ASSERT_TRUE(WaitLinkUp());
    sim->setMode("*", *FaultMode::Parse("HANG"));
    const auto hungAt = Clock::now();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(SetNextPhase(h(), i), 0);
    ASSERT_TRUE(WaitUntil([&] { return GamePhase(h()) == 71; }, 10s));
    const auto down = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hungAt);
    RecordProperty("link_down_ms", static_cast<int>(down.count()));
    EXPECT_LT(down, 5000ms + velk_test::Scaled(1000ms));
    EXPECT_EQ(app->LogCount("dvclient main Timeout occoured (last reply: no reply)"), 1);
    EXPECT_GE(Queued(), 9u);  // kept for the recovery
}

TEST_F(CommandTest, AWrongAccessCodeIsRefusedFiveTimes) {
    ASSERT_TRUE(WaitLinkUp());
    SetAccessCode("wrongc0d");
    EXPECT_EQ(ExecuteBashScriptDetach(h(), "/Dulvik/CallHome1.sh;"), 0);
    ASSERT_TRUE(sim->waitForCalls("RunScriptDetach", 5, velk_test::Scaled(3s)));
    ASSERT_TRUE(WaitUntil([&] { return Queued() == 0; }, 2s));  // no sixth attempt can follow
    const auto calls = Calls("RunScriptDetach");
    EXPECT_EQ(calls.size(), 5u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.params, "\"/Dulvik/CallHome1.sh;\",<code bad>");
        EXPECT_EQ(call.outcome, "fault");
    }
    EXPECT_TRUE(sim->scriptLog().empty());
}

TEST_F(CommandTest, MessagesAreSentAsTextOrFormattedAndCut) {
    ASSERT_TRUE(WaitLinkUp());
    EXPECT_EQ(SendSMS(h(), "100% ok %s"), 0);
    EXPECT_EQ(SendSMSf(h(), "%s", std::string(2000, 'a').c_str()), 0);
    // A cut never splits a character: 1022 bytes, then a two-byte one.
    EXPECT_EQ(SendSMSWarnigf(h(), "%s\xC3\xA9tail", std::string(1022, 'b').c_str()), 0);
    EXPECT_EQ(SendSMSError(h(), "code %d", 5), 0);
    EXPECT_EQ(SendSMSf(nullptr, "x"), -1);
    ASSERT_TRUE(WaitUntil([&] { return sim->smsLog().size() == 4; }, 4s));
    const auto sms = sim->smsLog();
    EXPECT_EQ(sms[0], "100% ok %s");
    EXPECT_EQ(sms[1], std::string(1023, 'a'));
    EXPECT_EQ(sms[2], std::string(1022, 'b'));
    EXPECT_EQ(sms[3], "code 5");
}

TEST_F(CommandTest, DestroyWithACommandInFlightAgainstAHangingPeer) {
    ASSERT_TRUE(WaitLinkUp());
    sim->setMode("GameStart", *FaultMode::Parse("HANG"));
    ASSERT_EQ(GameStart(h()), 0);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(SetNextPhase(h(), i), 0);  // still queued: freed by Destroy
    ASSERT_TRUE(sim->waitForCalls("GameStart", 1, velk_test::Scaled(3s)));
    const auto start = Clock::now();
    connection.reset();
    EXPECT_LT(Clock::now() - start, velk_test::Scaled(2500ms));
}
