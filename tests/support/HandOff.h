#pragma once
// A call handed to another thread (the draw thread, a worker) whose waiter
// may give up: once it has given up, the call never begins, and a call that
// had begun is waited for. So the call may read the waiter's objects by
// reference; nothing of it runs after they are gone.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tests/support/WaitFor.h"

namespace velk_test {

// Runs fn where post queues it (post gets a call to queue; it may run it at
// once) and waits for its value up to deadline (grown with the machine's
// slowdown, as WaitFor's). At the deadline a call still queued is
// cancelled (fn is let go here, on the waiter's thread) and the result is
// empty; one running is waited for. Empty too when fn threw.
template <typename T>
std::optional<T> CallHandedOff(const std::function<void(std::function<void()>)>& post, std::function<T()> fn,
                               Deadline deadline) {
    struct Call {
        std::mutex mutex;  // guards the fields below
        std::condition_variable ended;
        enum class Phase { Queued, Running, Ended, Cancelled } phase = Phase::Queued;
        std::function<T()> fn;
        std::optional<T> value;
    };
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    post([call] {
        std::function<T()> run;
        {
            std::lock_guard<std::mutex> lock(call->mutex);
            if (call->phase != Call::Phase::Queued) return;
            call->phase = Call::Phase::Running;
            run = std::move(call->fn);
        }
        std::optional<T> value;
        try {
            value = run();
        } catch (...) {
        }
        run = nullptr;  // what it holds goes before its waiter may return
        std::lock_guard<std::mutex> lock(call->mutex);
        call->value = std::move(value);
        call->phase = Call::Phase::Ended;
        call->ended.notify_all();
    });
    std::unique_lock<std::mutex> lock(call->mutex);
    const auto ended = [&call] { return call->phase == Call::Phase::Ended; };
    if (call->ended.wait_for(lock, deadline * MachineSlowdown(), ended)) return std::move(call->value);
    if (call->phase == Call::Phase::Queued) {
        call->phase = Call::Phase::Cancelled;
        std::function<T()> unused = std::move(call->fn);
        lock.unlock();
        return std::nullopt;
    }
    // It runs now: a call that never ends is a hang no test can recover
    // from, so the program ends with a message rather than read freed memory.
    if (!call->ended.wait_for(lock, Scaled(std::chrono::minutes(1)), ended)) {
        std::fprintf(stderr, "HANG: a call handed to another thread did not end\n");
        std::_Exit(3);
    }
    return std::move(call->value);
}

}  // namespace velk_test
