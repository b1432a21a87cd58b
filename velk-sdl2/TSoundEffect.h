#pragma once
// One sound effect of the sound machine, keyed by the name it was loaded under.

#include <SDL2/SDL_mixer.h>

#include <atomic>
#include <string>

namespace velk_sdl2 {

struct TSoundEffect {
    TSoundEffect() = default;
    TSoundEffect(const TSoundEffect&) = delete;
    TSoundEffect& operator=(const TSoundEffect&) = delete;

    // Set by the loading thread; the map lock of the sound machine covers the
    // lifetime of the effect, not these fields.
    std::string FileName;
    Mix_Chunk* pChunk = nullptr;  // owned; null until loaded or after a failed load
    int LoopCount = 1;
    bool MultiChannelPlay = false;

    // Written by the mixer's audio thread when a channel finishes.
    std::atomic<bool> isPlaying{false};

    bool IsPlaying() const { return isPlaying.load(); }
    void SetPlaying(bool playing) { isPlaying.store(playing); }
};

}  // namespace velk_sdl2
