// Jackpot calls and table queries against the in-process wheel simulator on
// a loopback port: what goes on the wire, the codes of each call for a down
// link, a full queue and a failing peer, and how replies of every shape are
// read. Real clock: a connection sends its first request about 2 s after
// Init.

#include <gtest/gtest.h>

#include <functional>

#include "WheelSim.h"
#include "dvclient/dvclient_cmd.h"
#include "tests/dvclient/WheelLinkSupport.h"
#include "tests/support/TestApplication.h"

using namespace dvclientdrv;
using namespace std::chrono_literals;
using wheel_test::Connection;
using wheel_test::WaitUntil;
using wheelsim::FaultMode;

namespace {

// Each test starts a TestApp and an in-process wheel simulator with autoRun off, then connects a
// client to it. A test steers the simulator with failure modes or canned replies, makes the driver
// calls through the handle, and compares the return code, the output arguments, the queue length
// and the calls the simulator recorded. SetUp makes no connection, so a test has to call Connect
// or ConnectAndWaitLinkUp before it uses h() or Queued(), which both go through the connection
// pointer.
class JackpotTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<TestApp>();
        wheelsim::SimOptions options;
        options.autoRun = false;
        sim = std::make_unique<wheelsim::WheelSim>(options);
        port = sim->start(0);
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
        // without a usable port.
        ASSERT_GT(port, 1023);
    }
    // Kept apart from SetUp so that a test can set a simulator mode first and have the very first
    // request meet it.
    void Connect() {
        connection = std::make_unique<Connection>("127.0.0.1", port);
        ASSERT_NE(h(), nullptr);
    }
    // Tests that expect traffic need this wait: on a link that is down the jackpot calls also
    // return 0, but send nothing and leave their outputs alone.
    void ConnectAndWaitLinkUp() {
        Connect();
        ASSERT_TRUE(WaitUntil([this] { return IsServerCommunicationOK(h()); }, 5s));
    }
    // The order matters. Hung requests are released first, so that a client thread still inside
    // one can finish when the connection goes; the connection then goes before the simulator it
    // talks to and the application it runs under.
    void TearDown() override {
        sim->releaseHangs();
        connection.reset();
        sim.reset();
        app.reset();
    }
    ThInst h() const { return connection->handle; }
    std::vector<wheelsim::CallRecord> Calls(const std::string& method) const {
        return wheel_test::CallsOf(*sim, method);
    }
    // The count includes the command being carried out, not just those waiting: one hung GameStart
    // with 99 commands behind it gives 100.
    std::size_t Queued() { return wheel_test::QueuedCommands(h()); }

    std::unique_ptr<TestApp> app;
    std::unique_ptr<wheelsim::WheelSim> sim;
    std::unique_ptr<Connection> connection;
    int port = 0;
};

xmlrpc_c::value ArrayValue(std::vector<xmlrpc_c::value> values) { return xmlrpc_c::value_array(values); }
xmlrpc_c::value Int(int value) { return xmlrpc_c::value_int(value); }
xmlrpc_c::value Text(const std::string& value) { return xmlrpc_c::value_string(value); }
xmlrpc_c::value Ints(std::vector<int> values) {
    std::vector<xmlrpc_c::value> out;
    for (int value : values) out.push_back(Int(value));
    return ArrayValue(out);
}

