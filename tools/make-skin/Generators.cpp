#include "Generators.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "GifWriter.h"

extern char** environ;

namespace makeskin {

namespace {

constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";

std::string gCurrencySign = "\xE2\x82\xAC";  // the euro sign until SetCurrency says otherwise

// The caption as drawn: "{currency}" is the currency sign.
std::string CaptionText(const char* caption) {
    return std::string(caption) == "{currency}" ? gCurrencySign : std::string(caption);
}

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;
struct FontDeleter {
    void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};
using Font = std::unique_ptr<TTF_Font, FontDeleter>;

Surface NewSurface(int w, int h) {
    Surface s(SDL_CreateRGBSurfaceWithFormat(0, std::max(w, 1), std::max(h, 1), 32, SDL_PIXELFORMAT_RGBA32));
    if (!s) throw std::runtime_error(std::string("cannot make a surface: ") + SDL_GetError());
    SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, 0, 0, 0, 0));
    return s;
}

// A font file's bytes, read once: FreeType then reads each glyph from
// memory instead of seeking in the file, and a face opened at many sizes is
// read from disk once. Empty when the file cannot be read.
const std::string& FontBytes(const std::string& path) {
    static std::map<std::string, std::string> files;
    const auto [at, added] = files.try_emplace(path);
    if (added) {
        std::ifstream in(path, std::ios::binary);
        at->second.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return at->second;
}

Font OpenFont(const std::string& face, int pixels) {
    const std::string path = kFontFolder + face + ".ttf";
    const std::string& bytes = FontBytes(path);
    SDL_RWops* rw = bytes.empty() ? nullptr : SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    Font font(rw ? TTF_OpenFontRW(rw, 1, std::max(pixels, 1)) : nullptr);
    if (!font) throw std::runtime_error("cannot open font " + path + ": " + TTF_GetError());
    return font;
}

SDL_Color Colour(uint32_t rgb, Uint8 alpha = 255) {
    return {static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8), static_cast<Uint8>(rgb), alpha};
}

std::string Extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// A roll clip: a pocket every ten pictures, the single-zero wheel's 37 in
// their order clockwise from the zero.
constexpr int kRollStep = 10;
constexpr int kRollPockets = 37;
constexpr int kPocketOrder[kRollPockets] = {0,  32, 15, 19, 4,  21, 2, 25, 17, 34, 6,  27, 13, 36, 11, 30, 8,  23, 10,
                                            5,  24, 16, 33, 1,  20, 14, 31, 9,  22, 18, 29, 7,  28, 12, 35, 3,  26};

// An ffmpeg run not yet waited for.
struct Conversion {
    pid_t pid;
    std::string output;
};
std::deque<Conversion> gRunning;
unsigned gParallel = 1;

