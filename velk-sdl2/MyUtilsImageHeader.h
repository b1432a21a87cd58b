#pragma once
// The size a picture file declares, read from its header without decoding
// it, so that a few bytes declaring a huge picture can be refused before a
// decoder allocates for it.
//
// Any thread; reads only through the stream it is given.

#include <SDL2/SDL_rwops.h>

#include <string>

namespace MyUtils {

struct TImageHeader {
    // "PNG", "JPEG", "GIF", ...; null when the format is not one read here
    // (the decoder then decides alone).
    const char* Format = nullptr;
    // The largest width and height declared anywhere in the file (a GIF's
    // screen and every frame, an icon's every image); 0 when none was read.
    long long Width = 0;
    long long Height = 0;
    // False when the header ended or broke before every declared size was
    // read; the sizes read so far still count.
    bool Complete = false;
};

// Reads the header at the stream's current position and puts the position
// back. extension (".tga", any case) names the formats that have no magic
// bytes of their own.
TImageHeader ReadImageHeader(SDL_RWops* rw, const std::string& extension);

}  // namespace MyUtils
