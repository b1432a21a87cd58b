/*
 * Tests checksums, digests, triple DES, hex conversion and random bytes, mostly against fixed
 * expected values. Hex text is the common form: FromHex builds keys and blocks from it, and
 * BytesToHex turns results back into text for comparison. Output buffers are often filled with a
 * marker byte first, so that a write on a failure path or past the end shows up. The random
 * functions are checked by repeating a seed, by the range of their values and by comparing
 * separate draws.
 */
#include "common/Cryptography.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace crypto;

namespace {

const std::string kCheck = "123456789";
// The pointer refers to the string's own storage, so the string must outlive its use. A temporary
// lasts until the end of the full expression, long enough for a call that takes it directly.
const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Needs an even number of digits. Three digits would make room for one byte here, while HexToBytes
// writes two for them.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes(hex.size() / 2);
    HexToBytes(hex, reinterpret_cast<char*>(bytes.data()));
    return bytes;
}

// A file in a folder of its own that goes away with the test.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/crypto_test_XXXXXX";
        mPath = mkdtemp(pattern);
    }
    // The files go first because rmdir removes only an empty folder. A file created here without
    // Write would keep the folder alive.
    ~TempFolder() {
        for (const std::string& file : mFiles) std::remove(file.c_str());
        rmdir(mPath.c_str());
    }
    // Binary mode keeps the content byte for byte, and the recorded path is what lets the
    // destructor delete the file.
    std::string Write(const std::string& name, const std::string& content) {
        const std::string file = mPath + "/" + name;
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
        mFiles.push_back(file);
        return file;
    }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
    std::vector<std::string> mFiles;
};

}  // namespace

TEST(CryptographyTest, CrcCheckValues) {
    const uint16_t n = static_cast<uint16_t>(kCheck.size());
    // Both fields are unsigned long so that 16-bit and 32-bit checksums fit in one table.
    struct Case {
        const char* what;
        unsigned long got, expected;
    };
    // CcittCrcSAS takes its start value last, the other functions take it first. With no bytes to
    // process, Crc_16 and CcittCrcSAS hand the start value back, but Crc_CCITT_jcm returns 0 even
    // when started with 0x1234.
    const Case cases[] = {
        {"CRC-16/ARC", Crc_16(0, Bytes(kCheck), n), 0xBB3D},
        {"CRC-16/MODBUS", Crc_16(0xFFFF, Bytes(kCheck), n), 0x4B37},
        {"CRC-16/XMODEM", Crc_CCITT(0, Bytes(kCheck), n), 0x31C3},
        {"CRC-16/IBM-3740", Crc_CCITT(0xFFFF, Bytes(kCheck), n), 0x29B1},
        {"KERMIT jcm", Crc_CCITT_jcm(0, Bytes(kCheck), n), 0x2189},
        {"KERMIT SAS", CcittCrcSAS(Bytes(kCheck), n, 0), 0x2189},
        {"CRC-32", Crc_32(0, Bytes(kCheck), n), 0xCBF43926},
        {"CRC-32, first argument unused", Crc_32(0x12345678, Bytes(kCheck), n), 0xCBF43926},
        // The installation's own table: pinned, since stored checksums rely on it.
        {"own table", Crc_16_MY(0, Bytes(kCheck), n), 0x8954},
        {"own table, one zero byte", Crc_16_MY(0, Bytes(std::string(1, '\0')), 1), 0x7B17},
        // Lengths at the edges.
        {"jcm, no bytes", Crc_CCITT_jcm(0x1234, Bytes(kCheck), 0), 0},
        {"SAS, no bytes", CcittCrcSAS(Bytes(kCheck), 0, 0x1234), 0x1234},
        {"SAS, negative length", CcittCrcSAS(Bytes(kCheck), -3, 0x1234), 0x1234},
        {"CRC-16, no bytes", Crc_16(0x1234, Bytes(kCheck), 0), 0x1234},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.got) << c.what;

    // 40000 bytes is a negative signed 16-bit count: the CRC of nothing.
    const std::string big(40000, 'x');
    // The cast turns 40000 into 40000 - 65536 = -25536.
    EXPECT_EQ(0u, Crc_32(0, Bytes(big), static_cast<int16_t>(big.size())));
}

