/*
 * Checks how a label is placed, when it rebuilds its texture, how it splits text into two lines,
 * and when it marks the screen as changed. Each test builds labels on the fixture's renderer,
 * changes them through setters and calls draw before looking at the position, source rectangle,
 * textures or pixels. Expected sizes are measured with the same font that the labels use, so they
 * follow its metrics instead of fixed pixel counts.
 */
#include "components/Tlabel.h"

#include "DrawFixture.h"

namespace {

class LabelTest : public DrawFixture {
protected:
    void SetUp() override {
        DrawFixture::SetUp();
        // A machine without this font file fails the assertion below, and gtest then skips the
        // test body.
        mFont = TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 24);
        ASSERT_NE(mFont, nullptr);
    }
    void TearDown() override {
        // Labels declared in a test body are already destroyed here, so none of them outlives its
        // font.
        TTF_CloseFont(mFont);
        DrawFixture::TearDown();
    }
    SDL_Point Size(const char* text) {
        SDL_Point p{0, 0};
        TTF_SizeUTF8(mFont, text, &p.x, &p.y);
        return p;
    }
    TTF_Font* mFont = nullptr;
    const SDL_Color kWhite{255, 255, 255, 255};
};

class Listener : public LabelChangedListener {
public:
    void LabelChanged(SDL_Texture* texture) override {
        ++Calls;
        Last = texture;
    }
    int Calls = 0;
    // Starts at a non-null marker that is never dereferenced, so a null found later proves that
    // the listener was really handed null.
    SDL_Texture* Last = reinterpret_cast<SDL_Texture*>(1);
};

TEST_F(LabelTest, AlignmentTableWithAndWithoutParent) {
    const SDL_Point t = Size("Ag");
    const int bx = 10, by = 20, bw = 105, bh = 50;
    // Each half is truncated on its own, so the order of the divisions matters. A text 29 high in
    // the 50 high box gets 25 - 14 = 11, while (50 - 29) / 2 would give 10.
    const int cx = bx + bw / 2 - t.x / 2, rx = bx + bw - t.x;
    const int cy = by + bh / 2 - t.y / 2, dy = by + bh - t.y;
    const struct {
        TAlignment align;
        int x, y;
    } cases[] = {{LEFT_UP, bx, by},     {CENTER_UP, cx, by},     {RIGHT_UP, rx, by},
                 {LEFT_CENTER, bx, cy}, {CENTER_CENTER, cx, cy}, {RIGHT_CENTER, rx, cy},
                 {LEFT_DOWN, bx, dy},   {CENTER_DOWN, cx, dy},   {RIGHT_DOWN, rx, dy}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.align);
        Tlabel label(mRenderer, bx, by, bw, bh, "Ag", mFont, kWhite, "label");
        label.SetAlignment(c.align);
        label.draw();
        EXPECT_EQ(label.getX(), c.x);
        EXPECT_EQ(label.getY(), c.y);
        EXPECT_EQ(label.getWidth(), t.x);

        // As a child the same place is relative to the parent.
        TGuiComponent parent(mRenderer, 100, 60, 300, 200, "parent");
        auto* child = new Tlabel(mRenderer, bx, by, bw, bh, "Ag", mFont, kWhite, "child");
        parent.AddComponent(child);
        child->SetAlignment(c.align);
        child->draw();
        // 100 and 60 are the parent's origin, so LEFT_UP ends at 110, 80.
        EXPECT_EQ(child->getX(), 100 + c.x);
        EXPECT_EQ(child->getY(), 60 + c.y);
    }
    // The worked example: a 50-wide text centred in a 105-wide box.
    EXPECT_EQ(bx + 105 / 2 - 50 / 2, bx + 27);
}

TEST_F(LabelTest, RebuildsOnlyOnChangeAndEmptyTextTellsTheListener) {
    Tlabel label(mRenderer, 0, 0, 200, 40, "HOT", mFont, kWhite, "label");
    Listener listener;
    label.SetLabelChangedListener(&listener);
    label.draw();
    SDL_Texture* first = label.GetTargetTexture();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(label.ShadowTexture(), nullptr);  // made even with the shadow off
    label.SetText("HOT");
    label.SetAlignment(LEFT_CENTER);  // the current one: placed, not rendered
    label.draw();
    // The same pointer stands for "not rendered again".
    EXPECT_EQ(label.GetTargetTexture(), first);
    // The listener was set before the first draw, so this also shows that building a texture for
    // "HOT" makes no call.
    EXPECT_EQ(listener.Calls, 0);

    label.SetText("");
    EXPECT_EQ(label.GetText(), "");
    // The textures are dropped and the listener is called by the time this draw returns.
    label.draw();
    EXPECT_EQ(label.GetTargetTexture(), nullptr);
    EXPECT_EQ(label.ShadowTexture(), nullptr);
    EXPECT_EQ(listener.Calls, 1);
    EXPECT_EQ(listener.Last, nullptr);
}

