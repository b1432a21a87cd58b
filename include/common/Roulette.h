#pragma once
// The roulette table every part of the display shares: the pockets' colours,
// their order around the wheel, dozens and halves. Number 37 is the double
// zero "00" of a double-zero wheel.

#include <array>

namespace roulette {

enum class TColour { None = -1, Black = 0, Red = 1, Green = 2 };

constexpr int kDoubleZero = 37;

// Pockets clockwise from the zero.
constexpr std::array<int, 37> kSingleZeroOrder{0,  32, 15, 19, 4,  21, 2,  25, 17, 34, 6,  27, 13,
                                               36, 11, 30, 8,  23, 10, 5,  24, 16, 33, 1,  20, 14,
                                               31, 9,  22, 18, 29, 7,  28, 12, 35, 3,  26};
constexpr std::array<int, 38> kDoubleZeroOrder{0,  28, 9,  26, 30, 11, 7,  20, 32, 17, 5,  22, 34,
                                               15, 3,  24, 36, 13, 1,  37, 27, 10, 25, 29, 12, 8,
                                               19, 31, 18, 6,  21, 33, 16, 4,  23, 35, 14, 2};

// The highest number a wheel shows: 36, or 37 (00) on a double-zero wheel.
constexpr int HighestNumber(bool doubleZero) { return doubleZero ? kDoubleZero : 36; }
constexpr bool IsNumber(int n, bool doubleZero) { return n >= 0 && n <= HighestNumber(doubleZero); }

constexpr TColour Colour(int n) {
    if (n == 0 || n == kDoubleZero) return TColour::Green;
    if (n < 1 || n > 36) return TColour::None;
    // Red are the odd numbers of 1-10 and 19-28 and the even ones of 11-18 and 29-36.
    const bool oddRange = (n <= 10) || (n >= 19 && n <= 28);
    return (n % 2 == 1) == oddRange ? TColour::Red : TColour::Black;
}

// 0, 1, 2 for 1-12, 13-24, 25-36; -1 for the zeros and anything else.
constexpr int Dozen(int n) { return n >= 1 && n <= 36 ? (n - 1) / 12 : -1; }
// 0 for 1-18, 1 for 19-36; -1 for the zeros and anything else.
constexpr int Half(int n) { return n >= 1 && n <= 36 ? (n <= 18 ? 0 : 1) : -1; }

// The place of n in the pocket order of its wheel; -1 when the wheel has no such pocket.
constexpr int PocketIndex(int n, bool doubleZero) {
    if (doubleZero) {
        for (int i = 0; i < 38; ++i)
            if (kDoubleZeroOrder[i] == n) return i;
    } else {
        for (int i = 0; i < 37; ++i)
            if (kSingleZeroOrder[i] == n) return i;
    }
    return -1;
}

static_assert(Colour(1) == TColour::Red && Colour(2) == TColour::Black && Colour(11) == TColour::Black &&
              Colour(12) == TColour::Red && Colour(19) == TColour::Red && Colour(29) == TColour::Black &&
              Colour(36) == TColour::Red && Colour(37) == TColour::Green);

}  // namespace roulette
