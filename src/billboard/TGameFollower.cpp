#include "billboard/TGameFollower.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "common/Roulette.h"
#include "common/TDBManager.h"
#include "common/TGameDBSrv.h"
#include "common/TRNGManager.h"
#include "common/TRouletteBaseDBSrv.h"
#include "dvclient/dvclient_drv.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TClock.h"

using namespace velk_sdl2;

namespace {

constexpr uint64_t kUnknownGameID = ~uint64_t{0};

TDBManager* DatabaseModule() {
    TApplication* app = pApp.load();
    return app ? dynamic_cast<TDBManager*>(app->GetModuleByName("DBManager1")) : nullptr;
}

void WriteWarning(const std::string& text) {
    if (TApplication* app = pApp.load()) app->WriteLog(LT_WARN, text);
}

}  // namespace

TGameFollower::TGameFollower(TOptions options, TSource source, TResultRead read, TWinRead winRead, TLog log,
                             TRunAway runAway)
    : mOptions(std::move(options)),
      mSource(source ? std::move(source) : TSource(&TGameFollower::FollowedWheel)),
      mRead(read ? std::move(read)
                 : TResultRead([](const TReadRequest& r) { return ReadFromDatabase(DatabaseModule(), r); })),
      mWinRead(winRead ? std::move(winRead)
                       : TWinRead([](int levels) { return ReadWinFromDatabase(DatabaseModule(), levels); })),
      mLog(log ? std::move(log) : TLog(&WriteWarning)),
      mRunAway(runAway ? std::move(runAway)
                       : TRunAway([](std::function<void()> work, bool first) {
                             return RunOnDatabaseThread(DatabaseModule(), std::move(work), first);
                         })),
      mWonRead(TDBManager::kDisplayWaitMs, kWinReadPauseMs) {}

const TGameFollower::TPhaseRow& TGameFollower::RowOf(int phase) {
    using S = TScreen;
    using N = TNumberIn;
    // The header's table, every code once, in order; the texts are the
    // wheel's own (dvclientdrv::DescribePhase).
    static constexpr TPhaseRow kRows[] = {
        {INT_MIN, -1, S::Normal, N::Unknown, false},  // -1: no wheel followed
        {0, 0, S::Error, N::Unknown, false},          // no phase reported (a short reply)
        {1, 19, S::Normal, N::Start, false},          // "Initializing"
        {20, 21, S::Normal, N::Start, true},          // "Starting game"
        {22, 29, S::Normal, N::Start, true},          // "Bets open"
        {30, 30, S::Normal, N::Start, true},          // bets closed, the number not read yet
        {31, 39, S::Normal, N::Result, false},        // "Reading win number": read
        {40, 49, S::Normal, N::Result, false},        // "Finishing game"
        {50, 50, S::Normal, N::Result, false},        // the game's last phase
        {51, 53, S::Error, N::Error, false},          // the game database
        {54, 60, S::Error, N::Unknown, false},
        {61, 62, S::Error, N::Error, false},  // "Cannot find ball", "Got win number while in ball out phase"
        {63, 65, S::Error, N::Unknown, false},
        {66, 68, S::Error, N::Error, false},  // the number not read, fell too often, failed its check
        {69, 70, S::Error, N::Unknown, false},
        {71, 73, S::Error, N::Error, false},  // link down, no report yet, the board's configuration
        {74, 80, S::Error, N::Unknown, false},
        {81, 91, S::Error, N::Error, false},  // doors, the ball, the wheel's speed, power
        {92, 99, S::Error, N::Unknown, false},
        {100, 101, S::Restart, N::Error, false},
        {102, 105, S::Error, N::Unknown, false},
        {106, 107, S::Restart, N::Error, false},
        {108, INT_MAX, S::Error, N::Unknown, false},
    };
    for (const TPhaseRow& row : kRows)
        if (phase >= row.Low && phase <= row.High) return row;
    return kRows[0];  // not reached: the rows cover every int
}

bool TGameFollower::Shows(const TPhaseRow& row, uint64_t gameID, int number) const {
    // What the game carries is the last game's number, standing: held.
    const bool carried = gameID == mCarriedGame && number == mCarried;
    if (row.Number == TNumberIn::Result) return !carried;
    return row.Number == TNumberIn::Error && AnyPhase() && !carried;
}

