#include "velk-sdl2/MyUtilsImage.h"

#include <SDL2/SDL_image.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velk-sdl2/MyUtilsImageDecoders.h"
#include "velk-sdl2/MyUtilsImageHeader.h"
#include "velk-sdl2/SDLSurfaces.h"
#include "velk-sdl2/SDLTextures.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/logman.h"

namespace MyUtils {
namespace {

std::string mImageDir;

// Read from any loading thread; set at start-up or by tests.
std::atomic<long long> mMaxPixels{TImageLimits{}.MaxPixels};

constexpr const char* kFallbackExtensions[] = {".png", ".jpg", ".jpeg", ".webp", ".tiff", ".gif", ".exif", ".bmp"};

// Room beyond the pixels themselves that a decoder may ask for at once
// (palettes, tables, the alignment of a surface's rows).
constexpr long long kDecodeOverhead = 16LL * 1024 * 1024;

// What one load is held to: sides of 0 mean no limit of their own.
struct TLoadLimits {
    long long MaxWidth = 0;
    long long MaxHeight = 0;
    long long MaxPixels = 0;
};

TLoadLimits SurfaceLimits() { return {0, 0, mMaxPixels.load()}; }

// A texture cannot be larger than its renderer allows.
TLoadLimits TextureLimits(SDL_Renderer* renderer) {
    TLoadLimits limits = SurfaceLimits();
    SDL_RendererInfo info{};
    if (renderer && SDL_GetRendererInfo(renderer, &info) == 0) {
        limits.MaxWidth = info.max_texture_width;
        limits.MaxHeight = info.max_texture_height;
    }
    return limits;
}

bool OverLimit(long long w, long long h, const TLoadLimits& limits) {
    return (limits.MaxWidth > 0 && w > limits.MaxWidth) || (limits.MaxHeight > 0 && h > limits.MaxHeight) ||
           (w > 0 && h > limits.MaxPixels / w);
}

std::string LimitText(const TLoadLimits& limits) {
    char text[96];
    if (limits.MaxWidth > 0 || limits.MaxHeight > 0)
        std::snprintf(text, sizeof text, "limit %lld x %lld, %lld pixels", limits.MaxWidth, limits.MaxHeight,
                      limits.MaxPixels);
    else
        std::snprintf(text, sizeof text, "limit %lld pixels", limits.MaxPixels);
    return text;
}

// SDL's allocator is bounded while a decode runs on this thread: a decoder
// that asks for more than a picture within the limits can need gets null,
// fails, and the picture is refused. Other threads allocate unbounded. The
// bounding functions go in before main (before any thread), so every block
// is freed by the same functions that allocated it.
thread_local long long tDecodeCap = 0;  // bytes; 0 while no decode runs
SDL_malloc_func sMalloc;
SDL_calloc_func sCalloc;
SDL_realloc_func sRealloc;
SDL_free_func sFree;

bool OverCap(std::size_t bytes) { return tDecodeCap > 0 && bytes > static_cast<unsigned long long>(tDecodeCap); }
void* CappedMalloc(std::size_t bytes) { return OverCap(bytes) ? nullptr : sMalloc(bytes); }
void* CappedCalloc(std::size_t count, std::size_t size) {
    return size != 0 && count > SIZE_MAX / size ? nullptr : OverCap(count * size) ? nullptr : sCalloc(count, size);
}
void* CappedRealloc(void* block, std::size_t bytes) { return OverCap(bytes) ? nullptr : sRealloc(block, bytes); }
void CappedFree(void* block) { sFree(block); }

[[maybe_unused]] const bool sCapInstalled = [] {
    SDL_GetMemoryFunctions(&sMalloc, &sCalloc, &sRealloc, &sFree);
    return SDL_SetMemoryFunctions(CappedMalloc, CappedCalloc, CappedRealloc, CappedFree) == 0;
}();

class TDecodeCap {
public:
    explicit TDecodeCap(long long pixels) { tDecodeCap = pixels * 4 + kDecodeOverhead; }
    ~TDecodeCap() { tDecodeCap = 0; }
    TDecodeCap(const TDecodeCap&) = delete;
    TDecodeCap& operator=(const TDecodeCap&) = delete;
};

// The extension of the last path component, with its dot; "" when none.
std::string ExtensionOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool has = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return has ? path.substr(dot) : std::string();
}

// The files that failed and were logged; the mutex guards the set.
SDL_mutex* LoggedMutex() {
    static SDL_mutex* const mutex = SDL_CreateMutex();
    return mutex;
}
std::set<std::string>& LoggedFailures() {
    static std::set<std::string> logged;
    return logged;
}

// One line in the daily log per file that failed, however often it is asked
// for (a component that retries every frame must not flood the log).
void LogFailureOnce(const std::string& path, const std::string& reason) {
    {
        velk_sdl2::TMutexLock lock(LoggedMutex());
        if (!LoggedFailures().insert(path).second) return;
    }
    velk_sdl2::logman::WriteLog(velk_sdl2::LT_ERROR, 0, "Image %s did not load: %s", path.c_str(), reason.c_str());
}

// Why one file gave no picture; empty reason when it does not exist.
struct Failure {
    std::string reason;
};

// Decodes rw with the decoder of the format its header was read as.
// No SDL error call on the way in: SDL keeps a thread's error text in
// thread-local storage that a thread it did not start never frees, so a
// loader thread touches it only when a decode fails.
SDL_Surface* Decode(TImageFormat format, SDL_RWops* rw, long long maxPixels, Failure& failure) {
    SDL_Surface* surface = nullptr;
    switch (format) {
        case TImageFormat::PNG:
            return DecodePng(rw, maxPixels, failure.reason);
        case TImageFormat::JPEG:
            return DecodeJpeg(rw, maxPixels, failure.reason);
        case TImageFormat::GIF:
            return DecodeGif(rw, maxPixels, failure.reason);
        case TImageFormat::BMP:
            surface = IMG_LoadBMP_RW(rw);
            break;
        case TImageFormat::WEBP:
            return DecodeWebp(rw, maxPixels, failure.reason);
        case TImageFormat::None:
            break;
    }
    if (!surface) {
        const char* error = IMG_GetError();
        failure.reason = error && *error ? error : "the decoder gave no picture";
    }
    return surface;
}

// Decodes the picture at rw's position into a surface when its header was
// read as the decoder will read it and declares a picture within limits.
// Null with the reason when nothing came of it; rw stays open.
SDL_Surface* DecodeStream(SDL_RWops* rw, const TLoadLimits& limits, Failure& failure) {
    const TImageHeader header = ReadImageHeader(rw);
    const char* format = FormatName(header.Format);
    char text[256];
    if (header.Format == TImageFormat::None) {
        failure.reason = "refused, not a PNG, JPEG, GIF, BMP or WEBP picture";
    } else if (!header.Complete && !header.Why.empty()) {
        failure.reason = "refused, " + header.Why;
    } else if (!header.Complete) {
        std::snprintf(text, sizeof text, "refused, the %s header gives no size its decoder would use", format);
        failure.reason = text;
    } else if (OverLimit(header.Width, header.Height, limits)) {
        std::snprintf(text, sizeof text, "refused, the %s header declares %lld x %lld pixels (%s)", format,
                      header.Width, header.Height, LimitText(limits).c_str());
        failure.reason = text;
    }
    if (!failure.reason.empty()) return nullptr;
    SDL_Surface* surface = nullptr;
    {
        const TDecodeCap cap(limits.MaxPixels);
        surface = Decode(header.Format, rw, limits.MaxPixels, failure);
    }
    if (surface && OverLimit(surface->w, surface->h, limits)) {
        std::snprintf(text, sizeof text, "refused, %d x %d pixels (%s)", surface->w, surface->h,
                      LimitText(limits).c_str());
        failure.reason = text;
        SDL_FreeSurface(surface);
        return nullptr;
    }
    return surface;
}

// The file at path as a stream, or null with the reason (empty when it
// does not exist). Only a regular file is read: a FIFO or a device named as
// a picture would hold the reading thread until something writes to it, so
// the file is opened without waiting and looked at before a byte is read.
SDL_RWops* OpenRegularFile(const std::string& path, Failure& failure) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure.reason = errno == ENOENT || errno == ENOTDIR ? "" : std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        failure.reason = "refused, not a regular file";
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        failure.reason = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    SDL_RWops* rw = SDL_RWFromFP(file, SDL_TRUE);
    if (!rw) {
        failure.reason = SDL_GetError();
        std::fclose(file);
    }
    return rw;
}

