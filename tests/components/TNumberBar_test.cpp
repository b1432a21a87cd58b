#include "components/TNumberBar.h"

#include "DrawFixture.h"
#include "components/TImageList.h"
#include "components/TStaticLayer.h"
#include "velk-sdl2/MyUtilsImage.h"

namespace {

// A digit font: '0' white, the other digits grey, 'x' magenta, each glyph a
// solid 6 x 10 cell; backgrounds are solid pictures of one colour each.
class NumberBarTest : public DrawFixture {
protected:
    static constexpr Uint32 kWhite = 0xFFFFFF, kGrey = 0x808080, kMagenta = 0xFF00FF, kRed = 0xFF0000,
                            kBlack = 0x0000FF, kGreenBg = 0x00FF00, kRedL = 0xC00000, kBlackL = 0x0000C0,
                            kGreenL = 0x00C000;

    void SetUp() override {
        DrawFixture::SetUp();
        MyUtils::SetImageDir(mDir + "/");
        WritePng("digits_0.png", 18, 10, [](int x, int) -> Uint32 {
            return 0xFF000000 | (x < 6 ? kWhite : x < 12 ? kGrey : kMagenta);
        });
        std::string chars;
        for (int c = '0'; c <= '9'; ++c)
            chars += "<char id=\"" + std::to_string(c) + "\" x=\"" + (c == '0' ? "0" : "6") +
                     "\" y=\"0\" width=\"6\" height=\"10\" xoffset=\"0\" yoffset=\"0\" xadvance=\"6\"/>";
        chars += R"(<char id="120" x="12" y="0" width="6" height="10" xoffset="0" yoffset="0" xadvance="6"/>)";
        WriteFile("digits.fnt", R"(<font><info padding="0,0,0,0"/><common lineHeight="10" base="8"/>
<pages><page id="0" file="digits_0.png"/></pages><chars>)" + chars + "</chars></font>");
        for (auto [name, colour] : {std::pair{"r", kRed}, {"b", kBlack}, {"g", kGreenBg}, {"rl", kRedL},
                                    {"bl", kBlackL}, {"gl", kGreenL}}) {
            WriteSolidPng(std::string(name) + ".png", 8, 8, 0xFF000000 | colour);
            mImages.push_back(MyUtils::LoadTexture(mRenderer, Path(std::string(name) + ".png")));
        }
    }
    void TearDown() override {
        for (SDL_Texture* t : mImages) SDL_DestroyTexture(t);
        DrawFixture::TearDown();
    }
    std::unique_ptr<TNumberBar> Bar(int w, int h, int count, int gap, int firstGap, int nw, int nh, int fw, int fh,
                                    bool vertical, int x = 0, int y = 0) {
        auto bar = std::make_unique<TNumberBar>(mRenderer, x, y, w, h, count, gap, firstGap, nw, nh, fw, fh, vertical,
                                                "digits", "bar");
        bar->SetRedImage(mImages[0]);
        bar->SetBlackImage(mImages[1]);
        bar->SetGreenImage(mImages[2]);
        bar->SetRedImageL(mImages[3]);
        bar->SetBlackImageL(mImages[4]);
        bar->SetGreenImageL(mImages[5]);
        return bar;
    }
    // The bar's target texture, read back whole, and where colour lies in it.
    SDL_Rect Where(TNumberBar& bar, Uint32 colour, int* w = nullptr, int* h = nullptr) {
        SDL_Texture* t = bar.GetTargetTexture();
        int tw = 0, th = 0;
        SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
        if (w) *w = tw;
        if (h) *h = th;
        std::vector<Uint32> px(tw * th);
        SDL_SetRenderTarget(mRenderer, t);
        SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), tw * 4);
        SDL_SetRenderTarget(mRenderer, nullptr);
        int x0 = tw, y0 = th, x1 = -1, y1 = -1;
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x)
                if ((px[y * tw + x] & 0xFFFFFF) == colour && (px[y * tw + x] >> 24) != 0)
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        if (x1 < 0) return {0, 0, 0, 0};
        return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    static std::vector<std::string> Texts(const TNumberBar& bar) {
        std::vector<std::string> t;
        for (const auto& b : bar.TEST_Buttons()) t.push_back(b.text);
        return t;
    }

    std::vector<SDL_Texture*> mImages;  // r, b, g, rl, bl, gl
};

TEST_F(NumberBarTest, ColoursByNumber) {
    const std::pair<int, int> cases[] = {{-1, 0}, {38, 0}, {0, 1}, {37, 1}, {1, 3}, {2, 2}, {10, 2}, {11, 2},
                                         {12, 3}, {18, 3}, {19, 3}, {28, 2}, {29, 2}, {30, 3}, {36, 3}, {35, 2}};
    for (auto [number, colour] : cases) EXPECT_EQ(TNumberBar::GetColorFromNumber(number), colour) << number;
}

