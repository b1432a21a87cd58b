#pragma once
// The credential scrambler: a keyless, deterministic byte transform driven
// by fixed tables (HashKey.cpp), the same in the program and in the
// credential tool (tools/credential-encode).
//
// The database user name and password reach the program as hex text X in
// DB_UNAME / DB_PASS: start-up turns X into HashKey(X, true) and the
// connection turns that into the plain text with HashKey(..., false), so
// plain = text(H(H(X))).
//
// This is obfuscation, not protection: anyone holding the program can undo
// it. The environment values are secrets all the same: never printed,
// listed or logged.
//
// Every function is pure and thread-safe.

#include <cstdint>
#include <memory>
#include <string>

// Decodes hex text: (length + 1) / 2 bytes, high nibble first; an odd count
// leaves the last low nibble 0, a character that is not a hex digit counts
// as 0. An empty text gives no array (null) and outLen 0.
std::unique_ptr<unsigned char[]> hexToBytes(const std::string& hexStr, size_t& outLen);

// Two upper-case hex digits per byte; "" for len 0.
std::string bytesToHex(const unsigned char* bytes, size_t len);

// The unit mix of one unit of len bytes (1 or 4), in place.
void mix(unsigned char* bytes, size_t len);

// Scrambles len bytes in place.
void HashKey(unsigned char* keyData, uint64_t len);

// Scrambles a copy of len bytes (keyData stays untouched). returnHex: the
// hex text of all len scrambled bytes; else the scrambled bytes up to the
// first zero byte, as text.
std::string HashKey(const unsigned char* keyData, uint64_t len, bool returnHex);

// hexToBytes of hexString, then the form above.
std::string HashKey(const std::string& hexString, bool returnHex);

// --- the inverse, for tools and tests; the program only scrambles --------

// Undoes HashKey in place: HashKeyInverse(HashKey(x)) == x.
void HashKeyInverse(unsigned char* keyData, uint64_t len);

// The hex value to store in DB_UNAME / DB_PASS for a plain user name or
// password: HashKey(HashKey(result, true), false) == plain. The plain text
// must hold no zero byte (the text form stops there).
std::string HashKeyEncodeCredential(const std::string& plain);
