#pragma once
// Holds an SDL mutex (recursive) for a scope. A null mutex is not locked.

#include <SDL_mutex.h>

namespace velk_sdl2 {

class TMutexLock {
public:
    explicit TMutexLock(SDL_mutex* mutex) : mMutex(mutex) {
        if (mMutex) SDL_LockMutex(mMutex);
    }
    ~TMutexLock() {
        if (mMutex) SDL_UnlockMutex(mMutex);
    }
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;

private:
    SDL_mutex* mMutex;
};

}  // namespace velk_sdl2