TEST_F(NumberBarTest, HistoryBarGeometryShiftsRedDownAndBlackUp) {
    auto bar = Bar(1874, 80, 32, 10, 10, 48, 48, 71, 71, false);
    bar->SetRedBlackOffset(10);
    const auto& b = bar->TEST_Buttons();
    EXPECT_EQ((std::vector<int>{b[0].x, b[0].y, b[0].w, b[1].x, b[1].y, b[31].x}),
              (std::vector<int>{0, 4, 71, 81, 16, 81 + 30 * 58}));
    bar->AddNumber(2, 0);  // black
    bar->AddNumber(3, 0);  // red
    bar->AddNumber(0, 0);  // green, first
    EXPECT_EQ(Texts(*bar)[0] + Texts(*bar)[1] + Texts(*bar)[2], "032");
    const SDL_Rect red = Where(*bar, kRed), black = Where(*bar, kBlack), green = Where(*bar, kGreenL);
    EXPECT_EQ((std::vector<int>{red.x, red.y, red.w, red.h}), (std::vector<int>{81, 26, 48, 48}));
    EXPECT_EQ((std::vector<int>{black.x, black.y}), (std::vector<int>{81 + 58, 6}));
    EXPECT_EQ((std::vector<int>{green.x, green.y, green.w}), (std::vector<int>{0, 4, 71}));  // never shifted
    EXPECT_NEAR(Where(*bar, kWhite).x, (71 - 6) / 2.0, 1.0);  // "0" centred on the first button
}

TEST_F(NumberBarTest, DoubleZeroOnGreenAndOutOfRangeWithoutBackground) {
    auto bar = Bar(100, 40, 2, 0, 0, 40, 40, 40, 40, false);
    bar->AddNumber(37, 0);
    EXPECT_EQ(Where(*bar, kWhite).w, 12);  // "00"
    EXPECT_EQ(Where(*bar, kGreenL).w, 40);
    bar->AddNumber(40, 0);
    EXPECT_EQ(Texts(*bar), (std::vector<std::string>{"40", "37"}));
    EXPECT_EQ(bar->TEST_Buttons()[0].texture, nullptr);
    EXPECT_EQ(Where(*bar, kGreenBg).x, 40);  // 37 moved on, now small and green
    EXPECT_EQ(Where(*bar, kGrey).w, 6);      // "40" drawn on nothing
}

