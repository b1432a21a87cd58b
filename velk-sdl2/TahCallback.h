#pragma once
// An action handler that calls a plain function.

#include <string>

#include "velk-sdl2/TActionHandler.h"

namespace velk_sdl2 {

class TahCallback : public TActionHandler {
public:
    using TpfCallback = void (*)(void* userData, void* actionData, std::string actionName);

    TahCallback(TpfCallback callback, void* userData, TAHType type);

    void execute(std::string actionName, void* actionData) override;
    // The function's address.
    void* GetRelatedObject() override;

protected:
    TpfCallback Callback;
};

}  // namespace velk_sdl2
