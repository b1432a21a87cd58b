#pragma once
// Monotonic and wall clocks. The framework's own pacing uses SDL's tick count;
// these serve the console logger's stamps and precise measurements.

#include <cstdint>

namespace stime {

// Monotonic (steady) clock since its epoch.
uint64_t GetTimeUsec();
// GetTimeUsec() / 1000, truncated.
uint64_t GetTimeMsec();
// Wall clock, milliseconds since 1970-01-01 00:00 UTC.
uint64_t GetSystemTimeMsec();

// A wall-clock time in ms expressed on the monotonic ms clock, and back.
// Both use the two instants captured once before main; arithmetic wraps.
uint64_t EpochToRunTime(uint64_t epochMsec);
uint64_t RunTimeToEpoch(uint64_t runTimeMsec);

// The truncating conversion GetTimeMsec applies.
constexpr uint64_t UsecToMsec(uint64_t usec) { return usec / 1000; }

}  // namespace stime
