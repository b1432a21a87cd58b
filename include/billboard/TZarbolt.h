#pragma once
// The billboard application: turns the environment, the installation
// database and its parameters into a running display (start-up, edition
// settings, modules), handles the service keys on every logic pass and draws
// through the screen module.
//
// Threads: the constructor, Init, Startup and RunOnce on the main thread;
// SetupGraphics and DrawOnce on the draw thread.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/TDBApplication.h"
#include "velk-sdl2/TFlavour.h"

class TScreenBillboard;

class TZarbolt : public TDBApplication {
public:
    TZarbolt();
    ~TZarbolt() override;

    // 0 when the application can run, -1 when start-up failed (what was made
    // so far stays registered).
    int Init() override;
    // POWER_STATE "POWER_ON" in the instance's own domain, quietly; nothing
    // before the registration has landed (it is set then).
    void Startup() override;
    // Raises "PowerUP".
    bool SetupGraphics() override;
    std::string Version() const override;
    std::string Copyright() const override;
    // Drains the events and handles the service keys; 1 on Escape or quit.
    int RunOnce() override;
    int DrawOnce() override;

    // Copies the shell environment into memory-only parameters. -1 when a
    // required variable is missing.
    int LoadEnvironmentVariables();
    // SCREEN_ROTATE. 0.
    int LoadDBConfiguration();
    // The edition's folders, image folder, screen size and double zero.
    void SetMainParams();
    // Starts WorkingDir/../../billboard_rc.sh when it is a regular file that
    // only its owner may change; never waits for it.
    void StartBillboardSH();

    bool ScreenRotated() const { return ScreenRotate; }
    TScreenBillboard* ScreenModule() const { return pScreenBillboard; }

    // ---- Test hooks ----
    // Called on the main thread as the start reaches a step: "attached",
    // "registered" (the first try made), "edition known".
    std::function<void(const char* step)> TEST_OnStartStep;

    // "DBServer" with the default port appended when it names none.
    static std::string WithDefaultPort(const std::string& server);

    static constexpr const char* kVersion = "5.1";
    // The instance type it registers as; before the registration lands, also
    // its group's domain (instance IDs are TYPE_n).
    static constexpr const char* kClientType = "BILLBOARD";
    static constexpr const char* kCallHomeScript = "/Dulvik/CallHome1.sh;";
    // The installation network's prefix; nothing reads it, and nothing may
    // connect to it: it is loopback so it can never leave the machine.
    static constexpr const char* kNetworkPrefix = "127.0.0.";
    static constexpr const char* kClientIPPlaceholder = "127.0.0.1!";

protected:
    // Creates and connects "DBManager1". Tests point it at their database.
    virtual int InitDatabase();
    // The wheel manager "RNGManager1". 0 when it runs.
    virtual int InitWheelManager();
    // Asks the followed wheel's controller to run its call-home script.
    virtual void CallHome();
    // Ctrl+F10: gives the registered number back, then quits a second later.
    void ResetRegistration();
    void OnModuleDestroyed(velk_sdl2::TAppModule* module) override;

    // Lists module as name (priority -1) and loads it at once. 0 when it
    // loaded; a module the list refused is freed.
    int StartModule(std::unique_ptr<velk_sdl2::TAppModule> module, const std::string& name);

    // The rest of the start once the registration lands.
    void OnRegistered() override;

private:
    // What reading the edition found.
    enum class EditionRead { Known, None, Unreadable };
    // Reads TERMINAL_FLAVOUR (the cache, then the store: this instance's, its
    // group's or the global row) and sets the edition; why says why it is
    // not known.
    EditionRead ReadEdition(std::string& why);
    // The edition's folders and screen size. Applied before the registration
    // landed (the waiting screen's), it is applied again once the edition is
    // read under the ID, from the settings the start held before the first
    // (one line when the instance's own edition differs from the one before).
    void ApplyEdition();
    // Prints the missing edition's line; -1.
    int EndWithoutEdition();
    // The window without the edition's panel while the start waits for the
    // database; cause is said in one line. 0 when it is up.
    int ShowWaitingScreen(const std::string& cause);
    // The start's steps that need the ID and the edition: the graphics
    // folder, settings, the wheel manager, texts, the layout (at the start:
    // the GUI module; later: the panel added to the waiting screen), the
    // command-file service. 0, or -1 when the start cannot go on.
    int StartWithEdition(bool atStart);
    // Main thread, after the registration landed late: the edition read
    // (again every second while it cannot be), then StartWithEdition.
    void ContinueStart();
    // ContinueStart in a second, from the main loop.
    void ScheduleContinueStart();
    void TEST_Step(const char* step) {
        if (TEST_OnStartStep) TEST_OnStartStep(step);
    }
    // Applies the number-format parameters.
    void SetNumberFormats();

    // Main thread (the module list owns the module).
    TScreenBillboard* pScreenBillboard = nullptr;
    // Main thread: start-up and F3.
    bool ScreenRotate = false;
    // Main thread: the start's progress.
    velk_sdl2::TFlavour mAppliedFlavour = velk_sdl2::UNKNOWN_FLAVOUR;  // the edition applied
    std::string mEditionName;         // the edition read last, as stored
    std::string mAppliedEditionName;  // ... and the one applied
    // What SetMainParams changes in memory: the working folder, the image
    // folder's suffix and IS_DOUBLE_ZERO; and each as the start held it in
    // memory before the first edition was applied (none: not held), which
    // the edition applied after the registration is made from again.
    static constexpr const char* kEditionParams[] = {"WorkingDir", "IMAGE_DIR_SUFFIX", "IS_DOUBLE_ZERO"};
    std::array<std::optional<std::string>, std::size(kEditionParams)> mFoundParams;
    bool mStartComplete = true;  // false while the start waits for the database
    std::string mEditionCause;   // why the edition could not be read, as said
};
