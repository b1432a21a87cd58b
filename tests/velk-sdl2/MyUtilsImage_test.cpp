#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/MyUtilsImageDecoders.h"

#include <SDL2/SDL_image.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/CraftedPictures.h"
#include "tests/support/HostilePictures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/StdoutCapture.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// A temporary folder of generated images, SDL video on the offscreen driver
// and a software renderer drawing into a surface.
class MyUtilsImage : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
        char pattern[] = "/tmp/velk_image_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        mTarget = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGBA32);
        mRenderer = SDL_CreateSoftwareRenderer(mTarget);
        ASSERT_NE(mRenderer, nullptr) << SDL_GetError();
        mSavedImageDir = MyUtils::ImageDir();
    }
    void TearDown() override {
        MyUtils::DestroyImages();
        MyUtils::SetImageDir(mSavedImageDir);
        if (mRenderer) SDL_DestroyRenderer(mRenderer);
        SDL_FreeSurface(mTarget);
        std::error_code ec;
        fs::remove_all(mDir, ec);
        IMG_Quit();
        SDL_Quit();
    }

    // Writes a 4x2 image at dir/relative in the format its extension names.
    std::string Make(const std::string& relative) {
        const std::string path = mDir + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 4, 2, 32, SDL_PIXELFORMAT_RGBA32);
        SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 10, 200, 30, 255));
        const std::string ext = fs::path(path).extension();
        int rc = ext == ".jpg" ? IMG_SaveJPG(s, path.c_str(), 90) : ext == ".bmp" ? SDL_SaveBMP(s, path.c_str())
                                                                                 : IMG_SavePNG(s, path.c_str());
        SDL_FreeSurface(s);
        EXPECT_EQ(rc, 0) << SDL_GetError();
        return path;
    }

    std::string mDir;
    std::string mSavedImageDir;
    SDL_Surface* mTarget = nullptr;
    SDL_Renderer* mRenderer = nullptr;
};

// Result of loading a requested name and the message printed on the way.
struct LoadCase {
    const char* name;
    const char* existing;   // the only file present, relative to the folder
    const char* requested;  // relative to the folder
    const char* loaded;     // the file that loads, or null for none
    bool message;           // whether the "Tried to load" message is printed
};

TEST_F(MyUtilsImage, LoadFallsBackAcrossExtensions) {
    const LoadCase cases[] = {
        {"own extension", "img/a.png", "img/a.png", "img/a.png", false},
        {"other extension", "img/b.jpg", "img/b.png", "img/b.jpg", true},
        {"no extension", "img/c.bmp", "img/c", "img/c.bmp", true},
        {"dotted folder, no extension", "skins.v2/img/d.png", "skins.v2/img/d", "skins.v2/img/d.png", true},
        {"missing", "img/e.png", "img/f.png", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.existing);
        const std::string requested = mDir + "/" + c.requested;

        velk_test::StdoutCapture stdoutCapture;
        SDL_Surface* surface = MyUtils::LoadSurface(requested);
        SDL_Texture* texture = MyUtils::LoadTexture(mRenderer, requested);
        const std::string out = stdoutCapture.Take();

        EXPECT_EQ(surface != nullptr, c.loaded != nullptr);
        EXPECT_EQ(texture != nullptr, c.loaded != nullptr);
        if (surface) {
            EXPECT_EQ(surface->w, 4);
        }
        const std::string tried = "Tried to load image file " + requested + ", but loaded " +
                                  (c.loaded ? mDir + "/" + c.loaded : std::string()) + "!!!";
        EXPECT_EQ(out.find(tried) != std::string::npos, c.message) << out;
        if (!c.loaded) {
            const std::string base = requested.substr(0, requested.rfind('.'));
            EXPECT_THAT(out, HasSubstr("\n******************* Unable to load image file " + base + "!!!\n\n"));
        }
        if (c.loaded && !c.message) {
            EXPECT_EQ(out, "");
        }
        SDL_FreeSurface(surface);
        if (texture) SDL_DestroyTexture(texture);
    }
}

