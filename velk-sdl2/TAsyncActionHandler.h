#pragma once
// Runs a wrapped handler on a detached thread "asyncAction" per run. Each
// run shares ownership of the wrapped handler, so deleting the wrapper (as
// the action does with a once-handler right after starting it) never pulls
// the handler from under a running thread. Made by TAction only.

#include <memory>
#include <string>

#include "velk-sdl2/TActionHandler.h"

namespace velk_sdl2 {

// What one asynchronous run carries to its thread.
struct AsyncAHData {
    std::shared_ptr<TActionHandler> Handler;
    void* hActionData;
    std::string Name;
};

class TAsyncActionHandler : public TActionHandler {
public:
    // Takes ownership of handler; copies its user data, state and type.
    explicit TAsyncActionHandler(TActionHandler* handler);

    // Starts the run's thread and returns at once. An exception escaping the
    // wrapped handler there is caught and logged.
    void execute(std::string actionName, void* actionData) override;

protected:
    std::shared_ptr<TActionHandler> pHandler;
};

}  // namespace velk_sdl2
