#include "common/TDBManager.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "TDBManagerWorker.h"
#include "velk-sdl2/TParamMan.h"
#include "velk-sdl2/logman.h"

namespace tdbmanager_detail {

TaskContext& ThisThreadTask() {
    static thread_local TaskContext context;
    return context;
}

void NameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
}

void LogDB(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    velk_sdl2::logman::WriteLog(velk_sdl2::LT_PLAIN, 0, "%s", text);
}

void CloseStatement(TGameDBSrv& provider) {
    if (provider.CurrentStatement) provider.CurrentStatement->Close();
    provider.CurrentStatement.reset();
}

}  // namespace tdbmanager_detail

using namespace tdbmanager_detail;

namespace {

constexpr int kLoadRetryPauseMs = 1000;
constexpr int64_t kParamLangID = 11;
constexpr int kParamReadMask = 15;
constexpr int kSqlUnknownObject = -204;  // no such table or procedure
constexpr int kSqlDuplicateKey = -803;   // a unique key stored already (or by an open transaction)
const std::string kAttemptSavepoint = "DB_TASK_ATTEMPT";

// Runs one of the worker's own steps (transactions, statements, savepoints);
// a failure is logged and reported as false, never thrown. With failed
// given, the failure is left there, and a fault of the server's resources
// is the caller's to tell (its line is the fault's).
template <typename Fn>
bool OwnStep(const char* what, Fn&& fn, std::exception_ptr* failed = nullptr) {
    try {
        fn();
        return true;
    } catch (const fb::SQLException& e) {
        if (failed) *failed = std::current_exception();
        // A lost connection has its own line; each step it fails adds none.
        const fb::FailureClass kind = fb::Classify(e).kind;
        if (kind != fb::FailureClass::Link && !(failed && kind == fb::FailureClass::Resource))
            LogDB("DB thread: cannot %s: %s", what, e.what());
    } catch (const std::exception& e) {
        if (failed) *failed = std::current_exception();
        LogDB("DB thread: cannot %s: %s", what, e.what());
    } catch (...) {
        if (failed) *failed = std::current_exception();
        LogDB("DB thread: cannot %s", what);
    }
    return false;
}

// Ends the current transaction; it is forgotten even when the end fails.
// False when a commit asked for failed.
bool EndTransaction(TGameDBSrv& provider, bool commit, std::exception_ptr* failed = nullptr) {
    bool ok = true;
    if (provider.CurrentTransaction && provider.CurrentTransaction->Started())
        ok = OwnStep(
            commit ? "commit the transaction" : "roll back the transaction",
            [&] {
                if (commit)
                    provider.CurrentTransaction->Commit();
                else
                    provider.CurrentTransaction->Rollback();
            },
            failed);
    provider.CurrentTransaction.reset();
    return ok || !commit;
}

bool StartTransaction(TGameDBSrv& provider, fb::Transaction::Kind kind, std::exception_ptr* failed = nullptr) {
    return OwnStep(
        "start a transaction",
        [&] {
            auto tr = std::make_shared<fb::Transaction>(provider.db, kind);
            tr->Start();
            provider.CurrentTransaction = std::move(tr);
        },
        failed);
}

// 128 random bits in hex: a key no other start of any client makes.
std::string NewWriterKey() {
    std::random_device source;
    std::string key;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(source()));
        key += part;
    }
    return key;
}

void RunCommitHooks(TDBManager::DBTransaction& task) {
    std::vector<std::function<void()>> hooks = std::move(task.CommitHooks);
    task.CommitHooks.clear();
    for (const auto& hook : hooks) {
        try {
            hook();
        } catch (const std::exception& e) {
            LogDB("DB thread: an action after a commit failed: %s", e.what());
        } catch (...) {
            LogDB("DB thread: an action after a commit failed");
        }
    }
}

// The text of a failure, for a log line.
std::string FailureText(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const fb::SQLException& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown failure";
}

// The name of a failure's class ("update conflict"), else its text.
std::string FailureName(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const fb::SQLException& e) {
        return fb::Classify(e).name;
    } catch (...) {
    }
    return FailureText(failure);
}

// The fault of the server's resources a failure is, if it is one.
std::optional<fb::Failure> ResourceFault(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const fb::SQLException& e) {
        const fb::Failure kind = fb::Classify(e);
        if (kind.kind == fb::FailureClass::Resource) return kind;
    } catch (...) {
    }
    return std::nullopt;
}

unsigned RandomPauseMs() {
    // DB thread only.
    static std::minstd_rand random(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return 100 + random() % 400;
}

}  // namespace

// ---- DBTransaction -------------------------------------------------------

void TDBManager::DBTransaction::done(TaskOutcome outcome) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mOutcome = outcome;
    }
    mDone.notify_all();
}

bool TDBManager::DBTransaction::wait(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    const auto finished = [this] { return mOutcome != TaskOutcome::Pending; };
    if (timeoutMs == 0) {
        mDone.wait(lock, finished);
        return true;
    }
    return mDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished);
}

TDBManager::TaskOutcome TDBManager::DBTransaction::Outcome() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOutcome;
}

// ---- module ----------------------------------------------------------------

TDBManager::TDBManager() : mWriterKey(NewWriterKey()) {}

TDBManager::~TDBManager() {
    // The application unloads modules before deleting them; a module deleted
    // without that still stops its worker rather than leave it running.
    if (DBThread.joinable()) Close();
}

void TDBManager::SetProvider(ProviderFactory factory) {
    Constructor = std::move(factory);
}

void TDBManager::SetCloseFlush(std::function<void()> flush) {
    mCloseFlush = std::move(flush);
}

