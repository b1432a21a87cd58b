/*
 * Get stores the renderer before calling GetData, because a miss ends in CreateNew, which is
 * handed only the name and takes the renderer from pRenderer.
 */
#include "velk-sdl2/SDLTextures.h"

#include "velk-sdl2/MyUtilsImage.h"

namespace MyUtils {

SDLTextures loaderTexture;

SDL_Texture* SDLTextures::Get(SDL_Renderer* renderer, const std::string& Name) {
    pRenderer = renderer;
    return GetData(Name);
}

void SDLTextures::Destroy() {
    for (auto& element : mMappedData) SDL_DestroyTexture(element.Data);
    mMappedData.clear();
}

SDL_Texture* SDLTextures::CreateNew(const std::string& Name) { return LoadTexture(pRenderer, ImageDir() + Name); }

}  // namespace MyUtils
