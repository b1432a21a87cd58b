#pragma once
// The database module "DBManager1": the program's one database connection
// and the one worker thread ("DB thread") on which every database task runs.
//
// Any thread submits tasks: ExecuteAsync queues one and returns its number,
// ExecuteSync (and its typed forms) waits for it. The worker runs tasks in
// submission order, starts and ends their transactions, lets a run of queued
// poolable tasks share one transaction, and retries a task that fails with a
// database error. Each attempt runs inside a savepoint, so a failed attempt
// leaves nothing behind and a retried task never writes twice.
//
// Threads and locks:
//   mQueueMutex guards the queue, the task numbers, mRunningUID and mClosed;
//     mQueueCV wakes the worker (a task queued, Terminate) and its pauses.
//   Each DBTransaction guards its own completion with its own mutex; a waiter
//     takes the queue mutex, then (after letting it go) the task's.
//   pProvider and DBThreadID are thread-safe properties; the provider object
//     itself is used by the DB thread alone.
//   Worker messages are logged with type 0, so they never become log rows.

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "common/TGameDBSrv.h"
#include "common/ThreadSafeProperty.h"
#include "velk-sdl2/TAppModule.h"

// What typed synchronous calls take: a provider class, and a result that is
// a value (not void, not a provider).
template <typename P>
concept DBProvider = std::derived_from<P, TGameDBSrv>;
template <typename T>
concept TaskResult = !std::is_void_v<T> && !std::derived_from<T, TGameDBSrv>;

class TDBManager : public velk_sdl2::TAppModule {
public:
    // A database task: the provider, the statement and the transaction of the
    // task. Throw RollbackTransaction to have the transaction rolled back.
    using WorkerFunc = std::function<void(TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&)>;
    using ProviderFactory = std::function<TGameDBSrv*()>;

    // One queued task, shared by the queue and its waiters.
    class DBTransaction {
    public:
        DBTransaction(uint64_t uid, WorkerFunc fn, bool pooling, bool start, bool waitKind)
            : UID(uid),
              WorkerFunction(std::move(fn)),
              bAllowTransactionPooling(pooling),
              bStartTransaction(start),
              bWaitTransaction(waitKind) {}
        const uint64_t UID;
        const WorkerFunc WorkerFunction;
        const bool bAllowTransactionPooling;
        const bool bStartTransaction;
        const bool bWaitTransaction;  // read-committed with lock wait, else snapshot without wait

        // Wakes every waiter; ran tells whether the worker ran the task (false:
        // it was dropped unrun, the module closed first).
        void done(bool ran);
        // Waits until done; timeoutMs 0 waits until done. True when done.
        bool wait(unsigned timeoutMs);
        bool Ran() const;

    private:
        mutable std::mutex mMutex;  // guards mFinished, mRan
        std::condition_variable mDone;
        bool mFinished = false;
        bool mRan = false;
    };
    using DBTransactionPtr = std::shared_ptr<DBTransaction>;

    TDBManager();
    ~TDBManager() override;

    // The provider factory; the worker owns and deletes what it returns.
    void SetProvider(ProviderFactory factory);

    // Connects the worker: up to MaxRetries tries. 0 once the worker is
    // connected and publishes its provider, -1 when every try failed (queued
    // tasks are then dropped and their waiters woken).
    int Load(void* data) override;
    // Waits for the newest queued task, then stops and joins the worker.
    // Tasks still queued are dropped; their waiters are woken. 0.
    int Close() override;
    int Unload() override;

    // Queues a task; never blocks on the database. Its number.
    uint64_t ExecuteAsync(WorkerFunc fn, bool bAllowTransactionPooling = true, bool bStartTransaction = true,
                          bool bWaitTransaction = false);
    // 1 when the task is done (also when done before), 0 when it is not
    // queued (any more), was dropped unrun, or the wait timed out (a task not
    // yet taken by the worker is then removed). timeoutMs 0: no limit.
    int WaitForAsyncRequest(uint64_t RequestUID, unsigned timeoutMs);
    bool HasCompletedAsyncRequest(uint64_t RequestUID);

    // Runs the task and returns when it is done. On the DB thread (from
    // inside a task) it runs at once, inline, in the running transaction; its
    // exceptions pass to the calling task.
    void ExecuteSync(WorkerFunc fn, unsigned timeoutMs = 0, bool bAllowTransactionPooling = false,
                     bool bStartTransaction = true, bool bWaitTransaction = false);