// A stake struct with every member; changes replace or (with no value) drop one.
xmlrpc_c::value Stake(std::vector<std::pair<std::string, std::optional<xmlrpc_c::value>>> changes = {}) {
    // Limits are read by position, so the index stands for the bet kind: 0 is BET_PLAIN, 1 is
    // BET_CAVAL, 2 is BET_TRASV. Reordering the numbers changes what the stake checks see.
    std::map<std::string, xmlrpc_c::value> members = {
        {"limits", Ints({100, 200, 300, 400, 500, 600, 1000, 2000, 2000, 2000, 2000})},
        {"minimals", Ints({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
        {"playboardMin", Int(1)},
        {"playboardMax", Int(5000)},
        {"maxBetsCount", Int(50)},
        {"maxWin", Int(500000)},
        {"chipValues", Ints({1, 5, 10, 25, 100})},
    };
    // The erase has to come first because map::emplace leaves an existing key as it is. A pair
    // with an empty optional stops after the erase, so dropping chipValues leaves six of the seven
    // members.
    for (const auto& [name, value] : changes) {
        members.erase(name);
        if (value) members.emplace(name, *value);
    }
    return xmlrpc_c::value_struct(members);
}

}  // namespace

TEST_F(JackpotTest, EveryCallGoesOutWithItsMethodAndParameters) {
    ConnectAndWaitLinkUp();
    sim->setStreamURLs("rtsp://127.0.0.1:8554/wheel", "rtsp://127.0.0.1:8554/sound");
    std::string description = "before";
    EXPECT_EQ(jBet(h(), "LEVEL1", "10.0.0.5", 2500, description), 0);
    EXPECT_EQ(description, "Command sent to master");
    EXPECT_EQ(jOnOff(h(), "LEVEL3", 0, description), 0);
    EXPECT_EQ(jReset(h(), "LEVEL4", description), 0);
    EXPECT_EQ(jSetToValue(h(), "LEVEL2", 123456, description), 0);
    // The running command counts as queued, so zero means that all four commands above have been
    // dealt with, not merely picked up.
    ASSERT_TRUE(WaitUntil([&] { return Queued() == 0; }, 10s));

    // Starts at -1 so that the 0 expected below can only come from a write by jGamble.
    int64_t win = -1;
    // Forced loss: the controller's 0, its text and no win.
    EXPECT_EQ(jGamble(h(), "LEVEL1", "10.0.0.5", -1, (int64_t{1} << 32) + 5, win, description), 0);
    EXPECT_EQ(description, "No win");
    EXPECT_EQ(win, 0);
    EXPECT_EQ(IsDoubleZero(h()), 0);
    std::string video, audio;
    EXPECT_EQ(GetVideoStreamInfo(h(), video, audio), 0);
    EXPECT_EQ(video, "rtsp://127.0.0.1:8554/wheel");
    EXPECT_EQ(audio, "rtsp://127.0.0.1:8554/sound");
    std::string value = "untouched";
    EXPECT_EQ(GetParam(h(), "TABLE_NAME", value), 0);
    EXPECT_EQ(value, "WHEEL_1");
    EXPECT_EQ(GetParam(h(), "NO_SUCH", value), -10);  // the controller's own int
    // Still the text from the lookup before: a reply that carries an int supplies the return code
    // and writes no value.
    EXPECT_EQ(value, "WHEEL_1");
    std::list<TRouletteStake> stakes;
    EXPECT_EQ(GetStakes(h(), stakes), 0);
    ASSERT_EQ(stakes.size(), 2u);
    EXPECT_EQ(stakes.front().GetMaxBet(BET_PHALF), 2000u);
    EXPECT_EQ(stakes.back().GetMaxBet(BET_PLAIN), 1000u);
    EXPECT_EQ(stakes.back().ChipValues[4], 1000u);
    EXPECT_EQ(stakes.back().ChipValues[5], 0u);
    EXPECT_EQ(stakes.back().PlayboardLimitMax, 50000u);
    EXPECT_TRUE(stakes.back().IsValid());

    // Expected parameters as the simulator records them: strings in quotes, numbers bare, joined
    // by commas without spaces, and an empty text for a call without parameters.
    const std::pair<const char*, const char*> wire[] = {
        {"jBet", "\"LEVEL1\",\"10.0.0.5\",2500"},
        {"jOnOff", "\"LEVEL3\",0"},
        {"jReset", "\"LEVEL4\""},
        {"jSetToValue", "\"LEVEL2\",123456"},
        {"jGamble", "\"LEVEL1\",\"10.0.0.5\",-1,5"},  // the low 32 bits of 2^32 + 5
        {"GetDoubleZero", ""},
        {"GetVideoStreamURL", ""},
        {"GetParam", "\"TABLE_NAME\""},
        {"GetStakes", ""},
    };
    // The first record of each method is the one compared. This matters for GetParam, which went
    // out twice, with TABLE_NAME before NO_SUCH.
    for (const auto& [method, params] : wire) {
        const auto calls = Calls(method);
        ASSERT_FALSE(calls.empty()) << method;
        EXPECT_EQ(calls.front().params, params) << method;
        EXPECT_EQ(calls.front().outcome, "ok") << method;
    }

    // The set value reaches the status record with the next poll.
    EXPECT_TRUE(WaitUntil([&] { return JackpotPotValueCents(h(), 1) == 123456; }, 2s));
    // The status record counts levels from 0 while the names count from 1: index 2 is LEVEL3,
    // switched off by the jOnOff above, just as index 1 is LEVEL2.
    EXPECT_TRUE(WaitUntil([&] { return JackpotStatus(h(), 2) == "DISABLED"; }, 2s));
}

// Runs without a connection, since no call gets a handle. The outputs start with recognisable
// values, so the checks after the loop show that none of the calls wrote anything before returning
// -1.
TEST_F(JackpotTest, NullHandleGivesMinusOneEverywhere) {
    std::string text = "kept";
    int64_t win = 7;
    std::list<TRouletteStake> stakes;
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"jBet", [&] { return jBet(nullptr, "LEVEL1", "ip", 1, text); }},
        {"jGamble", [&] { return jGamble(nullptr, "LEVEL1", "ip", 0, 1, win, text); }},
        {"jOnOff", [&] { return jOnOff(nullptr, "LEVEL1", 1, text); }},
        {"jReset", [&] { return jReset(nullptr, "LEVEL1", text); }},
        {"jSetToValue", [&] { return jSetToValue(nullptr, "LEVEL1", 1, text); }},
        {"IsDoubleZero", [&] { return IsDoubleZero(nullptr); }},
        {"GetVideoStreamInfo", [&] { return GetVideoStreamInfo(nullptr, text, text); }},
        {"GetParam", [&] { return GetParam(nullptr, "TABLE_NAME", text); }},
        {"GetStakes", [&] { return GetStakes(nullptr, stakes); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), -1) << name;
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(win, 7);
    EXPECT_TRUE(stakes.empty());
}

TEST_F(JackpotTest, ALinkThatIsDownGetsNothingAndTheOutputsStay) {
    // Set before Connect, so that no request ever succeeds and the link cannot come up even
    // briefly.
    sim->setMode("*", *FaultMode::Parse("REFUSE"));
    Connect();
    // Phase 71 is what the record shows once the link has been given up. The limit has to cover
    // both the 2 s before the first request and the link-loss time.
    ASSERT_TRUE(WaitUntil([&] { return GamePhase(h()) == 71; }, 9s));
    std::string description = "as it was";
    int64_t win = 7;
    // The 0 of these three calls is the same as for a command that was sent. Only the untouched
    // description and the empty queue show that nothing went out, whereas the two queries below
    // report the down link as -2.
    EXPECT_EQ(jReset(h(), "LEVEL1", description), 0);
    EXPECT_EQ(jBet(h(), "LEVEL1", "ip", 5, description), 0);
    EXPECT_EQ(jGamble(h(), "LEVEL1", "ip", 1, 1, win, description), 0);
    EXPECT_EQ(description, "as it was");
    EXPECT_EQ(win, 7);
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(IsDoubleZero(h()), -2);
    std::string video = "v", audio = "a";
    EXPECT_EQ(GetVideoStreamInfo(h(), video, audio), -2);
    EXPECT_EQ(video, "v");
    EXPECT_EQ(Queued(), 0u);
    // The lookups do not test the link: they queue and wait out their limit.
    std::string value = "kept";
    EXPECT_EQ(GetParam(h(), "TABLE_NAME", value), -3);
    EXPECT_EQ(value, "kept");
}

TEST_F(JackpotTest, AFullQueueGivesEachCallItsOwnCode) {
    ConnectAndWaitLinkUp();
    // One command holds the client thread while 99 more wait behind it.
    sim->setMode("GameStart", *FaultMode::Parse("HANG"));
    ASSERT_EQ(GameStart(h()), 0);
    // Once the simulator has the call, the client thread is stuck in it and takes none of the
    // commands that follow, which keeps the count of 100 exact.
    ASSERT_TRUE(sim->waitForCalls("GameStart", 1, velk_test::Scaled(3s)));
    for (int i = 0; i < 99; ++i) ASSERT_EQ(SetNextPhase(h(), i), 0);
    ASSERT_EQ(Queued(), 100u);
    // Makes sure the codes below come from the full queue: with the link down, the jackpot calls
    // would give 0 and IsDoubleZero -2.
    ASSERT_TRUE(IsServerCommunicationOK(h()));

    std::string description = "as it was";
    int64_t win = 7;
    std::string value = "kept";
    std::list<TRouletteStake> stakes;
    std::string video, audio;
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"jOnOff", [&] { return jOnOff(h(), "LEVEL1", 1, description); }},
        {"jBet", [&] { return jBet(h(), "LEVEL1", "ip", 1, description); }},
        {"jGamble", [&] { return jGamble(h(), "LEVEL1", "ip", 1, 1, win, description); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), -211) << name;
    EXPECT_EQ(IsDoubleZero(h()), -5);
    EXPECT_EQ(GetVideoStreamInfo(h(), video, audio), -5);
    // For the two lookups -2 means a full queue, while IsDoubleZero and GetVideoStreamInfo use -2
    // for a down link and -5 for a full queue. A code can only be read together with its call.
    EXPECT_EQ(GetParam(h(), "TABLE_NAME", value), -2);
    EXPECT_EQ(GetStakes(h(), stakes), -2);
    EXPECT_EQ(description, "as it was");
    EXPECT_EQ(win, 7);
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(Queued(), 100u);
}

