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

    // ---- Test hooks ----
    int TEST_Compositions() const { return mCompositions; }

private:
    // Draws the background and the visible children into mLayer; false when
    // the texture cannot be made.
    bool Compose(SDL_Renderer* renderer);
    static Uint32 LayerFormat(SDL_Renderer* renderer);

    // ---- Draw thread only ----
    SDL_Texture* mpBackground = nullptr;  // not owned
    SDL_Texture* mLayer = nullptr;        // owned
    int mCompositions = 0;
};