TGameFollower::TPhaseIs TGameFollower::PhaseIs(int phase) {
    const TPhaseRow& row = RowOf(phase);
    if (row.Screen == TScreen::Restart) return TPhaseIs::Restart;
    if (row.Number == TNumberIn::Result) return TPhaseIs::Result;
    if (row.StartsGame) return TPhaseIs::Bets;
    if (row.Number == TNumberIn::Start || row.Screen == TScreen::Normal) return TPhaseIs::Start;
    return TPhaseIs::Error;
}

namespace {

// A set of a class's values, for a row of the transition table.
template <typename... E>
constexpr unsigned Of(E... values) {
    return ((1u << static_cast<unsigned>(values)) | ...);
}
constexpr unsigned kAny = ~0u;

}  // namespace

TGameFollower::TDecision TGameFollower::Transition(TLast last, TGameIs game, TPhaseIs phase, TPairIs pair) {
    using L = TLast;
    using G = TGameIs;
    using P = TPhaseIs;
    using R = TPairIs;
    using D = TDecision;
    struct Row {
        unsigned Phases, Lasts, Games, Pairs;
        D Decision;
    };
    constexpr unsigned live = Of(L::Live, L::Another), afterError = Of(L::ErrorScreen, L::None);
    // The header's table, row by row; the first row that matches decides.
    static constexpr Row kRows[] = {
        {Of(P::Start), kAny, kAny, kAny, D::Held},
        {Of(P::Bets), kAny, Of(G::Same, G::Newer, G::Unknown), kAny, D::ReRun},
        {Of(P::Bets), kAny, Of(G::Older, G::LastResults), kAny, D::CountAgain},
        {Of(P::Result), kAny, kAny, Of(R::TakenStale), D::Stale},
        {Of(P::Result), live, Of(G::Same), Of(R::NotTaken), D::New},
        {Of(P::Result), live, Of(G::Same), Of(R::Taken), D::SameAgain},
        {Of(P::Result), live, Of(G::Newer, G::Unknown), Of(R::NotTaken), D::New},
        {Of(P::Result), live, Of(G::Newer, G::Unknown), Of(R::Taken), D::Stale},
        {Of(P::Result), live, Of(G::Older, G::LastResults), kAny, D::Stale},
        {Of(P::Result), afterError, Of(G::Same, G::Newer, G::LastResults, G::Unknown), Of(R::NotTaken), D::New},
        {Of(P::Result), afterError, Of(G::Same, G::Newer, G::LastResults, G::Unknown), Of(R::Taken), D::SameAgain},
        {Of(P::Result), afterError, Of(G::Older), kAny, D::CountAgain},
        {Of(P::Error, P::Restart), kAny, Of(G::Same, G::Newer), Of(R::NotTaken), D::New},
        {Of(P::Error, P::Restart), kAny, Of(G::Same), Of(R::Taken), D::SameAgain},
        {Of(P::Error, P::Restart), kAny, kAny, kAny, D::Held},
    };
    for (const Row& row : kRows)
        if ((row.Phases & Of(phase)) && (row.Lasts & Of(last)) && (row.Games & Of(game)) && (row.Pairs & Of(pair)))
            return row.Decision;
    return D::Held;  // not reached: the rows cover every class
}

TGameFollower::TLast TGameFollower::LastReply() const {
    if (!mTicked) return TLast::None;
    if (RowOf(mLastPhase).Screen != TScreen::Normal) return TLast::ErrorScreen;
    return mLastGame == mLiveGame ? TLast::Live : TLast::Another;
}

TGameFollower::TGameIs TGameFollower::GameIs(uint64_t gameID) const {
    if (gameID == kUnknownGameID) return TGameIs::Unknown;
    if (mLiveGame == kUnknownGameID) return TGameIs::Newer;  // no live game: no order
    if (gameID == mLiveGame) return TGameIs::Same;
    if (gameID > mLiveGame) return TGameIs::Newer;
    return gameID == mLastTakenGame ? TGameIs::LastResults : TGameIs::Older;
}

