#pragma once
// The framework's scheduler: three sets of timed tasks, each walked by the
// thread that owns it. The task manager owns every registered task.
//
// Rules for tasks (the walk holds its set's recursive lock throughout):
//  - a task may add tasks to any set from inside execute, its own included;
//    one added to the set being walked may or may not run in that walk;
//  - a task must not remove itself, or another task of the set being
//    walked, through RemoveTimedTask: a task that should end uses a finite
//    kind or disables itself;
//  - two threads must not, from inside their walks, remove tasks from each
//    other's sets (each would wait for the other's set lock).

#include <array>
#include <set>

#include "common/ThreadSafeProperty.h"
#include "velk-sdl2/TTimedTaskHandler.h"

namespace velk_sdl2 {

enum TimedTaskType {
    TASK_NORMAL = 0,       // main loop, with the draw mutex held
    TASK_DRAW = 1,         // draw thread, each frame while running
    TASK_THREAD_SAFE = 2,  // main loop without the draw mutex, and start-up
    TASK_ANY = 3,          // not a set: all three, for walks and lookups
};

class TTaskMan {
public:
    TTaskMan() = default;
    // Deletes every task still registered.
    virtual ~TTaskMan();
    TTaskMan(const TTaskMan&) = delete;
    TTaskMan& operator=(const TTaskMan&) = delete;

    // Registers task in the set of type and takes ownership; returns it.
    // Null (nothing registered) for a null task or TASK_ANY. Any thread.
    TTimedTaskHandler* AddTimedTask(TTimedTaskHandler* task, TimedTaskType type);
    // Takes task out of the first set holding it, deleting it when asked
    // (else ownership goes back to the caller). A task in no set is left
    // alone. Any thread; see the rules above.
    void RemoveTimedTask(TTimedTaskHandler* task, bool deleteInstance);
    // The first task, sets 0 to 2, whose related object is relatedObject.
    TTimedTaskHandler* GetTimedTask(void* relatedObject);
    // True while task is registered in the set of type (TASK_ANY: any set).
    bool IsTimedTaskValid(TTimedTaskHandler* task, TimedTaskType type = TASK_ANY);
    // Runs the due tasks of one set (TASK_ANY: sets 0 to 2 in turn) and
    // deletes the finished ones. On the set's own thread.
    void ProcessTasks(TimedTaskType type);
    // Milliseconds until the first enabled task of the set is due (0: one
    // is due now), at most limit. Any thread.
    Uint32 NextTaskDueIn(TimedTaskType type, Uint32 limit);

protected:
    // The set holding task (type alone, or 0 to 2 for TASK_ANY); TASK_ANY
    // when none.
    TimedTaskType _IsTimedTaskValid(TTimedTaskHandler* task, TimedTaskType type);

    // Each set is guarded by its own recursive lock.
    std::array<ThreadSafeProperty<std::set<TTimedTaskHandler*>>, 3> TaskList;
};

}  // namespace velk_sdl2
