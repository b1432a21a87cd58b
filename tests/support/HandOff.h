#pragma once
// A call handed to another thread (the draw thread, a worker) whose waiter
// may give up: once it has given up, the call never begins, and a call that
// had begun is waited for. So the call may read the waiter's objects by
// reference; nothing of it runs after they are gone. CallHandedOff for one
// call and its value; HandedCalls for the calls a scope queues and leaves
// (tasks on the database worker, a hook a worker calls).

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

// Waits (lock held on entry) until ended holds for a call that runs now: a
// call that never ends is a hang no test can recover from, so the program
// ends with a message rather than read freed memory.
template <typename Ended>
void WaitForEndOrHang(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Ended ended) {
    if (changed.wait_for(lock, Scaled(std::chrono::minutes(1)), ended)) return;
    std::fprintf(stderr, "HANG: a call handed to another thread did not end\n");
    std::_Exit(3);
}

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
    WaitForEndOrHang(lock, call->ended, ended);
    return std::move(call->value);
}

// The calls a scope hands to other threads and may leave behind: tasks
// queued on the database worker, a hook a worker calls. Each goes through
// Guard. When the HandedCalls goes (or Close), a call not yet begun never
// begins (it returns its type's default at once, touching nothing), and a
// call that runs is waited for. Declared after the objects its calls read,
// it goes before them: a failed ASSERT, a timed-out wait or an exception that
// leaves the scope leaves nothing behind that reads them.
class HandedCalls {
    struct State {
        std::mutex mutex;  // guards the two below
        std::condition_variable changed;
        bool closed = false;
        int running = 0;  // calls begun and not yet ended
    };

public:
    HandedCalls() : mState(std::make_shared<State>()) {}
    ~HandedCalls() { Close(); }
    HandedCalls(const HandedCalls&) = delete;
    HandedCalls& operator=(const HandedCalls&) = delete;

    // fn, called the same way, as long as this scope lasts.
    template <typename F>
    auto Guard(F fn) const {
        return [state = mState, fn = std::move(fn)](auto&&... args) mutable {
            using Result = decltype(fn(std::forward<decltype(args)>(args)...));
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (state->closed) return Result();
                ++state->running;
            }
            struct Ending {
                State& state;
                ~Ending() {
                    std::lock_guard<std::mutex> lock(state.mutex);
                    --state.running;
                    state.changed.notify_all();
                }
            } ending{*state};
            return fn(std::forward<decltype(args)>(args)...);
        };
    }

    // From now on no call begins; returns once none runs.
    void Close() {
        std::unique_lock<std::mutex> lock(mState->mutex);
        mState->closed = true;
        WaitForEndOrHang(lock, mState->changed, [this] { return mState->running == 0; });
    }

private:
    std::shared_ptr<State> mState;
};

}  // namespace velk_test
