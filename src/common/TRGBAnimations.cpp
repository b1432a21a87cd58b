/*
 * Builds light sequences as arrays of slides and passes them to the application as actions. The
 * builders turn colour and intensity into slides through CreateSlide and close each sequence with
 * an end slide, whose duration is dLOOP or dFOREVER. The three setters share SendPreset, which
 * compares a preset with the one last sent to the same output and raises the action only if they
 * differ. DefaultIllumination and WinDefault are built at start-up; GameDefault, Win, Bonus and
 * the Gamble presets stay zeroed until their Create function has run.
 */
#include "common/TRGBAnimations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "velk-sdl2/TApplication.h"

namespace rgbanimation {

TRGBSlide DefaultIllumination[kRGBPresetSlides];
TRGBSlide WinDefault[kRGBPresetSlides];
TRGBSlide GameDefault[kRGBPresetSlides];
TRGBSlide Win[kRGBPresetSlides];
TRGBSlide Bonus[kRGBPresetSlides];
TRGBSlide Gamble_1[kRGBPresetSlides];
TRGBSlide Gamble_2[kRGBPresetSlides];
TRGBSlide Gamble_3[kRGBPresetSlides];
TRGBSlide Gamble_4[kRGBPresetSlides];
TRGBSlide Gamble_5[kRGBPresetSlides];

// The button presets put their level in the third field, the one CreateSlide fills with blue, and
// leave the first two at zero.
TRGBSlide ButtonsOn[kShortPresetSlides] = {{0, 0, PWM_6, dFOREVER, d1000ms, 0}};
TRGBSlide ButtonsFade[kShortPresetSlides] = {
    {0, 0, PWM_5, d1000ms, d1000ms, 0}, {0, 0, PWM_0, d1000ms, d1000ms, 0}, {0, 0, 0, dLOOP, 0, 0}};
TRGBSlide ButtonsBlink[kShortPresetSlides] = {
    {0, 0, PWM_5, d500ms, d100ms, 0}, {0, 0, PWM_0, d500ms, d100ms, 0}, {0, 0, 0, dLOOP, 0, 0}};
TRGBSlide AnimationStop[kShortPresetSlides] = {{0, 0, 0, dFOREVER, 0, 0}};

TRGBSlide SemaphoreUnknown[kShortPresetSlides];
TRGBSlide SemaphoreFree[kShortPresetSlides];
TRGBSlide SemaphoreOccupied[kShortPresetSlides];
TRGBSlide SemaphoreWin[kShortPresetSlides];
TRGBSlide SemaphoreLocked[kShortPresetSlides];
TRGBSlide SemaphoreError[kShortPresetSlides];
TRGBSlide SemaphoreService[kShortPresetSlides];

// What was last sent to each output. The arrays hold twenty slides, but SendPreset writes only the
// first ten.
TRGBSlide mLastIlluminationPreset[kRGBPresetSlides];
TRGBSlide mLastSemaphorePreset[kRGBPresetSlides];
TRGBSlide mLastButtonPWMPreset[kRGBPresetSlides];

namespace {

// One slide as the preset tables give it: colour, intensity %, duration,
// speed, at full saturation.
struct SlideSpec {
    TRGBColor color;
    int intensity;
    int duration;
    int speed;
};

void Build(TRGBSlide (&preset)[kRGBPresetSlides], std::initializer_list<SlideSpec> slides) {
    // Cleared first, so a shorter sequence leaves no slides of the previous one behind. The list
    // may hold at most kRGBPresetSlides entries, since k is not checked.
    std::fill(std::begin(preset), std::end(preset), TRGBSlide{});
    int k = 0;
    for (const SlideSpec& slide : slides)
        preset[k++] = CreateSlide(slide.color, slide.intensity, 100, slide.duration, slide.speed);
}

void BuildDefaultIllumination() {
    // Red opens and closes the cycle at 35 each, so across the loop it lasts 70 like the other
    // colours.
    Build(DefaultIllumination, {{Red, 60, 35, 15},
                                {Yellow, 60, 70, 35},
                                {Green, 60, 70, 35},
                                {Cyan, 60, 70, 35},
                                {Blue, 60, 70, 35},
                                {Magenta, 60, 70, 35},
                                {Red, 60, 35, 15},
                                {Black, 0, dLOOP, 0}});
}

void BuildWinDefault() {
    Build(WinDefault, {{Yellow, 100, 10, 0}, {Yellow, 30, 20, 5}, {Yellow, 100, 20, 3}, {Black, 0, dLOOP, 1}});
}

void CopyPreset(const TRGBSlide (&from)[kRGBPresetSlides], TRGBSlide (&to)[kRGBPresetSlides]) {
    std::copy(std::begin(from), std::end(from), std::begin(to));
}

bool IsEndSlide(const TRGBSlide& slide) { return slide.DurationDS == dLOOP || slide.DurationDS == dFOREVER; }

// Compares raw bytes, so every field counts, and TRGBSlide has to stay a plain struct without
// padding or pointers.
bool SameSlide(const TRGBSlide& a, const TRGBSlide& b) { return std::memcmp(&a, &b, sizeof(TRGBSlide)) == 0; }

// The preset differs from the memory unless they agree slide by slide up to
// the preset's end slide (or for all twenty slides). Stops at the first
// differing slide or at the end slide, so it never reads past the end slide.
bool DiffersFrom(const TRGBSlide* preset, const TRGBSlide (&memory)[kRGBPresetSlides]) {
    for (int k = 0; k < kRGBPresetSlides; ++k) {
        // Compared before the end test, so a change in the end slide itself, such as dLOOP to
        // dFOREVER, is noticed too.
        if (!SameSlide(preset[k], memory[k])) return true;
        if (IsEndSlide(preset[k])) return false;
    }
    return false;
}

// Sends a preset unless it is null or already the last one sent to this output.
void SendPreset(TRGBSlide* preset, TRGBSlide (&memory)[kRGBPresetSlides], const char* action) {
    if (!preset || !DiffersFrom(preset, memory)) return;
    velk_sdl2::TApplication* app = velk_sdl2::pApp.load();
    // Leaves before the memory is touched, so a preset set while no application exists is not
    // taken as sent and goes out on a later call.
    if (!app) return;
    // Ten slides are remembered; slides after the end slide are never
    // compared, so they are cleared rather than read from a shorter array.
    bool ended = false;
    for (int k = 0; k < kShortPresetSlides; ++k) {
        memory[k] = ended ? TRGBSlide{} : preset[k];
        // Updated after the copy, so the end slide is still remembered and only those behind it
        // are cleared.
        ended = ended || IsEndSlide(preset[k]);
    }
    app->GenerateAction(action, preset, velk_sdl2::ACTION_ANY);
}

// The start-up construction of the two built-in presets.
const bool kBuiltAtStart = (BuildDefaultIllumination(), BuildWinDefault(), true);

}  // namespace

// Mixes the colour towards white as saturation falls, then scales by intensity. At saturation 100
// s is 1 and the colour stays pure: a component of 255 at intensity 60 gives 153. At saturation 50
// s is about 0.81, so a component of 0 at full intensity rises to 48.
TRGBSlide CreateSlide(TRGBColor color, int intensity, int saturation, int duration, int speed) {
    const float s = std::pow(static_cast<float>(saturation) / 100.0f, 0.3f);
    const float i = static_cast<float>(intensity) / 100.0f;
    auto level = [&](uint8_t component) {
        const float value = (255.0f * (1.0f - s) + static_cast<float>(component) * s) * i;
        return static_cast<uint8_t>(std::lround(value) & 0xFF);
    };
    // Duration and speed keep only their low byte, so 300 would become 44. The end markers must
    // fit in a byte for IsEndSlide to recognise them.
    return TRGBSlide{level(color.r), level(color.g), level(color.b), static_cast<uint8_t>(duration & 0xFF),
                     static_cast<uint8_t>(speed & 0xFF), 0};
}

void CreateGameDefault() {
    // Rebuilt before copying, so changes made to DefaultIllumination at run time are discarded in
    // both arrays.
    BuildDefaultIllumination();
    CopyPreset(DefaultIllumination, GameDefault);
}

void CreateWinDefault() {
    BuildWinDefault();
    CopyPreset(WinDefault, Win);
}

void CreateGambleDefault() {
    Build(Gamble_1, {{Red, 100, 5, 0}, {Red, 30, 5, 2}, {Red, 100, 5, 2}, {Black, 0, dLOOP, 1}});
    // The others dim on their third step, not their second.
    const struct {
        // A reference, so Build fills the global preset and not a copy.
        TRGBSlide (&preset)[kRGBPresetSlides];
        TRGBColor color;
    } gambles[] = {{Gamble_2, Yellow}, {Gamble_3, Cyan}, {Gamble_4, Violet}, {Gamble_5, Magenta}};
    for (const auto& gamble : gambles)
        Build(gamble.preset,
              {{gamble.color, 100, 5, 0}, {gamble.color, 100, 5, 2}, {gamble.color, 30, 5, 2}, {Black, 0, dLOOP, 1}});
    // Eight colours of 5 each make a pass of 40. Blue alone runs at full intensity, the rest at
    // 60.
    Build(Bonus, {{Red, 60, 5, 5},
                  {Orange, 60, 5, 5},
                  {Yellow, 60, 5, 5},
                  {Green, 60, 5, 5},
                  {Cyan, 60, 5, 5},
                  {Blue, 100, 5, 5},
                  {Violet, 60, 5, 5},
                  {Magenta, 60, 5, 5},
                  {Black, 0, dLOOP, 0}});
}

// The second argument has no name and no effect; the preset alone decides what is sent.
void SetIlluminationPreset(TRGBSlide* preset, std::string) {
    SendPreset(preset, mLastIlluminationPreset, "SetRGBIllumination");
}

// Each output has its own memory, so sending a preset here doesn't keep the same preset from going
// to another output.
void SetSempahorePreset(TRGBSlide* preset) { SendPreset(preset, mLastSemaphorePreset, "SetRGBSemaphore"); }

void SetButtonPWMPreset(TRGBSlide* preset) { SendPreset(preset, mLastButtonPWMPreset, "SetButtonsPWM"); }

}  // namespace rgbanimation
