/*
 * Checks a ticker's offset as a function of time, against a clock that moves only when a test
 * advances it. A test builds a ticker, sets its speed and wait, and draws once to start the cycle;
 * it can then ask for the offset at a later time without drawing again. A changed wait is the
 * exception, as it needs a further draw to take effect.
 */
#include "components/TScrollingComponent.h"

#include "DrawFixture.h"
#include "tests/support/FakeClock.h"

namespace {

// A ticker 200 x 40 of elements 50 x 20 with a fixed spacing of 50: each
// element scrolls 100 px, which takes 500 ms at the initial 1000 ms per width.
class ScrollingTest : public DrawFixture {
protected:
    // Returns the ticker not yet drawn, so that a test can still set speed, wait and padding for
    // the first cycle.
    std::unique_ptr<TScrollingComponent> Ticker(int elements, int width = 200) {
        auto t = std::make_unique<TScrollingComponent>(mRenderer, 0, 0, width, 40, "ticker");
        for (int i = 0; i < elements; ++i)
            t->AddContent(new TGuiComponent(mRenderer, 0, 0, 50, 20, "e" + std::to_string(i)), -1,
                          TScrollingComponent::CENTER);
        t->SetSpacingFixed(50);
        return t;
    }
    FakeClock mClock;
};

TEST_F(ScrollingTest, OffsetsOverTheCycle) {
    struct Case {
        const char* what;
        int elements;
        float wait;                 // seconds
        float speed;                // percent of the width per second; 0: as constructed
        int padding;
        std::vector<Uint32> at;     // ms after the first draw
        std::vector<float> offset;
    };
    // With one element the cycle is 500 ms of wait and 500 ms of scroll: at 900 ms it has scrolled
    // for 400 ms, 400 / 500 x 100 = 80 px, and 1750 ms falls at 750 ms of the second cycle, 50 px.
    // Two elements without a wait run through 200 px in 1000 ms before the offset returns to 0.
    // Padding is added to the offset, so a ticker at rest shows the padding alone.
    const Case cases[] = {
        {"one element, wait 0.5 s", 1, 0.5f, 0, 0, {0, 250, 500, 750, 900, 1000, 1750}, {0, 0, 0, 50, 80, 0, 50}},
        {"two elements, no wait", 2, 0, 0, 0, {0, 250, 500, 750, 999, 1000}, {0, 50, 100, 150, 199.8f, 0}},
        {"reversed by a negative duration", 1, 0, -100, 0, {250}, {-50}},
        {"a negative wait stops it", 1, -1, 0, 7, {0, 250, 700}, {7, 7, 7}},
        {"no speed: nothing scrolls", 1, 0, 1e-30f, 3, {250}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = Ticker(c.elements);
        t->SetPadding(c.padding);
        if (c.speed != 0) t->SetScrollSpeedRelative(c.speed);
        t->SetWaitDuration(c.wait);
        t->draw();
        // The clock has not moved since the draw, so this is the time the cycle started.
        const Uint64 first = mClock.GetTicks();
        for (size_t i = 0; i < c.at.size(); ++i) EXPECT_NEAR(t->TEST_Offset(first + c.at[i]), c.offset[i], 0.01) << i;
    }
}

TEST_F(ScrollingTest, SpeedsAndZeroDivisors) {
    auto t = Ticker(1);
    t->SetScrollSpeedRelative(50);
    // At 50 % of the width per second the whole width takes 1000 x 100 / 50 = 2000 ms.
    EXPECT_EQ(t->TEST_ScrollDuration(), 2000);
    t->SetScrollSpeedFixed(100);  // 100 px/s of 200 px: 50 %
    EXPECT_EQ(t->TEST_ScrollDuration(), 2000);
    t->SetScrollSpeedRelative(0);
    EXPECT_EQ(t->TEST_ScrollDuration(), 0);
    t->draw();
    EXPECT_EQ(t->TEST_Offset(mClock.GetTicks() + 300), 0.0f);

    // A width of 0 leaves no percentage to work out from pixels per second; the duration becomes 0
    // and the ticker stands still.
    auto narrow = Ticker(1, 0);
    narrow->SetScrollSpeedFixed(100);
    EXPECT_EQ(narrow->TEST_ScrollDuration(), 0);
    narrow->draw();
    EXPECT_EQ(narrow->TEST_Offset(mClock.GetTicks() + 300), 0.0f);

    // Elements without width and no wait: a zero cycle, nothing scrolls.
    auto flat = std::make_unique<TScrollingComponent>(mRenderer, 0, 0, 200, 40, "flat");
    flat->AddContent(new TGuiComponent(mRenderer, 0, 0, 0, 20, "z"), -1, TScrollingComponent::TOP);
    flat->SetSpacingFixed(0);
    flat->SetWaitDuration(0);
    flat->draw();
    EXPECT_EQ(flat->TEST_Offset(mClock.GetTicks() + 300), 0.0f);
}

TEST_F(ScrollingTest, AWaitChangeLandsAtTheEndOfTheDrawnCycle) {
    auto t = Ticker(1);
    t->SetWaitDuration(0.5f);  // cycle: 500 wait + 500 scroll
    t->draw();
    const Uint64 first = mClock.GetTicks();
    mClock.Advance(1300);
    t->SetWaitDuration(1.0f);
    // At 1300 ms the second cycle is running, from 1000 to 2000, so the change waits for its end
    // and the old 500 ms stay in force. Applied at once, it would make the contents jump.
    EXPECT_EQ(t->TEST_WaitChangeAt(), first + 2000);
    EXPECT_EQ(t->TEST_WaitDuration(), 500);
    mClock.Advance(700);
    t->draw();
    EXPECT_EQ(t->TEST_WaitDuration(), 1000);
    EXPECT_EQ(t->TEST_Offset(mClock.GetTicks() + 900), 0.0f);  // still waiting: the cycle restarted at the change
    // The new cycle waits 1000 ms, so 1250 ms is 250 ms into the scroll: half of 100 px.
    EXPECT_NEAR(t->TEST_Offset(mClock.GetTicks() + 1250), 50.0f, 0.01);
}

TEST_F(ScrollingTest, ElementsAreInsertedByIndexAndRemovedTogether) {
    auto t = Ticker(2);
    auto* middle = new TGuiComponent(mRenderer, 0, 0, 10, 10, "m");
    t->AddContent(middle, 1, TScrollingComponent::BOTTOM);
    EXPECT_EQ(t->NumberOfChildren(), 3);
    EXPECT_EQ(t->ContentAt(1), middle);
    // Contents get no parent: the ticker holds them apart from the ordinary component tree.
    EXPECT_EQ(middle->getParent(), nullptr);
    // Three elements have the indexes 0 to 2; one past the end gives null.
    EXPECT_EQ(t->ContentAt(3), nullptr);
    t->RemoveAllContents();
    EXPECT_EQ(t->NumberOfChildren(), 0);
}

}  // namespace
