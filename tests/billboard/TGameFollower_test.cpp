// The rules the layouts share, as tables of wheel states fed tick by tick
// through a fake wheel, or through the wheel link from the in-process
// simulator, with fake reads: no screen, no database.

#include "billboard/TGameFollower.h"

#include "WheelSim.h"
#include "tests/billboard/WheelSequences.h"
#include "tests/billboard/WheelSessions.h"
#include "common/TDBManager.h"
#include "dvserver/RPC_Status.h"
#include "tests/dvclient/WheelLinkSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestApplication.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct Step {
    int phase, number;
    uint64_t game;
    // Expected: A appeared, N new (and read), O opened, C closed, E error
    // screen, R restart phase, I logged as ignored.
    const char* events;
};

class Follower {
public:
    explicit Follower(TGameFollower::TOptions options, TGameFollower::TRunAway runAway = {}) {
        options.Read.HistoryCount = 30;
        mFollower = std::make_unique<TGameFollower>(
            options, [this] { return mWheel; },
            [this](const TGameFollower::TReadRequest& request) {
                ++reads;
                lastRequest = request;
                if (duringRead) duringRead();
                TGameFollower::TReading reading;
                reading.ok = !readsFail;
                reading.WinNums = {reads};  // which read it was
                return reading;
            },
            [this](int levels) -> std::optional<TGameFollower::TJackpotLevels> {
                ++winReads;
                if (winReadsFail) return std::nullopt;
                TGameFollower::TJackpotLevels read;
                for (int level = 1; level <= levels; ++level) read.push_back({true, level * 1000, levelStatus});
                return std::optional(read);
            },
            [this](const std::string& line) { logged.push_back(line); }, std::move(runAway));
        mWheel.ID = "WHEEL_1";
    }
    TGameFollower::TTick Tick(int phase, int number, uint64_t game) {
        mWheel.Game.GamePhase = static_cast<int16_t>(phase);
        mWheel.Game.WinNumber = static_cast<int16_t>(number);
        mWheel.Game.GameID = game;
        return mFollower->Tick();
    }
    // Runs the steps; each one's events as letters.
    void Expect(const std::vector<Step>& steps) {
        int index = 0;
        for (const Step& s : steps) {
            const int readsBefore = reads;
            const size_t loggedBefore = logged.size();
            const TGameFollower::TTick t = Tick(s.phase, s.number, s.game);
            std::string seen;
            if (t.ResultAppeared) seen += 'A';
            if (t.NewResult) seen += 'N';
            if (t.BetsOpened) seen += 'O';
            if (t.BetsClosed) seen += 'C';
            if (t.ErrorScreen) seen += 'E';
            if (t.RestartPhase) seen += 'R';
            if (logged.size() > loggedBefore) seen += 'I';
            EXPECT_EQ(seen, s.events) << "step " << index << ": phase " << s.phase << " number " << s.number;
            // A new result is read once, and only a new one.
            EXPECT_EQ(reads - readsBefore, t.NewResult ? 1 : 0) << "step " << index;
            EXPECT_EQ(t.Reading.has_value(), t.NewResult) << "step " << index;
            if (t.ResultAppeared) {
                EXPECT_EQ(t.Number, s.number) << "step " << index;
            }
            ++index;
        }
    }
    TGameFollower& get() { return *mFollower; }
    // Reads the wheel through a connection of the wheel link from now on.
    void FollowLink(dvclientdrv::ThInst link) {
        mFollower->TEST_SetSource([link] {
            TGameFollower::TWheel wheel;
            wheel.ID = "WHEEL_1";
            dvclientdrv::GameSnapshot(link, wheel.Game);
            return wheel;
        });
    }

    TGameFollower::TWheel mWheel;
    int reads = 0, winReads = 0;
    bool readsFail = false;  // every read fails (the database away)
    std::function<void()> duringRead;  // what happens while a result read holds the tick
    bool winReadsFail = false;  // ... every read of the jackpot levels
    std::string levelStatus = "WIN";  // what every level reads in the database
    TGameFollower::TReadRequest lastRequest;
    std::vector<std::string> logged;

private:
    std::unique_ptr<TGameFollower> mFollower;
};

TGameFollower::TOptions Window(int first, int last, bool doubleZero = false) {
    TGameFollower::TOptions o;
    o.ResultPhaseFirst = first;
    o.ResultPhaseLast = last;
    o.DoubleZero = doubleZero;
    return o;
}

TEST(TGameFollower, AGameOfTheWindowedEditions) {
    Follower f(Window(31, 40));
    f.Expect({
        {20, -1, 7, ""},
        {21, -1, 7, "O"},
        {22, -1, 7, ""},
        {30, -1, 7, "C"},
        {31, 17, 7, "AN"},  // the result
        {31, 17, 7, ""},    // the same, still standing
        {40, 17, 7, ""},
        {20, -1, 8, ""},
        {21, -1, 8, "O"},
        {30, -1, 8, "C"},
        {31, 17, 8, "AN"},  // the same number in the next game is new
    });
    EXPECT_EQ(f.lastRequest.WheelID, "WHEEL_1");
    EXPECT_EQ(f.lastRequest.HistoryCount, 30);
}

// The editions' result windows: TOLVEX's, QVR's (to 41), VRESK2's (any phase).
const std::pair<int, int> kWindows[] = {{31, 40}, {31, 41}, {1, 0}};

