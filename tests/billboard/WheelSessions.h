#pragma once
// Wheel sessions made at random from the phase table, seeded: hundreds or
// thousands of games as a wheel shows them to a display (plain games, the
// last number left standing into the next game, even into its result
// phases, no-spins, games run again,
// numbers first reported in every error phase, errors after a result, link
// losses with games passing unseen, counts that start again in sight and
// while the link is down, a stale answerer repeating an old game for many
// games, replies no wheel may send), with what the wheel drew that the
// display hears of. Every edition shows each of those once, in order; a
// Check follows a display reply by reply and says the first fault with the
// replies around it. The follower's test ticks a follower on each reply;
// each layout's test plays them through the in-process simulator and the
// wheel link (PlayThroughLink).
//
// The truth is the wheel's: a game's result is what it reports in its
// result phases (31..50); one first reported in an error phase is the same
// result. A session holds nothing a display cannot tell apart, where the
// editions' rules differ or no rule can know: a number reported in an error
// phase is always then reported in its game's result phases (not a game run
// again, not one left behind a link loss); the link comes back in a game's
// bets or result phases, never into a game run again unseen; a count that
// starts unseen is found at a game below the last one shown; a stale
// answerer repeats the last run of a game shown lately or a draw the display
// forgot (a run before its game ran again, a game passed unseen, a game of
// the count before) of a game below the one under way, is first met while
// the display follows a live game, and ends with its count; a controller
// counts on with the last number standing only right after that number's
// result phases.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "billboard/TBillboardPanel.h"
#include "billboard/TGameFollower.h"
#include "tests/billboard/WheelSequences.h"

namespace wheel_sessions {

using wheel_sequences::Reply;

struct Options {
    int games = 500;             // games the wheel starts, runs again and unseen ones included
    uint64_t firstGame = 1000;   // the first game's number
    bool restartPhases = false;  // 100, 101, 106, 107 among the error phases (a layout restarts on them)
    bool brief = false;          // a plain game in two or three replies (through the link, every reply costs a poll)
};

// Games for a session through the link: as many in the normal build, a
// share of them under a sanitizer (whose run checks the threads; the rule
// itself is the follower's test's, in thousands of games).
inline int GamesForThisBuild(int games) { return games / velk_test::kBuildSlowdown; }

// A result the wheel drew and reported.
struct Drawn {
    int count;  // the controller's count it belongs to (0 the first; each start from 1 the next)
    uint64_t game;
    int number;
    std::size_t reported;  // the first reply with it: an any-phase edition may show it there
    std::size_t stands;    // the first reply of its result phases: every edition shows it there
};

struct Session {
    uint64_t seed = 0;
    std::vector<Reply> replies;
    std::vector<std::string> what;  // per reply: the story it belongs to
    std::vector<int> counts;        // per reply: the controller's count it belongs to
    std::vector<bool> stale;        // per reply: a stale answerer's (never the wheel's state)
    std::vector<Drawn> drawn;       // in order

    // Replies from to to (not included), one a line.
    std::string Print(std::size_t from, std::size_t to) const {
        std::string text = "session of seed " + std::to_string(seed) + ", replies " + std::to_string(from) + " to " +
                           std::to_string(to) + " (game/phase/number):\n";
        for (std::size_t i = from; i < to && i < replies.size(); ++i) {
            const Reply& r = replies[i];
            text += "  #" + std::to_string(i) + " " + std::to_string(r.game) + "/" + std::to_string(r.phase) + "/" +
                    std::to_string(r.number) + "  " + what[i] + "\n";
        }
        return text;
    }
};

// The phase codes by what a number there is (the follower's table, told
// again from the wheel's list): errors that keep the number, codes no wheel
// reports, and the display-restart requests.
inline const std::vector<int>& ErrorPhases() {
    static const std::vector<int> phases = {51, 52, 53, 61, 62, 66, 67, 68, 71, 72, 73,
                                            81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91};
    return phases;
}
inline const std::vector<int>& UnknownPhases() {
    static const std::vector<int> phases = {0, 54, 57, 60, 63, 65, 69, 70, 74, 77, 80, 92, 95, 99, 102, 105, 108, 250};
    return phases;
}
inline const std::vector<int>& RestartPhases() {
    static const std::vector<int> phases = {100, 101, 106, 107};
    return phases;
}

// Makes one session: the wheel's own state (its game, the number it still
// shows, its count) and what the display has heard of it.
class Maker {
public:
    Maker(uint64_t seed, const Options& options) : mOptions(options), mRandom(seed), mGame(options.firstGame) {
        mSession.seed = seed;
    }