// Waits for the oldest run; throws when it failed.
void WaitOldest() {
    const Conversion c = std::move(gRunning.front());
    gRunning.pop_front();
    int status = 0;
    pid_t got = 0;
    while ((got = waitpid(c.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0) throw std::runtime_error("lost the ffmpeg process making " + c.output);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ffmpeg failed making " + c.output);
}

// Runs ffmpeg with args (no shell). Throws when it fails; with several
// conversions at once, possibly only later, from another call or
// FinishConversions.
void RunFfmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start ffmpeg (is the ffmpeg package installed?)");
    gRunning.push_back({pid, args.back()});
    if (gRunning.size() >= gParallel) WaitOldest();
}

// Clips waiting for their ffmpeg run: while runs go side by side, one
// process makes several (its start costs about as much as a small clip),
// each encoded as it would be alone.
constexpr std::size_t kClipBatch = 8;
struct PendingClip {
    std::string source;               // lavfi input
    std::vector<std::string> output;  // output options, the file last
};
std::vector<PendingClip> gClipBatch;

void MakeClipBatch() {
    if (gClipBatch.empty()) return;
    std::vector<PendingClip> batch;
    batch.swap(gClipBatch);
    std::vector<std::string> args;
    for (const PendingClip& clip : batch) args.insert(args.end(), {"-f", "lavfi", "-i", clip.source});
    for (std::size_t n = 0; n < batch.size(); ++n) {
        args.insert(args.end(), {"-map", std::to_string(n)});
        args.insert(args.end(), batch[n].output.begin(), batch[n].output.end());
    }
    RunFfmpeg(args);
}

void MakeClip(std::string source, std::vector<std::string> output) {
    gClipBatch.push_back({std::move(source), std::move(output)});
    if (gClipBatch.size() >= (gParallel > 1 ? kClipBatch : 1)) MakeClipBatch();
}

// Saves a picture in the format its extension names.
void Save(SDL_Surface* s, const std::string& path) {
    const std::string ext = Extension(path);
    int rc = 0;
    if (ext == ".png") {
        // libpng's quick setting: larger files, the same pixels, made in a
        // fraction of the default compression's time.
        Surface rgba(SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0));
        if (!rgba) throw std::runtime_error("cannot write " + path + ": " + SDL_GetError());
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(rgba->w);
        image.height = static_cast<png_uint_32>(rgba->h);
        image.format = PNG_FORMAT_RGBA;
        image.flags = PNG_IMAGE_FLAG_FAST;
        if (!png_image_write_to_file(&image, path.c_str(), 0, rgba->pixels, rgba->pitch, nullptr))
            throw std::runtime_error("cannot write " + path + ": " + image.message);
    } else if (ext == ".jpg" || ext == ".jpeg") {
        rc = IMG_SaveJPG(s, path.c_str(), 90);
    } else if (ext == ".bmp") {
        rc = SDL_SaveBMP(s, path.c_str());
    } else if (ext == ".gif") {
        WriteGif(s, path);
    } else {
        throw std::runtime_error("no writer for " + path);
    }
    if (rc != 0) throw std::runtime_error("cannot write " + path + ": " + SDL_GetError());
}

void FillCircle(SDL_Surface* s, int cx, int cy, int r, SDL_Color c) {
    const Uint32 pixel = SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a);
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if (x >= 0 && y >= 0 && x < s->w && y < s->h && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                static_cast<Uint32*>(s->pixels)[y * (s->pitch / 4) + x] = pixel;
}

// Blits src onto dst at (x, y), alpha copied as it is.
void Put(SDL_Surface* src, SDL_Surface* dst, int x, int y) {
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
    SDL_Rect at{x, y, src->w, src->h};
    SDL_BlitSurface(src, nullptr, dst, &at);
}

// Text rendered centred in the box (x, y, w, h) of dst, blended over it.
void PutCentred(SDL_Surface* dst, TTF_Font* font, const char* utf8, SDL_Color c, SDL_Rect box) {
    if (!*utf8) return;
    Surface text(TTF_RenderUTF8_Blended(font, utf8, c));
    if (!text) return;
    SDL_SetSurfaceBlendMode(text.get(), SDL_BLENDMODE_BLEND);
    SDL_Rect at{box.x + (box.w - text->w) / 2, box.y + (box.h - text->h) / 2, text->w, text->h};
    SDL_BlitSurface(text.get(), nullptr, dst, &at);
}

// The characters a bitmap font carries: ASCII, Latin-1, Latin Extended-A and
// the euro sign; very large fonts only ASCII and the euro sign, so their
// page stays a size every renderer takes as one texture.
std::vector<Uint32> FontCharacters(int pixels) {
    std::vector<Uint32> chars;
    for (Uint32 c = 32; c <= 126; ++c) chars.push_back(c);
    if (pixels < 150)
        for (Uint32 c = 160; c <= 383; ++c) chars.push_back(c);
    chars.push_back(0x20AC);
    return chars;
}