// The rule's table (the follower's header) row by row, each row at its
// ends and in its middle, from the status field's lowest value to its
// highest, in each edition's window: game 7 has closed its bets when the
// wheel reports 12 in the phase. What the screen is; whether 12 is shown
// (S), held (H) or logged as a phase no wheel reports (L); whether the game
// then showing 12 in its result phases gives it as new; and whether the
// phase, entered again, starts the game anew (12 again is then new).
TEST(TGameFollower, EveryPhaseCodeByTheTable) {
    struct Row {
        int low, high;
        char screen;             // N normal, E error screen, R restart
        char windowed, anyPhase;  // S, H or L
        bool startsGame;
    };
    const Row rows[] = {
        {-32768, -1, 'N', 'L', 'L', false}, {0, 0, 'E', 'L', 'L', false},     {1, 19, 'N', 'H', 'H', false},
        {20, 30, 'N', 'H', 'H', true},      {31, 50, 'N', 'S', 'S', false},   {51, 53, 'E', 'H', 'S', false},
        {54, 60, 'E', 'L', 'L', false},     {61, 62, 'E', 'H', 'S', false},   {63, 65, 'E', 'L', 'L', false},
        {66, 68, 'E', 'H', 'S', false},     {69, 70, 'E', 'L', 'L', false},   {71, 73, 'E', 'H', 'S', false},
        {74, 80, 'E', 'L', 'L', false},     {81, 91, 'E', 'H', 'S', false},   {92, 99, 'E', 'L', 'L', false},
        {100, 101, 'R', 'H', 'S', false},   {102, 105, 'E', 'L', 'L', false}, {106, 107, 'R', 'H', 'S', false},
        {108, 32767, 'E', 'L', 'L', false},
    };
    int previousHigh = -32769;
    for (const Row& row : rows) {
        EXPECT_EQ(row.low, previousHigh + 1) << "the rows cover every code once";
        previousHigh = row.high;
        for (int phase : std::set<int>{row.low, row.low + (row.high - row.low) / 2, row.high}) {
            for (const auto& [first, last] : kWindows) {
                const char number = first > last ? row.anyPhase : row.windowed;
                SCOPED_TRACE("phase " + std::to_string(phase) + ", window " + std::to_string(first) + "-" +
                             std::to_string(last));
                Follower f(Window(first, last));
                f.Tick(20, -1, 7);
                f.Tick(30, -1, 7);
                TGameFollower::TTick t = f.Tick(phase, 12, 7);
                const char screen = t.ErrorScreen ? 'E' : t.RestartPhase ? 'R' : t.Normal ? 'N' : '?';
                EXPECT_EQ(screen, row.screen);
                EXPECT_EQ(t.NewResult, number == 'S');
                EXPECT_EQ(t.ResultAppeared, number == 'S');
                EXPECT_EQ(f.logged.size(), number == 'L' ? 1u : 0u);
                EXPECT_EQ(f.get().IsTaken(7, 12), number == 'S');
                // The game shows 12 in its result phases: new unless shown,
                // and shown again (not new) after the error screen.
                t = f.Tick(35, 12, 7);
                EXPECT_EQ(t.NewResult, number != 'S');
                EXPECT_EQ(t.ResultAppeared, number != 'S' || row.screen == 'E');
                // The phase again without a number, then 12 again.
                f.Tick(phase, -1, 7);
                t = f.Tick(35, 12, 7);
                EXPECT_TRUE(t.ResultAppeared);
                EXPECT_EQ(t.NewResult, row.startsGame);
            }
        }
    }
    EXPECT_EQ(previousHigh, 32767);
}

// An any-phase edition shows a number first reported in an error phase at
// once, but not the number the game carried through its bets (the last
// game's, standing): that one is held until the game's result phases.
TEST(TGameFollower, AnErrorKeepsTheNumberAGameCarriedThroughItsBets) {
    Follower any(Window(1, 0));
    any.Expect({
        {35, 17, 6, "AN"},
        {20, 17, 7, ""},    // the next game with 6's number still standing
        {61, 17, 7, "E"},   // "Cannot find ball": 17 is still 6's
        {30, 17, 7, "C"},
        {67, 17, 7, "E"},   // "Same number fell too many times!": 7 drew 17, or not yet
        {35, 17, 7, "AN"},  // its result: 17 again
        {20, -1, 8, ""},
        {62, 4, 8, "ANE"},  // a number of its own in an error: at once
        {35, 4, 8, "A"},    // the same result after the error screen
    });
    Follower windowed(Window(31, 40));
    windowed.Expect({{35, 17, 6, "AN"}, {20, 17, 7, ""}, {61, 17, 7, "E"}, {35, 17, 7, "AN"},
                     {20, -1, 8, ""}, {62, 4, 8, "E"}, {35, 4, 8, "AN"}});
}

// A controller that counts again from 1 while the link is down, its new
// game 1 drawing what the old game 1 did: the result is new, and the old
// count's results are no later game's. A stale answerer known as such is
// not a new count after the error screen.
TEST(TGameFollower, ACountStartedAgainWhileTheLinkWasDown) {
    Follower f(Window(31, 40));
    f.Expect({
        {20, -1, 1, ""}, {35, 17, 1, "AN"}, {20, -1, 2, ""}, {35, 9, 2, "AN"}, {20, -1, 3, ""}, {35, 4, 3, "AN"},
        {71, 4, 3, "E"},     // the link lost; the controller starts again meanwhile
        {35, 17, 1, "ANI"},  // back in the new count's game 1: 17 again (a line says so)
        {40, 17, 1, ""},
        {41, 4, 3, "AN"},    // a late result of the new game 3 with the old 3's number (no bets seen)
    });
    EXPECT_EQ(std::count_if(f.logged.begin(), f.logged.end(),
                            [](const std::string& line) { return line.starts_with("Wheel game numbers started again: game 1 after game 3"); }),
              1);
    // The last result standing after a link loss is no new count.
    f.Expect({{71, 4, 3, "E"}, {41, 4, 3, "A"}});
    // A stale answerer of game 1 (met while game 5 runs) answering first
    // after the error screen: ignored whole (the error screen stands), no
    // new count, never the live game.
    f.Expect({{20, -1, 4, ""}, {35, 9, 4, "AN"}, {20, -1, 5, ""}, {35, 17, 1, ""}, {71, -1, 5, "E"},
              {35, 17, 1, "E"}, {20, -1, 5, ""}, {35, 17, 1, ""}, {35, 11, 5, "AN"}});
}

// A stale answerer repeating one old game for far more games than the
// follower remembers: never a result, and every live result comes through.
TEST(TGameFollower, AStaleAnswererIsKnownForAsLongAsItRepeats) {
    Follower f(Window(31, 40));
    f.Expect({{20, -1, 100, ""}, {35, 14, 100, "AN"}});
    const std::size_t games = 3 * TGameFollower::kTakenResults;
    int results = 0;
    for (uint64_t game = 101; game < 101 + games; ++game) {
        f.Tick(20, -1, game);
        EXPECT_TRUE(f.Tick(35, 14, 100).StaleReply) << game;
        const TGameFollower::TTick t = f.Tick(35, static_cast<int>(game % 37), game);
        EXPECT_TRUE(t.NewResult) << game;
        results += t.NewResult ? 1 : 0;
    }
    EXPECT_EQ(results, static_cast<int>(games));
}

TEST(TGameFollower, TheLastGamesNumberAndTheResultSeenAgain) {
    // The number the last game left standing into this one's bets is held:
    // this game's result, the same number, is new; a result first seen past
    // the window is one the window missed.
    for (const auto& [first, last] : kWindows) {
        Follower f(Window(first, last));
        f.Expect({{22, 5, 9, ""}, {31, 5, 9, "AN"}, {41, 5, 9, ""}, {20, -1, 10, ""}, {41, 6, 10, "AN"}});
    }

    // The link drops (the number goes) and comes back with the same game and
    // number: it appears again but is not new. A restart that read the same
    // result from the history does the same.
    Follower f(Window(31, 40));
    f.Expect({{31, 12, 3, "AN"}, {71, -1, 3, "E"}, {31, 12, 3, "A"}, {31, 12, 3, ""}});
    f.get().RememberNewest({4, 12, 30}, {1, 2, 4});
    f.Expect({{50, -1, 4, ""}, {31, 30, 4, "A"}});
    // An unknown game id never counts as handled.
    f.Expect({{71, -1, 4, "E"}, {31, 30, ~uint64_t{0}, "AN"}, {71, -1, 4, "E"}, {31, 30, ~uint64_t{0}, "AN"}});
    // Lists that do not match remember nothing.
    f.get().RememberNewest({1, 2}, {1});
    f.Expect({{71, -1, 4, "E"}, {31, 30, 4, "AN"}});
}

