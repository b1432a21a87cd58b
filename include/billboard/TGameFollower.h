#pragma once
// The game model the layouts show: per tick one snapshot of the followed
// wheel, and what happened since the last tick by the rules every edition
// shares (a result appears, it is new or one already taken, bets open and
// close, the error screen, the restart phases, a jackpot win). On a new result one
// bounded database task reads what the edition needs into one value; a
// jackpot win's amount is read away from the tick while the win stands
// (TPendingRead: one read at a time, late past kDisplayWaitMs but taken when
// it comes while the win stands; one that fails asked again after
// kWinReadPauseMs). The amount is shown only while its win stands, so its
// read never waits behind a read that can wait: a tick looks at the win
// before it asks a new result's read, and the read runs ahead of the other
// reads on the database thread. A read counts only when the won level still
// reads "WIN" (after its reset the level holds the next game's pot), and a
// win that ends before its amount came says so in one line. It never touches
// a component: the layout shows what a tick says.
//
// Which result is new. A wheel counts its games upwards, yet a game number
// alone cannot say whether a result is new: a controller that starts again
// counts from 1 (real results), a reply of an older game can come back
// between the live one's (a second answerer, a replayed reply: not real),
// a game run again after an error phase draws anew under its old number
// (real), and a number may first come in an error phase (the game then
// shows it in its result phases: real, and one result). The rule is a table
// over every phase code the wheel can report (RowOf), for a number n that
// the wheel reports for game g in phase p:
//   shown   n appears now (new unless taken: rule 2);
//   held    nothing now and nothing remembered: when g then reports n in
//           its result phases, n appears there;
//   logged  held, and written once (within the line budget): no wheel
//           reports a number in such a phase.
// "Taken" is the memory of the (game, number) pairs shown: the
// kTakenResults last used (a pair a stale answerer repeats stays).
// A windowed edition takes a result in its window (TOLVEX 31 to 40, QVR 31
// to 41) and past it up to 50, where the result is one the window missed;
// an any-phase edition (VRESK2) takes one in the error phases too.
//
//   p                   screen   n, windowed        n, any-phase     memory
//   below 0 (-1: no     normal   logged             logged           -
//     wheel followed)
//   0 (no phase sent)   error    logged             logged           -
//   1-19 (starting)     normal   held: the last game's number,       -
//                                standing while the controller starts
//   20-21, 22-29, 30    normal   held: the last game's number,       entering them (re)starts g:
//     (bets)                     standing into this game             g is live, what g drew is
//                                                                    forgotten
//   31-39, 40-49, 50    normal   shown: g's result stands (past      n taken
//     (result, end)              the window: one the window
//                                missed, by a link loss or a start)
//   51-53, 61, 62,      error    held until g's     shown at once,   n taken when shown
//     66-68, 71-73,              result phases      but the number
//     81-91                                         g carried
//   100, 101, 106, 107  restart  held               as the errors    n taken when shown
//   54-60, 63-65, 69,   error    logged             logged           -
//     70, 74-80, 92-99,
//     102-105, above 107
// A number that is no pocket of the wheel is logged in any phase. The
// number g carried is the last game's, standing: the one g showed in its
// start phases (1..30), or the one standing when g first answers in its
// result or error phases right after the live game's reply showing it (a
// controller that counts on before it clears the number; no bets of g
// seen): held there in every edition, and in an error before g's result
// phases, until g reports another number or enters its bets.
// Across the rows:
//   1. A number appears only after none: after a reply with no number or a
//      number held, after the error screen, or after another game's (the
//      next game's result needs no reply of no number between).
//   2. Shown, it is new unless that game's number is taken. A game that
//      enters its bets phases forgets what it drew, so a game run again
//      draws anew.
//   3. The error screen (errors, unknown phases, a link loss) ends the
//      number: the result that stands when the wheel returns appears again,
//      and being taken, it is not new: a result shown is never shown again
//      after an error.
//   4. Which game a reply is of, and so what it means, is the transition
//      table below (Transition): the live game is the one the wheel is at.
//
// The transitions. For a reply of game g with number n in a phase class,
// after the last reply, with the pair (g, n):
//   last reply   the live game's (or another game's start phases: the same
//                  rows); the error screen (a stale reply after it leaves
//                  it standing); none (the first reply: the newest result
//                  read at load is the live game's, else there is none)
//   g            same (the live game); newer; older; the last result's
//                  (the game of the last new result, while the live game
//                  is the next one, not shown yet); unknown (all bits set,
//                  or no live game: then every game is newer)
//   a known stale answerer: a reply that repeats a pair taken as a stale
//                  answerer's, whatever its game's order
//   phase        start (-1, 1-19), bets (20-30), result (31-50), error
//                  (0, 51.., unknown codes), restart (100, 101, 106, 107)
//   pair         never seen or forgotten (by a game that entered its bets
//                  again, by a count started again, or the oldest one let
//                  go: the follower keeps neither apart, and needs not);
//                  taken; taken as a stale answerer's
// The decisions:
//   held        nothing now: the live game stays, n is held (or logged) as
//               the phase table says
//   new         n, when the phase table shows it, is a new result; g is the
//               live game (in a result phase also with no number)
//   same again  n, when shown, appears but is not new; g is the live game
//   re-run      g enters its bets: it is the live game, what it drew is
//               forgotten (the live game again, or the next one)
//   count again a count started again: g is the live game; the old count's
//               results from g on are forgotten (a stale answerer's kept),
//               said in one line; n, when shown, is new even if taken
//   stale       ignored whole: no result, no phase change (the tick reports
//               the live game's last phase), and (g, n) is kept as taken by
//               a stale answerer
//
//   phase    last reply        g                  pair                decision
//   start    any               any                any                 held
//   bets     any               same, newer,       (not looked at: n   re-run
//                              unknown              is the last game's)
//            any               older, the last    (not looked at)     count again
//                              result's
//   result   any               known stale answerer                   stale
//            live game's       same               never seen/forgot.  new
//                              same               taken               same again
//                              newer, unknown     never seen/forgot.  new
//                              newer              taken               stale
//                              older, the last    any                 stale
//                              result's
//            error screen,     same, newer, the   never seen/forgot.  new
//              none            last result's,
//                              unknown
//                              same, newer, the   taken               same again
//                              last result's
//                              older              any                 count again
//   error,   any               same, newer        never seen/forgot.  new
//   restart                    same               taken               same again
//                              newer              taken               held
//                              older, the last result's, unknown,     held
//                              a known stale answerer
// (An unknown game is never taken, and none before the first reply but the
// newest result read at load: those rows are met by no follower.)
// Hence a count that starts again is recognised only through its bets
// phases or across the error screen, never from one result-phase reply
// between two live ones; a known stale answerer never becomes the live game;
// a stale reply that repeats a result never taken or forgotten (a run
// before a game ran again, a game passed unseen, a game of the count before
// a restart) is as stale as one of a taken result; an error shows the error
// screen whatever game it names, but only the live or a newer game's number
// is shown from it. An unknown game id never matches a taken result.
// What no follower can tell apart is left as it stands: a game run again
// unseen (its bets during a link loss) that draws the same number; a stale
// answerer first met right after the error screen, taken for the live game
// (a count started again when older); a stale answerer of a game above the
// live one (of a count before a restart), taken for the next game whose
// bets went unseen; a game that counts on with the last number standing
// while the link is down, whose first reply after the error screen is
// taken for its own result; the next game whose bets went unseen and that
// drew the last game's number again, answering right after it, whose
// number is taken for the last game's; a new count's game that draws,
// unseen, a known stale answerer's pair.
//
// The wheel, the result read and the win read are replaceable (the one test
// seam of every layout); by default they are the followed wheel of the wheel
// manager, read through the wheel link under one lock taking, and the
// database module, waited for at most TDBManager::kDisplayWaitMs.
//
// With ReadAway the result read does not hold up the tick of its result: it
// runs as a task of its own (by default on the database thread) and the
// first tick that finds it done hands it over; one that is not done within
// kDisplayWaitMs is handed over as failed, and what it brings later is
// dropped, as is a read overtaken by a newer result.
//
// Threads: the owner's (the layout's draw thread) only; a read away shares
// only its TAwayRead with the thread that runs it, a win's read only its
// TPendingRead attempt.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <SDL_stdinc.h>

