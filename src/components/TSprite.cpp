/*
 * Frees the texture and surface a sprite still holds.
 */
#include "components/TSprite.h"

TSprite::~TSprite() {
    if (texture) SDL_DestroyTexture(texture);
    if (surface) SDL_FreeSurface(surface);
}
