// The components inside a framework application: parameters, the draw-thread
// check, the slide tasks they register and remove, and the bitmap-font
// cleanup hook that the application runs before its renderer goes.
#include <thread>

#include "FontFixture.h"
#include "components/TControlCyphers2.h"
#include "components/TGlyphLabel.h"
#include "components/TImageList.h"
#include "components/TStaticLayer.h"
#include "components/Tlabel.h"
#include "tests/support/TestApplication.h"
#include "tests/support/WaitFor.h"

namespace {

class InApplicationTest : public FontFixture {
protected:
    void SetUp() override {
        FontFixture::SetUp();
        mApp = std::make_unique<TestApp>();
        mApp->TEST_SetDrawThreadID(SDL_ThreadID());  // this thread draws
        mApp->SetParam("ScreenW", "1920", PARAM_CACHE);
        mApp->SetParam("ScreenH", "1080", PARAM_CACHE);
    }
    void TearDown() override {
        mApp.reset();
        FontFixture::TearDown();
    }
    std::unique_ptr<TestApp> mApp;
};

TEST_F(InApplicationTest, GapsComeFromTheParameters) {
    WritePng("digits.png", 10, 220, [](int, int) { return 0xFFFFFFFFu; });
    auto make = [&] {
        auto d = std::make_unique<TControlCyphers2>(mRenderer, 0, 0, 380, 100, 9, Path("digits.png"), Path("dot.png"),
                                                    Path("comma.png"), "jackpot");
        d->SetValue(123456789, true);
        d->AdvanceFrames();
        d->draw();
        return d->GetCyphersRect().w;
    };
    const int plain = make();
    EXPECT_EQ(mApp->GetParam("J_CYPHERS_GAP_WHOLE_NUMBERS", 15)->Value(), "0");  // the default, kept in memory
    mApp->SetParam("J_CYPHERS_GAP_WHOLE_NUMBERS", "28", PARAM_CACHE);
    mApp->SetParam("J_CYPHERS_GAP_DECIMALS", "38", PARAM_CACHE);
    // 1.234.567,89: four whole-digit gaps of 14 (separators take the other
    // places) and one decimal gap of 19.
    EXPECT_EQ(make(), plain + 4 * 14 + 19);
}

TEST_F(InApplicationTest, SlideTasksGoWithTheirComponent) {
    TTF_Font* font = TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20);
    ASSERT_NE(font, nullptr);
    auto* label = new Tlabel(mRenderer, 100, 100, 200, 40, "SLIDE", font, {255, 255, 255, 255}, "label");
    label->updateCachedTextures();
    const int homeX = label->getX();
    label->SetAnimation(Tlabel::LEFT);
    EXPECT_EQ(label->getX(), 1920);  // enters from the right
    label->_setVisible(false);
    label->ShowFor(1000);
    EXPECT_TRUE(label->isVisible());
    ASSERT_NE(mApp->GetTimedTask(label), nullptr);
    // The slide's first step, once its task is due.
    EXPECT_TRUE(velk_test::WaitFor(
        [&] {
            mApp->ProcessTasks(velk_sdl2::TASK_NORMAL);
            return label->getX() != 1920;
        },
        std::chrono::seconds(5)));
    EXPECT_EQ(label->getX(), 1918);
    EXPECT_GT(label->getX(), homeX);

    auto* list = new TImageList(mRenderer, 0, 0, 20, 20, "list");
    list->pushImage(nullptr);
    list->SetAnimation(TImageList::UP);
    list->DisplayImage(0, 500);  // passes the draw-thread check: this thread draws
    ASSERT_NE(mApp->GetTimedTask(list), nullptr);

    delete label;
    delete list;
    EXPECT_EQ(mApp->GetTimedTask(label), nullptr);
    EXPECT_EQ(mApp->GetTimedTask(list), nullptr);
    // Nothing to wait for: the time the removed tasks would have been due.
    SDL_Delay(40);
    mApp->ProcessTasks(velk_sdl2::TASK_ANY);  // nothing left to call into freed memory
    TTF_CloseFont(font);
}

TEST_F(InApplicationTest, TheApplicationFreesTheFontsBeforeItsRenderer) {
    Load("a");
    Load("b");
    ASSERT_NE(TBitmapFont::FindBitmapFont(Path("a")), nullptr);
    mApp->Destroy();  // runs the cleanup hook first
    EXPECT_EQ(TBitmapFont::FindBitmapFont(Path("a")), nullptr);
    EXPECT_EQ(TBitmapFont::FindBitmapFont(Path("b")), nullptr);
    // A font loaded afterwards registers the hook again.
    Load("c");
    EXPECT_NE(TBitmapFont::FindBitmapFont(Path("c")), nullptr);
}

