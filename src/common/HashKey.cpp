/*
 * Scrambles a byte buffer in place with a reversible transform driven by the constant tables, and
 * undoes it. Forward, four rounds of table XOR, a common shift and position swaps are followed by
 * a bit-level mix of small units. The inverse runs the same steps backward, so a change on one
 * side needs its mirror on the other. The XOR bytes and swaps depend on length, position and round
 * alone, while the shift is taken from the data.
 */
#include "common/HashKey.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// The tables below are the installation's own: every program and tool that
// makes or reads scrambled values uses exactly these. Changing any value
// invalidates every stored credential. remaps and singleRemaps are
// permutations (of 0..31 and 0..7), so the transform can be undone.
constexpr unsigned char randBytes[256] = {
    0x1A, 0xEA, 0x19, 0x51, 0x6D, 0x44, 0x72, 0x6A, 0x97, 0xD7, 0x2B, 0x77, 0x16, 0x69, 0x3F, 0x6F,
    0x26, 0x72, 0x12, 0x36, 0x4B, 0x6A, 0xC1, 0x39, 0xF2, 0xFB, 0xA2, 0xA5, 0x29, 0xF5, 0xB9, 0x56,
    0x3E, 0x06, 0x0E, 0x32, 0x59, 0xB6, 0x77, 0xF3, 0x07, 0x2C, 0x4B, 0xC5, 0x1C, 0x39, 0x52, 0xCE,
    0x09, 0x29, 0x56, 0x0C, 0xDA, 0x5C, 0x20, 0x76, 0x86, 0xA5, 0x63, 0x79, 0x6E, 0x88, 0x8C, 0x8E,
    0x0B, 0x76, 0x84, 0x38, 0xD2, 0x0D, 0x11, 0xA0, 0xAF, 0x4E, 0xE2, 0xED, 0x50, 0x4A, 0x15, 0x34,
    0x2B, 0xAB, 0x29, 0xE9, 0x72, 0x8C, 0x42, 0xE3, 0x0B, 0x4F, 0x09, 0xB6, 0x73, 0xF9, 0x8F, 0x6B,
    0x96, 0xAA, 0xFC, 0xDD, 0xA8, 0x49, 0xB7, 0x40, 0xCC, 0x4D, 0x01, 0x26, 0x4A, 0x1F, 0x3F, 0x36,
    0x97, 0xB2, 0x7F, 0x40, 0x05, 0x37, 0x04, 0x41, 0xE6, 0x36, 0xA1, 0x17, 0x77, 0xD6, 0xBB, 0xFF,
    0xE5, 0xB5, 0xD8, 0xCD, 0x43, 0xF6, 0x39, 0x95, 0x82, 0x59, 0x47, 0xA9, 0x43, 0x98, 0xCA, 0x80,
    0x95, 0xFD, 0xB7, 0x01, 0x4F, 0x47, 0x2D, 0x82, 0x57, 0x7B, 0xE8, 0x9C, 0xC9, 0x81, 0xB1, 0xED,
    0xF6, 0x14, 0x7E, 0x3F, 0x7C, 0xBC, 0x25, 0x23, 0x3C, 0x01, 0xEA, 0xE3, 0x8B, 0x8E, 0x77, 0x61,
    0x37, 0xB8, 0xAB, 0x0C, 0xA1, 0xB9, 0xA0, 0x99, 0x25, 0x2A, 0x76, 0xEE, 0x2E, 0xE9, 0x23, 0x16,
    0xA6, 0x53, 0xB3, 0xE5, 0xC0, 0x36, 0xDC, 0x8D, 0x9B, 0x6C, 0xB2, 0x6B, 0x0B, 0x4D, 0xE9, 0x45,
    0x8B, 0x2C, 0x7F, 0xCD, 0x5C, 0x0F, 0x31, 0x98, 0x1D, 0x6F, 0xA0, 0x43, 0xCC, 0x60, 0xDE, 0xDC,
    0x0C, 0xE3, 0x4B, 0xB0, 0xBA, 0xFF, 0x51, 0x8D, 0x2E, 0xBB, 0x36, 0x93, 0xB4, 0x68, 0x5A, 0x27,
    0x75, 0x81, 0xB9, 0x8B, 0xBE, 0x89, 0x9C, 0x44, 0xC5, 0x71, 0xD1, 0xC7, 0x0F, 0x1E, 0x3E, 0x83,
};
constexpr int remaps[32] = {1,  17, 15, 29, 2,  5,  9, 22, 30, 24, 18, 14, 11, 27, 13, 16,
                            0,  10, 3,  8,  31, 25, 4, 28, 20, 12, 21, 7,  19, 26, 23, 6};
