#include "velk-sdl2/MyUtilsWebpCodes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace MyUtils {
namespace {

// A group's five tables as libwebp sizes them (four bytes an entry; the
// colour cache's codes widen the first), and its record with packed tables.
constexpr long long kGroupEntries = 2954;
constexpr long long kGroupRecord = 1024;
constexpr int kMaxCacheBits = 11;
constexpr int kMaxCodeLength = 15;

// The stream's bits, lowest first (n at most 32 at a time); past the end
// they read as zeros, and a read that went past it marks the end.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}

    std::uint32_t Peek(int n) {
        while (mHeld < n) {
            const std::uint64_t byte = mNext < mSize ? mData[mNext] : 0;
            ++mNext;
            mBits |= byte << mHeld;
            mHeld += 8;
        }
        return static_cast<std::uint32_t>(mBits & ((std::uint64_t{1} << n) - 1));
    }
    void Skip(int n) {
        mBits >>= n;
        mHeld -= n;
        mUsed += static_cast<std::uint64_t>(n);
    }
    std::uint32_t Read(int n) {
        const std::uint32_t value = Peek(n);
        Skip(n);
        return value;
    }
    bool Ended() const { return mUsed > static_cast<std::uint64_t>(mSize) * 8; }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mNext = 0;
    std::uint64_t mBits = 0;
    std::uint64_t mUsed = 0;
    int mHeld = 0;
};

// A canonical prefix code from its code lengths; one symbol alone takes no
// bits. Codes of up to eight bits are looked up at once, longer ones read a
// bit at a time.
class PrefixCode {
public:
    // False for a code libwebp refuses: no symbol, or lengths that do not
    // fill the code space exactly.
    bool Build(const std::vector<int>& lengths) {
        mCounts.fill(0);
        mSymbols.clear();
        for (int length = 1; length <= kMaxCodeLength; ++length)
            for (std::size_t s = 0; s < lengths.size(); ++s)
                if (lengths[s] == length) {
                    ++mCounts[length];
                    mSymbols.push_back(static_cast<int>(s));
                }
        if (mSymbols.size() == 1) return true;
        long long space = 0;
        for (int length = 1; length <= kMaxCodeLength; ++length)
            space += static_cast<long long>(mCounts[length]) << (kMaxCodeLength - length);
        if (space != (1LL << kMaxCodeLength)) return false;
        // The stream holds a code's first bit lowest: each short code fills
        // every table entry whose low bits are its own, reversed.
        mFast.fill(0);
        unsigned code = 0;
        std::size_t index = 0;
        for (int length = 1; length <= kMaxCodeLength; code <<= 1, ++length)
            for (int k = 0; k < mCounts[length]; ++k, ++code, ++index) {
                if (length > kFastBits) continue;
                unsigned reversed = 0;
                for (int b = 0; b < length; ++b) reversed |= ((code >> b) & 1u) << (length - 1 - b);
                for (unsigned entry = reversed; entry < mFast.size(); entry += 1u << length)
                    mFast[entry] = static_cast<std::uint16_t>(mSymbols[index] << 4 | length);
            }
        return true;
    }

    int Decode(BitReader& bits) const {
        if (mSymbols.size() == 1) return mSymbols[0];
        if (const std::uint16_t fast = mFast[bits.Peek(kFastBits)]) {
            bits.Skip(fast & 15);
            return fast >> 4;
        }
        int code = 0, first = 0, index = 0;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            code |= static_cast<int>(bits.Read(1));
            const int count = mCounts[length];
            if (code - first < count) return mSymbols[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return mSymbols[0];  // unreachable for a complete code
    }

private:
    static constexpr int kFastBits = 8;
    std::array<int, kMaxCodeLength + 1> mCounts{};
    std::vector<int> mSymbols;
    std::array<std::uint16_t, 1u << kFastBits> mFast{};  // symbol << 4 | length; 0: a longer code
};

constexpr int kCodeLengthOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

int SubSample(int size, int bits) { return (size + (1 << bits) - 1) >> bits; }

// One lossless stream, read as libwebp reads it up to its main image's codes.
class LosslessStream {
public:
    LosslessStream(const std::uint8_t* data, std::size_t size) : mBits(data, size) {}

    // The header of a stream of its own: signature, size, alpha, version.
    bool ReadHeader(int& width, int& height) {
        if (mBits.Read(8) != 0x2F) return Broken("the lossless WEBP has no signature");
        width = static_cast<int>(mBits.Read(14)) + 1;
        height = static_cast<int>(mBits.Read(14)) + 1;
        mBits.Read(1);
        if (mBits.Read(3) != 0) return Broken("the lossless WEBP is of an unknown version");
        return true;
    }