TEST_F(LabelTest, SplitsAtTheFirstBlank) {
    const struct {
        const char* text;
        const char* line1;
        const char* line2;
    } cases[] = {{"HOT NUMBERS", "HOT", "NUMBERS"}, {"A B C", "A", "B C"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Tlabel label(mRenderer, 0, 0, 300, 100, c.text, mFont, kWhite, "label");
        label.SplitText(true);
        label.draw();
        const SDL_Point s1 = Size(c.line1), s2 = Size(c.line2);
        // The two lines are stacked in one texture: as wide as the wider line, as high as both
        // together.
        EXPECT_EQ(label.getSrcRect().w, std::max(s1.x, s2.x));
        EXPECT_EQ(label.getSrcRect().h, s1.y + s2.y);
        // Split text gets no shadow texture, unlike the single line in the test above.
        EXPECT_EQ(label.ShadowTexture(), nullptr);
    }
    // A line break splits whether SplitText is on or not, and before a blank.
    for (bool split : {false, true}) {
        Tlabel broken(mRenderer, 0, 0, 300, 100, "ERROR!\nPlease call", mFont, kWhite, "broken");
        broken.SplitText(split);
        broken.draw();
        EXPECT_EQ(broken.getSrcRect().w, std::max(Size("ERROR!").x, Size("Please call").x));
        EXPECT_EQ(broken.getSrcRect().h, Size("ERROR!").y + Size("Please call").y);
    }
    Tlabel single(mRenderer, 0, 0, 300, 100, "NUMBERS", mFont, kWhite, "single");
    single.SplitText(true);
    single.draw();
    EXPECT_EQ(single.getSrcRect().h, Size("NUMBERS").y);

    // An empty second line gives no surface: nothing is shown, nothing breaks.
    Tlabel trailing(mRenderer, 0, 0, 300, 100, "HOT ", mFont, kWhite, "trailing");
    trailing.SplitText(true);
    // Wipes what earlier labels drew, so the pixel check below sees this label alone.
    Clear();
    trailing.draw();
    EXPECT_EQ(trailing.GetTargetTexture(), nullptr);
    EXPECT_EQ(NonBlack().w, 0);
}

TEST_F(LabelTest, ShadowLiesLeftAndBelowForANegativeOffset) {
    Tlabel label(mRenderer, 50, 50, 200, 60, "HI", mFont, kWhite, "label");
    label.SetShadow(true, -3, {0, 0, 255, 255});
    Clear();
    label.draw();
    const SDL_Rect text = Bounds([](Uint32 p) { return (p >> 16) > 0x80; });  // red channel: the text
    // White text is high in blue too, so the low red limit keeps it out. Only shadow pixels that
    // the text leaves uncovered count.
    const SDL_Rect shadow = Bounds([](Uint32 p) { return (p & 0xFF) > 0x80 && (p >> 16) < 0x40; });
    ASSERT_GT(text.w, 0);
    ASSERT_GT(shadow.w, 0);
    EXPECT_EQ(shadow.x, text.x - 3);
    // The offset moves x by -3 but y by +3. The bottom edges are compared because the text cannot
    // cover the lowest rows of a shadow that lies below it.
    EXPECT_EQ(shadow.y + shadow.h, text.y + text.h + 3);
}

TEST_F(LabelTest, NoFontRendersNothing) {
    Tlabel label(mRenderer, 0, 0, 100, 40, "X", nullptr, kWhite, "label");
    label.draw();
    EXPECT_EQ(label.GetTargetTexture(), nullptr);
    // Setting the font is enough for the next draw to render; the text is not set again.
    label.SetFont(mFont);
    label.draw();
    EXPECT_NE(label.GetTargetTexture(), nullptr);
}

}  // namespace

// What the frame loop presents on: a new text marks the screen changed once
// (its rebuild in the draw marks nothing more), the same text again marks
// nothing, and a hidden label's text waits for the label to be shown.
TEST_F(LabelTest, MarksTheScreenOnlyForANewText) {
    Tlabel label(mRenderer, 10, 20, 200, 40, "A", mFont, kWhite, "label");
    label.draw();
    // The result is dropped on purpose: taking the mark clears it, so the next check sees only
    // SetText.
    TGuiComponent::TakeScreenChanged();
    label.SetText("B");
    EXPECT_TRUE(TGuiComponent::TakeScreenChanged());
    label.draw();
    EXPECT_FALSE(TGuiComponent::TakeScreenChanged());
    label.SetText("B");
    label.SetColor(kWhite);
    EXPECT_FALSE(TGuiComponent::TakeScreenChanged());
    label._setVisible(false);
    // Hiding marks the screen as well, and taking that mark here keeps it out of the check after
    // SetText("C").
    EXPECT_TRUE(TGuiComponent::TakeScreenChanged());
    label.SetText("C");
    EXPECT_FALSE(TGuiComponent::TakeScreenChanged());
    label.Show();
    EXPECT_TRUE(TGuiComponent::TakeScreenChanged());
}