void BitmapFont(const Asset& a, const std::string& base) {
    Font font = OpenFont(a.face, a.h);
    const SDL_Color colour = Colour(a.colour);
    struct Placed {
        Uint32 id;
        Surface glyph;
        int x, y, advance;
    };
    std::vector<Placed> glyphs;
    constexpr int kPageWidth = 1024, kGap = 2;
    int x = 0, y = 0;
    const int rowHeight = TTF_FontHeight(font.get());
    for (Uint32 c : FontCharacters(a.h)) {
        if (!TTF_GlyphIsProvided32(font.get(), c)) continue;
        int minx, maxx, miny, maxy, advance;
        if (TTF_GlyphMetrics32(font.get(), c, &minx, &maxx, &miny, &maxy, &advance) != 0) continue;
        Surface glyph(c == ' ' ? nullptr : TTF_RenderGlyph32_Blended(font.get(), c, colour));
        const int w = glyph ? glyph->w : 0;
        if (x + w > kPageWidth) x = 0, y += rowHeight + kGap;
        glyphs.push_back({c, std::move(glyph), x, y, advance});
        x += w + kGap;
    }
    Surface page = NewSurface(kPageWidth, y + rowHeight);
    std::string xml = "<?xml version=\"1.0\"?>\n<font>\n  <info face=\"" + std::string(a.face) + "\" size=\"" +
                      std::to_string(a.h) + "\" padding=\"0,0,0,0\"/>\n  <common lineHeight=\"" +
                      std::to_string(rowHeight) + "\" base=\"" + std::to_string(TTF_FontAscent(font.get())) +
                      "\"/>\n  <pages><page id=\"0\" file=\"" + std::filesystem::path(base).filename().string() +
                      "_0.png\"/></pages>\n  <chars count=\"" + std::to_string(glyphs.size()) + "\">\n";
    for (const Placed& g : glyphs) {
        const int w = g.glyph ? g.glyph->w : 0, h = g.glyph ? g.glyph->h : 0;
        if (g.glyph) Put(g.glyph.get(), page.get(), g.x, g.y);
        xml += "    <char id=\"" + std::to_string(g.id) + "\" x=\"" + std::to_string(g.x) + "\" y=\"" +
               std::to_string(g.y) + "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
               "\" xoffset=\"0\" yoffset=\"0\" xadvance=\"" + std::to_string(g.advance) + "\"/>\n";
    }
    xml += "  </chars>\n  <kernings>\n";
    for (Uint32 first = 32; first <= 126; ++first)
        for (Uint32 second = 32; second <= 126; ++second) {
            const int amount = TTF_GetFontKerningSizeGlyphs32(font.get(), first, second);
            if (amount != 0)
                xml += "    <kerning first=\"" + std::to_string(first) + "\" second=\"" + std::to_string(second) +
                       "\" amount=\"" + std::to_string(amount) + "\"/>\n";
        }
    xml += "  </kernings>\n</font>\n";
    Save(page.get(), base + "_0.png");
    std::ofstream out(base + ".fnt", std::ios::binary);
    out << xml;
    if (!out) throw std::runtime_error("cannot write " + base + ".fnt");
}

// The digits' font: nine tenths of the cell high, smaller until a digit
// fits nine tenths of its width (neighbours and separators stay apart).
Font DigitFont(const Asset& a, int cellWidth, int cell) {
    const char* face = *a.face ? a.face : "DejaVuSans-Bold";
    for (int px = std::max(8, cell * 9 / 10);; px = std::max(8, px - 1)) {
        Font font = OpenFont(face, px);
        int w = 0, h = 0;
        TTF_SizeUTF8(font.get(), "0", &w, &h);
        if (w <= cellWidth * 9 / 10 || px == 8) return font;
    }
}

// The row of a strip cell the digits stand on (DigitStrip centres the line).
int DigitBaseline(TTF_Font* font, int cell) { return (cell - TTF_FontHeight(font)) / 2 + TTF_FontAscent(font); }

void DigitStrip(const Asset& a, const std::string& path) {
    Font font = DigitFont(a, a.w, a.h);
    Surface strip = NewSurface(a.w, 11 * a.h);
    for (int cell = 0; cell < 11; ++cell) {
        const char digit[2] = {static_cast<char>('0' + cell % 10), 0};
        PutCentred(strip.get(), font.get(), digit, Colour(a.colour), {0, cell * a.h, a.w, a.h});
    }
    Save(strip.get(), path);
}

// The digit font's own "." or ",", standing on the digits' baseline: the
// value display puts the picture's bottom a third of its height below the
// digit cell, so the baseline lies that far up from it.
void Separator(const Asset& a, const std::string& path, bool comma) {
    if (a.cell <= 0 || a.cellWidth <= 0) throw std::runtime_error("a separator needs the size of its digit cells");
    Surface s = NewSurface(a.w, a.h);
    Font font = DigitFont(a, a.cellWidth, a.cell);
    const int top = static_cast<int>(a.cell + a.h / 3.0) - a.h;  // in the digit cell's rows
    const int baseline = DigitBaseline(font.get(), a.cell) - top;
    Surface mark(TTF_RenderUTF8_Blended(font.get(), comma ? "," : ".", Colour(a.colour)));
    if (!mark) throw std::runtime_error(std::string("cannot draw a separator: ") + TTF_GetError());
    SDL_SetSurfaceBlendMode(mark.get(), SDL_BLENDMODE_BLEND);
    SDL_Rect at{(a.w - mark->w) / 2, baseline - TTF_FontAscent(font.get()), mark->w, mark->h};
    SDL_BlitSurface(mark.get(), nullptr, s.get(), &at);
    Save(s.get(), path);
}