constexpr int singleRemaps[8] = {3, 7, 2, 5, 0, 6, 1, 4};
constexpr int mixerShiftOffsets[8] = {-12, -7, 30, 4, 27, -11, -6, 0};
constexpr int mixerMapOffsets[8] = {-31, 39, 35, 9, 28, -7, 30, 14};
// Even, so each substitution keeps a byte's parity and can be undone.
constexpr unsigned char addOdd1 = 198, addEven1 = 4, addOdd2 = 178, addEven2 = 186;

constexpr uint64_t kRounds = 4;
constexpr uint64_t kCommonShiftLimit = 512;

// x mod w for any sign, 0..w-1.
unsigned PositiveMod(int x, unsigned w) { return static_cast<unsigned>(((x % static_cast<int>(w)) + static_cast<int>(w)) % static_cast<int>(w)); }

// The parity of the result tells SubKeepingParity which constant was added: 3 becomes 3 + 198 =
// 201, still odd, so 198 is taken off again.
unsigned char AddKeepingParity(unsigned char v, unsigned char addOdd, unsigned char addEven) {
    return static_cast<unsigned char>(v + ((v & 1) ? addOdd : addEven));
}
unsigned char SubKeepingParity(unsigned char v, unsigned char addOdd, unsigned char addEven) {
    return static_cast<unsigned char>(v - ((v & 1) ? addOdd : addEven));
}

// Table products per swap: ceil(log2(n) / 8) in integers, as
// ceil(bitlength(n - 1) / 8).
unsigned ProductsPerSwap(uint64_t n) {
    // 256 bytes have a highest index of 255, which is 8 bits and needs one product; 257 bytes need
    // 9 bits and so two. n must not be 0, as n - 1 would wrap.
    unsigned bits = 0;
    for (uint64_t v = n - 1; v; v >>= 1) ++bits;
    return (bits + 7) / 8;
}

uint64_t PositionTerm(uint64_t c) { return c % 3 == 2 ? c / 4 : 0; }

unsigned char XorByte(uint64_t c, uint64_t n, uint64_t r) {
    uint64_t g = (c / 3) + n + r + 1 - (c % 3) - PositionTerm(c);
    g <<= (c % 3);
    g ^= (n + c + r);
    // Two bits of g pick entry 0, 8, 16 or 24, and the index stays below 32 in rounds 0 to 3. For
    // c = 0, n = 8, r = 0: g is 9 ^ 8 = 1, entry 8, remaps[8] = 30, remaps[1] = 17, index 18.
    const int entry = static_cast<int>(g & 3) * 8;
    const int index = (1 << r) + remaps[31 - remaps[entry]];
    return randBytes[index];
}

void TableXor(unsigned char* b, uint64_t n, uint64_t r) {
    for (uint64_t c = 0; c < n; ++c) b[c] ^= XorByte(c, n, r);
}