// Results as a wheel announces them, through the wheel link: the in-process
// simulator on loopback, polled by a real connection; the followers of the
// three editions' result windows tick once on each reply the link holds.
// Every sequence of the shared table gives its results once, in every
// window, and says a count started again only where one did.
TEST(TGameFollowerThroughTheLink, EveryAnnouncedResultIsTakenOnce) {
    TestApp app;
    wheelsim::SimOptions options;
    options.autoRun = false;
    wheelsim::WheelSim sim(options);
    ASSERT_GT(sim.start(0), 0);
    dvclientdrv::TLinkTimings timings;
    timings.InitPeriodMs = 20;
    timings.PollPeriodMs = 3;
    wheel_test::Connection link("127.0.0.1", sim.port(), timings);
    ASSERT_NE(link.handle, nullptr);
    dvclientdrv::SetGamePollTime(link.handle, 3);

    for (const wheel_sequences::Sequence& sequence : wheel_sequences::Sequences()) {
        SCOPED_TRACE(sequence.what);
        struct Edition {
            std::unique_ptr<Follower> follower;
            std::vector<int> taken;
            int livePhase = 0;  // of the last reply not stale
        };
        std::vector<Edition> windows;
        for (const auto& [first, last] : kWindows) {
            windows.push_back({std::make_unique<Follower>(Window(first, last)), {}});
            windows.back().follower->FollowLink(link.handle);
        }
        int index = 0;
        for (const wheel_sequences::Reply& reply : sequence.replies) {
            SCOPED_TRACE("reply " + std::to_string(index++) + ": game " + std::to_string(reply.game) + ", phase " +
                         std::to_string(reply.phase) + ", number " + std::to_string(reply.number));
            ASSERT_TRUE(wheel_sequences::Play(sim, link.handle, reply));
            for (Edition& w : windows) {
                const int reads = w.follower->reads;
                const TGameFollower::TTick t = w.follower->get().Tick();
                EXPECT_EQ(w.follower->reads - reads, t.NewResult ? 1 : 0);
                if (t.NewResult) w.taken.push_back(t.Number);
                // A stale reply changes no phase: the live game's stands.
                if (t.StaleReply) {
                    EXPECT_FALSE(t.ResultAppeared);
                    EXPECT_EQ(t.Phase, w.livePhase);
                }
                w.livePhase = t.Phase;
            }
        }
        for (Edition& w : windows) {
            EXPECT_EQ(w.taken, sequence.shown);
            const auto restarts =
                std::count_if(w.follower->logged.begin(), w.follower->logged.end(), [](const std::string& line) {
                    return line.rfind("Wheel game numbers started again: ", 0) == 0;
                });
            EXPECT_EQ(restarts, sequence.restartLines);
        }
    }
    sim.stop();
}

// Sessions made from the phase table, a few thousand games for each
// edition's window: every result the wheel drew and reported is shown once,
// in order, when its game shows it at the latest (an any-phase edition
// shows a number first reported in an error phase at once).
TEST(TGameFollower, EveryDrawnResultOfGeneratedSessionsIsShownOnce) {
    wheel_sessions::Options options;
    options.games = 800;
    options.restartPhases = true;
    std::size_t drawn = 0;
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        const wheel_sessions::Session session = wheel_sessions::Make(seed, options);
        drawn += session.drawn.size();
        for (const auto& [first, last] : kWindows) {
            const wheel_sessions::Followed f = wheel_sessions::FollowSession(session, Window(first, last));
            if (!f.order.empty()) ADD_FAILURE() << "window " << first << "-" << last << ": " << f.order;
            if (!f.pairs.empty()) ADD_FAILURE() << "window " << first << "-" << last << ", by pair: " << f.pairs;
        }
    }
    EXPECT_GT(drawn, 3000u);
}

