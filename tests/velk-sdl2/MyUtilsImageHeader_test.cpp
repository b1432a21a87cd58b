/*
 * Checks that MyUtils::ReadImageHeader finds a picture's format, size and completeness from its
 * leading bytes. Inputs are byte strings, built by hand or saved by SDL and SDL_image and read
 * back, and each goes through one helper that wraps it in an SDL memory stream. That helper also
 * checks that the stream position is unchanged after the read. The tests cover small crafted
 * headers, long runs of filler before or instead of a frame, and files from real encoders.
 */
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
    MyUtils::TImageFormat format;
    // 64-bit because a BMP height of -2147483648 is expected back as 2147483648, one more than a
    // 32-bit int can hold.
    long long w, h;
    // False does not imply a size of 0 x 0: a JPEG frame without a height is expected to report 9
    // x 0, and a GIF with a bad code size still reports 9 x 7.
    bool complete;
};

// Takes ints so that values such as 0xFF need no cast at the call, and appends one char at a time
// so that zero bytes stay in the string instead of ending it.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// Puts startAt filler bytes before the header and starts reading after them, so a reader that
// seeks to absolute positions rather than relative to where it began gives a wrong result.
MyUtils::TImageHeader ReadFrom(const std::string& bytes, Sint64 startAt = 0) {
    const std::string padded = std::string(static_cast<std::size_t>(startAt), 'x') + bytes;
    // SDL reads straight from this memory without copying it, so padded has to outlive the stream;
    // it does, as the stream is closed before the function returns.
    SDL_RWops* rw = SDL_RWFromConstMem(padded.data(), static_cast<int>(padded.size()));
    if (!rw) return MyUtils::ReadImageHeader(nullptr);  // SDL makes no stream of nothing
    SDL_RWseek(rw, startAt, RW_SEEK_SET);
    MyUtils::TImageHeader header = MyUtils::ReadImageHeader(rw);
    // A non-fatal check, so the stream is still closed when it fails.
    EXPECT_EQ(SDL_RWtell(rw), startAt) << "the stream is put back where it was";
    SDL_RWclose(rw);
    return header;
}

