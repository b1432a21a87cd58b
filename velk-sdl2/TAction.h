#pragma once
// One named action: four lists of handlers, one per kind, in registration
// order. The action owns its handlers.
//
// The lists are not locked: handlers are registered from the thread that
// runs them, or while that thread cannot be running them. A running handler
// may add or remove handlers of its own action (itself included): removed
// handlers are not called any more in that run, added ones first run in the
// next, and a handler removed with deletion is deleted once the run is over.

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "velk-sdl2/TActionHandler.h"

namespace velk_sdl2 {

class TAction {
public:
    explicit TAction(std::string name);
    // Deletes every handler.
    ~TAction();
    TAction(const TAction&) = delete;
    TAction& operator=(const TAction&) = delete;

    // Appends handler to the list of kind and takes ownership. ACTION_ASYNC
    // wraps it first. ACTION_ANY is refused with a warning: the handler stays
    // with the caller. A null handler is ignored.
    void RegisterActionHandler(TActionHandler* handler, ActionHandleType kind);
    // Removes every occurrence of handler from the list of filter (ACTION_ANY:
    // all four); deletes it when asked. Returns 0.
    int UnregisterActionHandler(TActionHandler* handler, bool deleteInstance, ActionHandleType filter);
    // Removes (and when asked deletes) every handler whose related object is
    // object; returns how many were removed.
    int UnregisterActionHandlersByRelatedObject(void* object, bool deleteInstance);
    // Handlers of kind (ACTION_ANY: of all four).
    int GetHandlersCount(ActionHandleType kind) const;
    // Runs the handlers of kind in order, deleting once-handlers after their
    // run. An exception from a handler leaves here and skips the rest.
    void Execute(void* data, ActionHandleType kind);

    // Deletes a handler already taken out of the lists: now, or after the run
    // in progress on this action.
    void DisposeHandler(TActionHandler* handler);
    // True while Execute runs on this action.
    bool IsExecuting() const { return mExecuting > 0; }

    // Bookkeeping of the action manager: a routing in progress pins the
    // action, and an unregistered action takes no new runs.
    void Pin() { ++mPins; }
    void Unpin() { --mPins; }
    bool IsInUse() const { return mPins > 0 || IsExecuting(); }
    void MarkUnregistered() { mUnregistered = true; }
    bool IsUnregistered() const { return mUnregistered; }

    const std::string& GetName() const { return Name; }
    bool IsEnabled() const { return Enabled != 0; }
    void Enable() { Enabled = 1; }
    void Disable() { Enabled = 0; }

private:
    bool Contains(int kind, const TActionHandler* handler) const;
    // Takes handler out of the list of kind; true when it was there.
    bool Remove(int kind, const TActionHandler* handler);
    void EndExecute();

    // ---- Constant after construction ----
    const std::string Name;
    // ---- Any thread ----
    std::atomic<int> Enabled{1};
    std::atomic<int> mPins{0};
    std::atomic<bool> mUnregistered{false};
    // ---- The thread that runs the handlers (see above) ----
    std::array<std::vector<TActionHandler*>, 4> Handlers;
    std::atomic<int> mExecuting{0};
    std::vector<TActionHandler*> mPendingDelete;  // removed while running
};

}  // namespace velk_sdl2