TEST_F(MyUtilsImage, CachesKeepWhatLoadedAndRetryWhatFailed) {
    Make("img/logo.png");
    MyUtils::SetImageDir(mDir + "/");

    SDL_Surface* surface = MyUtils::GetSurface("img/logo.png");
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(MyUtils::GetSurface("img/logo.png"), surface);
    SDL_Texture* texture = MyUtils::GetTexture(mRenderer, "img/logo.png");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(MyUtils::GetTexture(mRenderer, "img/logo.png"), texture);

    // A failure is not kept: each request tries (and reports) again.
    velk_test::StdoutCapture stdoutCapture;
    EXPECT_EQ(MyUtils::GetSurface("img/none.png"), nullptr);
    EXPECT_EQ(MyUtils::GetSurface("img/none.png"), nullptr);
    const std::string out = stdoutCapture.Take();
    size_t reports = 0;
    for (size_t at = 0; (at = out.find("Unable to load", at)) != std::string::npos; ++at) ++reports;
    EXPECT_EQ(reports, 2u);

    // Once emptied, the caches load from the folder again.
    MyUtils::DestroyImages();
    fs::remove(mDir + "/img/logo.png");
    velk_test::StdoutCapture quiet;
    EXPECT_EQ(MyUtils::GetSurface("img/logo.png"), nullptr);
    EXPECT_EQ(MyUtils::GetTexture(mRenderer, "img/logo.png"), nullptr);
    quiet.Take();
}

// Every hostile file gives no picture through both loaders and reaches the
// daily log once, by name, in a process whose allocations over the limit
// fail: none crashes it, and none costs memory anywhere near its declared
// size.
TEST_F(MyUtilsImage, HostileOrBrokenPicturesAreRefusedAndLoggedOnce) {
    if (!velk_test::InChildUnderMemoryCap(400LL << 20)) return;
    using velk_test::HostilePictures;
    LogCapture log;
    const long peakBefore = HostilePictures::PeakResidentMB();
    for (const velk_test::HostilePicture& c : HostilePictures::Write(mDir)) {
        SCOPED_TRACE(c.name);
        const std::string path = mDir + "/" + c.name;
        velk_test::StdoutCapture quiet;
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(MyUtils::LoadSurface(path), nullptr);
            EXPECT_EQ(MyUtils::LoadTexture(mRenderer, path), nullptr);
        }
        quiet.Take();
        EXPECT_EQ(log.Count(path + " did not load: "), 1);
        if (c.huge) {
            EXPECT_EQ(log.Count(path + " did not load: refused"), 1);
        }
    }
    EXPECT_EQ(log.Count("broken.png did not load: IDAT: "), 1);
    EXPECT_EQ(log.Count("truncated.png did not load: "), 1);
    EXPECT_EQ(log.Count("missing.png did not load: file not found"), 1);
    EXPECT_EQ(log.Count("xpm-named.png did not load: refused, not a PNG, JPEG, GIF, BMP or WEBP picture"), 1);
    EXPECT_EQ(log.Count("huge.jpg did not load: refused, the JPEG header declares 20000 x 20000 pixels (limit 67108864 "
                        "pixels)"),
              1);
    EXPECT_EQ(log.Count("gif-no-frame.gif did not load: refused, the GIF has no picture"), 1);
    EXPECT_EQ(log.Count("gif-code-size-12.gif did not load: refused, the GIF's LZW code size is 12, out of range (at "
                        "most 8)"),
              1);
    for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.Type, velk_sdl2::LT_ERROR) << line.Text;
    EXPECT_LT(HostilePictures::PeakResidentMB() - peakBefore, 200);

    // A good picture beside them still loads.
    SDL_Surface* good = MyUtils::LoadSurface(mDir + "/plain.png");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->w, 16);
    SDL_FreeSurface(good);
}

