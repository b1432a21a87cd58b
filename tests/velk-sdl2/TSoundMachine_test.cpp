/*
 * Runs the sound machine on SDL's dummy audio driver, so no sound hardware is needed. One test
 * covers a machine that is closed; the others share a fixture that opens the mixer and writes a
 * short tone into a temporary folder, which also becomes the audio folder. Effects are keyed by
 * the name they were loaded or played with, so the tests look them up by that name to see what a
 * call left behind. The global pDefInst follows the machine: it is set by OpenAudio and null again
 * after CloseAudio.
 */
#include "velk-sdl2/TSoundMachine.h"

#include "velk-sdl2/TActionMan.h"
#include "velk-sdl2/TahMemberLarge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velk_sdl2::TSoundMachine;

// Writes a 16-bit stereo 44100 Hz WAV tone of the given length.
void WriteBeep(const fs::path& file, double seconds) {
    // For 0.2 s this gives 8820 frames, and at 4 bytes a frame (two channels of 16 bits) 35280
    // data bytes.
    const uint32_t rate = 44100, frames = static_cast<uint32_t>(rate * seconds);
    const uint32_t dataBytes = frames * 4;
    // Both helpers write the bytes in host order, which matches WAV's little-endian fields only on
    // a little-endian machine.
    auto u32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    std::ofstream o(file, std::ios::binary);
    o.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header make the 36.
    u32(o, 36 + dataBytes);
    o.write("WAVEfmt ", 8);
    u32(o, 16);
    u16(o, 1);  // PCM
    u16(o, 2);
    u32(o, rate);
    u32(o, rate * 4);
    u16(o, 4);
    u16(o, 16);
    o.write("data", 4);
    u32(o, dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        // A 440 Hz sine with a peak of 8000, well inside the 16-bit range; the same sample goes to
        // both channels.
        const auto s = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / rate));
        u16(o, static_cast<uint16_t>(s));
        u16(o, static_cast<uint16_t>(s));
    }
}

// Closed before any open, and closed after an open as a restart of the sound
// does: the mixer then still counts the channels it freed.
TEST(TSoundMachineClosed, CloseWithoutOpenAndNothingPlays) {
    // The last argument 0 keeps a driver already chosen in the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    for (bool openedBefore : {false, true}) {
        SCOPED_TRACE(openedBefore ? "opened and closed" : "never opened");
        {
            TSoundMachine sound;
            if (openedBefore) {
                testing::internal::CaptureStdout();
                const int opened = sound.OpenAudio();
                // The capture ends before the assertion, so a failed open does not leave stdout
                // redirected.
                testing::internal::GetCapturedStdout();
                ASSERT_EQ(opened, 1);
            }
            sound.CloseAudio();
            EXPECT_EQ(velk_sdl2::pDefInst.load(), nullptr);
            EXPECT_EQ(sound.PlaySound("beep.wav"), 0);
            EXPECT_EQ(sound.SetVolume(50), 0);
            EXPECT_EQ(sound.GetVolume(), 0);
            // No effect was registered by the PlaySound above, so the name is unknown and the
            // result is 1, not 0.
            EXPECT_EQ(sound.RemoveSoundEffect("beep.wav"), 1);
            EXPECT_EQ(sound.RemoveSoundEffect(""), 0);
        }
        EXPECT_EQ(velk_sdl2::pDefInst.load(), nullptr);
    }
}

// Audio on the dummy driver, with a generated beep in a temporary folder that
// is also the machine's audio folder.
class TSoundMachineOpen : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char pattern[] = "/tmp/velk_sound_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        WriteBeep(mDir / "beep.wav", 0.2);
        mBeep = (mDir / "beep.wav").string();
        testing::internal::CaptureStdout();
        ASSERT_EQ(mSound.OpenAudio(), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_NE(out.find("Opened audio at 44100 Hz 16 bit stereo"), std::string::npos) << out;
        EXPECT_EQ(velk_sdl2::pDefInst.load(), &mSound);
        mSound.AudioPath = mDir.string();
    }
    void TearDown() override {
        // The error_code form of remove_all below does not report a failed removal by throwing, so
        // cleaning up cannot fail a test.
        mSound.CloseAudio();
        EXPECT_EQ(velk_sdl2::pDefInst.load(), nullptr);
        std::error_code ec;
        fs::remove_all(mDir, ec);
    }

    fs::path mDir;
    std::string mBeep;
    TSoundMachine mSound;
};

TEST_F(TSoundMachineOpen, SingleChannelEffectDoesNotRestartWhilePlaying) {
    // Endless loop: the first play lasts until it is stopped.
    ASSERT_TRUE(mSound.LoadSoundEffect(mBeep.c_str(), -1, false));
    const int channel = mSound.PlaySound(mBeep.c_str());
    ASSERT_GE(channel, 0);
    EXPECT_TRUE(mSound.GetSoundEffect(mBeep.c_str())->IsPlaying());
    // A refused restart gives -1, which differs from the 0 of a closed or muted machine.
    EXPECT_EQ(mSound.PlaySound(mBeep.c_str()), -1);

    // Stopping runs the channel-finished callback, which clears the mark.
    mSound.StopSound(channel);
    EXPECT_FALSE(mSound.GetSoundEffect(mBeep.c_str())->IsPlaying());
    const int again = mSound.PlaySound(mBeep.c_str());
    EXPECT_GE(again, 0);

    // Removing a playing effect stops it first.
    EXPECT_EQ(mSound.RemoveSoundEffect(mBeep.c_str()), 0);
    EXPECT_EQ(mSound.GetSoundEffect(mBeep.c_str()), nullptr);
    EXPECT_EQ(mSound.RemoveSoundEffect(mBeep.c_str()), 1);
}

