/*
 * Checks how slides are computed from colour, intensity and saturation, what the preset tables
 * hold before and after their builders run, and when a preset is really sent. Each of the three
 * channels keeps a copy of its last preset, and a setter generates an action only if the new one
 * differs. The fixture records these actions with the address they carry, so the tests compare
 * which table was sent, not its contents. The tables and channel memories are globals, which makes
 * the order of calls matter.
 */
#include "common/TRGBAnimations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestApplication.h"
#include "velk-sdl2/TahCallback.h"

using namespace rgbanimation;

namespace rgbanimation {

// Test-only comparisons and printing; ADL finds them beside the slide type.
bool operator==(const TRGBSlide& a, const TRGBSlide& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The casts to int matter: a uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& out, const TRGBSlide& s) {
    return out << "(" << int(s.Red) << ", " << int(s.Green) << ", " << int(s.Blue) << ", " << int(s.DurationDS)
               << ", " << int(s.SpeedDS) << ", " << int(s.StroboSpecial) << ")";
}

}  // namespace rgbanimation

namespace {

TRGBSlide Slide(int r, int g, int b, int duration, int speed) {
    return TRGBSlide{uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(duration), uint8_t(speed), 0};
}

// Zeroes the whole memory of all three channels. They are globals, so a preset left by one test
// would suppress a send in the next.
void ClearMemories() {
    for (TRGBSlide* memory : {mLastIlluminationPreset, mLastSemaphorePreset, mLastButtonPWMPreset})
        std::fill(memory, memory + kRGBPresetSlides, TRGBSlide{});
}

// Counts every generated preset action with the address it carried.
class PresetSendTest : public ::testing::Test {
protected:
    // The listeners must keep running after their first action, because a test may expect several
    // sends under one name.
    void SetUp() override {
        ClearMemories();
        for (const char* name : {"SetRGBIllumination", "SetRGBSemaphore", "SetButtonsPWM"})
            app.AddActionListener(name, new velk_sdl2::TahCallback(&Record, this, velk_sdl2::TActionHandler::ahtExecuteEndless),
                                  velk_sdl2::ACTION_NORMAL);
    }
    void TearDown() override { ClearMemories(); }

    // The callback is a plain static function, so the fixture arrives through self. Only the
    // address in data is kept, not the slides.
    static void Record(void* self, void* data, std::string name) {
        static_cast<PresetSendTest*>(self)->sent.emplace_back(name, data);
    }
    // Routes and runs what was generated, as the main loop would.
    std::vector<std::pair<std::string, void*>> Sent() {
        // Actions have to be routed before they can be executed. The exchange empties the list, so
        // each call returns only what was generated since the previous one.
        app.ProcessActions();
        app.ExecuteActions(velk_sdl2::ACTION_NORMAL);
        return std::exchange(sent, {});
    }

    TestApp app;
    std::vector<std::pair<std::string, void*>> sent;
};

using Sends = std::vector<std::pair<std::string, void*>>;

}  // namespace

