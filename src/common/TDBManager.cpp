#include "common/TDBManager.h"

#include <pthread.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <random>

#include "velk-sdl2/TParamMan.h"
#include "velk-sdl2/logman.h"

namespace {

constexpr int kTaskAttempts = 10;
constexpr int kLoadRetryPauseMs = 1000;
constexpr int64_t kParamLangID = 11;
constexpr int kParamReadMask = 15;
const std::string kAttemptSavepoint = "DB_TASK_ATTEMPT";

// The thread running tasks for a module: the keep-alive worker, or a task
// thread of the one-thread-per-task mode. Set on that thread only.
thread_local const TDBManager* tlsTaskOwner = nullptr;
thread_local TGameDBSrv* tlsTaskProvider = nullptr;

void NameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

// Worker messages: type 0, so they never become database log rows.
void LogDB(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogDB(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    velk_sdl2::logman::WriteLog(0, 0, "%s", text);
}

// Runs one of the worker's own steps (transactions, statements, savepoints);
// a failure is logged and reported as false, never thrown.
template <typename Fn>
bool OwnStep(const char* what, Fn&& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        LogDB("DB thread: cannot %s: %s", what, e.what());
    } catch (...) {
        LogDB("DB thread: cannot %s", what);
    }
    return false;
}

void CloseStatement(TGameDBSrv* provider) {
    if (provider->CurrentStatement) provider->CurrentStatement->Close();
    provider->CurrentStatement.reset();
}

// Ends the current transaction; it is forgotten even when the end fails.
void EndTransaction(TGameDBSrv* provider, bool commit) {
    if (!provider->CurrentTransaction) return;
    if (provider->CurrentTransaction->Started())
        OwnStep(commit ? "commit the transaction" : "roll back the transaction", [&] {
            if (commit)
                provider->CurrentTransaction->Commit();
            else
                provider->CurrentTransaction->Rollback();
        });
    provider->CurrentTransaction.reset();
}

bool StartTransaction(TGameDBSrv* provider, fb::Transaction::Kind kind) {
    return OwnStep("start a transaction", [&] {
        auto tr = std::make_shared<fb::Transaction>(provider->db, kind);
        tr->Start();
        provider->CurrentTransaction = std::move(tr);
    });
}

unsigned RandomPauseMs() {
    // DB thread only.
    static std::minstd_rand random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return 100 + random() % 400;
}

}  // namespace

// ---- DBTransaction -------------------------------------------------------

void TDBManager::DBTransaction::done(bool ran) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFinished = true;
        mRan = ran;
    }
    mDone.notify_all();
}

bool TDBManager::DBTransaction::wait(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    if (timeoutMs == 0) {
        mDone.wait(lock, [this] { return mFinished; });
        return true;
    }
    return mDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mFinished; });
}

bool TDBManager::DBTransaction::Ran() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRan;
}

// ---- module ----------------------------------------------------------------

TDBManager::TDBManager() = default;

TDBManager::~TDBManager() {
    // The application unloads modules before deleting them; a module deleted
    // without that still stops its worker rather than leave it running.
    if (DBThread.joinable()) Close();
}

void TDBManager::SetProvider(ProviderFactory factory) {
    Constructor = std::move(factory);
}

std::string TDBManager::ParamText(const char* name) const {
    velk_sdl2::TParamMan* params = velk_sdl2::TParamMan::Current();
    if (!params) return std::string();
    velk_sdl2::TAppParam* param = params->GetParam(name, kParamReadMask);
    return param && !param->IsNull() ? param->Value() : std::string();
}

