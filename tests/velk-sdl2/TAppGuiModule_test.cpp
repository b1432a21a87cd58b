#include "velk-sdl2/TAppGuiModule.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/FakeClock.h"
#include "tests/support/StdoutCapture.h"
#include "tests/support/TestApplication.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TahCallback.h"
#include "velk-sdl2/TtthLambda.h"

using namespace velk_sdl2;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 64, kH = 48;

// A component that draws a solid colour and counts its calls.
class Box : public TGuiComponent {
public:
    Box(int x, int y, int w, int h, std::string name, SDL_Color colour)
        : TGuiComponent(nullptr, x, y, w, h, std::move(name)) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, colour.r, colour.g, colour.b, colour.a));
        mpTargetTexture = SDL_CreateTextureFromSurface(GetRenderer(), surface);
        SDL_FreeSurface(surface);
    }
    ~Box() override { SDL_DestroyTexture(mpTargetTexture); }
    void drawLogic() override {
        ++Logic;
        if (OnLogic) OnLogic();
        TGuiComponent::drawLogic();
    }
    void draw() override {
        ++Draws;
        if (ThrowOnDraw) throw 1;
        TGuiComponent::draw();
    }
    void mainLogic() override { ++MainLogic; }

    int Logic = 0, Draws = 0, MainLogic = 0;
    bool ThrowOnDraw = false;
    std::function<void()> OnLogic;
};

// The module with a window of kW x kH and a look at its back buffer: the
// picture the components drew is copied in AfterDrawComponents.
class TestModule : public TAppGuiModule {
public:
    int Open() override {
        return CreateWindow("test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kW, kH, SDL_WINDOW_BORDERLESS, -1,
                            SDL_RENDERER_TARGETTEXTURE, 0);
    }
    void AfterDrawComponents() override {
        BackBuffer = ReadPixels();
        ++Hooks;
    }
    // Every pixel of the current render target as 0xRRGGBB.
    std::vector<Uint32> ReadPixels() {
        std::vector<Uint32> pixels(kW * kH);
        SDL_RenderReadPixels(mpGUIRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), kW * 4);
        for (Uint32& p : pixels) p &= 0xFFFFFF;
        return pixels;
    }
    // The window's picture after the frame.
    std::vector<Uint32> WindowPixels() {
        SDL_SetRenderTarget(mpGUIRenderer, nullptr);
        std::vector<Uint32> pixels = ReadPixels();
        SDL_SetRenderTarget(mpGUIRenderer, mpBackBuffer);
        return pixels;
    }
    SDL_Texture* BackBufferTexture() const { return mpBackBuffer; }
    void ChooseScreenAgain() { SetSelectedScreen(-1); }

    std::vector<Uint32> BackBuffer;
    int Hooks = 0;
};

// A test application whose frames the test thread draws itself: the
// framework's draw thread finds no GUI module and ends before the module is
// attached.
class GuiApp : public TestApp {
public:
    template <typename Module>
    Module* Attach() {
        ReadyWithoutGUI();
        SDL_WaitThread(mpDrawThread, nullptr);
        mpDrawThread = nullptr;
        auto* gui = new Module();
        gui->Init(this, "GUI1", nullptr, -1);
        pAppGUI = gui;
        TEST_SetDrawThreadID(SDL_ThreadID());
        return gui;
    }
    // Forgets a module that deleted itself.
    void Detach() { pAppGUI = nullptr; }
};

class TAppGuiModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window surface stays a plain software one: otherwise SDL tries
        // a GL texture framebuffer, whose driver libraries leak at exit.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        // Deletes the module through the module list, as the shutdown does.
        if (mApp) mApp->Destroy();
        mApp.reset();
        SDL_Quit();
    }
    template <typename Module = TestModule>
    Module* Start() {
        mApp.reset();
        mApp = std::make_unique<GuiApp>();
        mApp->VSync = false;
        Module* gui = mApp->Attach<Module>();
        EXPECT_EQ(gui->Open(), 0) << SDL_GetError();
        return gui;
    }

    TEST_RecordingPlatform mPlatform;
    std::unique_ptr<GuiApp> mApp;
};

const SDL_Color kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

Uint32 At(const std::vector<Uint32>& pixels, int x, int y) { return pixels[static_cast<std::size_t>(y * kW + x)]; }

}  // namespace

// The window, renderer and back buffer as created, and the mouse pointer.
TEST_F(TAppGuiModuleTest, CreatesWindowRendererAndBackBuffer) {
    TestModule* gui = Start();
    ASSERT_NE(gui->getWindow(), nullptr);
    EXPECT_TRUE(SDL_GetWindowFlags(gui->getWindow()) & SDL_WINDOW_BORDERLESS);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(gui->GetRenderer(), &info), 0);
    EXPECT_STREQ(info.name, "software");  // the environment's driver, not forced over
    EXPECT_EQ(SDL_GetRenderTarget(gui->GetRenderer()), gui->BackBufferTexture());
    int w = 0, h = 0;
    SDL_QueryTexture(gui->BackBufferTexture(), nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
}

