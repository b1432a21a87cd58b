// The panel base: money conversions (zero divisors included), and the
// settings read from the parameters of a database-backed application.

#include "billboard/TBillboardPanel.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "tests/common/ServicesTestSupport.h"
#include "tests/support/Operator.h"

namespace {

// Each row sets both rates on a new panel and checks the two directions separately: creditsIn is
// its own input, not the outcome of the first conversion. Money becomes money * CreditCurrency /
// CurrencyCredit, cut to whole credits, so 250.0 at 1/100 is 2.5 and gives 2, while 3 credits go
// back as 3 * 100 / 1 = 300.0.
TEST(TBillboardPanelMoney, ConversionsAndMissingDivisors) {
    struct Case {
        int creditToCurrency, currencyToCredit;
        double money;
        int64_t credits;        // MoneyToCredit(money)
        int64_t creditsIn;
        double moneyOut;        // CreditToMoney(creditsIn)
    };
    const Case cases[] = {
        {100, 1, 12.345, 1234, 1234, 12.34},  // 1234.4999... is cut
        {100, 1, 0.58, 58, 58, 0.58},  // 57.999... is the cent that was there
        {100, 1, 1.13, 113, 113, 1.13},
        {100, 1, -5.0, 0, 0, 0.0},
        {100, 1, 0.004, 0, 1, 0.01},
        {1, 100, 250.0, 2, 3, 300.0},
        {0, 1, 12.0, 0, 1234, 0.0},    // no rate: unavailable, 0
        {100, 0, 12.0, 0, 1234, 0.0},  // no rate: unavailable, 0
        {-3, 1, 12.0, 0, 1234, 0.0},
        {100, -1, 12.0, 0, 1234, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.creditToCurrency) + "/" + std::to_string(c.currencyToCredit));
        TBillboardPanel panel(nullptr, 0, 0, 10, 10, "p");
        panel.CreditCurrency = c.creditToCurrency;
        panel.CurrencyCredit = c.currencyToCredit;
        EXPECT_EQ(panel.MoneyToCredit(c.money), c.credits);
        EXPECT_DOUBLE_EQ(panel.CreditToMoney(c.creditsIn), c.moneyOut);
        // Checked under every pair of rates, so a usable rate must reject the huge amount too, not
        // only a zero or negative one.
        EXPECT_EQ(panel.MoneyToCredit(1e300), 0);  // out of range is no amount
    }
    TBillboardPanel panel(nullptr, 0, 0, 10, 10, "p");
    // A coefficient of 0 leaves the credits as they are instead of wiping them out; 5 multiplies
    // them, 7 * 5 = 35.
    EXPECT_EQ(TBillboardPanel::VirtualCreditToCredit(7, 0), 7);
    EXPECT_EQ(TBillboardPanel::VirtualCreditToCredit(7, 5), 35);
    panel.JDenomStevec = 3;
    panel.JDenomImenovalec = 4;
    // 100 * 3 / 4 = 75; with the divisor at 0 below, the amount becomes 0 rather than passing
    // through unchanged.
    EXPECT_EQ(panel.ApplyJackpotDenomination(100), 75);
    panel.JDenomImenovalec = 0;
    EXPECT_EQ(panel.ApplyJackpotDenomination(100), 0);
}

// Settings are read through a registered application from the global rows
// of the test database, written there as an operator's tool writes them.
class TBillboardPanelSettings : public ::testing::Test {
protected:
    // MATCHING on client and name makes a second Set of the same name replace the row, which the
    // loops below rely on when they change a setting from case to case.
    void Set(const std::string& name, const std::string& value) {
        mDb.Run("UPDATE OR INSERT INTO CONFIGURATION (CLIENT_IP, ATTR_NAME, ATTR_STRING_VALUE, LAST_CHANGED_BY) "
                "VALUES ('GLOBAL', ?, ?, 'NOCHANGELOG') MATCHING (CLIENT_IP, ATTR_NAME)",
                {name, value});
    }
    // A panel of a newly started application, which reads the rows as they are now.
    std::unique_ptr<TBillboardPanel> Panel() {
        // The old application is destroyed before the next is constructed; assigning alone would
        // build the new one while the old still existed. Callers keep the panel in a local, so it
        // is gone before its application is.
        mApp.reset();
        mApp = std::make_unique<velk_test::TestDBApp>();
        mApp->Prepare();
        return std::make_unique<TBillboardPanel>(nullptr, 0, 0, 10, 10, "p");
    }

    velk_test::Operator mDb;
    std::unique_ptr<velk_test::TestDBApp> mApp;
};

TEST_F(TBillboardPanelSettings, WarnsOnceAboutAMissingRate) {
    Set("BILL_CREDIT_TO_CURRENCY", "0");
    Set("BILL_CURRENCY_TO_CREDIT", "");
    auto panel = Panel();
    // mApp exists only once Panel() has run, and the log must be open before the conversions below
    // give their warnings.
    mApp->InitLog(testing::TempDir() + "billboard-panel.log");
    EXPECT_EQ(panel->CreditCurrency, 0);
    EXPECT_EQ(panel->CurrencyCredit, 0);
    // Three rounds make six conversions with both rates at 0, yet each setting may be logged only
    // once.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(panel->CreditToMoney(100), 0.0);
        EXPECT_EQ(panel->MoneyToCredit(1.0), 0);
    }
    mApp->TLogManager::Poll();
    EXPECT_EQ(mApp->Logged(5, "BILL_CREDIT_TO_CURRENCY is 0"), 1);
    EXPECT_EQ(mApp->Logged(5, "BILL_CURRENCY_TO_CREDIT is 0"), 1);
}

