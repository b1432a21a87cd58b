#pragma once
// Helpers for the wheel link tests: a connection record without a client
// thread (for the parser and accessors), a connection guard that always ends
// the client thread, a clock that runs faster than real time, a bounded
// wait, the console lines of the client, environment variables set for a
// while, and a loopback listener that counts who calls it.

#include <SDL_mutex.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dvclient/LogCategoryLogDulvik.h"
#include "dvclient/dvclient_drv.h"
#include "dvclient/dvclient_drv_l.h"
#include "tests/support/WaitFor.h"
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
    std::array<SDL_mutex**, 4> Mutexes() {
        return {&data.pRpcCommandQueueMutex, &data.pGameStatusMutex, &data.pCylinderStatusMutex,
                &data.pExportedDataMutex};
    }
};

// Destroys the connection when the test ends, whatever happens.
class Connection {
public:
    Connection(const char* host, int port) : handle(dvclientdrv::Init(host, port, false)) {}
    Connection(const char* host, int port, const dvclientdrv::TLinkTimings& timings)
        : handle(dvclientdrv::TestHook_Init(host, port, false, timings)) {}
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

    Uint64 GetTicks() const override {
        const auto real = std::chrono::steady_clock::now() - mStart;
        return 1000 + static_cast<Uint64>(std::chrono::duration_cast<std::chrono::milliseconds>(real).count() * mFactor);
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

// Polls condition until it holds (true) or limit passes (false); a limit
// from velk_test::Scaled is taken as it is (scaled once).
template <typename TLimit>
bool WaitUntil(const std::function<bool()>& condition, TLimit limit) {
    return velk_test::WaitFor(condition, limit);
}

// Keeps the messages of the client's console category while it lives. Make
// it before the connection and end it after the connection is destroyed.
class ConsoleCapture {
public:
    ConsoleCapture() {
        logs::LogDulvik.Output = [this](const logs::LogEntry& entry) {
            std::lock_guard<std::mutex> lock(mMutex);
            mLines.push_back(entry.Message);
        };
    }
    ~ConsoleCapture() { logs::LogDulvik.Output = nullptr; }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Messages that end with tail.
    int Count(const std::string& tail) const {
        std::lock_guard<std::mutex> lock(mMutex);
        return static_cast<int>(std::count_if(mLines.begin(), mLines.end(), [&](const std::string& line) {
            return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
        }));
    }
    // Messages that contain part.
    int CountContaining(const std::string& part) const {
        std::lock_guard<std::mutex> lock(mMutex);
        return static_cast<int>(std::count_if(mLines.begin(), mLines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }

private:
    mutable std::mutex mMutex;  // guards mLines
    std::vector<std::string> mLines;
};

// Sets environment variables and puts the old values back. Only while no
// other thread of the test reads the environment.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            mOld.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, old] : mOld) {
            if (old) setenv(name.c_str(), old->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> mOld;
};

// A TCP listener on 127.0.0.1 that accepts, counts and closes every
// connection; port() is 0 when it could not listen.
class CountingListener {
public:
    CountingListener() {
        mSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mSocket < 0 || bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(mSocket, 8) != 0)
            return;
        mPort = ntohs(address.sin_port);
        mThread = std::thread([this] {
            while (!mQuit) {
                pollfd waiting{mSocket, POLLIN, 0};
                if (poll(&waiting, 1, 20) <= 0) continue;
                const int client = accept(mSocket, nullptr, nullptr);
                if (client < 0) continue;
                ++mAccepted;
                close(client);
            }
        });
    }
    ~CountingListener() {
        mQuit = true;
        if (mThread.joinable()) mThread.join();
        if (mSocket >= 0) close(mSocket);
    }
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    int port() const { return mPort; }
    int accepted() const { return mAccepted; }

private:
    int mSocket = -1;
    int mPort = 0;
    std::atomic<int> mAccepted{0};
    std::atomic<bool> mQuit{false};
    std::thread mThread;
};

}  // namespace wheel_test
