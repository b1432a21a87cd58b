// Jackpot procedures and the jackpot history against the schema's stand-ins.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/common/DbTaskTest.h"

namespace {

// Plays the jackpot calls of srv against the database and compares their results, captions and the
// pots they leave. SetUp puts three running levels into the transaction that the base class opens,
// and Pot reads a level's pot straight from the table. Amounts are decimals in the table and whole
// cents in the calls, so 125.50 there is 12550 here. The last test replaces a procedure and
// therefore works on a database of its own.
class GameDBSrvJackpot : public velk_test::DbTaskTest {
protected:
    void SetUp() override {
        DbTaskTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only; without this check
        // the inserts would run on a task that did not open.
        if (HasFatalFailure()) return;
        Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, RELOAD_VALUE_MONEY, STATUS, DESCRIPTION) "
            "VALUES ('LEVEL1', 125.50, 10.00, 'RUNNING', 'Level 1.')");
        Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, RELOAD_VALUE_MONEY, STATUS, DESCRIPTION) "
            "VALUES ('LEVEL2', 1250.00, 100.00, 'RUNNING', 'Level 2.')");
        Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, RELOAD_VALUE_MONEY, STATUS, DESCRIPTION) "
            "VALUES ('LEVEL3', 12500.00, 1000.00, 'RUNNING', 'Level 3.')");
    }
    std::string Pot(const std::string& id) {
        // Cast to text in the database, so the comparison is exact to the cent and no floating
        // point comes in.
        return Scalar("SELECT CAST(POT_VALUE_MONEY AS VARCHAR(32)) FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID = '" + id +
                      "'");
    }
};

TEST_F(GameDBSrvJackpot, StatusOfAnUnknownLevelLeavesEveryOutputAsItWas) {
    int64_t pot = 7;
    std::string status = "keep", caption = "keep";
    // Each output starts with a value of its own, so one that is cleared or swapped would show.
    long in = 1, out = 2, win = 3, timeout = 4;
    EXPECT_EQ(-4, srv.jGetStatus("LEVEL9", pot, status, in, out, win, timeout, caption));
    EXPECT_EQ(7, pot);
    EXPECT_EQ("keep", status);
    EXPECT_EQ("keep", caption);
    EXPECT_EQ(1, in);
    EXPECT_EQ(2, out);
    EXPECT_EQ(3, win);
    EXPECT_EQ(4, timeout);

    std::string bet;
    ASSERT_EQ(0, srv.jBet("LEVEL1", "TERMINAL_1", 1000, bet));  // 1 % of 10.00 into the pot
    EXPECT_EQ(0, srv.jGetStatus("LEVEL1", pot, status, in, out, win, timeout, caption));
    // 125.50 and the share of 0.10 make 125.60.
    EXPECT_EQ(12560, pot);
    EXPECT_EQ("RUNNING", status);
    EXPECT_EQ(1, in);
    EXPECT_EQ(0, win);
}

// Each bet's share is 1 % of it, a fraction of a cent for most bets: over
// many bets the pot gains the exact sum of the shares, in whole cents, and
// the fraction still owed stays with the level through a reset.
TEST_F(GameDBSrvJackpot, BetsAddTheExactSumOfTheirShares) {
    struct Case {
        int64_t betCents;
        int bets;
        const char* pot;  // LEVEL1 starts at 125.50
    };
    // Shares of 1.5 cents over 100 bets make 1.50, and 0.99 of a cent over 100 bets makes 0.99.
    // The last case makes 1.99 cents: one goes into the pot and 0.99 of a cent stays owed.
    // Rounding each bet by itself would miss all three.
    for (const Case& c : {Case{150, 100, "127.00"}, Case{99, 100, "126.49"}, Case{1, 199, "125.51"}}) {
        // The remainder is cleared with the pot, so that no case starts with a fraction left by an
        // earlier one.
        Run("UPDATE JACKPOT_PHASE_DATA SET POT_VALUE_MONEY = 125.50, POT_REMAINDER = 0 WHERE JACKPOT_ID = 'LEVEL1'");
        std::string text;
        for (int i = 0; i < c.bets; ++i) ASSERT_EQ(0, srv.jBet("LEVEL1", "TERMINAL_1", c.betCents, text));
        EXPECT_EQ(c.pot, Pot("LEVEL1")) << c.betCents;
    }
    // 0.99 of a cent still owed: one more bet of 1 cent completes it after the reset.
    std::string text;
    ASSERT_EQ(0, srv.jReset("LEVEL1", text));
    ASSERT_EQ(0, srv.jBet("LEVEL1", "TERMINAL_1", 1, text));
    // The reset reloads 10.00 and keeps the 0.99 of a cent; the bet's 0.01 makes it a whole cent.
    EXPECT_EQ("10.01", Pot("LEVEL1"));
}