TEST_F(JackpotTest, AFaultingPeerGivesTheTimeOutCodesAfterFiveAttempts) {
    ConnectAndWaitLinkUp();
    std::string description = "as it was";
    int64_t win = 7;
    std::string value = "kept";
    std::list<TRouletteStake> stakes;
    std::string video, audio;
    // The method is the name on the wire, which setMode and Calls need. It differs from the
    // function name for IsDoubleZero (GetDoubleZero) and GetVideoStreamInfo (GetVideoStreamURL).
    const struct {
        const char* method;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"jGamble", [&] { return jGamble(h(), "LEVEL1", "ip", 1, 1, win, description); }, -200},
        {"GetDoubleZero", [&] { return IsDoubleZero(h()); }, -3},
        {"GetVideoStreamURL", [&] { return GetVideoStreamInfo(h(), video, audio); }, -3},
        {"GetParam", [&] { return GetParam(h(), "TABLE_NAME", value); }, -3},
        {"GetStakes", [&] { return GetStakes(h(), stakes); }, -3},
    };
    for (const auto& c : cases) {
        // Only the method under test fails. The status polls keep being answered, so the link
        // stays up and the code comes from the failed attempts.
        sim->setMode(c.method, *FaultMode::Parse("FAULT"));
        EXPECT_EQ(c.call(), c.code) << c.method;
        // One call makes all five requests. The count is exact because no method of the table is
        // used earlier in this test.
        EXPECT_EQ(Calls(c.method).size(), 5u) << c.method;
    }
    EXPECT_EQ(description, "as it was");
    EXPECT_EQ(win, 7);
    EXPECT_EQ(value, "kept");
    EXPECT_TRUE(stakes.empty());
}

