// Money, credit transfers and counters against the schema's stand-ins.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/common/DbTaskTest.h"

namespace {

class GameDBSrvMoney : public velk_test::DbTaskTest {
protected:
    void Transfer(int64_t credits, const std::string& from, const std::string& to, int game, int cashable,
                  int daysAgo = 0) {
        Run("INSERT INTO CREDIT_TRANSFERS (CREDIT_VALUE, FROM_IP, TO_IP, GAME_ID, TIME_STAMP, IS_CACHABLE) VALUES (" +
            std::to_string(credits) + ", '" + from + "', '" + to + "', " + std::to_string(game) +
            ", DATEADD(-" + std::to_string(daysAgo) + " DAY TO CURRENT_TIMESTAMP), " + std::to_string(cashable) +
            ")");
    }
};

TEST_F(GameDBSrvMoney, GuardsRunNoStatement) {
    const std::string marker = "no statement ran";
    PreviousSQL = marker;
    EXPECT_EQ(-1.0, srv.ClientMoneyOut("T_1", 1, 1, -1, 0));
    EXPECT_EQ(-1, srv.ClientCreditTransfer("T_1", 1, "T_1", "T_2", 0, 1));
    EXPECT_EQ(-1, srv.DeleteKey("AB"));
    EXPECT_EQ(0, srv.GetCreditTransfersForGame("", 1));
    EXPECT_EQ(marker, PreviousSQL.getCopy());
}

TEST_F(GameDBSrvMoney, MoneyInConfirmAndOut) {
    int64_t credits = -1;
    const int id = srv.ClientMoneyIN("T_1", 5, 1, 12.3456, 0, &credits);
    EXPECT_GT(id, 0);
    EXPECT_EQ(1234, credits);
    // A refusal gives no credit; a null output is skipped.
    credits = -1;
    EXPECT_EQ(-2, srv.ClientMoneyIN("", 5, 1, 5.0, 1, &credits));
    EXPECT_EQ(0, credits);
    EXPECT_EQ(-2, srv.ClientMoneyIN("T_1", 5, 1, 0.0, 1, nullptr));
    EXPECT_EQ("1", Scalar("SELECT COUNT(*) FROM MONEY_MOVES WHERE DIRECTION = 'IN'"));

    struct Confirm {
        int64_t id;
        int result;
    };
    for (const Confirm& c : {Confirm{id, 0}, Confirm{id, -2}, Confirm{999999, -1}}) {
        credits = -7;
        EXPECT_EQ(c.result, srv.ConfirmMoneyIN(c.id, &credits)) << c.id;
        EXPECT_EQ(c.result == -1 ? 0 : 1234, credits) << c.id;  // an unknown ID gives a NULL value
    }

    // 0 runs the procedure, which refuses it; called directly it refuses a
    // negative value as well. Neither books a row.
    EXPECT_EQ(-1.0, srv.ClientMoneyOut("T_1", 5, 1, 0, 0));
    EXPECT_THROW(Scalar("SELECT RES_MONEY_VALUE FROM C_MONEY_OUT_2('T_1', 5, 1, -500, 0)"), fb::SQLException);
    EXPECT_EQ(2.5, srv.ClientMoneyOut("T_1", 5, 1, 250, 0));
    EXPECT_EQ("1", Scalar("SELECT COUNT(*) FROM MONEY_MOVES WHERE DIRECTION = 'OUT'"));
}

// Whole credits from the amount as given: the fraction of a credit is cut
// off, never rounded up, also where the double lies just below the decimal
// (0.57 is 0.56999...) or has more than nine places. The row keeps the
// amount cut to its three places. Another client may hand the procedure a
// double of its own: the same cut. A refusal gives no credit value.
TEST_F(GameDBSrvMoney, MoneyInCutsToWholeCreditsAndRecordsTheAmountCut) {
    struct Case {
        double amount;
        int64_t credits;  // 0: refused (-2), nothing booked, no credit value
        const char* recorded;
    };
    const Case cases[] = {
        {0.0049, 0, "<no row>"},   {0.0095, 0, "<no row>"},    {0.0099, 0, "<no row>"},
        {12.3456, 1234, "12.345"}, {12.3495, 1234, "12.349"},  {0.29, 29, "0.290"},
        {0.57, 57, "0.570"},       {1.15, 115, "1.150"},       {100.01, 10001, "100.010"},
        {0.01, 1, "0.010"},        {0.0199999, 1, "0.019"},    {-5.0, 0, "<no row>"},
        {1e-12, 0, "<no row>"},    {123456789.999, 12345678999, "123456789.999"},
        {0.0099999999999, 0, "<no row>"}, {0.0199999999999, 1, "0.019"}, {12.3499999999999, 1234, "12.349"},
        {1.5e-9, 0, "<no row>"},   {-0.0099999999999, 0, "<no row>"},
    };
    for (const Case& c : cases) {
        int64_t credits = -1;
        const int id = srv.ClientMoneyIN("T_1", 5, 1, c.amount, 1, &credits);
        EXPECT_EQ(c.credits, credits) << c.amount;
        if (c.credits > 0)
            EXPECT_GT(id, 0) << c.amount;
        else
            EXPECT_EQ(-2, id) << c.amount;
        EXPECT_EQ(c.recorded, Scalar("SELECT CAST(MONEY_VALUE AS VARCHAR(32)) FROM MONEY_MOVES WHERE MONEY_ID = " +
                                     std::to_string(id)))
            << c.amount;

        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Prepare("SELECT CAST(RESULT AS INTEGER), RES_CREDIT_VALUE FROM C_MONEY_IN('T_2', 5, 1, ?, 0)");
        st.Set(1, c.amount);
        st.Execute();
        ASSERT_TRUE(st.Fetch());
        EXPECT_EQ(c.credits, st.GetInt64(2)) << c.amount << " as a double";
        EXPECT_EQ(c.credits == 0, st.IsNull(2)) << c.amount << " as a double";
        EXPECT_EQ(c.credits > 0 ? 0 : -2, st.GetInt(1)) << c.amount << " as a double";
    }
    // A client's numbers of more places, and texts, reach the cut in full.
    struct Direct {
        const char* amount;  // as written in the call
        int64_t credits;     // 0: refused, NULL
    };
    const Direct direct[] = {
        {"0.0099999999999", 0},   {"0.0199999999999", 1},  {"12.34999999999999", 1234},
        {"'0.00999999999999'", 0}, {"'1.5E-10'", 0},        {"'1.999E1'", 1999},
        {"'  7.5 '", 750},        {"'.5'", 50},            {"-0.0099999999999", 0},
    };
    for (const Direct& d : direct) {
        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Execute(std::string("SELECT CAST(RESULT AS INTEGER), RES_CREDIT_VALUE FROM C_MONEY_IN('T_2', 5, 1, ") +
                   d.amount + ", 0)");
        ASSERT_TRUE(st.Fetch()) << d.amount;
        EXPECT_EQ(d.credits > 0 ? 0 : -2, st.GetInt(1)) << d.amount;
        EXPECT_EQ(d.credits, st.GetInt64(2)) << d.amount;
        EXPECT_EQ(d.credits == 0, st.IsNull(2)) << d.amount;
    }
    // No amount at all books nothing either.
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        int64_t credits = -1;
        EXPECT_EQ(-2, srv.ClientMoneyIN("T_1", 5, 1, bad, 1, &credits)) << bad;
        EXPECT_EQ(0, credits) << bad;
    }
    // An amount past the column's range is refused by the procedure itself
    // and books nothing.
    for (const double huge : {1e300, 1e16, -1e300}) {
        int64_t credits = -1;
        EXPECT_EQ(-2, srv.ClientMoneyIN("T_1", 5, 1, huge, 1, &credits)) << huge;
        EXPECT_EQ(0, credits) << huge;
    }
    EXPECT_EQ("0", Scalar("SELECT COUNT(*) FROM MONEY_MOVES WHERE CREDIT_VALUE < 1 OR MONEY_VALUE > 1e10"));
}

