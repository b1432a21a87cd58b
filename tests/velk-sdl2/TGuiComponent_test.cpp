#include "velk-sdl2/TGuiComponent.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/FakeClock.h"

namespace {

// A component that draws a solid colour and tells what happened to it.
class ReportingBox : public TGuiComponent {
public:
    ReportingBox(SDL_Renderer* renderer, int x, int y, int w, int h, std::string name,
                 SDL_Color colour = {255, 255, 255, 255}, int* deaths = nullptr)
        : TGuiComponent(renderer, x, y, w, h, std::move(name)), mDeaths(deaths) {
        if (!renderer) return;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, colour.r, colour.g, colour.b, colour.a));
        mpTargetTexture = SDL_CreateTextureFromSurface(renderer, surface);
        SDL_FreeSurface(surface);
        SDL_SetTextureBlendMode(mpTargetTexture, SDL_BLENDMODE_NONE);
    }
    ~ReportingBox() override {
        if (mpTargetTexture) SDL_DestroyTexture(mpTargetTexture);
        if (mDeaths) ++*mDeaths;
    }
    int load() override { return LoadResult; }
    void draw() override {
        if (ThrowOnDraw) throw std::runtime_error("broken");
        TGuiComponent::draw();
    }
    void onShow() override { ++Shows; }
    void onHide() override { ++Hides; }
    void OnFadeOutEnd() override {
        ++FadeOutEnds;
        TGuiComponent::OnFadeOutEnd();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& child : GuiComponentList) names.push_back(child->getName());
        return names;
    }

    int LoadResult = 0;
    bool ThrowOnDraw = false;
    int Shows = 0, Hides = 0, FadeOutEnds = 0;

private:
    int* mDeaths;
};

// A software renderer on a 200x150 surface, handed to the components.
class TGuiComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSurface = SDL_CreateRGBSurfaceWithFormat(0, 200, 150, 32, SDL_PIXELFORMAT_ARGB8888);
        mRenderer = SDL_CreateSoftwareRenderer(mSurface);
        ASSERT_NE(mRenderer, nullptr);
        TGuiComponent::TEST_SetRenderer(mRenderer);
        Clear();
    }
    void TearDown() override {
        TGuiComponent::TEST_SetRenderer(nullptr);
        SDL_DestroyRenderer(mRenderer);
        SDL_FreeSurface(mSurface);
    }
    void Clear() {
        SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
        SDL_RenderClear(mRenderer);
    }
    // The pixel at (x, y) as 0xRRGGBB.
    Uint32 Pixel(int x, int y) {
        Uint32 pixel = 0;
        SDL_Rect rect{x, y, 1, 1};
        SDL_RenderReadPixels(mRenderer, &rect, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
        return pixel & 0xFFFFFF;
    }
    // One frame: logic, then drawing, as the GUI module runs them.
    void Frame(TGuiComponent& top) {
        Clear();
        top.drawLogic();
        top.draw();
    }

    SDL_Surface* mSurface = nullptr;
    SDL_Renderer* mRenderer = nullptr;
};

const SDL_Color kParentRed{255, 0, 0, 255}, kFirstGreen{0, 255, 0, 255}, kSecondBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

}  // namespace