    Session Make() {
        while (mStarted < mOptions.games) Story();
        return std::move(mSession);
    }

private:
    // The run of a game under way.
    struct Run {
        uint64_t game = 0;
        int number = -1;  // drawn; -1 not yet
        std::optional<std::size_t> reported;
        bool stands = false;
    };

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(mRandom); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(mRandom); }
    template <typename T>
    T PickOf(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(Pick(0, static_cast<int>(items.size()) - 1))];
    }
    int ErrorPhase() {
        if (mOptions.restartPhases && Chance(0.1)) return PickOf(RestartPhases());
        return PickOf(ErrorPhases());
    }
    std::string Game(const char* what) const { return "game " + std::to_string(mRun.game) + ": " + what; }

    // One reply as the display gets it, and the stale answerer's between
    // the replies while it runs.
    void Emit(Reply reply, const std::string& what) {
        const std::size_t index = mSession.replies.size();
        Push(reply, what, false);
        if (reply.game == mRun.game && reply.number == mRun.number && mRun.number != -1 && !mRun.stands) {
            const bool result = reply.phase >= 31 && reply.phase <= 50;
            const bool error = reply.phase > 50 && !IsUnknown(reply.phase);
            if ((result || error) && !mRun.reported) mRun.reported = index;
            if (result) {
                mRun.stands = true;
                mSession.drawn.push_back({mCountNo, mRun.game, mRun.number, *mRun.reported, index});
                mCount[mRun.game] = mRun.number;
                mShown.push_back(mRun.game);
            }
        }
        if (mLinkDown || !mStale) return;
        // A stale answerer is first met while the display follows a live
        // game (so it is known as stale); then it answers anywhere.
        const bool live = reply.phase >= 1 && reply.phase <= 50 && reply.game != mStale->game;
        if (!mStaleMet && !live) return;
        if (!Chance(0.3) && mGamesSinceStale < 8) return;
        if (!mStaleMet) mMetStale.emplace_back(mStale->game, mStale->number);
        mStaleMet = true;
        mGamesSinceStale = 0;
        Push({mStale->game, Pick(31, 50), mStale->number}, "stale answerer: game " + std::to_string(mStale->game),
             true);
    }
    void Push(const Reply& reply, const std::string& what, bool stale) {
        mSession.replies.push_back(reply);
        mSession.what.push_back(what);
        mSession.counts.push_back(mCountNo);
        mSession.stale.push_back(stale);
        mLast = reply;
    }
    static bool IsUnknown(int phase) {
        for (int p : UnknownPhases())
            if (p == phase) return true;
        return phase < 0;
    }

    // A game (again): its start and bets phases, and its draw.
    void Start(uint64_t game, bool again) {
        // Run again, what the game drew before is one the display forgets.
        if (again && mRun.game == game && mRun.stands) Forget(game, mRun.number);
        // The controller may count on before it clears the last number,
        // still in the last game's result phases.
        if (!again && mLast.phase >= 31 && mLast.phase <= 50 && mLast.game == mRun.game && mStanding != -1 &&
            mLast.number == mStanding && Chance(0.1))
            Emit({game, Pick(41, 49), mStanding}, "game " + std::to_string(game) + ": counted on, the last number standing");
        mRun = Run{game, -1, std::nullopt, false};
        ++mStarted;
        mCount.erase(game);  // run again, the display forgets what it drew
        if (mStale) {
            ++mGamesSinceStale;
            if (--mStaleGames <= 0) mStale.reset();
        }
        const char* what = again ? "run again" : "starts";
        // The controller may start the game before it clears the last number.
        const int carried = Chance(0.3) ? mStanding : -1;
        mCarried = carried;
        if (Chance(0.05)) Emit({game, Pick(1, 19), carried}, Game("the controller starting"));
        if (mOptions.brief) {
            Emit({game, Chance(0.5) ? 21 : Pick(20, 30), carried}, Game(what));
        } else {
            Emit({game, 20, carried}, Game(what));
            Emit({game, 21, carried}, Game("bets open"));
            if (Chance(0.5)) Emit({game, Pick(22, 29), carried}, Game("bets open"));
            Emit({game, 30, carried}, Game("bets closed"));
        }
        if (Chance(0.05)) {
            // An error during the bets keeps what stands; the bets go on.
            Emit({game, ErrorPhase(), carried}, Game("error during its bets"));
            Emit({game, Pick(22, 30), carried}, Game("bets again"));
        }
        // Now and then the number of the last game again.
        mRun.number = mStanding != -1 && Chance(again ? 0.3 : 0.1) ? mStanding : Pick(0, 36);
    }

    // The result stands: its phases, as the display polls them; now and
    // then the first one after the window (the display was away).
    void Result(const char* what) {
        const Run& r = mRun;
        const bool late = Chance(mOptions.brief ? 0.3 : 0.1);
        if (mOptions.brief) {
            Emit({r.game, late ? Pick(41, 50) : Pick(31, 40), r.number}, Game(what));
        } else if (late) {
            Emit({r.game, Pick(41, 50), r.number}, Game(what));
        } else {
            Emit({r.game, Pick(31, 39), r.number}, Game(what));
            if (Chance(0.1)) {
                Emit({r.game, Pick(31, 39), -1}, Game("a reply without the number"));
                Emit({r.game, Pick(31, 39), r.number}, Game("the number again"));
            }
            if (Chance(0.7)) Emit({r.game, Pick(40, 49), r.number}, Game("finishing"));
            if (Chance(0.3)) Emit({r.game, 50, r.number}, Game("its last phase"));
        }
        mStanding = r.number;
    }

    // The number first reported in error phases; then the game shows it.
    void NumberInErrors() {
        const int errors = Pick(1, 3);
        for (int i = 0; i < errors; ++i) {
            const int phase = ErrorPhase();
            Emit({mRun.game, phase, mRun.number}, Game(("number in error " + std::to_string(phase)).c_str()));
            if (Chance(0.15)) Emit({mRun.game, PickOf(UnknownPhases()), mRun.number}, Game("an unknown phase"));
        }
        if (Chance(0.2)) {
            mLinkDown = true;
            Emit({mLast.game, 71, mLast.number}, Game("the link lost"));
            mLinkDown = false;
        }
        Result("the error over, its result");
    }

    // Replies no wheel may send: nothing as a phase, a code nobody knows, a
    // pocket the wheel lacks.
    void Garbage() {
        switch (Pick(0, 2)) {
            case 0: Emit({mRun.game, 0, 0}, Game("a reply short of a phase")); break;
            case 1: Emit({mRun.game, PickOf(UnknownPhases()), Pick(0, 36)}, Game("a phase nobody knows")); break;
            default: Emit({mRun.game, Pick(31, 50), Chance(0.5) ? 37 : 40}, Game("no such pocket")); break;
        }
    }

    // The link goes down after a game; while it is down the wheel goes on.
    void LinkLoss() {
        mLinkDown = true;
        for (int i = Pick(1, 2); i > 0; --i) Emit({mLast.game, 71, mLast.number}, "the link lost");
        mLinkDown = false;
        const int way = Pick(0, 9);
        if (way < 3) {
            // Back at once: the same result stands, no second one.
            Emit({mRun.game, Pick(31, 50), mRun.number}, Game("the link back, the same result"));
            return;
        }
        const uint64_t lastShown = mShown.empty() ? 0 : mShown.back();
        if (way < 5 && lastShown > 2) {
            // The controller started again, and its count is at game k
            // (below the last shown game's) when the link comes back.
            const uint64_t k = static_cast<uint64_t>(Pick(1, static_cast<int>(std::min<uint64_t>(3, lastShown - 1))));
            const std::map<uint64_t, int> old = mCount;
            NewCount();
            mStarted += static_cast<int>(k) - 1;  // its games before k unseen
            Back(k, old.count(k) != 0 && Chance(0.5) ? old.at(k) : Pick(0, 36), "a new count while the link was down");
            return;
        }
        // Games pass unseen; the link comes back in the next one's bets or result.
        const int unseen = Pick(0, 3);
        mStarted += unseen;
        mGame += static_cast<uint64_t>(unseen);
        if (unseen > 0) {
            // The last game unseen drew what stands when the link is back.
            mStanding = Pick(0, 36);
            Forget(mGame, mStanding);
        }
        Back(++mGame, Pick(0, 36), "after games unseen");
    }
    // The link back in game's bets or result phases.
    void Back(uint64_t game, int number, const char* what) {
        mGame = game;
        // Not a pair the display knows as a stale answerer's: a stale reply
        // and the live game cannot be told apart then.
        while (std::find(mMetStale.begin(), mMetStale.end(), std::pair{game, number}) != mMetStale.end())
            number = (number + 1) % 37;
        if (Chance(0.5)) {
            Start(game, false);
            mRun.number = number;
            Result(what);
        } else {
            mRun = Run{game, number, std::nullopt, false};
            ++mStarted;
            Result(what);
        }
    }

    // What follows a game's result.
    void AfterResult() {
        const int what = Pick(0, 99);
        if (what < 8) {
            // An error after the result: it ends, the next game or this one again.
            for (int i = Pick(1, 2); i > 0; --i) {
                const int phase = Chance(0.7) ? ErrorPhase() : PickOf(UnknownPhases());
                Emit({mRun.game, phase, Chance(0.8) ? mRun.number : -1}, Game("an error after the result"));
            }
            if (Chance(0.5)) {
                Start(mRun.game, true);
                Middle();
            }
        } else if (what < 14) {
            LinkLoss();
        } else if (what < 16 && mGame > 3) {
            // The controller starts again: a new count from 1.
            Emit({mRun.game, Chance(0.5) ? 90 : 60, Chance(0.5) ? mRun.number : -1}, Game("the controller goes"));
            NewCount();
            mGame = 0;
            if (Chance(0.5)) Emit({1, Pick(1, 19), -1}, "a new count: the controller starting");
        } else if (what < 20 && !mStale) {
            StartStale();
        } else if (what < 25) {
            Garbage();
        }
    }

    // The controller counts from 1 again: what the old count drew is one
    // the display forgets.
    void NewCount() {
        for (const auto& [game, number] : mCount) Forget(game, number);
        mCount.clear();
        mStale.reset();
        ++mCountNo;
    }
    // A draw the display no longer holds as its game's result (a run before
    // the game ran again, a game passed unseen, a game of the count before).
    void Forget(uint64_t game, int number) {
        mForgotten.emplace_back(game, number);
        if (mForgotten.size() > 40) mForgotten.erase(mForgotten.begin());
    }

    // A stale answerer repeats a game shown lately (its last run), or a draw
    // the display forgot of a game below the one under way, for many games.
    void StartStale() {
        std::vector<std::pair<uint64_t, int>> forgotten;
        for (const auto& [game, number] : mForgotten)
            if (game < mRun.game) forgotten.emplace_back(game, number);
        if (!forgotten.empty() && Chance(0.5)) {
            const auto [game, number] = PickOf(forgotten);
            Stale({game, 40, number});
            return;
        }
        std::vector<uint64_t> games;
        for (std::size_t i = mShown.size(); i > 0 && games.size() < 20; --i) {
            const uint64_t g = mShown[i - 1];
            if (g != mRun.game && mCount.count(g) != 0) games.push_back(g);
        }
        if (games.empty()) return;
        const uint64_t game = PickOf(games);
        Stale({game, 40, mCount.at(game)});
    }
    void Stale(const Reply& reply) {
        mStale = reply;
        mStaleGames = Chance(0.3) ? Pick(70, 150) : Pick(3, 30);
        mStaleMet = false;
        mGamesSinceStale = 0;
    }

    // Between the bets and the result: the result, a no-spin, or the number first in error phases.
    void Middle() {
        const int what = Pick(0, 99);
        if (what < 8) {
            // No spin: an error without the number; the game again or the next.
            Emit({mRun.game, ErrorPhase(), Chance(0.8) ? -1 : mCarried}, Game("no spin"));
            if (Chance(0.5)) {
                Start(mRun.game, true);
                Middle();
            }
            return;
        }
        if (what < 25) {
            NumberInErrors();
        } else {
            Result("its result");
        }
        AfterResult();
    }

    void Story() {
        Start(++mGame, false);
        Middle();
    }

    Options mOptions;
    std::mt19937_64 mRandom;
    Session mSession;
    int mStarted = 0;
    int mCountNo = 0;        // the controller's count: one more at each start from 1
    uint64_t mGame;          // the last game started
    Run mRun;                // ... its run
    int mStanding = -1;      // the number the controller shows until it clears it
    Reply mLast{0, 72, -1};  // the last reply: what a lost link keeps
    bool mLinkDown = false;
    std::map<uint64_t, int> mCount;  // the results shown of this count: game -> its last run's number
    std::vector<uint64_t> mShown;    // their games, in order
    std::optional<Reply> mStale;     // the stale answerer's reply, while it runs
    int mStaleGames = 0;             // ... games left
    bool mStaleMet = false;          // ... the display has met it
    int mGamesSinceStale = 0;
    std::vector<std::pair<uint64_t, int>> mMetStale;  // every stale answerer's pair the display met
    std::vector<std::pair<uint64_t, int>> mForgotten;  // the last draws the display forgot, oldest first
    int mCarried = -1;                                // the number the run under way carried through its bets
};

