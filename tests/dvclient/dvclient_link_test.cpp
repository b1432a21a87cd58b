// A connection against the in-process wheel simulator on a loopback port:
// poll timing, results, door actions, link loss and recovery, every fault
// mode, and Destroy against a peer that never answers. Most cases run on a
// clock several times faster than real time; request time limits and the
// client thread's idle waits stay real.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "WheelSim.h"
#include "dvclient/dvclient_cmd.h"
#include "dvserver/RPC_Status.h"
#include "tests/dvclient/WheelLinkSupport.h"
#include "tests/support/TestApplication.h"
#include "velk-sdl2/TActionHandler.h"

using namespace dvclientdrv;
using namespace std::chrono_literals;
using wheel_test::Connection;
using wheel_test::ScaledClock;
using wheel_test::WaitUntil;
using wheelsim::FaultMode;

namespace {

// Records the name it was registered under, in the order actions run.
class ActionRecorder : public velk_sdl2::TActionHandler {
public:
    explicit ActionRecorder(std::vector<std::string>& names)
        : TActionHandler(nullptr, ahtExecuteEndless), mNames(names) {}
    void execute(std::string actionName, void*) override { mNames.push_back(actionName); }

private:
    std::vector<std::string>& mNames;
};

// Clock, application (log and action sink) and simulator, in the order they
// must come and go; the connection is made by each test and goes first.
class LinkTest : public ::testing::Test {
protected:
    void Start(unsigned factor, bool autoRun) {
        clock = std::make_unique<ScaledClock>(factor);
        app = std::make_unique<TestApp>();
        wheelsim::SimOptions options;
        options.autoRun = autoRun;
        sim = std::make_unique<wheelsim::WheelSim>(options);
        port = sim->start(0);
        ASSERT_GT(port, 1023);
    }
    void TearDown() override {
        connection.reset();
        console.reset();
        env.reset();
        sim.reset();
        app.reset();
        clock.reset();
    }
    void Connect() {
        connection = std::make_unique<Connection>("127.0.0.1", port);
        ASSERT_NE(connection->handle, nullptr);
    }
    void Connect(const TLinkTimings& timings) {
        connection = std::make_unique<Connection>("127.0.0.1", port, timings);
        ASSERT_NE(connection->handle, nullptr);
    }
    ThInst h() const { return connection->handle; }
    // A quick start, and a link lost and found again within about a second.
    static TLinkTimings QuickLoss() {
        TLinkTimings timings;
        timings.InitPeriodMs = 200;
        timings.LinkTimeoutMs = 1000;
        timings.ProbeFailedPeriodMs = 250;
        timings.ProbeOkPeriodMs = 20;
        return timings;
    }
    // Real time for ms of the connection's clock, with slack for the machine.
    std::chrono::milliseconds Real(unsigned ms) const { return std::chrono::milliseconds(ms / clock->factor() + 1500); }
    bool WaitLinkUp() { return WaitUntil([this] { return IsServerCommunicationOK(h()); }, Real(3000)); }
    std::vector<wheelsim::CallRecord> Calls(const std::string& method) const {
        std::vector<wheelsim::CallRecord> out;
        for (const auto& call : sim->calls())
            if (call.method == method) out.push_back(call);
        return out;
    }

    std::unique_ptr<ScaledClock> clock;
    std::unique_ptr<TestApp> app;
    std::unique_ptr<wheelsim::WheelSim> sim;
    std::unique_ptr<wheel_test::ConsoleCapture> console;  // outlives the connection
    std::unique_ptr<wheel_test::ScopedEnv> env;           // likewise
    std::unique_ptr<Connection> connection;
    int port = 0;
};

}  // namespace

