/*
 * Checks that StartCommand returns a program's exit status or a negated errno, and that a
 * recording platform takes the place of Platform() from its construction to the end of its scope.
 */
#include "velk-sdl2/TPlatform.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using velk_sdl2::Platform;

TEST(TPlatform, StartsProgramsAndReportsTheirExit) {
    EXPECT_EQ(Platform().StartCommand({"true"}, true), 0);
    EXPECT_EQ(Platform().StartCommand({"false"}, true), 1);
    EXPECT_EQ(Platform().StartCommand({"/nonexistent/program"}, true), -ENOENT);
    EXPECT_EQ(Platform().StartCommand({}, true), -EINVAL);
}

TEST(TPlatform, RecordingPlatformReplacesTheRealOneForItsLifetime) {
    // Kept by address, so the last check proves that the very same object is back after the fake's
    // scope.
    velk_sdl2::TPlatform* real = &Platform();
    {
        velk_sdl2::TEST_RecordingPlatform fake;
        EXPECT_EQ(&Platform(), &fake);
        Platform().StartCommand({"wmctrl", "-r", "a b"}, false);
        Platform().StartShellLine("sleep 2; echo restart", false);
        Platform().Sync();
        Platform().LongSleep(60000);
        Platform().Reboot();
        Platform().RebootWithoutSync();
        EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"command wmctrl|-r|a b", "shell sleep 2; echo restart",
                                                          "sync", "sleep 60000", "reboot", "reboot without sync"}));
    }
    EXPECT_EQ(&Platform(), real);
}

}  // namespace