#include "billboard/TPendingRead.h"
#include "dvserver/TGameSnapshot.h"
#include "velk-sdl2/TLineBudget.h"

class TDBManager;

class TGameFollower {
public:
    // The followed wheel; ID empty when none is followed (none, or the
    // placeholder), and Game then holds the failure values.
    struct TWheel {
        std::string ID;
        std::string VideoURL;
        TGameSnapshot Game;
    };
    // What a result refresh asks for; a count of 0 reads nothing of that kind.
    struct TReadRequest {
        std::string WheelID;
        int HistoryCount = 0;  // the last results with their game ids
        int HotColdCount = 0;  // numbers by frequency over that many results
        int SharesCount = 0;   // red, black, green, odd, even, zero shares over that many results
    };
    // What a refresh read, taken only when ok (all asked parts came in time).
    struct TReading {
        bool ok = false;
        std::vector<int> WinNums, GameIDs;  // oldest first
        std::vector<int> HotCold;           // least drawn first
        std::array<double, 6> Shares{};     // percent: red, black, green, odd, even, zero
    };
    // One jackpot level's status as the database holds it; a level without
    // a row has the pot 0 and no status.
    struct TJackpotLevel {
        bool read = false;  // the pot is known (a row, or none)
        int64_t PotValueCents = 0;
        std::string JackpotStatus;
    };
    using TJackpotLevels = std::vector<TJackpotLevel>;  // LEVEL1 first
    struct TOptions {
        // The edition's result window, within 31..50 (its game's result
        // phases, all shown: see the table); First > Last: any phase, the
        // error and restart phases included.
        int ResultPhaseFirst = 31;
        int ResultPhaseLast = 40;
        bool DoubleZero = false;
        TReadRequest Read;     // counts of the refresh on a new result (WheelID filled per tick)
        int JackpotLevels = 0;  // levels whose "WIN" is followed, from level 1 (0: none)
        // A win ends once its level has read no "WIN" for this long (0: at
        // the first tick that does not): one reply without it (a glitch of
        // the link or the wheel) then leaves the win standing.
        Uint32 WinEndMs = 0;
        bool ReadAway = false;  // the result read runs away from the tick (see above)