// The same for the file at path; an empty reason when it does not exist.
SDL_Surface* DecodeGuarded(const std::string& path, const TLoadLimits& limits, Failure& failure) {
    SDL_RWops* rw = OpenRegularFile(path, failure);
    if (!rw) return nullptr;
    SDL_Surface* surface = DecodeStream(rw, limits, failure);
    SDL_RWclose(rw);
    return surface;
}

// Loads path with load; on failure tries the path's base with each fallback
// extension, skipping a file already tried in this request (a .jpg asked for
// is among them). The extension is searched in the last path component only,
// so a dotted folder name (./img, skins.v2/) never cuts the path short. Every
// file that exists and fails is logged once with its reason; a missing path
// with no stand-in is logged once as missing.
template <typename T>
T* LoadWithFallback(const std::string& path, const std::function<T*(const std::string&, Failure&)>& load) {
    const std::string base = path.substr(0, path.size() - ExtensionOf(path).size());
    bool anyExisted = false;
    std::set<std::string> tried;
    auto attempt = [&](const std::string& candidate) -> T* {
        if (!tried.insert(candidate).second) return nullptr;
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

TImageLimits ImageLimits() { return {mMaxPixels.load()}; }

void SetImageLimits(const TImageLimits& limits) { mMaxPixels = limits.MaxPixels; }

SDL_Texture* LoadTexture(SDL_Renderer* renderer, const std::string& path) {
    const TLoadLimits limits = TextureLimits(renderer);
    return LoadWithFallback<SDL_Texture>(path, [renderer, &limits](const std::string& p, Failure& failure) -> SDL_Texture* {
        SDL_Surface* surface = DecodeGuarded(p, limits, failure);
        if (!surface) return nullptr;
        SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
        SDL_FreeSurface(surface);
        if (!texture) failure.reason = std::string("no texture: ") + SDL_GetError();
        return texture;
    });
}

SDL_Surface* LoadSurface(const std::string& path) {
    const TLoadLimits limits = SurfaceLimits();
    return LoadWithFallback<SDL_Surface>(
        path, [&limits](const std::string& p, Failure& failure) { return DecodeGuarded(p, limits, failure); });
}

SDL_Surface* TOOL_DecodePicture(const void* bytes, std::size_t size, std::string& reason) {
    SDL_RWops* rw = SDL_RWFromConstMem(bytes, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (!rw) {
        reason = SDL_GetError();
        return nullptr;
    }
    Failure failure;
    SDL_Surface* surface = DecodeStream(rw, SurfaceLimits(), failure);
    SDL_RWclose(rw);
    reason = failure.reason;
    return surface;
}

void TOOL_ForgetLoggedFailures() {
    velk_sdl2::TMutexLock lock(LoggedMutex());
    LoggedFailures().clear();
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
