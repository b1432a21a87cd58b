#pragma once
// A date and time as Firebird stores a TIMESTAMP: no time zone, a precision
// of a ten-thousandth of a second.

#include <compare>
#include <string>

namespace fb {

struct Timestamp {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int fraction = 0;  // ten-thousandths of a second, 0..9999

    auto operator<=>(const Timestamp&) const = default;

    // "YYYY-MM-DD HH:MM:SS.FFFF", independent of the locale.
    std::string ToString() const;
};

}  // namespace fb