    // Typed forms: fn's result, or onErrorValue when fn did not return
    // normally (or the provider is not a Provider).
    template <DBProvider Provider, TaskResult T>
    T ExecuteSync(std::function<T(Provider*, fb::StatementPtr&, fb::TransactionPtr&)> fn, T onErrorValue,
                  unsigned timeoutMs = 0, bool bAllowTransactionPooling = false, bool bStartTransaction = true,
                  bool bWaitTransaction = false);
    template <TaskResult T>
    T ExecuteSync(std::function<T(TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&)> fn, T onErrorValue,
                  unsigned timeoutMs = 0, bool bAllowTransactionPooling = false, bool bStartTransaction = true,
                  bool bWaitTransaction = false) {
        return ExecuteSync<TGameDBSrv, T>(std::move(fn), std::move(onErrorValue), timeoutMs, bAllowTransactionPooling,
                                          bStartTransaction, bWaitTransaction);
    }
    // Without a result; waits without a time limit.
    template <DBProvider Provider, std::same_as<void> T>
    void ExecuteSync(std::function<void(Provider*, fb::StatementPtr&, fb::TransactionPtr&)> fn,
                     bool bAllowTransactionPooling = false, bool bStartTransaction = true,
                     bool bWaitTransaction = false);

    // Parameter rows of a given client (language 11).
    Parameter GetSpecificParam(const std::string& UserAddress, const std::string& ParamName);
    void SetSpecificParam(const std::string& UserAddress, const std::string& WhoChangedIt, const std::string& ParamName,
                          const std::string& Value, const std::string& Caption, const std::string& Description,
                          bool DontLogChange);
    SetParamResult SetSpecificParamSync(const std::string& UserAddress, const std::string& WhoChangedIt,
                                        const std::string& ParamName, const std::string& Value,
                                        const std::string& Caption, const std::string& Description, bool DontLogChange);
    void DeleteSpecificParam(const std::string& UserAddress, const std::string& ParamName);

    // Copies the connection settings into the provider; takes effect at its
    // next connection (there is no reconnection).
    void UpdateConnectionChanges();

    bool Connected() const { return LastRequestOK; }
    // True on the thread that runs tasks.
    bool IsInDBThread() const;

    // --- settings; set before Load --------------------------------------
    std::atomic<unsigned> MaxRetries{10};          // connection tries; cap on task threads
    std::atomic<bool> KeepAlive{true};             // false: one thread and connection per task
    std::atomic<unsigned> ConnectionTimeout{500};  // ms Load waits for a try's connection
    // Empty address, user or password are read from "DBServer", "DBUser",
    // "DBPass" at Load; a non-empty name replaces the provider's alias.
    // User and password are the scrambled forms.
    std::string DatabaseAddress, DatabaseName, Username, Password;

    // --- published by the worker -----------------------------------------
    ThreadSafeProperty<TGameDBSrv*> pProvider{nullptr};
    ThreadSafeProperty<std::thread::id> DBThreadID;

private:
    // Shared by the loader and one worker; kept alive by both, so a worker of
    // an abandoned try may outlive the try (and the module).
    struct WorkThreadData {
        ProviderFactory Constructor;  // copies of the settings, for a detached worker
        std::string Address, Name, User, Pass;
        bool KeepAlive = true;
        std::atomic<bool> Terminate{false};
        std::mutex Mutex;  // guards the four flags below
        std::condition_variable Changed;
        bool Tried = false;             // the worker's connection attempt is over
        bool ConnectedOK = false;       // ... and it connected
        bool LoadWaitComplete = false;  // the loader has decided (Terminate or not)
        bool Published = false;         // provider published, tasks may run
    };
    // One task of the one-thread-per-task mode, shared with its thread.
    struct SingleTaskData {
        ProviderFactory Constructor;
        std::string Address, Name, User, Pass;
        WorkerFunc Task;
        const TDBManager* Owner;  // compared only, never used: the thread may outlive the module
        std::shared_ptr<std::atomic<unsigned>> ActiveTasks;
        std::mutex Mutex;  // guards the flags below
        std::condition_variable Changed;
        bool Tried = false;      // the thread's connection attempt is over
        bool Connected = false;  // ... and it connected
        bool Abandoned = false;  // the worker stopped waiting: the task must not run
        int Result = -1;         // 0 ran, 1 threw, -1 no connection
    };

