#pragma once
// Base of every timed task: a period on the tick clock, a kind that says how
// often it runs (once, a number of times, endlessly), and a display name
// ("TScreenBillboard::UpdateGraphics, 1000" by convention; the number is
// text only).

#include <SDL_stdinc.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace velk_sdl2 {

class TTimedTaskHandler {
public:
    enum TTaskType {
        EXECUTE_ONCE = 0,           // runs once, then the walk deletes it
        EXECUTE_COUNT = 1,          // deleted once the limit is reached (limit 0: after one run)
        ENDLESS = 2,                // runs until removed
        EXECUTE_COUNT_NO_FREE = 3,  // stays registered and idle at the limit
    };

    // The first run comes more than Interval ms after construction.
    TTimedTaskHandler(Uint32 Interval, TTaskType TaskType, void* UserData, std::string Name);
    virtual ~TTimedTaskHandler() = default;
    TTimedTaskHandler(const TTimedTaskHandler&) = delete;
    TTimedTaskHandler& operator=(const TTimedTaskHandler&) = delete;

    virtual void execute(void* UserData) = 0;
    virtual void* GetRelatedObject() { return UserData; }

    // Runs the task when it is due; returns true when the walk is to delete
    // it. An exception from execute is logged with the task's name and the
    // run still counts. Called by the walk only, under its set's lock.
    bool ExecuteConditional();

    // Enables and restarts the period from now. Any thread.
    void Enable();
    // The walk skips the task until Enable. Any thread.
    void Disable() { Enabled = 0; }
    bool IsEnabled() const { return Enabled != 0; }
    // Enables and makes the task due at the next walk of its set.
    void EnableAndExecuteImmediate();
    // Milliseconds until the task is due (0 when due now).
    Uint32 GetTimeRemainigToExecute() const;

    int GetType() const { return TaskType; }
    Uint32 GetInterval() const { return Interval; }
    uint64_t GetExecutionLimit() const { return ExecutionsLimit; }
    uint64_t GetExecutionCounter() const { return ExecutionCounter; }
    const std::string& GetName() const { return mTaskName; }
    void* GetUserData() const { return UserData; }

    // Set before the task is registered (or from its own execute).
    void SetExecutionsLimit(uint64_t limit) { ExecutionsLimit = limit; }
    void SetInterval(Uint32 interval) { Interval = interval; }
    void SetUserData(void* userData) { UserData = userData; }
    // true: fixed rate (the schedule moves on by one period per run, so a
    // late task catches up); false: fixed delay from the start of each run.
    void SetRealTime(bool realTime) { RealTime = realTime; }

protected:
    // ---- Set by the owner before registration ----
    std::string mTaskName;
    Uint32 Interval;
    uint64_t ExecutionsLimit = 0;
    int TaskType;
    void* UserData;
    bool RealTime = false;

    // ---- The walking thread, under its set's lock ----
    uint64_t ExecutionCounter = 0;

    // ---- Any thread: Enable/Disable come from owners without the set lock ----
    std::atomic<Uint64> LastExecuted;
    std::atomic<int> Enabled{1};
};

}  // namespace velk_sdl2
