// TRouletteBaseDBSrv: win numbers, hot and cold numbers and shares, on the
// real C_WIN_NUM_HIST2 / C_WIN_NUM_STAT with seeded results, and on stand-ins
// that return rows in any order, NULLs, several rows or errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

#include "common/HashKey.h"
#include "common/TRouletteBaseDBSrv.h"
#include "tests/support/DbTask.h"

namespace {

using Shares = std::array<double, 6>;  // red, black, green, odd, even, zero

// Connects a provider and gives it a running task's transaction and
// statement, as the database worker does.
class RouletteDBSrvTest : public ::testing::Test {
protected:
    void TearDown() override { velk_test::RollbackTask(srv); }
    void Open(const velk_test::TestDatabase& database) { ASSERT_EQ(0, velk_test::OpenTaskOn(srv, database)); }
    int Statistics(int count, Shares& s, const std::string& wheel) {
        return srv.GetWinNumberStatistics(count, s[0], s[1], s[2], s[3], s[4], s[5], wheel);
    }

    TRouletteBaseDBSrv srv;
};

// ------------------------------------------------ the installation's procedures

class RouletteHistory : public RouletteDBSrvTest {
protected:
    void SetUp() override {
        Open(velk_test::SharedTestDatabase());
        insert = std::make_shared<fb::Statement>(srv.db, srv.CurrentTransaction);
        insert->Prepare("INSERT INTO GAMES (GAME_ID, RNG_ID, GAME_STEP, WIN_NUMBER) VALUES (?, ?, 40, ?)");
    }
    // A game of `wheel`; no number: a game still open.
    int AddGame(const std::string& wheel, std::optional<int> number) {
        const int id = nextGameID++;
        insert->Set(1, static_cast<int32_t>(id));
        insert->Set(2, wheel);
        if (number)
            insert->Set(3, static_cast<int32_t>(*number));
        else
            insert->SetNull(3);
        insert->Execute();
        return id;
    }

    fb::StatementPtr insert;
    int nextGameID = 1000;
};

struct HistoryCase {
    const char* name;
    std::vector<int> numbers;  // oldest first
    int count;
};

// What the queries must give for the last `count` of `numbers` (game ids
// parallel to them).
struct Expected {
    std::vector<int> winNums, gameIDs, hotCold;
    std::optional<Shares> shares;

