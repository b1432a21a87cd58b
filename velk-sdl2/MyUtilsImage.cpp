#include "velk-sdl2/MyUtilsImage.h"

#include <SDL2/SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "velk-sdl2/SDLSurfaces.h"
#include "velk-sdl2/SDLTextures.h"

namespace MyUtils {
namespace {

std::string mImageDir;

constexpr const char* kFallbackExtensions[] = {".png", ".jpg", ".jpeg", ".webp", ".tiff", ".gif", ".exif", ".bmp"};

// Loads path with load; on failure tries the path's base with each fallback
// extension. The extension is searched in the last path component only, so a
// dotted folder name (./img, skins.v2/) never cuts the path short.
template <typename T>
T* LoadWithFallback(const std::string& path, const std::function<T*(const char*)>& load) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string base = hasExtension ? path.substr(0, dot) : path;

    if (T* image = load(path.c_str())) return image;
    for (const char* extension : kFallbackExtensions) {
        const std::string candidate = base + extension;
        if (T* image = load(candidate.c_str())) {
            std::printf("\n******************* Tried to load image file %s, but loaded %s!!!\n\n", path.c_str(),
                        candidate.c_str());
            std::fflush(stdout);
            return image;
        }
    }
    std::printf("\n******************* Unable to load image file %s!!!\n\n", base.c_str());
    std::fflush(stdout);
    return nullptr;
}

}  // namespace

const std::string& ImageDir() { return mImageDir; }
void SetImageDir(const std::string& Dir) { mImageDir = Dir; }

SDL_Texture* LoadTexture(SDL_Renderer* renderer, const std::string& path) {
    return LoadWithFallback<SDL_Texture>(path, [renderer](const char* p) { return IMG_LoadTexture(renderer, p); });
}

SDL_Surface* LoadSurface(const std::string& path) {
    return LoadWithFallback<SDL_Surface>(path, [](const char* p) { return IMG_Load(p); });
}

SDL_Texture* GetTexture(SDL_Renderer* renderer, const std::string& Name) { return loaderTexture.Get(renderer, Name); }
SDL_Surface* GetSurface(const std::string& Name) { return loaderSurface.Get(Name); }

void DestroyImages() {
    loaderSurface.Destroy();
    loaderTexture.Destroy();
}

Uint32 GetPixel(Uint8* pixelStart, Uint8 bytesPerPixel) {
    switch (bytesPerPixel) {
        case 1:
            return *pixelStart;
        case 2: {
            Uint16 v;
            std::memcpy(&v, pixelStart, 2);
            return v;
        }
        case 3:
            return pixelStart[0] | pixelStart[1] << 8 | pixelStart[2] << 16;
        case 4: {
            Uint32 v;
            std::memcpy(&v, pixelStart, 4);
            return v;
        }
        default:
            return 0;
    }
}

void SetPixel(Uint8* pixelStart, Uint8 bytesPerPixel, Uint8* pixelValue) {
    switch (bytesPerPixel) {
        case 1:
        case 2:
        case 4:
            std::memcpy(pixelStart, pixelValue, bytesPerPixel);
            break;
        case 3:
            // The value's three low bytes, least significant first.
            for (int i = 0; i < 3; ++i)
                pixelStart[i] = SDL_BYTEORDER == SDL_LIL_ENDIAN ? pixelValue[i] : pixelValue[3 - i];
            break;
        default:
            break;
    }
}

void SDL_ConvertToGrayscale(SDL_Surface* surf) {
    if (!surf) return;
    const bool locked = SDL_MUSTLOCK(surf);
    if (locked && SDL_LockSurface(surf) != 0) return;
    const Uint8 bpp = surf->format->BytesPerPixel;
    for (int y = 0; y < surf->h; ++y) {
        for (int x = 0; x < surf->w; ++x) {
            Uint8* pixel = static_cast<Uint8*>(surf->pixels) + y * surf->pitch + x * bpp;
            Uint8 r, g, b, a;
            SDL_GetRGBA(GetPixel(pixel, bpp), surf->format, &r, &g, &b, &a);
            const double luma = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0;
            const double encoded = luma <= 0.0031308 ? 12.92 * luma : 1.055 * std::pow(luma, 1 / 2.4) - 0.055;
            const auto gray = static_cast<Uint8>(std::clamp(std::lround(255 * encoded), 0L, 255L));
            Uint32 value = SDL_MapRGBA(surf->format, gray, gray, gray, a);
            SetPixel(pixel, bpp, reinterpret_cast<Uint8*>(&value));
        }
    }
    if (locked) SDL_UnlockSurface(surf);
}

}  // namespace MyUtils