// The caption centred on s, at the largest size up to maxPx whose text fits
// nine tenths of the width.
void PutCaption(SDL_Surface* s, const Asset& a, int maxPx) {
    const std::string caption = CaptionText(a.caption);
    if (caption.empty()) return;
    for (int px = std::max(8, maxPx);; px = std::max(8, px * 9 / 10)) {
        Font font = OpenFont(a.face, px);
        int w = 0, h = 0;
        TTF_SizeUTF8(font.get(), caption.c_str(), &w, &h);
        if (w <= a.w * 9 / 10 || px == 8) {
            PutCentred(s, font.get(), caption.c_str(), Colour(a.colour), {0, 0, a.w, a.h});
            return;
        }
    }
}

// A box with corners rounded by radius r: a cross of two rectangles and four
// corner circles.
void FillRoundedBox(SDL_Surface* s, const Box& box, int r, SDL_Color c) {
    const Uint32 fill = SDL_MapRGBA(s->format, c.r, c.g, c.b, 255);
    SDL_Rect wide{box.x, box.y + r, box.w, box.h - 2 * r}, tall{box.x + r, box.y, box.w - 2 * r, box.h};
    SDL_FillRect(s, &wide, fill);
    SDL_FillRect(s, &tall, fill);
    if (r > 0)
        for (int cx : {box.x + r, box.x + box.w - r - 1})
            for (int cy : {box.y + r, box.y + box.h - r - 1}) FillCircle(s, cx, cy, r, c);
}

void Picture(const Asset& a, const std::string& path) {
    Surface s = NewSurface(a.w, a.h);
    const SDL_Color c = Colour(a.colour);
    // The box a third as bright as the caption; a caption of a dark colour
    // would be unreadable on it, so that colour fills the box under a white caption.
    // A ringed box is a number's button: its own colour, under the white digits a bar draws.
    const bool dark = *a.caption && std::max({c.r, c.g, c.b}) < 0x80;
    const SDL_Color ground = dark || a.ring > 0 ? c : SDL_Color{Uint8(c.r / 3), Uint8(c.g / 3), Uint8(c.b / 3), 255};
    // Rounded corners need a clear background: a format without one (JPEG,
    // BMP) gets a square box, or its corners would show black.
    const std::string ext = Extension(path);
    const int r = ext == ".png" || ext == ".gif" ? std::min(a.w, a.h) / 8 : 0;
    constexpr SDL_Color kLightPanel{0xE4, 0xE8, 0xF0, 255};
    if (a.ring > 0) {
        FillRoundedBox(s.get(), {0, 0, a.w, a.h}, r, kLightPanel);
        const int in = std::min(a.ring, std::min(a.w, a.h) / 4);
        FillRoundedBox(s.get(), {in, in, a.w - 2 * in, a.h - 2 * in}, std::max(0, r - in), ground);
    } else {
        FillRoundedBox(s.get(), {0, 0, a.w, a.h}, r, ground);
    }
    // On the ground, not clear: the panels' own corners are rounded in any format.
    for (const Box& panel : a.light) FillRoundedBox(s.get(), panel, std::min(panel.w, panel.h) / 12, kLightPanel);
    Asset captioned = a;
    if (dark) captioned.colour = 0xFFFFFF;
    PutCaption(s.get(), captioned, a.h / 2);
    Save(s.get(), path);
}

void Label(const Asset& a, const std::string& path) {
    Surface s = NewSurface(a.w, a.h);
    // The currency sign stands beside digits as large as they are.
    PutCaption(s.get(), a, std::string(a.caption) == "{currency}" ? a.h * 3 / 5 : a.h / 5);
    Save(s.get(), path);
}

