#include "GifWriter.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "velk-sdl2/MyUtilsImage.h"

namespace {

using Surface = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

struct Rgba {
    Uint8 r, g, b, a;
};

// A picture drawn by its case, and how far a pixel read back may lie from it
// in any channel (0: exactly its colour).
struct GifCase {
    const char* name;
    int w, h;
    std::function<Rgba(int x, int y)> pixel;
    int tolerance;
};

Uint32 Hash(int x, int y) {
    Uint32 v = static_cast<Uint32>(x) * 73856093u ^ static_cast<Uint32>(y) * 19349663u;
    v ^= v >> 13;
    return v * 0x5bd1e995u;
}

const GifCase kCases[] = {
    // Few colours: every pixel comes back as it was.
    {"FewColours", 37, 23,
     [](int x, int y) {
         static const Rgba kColours[] = {{255, 64, 64, 255}, {224, 224, 232, 255}, {60, 224, 96, 255}, {0, 0, 0, 255}};
         return kColours[(x / 3 + y / 2) % 4];
     },
     0},
    // Clear and nearly clear pixels come back transparent, half opaque ones
    // and more as their colour; the corners of a drawn box are clear.
    {"ClearPixels", 40, 30,
     [](int x, int y) -> Rgba {
         if (x < 5 || y < 4) return {0, 0, 0, 0};
         if (x < 10) return {250, 200, 10, 100};
         if (x < 15) return {250, 200, 10, 128};
         return {static_cast<Uint8>(x / 5 * 40), 40, static_cast<Uint8>(y / 6 * 50), 255};
     },
     0},
    // Every colour the picture has is a palette entry: 255 and a clear one.
    {"AFullPalette", 16, 16,
     [](int x, int y) -> Rgba {
         const int n = y * 16 + x;
         if (n == 255) return {0, 0, 0, 0};
         return {static_cast<Uint8>(n), static_cast<Uint8>(255 - n), static_cast<Uint8>(n * 7), 255};
     },
     0},
    // 7680 colours: each pixel takes a near palette colour (at most 15 off
    // in a channel as cut today).
    {"ManyColours", 96, 80,
     [](int x, int y) -> Rgba {
         return {static_cast<Uint8>(x * 255 / 95), static_cast<Uint8>(y * 255 / 79),
                 static_cast<Uint8>((x + y) * 255 / 174), 255};
     },
     20},
    // Noise of 16 colours over a large picture: the code table fills and
    // starts over many times.
    {"CodeTableStartsOver", 300, 200,
     [](int x, int y) -> Rgba {
         const Uint32 v = Hash(x, y) >> 28;
         return {static_cast<Uint8>(v * 16), static_cast<Uint8>(255 - v * 16), static_cast<Uint8>(v * 5), 255};
     },
     0},
    {"OnePixel", 1, 1, [](int, int) { return Rgba{10, 20, 30, 255}; }, 0},
    {"OneClearPixel", 1, 1, [](int, int) { return Rgba{10, 20, 30, 0}; }, 0},
    {"WideRow", 613, 1, [](int x, int) { return Rgba{static_cast<Uint8>(x % 3 * 100), 0, 0, 255}; }, 0},
    {"TallColumn", 1, 511,
     [](int, int y) { return y % 5 ? Rgba{0, 0, 200, 255} : Rgba{0, 0, 0, 0}; }, 0},
};

void PrintTo(const GifCase& c, std::ostream* out) { *out << c.name; }

class GifWriterTest : public ::testing::TestWithParam<GifCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/make-skin-gif-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(mDir); }

    std::string mDir;
};

Surface Draw(const GifCase& c) {
    Surface s(SDL_CreateRGBSurfaceWithFormat(0, c.w, c.h, 32, SDL_PIXELFORMAT_RGBA32), SDL_FreeSurface);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const Rgba p = c.pixel(x, y);
            Uint8* at = static_cast<Uint8*>(s->pixels) + y * s->pitch + 4 * x;
            at[0] = p.r, at[1] = p.g, at[2] = p.b, at[3] = p.a;
        }
    return s;
}

// Every pixel of loaded against the case: clear where the picture was less
// than half opaque, otherwise opaque and within the case's tolerance.
void ExpectPixelsOf(const GifCase& c, SDL_Surface* loaded) {
    ASSERT_NE(loaded, nullptr) << IMG_GetError();
    ASSERT_EQ(loaded->w, c.w);
    ASSERT_EQ(loaded->h, c.h);
    Surface rgba(SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0), SDL_FreeSurface);
    ASSERT_NE(rgba, nullptr);
    int wrong = 0, farthest = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const Rgba want = c.pixel(x, y);
            const Uint8* got = static_cast<const Uint8*>(rgba->pixels) + y * rgba->pitch + 4 * x;
            if (want.a < 128) {
                wrong += got[3] != 0;
                continue;
            }
            const int far = std::max({std::abs(got[0] - want.r), std::abs(got[1] - want.g), std::abs(got[2] - want.b)});
            farthest = std::max(farthest, far);
            wrong += got[3] != 255 || far > c.tolerance;
        }
    EXPECT_EQ(wrong, 0) << "farthest channel " << farthest;
}

// Written, then read by SDL_image and by the display's own loader (which
// checks the header's sizes first), the picture comes back; the same picture
// gives the same bytes.
TEST_P(GifWriterTest, ReadsBackAsDrawn) {
    const GifCase& c = GetParam();
    const Surface picture = Draw(c);
    const std::string path = mDir + "/picture.gif";
    makeskin::WriteGif(picture.get(), path);
    EXPECT_EQ(makeskin::EncodeGif(picture.get()), makeskin::EncodeGif(Draw(c).get()));

    Surface byImage(IMG_Load(path.c_str()), SDL_FreeSurface);
    ExpectPixelsOf(c, byImage.get());
    Surface byDisplay(MyUtils::LoadSurface(path), SDL_FreeSurface);
    ExpectPixelsOf(c, byDisplay.get());
}

INSTANTIATE_TEST_SUITE_P(Pictures, GifWriterTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GifCase>& info) { return info.param.name; });

// A picture of another format (a palette of its own, a colour key) is read
// through its own format: its key colour is clear.
TEST(GifWriter, TakesAnyFormat) {
    Surface indexed(SDL_CreateRGBSurfaceWithFormat(0, 4, 2, 8, SDL_PIXELFORMAT_INDEX8), SDL_FreeSurface);
    const SDL_Color colours[] = {{1, 2, 3, 255}, {200, 100, 50, 255}};
    SDL_SetPaletteColors(indexed->format->palette, colours, 0, 2);
    for (int i = 0; i < 8; ++i) static_cast<Uint8*>(indexed->pixels)[i / 4 * indexed->pitch + i % 4] = Uint8(i % 2);
    SDL_SetColorKey(indexed.get(), SDL_TRUE, 0);
    const std::vector<uint8_t> bytes = makeskin::EncodeGif(indexed.get());
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    Surface loaded(IMG_LoadTyped_RW(rw, 1, "GIF"), SDL_FreeSurface);
    ExpectPixelsOf({"Keyed", 4, 2,
                    [](int x, int) { return x % 2 ? Rgba{200, 100, 50, 255} : Rgba{0, 0, 0, 0}; }, 0},
                   loaded.get());
}

}  // namespace
