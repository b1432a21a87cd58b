/*
 * Passes an action on to a plain function, user data first and name last; a null function or
 * disabled handler drops it.
 */
#include "velk-sdl2/TahCallback.h"

namespace velk_sdl2 {

TahCallback::TahCallback(TpfCallback callback, void* userData, TAHType type)
    : TActionHandler(userData, type), Callback(callback) {}

void TahCallback::execute(std::string actionName, void* actionData) {
    if (Callback && IsEnabled()) Callback(UserData, actionData, actionName);
}

void* TahCallback::GetRelatedObject() {
    return reinterpret_cast<void*>(Callback);
}

}  // namespace velk_sdl2