        // An edition's rules in one line: its result window, its wheel, the
        // counts its result read asks for, the levels whose wins it shows.
        static TOptions Edition(int resultPhaseFirst, int resultPhaseLast, bool doubleZero, int historyCount,
                                int hotColdCount, int sharesCount, int jackpotLevels) {
            TOptions o;
            o.ResultPhaseFirst = resultPhaseFirst;
            o.ResultPhaseLast = resultPhaseLast;
            o.DoubleZero = doubleZero;
            o.Read.HistoryCount = historyCount;
            o.Read.HotColdCount = hotColdCount;
            o.Read.SharesCount = sharesCount;
            o.JackpotLevels = jackpotLevels;
            return o;
        }
    };
    // What one tick found.
    struct TTick {
        TWheel Wheel;
        int Phase = -1;               // Wheel.Game.GamePhase; the live game's last phase on a stale reply
        bool StaleReply = false;      // a stale reply, ignored whole (the transition table)
        bool ResultAppeared = false;  // a result after none: the layouts' trigger
        bool NewResult = false;       // ... that is not one taken already
        int Number = -1;              // the appeared result's number
        // The refresh of a new result (its ok says whether it came): in the
        // tick of the result, or with ReadAway in the tick that finds it done.
        std::optional<TReading> Reading;
        bool BetsOpened = false;      // the phase became 21
        bool BetsClosed = false;      // the phase became 30
        bool Normal = false;          // a phase of the game (1..50), or -1 (no wheel): no error screen
        bool RestartPhase = false;    // 100, 101, 106, 107: the display restarts
        bool ErrorScreen = false;     // any other phase (0, 51.., unknown)
        // The first followed level reading "WIN" (1-based), 0 none; a won
        // level stands for WinEndMs after it last read "WIN".
        int JackpotWinLevel = 0;
        bool JackpotWinStarted = false;
        bool JackpotWinEnded = false;
        // While a win (or the service key's win screen) stands: the followed
        // levels as read for it, from the tick the read came on; empty until
        // then (it is asked again).
        std::optional<TJackpotLevels> JackpotLevels;
        // The won level's pot from them (LEVEL1's for the service key's
        // screen); empty while unknown.
        std::optional<int64_t> JackpotWinCents;
    };

    using TSource = std::function<TWheel()>;
    using TResultRead = std::function<TReading(const TReadRequest&)>;
    // LEVEL1 to LEVELn in one read; empty when it did not come in time.
    using TWinRead = std::function<std::optional<TJackpotLevels>(int levels)>;
    using TLog = std::function<void(const std::string&)>;
    // Runs work on another thread, once; false when it cannot be started.
    // first: ahead of the other reads not started (the won amount's read).
    using TRunAway = std::function<bool(std::function<void()> work, bool first)>;

    explicit TGameFollower(TOptions options, TSource source = {}, TResultRead read = {}, TWinRead winRead = {},
                           TLog log = {}, TRunAway runAway = {});