// The transition table (the follower's header) row by row: for every last
// reply, game, phase class and pair the follower can meet, a follower is
// brought into that state by replies of its own, then given the reply; the
// decision is the header's, and the tick does what the decision says (the
// result appears and is new or not, the live game, a stale reply ignored
// whole and kept as a stale answerer's, what a game forgets, the count line),
// in a windowed and the any-phase edition.
TEST(TGameFollower, EveryTransitionByTheTable) {
    using L = TGameFollower::TLast;
    using G = TGameFollower::TGameIs;
    using P = TGameFollower::TPhaseIs;
    using D = TGameFollower::TDecision;
    enum class Pair { NeverSeen, Taken, TakenStale, Forgotten };
    const uint64_t unknown = ~uint64_t{0};

    // The header's table: the first row that matches decides.
    struct Row {
        std::set<P> phases;
        std::set<L> lasts;
        std::set<G> games;
        std::set<Pair> pairs;
        D decision;
    };
    const std::set<L> anyLast{L::Live, L::Another, L::ErrorScreen, L::None}, live{L::Live, L::Another},
        afterError{L::ErrorScreen, L::None};
    const std::set<G> anyGame{G::Same, G::Newer, G::Older, G::LastResults, G::Unknown};
    const std::set<Pair> anyPair{Pair::NeverSeen, Pair::Taken, Pair::TakenStale, Pair::Forgotten},
        notTaken{Pair::NeverSeen, Pair::Forgotten};
    const std::vector<Row> table = {
        {{P::Start}, anyLast, anyGame, anyPair, D::Held},
        {{P::Bets}, anyLast, {G::Same, G::Newer, G::Unknown}, anyPair, D::ReRun},
        {{P::Bets}, anyLast, {G::Older, G::LastResults}, anyPair, D::CountAgain},
        {{P::Result}, anyLast, anyGame, {Pair::TakenStale}, D::Stale},
        {{P::Result}, live, {G::Same}, notTaken, D::New},
        {{P::Result}, live, {G::Same}, {Pair::Taken}, D::SameAgain},
        {{P::Result}, live, {G::Newer, G::Unknown}, notTaken, D::New},
        {{P::Result}, live, {G::Newer}, {Pair::Taken}, D::Stale},
        {{P::Result}, live, {G::Older, G::LastResults}, anyPair, D::Stale},
        {{P::Result}, afterError, {G::Same, G::Newer, G::LastResults, G::Unknown}, notTaken, D::New},
        {{P::Result}, afterError, {G::Same, G::Newer, G::LastResults}, {Pair::Taken}, D::SameAgain},
        {{P::Result}, afterError, {G::Older}, anyPair, D::CountAgain},
        {{P::Error, P::Restart}, anyLast, {G::Same, G::Newer}, notTaken, D::New},
        {{P::Error, P::Restart}, anyLast, {G::Same}, {Pair::Taken}, D::SameAgain},
        {{P::Error, P::Restart}, anyLast, anyGame, anyPair, D::Held},
    };
    auto expected = [&](L last, G game, P phase, Pair pair) {
        for (const Row& r : table)
            if (r.phases.count(phase) && r.lasts.count(last) && r.games.count(game) && r.pairs.count(pair))
                return r.decision;
        ADD_FAILURE() << "no row";
        return D::Held;
    };

    // How a follower comes to a state. The live game is 20; before it: game
    // 10 gave 7; 11 gave 9, ran again and gave 4; a stale answerer repeated
    // 12's 5 while 13 ran; 19 gave 22, ran again and gave 2 (the last
    // result's game while 20 is in its bets).
    using R = wheel_sequences::Reply;
    const std::vector<R> before = {{10, 20, -1}, {10, 35, 7}, {11, 20, -1}, {11, 35, 9}, {11, 60, -1}, {11, 20, -1},
                                   {11, 35, 4},  {12, 20, -1}, {12, 35, 5}, {13, 20, -1}, {12, 35, 5}, {19, 20, -1},
                                   {19, 35, 22}, {19, 60, -1}, {19, 20, -1}, {19, 35, 2},  {19, 40, 2}};
    auto with = [&](std::vector<R> more) { return wheel_sequences::Join({before, more}); };
    const std::vector<R> inBets = with({{20, 20, -1}, {20, 30, -1}});
    const std::vector<R> standing = with({{20, 20, -1}, {20, 35, 6}, {20, 40, 6}});
    const std::vector<R> runAgain = with({{20, 20, -1}, {20, 35, 6}, {20, 40, 6}, {20, 60, -1}, {20, 20, -1},
                                          {20, 30, -1}});
    // 20 live again by a count started again across the error screen, its
    // 6 known as a stale answerer's.
    const std::vector<R> staleOfLive = with({{25, 20, -1}, {25, 35, 1}, {20, 35, 6}, {25, 71, -1}, {20, 35, 8},
                                             {20, 40, 8}});
    // A count started again at 20 after 40 gave 12 (then repeated by a
    // stale answerer) and 41 gave 15.
    const std::vector<R> newCount = with({{40, 20, -1}, {40, 35, 12}, {41, 20, -1}, {40, 35, 12}, {41, 35, 15},
                                          {20, 20, -1}, {20, 30, -1}});
    // A game of unknown id in its bets: no live game, every game newer.
    const std::vector<R> noOrder = with({{20, 20, -1}, {20, 35, 6}, {unknown, 20, -1}, {unknown, 30, -1}});
    const std::vector<R> lastRepeated = wheel_sequences::Join({inBets, {{19, 35, 22}, {20, 30, -1}}});
    struct State {
        const std::vector<R>* replies;  // null: reached at the first reply only (with what was read at load)
        uint64_t game;
        int number;
    };
    // Per game class (same, newer, older, the last result's, unknown), per
    // pair (never seen, taken, taken as stale, forgotten); none: no
    // follower meets it (an unknown game is never taken).
    const std::optional<State> states[5][4] = {
        {State{&inBets, 20, 33}, State{&standing, 20, 6}, State{&staleOfLive, 20, 6}, State{&runAgain, 20, 6}},
        {State{&inBets, 30, 33}, State{&noOrder, 20, 6}, State{&newCount, 40, 12}, State{&newCount, 41, 15}},
        {State{&inBets, 10, 33}, State{&inBets, 10, 7}, State{&inBets, 12, 5}, State{&inBets, 11, 9}},
        {State{&inBets, 19, 33}, State{&inBets, 19, 2}, State{&lastRepeated, 19, 22}, State{&inBets, 19, 22}},
        {State{&inBets, unknown, 33}, std::nullopt, std::nullopt, std::nullopt},
    };
    auto stateOf = [&](G game, Pair pair) { return states[static_cast<int>(game)][static_cast<int>(pair)]; };
    // At the first reply only what was read at load is known: game 20 gave 6.
    auto firstReplyOf = [&](G game, Pair pair) -> std::optional<State> {
        if (pair == Pair::Taken && game == G::Same) return State{nullptr, 20, 6};
        if (pair != Pair::NeverSeen || game == G::LastResults) return std::nullopt;
        const uint64_t ids[] = {20, 30, 10, 19, unknown};
        return State{nullptr, ids[static_cast<int>(game)], 33};
    };
    const std::pair<P, int> phases[] = {{P::Start, 5}, {P::Bets, 20}, {P::Result, 35}, {P::Error, 81}, {P::Restart, 100}};

    int rows = 0;
    for (const auto& [first, lastPhase] : {std::pair{31, 40}, std::pair{1, 0}})
        for (L last : anyLast)
            for (G game : anyGame)
                for (Pair pair : anyPair)
                    for (const auto& [phaseIs, phase] : phases) {
                        const std::optional<State> state = last == L::None ? firstReplyOf(game, pair) : stateOf(game, pair);
                        if (!state) continue;  // no follower meets it
                        static const char* const lastNames[] = {"live game's", "another game's", "error screen",
                                                                "none"};
                        static const char* const gameNames[] = {"same", "newer", "older", "the last result's",
                                                                "unknown"};
                        static const char* const pairNames[] = {"never seen", "taken", "taken as stale", "forgotten"};
                        SCOPED_TRACE("window " + std::to_string(first) + "-" + std::to_string(lastPhase) +
                                     ", last reply " + lastNames[static_cast<int>(last)] + ", game " +
                                     gameNames[static_cast<int>(game)] + ", pair " +
                                     pairNames[static_cast<int>(pair)] + ", phase " + std::to_string(phase));
                        Follower f(Window(first, lastPhase));
                        R previous{0, 0, -1};
                        if (state->replies) {
                            for (const R& r : *state->replies) f.Tick(r.phase, r.number, r.game);
                            const uint64_t liveGame = f.get().TEST_LiveGame();
                            previous = last == L::Live      ? state->replies->back()
                                       : last == L::Another ? R{99, 5, -1}
                                                            : R{liveGame, 71, -1};
                            f.Tick(previous.phase, previous.number, previous.game);
                        } else {
                            f.get().RememberNewest({6}, {20});
                        }
                        const uint64_t liveBefore = f.get().TEST_LiveGame();
                        const bool takenBefore = f.get().IsTaken(state->game, state->number);
                        const std::size_t linesBefore = f.logged.size();

                        const D decision = expected(last, game, phaseIs, pair);
                        const auto pairIs = pair == Pair::Taken        ? TGameFollower::TPairIs::Taken
                                            : pair == Pair::TakenStale ? TGameFollower::TPairIs::TakenStale
                                                                       : TGameFollower::TPairIs::NotTaken;
                        EXPECT_EQ(static_cast<int>(TGameFollower::Transition(last, game, phaseIs, pairIs)),
                                  static_cast<int>(decision));
                        const TGameFollower::TTick t = f.Tick(phase, state->number, state->game);
                        ++rows;

                        // What the decision does.
                        const bool shown = (phaseIs == P::Result || ((phaseIs == P::Error || phaseIs == P::Restart) &&
                                                                     first > lastPhase)) &&
                                           (decision == D::New || decision == D::SameAgain || decision == D::CountAgain);
                        const bool stood = previous.phase >= 31 && previous.phase <= 50 && previous.game == state->game &&
                                           previous.number == state->number;
                        EXPECT_EQ(t.ResultAppeared, shown && !stood);
                        EXPECT_EQ(t.NewResult, shown && !stood && decision != D::SameAgain);
                        EXPECT_EQ(t.StaleReply, decision == D::Stale);
                        const bool moves = decision != D::Held && decision != D::Stale;
                        EXPECT_EQ(f.get().TEST_LiveGame(), moves ? state->game : liveBefore);
                        EXPECT_EQ(f.logged.size() - linesBefore, decision == D::CountAgain ? 1u : 0u);
                        if (decision == D::Stale) {
                            EXPECT_EQ(t.Phase, previous.phase);
                            EXPECT_TRUE(f.get().IsTaken(state->game, state->number));
                        } else {
                            EXPECT_EQ(t.Phase, phase);
                        }
                        // A game entering its bets forgets what it drew.
                        if (phaseIs == P::Bets) {
                            EXPECT_FALSE(f.get().IsTaken(state->game, state->number));
                        }
                        if (decision == D::Held) {
                            EXPECT_EQ(f.get().IsTaken(state->game, state->number), takenBefore);
                        }
                    }
    // Every class but the few no follower meets (at the first reply only
    // what was read at load is known; an unknown game is never taken).
    EXPECT_EQ(rows, 2 * 5 * (3 * (4 * 4 + 1) + 5));
}