TGameFollower::TPairIs TGameFollower::PairIs(uint64_t gameID, int number) const {
    if (number == -1) return TPairIs::NotTaken;
    if (IsStaleAnswer(gameID, number)) return TPairIs::TakenStale;
    return IsTaken(gameID, number) ? TPairIs::Taken : TPairIs::NotTaken;
}

bool TGameFollower::IsTaken(uint64_t gameID, int number) const {
    if (gameID == kUnknownGameID) return false;
    return std::any_of(mTaken.begin(), mTaken.end(),
                       [&](const TTaken& taken) { return taken.Game == gameID && taken.Number == number; });
}

bool TGameFollower::IsStaleAnswer(uint64_t gameID, int number) const {
    return std::any_of(mTaken.begin(), mTaken.end(), [&](const TTaken& taken) {
        return taken.Stale && taken.Game == gameID && taken.Number == number;
    });
}

void TGameFollower::MarkTaken(uint64_t gameID, int number, bool stale) {
    if (gameID == kUnknownGameID) return;
    // Used again: to the newest end, so what is repeated is kept longest.
    const auto it = std::find_if(mTaken.begin(), mTaken.end(),
                                 [&](const TTaken& taken) { return taken.Game == gameID && taken.Number == number; });
    if (it != mTaken.end()) {
        stale = stale || it->Stale;
        mTaken.erase(it);
    } else if (mTaken.size() >= kTakenResults) {
        mTaken.pop_front();
    }
    mTaken.push_back({gameID, number, stale});
}

void TGameFollower::ForgetGame(uint64_t gameID) {
    std::erase_if(mTaken, [gameID](const TTaken& taken) { return taken.Game == gameID; });
}

void TGameFollower::Remember(uint64_t gameID, int number) {
    MarkTaken(gameID, number);
    mLastTakenGame = mLiveGame = gameID;
}

void TGameFollower::CountStartedAgain(uint64_t gameID) {
    // A wheel counts its games upwards; a lower number is a new count after
    // a restart or a replaced controller, whose results are real.
    const std::string kind = "Wheel game numbers started again";
    if (mLines.Admit(kind))
        mLog(kind + ": game " + std::to_string(gameID) + " after game " + std::to_string(mLiveGame) +
             "; its results are shown");
    // The old count's results from this game on are no later game's of the
    // new one; a stale answerer's stays known.
    std::erase_if(mTaken, [gameID](const TTaken& taken) { return taken.Game >= gameID && !taken.Stale; });
}

void TGameFollower::RememberNewest(const std::vector<int>& winNums, const std::vector<int>& gameIDs) {
    mTaken.clear();
    mLastTakenGame = mLiveGame = kUnknownGameID;
    if (winNums.empty() || winNums.size() != gameIDs.size() || gameIDs.back() < 0) return;
    mLastTakenGame = mLiveGame = static_cast<uint64_t>(gameIDs.back());
    MarkTaken(mLiveGame, winNums.back());
}

void TGameFollower::Ignore(const TGameSnapshot& game, const char* why) {
    const std::tuple<uint64_t, int, int> result{game.GameID, game.WinNumber, game.GamePhase};
    if (std::find(mIgnored.begin(), mIgnored.end(), result) != mIgnored.end()) return;
    if (mIgnored.size() >= kIgnoredResults) mIgnored.pop_front();
    mIgnored.push_back(result);
    const std::string kind = "Wheel result ignored (" + std::string(why) + ")";
    if (!mLines.Admit(kind)) return;
    mLog(kind + ": number " + std::to_string(game.WinNumber) + " in phase " + std::to_string(game.GamePhase) +
         ", game " + std::to_string(game.GameID));
}