inline Session Make(uint64_t seed, const Options& options) { return Maker(seed, options).Make(); }

// Follows what a display shows against a session, reply by reply: each
// result once, in order, not before the wheel reports it and not after its
// result phases.
class Check {
public:
    explicit Check(const Session& session) : mSession(session) {}

    // After reply `reply` the display showed these new results (oldest
    // first); false from the first fault on, which Failure() tells.
    bool After(std::size_t reply, const std::vector<int>& results) {
        if (!mFailure.empty()) return false;
        for (int number : results) {
            const std::size_t next = mShown.size();
            if (next >= mSession.drawn.size())
                return Fail(reply, "showed " + std::to_string(number) + " after every drawn result");
            const Drawn& d = mSession.drawn[next];
            if (d.number != number || d.reported > reply)
                return Fail(reply, "showed " + std::to_string(number) + " where the next drawn result is " +
                                       std::to_string(d.number) + " of game " + std::to_string(d.game) +
                                       ", reported at reply " + std::to_string(d.reported));
            mShown.push_back(number);
        }
        if (mShown.size() < mSession.drawn.size() && mSession.drawn[mShown.size()].stands <= reply) {
            const Drawn& d = mSession.drawn[mShown.size()];
            return Fail(reply, "did not show " + std::to_string(d.number) + " of game " + std::to_string(d.game) +
                                   ", standing since reply " + std::to_string(d.stands));
        }
        return true;
    }
    bool Complete() const { return mFailure.empty() && mShown.size() == mSession.drawn.size(); }
    const std::string& Failure() const { return mFailure; }
    std::size_t Shown() const { return mShown.size(); }

private:
    bool Fail(std::size_t reply, const std::string& what) {
        mFailure = "at reply " + std::to_string(reply) + " the display " + what + "; " +
                   mSession.Print(reply > 40 ? reply - 40 : 0, reply + 3);
        return false;
    }

