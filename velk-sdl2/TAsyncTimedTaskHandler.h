#pragma once
// A lambda task that runs on a thread of its own ("async_" + name): at once
// when started, then once per Interval, until its kind's count is reached or
// it is stopped. Its lambda runs outside every framework lock and does its
// own locking.
//
// The object is always deleted by its owner (or by the task manager when it
// was registered there too); its destructor stops the thread and waits until
// the thread no longer touches it, so deleting it is safe at any time.
// autoFree only detaches the thread: it never deletes the object itself.

#include <SDL_mutex.h>
#include <SDL_thread.h>

#include <functional>
#include <memory>
#include <string>

#include "velk-sdl2/TMonotonicSemaphore.h"
#include "velk-sdl2/TtthLambda.h"

namespace velk_sdl2 {

class TAsyncTimedTaskHandler : public TtthLambda {
public:
    TAsyncTimedTaskHandler(std::function<void()> lambda, Uint32 interval, TTaskType type, std::string name,
                           bool autoStart, bool autoFree);
    ~TAsyncTimedTaskHandler() override;

    // Starts the worker thread; later calls do nothing.
    void start();
    // Stops the worker thread and waits until it has left this object.
    // Does not delete the object. Not from the worker thread itself.
    void free();
    // Runs completed so far (by the worker or a walk).
    Uint32 completedCount() const;

    // Runs the lambda (when enabled) and counts one completed run.
    void execute(void* userData) override;

private:
    // Lives until both the object and the worker have let go of it, so the
    // worker's last post never reaches destroyed semaphores.
    struct TWorkerState {
        TWorkerState();
        ~TWorkerState();
        // Posted to stop the worker, which waits on it between runs: its
        // interval is measured on the monotonic clock.
        TMonotonicSemaphore mDeleteSemaphore;
        SDL_sem* mCompletedSemaphore;  // one post per completed run
        SDL_sem* mLeftSemaphore;       // posted once the worker no longer touches the object
    };

    static int SDLCALL WorkerLoop(void* data);
    void RunWorker();

    // ---- Constant after construction ----
    bool mAutoFree;
    std::shared_ptr<TWorkerState> mState;
    // ---- The owner's thread only ----
    SDL_Thread* pWorkerThread = nullptr;
    bool mStarted = false;
    bool mStopped = false;
};

}  // namespace velk_sdl2