// Parent before children, children in list order and relative to the parent
// (also after the parent moved); hidden children and their own children are
// skipped; a child that throws does not stop its later siblings.
TEST_F(TGuiComponentTest, DrawsTheTreeInOrderRelativeToTheParent) {
    ReportingBox parent(mRenderer, 100, 50, 60, 60, "parent", kParentRed);
    auto* first = static_cast<ReportingBox*>(
        parent.AddComponent(new ReportingBox(mRenderer, 10, 20, 20, 20, "first", kFirstGreen)));
    auto* broken =
        static_cast<ReportingBox*>(parent.AddComponent(new ReportingBox(mRenderer, 0, 0, 5, 5, "broken", kWhite)));
    broken->ThrowOnDraw = true;
    parent.AddComponent(new ReportingBox(mRenderer, 20, 20, 20, 20, "second", kSecondBlue));
    auto* hidden =
        static_cast<ReportingBox*>(parent.AddComponent(new ReportingBox(mRenderer, 40, 40, 10, 10, "hidden", kWhite)));
    hidden->AddComponent(new ReportingBox(mRenderer, -35, -35, 5, 5, "grandchild", kWhite));
    hidden->Hide();

    Frame(parent);
    EXPECT_EQ(Pixel(100, 50), 0xFF0000u);  // the parent
    EXPECT_EQ(Pixel(110, 70), 0x00FF00u);  // first child at (100+10, 50+20)
    EXPECT_EQ(Pixel(125, 75), 0x0000FFu);  // the second covers the first where they overlap
    EXPECT_EQ(first->getX(), 110);
    EXPECT_EQ(Pixel(145, 95), 0xFF0000u);  // hidden child not drawn
    EXPECT_EQ(Pixel(105, 55), 0xFF0000u);  // nor its child
    EXPECT_EQ(broken->alpha(), 255);       // restored though its draw threw

    parent.setX(20);
    parent.setY(30);
    Frame(parent);
    EXPECT_EQ(Pixel(30, 50), 0x00FF00u);
    EXPECT_EQ(Pixel(110, 70), 0x000000u);

    hidden->Show();
    Frame(parent);
    EXPECT_EQ(Pixel(65, 75), 0xFFFFFFu);
    EXPECT_EQ(Pixel(27, 37), 0xFFFFFFu);  // the grandchild at (20+40-35, 30+40-35)
}

// A child with alpha 200 inside a parent with alpha 128 is drawn with 100
// and keeps 200; a parent without a texture still passes its alpha on.
TEST_F(TGuiComponentTest, ComposesAlphaWithTheParent) {
    TGuiComponent parent(mRenderer, 0, 0, 50, 50, "parent");
    auto* child =
        static_cast<ReportingBox*>(parent.AddComponent(new ReportingBox(mRenderer, 10, 10, 10, 10, "child", kWhite)));
    child->setBlendMode(1);
    child->setAlpha(200);
    parent.setAlpha(128);
    Frame(parent);
    EXPECT_NEAR(static_cast<int>(Pixel(12, 12) & 0xFF), 100, 1);
    EXPECT_EQ(child->alpha(), 200);

    parent.setAlpha(255);
    child->setAlpha(255);
    Frame(parent);
    EXPECT_EQ(Pixel(12, 12), 0xFFFFFFu);
}

