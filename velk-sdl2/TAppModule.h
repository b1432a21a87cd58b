#pragma once
// The base of every pluggable part of the application (database, wheel
// manager, language texts, file commands, the GUI). A module is initialised
// with a name, a priority and optional data, listed by the application, found
// by name, asked to close during a graceful shutdown, and finally unloaded and
// deleted by the application.

#include <string>

namespace velk_sdl2 {

class TApplication;

class TAppModule {
public:
    // Empty name, no application, not enabled.
    TAppModule() = default;
    virtual ~TAppModule() = default;
    TAppModule(const TAppModule&) = delete;
    TAppModule& operator=(const TAppModule&) = delete;

    // True when the module may be closed; asked pass by pass during a
    // graceful shutdown (main thread).
    virtual bool ReadyToExit() const { return true; }
    // Called by Init when initialisation data is given (and, for the GUI
    // module, by the draw thread). 0 on success.
    virtual int Load(void* data) = 0;
    // Stops the module's threads and removes its tasks; called before delete.
    virtual int Unload() { return 0; }
    virtual int Poll() { return -1; }
    virtual int Open() { return -1; }
    virtual int Close() { return -1; }
    // The first step of a graceful shutdown; called once, main thread.
    virtual void RequestClose() {}
    virtual int Write(const unsigned char* data, int length) {
        (void)data;
        (void)length;
        return -1;
    }
    virtual int Read(unsigned char* buffer, int count) {
        (void)buffer;
        (void)count;
        return -1;
    }
    // Code 1: an event offer; parameter is the address of the current
    // SDL_Event, and a result of 1 consumes it.
    virtual int Ioctl(unsigned int code, unsigned long parameter) {
        (void)code;
        (void)parameter;
        return -1;
    }
    // When not enabled calls OnEnable; then enabled.
    virtual void Enable();
    virtual void OnEnable() {}
    // When enabled calls OnDisable; then disabled.
    virtual void Disable();
    virtual void OnDisable() {}
    virtual std::string GetVersion() { return "0"; }

    // -1 for a null application or an empty name (nothing stored). Otherwise
    // stores both, enables the module, lists it with the priority (a refused
    // duplicate is still initialised, just not listed) and returns Load(data)
    // when data is not null, else 0.
    int Init(TApplication* application, const std::string& name, void* data, int priority);
    // -1 without an application; otherwise Unload, drop from the list and
    // delete this. The framework's shutdown uses DestroyModules instead.
    int Destroy();
    bool IsEnabled() const { return Enabled != 0; }

    const std::string& GetModuleName() const { return ModuleName; }
    TApplication* GetApplication() const { return pApplication; }

protected:
    // Set by Init on the main thread at start-up; read-only afterwards.
    std::string ModuleName;
    TApplication* pApplication = nullptr;
    int Enabled = 0;
};

}  // namespace velk_sdl2
