// Game sessions and the game log against the schema's GAMES, LOG and
// SRV_ procedures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/DbTaskTest.h"

namespace {

// A row joins the one before it only when that row ends in "^" and this one starts with this mark.
// The mark is two bytes long, so it is cut off by its size, not as one character.
const std::string kMark = "\xCB\x87";

class GameDBSrvGames : public velk_test::DbTaskTest {};

TEST_F(GameDBSrvGames, OpenSaveCloseAndCount) {
    uint64_t id = 0;
    ASSERT_EQ(0, srv.OpenGame(&id, "WHEEL_2"));
    ASSERT_GT(id, 0u);
    EXPECT_EQ(0, srv.OpenGame(nullptr, "WHEEL_2"));  // no place for the ID: still the result
    uint64_t untouched = 77;
    EXPECT_EQ(-1, srv.OpenGame(&untouched, ""));
    const std::string game = std::to_string(id);
    // The session opened without a place for its ID counts too; the call refused for its empty
    // client added none.
    EXPECT_EQ(2, srv.CountOpenGames("ignored"));

    struct Save {
        short step, number;
        int result;
        const char* stored;  // WIN_NUMBER afterwards
    };
    // The saves run in order on one game, so each expected value builds on the last: -5 leaves the
    // null, 0 and 7 are stored, -1 keeps the 7, and 38 is refused with -2 and keeps it as well.
    for (const Save& s : {Save{31, -5, 0, "<null>"}, Save{31, 0, 0, "0"}, Save{40, 7, 0, "7"},
                          Save{-3, -1, 0, "7"}, Save{40, 38, -2, "7"}}) {
        EXPECT_EQ(s.result, srv.SaveGameState(id, s.step, s.number)) << s.number;
        EXPECT_EQ(s.stored, Scalar("SELECT WIN_NUMBER FROM GAMES WHERE GAME_ID = " + game)) << s.number;
    }
    // The refused save carried step 40, so finding -3 here also shows that a refusal leaves the
    // step alone.
    EXPECT_EQ("-3", Scalar("SELECT GAME_STEP FROM GAMES WHERE GAME_ID = " + game));  // sign kept
    EXPECT_EQ(-1, srv.SaveGameState(1u << 30, 31, 3));                                 // no such game

    EXPECT_EQ(0, srv.CloseGame("WHEEL_2", id));
    EXPECT_EQ(-2, srv.CloseGame("WHEEL_2", id));
    EXPECT_EQ(-1, srv.CloseGame("WHEEL_2", 1u << 30));
    // Still open is the session whose ID was never handed out.
    EXPECT_EQ(1, srv.CountOpenGames(""));

    Run("INSERT INTO CREDIT_TRANSFERS (CREDIT_VALUE, FROM_IP, TO_IP, GAME_ID) VALUES (5, 'T_1', 'DEDEZARE', " + game + ")");
    Run("INSERT INTO CREDIT_TRANSFERS (CREDIT_VALUE, FROM_IP, TO_IP, GAME_ID) VALUES (5, 'T_2', 'DEDEZARE', " + game + ")");
    // This transfer runs the other way and must not raise the count of clients to 3.
    Run("INSERT INTO CREDIT_TRANSFERS (CREDIT_VALUE, FROM_IP, TO_IP, GAME_ID) VALUES (9, 'DEDEZARE', 'T_1', " + game + ")");
    Run("INSERT INTO DIGITAL_COUNTERS (CLIENT_IP, COUNTER_INDEX, COUNTER_VALUE) VALUES ('T_2', 10, 3)");
    EXPECT_EQ(2, srv.CountClientsInGame("x", id, false));
    EXPECT_EQ(1, srv.CountClientsInGame("x", id, true));
}

TEST_F(GameDBSrvGames, LogRowsAreRejoinedByTheirMarks) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;           // in LOG_ID order
        std::vector<std::string> entries;        // as read back
        // A joined entry keeps the time of its first row: rows at seconds 0, 1 and 2 give one
        // entry at 0.
        std::vector<int> seconds;                // of each entry's timestamp
    };
    const std::vector<Case> cases = {
        {"three rows joined", {"A^", kMark + "B^", kMark + "C"}, {"ABC"}, {0}},
        {"a mark after a row without ^", {"X", kMark + "Y"}, {"X", kMark + "Y"}, {0, 1}},
        {"^ followed by an unmarked row", {"P^", "Q"}, {"P^", "Q"}, {0, 1}},
        {"no blank at the seam", {"word^", kMark + "glued"}, {"wordglued"}, {0}},
    };
    uint64_t game = 100;
    for (const Case& c : cases) {
        // A game number of its own, from 101 up, keeps the rows of earlier cases out of the read.
        ++game;
        // The index becomes the last digit of the seconds, so a case can hold ten rows at most.
        for (size_t i = 0; i < c.rows.size(); ++i)
            Run("INSERT INTO LOG (LOG_ID, LOG_TIME, LOG_MESSAGE, CLIENT_IP, GAME_ID) VALUES (NEXT VALUE FOR "
                "GEN_LOG_ID, '2026-05-01 10:00:0" + std::to_string(i) + "', '" + c.rows[i] + "', 'T_1', " +
                std::to_string(game) + ")");
        // What the caller holds already stays, and is never joined to.
        std::vector<TGameDBSrv::GameLogEntry> log{{fb::Timestamp{}, "before^"}};
        ASSERT_EQ(0, srv.GetLogByGameId("T_1", game, log)) << c.what;
        ASSERT_EQ(c.entries.size() + 1, log.size()) << c.what;
        EXPECT_EQ("before^", log[0].second);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(c.entries[i], log[i + 1].second) << c.what;
            EXPECT_EQ(c.seconds[i], log[i + 1].first.second) << c.what;
            EXPECT_EQ(10, log[i + 1].first.hour) << c.what;
        }
    }
}

TEST_F(GameDBSrvGames, ASplitMessageReadsBackAsOneEntry) {
    std::string message;
    // Three-digit numbers make each word seven characters: 60 words and 59 blanks give 479, enough
    // for the four rows expected below.
    for (int i = 0; i < 60; ++i) message += (i ? " " : "") + std::string("word") + std::to_string(100 + i);
    const std::vector<std::string> sent = TGameDBSrv::LogRows(message);
    ASSERT_EQ(4u, sent.size());
    ASSERT_EQ(0, srv.WriteLog("T_1", 555, 3, message));

    // The head is stored first, so its pieces follow it and the reader joins
    // them: each piece without its "^" and the next one's mark.
    std::string joined;
    for (auto piece = sent.begin(); piece != sent.end(); ++piece) {
        std::string text = *piece;
        if (piece != sent.begin()) text = text.substr(kMark.size());
        if (piece + 1 != sent.end()) text.pop_back();
        joined += text;
    }
    std::vector<TGameDBSrv::GameLogEntry> log;
    ASSERT_EQ(0, srv.GetLogByGameId("T_1", 555, log));
    ASSERT_EQ(1u, log.size());
    // Compared with the rejoined pieces and not with the message itself, so this check does not
    // settle what the split does with a blank at a cut.
    EXPECT_EQ(joined, log[0].second);
}

}  // namespace
