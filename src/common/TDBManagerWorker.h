#pragma once
// Private to the database module's sources: the steps its worker threads
// share (logging, statements, transactions) and the thread's task context.

#include <string>

#include "common/TDBManager.h"

namespace tdbmanager_detail {

// A task's attempts before it is given up.
constexpr int kTaskAttempts = 10;

// The thread running tasks for a module: the keep-alive worker, or a task
// thread of the one-thread-per-task mode. Set on that thread only.
struct TaskContext {
    const TDBManager* owner = nullptr;
    TGameDBSrv* provider = nullptr;
    TDBManager::DBTransaction* task = nullptr;  // the task running, while its function runs
};
// This thread's context.
TaskContext& ThisThreadTask();

void NameThisThread(const char* name);

// Worker messages: type 0, so they never become database log rows.
void LogDB(const char* format, ...) __attribute__((format(printf, 1, 2)));

void CloseStatement(TGameDBSrv& provider);

}  // namespace tdbmanager_detail