std::string TDBManager::ParamText(const char* name, int readMask) const {
    velk_sdl2::TParamMan* params = velk_sdl2::TParamMan::Current();
    if (!params) return std::string();
    velk_sdl2::TAppParam* param = params->GetParam(name, readMask);
    return param && !param->IsNull() ? param->Value() : std::string();
}

int TDBManager::Load(void*) {
    if (DatabaseAddress.empty()) DatabaseAddress = ParamText("DBServer", kParamReadMask);
    if (Username.empty()) Username = ParamText("DBUser", kParamReadMask);
    if (Password.empty()) Password = ParamText("DBPass", kParamReadMask);
    // Bounds an installation (or a test) may set in memory before the link
    // exists (the store cannot be asked yet, and asking would report each
    // absent one); a missing or unusable value keeps the setting.
    const auto setting = [this](const char* name, auto& field) {
        const std::string text = ParamText(name, PARAM_MASK_CACHE);
        char* end = nullptr;
        const unsigned long long value = text.empty() ? 0 : std::strtoull(text.c_str(), &end, 10);
        if (value > 0 && end && *end == '\0') field = static_cast<std::remove_reference_t<decltype(field.load())>>(value);
    };
    setting("DB_STATEMENT_LIMIT_MS", StatementLimitMs);
    setting("DB_KEPT_QUEUE_ROWS", KeptQueueRows);
    setting("DB_KEPT_QUEUE_BYTES", KeptQueueBytes);
    setting("DB_KEPT_REPORT_MS", KeptReportIntervalMs);
    setting("DB_PROBE_INTERVAL_MS", ProbeIntervalMs);
    setting("DB_CONFLICT_RETRY_MS", ConflictRetryPauseMs);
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
        if (connected) {
            std::lock_guard<std::mutex> lock(mQueueMutex);
            mLoaded = true;
            return 0;
        }

        {
            std::lock_guard<std::mutex> lock(data->Mutex);
            const std::string failure = attemptOver ? data->Failure : std::string();
            mLoadFailure = !failure.empty() ? failure
                           : attemptOver    ? std::string("the connection was refused")
                                            : "no answer within " + std::to_string(ConnectionTimeout.load()) + " ms";
        }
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

std::unique_ptr<TGameDBSrv> TDBManager::ConnectProvider(const ProviderFactory& factory, const std::string& address,
                                                        const std::string& name, const std::string& user,
                                                        const std::string& pass, std::string* why) {
    try {
        std::unique_ptr<TGameDBSrv> provider = factory ? factory() : std::make_unique<TGameDBSrv>();
        if (!provider) return nullptr;
        if (!name.empty()) provider->mDBAlias = name;
        if (provider->Load(address, user, pass) == 0) return provider;
        if (why) *why = provider->LastConnectError();
    } catch (...) {
        LogDB("DB thread: the database provider could not be made");
        if (why) *why = "the database provider could not be made";
    }
    return nullptr;
}

void TDBManager::DBWorkerThread(std::shared_ptr<WorkThreadData> data) {
    NameThisThread("DB thread");
    std::string why;
    std::unique_ptr<TGameDBSrv> provider =
        data->KeepAlive ? ConnectProvider(data->Constructor, data->Address, data->Name, data->User, data->Pass, &why)
                        : nullptr;
    {
        std::unique_lock<std::mutex> lock(data->Mutex);
        data->Failure = why;
        data->Tried = true;
        data->ConnectedOK = provider != nullptr;
        data->Changed.notify_all();
        data->Changed.wait(lock, [&] { return data->LoadWaitComplete; });
    }
    // The loader gave up on this try; the module may be gone: touch nothing
    // of it (the provider goes with this thread).
    if (data->Terminate) return;

    DBThreadID = std::this_thread::get_id();
    pProvider = provider.get();
    ThisThreadTask().owner = this;
    ThisThreadTask().provider = provider.get();
    if (provider) LastRequestOK = true;
    {
        std::lock_guard<std::mutex> lock(data->Mutex);
        data->Published = true;
    }
    data->Changed.notify_all();

    if (provider) {
        StartWatchdog();
        RunTaskLoop(*data, *provider);
        StopWatchdog();
    } else {
        RunTaskPerThreadLoop(*data);
    }

    ThisThreadTask().owner = nullptr;
    ThisThreadTask().provider = nullptr;
    LastRequestOK = false;
    pProvider = nullptr;
    if (provider) {
        CloseStatement(*provider);
        provider->CurrentTransaction.reset();  // released without a commit
        provider->DBDisconnect();
    }
}

// ---- the task loop ------------------------------------------------------------

bool TDBManager::TakeNextTask(WorkThreadData& data, DBTransactionPtr& task, uint64_t* poolMarker, bool* poolLeftOpen) {
    std::unique_lock<std::mutex> lock(mQueueMutex);
    auto next = TransactionQueue.end();
    bool held = false;
    for (;;) {
        if (data.Terminate) return false;
        // Kept writes whose pause is over join the queue's end, in order.
        const auto now = std::chrono::steady_clock::now();
        auto soonest = std::chrono::steady_clock::time_point::max();
        for (auto it = mDeferred.begin(); it != mDeferred.end();) {
            if (it->first <= now) {
                TransactionQueue.push_back(it->second);
                it = mDeferred.erase(it);
            } else {
                soonest = std::min(soonest, it->first);
                ++it;
            }
        }
        // While the server's resources hold the kept writes, the other
        // tasks go ahead of them; the kept writes keep their order.
        held = now < mKeptHeldUntil;
        if (held) soonest = std::min(soonest, mKeptHeldUntil);
        next = std::find_if(TransactionQueue.begin(), TransactionQueue.end(),
                            [held](const DBTransactionPtr& queued) { return !held || !queued->Options.Kept; });
        if (next != TransactionQueue.end()) break;
        if (soonest == std::chrono::steady_clock::time_point::max())
            mQueueCV.wait(lock);
        else
            mQueueCV.wait_until(lock, soonest);
    }
    // The first read for the display (the first of those read first, if
    // any) goes ahead of every task not started and leads the queue while it
    // runs. It is not poolable and newer than the tasks it overtakes, so a
    // pool it cuts into ends before it.
    if (mQueuedReads > 0) {
        auto read = TransactionQueue.end();
        for (auto it = TransactionQueue.begin(); it != TransactionQueue.end(); ++it) {
            if (!(*it)->Options.Read) continue;
            if (read == TransactionQueue.end()) read = it;
            if ((*it)->Options.ReadFirst) {
                read = it;
                break;
            }
        }
        if (read != TransactionQueue.end()) next = read;
    }
    if (next != TransactionQueue.begin()) TransactionQueue.splice(TransactionQueue.begin(), TransactionQueue, next);
    task = TransactionQueue.front();
    mRunningUID = task->UID;
    // The task that was to end the pool was removed unrun: the pool is over.
    if (poolMarker && *poolMarker != 0 && task->UID > *poolMarker) {
        *poolMarker = 0;
        if (poolLeftOpen) *poolLeftOpen = true;
    }
    // A pool: the unbroken run of poolable tasks queued right behind this one.
    if (poolMarker && *poolMarker == 0 && !held && task->bStartTransaction && task->bAllowTransactionPooling) {
        for (auto it = std::next(TransactionQueue.begin()); it != TransactionQueue.end(); ++it) {
            if (!(*it)->bAllowTransactionPooling) break;
            *poolMarker = (*it)->UID;
        }
    }
    return true;
}

void TDBManager::FinishTask(const DBTransactionPtr& task, TaskOutcome outcome) {
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        // A kept write that waited out a lock finishes after newer tasks.
        if (outcome != TaskOutcome::NotRun) LastTransactionUID = std::max(LastTransactionUID, task->UID);
        TransactionQueue.remove(task);
        Uncount(*task);
        mRunningUID = 0;
    }
    task->done(outcome);
}

