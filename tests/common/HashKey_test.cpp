#include "common/HashKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(HashKey, InverseUndoesItForEveryLengthUpTo600) {
    std::mt19937 rng(12345);
    for (uint64_t n = 0; n <= 600; ++n) {
        std::vector<unsigned char> original(n);
        for (auto& b : original) b = static_cast<unsigned char>(rng());
        std::vector<unsigned char> data = original;
        HashKey(data.data(), n);
        if (n > 4) {
            EXPECT_NE(original, data) << n;
        }
        HashKeyInverse(data.data(), n);
        ASSERT_EQ(original, data) << "length " << n;
    }
}

// The mix of a single byte is a permutation of the 256 values, and a
// single byte is only mixed: nothing else touches it.
TEST(HashKey, SingleByteIsOnlyMixedAndEveryValueMapsApart) {
    std::set<unsigned char> images;
    for (int v = 0; v < 256; ++v) {
        unsigned char viaMix = static_cast<unsigned char>(v);
        unsigned char viaHash = static_cast<unsigned char>(v);
        mix(&viaMix, 1);
        HashKey(&viaHash, 1);
        EXPECT_EQ(viaMix, viaHash);
        images.insert(viaHash);
    }
    EXPECT_EQ(256u, images.size());
}

TEST(HashKey, HexHelpers) {
    struct Case {
        std::string hex;
        std::vector<unsigned char> bytes;
    };
    for (const Case& c : {Case{"ABC", {0xAB, 0xC0}}, Case{"0g", {0x00}}, Case{"ff01", {0xFF, 0x01}},
                          Case{"zz7", {0x00, 0x70}}}) {
        size_t len = 99;
        const auto bytes = hexToBytes(c.hex, len);
        ASSERT_EQ(c.bytes.size(), len) << c.hex;
        EXPECT_EQ(c.bytes, std::vector<unsigned char>(bytes.get(), bytes.get() + len)) << c.hex;
    }
    size_t len = 99;
    EXPECT_EQ(nullptr, hexToBytes("", len));
    EXPECT_EQ(0u, len);

    const unsigned char tenAnd255[] = {10, 255};
    EXPECT_EQ("0AFF", bytesToHex(tenAnd255, 2));
    EXPECT_EQ("", bytesToHex(tenAnd255, 0));
}

TEST(HashKey, CopyingFormsKeepTheirInputAndTextStopsAtZero) {
    EXPECT_EQ("", HashKey(std::string(), true));
    EXPECT_EQ("", HashKey(std::string(), false));

    const std::vector<unsigned char> input = Bytes("some credential text");
    std::vector<unsigned char> copy = input;
    const std::string hex = HashKey(copy.data(), copy.size(), true);
    EXPECT_EQ(input, copy);
    EXPECT_EQ(2 * input.size(), hex.size());
    EXPECT_EQ(hex, HashKey(copy.data(), copy.size(), true));  // deterministic
    EXPECT_EQ(hex, HashKey(bytesToHex(input.data(), input.size()), true));

    // Find an input whose scrambled bytes hold a zero, and check the text
    // form ends right before it.
    std::mt19937 rng(7);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::vector<unsigned char> data(16);
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        std::vector<unsigned char> scrambled = data;
        HashKey(scrambled.data(), scrambled.size());
        const auto zero = std::find(scrambled.begin(), scrambled.end(), 0);
        if (zero == scrambled.end() || zero == scrambled.begin()) continue;
        EXPECT_EQ(std::string(scrambled.begin(), zero), HashKey(data.data(), data.size(), false));
        return;
    }
    FAIL() << "no input with a zero byte found";
}

// Start-up applies the hex form to the stored value, the connection the text
// form to that: the encoder's output comes back as the plain text.
TEST(HashKey, EncodedCredentialsComeBackPlain) {
    for (const std::string& plain : std::vector<std::string>{"SYSDBA", "VELKDB", "x", "p@ss w0rd;'\"\\", "h\xC3\xA9llo",
                                    std::string(300, 'k')}) {
        const std::string stored = HashKeyEncodeCredential(plain);
        EXPECT_EQ(2 * plain.size(), stored.size());
        EXPECT_EQ(plain, HashKey(HashKey(stored, true), false)) << plain;
    }
}

// Stored credentials of an installation depend on the exact tables: these
// values must never change.
TEST(HashKey, KnownValuesStayFixed) {
    EXPECT_EQ("07D498BDE2B2", HashKeyEncodeCredential("VELKDB"));
    const unsigned char zeros[8] = {};
    EXPECT_EQ("C7660F416F69F824", HashKey(zeros, 8, true));
    EXPECT_EQ("BACF3458F78D9A87851324E143D95DE6", HashKey("0123456789ABCDEF0123456789ABCDEF", true));
}

}  // namespace
