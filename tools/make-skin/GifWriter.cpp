#include "GifWriter.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace makeskin {

namespace {

constexpr std::size_t kMaxColours = 255;  // the last entry of 256 stays for the clear pixels
constexpr unsigned kMaxCode = 4095;       // the code table starts over before its last 12-bit code
constexpr Uint8 kOpaqueFrom = 128;        // less opaque pixels are clear

struct Counted {
    uint32_t rgb;    // 0xRRGGBB
    uint32_t count;  // pixels of that colour
};

int Channel(uint32_t rgb, int channel) { return static_cast<int>(rgb >> (16 - 8 * channel)) & 0xFF; }

int Distance(uint32_t a, uint32_t b) {
    int sum = 0;
    for (int c = 0; c < 3; ++c) sum += (Channel(a, c) - Channel(b, c)) * (Channel(a, c) - Channel(b, c));
    return sum;
}

// Up to kMaxColours colours standing for colours (unique): the box of
// colours widest in one channel is cut where half its pixels lie on each
// side, until there are enough boxes; each box gives its pixels' mean.
std::vector<uint32_t> MedianCut(std::vector<Counted> colours) {
    struct Box {
        std::size_t begin, end;
        int channel, range;
    };
    const auto measure = [&colours](std::size_t begin, std::size_t end) {
        Box box{begin, end, 0, -1};
        for (int c = 0; c < 3; ++c) {
            int low = 255, high = 0;
            for (std::size_t i = begin; i < end; ++i) {
                low = std::min(low, Channel(colours[i].rgb, c));
                high = std::max(high, Channel(colours[i].rgb, c));
            }
            if (high - low > box.range) box.channel = c, box.range = high - low;
        }
        return box;
    };
    std::vector<Box> boxes{measure(0, colours.size())};
    while (boxes.size() < kMaxColours) {
        auto widest = std::max_element(boxes.begin(), boxes.end(),
                                       [](const Box& a, const Box& b) { return a.range < b.range; });
        if (widest->range <= 0) break;  // every box holds one colour
        const Box box = *widest;
        const int c = box.channel;
        std::sort(colours.begin() + box.begin, colours.begin() + box.end, [c](const Counted& a, const Counted& b) {
            return Channel(a.rgb, c) != Channel(b.rgb, c) ? Channel(a.rgb, c) < Channel(b.rgb, c) : a.rgb < b.rgb;
        });
        uint64_t total = 0, below = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) total += colours[i].count;
        std::size_t cut = box.begin + 1;
        for (; cut < box.end - 1; ++cut) {
            below += colours[cut - 1].count;
            if (2 * below >= total) break;
        }
        *widest = measure(box.begin, cut);
        boxes.push_back(measure(cut, box.end));
    }
    std::vector<uint32_t> palette;
    for (const Box& box : boxes) {
        uint64_t sum[3] = {}, pixels = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            for (int c = 0; c < 3; ++c) sum[c] += uint64_t(Channel(colours[i].rgb, c)) * colours[i].count;
            pixels += colours[i].count;
        }
        uint32_t rgb = 0;
        for (int c = 0; c < 3; ++c) rgb = rgb << 8 | static_cast<uint32_t>((sum[c] + pixels / 2) / pixels);
        palette.push_back(rgb);
    }
    return palette;
}

// LZW codes of variable width packed into the sub-blocks of an image's data.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<uint8_t>& out) : mOut(out) {}
    CodeWriter(const CodeWriter&) = delete;
    CodeWriter& operator=(const CodeWriter&) = delete;

    void Put(unsigned code, int width) {
        mBits |= static_cast<uint32_t>(code) << mCount;
        mCount += width;
        for (; mCount >= 8; mCount -= 8, mBits >>= 8) Byte(static_cast<uint8_t>(mBits));
    }
    // The last bits, the last sub-block and the empty one that ends the data.
    void Finish() {
        if (mCount > 0) Byte(static_cast<uint8_t>(mBits));
        mBits = 0, mCount = 0;
        Flush();
        mOut.push_back(0);
    }

private:
    void Byte(uint8_t b) {
        mBlock[mUsed++] = b;
        if (mUsed == mBlock.size()) Flush();
    }
    void Flush() {
        if (mUsed == 0) return;
        mOut.push_back(static_cast<uint8_t>(mUsed));
        mOut.insert(mOut.end(), mBlock.begin(), mBlock.begin() + static_cast<std::ptrdiff_t>(mUsed));
        mUsed = 0;
    }

    std::vector<uint8_t>& mOut;
    uint32_t mBits = 0;  // not yet written, the oldest in the low bits
    int mCount = 0;
    std::array<uint8_t, 255> mBlock{};
    std::size_t mUsed = 0;
};

// The code table: each string defined (a code and the index after it) to
// its code, by open addressing; the most strings it holds fill half its slots.
class CodeTable {
public:
    struct Slot {
        uint32_t key = 0;  // 0: empty
        uint16_t code = 0;
    };
    static uint32_t Key(unsigned code, unsigned index) { return (code << 8 | index) + 1; }
    // The slot holding key, or the empty one where it would go.
    Slot& Find(uint32_t key) {
        std::size_t at = (key * 2654435761u) >> (32 - kBits);
        while (mSlots[at].key != 0 && mSlots[at].key != key) at = (at + 1) & (mSlots.size() - 1);
        return mSlots[at];
    }
    void Clear() { std::fill(mSlots.begin(), mSlots.end(), Slot{}); }

private:
    static constexpr int kBits = 13;
    std::vector<Slot> mSlots = std::vector<Slot>(std::size_t(1) << kBits);
};

