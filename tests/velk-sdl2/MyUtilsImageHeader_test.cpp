#include "velk-sdl2/MyUtilsImageHeader.h"

#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/HostilePictures.h"

namespace {

using velk_test::HostilePictures;

struct HeaderCase {
    const char* name;
    std::string bytes;
    const char* extension;
    const char* format;  // null: not recognised
    long long w, h;
    bool complete;
};

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

MyUtils::TImageHeader ReadFrom(const std::string& bytes, const std::string& extension, Sint64 startAt = 0) {
    const std::string padded = std::string(static_cast<std::size_t>(startAt), 'x') + bytes;
    SDL_RWops* rw = SDL_RWFromConstMem(padded.data(), static_cast<int>(padded.size()));
    if (!rw) return MyUtils::ReadImageHeader(nullptr, extension);  // SDL makes no stream of nothing
    SDL_RWseek(rw, startAt, RW_SEEK_SET);
    MyUtils::TImageHeader header = MyUtils::ReadImageHeader(rw, extension);
    EXPECT_EQ(SDL_RWtell(rw), startAt) << "the stream is put back where it was";
    SDL_RWclose(rw);
    return header;
}

// Headers written by hand, one per format and trap: the largest size declared
// anywhere counts, and a header cut short still reports what it declared.
TEST(MyUtilsImageHeader, ReadsTheDeclaredSizeOfEachFormat) {
    const std::string jfif = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}) + std::string(14, 'j');
    const std::string sof2 = Bytes({0xFF, 0xC2, 0, 11, 8, 0x4E, 0x20, 0x03, 0xE8, 1, 1, 0x11, 0});
    const std::string dht = Bytes({0xFF, 0xC4, 0, 4, 0, 0});
    const std::string gif = HostilePictures::GifDeclaring(10, 20, 300, 5);
    const HeaderCase cases[] = {
        {"png", Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x4E, 0x20, 0, 1, 0, 0}),
         "", "PNG", 20000, 65536, true},
        {"png cut in IHDR", Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0}), "", "PNG",
         0, 0, false},
        {"jpeg progressive after APP0 and DHT, fill bytes", jfif + dht + Bytes({0xFF}) + sof2, "", "JPEG", 1000, 20000,
         true},
        {"jpeg scan before any frame", jfif + Bytes({0xFF, 0xDA, 0, 2}) + sof2, "", "JPEG", 0, 0, false},
        {"gif frame larger than its screen", gif, "", "GIF", 300, 20, true},
        {"gif without trailer", gif.substr(0, gif.size() - 1), "", "GIF", 300, 20, false},
        {"gif with global palette and extension",
         std::string("GIF87a") + Bytes({4, 0, 4, 0, 0x81, 0, 0}) + std::string(12, 'p') +
             Bytes({0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 0x40, 0x9C, 2, 0, 0, 2, 1, 0, 0, 0x3B}),
         "", "GIF", 40000, 4, true},
        {"bmp core header", std::string("BM") + std::string(12, 0) + Bytes({12, 0, 0, 0, 0x20, 0x4E, 0x10, 0}), "",
         "BMP", 20000, 16, true},
        {"bmp top-down", std::string("BM") + std::string(12, 0) + Bytes({40, 0, 0, 0, 8, 0, 0, 0, 0xE0, 0xB1, 0xFF, 0xFF}),
         "", "BMP", 8, 20000, true},
        {"webp lossy", std::string("RIFF") + std::string(4, 0) + "WEBPVP8 " + std::string(4, 0) +
                           Bytes({0, 0, 0, 0x9D, 1, 0x2A, 0x20, 0x4E, 0x10, 0}),
         "", "WEBP", 3616, 16, true},
        {"webp lossless", std::string("RIFF") + std::string(4, 0) + "WEBPVP8L" + std::string(4, 0) +
                              Bytes({0x2F, 0xFF, 0x3F, 0, 0}),
         "", "WEBP", 16384, 1, true},
        {"webp extended", std::string("RIFF") + std::string(4, 0) + "WEBPVP8X" + std::string(8, 0) +
                              Bytes({0x1F, 0x4E, 0, 0x0F, 0, 0}),
         "", "WEBP", 20000, 16, true},
        {"qoi", std::string("qoif") + Bytes({0, 0, 0x4E, 0x20, 0, 0, 0, 2}), "", "QOI", 20000, 2, true},
        {"pnm with comments", "P6 # made by hand\n 300\t# width\n200\n255\n", "", "PNM", 300, 200, true},
        {"pcx", Bytes({0x0A, 5, 1, 8, 10, 0, 0, 0, 0x29, 0x4E, 4, 0}), "", "PCX", 20000, 5, true},
        {"tiff little-endian, short and long", std::string("II*\0", 4) + Bytes({8, 0, 0, 0, 2, 0}) +
                                                   Bytes({0, 1, 3, 0, 1, 0, 0, 0, 0x20, 0x4E, 0, 0}) +
                                                   Bytes({1, 1, 4, 0, 1, 0, 0, 0, 7, 0, 0, 0}),
         "", "TIFF", 20000, 7, true},
        {"tiff big-endian", std::string("MM\0*", 4) + Bytes({0, 0, 0, 8, 0, 2}) +
                                Bytes({1, 0, 0, 3, 0, 0, 0, 1, 0, 9, 0, 0}) + Bytes({1, 1, 0, 4, 0, 0, 0, 1, 0, 1, 0, 0}),
         "", "TIFF", 9, 65536, true},
        {"xcf", std::string("gimp xcf file\0", 14) + Bytes({0, 0, 0x4E, 0x20, 0, 0, 0, 3}), "", "XCF", 20000, 3, true},
        {"iff bitmap after another chunk", std::string("FORM") + std::string(4, 0) + "ILBM" + "ANNO" +
                                               Bytes({0, 0, 0, 3}) + "abc" + std::string(1, 0) + "BMHD" +
                                               Bytes({0, 0, 0, 20, 0x4E, 0x20, 0, 6}),
         "", "LBM", 20000, 6, true},
        {"icon with a bitmap", Bytes({0, 0, 1, 0, 1, 0}) + std::string(12, 0) + Bytes({22, 0, 0, 0}) +
                                   Bytes({40, 0, 0, 0, 0x20, 0x4E, 0, 0, 0x40, 0x9C, 0, 0}),
         "", "ICO", 20000, 20000, true},
        {"tga by its extension", std::string(12, 0) + Bytes({0x20, 0x4E, 3, 0}), ".TGA", "TGA", 20000, 3, true},
        {"tga bytes under another name", std::string(12, 0) + Bytes({0x20, 0x4E, 3, 0}), ".dat", nullptr, 0, 0, false},
        {"text", "hello, world", ".png", nullptr, 0, 0, false},
        {"empty", "", ".png", nullptr, 0, 0, false},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (Sint64 startAt : {0, 5}) {
            const MyUtils::TImageHeader h = ReadFrom(c.bytes, c.extension, startAt);
            EXPECT_STREQ(h.Format, c.format);
            EXPECT_EQ(h.Width, c.w);
            EXPECT_EQ(h.Height, c.h);
            EXPECT_EQ(h.Complete, c.complete);
        }
    }
}

// What the real encoders write is read as they wrote it.
TEST(MyUtilsImageHeader, ReadsFilesOfRealEncoders) {
    char pattern[] = "/tmp/velk-header-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 37, 23, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_EQ(IMG_SavePNG(s, (dir + "/a.png").c_str()), 0);
    ASSERT_EQ(IMG_SaveJPG(s, (dir + "/a.jpg").c_str(), 80), 0);
    ASSERT_EQ(SDL_SaveBMP(s, (dir + "/a.bmp").c_str()), 0);
    SDL_FreeSurface(s);
    for (const char* ext : {".png", ".jpg", ".bmp"}) {
        SCOPED_TRACE(ext);
        const MyUtils::TImageHeader h = ReadFrom(HostilePictures::Read(dir + "/a" + ext), ext);
        EXPECT_NE(h.Format, nullptr);
        EXPECT_EQ(h.Width, 37);
        EXPECT_EQ(h.Height, 23);
        EXPECT_TRUE(h.Complete);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
