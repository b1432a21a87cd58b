#pragma once
// Lines that may come in a flood (an X protocol error met on every frame):
// the first line of a kind is written at once; its repeats are counted and
// written as one line a period with their count. A kind quiet for a whole
// period is forgotten, so its next line is a first one again.
//
// Not locked: its owner says which lock guards it.

#include <SDL_stdinc.h>

#include <map>
#include <string>
#include <vector>

namespace velk_sdl2 {

class TRepeatedLines {
public:
    // The count line of one kind: its last text and the repeats counted
    // since its previous line.
    struct TCount {
        std::string Text;
        unsigned Repeats = 0;
    };

    explicit TRepeatedLines(Uint32 periodMs) : mPeriodMs(periodMs) {}

    // A line of kind key at now (ms): true when it is to be written now (the
    // first of its kind), false when it was counted.
    bool Note(const std::string& key, const std::string& text, Uint64 now);
    // The count lines due at now: of every kind whose last line is a period
    // old and that repeated since.
    std::vector<TCount> TakeDue(Uint64 now);
    void SetPeriod(Uint32 periodMs) { mPeriodMs = periodMs; }

private:
    struct TKind {
        Uint64 WrittenAt = 0;  // its last line
        TCount Pending;
    };
    Uint32 mPeriodMs;
    std::map<std::string, TKind> mKinds;
};

}  // namespace velk_sdl2