TEST_F(LinkTest, FirstPollAfterTwoSecondsThenEveryPeriodWithTheFlags) {
    Start(1, true);
    const auto init = std::chrono::steady_clock::now();
    Connect();
    EXPECT_EQ(GamePhase(h()), 72);
    EXPECT_FALSE(IsServerCommunicationOK(h()));
    ASSERT_TRUE(sim->waitForCalls("GetGameState", 1, velk_test::Scaled(20s)));
    // Not before its 2 s; how much later is the machine's business.
    const auto first = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - init);
    EXPECT_GE(first.count(), 2000);

    ASSERT_TRUE(sim->waitForCalls("GetGameState", 5, velk_test::Scaled(20s)));
    for (const auto& poll : Calls("GetGameState")) EXPECT_EQ(poll.params, "0");
    // Never faster than its period: over a span seen at the simulator the
    // polls are at most one a period, plus the two ends and one delivery
    // that came late (a late one makes the next interval short; on a busy
    // machine, a single interval says nothing).
    sim->clearCalls();
    const auto span = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim->waitForCalls("GetGameState", 9, velk_test::Scaled(30s)));
    const auto spanMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - span);
    EXPECT_LE(static_cast<int64_t>(Calls("GetGameState").size()), spanMs.count() / 250 + 3);
    EXPECT_TRUE(IsServerCommunicationOK(h()));
    EXPECT_EQ(GetGameResponseSize(h()), dvserver::LAST_IDX_DO_NOT_USE_FOR_ANYTHING);
    EXPECT_GE(GamePhase(h()), 20);
    EXPECT_LE(GamePhase(h()), 40);

    // The flags ride on the next request only.
    for (const auto& [bet, credit, expected] : {std::tuple{true, true, "3"}, {true, false, "1"}, {false, true, "2"}}) {
        sim->clearCalls();
        if (bet) SetBetFlag(h());
        if (credit) SetCreditOnTableFlag(h());
        ASSERT_TRUE(sim->waitForCalls("GetGameState", 2, velk_test::Scaled(20s)));
        const auto sent = Calls("GetGameState");
        EXPECT_EQ(sent[0].params, expected);
        EXPECT_EQ(sent[1].params, "0");
    }
}

TEST_F(LinkTest, ResultAfterMinusOneAndJackpotWin) {
    Start(4, false);
    Connect();
    ASSERT_TRUE(WaitLinkUp());
    sim->forceJackpotWin(2);
    for (int phase : {21, 22, 30}) {
        sim->step();
        ASSERT_TRUE(WaitUntil([&] { return GamePhase(h()) == phase; }, 2s)) << phase;
        EXPECT_EQ(GameWinNumber(h()), -1);
    }
    const int result = sim->state().luckyNumber;
    sim->step();
    ASSERT_TRUE(WaitUntil([&] { return GamePhase(h()) == 31; }, 2s));
    EXPECT_EQ(GameWinNumber(h()), result);
    EXPECT_EQ(JackpotStatus(h(), 1), "WIN");
    EXPECT_EQ(IsJackpotGame(h()), 2);
    std::vector<int> history;
    EXPECT_EQ(WinNumberHistory(h(), history, 0), 0);
    EXPECT_EQ(history, std::vector<int>{result});
    EXPECT_EQ(JackpotPotValueCents(h(), 0), sim->state().pot[0]);

    // The cylinder poll, off by default, fills its record when switched on.
    EXPECT_EQ(ErrorCode(h()), 255);
    SetCylinderPollTime(h(), 100);
    ASSERT_TRUE(sim->waitForCalls("GetCylinderState", 1, velk_test::Scaled(2s)));
    ASSERT_TRUE(WaitUntil([&] { return SerialNumber(h()) == 42; }, 2s));
    EXPECT_EQ(CurrentWinNumber(h()), result);
    EXPECT_EQ(ErrorCode(h()), 0);
    EXPECT_TRUE(IsBlowEnabled(h()));
    EXPECT_FALSE(IsBallReady(h()));
}

TEST_F(LinkTest, DoorActionsOnePerChangedBitInBitOrder) {
    Start(4, false);
    std::vector<std::string> actions;
    for (const char* name : {"doorOpenCoupola", "doorCloseCoupola", "doorOpenBig", "doorCloseBig", "doorOpenSmall",
                             "doorCloseSmall", "doorOpenLogic", "doorCloseLogic"})
        app->AddActionListener(name, new ActionRecorder(actions), velk_sdl2::ACTION_NORMAL);
    auto drain = [&] {
        app->ProcessActions();
        app->ExecuteActions(velk_sdl2::ACTION_NORMAL);
    };
    Connect();
    ASSERT_TRUE(WaitLinkUp());
    sim->setDoorByte(0b1111);
    ASSERT_TRUE(WaitUntil([&] { return drain(), actions.size() >= 4; }, 2s));
    sim->setDoorByte(0b0101);
    ASSERT_TRUE(WaitUntil([&] { return drain(), actions.size() >= 6; }, 2s));
    // Two more polls of the same door byte raise nothing more.
    const auto polls = Calls("GetGameState").size();
    ASSERT_TRUE(sim->waitForCalls("GetGameState", polls + 2, velk_test::Scaled(2s)));
    drain();
    EXPECT_EQ(actions, (std::vector<std::string>{"doorOpenCoupola", "doorOpenBig", "doorOpenSmall", "doorOpenLogic",
                                                 "doorCloseBig", "doorCloseLogic"}));
}