TEST_F(GameDBSrvJackpot, ProcedureResultsAndCaptions) {
    // The calls in the table write to this variable by reference, so the loop can check the
    // caption after each one.
    std::string text;
    int64_t cents = -1;
    struct Case {
        const char* what;
        // Holds the call without making it: the calls run in the loop, one after the other, not
        // while the table is built.
        std::function<long()> call;
        long result;
        const char* caption;
    };
    // The order is part of the test. LEVEL2 is switched off, refused a bet, switched on and then
    // won; LEVEL1 is won, refuses a second win and a switch, and is reset last. In jGamble the
    // third argument decides: -1 loses although a 1 follows, and 1 wins although a 0 follows.
    const std::vector<Case> cases = {
        {"bet, unknown", [&] { return srv.jBet("LEVEL9", "T_1", 100, text); }, -1, "Unknown jackpot"},
        {"bet of 0", [&] { return srv.jBet("LEVEL1", "T_1", 0, text); }, -2, "Bad bet"},
        {"off", [&] { return srv.jOnOff("LEVEL2", 0, text); }, 0, "Jackpot off"},
        {"bet, disabled", [&] { return srv.jBet("LEVEL2", "T_1", 100, text); }, -2, "Jackpot disabled"},
        {"on again", [&] { return srv.jOnOff("LEVEL2", 1, text); }, 0, "Jackpot on"},
        {"forced loss", [&] { return srv.jGamble("LEVEL3", "T_1", -1, 1, text, cents); }, 0, "No win"},
        {"chance 0", [&] { return srv.jGamble2("LEVEL3", "T_1", 0, 0.0, text, cents); }, 0, "No win"},
        // A chance outside 0..1 is refused, forced or not, after the level's check.
        {"chance 1000", [&] { return srv.jGamble2("LEVEL3", "T_1", 0, 1000.0, text, cents); }, -2, "Bad probability"},
        {"chance -1", [&] { return srv.jGamble2("LEVEL3", "T_1", 0, -1.0, text, cents); }, -2, "Bad probability"},
        {"chance 1.000000000001", [&] { return srv.jGamble2("LEVEL3", "T_1", 0, 1.000000000001, text, cents); }, -2,
         "Bad probability"},
        {"no number", [&] { return srv.jGamble2("LEVEL3", "T_1", 0, std::nan(""), text, cents); }, -2,
         "Bad probability"},
        {"forced, chance 2", [&] { return srv.jGamble2("LEVEL3", "T_1", 1, 2.0, text, cents); }, -2, "Bad probability"},
        {"unknown, chance 2", [&] { return srv.jGamble2("LEVEL9", "T_1", 0, 2.0, text, cents); }, -1,
         "Unknown jackpot"},
        {"chance 1", [&] { return srv.jGamble2("LEVEL2", "T_2", 0, 1.0, text, cents); }, 0, "Jackpot won"},
        {"forced win", [&] { return srv.jGamble("LEVEL1", "T_1", 1, 0, text, cents); }, 0, "Jackpot won"},
        {"won already", [&] { return srv.jGamble("LEVEL1", "T_1", 1, 0, text, cents); }, -2, "Jackpot already won"},
        {"switching a won level", [&] { return srv.jOnOff("LEVEL1", 0, text); }, -2, "Jackpot is won"},
        {"fill", [&] { return srv.jAddToPot("LEVEL3", 550, 100, &text); }, 0, "Pot filled"},
        {"negative fill", [&] { return srv.jAddToPot("LEVEL3", -1, 0, &text); }, -2, "Negative amount"},
        {"reset", [&] { return srv.jReset("LEVEL1", text); }, 0, "Jackpot reset"},
    };
    for (const Case& c : cases) {
        // Set again before each call, so a caption left over from the case before cannot pass for
        // this one's.
        text = "none";
        EXPECT_EQ(c.result, c.call()) << c.what;
        EXPECT_EQ(c.caption, text) << c.what;
    }
    // 12500.00 and the fill of 550 cents. The 100 passed with it does not go into the pot, and the
    // refused negative fill changes nothing.
    EXPECT_EQ("12505.50", Pot("LEVEL3"));
    EXPECT_EQ("10.00", Pot("LEVEL1"));  // reloaded
    // The reset leaves no client rows of the level behind, the winner's included.
    EXPECT_EQ("0", Scalar("SELECT COUNT(*) FROM JACKPOT_CLIENTS WHERE JACKPOT_ID = 'LEVEL1'"));
    // A fill without a place for the caption still fills.
    EXPECT_EQ(0, srv.jAddToPot("LEVEL3", 50, 0, nullptr));
    EXPECT_EQ("12506.00", Pot("LEVEL3"));
}

