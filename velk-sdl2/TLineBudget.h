#pragma once
// Bounds log lines that a peer can cause, per kind over time: a kind may
// write LinesPerWindow lines in a window of WindowMs (the window opens with
// its first line); the rest are counted, and when the window has passed the
// count comes out as one line. So a peer that misbehaves without pause costs
// each kind at most LinesPerWindow + 1 lines per window, whatever it sends.
//
// Kinds are texts of the caller's code (a field's name, a reason), never
// text from the peer, so there are few of them; a kind whose window passed
// is forgotten once its count is out, so the memory stays flat.
//
// Time comes from the clock seam. One owner thread; no lock.

#include <SDL_stdinc.h>

#include <map>
#include <string>
#include <vector>

namespace velk_sdl2 {

class TLineBudget {
public:
    struct TLimits {
        Uint32 WindowMs = 60000;
        int LinesPerWindow = 5;
    };

    TLineBudget();  // the shipped limits
    explicit TLineBudget(TLimits limits) : mLimits(limits) {}

    // True when a line of kind may be written now; false when it is counted
    // as left out.
    bool Admit(const std::string& kind);
    // One line per kind whose window has passed with lines left out:
    // "<kind>: N more lines left out in the last S s". Call it often (every
    // poll or tick), also when nothing new is admitted.
    std::vector<std::string> TakeLeftOutLines();

    // Kinds with a window open or a count not yet out.
    std::size_t Kinds() const { return mWindows.size(); }

private:
    struct TWindow {
        Uint64 Start = 0;
        int Written = 0;
        int LeftOut = 0;
    };
    // The count line of a window that passed; empty when nothing was left out.
    std::string LeftOutLine(const std::string& kind, const TWindow& window, Uint64 now) const;

    TLimits mLimits;
    std::map<std::string, TWindow> mWindows;
    std::vector<std::string> mDue;  // count lines of windows closed by Admit
};

}  // namespace velk_sdl2
