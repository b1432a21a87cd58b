/*
 * Decides when a timed task is due, runs it and tells the caller whether it is finished.
 * LastExecuted is the start of the current period, and 0 marks a task to be run at once.
 */
#include "velk-sdl2/TTimedTaskHandler.h"

#include <utility>

#include "velk-sdl2/MyUtilsTime.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/logman.h"

namespace velk_sdl2 {

TTimedTaskHandler::TTimedTaskHandler(Uint32 interval, TTaskType taskType, void* userData, std::string name)
    : mTaskName(std::move(name)),
      Interval(interval),
      TaskType(taskType),
      UserData(userData),
      LastExecuted(GetClock().GetTicks()) {}

bool TTimedTaskHandler::ExecuteConditional() {
    if (!Enabled) return false;
    // A used-up task of this kind stays registered but idle.
    if (TaskType == EXECUTE_COUNT_NO_FREE && ExecutionCounter >= ExecutionsLimit) return false;

    // Fixed delay restarts the period at this run; fixed rate moves it on by
    // exactly one period.
    Uint64 last = LastExecuted;
    const bool due = MyUtils::IsTime(last, Interval, !RealTime);
    // With period 100 and last 1000, a run at 1130 stores 1100, so lateness does not add up. From
    // 0 it starts at the current time instead.
    if (due && RealTime) last = last != 0 ? last + Interval : GetClock().GetTicks();
    // Stored before execute, so a task that calls Enable on itself keeps the new start.
    LastExecuted = last;
    if (!due) return false;

    try {
        execute(UserData);
    } catch (...) {
        logman::WriteLog(LT_PLAIN, 0, "ExecuteConditional unhandled exception...%s", mTaskName.c_str());
    }
    // A run that threw counts too.
    ++ExecutionCounter;
    return TaskType == EXECUTE_ONCE || (TaskType == EXECUTE_COUNT && ExecutionCounter >= ExecutionsLimit);
}

void TTimedTaskHandler::Enable() {
    LastExecuted = GetClock().GetTicks();
    Enabled = 1;
}

void TTimedTaskHandler::EnableAndExecuteImmediate() {
    LastExecuted = 0;
    Enabled = 1;
}

Uint32 TTimedTaskHandler::GetTimeRemainigToExecute() const {
    const Uint64 last = LastExecuted;
    if (last == 0) return 0;
    const Uint64 now = GetClock().GetTicks();
    const Uint64 elapsed = now > last ? now - last : 0;
    // A task is due only once more than Interval has passed: with 100, elapsed 30 gives 71 and
    // elapsed 100 gives 1.
    return elapsed > Interval ? 0 : static_cast<Uint32>(Interval - elapsed + 1);
}

}  // namespace velk_sdl2
