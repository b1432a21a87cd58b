/*
 * Checks how a rolling digit moves its window down a strip of cells, and which digit it reads at
 * each position. The tests load a picture, set where the digit stands, where it stops and how far
 * it steps, then call AdvanceFrame and compare positions; no drawn pixels are read. Digits 1 to 9
 * rest at 20 x digit, but 0 rests on the eleventh cell, so a roll over the bottom carries on from
 * the top.
 */
#include "components/TCypher.h"

#include "DrawFixture.h"

namespace {

// A strip of 11 cells of 10 x 20 pixels: cell k is grey 20 x k.
class CypherTest : public DrawFixture {
protected:
    static constexpr int kCell = 20;
    static constexpr int kBottom = 10 * kCell;

    void SetUp() override {
        DrawFixture::SetUp();
        WritePng("strip.png", 10, 11 * kCell, [](int, int y) -> Uint32 {
            const Uint32 v = 20 * (y / kCell);
            return 0xFF000000 | v << 16 | v << 8 | v;
        });
    }
    std::unique_ptr<TCypher> Digit() {
        auto digit = std::make_unique<TCypher>(mRenderer, 0, 0, 10, kCell, "digit");
        digit->LoadImage(Path("strip.png"));
        return digit;
    }
};

TEST_F(CypherTest, ReadsDigitsFromTheWindow) {
    auto digit = Digit();
    EXPECT_EQ(digit->GetCellHeight(), kCell);
    // Integer division: 220 / 100 gives a default step of 2.
    EXPECT_EQ(digit->GetStep(), 11 * kCell / 100);
    digit->SetCurrentCypher(0);
    EXPECT_EQ(digit->GetPosition(), kBottom);  // digit 0 rests on the bottom cell
    EXPECT_EQ(digit->GetCurrentCypher(), 0);
    EXPECT_EQ(digit->GetStopCypher(), 0);
    digit->SetCurrentCypher(12);  // out of range: 0
    EXPECT_EQ(digit->GetCurrentCypher(), 0);

    digit->SetAnimateStep(3);
    // The stop is 180, where digit 9 will stand, so without repeat the frames below would not move
    // it.
    digit->SetStopPos(9 * kCell);
    digit->SetCurrentCypher(9);
    EXPECT_EQ(digit->GetCurrentCypher(), 9);
    EXPECT_TRUE(digit->isCypherAligned());
    // Roll on with repeat and read 9 throughout the ninth cell.
    digit->SetRepeatAnimation(true);
    for (int y = 9 * kCell + 3; y < kBottom; y += 3) {
        digit->AdvanceFrame();
        EXPECT_EQ(digit->GetPosition(), y);
        EXPECT_EQ(digit->GetCurrentCypher(), 9);
        // From 183 to 198 the remainders run from 3 to 18, none below the step of 3, so no frame
        // of this loop counts as aligned.
        EXPECT_EQ(digit->isCypherAligned(), y % kCell < 3);
    }
}

TEST_F(CypherTest, SetAnimateStepLimits) {
    auto digit = Digit();
    // A step of one whole cell is kept, but a larger one becomes 19, not 20; zero and negative
    // steps become 1.
    const std::pair<int, int> cases[] = {{0, 1},          {-5, 1}, {7, 7}, {kCell, kCell}, {kCell + 1, kCell - 1},
                                         {999, kCell - 1}};
    for (const auto& [step, expected] : cases) {
        digit->SetAnimateStep(step);
        EXPECT_EQ(digit->GetStep(), expected) << step;
    }
}

TEST_F(CypherTest, RollsForwardOntoTheStopWithoutOvershooting) {
    // 7 to 2 with step 9 starts at 140, reaches 194, would pass 200 and so goes to 9, then 18, 27,
    // 36 and 40, not 45. 5 to 5 starts on its stop and skips the loop.
    const struct { int from, to, step; } cases[] = {{2, 7, 7}, {7, 2, 9}, {0, 9, 19}, {9, 0, 20}, {5, 5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to) + " step " + std::to_string(c.step));
        auto digit = Digit();
        digit->SetCurrentCypher(c.from);
        digit->SetAnimateStep(c.step);
        digit->SetStopCypher(c.to);
        const int stop = digit->GetStopPos();
        int frames = 0;
        int previous = digit->GetPosition();
        bool wrapped = false;
        while (digit->GetPosition() != stop && frames < 1000) {
            digit->AdvanceFrame();
            ++frames;
            const int y = digit->GetPosition();
            if (y < previous) {
                EXPECT_FALSE(wrapped);  // at most one wrap, and only over the bottom
                EXPECT_EQ(y, digit->GetStep());
                wrapped = true;
            } else if (!wrapped || previous < stop) {
                // Until it wraps, a roll to a lower digit is bounded by the strip's bottom;
                // otherwise the bound is the stop.
                EXPECT_LE(y, wrapped || c.to > c.from ? stop : kBottom);
            }
            previous = y;
        }
        EXPECT_EQ(digit->GetPosition(), stop);
        EXPECT_EQ(digit->GetCurrentCypher(), c.to);
        digit->AdvanceFrame();  // at rest
        EXPECT_EQ(digit->GetPosition(), stop);
    }

    // With repeat on it passes the stop and wraps to one step below the top.
    auto digit = Digit();
    digit->SetCurrentCypher(9);
    digit->SetAnimateStep(7);
    digit->SetRepeatAnimation(true);
    digit->AdvanceFrame();  // 187
    digit->AdvanceFrame();  // 194
    digit->AdvanceFrame();  // 201 > 200: wraps
    // The wrap drops the excess: 201 leads to 7, the step, not to 1.
    EXPECT_EQ(digit->GetPosition(), 7);
}

TEST_F(CypherTest, AStripWithoutCellsNeitherRollsNorDivides) {
    // Five rows cannot give 11 cells a whole pixel each, so this valid picture must behave like
    // the two that cannot be loaded.
    WriteSolidPng("short.png", 10, 5, 0xFFFFFFFF);
    WriteFile("corrupt.png", "not a picture");
    for (const char* name : {"short.png", "corrupt.png", "absent.png"}) {
        SCOPED_TRACE(name);
        TCypher digit(mRenderer, 0, 0, 10, kCell, "digit");
        digit.LoadImage(Path(name));
        digit.SetStopCypher(5);
        digit.SetCurrentCypher(7);
        digit.SetAnimateStep(50);
        digit.SetRepeatAnimation(true);
        digit.AdvanceFrame();
        EXPECT_EQ(digit.GetCurrentCypher(), 0);
        EXPECT_EQ(digit.GetStopCypher(), 0);
        EXPECT_TRUE(digit.isCypherAligned());
    }
}

}  // namespace