// The words of text in n lines, each line as short as the longest allows.
std::vector<std::string> InLines(const std::string& text, std::size_t n, TTF_Font* font) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() < n || n == 0) return {};
    const auto width = [&](const std::string& line) {
        int w = 0, h = 0;
        TTF_SizeUTF8(font, line.c_str(), &w, &h);
        return w;
    };
    // Every way to break the words into n lines (a caption has a few words).
    std::vector<std::string> best;
    int bestWidth = 0;
    std::vector<std::size_t> cut(n + 1, 0);
    cut[n] = words.size();
    const auto tryFrom = [&](auto&& self, std::size_t line) -> void {
        if (line == n) {
            std::vector<std::string> lines;
            int widest = 0;
            for (std::size_t l = 0; l < n; ++l) {
                std::string joined;
                for (std::size_t w = cut[l]; w < cut[l + 1]; ++w) joined += (w > cut[l] ? " " : "") + words[w];
                widest = std::max(widest, width(joined));
                lines.push_back(joined);
            }
            if (best.empty() || widest < bestWidth) best = lines, bestWidth = widest;
            return;
        }
        for (std::size_t c = cut[line - 1] + 1; c + (n - line) <= words.size(); ++c) {
            cut[line] = c;
            self(self, line + 1);
        }
    };
    if (n == 1) return {text};
    tryFrom(tryFrom, 1);
    return best;
}

// A disc's caption in white, in up to three lines of whole words at the
// largest size up to a quarter of the radius that keeps it within a square
// of six fifths of the radius: a number laid over the disc's middle hides it.
void PutDiscCaption(SDL_Surface* s, const Asset& a) {
    const int box = a.radius * 6 / 5;
    std::vector<std::string> lines;
    int size = 0;
    for (std::size_t n = 1; n <= 3; ++n)
        for (int px = std::max(8, a.radius / 4); px > size; px = px * 9 / 10) {
            Font font = OpenFont(a.face, px);
            const std::vector<std::string> split = InLines(a.caption, n, font.get());
            if (split.empty()) break;
            int widest = 0;
            for (const std::string& line : split) {
                int w = 0, h = 0;
                TTF_SizeUTF8(font.get(), line.c_str(), &w, &h);
                widest = std::max(widest, w);
            }
            if (widest <= box && static_cast<int>(n) * TTF_FontLineSkip(font.get()) <= box) {
                lines = split, size = px;
                break;
            }
            if (px <= 8) break;
        }
    if (lines.empty()) lines = {a.caption}, size = 8;
    Font font = OpenFont(a.face, size);
    const int skip = TTF_FontLineSkip(font.get());
    const int top = (a.h - static_cast<int>(lines.size()) * skip) / 2;
    for (std::size_t l = 0; l < lines.size(); ++l)
        PutCentred(s, font.get(), lines[l].c_str(), Colour(0xFFFFFF),
                   {0, top + static_cast<int>(l) * skip, a.w, skip});
}

void Disc(const Asset& a, const std::string& path) {
    Surface s = NewSurface(a.w, a.h);
    const int cx = a.w / 2, cy = a.h / 2;
    FillCircle(s.get(), cx, cy, a.radius, Colour(a.colour));
    if (a.hole > 0) FillCircle(s.get(), cx, cy, a.hole, {0, 0, 0, 0});
    if (*a.caption) PutDiscCaption(s.get(), a);
    Save(s.get(), path);
}

