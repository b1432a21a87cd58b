#include "components/TStaticLayer.h"

#include <algorithm>

TStaticLayer::TStaticLayer(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                           const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName) {}

TStaticLayer::~TStaticLayer() {
    if (mLayer) SDL_DestroyTexture(mLayer);
}

void TStaticLayer::SetBackground(SDL_Texture* background) {
    if (mpBackground == background) return;
    mpBackground = background;
    MarkChanged();
}

Uint32 TStaticLayer::LayerFormat(SDL_Renderer* renderer) {
    // The window's own format where it has 32 bits a pixel: the software
    // renderer then copies the layer row by row, without converting.
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    const Uint32 format = window ? SDL_GetWindowPixelFormat(window) : Uint32{SDL_PIXELFORMAT_UNKNOWN};
    if (format != SDL_PIXELFORMAT_UNKNOWN && SDL_BITSPERPIXEL(format) == 32 && !SDL_ISPIXELFORMAT_FOURCC(format))
        return format;
    return SDL_PIXELFORMAT_ARGB8888;
}

bool TStaticLayer::Compose(SDL_Renderer* renderer) {
    if (mLayer) {
        int w = 0, h = 0;
        SDL_QueryTexture(mLayer, nullptr, nullptr, &w, &h);
        if (w != mDestRect.w || h != mDestRect.h) {
            SDL_DestroyTexture(mLayer);
            mLayer = nullptr;
        }
    }
    if (!mLayer && mDestRect.w > 0 && mDestRect.h > 0)
        mLayer = SDL_CreateTexture(renderer, LayerFormat(renderer), SDL_TEXTUREACCESS_TARGET, mDestRect.w,
                                   mDestRect.h);
    if (!mLayer) return false;

    // Switching targets drops the frame's clip rectangle and viewport where
    // the frame draws into a texture: both come back afterwards.
    SDL_Rect clip{0, 0, 0, 0}, viewport{0, 0, 0, 0};
    const bool clipped = SDL_RenderIsClipEnabled(renderer) == SDL_TRUE;
    SDL_RenderGetClipRect(renderer, &clip);
    SDL_RenderGetViewport(renderer, &viewport);
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, mLayer);
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_RenderClear(renderer);  // the draw colour, as the frame clears the screen

    // The children place themselves from the layer's position: at the
    // texture's origin while they draw into it.
    const SDL_Rect home = mDestRect;
    mDestRect.x = 0;
    mDestRect.y = 0;
    if (mpBackground) {
        const SDL_Rect all{0, 0, home.w, home.h};
        SDL_RenderCopy(renderer, mpBackground, nullptr, &all);
    }
    for (const auto& child : GuiComponentList)
        if (child->isVisible()) DrawScaled(*child, 255);
    mDestRect.x = home.x;
    mDestRect.y = home.y;

    SDL_SetRenderTarget(renderer, previous);
    SDL_RenderSetViewport(renderer, &viewport);
    SDL_RenderSetClipRect(renderer, clipped ? &clip : nullptr);
    ++mCompositions;
    return true;
}

void TStaticLayer::draw() {
    if (mpParent) {
        mDestRect.x = mOrigPosX + mpParent->getX();
        mDestRect.y = mOrigPosY + mpParent->getY();
    }
    SDL_Renderer* renderer = GetRenderer();
    if (!renderer) return;
    if (HasChanged() || !mLayer) {
        // Cleared first: a child that marks itself while composing is
        // composed again on the next frame.
        ClearChanged();
        if (!Compose(renderer)) {
            // No texture: the children are drawn one by one.
            TGuiComponent::draw();
            return;
        }
    }
    // Opaque over the cleared screen; a fading layer blends.
    const bool opaque = mAlpha >= 255;
    SDL_SetTextureBlendMode(mLayer, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(mLayer, static_cast<Uint8>(opaque ? 255 : std::max(mAlpha, 0)));
    SDL_RenderCopy(renderer, mLayer, nullptr, &mDestRect);
}
