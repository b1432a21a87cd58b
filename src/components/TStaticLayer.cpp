#include "components/TStaticLayer.h"

#include <algorithm>

TStaticLayer::TStaticLayer(SDL_Renderer* pRenderer, int x, int y, int width, int height,
                           const std::string& ComponentName)
    : TGuiComponent(pRenderer, x, y, width, height, ComponentName), mHome{x, y} {}

TStaticLayer::~TStaticLayer() {
    if (mLayer) SDL_DestroyTexture(mLayer);
}

void TStaticLayer::SetBackground(SDL_Texture* background) {
    if (mpBackground == background) return;
    mpBackground = background;
    MarkChanged();
}

TTextureTarget::TTextureTarget(SDL_Renderer* renderer, SDL_Texture* target)
    : mRenderer(renderer), mPrevious(SDL_GetRenderTarget(renderer)), mClipped(SDL_RenderIsClipEnabled(renderer)) {
    SDL_RenderGetClipRect(renderer, &mClip);
    SDL_RenderGetViewport(renderer, &mViewport);
    SDL_SetRenderTarget(renderer, target);
    SDL_RenderSetClipRect(renderer, nullptr);
}

TTextureTarget::~TTextureTarget() {
    SDL_SetRenderTarget(mRenderer, mPrevious);
    SDL_RenderSetViewport(mRenderer, &mViewport);
    SDL_RenderSetClipRect(mRenderer, mClipped ? &mClip : nullptr);
}

bool TStaticLayer::FitTarget(SDL_Renderer* renderer, SDL_Texture*& texture, int width, int height) {
    if (texture) {
        int w = 0, h = 0;
        SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
        if (w == width && h == height) return true;
        SDL_DestroyTexture(texture);
    }
    texture = MakeTarget(renderer, width, height);
    return texture != nullptr;
}

SDL_Texture* TStaticLayer::MakeTarget(SDL_Renderer* renderer, int width, int height) {
    if (!renderer || width <= 0 || height <= 0) return nullptr;
    // The software renderer copies a texture of the window's own format row
    // by row, without converting.
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    Uint32 format = window ? SDL_GetWindowPixelFormat(window) : Uint32{SDL_PIXELFORMAT_UNKNOWN};
    if (format == SDL_PIXELFORMAT_UNKNOWN || SDL_BITSPERPIXEL(format) != 32 || SDL_ISPIXELFORMAT_FOURCC(format))
        format = SDL_PIXELFORMAT_ARGB8888;
    return SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_TARGET, width, height);
}

bool TStaticLayer::Compose(SDL_Renderer* renderer) {
    if (!FitTarget(renderer, mLayer, mDestRect.w, mDestRect.h)) return false;

    TTextureTarget target(renderer, mLayer);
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

    ++mCompositions;
    return true;
}

void TStaticLayer::draw() {
    if (mpParent) {
        mDestRect.x = mOrigPosX + mpParent->getX();
        mDestRect.y = mOrigPosY + mpParent->getY();
    }
    mHome = {mDestRect.x, mDestRect.y};
    SDL_Renderer* renderer = GetRenderer();
    if (!renderer) return;
    if (HasChanged() || !mLayer) {
        // Cleared first: a child that marks itself while composing is
        // composed again on the next frame.
        ClearChanged();
        if (!Compose(renderer)) {
            // No texture: the children are drawn one by one, in place.
            mHome = {0, 0};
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