TEST_F(JackpotTest, GambleAndParameterRepliesOfEveryShape) {
    ConnectAndWaitLinkUp();
    // A good reply is an array of code, description and win. The rows fix the reading order as
    // description, win, code, each written as soon as it is read: a bad win leaves "d" and 7, a
    // bad code leaves "d" and 5, and a bad description leaves both outputs alone. All of these
    // give -212.
    const struct {
        xmlrpc_c::value reply;
        int code;
        std::string description;
        int64_t win;
    } gambles[] = {
        {ArrayValue({Int(3), Text("d"), Int(-50)}), 3, "d", -50},
        {ArrayValue({Int(0), Text("d"), Text("x")}), -212, "d", 7},  // the description is read first
        {ArrayValue({Text("x"), Text("d"), Int(5)}), -212, "d", 5},
        {ArrayValue({Int(1), Int(2), Int(5)}), -212, "before", 7},
        {Int(5), -212, "before", 7},
    };
    for (const auto& c : gambles) {
        sim->setReply("jGamble", c.reply);
        std::string description = "before";
        int64_t win = 7;
        EXPECT_EQ(jGamble(h(), "LEVEL1", "ip", 0, 1, win, description), c.code) << c.description;
        EXPECT_EQ(description, c.description);
        EXPECT_EQ(win, c.win) << c.description;
    }

    // The type of the first element decides: an int becomes the return code and leaves the value
    // alone, a string becomes the value with code 0. Another type, an empty array or a bare value
    // gives -1, the same code as a null handle.
    const struct {
        xmlrpc_c::value reply;
        int code;
        std::string value;
    } params[] = {
        {ArrayValue({Int(-7)}), -7, "kept"}, {ArrayValue({Text("v")}), 0, "v"}, {ArrayValue({ArrayValue({})}), -1, "kept"},
        {ArrayValue({}), -1, "kept"},        {Text("v"), -1, "kept"},
    };
    for (const auto& c : params) {
        sim->setReply("GetParam", c.reply);
        std::string value = "kept";
        EXPECT_EQ(GetParam(h(), "P", value), c.code) << c.value;
        EXPECT_EQ(value, c.value);
    }

    // Any answer is reduced to a flag, so 5 gives 1; a text, even "1", is not converted and gives
    // -6.
    sim->setReply("GetDoubleZero", ArrayValue({Int(5)}));
    EXPECT_EQ(IsDoubleZero(h()), 1);
    sim->setReply("GetDoubleZero", ArrayValue({Text("1")}));
    EXPECT_EQ(IsDoubleZero(h()), -6);
    sim->setReply("GetVideoStreamURL", ArrayValue({Text("v"), Int(1)}));
    std::string video = "old", audio = "old";
    EXPECT_EQ(GetVideoStreamInfo(h(), video, audio), -6);
    EXPECT_EQ(video, "old");  // written only once both are read
}

