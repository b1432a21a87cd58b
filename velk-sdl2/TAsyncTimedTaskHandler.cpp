/*
 * Drives a task from a worker thread and makes its owner wait until that thread is done with the
 * object. start() launches a loop that runs the task, checks its kind, then sleeps on the delete
 * semaphore; free() posts that semaphore and waits on the left one. Both sides hold the semaphores
 * through one shared state.
 */
#include "velk-sdl2/TAsyncTimedTaskHandler.h"

#include <utility>

#include "velk-sdl2/logman.h"

namespace velk_sdl2 {

TAsyncTimedTaskHandler::TWorkerState::TWorkerState()
    : mCompletedSemaphore(SDL_CreateSemaphore(0)),
      mLeftSemaphore(SDL_CreateSemaphore(0)) {}

TAsyncTimedTaskHandler::TWorkerState::~TWorkerState() {
    SDL_DestroySemaphore(mCompletedSemaphore);
    SDL_DestroySemaphore(mLeftSemaphore);
}

TAsyncTimedTaskHandler::TAsyncTimedTaskHandler(std::function<void()> lambda, Uint32 interval, TTaskType type,
                                               std::string name, bool autoStart, bool autoFree)
    : TtthLambda(std::move(lambda), interval, type, std::move(name)),
      mAutoFree(autoFree),
      mState(std::make_shared<TWorkerState>()) {
    if (autoStart) start();
}

TAsyncTimedTaskHandler::~TAsyncTimedTaskHandler() {
    free();
}

void TAsyncTimedTaskHandler::start() {
    if (mStarted) return;
    mStarted = true;
    pWorkerThread = SDL_CreateThread(WorkerLoop, ("async_" + mTaskName).c_str(), this);
    if (!pWorkerThread) {
        // No worker exists to post this, and free() would otherwise wait for ever.
        SDL_SemPost(mState->mLeftSemaphore);
        logman::WriteLog(LT_ERROR, 0, "Can't start thread for task %s: %s", mTaskName.c_str(), SDL_GetError());
        return;
    }
    if (mAutoFree) {
        SDL_DetachThread(pWorkerThread);
        pWorkerThread = nullptr;
    }
}

void TAsyncTimedTaskHandler::free() {
    if (!mStarted || mStopped) return;
    mStopped = true;
    mState->mDeleteSemaphore.Post();
    // A detached worker has no handle to join, so this wait covers it; one that finished earlier
    // has already posted.
    SDL_SemWait(mState->mLeftSemaphore);
    if (pWorkerThread) SDL_WaitThread(pWorkerThread, nullptr);
    pWorkerThread = nullptr;
}

Uint32 TAsyncTimedTaskHandler::completedCount() const {
    return SDL_SemValue(mState->mCompletedSemaphore);
}

void TAsyncTimedTaskHandler::execute(void* userData) {
    TtthLambda::execute(userData);
    // An exception from the call above skips this post: the run is missing from completedCount()
    // but still counts toward the worker's limit.
    SDL_SemPost(mState->mCompletedSemaphore);
}

int SDLCALL TAsyncTimedTaskHandler::WorkerLoop(void* data) {
    static_cast<TAsyncTimedTaskHandler*>(data)->RunWorker();
    return 0;
}

void TAsyncTimedTaskHandler::RunWorker() {
    // Held here so the semaphores outlive the last post below even when the
    // owner deletes the object right after it.
    const std::shared_ptr<TWorkerState> state = mState;
    uint64_t runs = 0;
    for (;;) {
        try {
            execute(nullptr);
        } catch (...) {
            logman::WriteLog(LT_PLAIN, 0, "ExecuteConditional unhandled exception...%s", mTaskName.c_str());
        }
        ++runs;
        if (TaskType == EXECUTE_ONCE) break;
        // With a limit of 3 the loop ends right after the third run, without another wait; a limit
        // of 0 still gives one run.
        if ((TaskType == EXECUTE_COUNT || TaskType == EXECUTE_COUNT_NO_FREE) && runs >= ExecutionsLimit) break;
        if (state->mDeleteSemaphore.WaitFor(Interval)) break;
    }
    SDL_SemPost(state->mLeftSemaphore);
}

}  // namespace velk_sdl2
