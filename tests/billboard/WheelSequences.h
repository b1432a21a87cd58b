#pragma once
// Wheel sequences every edition must follow alike: the replies a wheel
// sends, in order, and the results a display shows for them. Each reply is
// set on the in-process simulator and stands until the wheel link holds it;
// then the caller looks (a follower ticks, a layout draws).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WheelSim.h"
#include "common/TRNGManager.h"
#include "dvclient/dvclient_drv.h"
#include "dvclient/dvclient_drv_l.h"
#include "dvserver/TGameSnapshot.h"
#include "tests/common/WheelRows.h"
#include "tests/support/WaitFor.h"

namespace wheel_sequences {

struct Reply {
    uint64_t game;
    int phase, number;
};

struct Sequence {
    const char* what;
    std::vector<Reply> replies;
    std::vector<int> shown;  // the results taken, oldest first: the same in every edition's result window
    int restartLines;        // "Wheel game numbers started again" lines of a follower that sees only these
};

// A game from bets open to its result standing.
inline std::vector<Reply> Game(uint64_t game, int number) {
    return {{game, 20, -1}, {game, 21, -1}, {game, 30, -1}, {game, 31, number}, {game, 40, number}};
}

inline std::vector<Reply> Join(std::initializer_list<std::vector<Reply>> parts) {
    std::vector<Reply> all;
    for (const std::vector<Reply>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A game whose replies take turns with a stale one: after every reply, or
// (closely) also right before the result, which then follows a number.
inline std::vector<Reply> FlappingWith(const Reply& stale, uint64_t game, int number, bool closely) {
    std::vector<Reply> all;
    for (const Reply& reply : Game(game, number)) {
        if (reply.phase != 31 || closely) all.push_back(stale);
        all.push_back(reply);
    }
    all.push_back(stale);
    return all;
}

// Games numbered so that the sequences may also run one after another on
// one display: each starts with a game entering its bets phases.
inline const std::vector<Sequence>& Sequences() {
    static const std::vector<Sequence> sequences = {
        {"a count that starts again",
         Join({Game(101, 17), Game(102, 9), Game(103, 4), {{103, 60, -1}},  // the controller goes away
               Game(1, 22), Game(2, 9), Game(3, 4)}),
         {17, 9, 4, 22, 9, 4},
         1},
        {"the same game and number across a link loss",
         Join({Game(5, 17),
               {{5, 71, 17}, {5, 31, 17}, {5, 40, 17}},  // the link is down: the record keeps the rest
               {{5, 31, -1}, {5, 31, 17}},               // a reply without the number between
               Game(6, 17)}),                            // the same number in the next game
         {17, 17},
         0},
        {"the last game run again after an error phase",
         Join({Game(201, 12), {{201, 60, -1}}, Game(201, 12), Game(202, 3)}),
         {12, 12, 3},
         0},
        {"an older game's reply with its result taken",
         Join({Game(100, 17), Game(101, 9),
               {{102, 20, -1}, {100, 31, 17}, {102, 21, -1}, {100, 40, 17}, {102, 30, -1}, {102, 31, 1}}}),
         {17, 9, 1},
         0},
        {"a stale game flapping with the live ones",
         Join({Game(401, 14), FlappingWith({401, 31, 14}, 402, 33, false), FlappingWith({401, 31, 14}, 403, 7, true),
               FlappingWith({401, 31, 14}, 404, 19, false)}),
         {14, 33, 7, 19},
         0},
        {"numbers first reported in error phases",
         {{601, 20, -1}, {601, 30, -1}, {601, 62, 8}, {601, 31, 8}, {601, 40, 8},  // in ball out
          {602, 20, -1}, {602, 30, -1}, {602, 67, 8}, {602, 68, 8}, {602, 35, 8},  // fell too often, check failed
          {603, 20, -1}, {603, 30, -1}, {603, 81, 21}, {603, 71, 21}, {603, 44, 21},  // a door, then the link
          {604, 20, -1}, {604, 30, -1}, {604, 91, 3}, {604, 31, 3}},                  // power failure
         {8, 8, 21, 3},
         0},
        {"the next game started before the last number cleared",
         Join({Game(701, 17),
               {{702, 20, 17}, {702, 21, 17}, {702, 30, 17}, {702, 31, 17}, {702, 40, 17}},  // 17 again
               {{703, 20, 17}, {703, 30, 17}, {703, 31, 5}}}),
         {17, 17, 5},
         0},
        {"a controller that counts on before it clears the last number",
         Join({Game(801, 17), {{802, 45, 17}, {802, 49, 17}},  // still 801's number, under 802
               Game(802, 17),                                  // 802's own draw: the same number, new
               {{803, 44, 17}, {803, 61, 17}}, Game(803, 6)}),
         {17, 17, 6},
         0},
        {"a stale answerer repeating a draw forgotten, also right after the error screen",
         Join({Game(901, 12), {{901, 60, -1}}, Game(901, 30),  // 901's first draw forgotten when it ran again
               Game(902, 5),
               {{901, 35, 12}, {902, 40, 5}, {902, 71, 5},      // no count started again; then the link lost
                {901, 35, 12}, {902, 35, 5}},                   // not the live game after it: 5 stands again
               FlappingWith({901, 44, 12}, 903, 8, true)}),
         {12, 30, 5, 8},
         0},
        {"a count that starts again while the link is down",
         Join({Game(1, 17), Game(2, 9), Game(3, 4), {{3, 71, 4}},  // the new game 1 draws 17 again
               {{1, 35, 17}, {1, 40, 17}}, Game(2, 30)}),
         {17, 9, 4, 17, 30},
         1},
    };
    return sequences;
}

// The reply set on sim, once link holds it whole.
inline bool Play(wheelsim::WheelSim& sim, dvclientdrv::ThInst link, const Reply& reply) {
    sim.setGame(static_cast<int>(reply.game), reply.phase, reply.number);
    TGameSnapshot polled;
    return velk_test::WaitFor(
        [&] {
            dvclientdrv::GameSnapshot(link, polled);
            return polled.GameID == reply.game && polled.GamePhase == reply.phase && polled.WinNumber == reply.number;
        },
        velk_test::Scaled(std::chrono::seconds(5)));
}

// Every sequence in turn, each reply once the link holds it, look() after
// each; false as soon as a reply does not reach the link.
inline bool PlayAll(wheelsim::WheelSim& sim, dvclientdrv::ThInst link,
                    const std::function<void(const Sequence&, const Reply&)>& look) {
    for (const Sequence& sequence : Sequences())
        for (const Reply& reply : sequence.replies) {
            if (!Play(sim, link, reply)) return false;
            look(sequence, reply);
        }
    return true;
}

// The results of every sequence in turn, oldest first.
inline std::vector<int> AllShown() {
    std::vector<int> all;
    for (const Sequence& sequence : Sequences()) all.insert(all.end(), sequence.shown.begin(), sequence.shown.end());
    return all;
}

// Connections whose client polls every few milliseconds: a reply reaches
// the link in a few milliseconds, so sessions of hundreds of games through
// it take seconds. The wheel manager opens its connections so from now on
// (TRNGManager::TEST_SetConnector({}) restores the default).
inline void UseQuickPolls() {
    dvclientdrv::TLinkTimings timings;
    timings.InitPeriodMs = 20;
    timings.PollPeriodMs = 3;
    TRNGManager::TEST_SetConnector(
        {[timings](const char* host, int port, bool guard) {
             const dvclientdrv::ThInst link = dvclientdrv::TestHook_Init(host, port, guard, timings);
             dvclientdrv::SetGamePollTime(link, 3);
             return link;
         },
         [](dvclientdrv::ThInst link) { dvclientdrv::Destroy(link); }});
}

// The wheel manager lists the simulator's wheel under id and follows it
// through a real connection, polled every 20 ms (or every few with quick
// polls); its handle (null when the wheel is not followed).
inline dvclientdrv::ThInst FollowSimulator(TRNGManager& manager, const std::string& id, int port,
                                          bool quickPolls = false) {
    TRNGManager::TEST_Reset();
    TRNGManager::TEST_SetConnector({});
    if (quickPolls) UseQuickPolls();
    manager.OnRngUpdateData(1, {velk_test::WheelRow(id, "02:00:00:00:65:01", port)});
    manager.SetCurrent(id);
    RNGData* followed = TRNGManager::GetCurrent();
    if (!followed || !followed->pRPC) return nullptr;
    if (!quickPolls) dvclientdrv::SetGamePollTime(followed->pRPC, 20);
    return followed->pRPC;
}

// The in-process simulator on loopback, standing at a result (the newest
// of the display's history), followed by the wheel manager with quick
// polls once the link holds that result. Ends the following and the
// simulator when it goes (after the panel that followed it).
struct StandingSimulator {
    StandingSimulator(TRNGManager& manager, const std::string& id, const Reply& standing) : game(standing.game) {
        wheelsim::SimOptions options;
        options.autoRun = false;
        options.wheelId = id;
        sim = std::make_unique<wheelsim::WheelSim>(options);
        if (sim->start(0) <= 0) return;
        sim->setGame(static_cast<int>(standing.game), standing.phase, standing.number);
        const dvclientdrv::ThInst followed = FollowSimulator(manager, id, sim->port(), true);
        if (followed && Play(*sim, followed, standing)) link = followed;
    }
    ~StandingSimulator() {
        TRNGManager::TEST_Reset();
        TRNGManager::TEST_SetConnector({});
        sim->stop();
    }
    StandingSimulator(const StandingSimulator&) = delete;
    StandingSimulator& operator=(const StandingSimulator&) = delete;

    std::unique_ptr<wheelsim::WheelSim> sim;
    dvclientdrv::ThInst link = nullptr;  // null when the wheel is not followed
    uint64_t game;                       // the standing result's
};

}  // namespace wheel_sequences
