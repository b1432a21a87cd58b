// The simulator's contract: reply layouts, every method, the access code,
// fault modes, the game cycle, and the standalone program.

#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "WheelSim.h"
#include "dvclient/TXmlRpcClient.h"
#include "dvserver/RPC_Status.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/WaitFor.h"

using namespace std::chrono_literals;
using dvclientdrv::TRpcValue;
using dvclientdrv::TXmlRpcClient;
using wheelsim::FaultMode;
using wheelsim::WheelSim;
using Result = TXmlRpcClient::TResult;

namespace {

// The access code that the script and clock methods expect as their last parameter. No test hands
// it to the simulator, so it has to match what a simulator with default options accepts.
constexpr const char* kCode = "tz7mq3vd";

// Checks a status reply element by element against the layout table shared with the server
// headers. The size is asserted first because the loop indexes the reply up to the layout's
// length. A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectLayout(const TRpcValue& reply) {
    ASSERT_TRUE(reply.IsArray());
    ASSERT_EQ(reply.size(), static_cast<std::size_t>(dvserver::LAST_IDX_DO_NOT_USE_FOR_ANYTHING));
    for (int i = 0; i < dvserver::LAST_IDX_DO_NOT_USE_FOR_ANYTHING; ++i) {
        const TRpcValue& element = reply.AsArray()[i];
        // The table decides the expected type for each index, so a change of the layout is
        // followed here without editing the test. Elements of kind Array must hold integers only,
        // but their length is left open.
        switch (dvserver::kGameStateLayout[i]) {
            case dvserver::ElementKind::Int: EXPECT_TRUE(element.IsInt()) << i; break;
            case dvserver::ElementKind::String: EXPECT_TRUE(element.IsString()) << i; break;
            case dvserver::ElementKind::Array:
                ASSERT_TRUE(element.IsArray()) << i;
                for (const TRpcValue& number : element.AsArray()) EXPECT_TRUE(number.IsInt());
                break;
        }
    }
}

// Gives each test a simulator with default options, whose game runs by itself, and a client
// connected to it. Start can be called again with other options, which replaces both. The client
// is declared after the simulator and is therefore destroyed before it.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    void Start(wheelsim::SimOptions options) {
        sim = std::make_unique<WheelSim>(options);
        // The port is known only once the simulator listens, so the client has to be made after
        // this call.
        port = sim->start(0);
        ASSERT_GT(port, 0);
        client = std::make_unique<TXmlRpcClient>("127.0.0.1", port);
    }
    // Makes one call and returns its outcome, with the reply copied to out when the caller wants
    // it. The limit is in seconds. Because out is written whatever the outcome, a caller must
    // check the outcome before using the value.
    Result Call(const std::string& method, TRpcValue params, TRpcValue* out = nullptr, double limit = 1.0) {
        TRpcValue result;
        const Result outcome = client->execute(method, params, result, limit);
        if (out) *out = result;
        return outcome;
    }

    std::unique_ptr<WheelSim> sim;
    std::unique_ptr<TXmlRpcClient> client;
    int port = 0;
};

}  // namespace

// Works on the reply functions alone, with no server or client, so a layout error shows here apart
// from any transport trouble.
TEST(SimReply, PureReplyFollowsTheLayoutAndSplitsAmountsUnsigned) {
    wheelsim::SimState state;
    state.pot[0] = 3000000000LL;
    state.history = {3, 0, 36};
    xmlrpc_c::value_array reply = wheelsim::GameStateReply(state);
    const std::vector<xmlrpc_c::value> elements = reply.vectorValueValue();
    ASSERT_EQ(elements.size(), static_cast<std::size_t>(dvserver::LAST_IDX_DO_NOT_USE_FOR_ANYTHING));
    // The pot is sent as two 32-bit halves. 3000000000 is above the largest signed 32-bit number,
    // so the low half reads as 3000000000 - 4294967296 = -1294967296 and the high half stays 0. A
    // reader has to take the low half as unsigned before joining them, or the amount comes out
    // negative.
    EXPECT_EQ(static_cast<int>(xmlrpc_c::value_int(elements[dvserver::JACKPOT_VALUE_CENTS])), -1294967296);
    EXPECT_EQ(static_cast<int>(xmlrpc_c::value_int(elements[dvserver::JACKPOT_VALUE_CENTS_MSBYTES])), 0);
    EXPECT_EQ(static_cast<std::string>(xmlrpc_c::value_string(elements[dvserver::JACKPOT_STATUS])), "ACTIVE");
    EXPECT_EQ(wheelsim::CylinderStateReply(state).size(), 10u);
}

