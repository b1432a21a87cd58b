#pragma once
// Children that seldom change, composed once into one texture of the
// layer's size and drawn as one copy. The layer composes again only when one
// of its children marks itself changed, is shown or hidden, moved, added or
// removed (each marks its parents, the layer among them).
//
// The layer stands at the bottom of what covers its rectangle: it composes
// over the renderer's draw colour, as the frame clears the screen, and is
// copied opaque, so the picture equals the children drawn one by one onto
// the cleared screen. Children are clipped to the layer's rectangle.
//
// Threads: draw thread only, like every component. No lock.

#include <SDL_render.h>

#include <string>

#include "velk-sdl2/TGuiComponent.h"

// Draws into a texture for the life of the scope, then gives the renderer
// back its target, clip rectangle and viewport (switching targets drops the
// last two where the frame itself draws into a texture).
class TTextureTarget {
public:
    TTextureTarget(SDL_Renderer* renderer, SDL_Texture* target);
    ~TTextureTarget();
    TTextureTarget(const TTextureTarget&) = delete;
    TTextureTarget& operator=(const TTextureTarget&) = delete;

private:
    SDL_Renderer* mRenderer;
    SDL_Texture* mPrevious;
    SDL_Rect mClip{0, 0, 0, 0}, mViewport{0, 0, 0, 0};
    bool mClipped;
};

class TStaticLayer : public TGuiComponent {
public:
    TStaticLayer(SDL_Renderer* pRenderer, int x, int y, int width, int height, const std::string& ComponentName);
    ~TStaticLayer() override;
    TStaticLayer(const TStaticLayer&) = delete;
    TStaticLayer& operator=(const TStaticLayer&) = delete;

    // A picture stretched over the whole layer under the children; not
    // owned, it must outlive the layer. Null for none.
    void SetBackground(SDL_Texture* background);
    // Composes when something changed since the last composition, then
    // copies the composed picture.
    void draw() override;

    // The composed picture (null before the first draw) and how often it
    // was composed: a component drawn just over the layer may keep its own
    // picture on a part of it, made again when this count moves.
    SDL_Texture* Picture() const { return mLayer; }
    int Compositions() const { return mCompositions; }
    // A texture to draw into, in the format the layer copies fastest: the
    // window's where it has 32 bits a pixel. Owned by the caller.
    static SDL_Texture* MakeTarget(SDL_Renderer* renderer, int width, int height);
    // Keeps texture when it has that size, else makes it anew; false when
    // it cannot be made.
    static bool FitTarget(SDL_Renderer* renderer, SDL_Texture*& texture, int width, int height);

protected:
    // The children draw at the layer's origin: their places on the screen
    // are the layer's position further.
    SDL_Point ChildrenOrigin() const override { return mHome; }

private:
    // Draws the background and the visible children into mLayer; false when
    // the texture cannot be made.
    bool Compose(SDL_Renderer* renderer);

    // ---- Draw thread only ----
    SDL_Texture* mpBackground = nullptr;  // not owned
    SDL_Texture* mLayer = nullptr;        // owned
    int mCompositions = 0;
    SDL_Point mHome{0, 0};  // where the layer is drawn on the screen
};