void TDBManager::KeepTask(const DBTransactionPtr& task, Then then, unsigned holdMs) {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mRunningUID = 0;
    if (then == Then::Hold) mKeptHeldUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
    if (then != Then::Defer) return;  // it stays at the front
    TransactionQueue.remove(task);
    mDeferred.emplace_back(std::chrono::steady_clock::now() + std::chrono::milliseconds(ConflictRetryPauseMs.load()),
                           task);
}

void TDBManager::Uncount(const DBTransaction& task) {
    if (task.Options.Read) --mQueuedReads;
    if (!task.Options.Kept) return;
    --mKeptRows;
    mKeptBytes -= std::min(mKeptBytes, task.Options.Bytes);
}

void TDBManager::RunTaskLoop(WorkThreadData& data, TGameDBSrv& provider) {
    WorkerState w{provider};
    DBTransactionPtr task;
    for (;;) {
        ReportLongFault(w);
        if (!w.connected) {
            if (!WaitToReconnect(data, w)) break;
            continue;
        }
        bool poolLeftOpen = false;
        if (!TakeNextTask(data, task, &w.poolMarker, &poolLeftOpen)) break;
        WatchArm(task->Options.LimitMs ? task->Options.LimitMs : StatementLimitMs.load(), provider.db);
        if (poolLeftOpen) EndTransaction(provider, true);
        TaskEnd end = RunTask(data, w, *task);
        // A failure of the worker's own steps may be the connection.
        if (!end.lost && end.outcome == TaskOutcome::Failed && !WatchFired() && (!provider.db || !provider.db->Ping()))
            end.lost = true;
        const bool cancelled = WatchDisarm();
        if (cancelled) {
            end.lost = true;
            if (end.outcome == TaskOutcome::Committed) end.outcome = TaskOutcome::Failed;
        }
        // A kept write the loss cut short, at its commit too, runs again
        // first after reconnection: its key tells whether it landed. One
        // held by the server's resources left nothing behind: it runs again
        // first in any case.
        if (end.lost && task->Options.Kept && (w.writeKeys || end.then == Then::Hold)) {
            if (end.ended && end.then != Then::Hold) ++KeptCommitsCut;
            end.then = Then::KeepAtFront;
        }
        // A fault of the server's resources on a standing attachment.
        if (!end.lost && end.fault) NoteFault(w, *end.fault, end.faultText);
        if (end.then == Then::Finish) {
            if (end.outcome == TaskOutcome::Committed) {
                RunCommitHooks(*task);
                // Said before the task's waiter wakes, as its give-up was.
                NoteRanAgain(w, task->Options.CoalesceKey);
            } else {
                task->CommitHooks.clear();
            }
            FinishTask(task, end.outcome);
            if (task->Options.Kept) NoteKeptDone(w, end.outcome == TaskOutcome::Committed);
        } else if (end.then == Then::Hold) {
            KeepTask(task, end.then, w.fault->pauseMs);
            w.fault->pauseMs = std::min(w.fault->pauseMs * 2, kReconnectMaxPauseMs);
        } else {
            KeepTask(task, end.then);
        }
        task.reset();
        if (end.lost) MarkDisconnected(w, cancelled ? "cancelled" : "the connection was lost", cancelled);
    }
}