// GetGameState must give the full layout both with a number and with no parameter at all. The
// cylinder reply has its own shorter form of ten integers.
TEST_F(SimTest, StatusRepliesMatchTheLayoutOverTheWire) {
    TRpcValue reply;
    ASSERT_EQ(Call("GetGameState", TRpcValue(2), &reply), Result::Ok);
    ExpectLayout(reply);
    ASSERT_EQ(Call("GetGameState", TRpcValue(), &reply), Result::Ok);  // the probe
    ExpectLayout(reply);
    ASSERT_EQ(Call("GetCylinderState", TRpcValue(), &reply), Result::Ok);
    ASSERT_EQ(reply.size(), 10u);
    for (const TRpcValue& element : reply.AsArray()) EXPECT_TRUE(element.IsInt());
    EXPECT_EQ(reply.AsArray()[dvserver::SERIAL_NUMBER], TRpcValue(42));
    EXPECT_EQ(reply.AsArray()[dvserver::STATUS_BYTE], TRpcValue(1));
}

// Sends the methods through one simulator in a fixed order, then checks the state they left
// behind. Some replies depend on earlier calls, so the order of the table matters.
TEST_F(SimTest, EveryMethodAnswersInItsFormat) {
    using A = TRpcValue::Array;
    const A zero{0};
    // Parentheses make 38 equal values, the count that RegisterWinValues accepts; the two-element
    // list in the table is a Fault.
    A winValues(38, TRpcValue(1));
    struct Case {
        const char* method;
        TRpcValue params;
        Result outcome;
        TRpcValue reply;  // invalid: only the outcome is checked
    };
    // The two good IncCounters calls add to the same counter, giving 5 and then 5 + 2 = 7, and an
    // increment of 0 is refused. PopLogHistory hands out the one pushed line and then an empty
    // array, not a Fault. 29 February is accepted because 2028 is a leap year, and 30 February is
    // refused. The two script replies differ because only a script with "echo" in it has a
    // prepared answer; "uptime" gets the default one.
    const std::vector<Case> cases = {
        {"GetGameState", TRpcValue(A{4}), Result::Fault, {}},
        {"GameStart", TRpcValue(), Result::Ok, A{0}},
        {"PauseSA", TRpcValue(), Result::Ok, A{0}},
        {"ResumeSA", TRpcValue(), Result::Ok, A{0}},
        {"GameContinue", TRpcValue(A{1}), Result::Ok, A{0}},
        {"RestartGame", TRpcValue(), Result::Ok, A{0}},
        {"ResetSA", TRpcValue(), Result::Ok, A{0}},
        {"SetNextPhase", TRpcValue(A{30}), Result::Ok, A{0}},
        {"SetAfterGameFinishState", TRpcValue(A{21}), Result::Ok, A{0}},
        {"FinishGame", TRpcValue(A{17}), Result::Ok, A{0}},
        {"FinishGame", TRpcValue(A{37}), Result::Fault, {}},
        {"GenerateStationEvent", TRpcValue(A{1, 0}), Result::Ok, A{0}},
        {"SetBetCreditStatus", TRpcValue(A{1, 0}), Result::Ok, A{0}},
        {"OpenCylinder", TRpcValue(), Result::Ok, A{0}},
        {"CloseCylinder", TRpcValue(), Result::Ok, A{0}},
        {"StopCylinderDoor", TRpcValue(), Result::Ok, A{0}},
        {"RaiseDrum", TRpcValue(), Result::Ok, A{0}},
        {"StartBlow", TRpcValue(A{1200, 5}), Result::Ok, A{0}},
        {"SetMotorSpeed", TRpcValue(A{300, 0}), Result::Ok, A{0}},
        {"SetMotorSpeed", TRpcValue(A{70000, 0}), Result::Fault, {}},
        {"SetMotorSpeedRaw", TRpcValue(A{77, 0}), Result::Ok, A{0}},
        {"IncCounters", TRpcValue(A{3, 5}), Result::Ok, A{5}},
        {"IncCounters", TRpcValue(A{3, 2}), Result::Ok, A{7}},
        {"IncCounters", TRpcValue(A{3, 0}), Result::Fault, {}},
        {"ReverseSync", TRpcValue(A{10}), Result::Ok, A{0}},
        {"RegisterWinValues", TRpcValue(winValues), Result::Ok, A{0}},
        {"RegisterWinValues", TRpcValue(A{1, 2}), Result::Fault, {}},
        {"RegisterMultipleWinValues", TRpcValue(A{TRpcValue(winValues), TRpcValue(winValues)}), Result::Ok, A{0}},
        {"SendSMSError", TRpcValue(A{"disk full"}), Result::Ok, A{0}},
        {"SendSMS", TRpcValue(A{std::string(1024, 'x')}), Result::Fault, {}},
        {"SetDateTime", TRpcValue(A{29, 2, 2028, 12, 30, kCode}), Result::Ok, A{0}},
        {"SetDateTime", TRpcValue(A{30, 2, 2028, 12, 30, kCode}), Result::Fault, {}},
        {"RunScriptDetach", TRpcValue(A{"/Dulvik/CallHome1.sh;", kCode}), Result::Ok, A{0}},
        {"RunScript", TRpcValue(A{"uptime", kCode}), Result::Ok, A{0, 0}},
        {"RunScriptUbuntu", TRpcValue(A{"echo hi", kCode}), Result::Ok, A{0, 0, "hi"}},
        {"PopLogHistory", TRpcValue(), Result::Ok, A{"line one"}},
        {"PopLogHistory", TRpcValue(), Result::Ok, A{}},
        {"NoSuchMethod", TRpcValue(), Result::Fault, {}},
        {"GameStart", TRpcValue(A{1}), Result::Fault, {}},
    };
    // Both the script answer and the log line must be in place before the loop, as the cases for
    // them expect these very values.
    sim->setScriptReply("echo", xmlrpc_c::value_array({xmlrpc_c::value_int(0), xmlrpc_c::value_int(0),
                                                       xmlrpc_c::value_string("hi")}));
    sim->pushLogLine("line one");
    for (const Case& c : cases) {
        TRpcValue reply;
        EXPECT_EQ(Call(c.method, c.params, &reply), c.outcome) << c.method;
        if (c.reply.IsValid()) {
            EXPECT_EQ(reply, c.reply) << c.method;
        }
    }
    // Belongs to the last case, GameStart with a parameter it does not take. A faulting case added
    // after it would change the code seen here.
    EXPECT_EQ(client->LastFaultCode(), -501);
    const wheelsim::SimState state = sim->state();
    // The accepted request was 300, so the speed is capped at 255, while 70000 was refused
    // outright and left no trace. SetMotorSpeedRaw goes to a separate field and does not disturb
    // this one.
    EXPECT_EQ(state.wheelSpeed, 255);
    EXPECT_EQ(state.motorReg, 77);
    EXPECT_EQ(state.blowTimeMs, 1200);
    EXPECT_EQ(state.afterGameFinishState, 21);
    EXPECT_EQ(state.doorByte & 0x02, 0x02);
    // The message of 1024 characters was refused, so it must not appear in the log.
    EXPECT_EQ(sim->smsLog(), std::vector<std::string>{"disk full"});

    // The clock offset moves only the simulator's own timestamp.
    TRpcValue stamp;
    ASSERT_EQ(Call("GetTimestamp", TRpcValue(), &stamp), Result::Ok);
    ASSERT_EQ(stamp.size(), 2u);
    // The time travels as a signed 32-bit integer. Reading it as unsigned first keeps times after
    // January 2038 positive once widened to 64 bits.
    const int64_t reported = static_cast<uint32_t>(stamp.AsArray()[1].AsInt());
    EXPECT_GT(reported - static_cast<int64_t>(std::time(nullptr)), 86400);
}

