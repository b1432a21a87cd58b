// The simulator's jackpots and table facts, through the wheel client's own
// transport: replies, the jackpot model behind the status reply, and the
// strict parameter checks.

#include <gtest/gtest.h>

#include "WheelSim.h"
#include "dvclient/TXmlRpcClient.h"
#include "dvserver/RPC_Status.h"

using dvclientdrv::TRpcValue;
using dvclientdrv::TXmlRpcClient;
using Result = TXmlRpcClient::TResult;
using A = TRpcValue::Array;

namespace {

// One call and what it must give. The cases of a test share one simulator, so each sees the
// changes made by those before it; a new case must go where its effect on later replies is wanted.
struct Case {
    const char* method;
    TRpcValue params;
    Result outcome;
    TRpcValue reply;  // invalid: only the outcome is checked
};

// Runs the cases in order against a manual simulator; returns its state.
wheelsim::SimState RunCases(wheelsim::WheelSim& sim, const std::vector<Case>& cases) {
    // Port 0 lets the system choose a free port, and start returns the one in use, so test
    // programs running side by side do not collide.
    const int port = sim.start(0);
    EXPECT_GT(port, 0);
    TXmlRpcClient client("127.0.0.1", port);
    for (const Case& c : cases) {
        TRpcValue reply;
        EXPECT_EQ(client.execute(c.method, c.params, reply, 1.0), c.outcome) << c.method;
        if (c.reply.IsValid()) {
            EXPECT_EQ(reply, c.reply) << c.method;
        }
    }
    // Read after the last call, so it holds the combined effect of the cases. The caller gets it
    // by value, and later steps of the simulator do not change it.
    return sim.state();
}

// Takes one level's status from the reply built out of the state instead of from state.status, so
// the tests see what a wheel client would receive. The level runs from 0 (LEVEL1) to 3 and is not
// range checked.
TRpcValue Status(const wheelsim::SimState& state, int level) {
    static constexpr int kStatus[] = {dvserver::JACKPOT_STATUS, dvserver::JACKPOT2_STATUS, dvserver::JACKPOT3_STATUS,
                                      dvserver::JACKPOT4_STATUS};
    return TRpcValue(static_cast<std::string>(
        xmlrpc_c::value_string(wheelsim::GameStateReply(state).vectorValueValue()[kStatus[level]])));
}

}  // namespace

TEST(SimJackpot, JackpotsByNameChangeThePotsAndStatusesOfTheStatusReply) {
    wheelsim::SimOptions options;
    options.autoRun = false;
    wheelsim::WheelSim sim(options);
    // LEVEL1 starts at 2500000 and the accepted bet of 10000 adds 100, so its win pays 2500100;
    // the faulting bets add nothing. In jGamble a third parameter of 1 wins even when the last is
    // 0, and -1 loses even when it is 1000000. With 0 the last number decides: 0 loses, 1000000
    // wins. A disabled level refuses even a 1. An unknown name is an Ok reply with -1, while
    // missing or wrongly typed parameters are a Fault.
    const std::vector<Case> cases = {
        {"jBet", TRpcValue(A{"LEVEL1", "10.0.0.5", 10000}), Result::Ok, A{0, "Bet accepted"}},
        {"jBet", TRpcValue(A{"LEVEL9", "10.0.0.5", 100}), Result::Ok, A{-1, "unknown jackpot"}},
        {"jBet", TRpcValue(A{"LEVEL1", "10.0.0.5", -1}), Result::Fault, {}},
        {"jBet", TRpcValue(A{"LEVEL1", 5, 1}), Result::Fault, {}},
        {"jSetToValue", TRpcValue(A{"LEVEL2", 123456}), Result::Ok, A{0, "OK"}},
        {"jSetToValue", TRpcValue(A{"LEVEL2"}), Result::Fault, {}},
        {"jOnOff", TRpcValue(A{"LEVEL3", 0}), Result::Ok, A{0, "OK"}},
        {"jGamble", TRpcValue(A{"LEVEL3", "10.0.0.5", 1, 0}), Result::Ok, A{0, "Jackpot disabled", 0}},
        {"jGamble", TRpcValue(A{"LEVEL1", "10.0.0.5", -1, 1000000}), Result::Ok, A{0, "No win", 0}},
        {"jGamble", TRpcValue(A{"LEVEL1", "10.0.0.5", 0, 0}), Result::Ok, A{0, "No win", 0}},
        {"jGamble", TRpcValue(A{"LEVEL1", "10.0.0.5", 0, 1000000}), Result::Ok, A{1, "Jackpot won", 2500100}},
        {"jGamble", TRpcValue(A{"LEVEL4", "10.0.0.5", 1, 0}), Result::Ok, A{1, "Jackpot won", 0}},
        {"jGamble", TRpcValue(A{"LEVEL9", "10.0.0.5", 1, 0}), Result::Ok, A{-1, "unknown jackpot", 0}},
        {"jGamble", TRpcValue(A{"LEVEL1", "10.0.0.5", 1}), Result::Fault, {}},
        {"jReset", TRpcValue(A{"LEVEL4"}), Result::Ok, A{0, "OK"}},
        {"jReset", TRpcValue(A{1}), Result::Fault, {}},
    };
    const wheelsim::SimState state = RunCases(sim, cases);
    // The win did not empty the pot: the amount stays until the reload below.
    EXPECT_EQ(state.pot[0], 2500000 + 100);  // 1 % of the bet
    EXPECT_EQ(state.pot[1], 123456);
    EXPECT_EQ(Status(state, 0), TRpcValue("WIN"));
    EXPECT_EQ(Status(state, 2), TRpcValue("DISABLED"));
    EXPECT_EQ(Status(state, 3), TRpcValue("ACTIVE"));  // won, then reset
    EXPECT_EQ(state.pot[3], state.reload[3]);

    // The won level reloads when the next game starts.
    sim.setPhase(40);
    // Phase 40 ends the cycle, so a single step from here begins a new game.
    sim.step();
    const wheelsim::SimState next = sim.state();
    EXPECT_EQ(next.status[0], "ACTIVE");
    // The reload comes before the growth of 1234 in the same step; the other way round the growth
    // would be lost.
    EXPECT_EQ(next.pot[0], next.reload[0] + 1234);
    EXPECT_EQ(next.pot[2], 100000);  // disabled: no growth
}