void Clip(const Asset& a, const std::string& path) {
    const std::string size = std::to_string(a.w) + "x" + std::to_string(a.h);
    // Pictures a second: exact picture counts spread over the seconds, or 50 a second.
    std::string rate = "25";
    if (a.frames > 0) rate = a.seconds > 0 ? std::to_string(a.frames) + "/" + std::to_string(a.seconds) : "50";
    char ground[16];
    std::snprintf(ground, sizeof ground, "0x%06X", static_cast<unsigned>(a.colour & 0xFFFFFF));
    std::string source = a.colour ? "color=c=" + std::string(ground) + ":size=" + size + ":rate=" + rate
                                  : "testsrc=size=" + size + ":rate=" + rate;
    const std::string caption = a.caption ? a.caption : "";
    const std::string y = a.cell > 0 ? std::to_string(a.cell) + "-th/2" : "(h-th)/2";
    const auto text = [&](const std::string& words, const std::string& when) {
        source += ",drawtext=fontfile=" + std::string(kFontFolder) + a.face + ".ttf:text='" + words +
                  "':fontsize=" + std::to_string(a.cell > 0 ? a.h / 3 : a.h / 2) +
                  ":fontcolor=white:borderw=3:x=(w-tw)/2:y=" + y + when;
    };
    if (caption == "pocket") {
        // Each pocket's number over the pictures around its own.
        for (int p = 0; p < kRollPockets; ++p) {
            const int at = (p + 1) * kRollStep;
            text(std::to_string(RollPocketNumber(at)), ":enable='between(n," + std::to_string(at - kRollStep / 2) +
                                                            "," + std::to_string(at + kRollStep / 2 - 1) + ")'");
        }
    } else if (!caption.empty()) {
        text(caption, "");  // printed large
    }
    std::vector<std::string> args;
    if (a.frames > 0)
        args.insert(args.end(), {"-frames:v", std::to_string(a.frames)});
    else
        args.insert(args.end(), {"-t", std::to_string(std::max(a.seconds, 1))});
    args.insert(args.end(), {"-an", "-fflags", "+bitexact", "-map_metadata", "-1"});
    if (Extension(path) == ".avi")
        args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "5", "-bf", "0", "-g", "25", "-flags:v", "+bitexact"});
    else
        // The quickest preset: plain test pictures need no better compression,
        // and a skin of many clips is made in a fraction of the time.
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-bf", "0", "-g",
                                 "25", "-threads", "1", "-flags:v", "+bitexact"});
    args.push_back(path);
    MakeClip(source, std::move(args));
}

// One trimmed frame: its pixels and where they sit in the untrimmed frame.
struct AtlasFrame {
    Surface pixels;
    int ox, oy;
};

// Frame i of n in the drawing a.caption names, trimmed to what it covers.
// "pillar" grows a bar upwards above the centre; "orbit" moves a dot once
// around the centre; "pulse" swells and shrinks a disc in the middle. The
// colour warms with i, so neighbouring frames differ.
AtlasFrame DrawAtlasFrame(const Asset& a, int i) {
    const int n = std::max(a.frames, 1);
    const double t = n > 1 ? static_cast<double>(i) / (n - 1) : 0.0;
    SDL_Color c = Colour(a.colour);
    c.r = static_cast<Uint8>(c.r + (255 - c.r) * t / 2);
    const int cx = a.w / 2, cy = a.h / 2;
    const std::string style = a.caption;
    if (style == "pillar") {
        // The frame reaches from the top down to the centre, so a pillar
        // turned about the bottom middle of its frame turns about the
        // wheel's centre; only its outer band is drawn, longer with i.
        constexpr int w = 16, kFoot = 165;
        const int length = 4 + static_cast<int>(150 * t);
        Surface s = NewSurface(w, cy);
        SDL_Rect bar{0, std::max(0, cy - kFoot - length), w, length};
        SDL_FillRect(s.get(), &bar, SDL_MapRGBA(s->format, c.r, c.g, c.b, 255));
        return {std::move(s), cx - w / 2, 0};
    }
    if (style == "border" || style == "screen") {
        // The whole frame: a band along the edges with lights on it, every
        // other light lit in turn; "screen" also covers the middle with a
        // dark ground for what is drawn over it.
        Surface s = NewSurface(a.w, a.h);
        const SDL_Color dim{Uint8(c.r / 3), Uint8(c.g / 3), Uint8(c.b / 3), 255};
        if (style == "screen") SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, c.r / 10, c.g / 10, c.b / 12, 255));
        // A frame may end above the bottom and begin right of the left edge:
        // the rows below and the columns left of it belong to neighbours.
        const int h = a.cell > 0 ? std::min(a.cell, a.h) : a.h;
        const int left = std::clamp(a.cellWidth, 0, a.w / 2), w = a.w - left;
        const int band = std::max(4, std::min(a.w, a.h) / 24);
        SDL_Rect edges[4] = {
            {left, 0, w, band}, {left, h - band, w, band}, {left, 0, band, h}, {a.w - band, 0, band, h}};
        for (const SDL_Rect& e : edges) SDL_FillRect(s.get(), &e, SDL_MapRGBA(s->format, dim.r, dim.g, dim.b, 255));
        const int step = band * 3, r = band / 2 - 1;
        // Every other light along each edge, the others in the next picture.
        const auto put = [&](int x, int y, int k) { FillCircle(s.get(), x, y, r, (k + i) % 2 ? c : dim); };
        for (int x = band / 2, k = 0; x < w - band / 2; x += step, ++k) {
            put(left + x, band / 2, k);
            put(a.w - 1 - x, h - 1 - band / 2, k);
        }
        for (int y = band / 2 + step, k = 1; y < h - band / 2 - step / 2; y += step, ++k) {
            put(left + band / 2, h - 1 - y, k);
            put(a.w - 1 - band / 2, y, k);
        }
        return {std::move(s), 0, 0};
    }
    if (style == "orbit") {
        const int r = a.cellWidth > 0 ? a.cellWidth : 14;
        const double angle = 2.0 * M_PI * i / n;
        // A circle as large as the frame allows, or the ellipse a row says
        // (clear of what is laid over or under the frame).
        const int radius = std::min(a.w, a.h) / 2 - r - 4;
        const int across = a.cell > 0 ? a.radius : radius, down = a.cell > 0 ? a.hole : radius;
        const int middle = a.cell > 0 ? a.cell : cy;
        Surface s = NewSurface(2 * r + 1, 2 * r + 1);
        FillCircle(s.get(), r, r, r, c);
        return {std::move(s), cx + static_cast<int>(across * std::sin(angle)) - r,
                middle - static_cast<int>(down * std::cos(angle)) - r};
    }
    const int most = std::min({a.w, a.h, 320}) / 2 - 2;
    const int r = std::max(2, static_cast<int>(most * (0.35 + 0.65 * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / n)))));
    Surface s = NewSurface(2 * r + 1, 2 * r + 1);
    FillCircle(s.get(), r, r, r, c);
    return {std::move(s), cx - r, cy - r};
}