// Sends the same script twice, first with a wrong code and then with the right one. The call log
// must show both attempts but neither code, and the script log only the accepted one.
TEST_F(SimTest, AccessCodeIsCheckedNeverLoggedAndScriptsNeverRun) {
    // The process id keeps the file name apart from that of another test run on the same machine.
    const std::string marker = "/tmp/wheel-sim-test-" + std::to_string(getpid());
    const std::string script = "touch " + marker;
    EXPECT_EQ(Call("RunScriptDetach", TRpcValue(TRpcValue::Array{script, "wrongcod"})), Result::Fault);
    EXPECT_EQ(client->LastFaultCode(), 2);
    EXPECT_EQ(client->LastFaultText(), "access denied");
    EXPECT_EQ(Call("RunScript", TRpcValue(TRpcValue::Array{script, kCode})), Result::Ok);
    // A script started in the background would need a moment to create the marker, so checking at
    // once could miss it.
    std::this_thread::sleep_for(50ms);
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a received script was run";
    EXPECT_EQ(sim->scriptLog(), std::vector<std::string>{script});
    for (const auto& call : sim->calls()) {
        EXPECT_EQ(call.params.find(kCode), std::string::npos);
        EXPECT_EQ(call.params.find("wrongcod"), std::string::npos);
    }
    const auto calls = sim->calls();
    // Asserted before the two entries are indexed. The refused call is logged too, with a note in
    // place of the code that tells which kind it was.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].params.find("<code bad>"), std::string::npos);
    EXPECT_NE(calls[1].params.find("<code ok>"), std::string::npos);
}

