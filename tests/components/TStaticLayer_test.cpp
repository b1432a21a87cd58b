#include "components/TStaticLayer.h"

#include <functional>
#include <memory>
#include <vector>

#include "FontFixture.h"
#include "components/TGlyphLabel.h"
#include "components/TImageList.h"
#include "components/Tlabel.h"

namespace {

// The same parts twice: composed by a layer, and drawn one by one by a plain
// component with the background copied first.
class StaticLayerTest : public FontFixture {
protected:
    struct Scene {
        std::unique_ptr<TGuiComponent> root;
        TGuiComponent* holder = nullptr;
        TImageList* picture = nullptr;
        TImageList* halfClear = nullptr;
        Tlabel* text = nullptr;
        TGlyphLabel* turned = nullptr;
    };
    static constexpr SDL_Rect kHolder{15, 12, 320, 250};

    void SetUp() override {
        FontFixture::SetUp();
        mFont = TTF_OpenFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 22);
        ASSERT_NE(mFont, nullptr);
        Load("glyphs");
        WritePng("background.png", 64, 48, [](int x, int y) -> Uint32 {
            return 0xFF000000u | static_cast<Uint32>(x * 4) << 16 | static_cast<Uint32>(y * 5) << 8 | 0x40;
        });
        WritePng("picture.png", 80, 60, [](int x, int y) -> Uint32 {
            return (x + y) % 9 == 0 ? 0 : 0xFF20C040u;
        });
        WritePng("half.png", 90, 70, [](int x, int y) -> Uint32 {
            return static_cast<Uint32>(x * 255 / 90) << 24 | static_cast<Uint32>(y * 3) << 16 | 0xA0F0u;
        });
        mBackground = IMG_LoadTexture(mRenderer, Path("background.png").c_str());
        ASSERT_NE(mBackground, nullptr);
    }
    void TearDown() override {
        mLayered.root.reset();
        mPlain.root.reset();
        for (SDL_Texture* t : mPictures) SDL_DestroyTexture(t);
        SDL_DestroyTexture(mBackground);
        TTF_CloseFont(mFont);
        FontFixture::TearDown();
    }

    void Build(Scene& scene, bool layered) {
        scene.root = std::make_unique<TGuiComponent>(mRenderer, 0, 0, kW, kH, "root");
        if (layered) {
            auto* layer = new TStaticLayer(mRenderer, kHolder.x, kHolder.y, kHolder.w, kHolder.h, "layer");
            layer->SetBackground(mBackground);
            mLayer = layer;
            scene.holder = layer;
        } else {
            scene.holder = new TGuiComponent(mRenderer, kHolder.x, kHolder.y, kHolder.w, kHolder.h, "plain");
        }
        scene.root->AddComponent(scene.holder);
        scene.picture = Add(scene, new TImageList(mRenderer, 20, 30, 80, 60, "picture"));
        Show(scene.picture, "picture.png");
        scene.halfClear = Add(scene, new TImageList(mRenderer, 70, 50, 90, 70, "half"));
        Show(scene.halfClear, "half.png");
        scene.halfClear->setAlpha(200);
        scene.text = Add(scene, new Tlabel(mRenderer, 150, 20, 150, 40, "Static", mFont, SDL_Color{250, 240, 30, 255},
                                           "text"));
        scene.turned = Add(scene, new TGlyphLabel(mRenderer, 120, 130, 150, 80, "ABW", Path("glyphs"), "turned"));
        scene.turned->SetRotation(30);
    }
    template <class T>
    static T* Add(Scene& scene, T* part) {
        scene.holder->AddComponent(part);
        return part;
    }
    void Show(TImageList* list, const char* file) {
        mPictures.push_back(IMG_LoadTexture(mRenderer, Path(file).c_str()));
        list->pushImage(mPictures.back());
        list->DisplayImage(0, 0);
    }