TEST(SimJackpot, TableFactsParametersAndStakes) {
    wheelsim::SimOptions options;
    options.autoRun = false;
    options.doubleZero = true;
    options.wheelId = "WHEEL_7";
    wheelsim::WheelSim sim(options);
    sim.setStreamURLs("rtsp://127.0.0.1:8554/wheel", "");
    sim.setParam("LANG", "sl");
    // Braces list the elements, but A(11, ...) in parentheses makes eleven equal ones, as many as
    // there are limits.
    const TRpcValue first(TRpcValue::Struct{
        {"chipValues", A{1, 5, 10, 25, 100}},
        {"limits", A{100, 200, 300, 400, 500, 600, 1000, 2000, 2000, 2000, 2000}},
        {"maxBetsCount", 50},
        {"maxWin", 500000},
        {"minimals", A(11, TRpcValue(1))},
        {"playboardMax", 5000},
        {"playboardMin", 1},
    });
    // Each amount and count is ten times that of the first stake, so a reply that repeated or
    // swapped the two would not match.
    const TRpcValue second(TRpcValue::Struct{
        {"chipValues", A{10, 50, 100, 250, 1000}},
        {"limits", A{1000, 2000, 3000, 4000, 5000, 6000, 10000, 20000, 20000, 20000, 20000}},
        {"maxBetsCount", 500},
        {"maxWin", 5000000},
        {"minimals", A(11, TRpcValue(10))},
        {"playboardMax", 50000},
        {"playboardMin", 10},
    });
    // An option can come back in two forms: doubleZero is the number 1 from GetDoubleZero but the
    // text "1" from GetParam. An unknown parameter name is an Ok reply holding -10; a missing name
    // is a Fault.
    const std::vector<Case> cases = {
        {"GetDoubleZero", TRpcValue(), Result::Ok, A{1}},
        {"GetDoubleZero", TRpcValue(A{1}), Result::Fault, {}},
        {"GetVideoStreamURL", TRpcValue(), Result::Ok, A{"rtsp://127.0.0.1:8554/wheel", ""}},
        {"GetParam", TRpcValue(A{"TABLE_NAME"}), Result::Ok, A{"WHEEL_7"}},
        {"GetParam", TRpcValue(A{"DOUBLE_ZERO"}), Result::Ok, A{"1"}},
        {"GetParam", TRpcValue(A{"LANG"}), Result::Ok, A{"sl"}},
        {"GetParam", TRpcValue(A{"NO_SUCH"}), Result::Ok, A{-10}},
        {"GetParam", TRpcValue(), Result::Fault, {}},
        {"GetStakes", TRpcValue(), Result::Ok, A{first, second}},
    };
    RunCases(sim, cases);
}

TEST(SimJackpot, OverrideModeFixesTheReplyOfItsMethodInAnyShape) {
    using wheelsim::FaultMode;
    // The first two entries are used again below as modes, so they must stay valid and in front.
    // The second shows that the text after the method name is not split at further colons, since
    // the address holds two of its own.
    const std::pair<const char*, bool> parses[] = {
        {"OVERRIDE:GetParam:<value><array><data><value><i4>-7</i4></value></data></array></value>", true},
        {"OVERRIDE:GetVideoStreamURL:<value><string>rtsp://127.0.0.1:8554/a</string></value>", true},
        {"OVERRIDE:GetParam:<value><i4>x</i4></value>", false},
        {"OVERRIDE:GetParam:<value>", false},
        {"OVERRIDE::<value><i4>1</i4></value>", false},
        {"OVERRIDE:GetParam", false},
    };
    for (const auto& [text, valid] : parses) EXPECT_EQ(FaultMode::Parse(text).has_value(), valid) << text;

    wheelsim::SimOptions options;
    options.autoRun = false;
    wheelsim::WheelSim sim(options);
    // As the standalone program applies its --mode: to every method, here only to the named one.
    sim.setMode("*", *FaultMode::Parse(parses[0].first));
    // This does not replace the mode set just before, although both are set for "*": each takes
    // effect for the method it names, and GetDoubleZero, named by none, keeps its normal reply.
    sim.setMode("*", *FaultMode::Parse(parses[1].first));
    sim.setMode("GetStakes", *FaultMode::Parse("OVERRIDE:GetStakes:<value><struct></struct></value>"));
    const std::vector<Case> cases = {
        {"GetParam", TRpcValue(A{"TABLE_NAME"}), Result::Ok, A{-7}},
        {"GetParam", TRpcValue(), Result::Fault, {}},  // parameters are still checked
        {"GetVideoStreamURL", TRpcValue(), Result::Ok, TRpcValue("rtsp://127.0.0.1:8554/a")},
        {"GetStakes", TRpcValue(), Result::Ok, TRpcValue(TRpcValue::Struct{})},
        {"GetDoubleZero", TRpcValue(), Result::Ok, A{0}},
    };
    RunCases(sim, cases);
}
