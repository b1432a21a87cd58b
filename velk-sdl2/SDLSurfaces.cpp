/*
 * Loads surfaces by name from the image directory and owns them until Destroy.
 */
#include "velk-sdl2/SDLSurfaces.h"

#include "velk-sdl2/MyUtilsImage.h"

namespace MyUtils {

SDLSurfaces loaderSurface;

SDL_Surface* SDLSurfaces::Get(const std::string& Name) { return GetData(Name); }

void SDLSurfaces::Destroy() {
    for (auto& element : mMappedData) SDL_FreeSurface(element.Data);
    // Drops the freed pointers, so a repeated Destroy frees nothing twice.
    mMappedData.clear();
}

SDL_Surface* SDLSurfaces::CreateNew(const std::string& Name) { return LoadSurface(ImageDir() + Name); }

}  // namespace MyUtils