// Before APP_RUNNING only the loader is drawn, and no deferred draw call,
// draw action, draw task or component runs; the frame still counts as drawn.
// From APP_RUNNING on all of them run and the loader is not drawn; at
// APP_TERMINATE a frame returns 1 at once.
TEST_F(TAppGuiModuleTest, GatesDrawWorkOnTheRunningState) {
    TestModule* gui = Start();
    int deferred = 0, actions = 0, tasks = 0;
    mApp->DeferToDraw([&] { ++deferred; }, true);
    mApp->AddActionListener("Paint", new TahCallback([](void* n, void*, std::string) { ++*static_cast<int*>(n); }, &actions,
                                                     TActionHandler::ahtExecuteEndless),
                            ACTION_DRAW);
    mApp->AddTimedTask(new TtthLambda([&] { ++tasks; }, 0, TTimedTaskHandler::ENDLESS, "paint"), TASK_DRAW);
    auto* box = static_cast<Box*>(gui->AddComponent(new Box(0, 0, kW, kH, "box", kGreen)));
    gui->SetLoader(new Box(0, 0, kW, kH, "loader", kBlue));

    mApp->GenerateAction("Paint", nullptr, ACTION_ANY);
    mApp->ProcessActions();
    mApp->ComponentLogicCalled = true;
    EXPECT_EQ(gui->draw(), 0);
    EXPECT_EQ(deferred + actions + tasks + box->Logic + box->Draws + gui->Hooks, 0);
    EXPECT_EQ(At(gui->WindowPixels(), 5, 5), 0x0000FFu);  // the loader
    EXPECT_FALSE(mApp->ComponentLogicCalled);

    mApp->setStatus(TApplication::APP_RUNNING);
    EXPECT_EQ(gui->draw(), 0);
    EXPECT_EQ(deferred, 1);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(tasks, 1);
    EXPECT_EQ(box->Logic, 1);
    EXPECT_EQ(box->Draws, 1);
    EXPECT_EQ(gui->Hooks, 1);
    EXPECT_EQ(At(gui->WindowPixels(), 5, 5), 0x00FF00u);
    gui->mainLogic();
    EXPECT_EQ(box->MainLogic, 1);

    // An exception from a component's logic leaves draw with the draw mutex
    // released.
    box->OnLogic = [] { throw 7; };
    EXPECT_THROW(gui->draw(), int);
    std::atomic<bool> locked{false};
    std::thread([&] {
        locked = mApp->tryLockDrawMutex();
        if (locked) mApp->unlockDrawMutex();
    }).join();
    EXPECT_TRUE(locked);
    box->OnLogic = nullptr;

    mApp->setStatus(TApplication::APP_TERMINATE);
    EXPECT_EQ(gui->draw(), 1);
    EXPECT_EQ(box->Logic, 2);
}

// Top-level components draw in list order (later on top), hidden ones are
// skipped, one that throws does not stop the others, and the list keeps the
// component rules with the module's name.
TEST_F(TAppGuiModuleTest, DrawsComponentsInListOrder) {
    TestModule* gui = Start();
    mApp->setStatus(TApplication::APP_RUNNING);
    velk_test::StdoutCapture stdoutCapture;
    static_cast<Box*>(gui->AddComponent(new Box(0, 0, 1, 1, "", kBlue)))->ThrowOnDraw = true;
    auto* red = gui->AddComponent(new Box(0, 0, 40, 40, "red", kRed));
    auto* green = gui->AddComponent(new Box(20, 20, 40, 20, "green", kGreen));
    Box duplicate(0, 0, 1, 1, "red", kRed);
    EXPECT_EQ(gui->AddComponent(&duplicate), nullptr);
    auto* hidden = gui->AddComponent(new Box(0, 0, kW, kH, "hidden", kBlue));
    hidden->Hide();
    gui->draw();
    EXPECT_EQ(At(gui->BackBuffer, 5, 5), 0xFF0000u);
    EXPECT_EQ(At(gui->BackBuffer, 30, 30), 0x00FF00u);  // green over red
    EXPECT_EQ(At(gui->BackBuffer, 50, 45), 0x000000u);  // hidden skipped

    EXPECT_EQ(gui->SendComponentToBack(green), 1);
    EXPECT_EQ(gui->BringComponentToFront(&duplicate), 0);
    gui->draw();
    EXPECT_EQ(At(gui->BackBuffer, 30, 30), 0xFF0000u);
    EXPECT_EQ(gui->RemoveComponent("red", true), 1);
    EXPECT_EQ(gui->FindComponent(red), 0);
    EXPECT_EQ(gui->FindComponentByName("green"), green);
    EXPECT_EQ(green->getParent(), nullptr);
    EXPECT_EQ(stdoutCapture.Take(),
              "application::Component \"red\" already exists in module \"GUI1\".\n"
              "application::Dropping component red from GUI1\n");
}

// With the screen rotated the window shows the exact 180-degree turn of the
// back buffer; the back buffer itself is drawn as usual.
TEST_F(TAppGuiModuleTest, RotatedScreenIsTheExactTurn) {
    TestModule* gui = Start();
    mApp->setStatus(TApplication::APP_RUNNING);
    gui->AddComponent(new Box(0, 0, 10, 5, "corner", kRed));
    gui->AddComponent(new Box(30, 20, 7, 13, "middle", kGreen));
    gui->AddComponent(new Box(50, 0, 14, 48, "edge", kBlue));
    gui->draw();
    const std::vector<Uint32> straight = gui->WindowPixels();
    EXPECT_EQ(straight, gui->BackBuffer);

    gui->RotateScreen(true);
    gui->draw();
    EXPECT_EQ(gui->BackBuffer, straight);
    const std::vector<Uint32> turned = gui->WindowPixels();
    int mismatches = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) mismatches += At(turned, kW - 1 - x, kH - 1 - y) != At(straight, x, y);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(At(turned, kW - 1, kH - 1), 0xFF0000u);
}

namespace {

void NoSleep(Uint32) {}

// A box of colour c with alpha a, drawn blended.
Box* Translucent(int x, int y, int w, int h, const char* name, SDL_Color c, int alpha) {
    auto* box = new Box(x, y, w, h, name, c);
    box->setBlendMode(1);
    box->setAlpha(alpha);
    return box;
}

// A white pixel at (x, y) of the current target: a frame that does not
// redraw it leaves it there.
void PaintStray(SDL_Renderer* r, int x, int y) {
    SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
    const SDL_Rect stray{x, y, 1, 1};
    SDL_RenderFillRect(r, &stray);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 0);
}