TGameFollower::TTick TGameFollower::Tick() {
    TTick t;
    for (const std::string& line : mLines.TakeLeftOutLines()) mLog(line);
    t.Wheel = mSource();
    const TGameSnapshot& game = t.Wheel.Game;
    const int phase = game.GamePhase;
    const int number = game.WinNumber;
    t.Phase = phase;

    // The win first: its amount's read goes out before a new result's
    // read, which can wait (and, read on this thread, would hold the tick).
    t.JackpotWinLevel = WonLevel(game);
    t.JackpotWinStarted = t.JackpotWinLevel != 0 && mWinLevel == 0;
    t.JackpotWinEnded = t.JackpotWinLevel == 0 && mWinLevel != 0;
    FollowWinRead(t);
    mWinLevel = t.JackpotWinLevel;

    // The row of the phase decides what its number is (the header's table).
    const TPhaseRow& row = RowOf(phase);
    bool valid = number != -1;
    if (valid && !roulette::IsNumber(number, mOptions.DoubleZero)) {
        Ignore(game, "no such pocket");
        valid = false;
    } else if (valid && row.Number == TNumberIn::Unknown) {
        Ignore(game, "unknown phase");
        valid = false;
    }
    // The transition table decides what the reply is of.
    const uint64_t gameID = game.GameID;
    const TPhaseIs phaseIs = PhaseIs(phase);
    const TLast last = LastReply();
    const TDecision decision = Transition(last, GameIs(gameID), phaseIs, PairIs(gameID, valid ? number : -1));
    if (decision == TDecision::Stale) {
        // Not the wheel's state now: kept as a stale answerer's while it is
        // repeated, so it stays known.
        t.StaleReply = true;
        t.Phase = mLastPhase;
        if (valid) MarkTaken(gameID, number, true);
    } else {
        // A game first met in its result or error phases right after the
        // live game's reply showing a number, with that number: the last
        // game's, standing.
        const bool carriesOn = (row.Number == TNumberIn::Result || row.Number == TNumberIn::Error) && valid &&
                               last == TLast::Live && gameID != mLiveGame && mLastNumber == number;
        switch (decision) {
            case TDecision::ReRun:
                ForgetGame(gameID);
                mLiveGame = gameID;
                break;
            case TDecision::CountAgain:
                CountStartedAgain(gameID);
                if (phaseIs == TPhaseIs::Bets) ForgetGame(gameID);
                mLiveGame = gameID;
                break;
            case TDecision::New:
            case TDecision::SameAgain:
                mLiveGame = gameID;
                break;
            default:
                break;
        }
        // What a game carries before its result is the last game's number;
        // another game's error leaves what the live one carries.
        const bool othersError = decision == TDecision::Held && phaseIs != TPhaseIs::Start;
        if (carriesOn) {
            mCarriedGame = gameID;
            mCarried = number;
            mCarriedInResult = true;
        } else if (!othersError && (row.Number == TNumberIn::Start || mCarriedGame != gameID)) {
            mCarriedGame = gameID;
            mCarried = row.Number == TNumberIn::Start && valid ? number : -1;
            mCarriedInResult = false;
        } else if (row.Number == TNumberIn::Result && !mCarriedInResult) {
            mCarried = -1;
        }
        const bool shows = valid && decision != TDecision::Held && Shows(row, gameID, number);
        // Another game's number is another result, even without a reply
        // of no number between.
        const bool afterNone = mLastNumber == -1 || mLastNumberGame != gameID;
        if (afterNone && shows) {
            t.ResultAppeared = true;
            t.Number = number;
            if (decision == TDecision::New || decision == TDecision::CountAgain) {
                t.NewResult = true;
                Remember(gameID, number);
                TReadRequest request = mOptions.Read;
                request.WheelID = t.Wheel.ID;
                const bool asks = request.HistoryCount > 0 || request.HotColdCount > 0 || request.SharesCount > 0;
                if (!request.WheelID.empty() && asks) {
                    mAsked = request;
                    if (mOptions.ReadAway)
                        StartAwayRead(request);
                    else
                        t.Reading = mRead(request);
                }
            }
        }
        // A number held is none: when its game shows it, it appears.
        mLastNumber = shows ? number : -1;
        mLastNumberGame = gameID;
        mLastGame = gameID;
        mTicked = true;
    }
    if (mAway) t.Reading = TakeAwayRead();
    RetryFailedRead(t);

    t.BetsOpened = mLastPhase != 21 && t.Phase == 21;
    t.BetsClosed = mLastPhase != 30 && t.Phase == 30;
    mLastPhase = t.Phase;
    const TScreen screen = RowOf(t.Phase).Screen;
    t.Normal = screen == TScreen::Normal;
    t.RestartPhase = screen == TScreen::Restart;
    t.ErrorScreen = screen == TScreen::Error;
    // After an error the standing number counts as a result again (being
    // taken already, it is not entered twice).
    if (t.ErrorScreen) mLastNumber = -1;
    return t;
}

