/*
 * Runs a stored function object as a timed task; an empty one is skipped, since calling it would
 * throw.
 */
#include "velk-sdl2/TtthLambda.h"

#include <utility>

namespace velk_sdl2 {

TtthLambda::TtthLambda(std::function<void()> lambda, Uint32 interval, TTaskType type, std::string name)
    : TTimedTaskHandler(interval, type, nullptr, std::move(name)), mLambda(std::move(lambda)) {}

void TtthLambda::execute(void*) {
    if (mLambda && IsEnabled()) mLambda();
}

}  // namespace velk_sdl2
