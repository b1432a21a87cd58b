#pragma once
// Where the QVR layout's children stand on its 1920x1080 screen, one line per
// child, per jackpot setting where they differ. Read by the layout only.

#include <SDL_rect.h>

// A number bar: its box, the gaps between its buttons and the buttons' sizes
// (the first one may be larger).
struct TQVRBarPlace {
    SDL_Rect Box;
    int NormalGap, FirstGap;
    int NormalW, NormalH, FirstW, FirstH;
};

namespace qvr_places {

struct TPlaces {
    SDL_Rect MinBet, MaxBet, Info;
    SDL_Rect StatisticsWheel;  // the wheel, its timer ring and the bets-state picture
    TQVRBarPlace WinNumber;
    SDL_Rect StreamVideo;
    int StreamCropLeft, StreamCropRight;
    SDL_Rect HotCold;  // the panel's picture and its animations
    TQVRBarPlace HotNumbers, ColdNumbers;
    // Along the bottom edge: Box.x is the inset from either side, Box.h its height.
    TQVRBarPlace History;
    SDL_Rect Jackpot;  // the background, the level animations and the still
    SDL_Rect GoldDigitsOneLevel, GoldDigitsTwoLevels, SilverDigits;
    TQVRBarPlace LuckyOneLevel, LuckyTwoLevels;
    SDL_Rect Hint, JackpotMinBet;
    SDL_Rect ErrorMessage;  // as wide as the screen
};

inline constexpr TPlaces kPlaces{
    .MinBet = {986, 40, 401, 40},
    .MaxBet = {1487, 40, 401, 40},
    .Info = {986, 951, 902, 25},
    .StatisticsWheel = {33, 46, 931, 930},
    .WinNumber = {{423, 434, 155, 155}, 0, 0, 155, 155, 155, 155},
    .StreamVideo = {1143, 487, 587, 444},
    .StreamCropLeft = 60,
    .StreamCropRight = 60,
    .HotCold = {984, 478, 906, 465},
    .HotNumbers = {{999, 492, 71, 365}, 2, 2, 71, 71, 71, 71},
    .ColdNumbers = {{1734, 565, 71, 365}, 2, 2, 71, 71, 71, 71},
    .History = {{23, 0, 0, 80}, 10, 10, 48, 48, 71, 71},
    .Jackpot = {920, 28, 1000, 480},  // ends at the screen's right edge: a frame drawn round it is whole
    .GoldDigitsOneLevel = {1168, 230, 659, 135},
    .GoldDigitsTwoLevels = {1168, 178, 659, 89},
    .SilverDigits = {1168, 268, 659, 63},
    .LuckyOneLevel = {{1071, 247, 77, 78}, 0, 0, 77, 78, 77, 78},
    .LuckyTwoLevels = {{1070, 212, 77, 78}, 0, 0, 77, 78, 77, 78},
    .Hint = {983, 152, 131, 155},
    .JackpotMinBet = {1235, 388, 406, 44},
    .ErrorMessage = {0, 382, 0, 316},
};

// The history bar placed on a screen of that size.
constexpr TQVRBarPlace HistoryBar(int screenW, int screenH) {
    TQVRBarPlace bar = kPlaces.History;
    const int inset = bar.Box.x;
    bar.Box = SDL_Rect{inset, screenH - bar.Box.h, screenW - 2 * inset, bar.Box.h};
    return bar;
}

}  // namespace qvr_places