TEST_F(NumberBarTest, ReverseOrderKeepsTheMiddle) {
    struct Case {
        int count;
        std::vector<std::string> after;
    };
    const Case cases[] = {{5, {"1", "2", "3", "4", "5"}}, {4, {"2", "3", "4", "5"}}, {1, {"5"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        auto bar = Bar(400, 40, c.count, 2, 2, 30, 30, 30, 30, false);
        for (int n = 1; n <= 5; ++n) bar->AddNumber(n, n);
        bar->ReverseOrder();
        EXPECT_EQ(Texts(*bar), c.after);
        EXPECT_EQ(bar->TEST_Buttons().back().tag, 5);  // tags travel with their numbers
        // Rectangles stay: the first (large) slot keeps its place.
        EXPECT_EQ(bar->TEST_Buttons()[0].x, 0);
    }
}

TEST_F(NumberBarTest, TagsBesideTheButtons) {
    // A vertical bar 40 wide, 3 buttons 40 x 40 with gaps 10.
    struct Case {
        TNumberBar::TBarAlignment align;
        int targetW, targetH;
        int buttonX, buttonY;  // first button in the target
        int tagCx, tagCy;      // centre of the tag "0x" (white and magenta)
    };
    const Case cases[] = {
        {TNumberBar::RIGHT, 80, 140, 0, 0, 60, 20},
        {TNumberBar::LEFT, 80, 140, 40, 0, 20, 20},
        {TNumberBar::BOTTOM, 40, 280, 0, 0, 20, 60},
        {TNumberBar::TOP, 40, 280, 0, 40, 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        auto bar = Bar(40, 140, 3, 10, 10, 40, 40, 40, 40, true);
        bar->EnableTagLabel("digits", c.align);
        bar->AddNumber(5, 0);
        int w = 0, h = 0;
        const SDL_Rect button = Where(*bar, kRedL, &w, &h);
        EXPECT_EQ((std::vector<int>{w, h}), (std::vector<int>{c.targetW, c.targetH}));
        EXPECT_EQ((std::vector<int>{button.x, button.y}), (std::vector<int>{c.buttonX, c.buttonY}));
        const SDL_Rect zero = Where(*bar, kWhite), x = Where(*bar, kMagenta);
        EXPECT_NEAR((zero.x + x.x + x.w) / 2.0, c.tagCx, 1.0);
        EXPECT_NEAR(zero.y + zero.h / 2.0, c.tagCy, 1.0);
    }
    TNumberBar empty(mRenderer, 0, 0, 40, 140, 0, 10, 10, 40, 40, 40, 40, true, "digits", "empty");
    SDL_Texture* before = empty.GetTargetTexture();
    empty.EnableTagLabel("digits", TNumberBar::RIGHT);
    EXPECT_EQ(empty.GetTargetTexture(), before);
}

TEST_F(NumberBarTest, ClearAllKeepsThePictureUntilTheNextPush) {
    auto bar = Bar(200, 40, 3, 10, 10, 40, 40, 40, 40, false);
    bar->setX(20);
    Clear();
    bar->draw();
    EXPECT_EQ(NonBlack().w, 0);  // a fresh bar is transparent
    bar->AddNumber(1, 0);
    bar->AddNumber(2, 0);
    Clear();
    bar->draw();
    const SDL_Rect drawn = NonBlack();
    EXPECT_EQ((std::vector<int>{drawn.x, drawn.w}), (std::vector<int>{20, 90}));
    bar->ClearAll();
    Clear();
    bar->draw();
    EXPECT_EQ(NonBlack().w, 90);
    bar->AddNumber(3, 0);
    Clear();
    bar->draw();
    EXPECT_EQ(NonBlack().w, 40);
    EXPECT_EQ(Pixel(21, 1), kRedL);
}

// A pushed number changes only the bar's own place: the screen is marked
// with that rectangle alone (on the screen, also when the bar sits in a
// composed layer away from the origin, and as wide as the tag column makes
// the picture), and a frame that redraws just the marked rectangles, with
// what lies under and over them, equals a whole frame pixel for pixel. A new
// picture size (the tag column added) still marks the whole screen. Showing,
// hiding or fading the bar marks its place too.
TEST_F(NumberBarTest, APushRedrawsOnlyTheBarsPlace) {
    WritePng("over.png", 30, 30, [](int x, int y) -> Uint32 { return 0x80000000u | Uint32(x * 8) << 8 | Uint32(y * 8); });
    SDL_Texture* over = MyUtils::LoadTexture(mRenderer, Path("over.png"));
    WriteSolidPng("under.png", 16, 16, 0xFF406080u);
    SDL_Texture* under = MyUtils::LoadTexture(mRenderer, Path("under.png"));
    struct Case {
        const char* name;
        bool layered;      // the bar is a child of a composed layer at (30, 20)
        bool tags;         // a tag column doubles the picture's width
        SDL_Rect onScreen;  // the rectangle marked
    };
    const Case cases[] = {
        {"plain", false, false, {50, 40, 200, 40}},
        {"in a layer", true, false, {80, 60, 200, 40}},
        {"with tags", false, true, {50, 40, 400, 40}},
        {"tags in a layer", true, true, {80, 60, 400, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGuiComponent root(mRenderer, 0, 0, kW, kH, "root");
        TGuiComponent* holder = c.layered ? new TStaticLayer(mRenderer, 30, 20, 300, 200, "layer")
                                          : new TGuiComponent(mRenderer, 0, 0, kW, kH, "holder");
        if (c.layered) static_cast<TStaticLayer*>(holder)->SetBackground(under);
        root.AddComponent(holder);
        TNumberBar* bar = Bar(200, 40, 4, 10, 10, 40, 40, 40, 40, false, 50, 40).release();
        holder->AddComponent(bar);
        auto* cover = new TImageList(mRenderer, 100, 50, 30, 30, "cover");
        cover->pushImage(over);
        cover->DisplayImage(0, 0);
        root.AddComponent(cover);
        if (c.tags) {
            TGuiComponent::TakeScreenChange(nullptr);
            bar->EnableTagLabel("digits", TNumberBar::RIGHT);
            EXPECT_EQ(TGuiComponent::TakeScreenChange(nullptr), TGuiComponent::TScreenChange::Whole);
        }
        bar->AddNumber(2, 3);
        DrawWholeWithStray(root);
        bar->AddNumber(3, 12);
        TGuiComponent::TScreenDamage damage;
        ASSERT_EQ(TGuiComponent::TakeScreenChange(&damage), TGuiComponent::TScreenChange::Rect);
        ASSERT_EQ(damage.Count, 1);
        EXPECT_TRUE(SDL_RectEquals(&damage.Rects[0], &c.onScreen))
            << damage.Rects[0].x << "," << damage.Rects[0].y << " " << damage.Rects[0].w << "x" << damage.Rects[0].h;
        bar->AddNumber(4, 1);  // marked again, the same rectangle
        ExpectRectRedrawEqualsWhole(root, c.onScreen.w);
        EXPECT_EQ(Pixel(c.onScreen.x + 1, c.onScreen.y + 1), kBlackL);  // the new first number
        // Hidden, shown again and faded: the same place only.
        const std::function<void()> shows[] = {[bar] { bar->_setVisible(false); }, [bar] { bar->_setVisible(true); },
                                                [bar] { bar->setAlpha(120); }};
        for (const auto& show : shows) {
            DrawWholeWithStray(root);
            show();
            ExpectRectRedrawEqualsWhole(root, c.onScreen.w);
        }
    }
    SDL_DestroyTexture(over);
    SDL_DestroyTexture(under);
}

}  // namespace

