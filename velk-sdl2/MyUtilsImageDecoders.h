#pragma once
// The decoders of the picture formats read by their own libraries (libpng,
// libjpeg, giflib, libwebp), each held to that library's limits so that no
// file, however made, costs much more memory than the pixel budget allows or
// more than a moment's work: text and unknown PNG chunks are skipped unread
// and its rows and pixels must fit one and a half budgets, a JPEG's
// whole-picture buffers must fit the budget and its scans are counted, a
// GIF's broken image data ends the decode, and a WEBP's whole-picture
// buffers are measured from its features, and its code tables from its
// entropy image, before it is decoded.
//
// Any thread; each call reads only through the stream it is given. Each
// gives a new surface owned by the caller, or null with the reason: one
// starting "refused, " when a limit stopped it, else the library's own text.

#include <SDL2/SDL.h>

#include <string>

namespace MyUtils {

// More scans than this and a JPEG is refused: encoders write about ten (a
// progressive picture's usual script) and rarely more than twenty, while
// every scan of a progressive picture passes over all its coefficients, so
// hundreds of empty scans would keep the draw thread for seconds.
constexpr int kMaxJpegScans = 100;

// maxPixels: the picture budget; a picture within it loads whatever its
// sides, while libpng's rows beside the surface stay within one and a half
// budgets (four bytes a pixel) and a megabyte for libpng's own tables.
SDL_Surface* DecodePng(SDL_RWops* rw, long long maxPixels, std::string& reason);
// maxPixels: the picture budget; the library may hold one and a half times
// its bytes (four a pixel) less the surface decoded into.
SDL_Surface* DecodeJpeg(SDL_RWops* rw, long long maxPixels, std::string& reason);
// The first frame at its own size, 8 bits a pixel with its colour table and
// its transparent colour as the colour key.
SDL_Surface* DecodeGif(SDL_RWops* rw, long long maxPixels, std::string& reason);
// A still WEBP (an animated one is refused), read whole and decoded straight
// into the surface, 32 bits a pixel with alpha, else 24. The file, the
// surface, libwebp's whole-picture buffers and its code tables together stay
// within one and a half budgets, or the picture is refused before decoding.
SDL_Surface* DecodeWebp(SDL_RWops* rw, long long maxPixels, std::string& reason);

}  // namespace MyUtils
