#include "components/TGlyphLabel.h"

#include "FontFixture.h"

namespace {

class GlyphLabelTest : public FontFixture {
protected:
    // A font of three solid glyphs: 'M' makes a 200 x 50 text, 'm' 50 x 20,
    // 'w' 120 x 20 (each is its width + 5 wide; the last 5 columns are empty).
    void SetUp() override {
        FontFixture::SetUp();
        WriteSolidPng("big.png", 200, 50, 0xFFFFFFFF);
        WriteFile("big.fnt", R"(<font><info padding="0,0,0,0"/><common lineHeight="20" base="16"/>
<pages><page id="0" file="big.png"/></pages><chars>
<char id="77" x="0" y="0" width="195" height="50" xoffset="0" yoffset="0" xadvance="195"/>
<char id="109" x="0" y="0" width="45" height="20" xoffset="0" yoffset="0" xadvance="45"/>
<char id="119" x="0" y="0" width="115" height="20" xoffset="0" yoffset="0" xadvance="115"/>
</chars></font>)");
    }
    // Where the label drew its white pixels.
    SDL_Rect Drawn(TGlyphLabel& label) {
        Clear();
        label.draw();
        return Bounds([](Uint32 p) { return p == 0xFFFFFF; });
    }
};

TEST_F(GlyphLabelTest, FitsShrinkOnlyAndGrowsTheBoxWithoutFitting) {
    struct Case {
        const char* text;
        bool fit;
        TAlignment align;
        SDL_Rect drawn;  // of the 195- / 45- / 115-wide glyph part
    };
    // Box (50, 40, 100, 100). The line also sits inside its texture by the
    // alignment (5 spare columns: 0, 3 or 5), scaled with the text.
    const Case cases[] = {
        {"M", true, CENTER_CENTER, {50 + 1, 40 + 37, 97, 25}},  // 200 x 50 drawn 100 x 25
        {"M", true, LEFT_UP, {50, 40, 97, 25}},
        {"M", true, RIGHT_DOWN, {50 + 2, 40 + 75, 97, 25}},
        {"m", true, CENTER_CENTER, {50 + 25 + 3, 40 + 40, 45, 20}},  // 50 x 20 is not enlarged
        {"w", false, LEFT_UP, {50, 40, 115, 20}},                    // 120 wide: the box counts as 120
        {"w", false, CENTER_UP, {50 + 3, 40, 115, 20}},
        {"w", false, RIGHT_DOWN, {50 + 5, 40 + 80, 115, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " align " + std::to_string(c.align));
        TGlyphLabel label(mRenderer, 50, 40, 100, 100, c.text, Path("big"), "label");
        label.SetAlignment(c.align);
        if (c.fit) label.SetResizeOnlyDown(true);
        const SDL_Rect r = Drawn(label);
        EXPECT_EQ(r.x, c.drawn.x);
        EXPECT_EQ(r.y, c.drawn.y);
        EXPECT_NEAR(r.w, c.drawn.w, 1);
        EXPECT_EQ(r.h, c.drawn.h);
    }
}

TEST_F(GlyphLabelTest, RendersOnlyOnChangeAndDrawsNothingForEmptyText) {
    TGlyphLabel label(mRenderer, 0, 0, 100, 30, "AB", Path("m"), "label");  // no such font yet
    Load("m");
    TGlyphLabel good(mRenderer, 0, 0, 100, 30, "AB", Path("m"), "good");
    good.draw();
    SDL_Texture* first = good.GetTargetTexture();
    ASSERT_NE(first, nullptr);
    good.SetText("AB");
    good.draw();
    EXPECT_EQ(good.GetTargetTexture(), first);
    good.SetText("");
    EXPECT_EQ(Drawn(good).w, 0);
    EXPECT_EQ(good.GetTargetTexture(), nullptr);

    // The label built before the font file existed owns its empty font and
    // shows nothing.
    EXPECT_FALSE(label.Font()->IsRegistered());
    EXPECT_EQ(Drawn(label).w, 0);
}

TEST_F(GlyphLabelTest, LabelsOfOneFontNameReadTheFileOnce) {
    Load("shared");
    TGlyphLabel one(mRenderer, 0, 0, 100, 30, "A", Path("shared"), "one");
    std::filesystem::remove(Path("shared.fnt"));
    TGlyphLabel two(mRenderer, 0, 100, 100, 30, "A", Path("shared"), "two");
    EXPECT_EQ(one.Font(), two.Font());
    two.SetAlignment(LEFT_UP);
    Clear();
    two.draw();
    EXPECT_EQ(Pixel(0, 100), kRed);
}

// Character codes count characters, not bytes, in the text last set (before
// any draw), and read a stray byte as the font does.
TEST_F(GlyphLabelTest, GetCharCodeReadsCharactersOfTheText) {
    TGlyphLabel label(mRenderer, 0, 0, 100, 30, "", Path("big"), "codes");
    const struct {
        const char* text;
        int index;
        int code;
    } cases[] = {
        {"A", 0, 'A'},
        {"AB", 1, 'B'},
        {"AB", 2, -1},
        {"AB", -1, -1},
        {"", 0, -1},
        {"\xE2\x82\xAC" "5", 0, 0x20AC},  // a 3-byte character, then a digit
        {"\xE2\x82\xAC" "5", 1, '5'},
        {"\xF0\x9F\x8E\xB0", 0, 0x1F3B0},
        {"a\x80" "b", 1, -1},  // a stray continuation byte is one character
        {"a\x80" "b", 2, 'b'},
        {"1\n2", 1, '\n'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.index));
        label.SetText(c.text);
        EXPECT_EQ(label.GetCharCode(c.index), c.code);
    }
}

}  // namespace