    // The main image's transforms, colour cache and entropy image: the
    // groups and their table bytes.
    bool ReadMain(int width, int height, TWebpCodeCost& cost) {
        int xsize = width;
        unsigned seen = 0;
        while (mBits.Read(1)) {
            const unsigned type = mBits.Read(2);
            if (seen & (1u << type)) return Broken("the lossless WEBP repeats a transform");
            seen |= 1u << type;
            if (type == 0 || type == 1) {
                const int bits = static_cast<int>(mBits.Read(3)) + 2;
                if (!SkipImage(SubSample(xsize, bits), SubSample(height, bits))) return false;
            } else if (type == 3) {
                const int colours = static_cast<int>(mBits.Read(8)) + 1;
                const int bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
                if (!SkipImage(colours, 1)) return false;
                xsize = SubSample(xsize, bits);
            }
            if (mBits.Ended()) return Broken("the WEBP file ends early");
        }
        int cacheBits = 0;
        if (!ReadCacheBits(cacheBits)) return false;
        long long groups = 1;
        if (mBits.Read(1)) {
            const int bits = static_cast<int>(mBits.Read(3)) + 2;
            int highest = 0;
            if (!ReadImage(SubSample(xsize, bits), SubSample(height, bits), &highest)) return false;
            groups = static_cast<long long>(highest) + 1;
        }
        if (mBits.Ended()) return Broken("the WEBP file ends early");
        cost.groups += groups;
        cost.mostInAStream = std::max(cost.mostInAStream, groups);
        cost.bytes += groups * (4 * (kGroupEntries + (cacheBits > 0 ? 1LL << cacheBits : 0)) + kGroupRecord);
        return true;
    }

    const std::string& Reason() const { return mReason; }

private:
    bool Broken(const char* reason) {
        mReason = reason;
        return false;
    }

    bool ReadCacheBits(int& cacheBits) {
        cacheBits = 0;
        if (!mBits.Read(1)) return true;
        cacheBits = static_cast<int>(mBits.Read(4));
        if (cacheBits < 1 || cacheBits > kMaxCacheBits) return Broken("the lossless WEBP's colour cache is broken");
        return true;
    }

    bool SkipImage(int width, int height) { return ReadImage(width, height, nullptr); }

    // A sub-image: its colour cache, one group of five codes and its pixels.
    // highest, when given, gets the highest group its pixels name: every
    // pixel is a literal or repeats an earlier one, so the literals hold it.
    bool ReadImage(int width, int height, int* highest) {
        int cacheBits = 0;
        if (!ReadCacheBits(cacheBits)) return false;
        const int cacheSize = cacheBits > 0 ? 1 << cacheBits : 0;
        const int alphabets[5] = {256 + 24 + cacheSize, 256, 256, 256, 40};
        PrefixCode codes[5];
        for (int i = 0; i < 5; ++i)
            if (!ReadCode(alphabets[i], codes[i])) return false;
        const long long total = static_cast<long long>(width) * height;
        for (long long at = 0; at < total;) {
            if (mBits.Ended()) return Broken("the WEBP file ends early");
            const int green = codes[0].Decode(mBits);
            if (green < 256) {
                const int red = codes[1].Decode(mBits);
                codes[2].Decode(mBits);
                codes[3].Decode(mBits);
                if (highest) *highest = std::max(*highest, red << 8 | green);
                ++at;
            } else if (green < 256 + 24) {
                const long long length = CopyValue(green - 256);
                CopyValue(codes[4].Decode(mBits));
                if (length > total - at) return Broken("the lossless WEBP copies past its image");
                at += length;
            } else {
                ++at;  // a colour seen before
            }
        }
        if (mBits.Ended()) return Broken("the WEBP file ends early");
        return true;
    }

    // A copy's length or distance code with its extra bits.
    long long CopyValue(int symbol) {
        if (symbol < 4) return symbol + 1;
        const int extra = (symbol - 2) >> 1;
        const long long offset = static_cast<long long>(2 + (symbol & 1)) << extra;
        return offset + mBits.Read(extra) + 1;
    }

