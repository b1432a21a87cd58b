#pragma once
// A software renderer on a 400x300 surface, handed to the components and to
// the layer helpers, a temporary folder for generated pictures and font files,
// and pixel readback. Bitmap fonts are freed before the renderer goes.

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "common/TBitmapFont.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TGuiComponent.h"

class DrawFixture : public ::testing::Test {
protected:
    static constexpr int kW = 400, kH = 300;

    void SetUp() override {
        IMG_Init(IMG_INIT_PNG);
        TTF_Init();
        mSurface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
        mRenderer = SDL_CreateSoftwareRenderer(mSurface);
        ASSERT_NE(mRenderer, nullptr);
        TGuiComponent::TEST_SetRenderer(mRenderer);
        velk_sdl2::TAppGuiModule::SetRendererStatic(mRenderer);
        char pattern[] = "/tmp/velk-components-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        Clear();
        // The log history is process-wide and bounded: each case counts its
        // own lines from an empty one.
        const std::size_t kept = logs::Logger::GetCachedHistorySize();
        logs::Logger::SetCachedHistorySize(0);
        logs::Logger::SetCachedHistorySize(kept);
    }
    void TearDown() override {
        TBitmapFont::CleanupBitmapFonts();
        TGuiComponent::TEST_SetRenderer(nullptr);
        velk_sdl2::TAppGuiModule::SetRendererStatic(nullptr);
        SDL_DestroyRenderer(mRenderer);
        SDL_FreeSurface(mSurface);
        std::filesystem::remove_all(mDir);
        TTF_Quit();
    }

    void Clear() {
        SDL_SetRenderTarget(mRenderer, nullptr);
        SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
        SDL_RenderClear(mRenderer);
    }
    // The pixel at (x, y) of the screen as 0xRRGGBB.
    Uint32 Pixel(int x, int y) {
        Uint32 pixel = 0;
        SDL_Rect rect{x, y, 1, 1};
        SDL_RenderReadPixels(mRenderer, &rect, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
        return pixel & 0xFFFFFF;
    }
    // The smallest rectangle holding every screen pixel for which keep is
    // true; w and h are 0 when none is.
    SDL_Rect Bounds(const std::function<bool(Uint32)>& keep) {
        std::vector<Uint32> pixels(kW * kH);
        SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), kW * 4);
        int x0 = kW, y0 = kH, x1 = -1, y1 = -1;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (keep(pixels[y * kW + x] & 0xFFFFFF)) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        if (x1 < 0) return {0, 0, 0, 0};
        return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    // Every pixel of the screen as 0xRRGGBB.
    std::vector<Uint32> ScreenPixels() {
        std::vector<Uint32> pixels(kW * kH);
        SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), kW * 4);
        for (Uint32& p : pixels) p &= 0xFFFFFF;
        return pixels;
    }
    // What a frame does with a changed rectangle: clears it, then draws
    // everything under root clipped to it.
    void RedrawRect(TGuiComponent& root, const SDL_Rect& rect) {
        SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
        SDL_RenderSetClipRect(mRenderer, &rect);
        SDL_RenderFillRect(mRenderer, &rect);
        root.draw();
        SDL_RenderSetClipRect(mRenderer, nullptr);
    }
    // After a change the screen is marked with rectangles only, none wider
    // than maxWidth; the screen redrawn in them (a white stray pixel at the
    // bottom right corner left outside) equals a whole frame of root.
    void ExpectRectRedrawEqualsWhole(TGuiComponent& root, int maxWidth) {
        TGuiComponent::TScreenDamage damage;
        ASSERT_EQ(TGuiComponent::TakeScreenChange(&damage), TGuiComponent::TScreenChange::Rect);
        const std::size_t corner = kW * kH - 1;
        for (int i = 0; i < damage.Count; ++i) {
            EXPECT_LE(damage.Rects[i].w, maxWidth);
            RedrawRect(root, damage.Rects[i]);
        }
        const std::vector<Uint32> part = ScreenPixels();
        EXPECT_EQ(part[corner], 0xFFFFFFu) << "the stray pixel was redrawn";
        Clear();
        root.draw();
        std::vector<Uint32> whole = ScreenPixels();
        whole[corner] = 0xFFFFFFu;
        EXPECT_TRUE(part == whole);
    }
    // A whole frame of root with the white stray pixel, the marks so far taken.
    void DrawWholeWithStray(TGuiComponent& root) {
        Clear();
        root.draw();
        SDL_SetRenderDrawColor(mRenderer, 255, 255, 255, 255);
        const SDL_Rect stray{kW - 1, kH - 1, 1, 1};
        SDL_RenderFillRect(mRenderer, &stray);
        TGuiComponent::TakeScreenChange(nullptr);
    }
    SDL_Rect NonBlack() {
        return Bounds([](Uint32 p) { return p != 0; });
    }
    // Copies texture whole to (x, y) of the cleared screen.
    void Show(SDL_Texture* texture, int x = 0, int y = 0) {
        Clear();
        int w = 0, h = 0;
        SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
        const SDL_Rect dst{x, y, w, h};
        SDL_RenderCopy(mRenderer, texture, nullptr, &dst);
    }

    std::string Path(const std::string& name) const { return mDir + "/" + name; }
    void WriteFile(const std::string& name, const std::string& content) {
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    // An RGBA PNG whose pixel (x, y) is colour(x, y) as 0xAARRGGBB.
    void WritePng(const std::string& name, int w, int h, const std::function<Uint32(int, int)>& colour) {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        auto* pixels = static_cast<Uint32*>(s->pixels);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) pixels[y * (s->pitch / 4) + x] = colour(x, y);
        IMG_SavePNG(s, Path(name).c_str());
        SDL_FreeSurface(s);
    }
    void WriteSolidPng(const std::string& name, int w, int h, Uint32 argb) {
        WritePng(name, w, h, [argb](int, int) { return argb; });
    }
    // How many console log lines of this run so far contain part.
    static int LogLines(const std::string& part) {
        std::vector<logs::LogEntry> history;
        logs::Logger::GetHistory(history);
        int n = 0;
        for (const auto& e : history) n += e.Message.find(part) != std::string::npos;
        return n;
    }

    SDL_Surface* mSurface = nullptr;
    SDL_Renderer* mRenderer = nullptr;
    std::string mDir;
};