// Shows which parts of a mode text may be left out. FAULT and HTTP_ERROR work without a number,
// DELAY needs one that is neither negative nor as large as 40000, and HANG takes none. An HTTP
// error cannot carry the success code 200, and STATUS_TYPE accepts "double" but not "bool".
TEST(SimFaultMode, ParseTable) {
    const std::vector<std::pair<const char*, bool>> table = {
        {"NORMAL", true},        {"FAULT", true},          {"FAULT:-3", true},      {"FAULT:-3:gone", true},
        {"DELAY:500", true},     {"DELAY", false},         {"DELAY:-1", false},     {"DELAY:40000", false},
        {"HANG", true},          {"DROP", true},           {"HTTP_ERROR", true},    {"HTTP_ERROR:503", true},
        {"HTTP_ERROR:200", false}, {"REFUSE", true},       {"STATUS_SHORT:7", true}, {"STATUS_SHORT:x", false},
        {"STATUS_TYPE:25:double", true}, {"STATUS_TYPE:45", false}, {"STATUS_TYPE:3:bool", false},
        {"STATUS_NOT_ARRAY", true}, {"OVERRIDE", false},   {"", false},             {"HANG:1", false}};
    for (const auto& [text, valid] : table) EXPECT_EQ(FaultMode::Parse(text).has_value(), valid) << text;
}

// Each row holds a mode, the client's time limit in seconds and the outcome expected. DELAY:400
// fails because the client gives up after 0.1 s, while DELAY:100 fits well into 1 s.
// STATUS_NOT_ARRAY still counts as Ok, since the transport does not judge the shape of a reply;
// that is left to the caller.
TEST_F(SimTest, FaultModesAsTheClientSeesThem) {
    const std::vector<std::tuple<const char*, double, Result>> table = {
        {"FAULT:-7:nope", 1.0, Result::Fault}, {"HTTP_ERROR:500", 1.0, Result::NoReply},
        {"DROP", 1.0, Result::NoReply},        {"DELAY:400", 0.1, Result::NoReply},
        {"DELAY:100", 1.0, Result::Ok},        {"HANG", 0.2, Result::NoReply},
        {"STATUS_NOT_ARRAY", 1.0, Result::Ok}, {"NORMAL", 1.0, Result::Ok}};
    for (const auto& [mode, limit, expected] : table) {
        sim->setMode("*", *FaultMode::Parse(mode));
        TRpcValue reply;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Call("GetGameState", TRpcValue(0), &reply, limit), expected) << mode;
        // No mode may hold the client much beyond its own limit. For HANG with 0.2 s that means a
        // return within 0.5 s, before any scaling for slow machines.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::duration<double>(limit + velk_test::ScaledSeconds(0.3)))
            << mode;
    }
    // A method's own mode wins over the general one.
    sim->setMode("GetCylinderState", *FaultMode::Parse("FAULT:-9"));
    // Succeeds because the last row of the table set the general mode back to NORMAL.
    EXPECT_EQ(Call("GetGameState", TRpcValue(0)), Result::Ok);
    EXPECT_EQ(Call("GetCylinderState", TRpcValue()), Result::Fault);
    EXPECT_EQ(client->LastFaultCode(), -9);

    // Refused: quick failures, then the same port serves again.
    sim->setMode("*", *FaultMode::Parse("REFUSE"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call("GetGameState", TRpcValue(0)), Result::NoReply);
    // The call has a limit of 1 s, so ending within 300 ms shows that the connection was refused
    // and the client did not wait for its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, velk_test::Scaled(300ms));
    sim->setMode("*", FaultMode{});
    EXPECT_EQ(Call("GetGameState", TRpcValue(0)), Result::Ok);

    // Another path is no endpoint.
    TXmlRpcClient elsewhere("127.0.0.1", port, "/other");
    TRpcValue reply;
    // A wrong path gives NoReply and not Fault, because no XML-RPC answer comes back.
    EXPECT_EQ(elsewhere.execute("GetGameState", TRpcValue(), reply, 1.0), Result::NoReply);
}

