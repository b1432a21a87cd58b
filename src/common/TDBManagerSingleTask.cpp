// TDBManager: the one-thread-per-task mode (KeepAlive off). The worker makes
// no connection of its own; each task gets a thread and a connection.

#include <chrono>

#include "TDBManagerWorker.h"

using namespace tdbmanager_detail;

// Takes tasks off the queue one at a time and gives each a thread of its own, which connects, runs
// the task in a transaction and commits. The two threads share one SingleTaskData: the worker
// waits on it for the connection attempt, up to ConnectionTimeout, then either joins the thread
// and reads its result or abandons and detaches it. The task is finished with its outcome in every
// case.
void TDBManager::RunTaskPerThreadLoop(WorkThreadData& data) {
    DBTransactionPtr task;
    while (TakeNextTask(data, task, nullptr, nullptr)) {
        TaskOutcome outcome = TaskOutcome::NotRun;  // a task dropped unrun is not reported as done
        // Threads detached earlier stay counted until their connection attempt ends. With
        // MaxRetries at 3 and three of them still trying, this task ends as NotRun without a
        // thread.
        if (ActiveTasks->load() < MaxRetries) {
            ++*ActiveTasks;
            auto single = std::make_shared<SingleTaskData>();
            single->Constructor = data.Constructor;
            single->Address = data.Address;
            single->Name = data.Name;
            single->User = data.User;
            single->Pass = data.Pass;
            single->Task = task->WorkerFunction;
            single->Owner = this;
            single->ActiveTasks = ActiveTasks;
            std::thread thread(&TDBManager::DBSingleTask, single);
            bool connected;
            bool attemptOver;
            {
                std::unique_lock<std::mutex> lock(single->Mutex);
                single->Changed.wait_for(lock, std::chrono::milliseconds(ConnectionTimeout.load()),
                                         [&] { return single->Tried; });
                connected = single->Connected;
                attemptOver = single->Tried;
                // Set under the same lock that read Tried, so a connection made a moment later
                // sees it and cannot run a task already reported as NotRun.
                if (!connected) single->Abandoned = true;
            }
            // Only a thread that connected in time runs its task, and the
            // worker waits for it: tasks never run side by side.
            if (attemptOver)
                thread.join();
            else
                thread.detach();
            if (connected) {
                LastRequestOK = true;
                std::lock_guard<std::mutex> lock(single->Mutex);
                outcome = single->Result == 0 ? TaskOutcome::Committed : TaskOutcome::Failed;
            }
        }
        FinishTask(task, outcome);
        task.reset();
    }
}

void TDBManager::DBSingleTask(std::shared_ptr<SingleTaskData> task) {
    NameThisThread("DB task");
    std::unique_ptr<TGameDBSrv> provider =
        ConnectProvider(task->Constructor, task->Address, task->Name, task->User, task->Pass);
    bool run;
    {
        std::lock_guard<std::mutex> lock(task->Mutex);
        task->Tried = true;
        task->Connected = provider != nullptr;
        // An abandoned thread stops here and never touches Owner.
        run = provider && !task->Abandoned;
    }
    task->Changed.notify_all();
    if (run) {
        ThisThreadTask().owner = task->Owner;
        ThisThreadTask().provider = provider.get();
        int result = 0;
        try {
            auto tr = std::make_shared<fb::Transaction>(provider->db, fb::Transaction::Kind::Concurrency);
            tr->Start();
            provider->CurrentTransaction = tr;
            provider->CurrentStatement = std::make_shared<fb::Statement>(provider->db, tr);
            task->Task(provider.get(), provider->CurrentStatement, provider->CurrentTransaction);
            CloseStatement(*provider);
            provider->CurrentTransaction->Commit();
        } catch (...) {
            // An exception leaving a thread's function would end the process; here it becomes
            // result 1, which the worker reports as Failed.
            LogDB("Exception thrown executing DB task!");
            result = 1;
        }
        CloseStatement(*provider);
        provider->CurrentTransaction.reset();
        ThisThreadTask().owner = nullptr;
        ThisThreadTask().provider = nullptr;
        std::lock_guard<std::mutex> lock(task->Mutex);
        task->Result = result;
    }
    provider.reset();
    // Counted down only after the connection is released, so the limit covers connections still
    // open.
    --*task->ActiveTasks;
}