// A change inside an upright component's own place, made on the draw
// thread, marks only that place (for a glyph label the places of its old and
// new pictures: a longer, a shorter and an empty text, aligned either way;
// for a picture list its box), also in a composed layer away from the
// origin, and redrawing those equals a whole frame. A glyph label changed
// off the draw thread or turned marks the whole screen.
TEST_F(InApplicationTest, AChangeInsideAComponentsPlaceRedrawsOnlyThatPlace) {
    Load("glyphs");
    WritePng("over.png", 40, 30, [](int x, int y) -> Uint32 { return 0x80000000u | Uint32(x * 6) << 8 | Uint32(y * 8); });
    WritePng("small.png", 30, 20, [](int x, int y) -> Uint32 { return 0xFF000000u | Uint32(x * 8) << 16 | Uint32(y); });
    WritePng("large.png", 200, 90, [](int x, int) -> Uint32 { return 0xC0000000u | Uint32(x) << 8 | 0x30u; });
    std::vector<SDL_Texture*> pictures;
    for (const char* file : {"over.png", "small.png", "large.png"})
        pictures.push_back(IMG_LoadTexture(mRenderer, Path(file).c_str()));
    for (SDL_Texture* t : pictures) ASSERT_NE(t, nullptr);
    const auto glyphs = [this](TAlignment align, std::string text) {
        return std::pair<std::function<TGuiComponent*()>, std::function<void(TGuiComponent*)>>{
            [this, align] {
                auto* l = new TGlyphLabel(mRenderer, 40, 50, 120, 30, "AB", Path("glyphs"), "label");
                l->SetAlignment(align);
                return l;
            },
            [text](TGuiComponent* c) { static_cast<TGlyphLabel*>(c)->SetText(text); }};
    };
    const auto list = [this, &pictures](bool fit, int from, int to) {
        return std::pair<std::function<TGuiComponent*()>, std::function<void(TGuiComponent*)>>{
            [this, &pictures, fit, from] {
                auto* l = new TImageList(mRenderer, 40, 50, 120, 60, "list");
                for (SDL_Texture* t : pictures) l->pushImage(t);
                l->SetFitProportionally(fit, TImageList::ALEFT);
                l->DisplayImage(from, 0);
                return l;
            },
            [to](TGuiComponent* c) { static_cast<TImageList*>(c)->DisplayImage(to, 0); }};
    };
    struct Case {
        const char* name;
        bool layered;  // inside a composed layer at (30, 20)
        std::pair<std::function<TGuiComponent*()>, std::function<void(TGuiComponent*)>> part;
    };
    const Case cases[] = {
        {"longer text", false, glyphs(CENTER_CENTER, "ABWA")},
        {"shorter text in a layer", true, glyphs(RIGHT_CENTER, "B")},
        {"empty text", false, glyphs(LEFT_CENTER, "")},
        {"longer text in a layer", true, glyphs(CENTER_CENTER, "WW")},
        {"another picture", false, list(false, 1, 0)},
        {"a fitted picture in a layer", true, list(true, 1, 2)},
        {"no picture", false, list(false, 2, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGuiComponent root(mRenderer, 0, 0, kW, kH, "root");
        auto* holder = c.layered ? new TStaticLayer(mRenderer, 30, 20, 340, 200, "layer")
                                 : new TGuiComponent(mRenderer, 0, 0, kW, kH, "holder");
        root.AddComponent(holder);
        TGuiComponent* part = c.part.first();
        holder->AddComponent(part);
        auto* cover = new TImageList(mRenderer, 95, 60, 40, 30, "cover");
        cover->pushImage(pictures[0]);
        cover->DisplayImage(0, 0);
        root.AddComponent(cover);
        DrawWholeWithStray(root);
        c.part.second(part);
        ExpectRectRedrawEqualsWhole(root, 250);
    }
    for (SDL_Texture* t : pictures) SDL_DestroyTexture(t);

    TGlyphLabel label(mRenderer, 40, 50, 120, 30, "AB", Path("glyphs"), "alone");
    label.draw();
    TGuiComponent::TakeScreenChange(nullptr);
    std::thread([&] { label.SetText("W"); }).join();
    EXPECT_EQ(TGuiComponent::TakeScreenChange(nullptr), TGuiComponent::TScreenChange::Whole);
    label.draw();
    label.SetRotation(30);
    label.draw();
    TGuiComponent::TakeScreenChange(nullptr);
    label.SetText("A");
    EXPECT_EQ(TGuiComponent::TakeScreenChange(nullptr), TGuiComponent::TScreenChange::Whole);
}

}  // namespace
