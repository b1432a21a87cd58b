/*
 * Reads a steady clock for run time and the system clock for epoch time, and converts between them
 * by one pair of readings taken at start-up.
 */
#include "common/Timing.h"

#include <chrono>

namespace stime {

uint64_t GetTimeUsec() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t GetTimeMsec() { return UsecToMsec(GetTimeUsec()); }

uint64_t GetSystemTimeMsec() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

namespace {
// Captured before main, in this order (same translation unit, so ordered).
const uint64_t OnStartRunTime = GetTimeMsec();
const uint64_t OnStartEpoch = GetSystemTimeMsec();
}  // namespace

// Started at run time 500 and epoch 10000, epoch 10300 gives 800. Later changes of the system
// clock do not alter the offset.
uint64_t EpochToRunTime(uint64_t epochMsec) { return epochMsec + OnStartRunTime - OnStartEpoch; }
uint64_t RunTimeToEpoch(uint64_t runTimeMsec) { return runTimeMsec + OnStartEpoch - OnStartRunTime; }

}  // namespace stime
