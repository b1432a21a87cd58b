/*
 * Carries an action from its generator to its handlers in two queued steps. GenerateAction stores
 * name and data, ProcessActions matches the name against the sorted ActionList and appends an
 * entry per matching action and kind to the run queues, and ExecuteActions drains the queue of one
 * kind. GenerateAction_immediate matches and runs the handlers within the same call. Actions
 * deleted while a routing or a run still uses them wait in mRetiredActions until
 * DeleteRetiredActions finds them idle.
 */
#include "velk-sdl2/TActionMan.h"

#include <algorithm>
#include <utility>

#include "common/Algorithms.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/TahMemberLarge.h"
#include "velk-sdl2/logman.h"

namespace velk_sdl2 {

TActionMan::TActionMan() {
    for (SDL_mutex*& mutex : ToRunMutex) mutex = SDL_CreateMutex();
    ActionQueueMutex = SDL_CreateMutex();
    ActionListMutex = SDL_CreateMutex();
    AddActionListener(
        "SACalculateWinsCreate",
        new TahMemberLarge<TActionMan>(this, &TActionMan::DemoAction1, nullptr, TActionHandler::ahtExecuteEndless),
        ACTION_NORMAL);
}

TActionMan::~TActionMan() {
    {
        TMutexLock lock(ActionListMutex);
        for (TAction* action : ActionList) delete action;
        for (TAction* action : mRetiredActions) delete action;
        ActionList.clear();
        mRetiredActions.clear();
    }
    for (SDL_mutex* mutex : ToRunMutex) SDL_DestroyMutex(mutex);
    SDL_DestroyMutex(ActionQueueMutex);
    SDL_DestroyMutex(ActionListMutex);
}

void TActionMan::DemoAction1(std::string, void* actionData, void*) {
    GenerateAction("OnActionHandlerExecute", actionData, ACTION_ANY);
}

TAction* TActionMan::AddActionListener(std::string name, TActionHandler* handler, ActionHandleType type) {
    TAction* action = nullptr;
    {
        // Lookup and insertion share one lock, so two threads cannot both create the same name.
        // GetAction locks the mutex a second time, which works because SDL mutexes are recursive.
        TMutexLock lock(ActionListMutex);
        action = GetAction(name);
        if (!action) {
            action = new TAction(std::move(name));
            insert_sorted<TAction*>(ActionList, action, [](TAction* const& a, TAction* const& b) {
                return a->GetName().compare(b->GetName()) < 0;
            });
        }
    }
    action->RegisterActionHandler(handler, type);
    return action;
}

TAction* TActionMan::GetAction(std::string name) {
    if (name.empty()) return nullptr;
    TMutexLock lock(ActionListMutex);
    auto it = binary_search<TAction*, std::string>(
        ActionList, name, [](const std::string& term, TAction* const& a) { return a->GetName().compare(term); });
    return it == ActionList.end() ? nullptr : *it;
}

void TActionMan::GenerateAction(std::string name, void* data, ActionHandleType filter) {
    {
        TMutexLock lock(ActionQueueMutex);
        GeneratedActionQueue.push_back({std::move(name), data, static_cast<unsigned>(filter)});
    }
    ActionQueued();
}

void TActionMan::GenerateAction_immediate(std::string name, void* data, ActionHandleType filter) {
    ActionGenerated(name, data, static_cast<unsigned>(filter), true);
    DeleteRetiredActions();
}

void TActionMan::ProcessActions() {
    for (;;) {
        TGeneratedAction generated;
        bool wasLast = false;
        {
            TMutexLock lock(ActionQueueMutex);
            if (GeneratedActionQueue.empty()) return;
            generated = std::move(GeneratedActionQueue.front());
            GeneratedActionQueue.pop_front();
            // Noted under the lock, so that the call ends with the entry that emptied the queue:
            // with A and B queued, a C generated while B is being routed waits for the next call.
            wasLast = GeneratedActionQueue.empty();
        }
        ActionGenerated(generated.ActionName, generated.hActionData, generated.Restriction, false);
        if (wasLast) break;
    }
    DeleteRetiredActions();
}

// Collects the matches under the list lock, then runs or queues them without it. Example:
// "SpinStart" is generated, with "Spin", "SpinStart", "SpinStop" and "Spit" registered. The scan
// starts after "Spi"; the first two match and minLength becomes 4; "SpinStop" is no prefix but
// shares "Spin", so it is passed over; "Spit" differs within four characters and ends the scan.
int TActionMan::ActionGenerated(const std::string& name, void* data, unsigned filter, bool immediate) {
    struct Match {
        TAction* Action;
        ActionHandleType Kind;
    };
    std::vector<Match> matches;
    std::vector<TAction*> pinned;
    {
        // The scan starts after the first three characters of the name, so
        // registered names of three characters or fewer never fire.
        const std::string first3 = name.substr(0, 3);
        std::size_t minLength = 3;
        bool inMatchRun = false;
        TMutexLock lock(ActionListMutex);
        auto it = std::upper_bound(ActionList.begin(), ActionList.end(), first3,
                                   [](const std::string& term, TAction* a) { return term.compare(a->GetName()) < 0; });
        for (; it != ActionList.end(); ++it) {
            TAction* action = *it;
            const std::string& registered = action->GetName();
            if (name.compare(0, registered.size(), registered) != 0) {
                inMatchRun = false;
                // The list is sorted, so once a name differs within the first minLength
                // characters, no later one can be a prefix.
                if (name.compare(0, minLength, registered, 0, minLength) != 0) break;
                continue;
            }
            if (!inMatchRun) {
                minLength = registered.size();
                inMatchRun = true;
            }
            const std::size_t before = matches.size();
            for (int kind = ACTION_NORMAL; kind < ACTION_ANY; ++kind) {
                const auto k = static_cast<ActionHandleType>(kind);
                if ((filter == static_cast<unsigned>(kind) || filter == ACTION_ANY) && action->GetHandlersCount(k) > 0)
                    matches.push_back({action, k});
            }
            if (matches.size() != before) {
                // Pinned under the list lock, the same one DisposeAction holds when it tests
                // IsInUse, so a matched action is retired rather than deleted until the Unpin
                // below.
                action->Pin();
                pinned.push_back(action);
            }
        }
    }

    for (const Match& match : matches) {
        if (match.Action->IsUnregistered()) continue;  // by a handler that ran first
        if (immediate) {
            // Caught here so that the remaining matches still run and the Unpin loop is reached; a
            // pin left behind would keep an unregistered action in mRetiredActions.
            try {
                match.Action->Execute(data, match.Kind);
            } catch (...) {
                logman::WriteLog(LT_WARN, 0,
                                 "ActionMan: handler %s->Execute() threw exception [triggered by action %s]",
                                 match.Action->GetName().c_str(), name.c_str());
            }
        } else {
            // Waits while another thread drains this kind, since ExecuteActions holds the mutex
            // throughout.
            TMutexLock runLock(ToRunMutex[match.Kind]);
            // Checked again under the run lock: an unregistration purges
            // under it after marking the action.
            if (!match.Action->IsUnregistered()) ToRunActionQueue[match.Kind].push_back({match.Action, data});
        }
    }
    for (TAction* action : pinned) action->Unpin();
    return static_cast<int>(matches.size());
}

void TActionMan::ExecuteActions(ActionHandleType kind) {
    if (!IsActionKind(kind)) {
        logman::WriteLog(LT_WARN, 0,
                         "Tried to execute actions as ANY, which is not allowed! Execution type must be specified.");
        return;
    }
    {
        // Held for the whole drain: once DisposeAction gets this mutex on another thread, no
        // handler is still being run from this queue.
        TMutexLock lock(ToRunMutex[kind]);
        auto& queue = ToRunActionQueue[kind];
        while (!queue.empty()) {
            // Taken off first, so that an action unregistered by a handler can
            // drop its remaining entries safely.
            const TGeneratedSkippedAction entry = queue.front();
            queue.pop_front();
            // A throw skips the rest of this entry's handlers; the entries behind it still run.
            try {
                entry.Action->Execute(entry.hActionData, kind);
            } catch (...) {
                logman::WriteLog(LT_WARN, 0,
                                 "ActionMan: handler Execute() threw exception [triggered by action %s and type %d]",
                                 entry.Action->GetName().c_str(), static_cast<int>(kind));
            }
        }
    }
    DeleteRetiredActions();
}

// Without deletion the action is neither marked nor purged: runs already queued still happen, so
// the caller must keep it alive until they are done.
void TActionMan::UnregisterAction(TAction* action, bool deleteInstance) {
    if (!action) return;
    {
        TMutexLock lock(ActionListMutex);
        auto it = std::find(ActionList.begin(), ActionList.end(), action);
        if (it != ActionList.end()) ActionList.erase(it);
    }
    // Called outside the list lock, because DisposeAction takes the run mutexes and the lock order
    // is run mutex first, then list mutex.
    if (deleteInstance) DisposeAction(action);
}

int TActionMan::UnregisterAction(std::string name, bool deleteInstance) {
    TAction* action = GetAction(name);
    if (!action) return -1;
    UnregisterAction(action, deleteInstance);
    return 0;
}

void TActionMan::DisposeAction(TAction* action) {
    // Set before the purge: a routing that appends after it sees the mark.
    action->MarkUnregistered();
    // Each run mutex is held by its drain for the whole drain, so once the
    // entries are gone only a routing (pinned) or this thread's own stack
    // (executing) can still be using the action.
    for (int kind = ACTION_NORMAL; kind < ACTION_ANY; ++kind) {
        TMutexLock lock(ToRunMutex[kind]);
        auto& queue = ToRunActionQueue[kind];
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [action](const TGeneratedSkippedAction& e) { return e.Action == action; }),
                    queue.end());
    }
    TMutexLock lock(ActionListMutex);
    // No new pin can appear at this point: the action is off ActionList, and matching pins only
    // what it finds there under this same lock.
    if (action->IsInUse())
        mRetiredActions.push_back(action);
    else
        delete action;
}

