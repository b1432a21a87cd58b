#pragma once
// Helpers for the wheel link tests: a connection record without a client
// thread (for the parser and accessors), a connection guard that always ends
// the client thread, a clock that runs faster than real time, and a bounded
// wait.

#include <SDL_mutex.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "dvclient/dvclient_drv.h"
#include "dvclient/dvclient_drv_l.h"
#include "velk-sdl2/TClock.h"

namespace wheel_test {

// A record laid out as Init lays it out, with no thread; frees its locks.
class StatusRecord {
public:
    StatusRecord() {
        data.pGameStatus = std::make_unique<dvclientdrv::TGameStatus>();
        data.pCylinderStatus = std::make_unique<dvclientdrv::TCylinderStatus>();
        data.pExportedData = std::make_unique<dvclientdrv::TExportedData>();
        for (SDL_mutex** mutex : Mutexes()) *mutex = SDL_CreateMutex();
    }
    ~StatusRecord() {
        for (SDL_mutex** mutex : Mutexes()) SDL_DestroyMutex(*mutex);
    }
    StatusRecord(const StatusRecord&) = delete;
    StatusRecord& operator=(const StatusRecord&) = delete;

    dvclientdrv::ThInst handle() { return &data; }
    dvclientdrv::TGameStatus& status() { return *data.pGameStatus; }

    dvclientdrv::TMyData data;

private:
    std::array<SDL_mutex**, 5> Mutexes() {
        return {&data.pQuitThreadMutex, &data.pRpcCommandQueueMutex, &data.pGameStatusMutex,
                &data.pCylinderStatusMutex, &data.pExportedDataMutex};
    }
};

// Destroys the connection when the test ends, whatever happens.
class Connection {
public:
    Connection(const char* host, int port) : handle(dvclientdrv::Init(host, port, false)) {}
    ~Connection() { dvclientdrv::Destroy(handle); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    dvclientdrv::ThInst handle;
};

// Ticks that run factor times faster than real time, installed for the
// guard's lifetime (before any connection reads the clock).
class ScaledClock : public velk_sdl2::TClock {
public:
    explicit ScaledClock(unsigned factor) : mFactor(factor) { velk_sdl2::TestHook_SetClock(this); }
    ~ScaledClock() override { velk_sdl2::TestHook_SetClock(nullptr); }
    ScaledClock(const ScaledClock&) = delete;
    ScaledClock& operator=(const ScaledClock&) = delete;

    Uint32 GetTicks() const override {
        const auto real = std::chrono::steady_clock::now() - mStart;
        return 1000 + static_cast<Uint32>(std::chrono::duration_cast<std::chrono::milliseconds>(real).count() * mFactor);
    }
    std::time_t GetTime() const override { return std::time(nullptr); }
    unsigned factor() const { return mFactor; }

private:
    const unsigned mFactor;
    const std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
};

// Commands waiting in the connection's queue.
inline std::size_t QueuedCommands(dvclientdrv::ThInst handle) {
    auto* p = static_cast<dvclientdrv::TMyData*>(handle);
    SDL_LockMutex(p->pRpcCommandQueueMutex);
    const std::size_t size = p->RpcCommandQueue.size();
    SDL_UnlockMutex(p->pRpcCommandQueueMutex);
    return size;
}

// The calls of method in a simulator's call log, in order.
template <class Sim>
auto CallsOf(const Sim& sim, const std::string& method) {
    auto out = sim.calls();
    out.erase(std::remove_if(out.begin(), out.end(), [&](const auto& call) { return call.method != method; }),
              out.end());
    return out;
}

// Polls condition every millisecond until it holds or limit passes.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace wheel_test