// Headers written by hand, one per format and trap: the size is the one the
// format's decoder would allocate for, read the way that decoder reads it,
// and a header the decoder would not get a size from is incomplete.
TEST(MyUtilsImageHeader, ReadsTheSizeEachDecoderWouldUse) {
    using F = MyUtils::TImageFormat;
    using H = HostilePictures;
    const std::string soi = Bytes({0xFF, 0xD8});
    // A JPEG segment length counts its own two bytes, so 16 leaves 14 bytes of content.
    const std::string jfif = Bytes({0xFF, 0xE0, 0, 16}) + std::string(14, 'j');
    // Height comes before width in a JPEG frame: 0x4E20 is 20000 high and 0x03E8 is 1000 wide. The
    // length 11 is 2 + 1 + 2 + 2 + 1 + 3 for its single component.
    const std::string sof0 = Bytes({0xFF, 0xC0, 0, 11, 8, 0x4E, 0x20, 0x03, 0xE8, 1, 1, 0x11, 0});
    const std::string sof2 = Bytes({0xFF, 0xC2, 0, 11, 8, 0x4E, 0x20, 0x03, 0xE8, 1, 1, 0x11, 0});
    // A 1 x 1 frame of 13 bytes, which a comment segment of length 15 (2 + 13) wraps exactly; a
    // reader that searches inside the comment would report 1 x 1.
    const std::string tinySof = Bytes({0xFF, 0xC0, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0});
    const std::string dht = Bytes({0xFF, 0xC4, 0, 4, 0, 0});
    const std::string gif = H::GifDeclaring(10, 20, 300, 5);
    // A 4 x 4 screen whose flags byte is zero, so no global palette follows and the next byte
    // already starts a block.
    const std::string screen = "GIF89a" + H::LE16(4) + H::LE16(4) + std::string(3, '\0');
    // The frame is 300 x 7 against a 4 x 4 screen, so taking the size from the wrong place shows.
    const std::string frame = Bytes({0x2C, 0, 0, 0, 0}) + H::LE16(300) + H::LE16(7) + Bytes({0, 2, 2, 0x4C, 1, 0, 0x3B});
    const std::string webp = "RIFF" + std::string(4, 0) + "WEBP";
    // Some sizes need decoding. BMP height 0xFFFFB1E0 is -20000, meaning top-down, so 20000. Lossy
    // WEBP keeps 14 bits a side: 0x4E20 & 0x3FFF is 3616. The lossless and extended kinds store
    // the side minus one: 0x3FFF gives 16384 and 0x4E1F gives 20000. GIF flags 0x81 announce 4
    // palette colours, the 12 bytes of 'p' to skip.
    const HeaderCase cases[] = {
        {"png", Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x4E, 0x20, 0, 1, 0, 0}),
         F::PNG, 20000, 65536, true},
        {"png cut in IHDR", Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0}), F::PNG,
         0, 0, false},
        {"png whose first chunk is not IHDR",
         Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 't', 'E', 'X', 't', 0, 0, 0, 0}), F::PNG, 0, 0, false},
        {"jpeg progressive after APP0 and DHT, fill bytes", soi + jfif + dht + Bytes({0xFF}) + sof2, F::JPEG, 1000,
         20000, true},
        {"jpeg stuffed zero, then a comment holding a small frame, then the frame",
         soi + Bytes({0xFF, 0x00, 0xFF, 0xFE, 0, 15}) + tinySof + sof0, F::JPEG, 1000, 20000, true},
        {"jpeg stray bytes between segments", soi + jfif + "stray\x01" + Bytes({0xFF, 0xFF}) + sof0, F::JPEG, 1000,
         20000, true},
        {"jpeg comment of length 0", soi + Bytes({0xFF, 0xFE, 0, 0}) + sof0, F::JPEG, 1000, 20000, true},
        {"jpeg without the third magic byte", soi + "xx" + sof0, F::JPEG, 1000, 20000, true},
        {"jpeg scan before any frame", soi + jfif + Bytes({0xFF, 0xDA, 0, 2}) + sof0, F::JPEG, 0, 0, false},
        {"jpeg lossless frame", soi + Bytes({0xFF, 0xC3, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0}), F::JPEG, 0, 0, false},
        {"jpeg frame without height", soi + Bytes({0xFF, 0xC0, 0, 11, 8, 0, 0, 0, 9, 1, 1, 0x11, 0}), F::JPEG, 9, 0,
         false},
        {"jpeg table of length 1", soi + Bytes({0xFF, 0xDB, 0, 1}) + sof0, F::JPEG, 0, 0, false},
        {"jpeg second start marker", soi + soi + sof0, F::JPEG, 0, 0, false},
        {"gif: the first frame, not the screen", gif, F::GIF, 300, 5, true},
        {"gif: a stray byte before the frame", screen + "\x01" + frame, F::GIF, 300, 7, true},
        {"gif: a trailer byte inside an extension", screen + Bytes({0x21, 0xFE, 2, ';', ';', 0}) + frame, F::GIF, 300,
         7, true},
        {"gif: trailer before any frame", screen + ";" + frame, F::GIF, 0, 0, false},
        {"gif: cut in the frame", (screen + frame).substr(0, 20), F::GIF, 0, 0, false},
        {"gif: a frame of no pixels", screen + Bytes({0x2C, 0, 0, 0, 0, 0, 0, 7, 0, 0, 2}), F::GIF, 0, 7, false},
        {"gif: an LZW code size over 8 bits", screen + Bytes({0x2C, 0, 0, 0, 0, 9, 0, 7, 0, 0, 9}), F::GIF, 9, 7,
         false},
        {"gif: an LZW code size of 8 bits", screen + Bytes({0x2C, 0, 0, 0, 0, 9, 0, 7, 0, 0, 8}), F::GIF, 9, 7, true},
        {"gif: cut before the code size", screen + Bytes({0x2C, 0, 0, 0, 0, 9, 0, 7, 0, 0x80}) + std::string(6, 0),
         F::GIF, 9, 7, false},
        {"gif with global palette and extension",
         std::string("GIF87a") + Bytes({4, 0, 4, 0, 0x81, 0, 0}) + std::string(12, 'p') +
             Bytes({0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 0x40, 0x9C, 2, 0, 0, 2, 1, 0, 0, 0x3B}),
         F::GIF, 40000, 2, true},
        {"bmp core header", std::string("BM") + std::string(12, 0) + Bytes({12, 0, 0, 0, 0x20, 0x4E, 0x10, 0}), F::BMP,
         20000, 16, true},
        {"bmp top-down", std::string("BM") + std::string(12, 0) + Bytes({40, 0, 0, 0, 8, 0, 0, 0, 0xE0, 0xB1, 0xFF, 0xFF}),
         F::BMP, 8, 20000, true},
        {"bmp lowest height", std::string("BM") + std::string(12, 0) + Bytes({40, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x80}),
         F::BMP, 8, 2147483648LL, true},
        {"webp lossy", webp + "VP8 " + std::string(4, 0) + Bytes({0, 0, 0, 0x9D, 1, 0x2A, 0x20, 0x4E, 0x10, 0}), F::WEBP,
         3616, 16, true},
        {"webp lossless", webp + "VP8L" + std::string(4, 0) + Bytes({0x2F, 0xFF, 0x3F, 0, 0}), F::WEBP, 16384, 1, true},
        {"webp extended", webp + "VP8X" + std::string(8, 0) + Bytes({0x1F, 0x4E, 0, 0x0F, 0, 0}), F::WEBP, 20000, 16,
         true},
        {"webp of another first chunk", webp + "ALPH" + std::string(16, 0), F::WEBP, 0, 0, false},
        // Formats no skin picture has are not read at all.
        {"qoi", std::string("qoif") + Bytes({0, 0, 0x4E, 0x20, 0, 0, 0, 2}), F::None, 0, 0, false},
        {"pnm", "P6 300 200\n255\n", F::None, 0, 0, false},
        {"pcx", Bytes({0x0A, 5, 1, 8, 10, 0, 0, 0, 0x29, 0x4E, 4, 0}), F::None, 0, 0, false},
        {"tiff", std::string("II*\0", 4) + Bytes({8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 0x20, 0x4E, 0, 0}), F::None,
         0, 0, false},
        {"iff", std::string("FORM") + std::string(4, 0) + "ILBMBMHD" + Bytes({0, 0, 0, 20, 0x4E, 0x20, 0, 6}), F::None,
         0, 0, false},
        {"icon", Bytes({0, 0, 1, 0, 1, 0}) + std::string(12, 0) + Bytes({22, 0, 0, 0}), F::None, 0, 0, false},
        {"tga", std::string(12, 0) + Bytes({0x20, 0x4E, 3, 0}), F::None, 0, 0, false},
        {"xpm", H::XpmDeclaring(4, 4), F::None, 0, 0, false},
        {"svg", "<svg width=\"4\" height=\"4\"/>", F::None, 0, 0, false},
        {"text", "hello, world", F::None, 0, 0, false},
        {"empty", "", F::None, 0, 0, false},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty case has no stream at offset 0 and only filler at offset 5; both must give no
        // format.
        for (Sint64 startAt : {0, 5}) {
            const MyUtils::TImageHeader h = ReadFrom(c.bytes, startAt);
            EXPECT_EQ(h.Format, c.format);
            EXPECT_EQ(h.Width, c.w);
            EXPECT_EQ(h.Height, c.h);
            EXPECT_EQ(h.Complete, c.complete);
        }
    }
}

