#pragma once
// Picture files a skin must not be able to hurt the display with: a few bytes
// declaring 20000 x 20000 pixels in each common format, broken and truncated
// PNGs, a missing file. Real encoders make the base files (so a decoder would
// really go on to allocate), then the declared size is patched in.

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velk_test {

struct HostilePicture {
    std::string name;  // file name inside the folder
    bool huge;         // declares a picture over the default limits (else broken or missing)
};

class HostilePictures {
public:
    static constexpr int kHuge = 20000;

    // Writes every case into dir (which must exist) and lists them.
    static std::vector<HostilePicture> Write(const std::string& dir) {
        const std::string png = Encoded(dir, ".png"), jpg = Encoded(dir, ".jpg"), bmp = Encoded(dir, ".bmp");
        Save(dir + "/huge.gif", GifDeclaring(kHuge, kHuge));
        Save(dir + "/huge-frame.gif", GifDeclaring(16, 16, kHuge, kHuge));
        Save(dir + "/huge.jpg", JpegDeclaring(jpg, kHuge, kHuge));
        Save(dir + "/huge.png", PngDeclaring(png, kHuge, kHuge));
        Save(dir + "/wide.png", PngDeclaring(png, 9000, 4));
        Save(dir + "/huge.bmp", BmpDeclaring(bmp, kHuge, -kHuge));
        Save(dir + "/huge.pgm", "P5\n# a comment\n20000 20000\n255\n" + std::string(64, '\0'));
        std::string broken = png;
        broken[broken.find("IDAT") + 6] ^= 0x55;  // the chunk's CRC no longer matches
        Save(dir + "/broken.png", broken);
        Save(dir + "/truncated.png", png.substr(0, png.find("IDAT") + 10));
        return {{"huge.gif", true},      {"huge-frame.gif", true}, {"huge.jpg", true},
                {"huge.png", true},      {"wide.png", true},       {"huge.bmp", true},
                {"huge.pgm", true},      {"broken.png", false},    {"truncated.png", false},
                {"missing.png", false}};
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

private:
    static std::string LE16(int v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
    static std::string LE32(int v) { return LE16(v & 0xFFFF) + LE16((v >> 16) & 0xFFFF); }
    static std::string BE16(int v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }
    static std::string BE32(std::uint32_t v) {
        return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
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