int TDBManager::Load(void*) {
    if (DatabaseAddress.empty()) DatabaseAddress = ParamText("DBServer");
    if (Username.empty()) Username = ParamText("DBUser");
    if (Password.empty()) Password = ParamText("DBPass");
    const unsigned tries = MaxRetries;
    for (unsigned attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kLoadRetryPauseMs));
        pProvider = nullptr;
        auto data = std::make_shared<WorkThreadData>();
        data->Constructor = Constructor;
        data->Address = DatabaseAddress;
        data->Name = DatabaseName;
        data->User = Username;
        data->Pass = Password;
        data->KeepAlive = KeepAlive;
        WorkerData = data;
        DBThread = std::thread(&TDBManager::DBWorkerThread, this, data);

        bool connected = true;
        bool attemptOver = true;
        {
            std::unique_lock<std::mutex> lock(data->Mutex);
            if (data->KeepAlive) {
                connected = data->Changed.wait_for(lock, std::chrono::milliseconds(ConnectionTimeout.load()), [&] {
                    return data->Tried;
                }) && data->ConnectedOK;
                attemptOver = data->Tried;
            }
            if (!connected) data->Terminate = true;
            data->LoadWaitComplete = true;
            data->Changed.notify_all();
            // The worker publishes right after this, without asking the server.
            if (connected) data->Changed.wait(lock, [&] { return data->Published; });
        }
        if (connected) return 0;

        // A worker whose attempt is over ends at once; one still connecting
        // goes on alone and ends by itself, keeping its record.
        if (attemptOver)
            DBThread.join();
        else
            DBThread.detach();
        WorkerData.reset();
        std::printf("TDBManager:: Cannot load DB manager in try %u/%u!!\n", attempt, tries);
        std::fflush(stdout);
    }
    DropQueuedTasks();
    return -1;
}

TGameDBSrv* TDBManager::ConnectProvider(const ProviderFactory& factory, const std::string& address,
                                        const std::string& name, const std::string& user, const std::string& pass) {
    TGameDBSrv* provider = nullptr;
    try {
        provider = factory ? factory() : new TGameDBSrv();
        if (!provider) return nullptr;
        if (!name.empty()) provider->mDBAlias = name;
        if (provider->Load(address, user, pass) == 0) return provider;
    } catch (...) {
        LogDB("DB thread: the database provider could not be made");
    }
    delete provider;
    return nullptr;
}

void TDBManager::DBWorkerThread(std::shared_ptr<WorkThreadData> data) {
    NameThisThread("DB thread");
    TGameDBSrv* provider = data->KeepAlive
                               ? ConnectProvider(data->Constructor, data->Address, data->Name, data->User, data->Pass)
                               : nullptr;
    {
        std::unique_lock<std::mutex> lock(data->Mutex);
        data->Tried = true;
        data->ConnectedOK = provider != nullptr;
        data->Changed.notify_all();
        data->Changed.wait(lock, [&] { return data->LoadWaitComplete; });
    }
    if (data->Terminate) {
        // The loader gave up on this try; the module may be gone: touch nothing of it.
        delete provider;
        return;
    }

    DBThreadID = std::this_thread::get_id();
    pProvider = provider;
    tlsTaskOwner = this;
    tlsTaskProvider = provider;
    if (provider) LastRequestOK = true;
    {
        std::lock_guard<std::mutex> lock(data->Mutex);
        data->Published = true;
    }
    data->Changed.notify_all();

    if (provider)
        RunTaskLoop(*data, provider);
    else
        RunTaskPerThreadLoop(*data);

    tlsTaskOwner = nullptr;
    tlsTaskProvider = nullptr;
    LastRequestOK = false;
    pProvider = nullptr;
    if (provider) {
        CloseStatement(provider);
        provider->CurrentTransaction.reset();  // released without a commit
        provider->DBDisconnect();
        delete provider;
    }
}

bool TDBManager::TakeNextTask(WorkThreadData& data, DBTransactionPtr& task, uint64_t* poolMarker, bool* poolLeftOpen) {
    std::unique_lock<std::mutex> lock(mQueueMutex);
    mQueueCV.wait(lock, [&] { return data.Terminate || !TransactionQueue.empty(); });
    if (data.Terminate) return false;
    task = TransactionQueue.front();
    mRunningUID = task->UID;
    // The task that was to end the pool was removed unrun: the pool is over.
    if (poolMarker && *poolMarker != 0 && task->UID > *poolMarker) {
        *poolMarker = 0;
        if (poolLeftOpen) *poolLeftOpen = true;
    }
    // A pool: the unbroken run of poolable tasks queued right behind this one.
    if (poolMarker && *poolMarker == 0 && task->bStartTransaction && task->bAllowTransactionPooling) {
        for (auto it = std::next(TransactionQueue.begin()); it != TransactionQueue.end(); ++it) {
            if (!(*it)->bAllowTransactionPooling) break;
            *poolMarker = (*it)->UID;
        }
    }
    return true;
}