TEST_F(GameDBSrvJackpot, WinDataKeepsTheLastWinner) {
    std::string text;
    int64_t cents = 0;
    ASSERT_EQ(0, srv.jGamble("LEVEL2", "TERMINAL_3", 1, 0, text, cents));
    // The whole pot of 1250.00 in cents, as no bet has raised it.
    EXPECT_EQ(125000, cents);
    // Inserted directly, because a level already won refuses another gamble.
    Run("INSERT INTO JACKPOT_CLIENTS (JACKPOT_ID, CLIENT_IP, STATUS) VALUES ('LEVEL2', 'TERMINAL_8', 'WIN')");
    int value = 0;
    std::string winner, id;
    EXPECT_EQ(0, srv.jGetWinData("", value, winner, id));
    EXPECT_EQ(125000, value);
    EXPECT_EQ("LEVEL2", id);
    // Two clients of the level now have the status WIN, and the test accepts either of them.
    EXPECT_TRUE(winner == "TERMINAL_3" || winner == "TERMINAL_8") << winner;
}

TEST_F(GameDBSrvJackpot, SetToValueDividesAsADecimal) {
    // The cents must be divided as a decimal: a division of whole numbers would store 123.00 here
    // and 0.00 for the 7 below.
    EXPECT_EQ(0, srv.jSetToValue("LEVEL1", 12345));
    EXPECT_EQ("123.45", Pot("LEVEL1"));
    EXPECT_EQ(0, srv.jSetToValue("LEVEL1", 7));
    EXPECT_EQ("0.07", Pot("LEVEL1"));
    // A name longer than the column: the statement fails.
    EXPECT_EQ(-2, srv.jSetToValue(std::string(100, 'L'), 1));
}

TEST_F(GameDBSrvJackpot, StatusOfAllLevelsReadsNoMoreRowsThanTheArraysHold) {
    // Three live levels; the caller has room for two.
    int64_t pot[2] = {-1, -1}, reload[2] = {-1, -1};
    std::string status[2], caption[2];
    long in[2] = {}, out[2] = {}, win[2] = {}, timeout[2] = {};
    // The first argument is the room in the arrays. Three levels are live, so a third row written
    // would run past their end.
    EXPECT_EQ(0, srv.jGetStatus2(2, pot, reload, status, in, out, win, timeout, caption));
    EXPECT_EQ(12550, pot[0]);
    EXPECT_EQ(1000, reload[0]);
    EXPECT_EQ(125000, pot[1]);
    EXPECT_EQ("RUNNING", status[1]);
    // The caption is built from the level's name; the description stored for it is "Level 2.".
    EXPECT_EQ("Jackpot LEVEL2", caption[1]);

    // Filled with -1 so that entries the call does not reach can be told from those it writes.
    int64_t pot5[5] = {-1, -1, -1, -1, -1}, reload5[5] = {};
    std::string status5[5], caption5[5];
    long in5[5] = {}, out5[5] = {}, win5[5] = {}, timeout5[5] = {};
    EXPECT_EQ(0, srv.jGetStatus2(5, pot5, reload5, status5, in5, out5, win5, timeout5, caption5));
    EXPECT_EQ(1250000, pot5[2]);
    EXPECT_EQ(-1, pot5[3]);  // no row for it
    // Room for no rows at all is an error, not an empty success.
    EXPECT_EQ(-4, srv.jGetStatus2(0, pot5, reload5, status5, in5, out5, win5, timeout5, caption5));
}

