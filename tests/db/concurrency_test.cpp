// Money, jackpot, counter and game procedures called by several clients at
// once: each case makes a few hundred calls over four attachments, every call
// in its own transaction (read committed and waiting, snapshot without wait,
// or both mixed), retried on a conflict until it commits, and then counts
// what went wrong: a win paid twice, a money-in booked twice, a decrement or
// a fraction of a bet lost, a game closed twice, a registration overwritten
// or a machine registered twice.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/ConcurrentCalls.h"
#include "tests/support/TestDatabase.h"

namespace {

using velk_test::ConcurrentCalls;
using Kind = ConcurrentCalls::Kind;
using Arg = std::variant<int64_t, std::string>;

constexpr int kConnections = 4;

// The first row's columns joined by "|"; "<none>" without a row.
std::string FirstRow(fb::Statement& st, const std::string& sql, const std::vector<Arg>& args = {}) {
    st.Prepare(sql);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const int p = static_cast<int>(i + 1);
        if (const auto* n = std::get_if<int64_t>(&args[i])) st.Set(p, *n);
        else st.Set(p, std::get<std::string>(args[i]));
    }
    st.Execute();
    std::string row = "<none>";
    if (st.Fetch()) {
        row.clear();
        for (int c = 1; c <= st.Columns(); ++c) row += (c > 1 ? "|" : "") + (st.IsNull(c) ? "<null>" : st.GetString(c));
    }
    st.Close();
    return row;
}

int Count(const std::vector<std::string>& outcomes, const std::string& what) {
    int n = 0;
    for (const std::string& o : outcomes) n += o == what;
    return n;
}

// The other client: prepares each round and reads the totals, committed.
class OtherClient {
public:
    explicit OtherClient(const velk_test::TestDatabase& database) : mDb(database.Connect()) {}
    std::string Row(const std::string& sql, const std::vector<Arg>& args = {}) {
        auto tr = std::make_shared<fb::Transaction>(mDb, Kind::ReadCommitted);
        tr->Start();
        std::string row;
        {
            fb::Statement st(mDb, tr);
            row = FirstRow(st, sql, args);
        }
        tr->Commit();
        return row;
    }

private:
    fb::DatabasePtr mDb;
};

// One procedure's case. A round: prepare (by the other client), then every
// connection makes callsEach calls at once; faults counts what went wrong.
// tag makes the rows of one run of the case its own.
struct Case {
    const char* name;
    int rounds;
    int callsEach;
    std::function<void(OtherClient&, const std::string& tag, int round)> prepare;
    std::function<std::string(fb::Statement&, const std::string& tag, int connection, int index)> call;
    std::function<int(OtherClient&, const std::string& tag, const std::vector<std::string>& outcomes)> faults;
};

// The jackpot level of a run, with a pot of 10.00 that reloads to 10.00.
void MakeLevel(OtherClient& setup, const std::string& level) {
    setup.Row("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS, RELOAD_VALUE_MONEY) "
              "VALUES (?, 10.00, 'RUNNING', 10.00) RETURNING JACKPOT_ID", {level});
}

// Exactly one call of a round may win: more is a doubled win, none a lost one.
int NotExactlyOne(const std::vector<std::string>& outcomes, const std::string& winner) {
    return std::abs(Count(outcomes, winner) - 1);
}

// A round of gambles starts from a reset level (made in the first round).
void ResetLevel(OtherClient& setup, const std::string& level, int round) {
    if (round == 0) MakeLevel(setup, level);
    ASSERT_EQ("0", setup.Row("SELECT RES_RESULT FROM J_RESET(?)", {level}));
}

