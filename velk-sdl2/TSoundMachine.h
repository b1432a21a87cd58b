#pragma once
// Short sound effects through SDL2_mixer. A base of the application object;
// a program that never opens audio still closes it cleanly at shutdown.
//
// Lock: the map lock (SoundEffects' own recursive lock) guards the map and
// the lifetime of every effect in it, and is held across every mixer call
// that starts, stops or frees an effect's chunk. The mixer's channel-finished
// callback runs on its audio thread with the audio device locked; it reads
// only the per-channel table (atomics) and never takes the map lock, so a
// thread that holds the map lock may call into the mixer without deadlock.

#include <SDL2/SDL_mixer.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "common/ThreadSafeProperty.h"
#include "velk-sdl2/TSoundEffect.h"

namespace velk_sdl2 {

class TSoundMachine;

// The sound machine that opened audio, read by the channel-finished callback;
// null while audio is closed.
extern std::atomic<TSoundMachine*> pDefInst;

class TSoundMachine {
public:
    using EffectMap = std::map<std::string, std::unique_ptr<TSoundEffect>>;

    TSoundMachine() = default;
    TSoundMachine(const TSoundMachine&) = delete;
    TSoundMachine& operator=(const TSoundMachine&) = delete;
    // Closes audio, then frees every effect.
    virtual ~TSoundMachine();

    // Opens the mixer (44100 Hz, 16-bit stereo, 1024-frame chunks, 16 channels
    // at full volume) and prints what it got. 0 when the SDL audio subsystem
    // cannot start, else 1 (also when the device itself failed to open: the
    // mixer then plays nothing).
    int OpenAudio();
    // Closes the mixer and the SDL audio subsystem; safe without OpenAudio.
    void CloseAudio();

    // Loads (or reloads) the effect named FileName: by that name, else under
    // AudioPath. False on failure; the effect then stays listed without sound.
    bool LoadSoundEffect(const char* FileName, int LoopCount, bool MultiChannelPlay);
    // Plays the effect (loaded on first use, multi-channel) with LoopCount
    // repeats (-1: the effect's own). The channel; 0 when muted, audio is
    // closed, the name is empty or the effect has no sound; -1 when it is
    // already playing and may not start twice, or no channel is free.
    int PlaySound(const char* FileName, int LoopCount = -1);
    int StopSound(int channel);

    // The effect of that name / whose chunk is pChunk (first in name order);
    // null when none. The pointer stays valid until the effect is removed.
    TSoundEffect* GetSoundEffect(const char* FileName);
    TSoundEffect* GetSoundEffect(Mix_Chunk* pChunk);
    // Stops and frees the effect: 0, or 1 when none has that name (0 for an
    // empty name).
    int RemoveSoundEffect(const char* FileName);

    // Volume in percent of the mixer's full volume, channel -1 for all
    // channels; 0 while audio is closed.
    int SetVolume(int percent, int channel = -1);
    int GetVolume(int channel = -1);

    // Action handler body: unless muted, plays UserData, else ActionData, when
    // it is a non-empty text (const char*).
    void ActionPlay(std::string ActionName, void* ActionData, void* UserData);

    std::atomic<bool> Muted{false};  // while set nothing plays
    std::string AudioPath;           // second folder tried; set before loading
    ThreadSafeProperty<EffectMap> SoundEffects;

private:
    static constexpr int kChannels = 16;

    static void ChannelFinished(int channel);
    // Halts every channel playing effect; map lock held.
    void HaltEffect(TSoundEffect* effect);

    // Effect started last on each channel, cleared when the channel finishes.
    std::atomic<TSoundEffect*> mChannelEffect[kChannels] = {};
};

// An empty audio callback; not installed anywhere.
void MyAudioCallback(void* userdata, Uint8* stream, int len);

}  // namespace velk_sdl2