// The pair of flapping games tick by tick: the stale result neither appears
// nor opens the bets again, and the live game's phases go on.
TEST(TGameFollower, AStaleReplyIsIgnoredWhole) {
    Follower f(Window(31, 40));
    f.Expect({
        {31, 14, 401, "AN"},
        {20, -1, 402, ""},
        {31, 14, 401, ""},
        {21, -1, 402, "O"},
        {31, 14, 401, ""},  // still bets open: not opened again
        {21, -1, 402, ""},
        {30, -1, 402, "C"},
        {31, 14, 401, ""},
        {31, 33, 402, "AN"},
        {31, 14, 401, ""},
        {31, 7, 403, "AN"},  // the next game's result right after a stale reply
        {61, 14, 401, "E"},  // an error is an error, whatever game it names
    });
}

// A link loss leaves no live phase to keep: the game that answers after it
// is the wheel's state, even an older one with its result taken.
TEST(TGameFollower, AfterTheErrorScreenTheGameThatAnswersIsLive) {
    Follower f(Window(31, 40));
    f.Expect({
        {31, 14, 401, "AN"},
        {21, -1, 402, "O"},
        {0, -1, 402, "E"},  // the link lost
        {31, 14, 401, "A"},  // its standing result again, not new, and no error screen
        {31, 14, 401, ""},
        {21, -1, 403, "O"},
        {31, 14, 401, ""},  // stale again once a live game runs
    });
}

// Results the wheel cannot show, under ever new game numbers and under two
// in turn, for ten minutes of the clock at a tick every 20 ms: each reason
// writes at most a few lines a minute and then one line with the count of
// the rest; every ignored result is written or counted once; the memory of
// ignored results stays flat.
TEST(TGameFollower, IgnoredResultLinesAndMemoryAreBoundedWhateverTheWheelSends) {
    FakeClock clock;
    const velk_sdl2::TLineBudget::TLimits limits;
    Follower f(Window(31, 40));
    const Uint64 start = clock.GetTicks();
    std::set<std::tuple<uint64_t, int, int>> ignored;  // what the wheel showed that cannot be taken
    std::size_t remembered = 0;
    for (int tick = 0; clock.GetTicks() - start < 10 * limits.WindowMs; ++tick, clock.Advance(20)) {
        // A new reply every 250 ms: its game number new for the first five
        // minutes, then one of two in turn; a pocket the wheel lacks, or a
        // phase nobody knows.
        const int reply = static_cast<int>((clock.GetTicks() - start) / 250);
        const bool fiveMinutesIn = clock.GetTicks() - start >= 5 * limits.WindowMs;
        const uint64_t game = fiveMinutesIn ? 100 + reply % 2 : 1000 + reply;
        const bool badPocket = reply % 3 != 0;
        const int phase = badPocket ? 31 : 250, number = badPocket ? 40 : 5;
        f.Tick(phase, number, game);
        ignored.emplace(game, number, phase);
        remembered = std::max(remembered, f.get().TEST_Remembered());
    }
    clock.Advance(limits.WindowMs);
    f.Tick(20, -1, 1);
    // The ignored results and the kinds of line: the two reasons, and the
    // count started again that the two games in turn say across the
    // unknown phases (the lower one answering after the error screen).
    EXPECT_LE(remembered, TGameFollower::kIgnoredResults + 3);

    int accounted = 0;
    for (const std::string why : {"no such pocket", "unknown phase"}) {
        SCOPED_TRACE(why);
        const std::string kind = "Wheel result ignored (" + why + "): ";
        int lines = 0, countLines = 0;
        for (const std::string& line : f.logged) {
            if (line.rfind(kind + "number ", 0) == 0) {
                ++lines;
            } else if (line.rfind(kind, 0) == 0) {
                ++countLines;
                accounted += std::stoi(line.substr(kind.size()));
                EXPECT_NE(line.find(" more lines left out in the last "), std::string::npos) << line;
            }
        }
        // Five minutes of new games fill five windows; two games in turn add
        // a line for each of their few results.
        EXPECT_GE(lines, 5 * limits.LinesPerWindow);
        EXPECT_LE(lines, 5 * limits.LinesPerWindow + 4);
        EXPECT_LE(countLines, 10);
        accounted += lines;
    }
    // Two games in turn are two results, logged or counted once each.
    EXPECT_EQ(accounted, static_cast<int>(ignored.size()));
}

TEST(TGameFollower, TheNewestResultReadAtLoadIsHandled) {
    Follower f(Window(31, 40));
    const uint64_t unknown = ~uint64_t{0};
    EXPECT_FALSE(f.get().IsTaken(7, 17));  // nothing handled yet
    f.get().RememberNewest({3, 17}, {6, 7});   // oldest first: game 7 gave 17
    struct Case {
        uint64_t game;
        int number;
        bool repeated;
    };
    for (const Case& c : {Case{7, 17, true}, {7, 18, false}, {8, 17, false}, {unknown, 17, false}})
        EXPECT_EQ(f.get().IsTaken(c.game, c.number), c.repeated) << c.game << "/" << c.number;
    // Lists that are empty, unequal or without a game id remember nothing.
    for (auto lists : {std::pair<std::vector<int>, std::vector<int>>{{}, {}}, {{17}, {}}, {{17}, {-1}}}) {
        f.get().RememberNewest({17}, {7});
        f.get().RememberNewest(lists.first, lists.second);
        EXPECT_FALSE(f.get().IsTaken(7, 17));
    }
}