// Bytes this process has read from files so far.
long long BytesRead() {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);)
        if (line.rfind("rchar:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

// Megabytes of nothing under a picture name are refused by the header reader
// and reach the log once; the file is read once, though the fallback's list
// names it again.
TEST_F(MyUtilsImage, FilesOfZerosAreRefusedByTheReader) {
    LogCapture log;
    const std::string zeros(5 * 1024 * 1024, '\0');
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"zeros.jpg", zeros, "refused, not a PNG, JPEG, GIF, BMP or WEBP picture"},
        {"start-then-zeros.jpg", std::string("\xFF\xD8", 2) + zeros, "refused, the JPEG header gives no size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velk_test::HostilePictures::Save(mDir + "/" + c.name, c.bytes);
        velk_test::StdoutCapture quiet;
        const long long before = BytesRead();
        EXPECT_EQ(MyUtils::LoadSurface(mDir + "/" + c.name), nullptr);
        EXPECT_LT(BytesRead() - before, static_cast<long long>(c.bytes.size()) * 3 / 2);
        quiet.Take();
        EXPECT_EQ(log.Count(std::string(c.name) + " did not load: "), 1);
        EXPECT_EQ(log.Count(std::string(c.name) + " did not load: " + c.reason), 1);
    }
}

// One pixel colour of a loaded surface, whatever its layout.
SDL_Color PixelAt(SDL_Surface* surface, int x, int y) {
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_Color c{};
    std::memcpy(&c, static_cast<Uint8*>(rgba->pixels) + y * rgba->pitch + x * 4, 4);
    SDL_FreeSurface(rgba);
    return c;
}

// The colours the valid pictures below are made of: each pixel differs.
SDL_Color Pattern(int x, int y) {
    return {Uint8(40 + 70 * x), Uint8(200 - 60 * y), Uint8(30 + 50 * (x + y)), Uint8(255 - 40 * x * y)};
}

enum class PngGamma { None, SRGB, Gamma45455, Linear };

// A 3 x 2 PNG of the pattern written by libpng in the colour type given:
// 8 or 16 bits a sample (16: the pattern's byte high, a low byte beside it),
// interlaced or not, with the colour space chunk asked for. Gray pictures
// hold the pattern's green; a palette holds the six colours, alpha in tRNS.
void WritePng(const std::string& path, int colourType, int depth, bool interlaced, PngGamma gamma) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 3, 2, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[6];
        png_byte alpha[6];
        for (int i = 0; i < 6; ++i) {
            const SDL_Color c = Pattern(i % 3, i / 3);
            palette[i] = {c.r, c.g, c.b};
            alpha[i] = c.a;
        }
        png_set_PLTE(png, info, palette, 6);
        png_set_tRNS(png, info, alpha, 6, nullptr);
    }
    if (gamma == PngGamma::SRGB) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (gamma == PngGamma::Gamma45455) png_set_gAMA_fixed(png, info, 45455);
    if (gamma == PngGamma::Linear) png_set_gAMA_fixed(png, info, 100000);
    png_write_info(png, info);
    const int channels = png_get_channels(png, info), bytes = depth / 8;
    std::vector<std::vector<png_byte>> rows(2, std::vector<png_byte>(3 * channels * bytes));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const SDL_Color c = Pattern(x, y);
            const bool gray = (colourType & PNG_COLOR_MASK_COLOR) == 0;
            const Uint8 samples[4] = {gray ? c.g : c.r, gray ? c.a : c.g, c.b, c.a};
            for (int k = 0; k < channels; ++k) {
                png_byte* at = &rows[y][(x * channels + k) * bytes];
                at[0] = colourType == PNG_COLOR_TYPE_PALETTE ? png_byte(y * 3 + x) : samples[k];
                if (bytes == 2) at[1] = 0xC0;
            }
        }
    std::vector<png_bytep> pointers{rows[0].data(), rows[1].data()};
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Every format a skin picture may have loads at its size and in its colours:
// 16-bit PNGs keep their high byte unless they declare a gamma of their own.
TEST_F(MyUtilsImage, ValidPicturesOfEveryReadFormatLoad) {
    using H = velk_test::HostilePictures;
    const std::string dir = mDir + "/";
    WritePng(dir + "rgb8.png", PNG_COLOR_TYPE_RGB, 8, false, PngGamma::None);
    WritePng(dir + "rgba8.png", PNG_COLOR_TYPE_RGBA, 8, false, PngGamma::None);
    WritePng(dir + "interlaced.png", PNG_COLOR_TYPE_RGBA, 8, true, PngGamma::None);
    WritePng(dir + "palette.png", PNG_COLOR_TYPE_PALETTE, 8, false, PngGamma::None);
    WritePng(dir + "gray.png", PNG_COLOR_TYPE_GRAY, 8, false, PngGamma::None);
    WritePng(dir + "gray-alpha16.png", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, PngGamma::None);
    WritePng(dir + "rgb16.png", PNG_COLOR_TYPE_RGB, 16, false, PngGamma::None);
    WritePng(dir + "rgba16.png", PNG_COLOR_TYPE_RGBA, 16, true, PngGamma::None);
    WritePng(dir + "srgb16.png", PNG_COLOR_TYPE_RGB, 16, false, PngGamma::SRGB);
    WritePng(dir + "gamma16.png", PNG_COLOR_TYPE_RGBA, 16, false, PngGamma::Gamma45455);
    WritePng(dir + "linear16.png", PNG_COLOR_TYPE_RGB, 16, false, PngGamma::Linear);

    SDL_Surface* pattern = SDL_CreateRGBSurfaceWithFormat(0, 3, 2, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const SDL_Color c = Pattern(x, y);
            std::memcpy(static_cast<Uint8*>(pattern->pixels) + y * pattern->pitch + x * 4, &c, 4);
        }
    ASSERT_EQ(SDL_SaveBMP(pattern, (dir + "rgba.bmp").c_str()), 0);
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(pattern, SDL_PIXELFORMAT_RGB24, 0);
    ASSERT_EQ(SDL_SaveBMP(rgb, (dir + "rgb.bmp").c_str()), 0);
    SDL_FreeSurface(rgb);
    uint8_t* webp = nullptr;
    const std::size_t webpSize = WebPEncodeLosslessRGBA(static_cast<const uint8_t*>(pattern->pixels), 3, 2,
                                                        pattern->pitch, &webp);
    ASSERT_GT(webpSize, 0u);
    velk_test::HostilePictures::Save(dir + "lossless.webp", std::string(reinterpret_cast<char*>(webp), webpSize));
    WebPFree(webp);
    SDL_FreeSurface(pattern);
    SDL_Surface* flat = SDL_CreateRGBSurfaceWithFormat(0, 3, 2, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(flat, nullptr, SDL_MapRGBA(flat->format, 200, 40, 40, 255));
    ASSERT_EQ(IMG_SaveJPG(flat, (dir + "flat.jpg").c_str(), 100), 0);
    SDL_FreeSurface(flat);
    using C = velk_test::CraftedPictures;
    H::Save(dir + "gray.jpg", C::Jpeg({3, 2, 1, false, false}, {90, 0, 0, 0}));
    H::Save(dir + "progressive.jpg", C::Jpeg({3, 2, 3, true, false}, {200, 40, 40, 0}));
    // Inks stored inverted: red = 200 * 128 / 255 and so on.
    H::Save(dir + "cmyk.jpg", C::Jpeg({3, 2, 4, false, false}, {200, 100, 50, 128}));
    H::Save(dir + "ycck.jpg", C::Jpeg({3, 2, 4, false, true}, {200, 100, 50, 128}));
    std::vector<SDL_Color> colours;
    for (int i = 0; i < 8; ++i) colours.push_back(Pattern(i % 3, i / 3 % 2));
    H::Save(dir + "keyed-interlaced.gif", C::Gif(3, 2, {0, 1, 2, 3, 4, 5}, colours, 4, true));
    // Three pixels of palette entry 1, written by hand.
    H::Save(dir + "flat.gif", "GIF89a" + H::LE16(3) + H::LE16(1) + std::string("\x80\x00\x00", 3) +
                                  std::string("\x00\x00\x00\xC8\x28\x28", 6) + std::string("\x2C\0\0\0\0", 5) +
                                  H::LE16(3) + H::LE16(1) + std::string("\x00\x02\x02\x4C\x52\x00\x3B", 7));

    const auto linear = [](int x, int y) {
        SDL_Color c = Pattern(x, y);
        for (Uint8* v : {&c.r, &c.g, &c.b}) *v = Uint8(std::lround(255 * std::pow((*v * 257 + 0xC0) / 65535.0, 1 / 2.2)));
        c.a = 255;
        return c;
    };
    const auto opaque = [](int x, int y) {
        SDL_Color c = Pattern(x, y);
        c.a = 255;
        return c;
    };
    const auto red = [](int, int) { return SDL_Color{200, 40, 40, 255}; };
    const auto gray = [](int x, int y, bool alpha) {
        const SDL_Color c = Pattern(x, y);
        return SDL_Color{c.g, c.g, c.g, alpha ? c.a : Uint8(255)};
    };
    const struct {
        const char* name;
        std::function<SDL_Color(int, int)> colour;
        int tolerance;
        int w;
        int h;
    } cases[] = {
        {"rgb8.png", opaque, 0, 3, 2},        {"rgba8.png", Pattern, 0, 3, 2},
        {"interlaced.png", Pattern, 0, 3, 2}, {"rgb16.png", opaque, 1, 3, 2},
        {"palette.png", Pattern, 0, 3, 2},
        {"gray.png", [&](int x, int y) { return gray(x, y, false); }, 0, 3, 2},
        {"gray-alpha16.png", [&](int x, int y) { return gray(x, y, true); }, 1, 3, 2},
        {"rgba16.png", Pattern, 1, 3, 2},     {"srgb16.png", opaque, 1, 3, 2},
        {"gamma16.png", Pattern, 1, 3, 2},    {"linear16.png", linear, 2, 3, 2},
        {"rgba.bmp", Pattern, 0, 3, 2},       {"rgb.bmp", opaque, 0, 3, 2},
        {"lossless.webp", Pattern, 0, 3, 2},  {"flat.jpg", red, 6, 3, 2},
        {"flat.gif", red, 0, 3, 1},
        {"gray.jpg", [](int, int) { return SDL_Color{90, 90, 90, 255}; }, 2, 3, 2},
        {"progressive.jpg", red, 6, 3, 2},
        {"cmyk.jpg", [](int, int) { return SDL_Color{100, 50, 25, 255}; }, 3, 3, 2},
        {"ycck.jpg", [](int, int) { return SDL_Color{100, 50, 25, 255}; }, 3, 3, 2},
        {"keyed-interlaced.gif",
         [&](int x, int y) {
             SDL_Color c = opaque(x, y);
             c.a = x == 1 && y == 1 ? 0 : 255;  // entry 4, the clear one
             return c;
         },
         0, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Surface* loaded = MyUtils::LoadSurface(dir + c.name);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->w, c.w);
        EXPECT_EQ(loaded->h, c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const SDL_Color got = PixelAt(loaded, x, y), want = c.colour(x, y);
                EXPECT_NEAR(got.r, want.r, c.tolerance) << x << "," << y;
                EXPECT_NEAR(got.g, want.g, c.tolerance) << x << "," << y;
                EXPECT_NEAR(got.b, want.b, c.tolerance) << x << "," << y;
                EXPECT_NEAR(got.a, want.a, c.tolerance) << x << "," << y;
            }
        SDL_FreeSurface(loaded);
    }
}

// Each decoder is held to its library's own limits: with a budget of
// 2048 x 2048 pixels no picture, however made, raises the process's memory by
// more than one and a half budgets (and a little for the libraries' tables),
// and each loads at its size and colour or is refused with one line naming
// it. The child's allocations fail far past that, so a decoder that ignored
// its limits fails here rather than taking the machine's memory.
TEST_F(MyUtilsImage, DecodersStayWithinOneAndAHalfBudgets) {
    using C = velk_test::CraftedPictures;
    constexpr int kSide = 2048;
    constexpr long long kBudgetBytes = 4LL * kSide * kSide;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow of the fresh pages a decode touches, an
    // eighth of them, shows in the process's memory too.
    constexpr long long kBound = (kBudgetBytes * 3 / 2 + (2 << 20)) * 9 / 8;
#else
    [[maybe_unused]] constexpr long long kBound = kBudgetBytes * 3 / 2 + (2 << 20);
#endif
    const std::array<Uint8, 4> red = {200, 40, 40, 0}, inks = {200, 100, 50, 128};
    const char* kBuffers = "refused, the JPEG's whole-picture buffers do not fit in ";
    constexpr int kWithin = 1400;  // a lossless WEBP with alpha of this side fits
    const SDL_Color pattern = C::WebpPattern(kWithin - 1, kWithin - 1, true);
    const struct {
        const char* name;
        std::string bytes;
        const char* refusal;  // null: loads
        int w, h;
        SDL_Color colour;
        int tolerance;
    } cases[] = {
        // Text chunks that would inflate to 128 MB before the pixels.
        {"text-chunks.png", C::PngWithText(32, 4 << 20), nullptr, 1, 1, {10, 20, 30, 255}, 0},
        // Text of a megabyte as it lies (an editor's metadata) is skipped too.
        {"plain-text.png", C::PngWithText(2, 1 << 20, false), nullptr, 1, 1, {10, 20, 30, 255}, 0},
        // Past libpng's default of a million pixels a side, within the budget.
        {"wide.png", C::Png(1000001, 1, PNG_COLOR_TYPE_RGB, 8, red), nullptr, 1000001, 1, {200, 40, 40, 255}, 0},
        // As wide as the budget, 16 bits a sample: libpng's rows of 8 bytes a
        // pixel are past the bound (1.5 budgets and its tables).
        {"wide-16-bit.png", C::Png(kSide * kSide, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, red),
         "refused, the PNG's rows and pixels need more than 26214400 bytes", 0, 0, {}, 0},
        // Empty scans decode to whatever they decode to: only the count counts.
        {"scans-within.jpg", C::JpegOfScans(MyUtils::kMaxJpegScans - 10), nullptr, 16, 16, {}, 255},
        {"scans-beyond.jpg", C::JpegOfScans(400), "refused, the JPEG has more than 100 scans", 0, 0, {}, 0},
        // Whole-picture buffers of 3, 6 and 8 bytes a pixel beside a surface
        // of 3: subsampled colour fits at the budget, whole colour does not.
        {"progressive-subsampled.jpg", C::Jpeg({kSide, kSide, 3, true, true}, red), nullptr, kSide, kSide,
         {200, 40, 40, 255}, 6},
        {"progressive-whole-colour.jpg", C::Jpeg({kSide, kSide, 3, true, false}, red), kBuffers, 0, 0, {}, 0},
        {"progressive-cmyk.jpg", C::Jpeg({kSide, kSide, 4, true, false}, inks), kBuffers, 0, 0, {}, 0},
        {"cmyk.jpg", C::Jpeg({kSide, kSide, 4, false, false}, inks), nullptr, kSide, kSide, {100, 50, 25, 255}, 3},
        // A lossy WEBP keeps a few rows beside the surface, and its alpha
        // plane whole; a lossless one is decoded whole as 32-bit pixels, so
        // with alpha it fits only well within the budget.
        {"lossy.webp", C::Webp(kSide, kSide, false, false), nullptr, kSide, kSide, {}, 255},
        {"lossy-alpha.webp", C::Webp(kWithin, kWithin, false, true), nullptr, kWithin, kWithin, {}, 255},
        {"lossless-alpha-within.webp", C::Webp(kWithin, kWithin, true, true), nullptr, kWithin, kWithin, pattern, 0},
        {"lossless-alpha.webp", C::Webp(kSide, kSide, true, true, false),
         "refused, a lossless WEBP with alpha of 2048 x 2048 pixels needs ", 0, 0, {}, 0},
        {"lossless.webp", C::Webp(kSide, kSide, true, false, false),
         "refused, a lossless WEBP of 2048 x 2048 pixels needs ", 0, 0, {}, 0},
        // A lossless WEBP's code tables, about 12 KB a group its entropy
        // image names: a thousand fit beside a small picture, sixteen
        // thousand in a file of 74 KB do not.
        {"code-groups-within.webp", C::LosslessWebpOfGroups(512, 1024), nullptr, 512, 512, {0, 0, 0, 255}, 0},
        {"code-groups.webp", C::LosslessWebpOfGroups(512, 16384),
         "refused, a lossless WEBP of 512 x 512 pixels and 16384 code groups needs ", 0, 0, {}, 0},
        {"past-the-budget.webp", C::Webp(kSide + 1, kSide, false, false, false),
         "refused, the WEBP header declares 2049 x 2048 pixels (limit 4194304 pixels)", 0, 0, {}, 0},
        {"animated.webp", C::AnimatedWebp(64, 64), "refused, the WEBP is animated; only still pictures load", 0, 0, {},
         0},
    };
    if (!velk_test::InChildUnderMemoryCap(256LL << 20)) return;
    LogCapture log;
    const MyUtils::TImageLimits saved = MyUtils::ImageLimits();
    MyUtils::SetImageLimits({kSide * kSide});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = mDir + "/" + c.name;
        velk_test::HostilePictures::Save(path, c.bytes);
        velk_test::StdoutCapture quiet;
        SDL_Surface* loaded = nullptr;
        [[maybe_unused]] const long long growth =
            velk_test::PeakResidentGrowth([&] { loaded = MyUtils::LoadSurface(path); });
        quiet.Take();
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's shadow of every page touched says nothing of the decoders.
        EXPECT_LT(growth, kBound);
#endif
        EXPECT_EQ(loaded != nullptr, c.refusal == nullptr) << (log.Lines().empty() ? "" : log.Lines().back().Text);
        if (c.refusal) {
            EXPECT_EQ(log.Count(path + " did not load: " + c.refusal), 1);
        }
        if (!loaded) continue;
        EXPECT_EQ(loaded->w, c.w);
        EXPECT_EQ(loaded->h, c.h);
        const SDL_Color got = PixelAt(loaded, c.w - 1, c.h - 1);
        EXPECT_NEAR(got.r, c.colour.r, c.tolerance);
        EXPECT_NEAR(got.g, c.colour.g, c.tolerance);
        EXPECT_NEAR(got.b, c.colour.b, c.tolerance);
        if (loaded->format->Amask) {
            EXPECT_NEAR(got.a, c.colour.a, c.tolerance);
        }
        SDL_FreeSurface(loaded);
    }
    const auto refused = std::count_if(std::begin(cases), std::end(cases), [](const auto& c) { return c.refusal; });
    EXPECT_EQ(log.Lines().size(), static_cast<std::size_t>(refused));
    MyUtils::SetImageLimits(saved);
}