TDBManager::Next TDBManager::ClassifyFailure(std::exception_ptr failure, bool& conflictLogged,
                                             std::optional<fb::Failure>& fault, uint64_t* keptRefused) {
    try {
        std::rethrow_exception(failure);
    } catch (const RollbackTransaction&) {
        return Next::RolledBack;
    } catch (const fb::SQLException& e) {
        const fb::Failure kind = fb::Classify(e);
        // The schema's own request for a new transaction, before the table
        // (which reads a routine's exception as a refusal).
        if (kind.kind != fb::FailureClass::Link && TGameDBSrv::IsMissedRow(e)) {
            if (!conflictLogged)
                LogDB("DB thread: a row was missed, the task runs again in a new transaction: %s", e.what());
            conflictLogged = true;
            return Next::RetryInNewTransaction;
        }
        switch (kind.kind) {
            case fb::FailureClass::Link: return Next::ConnectionLost;
            case fb::FailureClass::Stale: return Next::StaleAttachment;
            case fb::FailureClass::Conflict:
                // One line per task, however often the conflict comes back.
                if (!conflictLogged) {
                    if (e.SqlCode() == TGameDBSrv::SQL_UPDATE_CONFLICT) {
                        LogDB("Error 913: deadlock detected, waiting... %s", e.what());
                        std::printf("deadlock detected, waiting...\n");
                        std::fflush(stdout);
                    } else {
                        LogDB("Error 901... %s", e.what());
                    }
                }
                conflictLogged = true;
                return Next::RetryInNewTransaction;
            case fb::FailureClass::Resource:
                // The caller asks whether the attachment stands, and logs the fault.
                fault = kind;
                return Next::Hold;
            case fb::FailureClass::Data:
                LogDB("DB thread: the database refused %s, not retried: %s", kind.name, e.what());
                return Next::GiveUp;
            case fb::FailureClass::Statement:
                if (!keptRefused) break;
                // The database takes no such statement (a routine of another
                // form, a name it lacks): nor will it the next moment. Given
                // up like a refused value, never counted written.
                ++*keptRefused;
                LogDB("DB thread: the database refused the statement of a kept write, not retried (%llu so far): %s",
                      static_cast<unsigned long long>(*keptRefused), e.what());
                return Next::GiveUp;
        }
        LogDB("IBPP:SQLEXCEPTION %s", e.what());
        std::printf("IBPP:SQLEXCEPTION %s\n", e.what());
        std::fflush(stdout);
        return Next::Retry;
    } catch (const fb::Exception& e) {
        LogDB("Not an engine error : %s", e.what());
        return Next::RetryInNewTransaction;
    } catch (const std::exception& e) {
        LogDB("Exception thrown executing DB task: %s (SQL is %s)!", e.what(), PreviousSQL.getCopy().c_str());
    } catch (...) {
        LogDB("Unknopwn exception thrown executing DB task with SQL %s!", PreviousSQL.getCopy().c_str());
    }
    return Next::GiveUp;
}

TDBManager::Mark TDBManager::MarkKeptWrite(WorkerState& w, DBTransaction& task, std::exception_ptr& failure) {
    TGameDBSrv& provider = w.provider;
    // Named before the key goes out: a run cut at any step from here on, the
    // reply to this very call included, leaves its attachment known.
    const int64_t current = provider.db->AttachmentId();
    std::vector<int64_t>& holders = task.KeyAttachments;
    if (current != 0 && std::find(holders.begin(), holders.end(), current) == holders.end())
        holders.push_back(current);
    bool held = false;
    try {
        fb::Statement st(provider.db, provider.CurrentTransaction);
        st.Prepare("EXECUTE PROCEDURE APPLIED_WRITE_MARK(?, ?)");
        st.Set(1, mWriterKey);
        st.Set(2, static_cast<int64_t>(task.UID));
        st.Execute();
        holders.assign(1, current);  // no other run holds it now
        return Mark::Stored;
    } catch (const fb::SQLException& e) {
        if (e.SqlCode() == kSqlUnknownObject) {
            LogDB("DB thread: the database keeps no keys of kept writes (%s); a write whose commit is cut may be "
                  "lost or written twice",
                  e.Message().c_str());
            w.writeKeys = false;
            holders.clear();
            return Mark::NoKeys;
        }
        // Stored before, held by a cut run's open transaction, or (a lock
        // conflict) the sweep of another client's old keys holds the row.
        held = e.SqlCode() == kSqlDuplicateKey || e.SqlCode() == TGameDBSrv::SQL_UPDATE_CONFLICT ||
               e.SqlCode() == TGameDBSrv::SQL_LOCK_CONFLICT;
        if (!held) failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!held) return Mark::Failed;
    // Only a committed key is read here.
    try {
        auto tr = std::make_shared<fb::Transaction>(provider.db, fb::Transaction::Kind::ReadCommitted);
        tr->Start();
        bool committed = false;
        {
            fb::Statement st(provider.db, tr);
            st.Prepare("SELECT COUNT(*) FROM APPLIED_WRITES WHERE WRITER = ? AND SEQ = ?");
            st.Set(1, mWriterKey);
            st.Set(2, static_cast<int64_t>(task.UID));
            st.Execute();
            committed = st.Fetch() && st.GetInt64(1) > 0;
        }
        if (!committed) EndStaleAttachments(provider, tr, task, current);
        tr->Commit();
        return committed ? Mark::Landed : Mark::Pending;
    } catch (...) {
        failure = std::current_exception();
    }
    return Mark::Failed;
}