TEST_F(LinkTest, RefusedLinkGoesDownAndComesBackAfterElevenProbes) {
    // Nearly real time: the client thread idles up to 100 real ms between
    // runs, which a faster clock would stretch beyond the probe spacing.
    Start(2, true);
    Connect();
    ASSERT_TRUE(WaitLinkUp());
    const Uint64 refusedAt = clock->GetTicks();
    sim->setMode("*", *FaultMode::Parse("REFUSE"));
    ASSERT_TRUE(WaitUntil([&] { return GamePhase(h()) == 71; }, Real(7000)));
    const Uint64 downAfter = clock->GetTicks() - refusedAt;
    EXPECT_GE(downAfter, 4700u);  // the last good reply came up to one period earlier
    EXPECT_LE(downAfter, 6300u * velk_test::Slowdown());
    EXPECT_FALSE(IsServerCommunicationOK(h()));
    EXPECT_EQ(app->LogCount("dvclient main Timeout occoured"), 1);
    EXPECT_EQ(app->LogCount("dvclient: Communication error!"), 1);

    sim->clearCalls();
    const Uint64 clearedAt = clock->GetTicks();
    sim->setMode("*", FaultMode{});
    ASSERT_TRUE(WaitUntil([&] { return IsServerCommunicationOK(h()); }, Real(9000)));
    EXPECT_LE(clock->GetTicks() - clearedAt, (5000u + 11 * 200 + 800) * velk_test::Slowdown());
    EXPECT_EQ(app->LogCount("dvclient: Communication OK!"), 1);
    const auto probes = Calls("GetGameState");
    ASSERT_GE(probes.size(), 11u);
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(probes[i].params, "") << i;  // the probe has no parameter
    ASSERT_TRUE(WaitUntil([&] { return GamePhase(h()) != 71; }, 2s));
}

TEST_F(LinkTest, EveryFailingModeTakesTheLinkDownWithoutHarm) {
    // The link-loss line tells how the last request ended; a fault's text is
    // logged once however often it comes.
    const std::pair<const char*, const char*> modes[] = {{"FAULT:-501:bad", "fault -501: bad"},
                                                         {"HTTP_ERROR:500", "no reply"},
                                                         {"DROP", "no reply"},
                                                         {"DELAY:1500", "no reply"},
                                                         {"HANG", "no reply"}};
    for (const auto& [mode, lastReply] : modes) {
        SCOPED_TRACE(mode);
        Start(5, true);
        Connect();
        ASSERT_TRUE(WaitLinkUp());
        const int16_t phaseBefore = GamePhase(h());
        sim->setMode("GetGameState", *FaultMode::Parse(mode));
        ASSERT_TRUE(WaitUntil([&] { return GamePhase(h()) == 71; }, Real(9000)));
        EXPECT_NE(phaseBefore, 71);
        EXPECT_FALSE(IsServerCommunicationOK(h()));
        EXPECT_EQ(app->LogCount("dvclient: Communication error!"), 1);
        EXPECT_EQ(app->LogCount(std::string("dvclient main Timeout occoured (last reply: ") + lastReply + ")"), 1);
        const bool fault = std::string(lastReply) != "no reply";
        EXPECT_EQ(app->LogCount("dvclient: 'GetGameState' answered with fault -501: bad"), fault ? 1 : 0);
        TearDown();
    }
}

TEST_F(LinkTest, ADeadWheelWritesItsProbeLinesOnChangeAndASummaryPerPeriod) {
    Start(1, true);
    TLinkTimings timings = QuickLoss();
    timings.LinkDownSummaryMs = 1500;
    console = std::make_unique<wheel_test::ConsoleCapture>();
    Connect(timings);
    ASSERT_TRUE(WaitLinkUp());
    EXPECT_EQ(console->Count("]: Connecting..."), 1);  // the first state's

    sim->setMode("*", *FaultMode::Parse("REFUSE"));
    ASSERT_TRUE(WaitUntil([&] { return GamePhase(h()) == 71; }, 5s));
    // Two summaries: at least twelve failed probes.
    ASSERT_TRUE(WaitUntil([&] { return console->CountContaining("]: Link down: ") >= 2; }, 10s));
    EXPECT_EQ(console->Count("]: Connecting..."), 2);
    EXPECT_EQ(console->Count("]: Error"), 1);

    sim->setMode("*", FaultMode{});
    ASSERT_TRUE(WaitUntil([&] { return IsServerCommunicationOK(h()); }, 5s));
    ASSERT_TRUE(WaitUntil([&] { return GamePhase(h()) != 71; }, 2s));
    EXPECT_EQ(console->Count("]: Connecting..."), 3);  // once more for the first good probe
    EXPECT_EQ(console->Count("]: 1. response ok."), 1);
    EXPECT_EQ(console->CountContaining("response ok."), 1);
    EXPECT_EQ(console->Count("]: Error"), 1);
    EXPECT_EQ(app->LogCount("dvclient: Communication OK!"), 1);
}