// A whole frame drawn now equals the partial picture except at the stray
// pixel (x, y), which the whole frame redraws; that pixel of the whole frame.
Uint32 ExpectWholeFrameBesideStray(TestModule* gui, const std::vector<Uint32>& part, int x, int y) {
    TGuiComponent::MarkScreenChanged();
    gui->draw();
    std::vector<Uint32> whole = gui->WindowPixels();
    const Uint32 redrawn = At(whole, x, y);
    whole[static_cast<std::size_t>(y * kW + x)] = 0xFFFFFFu;
    EXPECT_EQ(part, whole);
    return redrawn;
}

}  // namespace

// Drawn straight into the window, a frame is the same picture, pixel for
// pixel, as the one drawn into the back buffer and copied (the way a turned
// or scaled screen still goes): blended, overlapping and nested components.
TEST_F(TAppGuiModuleTest, DrawingStraightToTheWindowKeepsThePicture) {
    TestModule* gui = Start();
    mApp->setStatus(TApplication::APP_RUNNING);
    EXPECT_TRUE(gui->DrawsToWindow());
    gui->AddComponent(new Box(0, 0, kW, kH, "background", {40, 80, 120, 255}));
    gui->AddComponent(Translucent(5, 5, 30, 20, "red", kRed, 170));
    TGuiComponent* parent = gui->AddComponent(Translucent(20, 10, 30, 30, "green", kGreen, 128));
    parent->AddComponent(Translucent(5, 5, 10, 30, "child", kBlue, 200));
    gui->AddComponent(Translucent(40, 30, 30, 30, "edge", {250, 200, 10, 255}, 77));

    gui->draw();
    const std::vector<Uint32> straight = gui->WindowPixels();
    gui->TEST_DrawThroughBackBuffer(true);
    TGuiComponent::MarkScreenChanged();
    gui->draw();
    EXPECT_EQ(gui->WindowPixels(), straight);
    EXPECT_EQ(At(straight, 1, 1), 0x285078u);
}

// A new picture of an opaque component (a video's) redraws only its
// rectangle, clipped, with whatever lies over it: the window then holds the
// same picture, pixel for pixel, as after a whole frame, and pixels outside
// the rectangle are not touched.
TEST_F(TAppGuiModuleTest, ANewPictureRedrawsOnlyItsRectangle) {
    TestModule* gui = Start();
    mApp->setStatus(TApplication::APP_RUNNING);
    gui->AddComponent(new Box(0, 0, kW, kH, "background", {40, 80, 120, 255}));
    auto* picture = static_cast<Box*>(gui->AddComponent(new Box(10, 10, 30, 20, "picture", kRed)));
    picture->setBlendMode(0);
    gui->AddComponent(Translucent(30, 5, 20, 20, "over", kGreen, 128));
    gui->draw();

    // A stray pixel outside the picture shows whether the frame redrew it.
    SDL_Renderer* r = gui->GetRenderer();
    PaintStray(r, 60, 40);

    std::vector<Uint32> blue(30 * 20, 0xFF0000FFu);
    SDL_UpdateTexture(picture->GetTargetTexture(), nullptr, blue.data(), 30 * 4);
    picture->MarkRectChanged();
    const Uint64 before = gui->FramesPresented();
    gui->draw();
    EXPECT_EQ(gui->FramesPresented(), before + 1);
    const std::vector<Uint32> part = gui->WindowPixels();
    EXPECT_EQ(At(part, 60, 40), 0xFFFFFFu);  // outside: kept
    EXPECT_EQ(At(part, 12, 12), 0x0000FFu);  // the new picture

    EXPECT_EQ(ExpectWholeFrameBesideStray(gui, part, 60, 40), 0x285078u);

    // A scaled screen draws just the rectangle into the back buffer, which
    // keeps the rest, and copies that rectangle to its scaled place.
    const int sw = kW * 3 / 2, sh = kH * 3 / 2;
    SDL_SetWindowSize(gui->getWindow(), sw, sh);
    gui->RefreshSize();
    gui->draw();
    ASSERT_FALSE(gui->DrawsToWindow());
    const auto scaled = [&] {
        std::vector<Uint32> pixels(static_cast<std::size_t>(sw * sh));
        SDL_SetRenderTarget(r, nullptr);
        SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), sw * 4);
        for (Uint32& p : pixels) p &= 0xFFFFFF;
        return pixels;
    };
    std::vector<Uint32> red(30 * 20, 0xFFFF0000u);
    SDL_UpdateTexture(picture->GetTargetTexture(), nullptr, red.data(), 30 * 4);
    picture->MarkRectChanged();
    gui->draw();
    const std::vector<Uint32> scaledPart = scaled();
    EXPECT_EQ(scaledPart[static_cast<std::size_t>(20 * sw + 20)], 0xFF0000u);
    TGuiComponent::MarkScreenChanged();
    gui->draw();
    EXPECT_EQ(scaled(), scaledPart);
}

// Two new pictures far apart in one frame redraw each its own rectangle, not
// the screen between them: a stray pixel between them stays, and otherwise
// the window holds what a whole frame draws.
TEST_F(TAppGuiModuleTest, TwoApartPicturesRedrawOnlyTheirRectangles) {
    TestModule* gui = Start();
    mApp->setStatus(TApplication::APP_RUNNING);
    gui->AddComponent(new Box(0, 0, kW, kH, "background", {40, 80, 120, 255}));
    auto* left = static_cast<Box*>(gui->AddComponent(new Box(2, 2, 12, 10, "left", kRed)));
    auto* right = static_cast<Box*>(gui->AddComponent(new Box(46, 30, 14, 12, "right", kRed)));
    gui->AddComponent(Translucent(8, 6, 50, 30, "over", kGreen, 128));
    gui->draw();

    PaintStray(gui->GetRenderer(), 30, 20);

    for (Box* box : {left, right}) {
        std::vector<Uint32> blue(static_cast<std::size_t>(box->getWidth() * box->getHeight()), 0xFF0000FFu);
        SDL_UpdateTexture(box->GetTargetTexture(), nullptr, blue.data(), box->getWidth() * 4);
        box->MarkRectChanged();
    }
    const int draws = left->Draws;
    gui->draw();
    EXPECT_EQ(left->Draws, draws + 2);  // one pass per rectangle
    const std::vector<Uint32> part = gui->WindowPixels();
    EXPECT_EQ(At(part, 30, 20), 0xFFFFFFu);
    EXPECT_EQ(At(part, 3, 3), 0x0000FFu);
    EXPECT_EQ(At(part, 58, 40), 0x0000FFu);

    EXPECT_NE(ExpectWholeFrameBesideStray(gui, part, 30, 20), 0xFFFFFFu);
}