std::map<std::string, std::string>& RoundIds() {
    static std::map<std::string, std::string> ids;  // by tag: the row the round's calls work on
    return ids;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"J_GAMBLE forced win pays one client per reset", 100, 1,
         ResetLevel,
         [](fb::Statement& st, const std::string& tag, int connection, int) {
             return FirstRow(st, "SELECT RES_RESULT FROM J_GAMBLE(?, ?, 1, 1)",
                             {tag, "TERMINAL_" + std::to_string(connection)});
         },
         [](OtherClient&, const std::string&, const std::vector<std::string>& outcomes) {
             return NotExactlyOne(outcomes, "0");
         }},
        {"J_GAMBLE2 sure chance pays one client per reset", 100, 1,
         ResetLevel,
         [](fb::Statement& st, const std::string& tag, int connection, int) {
             return FirstRow(st, "SELECT RES_RESULT FROM J_GAMBLE2(?, ?, 0, '1')",
                             {tag, "TERMINAL_" + std::to_string(connection)});
         },
         [](OtherClient&, const std::string&, const std::vector<std::string>& outcomes) {
             return NotExactlyOne(outcomes, "0");
         }},
        {"J_ON_OFF never switches a won level back on", 100, 1,
         ResetLevel,
         [](fb::Statement& st, const std::string& tag, int connection, int) {
             if (connection % 2) return "on " + FirstRow(st, "SELECT RES_RESULT FROM J_ON_OFF(?, 1)", {tag});
             return FirstRow(st, "SELECT RES_RESULT FROM J_GAMBLE(?, 'TERMINAL_1', 1, 1)", {tag});
         },
         [](OtherClient& setup, const std::string& tag, const std::vector<std::string>& outcomes) {
             // Of the two gambles one wins; the switch-ons around it leave
             // the level won.
             const int wins = Count(outcomes, "0");
             const std::string status = setup.Row("SELECT STATUS FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID = ?", {tag});
             return std::abs(wins - 1) + (status == "WIN" ? 0 : 1);
         }},
        {"C_MONEY_CONFIRM books a money-in once", 100, 1,
         [](OtherClient& setup, const std::string& tag, int) {
             RoundIds()[tag] = setup.Row("SELECT RES_MONEY_ID FROM C_MONEY_IN(?, 1, 1, 5.000, 0)", {tag});
         },
         [](fb::Statement& st, const std::string& tag, int, int) {
             return FirstRow(st, "SELECT RESULT FROM C_MONEY_CONFIRM(?)", {int64_t{std::stoll(RoundIds().at(tag))}});
         },
         [](OtherClient&, const std::string&, const std::vector<std::string>& outcomes) {
             return NotExactlyOne(outcomes, "0");
         }},
        {"SRV_CLOSE_GAME closes a game once", 100, 1,
         [](OtherClient& setup, const std::string& tag, int) {
             RoundIds()[tag] = setup.Row("SELECT RES_GAME_ID FROM SRV_OPEN_GAME(?)", {tag});
         },
         [](fb::Statement& st, const std::string& tag, int, int) {
             return FirstRow(st, "SELECT RESULT FROM SRV_CLOSE_GAME('X', ?)", {int64_t{std::stoll(RoundIds().at(tag))}});
         },
         [](OtherClient&, const std::string&, const std::vector<std::string>& outcomes) {
             return NotExactlyOne(outcomes, "0");
         }},
        {"DEC_DIGITAL_CNT loses no decrement and never goes below 0", 1, 100,
         [](OtherClient& setup, const std::string& tag, int) {
             setup.Row("INSERT INTO DIGITAL_COUNTERS (CLIENT_IP, COUNTER_INDEX, COUNTER_VALUE) VALUES (?, 10, 300) "
                       "RETURNING CLIENT_IP", {tag});
         },
         [](fb::Statement& st, const std::string& tag, int, int) -> std::string {
             try {
                 st.Prepare("EXECUTE PROCEDURE DEC_DIGITAL_CNT(?, 10, 1, 0)");
                 st.Set(1, tag);
                 st.Execute();
                 return "ok";
             } catch (const fb::SQLException& error) {
                 if (error.Message().find("E_COUNTER_NEGATIVE") == std::string::npos) throw;
                 return "refused";
             }
         },
         [](OtherClient& setup, const std::string& tag, const std::vector<std::string>& outcomes) {
             // 400 decrements of 1 from 300: 300 done, 100 refused, 0 left.
             const int done = Count(outcomes, "ok");
             const int left = std::stoi(setup.Row(
                 "SELECT COUNTER_VALUE FROM DIGITAL_COUNTERS WHERE CLIENT_IP = ? AND COUNTER_INDEX = 10", {tag}));
             return std::abs(300 - done - left) + std::abs(done - 300);
         }},
        {"INC_DIGITAL_CNT counts every increment from no row", 1, 100,
         [](OtherClient&, const std::string&, int) {},
         [](fb::Statement& st, const std::string& tag, int, int) {
             st.Prepare("EXECUTE PROCEDURE INC_DIGITAL_CNT(?, 10, 1)");
             st.Set(1, tag);
             st.Execute();
             return std::string("ok");
         },
         [](OtherClient& setup, const std::string& tag, const std::vector<std::string>&) {
             return std::abs(400 - std::stoi(setup.Row("SELECT COUNTER_VALUE FROM DIGITAL_COUNTERS WHERE "
                                                       "CLIENT_IP = ? AND COUNTER_INDEX = 10", {tag})));
         }},
        {"J_BET adds every share of a cent", 1, 100,
         [](OtherClient& setup, const std::string& tag, int) {
             MakeLevel(setup, tag);
             setup.Row("UPDATE JACKPOT_PHASE_DATA SET POT_VALUE_MONEY = 0 WHERE JACKPOT_ID = ? RETURNING STATUS", {tag});
         },
         [](fb::Statement& st, const std::string& tag, int connection, int) {
             return FirstRow(st, "SELECT RES_RESULT FROM J_BET(?, ?, 150)",
                             {tag, "TERMINAL_" + std::to_string(connection)});
         },
         [](OtherClient& setup, const std::string& tag, const std::vector<std::string>& outcomes) {
             // 400 bets of 150 cents put 600 cents into the pot; a fault is a cent missing.
             const int pot = std::stoi(setup.Row("SELECT RES_POT_VALUE_CENTS FROM J_STATUS(?)", {tag}));
             return std::abs(600 - pot) + (400 - Count(outcomes, "0"));
         }},
        {"INSTANCE_REGISTER gives a placeholder to one registration", 100, 1,
         [](OtherClient& setup, const std::string& tag, int round) {
             // A number well above every one taken, so no registration has it.
             setup.Row("INSERT INTO INSTANCES (INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER) VALUES (?, ?, "
                       "(SELECT COALESCE(MAX(INSTANCE_TYPE_NUMBER), 0) + 1000 FROM INSTANCES)) RETURNING INSTANCE_ID",
                       {tag + "_PLACEHOLDER_" + std::to_string(round), tag});
         },
         [](fb::Statement& st, const std::string& tag, int connection, int) {
             static std::atomic<int> mac{0};
             return FirstRow(st, "SELECT RES_INSTANCE_ID FROM INSTANCE_REGISTER(?, ?, NULL, NULL, NULL, NULL, NULL, "
                                 "NULL, NULL, NULL)",
                             {tag, "02:" + std::to_string(connection) + ":" + std::to_string(++mac)});
         },
         [](OtherClient& setup, const std::string& tag, const std::vector<std::string>& outcomes) {
             // Every registration keeps a number of its own.
             int faults = kConnections - static_cast<int>(std::set<std::string>(outcomes.begin(), outcomes.end()).size());
             for (const std::string& id : outcomes)
                 faults += setup.Row("SELECT COUNT(*) FROM INSTANCES WHERE INSTANCE_ID = ? AND INSTANCE_TYPE = ?",
                                     {id, tag}) == "1" ? 0 : 1;
             return faults;
         }},
        {"INSTANCE_REGISTER gives one machine one row", 30, 1,
         [](OtherClient&, const std::string& tag, int round) {
             RoundIds()[tag] = "03:" + std::to_string(round);  // the round's machine (its MAC address)
         },
         [](fb::Statement& st, const std::string& tag, int, int) {
             return FirstRow(st, "SELECT RES_INSTANCE_ID FROM INSTANCE_REGISTER(?, ?, NULL, NULL, NULL, NULL, NULL, "
                                 "NULL, NULL, NULL)",
                             {tag, RoundIds().at(tag)});
         },
         [](OtherClient& setup, const std::string& tag, const std::vector<std::string>& outcomes) {
             // Every connection registered the same machine at once: one row,
             // and every registration was given its ID.
             const std::string row = setup.Row("SELECT COUNT(*), MIN(INSTANCE_ID) FROM INSTANCES "
                                               "WHERE INSTANCE_TYPE = ? AND INSTANCE_MAC_ADDRESS = ?",
                                               {tag, RoundIds().at(tag)});
             return (row == "1|" + outcomes.front() ? 0 : 1) + (kConnections - Count(outcomes, outcomes.front()));
         }},
    };
    return cases;
}

