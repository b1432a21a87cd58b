/*
 * Computes checksums, digests, Triple DES and random bytes over buffers the caller supplies. The
 * CRC functions work through lookup tables or nibble by nibble; digests and the cipher go through
 * OpenSSL EVP contexts that free themselves. Unseeded random calls share one Mersenne Twister
 * behind a mutex, while a seeded call builds its own engine and leaves the shared one alone.
 * sysrandom stands apart and asks the kernel directly. Failures come back as false, an empty
 * string, a negative code or a short count, so callers have to check.
 */
#include "common/Cryptography.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "common/Logger.h"

namespace {

// ---- CRC tables ----

// Reflected table of a polynomial given in reflected form.
template <class T>
constexpr std::array<T, 256> ReflectedTable(T poly) {
    // Entry i is the CRC register after byte i passes through it from zero, low bit first. With
    // poly 0xA001, entry 1 goes 0xA001, 0xF001, 0xD801 and on to 0xC0C1 after eight steps.
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T value = static_cast<T>(i);
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? static_cast<T>((value >> 1) ^ poly) : static_cast<T>(value >> 1);
        table[i] = value;
    }
    return table;
}

// MSB-first table of a 16-bit polynomial.
constexpr std::array<uint16_t, 256> ForwardTable16(uint16_t poly) {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // The byte starts in the top half because bits leave from the left. For i = 1 seven shifts
        // bring 0x0100 to 0x8000, and the eighth drops that bit and XORs in poly, so entry 1
        // equals poly.
        uint16_t value = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 0x8000) ? static_cast<uint16_t>((value << 1) ^ poly) : static_cast<uint16_t>(value << 1);
        table[i] = value;
    }
    return table;
}

constexpr std::array<uint16_t, 256> CRC_16_TAB = ReflectedTable<uint16_t>(0xA001);
constexpr std::array<uint16_t, 256> CRC_CCITT_TAB = ForwardTable16(0x1021);
constexpr std::array<uint32_t, 256> CRC_32_TAB = ReflectedTable<uint32_t>(0xEDB88320u);