    std::vector<Uint32> Frame(Scene& scene, bool withBackground) {
        Clear();
        const SDL_Rect holder = scene.holder->getDestRect();
        if (withBackground) SDL_RenderCopy(mRenderer, mBackground, nullptr, &holder);
        scene.root->draw();
        std::vector<Uint32> pixels(kW * kH);
        SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), kW * 4);
        return pixels;
    }
    // Pixels that differ between the layered frame and the one drawn part by part.
    int Differences() {
        const std::vector<Uint32> layered = Frame(mLayered, false);
        const std::vector<Uint32> plain = Frame(mPlain, true);
        int n = 0;
        for (std::size_t i = 0; i < layered.size(); ++i) n += (layered[i] & 0xFFFFFF) != (plain[i] & 0xFFFFFF);
        return n;
    }

    TTF_Font* mFont = nullptr;
    SDL_Texture* mBackground = nullptr;
    std::vector<SDL_Texture*> mPictures;
    Scene mLayered, mPlain;
    TStaticLayer* mLayer = nullptr;
};

TEST_F(StaticLayerTest, EqualsThePartsDrawnOneByOneBeforeAndAfterEachChange) {
    Build(mLayered, true);
    Build(mPlain, false);
    ASSERT_EQ(Differences(), 0);
    // The parts' pixels are really there: the frame is not just the background.
    EXPECT_NE(Frame(mLayered, false), Frame(mPlain, false));

    struct Change {
        const char* what;
        std::function<void(Scene&)> apply;
    };
    const Change changes[] = {
        {"new text", [](Scene& s) { s.text->SetText("Changed"); }},
        {"hidden", [](Scene& s) { s.picture->Hide(); }},
        {"shown", [](Scene& s) { s.picture->Show(); }},
        {"moved", [](Scene& s) { s.halfClear->setX(180); }},
        {"turned further", [](Scene& s) { s.turned->SetRotation(75); }},
        {"more see-through", [](Scene& s) { s.halfClear->setAlpha(90); }},
        {"layer moved", [](Scene& s) { s.holder->setY(30); }},
    };
    for (const Change& change : changes) {
        const int before = mLayer->Compositions();
        change.apply(mLayered);
        change.apply(mPlain);
        EXPECT_EQ(Differences(), 0) << change.what;
        EXPECT_EQ(mLayer->Compositions(), before + 1) << change.what;
    }
}

TEST_F(StaticLayerTest, ComposesOnlyWhenAPartChanged) {
    Build(mLayered, true);
    Frame(mLayered, false);
    const int composed = mLayer->Compositions();
    EXPECT_EQ(composed, 1);
    // Setting what is shown again is no change.
    mLayered.text->SetText("Static");
    mLayered.picture->Show();
    for (int i = 0; i < 3; ++i) Frame(mLayered, false);
    EXPECT_EQ(mLayer->Compositions(), composed);
    mLayered.text->SetText("Other");
    Frame(mLayered, false);
    Frame(mLayered, false);
    EXPECT_EQ(mLayer->Compositions(), composed + 1);
}

// A frame that redraws only a rectangle keeps its clip after the layer
// composes into its own texture.
TEST_F(StaticLayerTest, KeepsTheFramesClipRectangle) {
    Build(mLayered, true);
    Build(mPlain, false);
    const SDL_Rect clip{40, 40, 100, 90};
    Clear();
    SDL_RenderSetClipRect(mRenderer, &clip);
    mLayered.root->draw();
    SDL_Rect after{0, 0, 0, 0};
    SDL_RenderGetClipRect(mRenderer, &after);
    EXPECT_TRUE(SDL_RenderIsClipEnabled(mRenderer));
    EXPECT_TRUE(SDL_RectEquals(&after, &clip));
    SDL_RenderSetClipRect(mRenderer, nullptr);
    // Outside the clip nothing was drawn.
    EXPECT_EQ(Pixel(clip.x - 1, clip.y + 5), 0u);
    EXPECT_NE(Pixel(clip.x + 1, clip.y + 5), 0u);
}

}  // namespace
