#include "velk-sdl2/MyUtilsImage.h"

#include <SDL2/SDL_image.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include <unistd.h>

#include "velk-sdl2/MyUtilsImageHeader.h"
#include "velk-sdl2/SDLSurfaces.h"
#include "velk-sdl2/SDLTextures.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/logman.h"

namespace MyUtils {
namespace {

std::string mImageDir;

// Read from any loading thread; set at start-up or by tests.
std::atomic<int> mMaxSide{TImageLimits{}.MaxSide};
std::atomic<long long> mMaxPixels{TImageLimits{}.MaxPixels};

constexpr const char* kFallbackExtensions[] = {".png", ".jpg", ".jpeg", ".webp", ".tiff", ".gif", ".exif", ".bmp"};

bool OverLimit(long long w, long long h) {
    return w > mMaxSide || h > mMaxSide || (w > 0 && h > mMaxPixels / w);
}

// The extension of the last path component, with its dot; "" when none.
std::string ExtensionOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool has = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return has ? path.substr(dot) : std::string();
}

// One line in the daily log per file that failed, however often it is asked
// for (a component that retries every frame must not flood the log).
void LogFailureOnce(const std::string& path, const std::string& reason) {
    static SDL_mutex* mutex = SDL_CreateMutex();
    static std::set<std::string> logged;  // guarded by mutex
    {
        velk_sdl2::TMutexLock lock(mutex);
        if (!logged.insert(path).second) return;
    }
    velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0, "Image %s did not load: %s", path.c_str(), reason.c_str());
}

// Why one file gave no picture; empty reason when it does not exist.
struct Failure {
    std::string reason;
};

// PNGs are read with libpng's own simple reader rather than through SDL_image:
// its error text ("IDAT: CRC error") then comes back to us for the log instead
// of going to the console without the file's name.
SDL_Surface* DecodePng(const std::string& path, Failure& failure) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        failure.reason = image.message;
        png_image_free(&image);
        return nullptr;
    }
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(image.width),
                                                          static_cast<int>(image.height), alpha ? 32 : 24,
                                                          alpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24);
    if (!surface) {
        failure.reason = SDL_GetError();
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, surface->pixels, surface->pitch, nullptr)) {
        failure.reason = image.message;
        png_image_free(&image);
        SDL_FreeSurface(surface);
        return nullptr;
    }
    return surface;
}

// Decodes path into a surface unless its header declares a picture over the
// limit; a decoder that could not be told the size beforehand is checked
// after the fact. Null with the reason when nothing came of it.
SDL_Surface* DecodeGuarded(const std::string& path, Failure& failure) {
    SDL_RWops* rw = SDL_RWFromFile(path.c_str(), "rb");
    if (!rw) {
        failure.reason = access(path.c_str(), F_OK) == 0 ? SDL_GetError() : "";
        return nullptr;
    }
    const std::string extension = ExtensionOf(path);
    const TImageHeader header = ReadImageHeader(rw, extension);
    char text[256];
    if (OverLimit(header.Width, header.Height)) {
        std::snprintf(text, sizeof text, "refused, the %s header declares %lld x %lld pixels (limit %d x %d, %lld pixels)",
                      header.Format ? header.Format : "image", header.Width, header.Height, mMaxSide.load(),
                      mMaxSide.load(), mMaxPixels.load());
        failure.reason = text;
        SDL_RWclose(rw);
        return nullptr;
    }
    const bool png = header.Format && std::strcmp(header.Format, "PNG") == 0;
    if (png) SDL_RWclose(rw);
    SDL_Surface* surface =
        png ? DecodePng(path, failure) : IMG_LoadTyped_RW(rw, 1, extension.empty() ? nullptr : extension.c_str() + 1);
    if (!surface && png) return nullptr;
    if (!surface) {
        const char* error = IMG_GetError();
        failure.reason = error && *error ? error : "not a picture the decoder knows";
        return nullptr;
    }
    if (OverLimit(surface->w, surface->h)) {
        std::snprintf(text, sizeof text, "refused, %d x %d pixels (limit %d x %d, %lld pixels)", surface->w, surface->h,
                      mMaxSide.load(), mMaxSide.load(), mMaxPixels.load());
        failure.reason = text;
        SDL_FreeSurface(surface);
        return nullptr;
    }
    return surface;
}

// Loads path with load; on failure tries the path's base with each fallback
// extension. The extension is searched in the last path component only, so a
// dotted folder name (./img, skins.v2/) never cuts the path short. Every file
// that exists and fails is logged once with its reason; a missing path with
// no stand-in is logged once as missing.
template <typename T>
T* LoadWithFallback(const std::string& path, const std::function<T*(const std::string&, Failure&)>& load) {
    const std::string base = path.substr(0, path.size() - ExtensionOf(path).size());
    bool anyExisted = false;
    auto attempt = [&](const std::string& candidate) -> T* {
        Failure failure;
        T* image = load(candidate, failure);
        if (!image && !failure.reason.empty()) {
            anyExisted = true;
            LogFailureOnce(candidate, failure.reason);
        }
        return image;
    };

    if (T* image = attempt(path)) return image;
    for (const char* extension : kFallbackExtensions) {
        const std::string candidate = base + extension;
        if (T* image = attempt(candidate)) {
            std::printf("\n******************* Tried to load image file %s, but loaded %s!!!\n\n", path.c_str(),
                        candidate.c_str());
            std::fflush(stdout);
            return image;
        }
    }
    std::printf("\n******************* Unable to load image file %s!!!\n\n", base.c_str());
    std::fflush(stdout);
    if (!anyExisted) LogFailureOnce(path, "file not found");
    return nullptr;
}

}  // namespace

const std::string& ImageDir() { return mImageDir; }
void SetImageDir(const std::string& Dir) { mImageDir = Dir; }

TImageLimits ImageLimits() { return {mMaxSide.load(), mMaxPixels.load()}; }

void SetImageLimits(const TImageLimits& limits) {
    mMaxSide = limits.MaxSide;
    mMaxPixels = limits.MaxPixels;
}

SDL_Texture* LoadTexture(SDL_Renderer* renderer, const std::string& path) {
    return LoadWithFallback<SDL_Texture>(path, [renderer](const std::string& p, Failure& failure) -> SDL_Texture* {
        SDL_Surface* surface = DecodeGuarded(p, failure);
        if (!surface) return nullptr;
        SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
        SDL_FreeSurface(surface);
        if (!texture) failure.reason = std::string("no texture: ") + SDL_GetError();
        return texture;
    });
}

SDL_Surface* LoadSurface(const std::string& path) {
    return LoadWithFallback<SDL_Surface>(path, &DecodeGuarded);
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
