#pragma once
// The format and size of a picture file, read from its header the way its
// decoder will read them, so that a few bytes declaring a huge picture are
// refused before a decoder allocates for them, and so that the decoder is
// chosen by what the reader found (never by a guess of its own).
//
// Any thread; reads only through the stream it is given.

#include <SDL2/SDL_rwops.h>

#include <string>

namespace MyUtils {

// The formats a skin picture may have; every other file is refused.
enum class TImageFormat { None, PNG, JPEG, GIF, BMP, WEBP };

struct TImageHeader {
    TImageFormat Format = TImageFormat::None;
    // The size the decoder will allocate for (a GIF: its first frame); 0 when
    // none was read.
    long long Width = 0;
    long long Height = 0;
    // False when the header ended or broke before its size was read the way
    // the decoder reads it; such a file is not handed to a decoder.
    bool Complete = false;
    // Why an incomplete header gives no picture, when the header itself says
    // so ("the GIF has no picture"); empty otherwise.
    std::string Why;
};

// "PNG", "JPEG", ...; "unknown" for None.
const char* FormatName(TImageFormat format);

// Reads the header at the stream's current position and puts the position
// back. Stray bytes the decoders skip are skipped by searching a buffer, so
// the time spent grows with the file's size only, never per byte read.
TImageHeader ReadImageHeader(SDL_RWops* rw);

}  // namespace MyUtils
