#pragma once
// Images of the display: the image folder prefix, loading with a fallback
// over common extensions, the two process-wide image caches, and per-pixel
// access to SDL surfaces.
//
// Textures (LoadTexture, GetTexture, DestroyImages) belong to the thread that
// owns the renderer, the draw thread. LoadSurface may run on any thread. The
// caches have no lock: draw thread only.

#include <SDL2/SDL.h>

#include <cstddef>
#include <string>

namespace MyUtils {

// Prefix joined unchanged (no separator added) to the names the caches load.
const std::string& ImageDir();
void SetImageDir(const std::string& Dir);

// The largest picture any load decodes: more than MaxPixels in all is
// refused before decoding (the file's header must tell the size the decoder
// will use, else the file is refused), and no single allocation of a decode
// may exceed MaxPixels four-byte pixels and a little room for the format's
// own tables. A texture is also held to its renderer's largest texture size
// (none when the renderer reports 0); a surface only to the pixel budget.
struct TImageLimits {
    long long MaxPixels = 64LL * 1024 * 1024;
};
TImageLimits ImageLimits();
void SetImageLimits(const TImageLimits& limits);

// The largest picture made on the draw thread from what a skin file says (a
// bitmap font's text, a still of an atlas frame): a screen of 1920 x 1080
// and a little, which the software renderer makes in tens of milliseconds.
// Within the picture budget too, where that is smaller.
constexpr long long kMaxDrawnPixels = 2048LL * 1024;

// Loads path; when that fails, the same path with its extension (the part
// from the last '.' of its last component on) replaced by .png, .jpg, .jpeg,
// .webp, .tiff, .gif, .exif and .bmp in turn, each file tried at most once.
// Prints a message when another file than path loaded, or when none did.
// Only PNG, JPEG, GIF, BMP and WebP pictures load, each by its own decoder;
// any other file is refused. A file that exists and does not load (broken,
// another format, or over the limits) goes to the daily log once with its
// reason; so does a path for which no file exists at all. The caller owns the
// result; null when nothing loaded. Not cached.
SDL_Texture* LoadTexture(SDL_Renderer* renderer, const std::string& path);
SDL_Surface* LoadSurface(const std::string& path);

// For tools that try the decoders on many inputs (fuzzing): the picture held
// in bytes decoded as LoadSurface decodes a file (same formats, limits and
// reasons), without the fallback, the messages or the log. Null with the
// reason when it gives no picture; the caller owns the result.
SDL_Surface* TOOL_DecodePicture(const void* bytes, std::size_t size, std::string& reason);

// For tools that ask for many files that fail (fuzzing): forgets which files
// were logged, so that record does not grow with every new name.
void TOOL_ForgetLoggedFailures();

// ImageDir() + Name from the process-wide caches, loaded on first request;
// the caches own what they return. A failed load is not kept (tried again
// next time) and gives null.
SDL_Texture* GetTexture(SDL_Renderer* renderer, const std::string& Name);
SDL_Surface* GetSurface(const std::string& Name);
// Frees every cached surface, then every cached texture; pointers handed out
// by the caches are invalid afterwards.
void DestroyImages();

// A pixel of 1..4 bytes as it lies at pixelStart (3 bytes least significant
// first); 0 for another size.
Uint32 GetPixel(Uint8* pixelStart, Uint8 bytesPerPixel);
// Writes the pixel of that size from the value pixelValue points at (3 bytes:
// its three low bytes, the order GetPixel reads); another size writes nothing.
void SetPixel(Uint8* pixelStart, Uint8 bytesPerPixel, Uint8* pixelValue);
// Turns every pixel of surf gray in place, keeping alpha: the sRGB transfer
// function applied to the Rec. 709 luma of the stored values (so lighter than
// a luminance-preserving gray).
void SDL_ConvertToGrayscale(SDL_Surface* surf);

}  // namespace MyUtils