void TDBManager::EndStaleAttachments(TGameDBSrv& provider, const fb::TransactionPtr& tr, DBTransaction& task,
                                     int64_t current) {
    // A link that broke without the server noticing (a half-open connection)
    // leaves a cut run's attachment and transaction open there, maybe for
    // hours: ended, its transaction is rolled back and the key is free. Only
    // this worker's own earlier attachments are named.
    std::vector<int64_t>& holders = task.KeyAttachments;
    for (auto it = holders.begin(); it != holders.end();) {
        if (*it == current) {
            ++it;
            continue;
        }
        bool open = false;
        {
            fb::Statement st(provider.db, tr);
            st.Prepare("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?");
            st.Set(1, *it);
            st.Execute();
            open = st.Fetch() && st.GetInt64(1) > 0;
        }
        if (open) {
            fb::Statement st(provider.db, tr);
            st.Prepare("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?");
            st.Set(1, *it);
            st.Execute();
            LogDB("DB thread: the server still held the attachment of a cut write; it was ended");
        }
        it = holders.erase(it);
    }
}

TDBManager::TaskEnd TDBManager::RunTask(WorkThreadData& data, WorkerState& w, DBTransaction& task) {
    TGameDBSrv& provider = w.provider;
    const bool endsPool = w.poolMarker != 0 && w.poolMarker == task.UID;
    bool returned = false, rolledBack = false, lost = false, ready = true, defer = false, yield = false;
    TaskEnd end;
    // A failure of the worker's own steps that ended the run, and one of the
    // server's resources that failed an attempt (a kept write is then held).
    std::exception_ptr stepFailure, resourceFailure;
    std::optional<fb::Failure> fault;

    if (task.bStartTransaction && !provider.CurrentTransaction) {
        ready = StartTransaction(provider,
                                 task.bWaitTransaction ? fb::Transaction::Kind::ReadCommitted
                                                       : fb::Transaction::Kind::Concurrency,
                                 &stepFailure);
        w.transactionClean = ready;
    }

    bool& conflictLogged = task.ConflictLogged;  // one line per task, however often it is tried
    // A background task whose key keeps being given up adds no line of its own.
    if (!task.Options.CoalesceKey.empty() && w.givenUp.count(task.Options.CoalesceKey)) conflictLogged = true;
    std::exception_ptr lastFailure;  // what failed the last attempt
    task.Heals = 0;
    // What waits for the commit of an earlier run, cut at its end; it runs
    // only when this run finds that one landed.
    std::vector<std::function<void()>> earlierHooks = std::move(task.CommitHooks);
    task.CommitHooks.clear();
    int attempt = 0;
    for (; ready && attempt < kTaskAttempts; ++attempt) {
        CloseStatement(provider);
        if (!task.WorkerFunction) {
            returned = true;
            break;
        }
        const bool inTransaction = provider.CurrentTransaction && provider.CurrentTransaction->Started();
        // A transaction that holds no uncommitted work needs no savepoint: a
        // failed attempt is undone by rolling it back, retaining its context.
        const bool savepoint = inTransaction && !w.transactionClean;
        if (inTransaction && !OwnStep(
                                 "prepare the task's attempt",
                                 [&] {
                                     provider.CurrentStatement =
                                         std::make_shared<fb::Statement>(provider.db, provider.CurrentTransaction);
                                     if (savepoint) provider.CurrentTransaction->Savepoint(kAttemptSavepoint);
                                 },
                                 &stepFailure))
            break;

        std::exception_ptr failure;
        Mark mark = Mark::NoKeys;
        if (task.Options.Kept && inTransaction && w.writeKeys) mark = MarkKeptWrite(w, task, failure);
        if (mark == Mark::Stored || mark == Mark::NoKeys) {
            // This run settles the earlier one: it did not land (or cannot be told).
            earlierHooks.clear();
            ThisThreadTask().task = &task;
            try {
                task.WorkerFunction(&provider, provider.CurrentStatement, provider.CurrentTransaction);
            } catch (...) {
                failure = std::current_exception();
            }
            ThisThreadTask().task = nullptr;
        }
        // Cancelled past its bound: whatever it returned, nothing commits.
        if (WatchFired()) {
            lost = true;
            break;
        }
        if (!failure && mark != Mark::Pending && mark != Mark::Landed) {
            if (savepoint && provider.CurrentTransaction && provider.CurrentTransaction->Started())
                OwnStep("release the savepoint",
                        [&] { provider.CurrentTransaction->ReleaseSavepoint(kAttemptSavepoint); });
            if (inTransaction) w.transactionClean = false;
            returned = true;
            break;
        }

        // The attempt's work is undone: what waits for its commit goes.
        task.CommitHooks.clear();
        Next next = Next::RetryInNewTransaction;
        if (failure) {
            lastFailure = failure;
            next = ClassifyFailure(failure, conflictLogged, fault,
                                   task.Options.Kept ? &w.keptStatementsRefused : nullptr);
        }
        if (next == Next::StaleAttachment) {
            const Heal heal = DecideHeal(w);
            if (heal == Heal::Refuse) {
                // Fresh attachments on an unchanged schema fail alike: the
                // database's objects do not fit each other (a site's trigger
                // calling a changed procedure, say). The write is refused as
                // by its data, and so is the next one, without a new attachment.
                LogDB("DB thread: a statement fails on a fresh connection too, not retried: %s",
                      FailureText(failure).c_str());
                next = Next::GiveUp;
            } else {
                // Its transaction goes with the attachment; the task runs
                // again in a new one of the same kind. The schema's change is
                // not the task's fault: no attempt is counted, and a write
                // waits through an upgrade as through a lost link.
                const bool hadTransaction = inTransaction && provider.CurrentTransaction;
                const fb::Transaction::Kind kind =
                    hadTransaction ? provider.CurrentTransaction->GetKind() : fb::Transaction::Kind::Concurrency;
                const unsigned pauseMs =
                    heal == Heal::AfterPause || task.Heals > 0
                        ? std::min(kReconnectFirstPauseMs << std::min(task.Heals, 1u), kReconnectMaxPauseMs)
                        : 0;
                ++task.Heals;
                if (!Reattach(data, w, task, FailureText(failure), pauseMs, heal == Heal::AfterPause)) {
                    lost = true;
                    break;
                }
                if (hadTransaction) {
                    if (!StartTransaction(provider, kind)) break;
                    w.transactionClean = true;
                }
                --attempt;
                continue;
            }
        }
        if (next == Next::ConnectionLost) {
            if (provider.db && provider.db->Ping()) {
                // The attachment stands: an ordinary error after all.
                LogDB("IBPP:SQLEXCEPTION connection error on a working connection, retried");
                next = Next::Retry;
            } else {
                lost = true;
                break;
            }
        }
        // Undo the failed attempt. When that is impossible, end the
        // transaction without committing rather than keep partial work.
        CloseStatement(provider);
        if (inTransaction && provider.CurrentTransaction && provider.CurrentTransaction->Started()) {
            const bool undone = OwnStep(
                "roll back the failed attempt",
                [&] {
                    if (savepoint)
                        provider.CurrentTransaction->RollbackToSavepoint(kAttemptSavepoint);
                    else
                        provider.CurrentTransaction->RollbackRetain();
                },
                &stepFailure);
            if (!undone) {
                EndTransaction(provider, false);
                break;
            }
        }
        if (mark == Mark::Landed) {
            // An earlier run landed: the write is done, and so is what waited for it.
            ++KeptCommitsFoundLanded;
            task.CommitHooks = std::move(earlierHooks);
            returned = true;
            break;
        }
        if (next == Next::RolledBack) {
            rolledBack = true;
            break;
        }
        if (next == Next::Hold) {
            // The server cannot do it now: not the task's fault, and no
            // attempt of the next moment would fare better.
            resourceFailure = failure;
            break;
        }
        if (next == Next::GiveUp) break;
        if (next == Next::RetryInNewTransaction) {
            // A write whose earlier run is not settled waits here, first in
            // the queue but for the reads for the display: it may not
            // overtake, nor be given up.
            if (mark == Mark::Pending) --attempt;
            // A kept write held by a lock waits in the background, so the
            // worker goes on with the tasks behind it (reads of the display).
            else if (task.Options.Kept && conflictLogged) {
                defer = true;
                break;
            }
            // A retained snapshot would meet the same conflict again: go on in
            // a new transaction of the same kind, after a pause.
            if (provider.CurrentTransaction) {
                const fb::Transaction::Kind kind = provider.CurrentTransaction->GetKind();
                EndTransaction(provider, true);
                if (!StartTransaction(provider, kind)) break;
                w.transactionClean = true;
            }
            // The pause is no call of the server's: the watch rests.
            const fb::DatabasePtr db = provider.db;
            if (WatchDisarm()) {
                lost = true;
                break;
            }
            // A write waiting for its earlier run lets the reads for the
            // display go first (it stays first among the rest).
            const bool waitsForEarlierRun = mark == Mark::Pending;
            bool terminated;
            {
                std::unique_lock<std::mutex> lock(mQueueMutex);
                mQueueCV.wait_for(lock, std::chrono::milliseconds(RandomPauseMs()), [&] {
                    return data.Terminate.load() || (waitsForEarlierRun && mQueuedReads > 0);
                });
                terminated = data.Terminate;
                yield = !terminated && waitsForEarlierRun && mQueuedReads > 0;
            }
            WatchArm(task.Options.LimitMs ? task.Options.LimitMs : StatementLimitMs.load(), db);
            if (terminated || yield) break;
        }
    }
    if (ready && attempt == kTaskAttempts) NoteGivenUp(w, task, FailureName(lastFailure));
    CloseStatement(provider);

    if (lost || !ready) {
        // A kept write runs again first after reconnection; its key tells
        // whether an earlier run landed.
        end.lost = lost;
        end.then = task.Options.Kept && lost ? Then::KeepAtFront : Then::Finish;
        if (end.then == Then::KeepAtFront) task.CommitHooks = std::move(earlierHooks);
        if (lost) return end;
    }
    end.ended = true;
    const bool held = resourceFailure && task.Options.Kept;
    if (held) {
        // Nothing of its attempt is left: the transaction goes (a pool ends
        // here) and the write waits its pause.
        EndTransaction(provider, false);
        end.outcome = TaskOutcome::Failed;
    } else {
        end.outcome = EndTaskTransaction(w, task, returned, rolledBack, endsPool, stepFailure);
    }
    // The server's resources failed it, at an attempt, at its commit or at
    // a step of the worker's own: a kept write is held, first among the
    // kept writes, and runs again after a pause; another task has failed.
    if (!resourceFailure && end.outcome == TaskOutcome::Failed && (fault = ResourceFault(stepFailure)))
        resourceFailure = stepFailure;
    if (resourceFailure) {
        end.fault = fault;
        end.faultText = FailureText(resourceFailure);
        if (task.Options.Kept) {
            end.then = Then::Hold;
            task.CommitHooks.clear();
            w.poolMarker = 0;
        }
    }
    if (defer || yield) {
        end.then = defer ? Then::Defer : Then::KeepAtFront;
        end.outcome = TaskOutcome::Pending;
    }
    if (yield) task.CommitHooks = std::move(earlierHooks);
    return end;
}