// giflib ends the decode of broken image data: every change of every byte
// from the LZW code size to the end gives a picture of the frame's size or a
// reason, never a crash; the sound picture keeps its colours and its clear
// colour.
TEST_F(MyUtilsImage, GifSurvivesEveryChangeOfItsImageData) {
    if (!velk_test::InChildUnderMemoryCap(16LL << 20)) return;
    constexpr int kSide = 16, kClear = 3;
    std::vector<SDL_Color> colours;
    for (int i = 0; i < 16; ++i) colours.push_back({Uint8(i * 16), Uint8(255 - i * 9), Uint8(i * 5), 255});
    std::vector<Uint8> pixels;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) pixels.push_back(Uint8((x * 7 + y * 13 + x * y % 5) % 16));
    const std::string gif = velk_test::CraftedPictures::Gif(kSide, kSide, pixels, colours, kClear, false);
    const std::size_t frame = 13 + 3 * 16 + 8;  // header, screen, colour table, control extension
    ASSERT_EQ(gif[frame], ',');

    std::string reason;
    SDL_Surface* sound = MyUtils::TOOL_DecodePicture(gif.data(), gif.size(), reason);
    ASSERT_NE(sound, nullptr) << reason;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const Uint8 index = pixels[std::size_t(y * kSide + x)];
            const SDL_Color got = PixelAt(sound, x, y), want = colours[index];
            ASSERT_EQ(got.a, index == kClear ? 0 : 255) << x << "," << y;
            ASSERT_EQ(std::tie(got.r, got.g, got.b), std::tie(want.r, want.g, want.b));
        }
    SDL_FreeSurface(sound);

    int refused = 0, loaded = 0;
    for (std::size_t at = frame + 10; at + 1 < gif.size(); ++at)
        for (int value = 0; value < 256; ++value) {
            if (value == Uint8(gif[at])) continue;
            std::string mutant = gif;
            mutant[at] = char(value);
            reason.clear();
            SDL_Surface* s = MyUtils::TOOL_DecodePicture(mutant.data(), mutant.size(), reason);
            if (!s) {
                ++refused;
                ASSERT_FALSE(reason.empty()) << at << ": " << value;
                continue;
            }
            ++loaded;
            ASSERT_EQ(s->w * 1000 + s->h, kSide * 1000 + kSide) << at << ": " << value;
            SDL_FreeSurface(s);
        }
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