TEST(CryptographyTest, DigestsMatchPublishedVectors) {
    const std::string abc = "abc";
    // At 56 bytes, the text plus the padding byte and the 8-byte length needs 65 bytes, one more
    // than a 64-byte SHA block, so the padding runs into a second block.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case {
        std::string got, expected;
    };
    // Salt and data are hashed as one run: "ab" before "c" gives the digest of "abc". In the last
    // row reading starts at index 1 and takes two bytes, "bc", with the salt "a" in front. These
    // forms need the character to be part of a buffer with dataLen readable bytes after it.
    const Case cases[] = {
        {HashMD5("", 0, ""), "d41d8cd98f00b204e9800998ecf8427e"},
        {HashMD5(abc.data(), abc.size(), ""), "900150983cd24fb0d6963f7d28e17f72"},
        {HashSHA1(abc.data(), abc.size(), ""), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashSHA1(two.data(), two.size(), ""), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {HashSHA256(abc.data(), abc.size(), ""), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashSHA256(two.data(), two.size(), ""), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // The salt goes in front of the data; MD5 ignores it.
        {HashSHA1("c", 1, "ab"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashSHA256("bc", 2, "a"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashSHA256("", 0, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HashMD5(abc.data(), abc.size(), "salt"), "900150983cd24fb0d6963f7d28e17f72"},
        // The forms that take the first character copy dataLen bytes from it.
        {HashSHA1(std::move(abc.data()[0]), abc.size(), ""), "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashSHA256(std::move(abc.data()[1]), 2, "a"),
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.got);

    uint8_t md5[16];
    ASSERT_TRUE(Calculate_MD5(Bytes(abc), abc.size(), md5));
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", BytesToHex(md5, 16));
}

TEST(CryptographyTest, FileMd5ReadsAcrossChunksAndLeavesOutputAloneOnFailure) {
    TempFolder folder;
    // A million "a" (a published vector) spans four 262144-byte chunks.
    const std::string million = folder.Write("million", std::string(1000000, 'a'));
    const std::string empty = folder.Write("empty", "");
    uint8_t md5[16];
    ASSERT_TRUE(Calculate_File_MD5(million, md5));
    EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", BytesToHex(md5, 16));
    ASSERT_TRUE(Calculate_File_MD5(empty, md5));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", BytesToHex(md5, 16));

    // With a known fill, a single byte written on a failed call makes the arrays differ.
    std::array<uint8_t, 16> untouched;
    untouched.fill(0xAB);
    std::array<uint8_t, 16> out = untouched;
    EXPECT_FALSE(Calculate_File_MD5(folder.Path() + "/missing", out.data()));
    EXPECT_EQ(untouched, out);
    // A folder opens but cannot be read.
    EXPECT_FALSE(Calculate_File_MD5(folder.Path(), out.data()));
    EXPECT_EQ(untouched, out);
}

TEST(CryptographyTest, TripleDesKnownAnswersAndRoundTrip) {
    // Three different keys, so that using them in the wrong order would change the result.
    const std::vector<uint8_t> k1 = FromHex("0123456789abcdef"), k2 = FromHex("23456789abcdef01"),
                               k3 = FromHex("456789abcdef0123");
    // Exactly 24 bytes, three blocks of 8. Nothing is padded, and the cipher text is as long as
    // the plain text.
    const std::string plain = "The qufck brown fox jump";
    std::vector<uint8_t> cipher(plain.size());
    ASSERT_EQ(0, Encrypt_3DES(Bytes(plain), 24, cipher.data(), k1.data(), k2.data(), k3.data()));
    EXPECT_EQ("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900", BytesToHex(cipher.data(), cipher.size()));
    std::vector<uint8_t> back(plain.size());
    ASSERT_EQ(0, Decrypt_3DES(cipher.data(), 24, back.data(), k1.data(), k2.data(), k3.data()));
    EXPECT_EQ(plain, std::string(back.begin(), back.end()));

    // A weak key is used as it stands: with three equal keys this is single
    // DES, and 0101010101010101 on a zero block gives the published answer.
    const std::vector<uint8_t> weak = FromHex("0101010101010101");
    std::vector<uint8_t> block(8, 0);
    // Input and output are the same buffer here, which the function has to allow.
    ASSERT_EQ(0, Encrypt_3DES(block.data(), 8, block.data(), weak.data(), weak.data(), weak.data()));
    EXPECT_EQ("8ca64de9c1b123a7", BytesToHex(block.data(), 8));

    // Two blocks, in place, and back.
    std::vector<uint8_t> data = FromHex("00112233445566778899aabbccddeeff");
    const std::vector<uint8_t> original = data;
    ASSERT_EQ(0, Encrypt_3DES(data.data(), 16, data.data(), k1.data(), k2.data(), k3.data()));
    EXPECT_NE(original, data);
    // ECB: each block on its own.
    std::vector<uint8_t> second(original.begin() + 8, original.end());
    ASSERT_EQ(0, Encrypt_3DES(second.data(), 8, second.data(), k1.data(), k2.data(), k3.data()));
    EXPECT_EQ(0, std::memcmp(data.data() + 8, second.data(), 8));
    ASSERT_EQ(0, Decrypt_3DES(data.data(), 16, data.data(), k1.data(), k2.data(), k3.data()));
    EXPECT_EQ(original, data);
}

TEST(CryptographyTest, TripleDesRefusesBadLengthsWithoutWriting) {
    const std::vector<uint8_t> key = FromHex("0123456789abcdef");
    const std::vector<uint8_t> input(16, 0x55);
    // 12 and 7 are not multiples of the 8-byte block. -8 is one, so it must be refused for its
    // sign.
    for (int length : {12, 7, -8}) {
        std::vector<uint8_t> out(16, 0xEE);
        EXPECT_EQ(-1, Encrypt_3DES(input.data(), length, out.data(), key.data(), key.data(), key.data())) << length;
        EXPECT_EQ(-1, Decrypt_3DES(input.data(), length, out.data(), key.data(), key.data(), key.data())) << length;
        EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), out);
    }
    std::vector<uint8_t> out(16, 0xEE);
    EXPECT_EQ(-1, Encrypt_3DES(nullptr, 16, out.data(), key.data(), key.data(), key.data()));
    // A length of zero is a success that writes nothing, unlike the null input above, which
    // reports -1.
    EXPECT_EQ(0, Encrypt_3DES(input.data(), 0, out.data(), key.data(), key.data(), key.data()));
    EXPECT_EQ(std::vector<uint8_t>(16, 0xEE), out);
}

TEST(CryptographyTest, HexText) {
    const uint8_t bytes[] = {0x0F, 0xA0};
    EXPECT_EQ("0fa0", BytesToHex(bytes, 2));
    EXPECT_EQ("0FA0", BytesToHex(bytes, 2, true));
    // 0xA0 is negative where char is signed; the char form must still print it as two digits and
    // not sign-extend it.
    EXPECT_EQ("0fa0", BytesToHex(reinterpret_cast<const char*>(bytes), 2));
    EXPECT_EQ("", BytesToHex(bytes, 0));

    struct Case {
        const char* hex;
        std::vector<uint8_t> bytes;
    };
    // An odd number of digits leaves the first one alone in its byte, so "abc" becomes 0A BC. For
    // "-1" the parsed value is -1, whose low byte is FF.
    const Case cases[] = {
        {"abc", {0x0A, 0xBC}},
        {"0FA0", {0x0F, 0xA0}},
        {"", {}},
        // Each pair is read as strtol reads it: a sign, a blank, a stop at a
        // non-digit, no digit at all.
        {"-1", {0xFF}},
        {" 7", {0x07}},
        {"7z", {0x07}},
        {"zz", {0x00}},
    };
    for (const Case& c : cases) {
        // One marker byte follows the expected output and must survive, which catches a write past
        // the end. For empty text the marker is the whole buffer.
        std::vector<char> out(c.bytes.size() + 1, '\x5A');
        HexToBytes(c.hex, out.data());
        EXPECT_EQ(c.bytes, std::vector<uint8_t>(out.begin(), out.end() - 1)) << c.hex;
        EXPECT_EQ('\x5A', out.back()) << c.hex;
    }
}

TEST(CryptographyTest, RandomBytes) {
    const std::string seed = "seed";
    char a[6], b[6];
    RandomBytes(a, 6, seed.data(), seed.size());
    RandomBytes(b, 6, seed.data(), seed.size());
    EXPECT_EQ(0, std::memcmp(a, b, 6));

    // 6 bytes are two draws: 4 of the first and 2 of the second, the
    // second draw's low bytes being the first two of a fresh 8-byte run.
    char eight[8];
    RandomBytes(eight, 8, seed.data(), seed.size());
    EXPECT_EQ(0, std::memcmp(a, eight, 6));
    // Indexes 3 and 7 hold the highest byte of each draw, and a value below 128 means its top bit
    // is clear.
    EXPECT_LT(static_cast<uint8_t>(eight[3]), 128);
    EXPECT_LT(static_cast<uint8_t>(eight[7]), 128);

    char other[8];
    // A seed that differs only in the case of one letter must give other bytes.
    RandomBytes(other, 8, "seeD", 4);
    EXPECT_NE(0, std::memcmp(eight, other, 8));

    // Unseeded: the fourth byte of every full group stays below 128.
    std::vector<char> many(4000);
    RandomBytes(many.data(), many.size());
    for (size_t i = 3; i < many.size(); i += 4) ASSERT_LT(static_cast<uint8_t>(many[i]), 128) << i;

    // GenRandID is the hex form of what RandomBytes gives for the same seed, so its text has twice
    // as many characters as the bytes asked for.
    EXPECT_EQ(GenRandID(8, seed.data(), seed.size()), BytesToHex(eight, 8));
    EXPECT_EQ(32u, GenRandID(16).size());
    EXPECT_NE(GenRandID(16), GenRandID(16));
}

TEST(CryptographyTest, RandomInRange) {
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        // The bounds are given high before low on purpose: either order must work, and both ends
        // can be drawn.
        const int value = GetRandomInRange(10, 1);
        ASSERT_GE(value, 1);
        ASSERT_LE(value, 10);
        seen.insert(value);
    }
    // With even draws, a given value stays away 2000 times with probability 0.9 to the power 2000,
    // about 10 to the power -91, so a missing value points to a wrong range.
    EXPECT_EQ(10u, seen.size());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(5, GetRandomInRange(5, 5));
}

TEST(CryptographyTest, SysrandomFillsTheWholeBuffer) {
    std::vector<uint8_t> bytes(19968, 0);
    // The returned count must equal the size asked for, so a partial fill fails here.
    EXPECT_EQ(bytes.size(), sysrandom(bytes.data(), bytes.size()));
    EXPECT_NE(std::vector<uint8_t>(bytes.size(), 0), bytes);
    const std::mt19937 first = ProperlySeededRandomEngine<std::mt19937, 19968>();
    const std::mt19937 second = ProperlySeededRandomEngine<std::mt19937, 19968>();
    // Comparing engines compares their whole state, not just a first output.
    EXPECT_NE(first, second);
}
