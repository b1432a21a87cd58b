#pragma once
// Verbosity levels of the console logger and the filter that picks which of
// them reach the console.

namespace logs {

// From the most to the least severe; a larger value is a more verbose level,
// and the built-in comparisons of the scoped enum compare those values.
enum class EVerbosity : int {
    Critical = 0,
    Error = 1,
    Warning = 2,
    Important = 3,
    Info = 4,
    Normal = 5,
    Debug = 6,
    Verbose = 7,
    VeryVerbose = 8,
};

// The enumerator's own name ("Critical" ... "VeryVerbose"); "" for a value
// outside the range.
const char* ToString(EVerbosity level);

// A bit mask over the levels: bit n stands for level n.
struct LogVerbosityFilter {
    int Filter = 0;
    // false: the mask lists the levels that pass; true: the levels held back.
    bool bWhitelist = false;

    LogVerbosityFilter() = default;
    LogVerbosityFilter(int mask, bool whitelist) : Filter(mask), bWhitelist(whitelist) {}
    LogVerbosityFilter(EVerbosity level, bool whitelist) : Filter(Bit(level)), bWhitelist(whitelist) {}

    LogVerbosityFilter& operator=(int mask) {
        Filter = mask;
        return *this;
    }
    LogVerbosityFilter& operator=(EVerbosity level) {
        Filter = Bit(level);
        return *this;
    }

    bool IsSupressed(EVerbosity level) const;

    // The mask of level and every more severe one (Normal: 0x3F).
    static int MoreSevere_Inclusive(EVerbosity level);

    static int Bit(EVerbosity level) { return 1 << static_cast<int>(level); }
};

}  // namespace logs
