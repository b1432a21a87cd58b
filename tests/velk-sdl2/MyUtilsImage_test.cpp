#include "velk-sdl2/MyUtilsImage.h"

#include <SDL2/SDL_image.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/HostilePictures.h"
#include "tests/support/LogCapture.h"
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

// Every hostile file gives no picture through both loaders, costs no memory
// anywhere near its declared size, and reaches the daily log once, by name.
TEST_F(MyUtilsImage, HostileOrBrokenPicturesAreRefusedAndLoggedOnce) {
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
    for (const LogCapture::Line& line : log.Lines()) EXPECT_EQ(line.Type, velk_sdl2::LT_ERROR) << line.Text;
    EXPECT_LT(HostilePictures::PeakResidentMB() - peakBefore, 200);

    // A good picture beside them still loads.
    SDL_Surface* good = MyUtils::LoadSurface(mDir + "/plain.png");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->w, 16);
    SDL_FreeSurface(good);
}

// The limits hold at their edge (a picture exactly at them loads), in pixels
// as well as per side, and a decoder whose format gives no size beforehand is
// held to them afterwards.
TEST_F(MyUtilsImage, LimitsAreInclusiveAndCountSidesAndPixels) {
    LogCapture log;
    const MyUtils::TImageLimits saved = MyUtils::ImageLimits();
    EXPECT_EQ(saved.MaxSide, 8192);
    EXPECT_EQ(saved.MaxPixels, 8192LL * 8192);
    MyUtils::SetImageLimits({64, 64 * 32});
    struct Case {
        int w, h;
        bool loads;
    } cases[] = {{64, 32, true}, {32, 64, true}, {65, 1, false}, {1, 65, false}, {64, 33, false}, {40, 52, false}};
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
            quiet.Take();
            EXPECT_EQ(texture != nullptr, c.loads) << ext;
            EXPECT_EQ(log.Count(path + " did not load: refused"), c.loads ? 0 : 1);
            if (texture) SDL_DestroyTexture(texture);
        }
    }
    // A TGA is known by its extension alone; an XPM's size is known only to
    // its decoder, so it is held to the limits after decoding.
    std::string tga("\0\0\2\0\0\0\0\0\0\0\0\0\x50\0\x02\0\x18\x20", 18);
    velk_test::HostilePictures::Save(mDir + "/strip.tga", tga + std::string(80 * 2 * 3, '\x7F'));
    const std::string row = "\"" + std::string(80, 'a') + "\",\n";
    velk_test::HostilePictures::Save(mDir + "/strip.xpm", "/* XPM */\nstatic char *strip[] = {\n\"80 2 1 1\",\n"
                                                          "\"a c #FF0000\",\n" + row + row + "};\n");
    velk_test::StdoutCapture quiet;
    EXPECT_EQ(MyUtils::LoadSurface(mDir + "/strip.tga"), nullptr);
    EXPECT_EQ(MyUtils::LoadSurface(mDir + "/strip.xpm"), nullptr);
    quiet.Take();
    EXPECT_EQ(log.Count("strip.tga did not load: refused, the TGA header declares 80 x 2 pixels"), 1);
    EXPECT_EQ(log.Count("strip.xpm did not load: refused, 80 x 2 pixels"), 1);
    MyUtils::SetImageLimits(saved);
    for (const char* name : {"/strip.tga", "/strip.xpm"}) {
        SDL_Surface* loaded = MyUtils::LoadSurface(mDir + name);
        ASSERT_NE(loaded, nullptr) << name;
        EXPECT_EQ(loaded->w, 80);
        SDL_FreeSurface(loaded);
    }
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
