/*
 * Starts an asset's load at most once at a time, and provides one process-wide loader that makes a
 * worker per hardware thread and takes its renderer and pixel format from the window.
 */
#include "common/TAssetLoader.h"

#include <algorithm>
#include <thread>

void Asset::Load() {
    // A failed asset may be tried again; one in another state, such as loading, is left alone.
    if (State != LoadState_WAITING && State != LoadState_ERROR) return;
    State = LoadState_LOADING;
    _LoadInternal();
}

TAssetLoader::Worker::Worker() : IO_mutex(SDL_CreateMutex()) {}

TAssetLoader::Worker::~Worker() {
    if (IO_mutex) SDL_DestroyMutex(IO_mutex);
}

TAssetLoader::TAssetLoader() : mNumberOfThreads(std::max(1u, std::thread::hardware_concurrency())) {
    for (unsigned i = 0; i < mNumberOfThreads; ++i) mWorkers.push_back(std::make_unique<Worker>());
}

TAssetLoader::~TAssetLoader() {
    mGroups.clear();
}

int TAssetLoader::Initialize(SDL_Window* parentWindow) {
    mNativeFormat = SDL_GetWindowPixelFormat(parentWindow);
    mRenderer = SDL_GetRenderer(parentWindow);
    return SDL_GetRendererInfo(mRenderer, &mRendererInfo);
}

TAssetLoader& AssetLoader() {
    static TAssetLoader loader;
    return loader;
}