struct Mix {
    const char* name;
    std::vector<Kind> kinds;
};

const Mix kMixes[] = {
    {"read committed", {Kind::ReadCommitted}},
    {"snapshot", {Kind::Concurrency}},
    {"mixed", {Kind::ReadCommitted, Kind::Concurrency}},
};

// One procedure a case, so the cases run side by side, each on a database
// of its own: the runs' tags and the registrations' numbers are only unique
// within one case, also when several cases share a process.
class ProcedureConcurrency : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ProcedureConcurrency, NoDoubledWinBookingOrClosingNoLostDecrementOrCent) {
    const Case& c = Cases()[GetParam()];
    const velk_test::TestDatabase database;
    ConcurrentCalls calls(database, kConnections);
    OtherClient setup(database);
    int run = 0;
    for (const Mix& mix : kMixes) {
        SCOPED_TRACE(std::string(c.name) + ", " + mix.name);
        // A type or level name of this run only (also a valid address).
        const std::string tag = "CC" + std::to_string(++run);
        int faults = 0, made = 0;
        const int retriesBefore = calls.Retries();
        for (int round = 0; round < c.rounds; ++round) {
            c.prepare(setup, tag, round);
            if (::testing::Test::HasFatalFailure()) return;
            const std::vector<std::string> outcomes =
                calls.Run(c.callsEach, mix.kinds, [&c, &tag](fb::Statement& st, int connection, int index) {
                    return c.call(st, tag, connection, index);
                });
            made += static_cast<int>(outcomes.size());
            faults += c.faults(setup, tag, outcomes);
        }
        std::printf("%-60s %-15s faults %3d in %d calls (%d conflicts retried)\n", c.name, mix.name, faults, made,
                    calls.Retries() - retriesBefore);
        EXPECT_EQ(0, faults);
    }
}

// Named by the procedure, the first word of the case's name, and by the
// case's number when an earlier case has the same procedure.
INSTANTIATE_TEST_SUITE_P(Procedures, ProcedureConcurrency, ::testing::Range<std::size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             const auto procedure = [](std::size_t i) {
                                 const std::string name = Cases()[i].name;
                                 return name.substr(0, name.find(' '));
                             };
                             for (std::size_t i = 0; i < info.param; ++i)
                                 if (procedure(i) == procedure(info.param))
                                     return procedure(info.param) + "_" + std::to_string(info.param);
                             return procedure(info.param);
                         });

}  // namespace