// <base>.xml and <base>.png: frames packed in rows of up to 2048 pixels.
// Frames of the whole size ("border", "screen") take turns with two
// pictures, which keeps the atlas a size a renderer loads at once.
void Atlas(const Asset& a, const std::string& base) {
    if (a.frames < 1) throw std::runtime_error("an atlas needs frames");
    const std::string style = a.caption;
    const int pictures = style == "border" || style == "screen" ? std::min(a.frames, 2) : a.frames;
    std::vector<AtlasFrame> frames;
    std::vector<SDL_Rect> at;
    constexpr int kRowWidth = 2048, kGap = 1;
    int x = 0, y = 0, rowHeight = 0, width = 0;
    for (int i = 0; i < pictures; ++i) {
        frames.push_back(DrawAtlasFrame(a, i));
        const SDL_Surface* f = frames.back().pixels.get();
        if (x > 0 && x + f->w > kRowWidth) x = 0, y += rowHeight + kGap, rowHeight = 0;
        at.push_back({x, y, f->w, f->h});
        x += f->w + kGap;
        width = std::max(width, x);
        rowHeight = std::max(rowHeight, f->h);
    }
    Surface image = NewSurface(width, y + rowHeight);
    const std::string name = std::filesystem::path(base).filename().string();
    std::string xml = "<?xml version=\"1.0\"?>\n<TextureAtlas imagePath=\"" + name +
                      ".png\" backgroundColor=\"0,0,0,0\" blendMode=\"BLEND\">\n";
    for (size_t i = 0; i < frames.size(); ++i) Put(frames[i].pixels.get(), image.get(), at[i].x, at[i].y);
    for (size_t i = 0; i < static_cast<size_t>(a.frames); ++i) {
        const size_t p = i * frames.size() / static_cast<size_t>(a.frames);  // in turn, each for a while
        char line[256];
        std::snprintf(line, sizeof line,
                      "  <sprite n=\"%s%03zu\" x=\"%d\" y=\"%d\" w=\"%d\" h=\"%d\" oX=\"%d\" oY=\"%d\" oW=\"%d\" "
                      "oH=\"%d\"/>\n",
                      name.c_str(), i, at[p].x, at[p].y, at[p].w, at[p].h, frames[p].ox, frames[p].oy, a.w, a.h);
        xml += line;
    }
    xml += "</TextureAtlas>\n";
    Save(image.get(), base + ".png");
    std::ofstream out(base + ".xml", std::ios::binary);
    out << xml;
    if (!out) throw std::runtime_error("cannot write " + base + ".xml");
}

