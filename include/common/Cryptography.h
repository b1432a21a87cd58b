#pragma once
// Checksums, digests, a block cipher, hexadecimal text and random numbers
// shared with the installation's other programs.
//
// Kept for compatibility only: MD5 and SHA-1 (stored checksums and salted
// hashes) and triple DES in ECB mode (data and peers that already use it) are
// weak. New data and new secrets must not use them. Keys always come from
// the caller. The random functions run on MT19937, which is predictable: they
// serve reproducible test data and IDs, never secrets or tokens.
//
// Digests and the cipher go through OpenSSL's EVP interface. Every function
// is safe to call from any thread; the shared random engine has its own lock.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Fills dst with dstlen bytes from the system's random source (getrandom,
// then "/dev/urandom"). Returns the number of bytes really obtained; a
// shortfall is logged as a warning and its bytes are set to 0.
size_t sysrandom(void* dst, size_t dstlen);

// An engine seeded with N bytes of sysrandom, one seed sequence element per
// byte.
template <class Engine = std::mt19937, size_t N = 19968>
Engine ProperlySeededRandomEngine() {
    std::vector<uint8_t> bytes(N);
    sysrandom(bytes.data(), bytes.size());
    std::seed_seq sequence(bytes.begin(), bytes.end());
    return Engine(sequence);
}

namespace crypto {

// ---- CRCs: the caller gives at least Length bytes ----
// The 16-bit ones start from crc and apply no final XOR.

// The installation's own table (CRC_16_MY_TAB): checksums made with another
// table cannot match.
uint16_t Crc_16_MY(uint16_t crc, const uint8_t* pBuffer, uint16_t Length);
// CRC-16/ARC from 0, CRC-16/MODBUS from 0xFFFF.
uint16_t Crc_16(uint16_t crc, const uint8_t* pBuffer, uint16_t Length);
// CRC-16/XMODEM from 0, CRC-16/IBM-3740 from 0xFFFF.
uint16_t Crc_CCITT(uint16_t crc, const uint8_t* pBuffer, uint16_t Length);
// CRC-16/KERMIT from 0, a nibble at a time; a Length of 0 gives 0 whatever crc.
uint16_t Crc_CCITT_jcm(uint16_t crc, const uint8_t* pBuffer, uint16_t Length);
// The same CRC; a len of 0 or less gives crcval.
uint16_t CcittCrcSAS(const uint8_t* s, int len, uint16_t crcval);
// CRC-32 (ISO-HDLC); crc is not used. Length is a signed 16-bit count, so
// more than 32767 bytes wraps to a negative count, which gives 0.
unsigned long Crc_32(unsigned long crc, const uint8_t* pBuffer, int16_t Length);

// ---- Digests ----

// The 16-byte MD5 of the buffer into pDestination; false when the digest
// fails (nothing written then).
bool Calculate_MD5(const uint8_t* pBuffer, size_t Length, uint8_t* pDestination);
// The 16-byte MD5 of the whole file; false, with nothing written, when the
// file cannot be opened or read or the digest fails.
bool Calculate_File_MD5(const std::string& filename, uint8_t* pDestination);
// Salt bytes, then data bytes, as lower-case hex; "" when the digest fails.
std::string HashSHA1(const char* data, size_t dataLen, const std::string& salt);
std::string HashSHA256(const char* data, size_t dataLen, const std::string& salt);
// The same, with the data given by its first character; dataLen bytes are
// copied first.
std::string HashSHA1(const char&& data, size_t dataLen, const std::string& salt);
std::string HashSHA256(const char&& data, size_t dataLen, const std::string& salt);
// MD5 of the data alone (salt is accepted and not used); "" on failure.
std::string HashMD5(const char* data, size_t dataLen, const std::string& salt);

// ---- Triple DES (EDE, three independent 8-byte keys), ECB, no padding ----
// Block by block from pData to pDest (which may be the same). -1, with
// nothing written, for a null pData or a length that is negative or not a
// multiple of 8; -2, with nothing written, when the cipher fails; else 0.
// Key parity and weak keys are not checked.
int Encrypt_3DES(const uint8_t* pData, int DataLength, uint8_t* pDest, const uint8_t* key1, const uint8_t* key2,
                 const uint8_t* key3);
int Decrypt_3DES(const uint8_t* pData, int DataLength, uint8_t* pDest, const uint8_t* key1, const uint8_t* key2,
                 const uint8_t* key3);

// ---- Hexadecimal text ----

// Two digits per byte, high nibble first.
std::string BytesToHex(const uint8_t* in, size_t size, bool bUppercase = false);
std::string BytesToHex(const char* in, size_t size, bool bUppercase = false);
// A text of odd length gets a "0" in front; each pair is read as strtol
// reads base 16 (blanks and a sign accepted, no digit gives 0) and its low
// 8 bits stored. out holds half the (even) length.
void HexToBytes(const char* hex, char* out);
void HexToBytes(const std::string& hex, char* out);

// ---- Random numbers (MT19937; not for secrets) ----

// numBytes bytes, four from each draw of 0..INT32_MAX (little-endian), so
// the fourth byte of each full group is below 128. With a seed (its first
// 624 bytes at most), a fresh engine: the same seed gives the same bytes.
// Without one, the shared engine, seeded from sysrandom on first use.
void RandomBytes(char* out, size_t numBytes, const char* seed = nullptr, size_t numSeedBytes = 0);
// Uniform in min..max inclusive (swapped first when max < min).
int GetRandomInRange(int min, int max);
// RandomBytes as 2 x numBytes lower-case hex digits.
std::string GenRandID(size_t numBytes, const char* seed = nullptr, size_t seedLen = 0);

}  // namespace crypto