// The pixel budget holds at its edge (a picture exactly at it loads); the
// sides are limited only by the renderer, and the software renderer sets no
// limit, so a long strip within the budget loads as a texture too.
TEST_F(MyUtilsImage, PixelBudgetIsInclusiveAndStripsOfAnyLengthLoad) {
    LogCapture log;
    SDL_RendererInfo info{};
    ASSERT_EQ(SDL_GetRendererInfo(mRenderer, &info), 0);
    ASSERT_EQ(info.max_texture_width, 0);
    const MyUtils::TImageLimits saved = MyUtils::ImageLimits();
    EXPECT_EQ(saved.MaxPixels, 8192LL * 8192);
    MyUtils::SetImageLimits({64 * 32});
    struct Case {
        int w, h;
        bool loads;
    } cases[] = {{64, 32, true}, {32, 64, true}, {2048, 1, true}, {1, 2048, true}, {64, 33, false}, {40, 52, false}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(name);
        for (const char* ext : {".png", ".jpg", ".bmp"}) {
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, c.w, c.h, 32, SDL_PIXELFORMAT_RGBA32);
            const std::string path = mDir + "/" + name + ext;
            const std::string e = ext;
            e == ".jpg" ? IMG_SaveJPG(s, path.c_str(), 90)
            : e == ".bmp" ? SDL_SaveBMP(s, path.c_str())
                          : IMG_SavePNG(s, path.c_str());
            SDL_FreeSurface(s);
            velk_test::StdoutCapture quiet;
            SDL_Texture* texture = MyUtils::LoadTexture(mRenderer, path);
            SDL_Surface* surface = MyUtils::LoadSurface(path);
            quiet.Take();
            EXPECT_EQ(texture != nullptr, c.loads) << ext;
            EXPECT_EQ(surface != nullptr, c.loads) << ext;
            EXPECT_EQ(log.Count(path + " did not load: refused"), c.loads ? 0 : 1);
            if (texture) SDL_DestroyTexture(texture);
            SDL_FreeSurface(surface);
        }
    }
    MyUtils::SetImageLimits(saved);

    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 9000, 300, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_EQ(IMG_SavePNG(s, (mDir + "/strip.png").c_str()), 0);
    SDL_FreeSurface(s);
    SDL_Texture* strip = MyUtils::LoadTexture(mRenderer, mDir + "/strip.png");
    ASSERT_NE(strip, nullptr);
    int w = 0, h = 0;
    SDL_QueryTexture(strip, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 9000);
    EXPECT_EQ(h, 300);
    SDL_DestroyTexture(strip);
}

