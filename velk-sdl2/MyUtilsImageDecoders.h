#pragma once
// The decoders of the picture formats read by their own libraries (libpng,
// libjpeg, giflib), each held to that library's limits so that no file,
// however made, costs much more memory than the pixel budget allows or more
// than a moment's work: text and unknown PNG chunks are skipped unread, a
// JPEG's whole-picture buffers must fit the budget and its scans are
// counted, and a GIF's broken image data ends the decode.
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

SDL_Surface* DecodePng(SDL_RWops* rw, std::string& reason);
// maxPixels: the picture budget; the library may hold one and a half times
// its bytes (four a pixel) less the surface decoded into.
SDL_Surface* DecodeJpeg(SDL_RWops* rw, long long maxPixels, std::string& reason);
// The first frame at its own size, 8 bits a pixel with its colour table and
// its transparent colour as the colour key.
SDL_Surface* DecodeGif(SDL_RWops* rw, long long maxPixels, std::string& reason);

}  // namespace MyUtils
