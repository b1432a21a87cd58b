#pragma once
// One frame of a sprite animation: where its pixels lie in the atlas image,
// its place in the untrimmed frame, and its pixels as cut (surface) and as
// uploaded (texture). Frames are shared by every animation that copied them
// and by the repeated entries of one atlas, and die with their last holder, which must be on the draw thread once a
// texture exists.

#include <SDL.h>

struct TSprite {
    TSprite() = default;
    ~TSprite();
    TSprite(const TSprite&) = delete;
    TSprite& operator=(const TSprite&) = delete;

    int id = 0;
    int x = 0, y = 0;
    int width = 0, height = 0;
    int xoffset = 0, yoffset = 0;
    double xpivot = 0.5, ypivot = 0.5;
    int original_width = 0, original_height = 0;
    bool rotate = false;
    SDL_Texture* texture = nullptr;  // owned; made and destroyed on the draw thread
    SDL_Surface* surface = nullptr;  // owned; written by the loader thread before it posts
};
