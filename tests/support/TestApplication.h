#pragma once
// A small application and GUI module for driving the framework's threads in
// tests and benchmarks: hooks for RunOnce and drawing, and records of the
// status changes and of the framework log lines.

#include <SDL.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TApplication.h"

class TestApp : public velk_sdl2::TApplication {
public:
    // No frame may run while this part is torn down; a class deriving from
    // TestApp calls StopDrawThread first in its own destructor.
    ~TestApp() override { StopDrawThread(); }

    // Bring a GUI-less application to where Run may start.
    void ReadyWithoutGUI() { setStatus(APP_LOADING_2); }

    int Init() override { return 0; }
    int RunOnce() override {
        if (EscapeQuits) {
            // As the billboard does: a quit event or Escape ends the application.
            while (ProcessNextEvent() > 0) {
                if (LastEvent.type == SDL_QUIT ||
                    (LastEvent.type == SDL_KEYDOWN && LastEvent.key.keysym.sym == SDLK_ESCAPE)) {
                    terminate(velk_sdl2::DEFAULT, false);
                    return 1;
                }
            }
        }
        return OnRunOnce ? OnRunOnce() : 0;
    }
    int DrawOnce() override { return GUI() ? GUI()->draw() : 0; }
    void Startup() override {
        if (OnStartup) OnStartup();
    }
    void OnAppStateChanged(ApplicationState state) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mStates.push_back(state);
    }
    // Framework log lines are kept here instead of a file.
    int _WriteLog(char, velk_sdl2::TLogType, uint64_t, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mLog.push_back(text);
        return 0;
    }

    std::vector<ApplicationState> States() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mStates;
    }
    int LogCount(const std::string& part) const {
        std::lock_guard<std::mutex> lock(mMutex);
        int count = 0;
        for (const std::string& line : mLog) count += line.find(part) != std::string::npos;
        return count;
    }

    std::function<int()> OnRunOnce;
    bool EscapeQuits = false;
    std::function<void()> OnStartup;

private:
    mutable std::mutex mMutex;  // guards mStates, mLog
    std::vector<ApplicationState> mStates;
    std::vector<std::string> mLog;
};

// Draws nothing: a frame holds the draw mutex for DrawMs, runs the deferred
// draw calls while the application runs, reports the frame drawn, and then
// sleeps outside the mutex to the end of its FrameMs frame (as a real draw
// pass paces itself).
class TestGui : public velk_sdl2::TAppGuiModule {
public:
    int Load(void*) override {
        ++Loads;
        return 0;
    }
    int draw() override {
        velk_sdl2::TApplication* app = GetApplication();
        app->lockDrawMutex();
        if (OnDrawLocked) OnDrawLocked();
        if (app->status() == velk_sdl2::TApplication::APP_RUNNING) app->ExecuteDeferredDrawMethods(nullptr);
        const Uint64 start = SDL_GetTicks64();
        if (DrawMs) SDL_Delay(DrawMs);
        if (OnDrawUnlocking) OnDrawUnlocking();
        app->unlockDrawMutex();
        app->FrameDrawn();
        ++Frames;
        const Uint64 spent = SDL_GetTicks64() - start;
        if (spent < FrameMs) SDL_Delay(static_cast<Uint32>(FrameMs - spent));
        return 0;
    }
    void mainLogic() override {
        if (OnLogic) OnLogic();
    }

    std::atomic<int> Loads{0};
    std::atomic<int> Frames{0};
    std::atomic<Uint32> DrawMs{0};
    std::atomic<Uint32> FrameMs{2};
    // Set before Run; called on the draw thread with the draw mutex held,
    // right after taking it and right before releasing it.
    std::function<void()> OnDrawLocked;
    std::function<void()> OnDrawUnlocking;
    // Called on the main thread.
    std::function<void()> OnLogic;
};

// Brings app with a TestGui to where Run may start; configure sets the
// GUI's hooks before the draw thread draws. Null when SetGUI or the load
// failed.
inline TestGui* StartTestGUI(TestApp& app, const std::function<void(TestGui&)>& configure = nullptr) {
    if (app.SetGUI<TestGui>(nullptr) != 0) return nullptr;
    auto* gui = static_cast<TestGui*>(app.GUI());
    if (configure) configure(*gui);
    return app.LoadGUI(nullptr) == 0 ? gui : nullptr;
}
