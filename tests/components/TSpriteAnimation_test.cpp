#include "tests/support/WaitFor.h"
#include "components/TSpriteAnimation.h"

#include <random>
#include <set>

#include "DrawFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "velk-sdl2/MyUtilsImage.h"

namespace {

// Atlases written into the temporary folder: "strip" holds ten 4 x 4 frames
// in a row, frame i solid red 20 x (i + 1), so the pixel drawn at (1, 1)
// names the frame shown; "grad" is a 64 x 16 picture whose every pixel is
// distinct, cut into four 16 x 16 frames and one trimmed 8 x 8 frame.
class SpriteTest : public DrawFixture {
protected:
    void SetUp() override {
        DrawFixture::SetUp();
        WritePng("strip.png", 40, 4, [](int x, int) -> Uint32 { return 0xFF000000 | (20 * (x / 4 + 1)) << 16; });
        WriteAtlas("ten", "strip.png", 10, 4, 4);
        WritePng("grad.png", 64, 16, Grad);
        WriteFile("grad.xml", R"(<TextureAtlas imagePath="grad.png">
  <sprite n="a" x="0" y="0" w="16" h="16"/><sprite n="b" x="16" y="0" w="16" h="16"/>
  <sprite n="c" x="32" y="0" w="16" h="16"/><sprite n="d" x="48" y="0" w="16" h="16"/>
  <sprite n="t" x="8" y="4" w="8" h="8" oX="4" oY="6" oW="16" oH="16"/>
</TextureAtlas>)");
    }
    static Uint32 Grad(int x, int y) { return 0xFF000000 | (x * 4) << 16 | (y * 16) << 8 | 0x80; }

    // name.xml with count frames of w x h in one row of image.
    void WriteAtlas(const std::string& name, const std::string& image, int count, int w, int h,
                    const std::string& rootExtra = "") {
        std::string xml = "<TextureAtlas imagePath=\"" + image + "\" " + rootExtra + ">\n";
        for (int i = 0; i < count; ++i)
            xml += "<sprite n=\"f" + std::to_string(i) + "\" x=\"" + std::to_string(i * w) + "\" y=\"0\" w=\"" +
                   std::to_string(w) + "\" h=\"" + std::to_string(h) + "\"/>\n";
        WriteFile(name + ".xml", xml + "</TextureAtlas>\n");
    }
    std::unique_ptr<TSpriteAnimation> Make(const std::string& name, TSpriteAnimation::TAnimationMode mode,
                                           int w = 4, int h = 4) {
        auto a = std::make_unique<TSpriteAnimation>(mRenderer, 0, 0, w, h, Path(name), mode, name);
        a->TEST_WaitLoaded();
        return a;
    }
    // The frame the strip animation shows after ms more, -1 for none.
    int Step(TSpriteAnimation& a, Uint32 ms) {
        mClock.Advance(ms);
        Clear();
        a.draw();
        const Uint32 red = Pixel(1, 1) >> 16;
        return red == 0 ? -1 : static_cast<int>(red / 20) - 1;
    }

