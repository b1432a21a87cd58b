#pragma once
// Picture files a skin must not be able to hurt the display with: a few bytes
// declaring 20000 x 20000 pixels in each common format, broken and truncated
// PNGs, a missing file. Real encoders make the base files (so a decoder would
// really go on to allocate), then the declared size is patched in.

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace velk_test {

struct HostilePicture {
    std::string name;  // file name inside the folder
    bool huge;         // refused before decoding (else broken or missing)
};

class HostilePictures {
public:
    static constexpr int kHuge = 20000;

    // Writes every case into dir (which must exist) and lists them. Each
    // refused one either declares a picture over the default limits in a
    // format that is read, in a way an earlier reader misread, or is of a
    // format no skin picture has (refused whatever it declares).
    static std::vector<HostilePicture> Write(const std::string& dir) {
        const std::string png = Encoded(dir, ".png"), jpg = Encoded(dir, ".jpg"), bmp = Encoded(dir, ".bmp");
        const std::string hugeJpg = JpegDeclaring(jpg, kHuge, kHuge);
        const std::string gifScreen = "GIF89a" + LE16(16) + LE16(16) + std::string("\x00\x00\x00", 3);
        const std::string gifFrame = std::string("\x2C\x00\x00\x00\x00", 5) + LE16(kHuge) + LE16(kHuge) +
                                     std::string("\x00\x02\x02\x4C\x01\x00\x3B", 7);
        const std::string webp = "RIFF" + LE32(64) + "WEBP";
        const std::string bmpCore = "BM" + std::string(12, '\0') + LE32(12) + LE16(65535) + LE16(65535) +
                                    LE16(1) + LE16(24) + std::string(32, '\0');
        const std::string tiffHead = std::string("II*\0", 4) + LE32(8) + LE16(3);
        const std::string iffBmhd = "BMHD" + BE32(20);
        const std::vector<std::pair<std::string, std::string>> refused = {
            // Formats that are read, over the limits.
            {"huge.gif", GifDeclaring(kHuge, kHuge)},
            {"huge-frame.gif", GifDeclaring(16, 16, kHuge, kHuge)},
            {"gif-empty-first-frame.gif", gifScreen + std::string("\x2C\0\0\0\0\0\0\0\0\0\2\0", 12) + gifFrame},
            {"gif-first-frame-code-size.gif", gifScreen + std::string("\x2C\0\0\0\0\4\0\4\0\0\x0D\0", 12) + gifFrame},
            {"gif-no-frame.gif", gifScreen + ";"},
            {"gif-code-size-12.gif", gifScreen + std::string("\x2C\0\0\0\0\4\0\4\0\0\x0C\x02\x4C\x01\x00\x3B", 16)},
            {"gif-stray-byte.gif", gifScreen + std::string("\x00", 1) + gifFrame},
            {"gif-stray-after-extension.gif", gifScreen + std::string("\x21\xF9\x04\x00\x00\x00\x00\x00zz", 10) + gifFrame},
            {"gif-comment-with-trailer.gif", gifScreen + std::string("\x21\xFE\x01;\x00", 5) + gifFrame},
            {"huge.jpg", hugeJpg},
            {"jpeg-stuffed-zero.jpg", Insert(hugeJpg, 2, std::string("\xFF\x00", 2))},
            {"jpeg-fill-and-stray.jpg", Insert(hugeJpg, hugeJpg.find("\xFF\xC0"), std::string("\x00\x12\xFF\xFF\xFF", 5))},
            {"jpeg-progressive.jpg", Replace(hugeJpg, hugeJpg.find("\xFF\xC0") + 1, "\xC2")},
            {"jpeg-short-comment.jpg", Insert(hugeJpg, 2, std::string("\xFF\xFE\x00\x00", 4))},
            {"jpeg-zero-height.jpg", JpegDeclaring(jpg, 16, 0)},
            {"jpeg-lossless-frame.jpg", Replace(JpegDeclaring(jpg, 16, 16), jpg.find("\xFF\xC0") + 1, "\xC3")},
            {"jpeg-no-frame.jpg", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6) + std::string(64, '\0')},
            {"huge.png", PngDeclaring(png, kHuge, kHuge)},
            {"over-budget.png", PngDeclaring(png, 9000, 7500)},
            {"png-ihdr-not-first.png", png.substr(0, 8) + BE32(0) + "tEXt" + BE32(0) + PngDeclaring(png, kHuge, kHuge).substr(8)},
            {"huge.bmp", BmpDeclaring(bmp, kHuge, -kHuge)},
            {"bmp-lowest-height.bmp", BmpDeclaring(bmp, 16, INT32_MIN)},
            {"bmp-core.bmp", bmpCore},
            {"webp-canvas.webp", webp + "VP8X" + LE32(10) + std::string(4, '\0') + LE24(16383) + LE24(16383)},
            {"webp-lossless.webp", webp + "VP8L" + LE32(5) + "\x2F" + LE32(0x0FFFFFFF)},
            {"webp-lossy.webp", webp + "VP8 " + LE32(10) + std::string("\x10\x02\x00\x9D\x01\x2A", 6) + LE16(16383) + LE16(16383)},
            {"webp-other-chunk.webp", webp + "ABCD" + LE32(10) + std::string(10, '\x2F')},
            // Formats no skin picture has, under their own and picture names.
            {"huge.xpm", XpmDeclaring(170000, 170000)},
            {"xpm-named.png", XpmDeclaring(170000, 170000)},
            {"small-xpm.png", XpmDeclaring(2, 2)},
            {"xv-named.png", "P7 332\n#XVVERSION:Version 2.28\n#END_OF_COMMENTS\n20000 20000 255\n" + std::string(16, '\0')},
            {"svg-named.jpg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20000\" height=\"20000\"/>"},
            {"pcx-unencoded.gif", std::string("\x0A\x05\x00\x08", 4) + LE16(0) + LE16(0) + LE16(kHuge) + LE16(kHuge) + std::string(116, '\0')},
            {"pcx-signed-corners.png", std::string("\x0A\x05\x01\x08", 4) + LE16(0x8000) + LE16(0x8000) + LE16(0x7FFF) + LE16(0x7FFF) + std::string(116, '\0')},
            {"huge.pgm", "P5\n# a comment\n20000 20000\n255\n" + std::string(64, '\0')},
            {"pnm-long-comment.png", "P5\n#" + std::string(600, 'c') + "\n20000 20000\n255\n" + std::string(64, '\0')},
            {"ilbm-second-header.png", "FORM" + BE32(48) + "ILBM" + iffBmhd + BE16(1) + BE16(1) + std::string(16, '\0') + iffBmhd + BE16(kHuge) + BE16(kHuge) + std::string(16, '\0')},
            {"icon-entry-past-end.png", std::string("\0\0\1\0\1\0", 6) + std::string(8, '\0') + LE32(40) + LE32(100000)},
            {"huge.tga", std::string("\0\0\2\0\0\0\0\0\0\0\0\0", 12) + LE16(kHuge) + LE16(kHuge) + "\x18\x20"},
            {"tga-bm.tga", "BM" + std::string(10, '\0') + LE16(kHuge) + LE16(kHuge) + "\x18\x20"},
            {"tga-pcx-like.tga", std::string("\x0A\0\1\0", 4) + std::string(8, '\0') + LE16(kHuge) + LE16(kHuge) + "\x18\x20"},
            {"tiff-twice.png", tiffHead + TiffEntry(256, 3, 16) + TiffEntry(256, 4, kHuge) + TiffEntry(257, 4, kHuge) + LE32(0)},
            {"tiff-long8.png", std::string("II+\0", 4) + LE16(8) + LE16(0) + LE32(16) + LE32(0) + LE32(2) + LE32(0) +
                                   LE16(256) + LE16(16) + LE32(1) + LE32(0) + LE32(kHuge) + LE32(0) +
                                   LE16(257) + LE16(16) + LE32(1) + LE32(0) + LE32(kHuge) + LE32(0)},
            {"qoi-named.png", "qoif" + BE32(kHuge) + BE32(kHuge) + "\x04\x00"},
            {"text.png", "hello, world"},
        };
        std::vector<HostilePicture> cases;
        for (const auto& [name, bytes] : refused) {
            Save(dir + "/" + name, bytes);
            cases.push_back({name, true});
        }
        std::string broken = png;
        broken[broken.find("IDAT") + 6] ^= 0x55;  // the chunk's CRC no longer matches
        Save(dir + "/broken.png", broken);
        Save(dir + "/truncated.png", png.substr(0, png.find("IDAT") + 10));
        cases.push_back({"broken.png", false});
        cases.push_back({"truncated.png", false});
        cases.push_back({"missing.png", false});
        return cases;
    }

    // An XPM text declaring w x h pixels of one colour (the rows left out).
    static std::string XpmDeclaring(int w, int h) {
        return "/* XPM */\nstatic char *p[] = {\n\"" + std::to_string(w) + " " + std::to_string(h) +
               " 1 1\",\n\"a c #FF0000\",\n};\n";
    }

    // A GIF of a few dozen bytes: screen w x h, one frame fw x fh.
    static std::string GifDeclaring(int w, int h, int fw = -1, int fh = -1) {
        if (fw < 0) fw = w, fh = h;
        std::string s = "GIF89a";
        s += LE16(w) + LE16(h) + std::string("\x00\x00\x00", 3);
        s += std::string("\x2C\x00\x00\x00\x00", 5) + LE16(fw) + LE16(fh) + std::string("\x00\x02\x02\x4C\x01\x00\x3B", 7);
        return s;
    }

    // The encoded bytes of a 16 x 16 picture in the format ext names.
    static std::string Encoded(const std::string& dir, const std::string& ext) {
        const std::string path = dir + "/plain" + ext;
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGBA32);
        SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 200, 40, 40, 255));
        const int rc = ext == ".jpg" ? IMG_SaveJPG(s, path.c_str(), 90)
                       : ext == ".bmp" ? SDL_SaveBMP(s, path.c_str())
                                       : IMG_SavePNG(s, path.c_str());
        SDL_FreeSurface(s);
        EXPECT_EQ(rc, 0) << SDL_GetError();
        return Read(path);
    }

    static std::string JpegDeclaring(std::string jpg, int w, int h) {
        const std::size_t sof = jpg.find("\xFF\xC0");
        EXPECT_NE(sof, std::string::npos);
        jpg.replace(sof + 5, 2, BE16(h));
        jpg.replace(sof + 7, 2, BE16(w));
        return jpg;
    }

    // The IHDR rewritten with its CRC, so only the size stops a decoder.
    static std::string PngDeclaring(std::string png, int w, int h) {
        png.replace(16, 4, BE32(w));
        png.replace(20, 4, BE32(h));
        png.replace(29, 4, BE32(Crc32(png.substr(12, 17))));
        return png;
    }

    static std::string BmpDeclaring(std::string bmp, int w, int h) {
        bmp.replace(18, 4, LE32(w));
        bmp.replace(22, 4, LE32(h));
        return bmp;
    }

    static std::string Insert(std::string s, std::size_t at, const std::string& bytes) { return s.insert(at, bytes); }
    static std::string Replace(std::string s, std::size_t at, const std::string& bytes) {
        return s.replace(at, bytes.size(), bytes);
    }

    static void Save(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The largest resident size of this process so far, in MB.
    static long PeakResidentMB() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss / 1024;
    }

    static std::string LE16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
    static std::string LE24(int v) { return LE16(v & 0xFFFF) + std::string(1, char((v >> 16) & 0xFF)); }
    static std::string LE32(int v) { return LE16(v & 0xFFFF) + LE16((v >> 16) & 0xFFFF); }
    static std::string BE16(int v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }
    static std::string BE32(std::uint32_t v) {
        return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
    }
    // A TIFF directory entry of one value.
    static std::string TiffEntry(int tag, int type, int value) {
        return LE16(tag) + LE16(type) + LE32(1) + (type == 3 ? LE16(value) + LE16(0) : LE32(value));
    }
    static std::uint32_t Crc32(const std::string& bytes) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char c : bytes) {
            crc ^= c;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }
};

}  // namespace velk_test