namespace {

// Fills a texture of w x h with colour(x, y) as 0xAARRGGBB.
template <typename Colour>
void Paint(SDL_Texture* texture, int w, int h, Colour colour) {
    std::vector<Uint32> pixels(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels[static_cast<std::size_t>(y * w + x)] = 0xFF000000u | colour(x, y);
    SDL_UpdateTexture(texture, nullptr, pixels.data(), w * 4);
}

// The window's w x h pixels as 0xRRGGBB; the render target is kept.
std::vector<Uint32> WindowPixels(SDL_Renderer* renderer, int w, int h) {
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, nullptr);
    std::vector<Uint32> pixels(static_cast<std::size_t>(w * h));
    SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4);
    for (Uint32& p : pixels) p &= 0xFFFFFF;
    SDL_SetRenderTarget(renderer, previous);
    return pixels;
}

}  // namespace

// On a scaled or turned screen a new picture copies only the window's
// rectangle that depends on it, and the window then holds the same picture,
// pixel for pixel, as after a whole frame: the scaler's neighbours across the
// rectangle's edge are taken from the unchanged picture around it.
TEST_F(TAppGuiModuleTest, ScaledAndTurnedScreensCopyOnlyTheChangedRectangle) {
    struct Case {
        const char* what;
        int w, h;
        bool turned;
    };
    const Case cases[] = {
        {"scaled up", kW * 3 / 2, kH * 3 / 2, false},
        {"turned", kW, kH, true},
        {"scaled up and turned", kW * 3 / 2, kH * 3 / 2, true},
        {"scaled down and turned", kW * 5 / 8, kH * 5 / 8, true},
        {"stretched unevenly", kW * 2 - 3, kH + 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestModule* gui = Start();
        mApp->setStatus(TApplication::APP_RUNNING);
        auto* background = static_cast<Box*>(gui->AddComponent(new Box(0, 0, kW, kH, "background", kRed)));
        Paint(background->GetTargetTexture(), kW, kH, [](int x, int y) {
            return static_cast<Uint32>(x * 4) << 16 | static_cast<Uint32>(y * 5) << 8 | static_cast<Uint32>((x * y) & 0xFF);
        });
        auto* picture = static_cast<Box*>(gui->AddComponent(new Box(13, 9, 25, 17, "picture", kBlue)));
        picture->setBlendMode(0);
        gui->AddComponent(Translucent(30, 5, 20, 20, "over", kGreen, 128));
        SDL_SetWindowSize(gui->getWindow(), c.w, c.h);
        gui->RefreshSize();
        gui->RotateScreen(c.turned);
        gui->draw();
        ASSERT_FALSE(gui->DrawsToWindow());

        // Stray pixels in the window's corners show whether a frame redrew them.
        SDL_Renderer* r = gui->GetRenderer();
        SDL_SetRenderTarget(r, nullptr);
        SDL_SetRenderDrawColor(r, 255, 255, 255, 255);
        const SDL_Rect strays[] = {{0, 0, 1, 1}, {c.w - 1, c.h - 1, 1, 1}};
        SDL_RenderFillRects(r, strays, 2);
        SDL_SetRenderDrawColor(r, 0, 0, 0, 0);

        Paint(picture->GetTargetTexture(), 25, 17, [](int x, int y) {
            return static_cast<Uint32>(255 - x * 9) << 16 | static_cast<Uint32>(y * 15) << 8 | 0x80u;
        });
        picture->MarkRectChanged();
        const Uint64 before = gui->FramesPresented();
        gui->draw();
        EXPECT_EQ(gui->FramesPresented(), before + 1);
        const std::vector<Uint32> part = WindowPixels(r, c.w, c.h);
        for (const SDL_Rect& stray : strays) EXPECT_EQ(part[static_cast<std::size_t>(stray.y * c.w + stray.x)], 0xFFFFFFu);

        TGuiComponent::MarkScreenChanged();
        gui->draw();
        std::vector<Uint32> whole = WindowPixels(r, c.w, c.h);
        for (const SDL_Rect& stray : strays) {
            EXPECT_NE(whole[static_cast<std::size_t>(stray.y * c.w + stray.x)], 0xFFFFFFu);
            whole[static_cast<std::size_t>(stray.y * c.w + stray.x)] = 0xFFFFFFu;
        }
        int mismatches = 0;
        for (std::size_t i = 0; i < whole.size(); ++i) mismatches += part[i] != whole[i];
        EXPECT_EQ(mismatches, 0);
        // The new picture is there (its middle, mapped onto the window).
        const int mx = (13 + 12) * c.w / kW, my = (9 + 8) * c.h / kH;
        const int wx = c.turned ? c.w - 1 - mx : mx, wy = c.turned ? c.h - 1 - my : my;
        EXPECT_EQ(part[static_cast<std::size_t>(wy * c.w + wx)] & 0xFF, 0x80u);
    }
}

// Only a pass after which something on the screen changed presents: a still
// screen presents nothing while the draw work keeps running; a move, a hide
// or a mark from another thread presents once; the same value again, or a
// change to a hidden component, presents nothing.
TEST_F(TAppGuiModuleTest, PresentsOnlyWhenSomethingChanged) {
    TAppGuiModule::TEST_SetSleep(&NoSleep);
    TestModule* gui = Start();
    mApp->setStatus(TApplication::APP_RUNNING);
    auto* box = static_cast<Box*>(gui->AddComponent(new Box(0, 0, 10, 10, "box", kRed)));
    auto* hidden = static_cast<Box*>(gui->AddComponent(new Box(20, 20, 10, 10, "hidden", kBlue)));
    hidden->Hide();
    gui->draw();
    EXPECT_EQ(gui->FramesPresented(), 1u);  // the first frame of the running application

    const auto presentedOver = [&](int passes) {
        const Uint64 before = gui->FramesPresented();
        for (int i = 0; i < passes; ++i) gui->draw();
        return gui->FramesPresented() - before;
    };
    int deferred = 0;
    mApp->DeferToDraw([&] { ++deferred; }, true);
    EXPECT_EQ(presentedOver(30), 0u);
    EXPECT_EQ(deferred, 1);  // the draw work runs without a frame
    EXPECT_EQ(box->Logic, 31);  // component logic runs on every pass
    EXPECT_EQ(box->Draws, 1);

    struct Step {
        const char* what;
        std::function<void()> change;
        Uint64 presented;
    };
    const Step steps[] = {
        {"move", [&] { box->setX(4); }, 1},
        {"same place again", [&] { box->setX(4); }, 0},
        {"alpha", [&] { box->setAlpha(100); }, 1},
        {"same alpha again", [&] { box->setAlpha(100); }, 0},
        {"hidden one moves", [&] { hidden->setY(30); }, 0},
        {"shown", [&] { hidden->Show(); }, 1},
        {"hidden", [&] { box->Hide(); }, 1},
        {"hidden again", [&] { box->Hide(); }, 0},
        {"another thread", [] { std::thread([] { TGuiComponent::MarkScreenChanged(); }).join(); }, 1},
        {"turned", [&] { gui->RotateScreen(true); }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(presentedOver(5), step.presented);
    }
    EXPECT_EQ(At(gui->WindowPixels(), 5, 5), 0u);  // the hidden box left its place empty
    float passes = 0;
    EXPECT_LT(gui->getFPS(&passes), passes);  // fewer frames presented than passes
    TAppGuiModule::TEST_SetSleep(nullptr);
}

// SCREEN_INDEX picks the display, clamped into the list; no display: -1.
TEST_F(TAppGuiModuleTest, LoadPlacesTheWindowOnTheSelectedDisplay) {
    TestModule* gui = Start();
    TAppGuiModule::TEST_SetDisplays({{0, 0, 800, 600}, {800, 0, 1024, 768}});
    struct Case {
        const char* index;
        int display;
    };
    for (const Case& c : {Case{"5", 1}, Case{"2", 1}, Case{"1", 0}, Case{"0", 0}, Case{"-1", 0}, Case{"x", 0}}) {
        SCOPED_TRACE(c.index);
        mApp->SetParam("SCREEN_INDEX", c.index, PARAM_CACHE);
        gui->ChooseScreenAgain();
        EXPECT_EQ(gui->Load(nullptr), 0);
        int index = -7;
        const SDL_Rect bounds = gui->GetScreenBounds(&index);
        EXPECT_EQ(index, c.display);
        int x = -1, w = 0;
        SDL_GetWindowPosition(gui->getWindow(), &x, nullptr);
        SDL_GetWindowSize(gui->getWindow(), &w, nullptr);
        EXPECT_EQ(x, bounds.x);
        EXPECT_EQ(w, bounds.w);
    }
    const SDL_Rect all = gui->GetCombinedScreenBounds();
    EXPECT_EQ(all.w, 1824);
    EXPECT_EQ(all.h, 1368);

    TAppGuiModule::TEST_SetDisplays({});
    gui->ChooseScreenAgain();
    EXPECT_EQ(gui->Load(nullptr), -1);
    int untouched = -7;
    EXPECT_EQ(gui->GetScreenBounds(&untouched).w, 0);
    EXPECT_EQ(untouched, -7);
}

namespace {

FakeClock* gPacingClock = nullptr;
std::vector<Uint32> gAsked;
Uint32 gOversleep = 0;

// Sleeps on the fake clock, overshooting by gOversleep.
void FakeSleep(Uint32 ms) {
    gAsked.push_back(ms);
    gPacingClock->Advance(ms + gOversleep);
}

}  // namespace

// Pacing on the clock seam: at 60 FPS without vertical sync a 6 ms frame
// sleeps 10 ms, and a 2 ms oversleep comes off the next sleep; vertical
// sync paces 60 FPS by itself but not 30.
TEST_F(TAppGuiModuleTest, PacesFramesWithTheOversleepCarried) {
    FakeClock clock;
    gPacingClock = &clock;
    TAppGuiModule::TEST_SetSleep(&FakeSleep);
    struct Case {
        bool vsync;
        unsigned fps;
        std::vector<Uint32> asked;
    };
    for (const Case& c : {Case{false, 60, {10, 8, 10}}, Case{true, 60, {}}, Case{true, 30, {27, 25, 27}}}) {
        SCOPED_TRACE(std::to_string(c.fps) + (c.vsync ? " vsync" : ""));
        mApp.reset();
        mApp = std::make_unique<GuiApp>();
        mApp->VSync = c.vsync;
        mApp->TargetFPS = c.fps;
        auto* gui = mApp->Attach<TestModule>();
        ASSERT_EQ(gui->Open(), 0);
        auto* loader = new Box(0, 0, 1, 1, "loader", kRed);
        loader->OnLogic = [&] { clock.Advance(6); };  // every frame takes 6 ms
        gui->SetLoader(loader);
        gAsked.clear();
        const std::vector<Uint32> oversleep{2, 0, 0};
        for (Uint32 extra : oversleep) {
            gOversleep = extra;
            gui->draw();
        }
        EXPECT_EQ(gAsked, c.asked);
        float noVsync = 0;
        EXPECT_GT(gui->getFPS(&noVsync), 0.0f);
        EXPECT_GT(noVsync, 0.0f);
        mApp->Destroy();
    }
    TAppGuiModule::TEST_SetSleep(nullptr);
    gPacingClock = nullptr;
}

namespace {

// A texture of w x h whose slide i (of size sw x sh, along the strip) has
// the red value 40 * (i + 1).
SDL_Texture* Strip(SDL_Renderer* renderer, int w, int h, int sw, int sh) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    const bool vertical = w == sw && h != sh;
    const int count = vertical ? h / sh : w / sw;
    for (int i = 0; i < count; ++i) {
        SDL_Rect slide = vertical ? SDL_Rect{0, i * sh, sw, sh} : SDL_Rect{i * sw, 0, sw, sh};
        SDL_FillRect(surface, &slide, SDL_MapRGBA(surface->format, static_cast<Uint8>(40 * (i + 1)), 0, 0, 200));
    }
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    SDL_FreeSurface(surface);
    return texture;
}

// The red value and alpha of a layer's pixel (1, 1).
std::pair<int, int> RedAlpha(SDL_Renderer* renderer, SDL_Texture* layer) {
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, layer);
    Uint32 pixel = 0;
    SDL_Rect one{1, 1, 1, 1};
    SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
    SDL_SetRenderTarget(renderer, previous);
    return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>(pixel >> 24)};
}

}  // namespace

