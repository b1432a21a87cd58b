#pragma once
// Named actions: the framework's publish and subscribe. Handlers register
// under an action name; any thread generates an action by name with an
// untyped data pointer; the main loop routes each generated action to every
// registered action whose name is a prefix of the generated one (names of
// three characters or fewer never fire), and each handler kind is then run
// by the thread that owns it (ExecuteActions).
//
// Locks (SDL mutexes, recursive). GenerateAction takes only
// ActionQueueMutex. A drain holds its kind's ToRunMutex while the handlers
// run, and handlers may register and unregister (taking ActionListMutex), so
// the one nesting is a ToRunMutex, then ActionListMutex: routing matches
// under ActionListMutex but appends to the run queues after releasing it,
// keeping the matched actions pinned meanwhile.

#include <SDL_mutex.h>

#include <array>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "velk-sdl2/TAction.h"
#include "velk-sdl2/TActionHandler.h"

namespace velk_sdl2 {

class TActionMan {
public:
    // One generated action waiting to be routed.
    struct TGeneratedAction {
        std::string ActionName;
        void* hActionData;     // owned by nobody here
        unsigned Restriction;  // an ActionHandleType used as filter
    };
    // One routed action whose handlers of one kind are still to run.
    struct TGeneratedSkippedAction {
        TAction* Action;
        void* hActionData;
    };

    // Registers the built-in "SACalculateWinsCreate" listener.
    TActionMan();
    // Deletes every action with its handlers; queued generated actions are
    // discarded (their data is the generator's business).
    virtual ~TActionMan();
    TActionMan(const TActionMan&) = delete;
    TActionMan& operator=(const TActionMan&) = delete;

    // The built-in handler: generates "OnActionHandlerExecute" with the same data.
    void DemoAction1(std::string actionName, void* actionData, void* userData);

    // Registers handler under name (the action is created when missing) and
    // takes ownership of it unless the kind is refused. Returns the action.
    TAction* AddActionListener(std::string name, TActionHandler* handler, ActionHandleType type);
    // The action of exactly that name; null for an empty or unknown name.
    TAction* GetAction(std::string name);
    // Queues the action for routing. Any thread; never waits for handlers.
    void GenerateAction(std::string name, void* data, ActionHandleType filter);
    // Routes the action at once and runs its handlers on the calling thread
    // (the action list is not locked while they run).
    void GenerateAction_immediate(std::string name, void* data, ActionHandleType filter);
    // Routes every queued generated action into the run queues. Main thread.
    void ProcessActions();
    // Runs the queued handlers of one kind. On the kind's own thread.
    void ExecuteActions(ActionHandleType kind);

    // Takes the action out of the list and, when asked, deletes it with its
    // handlers (its queued runs are dropped). Null does nothing.
    void UnregisterAction(TAction* action, bool deleteInstance);
    // As above by name; -1 for an empty or unknown name, else 0.
    int UnregisterAction(std::string name, bool deleteInstance);
    // Takes handler out of every action; deletes it once when asked. 0.
    int UnregisterAllActionHandlers(TActionHandler* handler, bool deleteInstance);
    // Takes out (and when asked deletes) every handler related to object. 0.
    int UnregisterAllActionHandlersByRelatedObject(void* object, bool deleteInstance);

protected:
    // A generated action was queued (any thread): the owner's loop may wake.
    virtual void ActionQueued() {}
    // Matches name against the registered names and queues (or, immediate,
    // runs) the handlers of the filter's kinds; returns the matches.
    int ActionGenerated(const std::string& name, void* data, unsigned filter, bool immediate);

    // ---- Guarded by ActionListMutex ----
    SDL_mutex* ActionListMutex;
    std::list<TAction*> ActionList;         // sorted by name, names unique
    std::vector<TAction*> mRetiredActions;  // unregistered while in use, deleted after

    // ---- Guarded by ActionQueueMutex ----
    SDL_mutex* ActionQueueMutex;
    std::deque<TGeneratedAction> GeneratedActionQueue;

    // ---- ToRunActionQueue[k] guarded by ToRunMutex[k] ----
    std::array<SDL_mutex*, 4> ToRunMutex;
    std::array<std::deque<TGeneratedSkippedAction>, 4> ToRunActionQueue;

private:
    // Drops the queued runs of action and deletes it, or retires it while a
    // routing or a run still uses it.
    void DisposeAction(TAction* action);
    void DeleteRetiredActions();
};

}  // namespace velk_sdl2
