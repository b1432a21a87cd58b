#pragma once
// The process-wide surface cache: ImageDir() + name, loaded with LoadSurface.
// Owns its surfaces. No lock: one thread at a time.

#include <SDL2/SDL.h>

#include <string>

#include "velk-sdl2/TMappedData.h"

namespace MyUtils {

class SDLSurfaces final : public TMappedData<SDL_Surface*> {
public:
    SDLSurfaces() = default;
    SDLSurfaces(const SDLSurfaces&) = delete;
    SDLSurfaces& operator=(const SDLSurfaces&) = delete;
    ~SDLSurfaces() = default;

    // The surface of Name, loaded on a miss; null when it fails.
    SDL_Surface* Get(const std::string& Name);
    // Frees every cached surface and empties the cache.
    void Destroy();

protected:
    SDL_Surface* CreateNew(const std::string& Name) override;
};

extern SDLSurfaces loaderSurface;

}  // namespace MyUtils