// The installation's own table, not derived from a polynomial. Every program
// that makes or checks these checksums must hold exactly these values.
constexpr uint16_t CRC_16_MY_TAB[256] = {
    0x7B17, 0x404A, 0x6316, 0xF6D3, 0xEA19, 0x6B88, 0xF023, 0xC3F3,
    0x7C43, 0x2A80, 0x98C5, 0xD023, 0x6C9B, 0xC76B, 0xEE5C, 0xC9F0,
    0x7403, 0x317F, 0x41EE, 0x3F5A, 0x7197, 0x8DAD, 0x84D0, 0xDD2C,
    0x4F06, 0xE817, 0xACC3, 0x0284, 0xAF32, 0xDAE9, 0x1924, 0x4AB8,
    0x8A47, 0x7338, 0xB398, 0xD7FB, 0x70F5, 0x7F9F, 0xF3E6, 0x8E7E,
    0xC632, 0x0F2A, 0xB149, 0x1149, 0x3945, 0xCDBA, 0xA5A0, 0xF083,
    0x6A2B, 0x45E8, 0x8C4D, 0xAB0A, 0x79E2, 0xDC8C, 0x0B21, 0xB6CB,
    0xB4A8, 0x2C56, 0xECBD, 0x307B, 0x2267, 0x7E8D, 0x939D, 0xC0AE,
    0xD95C, 0x8823, 0xE134, 0x754B, 0xBC5B, 0xEAD9, 0xFA47, 0x1BAC,
    0x0D41, 0x25ED, 0xB7DA, 0x7045, 0x4748, 0xB43A, 0xC6A1, 0x2FE3,
    0x77DA, 0x63A7, 0x5EE6, 0x9E0E, 0x9E5E, 0x89FB, 0x9217, 0xBCE3,
    0x1DF9, 0x3F55, 0xECEC, 0x4BB9, 0x87AD, 0xED4B, 0x2288, 0x9606,
    0x1DFB, 0x5E23, 0x304D, 0xA064, 0x1C4B, 0x39D2, 0xAE76, 0x84EE,
    0x5382, 0x0320, 0x3260, 0x19AB, 0x7FD4, 0xE063, 0x9790, 0x8D0D,
    0x0E69, 0xEAC0, 0xD641, 0x09EC, 0x612D, 0xF113, 0x883E, 0x53C6,
    0xC3C5, 0xA940, 0xD714, 0x9CF8, 0x96EA, 0xDE1A, 0x6278, 0x4FD5,
    0x8353, 0xB8A6, 0xFBDF, 0xFDA0, 0xF821, 0xCE67, 0x0D32, 0x12D7,
    0xE1C9, 0x9AA3, 0xD491, 0x5337, 0x6610, 0x25BB, 0xB312, 0xBF3F,
    0xEF65, 0x9380, 0xEE1E, 0xF944, 0xDE4E, 0xACC4, 0xAAF3, 0x595E,
    0x389B, 0x4542, 0x7BDE, 0x31CE, 0x5E86, 0xCF3B, 0xE1DF, 0x7D2B,
    0xEC75, 0x6B0B, 0xF70A, 0x2915, 0x9F7B, 0x3693, 0x6F38, 0xCB00,
    0x0FC2, 0x3AB5, 0xDCD1, 0xBD36, 0x5280, 0x82E8, 0x6974, 0xBD1A,
    0x9854, 0x0BA6, 0x2F7B, 0x940A, 0x4AF9, 0xE2CB, 0x1F9E, 0x131D,
    0xEAD8, 0x11FE, 0xB7FD, 0xCD46, 0x2A37, 0x6CDB, 0x40DE, 0x6324,
    0x53B3, 0x8BC0, 0xEAE1, 0x809C, 0xDE66, 0xCF97, 0x60E7, 0x348E,
    0xFC80, 0xCBEA, 0xF00F, 0xCAE9, 0xD736, 0xF246, 0xBF29, 0x01EB,
    0xCE61, 0x42AB, 0x292F, 0x74AD, 0xBF9D, 0xAA63, 0x4073, 0xDCF0,
    0xACF2, 0x771C, 0xDAC7, 0xD20A, 0xF87F, 0xDAD9, 0xB28B, 0xF7DC,
    0x841C, 0x6A45, 0x60B8, 0x836C, 0xC6A7, 0x1D9F, 0x14AF, 0x05EA,
    0xF0EA, 0xD0F9, 0xFB56, 0xFF9E, 0x449B, 0xA0AA, 0x7DD4, 0xBA26,
    0x8096, 0xD88B, 0xCAFF, 0x9412, 0x3ABF, 0x1B8F, 0xC8BA, 0x7FE6,
    0x0474, 0xB032, 0xC1AE, 0x6E8D, 0x899B, 0x3873, 0x4A72, 0x27EE,
};

// One step of the table-driven reflected 16-bit CRC.
uint16_t Crc16Reflected(const uint16_t* table, uint16_t crc, const uint8_t* pBuffer, uint16_t Length) {
    // The low byte of crc meets the data byte to choose the entry, and the high byte moves down.
    // There is no final inversion, so a result can be passed back in to continue with the next
    // buffer.
    for (uint16_t i = 0; i < Length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ table[(pBuffer[i] ^ crc) & 0xFF]);
    return crc;
}

// The nibble-at-a-time reflected CRC with polynomial 0x1021.
uint16_t CrcKermitNibbles(uint16_t crc, const uint8_t* pBuffer, size_t Length) {
    unsigned value = crc;
    for (size_t i = 0; i < Length; ++i) {
        const unsigned b = pBuffer[i];
        // The multiplier 0x1081 has bits 0, 7 and 12 set, so a nibble's three copies never overlap
        // and the product equals their XOR. From value 0 and b = 1, t is 0x1081 and the byte ends
        // as 0x108 ^ 0x1081 = 0x1189.
        const unsigned t = (value >> 4) ^ (((value ^ b) & 0xF) * 0x1081);
        value = ((t >> 4) ^ ((((b >> 4) ^ t) & 0xF) * 0x1081)) & 0xFFFF;
    }
    return static_cast<uint16_t>(value);
}