TEST_F(GameDBSrvJackpot, HistoryFiltersByPrefixAndCutsTheDescription) {
    // The amounts in the texts differ from the 98.20 stored as each row's pot, which shows that
    // the values come from the column and not from the description.
    const char* rows[][3] = {
        {"LEVEL1_1", "2026-03-07 09:05:00", "Jackpot LEVEL1 won. Game 17. won by TERMINAL_4 with 98.20 Players 6"},
        {"LEVEL1X", "2026-03-08 10:06:00", "Jackpot LEVEL1 won. Game 18. won by  TERMINAL_5  with 1.00 Players 2"},
        {"LEVEL1", "2026-03-09 11:07:00", "Jackpot LEVEL1 won. Game 19. won by TERMINAL_6 with 2.00 Players 3"},
        {"LEVEL2_1", "2026-03-10 12:08:00", "Only one dot. won by TERMINAL_7 with 300"},
    };
    for (const auto& r : rows)
        Run(std::string("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS, LAST_UPDATE, "
                        "DESCRIPTION) VALUES ('") +
            r[0] + "', 98.20, 'COMPLETED', '" + r[1] + "', '" + r[2] + "')");
    // Old entries in all three lists show that the call clears them before it fills them.
    std::vector<int> values{99};
    std::vector<std::string> winners{"old"}, times{"old"};

    ASSERT_EQ(0, srv.jGetHistory("LEVEL1", values, winners, times));
    // LEVEL1_1 and LEVEL1X match, but LEVEL1 itself does not: the ID has to go on after the
    // prefix.
    EXPECT_EQ((std::vector<int>{9820, 9820}), values);
    // Newest first, and the name between "by" and "with" is trimmed, as the doubled blanks around
    // TERMINAL_5 show.
    EXPECT_EQ((std::vector<std::string>{"TERMINAL_5", "TERMINAL_4"}), winners);
    EXPECT_EQ((std::vector<std::string>{"2026-03-08 10:06", "2026-03-07 09:05"}), times);

    ASSERT_EQ(0, srv.jGetHistory("", values, winners, times));
    // Without a prefix the description comes back with the winner and the amount cut out. The text
    // with a single dot has no second sentence to keep and gives just a blank. The running levels
    // from SetUp do not appear.
    EXPECT_EQ((std::vector<std::string>{" ", "Jackpot LEVEL1 won. Game 19. Players 3",
                                        "Jackpot LEVEL1 won. Game 18. Players 2",
                                        "Jackpot LEVEL1 won. Game 17. Players 6"}),
              winners);

    // "with" before "by": the cut's length is negative and the query fails.
    Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS, LAST_UPDATE, DESCRIPTION) "
        "VALUES ('LEVEL1_2', 1.00, 'COMPLETED', '2026-01-01 00:00:00', 'with 1.00 by nobody')");
    // The bad row is the oldest and is read last, so the two good ones are already in the lists
    // when the query fails.
    EXPECT_EQ(-4, srv.jGetHistory("LEVEL1", values, winners, times));
    EXPECT_EQ(2u, values.size());  // the rows read before the failure
}

TEST_F(GameDBSrvJackpot, BetErrorsReachTheCallerOthersGiveMinusFour) {
    std::string text;
    const std::string tooLong(100, 'L');  // longer than the procedure's input
    // jBet lets the database error through, so its callers must be ready for the exception; jOnOff
    // turns the same failure into a result.
    EXPECT_THROW(srv.jBet(tooLong, "T_1", 100, text), fb::SQLException);
    EXPECT_EQ(-4, srv.jOnOff(tooLong, 1, text));
}

TEST(GameDBSrvJackpotReset, AFailingStatementLeavesTheStepThatFailed) {
    velk_test::TestDatabase database;
    // Run before the task opens, so the task meets the changed procedure. It raises its exception
    // whatever name it is given, so no level has to be inserted.
    database.RunScript(
        "SET TERM ^ ;\n"
        "ALTER PROCEDURE J_RESET (NAME VARCHAR(64)) RETURNS (RES_RESULT INTEGER, RES_CAPTION VARCHAR(256)) AS\n"
        "BEGIN EXCEPTION E_COUNTER_NEGATIVE 'reset refused'; END^\n"
        "SET TERM ; ^\n");
    TGameDBSrv srv;
    ASSERT_EQ(0, velk_test::OpenTaskOn(srv, database));
    std::string text;
    EXPECT_EQ(-4, srv.jReset("LEVEL1", text));
    // The caption names the step that failed, the execution, and not the exception's own text.
    EXPECT_EQ("jReset: Statement execute error", text);
    velk_test::CloseTask(srv);
}

}  // namespace
