// The skin picture loader on any file: MyUtils::LoadSurface reads the
// header, hands the file to the decoder of its format (PNG, JPEG, GIF, BMP,
// WEBP) and holds the decode to the picture budget. Every input loads or is
// refused; what loads is within the budget and whole.

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/fuzz/FuzzSupport.h"
#include "velk-sdl2/MyUtilsImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = velk_fuzz::QuietLog();
    static velk_fuzz::TInputFile file("picture");
    (void)quiet;
    file.Fill(data, size);
    SDL_Surface* surface = MyUtils::LoadSurface(file.Path());
    if (!surface) return 0;
    // Within the budget in pixels and in bytes: at most four a pixel.
    const long long budget = MyUtils::ImageLimits().MaxPixels;
    if (surface->w <= 0 || surface->h <= 0 || static_cast<long long>(surface->w) * surface->h > budget ||
        surface->format->BytesPerPixel > 4 || static_cast<long long>(surface->pitch) * surface->h > budget * 4)
        std::abort();
    // The first and the last row are there: a short pixel buffer shows.
    const auto* pixels = static_cast<const Uint8*>(surface->pixels);
    const std::size_t row = static_cast<std::size_t>(surface->w) * surface->format->BytesPerPixel;
    volatile unsigned sum = 0;
    for (std::size_t y : {std::size_t{0}, static_cast<std::size_t>(surface->h - 1)})
        for (std::size_t x = 0; x < row; ++x) sum = sum + pixels[y * surface->pitch + x];
    SDL_FreeSurface(surface);
    return 0;
}