// The image data of indices (each below 2^minSize): the code size, then the
// codes from a clear code to the end code. The width grows when the next
// code to be defined would not fit, the table starts over with a clear code
// once it is full, as every decoder expects.
void Compress(const std::vector<uint8_t>& indices, int minSize, std::vector<uint8_t>& out) {
    out.push_back(static_cast<uint8_t>(minSize));
    CodeWriter writer(out);
    const unsigned clear = 1u << minSize, end = clear + 1;
    CodeTable table;
    unsigned free = end + 1;
    int width = minSize + 1;
    writer.Put(clear, width);
    unsigned prefix = indices[0];
    const auto emit = [&](unsigned code) {
        writer.Put(code, width);
        if (free >= (1u << width) && width < 12) ++width;
    };
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const uint8_t index = indices[i];
        const uint32_t key = CodeTable::Key(prefix, index);
        CodeTable::Slot& longer = table.Find(key);
        if (longer.key == key) {
            prefix = longer.code;
            continue;
        }
        emit(prefix);
        if (free >= kMaxCode) {
            writer.Put(clear, width);
            table.Clear();
            free = end + 1;
            width = minSize + 1;
        } else {
            longer = {key, static_cast<uint16_t>(free++)};
        }
        prefix = index;
    }
    emit(prefix);
    writer.Put(end, width);
    writer.Finish();
}

void Put16(std::vector<uint8_t>& out, int value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

std::vector<uint8_t> EncodeGif(SDL_Surface* picture) {
    const std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> rgba(
        SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_RGBA32, 0), SDL_FreeSurface);
    if (!rgba) throw std::runtime_error(std::string("cannot read the picture: ") + SDL_GetError());
    const int w = rgba->w, h = rgba->h;
    if (w < 1 || h < 1 || w > 65535 || h > 65535) throw std::runtime_error("a GIF cannot hold this picture's size");
    // The pixels as 0xRRGGBB, or clear.
    std::vector<uint32_t> pixels(std::size_t(w) * h);
    std::vector<bool> clear(pixels.size());
    SDL_LockSurface(rgba.get());
    for (int y = 0; y < h; ++y) {
        const Uint8* row = static_cast<const Uint8*>(rgba->pixels) + std::ptrdiff_t(y) * rgba->pitch;
        for (int x = 0; x < w; ++x) {
            const Uint8* p = row + 4 * x;  // R, G, B, A in memory
            pixels[std::size_t(y) * w + x] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            clear[std::size_t(y) * w + x] = p[3] < kOpaqueFrom;
        }
    }
    SDL_UnlockSurface(rgba.get());

    // The picture's colours, sorted, with their pixel counts.
    std::vector<uint32_t> seen;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (!clear[i]) seen.push_back(pixels[i]);
    std::sort(seen.begin(), seen.end());
    std::vector<Counted> colours;
    for (uint32_t rgb : seen) {
        if (colours.empty() || colours.back().rgb != rgb) colours.push_back({rgb, 0});
        ++colours.back().count;
    }
    // Each colour's palette entry: itself when all fit, else the nearest.
    std::vector<uint32_t> palette;
    std::vector<uint8_t> entryOf(colours.size());
    if (colours.size() <= kMaxColours) {
        for (std::size_t i = 0; i < colours.size(); ++i) palette.push_back(colours[i].rgb), entryOf[i] = uint8_t(i);
    } else {
        palette = MedianCut(colours);
        for (std::size_t i = 0; i < colours.size(); ++i) {
            std::size_t best = 0;
            for (std::size_t e = 1; e < palette.size(); ++e)
                if (Distance(colours[i].rgb, palette[e]) < Distance(colours[i].rgb, palette[best])) best = e;
            entryOf[i] = static_cast<uint8_t>(best);
        }
    }
    const bool anyClear = seen.size() < pixels.size();
    const std::size_t transparent = palette.size();
    const std::size_t entries = palette.size() + (anyClear ? 1 : 0);
    int bits = 1;
    while ((std::size_t(1) << bits) < entries) ++bits;

    std::vector<uint8_t> indices(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (clear[i]) {
            indices[i] = static_cast<uint8_t>(transparent);
            continue;
        }
        const auto at = std::lower_bound(colours.begin(), colours.end(), pixels[i],
                                         [](const Counted& c, uint32_t rgb) { return c.rgb < rgb; });
        indices[i] = entryOf[static_cast<std::size_t>(at - colours.begin())];
    }

    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(out, w);
    Put16(out, h);
    out.push_back(static_cast<uint8_t>(0x80 | 0x70 | (bits - 1)));  // a global table of 2^bits 8-bit entries
    out.push_back(0);                                                // background entry
    out.push_back(0);                                                // no aspect ratio
    for (std::size_t e = 0; e < (std::size_t(1) << bits); ++e) {
        const uint32_t rgb = e < palette.size() ? palette[e] : 0;
        for (int c = 0; c < 3; ++c) out.push_back(static_cast<uint8_t>(Channel(rgb, c)));
    }
    if (anyClear) {
        // Graphic control: no disposal, no delay, the transparent entry.
        for (int b : {0x21, 0xF9, 4, 0x01, 0, 0, static_cast<int>(transparent), 0}) out.push_back(static_cast<uint8_t>(b));
    }
    out.push_back(0x2C);  // the image: the whole picture, no local table, not interlaced
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, w);
    Put16(out, h);
    out.push_back(0);
    Compress(indices, std::max(2, bits), out);
    out.push_back(0x3B);
    return out;
}

void WriteGif(SDL_Surface* picture, const std::string& path) {
    const std::vector<uint8_t> bytes = EncodeGif(picture);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace makeskin