// Adding refuses a second child of the same non-empty name, keeps a child
// whose load failed, and the order operations move only real children.
TEST_F(TGuiComponentTest, ChildListOperations) {
    int deaths = 0;
    {
        ReportingBox owner(nullptr, 0, 0, 10, 10, "owner");
        testing::internal::CaptureStdout();
        TGuiComponent* label = owner.AddComponent(new ReportingBox(nullptr, 0, 0, 1, 1, "label", kWhite, &deaths));
        ReportingBox duplicate(nullptr, 0, 0, 1, 1, "label");
        EXPECT_EQ(owner.AddComponent(&duplicate), nullptr);
        EXPECT_EQ(duplicate.getParent(), nullptr);
        auto* failing = new ReportingBox(nullptr, 0, 0, 1, 1, "failing", kWhite, &deaths);
        failing->LoadResult = -1;
        EXPECT_EQ(owner.AddComponent(failing), failing);
        TGuiComponent* anon1 = owner.AddComponent(new ReportingBox(nullptr, 0, 0, 1, 1, "", kWhite, &deaths));
        TGuiComponent* anon2 = owner.AddComponent(new ReportingBox(nullptr, 0, 0, 1, 1, "", kWhite, &deaths));
        EXPECT_TRUE(anon1 && anon2);
        EXPECT_EQ(owner.AddComponent(nullptr), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "application::Component \"label\" already exists in module \"owner\".\n"
                  "application::load() error for failing while adding on \"owner\".\n");
        EXPECT_EQ(owner.Names(), (std::vector<std::string>{"label", "failing", "", ""}));
        EXPECT_EQ(label->getParent(), &owner);
        EXPECT_EQ(owner.FindComponentByName("failing"), failing);
        EXPECT_EQ(owner.FindComponentByName(""), nullptr);
        EXPECT_EQ(owner.FindComponent(anon2), 1);

        // Each row runs in turn on the list the rows before it left.
        struct Case {
            const char* what;
            std::function<int()> op;
            int result;
            std::vector<std::string> order;
        };
        const std::vector<std::string> start{"label", "failing", "", ""};
        const Case cases[] = {
            {"back of first", [&] { return owner.SendComponentToBack(label); }, 1, start},
            {"back of stranger", [&] { return owner.SendComponentToBack(&duplicate); }, 0, start},
            {"front of first", [&] { return owner.BringComponentToFront(label); }, 1, {"failing", "", "", "label"}},
            {"front of null", [&] { return owner.BringComponentToFront(nullptr); }, 0, {"failing", "", "", "label"}},
            {"back of last", [&] { return owner.SendComponentToBack(label); }, 1, start},
            {"remove stranger", [&] { return owner.RemoveComponent(&duplicate, true); }, 0, start},
            {"remove unknown name", [&] { return owner.RemoveComponent("nobody", true); }, 0, start},
        };
        testing::internal::CaptureStdout();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.op(), c.result);
            EXPECT_EQ(owner.Names(), c.order);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        testing::internal::CaptureStdout();
        EXPECT_EQ(owner.RemoveComponent("label", false), 1);
        EXPECT_EQ(owner.RemoveComponent(failing, true), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "application::Dropping component label from owner\n"
                  "application::Dropping component failing from owner\n");
        EXPECT_EQ(deaths, 1);                   // only the deleted one
        EXPECT_EQ(label->getParent(), &owner);  // handed back, parent pointer kept
        delete label;
        EXPECT_EQ(deaths, 2);
    }
    EXPECT_EQ(deaths, 4);  // the two nameless children went with their owner
}

// 16-bit getters, and the 5-pixel steps that never stop by themselves.
TEST_F(TGuiComponentTest, GettersAndSteps) {
    TGuiComponent far(nullptr, 40000, 0, 1, 1, "far");
    EXPECT_LT(far.getX(), 0);

    TGuiComponent mover(nullptr, 100, 50, 1, 1, "mover");
    mover.setDestPos(107, 50);
    std::vector<int> xs;
    for (int i = 0; i < 3; ++i) {
        mover.moveToDestPos();
        xs.push_back(mover.getX());
    }
    EXPECT_EQ(xs, (std::vector<int>{105, 110, 115}));
    EXPECT_EQ(mover.getY(), 50);
    mover.moveFromDestPos();
    mover.moveFromDestPos();
    mover.moveFromDestPos();
    EXPECT_EQ(mover.getX(), 100);
    mover.moveFromDestPos();
    EXPECT_EQ(mover.getX(), 100);  // home reached: no step
}

// Show and Hide call the hooks only on a change; the blend-mode numbering.
TEST_F(TGuiComponentTest, VisibilityHooksAndBlendModes) {
    ReportingBox box(mRenderer, 0, 0, 4, 4, "box");
    box.Show();
    box.Hide();
    box.Hide();
    box._setVisible(true);
    box.Show();
    EXPECT_EQ(box.Shows, 0);
    EXPECT_EQ(box.Hides, 1);
    for (int mode : {1, 2, 3, 0}) {
        box.setBlendMode(mode);
        EXPECT_EQ(box.getBlendMode(), mode);
    }
    box.setBlendMode(7);
    EXPECT_EQ(box.getBlendMode(), 0);
    EXPECT_EQ(TGuiComponent(nullptr, 0, 0, 1, 1, "").getBlendMode(), 0);
}