    const Session& mSession;
    std::vector<int> mShown;
    std::string mFailure;
};

// What a display showed against what the wheel drew, by (controller count,
// game, number): each pair shown as often as the wheel drew it (none more
// often, none invented, none dropped), and nothing on screen from a stale
// answerer's reply or of a pair the wheel never drew. Counts every fault,
// where Check stops at the first.
class Tally {
public:
    explicit Tally(const Session& session) : mSession(session) {
        for (const Drawn& d : session.drawn) ++mPairs[{d.count, d.game, d.number}].drawn;
    }

    // At reply `reply` the number appeared (the display puts it on screen),
    // as a new result or one shown already.
    void Appeared(std::size_t reply, int number, bool isNew) {
        const Reply& r = mSession.replies[reply];
        const Key key{mSession.counts[reply], r.game, number};
        const auto pair = mPairs.find(key);
        if (mSession.stale[reply] || pair == mPairs.end() || pair->second.drawn == 0) {
            ++mOnScreenFaults;
            if (mFirst.empty())
                mFirst = "at reply " + std::to_string(reply) + " " + std::to_string(number) + " appeared" +
                         (isNew ? " as new" : "") +
                         (mSession.stale[reply] ? " from a stale answerer" : ", a pair the wheel never drew") + "; " +
                         mSession.Print(reply > 20 ? reply - 20 : 0, reply + 3);
        }
        if (isNew) ++mPairs[key].shown;
    }
    // Per pair drawn / shown: the faults, empty when none.
    std::string Faults() const {
        std::size_t more = 0, invented = 0, dropped = 0;
        std::string first;
        for (const auto& [key, pair] : mPairs) {
            if (pair.shown == pair.drawn) continue;
            if (pair.drawn == 0)
                ++invented;
            else if (pair.shown > pair.drawn)
                ++more;
            else
                ++dropped;
            if (first.empty())
                first = "count " + std::to_string(std::get<0>(key)) + ", game " + std::to_string(std::get<1>(key)) +
                        ", number " + std::to_string(std::get<2>(key)) + ": drawn " + std::to_string(pair.drawn) +
                        ", shown " + std::to_string(pair.shown);
        }
        if (more == 0 && invented == 0 && dropped == 0 && mOnScreenFaults == 0) return "";
        return std::to_string(more) + " pairs shown more often than drawn, " + std::to_string(invented) +
               " invented, " + std::to_string(dropped) + " dropped (first: " + (first.empty() ? "-" : first) + "); " +
               std::to_string(mOnScreenFaults) + " ticks put a stale or undrawn number on screen" +
               (mFirst.empty() ? "" : " (first " + mFirst + ")");
    }
    // The pairs the wheel drew.
    std::size_t Pairs() const { return mPairs.size(); }

private:
    using Key = std::tuple<int, uint64_t, int>;
    struct Counts {
        int drawn = 0, shown = 0;
    };
    const Session& mSession;
    std::map<Key, Counts> mPairs;
    std::size_t mOnScreenFaults = 0;
    std::string mFirst;
};