    // The DB thread: connects, publishes, then runs the task loop.
    void DBWorkerThread(std::shared_ptr<WorkThreadData> data);
    // A new provider from the factory, connected; null when it did not connect.
    static TGameDBSrv* ConnectProvider(const ProviderFactory& factory, const std::string& address,
                                       const std::string& name, const std::string& user, const std::string& pass);
    void RunTaskLoop(WorkThreadData& data, TGameDBSrv* provider);
    void RunTaskPerThreadLoop(WorkThreadData& data);
    // A "DB task" thread of the one-thread-per-task mode.
    static void DBSingleTask(std::shared_ptr<SingleTaskData> task);
    // Runs one task with its attempts and ends its transaction.
    void RunTask(WorkThreadData& data, TGameDBSrv* provider, const DBTransaction& task, uint64_t& poolMarker);
    // Waits for the next task (it stays queued); false once Terminate is set.
    // With poolMarker given, computes the pool the task begins, and clears a
    // pool whose last task was removed (poolLeftOpen: its transaction is open).
    bool TakeNextTask(WorkThreadData& data, DBTransactionPtr& task, uint64_t* poolMarker, bool* poolLeftOpen);
    void FinishTask(const DBTransactionPtr& task, bool ran);
    // Drops every queued task unrun and refuses later waits.
    void DropQueuedTasks();
    std::string ParamText(const char* name) const;

    // Loader and Close (main thread).
    std::shared_ptr<WorkThreadData> WorkerData;
    std::thread DBThread;
    ProviderFactory Constructor;

    mutable std::mutex mQueueMutex;
    std::condition_variable mQueueCV;
    // --- guarded by mQueueMutex ---
    std::list<DBTransactionPtr> TransactionQueue;  // the running task stays at the front
    uint64_t LastTransactionUID = 0;
    uint64_t NewestTaskUID = 0;
    uint64_t mRunningUID = 0;  // taken by the worker: a timed-out waiter leaves it
    bool mClosed = false;      // closed or never connected: waits end at once

    std::atomic<bool> LastRequestOK{false};
    // Task threads alive (one-thread-per-task mode); shared with them.
    std::shared_ptr<std::atomic<unsigned>> ActiveTasks = std::make_shared<std::atomic<unsigned>>(0);
};

template <DBProvider Provider, TaskResult T>
T TDBManager::ExecuteSync(std::function<T(Provider*, fb::StatementPtr&, fb::TransactionPtr&)> fn, T onErrorValue,
                          unsigned timeoutMs, bool bAllowTransactionPooling, bool bStartTransaction,
                          bool bWaitTransaction) {
    // Shared with the task: a caller that stops waiting leaves it valid.
    struct Result {
        explicit Result(T v) : value(std::move(v)) {}
        std::mutex mutex;
        T value;
    };
    auto result = std::make_shared<Result>(std::move(onErrorValue));
    ExecuteSync(
        [fn = std::move(fn), result](TGameDBSrv* srv, fb::StatementPtr& st, fb::TransactionPtr& tr) {
            Provider* provider = dynamic_cast<Provider*>(srv);
            if (!provider) throw "Provider is not of this type!";
            T value = fn(provider, st, tr);
            std::lock_guard<std::mutex> lock(result->mutex);
            result->value = std::move(value);
        },
        timeoutMs, bAllowTransactionPooling, bStartTransaction, bWaitTransaction);
    std::lock_guard<std::mutex> lock(result->mutex);
    return result->value;
}

template <DBProvider Provider, std::same_as<void> T>
void TDBManager::ExecuteSync(std::function<void(Provider*, fb::StatementPtr&, fb::TransactionPtr&)> fn,
                             bool bAllowTransactionPooling, bool bStartTransaction, bool bWaitTransaction) {
    ExecuteSync(
        [fn = std::move(fn)](TGameDBSrv* srv, fb::StatementPtr& st, fb::TransactionPtr& tr) {
            Provider* provider = dynamic_cast<Provider*>(srv);
            if (!provider) throw "Provider is not of this type!";
            fn(provider, st, tr);
        },
        0, bAllowTransactionPooling, bStartTransaction, bWaitTransaction);
}