TEST(TRGBAnimationsTest, CreateSlide) {
    struct Case {
        TRGBColor color;
        int intensity, saturation;
        TRGBSlide expected;
    };
    const Case cases[] = {
        {Red, 60, 100, Slide(153, 0, 0, 7, 3)},
        {White, 30, 100, Slide(77, 77, 77, 7, 3)},     // 76.5 rounds away from zero
        {Yellow, 60, 100, Slide(153, 72, 0, 7, 3)},    // 120 at 60 %
        {Violet, 100, 0, Slide(255, 255, 255, 7, 3)},  // no saturation: white
        {Blue, 40, 0, Slide(102, 102, 102, 7, 3)},
        {Black, 100, 100, Slide(0, 0, 0, 7, 3)},
        {Red, 200, 100, Slide(254, 0, 0, 7, 3)},  // 510 kept to its low 8 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, CreateSlide(c.color, c.intensity, c.saturation, 7, 3)) << c.expected;
    // Duration and speed also keep their low 8 bits: 300 - 256 = 44 and 260 - 256 = 4.
    EXPECT_EQ(Slide(255, 0, 0, 44, 4), CreateSlide(Red, 100, 100, 300, 260));
}

TEST(TRGBAnimationsTest, PresetsBuiltAtStartAndByTheBuilders) {
    // Built at start: the default illumination and the win default.
    EXPECT_EQ(Slide(153, 0, 0, 35, 15), DefaultIllumination[0]);
    EXPECT_EQ(Slide(0, 153, 153, 70, 35), DefaultIllumination[3]);
    EXPECT_EQ(Slide(0, 0, 0, dLOOP, 0), DefaultIllumination[7]);
    EXPECT_EQ(Slide(255, 120, 0, 10, 0), WinDefault[0]);
    EXPECT_EQ(Slide(77, 36, 0, 20, 5), WinDefault[1]);
    EXPECT_EQ(Slide(0, 0, 0, dLOOP, 1), WinDefault[3]);
    // These two tables are still zero until their builders run below, so this check fails if
    // anything in the same process has called the builders earlier.
    EXPECT_EQ(TRGBSlide{}, GameDefault[0]);
    EXPECT_EQ(TRGBSlide{}, Gamble_2[1]);

    CreateGameDefault();
    CreateWinDefault();
    CreateGambleDefault();
    // Compares all kRGBPresetSlides entries, including those behind the end slide.
    EXPECT_TRUE(std::equal(DefaultIllumination, DefaultIllumination + kRGBPresetSlides, GameDefault));
    EXPECT_TRUE(std::equal(WinDefault, WinDefault + kRGBPresetSlides, Win));
    EXPECT_EQ(Slide(255, 120, 0, 5, 2), Gamble_2[1]);
    EXPECT_EQ(Slide(77, 36, 0, 5, 2), Gamble_2[2]);  // dims on the third step
    EXPECT_EQ(Slide(77, 0, 0, 5, 2), Gamble_1[1]);   // dims on the second
    EXPECT_EQ(Slide(255, 0, 200, 5, 2), Gamble_5[1]);
    EXPECT_EQ(Slide(0, 0, 255, 5, 5), Bonus[5]);
    EXPECT_EQ(Slide(0, 0, 0, dLOOP, 0), Bonus[8]);
    EXPECT_EQ(Slide(0, 0, 255, dFOREVER, 10), ButtonsOn[0]);
    EXPECT_EQ(Slide(0, 0, 0, dLOOP, 0), ButtonsFade[2]);
}

TEST_F(PresetSendTest, SendsOnlyWhatDiffersFromTheChannelsLastPreset) {
    SetButtonPWMPreset(ButtonsOn);
    SetButtonPWMPreset(ButtonsOn);
    EXPECT_EQ((Sends{{"SetButtonsPWM", ButtonsOn}}), Sent());

    // The memory holds just one preset, so ButtonsOn is sent again once ButtonsFade has replaced
    // it.
    SetButtonPWMPreset(ButtonsFade);
    SetButtonPWMPreset(ButtonsOn);
    EXPECT_EQ((Sends{{"SetButtonsPWM", ButtonsFade}, {"SetButtonsPWM", ButtonsOn}}), Sent());

    // Each channel remembers its own preset.
    SetIlluminationPreset(ButtonsOn, "unused");
    SetIlluminationPreset(DefaultIllumination, "");
    SetIlluminationPreset(DefaultIllumination, "");
    EXPECT_EQ((Sends{{"SetRGBIllumination", ButtonsOn}, {"SetRGBIllumination", DefaultIllumination}}), Sent());

    // An all-zero preset equals the fresh memory; null sends nothing.
    SetSempahorePreset(SemaphoreUnknown);
    SetSempahorePreset(nullptr);
    SetIlluminationPreset(nullptr, "");
    EXPECT_EQ(Sends{}, Sent());
    // After AnimationStop the memory is no longer zero, so the same all-zero preset that was
    // skipped above now goes out.
    SetSempahorePreset(AnimationStop);
    SetSempahorePreset(SemaphoreUnknown);
    EXPECT_EQ((Sends{{"SetRGBSemaphore", AnimationStop}, {"SetRGBSemaphore", SemaphoreUnknown}}), Sent());
}

TEST_F(PresetSendTest, PresetLongerThanTheMemoryIsSentEveryTime) {
    TRGBSlide longPreset[kRGBPresetSlides] = {};
    // Eleven slides plus the end slide make twelve, but the memory keeps only indexes 0 to 9.
    // Slide 10, with red 20, is therefore compared with a zero entry and differs every time.
    for (int k = 0; k < 11; ++k) longPreset[k] = Slide(10 + k, 0, 0, d500ms, 1);
    longPreset[11] = Slide(0, 0, 0, dLOOP, 0);
    SetIlluminationPreset(longPreset, "");
    SetIlluminationPreset(longPreset, "");
    EXPECT_EQ(2u, Sent().size());
    EXPECT_EQ(longPreset[9], mLastIlluminationPreset[9]);
    EXPECT_EQ(TRGBSlide{}, mLastIlluminationPreset[10]);

    // A short caller array: only up to its end slide is read.
    TRGBSlide shortPreset[2] = {Slide(1, 2, 3, d100ms, 0), Slide(0, 0, 0, dFOREVER, 0)};
    SetButtonPWMPreset(shortPreset);
    SetButtonPWMPreset(shortPreset);
    EXPECT_EQ((Sends{{"SetButtonsPWM", shortPreset}}), Sent());
    // Nothing is stored behind the end slide either: entry 2 still has the zero from SetUp.
    EXPECT_EQ(TRGBSlide{}, mLastButtonPWMPreset[2]);
}