    // New rules from the layout's settings as load finds them; what was
    // followed so far is kept.
    void SetOptions(TOptions options) { mOptions = std::move(options); }

    // One snapshot and what it means (see TTick).
    TTick Tick();
    // The followed wheel now, without following it.
    TWheel Wheel() const { return mSource(); }
    // A refresh of what the options ask for (at load: the edition's start-up reads).
    TReading Read(const TReadRequest& request) const;
    // The service key's win screen stands (or not) without a wheel's win:
    // the levels are read for it as for a win, from the next tick.
    void SetServiceWin(bool shown) { mServiceWin = shown; }
    // The pot in cents of LEVELn; empty when not read.
    static std::optional<int64_t> PotOf(const std::optional<TJackpotLevels>& levels, int level);
    // A won amount's read that failed (or found the won level no longer
    // reading "WIN") is asked again after this pause, while the win stands.
    static constexpr Uint32 kWinReadPauseMs = 1000;
    // The newest of the lists read at load (oldest first) is handled already:
    // the standing result is not new at the first tick.
    void RememberNewest(const std::vector<int>& winNums, const std::vector<int>& gameIDs);

    // The game's number was taken (or remembered at load) since the game
    // last entered its bets phases.
    bool IsTaken(uint64_t gameID, int number) const;
    // The results remembered as taken, the ones last used (a game number
    // comes back only by a stale reply or a count started again; a stale
    // answerer's stays while it repeats it).
    static constexpr std::size_t kTakenResults = 64;
    // The ignored results remembered as logged, so the same one again is no
    // new line; the lines of each reason are bounded over time besides.
    static constexpr std::size_t kIgnoredResults = 64;
    // A result read that failed or came late is asked again at the first
    // tick after this pause, doubled after each failure up to the last, so
    // what is shown does not wait for the next result; a read that comes
    // (or a new result's read) ends it.
    static constexpr Uint32 kReadRetryFirstMs = 5000;
    static constexpr Uint32 kReadRetryMaxMs = 60000;
    // What a phase code is (a row of the table above).
    enum class TScreen { Normal, Error, Restart };
    enum class TNumberIn {
        Unknown,  // no phase the wheel reports: a number there is logged
        Start,    // before the game's result: a number there is the last game's, held
        Result,   // the game's result stands: shown
        Error     // an error or restart phase: held, or shown at once by an any-phase edition
    };
    struct TPhaseRow {
        int Low, High;
        TScreen Screen;
        TNumberIn Number;
        bool StartsGame;  // the game's bets phases: entering them (re)starts it
    };
    static const TPhaseRow& RowOf(int phase);
    // The transition table's classes (see above) and its decision.
    enum class TLast { Live, Another, ErrorScreen, None };
    enum class TGameIs { Same, Newer, Older, LastResults, Unknown };
    enum class TPhaseIs { Start, Bets, Result, Error, Restart };
    enum class TPairIs { NotTaken, Taken, TakenStale };  // NotTaken: never seen or forgotten
    enum class TDecision { Held, New, SameAgain, ReRun, CountAgain, Stale };
    static TPhaseIs PhaseIs(int phase);
    static TDecision Transition(TLast last, TGameIs game, TPhaseIs phase, TPairIs pair);
    // The phase codes of a game and its errors; anything else is unknown.
    static bool KnownPhase(int phase) { return RowOf(phase).Number != TNumberIn::Unknown; }
    static bool IsRestartPhase(int phase) { return RowOf(phase).Screen == TScreen::Restart; }

    // ---- Test hooks ----
    // Reads the wheel from source from now on.
    void TEST_SetSource(TSource source) { mSource = std::move(source); }
    // A result read runs away and is not handed over yet.
    bool TEST_ReadAway() const { return mAway != nullptr; }
    // The game the wheel is at, by the transition table (all bits set: none).
    uint64_t TEST_LiveGame() const { return mLiveGame; }
    // Reads of the standing win's levels that failed, came late or no
    // longer found the win.
    int TEST_WinReadsFailed() const { return mWonRead.Failed(); }
    // What the follower remembers of results: ignored ones, and the line
    // budget's open kinds.
    std::size_t TEST_Remembered() const { return mIgnored.size() + mLines.Kinds(); }

