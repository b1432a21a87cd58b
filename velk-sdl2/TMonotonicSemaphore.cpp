/*
 * Counts posts under the condition's lock; a successful wait takes one off the count before it
 * lets the lock go.
 */
#include "velk-sdl2/TMonotonicSemaphore.h"

#include <mutex>

namespace velk_sdl2 {

void TMonotonicSemaphore::Post() {
    std::lock_guard<TMonotonicCondition> lock(mCondition);
    ++mCount;
    mCondition.Signal();
}

bool TMonotonicSemaphore::TryWait() {
    std::lock_guard<TMonotonicCondition> lock(mCondition);
    if (mCount == 0) return false;
    --mCount;
    return true;
}

bool TMonotonicSemaphore::WaitFor(Uint32 ms) {
    std::lock_guard<TMonotonicCondition> lock(mCondition);
    // The count is asked once more after a timeout, so a post that arrives right at the deadline
    // is still taken.
    if (!mCondition.WaitFor(ms, [this] { return mCount > 0; })) return false;
    --mCount;
    return true;
}

Uint32 TMonotonicSemaphore::Value() const {
    std::lock_guard<TMonotonicCondition> lock(mCondition);
    return mCount;
}

}  // namespace velk_sdl2