TEST(MyUtilsPixels, SetThenGetEachPixelSize) {
    const Uint32 value = 0x11AABBCC;
    for (Uint8 size : {1, 2, 3, 4}) {
        SCOPED_TRACE(int(size));
        Uint8 pixel[5] = {0, 0, 0, 0, 0x5A};
        Uint32 v = value;
        MyUtils::SetPixel(pixel, size, reinterpret_cast<Uint8*>(&v));
        const Uint32 mask = size == 4 ? 0xFFFFFFFF : (1u << (8 * size)) - 1;
        EXPECT_EQ(MyUtils::GetPixel(pixel, size), value & mask);
        EXPECT_EQ(pixel[size], size == 4 ? 0x5A : 0) << "wrote past the pixel";
    }
    Uint8 pixel[3] = {};
    Uint32 v = value;
    MyUtils::SetPixel(pixel, 3, reinterpret_cast<Uint8*>(&v));
    EXPECT_EQ(pixel[0], 0xCC);  // least significant first
    EXPECT_EQ(pixel[2], 0xAA);
    Uint8 untouched[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    MyUtils::SetPixel(untouched, 5, reinterpret_cast<Uint8*>(&v));
    EXPECT_EQ(untouched[0], 7);
    EXPECT_EQ(MyUtils::GetPixel(untouched, 5), 0u);
}

TEST(MyUtilsPixels, GrayscaleKeepsAlphaOn3And4BytePixels) {
    struct {
        Uint8 r, g, b, a;
        Uint8 gray;
    } cases[] = {{255, 255, 255, 255, 255}, {0, 0, 0, 128, 0}, {255, 0, 0, 200, 127}};
    for (Uint32 format : {SDL_PIXELFORMAT_RGBA32, SDL_PIXELFORMAT_RGB24}) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        const bool alpha = format == SDL_PIXELFORMAT_RGBA32;
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 3, 1, 32, format);
        ASSERT_NE(s, nullptr);
        auto* row = static_cast<Uint8*>(s->pixels);
        const int bpp = s->format->BytesPerPixel;
        for (int x = 0; x < 3; ++x) {
            Uint32 v = SDL_MapRGBA(s->format, cases[x].r, cases[x].g, cases[x].b, cases[x].a);
            MyUtils::SetPixel(row + x * bpp, bpp, reinterpret_cast<Uint8*>(&v));
        }
        MyUtils::SDL_ConvertToGrayscale(s);
        for (int x = 0; x < 3; ++x) {
            Uint8 r, g, b, a;
            SDL_GetRGBA(MyUtils::GetPixel(row + x * bpp, bpp), s->format, &r, &g, &b, &a);
            EXPECT_EQ(r, cases[x].gray);
            EXPECT_EQ(g, cases[x].gray);
            EXPECT_EQ(b, cases[x].gray);
            EXPECT_EQ(a, alpha ? cases[x].a : 255);
        }
        SDL_FreeSurface(s);
    }
}

}  // namespace