TEST_F(LinkTest, ProxySettingsOfTheEnvironmentAreNeverUsed) {
    // Set before any thread of the test reads the environment.
    wheel_test::CountingListener proxy;
    ASSERT_GT(proxy.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port());
    env = std::make_unique<wheel_test::ScopedEnv>(std::vector<std::pair<std::string, std::string>>{
        {"http_proxy", url}, {"HTTP_PROXY", url}, {"https_proxy", url}, {"HTTPS_PROXY", url},
        {"all_proxy", url}, {"ALL_PROXY", url}});
    Start(1, true);
    TLinkTimings timings;
    timings.InitPeriodMs = 200;
    Connect(timings);
    ASSERT_TRUE(WaitLinkUp());
    ASSERT_TRUE(sim->waitForCalls("GetGameState", 3, velk_test::Scaled(2s)));
    // A call that carries the access code goes straight to the wheel too.
    ASSERT_EQ(ExecuteBashScriptDetach(h(), "/Dulvik/CallHome1.sh;"), 0);
    ASSERT_TRUE(sim->waitForCalls("RunScriptDetach", 1, velk_test::Scaled(2s)));
    connection.reset();  // no request in flight from here on
    EXPECT_EQ(proxy.accepted(), 0);
}

TEST_F(LinkTest, MalformedRepliesKeepTheLinkUpAndChangeOnlyWhatTheyMay) {
    Start(5, false);
    sim->setPot(1, 3000000000LL);  // sent as low -1294967296, high 0
    Connect();
    ASSERT_TRUE(WaitLinkUp());
    EXPECT_EQ(JackpotPotValueCents(h(), 0), 3000000000LL);

    struct Case {
        const char* mode;
        std::function<bool()> seen;
        std::function<void()> prepare = [] {};
    };
    const std::vector<Case> cases = {
        {"STATUS_SHORT:7", [&] { return GetGameResponseSize(h()) == 7; }},
        {"STATUS_TYPE:25:double", [&] { return GetGameResponseSize(h()) == 45 && GetVideoElapsedTime(h()) == "0"; }},
        {"STATUS_TYPE:25:int", [&] { return GetVideoElapsedTime(h()) == "1234"; }},
        // The parse stops at 13: the new level-1 status never arrives.
        {"STATUS_TYPE:13:int", [&] { return JackpotStatus(h(), 0) == "ACTIVE"; }, [&] { sim->setStatus(1, "WIN"); }},
        {"STATUS_TYPE:43:string", [&] {
             std::vector<int> out;
             return WinNumberHistory(h(), out, 0) == -1;
         }},
    };
    sim->setPhase(22);
    for (const Case& c : cases) {
        sim->setMode("GetGameState", *FaultMode::Parse(c.mode));
        c.prepare();
        const unsigned polls = static_cast<unsigned>(Calls("GetGameState").size());
        ASSERT_TRUE(sim->waitForCalls("GetGameState", polls + 3, velk_test::Scaled(2s))) << c.mode;
        EXPECT_TRUE(WaitUntil(c.seen, 1s)) << c.mode;
    }
    // Still up a watchdog period later: a reply that is not a fault counts.
    const Uint64 since = clock->GetTicks();
    ASSERT_TRUE(WaitUntil([&] { return clock->GetTicks() - since > 6000; }, 3s));
    EXPECT_TRUE(IsServerCommunicationOK(h()));
    EXPECT_EQ(app->LogCount("dvclient: Communication error!"), 0);
}