void TDBManager::FinishTask(const DBTransactionPtr& task, bool ran) {
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        if (ran) LastTransactionUID = task->UID;
        TransactionQueue.remove(task);
        mRunningUID = 0;
    }
    task->done(ran);
}

void TDBManager::RunTaskLoop(WorkThreadData& data, TGameDBSrv* provider) {
    uint64_t poolMarker = 0;  // UID of the task that ends the current pool; 0 no pool
    DBTransactionPtr task;
    bool poolLeftOpen = false;
    while (TakeNextTask(data, task, &poolMarker, &poolLeftOpen)) {
        if (poolLeftOpen) EndTransaction(provider, true);
        poolLeftOpen = false;
        RunTask(data, provider, *task, poolMarker);
        FinishTask(task, true);
        task.reset();
    }
}

void TDBManager::RunTask(WorkThreadData& data, TGameDBSrv* provider, const DBTransaction& task, uint64_t& poolMarker) {
    enum class End { Returned, Failed, RolledBack } end = End::Failed;
    const bool endsPool = poolMarker != 0 && poolMarker == task.UID;

    bool ready = true;
    if (task.bStartTransaction && !provider->CurrentTransaction)
        ready = StartTransaction(provider, task.bWaitTransaction ? fb::Transaction::Kind::ReadCommitted
                                                                 : fb::Transaction::Kind::Concurrency);

    for (int attempt = 0; ready && attempt < kTaskAttempts; ++attempt) {
        CloseStatement(provider);
        if (!task.WorkerFunction) {
            end = End::Returned;
            break;
        }
        const bool inTransaction = provider->CurrentTransaction && provider->CurrentTransaction->Started();
        if (inTransaction && !OwnStep("prepare the task's attempt", [&] {
                provider->CurrentStatement =
                    std::make_shared<fb::Statement>(provider->db, provider->CurrentTransaction);
                provider->CurrentTransaction->Savepoint(kAttemptSavepoint);
            }))
            break;

        enum class Next { Retry, RetryInNewTransaction, Stop } next = Next::Stop;
        try {
            task.WorkerFunction(provider, provider->CurrentStatement, provider->CurrentTransaction);
            if (inTransaction && provider->CurrentTransaction && provider->CurrentTransaction->Started())
                OwnStep("release the savepoint",
                        [&] { provider->CurrentTransaction->ReleaseSavepoint(kAttemptSavepoint); });
            end = End::Returned;
            break;
        } catch (const RollbackTransaction&) {
            end = End::RolledBack;
            break;
        } catch (const fb::SQLException& e) {
            if (e.SqlCode() == -913) {
                LogDB("Error 913: deadlock detected, waiting... %s", e.what());
                std::printf("deadlock detected, waiting...\n");
                next = Next::RetryInNewTransaction;
            } else if (e.SqlCode() == -901) {
                LogDB("Error 901... %s", e.what());
                next = Next::RetryInNewTransaction;
            } else {
                LogDB("IBPP:SQLEXCEPTION %s", e.what());
                std::printf("IBPP:SQLEXCEPTION %s\n", e.what());
                next = Next::Retry;
            }
            std::fflush(stdout);
        } catch (const fb::Exception& e) {
            LogDB("Not an engine error : %s", e.what());
            next = Next::RetryInNewTransaction;
        } catch (const std::exception& e) {
            LogDB("Exception thrown executing DB task: %s (SQL is %s)!", e.what(), PreviousSQL.getCopy().c_str());
            next = Next::Stop;
        } catch (...) {
            LogDB("Unknopwn exception thrown executing DB task with SQL %s!", PreviousSQL.getCopy().c_str());
            next = Next::Stop;
        }

        // Undo the failed attempt. When that is impossible, end the
        // transaction without committing rather than keep partial work.
        CloseStatement(provider);
        if (inTransaction && provider->CurrentTransaction && !OwnStep("roll back the failed attempt", [&] {
                provider->CurrentTransaction->RollbackToSavepoint(kAttemptSavepoint);
            })) {
            EndTransaction(provider, false);
            break;
        }
        if (next == Next::Stop) break;
        if (next == Next::RetryInNewTransaction) {
            // A retained snapshot would meet the same conflict again: go on in
            // a new transaction of the same kind.
            if (provider->CurrentTransaction) {
                const fb::Transaction::Kind kind = provider->CurrentTransaction->GetKind();
                EndTransaction(provider, true);
                if (!StartTransaction(provider, kind)) break;
            }
            std::unique_lock<std::mutex> lock(mQueueMutex);
            mQueueCV.wait_for(lock, std::chrono::milliseconds(RandomPauseMs()), [&] { return data.Terminate.load(); });
        }
    }
    CloseStatement(provider);

    // Every end of a task ends its transaction, except inside a pool, where a
    // commit-retain hands the transaction on to the next pooled task.
    if (endsPool) poolMarker = 0;
    if (end == End::RolledBack)
        EndTransaction(provider, false);
    else if (poolMarker != 0 && provider->CurrentTransaction) {
        if (!OwnStep("commit-retain the pooled transaction", [&] { provider->CurrentTransaction->CommitRetain(); }))
            EndTransaction(provider, false);
    } else if (endsPool || task.bStartTransaction)
        EndTransaction(provider, true);
}