TEST(TGameFollower, ErrorAndRestartPhases) {
    Follower f(Window(31, 40));
    f.Expect({
        {0, -1, 1, "E"},     // nothing reported as a phase
        {51, -1, 1, "E"},
        {72, -1, 1, "E"},    // no report yet
        {50, -1, 1, ""},     // the last phase of a game
        {100, -1, 1, "R"},
        {101, -1, 1, "R"},
        {106, -1, 1, "R"},
        {107, -1, 1, "R"},
        {102, -1, 1, "E"},
        {-1, -1, 1, ""},     // no wheel followed reads as -1: nothing shown
    });
}

// What a wheel cannot show is ignored and logged once, whatever the window.
TEST(TGameFollower, OnlyNumbersTheWheelCanShowInPhasesItKnows) {
    Follower single(Window(31, 40));
    single.Expect({
        {50, 4, 0, "AN"},   // the last phase of a game is one it knows
        {20, -1, 1, ""},
        {31, 37, 1, "I"},   // 00 on a single-zero wheel
        {31, 37, 1, ""},    // logged once
        {31, 36, 1, "AN"},  // corrected within the game: taken
        {20, -1, 2, ""},
        {31, 40, 2, "I"},
        {31, -5, 2, "I"},
        {31, 0, 2, "AN"},
    });
    Follower doubleZero(Window(31, 40, true));
    doubleZero.Expect({{31, 37, 1, "AN"}, {20, -1, 2, ""}, {31, 38, 2, "I"}});
    Follower anyPhase(Window(1, 0));
    anyPhase.Expect({{55, 7, 1, "EI"}, {55, 7, 1, "E"}, {250, 7, 1, "EI"}, {-3, 7, 1, "I"}, {23, 7, 1, ""}, {31, 7, 1, "AN"}});
    ASSERT_FALSE(anyPhase.logged.empty());
    EXPECT_NE(anyPhase.logged[0].find("number 7 in phase 55"), std::string::npos) << anyPhase.logged[0];

    // The link hands on only values the status fields hold, unchanged: the
    // line names them as the wheel sent them, up to both ends of that range.
    Follower edges(Window(31, 40));
    uint64_t game = 10;
    for (const auto& [phase, number, named] :
         {std::tuple{31, 32767, "number 32767 in phase 31"}, {31, -32768, "number -32768 in phase 31"},
          {32767, 5, "number 5 in phase 32767"}, {-32768, 5, "number 5 in phase -32768"}}) {
        const size_t before = edges.logged.size();
        edges.Tick(phase, number, ++game);
        ASSERT_EQ(edges.logged.size(), before + 1) << named;
        EXPECT_NE(edges.logged.back().find(named), std::string::npos) << edges.logged.back();
    }
}

// A win's amount is read away from the tick while the win stands, one read
// at a time: a read that fails, is dropped unrun or finds the won level no
// longer reading "WIN" (reset: the next game's pot) is asked again after a
// pause; one that runs past its bound is counted late and taken when it
// comes while the win stands; a win that ends before its amount came says so
// in one line.
TEST(TGameFollower, AJackpotWinsAmountIsReadAwayUntilItComes) {
    FakeClock clock;
    std::vector<std::function<void()>> queued;  // the database thread's work, run or dropped when a step says
    TGameFollower::TOptions options = Window(31, 40);
    options.JackpotLevels = 2;
    Follower f(options, [&queued](std::function<void()> work, bool first) {
        EXPECT_TRUE(first);  // ahead of the reads that can wait
        queued.push_back(std::move(work));
        return true;
    });
    constexpr Uint32 kLate = TDBManager::kDisplayWaitMs + 1;
    constexpr Uint32 kPause = TGameFollower::kWinReadPauseMs;
    constexpr std::optional<int64_t> kNone;
    enum Worker { kWait, kRun, kDrop };  // what the database thread does with what is queued
    struct WinStep {
        const char *gold, *silver;  // the levels' statuses the wheel reports
        const char* stored;         // ... and the database holds
        bool fail;                  // the reads fail
        Uint32 advanceMs;           // the clock moves on, then
        Worker worker;              // ... the database thread runs or drops what is queued, then the tick
        int level;
        bool started, ended;
        std::optional<int64_t> cents;
        int reads;   // reads run so far
        int failed;  // reads of the standing win that failed, came late or found no win
        bool line;   // the win ended unread
    };
    const WinStep steps[] = {
        {"RUNNING", "RUNNING", "WIN", false, 0, kWait, 0, false, false, kNone, 0, 0, false},
        {"RUNNING", "WIN", "WIN", false, 0, kWait, 2, true, false, kNone, 0, 0, false},  // asked, not run yet
        {"RUNNING", "WIN", "WIN", false, 0, kRun, 2, false, false, 2000, 1, 0, false},   // it came
        {"RUNNING", "WIN", "WIN", false, 0, kRun, 2, false, false, 2000, 1, 0, false},   // the same win: not again
        {"WIN", "WIN", "WIN", false, 0, kWait, 1, false, false, kNone, 1, 0, false},     // another level's: anew
        {"WIN", "WIN", "WIN", false, 0, kRun, 1, false, false, 1000, 2, 0, false},
        {"RUNNING", "RUNNING", "WIN", false, 0, kWait, 0, false, true, kNone, 2, 0, false},
        // Failed reads are asked again after the pause.
        {"WIN", "RUNNING", "WIN", true, 0, kWait, 1, true, false, kNone, 2, 0, false},
        {"WIN", "RUNNING", "WIN", true, 0, kRun, 1, false, false, kNone, 3, 1, false},  // failed
        {"WIN", "RUNNING", "WIN", true, kPause - 1, kRun, 1, false, false, kNone, 3, 1, false},  // within the pause
        {"WIN", "RUNNING", "WIN", true, 1, kRun, 1, false, false, kNone, 3, 1, false},  // asked again
        {"WIN", "RUNNING", "WIN", false, 0, kRun, 1, false, false, 1000, 4, 1, false},  // it came
        {"RUNNING", "RUNNING", "WIN", false, 0, kWait, 0, false, true, kNone, 4, 1, false},
        // A read past its bound is late, not given up: no other read is
        // asked while it runs, and what it brings is shown.
        {"WIN", "RUNNING", "WIN", false, 0, kWait, 1, true, false, kNone, 4, 0, false},
        {"WIN", "RUNNING", "WIN", false, kLate, kWait, 1, false, false, kNone, 4, 1, false},  // late
        {"WIN", "RUNNING", "WIN", false, kPause, kWait, 1, false, false, kNone, 4, 1, false},
        {"WIN", "RUNNING", "WIN", false, 0, kRun, 1, false, false, 1000, 5, 1, false},  // taken
        {"RUNNING", "RUNNING", "WIN", false, 0, kWait, 0, false, true, kNone, 5, 1, false},
        // A read dropped unrun has failed.
        {"WIN", "RUNNING", "WIN", false, 0, kWait, 1, true, false, kNone, 5, 0, false},
        {"WIN", "RUNNING", "WIN", false, 0, kDrop, 1, false, false, kNone, 5, 1, false},
        {"WIN", "RUNNING", "WIN", false, kPause, kWait, 1, false, false, kNone, 5, 1, false},  // asked again
        {"WIN", "RUNNING", "WIN", false, 0, kRun, 1, false, false, 1000, 6, 1, false},
        {"RUNNING", "RUNNING", "WIN", false, 0, kWait, 0, false, true, kNone, 6, 1, false},
        // The level reset while the wheel still reports the win: what is
        // read is the next game's pot, never shown; the win ends unread.
        {"WIN", "RUNNING", "RUNNING", false, 0, kWait, 1, true, false, kNone, 6, 0, false},
        {"WIN", "RUNNING", "RUNNING", false, 0, kRun, 1, false, false, kNone, 7, 1, false},
        {"WIN", "RUNNING", "RUNNING", false, kPause, kRun, 1, false, false, kNone, 7, 1, false},  // asked again
        {"WIN", "RUNNING", "RUNNING", false, 0, kRun, 1, false, false, kNone, 8, 2, false},
        {"RUNNING", "RUNNING", "RUNNING", false, 0, kRun, 0, false, true, kNone, 8, 2, true},  // one line
        {"RUNNING", "RUNNING", "RUNNING", false, 0, kRun, 0, false, false, kNone, 8, 2, false},
    };
    int index = 0;
    for (const WinStep& s : steps) {
        f.mWheel.Game.JackpotStatus[0] = s.gold;
        f.mWheel.Game.JackpotStatus[1] = s.silver;
        f.levelStatus = s.stored;
        f.winReadsFail = s.fail;
        clock.Advance(s.advanceMs);
        if (s.worker == kRun)
            for (std::function<void()>& work : std::exchange(queued, {})) work();
        if (s.worker == kDrop) queued.clear();
        const size_t before = f.logged.size();
        const TGameFollower::TTick t = f.Tick(40, -1, 1);
        EXPECT_EQ(t.JackpotWinLevel, s.level) << index;
        EXPECT_EQ(t.JackpotWinStarted, s.started) << index;
        EXPECT_EQ(t.JackpotWinEnded, s.ended) << index;
        EXPECT_EQ(t.JackpotWinCents, s.cents) << index;
        // Both followed levels come with the pot, from the same read.
        EXPECT_EQ(t.JackpotLevels.has_value(), s.cents.has_value()) << index;
        if (t.JackpotLevels) {
            EXPECT_EQ(t.JackpotLevels->size(), 2u) << index;
        }
        EXPECT_EQ(f.winReads, s.reads) << index;
        EXPECT_EQ(f.get().TEST_WinReadsFailed(), s.failed) << index;
        EXPECT_LE(queued.size(), 1u) << index;  // one read at a time
        ASSERT_EQ(f.logged.size(), before + (s.line ? 1 : 0)) << index;
        if (s.line) {
            EXPECT_NE(f.logged.back().find("ended before its amount could be read (2 reads failed"), std::string::npos)
                << f.logged.back();
        }
        ++index;
    }
}