    Expected(const std::vector<int>& numbers, const std::vector<int>& ids, int count) {
        const size_t first = numbers.size() > static_cast<size_t>(count) ? numbers.size() - count : 0;
        winNums.assign(numbers.begin() + first, numbers.end());
        gameIDs.assign(ids.begin() + first, ids.end());

        std::map<int, int> drawn;
        for (int n : winNums) ++drawn[n];
        std::vector<std::pair<int, int>> byCount;  // (count, number)
        for (const auto& [n, c] : drawn) byCount.emplace_back(c, n);
        std::sort(byCount.begin(), byCount.end(),
                  [](auto a, auto b) { return a.first != b.first ? a.first < b.first : a.second > b.second; });
        for (const auto& entry : byCount) hotCold.push_back(entry.second);

        if (winNums.empty()) return;
        static const std::set<int> reds{1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
        int red = 0, green = 0, odd = 0;
        for (int n : winNums) {
            if (n == 0 || n == 37) {
                ++green;
                continue;
            }
            red += reds.count(n) ? 1 : 0;
            odd += n % 2;
        }
        const double total = static_cast<double>(winNums.size());
        const int black = static_cast<int>(winNums.size()) - red - green;
        const int even = static_cast<int>(winNums.size()) - odd - green;
        shares = Shares{100.0 * red / total,  100.0 * black / total, 100.0 * green / total,
                        100.0 * odd / total,  100.0 * even / total,  100.0 * green / total};
    }
};

TEST_F(RouletteHistory, QueriesMatchTheSeededResultsOfTheirWheelOnly) {
    const std::vector<HistoryCase> cases{
        // 60 red, 30 black, 10 green, 50 odd, 40 even, 10 zero: distinct shares.
        {"mixed with 00", {37, 1, 2, 3, 11, 5, 12, 4, 7, 14}, 201},
        {"only the last count", {0, 0, 0, 9, 10, 37, 36, 9, 0, 22, 37, 9}, 5},
        {"one 00", {37}, 201},
        {"one result of many asked", {8}, 30},
        {"zero and 00 only", {0, 37, 0}, 200},
        {"empty", {}, 201},
    };
    int caseNo = 0;
    for (const HistoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wheel = "WHEEL_" + std::to_string(100 + caseNo++);
        // Another wheel's results (always 13) interleave with this one's, and
        // a game of this wheel is still open; neither may count.
        std::vector<int> ids;
        for (int n : c.numbers) {
            AddGame("WHEEL_OTHER", 13);
            ids.push_back(AddGame(wheel, n));
        }
        for (int i = 0; i < 3; ++i) AddGame("WHEEL_OTHER", 13);
        AddGame(wheel, std::nullopt);
        const Expected want(c.numbers, ids, c.count);

        std::vector<int> winNums{99}, gameIDs{99, 98};
        EXPECT_EQ(0, srv.LoadWinNums(c.count, wheel, winNums, gameIDs));
        EXPECT_EQ(want.winNums, winNums);
        EXPECT_EQ(want.gameIDs, gameIDs);

        std::vector<int> hotCold{99};
        EXPECT_EQ(0, srv.LoadHotCold(c.count, wheel, hotCold));
        EXPECT_EQ(want.hotCold, hotCold);

        const Shares untouched{-1, -2, -3, -4, -5, -6};
        Shares shares = untouched;
        EXPECT_EQ(0, Statistics(c.count, shares, wheel));
        const Shares& expected = want.shares ? *want.shares : untouched;
        for (size_t i = 0; i < shares.size(); ++i) EXPECT_NEAR(expected[i], shares[i], 1e-9) << "output " << i;
    }
}

TEST_F(RouletteHistory, HotColdRunsFromLeastToMostDrawnHigherNumberFirst) {
    for (int n : {5, 17, 3, 17, 5}) AddGame("WHEEL_2", n);
    std::vector<int> hotCold;
    ASSERT_EQ(0, srv.LoadHotCold(200, "WHEEL_2", hotCold));
    EXPECT_EQ((std::vector<int>{3, 17, 5}), hotCold);
}

// ------------------------------------------------------------------ stand-ins

// C_WIN_NUM_HIST2 and C_WIN_NUM_STAT replaced by procedures that return the
// rows of HIST_ROWS / STAT_ROWS in ORD order and fail for a negative count.
class RouletteStandIn : public RouletteDBSrvTest {
protected:
    static void SetUpTestSuite() {
        own = new velk_test::TestDatabase(true);
        own->RunScript(
            "CREATE TABLE HIST_ROWS (ORD INTEGER, NUM SMALLINT, GID BIGINT);"
            "CREATE TABLE STAT_ROWS (ORD INTEGER, R DOUBLE PRECISION, B DOUBLE PRECISION, G DOUBLE PRECISION, "
            "O DOUBLE PRECISION, E DOUBLE PRECISION, Z DOUBLE PRECISION);"
            "SET TERM ^ ;"
            "CREATE OR ALTER PROCEDURE C_WIN_NUM_HIST2 (CNT INTEGER, RNG_ID VARCHAR(64)) "
            "RETURNS (RES_WIN_NUM SMALLINT, RES_GAME_ID BIGINT) AS BEGIN "
            "  IF (CNT < 0) THEN CNT = 1 / 0; "
            "  FOR SELECT NUM, GID FROM HIST_ROWS ORDER BY ORD INTO :RES_WIN_NUM, :RES_GAME_ID DO SUSPEND; "
            "END^"
            "CREATE OR ALTER PROCEDURE C_WIN_NUM_STAT (CNT INTEGER, RNG_ID VARCHAR(64)) "
            "RETURNS (RES_RED_PERCENTAGE DOUBLE PRECISION, RES_BLACK_PERCENTAGE DOUBLE PRECISION, "
            "RES_GREEN_PERCENTAGE DOUBLE PRECISION, RES_ODD_PERCENTAGE DOUBLE PRECISION, "
            "RES_EVEN_PERCENTAGE DOUBLE PRECISION, RES_ZERO_PERCENTAGE DOUBLE PRECISION) AS BEGIN "
            "  IF (CNT < 0) THEN CNT = 1 / 0; "
            "  FOR SELECT R, B, G, O, E, Z FROM STAT_ROWS ORDER BY ORD INTO :RES_RED_PERCENTAGE, "
            "  :RES_BLACK_PERCENTAGE, :RES_GREEN_PERCENTAGE, :RES_ODD_PERCENTAGE, :RES_EVEN_PERCENTAGE, "
            "  :RES_ZERO_PERCENTAGE DO SUSPEND; "
            "END^"
            "SET TERM ; ^");
    }
    static void TearDownTestSuite() {
        delete own;
        own = nullptr;
    }
    void SetUp() override { Open(*own); }
    void Exec(const std::string& sql) { ASSERT_TRUE(srv.SQLExecute(sql)) << sql; }