TEST_F(JackpotTest, StakeRepliesOfEveryShape) {
    ConnectAndWaitLinkUp();
    const std::optional<xmlrpc_c::value> drop;
    // A stake that cannot be parsed is skipped and reported by its position in the reply, counted
    // from 0, while the call still returns 0 and keeps the others. Missing chipValues or a member
    // of the wrong type costs the whole stake; a missing playboardMax or maxBetsCount does not.
    // Only a reply that is no array fails the call, with -4.
    const struct {
        const char* name;
        xmlrpc_c::value reply;
        int code;
        std::size_t parsed;
        std::string printed;
    } cases[] = {
        {"first lacks chips", ArrayValue({Stake({{"chipValues", drop}}), Stake()}), 0, 1, "ERROR: Could not parse stake 0!"},
        {"three limits", ArrayValue({Stake({{"limits", Ints({7, 8, 9})}})}), 0, 1, ""},
        {"eight chips", ArrayValue({Stake({{"chipValues", Ints({1, 2, 3, 4, 5, 6, 7, 8})}})}), 0, 1, ""},
        {"negatives", ArrayValue({Stake({{"playboardMin", Int(-100)}, {"maxWin", Int(-1)}, {"limits", Ints({-5})}})}), 0, 1,
         ""},
        {"optional ints missing", ArrayValue({Stake({{"playboardMax", drop}, {"maxBetsCount", drop}})}), 0, 1, ""},
        {"wrong types", ArrayValue({Int(1), Stake({{"maxWin", Text("x")}}), Stake({{"minimals", Int(1)}})}), 0, 0,
         "ERROR: Could not parse stake 0!ERROR: Could not parse stake 1!ERROR: Could not parse stake 2!"},
        {"not an array", Int(5), -4, 0, ""},
        {"empty", ArrayValue({}), 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->setReply("GetStakes", c.reply);
        std::list<TRouletteStake> stakes(1);  // what the list held before stays
        stakes.front().ChipValues[0] = 99;
        testing::internal::CaptureStdout();
        EXPECT_EQ(GetStakes(h(), stakes), c.code);
        // An exact comparison: the messages follow each other without a line break, and any other
        // output to stdout during the call would fail the case.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // Parsed stakes are appended, so the count is the one stake from before plus the parsed
        // ones.
        ASSERT_EQ(stakes.size(), 1 + c.parsed);
        EXPECT_EQ(stakes.front().ChipValues[0], 99u);
    }

    // Sends a single stake and returns it as parsed. The empty check matters because front() on an
    // empty list is undefined behaviour.
    auto parse = [&](const xmlrpc_c::value& stake) {
        sim->setReply("GetStakes", ArrayValue({stake}));
        std::list<TRouletteStake> stakes;
        EXPECT_EQ(GetStakes(h(), stakes), 0);
        return stakes.empty() ? TRouletteStake() : stakes.front();
    };
    const TRouletteStake three = parse(Stake({{"limits", Ints({7, 8, 9})}}));
    EXPECT_EQ(three.GetMaxBet(BET_PLAIN), 7u);
    EXPECT_EQ(three.GetMaxBet(BET_TRASV), 9u);
    // Bet kinds beyond the three limits sent get 0. The minimals are a separate list, so the
    // shorter limits leave them at 1.
    for (int kind = BET_CARRE; kind <= BET_PHALF; ++kind) EXPECT_EQ(three.GetMaxBet(kind), 0u) << kind;
    EXPECT_EQ(three.GetMinBet(BET_PHALF), 1u);
    const TRouletteStake eight = parse(Stake({{"chipValues", Ints({1, 2, 3, 4, 5, 6, 7, 8})}}));
    // There is room for six chips, so the seventh and eighth are dropped without an error.
    EXPECT_EQ(eight.ChipValues, (std::array<uint64_t, 6>{1, 2, 3, 4, 5, 6}));
    // Negative numbers become 0 instead of wrapping round in the unsigned fields, where -1 would
    // turn into the largest value. They still take up their position: the 3 stays with BET_CAVAL
    // and the 10 in the second chip slot.
    const TRouletteStake negative = parse(Stake(
        {{"playboardMin", Int(-100)}, {"maxWin", Int(-1)}, {"limits", Ints({-5, 3})}, {"chipValues", Ints({-1, 10})}}));
    EXPECT_EQ(negative.PlayboardLimitMin, 0u);
    EXPECT_EQ(negative.MaxTableWinLimit, 0u);
    EXPECT_EQ(negative.GetMaxBet(BET_PLAIN), 0u);
    EXPECT_EQ(negative.GetMaxBet(BET_CAVAL), 3u);
    EXPECT_EQ(negative.ChipValues[0], 0u);
    EXPECT_EQ(negative.ChipValues[1], 10u);
    // Absent optional numbers read as 0, and the members that were sent are still taken, as the
    // minimum of 1 shows.
    const TRouletteStake missing = parse(Stake({{"playboardMax", drop}, {"maxBetsCount", drop}}));
    EXPECT_EQ(missing.PlayboardLimitMax, 0u);
    EXPECT_EQ(missing.BetsCountMax, 0u);
    EXPECT_EQ(missing.PlayboardLimitMin, 1u);
}