// ---- one thread per task ----------------------------------------------------

void TDBManager::RunTaskPerThreadLoop(WorkThreadData& data) {
    DBTransactionPtr task;
    while (TakeNextTask(data, task, nullptr, nullptr)) {
        bool ran = false;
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
                if (!connected) single->Abandoned = true;
            }
            // Only a thread that connected in time runs its task, and the
            // worker waits for it: tasks never run side by side.
            if (attemptOver)
                thread.join();
            else
                thread.detach();
            ran = connected;
            if (ran) LastRequestOK = true;
        }
        FinishTask(task, ran);  // a task dropped unrun is not reported as done
        task.reset();
    }
}

void TDBManager::DBSingleTask(std::shared_ptr<SingleTaskData> task) {
    NameThisThread("DB task");
    TGameDBSrv* provider = ConnectProvider(task->Constructor, task->Address, task->Name, task->User, task->Pass);
    bool run;
    {
        std::lock_guard<std::mutex> lock(task->Mutex);
        task->Tried = true;
        task->Connected = provider != nullptr;
        run = provider && !task->Abandoned;
    }
    task->Changed.notify_all();
    if (run) {
        tlsTaskOwner = task->Owner;
        tlsTaskProvider = provider;
        int result = 0;
        try {
            auto tr = std::make_shared<fb::Transaction>(provider->db, fb::Transaction::Kind::Concurrency);
            tr->Start();
            provider->CurrentTransaction = tr;
            provider->CurrentStatement = std::make_shared<fb::Statement>(provider->db, tr);
            task->Task(provider, provider->CurrentStatement, provider->CurrentTransaction);
            CloseStatement(provider);
            provider->CurrentTransaction->Commit();
        } catch (...) {
            LogDB("Exception thrown executing DB task!");
            result = 1;
        }
        CloseStatement(provider);
        provider->CurrentTransaction.reset();
        tlsTaskOwner = nullptr;
        tlsTaskProvider = nullptr;
        std::lock_guard<std::mutex> lock(task->Mutex);
        task->Result = result;
    }
    delete provider;
    --*task->ActiveTasks;
}

// ---- closing ----------------------------------------------------------------

void TDBManager::DropQueuedTasks() {
    std::list<DBTransactionPtr> dropped;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        mClosed = true;
        dropped.swap(TransactionQueue);
    }
    for (const DBTransactionPtr& task : dropped) task->done(false);
}

int TDBManager::Close() {
    if (DBThread.joinable()) {
        if (IsInDBThread()) return -1;  // a task cannot stop its own worker
        uint64_t newest;
        {
            std::lock_guard<std::mutex> lock(mQueueMutex);
            newest = NewestTaskUID;
        }
        WaitForAsyncRequest(newest, 0);
        {
            std::lock_guard<std::mutex> lock(mQueueMutex);
            WorkerData->Terminate = true;
        }
        mQueueCV.notify_all();
        DBThread.join();
        WorkerData.reset();
    }
    DropQueuedTasks();
    return 0;
}

int TDBManager::Unload() {
    Close();
    return 0;
}

// ---- submitting and waiting ---------------------------------------------------