TEST_F(TSoundMachineOpen, MultiChannelEffectPlaysOnSeveralChannels) {
    // With the last argument true the same endless effect may overlap itself, so the second play
    // gets a channel of its own instead of -1.
    ASSERT_TRUE(mSound.LoadSoundEffect(mBeep.c_str(), -1, true));
    const int first = mSound.PlaySound(mBeep.c_str());
    const int second = mSound.PlaySound(mBeep.c_str());
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    EXPECT_NE(first, second);
    Mix_Chunk* chunk = mSound.GetSoundEffect(mBeep.c_str())->pChunk;
    EXPECT_EQ(mSound.GetSoundEffect(chunk), mSound.GetSoundEffect(mBeep.c_str()));
    // The cast selects the lookup by chunk rather than the one by name.
    EXPECT_EQ(mSound.GetSoundEffect(static_cast<Mix_Chunk*>(nullptr)), nullptr);
    // Reloading replaces the chunk of a playing effect safely.
    EXPECT_TRUE(mSound.LoadSoundEffect(mBeep.c_str(), 0, true));
}

TEST_F(TSoundMachineOpen, FallsBackToTheAudioFolder) {
    // "beep.wav" is not in the working folder, but is in the audio folder.
    EXPECT_TRUE(mSound.LoadSoundEffect("beep.wav", 0, false));
    EXPECT_NE(mSound.GetSoundEffect("beep.wav")->pChunk, nullptr);
}

TEST_F(TSoundMachineOpen, MissingFileLeavesAnEffectWithoutSound) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mSound.LoadSoundEffect("missing.wav", 0, false));
    EXPECT_EQ(mSound.PlaySound("missing.wav"), 0);
    // This name was never loaded explicitly: playing it tries to load it, and the failure still
    // registers an effect, as the loop below shows.
    EXPECT_EQ(mSound.PlaySound("also-missing.wav"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Can not load missing.wav(tried also " + mDir.string() + "/missing.wav)."), std::string::npos)
        << out;
    for (const char* name : {"missing.wav", "also-missing.wav"}) {
        ASSERT_NE(mSound.GetSoundEffect(name), nullptr) << name;
        EXPECT_EQ(mSound.GetSoundEffect(name)->pChunk, nullptr);
    }
}

TEST_F(TSoundMachineOpen, MutedMachinePlaysNothing) {
    mSound.Muted = true;
    EXPECT_EQ(mSound.PlaySound(mBeep.c_str()), 0);
    std::string name = mBeep;
    mSound.ActionPlay("Play", name.data(), nullptr);
    // Muting stops the call before any loading, so not even an entry without sound is left.
    EXPECT_EQ(mSound.GetSoundEffect(mBeep.c_str()), nullptr);

    // Unmuted, the handler plays the user data before the action data.
    mSound.Muted = false;
    mSound.ActionPlay("Play", const_cast<char*>("not-this.wav"), name.data());
    ASSERT_NE(mSound.GetSoundEffect(mBeep.c_str()), nullptr);
    EXPECT_EQ(mSound.GetSoundEffect("not-this.wav"), nullptr);
}

TEST_F(TSoundMachineOpen, PlaysWhatANamedActionCarries) {
    velk_sdl2::TActionMan actions;
    actions.AddActionListener(
        "PlaySound",
        new velk_sdl2::TahMemberLarge<TSoundMachine>(&mSound, &TSoundMachine::ActionPlay, nullptr,
                                                     velk_sdl2::TActionHandler::ahtExecuteEndless),
        velk_sdl2::ACTION_NORMAL);
    // The path reaches the handler only as the action's data. The string lives past
    // ExecuteActions, so the pointer is still valid when the handler reads it.
    std::string name = mBeep;
    actions.GenerateAction("PlaySound", name.data(), velk_sdl2::ACTION_ANY);
    actions.ProcessActions();
    actions.ExecuteActions(velk_sdl2::ACTION_NORMAL);
    ASSERT_NE(mSound.GetSoundEffect(mBeep.c_str()), nullptr);
    EXPECT_NE(mSound.GetSoundEffect(mBeep.c_str())->pChunk, nullptr);
}

TEST_F(TSoundMachineOpen, VolumeInPercent) {
    struct {
        int percent;
        int mixer;  // Mix_Volume's level
        int back;   // what GetVolume reads back (truncated twice)
    } cases[] = {{100, 128, 100}, {75, 96, 75}, {50, 64, 50}, {33, 42, 32}, {1, 1, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        mSound.SetVolume(c.percent, 3);
        // A volume of -1 makes Mix_Volume report the level without changing it.
        EXPECT_EQ(Mix_Volume(3, -1), c.mixer);
        EXPECT_EQ(mSound.GetVolume(3), c.back);
    }
    // Channel -1 addresses all channels, so channel 0, never set by itself, must be at 64 as well.
    mSound.SetVolume(50, -1);
    EXPECT_EQ(mSound.GetVolume(-1), 50);
    EXPECT_EQ(Mix_Volume(0, -1), 64);
}

}  // namespace