// A win's amount is shown only while the win stands, so its read never
// waits behind a read that can wait: in the tick where a result and a win
// come together, the amount's read goes out (ahead of the other reads)
// before the result's read is asked, whether that read holds the tick or
// runs away from it. An amount that comes while a result's read holds the
// tick is taken by the next tick, which has looked at the wheel again: shown
// while the win stands, else the win ended unread, in one line.
TEST(TGameFollower, TheWonAmountsReadGoesAheadOfTheResultsRead) {
    for (const bool away : {false, true}) {
        SCOPED_TRACE(away ? "the result read away" : "the result read holds the tick");
        FakeClock clock;
        struct Queued {
            std::function<void()> work;
            bool first;
            int resultReadsBefore;  // result reads asked when it was queued
        };
        std::vector<Queued> queued;
        TGameFollower::TOptions options = Window(31, 40);
        options.JackpotLevels = 1;
        options.ReadAway = away;
        int resultReads = 0;
        Follower f(options, [&](std::function<void()> work, bool first) {
            queued.push_back({std::move(work), first, resultReads});
            return true;
        });
        f.duringRead = [&] { ++resultReads; };
        f.mWheel.Game.JackpotStatus[0] = "WIN";
        f.Tick(31, 17, 1);
        ASSERT_FALSE(queued.empty());
        EXPECT_TRUE(queued[0].first);
        EXPECT_EQ(queued[0].resultReadsBefore, 0);
        if (away) {
            ASSERT_EQ(queued.size(), 2u);
            EXPECT_FALSE(queued[1].first);
        } else {
            EXPECT_EQ(queued.size(), 1u);
            EXPECT_EQ(f.reads, 1);
        }
    }
    // Held by a result read asked again (the first one failed), while the
    // amount comes.
    struct Case {
        const char* after;  // the won level when the tick is over
        bool shown, line;
    };
    for (const Case c : {Case{"WIN", true, false}, Case{"RUNNING", false, true}}) {
        SCOPED_TRACE(c.after);
        FakeClock clock;
        std::vector<std::function<void()>> queued;
        TGameFollower::TOptions options = Window(31, 40);
        options.JackpotLevels = 1;
        Follower f(options, [&](std::function<void()> work, bool) {
            queued.push_back(std::move(work));
            return true;
        });
        f.readsFail = true;
        f.mWheel.Game.JackpotStatus[0] = "WIN";
        EXPECT_FALSE(f.Tick(31, 17, 1).JackpotWinCents);
        clock.Advance(TGameFollower::kReadRetryFirstMs);
        f.duringRead = [&] {
            for (std::function<void()>& work : std::exchange(queued, {})) work();
            f.mWheel.Game.JackpotStatus[0] = c.after;
        };
        EXPECT_FALSE(f.Tick(32, 17, 1).JackpotWinCents);  // it looked before it was held
        const TGameFollower::TTick next = f.Tick(33, 17, 1);
        EXPECT_EQ(next.JackpotWinCents.has_value(), c.shown);
        ASSERT_EQ(f.logged.size(), c.line ? 1u : 0u);
        if (c.line) {
            EXPECT_NE(f.logged[0].find("ended before its amount could be read"), std::string::npos) << f.logged[0];
        }
    }
}

