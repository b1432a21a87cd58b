/*
 * Plays short sounds by name through SDL2_mixer. A map keeps each loaded chunk under its name, and
 * a table notes which effect was started on which channel. PlaySound loads a name on first use,
 * fills the table slot and sets the playing flag; ChannelFinished undoes both when the channel
 * ends. That callback is static, so it finds its object through pDefInst, which OpenAudio sets
 * last and CloseAudio clears. Methods call each other with the map lock already held, which works
 * because the lock is recursive.
 */
#include "velk-sdl2/TSoundMachine.h"

#include <SDL2/SDL.h>

#include <cstdio>

namespace velk_sdl2 {
namespace {

// Mix_QuerySpec returns how many times the device has been opened, so zero means closed; the three
// values it fills in are ignored here.
bool MixerIsOpen() {
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    return Mix_QuerySpec(&frequency, &format, &channels) != 0;
}

// Mixer channels exist only while audio is open; Mix_Volume on none divides
// by zero. After a close the mixer still counts the channels it freed, so the
// count alone would let a volume call reach freed memory.
bool MixerHasChannels() { return MixerIsOpen() && Mix_AllocateChannels(-1) > 0; }

const char* ChannelLayoutName(int channels) {
    if (channels < 2) return "mono";
    return channels == 2 ? "stereo" : "surround";
}

}  // namespace

std::atomic<TSoundMachine*> pDefInst{nullptr};

void MyAudioCallback(void*, Uint8*, int) {}

// Audio closes first so that no channel is still reading a chunk when it is freed. Effects whose
// load failed hold a null chunk, which Mix_FreeChunk ignores.
TSoundMachine::~TSoundMachine() {
    CloseAudio();
    ScopedLock lock(SoundEffects);
    for (auto& [name, effect] : *&SoundEffects) Mix_FreeChunk(effect->pChunk);
    SoundEffects->clear();
}

int TSoundMachine::OpenAudio() {
    puts(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? "Opening audio device..." : "Can not open audio device...");
    if (!SDL_WasInit(SDL_INIT_AUDIO)) {
        puts("Can not init SDL_AUDIO subsystem. Audio won't be available.");
        return 0;
    }

    const int drivers = SDL_GetNumAudioDrivers();
    printf("[SDL] %d audio backends compiled into SDL:", drivers);
    for (int i = 0; i < drivers; ++i) printf(" '%s'", SDL_GetAudioDriver(i));
    // The driver name can be null, which printf must not receive for %s, hence the empty text.
    printf("\n[SDL] Audio driver: %s\n", SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "");
    // SDL may answer -1 when it cannot list the devices; the loop below then prints none.
    const int devices = SDL_GetNumAudioDevices(0);
    printf("[SDL] %d audio devices:", devices);
    for (int i = 0; i < devices; ++i) printf(" '%s'", SDL_GetAudioDeviceName(i, 0));
    printf("\n");

    SDL_version compiled;
    SDL_MIXER_VERSION(&compiled);
    const SDL_version* linked = Mix_Linked_Version();
    if (compiled.major != linked->major || compiled.minor != linked->minor || compiled.patch != linked->patch) {
        puts("SDL_MIXER WARINING:");
        printf("**compiled with SDL_mixer version: %d.%d.%d\n", compiled.major, compiled.minor, compiled.patch);
        printf("  **running with SDL_mixer version: %d.%d.%d\n", linked->major, linked->minor, linked->patch);
    }

    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) printf("Could not open audio device.: %s\n", SDL_GetError());

    int frequency = 0, channels = 0;
    Uint16 format = 0;
    if (Mix_QuerySpec(&frequency, &format, &channels) != 0)
        printf("Opened audio at %d Hz %d bit %s\n", frequency, SDL_AUDIO_BITSIZE(format), ChannelLayoutName(channels));

    Mix_AllocateChannels(kChannels);
    Mix_ChannelFinished(&TSoundMachine::ChannelFinished);
    if (MixerHasChannels()) Mix_Volume(-1, MIX_MAX_VOLUME);
    // Until this store ChannelFinished sees null and returns without touching the table.
    pDefInst = this;
    return 1;
}

void TSoundMachine::CloseAudio() {
    Mix_CloseAudio();
    if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    pDefInst = nullptr;
    // The table and the flags are reset here as well, so no effect stays marked as playing if its
    // channel ended without the callback clearing it.
    for (auto& slot : mChannelEffect) slot = nullptr;
    ScopedLock lock(SoundEffects);
    for (auto& [name, effect] : *&SoundEffects) effect->SetPlaying(false);
}

bool TSoundMachine::LoadSoundEffect(const char* FileName, int LoopCount, bool MultiChannelPlay) {
    if (!FileName || !*FileName) return false;
    ScopedLock lock(SoundEffects);
    // Indexing the map creates an empty slot for a new name. The key is the name as passed, even
    // when the file is then found under AudioPath.
    auto& slot = (*&SoundEffects)[FileName];
    if (!slot) {
        slot = std::make_unique<TSoundEffect>();
        slot->FileName = FileName;
    } else if (slot->pChunk) {
        // A reload keeps the same TSoundEffect object, so pointers handed out earlier stay valid;
        // only the chunk is replaced. Channels must stop before the chunk they read is freed, and
        // the null keeps a failed reload from leaving a freed pointer behind.
        HaltEffect(slot.get());
        Mix_FreeChunk(slot->pChunk);
        slot->pChunk = nullptr;
    }
    TSoundEffect* effect = slot.get();
    effect->LoopCount = LoopCount;
    effect->MultiChannelPlay = MultiChannelPlay;

    effect->pChunk = Mix_LoadWAV(FileName);
    if (!effect->pChunk) {
        const std::string second = AudioPath + "/" + FileName;
        effect->pChunk = Mix_LoadWAV(second.c_str());
        if (!effect->pChunk) {
            printf("Can not load %s(tried also %s).\n", FileName, second.c_str());
            printf("MIX_Error: %s\n", Mix_GetError());
            return false;
        }
    }
    return true;
}