// A reply that is not an array (a bare value, a struct, a text) is no
// status: it counts like a fault, so the link goes down after its bound
// with the reply named in the link-loss line, the same one is one line
// however often it comes, nothing of the record but the phase changes, and
// the link comes back with the first arrays.
TEST_F(LinkTest, AReplyThatIsNoArrayIsABadReply) {
    using Value = std::function<xmlrpc_c::value()>;
    const std::vector<std::pair<Value, std::string>> cases = {
        {[] { return xmlrpc_c::value_int(0); }, "0 (not an array)"},
        {[] {
             return xmlrpc_c::value_struct(
                 std::map<std::string, xmlrpc_c::value>{{"GAME_PHASE", xmlrpc_c::value_int(31)},
                                                        {"GAME_WIN_NUM", xmlrpc_c::value_int(17)}});
         },
         "a struct of 2 members (not an array)"},
        {[] { return xmlrpc_c::value_string("31,17"); }, "\"31,17\" (string) (not an array)"},
    };
    for (const auto& [value, shown] : cases) {
        SCOPED_TRACE(shown);
        Start(1, false);
        Connect(QuickLoss());
        sim->setPhase(22);
        ASSERT_TRUE(WaitUntil([&] { return IsServerCommunicationOK(h()) && GamePhase(h()) == 22; }, 3s));
        TGameSnapshot before;
        GameSnapshot(h(), before);

        sim->setReply("GetGameState", value());
        ASSERT_TRUE(WaitUntil([&] { return GamePhase(h()) == 71; }, 3s));
        EXPECT_FALSE(IsServerCommunicationOK(h()));
        // Probes meet the same reply and fail.
        const std::size_t polls = Calls("GetGameState").size();
        ASSERT_TRUE(sim->waitForCalls("GetGameState", polls + 3, velk_test::Scaled(3s)));
        EXPECT_FALSE(IsServerCommunicationOK(h()));
        TGameSnapshot after;
        GameSnapshot(h(), after);
        after.GamePhase = before.GamePhase;
        EXPECT_EQ(after, before) << "nothing of the reply is taken";
        EXPECT_EQ(app->LogCount("dvclient: 'GetGameState' answered with " + shown), 1);
        EXPECT_EQ(app->LogCount("dvclient main Timeout occoured (last reply: " + shown + ")"), 1);

        sim->setReply("GetGameState", std::nullopt);
        ASSERT_TRUE(WaitUntil([&] { return IsServerCommunicationOK(h()) && GamePhase(h()) == 22; }, 3s));
        EXPECT_EQ(app->LogCount("dvclient: Communication OK!"), 1);
        TearDown();
    }
}

