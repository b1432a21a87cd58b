#pragma once
// The screen of the video tests: a software renderer on a 64 x 48 surface,
// handed to the components for as long as it lives. Whatever draws on it
// goes before it.

#include <SDL.h>
#include <gtest/gtest.h>

#include "velk-sdl2/TGuiComponent.h"

class VideoScreen {
public:
    static constexpr int kW = 64, kH = 48;
    VideoScreen()
        : mSurface(SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888)),
          mRenderer(mSurface ? SDL_CreateSoftwareRenderer(mSurface) : nullptr) {
        EXPECT_NE(mRenderer, nullptr);
        TGuiComponent::TEST_SetRenderer(mRenderer);
    }
    ~VideoScreen() {
        TGuiComponent::TEST_SetRenderer(nullptr);
        if (mRenderer) SDL_DestroyRenderer(mRenderer);
        if (mSurface) SDL_FreeSurface(mSurface);
    }
    VideoScreen(const VideoScreen&) = delete;
    VideoScreen& operator=(const VideoScreen&) = delete;
    SDL_Renderer* Renderer() const { return mRenderer; }

private:
    SDL_Surface* mSurface;
    SDL_Renderer* mRenderer;
};
