#include "velk-sdl2/MyUtilsImageHeader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace MyUtils {
namespace {

// Reads at offsets from where the stream stood when the header reading began.
class HeaderBytes {
public:
    explicit HeaderBytes(SDL_RWops* rw) : mRw(rw), mStart(SDL_RWtell(rw)) {
        const Sint64 size = SDL_RWsize(rw);
        mSize = size < 0 || mStart < 0 ? -1 : size - mStart;
    }

    bool Read(long long offset, void* out, std::size_t n) const {
        if (offset < 0 || mStart < 0) return false;
        if (mSize >= 0 && offset + static_cast<long long>(n) > mSize) return false;
        if (SDL_RWseek(mRw, mStart + offset, RW_SEEK_SET) < 0) return false;
        return SDL_RWread(mRw, out, 1, n) == n;
    }
    bool Is(long long offset, const char* magic) const {
        char buffer[16];
        const std::size_t n = std::strlen(magic);
        return n <= sizeof buffer && Read(offset, buffer, n) && std::memcmp(buffer, magic, n) == 0;
    }
    std::optional<std::uint32_t> U8(long long offset) const { return Number(offset, 1, false); }
    std::optional<std::uint32_t> LE16(long long offset) const { return Number(offset, 2, false); }
    std::optional<std::uint32_t> LE32(long long offset) const { return Number(offset, 4, false); }
    std::optional<std::uint32_t> BE16(long long offset) const { return Number(offset, 2, true); }
    std::optional<std::uint32_t> BE32(long long offset) const { return Number(offset, 4, true); }
    std::optional<std::uint32_t> Number(long long offset, int bytes, bool bigEndian) const {
        unsigned char b[4];
        if (!Read(offset, b, static_cast<std::size_t>(bytes))) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(b[bigEndian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
        return v;
    }
    void Rewind() const {
        if (mStart >= 0) SDL_RWseek(mRw, mStart, RW_SEEK_SET);
    }

private:
    SDL_RWops* mRw;
    Sint64 mStart;
    long long mSize;  // bytes from the start; -1 when unknown
};

void Declare(TImageHeader& h, long long w, long long height) {
    h.Width = std::max(h.Width, std::llabs(w));
    h.Height = std::max(h.Height, std::llabs(height));
}

// Declares w x h when both were read; the header is complete then.
bool DeclarePair(TImageHeader& h, std::optional<std::uint32_t> w, std::optional<std::uint32_t> height) {
    if (!w || !height) return false;
    Declare(h, *w, *height);
    return true;
}

long long Signed32(std::uint32_t v) {
    return static_cast<std::int32_t>(v);
}

void ReadPNG(const HeaderBytes& b, long long at, TImageHeader& h) {
    h.Complete = b.Is(at + 12, "IHDR") && DeclarePair(h, b.BE32(at + 16), b.BE32(at + 20));
}

// The first start-of-frame marker carries the size; a scan before it means
// a broken file.
void ReadJPEG(const HeaderBytes& b, TImageHeader& h) {
    long long pos = 2;
    for (int markers = 0; markers < 100000; ++markers) {
        std::optional<std::uint32_t> byte = b.U8(pos);
        // Stray bytes between segments are skipped, as the decoder does.
        while (byte && *byte != 0xFF) byte = b.U8(++pos);
        while (byte && *byte == 0xFF) byte = b.U8(++pos);
        if (!byte) return;
        const std::uint32_t marker = *byte;
        ++pos;
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return;
        const std::optional<std::uint32_t> length = b.BE16(pos);
        if (!length || *length < 2) return;
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            h.Complete = DeclarePair(h, b.BE16(pos + 5), b.BE16(pos + 3));
            return;
        }
        pos += *length;
    }
}

// Skips a chain of data sub-blocks; false when the file ends inside it.
bool SkipSubBlocks(const HeaderBytes& b, long long& pos) {
    for (;;) {
        const std::optional<std::uint32_t> n = b.U8(pos);
        if (!n) return false;
        pos += 1 + *n;
        if (*n == 0) return true;
    }
}

// The logical screen and every frame: decoders size their buffers by either.
void ReadGIF(const HeaderBytes& b, TImageHeader& h) {
    if (!DeclarePair(h, b.LE16(6), b.LE16(8))) return;
    const std::optional<std::uint32_t> packed = b.U8(10);
    if (!packed) return;
    long long pos = 13 + ((*packed & 0x80) ? 3LL << ((*packed & 7) + 1) : 0);
    for (;;) {
        const std::optional<std::uint32_t> block = b.U8(pos);
        if (!block) return;
        if (*block == 0x3B) {
            h.Complete = true;
            return;
        }
        if (*block == 0x21) {
            pos += 2;
        } else if (*block == 0x2C) {
            if (!DeclarePair(h, b.LE16(pos + 5), b.LE16(pos + 7))) return;
            const std::optional<std::uint32_t> local = b.U8(pos + 9);
            if (!local) return;
            pos += 10 + ((*local & 0x80) ? 3LL << ((*local & 7) + 1) : 0) + 1;
        } else {
            return;
        }
        if (!SkipSubBlocks(b, pos)) return;
    }
}

void ReadBMP(const HeaderBytes& b, TImageHeader& h) {
    const std::optional<std::uint32_t> infoSize = b.LE32(14);
    if (!infoSize) return;
    if (*infoSize == 12) {
        h.Complete = DeclarePair(h, b.LE16(18), b.LE16(20));
        return;
    }
    const std::optional<std::uint32_t> w = b.LE32(18), height = b.LE32(22);
    if (!w || !height) return;
    Declare(h, Signed32(*w), Signed32(*height));
    h.Complete = true;
}

void ReadWEBP(const HeaderBytes& b, TImageHeader& h) {
    if (b.Is(12, "VP8X")) {
        const std::optional<std::uint32_t> w = b.Number(24, 3, false), height = b.Number(27, 3, false);
        if (w && height) Declare(h, *w + 1LL, *height + 1LL);
        h.Complete = w && height;
    } else if (b.Is(12, "VP8L")) {
        const std::optional<std::uint32_t> bits = b.LE32(21);
        if (bits) Declare(h, (*bits & 0x3FFF) + 1LL, ((*bits >> 14) & 0x3FFF) + 1LL);
        h.Complete = bits.has_value();
    } else if (b.Is(12, "VP8 ")) {
        const std::optional<std::uint32_t> w = b.LE16(26), height = b.LE16(28);
        if (w && height) Declare(h, *w & 0x3FFF, *height & 0x3FFF);
        h.Complete = w && height;
    }
}

// Two decimal numbers after the two magic bytes, with blanks and comments.
void ReadPNM(const HeaderBytes& b, TImageHeader& h) {
    char text[512] = {};
    std::size_t n = 0;
    while (n < sizeof text - 1 && b.Read(static_cast<long long>(n), text + n, 1)) ++n;
    std::size_t pos = 2;
    long long values[2] = {-1, -1};
    for (long long& value : values) {
        for (;;) {
            while (pos < n && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
            if (pos < n && text[pos] == '#') {
                while (pos < n && text[pos] != '\n' && text[pos] != '\r') ++pos;
                continue;
            }
            break;
        }
        if (pos >= n || !std::isdigit(static_cast<unsigned char>(text[pos]))) return;
        value = 0;
        while (pos < n && std::isdigit(static_cast<unsigned char>(text[pos])) && value < (1LL << 40))
            value = value * 10 + (text[pos++] - '0');
    }
    Declare(h, values[0], values[1]);
    h.Complete = true;
}

void ReadPCX(const HeaderBytes& b, TImageHeader& h) {
    const std::optional<std::uint32_t> x0 = b.LE16(4), y0 = b.LE16(6), x1 = b.LE16(8), y1 = b.LE16(10);
    if (!x0 || !y0 || !x1 || !y1) return;
    Declare(h, static_cast<long long>(*x1) - *x0 + 1, static_cast<long long>(*y1) - *y0 + 1);
    h.Complete = true;
}

// The first directory's ImageWidth (256) and ImageLength (257).
void ReadTIFF(const HeaderBytes& b, bool bigEndian, TImageHeader& h) {
    const std::optional<std::uint32_t> directory = b.Number(4, 4, bigEndian);
    if (!directory) return;
    const std::optional<std::uint32_t> count = b.Number(*directory, 2, bigEndian);
    if (!count) return;
    std::optional<long long> w, height;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const long long entry = *directory + 2LL + 12LL * i;
        const std::optional<std::uint32_t> tag = b.Number(entry, 2, bigEndian), type = b.Number(entry + 2, 2, bigEndian);
        if (!tag || !type) return;
        if (*tag != 256 && *tag != 257) continue;
        const std::optional<std::uint32_t> value = b.Number(entry + 8, *type == 3 ? 2 : 4, bigEndian);
        if (!value) return;
        (*tag == 256 ? w : height) = *value;
    }
    if (w) Declare(h, *w, 0);
    if (height) Declare(h, 0, *height);
    h.Complete = w && height;
}

// The bitmap header chunk ("BMHD") of an IFF picture.
void ReadLBM(const HeaderBytes& b, TImageHeader& h) {
    long long pos = 12;
    for (int chunks = 0; chunks < 256; ++chunks) {
        const std::optional<std::uint32_t> size = b.BE32(pos + 4);
        if (!size) return;
        if (b.Is(pos, "BMHD")) {
            h.Complete = DeclarePair(h, b.BE16(pos + 8), b.BE16(pos + 10));
            return;
        }
        pos += 8 + *size + (*size & 1);
    }
}

// Every image of an icon: its own bitmap header (height counts the mask) or
// an embedded PNG.
void ReadICO(const HeaderBytes& b, std::uint32_t count, TImageHeader& h) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::optional<std::uint32_t> offset = b.LE32(6 + 16LL * i + 12);
        if (!offset) return;
        if (b.Is(*offset, "\x89PNG")) {
            TImageHeader png;
            ReadPNG(b, *offset, png);
            if (!png.Complete) return;
            Declare(h, png.Width, png.Height);
            continue;
        }
        const std::optional<std::uint32_t> w = b.LE32(*offset + 4), height = b.LE32(*offset + 8);
        if (!w || !height) return;
        Declare(h, Signed32(*w), Signed32(*height) / 2);
    }
    h.Complete = true;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void ReadAny(const HeaderBytes& b, const std::string& extension, TImageHeader& h) {
    const std::optional<std::uint32_t> first = b.U8(0), third = b.U8(2);
    if (b.Is(0, "\x89PNG\r\n\x1a\n")) {
        h.Format = "PNG";
        ReadPNG(b, 0, h);
    } else if (b.Is(0, "\xFF\xD8\xFF")) {
        h.Format = "JPEG";
        ReadJPEG(b, h);
    } else if (b.Is(0, "GIF87a") || b.Is(0, "GIF89a")) {
        h.Format = "GIF";
        ReadGIF(b, h);
    } else if (b.Is(0, "BM")) {
        h.Format = "BMP";
        ReadBMP(b, h);
    } else if (b.Is(0, "RIFF") && b.Is(8, "WEBP")) {
        h.Format = "WEBP";
        ReadWEBP(b, h);
    } else if (b.Is(0, "qoif")) {
        h.Format = "QOI";
        h.Complete = DeclarePair(h, b.BE32(4), b.BE32(8));
    } else if (first == 'P' && b.U8(1) >= '1' && b.U8(1) <= '6') {
        h.Format = "PNM";
        ReadPNM(b, h);
    } else if (first == 0x0A && third == 1) {
        h.Format = "PCX";
        ReadPCX(b, h);
    } else if ((b.Is(0, "II") && b.LE16(2) == 42u) || (b.Is(0, "MM") && b.BE16(2) == 42u)) {
        h.Format = "TIFF";
        ReadTIFF(b, b.Is(0, "MM"), h);
    } else if (b.Is(0, "gimp xcf ")) {
        h.Format = "XCF";
        h.Complete = DeclarePair(h, b.BE32(14), b.BE32(18));
    } else if (b.Is(0, "FORM") && (b.Is(8, "ILBM") || b.Is(8, "PBM "))) {
        h.Format = "LBM";
        ReadLBM(b, h);
    } else if (b.LE16(0) == 0u && (b.LE16(2) == 1u || b.LE16(2) == 2u) && b.LE16(4) > 0u) {
        h.Format = "ICO";
        ReadICO(b, *b.LE16(4), h);
    } else if (Lower(extension) == ".tga") {
        h.Format = "TGA";
        h.Complete = DeclarePair(h, b.LE16(12), b.LE16(14));
    }
}

}  // namespace

TImageHeader ReadImageHeader(SDL_RWops* rw, const std::string& extension) {
    TImageHeader header;
    if (!rw) return header;
    const HeaderBytes bytes(rw);
    ReadAny(bytes, extension, header);
    bytes.Rewind();
    return header;
}

}  // namespace MyUtils
