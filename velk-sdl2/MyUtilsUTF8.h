#pragma once
// UTF-8 walking and case mapping of display texts.
//
// Case mapping covers ASCII (classic "C" rules, whatever the process locale)
// and a fixed table of 202 two-byte capital/small letter pairs: Latin-1,
// Latin Extended-A and part of B, Greek and Coptic. Letters outside the table
// (ß, final sigma, Cyrillic, every 3- and 4-byte character) never change.
// Nothing here reads past the end of its input or rejects malformed bytes:
// they are copied unchanged. Safe on any thread.

#include <map>
#include <string>

namespace MyUtils {

// Length of the sequence that lead byte chr begins: 1..6, or 0 for a byte
// that cannot begin one (0x80..0xBF, 0xFE, 0xFF).
int utf8_strlen(char chr);

// Code point of the character at u (a zero-terminated text), -1 when it cannot
// be decoded (stray continuation byte, surrogate, 5/6-byte form, cut short by
// the zero byte). *end (when given) is set past the character, or at the zero
// byte that cut it short; at the terminating zero the result is 0 and *end is
// u + 1. Continuation bytes are not checked and overlong forms are accepted.
int GetUTF8CodePoint(const char* u, const char** end);

// Input in upper case; with OnlyFirst only its first character, upper-cased.
std::string ToUppercase(const std::string& Input, bool OnlyFirst = false);
// Input in lower case; with SkipFirst its first byte is copied unchanged.
std::string ToLowercase(const std::string& Input, bool SkipFirst = false);

// The pair table as maps of UTF-8 byte strings: small -> capital and
// capital -> small. Built on first use, read-only afterwards.
const std::map<std::string, std::string>& ToUpperSpecialCharMap();
const std::map<std::string, std::string>& ToLowerSpecialCharMap();

}  // namespace MyUtils
