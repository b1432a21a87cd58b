/*
 * Carries a module from Init, which lists it with the application, to Destroy; Enable and Disable
 * call their hooks only when the flag changes.
 */
#include "velk-sdl2/TAppModule.h"

#include "velk-sdl2/TApplication.h"

namespace velk_sdl2 {

void TAppModule::Enable() {
    if (!Enabled) OnEnable();
    Enabled = 1;
}

void TAppModule::Disable() {
    if (Enabled) OnDisable();
    Enabled = 0;
}

int TAppModule::Init(TApplication* application, const std::string& name, void* data, int priority) {
    if (!application || name.empty()) return -1;
    pApplication = application;
    ModuleName = name;
    Enabled = 1;
    application->AddModule(this, priority);
    return data ? Load(data) : 0;
}

int TAppModule::Destroy() {
    if (!pApplication) return -1;
    Unload();
    // The list must lose its pointer before the object is freed.
    pApplication->DropModule(this);
    delete this;
    return 0;
}

}  // namespace velk_sdl2