TDBManager::TaskOutcome TDBManager::EndTaskTransaction(WorkerState& w, const DBTransaction& task, bool returned,
                                                       bool rolledBack, bool endsPool, std::exception_ptr& failure) {
    TGameDBSrv& provider = w.provider;
    // Every end of a task ends its transaction, except inside a pool, where a
    // commit-retain hands the transaction on to the next pooled task.
    if (endsPool) w.poolMarker = 0;
    bool committed = true;
    if (rolledBack) {
        EndTransaction(provider, false);
        return TaskOutcome::Failed;
    }
    if (w.poolMarker != 0 && provider.CurrentTransaction) {
        committed = OwnStep(
            "commit-retain the pooled transaction", [&] { provider.CurrentTransaction->CommitRetain(); }, &failure);
        if (committed)
            w.transactionClean = true;
        else
            EndTransaction(provider, false);
    } else if (endsPool || task.bStartTransaction) {
        committed = EndTransaction(provider, true, &failure);
    }
    return returned && committed ? TaskOutcome::Committed : TaskOutcome::Failed;
}

// ---- closing ----------------------------------------------------------------

size_t TDBManager::DropQueuedTasks() {
    std::list<DBTransactionPtr> dropped;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        mClosed = true;
        dropped.swap(TransactionQueue);
        for (auto& deferred : mDeferred) dropped.push_back(std::move(deferred.second));
        mDeferred.clear();
        mKeptRows = mKeptBytes = mQueuedReads = 0;
    }
    for (const DBTransactionPtr& task : dropped) task->done(TaskOutcome::NotRun);
    return dropped.size();
}