// Stray bytes are searched for, not read one at a time: megabytes of them
// before a frame (or in place of one) are walked through to the end.
TEST(MyUtilsImageHeader, WalksMegabytesOfStrayBytes) {
    const std::string zeros(5 * 1024 * 1024, '\0');
    std::string stuffed;
    // The explicit length 2 keeps the zero byte, which would otherwise end the literal. Half as
    // many pairs make the same 5 MB as zeros.
    for (std::size_t i = 0; i < zeros.size() / 2; ++i) stuffed.append("\xFF\0", 2);
    const std::string sof0 = Bytes({0xFF, 0xC0, 0, 11, 8, 0, 7, 0, 9, 1, 1, 0x11, 0});
    const std::string gifScreen = "GIF89a" + HostilePictures::LE16(4) + HostilePictures::LE16(4) + std::string(3, '\0');
    // Ends at the LZW code size, the last byte needed for a GIF header to count as complete.
    const std::string gifFrame = Bytes({0x2C, 0, 0, 0, 0, 9, 0, 7, 0, 0, 2});
    struct {
        const char* name;
        std::string bytes;
        bool complete;
    } cases[] = {
        {"jpeg", Bytes({0xFF, 0xD8}) + zeros + sof0, true},
        {"jpeg of stuffed zeros", Bytes({0xFF, 0xD8}) + stuffed, false},
        {"jpeg without a frame", Bytes({0xFF, 0xD8}) + zeros, false},
        {"gif", gifScreen + zeros + gifFrame, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MyUtils::TImageHeader h = ReadFrom(c.bytes);
        EXPECT_EQ(h.Complete, c.complete);
        // Both complete cases declare 9 x 7; for the others the size is left unchecked.
        if (c.complete) {
            EXPECT_EQ(h.Width, 9);
            EXPECT_EQ(h.Height, 7);
        }
    }
}

// What the real encoders write is read as they wrote it.
TEST(MyUtilsImageHeader, ReadsFilesOfRealEncoders) {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/velk-header-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // Unequal sides make swapped width and height show. The pixels are left as created, since only
    // the headers are compared.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 37, 23, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_EQ(IMG_SavePNG(s, (dir + "/a.png").c_str()), 0);
    ASSERT_EQ(IMG_SaveJPG(s, (dir + "/a.jpg").c_str(), 80), 0);
    ASSERT_EQ(SDL_SaveBMP(s, (dir + "/a.bmp").c_str()), 0);
    SDL_FreeSurface(s);
    for (const char* ext : {".png", ".jpg", ".bmp"}) {
        SCOPED_TRACE(ext);
        const MyUtils::TImageHeader h = ReadFrom(HostilePictures::Read(dir + "/a" + ext));
        EXPECT_NE(h.Format, MyUtils::TImageFormat::None);
        EXPECT_EQ(h.Width, 37);
        EXPECT_EQ(h.Height, 23);
        EXPECT_TRUE(h.Complete);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