    FakeClock mClock;
    LogCapture mLog;  // the daily log
};

TEST_F(SpriteTest, ReadsTheAtlasWithItsDefaults) {
    WriteFile("full.xml", R"(<TextureAtlas imagePath="sub/img.png" backgroundColor="10,20,30,40" blendMode="ADD">
  <sprite n="a" x="1" y="2" w="3" h="4" oW="30" oH="40"/>
  <sprite n="b" x="5" y="6" w="7" h="8" oX="9" oY="10" pX="0.25" pY="0.75" r="n"/>
</TextureAtlas>)");
    TSpriteAnimation a(mRenderer, 0, 0, 10, 10, Path("full"), TSpriteAnimation::LOOP, "a");
    const auto& f = a.TEST_Frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(a.TEST_FileName(), mDir + "/sub/img.png");
    EXPECT_EQ(a.TEST_BlendMode(), "ADD");
    const SDL_Color bg = a.TEST_BackgroundColor();
    EXPECT_EQ((std::vector<int>{bg.r, bg.g, bg.b, bg.a}), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ((std::vector<int>{f[0]->x, f[0]->y, f[0]->width, f[0]->height, f[0]->xoffset, f[0]->yoffset,
                                f[0]->original_width, f[0]->original_height, f[0]->rotate}),
              (std::vector<int>{1, 2, 3, 4, 0, 0, 30, 40, 0}));
    EXPECT_EQ((std::vector<int>{f[1]->id, f[1]->xoffset, f[1]->yoffset, f[1]->original_width, f[1]->original_height,
                                f[1]->rotate}),
              (std::vector<int>{1, 9, 10, 7, 8, 1}));
    EXPECT_DOUBLE_EQ(f[0]->xpivot, 0.5);
    EXPECT_DOUBLE_EQ(f[1]->ypivot, 0.75);
    EXPECT_EQ(a.GetOriginalWidth(), 30);  // from the first frame
    EXPECT_EQ(a.GetOriginalHeight(), 40);
    EXPECT_EQ(a.TEST_LoopStopFrame(), 1);
}

TEST_F(SpriteTest, AtlasesThatCannotBeReadGiveNoFramesAndDrawNothing) {
    struct Case {
        const char* name;
        const char* xml;  // null: no file
        int logLines;     // daily-log lines naming the file
    };
    const Case cases[] = {
        {"missing", nullptr, 1},
        {"noroot", R"(<Atlas imagePath="strip.png"><sprite n="a" x="0" y="0" w="4" h="4"/></Atlas>)", 1},
        {"broken", R"(<TextureAtlas imagePath="strip.png"><sprite n="a" x="0")", 1},
        {"noimage", R"(<TextureAtlas><sprite n="a" x="0" y="0" w="4" h="4"/></TextureAtlas>)", 1},
        {"now", R"(<TextureAtlas imagePath="strip.png"><sprite n="a" x="0" y="0" w="4" h="4"/>
                   <sprite n="b" x="4" y="0" h="4"/></TextureAtlas>)",
         1},
        {"non", R"(<TextureAtlas imagePath="strip.png"><sprite x="0" y="0" w="4" h="4"/></TextureAtlas>)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xml) WriteFile(std::string(c.name) + ".xml", c.xml);
        const int before = mLog.Count(Path(c.name) + ".xml");
        TSpriteAnimation a(mRenderer, 0, 0, 4, 4, Path(c.name), TSpriteAnimation::LOOP, c.name);
        EXPECT_FALSE(a.TEST_HasLoader());
        EXPECT_EQ(a.GetNumFrames(), 0);
        EXPECT_EQ(a.TEST_LoopStopFrame(), -1);
        EXPECT_EQ(Step(a, 100), -1);
        EXPECT_EQ(a.GetFrame(0), nullptr);
        a.SetFrame(7, false);
        EXPECT_EQ(a.TEST_DestinationFrame(), -1);
        EXPECT_EQ(mLog.Count(Path(c.name) + ".xml") - before, c.logLines);
    }
    // An untrimmed size no renderer could hold refuses the atlas with a line:
    // no frames, no still.
    WriteFile("huge.xml", R"(<TextureAtlas imagePath="strip.png">
  <sprite n="a" x="0" y="0" w="4" h="4" oW="99999999999" oH="99999999"/></TextureAtlas>)");
    TSpriteAnimation huge(mRenderer, 0, 0, 4, 4, Path("huge"), TSpriteAnimation::LOOP, "huge");
    EXPECT_EQ(huge.GetNumFrames(), 0);
    EXPECT_EQ(huge.GetFrame(0), nullptr);
    EXPECT_EQ(mLog.Count(Path("huge") + ".xml: frame 0's untrimmed size "), 1);
    // A short background colour keeps the default.
    WriteAtlas("shortbg", "strip.png", 1, 4, 4, "backgroundColor=\"1,2,3\"");
    TSpriteAnimation a(mRenderer, 0, 0, 4, 4, Path("shortbg"), TSpriteAnimation::LOOP, "shortbg");
    const SDL_Color bg = a.TEST_BackgroundColor();
    EXPECT_EQ((std::vector<int>{bg.r, bg.g, bg.b, bg.a}), (std::vector<int>{0, 0, 0, 255}));
}

TEST_F(SpriteTest, StepsByModeOnTheClock) {
    using M = TSpriteAnimation;
    struct Case {
        const char* what;
        M::TAnimationMode mode;
        int loopStart, loopStop;  // -1: default range
        int startFrame;           // SetFrame without animation, -1: none
        int destination;          // NONE: SetFrame with animation
        std::vector<Uint32> ms;   // time before each draw
        std::vector<int> shown;   // the frame each draw shows (-1 none)
    };
    const std::vector<Uint32> tens(14, 100);
    const Case cases[] = {
        {"first draw does not advance", M::LOOP, -1, -1, -1, 0, {500, 100}, {0, 1}},
        {"loop over the end, default range", M::LOOP, -1, -1, 8, 0, {0, 100, 100, 100, 100}, {8, 9, 9, 0, 1}},
        {"loop range 5..9",
         M::LOOP,
         5,
         9,
         -1,
         0,
         tens,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 5, 6, 7}},
        {"once by three past the end", M::ONCE, -1, -1, 8, 0, {0, 300, 100}, {8, -1, -1}},
        {"once to its last frame", M::ONCE, -1, -1, 7, 0, {0, 100, 100, 100}, {7, 8, 9, -1}},
        {"none catches up in one draw", M::NONE, -1, -1, 2, 7, {0, 100, 5000, 100}, {2, 3, 7, 7}},
        {"none walks down", M::NONE, -1, -1, 9, 6, {0, 100, 100, 100, 100}, {9, 8, 7, 6, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = Make("ten", c.mode);
        a->SetRefreshRate(10.0f);
        if (c.loopStart >= 0) a->SetLoopStartFrame(c.loopStart), a->SetLoopStopFrame(c.loopStop);
        if (c.startFrame >= 0) a->SetFrame(c.startFrame, false);
        if (c.mode == M::NONE) a->SetFrame(c.destination, true);
        std::vector<int> shown;
        for (Uint32 ms : c.ms) shown.push_back(Step(*a, ms));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(a->FinishPlaying(), c.mode == M::ONCE && c.shown.back() == -1);
    }
}

TEST_F(SpriteTest, DrawsFortyTwoMillisecondsApartAdvanceOneFrameEachAtTheDefaultRate) {
    auto a = Make("ten", TSpriteAnimation::LOOP);
    EXPECT_EQ(Step(*a, 0), 0);
    for (int k = 1; k <= 1000; ++k) {
        // 1..9, then 9 once more as the loop range begins, then 0..9 over and over.
        const int expected = k <= 9 ? k : k == 10 ? 9 : (k - 11) % 10;
        ASSERT_EQ(Step(*a, 42), expected) << "draw " << k;
    }
    a->ResetAnimation();
    EXPECT_EQ(Step(*a, 5000), 0);  // reset: the next draw does not advance
}

// A due frame step of an upright animation, and a jump to a frame, redraw
// only the rectangles of the frames it leaves and shows (a trimmed one at
// its place); a turned one the whole screen.
TEST_F(SpriteTest, AFrameStepMarksTheRectangleOfItsFrames) {
    struct Case {
        double angle;
        TGuiComponent::TScreenChange change;
        SDL_Rect rect;
    };
    const Case cases[] = {{0.0, TGuiComponent::TScreenChange::Rect, {30, 20, 16, 16}},
                          {10.0, TGuiComponent::TScreenChange::Whole, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        TSpriteAnimation a(mRenderer, 30, 20, 16, 16, Path("grad"), TSpriteAnimation::LOOP, "grad");
        a.TEST_WaitLoaded();
        a.setAngle(c.angle);
        a.draw();
        TGuiComponent::TakeScreenChange(nullptr);
        a.drawLogic();
        EXPECT_EQ(TGuiComponent::TakeScreenChange(nullptr), TGuiComponent::TScreenChange::None) << "no frame due yet";
        mClock.Advance(100);
        a.drawLogic();
        TGuiComponent::TScreenDamage damage;
        ASSERT_EQ(TGuiComponent::TakeScreenChange(&damage), c.change);
        if (c.change == TGuiComponent::TScreenChange::Rect) {
            ASSERT_EQ(damage.Count, 1);
            EXPECT_TRUE(SDL_RectEquals(&damage.Rects[0], &c.rect));
        }
        // A new destination shows only through the steps, which mark
        // themselves; a jump marks as a step does.
        a.draw();
        a.SetFrame(a.GetNumFrames() - 1, true);
        EXPECT_EQ(TGuiComponent::TakeScreenChange(nullptr), TGuiComponent::TScreenChange::None);
        a.SetFrame(0, false);
        ASSERT_EQ(TGuiComponent::TakeScreenChange(&damage), c.change);
        if (c.change == TGuiComponent::TScreenChange::Rect) {
            ASSERT_EQ(damage.Count, 1);
            EXPECT_TRUE(SDL_RectEquals(&damage.Rects[0], &c.rect));
        }
    }
}

TEST_F(SpriteTest, SetFrameByFraction) {
    WriteAtlas("hundred", "strip.png", 101, 0, 4);
    auto ten = Make("ten", TSpriteAnimation::NONE);
    ten->SetFrame(0.5f, false);
    EXPECT_EQ(ten->GetCurrentFrame(), 5);  // 4.5 rounds away from zero
    ten->SetFrame(2.0f, false);
    EXPECT_EQ(ten->GetCurrentFrame(), 9);
    auto hundred = Make("hundred", TSpriteAnimation::NONE);
    hundred->SetFrame(100.0f, true);
    EXPECT_EQ(hundred->TEST_DestinationFrame(), 100);
    EXPECT_EQ(hundred->GetCurrentFrame(), 0);
}

TEST_F(SpriteTest, FramesHoldTheirAtlasRegionsAndTrimmedFramesSitAtTheirOffset) {
    auto a = Make("grad", TSpriteAnimation::NONE, 16, 16);
    ASSERT_EQ(a->GetNumFrames(), 5);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Clear();
        a->drawFrame(i, {100, 50, 16, 16});
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(Pixel(100 + x, 50 + y), Grad(16 * i + x, y) & 0xFFFFFF);
    }
    // The trimmed frame: atlas (8, 4) 8 x 8 drawn 4 right and 6 down.
    Clear();
    a->SetFrame(4, false);
    a->draw();
    EXPECT_EQ(NonBlack().x, 4);
    EXPECT_EQ(NonBlack().y, 6);
    EXPECT_EQ(NonBlack().w, 8);
    EXPECT_EQ(Pixel(4, 6), Grad(8, 4) & 0xFFFFFF);
    EXPECT_EQ(Pixel(11, 13), Grad(15, 11) & 0xFFFFFF);

    // As a still: the untrimmed size, the trimmed pixels at their offset.
    SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
    SDL_Texture* still = a->GetFrame(4);
    ASSERT_NE(still, nullptr);
    int w = 0, h = 0;
    SDL_QueryTexture(still, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    Show(still, 200, 100);
    EXPECT_EQ(Pixel(204, 106), Grad(8, 4) & 0xFFFFFF);
    EXPECT_EQ(Pixel(203, 105), 0u);
    SDL_DestroyTexture(still);
}

TEST_F(SpriteTest, PalettedAtlasesKeepTheirColours) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 8, 4, 8, SDL_PIXELFORMAT_INDEX8);
    SDL_Color colours[2] = {{200, 100, 50, 255}, {10, 220, 30, 255}};
    SDL_SetPaletteColors(s->format->palette, colours, 0, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) static_cast<Uint8*>(s->pixels)[y * s->pitch + x] = x < 4 ? 0 : 1;
    ASSERT_EQ(IMG_SavePNG(s, Path("pal.png").c_str()), 0);
    SDL_FreeSurface(s);
    WriteAtlas("pal", "pal.png", 2, 4, 4);
    auto a = Make("pal", TSpriteAnimation::NONE);
    Clear();
    a->drawFrame(0, {0, 0, 4, 4});
    a->drawFrame(1, {10, 0, 4, 4});
    EXPECT_EQ(Pixel(1, 1), 0xC86432u);
    EXPECT_EQ(Pixel(11, 1), 0x0ADC1Eu);
}

TEST_F(SpriteTest, AMissingImageStillFinishesLoadingAndDrawsNothing) {
    WriteAtlas("lost", "nosuch.png", 3, 4, 4);
    WriteAtlas("outside", "strip.png", 12, 4, 4);  // frames 10 and 11 lie past the image
    auto lost = std::make_unique<TSpriteAnimation>(mRenderer, 0, 0, 4, 4, Path("lost"), TSpriteAnimation::LOOP, "l");
    EXPECT_TRUE(lost->TEST_HasLoader());
    // The loader posts and is joined by a draw step.
    EXPECT_TRUE(velk_test::WaitFor(
        [&] {
            Step(*lost, 10);
            return !lost->TEST_HasLoader();
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(lost->GetNumFrames(), 3);
    EXPECT_EQ(Step(*lost, 100), -1);
    auto outside = Make("outside", TSpriteAnimation::NONE);
    outside->SetFrame(11, false);
    EXPECT_EQ(Step(*outside, 0), -1);
    outside->SetFrame(9, false);
    EXPECT_EQ(Step(*outside, 0), 9);
    EXPECT_EQ(mLog.Count("2 frames lie outside the image"), 1);
}

// An atlas cannot multiply the memory its picture costs: a frame named again
// shares the pixels of its first naming, and distinct overlapping frames
// stay within the picture limit together.
TEST_F(SpriteTest, RepeatedFramesShareAndDistinctOnesStayWithinThePictureLimit) {
    std::string xml = "<TextureAtlas imagePath=\"strip.png\">";
    for (int i = 0; i < 30; ++i)  // the ten frames of the strip, three times over
        xml += "<sprite n=\"f\" x=\"" + std::to_string(i % 10 * 4) + "\" y=\"0\" w=\"4\" h=\"4\"/>";
    for (int i = 0; i < 9; ++i)  // nine more straddling two frames each
        xml += "<sprite n=\"g\" x=\"" + std::to_string(i * 4 + 2) + "\" y=\"0\" w=\"4\" h=\"4\"/>";
    WriteFile("thrice.xml", xml + "</TextureAtlas>");
    const MyUtils::TImageLimits saved = MyUtils::ImageLimits();
    MyUtils::SetImageLimits({40 * 4});  // the strip itself is exactly at the limit
    auto thrice = Make("thrice", TSpriteAnimation::NONE);
    MyUtils::SetImageLimits(saved);
    const auto& frames = thrice->TEST_Frames();
    ASSERT_EQ(frames.size(), 39u);
    std::set<const SDL_Surface*> pictures;
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(frames[i].get(), frames[i % 10].get()) << "frame " << i;
        pictures.insert(frames[i]->surface);
    }
    EXPECT_EQ(pictures.size(), 10u);
    EXPECT_EQ(pictures.count(nullptr), 0u);
    for (int i = 30; i < 39; ++i) EXPECT_EQ(frames[i]->surface, nullptr) << "frame " << i;
    EXPECT_EQ(mLog.Count("Sprite atlas " + Path("strip.png") + ": 9 frames over the picture limit in all"), 1);
    // A repeated frame draws its own picture.
    for (int frame : {4, 14, 24}) {
        thrice->SetFrame(frame, false);
        EXPECT_EQ(Step(*thrice, 0), 4) << "frame " << frame;
    }
}

// An animation cut when first shown draws, once cut, what one cut at start
// draws, frame by frame; freed and shown again, it cuts and draws the same.
TEST_F(SpriteTest, ACutWhenShownDrawsWhatACutAtStartDraws) {
    auto early = Make("grad", TSpriteAnimation::NONE, 16, 16);
    TSpriteAnimation late(mRenderer, 0, 0, 16, 16, Path("grad"), TSpriteAnimation::NONE, "late",
                          TSpriteAnimation::WHEN_SHOWN);
    EXPECT_FALSE(late.TEST_HasLoader());
    EXPECT_FALSE(late.LoadRequested());
    EXPECT_EQ(late.GetNumFrames(), 5);  // the geometry is read at once
    for (const auto& frame : late.TEST_Frames()) EXPECT_EQ(frame->surface, nullptr);
    const auto screen = [&](TSpriteAnimation& a, int frame) {
        a.SetFrame(frame, false);
        Clear();
        a.draw();
        std::vector<Uint32> pixels(kW * kH);
        SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), kW * 4);
        return pixels;
    };
    const std::vector<Uint32> black(kW * kH, 0xFF000000);
    // The first draw starts the cut and draws nothing.
    EXPECT_EQ(screen(late, 0), black);
    EXPECT_TRUE(late.LoadRequested());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(velk_test::WaitFor(
            [&] {
                late.drawLogic();
                return !late.TEST_HasLoader();
            },
            std::chrono::seconds(5)));
        for (int frame = 0; frame < 5; ++frame) {
            const auto expected = screen(*early, frame);
            ASSERT_NE(expected, black) << "frame " << frame;
            EXPECT_EQ(screen(late, frame), expected) << "round " << round << " frame " << frame;
        }
        late.Unload();
        EXPECT_FALSE(late.LoadRequested());
        for (const auto& frame : late.TEST_Frames()) {
            EXPECT_EQ(frame->surface, nullptr);
            EXPECT_EQ(frame->texture, nullptr);
        }
        EXPECT_EQ(screen(late, 0), black);  // starts the next cut
    }
}

// A picture that fails to load when first shown is logged; the animation
// draws nothing, keeps stepping, and does not try again on every draw.
TEST_F(SpriteTest, AFailedCutWhenShownIsLoggedAndTheAnimationKeepsRunning) {
    WritePng("broken.png", 40, 4, [](int, int) -> Uint32 { return 0xFFFF0000; });
    {
        // Cut short: the header promises more than the file holds.
        const auto size = std::filesystem::file_size(Path("broken.png"));
        std::filesystem::resize_file(Path("broken.png"), size / 2);
    }
    WriteAtlas("broken", "broken.png", 10, 4, 4);
    auto a = std::make_unique<TSpriteAnimation>(mRenderer, 0, 0, 4, 4, Path("broken"), TSpriteAnimation::ONCE, "b",
                                                TSpriteAnimation::WHEN_SHOWN);
    EXPECT_EQ(mLog.Count("broken.png"), 0);  // nothing read before it is shown
    EXPECT_EQ(Step(*a, 0), -1);
    ASSERT_TRUE(velk_test::WaitFor(
        [&] {
            a->drawLogic();
            return !a->TEST_HasLoader();
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(mLog.Count("broken.png"), 1);
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(Step(*a, 100), -1);
        EXPECT_FALSE(a->TEST_HasLoader()) << "draw " << k;
    }
    EXPECT_TRUE(a->FinishPlaying());  // stepped through its frames all the same
}

TEST_F(SpriteTest, CopyDataSharesTheFramesOfASourceStillLoading) {
    auto source = std::make_unique<TSpriteAnimation>(mRenderer, 0, 0, 4, 4, Path("ten"), TSpriteAnimation::ONCE, "s");
    TSpriteAnimation copy(mRenderer, 0, 0, 4, 4, "", TSpriteAnimation::NONE, "c");
    copy.CopyData(source.get());  // waits for the source's loader
    ASSERT_EQ(copy.GetNumFrames(), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(copy.TEST_Frames()[i].get(), source->TEST_Frames()[i].get());
    EXPECT_EQ(copy.TEST_LoopStopFrame(), 9);
    source.reset();  // the frames live on with the copy
    copy.SetFrame(3, false);
    EXPECT_EQ(Step(copy, 0), 3);
}

TEST_F(SpriteTest, BlendNoneIgnoresAlphaAndOnlyPositiveAnglesTurn) {
    WriteAtlas("opaque", "strip.png", 10, 4, 4, "blendMode=\"NONE\"");
    auto none = Make("opaque", TSpriteAnimation::NONE);
    auto blend = Make("ten", TSpriteAnimation::NONE);
    none->setAlpha(0);
    blend->setAlpha(0);
    EXPECT_EQ(Step(*none, 0), 0);
    EXPECT_EQ(Step(*blend, 0), -1);

    WriteSolidPng("bar.png", 10, 40, 0xFFFFFFFF);
    WriteAtlas("bar", "bar.png", 1, 10, 40);
    for (double angle : {-10.0, 0.0, 90.0}) {
        SCOPED_TRACE(angle);
        auto a = std::make_unique<TSpriteAnimation>(mRenderer, 100, 100, 10, 40, Path("bar"), TSpriteAnimation::NONE,
                                                    "bar");
        a->TEST_WaitLoaded();
        a->setAngle(angle);
        Clear();
        a->draw();
        const SDL_Rect r = NonBlack();
        if (angle <= 0) {
            EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{100, 100, 10, 40}));
        } else {
            // A quarter turn about the bottom centre (105, 140): lies across it.
            EXPECT_NEAR(r.w, 40, 1);
            EXPECT_NEAR(r.h, 10, 1);
            EXPECT_NEAR(r.y, 135, 1);
        }
    }
}

TEST_F(SpriteTest, AStripIsCutIntoSlidesWithoutALoader) {
    // A column of ten 4 x 4 slides, slide i red 20 x (i + 1), like "strip".
    WritePng("column.png", 4, 40, [](int, int y) -> Uint32 { return 0xFF000000 | (20 * (y / 4 + 1)) << 16; });
    TSpriteAnimation a(mRenderer, 0, 0, 4, 4, Path("column.png"), TSpriteAnimation::LOOP, "strip");
    EXPECT_FALSE(a.TEST_HasLoader());
    ASSERT_EQ(a.GetNumFrames(), 10);
    EXPECT_EQ(a.TEST_Frames()[3]->x, 12);  // index x slide width, even for a column
    a.SetRefreshRate(10.0f);
    a.SetFrame(6, false);
    EXPECT_EQ(Step(a, 0), 6);
    EXPECT_EQ(Step(a, 100), 7);
    TSpriteAnimation odd(mRenderer, 0, 0, 3, 4, Path("column.png"), TSpriteAnimation::LOOP, "odd");
    EXPECT_EQ(odd.GetNumFrames(), 0);  // neither one slide wide nor one high
}

TEST_F(SpriteTest, MutatedAtlasFilesLoadWithoutACrash) {
    const std::string base = R"(<?xml version="1.0"?>
<TextureAtlas imagePath="grad.png" backgroundColor="0,0,0,255" blendMode="BLEND">
  <sprite n="a" x="0" y="0" w="16" h="16"/>
  <sprite n="b" x="16" y="0" w="16" h="16" oX="1" oY="2" oW="20" oH="20" pX="0.1" pY="0.9"/>
  <sprite n="c" x="32" y="0" w="16" h="16" r="y"/>
</TextureAtlas>
)";
    const char pieces[] = "<>/=\"' ,-0123456789xywhnoXYWHr&;!?\n";
#if defined(__SANITIZE_ADDRESS__)
    const int kFiles = 1500;  // a count that runs in seconds under the sanitizers
#else
    const int kFiles = 10000;
#endif
    std::mt19937 random(20261214);
    int withFrames = 0;
    for (int n = 0; n < kFiles; ++n) {
        std::string xml = base;
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits && !xml.empty(); ++e) {
            const size_t at = random() % xml.size();
            switch (random() % 4) {
                case 0:
                    xml[at] = pieces[random() % (sizeof(pieces) - 1)];
                    break;
                case 1:
                    xml.erase(at, 1 + random() % 12);
                    break;
                case 2:
                    xml.insert(at, 1, pieces[random() % (sizeof(pieces) - 1)]);
                    break;
                default:
                    xml.insert(at, std::to_string(static_cast<int>(random())));
                    break;
            }
        }
        WriteFile("m.xml", xml);
        TSpriteAnimation a(mRenderer, 0, 0, 16, 16, Path("m"), TSpriteAnimation::LOOP, "m");
        withFrames += a.GetNumFrames() > 0;
        if (n % 50 == 0) {
            a.SetFrame(0.5f, false);
            a.draw();
            SDL_DestroyTexture(a.GetFrame(a.GetCurrentFrame()));
        }
    }
    EXPECT_GT(withFrames, kFiles / 10);
}

}  // namespace