// fadeOut 200 ms into a fadeIn turns back from about 102 to 0 over the next
// 200 ms without a jump, then hides the component; the drawn pixel follows
// the curve, and a fadeIn brings the component back with its blend mode.
TEST_F(TGuiComponentTest, FadeReversesWithoutAJump) {
    FakeClock clock;
    ReportingBox top(mRenderer, 0, 0, 10, 10, "top", kWhite);
    ReportingBox* box =
        static_cast<ReportingBox*>(top.AddComponent(new ReportingBox(mRenderer, 20, 20, 10, 10, "fading", kWhite)));
    box->Hide();

    box->fadeIn();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->getBlendMode(), 1);
    clock.Advance(200);
    Frame(top);
    EXPECT_EQ(box->alpha(), 102);
    EXPECT_NEAR(static_cast<int>(Pixel(22, 22) & 0xFF), 102, 1);

    box->fadeOut();
    box->fadeOut();  // already under way: nothing
    Frame(top);
    // The curve's float value is truncated, so "about 102" may read 101.
    EXPECT_NEAR(box->alpha(), 102, 1);
    struct Step {
        Uint32 advance;
        int alpha;
        bool visible;
    };
    for (const Step& step : {Step{100, 51, true}, Step{100, 0, true}, Step{1, 0, false}}) {
        clock.Advance(step.advance);
        Frame(top);
        EXPECT_NEAR(box->alpha(), step.alpha, 1);
        EXPECT_EQ(box->isVisible(), step.visible);
    }
    EXPECT_EQ(box->FadeOutEnds, 1);
    EXPECT_EQ(box->alpha(), 0);
    // The fade-out saved the mode the interrupted fade-in had switched to.
    EXPECT_EQ(box->getBlendMode(), 1);
    EXPECT_EQ(Pixel(22, 22), 0u);

    box->Show();  // Show alone leaves it transparent
    Frame(top);
    EXPECT_EQ(box->alpha(), 0);

    box->setBlendMode(0);
    box->fadeIn();
    clock.Advance(250);
    Frame(top);
    EXPECT_EQ(box->alpha(), 127);
    clock.Advance(251);
    Frame(top);
    EXPECT_EQ(box->alpha(), 255);
    EXPECT_EQ(box->getBlendMode(), 0);
    EXPECT_EQ(Pixel(22, 22), 0xFFFFFFu);
}

// Changed rectangles stay apart unless they overlap or their union covers
// no more than both; past four, one more joins the rectangle it grows least.
// Whatever is added stays covered, and the rectangles kept never overlap.
TEST(TScreenDamage, KeepsApartRectanglesApart) {
    struct Case {
        const char* what;
        std::vector<SDL_Rect> added;
        std::vector<SDL_Rect> kept;  // in any order
    };
    const Case cases[] = {
        {"apart", {{0, 0, 10, 10}, {50, 50, 10, 10}}, {{0, 0, 10, 10}, {50, 50, 10, 10}}},
        {"overlapping", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 15, 15}}},
        {"side by side", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 20, 10}}},
        {"empty ones", {{0, 0, 0, 10}, {3, 3, 10, -1}}, {}},
        {"a third joining two", {{0, 0, 10, 10}, {40, 0, 10, 10}, {5, 0, 40, 5}}, {{0, 0, 50, 10}}},
        {"a fifth into the nearest",
         {{0, 0, 10, 10}, {100, 0, 10, 10}, {0, 100, 10, 10}, {100, 100, 10, 10}, {112, 112, 4, 4}},
         {{0, 0, 10, 10}, {100, 0, 10, 10}, {0, 100, 10, 10}, {100, 100, 16, 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TGuiComponent::TScreenDamage damage;
        for (const SDL_Rect& r : c.added) damage.Add(r);
        ASSERT_EQ(damage.Count, static_cast<int>(c.kept.size()));
        for (const SDL_Rect& want : c.kept) {
            bool found = false;
            for (int i = 0; i < damage.Count; ++i) found = found || SDL_RectEquals(&damage.Rects[i], &want);
            EXPECT_TRUE(found) << want.x << "," << want.y << " " << want.w << "x" << want.h;
        }
        for (int i = 0; i < damage.Count; ++i)
            for (int j = i + 1; j < damage.Count; ++j)
                EXPECT_FALSE(SDL_HasIntersection(&damage.Rects[i], &damage.Rects[j]));
    }
}
