/*
 * Holds timed tasks in three sets ordered by address and runs them on request. ProcessTasks asks
 * each task to run if it is due, then erases and deletes those that report they are finished.
 * Searches go through the sets in index order, holding one set's lock at a time.
 */
#include "velk-sdl2/TTaskMan.h"

#include <algorithm>

namespace velk_sdl2 {

namespace {

// Guards the array index: TASK_ANY is 3, one past the last set.
bool IsSet(int type) {
    return type >= TASK_NORMAL && type < TASK_ANY;
}

}  // namespace

TTaskMan::~TTaskMan() {
    for (auto& set : TaskList) {
        ScopedLock lock(set);
        for (TTimedTaskHandler* task : *&set) delete task;
        set->clear();
    }
}

// Adding a task twice to one set changes nothing, but it must not be put in two sets, because each
// set deletes its own tasks.
TTimedTaskHandler* TTaskMan::AddTimedTask(TTimedTaskHandler* task, TimedTaskType type) {
    if (!task || !IsSet(type)) return nullptr;
    ScopedLock lock(TaskList[type]);
    TaskList[type]->insert(task);
    return task;
}

void TTaskMan::RemoveTimedTask(TTimedTaskHandler* task, bool deleteInstance) {
    if (!task) return;
    for (auto& set : TaskList) {
        ScopedLock lock(set);
        if (set->erase(task) == 0) continue;
        if (deleteInstance) delete task;
        return;
    }
}

TTimedTaskHandler* TTaskMan::GetTimedTask(void* relatedObject) {
    for (auto& set : TaskList) {
        ScopedLock lock(set);
        for (TTimedTaskHandler* task : *&set)
            if (task->GetRelatedObject() == relatedObject) return task;
    }
    return nullptr;
}

bool TTaskMan::IsTimedTaskValid(TTimedTaskHandler* task, TimedTaskType type) {
    return task && _IsTimedTaskValid(task, type) != TASK_ANY;
}

// Compares addresses only and never dereferences task.
TimedTaskType TTaskMan::_IsTimedTaskValid(TTimedTaskHandler* task, TimedTaskType type) {
    if (!task) return TASK_ANY;
    for (int t = TASK_NORMAL; t < TASK_ANY; ++t) {
        if (type != TASK_ANY && type != t) continue;
        ScopedLock lock(TaskList[t]);
        for (TTimedTaskHandler* registered : *&TaskList[t])
            if (registered == task) return static_cast<TimedTaskType>(t);
    }
    return TASK_ANY;
}

void TTaskMan::ProcessTasks(TimedTaskType type) {
    if (type == TASK_ANY) {
        for (int t = TASK_NORMAL; t < TASK_ANY; ++t) ProcessTasks(static_cast<TimedTaskType>(t));
        return;
    }
    if (!IsSet(type)) return;

    auto& set = TaskList[type];
    ScopedLock lock(set);
    // The next task is looked up after each run, so tasks that the running
    // one adds to this set never leave the walk on a stale position.
    for (auto it = set->begin(); it != set->end();) {
        TTimedTaskHandler* task = *it;
        // Stays false if the call throws, so the task is kept for the next walk.
        bool finished = false;
        try {
            finished = task->ExecuteConditional();
        } catch (...) {
        }
        if (finished) set->erase(task);
        // Searching by address works even after the erase. If the task at address 10 adds one at
        // 20, that one is visited in this walk; one added at 5 waits for the next.
        it = set->upper_bound(task);
        if (finished) delete task;
    }
}

Uint32 TTaskMan::NextTaskDueIn(TimedTaskType type, Uint32 limit) {
    if (!IsSet(type)) return limit;
    auto& set = TaskList[type];
    ScopedLock lock(set);
    // With limit 100 and enabled tasks due in 40 and 250, the result is 40.
    for (auto it = set->begin(); it != set->end(); ++it)
        if ((*it)->IsEnabled()) limit = std::min(limit, (*it)->GetTimeRemainigToExecute());
    return limit;
}

}  // namespace velk_sdl2