// Slides of vertical and horizontal strips, a single slide, and the nulls;
// a slide keeps the source's alpha (copied without blending).
TEST_F(TAppGuiModuleTest, SlidesFromStrips) {
    TestModule* gui = Start();
    SDL_Renderer* r = gui->GetRenderer();
    SDL_Texture* vertical = Strip(r, 64, 320, 64, 64);
    SDL_Texture* horizontal = Strip(r, 320, 64, 64, 64);
    SDL_Texture* single = Strip(r, 64, 64, 64, 64);
    SDL_Texture* square = Strip(r, 128, 128, 64, 64);
    struct Case {
        const char* what;
        SDL_Texture* source;
        int sw, sh, index;
        int red;  // -1: null expected
    };
    const Case cases[] = {
        {"vertical first", vertical, 64, 64, 0, 40},   {"vertical last", vertical, 64, 64, 4, 200},
        {"vertical past", vertical, 64, 64, 5, -1},    {"horizontal third", horizontal, 64, 64, 2, 120},
        {"horizontal past", horizontal, 64, 64, 5, -1}, {"single", single, 64, 64, 0, 40},
        {"single past", single, 64, 64, 1, -1},        {"other shape", square, 64, 64, 0, -1},
        {"negative", vertical, 64, 64, -1, -1},        {"null", nullptr, 64, 64, 0, -1},
        {"zero size", vertical, 64, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SDL_Texture* slide = TAppGuiModule::GetSlideFromImage(c.source, c.sw, c.sh, c.index);
        if (c.red < 0) {
            EXPECT_EQ(slide, nullptr);
            continue;
        }
        ASSERT_NE(slide, nullptr);
        int w = 0, h = 0;
        SDL_QueryTexture(slide, nullptr, nullptr, &w, &h);
        EXPECT_EQ(w, c.sw);
        EXPECT_EQ(h, c.sh);
        EXPECT_EQ(RedAlpha(r, slide), std::make_pair(c.red, 200));
        SDL_DestroyTexture(slide);
    }
    EXPECT_EQ(SDL_GetRenderTarget(r), gui->BackBufferTexture());  // restored
    for (SDL_Texture* t : {vertical, horizontal, single, square}) SDL_DestroyTexture(t);

    // A layer is transparent; the keyed editions keep the colour under alpha 0.
    for (const TFlavour flavour : {TOLVEX_FLAVOUR, QVR_FLAVOUR}) {
        TerminalFlavour = flavour;
        SDL_Texture* layer = TAppGuiModule::CreateLayer(nullptr, 4, 4, 0, 90, 0, 0, 32);
        EXPECT_EQ(RedAlpha(r, layer), std::make_pair(flavour == QVR_FLAVOUR ? 90 : 0, 0));
        SDL_DestroyTexture(layer);
    }
    TerminalFlavour = UNKNOWN_FLAVOUR;
}

namespace {

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/guimodule-XXXXXX";
        Path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(Path); }
    std::string Path;
};

}  // namespace

