#pragma once
// Light programs (presets) for a game terminal's RGB lighting, status light
// and button lamps, and the senders that announce a preset through a named
// action when it differs from the one last sent on its channel.
//
// The presets and the per-channel memories are plain globals without a
// lock: builders and senders run on the one thread that drives the lamps.
// The action data is the preset's own address, so a sent preset must stay
// in place while handlers read it.

#include <cstdint>
#include <string>

namespace rgbanimation {

#pragma pack(push, 1)
// One step of a preset; also the layout of the action data.
struct TRGBSlide {
    uint8_t Red;
    uint8_t Green;
    uint8_t Blue;           // the button-lamp presets put their level here
    uint8_t DurationDS;     // tenths of a second; dLOOP or dFOREVER ends the preset
    uint8_t SpeedDS;        // transition time, tenths of a second
    uint8_t StroboSpecial;  // 0 in every preset here
};
#pragma pack(pop)
static_assert(sizeof(TRGBSlide) == 6, "a slide is six packed bytes");

struct TRGBColor {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

enum SlideDuration : uint8_t {
    dLOOP = 0,  // end slide of a looping preset
    d100ms = 1, d200ms = 2, d300ms = 3, d400ms = 4, d500ms = 5, d600ms = 6, d700ms = 7, d800ms = 8, d900ms = 9,
    d1000ms = 10, d1200ms = 12, d1400ms = 14, d1500ms = 15, d1600ms = 16, d1800ms = 18, d2000ms = 20,
    d2500ms = 25, d3000ms = 30, d3500ms = 35, d4000ms = 40, d4500ms = 45, d5000ms = 50, d5500ms = 55,
    d6000ms = 60, d6500ms = 65, d7000ms = 70, d7500ms = 75, d8000ms = 80,
    dFOREVER = 255,  // held for good; also ends the preset
};

enum LedPWMIntensity : uint8_t {
    PWM_0 = 0, PWM_1 = 25, PWM_2 = 50, PWM_3 = 100, PWM_4 = 150, PWM_5 = 200, PWM_6 = 255,
};

inline constexpr TRGBColor Red{255, 0, 0};
inline constexpr TRGBColor Orange{255, 60, 0};
inline constexpr TRGBColor Gold{255, 100, 0};
inline constexpr TRGBColor Yellow{255, 120, 0};
inline constexpr TRGBColor LimeGreen{130, 255, 0};
inline constexpr TRGBColor Green{0, 255, 0};
inline constexpr TRGBColor Cyan{0, 255, 255};
inline constexpr TRGBColor SkyBlue{0, 100, 255};
inline constexpr TRGBColor Blue{0, 0, 255};
inline constexpr TRGBColor Violet{100, 0, 255};
inline constexpr TRGBColor Pink{255, 0, 110};
inline constexpr TRGBColor Magenta{255, 0, 200};
inline constexpr TRGBColor White{255, 255, 255};
inline constexpr TRGBColor Black{0, 0, 0};

inline constexpr TRGBColor SemaphoreRed{255, 0, 0};
inline constexpr TRGBColor SemaphoreGreen{0, 255, 0};
inline constexpr TRGBColor SemaphoreBlue{0, 0, 255};
inline constexpr TRGBColor SemaphoreYellow{255, 120, 0};

constexpr int kRGBPresetSlides = 20;
constexpr int kShortPresetSlides = 10;

// RGB lighting. DefaultIllumination and WinDefault are built at start-up;
// the others stay dark until their builder runs.
extern TRGBSlide DefaultIllumination[kRGBPresetSlides];
extern TRGBSlide WinDefault[kRGBPresetSlides];
extern TRGBSlide GameDefault[kRGBPresetSlides];
extern TRGBSlide Win[kRGBPresetSlides];
extern TRGBSlide Bonus[kRGBPresetSlides];
extern TRGBSlide Gamble_1[kRGBPresetSlides];
extern TRGBSlide Gamble_2[kRGBPresetSlides];
extern TRGBSlide Gamble_3[kRGBPresetSlides];
extern TRGBSlide Gamble_4[kRGBPresetSlides];
extern TRGBSlide Gamble_5[kRGBPresetSlides];

// Button lamps.
extern TRGBSlide ButtonsOn[kShortPresetSlides];
extern TRGBSlide ButtonsFade[kShortPresetSlides];
extern TRGBSlide ButtonsBlink[kShortPresetSlides];
extern TRGBSlide AnimationStop[kShortPresetSlides];

// Status light; every slide zero.
extern TRGBSlide SemaphoreUnknown[kShortPresetSlides];
extern TRGBSlide SemaphoreFree[kShortPresetSlides];
extern TRGBSlide SemaphoreOccupied[kShortPresetSlides];
extern TRGBSlide SemaphoreWin[kShortPresetSlides];
extern TRGBSlide SemaphoreLocked[kShortPresetSlides];
extern TRGBSlide SemaphoreError[kShortPresetSlides];
extern TRGBSlide SemaphoreService[kShortPresetSlides];

// What each channel sent last (the first ten slides of it); zero at start.
extern TRGBSlide mLastIlluminationPreset[kRGBPresetSlides];
extern TRGBSlide mLastSemaphorePreset[kRGBPresetSlides];
extern TRGBSlide mLastButtonPWMPreset[kRGBPresetSlides];

// A slide of color at intensity percent, blended towards white as
// saturation (percent) falls; single-precision arithmetic.
TRGBSlide CreateSlide(TRGBColor color, int intensity, int saturation, int duration, int speed);

// Rebuilds DefaultIllumination and copies it into GameDefault.
void CreateGameDefault();
// Rebuilds WinDefault and copies it into Win.
void CreateWinDefault();
// Builds Gamble_1 to Gamble_5 and Bonus.
void CreateGambleDefault();

// Generate "SetRGBIllumination", "SetRGBSemaphore" or "SetButtonsPWM" with
// the preset's address when it differs from the channel's memory. A null
// preset, or no application, generates nothing. The preset must hold its end
// slide within its array. name is not used.
void SetIlluminationPreset(TRGBSlide* preset, std::string name);
void SetSempahorePreset(TRGBSlide* preset);
void SetButtonPWMPreset(TRGBSlide* preset);

}  // namespace rgbanimation