TEST_F(TBillboardPanelSettings, DenominationsAndStakesGiveTheBetLimits) {
    Set("MIN_BET_35_1", "10");
    Set("MAX_BET_35_1", "500");
    // Every stake gets its own pair of limits, so an expected value tells which stake it came
    // from: 102 is the minimum of stake 2, 205 the maximum of stake 5.
    for (int i = 0; i < 8; ++i) {
        Set("STAKE" + std::to_string(i) + "_MIN_BET_35_1", std::to_string(100 + i));
        Set("STAKE" + std::to_string(i) + "_MAX_BET_35_1", std::to_string(200 + i));
    }
    struct Case {
        const char* name;
        const char* mode;
        std::vector<std::string> values;  // coefficients 1..3, or the enabled stakes
        int min, max, coeffMin, coeffMax;
    };
    // With "3 1 10" neither the smaller 1 nor the 10 behind it counts, leaving 3 to 3; with "-4 2
    // 1" the negative value is not taken as the minimum, leaving 1 to 2. Without an enabled stake
    // the plain limits 10 and 500 apply.
    const Case cases[] = {
        {"single", "0", {}, 10, 500, 1, 1},
        {"1 2 5", "1", {"1", "2", "5"}, 10, 500, 1, 5},
        {"3 1 10", "1", {"3", "1", "10"}, 10, 500, 3, 3},
        {"-4 2 1", "1", {"-4", "2", "1"}, 10, 500, 1, 2},
        {"stake 3", "2", {"3"}, 103, 203, 1, 1},
        {"stakes 2 and 5", "2", {"2", "5"}, 102, 205, 1, 1},
        {"no stake", "2", {}, 10, 500, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set("DENOMINATION_MODE", c.mode);
        // Rows outlive a case, so all stakes are switched off first; otherwise "no stake" would
        // still find 2 and 5 enabled.
        for (int i = 0; i < 8; ++i) Set("STAKE_" + std::to_string(i) + "_ENABLE", "0");
        // A mode "1" row must list three values, as they are indexed without a check. The
        // coefficients stay stored during the stake cases, which still expect 1 to 1.
        if (std::string(c.mode) == "1")
            for (int i = 0; i < 3; ++i) Set("VIRTUAL_CREDIT_COEFF_" + std::to_string(i + 1), c.values[i]);
        else
            for (const std::string& stake : c.values) Set("STAKE_" + stake + "_ENABLE", "1");
        auto panel = Panel();
        EXPECT_EQ(panel->MinBetCredit, c.min);
        EXPECT_EQ(panel->MaxBetCredit, c.max);
        EXPECT_EQ(panel->VirtualCreditCoefficientMin, c.coeffMin);
        EXPECT_EQ(panel->VirtualCreditCoefficientMax, c.coeffMax);
    }
}

TEST_F(TBillboardPanelSettings, JackpotAvailabilityLimitsTheAnnouncedLevels) {
    Set("J_LEVEL1_LUCKY_WHILE_BETS_OPEN", "2");
    Set("J_LEVEL2_LUCKY_WHILE_BETS_OPEN", "1");
    Set("J_LEVEL3_LUCKY_WHILE_BETS_OPEN", "3");
    const struct {
        const char* available;
        bool gold, silver, bronze;
    } cases[] = {{"0", false, false, false}, {"1", true, false, false}, {"2", true, true, false},
                 {"3", true, true, true},    {"4", true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available);
        Set("JACKPOT_AVAILABLE", c.available);
        auto panel = Panel();
        EXPECT_EQ(panel->announceJackpotGameGold(), c.gold);
        EXPECT_EQ(panel->announceJackpotGameSilver(), c.silver);
        EXPECT_EQ(panel->announceJackpotGameBronze(), c.bronze);
        // Closing the bets lifts the limit for all three levels, even at "0"; opening them again
        // must bring it back.
        panel->OnBetsClosed();
        EXPECT_TRUE(panel->announceJackpotGameGold() && panel->announceJackpotGameSilver() &&
                    panel->announceJackpotGameBronze());
        panel->OnBetsOpen();
        EXPECT_EQ(panel->announceJackpotGame(), c.gold || c.silver || c.bronze);
        EXPECT_EQ(panel->announceJackpotGameBronze(), c.bronze);
    }
}

TEST_F(TBillboardPanelSettings, TheInstallationThresholdIsTheDefaultOfEachLevel) {
    // Deleted for every client, not just GLOBAL, so that no stored level value can take the place
    // of the default under test.
    for (const char* level : {"J_LEVEL1_MIN_BET_CENTS", "J_LEVEL2_MIN_BET_CENTS", "J_LEVEL3_MIN_BET_CENTS"})
        mDb.Run("DELETE FROM CONFIGURATION WHERE ATTR_NAME = ?", {level});
    Set("JACKPOT_MIN_BET_CENTS", "250");
    auto panel = Panel();
    EXPECT_EQ(panel->JackpotMinBetCents[0], 250);
    EXPECT_EQ(panel->JackpotMinBetCents[1], 250);
    EXPECT_EQ(panel->JackpotMinBetCents[2], 250);
}

}  // namespace