int TDBManager::Close() {
    if (IsInDBThread()) return -1;  // a task cannot stop its own worker
    if (DBThread.joinable()) {
        if (mCloseFlush) mCloseFlush();
        // What was queued so far gets until the deadline to reach the
        // database; tasks queued later are not waited for.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CloseFlushMs.load());
        uint64_t newest;
        {
            std::lock_guard<std::mutex> lock(mQueueMutex);
            newest = NewestTaskUID;
        }
        for (;;) {
            DBTransactionPtr last;
            {
                std::lock_guard<std::mutex> lock(mQueueMutex);
                for (const DBTransactionPtr& queued : TransactionQueue)
                    if (queued->UID <= newest) last = queued;
                for (const auto& deferred : mDeferred)
                    if (!last && deferred.second->UID <= newest) last = deferred.second;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (!last || left.count() <= 0) break;
            last->wait(static_cast<unsigned>(left.count()));
        }
        {
            std::lock_guard<std::mutex> lock(mQueueMutex);
            WorkerData->Terminate = true;
        }
        mQueueCV.notify_all();
        {
            // A task still running (a server that stopped answering) is
            // cancelled now rather than at its bound.
            std::lock_guard<std::mutex> lock(mWatchMutex);
            mWatchNow = true;
        }
        mWatchCV.notify_all();
        DBThread.join();
        WorkerData.reset();
        if (const size_t dropped = DropQueuedTasks())
            LogDB("DB thread: %zu queued database tasks could not be stored before closing", dropped);
        ReportDroppedKept("before closing");
    }
    DropQueuedTasks();
    return 0;
}

int TDBManager::Unload() {
    Close();
    return 0;
}

// ---- submitting and waiting ---------------------------------------------------

TDBManager::DBTransactionPtr TDBManager::Submit(WorkerFunc fn, bool bAllowTransactionPooling, bool bStartTransaction,
                                                bool bWaitTransaction, TaskOptions options) {
    DBTransactionPtr task;
    std::list<DBTransactionPtr> dropped;  // replaced, or past the kept writes' bound
    bool refused;
    bool firstDrop = false;
    size_t boundRows = 0, boundBytes = 0;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        // One of the key that waits unstarted stands for this one too.
        if (!options.CoalesceKey.empty()) {
            for (const DBTransactionPtr& queued : TransactionQueue)
                if (queued->Options.CoalesceKey == options.CoalesceKey && queued->UID != mRunningUID) return queued;
        }
        task = std::make_shared<DBTransaction>(++NewestTaskUID, std::move(fn), bAllowTransactionPooling,
                                               bStartTransaction, bWaitTransaction, std::move(options));
        const bool kept = task->Options.Kept;
        // While disconnected only kept writes wait; a read fails at once.
        refused = mClosed || (mDisconnected && !kept);
        if (!refused) {
            TransactionQueue.push_back(task);
            if (task->Options.Read) ++mQueuedReads;
            if (kept) {
                ++mKeptRows;
                mKeptBytes += task->Options.Bytes;
                DropKeptPastBound(*task, dropped);
                // The first write the bound drops is said as it goes; the
                // rest are counted until the fault ends.
                if (mKeptDropped > 0 && !mKeptDropSaid) {
                    mKeptDropSaid = firstDrop = true;
                    boundRows = KeptQueueRows;
                    boundBytes = KeptQueueBytes;
                }
            }
        }
    }
    if (firstDrop)
        LogDB("DB thread: the kept writes fill their queue (%zu writes, %zu bytes): the oldest are dropped from now "
              "on, counted until the database takes them again",
              boundRows, boundBytes);
    if (refused)
        task->done(TaskOutcome::NotRun);
    else
        mQueueCV.notify_all();
    for (const DBTransactionPtr& gone : dropped) gone->done(TaskOutcome::NotRun);
    return task;
}

uint64_t TDBManager::ExecuteAsync(WorkerFunc fn, bool bAllowTransactionPooling, bool bStartTransaction,
                                  bool bWaitTransaction, unsigned limitMs) {
    TaskOptions options;
    options.LimitMs = limitMs;
    return Submit(std::move(fn), bAllowTransactionPooling, bStartTransaction, bWaitTransaction, std::move(options))
        ->UID;
}

uint64_t TDBManager::ExecuteCoalesced(const std::string& key, WorkerFunc fn, bool bAllowTransactionPooling,
                                      bool bStartTransaction, bool bWaitTransaction) {
    TaskOptions options;
    options.CoalesceKey = key;
    return Submit(std::move(fn), bAllowTransactionPooling, bStartTransaction, bWaitTransaction, std::move(options))
        ->UID;
}