    bool ReadCode(int alphabet, PrefixCode& code) {
        std::vector<int> lengths(static_cast<std::size_t>(alphabet), 0);
        if (mBits.Read(1)) {  // one or two symbols, each one bit long
            const int symbols = static_cast<int>(mBits.Read(1)) + 1;
            const int first = static_cast<int>(mBits.Read(mBits.Read(1) ? 8 : 1));
            if (first < alphabet) lengths[static_cast<std::size_t>(first)] = 1;
            if (symbols == 2) {
                const int second = static_cast<int>(mBits.Read(8));
                if (second < alphabet) lengths[static_cast<std::size_t>(second)] = 1;
            }
        } else if (!ReadCodeLengths(alphabet, lengths)) {
            return false;
        }
        if (mBits.Ended()) return Broken("the WEBP file ends early");
        if (!code.Build(lengths)) return Broken("the lossless WEBP's prefix code is broken");
        return true;
    }

    bool ReadCodeLengths(int alphabet, std::vector<int>& lengths) {
        std::vector<int> lengthLengths(19, 0);
        const int count = static_cast<int>(mBits.Read(4)) + 4;
        for (int i = 0; i < count; ++i) lengthLengths[static_cast<std::size_t>(kCodeLengthOrder[i])] = static_cast<int>(mBits.Read(3));
        PrefixCode lengthCode;
        if (!lengthCode.Build(lengthLengths)) return Broken("the lossless WEBP's prefix code is broken");
        int left = alphabet;
        if (mBits.Read(1)) {
            const int bits = 2 + 2 * static_cast<int>(mBits.Read(3));
            left = 2 + static_cast<int>(mBits.Read(bits));
            if (left > alphabet) return Broken("the lossless WEBP's prefix code is broken");
        }
        int previous = 8;
        for (int symbol = 0; symbol < alphabet && left-- > 0;) {
            if (mBits.Ended()) return Broken("the WEBP file ends early");
            const int length = lengthCode.Decode(mBits);
            if (length < 16) {
                lengths[static_cast<std::size_t>(symbol++)] = length;
                if (length != 0) previous = length;
                continue;
            }
            static constexpr int kExtraBits[3] = {2, 3, 7}, kRepeatOffsets[3] = {3, 3, 11};
            const int slot = length - 16;
            const int repeat = static_cast<int>(mBits.Read(kExtraBits[slot])) + kRepeatOffsets[slot];
            if (symbol + repeat > alphabet) return Broken("the lossless WEBP's prefix code is broken");
            std::fill_n(lengths.begin() + symbol, repeat, length == 16 ? previous : 0);
            symbol += repeat;
        }
        return true;
    }

    BitReader mBits;
    std::string mReason;
};

std::uint32_t LE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool StreamCost(const std::uint8_t* data, std::size_t size, TWebpCodeCost& cost, std::string& reason) {
    LosslessStream stream(data, size);
    int width = 0, height = 0;
    if (stream.ReadHeader(width, height) && stream.ReadMain(width, height, cost)) return true;
    reason = stream.Reason();
    return false;
}

// An alpha plane's stream: no header of its own, the picture's size.
bool AlphaCost(const std::uint8_t* data, std::size_t size, int width, int height, TWebpCodeCost& cost,
               std::string& reason) {
    if (size < 1 || (data[0] & 3) != 1) return true;  // stored raw: no codes
    LosslessStream stream(data + 1, size - 1);
    if (stream.ReadMain(width, height, cost)) return true;
    reason = stream.Reason();
    return false;
}

}  // namespace

bool WebpCodeCost(const std::uint8_t* data, std::size_t size, int width, int height, TWebpCodeCost& cost,
                  std::string& reason) {
    cost = {};
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
        return size < 1 || data[0] != 0x2F || StreamCost(data, size, cost, reason);
    // The chunks up to the picture's own: a lossless picture, or the alpha
    // planes before a lossy one.
    for (std::size_t at = 12; size - at >= 8;) {
        const std::uint8_t* chunk = data + at;
        const std::size_t length = std::min<std::size_t>(LE32(chunk + 4), size - at - 8);
        if (std::memcmp(chunk, "VP8L", 4) == 0) return StreamCost(chunk + 8, length, cost, reason);
        if (std::memcmp(chunk, "VP8 ", 4) == 0) return true;
        if (std::memcmp(chunk, "ALPH", 4) == 0 && !AlphaCost(chunk + 8, length, width, height, cost, reason))
            return false;
        if (size - at - 8 - length < (length & 1)) break;
        at += 8 + length + (length & 1);
    }
    return true;
}

}  // namespace MyUtils