uint64_t TDBManager::ExecuteAsync(WorkerFunc fn, bool bAllowTransactionPooling, bool bStartTransaction,
                                  bool bWaitTransaction) {
    uint64_t uid;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        uid = ++NewestTaskUID;
        TransactionQueue.push_back(std::make_shared<DBTransaction>(uid, std::move(fn), bAllowTransactionPooling,
                                                                   bStartTransaction, bWaitTransaction));
    }
    mQueueCV.notify_all();
    return uid;
}

int TDBManager::WaitForAsyncRequest(uint64_t RequestUID, unsigned timeoutMs) {
    DBTransactionPtr task;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        if (LastTransactionUID >= RequestUID) return 1;
        if (mClosed) return 0;
        for (const DBTransactionPtr& queued : TransactionQueue)
            if (queued->UID == RequestUID) task = queued;
        if (!task) return 0;
    }
    if (!task->wait(timeoutMs)) {
        // Timed out: a task the worker has not taken yet is removed and never
        // runs; the running one runs to its end.
        std::lock_guard<std::mutex> lock(mQueueMutex);
        if (mRunningUID != RequestUID) TransactionQueue.remove(task);
        return 0;
    }
    return task->Ran() ? 1 : 0;
}

bool TDBManager::HasCompletedAsyncRequest(uint64_t RequestUID) {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    return LastTransactionUID >= RequestUID;
}

bool TDBManager::IsInDBThread() const {
    return tlsTaskOwner == this;
}

void TDBManager::ExecuteSync(WorkerFunc fn, unsigned timeoutMs, bool bAllowTransactionPooling, bool bStartTransaction,
                             bool bWaitTransaction) {
    if (IsInDBThread()) {
        // Inside a task: run now, in the task's transaction, on a statement of
        // its own (the task's current statement stays as it is).
        TGameDBSrv* provider = tlsTaskProvider;
        fb::StatementPtr st;
        if (provider->CurrentTransaction)
            st = std::make_shared<fb::Statement>(provider->db, provider->CurrentTransaction);
        fn(provider, st, provider->CurrentTransaction);
        return;
    }
    WaitForAsyncRequest(ExecuteAsync(std::move(fn), bAllowTransactionPooling, bStartTransaction, bWaitTransaction),
                        timeoutMs);
}

// ---- parameter rows -----------------------------------------------------------

Parameter TDBManager::GetSpecificParam(const std::string& UserAddress, const std::string& ParamName) {
    return ExecuteSync<Parameter>(
        [UserAddress, ParamName](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            return srv->_GetParamForIP(UserAddress, ParamName, kParamLangID);
        },
        Parameter());
}

void TDBManager::SetSpecificParam(const std::string& UserAddress, const std::string& WhoChangedIt,
                                  const std::string& ParamName, const std::string& Value, const std::string& Caption,
                                  const std::string& Description, bool DontLogChange) {
    ExecuteAsync([=](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
        srv->_SetParam(UserAddress, WhoChangedIt, ParamName, Value, Caption, Description, kParamLangID, !DontLogChange);
    });
}

SetParamResult TDBManager::SetSpecificParamSync(const std::string& UserAddress, const std::string& WhoChangedIt,
                                                const std::string& ParamName, const std::string& Value,
                                                const std::string& Caption, const std::string& Description,
                                                bool DontLogChange) {
    return ExecuteSync<SetParamResult>(
        [=](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            return srv->_SetParam(UserAddress, WhoChangedIt, ParamName, Value, Caption, Description, kParamLangID,
                                  !DontLogChange);
        },
        SetParamResult());
}

void TDBManager::DeleteSpecificParam(const std::string& UserAddress, const std::string& ParamName) {
    ExecuteAsync(
        [=](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) { srv->_DeleteParam(UserAddress, ParamName); });
}

void TDBManager::UpdateConnectionChanges() {
    if (!KeepAlive) return;
    ExecuteSync(
        [address = DatabaseAddress, user = Username, pass = Password, name = DatabaseName](
            TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            srv->mDBSrvIp = address;
            srv->mDBUserName = user;
            srv->mDBPassword = pass;
            if (!name.empty()) srv->mDBAlias = name;
        },
        0, false, false, false);
}
