#pragma once
// The frame of a background loader for groups of assets on worker threads:
// one worker record per hardware thread and the load state of an asset. It
// starts no thread and loads nothing yet.
//
// Threads: Initialize on the draw thread; Asset::Load on the thread that
// loads. The worker mutexes guard the workers' file access once they exist.

#include <SDL.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

class LoadableAsset {
public:
    virtual ~LoadableAsset() = default;
    std::string AssetPath;
    int LoadInfo = 0;
};

enum LoadState { LoadState_WAITING = 0, LoadState_LOADING = 1, LoadState_COMPLETE = 2, LoadState_ERROR = 3 };

class Asset : public LoadableAsset {
public:
    LoadState State = LoadState_WAITING;
    // Starts loading from the waiting or error state only.
    void Load();
    virtual void* LoadedData() { return nullptr; }

protected:
    virtual void _LoadInternal() {}
};

class TAssetLoader {
public:
    struct Worker {
        Worker();
        ~Worker();
        Worker(const Worker&) = delete;
        Worker& operator=(const Worker&) = delete;
        SDL_Thread* Thread = nullptr;
        SDL_mutex* IO_mutex = nullptr;  // owned
        unsigned NumAssets = 0;
    };
    struct LoadGroup {
        std::string Name;
        std::list<Asset*> Assets;  // not owned
    };

    TAssetLoader();
    // Empties the group list and frees the workers' mutexes.
    ~TAssetLoader();
    TAssetLoader(const TAssetLoader&) = delete;
    TAssetLoader& operator=(const TAssetLoader&) = delete;

    // Takes the window's pixel format and renderer; the renderer query's result.
    int Initialize(SDL_Window* parentWindow);
    int Poll() { return 0; }
    unsigned NumberOfThreads() const { return mNumberOfThreads; }

private:
    Uint32 mNativeFormat = 0;
    SDL_Renderer* mRenderer = nullptr;
    SDL_RendererInfo mRendererInfo{};
    const unsigned mNumberOfThreads;
    std::list<LoadGroup*> mGroups;  // not owned
    std::vector<std::unique_ptr<Worker>> mWorkers;
};

// The one loader, built on first use.
TAssetLoader& AssetLoader();
