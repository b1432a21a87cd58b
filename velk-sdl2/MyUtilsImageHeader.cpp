#include "velk-sdl2/MyUtilsImageHeader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace MyUtils {
namespace {

// Reads at offsets from where the stream stood when the header reading began,
// through one block of the file held in memory, so that walking a file byte
// by byte or searching it costs one stream read per block.
class HeaderBytes {
public:
    explicit HeaderBytes(SDL_RWops* rw) : mRw(rw), mStart(SDL_RWtell(rw)) {}

    bool Read(long long offset, void* out, std::size_t n) const {
        auto* to = static_cast<unsigned char*>(out);
        while (n > 0) {
            if (!Hold(offset)) return false;
            const std::size_t at = static_cast<std::size_t>(offset - mBlockAt);
            const std::size_t take = std::min(n, mBlock.size() - at);
            std::memcpy(to, mBlock.data() + at, take);
            to += take;
            offset += static_cast<long long>(take);
            n -= take;
        }
        return true;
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
    // The offset of the first byte at or after offset for which match holds.
    template <typename Match>
    std::optional<long long> Find(long long offset, Match match) const {
        while (Hold(offset)) {
            const unsigned char* begin = mBlock.data() + (offset - mBlockAt);
            const unsigned char* end = mBlock.data() + mBlock.size();
            const unsigned char* found = std::find_if(begin, end, match);
            if (found != end) return mBlockAt + (found - mBlock.data());
            offset = mBlockAt + static_cast<long long>(mBlock.size());
        }
        return std::nullopt;
    }
    void Rewind() const {
        if (mStart >= 0) SDL_RWseek(mRw, mStart, RW_SEEK_SET);
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;

    // Makes the block hold offset; false past the end of the file.
    bool Hold(long long offset) const {
        if (offset < 0 || mStart < 0) return false;
        if (offset >= mBlockAt && offset < mBlockAt + static_cast<long long>(mBlock.size())) return true;
        mBlock.resize(kBlock);
        mBlockAt = offset;
        const std::size_t n =
            SDL_RWseek(mRw, mStart + offset, RW_SEEK_SET) < 0 ? 0 : SDL_RWread(mRw, mBlock.data(), 1, kBlock);
        mBlock.resize(n);
        return n > 0;
    }

    SDL_RWops* mRw;
    Sint64 mStart;
    mutable std::vector<unsigned char> mBlock;
    mutable long long mBlockAt = 0;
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

// The decoder refuses a file whose first chunk is not IHDR.
void ReadPNG(const HeaderBytes& b, TImageHeader& h) {
    h.Complete = b.Is(12, "IHDR") && DeclarePair(h, b.BE32(16), b.BE32(20));
}

// The markers as the JPEG library takes them: bytes up to the next 0xFF are
// skipped, 0xFF fill bytes too, and 0xFF 0x00 is data, not a marker. The
// first frame header it accepts carries the size; a marker it stops at
// before one (a scan, the end, a frame type it does not decode, a marker it
// does not know) leaves the header incomplete.
void ReadJPEG(const HeaderBytes& b, TImageHeader& h) {
    long long pos = 2;
    for (;;) {
        const std::optional<long long> ff = b.Find(pos, [](unsigned char c) { return c == 0xFF; });
        if (!ff) return;
        const std::optional<long long> code = b.Find(*ff + 1, [](unsigned char c) { return c != 0xFF; });
        if (!code) return;
        const std::uint32_t marker = *b.U8(*code);
        pos = *code + 1;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        const std::optional<std::uint32_t> length = b.BE16(pos);
        if (!length) return;
        switch (marker) {
            case 0xC0:  // baseline, extended, progressive, arithmetic
            case 0xC1:
            case 0xC2:
            case 0xC9:
            case 0xCA:
                h.Complete = DeclarePair(h, b.BE16(pos + 5), b.BE16(pos + 3)) && h.Width > 0 && h.Height > 0;
                return;
            case 0xC4:  // tables and restart interval: a short length is an error
            case 0xCC:
            case 0xDB:
            case 0xDD:
                if (*length < 2) return;
                pos += *length;
                break;
            case 0xDC:  // skipped by length, a short one counting as none
            case 0xFE:
                pos += std::max<std::uint32_t>(*length, 2);
                break;
            default:
                if (marker < 0xE0 || marker > 0xEF) return;
                pos += std::max<std::uint32_t>(*length, 2);
                break;
        }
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

// The largest LZW code size giflib takes: a frame's codes start one bit
// wider, at most 9 bits, growing to 12.
constexpr std::uint32_t kGifMaxCodeSize = 8;

// The first frame, found as the decoder walks the blocks: extensions are
// skipped, any byte that starts no block is passed over, and a trailer (or
// the end of the file) before any frame means no picture. The decoder
// allocates for that frame alone (not for the screen). A frame it would give
// up on (no pixels, or an LZW code size out of its range) leaves the file
// incomplete.
void ReadGIF(const HeaderBytes& b, TImageHeader& h) {
    const std::optional<std::uint32_t> packed = b.U8(10);
    if (!packed) return;
    long long pos = 13 + ((*packed & 0x80) ? 3LL << ((*packed & 7) + 1) : 0);
    for (;;) {
        const std::optional<long long> block = b.Find(pos, [](unsigned char c) { return c == ',' || c == '!' || c == ';'; });
        if (!block || *b.U8(*block) == ';') {
            h.Why = "the GIF has no picture";
            return;
        }
        if (*b.U8(*block) == ',') {
            const std::optional<std::uint32_t> w = b.LE16(*block + 5), height = b.LE16(*block + 7),
                                               local = b.U8(*block + 9);
            if (!DeclarePair(h, w, height) || !local) return;
            const long long data = *block + 10 + ((*local & 0x80) ? 3LL << ((*local & 7) + 1) : 0);
            const std::optional<std::uint32_t> codeSize = b.U8(data);
            if (codeSize && *codeSize > kGifMaxCodeSize)
                h.Why = "the GIF's LZW code size is " + std::to_string(*codeSize) + ", out of range (at most " +
                        std::to_string(kGifMaxCodeSize) + ")";
            h.Complete = *w > 0 && *height > 0 && codeSize && *codeSize <= kGifMaxCodeSize;
            return;
        }
        pos = *block + 2;  // the introducer and the extension's label
        if (!SkipSubBlocks(b, pos)) return;
    }
}

// An OS/2 core header holds 16-bit sizes, the others signed 32-bit ones (a
// negative height meaning top-down rows).
void ReadBMP(const HeaderBytes& b, TImageHeader& h) {
    const std::optional<std::uint32_t> infoSize = b.LE32(14);
    if (!infoSize) return;
    if (*infoSize == 12) {
        h.Complete = DeclarePair(h, b.LE16(18), b.LE16(20));
        return;
    }
    const std::optional<std::uint32_t> w = b.LE32(18), height = b.LE32(22);
    if (!w || !height) return;
    Declare(h, static_cast<std::int32_t>(*w), static_cast<std::int32_t>(*height));
    h.Complete = true;
}

// The first chunk gives the size: the canvas of an extended file, else the
// lossy or lossless bitstream's own header. Any other first chunk would be
// taken by the decoder as a bare bitstream, which is no skin picture.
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

void ReadAny(const HeaderBytes& b, TImageHeader& h) {
    if (b.Is(0, "\x89PNG\r\n\x1a\n")) {
        h.Format = TImageFormat::PNG;
        ReadPNG(b, h);
    } else if (b.Is(0, "\xFF\xD8")) {
        h.Format = TImageFormat::JPEG;
        ReadJPEG(b, h);
    } else if (b.Is(0, "GIF87a") || b.Is(0, "GIF89a")) {
        h.Format = TImageFormat::GIF;
        ReadGIF(b, h);
    } else if (b.Is(0, "BM")) {
        h.Format = TImageFormat::BMP;
        ReadBMP(b, h);
    } else if (b.Is(0, "RIFF") && b.Is(8, "WEBP")) {
        h.Format = TImageFormat::WEBP;
        ReadWEBP(b, h);
    }
}

}  // namespace

const char* FormatName(TImageFormat format) {
    switch (format) {
        case TImageFormat::PNG:
            return "PNG";
        case TImageFormat::JPEG:
            return "JPEG";
        case TImageFormat::GIF:
            return "GIF";
        case TImageFormat::BMP:
            return "BMP";
        case TImageFormat::WEBP:
            return "WEBP";
        case TImageFormat::None:
            break;
    }
    return "unknown";
}

TImageHeader ReadImageHeader(SDL_RWops* rw) {
    TImageHeader header;
    if (!rw) return header;
    const HeaderBytes bytes(rw);
    ReadAny(bytes, header);
    bytes.Rewind();
    return header;
}

}  // namespace MyUtils