// With WinEndMs a win stands through ticks whose won level does not read
// "WIN" until it has read none for that long: one reply without it (a glitch
// of the link or the wheel) is no end, and no new win; its amount stays.
TEST(TGameFollower, AWinStandsThroughAReplyWithoutIt) {
    FakeClock clock;
    std::vector<std::function<void()>> queued;
    TGameFollower::TOptions options = Window(31, 40);
    options.JackpotLevels = 1;
    options.WinEndMs = 1000;
    Follower f(options, [&](std::function<void()> work, bool) {
        queued.push_back(std::move(work));
        return true;
    });
    struct WinStep {
        const char* gold;
        Uint32 advanceMs;  // the clock moves on before the tick
        int level;
        bool started, ended, shown;
    };
    const WinStep steps[] = {
        {"WIN", 0, 1, true, false, false},
        {"WIN", 200, 1, false, false, true},       // the amount came
        {"ACTIVE", 200, 1, false, false, true},    // one reply without the win
        {"WIN", 200, 1, false, false, true},       // ... and it is back: the same win
        {"ACTIVE", 200, 1, false, false, true},    // the win over: standing ...
        {"", 999, 1, false, false, true},          // ... until it read none for WinEndMs
        {"ACTIVE", 1, 0, false, true, false},
        {"ACTIVE", 5000, 0, false, false, false},
        {"WIN", 0, 1, true, false, false},         // a new win
    };
    int index = 0;
    for (const WinStep& s : steps) {
        f.mWheel.Game.JackpotStatus[0] = s.gold;
        clock.Advance(s.advanceMs);
        const TGameFollower::TTick t = f.Tick(40, -1, 1);
        for (std::function<void()>& work : std::exchange(queued, {})) work();
        EXPECT_EQ(t.JackpotWinLevel, s.level) << index;
        EXPECT_EQ(t.JackpotWinStarted, s.started) << index;
        EXPECT_EQ(t.JackpotWinEnded, s.ended) << index;
        EXPECT_EQ(t.JackpotWinCents.has_value(), s.shown) << index;
        ++index;
    }
    EXPECT_EQ(f.winReads, 2);  // one per win
    EXPECT_EQ(f.logged, std::vector<std::string>{});
}

// A result read that failed is asked again after a pause, doubled after
// each failure, until one comes; the screen so catches up before the next
// result. A new result's read ends the pauses.
TEST(TGameFollower, AFailedReadIsAskedAgainUntilOneComes) {
    FakeClock clock;
    Follower f(Window(31, 40));
    // What a tick hands over: "-" nothing, else the read's number, "fail" a failed one.
    auto handed = [&](int phase, int number, uint64_t game) -> std::string {
        const TGameFollower::TTick t = f.Tick(phase, number, game);
        if (!t.Reading) return "-";
        return t.Reading->ok ? std::to_string(t.Reading->WinNums.at(0)) : "fail";
    };
    constexpr Uint32 first = TGameFollower::kReadRetryFirstMs;
    f.readsFail = true;
    EXPECT_EQ(handed(31, 17, 1), "fail");
    EXPECT_EQ(handed(32, 17, 1), "-");
    clock.Advance(first - 1);
    EXPECT_EQ(handed(33, 17, 1), "-");
    clock.Advance(1);
    EXPECT_EQ(handed(34, 17, 1), "fail");
    clock.Advance(first);
    EXPECT_EQ(handed(20, -1, 2), "-");  // the pause doubled
    clock.Advance(first);
    f.readsFail = false;
    EXPECT_EQ(handed(21, -1, 2), "3");
    EXPECT_EQ(f.lastRequest.WheelID, "WHEEL_1");
    EXPECT_EQ(f.lastRequest.HistoryCount, 30);
    clock.Advance(TGameFollower::kReadRetryMaxMs);
    EXPECT_EQ(handed(22, -1, 2), "-");
    EXPECT_EQ(f.reads, 3);

    // A new result's read that fails starts the first pause again.
    f.readsFail = true;
    for (int i = 0; i < 3; ++i) {
        clock.Advance(TGameFollower::kReadRetryMaxMs);
        handed(22, -1, 2);
    }
    EXPECT_EQ(handed(31, 5, 2), "fail");
    clock.Advance(first);
    f.readsFail = false;
    const std::string caughtUp = handed(32, 5, 2);
    EXPECT_EQ(caughtUp, std::to_string(f.reads));
}

TEST(TGameFollower, NoWheelFollowedReadsNothing) {
    Follower f(Window(31, 40));
    f.mWheel.ID.clear();
    const TGameFollower::TTick t = f.Tick(31, 4, 1);
    EXPECT_TRUE(t.NewResult);
    EXPECT_FALSE(t.Reading.has_value());
    EXPECT_EQ(f.reads, 0);
}

// With ReadAway the tick of a new result does not wait for its read: the
// first tick that finds it done hands it over, once; a read not done within
// the display bound is handed over as failed and what it brings later is
// dropped, as is a read overtaken by a newer result; a read that cannot be
// started fails at once.
TEST(TGameFollower, AReadAwayIsHandedOverByTheTickThatFindsItDone) {
    FakeClock clock;
    std::vector<std::function<void()>> queued;  // the reads started, in order
    bool canStart = true;
    TGameFollower::TOptions options = Window(31, 40);
    options.ReadAway = true;
    Follower f(options, [&](std::function<void()> work, bool first) {
        EXPECT_FALSE(first);  // a read that can wait
        if (!canStart) return false;
        queued.push_back(std::move(work));
        return true;
    });
    // What a tick hands over: "-" nothing, else the read's number, "fail" a failed one.
    auto handed = [&](int phase, int number, uint64_t game) -> std::string {
        const TGameFollower::TTick t = f.Tick(phase, number, game);
        if (!t.Reading) return "-";
        return t.Reading->ok ? std::to_string(t.Reading->WinNums.at(0)) : "fail";
    };
    auto run = [&](std::size_t read) { queued.at(read)(); };

    // Done after two ticks: the third hands it over, and only that one.
    EXPECT_EQ(handed(31, 17, 1), "-");
    EXPECT_EQ(f.reads, 0);
    EXPECT_TRUE(f.get().TEST_ReadAway());
    EXPECT_EQ(handed(32, 17, 1), "-");
    run(0);
    EXPECT_EQ(handed(33, 17, 1), "1");
    EXPECT_EQ(handed(34, 17, 1), "-");
    EXPECT_FALSE(f.get().TEST_ReadAway());

    // Not done within the bound: failed; its late reading is dropped.
    EXPECT_EQ(handed(20, -1, 2), "-");
    EXPECT_EQ(handed(31, 18, 2), "-");
    clock.Advance(TDBManager::kDisplayWaitMs);
    EXPECT_EQ(handed(32, 18, 2), "-");
    clock.Advance(1);
    EXPECT_EQ(handed(33, 18, 2), "fail");
    run(1);
    EXPECT_EQ(handed(34, 18, 2), "-");

    // Overtaken by a newer result: only the newer read is handed over.
    EXPECT_EQ(handed(20, -1, 3), "-");
    EXPECT_EQ(handed(31, 19, 3), "-");
    EXPECT_EQ(handed(20, -1, 3), "-");
    EXPECT_EQ(handed(31, 20, 4), "-");
    run(2);
    EXPECT_EQ(handed(32, 20, 4), "-");
    run(3);
    EXPECT_EQ(handed(33, 20, 4), "4");
    EXPECT_EQ(f.lastRequest.WheelID, "WHEEL_1");

    // Cannot be started: failed in the result's own tick.
    canStart = false;
    EXPECT_EQ(handed(20, -1, 4), "-");
    EXPECT_EQ(handed(31, 21, 5), "fail");
    EXPECT_EQ(queued.size(), 4u);
}

}  // namespace
