// The jackpot history table against the test database: completed jackpots
// fill the rows newest first, the refresh reads only while the panel is
// shown, and rows past a shrunk history keep their texts.

#include "billboard/TJackpotHistoryPanel.h"

#include <memory>

#include "components/Tlabel.h"
#include "tests/billboard/PanelFixture.h"

namespace {

using panel_test::PanelFixture;

// Seeds completed jackpots and reads back the row captions. The test's steps build on each other:
// each expectation depends on the table rows and captions left by the steps before it.
class JackpotHistoryPanel : public PanelFixture {
protected:
    void Completed(const std::string& id, const std::string& pot, const std::string& when) {
        mDb.Run("INSERT INTO JACKPOT_PHASE_DATA (JACKPOT_ID, POT_VALUE_MONEY, STATUS, LAST_UPDATE, DESCRIPTION) "
                "VALUES (?, ?, 'COMPLETED', ?, ?)",
                {id, pot, when, "Jackpot " + id + ". Won. Players: 7"});
    }
    // Reads the captions held by the rows rather than the label texts, so it can be checked
    // without a call to UpdateGraphics.
    static std::vector<std::string> Amounts(const TJackpotHistoryPanel& panel, int rows) {
        std::vector<std::string> amounts;
        for (int i = 0; i < rows; ++i) amounts.push_back(panel.TEST_Row(i).caption1);
        return amounts;
    }
};

TEST_F(JackpotHistoryPanel, RowsNewestFirstReadOnlyWhileShown) {
    // Completed jackpots already in the table would otherwise take places among the rows checked
    // below.
    mDb.Run("DELETE FROM JACKPOT_PHASE_DATA WHERE STATUS = 'COMPLETED'");
    Completed("LEVEL1_1", "1234.56", "2026-12-01 10:00:00");
    Completed("LEVEL2_1", "500.00", "2026-12-02 11:30:00");
    Completed("LEVEL1_2", "77.50", "2026-12-03 09:05:00");
    auto panel = std::make_unique<TJackpotHistoryPanel>(mRenderer, 0, 0, kScreenW, kScreenH, "pJackpotHistory");
    ASSERT_EQ(panel->load(), 0);
    // The inserts ran oldest first, so the expected order is their reverse. 1234.56 shows as
    // 1.234,56, while 500.00 and 77.50 lose their trailing zeros. With three jackpots the fourth
    // row stays empty.
    EXPECT_EQ(Amounts(*panel, 4), (std::vector<std::string>{"77,5", "500", "1.234,56", ""}));
    EXPECT_EQ(panel->TEST_Row(2).caption3, "2026-12-01 10:00");
    EXPECT_EQ(panel->TEST_Row(2).caption2, "Jackpot LEVEL1_1. Won. Players: 7");
    panel->UpdateGraphics();
    EXPECT_EQ(panel->TEST_Row(0).label1->GetText(), "77,5");
    EXPECT_EQ(panel->TEST_Row(2).label3->GetText(), "2026-12-01 10:00");
    for (int i = 3; i < TJackpotHistoryPanel::kRows; ++i) EXPECT_EQ(panel->TEST_Row(i).label1->GetText(), "");
    EXPECT_NE(mApp.GetTimedTask(panel.get()), nullptr);

    // Hidden: the refresh reads nothing.
    Completed("LEVEL2_2", "10.00", "2026-12-04 08:00:00");
    panel->Hide();
    panel->UpdateValues();
    EXPECT_EQ(Amounts(*panel, 4), (std::vector<std::string>{"77,5", "500", "1.234,56", ""}));
    panel->Show();
    panel->UpdateValues();
    // The jackpot added while hidden appears at the first refresh after Show and moves the others
    // down one row.
    EXPECT_EQ(Amounts(*panel, 4), (std::vector<std::string>{"10", "77,5", "500", "1.234,56"}));

    // Fewer jackpots: the rows past them keep their texts.
    mDb.Run("DELETE FROM JACKPOT_PHASE_DATA WHERE JACKPOT_ID <> 'LEVEL1_2' AND STATUS = 'COMPLETED'");
    panel->UpdateValues();
    // Only LEVEL1_2 is left, so row 0 changes from 10 to 77,5. Row 1 still holds its earlier 77,5,
    // which is why the amount appears twice.
    EXPECT_EQ(Amounts(*panel, 4), (std::vector<std::string>{"77,5", "77,5", "500", "1.234,56"}));

    // The raw pointer outlives the panel only as a lookup key for its timed task and must not be
    // dereferenced after the reset.
    TJackpotHistoryPanel* gone = panel.get();
    panel.reset();
    EXPECT_EQ(mApp.GetTimedTask(gone), nullptr);
}

}  // namespace
