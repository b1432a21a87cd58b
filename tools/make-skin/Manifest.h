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
    DigitStrip,  // 11 cells 0-9 then 0, each w x h, transparent background; the digits nine tenths
                 // of the cell high at most, narrower where the cell is narrow
    Dot,         // thousands dot, w x h, on the baseline of the digits of a strip with cells of
                 // cellWidth x cell
    Comma,       // decimal comma, the same (the value display hangs both a third of their height
                 // below the digit cells, a dot as high as its comma like it, and lets the middle
                 // two fifths of their width stand between the digits: the mark fits in there)
    Picture,     // a filled box with its caption, in the format the extension names: rounded where
                 // the format keeps a clear background (PNG, GIF); a dark colour fills the box
                 // under a white caption
    Clip,        // a video w x h, seconds long: .mp4 (H.264) or .avi (MPEG-4); with frames, exactly
                 // that many, over the seconds or else at 50 a second. Without a colour a test
                 // pattern; with one a plain ground of that colour. The caption is printed on it ("pocket": the number of the
                 // pocket the roll shows, RollPocketNumber): half the height high in the middle, or, with cell,
                 // a third of it high centred on row cell (inside what a layout crops it to)
    FontFile,    // a copy of the DejaVu face's font file (FreeType reads a font by its content)
    Atlas,       // path without extension: <path>.xml and <path>.png (32-bit RGBA), frames of w x h
                 // untrimmed, trimmed to the drawing the caption names: "pillar", "orbit" (with
                 // cell, round an ellipse centred on row cell, radius across and hole down, a
                 // dot of radius cellWidth),
                 // "pulse", "border" (a frame along the edges, the middle clear; with cell, its
                 // bottom edge on row cell, with cellWidth its left edge on that column) or "screen" (the whole frame covered: a few pictures
                 // the frames take turns with)
    NumberSet,   // one Picture per roulette number, the path's "#" replaced by 0 ... 36 and then "0_0" (00),
                 // captioned with the number on its roulette colour
    Disc,        // a PNG of w x h, transparent but for a centred ring from radius hole to radius (a
                 // full disc when hole is 0) with its caption in the middle, in white, within a
                 // square of six fifths of the radius
    Label,       // the caption alone on a transparent background (text laid over other pictures);
                 // "{currency}" is the sign of make-skin's --currency, as large as digits
};

// A rectangle of a picture, in its pixels.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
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
    int radius = 0;       // a disc's outer radius; an orbit's radius across
    int hole = 0;         // a disc's inner radius; an orbit's radius down
    int cell = 0;         // a separator's digit cell height; the row a clip's caption, an orbit is
                          // centred on; the row a border ends on
    int cellWidth = 0;    // a separator's digit cell width; an orbit's dot radius; the column a
                          // border begins on
    std::span<const Box> light{};  // a picture's light panels: its ground under the captions of a
                                   // dark colour that a layout lays over it
    int ring = 0;  // a picture's light ring round its box, that many pixels wide: boxes laid side by
                   // side stay apart, whatever their colour and the ground's
};

struct Edition {
    const char* name;      // as the display's edition setting spells it
    const char* imageDir;  // the image folder below the skin root: the edition folder plus its skin folder
};

std::span<const Edition> Editions();
std::span<const Asset> Assets();

}  // namespace makeskin
