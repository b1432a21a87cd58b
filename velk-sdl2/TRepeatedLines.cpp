/*
 * Thins out floods by keeping, for each key, when its last line went out and what was held back
 * since.
 */
#include "velk-sdl2/TRepeatedLines.h"

namespace velk_sdl2 {

bool TRepeatedLines::Note(const std::string& key, const std::string& text, Uint64 now) {
    auto [at, first] = mKinds.try_emplace(key);
    if (first) {
        at->second.WrittenAt = now;
        return true;
    }
    at->second.Pending.Text = text;
    ++at->second.Pending.Repeats;
    return false;
}

std::vector<TRepeatedLines::TCount> TRepeatedLines::TakeDue(Uint64 now) {
    std::vector<TCount> due;
    for (auto at = mKinds.begin(); at != mKinds.end();) {
        TKind& kind = at->second;
        if (now - kind.WrittenAt < mPeriodMs) {
            ++at;
            continue;
        }
        if (kind.Pending.Repeats == 0) {
            at = mKinds.erase(at);
            continue;
        }
        due.push_back(kind.Pending);
        // With a period of 1000, a line at 0 and repeats at 10 and 20 give a count of 2 at 1000; a
        // check at 2000 with no new repeats erases the kind.
        kind.Pending = TCount{};
        kind.WrittenAt = now;
        ++at;
    }
    return due;
}

}  // namespace velk_sdl2