void TActionMan::DeleteRetiredActions() {
    TMutexLock lock(ActionListMutex);
    auto done = std::partition(mRetiredActions.begin(), mRetiredActions.end(),
                               [](TAction* action) { return action->IsInUse(); });
    for (auto it = done; it != mRetiredActions.end(); ++it) delete *it;
    mRetiredActions.erase(done, mRetiredActions.end());
}

int TActionMan::UnregisterAllActionHandlers(TActionHandler* handler, bool deleteInstance) {
    if (!handler) return 0;
    TAction* running = nullptr;
    {
        TMutexLock lock(ActionListMutex);
        for (TAction* action : ActionList) {
            const int before = action->GetHandlersCount(ACTION_ANY);
            // Taken out without deletion, since the same handler may sit in several actions and
            // must be deleted once, after the loop.
            action->UnregisterActionHandler(handler, false, ACTION_ANY);
            // A changed count on an executing action means the handler may be on the call stack,
            // so its deletion is handed to that action.
            if (action->IsExecuting() && action->GetHandlersCount(ACTION_ANY) != before) running = action;
        }
    }
    if (deleteInstance) {
        if (running)
            running->DisposeHandler(handler);
        else
            delete handler;
    }
    return 0;
}

int TActionMan::UnregisterAllActionHandlersByRelatedObject(void* object, bool deleteInstance) {
    TMutexLock lock(ActionListMutex);
    for (TAction* action : ActionList) action->UnregisterActionHandlersByRelatedObject(object, deleteInstance);
    return 0;
}

}  // namespace velk_sdl2