int TGameFollower::WonLevel(const TGameSnapshot& game) {
    for (int level = 0; level < mOptions.JackpotLevels && level < 4; ++level) {
        if (game.JackpotStatus[static_cast<std::size_t>(level)] == "WIN") {
            mNoWinSince.reset();
            return level + 1;
        }
    }
    if (mWinLevel == 0) return 0;
    const Uint64 now = GetClock().GetTicks();
    if (!mNoWinSince) mNoWinSince = now;
    if (now - *mNoWinSince < mOptions.WinEndMs) return mWinLevel;
    mNoWinSince.reset();
    return 0;
}

void TGameFollower::FollowWinRead(TTick& t) {
    const int won = t.JackpotWinLevel;
    const bool stands = won != 0 || mServiceWin;
    // The read of what stood ends with it: the screen went, or another
    // level's win (or the service key's screen) took the won level's place.
    if (mWonRead.Wanted() && (!stands || won != mWinLevel)) {
        const int failed = mWonRead.Failed();
        if (mWonRead.Stop() && (!stands || mWinLevel != 0))
            mLog("The jackpot win ended before its amount could be read (" + std::to_string(failed) +
                 " reads failed or came late)");
    }
    if (!stands) return;
    // The levels the service key's screen shows: at least LEVEL1's.
    const int levels = std::max(mOptions.JackpotLevels, 1);
    if (!mWonRead.Wanted())
        mWonRead.Start(
            [read = mWinRead, levels, won]() -> std::optional<TJackpotLevels> {
                std::optional<TJackpotLevels> levelsRead = read(levels);
                // A read counts only while the won level still holds the win:
                // once the level is reset it holds the next game's pot.
                if (levelsRead && won != 0 &&
                    (won > static_cast<int>(levelsRead->size()) || (*levelsRead)[won - 1].JackpotStatus != "WIN"))
                    return std::nullopt;
                return levelsRead;
            },
            [run = mRunAway](std::function<void()> work) { return run(std::move(work), true); });
    t.JackpotLevels = mWonRead.Poll();
    t.JackpotWinCents = PotOf(t.JackpotLevels, t.JackpotWinLevel != 0 ? t.JackpotWinLevel : 1);
}

TGameFollower::TReading TGameFollower::Read(const TReadRequest& request) const { return mRead(request); }

void TGameFollower::RetryFailedRead(TTick& t) {
    const Uint64 now = GetClock().GetTicks();
    if (!t.Reading && mRetryRead && !mAway && now >= mRetryAt) {
        if (mOptions.ReadAway)
            StartAwayRead(mAsked);
        else
            t.Reading = mRead(mAsked);
        if (mAway) t.Reading = TakeAwayRead();  // one that could not start fails now
        if (!t.Reading) {
            mRetryRead = false;  // under way: its outcome is noted when handed over
            return;
        }
    } else if (!t.Reading) {
        return;
    }
    if (t.Reading->ok) {
        mRetryRead = false;
        mRetryPauseMs = kReadRetryFirstMs;
        return;
    }
    // A new result's read that failed starts the pauses afresh.
    if (t.NewResult) mRetryPauseMs = kReadRetryFirstMs;
    mRetryRead = true;
    mRetryAt = now + mRetryPauseMs;
    mRetryPauseMs = std::min(mRetryPauseMs * 2, kReadRetryMaxMs);
}

void TGameFollower::StartAwayRead(const TReadRequest& request) {
    // A read still under way is overtaken: what it brings is dropped.
    auto away = std::make_shared<TAwayRead>();
    mAway = away;
    mAwaySince = GetClock().GetTicks();
    const bool started = mRunAway(
        [away, read = mRead, request] {
            TReading reading = read(request);
            std::lock_guard<std::mutex> lock(away->Mutex);
            away->Reading = std::move(reading);
        },
        false);
    if (!started) {
        std::lock_guard<std::mutex> lock(away->Mutex);
        away->Reading = TReading{};
    }
}

