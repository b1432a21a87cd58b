/*
 * Keeps the handlers of one action in four lists and runs one list at a time from a copy, so
 * handlers may change the lists meanwhile. Taking a handler out and freeing it are separate steps:
 * Remove edits a list, while DisposeHandler frees at once or, with mExecuting above zero, parks
 * the pointer in mPendingDelete. EndExecute frees the parked ones when the outermost run ends.
 */
#include "velk-sdl2/TAction.h"

#include <algorithm>
#include <utility>

#include "velk-sdl2/TAsyncActionHandler.h"
#include "velk-sdl2/logman.h"

namespace velk_sdl2 {

TAction::TAction(std::string name) : Name(std::move(name)) {}

TAction::~TAction() {
    for (auto& list : Handlers)
        for (TActionHandler* handler : list) delete handler;
    for (TActionHandler* handler : mPendingDelete) delete handler;
}

void TAction::RegisterActionHandler(TActionHandler* handler, ActionHandleType kind) {
    if (!handler) return;
    if (!IsActionKind(kind)) {
        logman::WriteLog(LT_WARN, 0,
                         "Tried to use handle type ANY for action %s will effectively trigger it 3 times and is not "
                         "allowed!",
                         Name.c_str());
        return;
    }
    if (kind == ACTION_ASYNC) handler = new TAsyncActionHandler(handler);
    Handlers[kind].push_back(handler);
}

bool TAction::Contains(int kind, const TActionHandler* handler) const {
    const auto& list = Handlers[kind];
    return std::find(list.begin(), list.end(), handler) != list.end();
}

bool TAction::Remove(int kind, const TActionHandler* handler) {
    auto& list = Handlers[kind];
    const auto size = list.size();
    list.erase(std::remove(list.begin(), list.end(), handler), list.end());
    return list.size() != size;
}

void TAction::DisposeHandler(TActionHandler* handler) {
    if (!handler) return;
    // The handler may be the one now on the call stack, so deleting it during a run would destroy
    // an object whose execute has not returned.
    if (IsExecuting())
        mPendingDelete.push_back(handler);
    else
        delete handler;
}

int TAction::UnregisterActionHandler(TActionHandler* handler, bool deleteInstance, ActionHandleType filter) {
    for (int kind = ACTION_NORMAL; kind < ACTION_ANY; ++kind)
        if (filter == ACTION_ANY || filter == kind) Remove(kind, handler);
    if (deleteInstance) DisposeHandler(handler);
    return 0;
}

int TAction::UnregisterActionHandlersByRelatedObject(void* object, bool deleteInstance) {
    int removed = 0;
    for (auto& list : Handlers) {
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->GetRelatedObject() != object) {
                ++it;
                continue;
            }
            if (deleteInstance) DisposeHandler(*it);
            it = list.erase(it);
            ++removed;
        }
    }
    return removed;
}

int TAction::GetHandlersCount(ActionHandleType kind) const {
    if (kind == ACTION_ANY) {
        int count = 0;
        for (const auto& list : Handlers) count += static_cast<int>(list.size());
        return count;
    }
    return IsActionKind(kind) ? static_cast<int>(Handlers[kind].size()) : 0;
}

void TAction::EndExecute() {
    // Execute nests when a handler triggers its own action: the inner return leaves the count at
    // 1, and only the outer one goes on to free handlers.
    if (--mExecuting > 0) return;
    std::vector<TActionHandler*> pending;
    // Emptied before deleting: a handler destructor that starts another run reaches EndExecute
    // again and must not find the same pointers.
    pending.swap(mPendingDelete);
    for (TActionHandler* handler : pending) delete handler;
}

void TAction::Execute(void* data, ActionHandleType kind) {
    if (!IsActionKind(kind)) {
        logman::WriteLog(LT_WARN, 0,
                         "Tried to execute action %s as ANY, which is not allowed! Execution type must be specified.",
                         Name.c_str());
        return;
    }
    if (!IsEnabled() || Handlers[kind].empty()) return;

    ++mExecuting;
    // A destructor, so the count also drops when a handler throws; otherwise the action would look
    // busy for good and its parked handlers would stay.
    struct RunGuard {
        TAction* action;
        ~RunGuard() { action->EndExecute(); }
    } guard{this};

    // Walk a copy: handlers may change the list while they run.
    const std::vector<TActionHandler*> handlers = Handlers[kind];
    for (TActionHandler* handler : handlers) {
        if (!Contains(kind, handler)) continue;  // removed by an earlier handler
        handler->execute(Name, data);
        // Remove returns false when the handler was taken out during its own run. Its ownership
        // was settled there, so disposing of it here could free it twice.
        if (handler->GetType() == TActionHandler::ahtExecuteOnce && Remove(kind, handler)) DisposeHandler(handler);
    }
}

}  // namespace velk_sdl2
