#pragma once
// What make-skin generates: one row per file, grouped by edition. Each later
// layout adds the rows of the pictures, fonts and clips it loads, under the
// exact names and sizes it expects.

#include <cstdint>
#include <span>
#include <string>

namespace makeskin {

enum class Kind {
    BitmapFont,  // path without extension: <path>.fnt and <path>_0.png (RGBA page)
    DigitStrip,  // 11 cells 0-9 then 0, each w x h, transparent background
    Dot,         // thousands dot, w x h
    Comma,       // decimal comma, w x h
    Picture,     // a filled rounded box with its caption, in the format the extension names
    Clip,        // a test-pattern video w x h, seconds long: .mp4 (H.264) or .avi (MPEG-4); with frames,
                 // exactly that many at 50 a second; the caption is printed on it ("pocket": the
                 // roll's pocket position, picture / 10 - 1)
    FontFile,    // a copy of the DejaVu face's font file (FreeType reads a font by its content)
    Atlas,       // path without extension: <path>.xml and <path>.png (32-bit RGBA), frames of w x h
                 // untrimmed, trimmed to the drawing the caption names: "pillar", "orbit" or "pulse"
    NumberSet,   // one Picture per roulette number, the path's "#" replaced by 0 ... 36 and then "0_0" (00),
                 // captioned with the number on its roulette colour
    Disc,        // a PNG of w x h, transparent but for a centred ring from radius hole to radius (a
                 // full disc when hole is 0) with its caption in the middle
    Label,       // the caption alone on a transparent background (text laid over other pictures)
};

struct Asset {
    const char* edition;  // an edition of Editions() (all its folders), or one folder (its imageDir)
    const char* path;     // under the edition's image folder
    Kind kind;
    int w, h;             // pixels (a font: h is its pixel size)
    uint32_t colour;      // 0xRRGGBB
    const char* face;     // DejaVu face for fonts, strips and captions ("DejaVuSans-Bold")
    const char* caption;  // a picture's text; empty for none
    int seconds = 0;      // a clip's length
    int frames = 0;       // an atlas's frame count; a clip's exact picture count
    int radius = 0;       // a disc's outer radius
    int hole = 0;         // a disc's inner radius
};

struct Edition {
    const char* name;      // as the display's edition setting spells it
    const char* imageDir;  // the image folder below the skin root: the edition folder plus its skin folder
};

std::span<const Edition> Editions();
std::span<const Asset> Assets();

}  // namespace makeskin