// Texts as any client may send them, read exactly: leading zeros and the
// sign of a zero go before the digits are counted, an exponent moves the
// point, and places past the row's three are cut, so every amount the
// MONEY_VALUE column holds books what it says; past that range the text is
// refused (-2) and books nothing, never a server error.
TEST_F(GameDBSrvMoney, MoneyInTextsBookExactlyWhatTheySay) {
    constexpr int64_t kRefused = 0;
    constexpr int64_t kMost = 922337203685477580;  // the credits of the column's largest amount
    struct Text {
        const char* amount;
        int64_t credits;  // kRefused: -2, nothing booked, no credit value
        const char* recorded = "";
    };
    const Text texts[] = {
        // Leading zeros, and zeros with a sign.
        {"00000000000000000000123.45", 12345, "123.450"},
        {"0000000000000000000000000000001", 100, "1.000"},
        {"0000000000000000000000000000000000000000.5", 50, "0.500"},
        {"-000000000000000000000000000000.00", kRefused},
        {"-0", kRefused},
        {"+0000", kRefused},
        {"00012.3495000", 1234, "12.349"},
        {"0000.0100", 1, "0.010"},
        {"-0000000000000000000000012", kRefused},
        // Exponents.
        {"1.5E-10", kRefused},
        {"1.999E1", 1999, "19.990"},
        {"000001.999e+1", 1999, "19.990"},
        {"12345E-2", 12345, "123.450"},
        {"0.000000000000000000000000000001E30", 100, "1.000"},
        {"0.00000000000000000000000000000123456E32", 12345, "123.456"},
        {"1E15", 100000000000000000, "1000000000000000.000"},
        {"1E-3", kRefused},
        // Not a decimal: an exponent that is not digits with an optional sign.
        {"1E2.5", kRefused},
        {"12E0.9", kRefused},
        {"5E 2", kRefused},
        {"5E1E1", kRefused},
        // Many places, cut and never rounded.
        {"0.019999999999999999999999999999", 1, "0.019"},
        {"7.12345678901234567890123456789", 712, "7.123"},
        {"12345678901.5", 1234567890150, "12345678901.500"},
        // At and past the column's range.
        {"9223372036854775.807", kMost, "9223372036854775.807"},
        {"9223372036854775.80799999999999", kMost, "9223372036854775.807"},
        {"0009223372036854775.807", kMost, "9223372036854775.807"},
        {"9.223372036854775807E15", kMost, "9223372036854775.807"},
        {"9223372036854775.808", kRefused},
        {"9999999999999999.999", kRefused},
        {"10000000000000000", kRefused},
        {"00000000000000000000000000000010000000000000000", kRefused},
        {"1E300", kRefused},
        {"1E400", kRefused},
        {"-9223372036854775.809", kRefused},
        // Exponents past any INTEGER: far past the range, or far below a credit.
        {"1E99999999999", kRefused},
        {"-1E99999999999", kRefused},
        {"1E-99999999999", kRefused},
        {"0E99999999999", kRefused},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.amount);
        const std::string booked = Scalar("SELECT COUNT(*) FROM MONEY_MOVES");
        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Prepare("SELECT CAST(RESULT AS INTEGER), RES_MONEY_ID, RES_CREDIT_VALUE FROM C_MONEY_IN('T_3', 5, 1, ?, 1)");
        st.Set(1, std::string(t.amount));
        st.Execute();
        ASSERT_TRUE(st.Fetch());
        EXPECT_EQ(t.credits > 0 ? 0 : -2, st.GetInt(1));
        EXPECT_EQ(t.credits == kRefused, st.IsNull(3));
        if (t.credits == kRefused) {
            EXPECT_EQ(booked, Scalar("SELECT COUNT(*) FROM MONEY_MOVES"));
            continue;
        }
        EXPECT_EQ(t.credits, st.GetInt64(3));
        const std::string id = std::to_string(st.GetInt64(2));
        EXPECT_EQ(t.recorded, Scalar("SELECT CAST(MONEY_VALUE AS VARCHAR(32)) FROM MONEY_MOVES WHERE MONEY_ID = " + id));
        EXPECT_EQ(std::to_string(t.credits), Scalar("SELECT CREDIT_VALUE FROM MONEY_MOVES WHERE MONEY_ID = " + id));
    }
}

