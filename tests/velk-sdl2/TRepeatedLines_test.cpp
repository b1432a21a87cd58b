#include "velk-sdl2/TRepeatedLines.h"

#include <gtest/gtest.h>

#include <string>

using velk_sdl2::TRepeatedLines;

namespace {

// One step of a flood: a line noted (key set) or the due count lines taken
// (key null), at a tick count.
struct Step {
    Uint64 at;
    const char* key;
    // A note: written at once. A take: the count lines, "text:repeats" each.
    bool written;
    const char* due;
};

std::string Due(const std::vector<TRepeatedLines::TCount>& counts) {
    std::string text;
    for (const auto& count : counts) text += count.Text + ":" + std::to_string(count.Repeats) + " ";
    return text;
}

void Play(TRepeatedLines& lines, const Step* steps, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const Step& step = steps[i];
        if (step.key)
            EXPECT_EQ(lines.Note(step.key, std::string(step.key) + "@" + std::to_string(step.at), step.at),
                      step.written)
                << "step " << i;
        else
            EXPECT_EQ(Due(lines.TakeDue(step.at)), step.due) << "step " << i;
    }
}

}  // namespace

TEST(TRepeatedLines, TheFirstLineAtOnceItsRepeatsAsOneCountedLineAPeriod) {
    TRepeatedLines lines(60000);
    const Step steps[] = {
        {0, "a", true, nullptr},
        {10, "a", false, nullptr},
        {20, "a", false, nullptr},
        {30, "b", true, nullptr},     // another kind: a first line of its own
        {59999, nullptr, false, ""},  // not a minute since a's line yet
        {60000, nullptr, false, "a@20:2 "},
        {60030, nullptr, false, ""},   // b did not repeat: forgotten
        {60031, "b", true, nullptr},   // so it is a first line again
        {60032, "a", false, nullptr},  // a is still counted
        {60033, nullptr, false, ""},   // its count line came at 60000
        {120000, nullptr, false, "a@60032:1 "},
        {180000, nullptr, false, ""},  // a quiet minute: a forgotten too
        {180001, "a", true, nullptr},
    };
    Play(lines, steps, std::size(steps));
}

TEST(TRepeatedLines, APeriodAcrossTheTickCounterWrapIsAPeriod) {
    TRepeatedLines lines(60000);
    const Step steps[] = {
        {0xFFFFFF00u, "a", true, nullptr},
        {0xFFFFFF10u, "a", false, nullptr},
        {0x100000000u + 59000, nullptr, false, ""},  // 59256 ms after the first line
        {0x100000000u + 59744, nullptr, false, "a@4294967056:1 "},
    };
    Play(lines, steps, std::size(steps));
}