// A follower of an edition's window through a session: each reply ticked
// once or twice (as the polls and ticks fall), its new results checked as
// they come (Check: the first fault) and tallied by pair (Tally).
struct Followed {
    std::string order;  // Check's first fault; empty none
    std::string pairs;  // Tally's faults; empty none
    std::size_t ticks = 0, pairsChecked = 0;
};
inline Followed FollowSession(const Session& session, TGameFollower::TOptions window) {
    TGameFollower::TWheel wheel;
    wheel.ID = "WHEEL_1";
    TGameFollower follower(
        window, [&wheel] { return wheel; }, [](const TGameFollower::TReadRequest&) { return TGameFollower::TReading{}; },
        [](int) { return std::optional<TGameFollower::TJackpotLevels>{}; }, [](const std::string&) {},
        [](std::function<void()>, bool) { return false; });
    Followed out;
    Check check(session);
    Tally tally(session);
    std::mt19937 ticks(static_cast<unsigned>(session.seed));
    for (std::size_t i = 0; i < session.replies.size(); ++i) {
        const Reply& r = session.replies[i];
        wheel.Game.GamePhase = static_cast<int16_t>(r.phase);
        wheel.Game.WinNumber = static_cast<int16_t>(r.number);
        wheel.Game.GameID = r.game;
        std::vector<int> results;
        for (int n = 1 + static_cast<int>(ticks() % 2); n > 0; --n, ++out.ticks) {
            const TGameFollower::TTick t = follower.Tick();
            if (t.ResultAppeared) tally.Appeared(i, t.Number, t.NewResult);
            if (t.NewResult) results.push_back(t.Number);
        }
        if (out.order.empty() && !check.After(i, results)) out.order = check.Failure();
    }
    if (out.order.empty() && !check.Complete()) out.order = "not every drawn result was shown";
    out.pairs = tally.Faults();
    out.pairsChecked = tally.Pairs();
    return out;
}

// What a layout has shown: how many new results, and the newest.
using Shown = TBillboardPanel::TEST_Shown;

// Plays a session through the simulator and the wheel link: each reply
// once the link holds it, then look() lets the layout see it and says what
// it has shown (before: what it had shown before the session). Empty when
// every drawn result was shown once, in order, in time; else the first
// fault with the replies around it.
inline std::string PlayThroughLink(wheelsim::WheelSim& sim, dvclientdrv::ThInst link, const Session& session,
                                   Shown before, const std::function<Shown()>& look) {
    Check check(session);
    for (std::size_t i = 0; i < session.replies.size(); ++i) {
        if (!wheel_sequences::Play(sim, link, session.replies[i]))
            return "reply " + std::to_string(i) + " did not reach the link; " + session.Print(i, i + 1);
        const Shown now = look();
        std::vector<int> results;
        if (now.Count == before.Count + 1) results.push_back(now.Newest);
        if (now.Count > before.Count + 1) results.assign(static_cast<std::size_t>(now.Count - before.Count), -1);
        before = now;
        if (!check.After(i, results)) return check.Failure();
    }
    return check.Complete() ? "" : "not every drawn result was shown";
}

}  // namespace wheel_sessions
