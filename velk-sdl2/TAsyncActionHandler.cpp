/*
 * Runs a wrapped handler off the caller's thread: execute() packs the shared handler, the name and
 * the data pointer into a heap record, which the new thread takes over and frees.
 */
#include "velk-sdl2/TAsyncActionHandler.h"

#include <SDL_thread.h>

#include "velk-sdl2/logman.h"

namespace velk_sdl2 {

namespace {

int SDLCALL RunAsyncAction(void* data) {
    std::unique_ptr<AsyncAHData> run(static_cast<AsyncAHData*>(data));
    try {
        // The data travels as a bare pointer, so what it points to must stay valid while the
        // handler uses it.
        run->Handler->execute(run->Name, run->hActionData);
    } catch (...) {
        logman::WriteLog(LT_WARN, 0,
                         "ActionMan: handler Execute() threw exception [triggered by action %s and type %d]",
                         run->Name.c_str(), static_cast<int>(ACTION_ASYNC));
    }
    return 0;
}

}  // namespace

TAsyncActionHandler::TAsyncActionHandler(TActionHandler* handler)
    : TActionHandler(handler->GetRelatedObject(), handler->GetType()), pHandler(handler) {
    Enabled = handler->IsEnabled();
}

void TAsyncActionHandler::execute(std::string actionName, void* actionData) {
    if (!IsEnabled()) return;
    auto* run = new AsyncAHData{pHandler, actionData, std::move(actionName)};
    SDL_Thread* thread = SDL_CreateThread(RunAsyncAction, "asyncAction", run);
    if (!thread) {
        // The name was moved into run, so it is read from there, before the delete.
        logman::WriteLog(LT_ERROR, 0, "ActionMan: can't start a thread for action %s: %s", run->Name.c_str(),
                         SDL_GetError());
        delete run;
        return;
    }
    SDL_DetachThread(thread);
}

}  // namespace velk_sdl2