// ---- Digests ----

constexpr size_t kFileChunk = 262144;

struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// Digest of the concatenated parts into out; false when any step fails.
bool Digest(const EVP_MD* md, std::initializer_list<std::pair<const void*, size_t>> parts, uint8_t* out) {
    MdContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return false;
    // Feeding the parts one after another gives the digest of their concatenation without copying
    // them together. Empty parts are skipped, so their pointer may be null.
    for (const auto& [bytes, size] : parts)
        if (size > 0 && EVP_DigestUpdate(context.get(), bytes, size) != 1) return false;
    unsigned length = 0;
    return EVP_DigestFinal_ex(context.get(), out, &length) == 1;
}

// Salt then data, as lower-case hex; "" on failure.
std::string SaltedHex(const EVP_MD* md, const char* data, size_t dataLen, const std::string& salt) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    if (!Digest(md, {{salt.data(), salt.size()}, {data, dataLen}}, digest)) return "";
    return crypto::BytesToHex(digest, static_cast<size_t>(EVP_MD_get_size(md)));
}

// ---- Cipher ----

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Runs ECB over whole 8-byte blocks, with the three 8-byte keys joined in order. Returns 0 on
// success, -1 for a null pData or a length that is negative or not a multiple of 8, and -2 when
// OpenSSL fails. A null pData gives -1 even with length 0.
int TripleDes(bool encrypt, const uint8_t* pData, int DataLength, uint8_t* pDest, const uint8_t* key1,
              const uint8_t* key2, const uint8_t* key3) {
    if (!pData || DataLength < 0 || DataLength % 8 != 0) return -1;
    if (DataLength == 0) return 0;
    uint8_t key[24];
    std::memcpy(key, key1, 8);
    std::memcpy(key + 8, key2, 8);
    std::memcpy(key + 16, key3, 8);
    // Into a buffer of our own first, so a failure leaves pDest untouched.
    std::vector<uint8_t> out(static_cast<size_t>(DataLength));
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    const bool ok = context &&
                    EVP_CipherInit_ex(context.get(), EVP_des_ede3_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
                    EVP_CipherUpdate(context.get(), out.data(), &written, pData, DataLength) == 1 &&
                    written == DataLength;
    // With padding off, EVP_CipherUpdate has already put out each whole block, so the final call
    // must add nothing; a non-zero tail counts as failure.
    int tail = 0;
    const bool finished = ok && EVP_CipherFinal_ex(context.get(), out.data() + written, &tail) == 1 && tail == 0;
    if (finished) std::memcpy(pDest, out.data(), out.size());
    // No return lies between the key copy and here, so failures are wiped too. The compiler may
    // drop a plain memset on memory that is about to die, but not OPENSSL_cleanse.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(out.data(), out.size());
    return finished ? 0 : -2;
}

// ---- Random ----

// The shared engine, seeded on first use. Guarded by mutex.
struct SharedRandom {
    std::mutex mutex;
    std::mt19937 mRandomEngine = ProperlySeededRandomEngine<std::mt19937, 19968>();
    std::uniform_int_distribution<int32_t> mUniformInt{0, std::numeric_limits<int32_t>::max()};
};

SharedRandom& Shared() {
    static SharedRandom shared;
    return shared;
}

void FillFromEngine(std::mt19937& engine, std::uniform_int_distribution<int32_t>& uniform, char* out, size_t numBytes) {
    for (size_t done = 0; done < numBytes; done += 4) {
        // Each draw yields up to four bytes, lowest first: 0x01020304 gives 04 03 02 01. For 6
        // bytes the second draw supplies two and its rest is discarded.
        const uint32_t value = static_cast<uint32_t>(uniform(engine));
        for (size_t i = 0; i < 4 && done + i < numBytes; ++i) out[done + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

int HexPair(const char* pair) {
    // strtol needs a terminated string, hence the copy. It stops at the first character that is
    // not hex, so "1G" gives 1 and "G1" gives 0.
    const char text[3] = {pair[0], pair[1], '\0'};
    return static_cast<int>(std::strtol(text, nullptr, 16) & 0xFF);
}

}  // namespace

size_t sysrandom(void* dst, size_t dstlen) {
    auto* bytes = static_cast<uint8_t*>(dst);
    size_t got = 0;
    while (got < dstlen) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from got. Another error ends it and leaves the remainder to /dev/urandom.
        const ssize_t n = getrandom(bytes + got, dstlen - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (got < dstlen) {
        if (FILE* device = std::fopen("/dev/urandom", "rb")) {
            got += std::fread(bytes + got, 1, dstlen - got, device);
            std::fclose(device);
        }
    }
    if (got < dstlen) {
        // Never hand out uninitialised memory as randomness.
        std::memset(bytes + got, 0, dstlen - got);
        LOGS_LOG(logs::LogApp, Warning, "sysrandom: only %zu of %zu random bytes available, the rest is zero", got,
                 dstlen);
    }
    return got;
}

namespace crypto {

uint16_t Crc_16_MY(uint16_t crc, const uint8_t* pBuffer, uint16_t Length) {
    return Crc16Reflected(CRC_16_MY_TAB, crc, pBuffer, Length);
}

uint16_t Crc_16(uint16_t crc, const uint8_t* pBuffer, uint16_t Length) {
    return Crc16Reflected(CRC_16_TAB.data(), crc, pBuffer, Length);
}

// High byte first: the top byte of crc chooses the entry and the low byte moves up. From crc 0,
// the single byte 0x01 gives 0x1021.
uint16_t Crc_CCITT(uint16_t crc, const uint8_t* pBuffer, uint16_t Length) {
    for (uint16_t i = 0; i < Length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ CRC_CCITT_TAB[(pBuffer[i] ^ (crc >> 8)) & 0xFF]);
    return crc;
}

uint16_t Crc_CCITT_jcm(uint16_t crc, const uint8_t* pBuffer, uint16_t Length) {
    // An empty buffer gives 0 here, whatever crc was, while CcittCrcSAS hands its start value
    // back.
    if (Length == 0) return 0;
    return CrcKermitNibbles(crc, pBuffer, Length);
}

uint16_t CcittCrcSAS(const uint8_t* s, int len, uint16_t crcval) {
    if (len <= 0) return crcval;
    return CrcKermitNibbles(crcval, s, static_cast<size_t>(len));
}

// Starts from all ones on each call and inverts at the end, so a call covers one complete buffer
// and cannot continue an earlier result. A Length of zero or less gives 0.
unsigned long Crc_32(unsigned long, const uint8_t* pBuffer, int16_t Length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < Length; ++i) crc = (crc >> 8) ^ CRC_32_TAB[(crc ^ pBuffer[i]) & 0xFF];
    return crc ^ 0xFFFFFFFFu;
}

bool Calculate_MD5(const uint8_t* pBuffer, size_t Length, uint8_t* pDestination) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    if (!Digest(EVP_md5(), {{pBuffer, Length}}, digest)) return false;
    std::memcpy(pDestination, digest, 16);
    return true;
}

bool Calculate_File_MD5(const std::string& filename, uint8_t* pDestination) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(filename.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    MdContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return false;
    std::vector<uint8_t> chunk(kFileChunk);
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
        if (EVP_DigestUpdate(context.get(), chunk.data(), n) != 1) return false;
    // A read error would otherwise pass off the digest of a part as the file's.
    if (std::ferror(file.get())) return false;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return false;
    std::memcpy(pDestination, digest, 16);
    return true;
}

std::string HashSHA1(const char* data, size_t dataLen, const std::string& salt) {
    return SaltedHex(EVP_sha1(), data, dataLen, salt);
}

std::string HashSHA256(const char* data, size_t dataLen, const std::string& salt) {
    return SaltedHex(EVP_sha256(), data, dataLen, salt);
}

std::string HashSHA1(const char&& data, size_t dataLen, const std::string& salt) {
    const std::string copy(&data, dataLen);
    return HashSHA1(copy.data(), dataLen, salt);
}

std::string HashSHA256(const char&& data, size_t dataLen, const std::string& salt) {
    const std::string copy(&data, dataLen);
    return HashSHA256(copy.data(), dataLen, salt);
}

std::string HashMD5(const char* data, size_t dataLen, const std::string&) {
    return SaltedHex(EVP_md5(), data, dataLen, "");
}

// pDest may be the same buffer as pData, since TripleDes copies the result over only after the
// whole input has been read.
int Encrypt_3DES(const uint8_t* pData, int DataLength, uint8_t* pDest, const uint8_t* key1, const uint8_t* key2,
                 const uint8_t* key3) {
    return TripleDes(true, pData, DataLength, pDest, key1, key2, key3);
}

int Decrypt_3DES(const uint8_t* pData, int DataLength, uint8_t* pDest, const uint8_t* key1, const uint8_t* key2,
                 const uint8_t* key3) {
    return TripleDes(false, pData, DataLength, pDest, key1, key2, key3);
}

std::string BytesToHex(const uint8_t* in, size_t size, bool bUppercase) {
    const char* digits = bUppercase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        hex[2 * i] = digits[in[i] >> 4];
        hex[2 * i + 1] = digits[in[i] & 0xF];
    }
    return hex;
}

std::string BytesToHex(const char* in, size_t size, bool bUppercase) {
    return BytesToHex(reinterpret_cast<const uint8_t*>(in), size, bUppercase);
}

void HexToBytes(const std::string& hex, char* out) {
    // An odd count gets a leading zero: "ABC" is read as "0ABC" and gives 0A BC. out needs
    // (hex.size() + 1) / 2 bytes and gets no terminator.
    const std::string even = hex.size() % 2 ? "0" + hex : hex;
    for (size_t i = 0; i + 1 < even.size(); i += 2) out[i / 2] = static_cast<char>(HexPair(even.data() + i));
}

void HexToBytes(const char* hex, char* out) {
    if (hex) HexToBytes(std::string(hex), out);
}

// A seed makes the output repeatable: the same seed bytes and numBytes give the same result from a
// private engine, without the lock. Without a seed the bytes come from the shared engine and
// advance it for its other users.
void RandomBytes(char* out, size_t numBytes, const char* seed, size_t numSeedBytes) {
    if (seed && numSeedBytes > 0) {
        std::vector<uint32_t> elements;
        // Going through signed char gives 0xFF the element 0xFFFFFFFF whether or not plain char is
        // signed, so a seed yields the same elements on either kind of platform. Seed bytes past
        // the first 624 have no effect.
        for (size_t i = 0; i < std::min<size_t>(numSeedBytes, 624); ++i)
            elements.push_back(static_cast<uint32_t>(static_cast<signed char>(seed[i])));
        std::seed_seq sequence(elements.begin(), elements.end());
        std::mt19937 engine(sequence);
        std::uniform_int_distribution<int32_t> uniform(0, std::numeric_limits<int32_t>::max());
        FillFromEngine(engine, uniform, out, numBytes);
        return;
    }
    SharedRandom& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    FillFromEngine(shared.mRandomEngine, shared.mUniformInt, out, numBytes);
}

int GetRandomInRange(int min, int max) {
    // The distribution requires min <= max, so swapped bounds are put in order. Both ends are
    // included.
    if (max < min) std::swap(min, max);
    std::uniform_int_distribution<int> uniform(min, max);
    SharedRandom& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return uniform(shared.mRandomEngine);
}

// The ID has two hex digits per byte, so numBytes 8 gives 16 characters.
std::string GenRandID(size_t numBytes, const char* seed, size_t seedLen) {
    std::string bytes(numBytes, '\0');
    RandomBytes(bytes.data(), numBytes, seed, seedLen);
    return BytesToHex(bytes.data(), numBytes);
}

}  // namespace crypto