TEST_F(GameDBSrvMoney, TransfersAndTheirSums) {
    EXPECT_EQ(0, srv.ClientCreditTransfer("T_1", 9, "T_1", "DEDEZARE", 500, 1));
    EXPECT_EQ(0, srv.ClientCreditTransfer("T_1", 9, "DEDEZARE", "T_1", 800, 1));
    EXPECT_EQ(-2, srv.ClientCreditTransfer("T_1", 9, "T_1", "T_1", 5, 1));
    EXPECT_EQ(300, srv.GetCreditTransfersForGame("T_1", 9));
    EXPECT_EQ(0, srv.GetCreditTransfersForGame("T_1", 10));

    Transfer(100, "TERMINAL_1", "DEDEZARE", 11, 1);
    Transfer(40, "DEDEZARE", "TERMINAL_2", 11, 1);
    Transfer(1000, "DEDEZARE", "TERMINAL_2", 11, 0);     // not cashable
    Transfer(1000, "DEDEZARE", "TERMINAL_2", 11, 1, 9);  // too old
    EXPECT_EQ(-60, srv.GetProfitCredits("TERMINAL%", 3));
    EXPECT_EQ(0, srv.GetProfitCredits("NOBODY%", 3));
}

TEST_F(GameDBSrvMoney, Counters) {
    EXPECT_TRUE(srv.IsMachineRamCleared());
    EXPECT_EQ(0.0, srv.GetLifetimeAverageBet());
    EXPECT_EQ(0, srv.GetGlobalCreditStatus());

    ASSERT_EQ(0, srv.IncCounter("TERMINAL_1", 53, 300));
    ASSERT_EQ(0, srv.IncCounter("TERMINAL_2", 53, 200));
    ASSERT_EQ(0, srv.IncCounter("TERMINAL_1", 300, 0));
    EXPECT_FALSE(srv.IsMachineRamCleared());
    EXPECT_EQ(500.0, srv.GetLifetimeAverageBet());  // 300 games at 0: divided by 1
    ASSERT_EQ(0, srv.IncCounter("TERMINAL_2", 300, 8));
    EXPECT_EQ(62.5, srv.GetLifetimeAverageBet());

    ASSERT_EQ(0, srv.IncCounter("T_1", 10, 70));
    ASSERT_EQ(0, srv.IncCounter("T_2", 11, 5));
    EXPECT_EQ(75, srv.GetGlobalCreditStatus());

    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        std::string value;  // counter 10 of T_1 afterwards
    };
    const std::vector<Case> cases = {
        {"decrement within", [&] { return srv.DecCounter("T_1", 10, 20, false); }, 0, "50"},
        {"below 0 refused", [&] { return srv.DecCounter("T_1", 10, 60, false); }, -2, "50"},
        {"below 0 allowed", [&] { return srv.DecCounter("T_1", 10, 60, true); }, 0, "-10"},
        {"increment", [&] { return srv.IncCounter("T_1", 10, 15); }, 0, "5"},
        {"reset for all", [&] { return srv.ResetCounter("ignored", 10); }, 0, "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.call()) << c.what;
        EXPECT_EQ(c.value, Scalar("SELECT COUNTER_VALUE FROM DIGITAL_COUNTERS WHERE CLIENT_IP = 'T_1' AND "
                                  "COUNTER_INDEX = 10"))
            << c.what;
    }

    int64_t value = -1;
    std::string date = "keep";
    EXPECT_EQ(0, srv.GetCounter("T_1", 10, &value, &date));
    EXPECT_EQ(0, value);
    EXPECT_EQ(4u, date.find('-')) << date;
    EXPECT_EQ(0, srv.GetCounter("TERMINAL%", 53, &value, nullptr));  // a pattern sums
    EXPECT_EQ(500, value);
    value = -1;
    date = "keep";
    EXPECT_EQ(-5, srv.GetCounter("T_9", 10, &value, &date));  // no counting-from date
    EXPECT_EQ(0, value);
    EXPECT_EQ("keep", date);
}

TEST_F(GameDBSrvMoney, DeleteKeyMatchesItsPatternOnly) {
    for (const char* name : {"AB_ONE", "ABC", "XAB", "AB%LITERAL"})
        Run(std::string("INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE) VALUES ('GLOBAL', '") +
            name + "', '1')");
    EXPECT_EQ(0, srv.DeleteKey("AB\\%%"));  // a literal percent sign
    EXPECT_EQ("3", Scalar("SELECT COUNT(*) FROM CONFIGURATION WHERE ATTR_NAME IN ('AB_ONE', 'ABC', 'XAB')"));
    EXPECT_EQ(0, srv.DeleteKey("AB%"));
    EXPECT_EQ("XAB", Scalar("SELECT CAST(LIST(ATTR_NAME) AS VARCHAR(200)) FROM CONFIGURATION WHERE ATTR_NAME LIKE '%AB%'"));
}

}  // namespace
