// Compiled into every test program: whoever starts it (ctest, scripts/test or
// a developer by hand), nothing it runs may reboot the machine or run a
// configured command, and drawing and sound stay offscreen unless the
// caller chose a driver.
#include <cstdlib>

namespace {

struct SafetyEnvironment {
    SafetyEnvironment() {
        setenv("DISABLE_REBOOT_ON_EXIT", "1", 1);
        setenv("SHELL_CMD_RESTART", "", 1);
        setenv("SHELL_CMD_SHUTDOWN", "", 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_RENDER_DRIVER", "software", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
};

const SafetyEnvironment gSafetyEnvironment;

}  // namespace
