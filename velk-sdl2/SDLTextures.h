#pragma once
// The process-wide texture cache: ImageDir() + name, loaded with LoadTexture
// on the renderer of the latest Get. Owns its textures. Draw thread only.

#include <SDL2/SDL.h>

#include <string>

#include "velk-sdl2/TMappedData.h"

namespace MyUtils {

class SDLTextures final : public TMappedData<SDL_Texture*> {
public:
    SDLTextures() = default;
    SDLTextures(const SDLTextures&) = delete;
    SDLTextures& operator=(const SDLTextures&) = delete;
    // Textures left at exit are not destroyed here: SDL is gone by then.
    ~SDLTextures() = default;

    // The texture of Name, loaded with renderer on a miss; null when it fails.
    SDL_Texture* Get(SDL_Renderer* renderer, const std::string& Name);
    // Destroys every cached texture and empties the cache.
    void Destroy();

    SDL_Renderer* pRenderer = nullptr;  // renderer of the next load

protected:
    SDL_Texture* CreateNew(const std::string& Name) override;
};

extern SDLTextures loaderTexture;

}  // namespace MyUtils