std::optional<TGameFollower::TReading> TGameFollower::TakeAwayRead() {
    std::optional<TReading> reading;
    {
        std::lock_guard<std::mutex> lock(mAway->Mutex);
        reading = std::move(mAway->Reading);
    }
    if (!reading && GetClock().GetTicks() - mAwaySince <= TDBManager::kDisplayWaitMs) return std::nullopt;
    mAway.reset();
    // Late: handed over as failed, so what is shown stays.
    return reading ? std::move(reading) : TReading{};
}

bool TGameFollower::RunOnDatabaseThread(TDBManager* manager, std::function<void()> work, bool first) {
    if (!manager) return false;
    // The read's own synchronous task runs inline on the database thread.
    TDBManager::WorkerFunc task = [work = std::move(work)](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
        work();
    };
    if (first)
        manager->ExecuteReadFirstAsync(std::move(task));
    else
        manager->ExecuteReadAsync(std::move(task));
    return true;
}

TGameFollower::TWheel TGameFollower::FollowedWheel() {
    TWheel wheel;
    RNGData* current = TRNGManager::GetCurrent();
    if (!current || current->Instance.Type == "VOID") return wheel;
    wheel.ID = current->Instance.ID;
    wheel.VideoURL = current->Instance.VideoURL;
    dvclientdrv::GameSnapshot(current->pRPC, wheel.Game);
    return wheel;
}

TGameFollower::TReading TGameFollower::ReadFromDatabase(TDBManager* manager, const TReadRequest& r) {
    if (!manager || r.WheelID.empty()) return {};
    return manager->ExecuteRead<TRouletteBaseDBSrv, TReading>(
        [r](TRouletteBaseDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            TReading reading;
            if (r.HotColdCount > 0 && srv->LoadHotCold(r.HotColdCount, r.WheelID, reading.HotCold) != 0) return reading;
            if (r.HistoryCount > 0 &&
                srv->LoadWinNums(r.HistoryCount, r.WheelID, reading.WinNums, reading.GameIDs) != 0)
                return reading;
            std::array<double, 6>& s = reading.Shares;
            if (r.SharesCount > 0 &&
                srv->GetWinNumberStatistics(r.SharesCount, s[0], s[1], s[2], s[3], s[4], s[5], r.WheelID) != 0)
                return reading;
            reading.ok = true;
            return reading;
        },
        TReading{}, TDBManager::kDisplayWaitMs);
}

std::optional<int64_t> TGameFollower::PotOf(const std::optional<TJackpotLevels>& levels, int level) {
    if (!levels || level < 1 || level > static_cast<int>(levels->size())) return std::nullopt;
    const TJackpotLevel& read = (*levels)[static_cast<std::size_t>(level - 1)];
    return read.read ? std::optional(read.PotValueCents) : std::nullopt;
}

std::optional<TGameFollower::TJackpotLevels> TGameFollower::ReadWinFromDatabase(TDBManager* manager, int levels) {
    if (!manager || levels < 1) return std::nullopt;
    return manager->ExecuteRead<TGameDBSrv, std::optional<TJackpotLevels>>(
        [levels](TGameDBSrv*, fb::StatementPtr& st, fb::TransactionPtr&) -> std::optional<TJackpotLevels> {
            // The level's status procedure, read here rather than through
            // jGetStatus, which gives one code for no row and for a failure:
            // a failure throws and the read gives nothing, while no row is
            // the pot 0 and no status (which is not "WIN").
            TJackpotLevels read(static_cast<std::size_t>(levels));
            st->Prepare("SELECT RES_POT_VALUE_CENTS, RES_JACKPOT_STATUS FROM J_STATUS(?)");
            for (int level = 1; level <= levels; ++level) {
                TJackpotLevel& l = read[static_cast<std::size_t>(level - 1)];
                st->Set(1, "LEVEL" + std::to_string(level));
                st->Execute();
                l.read = true;
                if (st->Fetch()) {
                    // A row without a pot leaves it unknown.
                    l.read = !st->IsNull(1);
                    l.PotValueCents = l.read ? st->GetInt64(1) : 0;
                    l.JackpotStatus = st->IsNull(2) ? std::string() : st->GetString(2);
                }
            }
            return read;
        },
        std::nullopt, TDBManager::kDisplayWaitMs);
}