uint64_t TDBManager::ExecuteReadAsync(WorkerFunc fn) {
    TaskOptions options;
    options.Read = true;
    return Submit(std::move(fn), false, true, false, std::move(options))->UID;
}

uint64_t TDBManager::ExecuteReadFirstAsync(WorkerFunc fn) {
    TaskOptions options;
    options.Read = options.ReadFirst = true;
    return Submit(std::move(fn), false, true, false, std::move(options))->UID;
}

uint64_t TDBManager::ExecuteKept(WorkerFunc fn, size_t bytes, std::string replaceKey) {
    TaskOptions options;
    options.Kept = true;
    options.Bytes = bytes;
    options.ReplaceKey = std::move(replaceKey);
    return Submit(std::move(fn), true, true, false, std::move(options))->UID;
}

TDBManager::WaitResult TDBManager::WaitFor(const DBTransactionPtr& task, unsigned timeoutMs) {
    if (!task->wait(timeoutMs)) {
        // Timed out: a task the worker has not taken yet is removed and never
        // runs (its other waiters learn so); the running one runs to its end.
        bool removed = false;
        {
            std::lock_guard<std::mutex> lock(mQueueMutex);
            if (mRunningUID == task->UID) return WaitResult::Unknown;
            auto it = std::find(TransactionQueue.begin(), TransactionQueue.end(), task);
            if (it != TransactionQueue.end()) {
                TransactionQueue.erase(it);
                Uncount(*task);
                removed = true;
            }
        }
        if (removed) task->done(TaskOutcome::NotRun);
    }
    switch (task->Outcome()) {
        case TaskOutcome::Committed: return WaitResult::Committed;
        case TaskOutcome::Failed: return WaitResult::Failed;
        case TaskOutcome::NotRun: return WaitResult::NotRun;
        case TaskOutcome::Pending: break;
    }
    return WaitResult::Unknown;
}

TDBManager::DBTransactionPtr TDBManager::FindQueued(uint64_t uid) const {
    for (const DBTransactionPtr& queued : TransactionQueue)
        if (queued->UID == uid) return queued;
    for (const auto& deferred : mDeferred)
        if (deferred.second->UID == uid) return deferred.second;
    return nullptr;
}

int TDBManager::WaitForAsyncRequest(uint64_t RequestUID, unsigned timeoutMs) {
    DBTransactionPtr task;
    {
        // Tasks finish out of their order (reads first, writes that waited
        // out a lock later): one still queued is waited for, whatever newer
        // task is done.
        std::lock_guard<std::mutex> lock(mQueueMutex);
        task = FindQueued(RequestUID);
        if (!task) return LastTransactionUID >= RequestUID ? 1 : 0;
    }
    const WaitResult result = WaitFor(task, timeoutMs);
    return result == WaitResult::Committed || result == WaitResult::Failed ? 1 : 0;
}

bool TDBManager::HasCompletedAsyncRequest(uint64_t RequestUID) {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    return LastTransactionUID >= RequestUID && !FindQueued(RequestUID);
}

size_t TDBManager::WaitingTasks(const std::function<bool(const TaskOptions&)>& which) const {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    size_t count = 0;
    for (const DBTransactionPtr& queued : TransactionQueue)
        if (queued->UID != mRunningUID && (!which || which(queued->Options))) ++count;
    for (const auto& deferred : mDeferred)
        if (!which || which(deferred.second->Options)) ++count;
    return count;
}

bool TDBManager::IsInDBThread() const {
    return ThisThreadTask().owner == this;
}

void TDBManager::AfterCommit(std::function<void()> fn) {
    if (!fn) return;
    if (DBTransaction* task = ThisThreadTask().task)
        task->CommitHooks.push_back(std::move(fn));
    else
        fn();
}

void TDBManager::RunInline(const WorkerFunc& fn) {
    // Inside a task: run now, in the task's transaction, on a statement of
    // its own (the task's current statement stays as it is).
    TGameDBSrv* provider = ThisThreadTask().provider;
    fb::StatementPtr st;
    if (provider->CurrentTransaction)
        st = std::make_shared<fb::Statement>(provider->db, provider->CurrentTransaction);
    fn(provider, st, provider->CurrentTransaction);
}

TDBManager::WaitResult TDBManager::ExecuteSync(WorkerFunc fn, unsigned timeoutMs, bool bAllowTransactionPooling,
                                               bool bStartTransaction, bool bWaitTransaction) {
    return RunSync(std::move(fn), timeoutMs, bAllowTransactionPooling, bStartTransaction, bWaitTransaction,
                   TaskOptions());
}

TDBManager::WaitResult TDBManager::RunSync(WorkerFunc fn, unsigned timeoutMs, bool bAllowTransactionPooling,
                                           bool bStartTransaction, bool bWaitTransaction, TaskOptions options) {
    if (IsInDBThread()) {
        RunInline(fn);
        return WaitResult::Committed;  // committed with the enclosing task
    }
    return WaitFor(
        Submit(std::move(fn), bAllowTransactionPooling, bStartTransaction, bWaitTransaction, std::move(options)),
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
    // Kept through an outage, and tried again while a lock holds the row.
    ExecuteKept(
        [=](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            srv->_SetParam(UserAddress, WhoChangedIt, ParamName, Value, Caption, Description, kParamLangID,
                           !DontLogChange);
        },
        ParamName.size() + Value.size() + Caption.size() + Description.size(),
        "param " + UserAddress + " " + ParamName);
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
    ExecuteKept(
        [=](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) { srv->_DeleteParam(UserAddress, ParamName); },
        ParamName.size(), "param " + UserAddress + " " + ParamName);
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