// Stopping must not wait for a request that is being held open. The caller would wait up to 5 s,
// so a stop within 200 ms shows that the simulator itself ends the hang.
TEST_F(SimTest, StopReturnsPromptlyWhileAHangIsUnderWay) {
    sim->setMode("*", *FaultMode::Parse("HANG"));
    std::thread caller([this] {
        TXmlRpcClient own("127.0.0.1", port);
        TRpcValue reply;
        own.execute("GetGameState", TRpcValue(), reply, 5.0);
    });
    // Makes sure the request has arrived before stop is timed; without this the stop could come
    // first and the test would show nothing.
    ASSERT_TRUE(sim->waitForCalls("GetGameState", 1, velk_test::Scaled(2s)));
    const auto start = std::chrono::steady_clock::now();
    sim->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, velk_test::Scaled(200ms));
    caller.join();
}

TEST(SimCycle, FastProfileRunsTheWholeGameWithTheResultAfterMinusOne) {
    wheelsim::SimOptions options;
    options.seed = 7;
    WheelSim sim(options);
    ASSERT_GT(sim.start(0), 0);
    sim.forceResult(9);
    // Sampled from outside: on a busy machine a sample may come late and
    // miss a short phase, so the phases seen must follow the cycle's order
    // (skips allowed), and the sampling goes on until each fact was seen.
    const std::vector<int> cycle{20, 21, 22, 30, 31, 40};
    // The place of a phase in the cycle. A phase that is not in the list gives cycle.size(), which
    // the check after the sampling turns into a failure.
    auto position = [&](int phase) { return std::find(cycle.begin(), cycle.end(), phase) - cycle.begin(); };
    std::vector<std::pair<int, int>> seen;  // (phase, game) at each change
    int gameAt20 = -1;
    int nextGame = -1;
    int firstResult = -1;
    bool sawPercentHundred = false;
    const auto end = std::chrono::steady_clock::now() + velk_test::Scaled(20s);
    while (std::chrono::steady_clock::now() < end) {
        const wheelsim::SimState s = sim.state();
        if (seen.empty() || seen.back().first != s.phase) {
            seen.emplace_back(s.phase, static_cast<int>(s.gameId));
            // Runs before gameAt20 is set further down, so the first sample of phase 20 cannot
            // count as the next game as well. Only a later change into phase 20 does.
            if (s.phase == 20 && gameAt20 >= 0 && nextGame < 0) nextGame = s.gameId;
        }
        // The winning number must stay hidden as -1 until phase 31.
        if (s.phase >= 20 && s.phase <= 30) {
            EXPECT_EQ(s.winNumber, -1) << s.phase;
        }
        if (s.phase == 31 || s.phase == 40) {
            EXPECT_GE(s.winNumber, 0);
            // Taken only once a phase 20 has been seen, so the result belongs to a game followed
            // from its start.
            if (firstResult < 0 && gameAt20 >= 0) firstResult = s.winNumber;
        }
        // Integer percent of the stage still left: with 950 of 1000 ms it is 95. It holds only
        // near the start of phase 21, so the loop may need more than one game to catch it.
        if (s.phase == 21 && s.stageMsLeft * 100 / s.stageLengthMs >= 95) sawPercentHundred = true;
        if (s.phase == 20 && gameAt20 < 0) gameAt20 = s.gameId;
        if (nextGame >= 0 && sawPercentHundred) break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(nextGame, 0) << "no whole game seen";
    // Within a game the phases go forward; the next game has the next number.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        const auto& [phase, game] = seen[i];
        const auto& [before, gameBefore] = seen[i - 1];
        ASSERT_LT(position(phase), static_cast<std::ptrdiff_t>(cycle.size())) << phase;
        // Within one game the position must grow, so 21 then 30 passes and 30 then 21 fails. A
        // change of game must raise the number by exactly one, whatever the phases are.
        if (game == gameBefore)
            EXPECT_GT(position(phase), position(before)) << before << " then " << phase;
        else
            EXPECT_EQ(game, gameBefore + 1) << before << " then " << phase;
    }
    std::vector<int> phases;
    for (const auto& entry : seen) phases.push_back(entry.first);
    EXPECT_NE(std::find(phases.begin(), phases.end(), 31), phases.end());
    EXPECT_TRUE(sawPercentHundred);
    EXPECT_EQ(firstResult, 9);
    EXPECT_EQ(nextGame, gameAt20 + 1);
    EXPECT_EQ(sim.state().lastFullGameTime, 2);  // 2.6 s of cycle, whole seconds
}

