#pragma once
// Small text utilities of MyUtils that the billboard itself does not call.
// They take typed or outside input, so every output is bounded: std::string
// results, or a destination capacity that is checked.

#include <cstddef>
#include <string>
#include <string_view>

namespace MyUtils {

// Longest digit text NumberToText accepts: its largest scale word stands 64
// digits from the end, so 66 digits is the most it can name.
constexpr std::size_t kMaxNumberToTextDigits = 66;

// Writes the decimal digits in English upper-case words, each followed by one
// blank ("1010" -> "ONE THOUNSAND TEN "). Returns false, leaving the output
// empty, for text that is not 1..66 decimal digits.
bool NumberToText(std::string_view only_number, std::string& outputString);

// Copies the leading decimal digits of number into only_number and returns how
// many were copied (0 and the empty text when number does not begin with one).
int ValidateNumber(std::string_view number, std::string& only_number);

// 1 when address is a plausible e-mail address, 0 otherwise.
int IsEmailAddressValid(const char* address);

// Hexadecimal text to bytes. On entry *HexLength is pResult's capacity, on
// return the number of bytes written. Null (nothing written) for a null pointer.
// A missing low digit of odd-length text counts as 0.
unsigned char* ASCIIHexToBinHex(const char* pString, unsigned char* pResult, unsigned* HexLength);

// *DataLength bytes as upper-case hex text with a zero byte into pDestination
// of destCapacity bytes; *DataLength becomes the number of characters. Null
// when a pointer is null or the text and its zero byte do not fit.
char* BinHexToASCIIHex(const unsigned char* Data, char* pDestination, std::size_t destCapacity,
                       unsigned* DataLength);

// The ticket number with all but its last four characters (not counting '-')
// replaced by '*', keeping the '-' grouping: "1234-5678-9012" -> "****-****-9012".
std::string CreateLoggableTicketNumber(const std::string& ticketValidationNumber);

// Replaces the five predefined XML references in one left-to-right pass.
void UnescapeXml(std::string& xml);

}  // namespace MyUtils
