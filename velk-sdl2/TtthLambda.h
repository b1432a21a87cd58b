#pragma once
// A timed task that calls a function object.

#include <functional>
#include <string>

#include "velk-sdl2/TTimedTaskHandler.h"

namespace velk_sdl2 {

class TtthLambda : public TTimedTaskHandler {
public:
    TtthLambda(std::function<void()> lambda, Uint32 interval, TTaskType type, std::string name);

    void execute(void* userData) override;

protected:
    std::function<void()> mLambda;
};

}  // namespace velk_sdl2