// Driven by the frame loop, a step marks the frame it leaves and the frame
// it shows, each apart, and draw then shows exactly the marked frame however
// late in the pass it runs, and steps once a pass: what is on the screen is
// always what was marked.
TEST_F(SpriteTest, AStepMarksTheFrameItLeavesAndTheFrameItShows) {
    std::string xml = "<TextureAtlas imagePath=\"strip.png\">\n";
    for (int i = 0; i < 8; ++i)
        xml += "<sprite n=\"f" + std::to_string(i) + "\" x=\"" + std::to_string(i * 4) +
               "\" y=\"0\" w=\"4\" h=\"4\" oX=\"" + std::to_string(i * 5) + "\" oY=\"0\" oW=\"40\" oH=\"4\"/>\n";
    WriteFile("dots.xml", xml + "</TextureAtlas>\n");
    TSpriteAnimation a(mRenderer, 30, 20, 40, 4, Path("dots"), TSpriteAnimation::LOOP, "dots");
    a.TEST_WaitLoaded();
    const auto place = [](int frame) { return SDL_Rect{30 + 5 * frame, 20, 4, 4}; };
    const auto shown = [&](int frame) {  // the frame's red, and no other frame drawn
        for (int other = 0; other < 8; ++other)
            if (Pixel(place(other).x + 1, 21) >> 16 != (other == frame ? 20u * (frame + 1) : 0u)) return false;
        return true;
    };
    a.drawLogic();
    Clear();
    a.draw();
    ASSERT_TRUE(shown(0));

    struct Step {
        Uint32 ms;  // before the pass's drawLogic
        int from, to;
    };
    // 50 ms is 1.19 frames; the next pass comes 120 ms after the last step.
    const Step steps[] = {{50, 0, 1}, {60, 1, 4}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.to);
        TGuiComponent::TakeScreenChange(nullptr);
        mClock.Advance(step.ms);
        a.drawLogic();
        TGuiComponent::TScreenDamage damage;
        ASSERT_EQ(TGuiComponent::TakeScreenChange(&damage), TGuiComponent::TScreenChange::Rect);
        ASSERT_EQ(damage.Count, 2);
        const SDL_Rect from = place(step.from), to = place(step.to);
        EXPECT_TRUE(SDL_RectEquals(&damage.Rects[0], &from) || SDL_RectEquals(&damage.Rects[1], &from));
        EXPECT_TRUE(SDL_RectEquals(&damage.Rects[0], &to) || SDL_RectEquals(&damage.Rects[1], &to));
        for (int pass = 0; pass < 2; ++pass) {  // two rectangles of one pass, the clock past the next frame
            mClock.Advance(30);
            Clear();
            a.draw();
            EXPECT_TRUE(shown(step.to)) << "draw " << pass;
        }
    }
}
