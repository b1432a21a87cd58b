#pragma once
// make-skin's GIF writer: one GIF89a frame of a whole picture, written in
// the process (starting a converter per small picture costs far more than
// the picture). The same picture always gives the same bytes.

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace makeskin {

// The GIF file of picture (any surface format): a global table of the
// picture's own colours, or of up to 255 chosen by median cut when it has
// more (each pixel takes the nearest, no dithering), plus one transparent
// entry that every pixel less than half opaque takes.
std::vector<uint8_t> EncodeGif(SDL_Surface* picture);

// EncodeGif written to path; throws std::runtime_error when it cannot.
void WriteGif(SDL_Surface* picture, const std::string& path);

}  // namespace makeskin