// The common shift depends only on the cyclic differences, which the shift
// itself leaves unchanged: the same value is found again on the output.
unsigned char CommonShift(const unsigned char* b, uint64_t n) {
    unsigned char lo = 255, hi = 0;
    for (uint64_t i = 0; i < n; ++i) {
        // Byte 0 is compared with the last byte, closing the circle. A value added to all bytes
        // cancels out in these differences modulo 256.
        const unsigned char d = static_cast<unsigned char>(b[i] - b[i == 0 ? n - 1 : i - 1]);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    // For bytes 10, 13, 20 the differences are 246, 3 and 7, the spread is 243, and 243 + 60 = 303
    // wraps to table index 47.
    const unsigned spread = static_cast<unsigned>(hi - lo);
    return randBytes[(spread + spread / 4) % 256];
}

// Uses no buffer content, which lets the inverse recompute the same target. For c = 0, n = 8, r =
// 0 and one product: t = 9, the average of 215 and 156 is 185, the table gives 42, and 42 % 8 = 2.
uint64_t SwapTarget(uint64_t c, uint64_t n, uint64_t r, unsigned products) {
    uint64_t t = ((c / 5) + (c / 3) - (c % 3) - PositionTerm(c) + n + r + 1) % 256;
    uint64_t w = 1;
    for (unsigned p = 0; p < products; ++p) {
        w *= randBytes[(randBytes[t] + randBytes[255 - t]) / 2];
        t = (t + p + 1) % 256;
    }
    return w % n;
}

struct UnitRound {
    unsigned shiftIndex[4];
    unsigned mapOffset;
};

// Reduces the offsets to the unit's width in bits. Round 0 of a 4-byte unit has so = 20, shift
// indexes 24 to 27 and map offset 1.
UnitRound RoundOf(int i, size_t len) {
    const unsigned w = static_cast<unsigned>(8 * len);
    UnitRound round{};
    const unsigned so = PositiveMod(mixerShiftOffsets[i], w);
    for (size_t j = 0; j < len; ++j) round.shiftIndex[j] = (so + 4u * static_cast<unsigned>(i) + static_cast<unsigned>(j + len)) % 256;
    round.mapOffset = PositiveMod(mixerMapOffsets[i], w);
    return round;
}

uint32_t LoadUnit(const unsigned char* u, size_t len) {
    uint32_t v = 0;
    for (size_t j = 0; j < len; ++j) v |= static_cast<uint32_t>(u[j]) << (8 * j);
    return v;
}

void StoreUnit(unsigned char* u, size_t len, uint32_t v) {
    for (size_t j = 0; j < len; ++j) u[j] = static_cast<unsigned char>(v >> (8 * j));
}

// Bit q moves to table[(offset + q) % w], and the inverse reads the same pair the other way. In a
// single byte with offset 1, bit 0 goes to bit 7 and back.
uint32_t Permute(uint32_t v, size_t len, unsigned offset, bool inverse) {
    const unsigned w = static_cast<unsigned>(8 * len);
    const int* table = len == 1 ? singleRemaps : remaps;
    uint32_t out = 0;
    for (unsigned q = 0; q < w; ++q) {
        const unsigned to = static_cast<unsigned>(table[(offset + q) % w]);
        if (!inverse && (v >> q & 1u)) out |= 1u << to;
        if (inverse && (v >> to & 1u)) out |= 1u << q;
    }
    return out;
}

// Undoes mix: rounds from 7 to 0, and in each the second substitution, the bit permutation, then
// the first. mix XORs before it adds, so here the subtraction comes before the XOR.
void unmix(unsigned char* u, size_t len) {
    for (int i = 7; i >= 0; --i) {
        const UnitRound round = RoundOf(i, len);
        unsigned char permuted[4];
        for (size_t j = 0; j < len; ++j)
            permuted[j] = SubKeepingParity(u[j], addOdd2, addEven2) ^ randBytes[255 - round.shiftIndex[j]];
        StoreUnit(u, len, Permute(LoadUnit(permuted, len), len, round.mapOffset, true));
        for (size_t j = 0; j < len; ++j) u[j] = SubKeepingParity(u[j], addOdd1, addEven1) ^ randBytes[round.shiftIndex[j]];
    }
}

// The single-byte and 4-byte units of the final mix, in their order.
std::vector<std::pair<uint64_t, size_t>> MixUnits(uint64_t n) {
    // Units can overlap: for n = 7 the list is byte 0, bytes 0 to 3, byte 5, byte 6, so byte 0 is
    // mixed twice. The order therefore matters, and the inverse walks the list from its end.
    std::vector<std::pair<uint64_t, size_t>> units;
    if (n % 4 != 0) units.push_back({0, 1});
    for (uint64_t k = 0; k < n / 4; ++k) units.push_back({4 * k, 4});
    if (n % 4 == 3) units.push_back({n - 2, 1});
    if (n % 4 == 2 || n % 4 == 3) units.push_back({n - 1, 1});
    return units;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

}  // namespace

// An odd last digit becomes the high half of a byte, so ABC gives AB C0. A character that is not a
// hex digit counts as 0. Empty input gives a null pointer and outLen 0.
std::unique_ptr<unsigned char[]> hexToBytes(const std::string& hexStr, size_t& outLen) {
    outLen = (hexStr.size() + 1) / 2;
    if (outLen == 0) return nullptr;
    auto bytes = std::make_unique<unsigned char[]>(outLen);
    for (size_t i = 0; i < outLen; ++i) {
        const int high = HexDigit(hexStr[2 * i]);
        const int low = 2 * i + 1 < hexStr.size() ? HexDigit(hexStr[2 * i + 1]) : 0;
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return bytes;
}

std::string bytesToHex(const unsigned char* bytes, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(2 * len);
    for (size_t i = 0; i < len; ++i) {
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    return hex;
}

// len must be 1 or 4: the work arrays hold four bytes and the bit tables cover 8 or 32 bits.
void mix(unsigned char* u, size_t len) {
    for (int i = 0; i < 8; ++i) {
        const UnitRound round = RoundOf(i, len);
        unsigned char work[4];
        for (size_t j = 0; j < len; ++j)
            work[j] = AddKeepingParity(randBytes[round.shiftIndex[j]] ^ u[j], addOdd1, addEven1);
        unsigned char permuted[4];
        StoreUnit(permuted, len, Permute(LoadUnit(work, len), len, round.mapOffset, false));
        for (size_t j = 0; j < len; ++j)
            u[j] = AddKeepingParity(randBytes[255 - round.shiftIndex[j]] ^ permuted[j], addOdd2, addEven2);
    }
}

void HashKey(unsigned char* b, uint64_t n) {
    // ProductsPerSwap would wrap on 0. A single byte skips the rounds below and gets just the mix.
    if (n == 0) return;
    const unsigned products = ProductsPerSwap(n);
    for (uint64_t r = 0; n > 1 && r < kRounds; ++r) {
        TableXor(b, n, r);
        if (n < kCommonShiftLimit) {
            const unsigned char s = CommonShift(b, n);
            for (uint64_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(b[i] + s);
        }
        // Later swaps act on bytes that earlier ones have moved, so undoing them needs the
        // opposite order of c.
        for (uint64_t c = 0; c < n; ++c) std::swap(b[c], b[SwapTarget(c, n, r, products)]);
    }
    for (const auto& [pos, len] : MixUnits(n)) mix(b + pos, len);
}

void HashKeyInverse(unsigned char* b, uint64_t n) {
    if (n == 0) return;
    const unsigned products = ProductsPerSwap(n);
    const auto units = MixUnits(n);
    for (auto it = units.rbegin(); it != units.rend(); ++it) unmix(b + it->first, it->second);
    for (uint64_t step = 0; n > 1 && step < kRounds; ++step) {
        const uint64_t r = kRounds - 1 - step;
        // The swaps are undone first, because CommonShift compares neighbours and finds the
        // forward value only with the bytes back in their places.
        for (uint64_t c = n; c-- > 0;) std::swap(b[c], b[SwapTarget(c, n, r, products)]);
        if (n < kCommonShiftLimit) {
            const unsigned char s = CommonShift(b, n);
            for (uint64_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(b[i] - s);
        }
        TableXor(b, n, r);
    }
}

// Works on a copy, so keyData stays unchanged. The text form ends at the first zero byte of the
// result; the hex form covers all len bytes and leaves out the added terminator.
std::string HashKey(const unsigned char* keyData, uint64_t len, bool returnHex) {
    std::vector<unsigned char> buffer(keyData, keyData + len);
    buffer.push_back(0);  // the text form always finds an end
    HashKey(buffer.data(), len);
    if (returnHex) return bytesToHex(buffer.data(), len);
    return std::string(reinterpret_cast<const char*>(buffer.data()));
}

std::string HashKey(const std::string& hexString, bool returnHex) {
    size_t len = 0;
    const auto bytes = hexToBytes(hexString, len);
    if (!bytes) return {};
    return HashKey(bytes.get(), len, returnHex);
}

// Two inverse passes mean that two forward passes restore the text: HashKey on the hex with
// returnHex true, then again on that result with returnHex false.
std::string HashKeyEncodeCredential(const std::string& plain) {
    std::vector<unsigned char> bytes(plain.begin(), plain.end());
    HashKeyInverse(bytes.data(), bytes.size());
    HashKeyInverse(bytes.data(), bytes.size());
    return bytesToHex(bytes.data(), bytes.size());
}