    // The defaults behind the seams.
    static TWheel FollowedWheel();
    static TReading ReadFromDatabase(TDBManager* manager, const TReadRequest& request);
    static std::optional<TJackpotLevels> ReadWinFromDatabase(TDBManager* manager, int levels);
    static bool RunOnDatabaseThread(TDBManager* manager, std::function<void()> work, bool first);

private:
    // A read away: written once by the thread that runs it, taken by the tick.
    struct TAwayRead {
        std::mutex Mutex;
        std::optional<TReading> Reading;  // guarded by Mutex
    };
    void StartAwayRead(const TReadRequest& request);
    // Asks the failed read again when its pause is over; notes a failure.
    void RetryFailedRead(TTick& t);
    // The away read's reading when it is done or late; nullopt while it runs.
    std::optional<TReading> TakeAwayRead();
    // The classes of a reply of game gameID with a valid number (or -1).
    TLast LastReply() const;
    TGameIs GameIs(uint64_t gameID) const;
    TPairIs PairIs(uint64_t gameID, int number) const;
    // An any-phase edition: a number in an error or restart phase is shown at once.
    bool AnyPhase() const { return mOptions.ResultPhaseFirst > mOptions.ResultPhaseLast; }
    // A valid number of the game in a phase of that row is shown now (not held).
    bool Shows(const TPhaseRow& row, uint64_t gameID, int number) const;
    // Logs once per game, number and phase that a result could not be taken,
    // within the line budget of its reason.
    void Ignore(const TGameSnapshot& game, const char* why);
    // Takes a new result of the live game.
    void Remember(uint64_t gameID, int number);
    // A count started again at gameID: said in one line; the old count's
    // results from it on are forgotten, a stale answerer's kept.
    void CountStartedAgain(uint64_t gameID);
    // The game's number is handled from now on (not new when it appears);
    // one taken already is used again, and with stale marked as a stale
    // answerer's.
    void MarkTaken(uint64_t gameID, int number, bool stale = false);
    // The pair was repeated by a stale answerer (and is still taken).
    bool IsStaleAnswer(uint64_t gameID, int number) const;
    // The game enters its bets phases: what it drew before is forgotten.
    void ForgetGame(uint64_t gameID);
    // The won level of this tick: the first followed level reading "WIN",
    // else the one standing until WinEndMs have passed without it.
    int WonLevel(const TGameSnapshot& game);
    // The won amount's read while a win stands; the line when it ends unread.
    void FollowWinRead(TTick& t);

    // ---- Set by the constructor, SetOptions and the test hook ----
    TOptions mOptions;
    TSource mSource;
    TResultRead mRead;
    TWinRead mWinRead;
    TLog mLog;
    TRunAway mRunAway;

    // ---- The owner's thread only ----
    int mLastNumber = -1;  // the number seen at the last live tick; -1 none (or after an error)
    uint64_t mLastNumberGame = ~uint64_t{0};  // the game of that tick
    int mLastPhase = 0;    // the phase of the last tick not stale
    bool mTicked = false;  // ... there was one
    uint64_t mLastGame = ~uint64_t{0};  // ... its game
    uint64_t mLiveGame = ~uint64_t{0};  // the game the wheel is at (the transition table); all bits set: none
    uint64_t mCarriedGame = ~uint64_t{0};  // the game of the last tick not stale
    int mCarried = -1;  // ... and the last game's number it carries (see the table); -1 none
    bool mCarriedInResult = false;  // ... first met in its result phases with it
    uint64_t mLastTakenGame = ~uint64_t{0};  // the game of the last new result; all bits set: none or unknown
    struct TTaken {
        uint64_t Game;
        int Number;
        bool Stale;  // repeated by a stale answerer
    };
    std::deque<TTaken> mTaken;  // the results handled, least recently used first, at most kTakenResults
    int mWinLevel = 0;
    std::optional<Uint64> mNoWinSince;        // the first tick since mWinLevel stopped reading "WIN"
    bool mServiceWin = false;                  // the service key's win screen stands
    TPendingRead<TJackpotLevels> mWonRead;     // the levels of the win standing
    std::shared_ptr<TAwayRead> mAway;  // the read under way; null none
    Uint64 mAwaySince = 0;             // when it started (clock ticks)
    TReadRequest mAsked;               // the result read asked last
    bool mRetryRead = false;           // ... failed: asked again at mRetryAt
    Uint64 mRetryAt = 0;
    Uint32 mRetryPauseMs = kReadRetryFirstMs;
    std::deque<std::tuple<uint64_t, int, int>> mIgnored;  // the last ones logged or counted, oldest first
    velk_sdl2::TLineBudget mLines;                         // per reason an ignored result, and restarted counts
};