    static velk_test::TestDatabase* own;
};

velk_test::TestDatabase* RouletteStandIn::own = nullptr;

TEST_F(RouletteStandIn, RowsComeOldestFirstAndNullsAreSkipped) {
    // Returned out of order, with a NULL number and a NULL game id.
    Exec("INSERT INTO HIST_ROWS VALUES (1, 7, 30)");
    Exec("INSERT INTO HIST_ROWS VALUES (2, NULL, 10)");
    Exec("INSERT INTO HIST_ROWS VALUES (3, 37, 5)");
    Exec("INSERT INTO HIST_ROWS VALUES (4, 12, NULL)");
    Exec("INSERT INTO HIST_ROWS VALUES (5, 0, 20)");
    Exec("INSERT INTO HIST_ROWS VALUES (6, 7, 40)");
    std::vector<int> winNums, gameIDs;
    EXPECT_EQ(0, srv.LoadWinNums(201, "WHEEL_2", winNums, gameIDs));
    EXPECT_EQ((std::vector<int>{37, 0, 7, 7}), winNums);
    EXPECT_EQ((std::vector<int>{5, 20, 30, 40}), gameIDs);

    std::vector<int> hotCold;
    EXPECT_EQ(0, srv.LoadHotCold(200, "WHEEL_2", hotCold));
    EXPECT_EQ((std::vector<int>{37, 12, 0, 7}), hotCold);
}

TEST_F(RouletteStandIn, EachShareComesFromItsColumnAndTheLastRowWins) {
    Exec("INSERT INTO STAT_ROWS VALUES (1, 1, 2, 3, 4, 5, 6)");
    Exec("INSERT INTO STAT_ROWS VALUES (2, 11.5, NULL, 13.5, 14.5, 15.5, 16.5)");
    Shares shares{-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(0, Statistics(201, shares, "WHEEL_2"));
    // A NULL column keeps what the row before gave.
    EXPECT_EQ((Shares{11.5, 2, 13.5, 14.5, 15.5, 16.5}), shares);
}

TEST_F(RouletteStandIn, FailuresGiveMinus4AndLeaveTheOutputs) {
    Exec("INSERT INTO HIST_ROWS VALUES (1, 7, 30)");
    Exec("INSERT INTO STAT_ROWS VALUES (1, 1, 2, 3, 4, 5, 6)");
    const fb::StatementPtr taskStatement = srv.CurrentStatement;

    std::vector<int> hotCold;
    EXPECT_EQ(-4, srv.LoadHotCold(-1, "WHEEL_2", hotCold));
    const Shares untouched{-1, -2, -3, -4, -5, -6};
    Shares shares = untouched;
    EXPECT_EQ(-4, Statistics(-1, shares, "WHEEL_2"));
    EXPECT_EQ(untouched, shares);
    // Not UTF-8: the server refuses the bound RNG id.
    EXPECT_EQ(-4, Statistics(201, shares, "\xCB"));
    EXPECT_EQ(untouched, shares);
    EXPECT_EQ(taskStatement, srv.CurrentStatement);

    // A failed read leaves the vectors as they were.
    std::vector<int> winNums{1}, gameIDs{2};
    EXPECT_EQ(-4, srv.LoadWinNums(-1, "WHEEL_2", winNums, gameIDs));
    // A game id beyond int is refused, never cut short.
    Exec("INSERT INTO HIST_ROWS VALUES (2, 8, 2147483648)");
    EXPECT_EQ(-4, srv.LoadWinNums(201, "WHEEL_2", winNums, gameIDs));
    EXPECT_EQ(std::vector<int>{1}, winNums);
    EXPECT_EQ(std::vector<int>{2}, gameIDs);
    EXPECT_EQ(taskStatement, srv.CurrentStatement);

    // The task's transaction is still usable afterwards.
    EXPECT_EQ(0, srv.LoadHotCold(200, "WHEEL_2", hotCold));
    EXPECT_EQ((std::vector<int>{8, 7}), hotCold);
}

}  // namespace