// SavePNG writes the picture and two text chunks; GetPNGInfo reads at most
// the caller's count, into the caller's buffers, cut to their sizes. The
// error codes, including a write that fails midway (a full device).
TEST_F(TAppGuiModuleTest, PngRoundTripWithBoundedTexts) {
    TempDir dir;
    const std::string file = dir.Path + "/shot.png";
    SDL_Surface* image = SDL_CreateRGBSurfaceWithFormat(0, 5, 3, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int i = 0; i < 15; ++i)
        static_cast<Uint32*>(image->pixels)[i] = 0xFF000000u | static_cast<Uint32>(i * 0x0A1B2C);
    char key1[] = "Title", text1[] = "Results board", key2[] = "Comment";
    std::string longText(500, 'x');
    png_text texts[2] = {};
    texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[0].key = key1;
    texts[0].text = text1;
    texts[1].compression = PNG_TEXT_COMPRESSION_zTXt;
    texts[1].key = key2;
    texts[1].text = longText.data();
    ASSERT_EQ(TAppGuiModule::SavePNG(image, file.c_str(), texts, 2), 0);

    SDL_Surface* loaded = IMG_Load(file.c_str());
    ASSERT_NE(loaded, nullptr);
    SDL_Surface* back = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(static_cast<Uint32*>(back->pixels)[i], static_cast<Uint32*>(image->pixels)[i]) << i;
    SDL_FreeSurface(back);
    SDL_FreeSurface(loaded);

    char keys[3][80] = {}, bodies[3][16] = {};
    png_text read[3] = {};
    for (int i = 0; i < 3; ++i) {
        read[i].key = keys[i];
        read[i].text = bodies[i];
    }
    for (const int capacity : {1, 3}) {
        int count = capacity;
        ASSERT_EQ(TAppGuiModule::GetPNGInfo(file, read, &count, sizeof keys[0], sizeof bodies[0]), 0);
        EXPECT_EQ(count, std::min(capacity, 2));
    }
    EXPECT_STREQ(keys[0], "Title");
    EXPECT_STREQ(bodies[0], "Results board");
    EXPECT_STREQ(keys[1], "Comment");
    EXPECT_EQ(std::string(bodies[1]), std::string(15, 'x'));  // cut to the buffer
    EXPECT_EQ(read[1].text_length, 15u);
    EXPECT_EQ(read[1].compression, PNG_TEXT_COMPRESSION_zTXt);

    int count = 3;
    EXPECT_EQ(TAppGuiModule::SavePNG(nullptr, file.c_str(), nullptr, 0), -7);
    EXPECT_EQ(TAppGuiModule::SavePNG(image, nullptr, nullptr, 0), -6);
    velk_test::StdoutCapture stdoutCapture;
    EXPECT_EQ(TAppGuiModule::SavePNG(image, (dir.Path + "/no/such/dir.png").c_str(), nullptr, 0), -3);
    EXPECT_EQ(TAppGuiModule::GetPNGInfo(dir.Path + "/missing.png", read, &count, 80, 16), -1);
    EXPECT_EQ(stdoutCapture.Take(),
              "Error opening file: No such file or directory.\nCan not load " + dir.Path + "/missing.png\n");
    EXPECT_EQ(TAppGuiModule::GetPNGInfo(file, nullptr, &count, 80, 16), -1);
    {
        FILE* notPng = std::fopen((dir.Path + "/text.png").c_str(), "w");
        std::fputs("not a picture", notPng);
        std::fclose(notPng);
        EXPECT_EQ(TAppGuiModule::GetPNGInfo(dir.Path + "/text.png", read, &count, 80, 16), -1);
    }
    if (access("/dev/full", W_OK) == 0) {
        SDL_Surface* big = SDL_CreateRGBSurfaceWithFormat(0, 256, 256, 32, SDL_PIXELFORMAT_ARGB8888);
        for (int i = 0; i < 256 * 256; ++i) static_cast<Uint32*>(big->pixels)[i] = static_cast<Uint32>(i * 2654435761u);
        EXPECT_EQ(TAppGuiModule::SavePNG(big, "/dev/full", nullptr, 0), -4);
        SDL_FreeSurface(big);
    }
    SDL_FreeSurface(image);
}