// With autoRun off the phase moves only on step, so each state can be checked exactly and without
// waiting.
TEST(SimCycle, ManualStepsErrorsAndRestartOptIn) {
    wheelsim::SimOptions options;
    options.autoRun = false;
    WheelSim sim(options);
    ASSERT_GT(sim.start(0), 0);
    // A new simulator stands in phase 20 of game 1. Six steps lead once round the cycle and back
    // to 20, which is why the game number is then 2.
    for (int expected : {21, 22, 30, 31, 40, 20}) {
        sim.step();
        EXPECT_EQ(sim.state().phase, expected);
    }
    EXPECT_EQ(sim.state().gameId, 2);
    // The refusal must also leave the phase as it was, which the next check confirms.
    EXPECT_FALSE(sim.requestRestart(100));  // no opt-in
    EXPECT_EQ(sim.state().phase, 20);
    sim.triggerError(81, 1);
    EXPECT_EQ(sim.state().phase, 81);
    EXPECT_EQ(sim.state().doorByte & 0x02, 0x02);

    wheelsim::SimOptions allowed;
    allowed.autoRun = false;
    allowed.allowRestart = true;
    // Never started: restart requests act on the state and need no server. Even with the option
    // set, 55 is refused; 106 is taken and becomes the phase, and 0 returns to phase 20.
    WheelSim restarting(allowed);
    EXPECT_FALSE(restarting.requestRestart(55));
    EXPECT_TRUE(restarting.requestRestart(106));
    EXPECT_EQ(restarting.state().phase, 106);
    EXPECT_TRUE(restarting.requestRestart(0));
    EXPECT_EQ(restarting.state().phase, 20);
}

// Runs the built program as a user would: first the help text, then a served call, then the end by
// signal. WHEEL_SIM_BINARY must be a string literal, as it is joined with " --help" at compile
// time.
TEST(SimProgram, ServesOnLoopbackPrintsItsPortAndEndsOnSigterm) {
    FILE* help = popen(WHEEL_SIM_BINARY " --help", "r");
    ASSERT_NE(help, nullptr);
    std::string text;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, help)) text += buffer;
    // pclose waits for the program and returns its exit status, so 0 means the help ended without
    // an error.
    EXPECT_EQ(pclose(help), 0);
    for (const char* option : {"--port", "--profile", "--mode", "--wheel-id", "--seed", "--double-zero", "--help"})
        EXPECT_NE(text.find(option), std::string::npos) << option;

    velk_test::ChildProgram program({WHEEL_SIM_BINARY, "--port", "0", "--profile", "fast", "--wheel-id", "WHEEL_9",
                                     "--seed", "3", "--double-zero", "--mode", "NORMAL"});
    ASSERT_TRUE(program.Started());
    // The first line printed is the port chosen for --port 0. atoi gives 0 for anything that is
    // not a number, which the next check catches.
    const int port = std::atoi(program.ReadLine().c_str());
    ASSERT_GT(port, 0);
    TXmlRpcClient client("127.0.0.1", port);
    TRpcValue reply;
    EXPECT_EQ(client.execute("GetGameState", TRpcValue(0), reply, 1.0), Result::Ok);
    ExpectLayout(reply);

    // The program must end by itself within 2 s of the signal and report 0.
    EXPECT_EQ(program.Stop(SIGTERM, 2s), 0) << "still running after SIGTERM";
}
