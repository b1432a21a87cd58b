/*
 * Counts lines per kind in fixed windows that close lazily: Admit restarts an expired window when
 * its kind comes again, TakeLeftOutLines erases the others, and both turn the count into text
 * first.
 */
#include "velk-sdl2/TLineBudget.h"

#include "velk-sdl2/TClock.h"

namespace velk_sdl2 {

TLineBudget::TLineBudget() : mLimits(TLimits{}) {}

std::string TLineBudget::LeftOutLine(const std::string& kind, const TWindow& window, Uint64 now) const {
    if (window.LeftOut == 0) return {};
    // Real age of the window, not its nominal length: closed after 75500 ms it says 75 s.
    return kind + ": " + std::to_string(window.LeftOut) + " more lines left out in the last " +
           std::to_string((now - window.Start) / 1000) + " s";
}

bool TLineBudget::Admit(const std::string& kind) {
    const Uint64 now = GetClock().GetTicks();
    auto [at, opened] = mWindows.try_emplace(kind, TWindow{now, 0, 0});
    TWindow& window = at->second;
    if (!opened && now - window.Start >= mLimits.WindowMs) {
        // Must come before the reset below, which wipes the count; the line waits in mDue for
        // TakeLeftOutLines.
        if (std::string line = LeftOutLine(kind, window, now); !line.empty()) mDue.push_back(std::move(line));
        window = TWindow{now, 0, 0};
    }
    if (window.Written < mLimits.LinesPerWindow) {
        ++window.Written;
        return true;
    }
    ++window.LeftOut;
    return false;
}

std::vector<std::string> TLineBudget::TakeLeftOutLines() {
    const Uint64 now = GetClock().GetTicks();
    std::vector<std::string> lines;
    // Leaves mDue empty, so no line is handed out twice.
    lines.swap(mDue);
    for (auto at = mWindows.begin(); at != mWindows.end();) {
        if (now - at->second.Start < mLimits.WindowMs) {
            ++at;
            continue;
        }
        if (std::string line = LeftOutLine(at->first, at->second, now); !line.empty()) lines.push_back(std::move(line));
        at = mWindows.erase(at);
    }
    return lines;
}

}  // namespace velk_sdl2