// Loading an image gives a target-texture copy of it; surfaces are keyed
// and cut; a missing file gives null and the message.
TEST_F(TAppGuiModuleTest, LoadsAndCutsImages) {
    TestModule* gui = Start();
    TempDir dir;
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, 6, 4, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(picture, nullptr, SDL_MapRGBA(picture->format, 10, 20, 30, 255));
    SDL_Rect corner{0, 0, 2, 2};
    SDL_FillRect(picture, &corner, SDL_MapRGBA(picture->format, 250, 0, 0, 255));
    const std::string file = dir.Path + "/pic.png";
    ASSERT_EQ(IMG_SavePNG(picture, file.c_str()), 0);
    SDL_FreeSurface(picture);

    SDL_Texture* image = TAppGuiModule::LoadImage(file.c_str(), 1, 0, 0, 0, 0);
    ASSERT_NE(image, nullptr);
    int access = 0, w = 0, h = 0;
    SDL_QueryTexture(image, nullptr, &access, &w, &h);
    EXPECT_EQ(access, SDL_TEXTUREACCESS_TARGET);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(RedAlpha(gui->GetRenderer(), image), std::make_pair(250, 255));
    SDL_DestroyTexture(image);

    SDL_Surface* surface = TAppGuiModule::LoadSurface(file.c_str(), 1, 0, 0, 0, 0);
    ASSERT_NE(surface, nullptr);
    SDL_Surface* cut = TAppGuiModule::SubSurface(surface, 1, 1, 3, 2);
    ASSERT_NE(cut, nullptr);
    Uint32 key = 0;
    EXPECT_EQ(SDL_GetColorKey(cut, &key), 0);
    EXPECT_EQ(key, SDL_MapRGB(cut->format, 255, 0, 255));
    Uint8 r = 0, g = 0, b = 0;
    SDL_GetRGB(static_cast<Uint32*>(cut->pixels)[0], cut->format, &r, &g, &b);
    EXPECT_EQ(r, 250);  // (1, 1) of the source: the red corner
    SDL_GetRGB(static_cast<Uint32*>(cut->pixels)[1], cut->format, &r, &g, &b);
    EXPECT_EQ(std::make_tuple(r, g, b), std::make_tuple(Uint8(10), Uint8(20), Uint8(30)));
    SDL_FreeSurface(cut);
    SDL_FreeSurface(surface);
    EXPECT_EQ(TAppGuiModule::SubSurface(nullptr, 0, 0, 1, 1), nullptr);

    const std::string missing = dir.Path + "/missing.png";
    velk_test::StdoutCapture stdoutCapture;
    EXPECT_EQ(TAppGuiModule::LoadImage(missing.c_str(), 1, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(TAppGuiModule::LoadSurface(missing.c_str(), 1, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(TAppGuiModule::LoadImage("", 1, 0, 0, 0, 0), nullptr);
    const std::string out = stdoutCapture.Take();
    EXPECT_NE(out.find("TAppGuiModule::LoadImage: Unable to load image file: " + missing), std::string::npos);
    EXPECT_NE(out.find("Error loading: " + missing + "\n"), std::string::npos);

    SDL_Rect* first = TAppGuiModule::CreateRect(1, 2, 3, 4);
    EXPECT_EQ(TAppGuiModule::CreateRect(5, 6, 7, 8), first);
    EXPECT_EQ(first->x, 5);
    EXPECT_NE(TAppGuiModule::CreateRect2(0, 0, 1, 1), first);
}

// Destroy announces and deletes every component and the loader, then the
// module leaves the application's list.
TEST_F(TAppGuiModuleTest, DestroyReleasesEverything) {
    TestModule* gui = Start();
    int deaths = 0;
    struct Counted : Box {
        Counted(std::string name, int* deaths) : Box(0, 0, 2, 2, std::move(name), kRed), Deaths(deaths) {}
        ~Counted() override { ++*Deaths; }
        int* Deaths;
    };
    gui->AddComponent(new Counted("one", &deaths));
    gui->AddComponent(new Counted("two", &deaths));
    gui->SetLoader(new Counted("loader", &deaths));
    velk_test::StdoutCapture stdoutCapture;
    EXPECT_EQ(gui->Destroy(), 0);
    // The console logger's line about the module follows.
    EXPECT_EQ(stdoutCapture.Take().rfind(
                  "application::Dropping component one from GUI1\napplication::Dropping component two from GUI1\n", 0),
              0u);
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(mApp->GetModuleByName("GUI1"), nullptr);
    mApp->Detach();
}

namespace {

// Ends a run that would otherwise hang.
class RunLimit {
public:
    RunLimit(TApplication& app, std::chrono::seconds limit)
        : mThread([this, &app, limit = velk_test::Scaled(limit)] {
              std::unique_lock<std::mutex> lock(mMutex);
              if (!mDone.wait_for(lock, limit, [this] { return mStop; })) app.terminate(DEFAULT, false);
          }) {}
    ~RunLimit() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mDone.notify_all();
        mThread.join();
    }

private:
    std::mutex mMutex;
    std::condition_variable mDone;
    bool mStop = false;
    std::thread mThread;
};

// The screen of the small application: a window with a few components,
// created on the draw thread while the application loads its GUI.
class ShotModule : public TAppGuiModule {
public:
    int Load(void*) override {
        if (CreateWindow("screenshot", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320, 180, 0, -1,
                         SDL_RENDERER_TARGETTEXTURE, 0) != 0)
            return -1;
        auto* panel = AddComponent(new Box(20, 20, 180, 120, "panel", {40, 60, 120, 255}));
        panel->AddComponent(new Box(10, 10, 60, 40, "red", kRed));
        auto* green = panel->AddComponent(new Box(50, 40, 60, 40, "green", kGreen));
        green->setAlpha(160);
        green->setBlendMode(1);
        auto* turned = AddComponent(new Box(230, 60, 60, 60, "turned", {250, 200, 40, 255}));
        turned->setAngle(30);
        return 0;
    }
};

std::string BuildFolderFile(const std::string& name) {
    return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

}  // namespace

// Under an X server (xvfb-run sets DISPLAY): a small application runs its
// real threads, draws a few components, and a deferred draw call saves the
// window's picture as a PNG beside this test program.
TEST(TAppGuiModuleScreenshot, SavesTheWindowOfASmallApplication) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    setenv("DISABLE_REBOOT_ON_EXIT", "1", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    TEST_RecordingPlatform platform;
    const std::string file = BuildFolderFile("TAppGuiModule_screenshot.png");
    fs::remove(file);
    std::atomic<int> saved{1};
    {
        TestApp app;
        app.VSync = false;
        ASSERT_EQ(app.SetGUI<ShotModule>(nullptr), 0);
        ASSERT_EQ(app.LoadGUI(nullptr), 0);
        int passes = 0;
        app.OnRunOnce = [&] {
            if (++passes == 20)
                app.DeferToDrawRender(
                    [&](SDL_Renderer* renderer) {
                        // At the start of a frame the window still shows the last one.
                        SDL_Texture* target = SDL_GetRenderTarget(renderer);
                        SDL_SetRenderTarget(renderer, nullptr);
                        SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, 320, 180, 32, SDL_PIXELFORMAT_ARGB8888);
                        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, shot->pixels, shot->pitch);
                        SDL_SetRenderTarget(renderer, target);
                        saved = TAppGuiModule::SavePNG(shot, file.c_str(), nullptr, 0);
                        SDL_FreeSurface(shot);
                        app.terminate(DEFAULT, false);
                    },
                    true);
            return 0;
        };
        RunLimit limit(app, std::chrono::seconds(20));
        app.Run();
    }
    EXPECT_EQ(saved, 0);
    SDL_Surface* shot = IMG_Load(file.c_str());
    ASSERT_NE(shot, nullptr) << file;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(shot, SDL_PIXELFORMAT_ARGB8888, 0);
    auto pixel = [argb](int x, int y) { return static_cast<Uint32*>(argb->pixels)[y * argb->w + x] & 0xFFFFFF; };
    EXPECT_EQ(pixel(35, 35), 0xFF0000u);  // the panel's red child
    EXPECT_EQ(pixel(25, 25), 0x283C78u);  // the panel
    EXPECT_EQ(pixel(5, 5), 0u);
    SDL_FreeSurface(argb);
    SDL_FreeSurface(shot);
    std::printf("screenshot: %s\n", file.c_str());
}