// A wheel that sends values no status field can hold, short replies and
// other types, each between two valid replies of its game: no value is ever
// cut to a result or to what the display reads beside it, every valid
// result is taken, and each bad value is one line per game that names it as
// sent.
TEST_F(LinkTest, ValuesAFieldCannotHoldNeverBecomeResults) {
    Start(5, false);
    TLinkTimings timings;
    timings.Lines.LinesPerWindow = 1000;  // every case's line, however quickly they come
    Connect(timings);
    ASSERT_TRUE(WaitLinkUp());

    using Changes = std::map<int, xmlrpc_c::value>;
    // A whole reply, set at once so that no poll sees half of one.
    auto reply = [](int game, Changes changes, std::size_t count = dvserver::LAST_IDX_DO_NOT_USE_FOR_ANYTHING) {
        std::vector<xmlrpc_c::value> elements;
        for (std::size_t i = 0; i < count; ++i) {
            const auto changed = changes.find(static_cast<int>(i));
            if (changed != changes.end()) elements.push_back(changed->second);
            else if (i == dvserver::GAME_ID) elements.push_back(xmlrpc_c::value_int(game));
            else if (dvserver::kGameStateLayout[i] == dvserver::ElementKind::String)
                elements.push_back(xmlrpc_c::value_string("NO_DATA"));
            else if (dvserver::kGameStateLayout[i] == dvserver::ElementKind::Array)
                elements.push_back(xmlrpc_c::value_array(std::vector<xmlrpc_c::value>{}));
            else elements.push_back(xmlrpc_c::value_int(0));
        }
        return xmlrpc_c::value_array(elements);
    };
    using xmlrpc_c::value_int;
    using xmlrpc_c::value_i8;
    auto result = [](xmlrpc_c::value phase, xmlrpc_c::value number) {
        return Changes{{dvserver::GAME_PHASE, phase}, {dvserver::GAME_WIN_NUM, number}};
    };
    const auto number = [&](xmlrpc_c::value n) { return result(value_int(31), n); };
    const auto phase = [&](xmlrpc_c::value p) { return result(p, value_int(17)); };

    struct Case {
        Changes changes;
        const char* line;                      // after "of game N: "; null: none
        std::pair<int, int> seen = {20, -1};   // phase and number after it: kept, or taken
        std::size_t count = dvserver::LAST_IDX_DO_NOT_USE_FOR_ANYTHING;
        // What else the snapshot holds after it (the reply before it sets 0
        // in every other int field).
        std::function<bool(const TGameSnapshot&)> holds = [](const TGameSnapshot&) { return true; };
        std::optional<uint64_t> game = std::nullopt;  // the game shown after it, when not the case's own
    };
    // The valid result 9 with one more element changed.
    const auto with = [&](int index, xmlrpc_c::value value) {
        Changes c = number(value_int(9));
        c.emplace(index, value);
        return c;
    };
    using S = const TGameSnapshot&;
    const std::size_t kAll = dvserver::LAST_IDX_DO_NOT_USE_FOR_ANYTHING;
    // The sub-phase and the lucky number sent, the line about them, and what
    // the snapshot holds after them.
    const auto subId = [&](int sent, const char* line, int held) {
        return Case{with(dvserver::GAME_PHASE_SUB_ID, value_int(sent)), line, {31, 9}, kAll,
                    [held](S s) { return s.GamePhaseSubId == held; }};
    };
    const auto lucky = [&](int sent, const char* line, int held) {
        return Case{with(dvserver::JACKPOT_LUCKY_NUMBER, value_int(sent)), line, {31, 9}, kAll,
                    [held](S s) { return s.JackpotLuckyNumber == held; }};
    };
    const char* kNoResult = " (no result taken)";
    const std::vector<Case> cases = {
        {number(value_int(65541)), "GAME_WIN_NUM = 65541"},
        {number(value_int(65536)), "GAME_WIN_NUM = 65536"},
        {number(value_int(INT32_MIN)), "GAME_WIN_NUM = -2147483648"},
        {number(value_int(INT32_MAX)), "GAME_WIN_NUM = 2147483647"},
        {number(value_int(131108)), "GAME_WIN_NUM = 131108"},
        {number(value_int(-65531)), "GAME_WIN_NUM = -65531"},
        {number(value_int(1000000000)), "GAME_WIN_NUM = 1000000000"},
        {number(value_i8(1000000000)), "GAME_WIN_NUM = 1000000000 (i8)"},
        {number(value_i8(10000000000)), "GAME_WIN_NUM = 10000000000 (i8)"},
        {number(value_i8(4294967301)), "GAME_WIN_NUM = 4294967301 (i8)"},
        {phase(value_int(65567)), "GAME_PHASE = 65567"},
        {phase(value_int(-65505)), "GAME_PHASE = -65505"},
        {phase(value_i8(-4294967265)), "GAME_PHASE = -4294967265 (i8)"},
        {phase(value_int(31)), "GAME_WIN_NUM missing from a reply of 3 elements", {20, -1}, 3},
        {number(xmlrpc_c::value_string("5")), "GAME_WIN_NUM = \"5\" (string)"},
        {number(xmlrpc_c::value_double(5.0)), "GAME_WIN_NUM = 5 (double)"},
        {number(xmlrpc_c::value_boolean(true)), "GAME_WIN_NUM = 1 (boolean)"},
        {number(xmlrpc_c::value_nil()), "GAME_WIN_NUM = a nil value"},
        {number(xmlrpc_c::value_array(std::vector<xmlrpc_c::value>{value_int(5)})),
         "GAME_WIN_NUM = an array of 1 elements"},
        {phase(xmlrpc_c::value_string("31")), "GAME_PHASE = \"31\" (string)"},
        {phase(xmlrpc_c::value_double(31.5)), "GAME_PHASE = 31.5 (double)"},
        {phase(xmlrpc_c::value_boolean(false)), "GAME_PHASE = 0 (boolean)"},
        {phase(xmlrpc_c::value_struct(std::map<std::string, xmlrpc_c::value>{{"p", value_int(31)}})),
         "GAME_PHASE = a struct of 1 members"},
        // In the fields' range, whatever the width: taken as sent. The
        // follower, not the link, decides what a number means.
        {number(value_i8(5)), nullptr, {31, 5}},
        {phase(value_i8(32)), nullptr, {32, 17}},
        {number(value_int(-1)), nullptr, {31, -1}},
        {number(value_int(37)), nullptr, {31, 37}},
        {number(value_int(1000)), nullptr, {31, 1000}},
        // Another field that cannot hold its value keeps its own; the
        // result beside it is taken.
        {with(dvserver::GAME_TIME, value_int(70000)), "GAME_TIME = 70000 (field kept)", {31, 9}},
        // What the display reads beside the result, up to both ends of what
        // it can hold.
        subId(70000, "GAME_PHASE_SUB_ID = 70000 (field kept)", 0),
        subId(-32769, "GAME_PHASE_SUB_ID = -32769 (field kept)", 0),
        subId(32767, nullptr, 32767),
        subId(-32768, nullptr, -32768),
        lucky(65543, "JACKPOT_LUCKY_NUMBER = 65543 (field kept)", 0),
        lucky(38, "JACKPOT_LUCKY_NUMBER = 38 (field kept)", 0),
        lucky(-2, "JACKPOT_LUCKY_NUMBER = -2 (field kept)", 0),
        lucky(37, nullptr, 37),
        lucky(-1, nullptr, -1),
        {[&] {
             Changes c = with(dvserver::JACKPOT_VALUE_CENTS, value_int(123456));
             c.emplace(dvserver::JACKPOT_VALUE_CENTS_MSBYTES, value_int(-1));
             return c;
         }(),
         "JACKPOT_VALUE_CENTS_MSBYTES = -1 (field kept)", {31, 9}, kAll,
         [](S s) { return s.JackpotPotValueCents[0] == 0; }},
        {[&] {
             Changes c = with(dvserver::JACKPOT2_VALUE_CENTS, value_int(-1));
             c.emplace(dvserver::JACKPOT2_VALUE_CENTS_MSBYTES, value_int(INT32_MAX));
             return c;
         }(),
         nullptr, {31, 9}, kAll, [](S s) { return s.JackpotPotValueCents[1] == INT64_MAX; }},
        {with(dvserver::JACKPOT4_VALUE_CENTS_MSBYTES, value_int(INT32_MIN)),
         "JACKPOT4_VALUE_CENTS_MSBYTES = -2147483648 (field kept)", {31, 9}, kAll,
         [](S s) { return s.JackpotPotValueCents[3] == 0; }},
        // The game number: a count, kept by a reply too short to hold it.
        {with(dvserver::GAME_ID, value_int(-1)), "GAME_ID = -1 (field kept)", {31, 9}},
        {with(dvserver::GAME_ID, xmlrpc_c::value_i8(-4294967296)), "GAME_ID = -4294967296 (i8) (field kept)",
         {31, 9}},
        {with(dvserver::GAME_ID, value_int(0)), nullptr, {31, 9}, kAll, [](S) { return true; }, 0},
        {with(dvserver::GAME_ID, xmlrpc_c::value_i8(INT64_MAX)), nullptr, {31, 9}, kAll, [](S) { return true; },
         uint64_t{INT64_MAX}},
        {phase(value_int(31)), "GAME_WIN_NUM missing from a reply of 2 elements", {20, -1}, 2},
    };

    // Every phase, number and game the record ever shows, from the first
    // case on.
    std::mutex seenMutex;
    std::set<std::tuple<int, int, uint64_t>> seen;
    std::atomic<bool> stop{false};
    std::atomic<bool> sampling{false};
    std::thread sampler;
    struct Joined {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } joined{stop, sampler};
    sampler = std::thread([&] {
        while (!stop) {
            TGameSnapshot snapshot;
            GameSnapshot(h(), snapshot);
            if (sampling) {
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.emplace(snapshot.GamePhase, snapshot.WinNumber, snapshot.GameID);
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    auto shows = [&](int phaseShown, int numberShown, uint64_t game) {
        return WaitUntil(
            [&] {
                TGameSnapshot snapshot;
                GameSnapshot(h(), snapshot);
                return snapshot.GamePhase == phaseShown && snapshot.WinNumber == numberShown && snapshot.GameID == game;
            },
            2s);
    };
    auto afterPolls = [&](unsigned more) {
        const std::size_t polls = Calls("GetGameState").size();
        return sim->waitForCalls("GetGameState", polls + more, velk_test::Scaled(2s));
    };

    std::set<std::tuple<int, int, uint64_t>> allowed;
    int game = 100;
    for (const Case& c : cases) {
        ++game;
        const std::string line = c.line ? "dvclient: bad game status of game " + std::to_string(game) + ": " + c.line +
                                              (c.seen == std::pair{20, -1} ? kNoResult : "")
                                        : "";
        SCOPED_TRACE(c.line ? line : "taken: " + std::to_string(c.seen.second));
        sim->setReply("GetGameState", reply(game, result(value_int(20), value_int(-1))));
        ASSERT_TRUE(shows(20, -1, game));
        sampling = true;

        sim->setReply("GetGameState", reply(game, c.changes, c.count));
        ASSERT_TRUE(afterPolls(4));
        const uint64_t gameShown = c.game.value_or(game);
        EXPECT_TRUE(shows(c.seen.first, c.seen.second, gameShown));
        TGameSnapshot snapshot;
        GameSnapshot(h(), snapshot);
        EXPECT_TRUE(c.holds(snapshot));
        if (c.line) {
            EXPECT_TRUE(WaitUntil([&] { return app->LogCount(line) > 0; }, 1s));
            EXPECT_EQ(app->LogCount(line), 1) << "once per game";
        }
        EXPECT_EQ(app->LogCount("of game " + std::to_string(game) + ":"), c.line ? 1 : 0);

        sim->setReply("GetGameState", reply(game, number(value_int(17))));
        EXPECT_TRUE(shows(31, 17, game)) << "the valid result after it";
        allowed.insert({{20, -1, game}, {c.seen.first, c.seen.second, gameShown}, {31, 17, game}});
    }
    stop = true;
    sampler.join();
    EXPECT_FALSE(seen.empty());
    for (const auto& [phaseSeen, numberSeen, gameSeen] : seen)
        EXPECT_TRUE(allowed.count({phaseSeen, numberSeen, gameSeen}))
            << "phase " << phaseSeen << " number " << numberSeen << " game " << gameSeen;
    EXPECT_TRUE(IsServerCommunicationOK(h()));
}

// A wheel that sends bad values under two game numbers in turn for over a
// minute of the clock: each field writes no more lines than the budget of
// the windows it spans, and the count of the rest comes as one line once a
// window has passed. (The old bound was per game, and a new game number
// started it afresh on every reply.)
TEST_F(LinkTest, TwoGameNumbersInTurnGetBoundedLines) {
    Start(20, false);
    TLinkTimings timings;
    timings.LinkTimeoutMs = 10 * 60000;  // the clock runs fast; the link's loss is not tried here
    Connect(timings);
    ASSERT_TRUE(WaitLinkUp());
    const std::vector<int> fields = {dvserver::GAME_WIN_NUM, dvserver::JACKPOT_LUCKY_NUMBER,
                                     dvserver::GAME_PHASE_SUB_ID};
    auto reply = [](int game) {
        const std::map<int, int> ints = {{dvserver::GAME_ID, game},
                                         {dvserver::GAME_WIN_NUM, 65541},
                                         {dvserver::JACKPOT_LUCKY_NUMBER, 65543},
                                         {dvserver::GAME_PHASE_SUB_ID, 70000}};
        std::vector<xmlrpc_c::value> elements;
        for (int i = 0; i < dvserver::LAST_IDX_DO_NOT_USE_FOR_ANYTHING; ++i) {
            switch (dvserver::kGameStateLayout[i]) {
                case dvserver::ElementKind::String: elements.push_back(xmlrpc_c::value_string("NO_DATA")); break;
                case dvserver::ElementKind::Array:
                    elements.push_back(xmlrpc_c::value_array(std::vector<xmlrpc_c::value>{}));
                    break;
                case dvserver::ElementKind::Int:
                    elements.push_back(xmlrpc_c::value_int(ints.count(i) ? ints.at(i) : 0));
                    break;
            }
        }
        return xmlrpc_c::value_array(elements);
    };
    const Uint64 start = clock->GetTicks();
    int turns = 0;
    for (; clock->GetTicks() - start < 70000; ++turns) {
        sim->setReply("GetGameState", reply(100 + turns % 2));
        const std::size_t polls = Calls("GetGameState").size();
        ASSERT_TRUE(sim->waitForCalls("GetGameState", polls + 1, velk_test::Scaled(2s)));
    }
    EXPECT_GT(turns, 2 * velk_sdl2::TLineBudget::TLimits{}.LinesPerWindow);
    const int perWindow = velk_sdl2::TLineBudget::TLimits{}.LinesPerWindow;
    for (int field : fields) {
        const std::string name = dvserver::kGameStateNames[field];
        SCOPED_TRACE(name);
        EXPECT_TRUE(WaitUntil([&] { return app->LogCount("dvclient: bad game status (" + name + "): ") == 1; }, 2s));
        EXPECT_GE(app->LogCount(": " + name + " = "), perWindow);
        EXPECT_LE(app->LogCount(": " + name + " = "), 2 * perWindow);
    }
    EXPECT_TRUE(IsServerCommunicationOK(h()));
}

TEST_F(LinkTest, DestroyAgainstAHangingPeerReturnsPromptly) {
    Start(1, true);
    sim->setMode("*", *FaultMode::Parse("HANG"));
    Connect();
    // Seen by the simulator: the client thread is inside the hung request.
    ASSERT_TRUE(sim->waitForCalls("GetGameState", 1, velk_test::Scaled(4s)));
    const auto start = std::chrono::steady_clock::now();
    connection.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, velk_test::Scaled(1500ms));
}

TEST_F(LinkTest, GuardThreadWatchesAndStopsPromptly) {
    Start(1, true);
    ThInst guarded = Init("127.0.0.1", port, true);
    ASSERT_NE(guarded, nullptr);
    // Past the guard's first check, 3 s after Init.
    ASSERT_TRUE(sim->waitForCalls("GetGameState", 6, velk_test::Scaled(5s)));
    const auto start = std::chrono::steady_clock::now();
    Destroy(guarded);
    EXPECT_LT(std::chrono::steady_clock::now() - start, velk_test::Scaled(1500ms));
    // A client thread that keeps turning is never reported as stalled.
    EXPECT_EQ(app->LogCount("SA Thread stalled"), 0);
}

TEST_F(LinkTest, NoPollingMeansNoRequestsAndNoLinkLoss) {
    Start(5, true);
    Connect();
    SetGamePollTime(h(), 0);
    SetCylinderPollTime(h(), 0);
    const Uint64 since = clock->GetTicks();
    ASSERT_TRUE(WaitUntil([&] { return clock->GetTicks() - since > 9000; }, 4s));
    EXPECT_TRUE(sim->calls().empty());
    EXPECT_EQ(GamePhase(h()), 72);
    EXPECT_EQ(app->LogCount("dvclient main Timeout occoured"), 0);
}