// The names of a number set's pictures, in the order the display indexes them (37 is 00).
std::vector<std::string> NumberSetNames() {
    std::vector<std::string> names;
    for (int n = 0; n <= 36; ++n) names.push_back(std::to_string(n));
    names.push_back("0_0");
    return names;
}

std::string WithNumber(const char* path, const std::string& number) {
    std::string out = path;
    const std::size_t at = out.find('#');
    if (at != std::string::npos) out.replace(at, 1, number);
    return out;
}

void NumberSet(const Asset& a, const std::string& root) {
    static const int kRed[] = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
    const std::vector<std::string> names = NumberSetNames();
    for (std::size_t n = 0; n < names.size(); ++n) {
        const bool red = std::find(std::begin(kRed), std::end(kRed), static_cast<int>(n)) != std::end(kRed);
        const std::string caption = n == 37 ? "00" : names[n];
        const std::string path = WithNumber(a.path, names[n]);
        Asset one = a;
        one.kind = Kind::Picture;
        one.colour = n == 0 || n == 37 ? 0x3CE060 : (red ? 0xFF4040 : 0xE0E0E8);
        one.caption = caption.c_str();
        one.path = path.c_str();
        Generate(one, root);
    }
}

}  // namespace

int RollPocketNumber(int picture) {
    const int p = (picture + kRollStep / 2) / kRollStep - 1;
    if (picture < 0 || p < 0 || p >= kRollPockets) return -1;
    return kPocketOrder[(p + kRollPockets - 2) % kRollPockets];
}

void SetParallelConversions(unsigned n) { gParallel = std::max(n, 1u); }

void FinishConversions() {
    std::string failed;
    try {
        MakeClipBatch();
    } catch (const std::exception& e) {
        failed = e.what();
    }
    while (!gRunning.empty()) {
        try {
            WaitOldest();
        } catch (const std::exception& e) {
            if (failed.empty()) failed = e.what();
        }
    }
    if (!failed.empty()) throw std::runtime_error(failed);
}

bool SetCurrency(const std::string& code) {
    // Signs of the common codes; any other code of letters is written out.
    static const std::pair<const char*, const char*> kSigns[] = {
        {"EUR", "\xE2\x82\xAC"}, {"USD", "$"}, {"GBP", "\xC2\xA3"}, {"JPY", "\xC2\xA5"}};
    if (code.empty() || code.size() > 3 ||
        !std::all_of(code.begin(), code.end(), [](unsigned char ch) { return std::isalpha(ch); }))
        return false;
    std::string upper = code;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
    gCurrencySign = upper;
    for (const auto& [name, sign] : kSigns)
        if (upper == name) gCurrencySign = sign;
    return true;
}

std::vector<std::string> FilesOf(const Asset& asset) {
    if (asset.kind == Kind::NumberSet) {
        std::vector<std::string> files;
        for (const std::string& name : NumberSetNames()) files.push_back(WithNumber(asset.path, name));
        return files;
    }
    if (asset.kind == Kind::BitmapFont) return {std::string(asset.path) + ".fnt", std::string(asset.path) + "_0.png"};
    if (asset.kind == Kind::Atlas) return {std::string(asset.path) + ".xml", std::string(asset.path) + ".png"};
    return {asset.path};
}

void Generate(const Asset& asset, const std::string& root) {
    const std::string path = root + "/" + asset.path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    switch (asset.kind) {
        case Kind::BitmapFont:
            BitmapFont(asset, path);
            break;
        case Kind::DigitStrip:
            DigitStrip(asset, path);
            break;
        case Kind::Dot:
            Separator(asset, path, false);
            break;
        case Kind::Comma:
            Separator(asset, path, true);
            break;
        case Kind::Picture:
            Picture(asset, path);
            break;
        case Kind::Label:
            Label(asset, path);
            break;
        case Kind::Clip:
            Clip(asset, path);
            break;
        case Kind::FontFile:
            std::filesystem::copy_file(kFontFolder + std::string(asset.face) + ".ttf", path,
                                       std::filesystem::copy_options::overwrite_existing);
            break;
        case Kind::Atlas:
            Atlas(asset, path);
            break;
        case Kind::NumberSet:
            NumberSet(asset, root);
            break;
        case Kind::Disc:
            Disc(asset, path);
            break;
    }
}

}  // namespace makeskin