int TSoundMachine::PlaySound(const char* FileName, int LoopCount) {
    // Testing for an open mixer before loading matters: a load without audio would fail and leave
    // the name listed without sound.
    if (Muted || !MixerIsOpen() || !FileName || !*FileName) return 0;
    ScopedLock lock(SoundEffects);
    TSoundEffect* effect = GetSoundEffect(FileName);
    if (!effect) {
        // The count given on first use becomes the effect's own, used by later calls that pass -1.
        // With -1 here it becomes 0, and since the mixer counts repeats, the sound plays once; 2
        // would play it three times.
        if (!LoadSoundEffect(FileName, LoopCount == -1 ? 0 : LoopCount, true)) return 0;
        effect = GetSoundEffect(FileName);
    }
    // An effect whose load failed is found in the map and ends here, with no new try at the file
    // until LoadSoundEffect is called again.
    if (!effect || !effect->pChunk) return 0;
    if (effect->IsPlaying() && !effect->MultiChannelPlay) return -1;

    // The channel is chosen first and the effect noted on it before the play
    // starts, so that a play that ends at once still clears the mark.
    const int channel = Mix_GroupAvailable(-1);
    if (channel < 0) return channel;
    // The table has kChannels entries, so a higher channel number plays without being noted.
    const bool tracked = channel < kChannels;
    // A multi-channel effect may already sound on another channel; a failed start must put its
    // flag back rather than clear it.
    const bool wasPlaying = effect->IsPlaying();
    if (tracked) mChannelEffect[channel] = effect;
    effect->SetPlaying(true);
    const int played = Mix_PlayChannel(channel, effect->pChunk, LoopCount == -1 ? effect->LoopCount : LoopCount);
    if (played < 0) {
        if (tracked) mChannelEffect[channel] = nullptr;
        effect->SetPlaying(wasPlaying);
    }
    return played;
}

int TSoundMachine::StopSound(int channel) { return Mix_HaltChannel(channel); }

TSoundEffect* TSoundMachine::GetSoundEffect(const char* FileName) {
    if (!FileName || !*FileName) return nullptr;
    ScopedLock lock(SoundEffects);
    auto it = SoundEffects->find(FileName);
    return it == SoundEffects->end() ? nullptr : it->second.get();
}

// Null is refused up front because it would match an effect whose load failed.
TSoundEffect* TSoundMachine::GetSoundEffect(Mix_Chunk* pChunk) {
    if (!pChunk) return nullptr;
    ScopedLock lock(SoundEffects);
    for (auto& [name, effect] : *&SoundEffects)
        if (effect->pChunk == pChunk) return effect.get();
    return nullptr;
}

int TSoundMachine::RemoveSoundEffect(const char* FileName) {
    if (!FileName || !*FileName) return 0;
    ScopedLock lock(SoundEffects);
    auto it = SoundEffects->find(FileName);
    if (it == SoundEffects->end()) return 1;
    // Halting comes first: it stops playback from the chunk and empties the table slots, so
    // ChannelFinished cannot reach the effect after the erase destroys it.
    HaltEffect(it->second.get());
    Mix_FreeChunk(it->second->pChunk);
    SoundEffects->erase(it);
    return 0;
}

// Checks every slot, since a multi-channel effect can be on several channels at once. The exchange
// after the halt clears a slot the callback left set, for instance when pDefInst is null.
void TSoundMachine::HaltEffect(TSoundEffect* effect) {
    for (int channel = 0; channel < kChannels; ++channel) {
        if (mChannelEffect[channel] != effect) continue;
        Mix_HaltChannel(channel);  // runs the channel-finished callback here
        TSoundEffect* expected = effect;
        mChannelEffect[channel].compare_exchange_strong(expected, nullptr);
    }
}

int TSoundMachine::SetVolume(int percent, int channel) {
    if (!MixerHasChannels()) return 0;
    // Integer arithmetic rounds down: 33 percent gives 33 * 128 / 100 = 42, which GetVolume reads
    // back as 42 * 100 / 128 = 32. The result is the mixer's previous volume on its own 0 to 128
    // scale, not a percentage.
    return Mix_Volume(channel, percent * MIX_MAX_VOLUME / 100);
}

int TSoundMachine::GetVolume(int channel) {
    if (!MixerHasChannels()) return 0;
    return Mix_Volume(channel, -1) * 100 / MIX_MAX_VOLUME;
}

void TSoundMachine::ActionPlay(std::string, void* ActionData, void* UserData) {
    if (Muted) return;
    const auto* user = static_cast<const char*>(UserData);
    const auto* data = static_cast<const char*>(ActionData);
    if (user && *user)
        PlaySound(user);
    else if (data && *data)
        PlaySound(data);
}

// Taking the pointer and emptying the slot is one atomic step, so a halt on another thread cannot
// handle the same mark twice.
void TSoundMachine::ChannelFinished(int channel) {
    TSoundMachine* machine = pDefInst;
    if (!machine || channel < 0 || channel >= kChannels) return;
    if (TSoundEffect* effect = machine->mChannelEffect[channel].exchange(nullptr)) effect->SetPlaying(false);
}

}  // namespace velk_sdl2
