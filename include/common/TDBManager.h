#pragma once
// The database module "DBManager1": the program's one database connection
// and the one worker thread ("DB thread") on which every database task runs.
//
// Any thread submits tasks: ExecuteAsync queues one and returns its number,
// ExecuteSync (and its typed forms) waits for it. The worker runs tasks in
// submission order, starts and ends their transactions, lets a run of queued
// poolable tasks share one transaction, and retries a task that fails with a
// database error. A failed attempt leaves nothing behind: it is undone by a
// savepoint, or, when the transaction held no other uncommitted work, by
// rolling the transaction back (retaining its context), so a retried task
// never writes twice. What a failure makes of a task is read from its class
// in one table (fbclient/Failure.h; docs/database-failures.md): the link,
// a stale schema, a conflict, the server's resources, the data's refusal or
// the statement's own error.
//
// The server's resources (a full disk, an I/O error, no memory, a read-only
// or damaged database), at a statement, at the commit or at a step of the
// worker's own, on an attachment that stands: the attempt is undone and a
// kept write is held, first among the kept writes, which keep their order
// and wait (bounded by the kept queue's limit) while the other tasks go
// ahead; it is tried again after a pause (kReconnectFirstPauseMs, doubled up
// to kReconnectMaxPauseMs) until it lands. Another task fails. One line
// when such a fault begins ("database disk full: 212 writes kept, ..."),
// one when the kept writes queued as the first of them landed again have
// all landed ("database disk full over after 40 s: 530 writes kept, all
// written"), none per write. The data's own refusal (a value, a constraint,
// a permission, a routine's exception) is one line and not retried; so is a
// kept write's statement the database does not take (a procedure of another
// form, a name it lacks), its line counting such refusals. Past the
// kept queue's bound the first write dropped is said as it goes, the rest
// counted; while such a fault or a lost link lasts, one line every
// KeptReportIntervalMs (an hour) says how many are kept and dropped.
//
// Two kinds of task leave that order so that a slow link costs the display
// nothing it can avoid. A read for the display (ExecuteRead, ExecuteReadAsync)
// goes ahead of every task that has not started yet, a backlog of writes
// included (reads among themselves first come, first served, save that a
// read of a value shown only for a while, ExecuteReadFirstAsync, goes ahead
// of the other reads too); it writes nothing, so the writes keep their
// order, and it does not see a write queued before it that has not run yet.
// A background task of a key
// (ExecuteCoalesced: the once-a-second event task) is queued once: while one
// of its key waits unstarted, a new one is not queued and the waiting one's
// number is returned.
//
// When the connection is lost (the server ended the attachment, the network
// broke, or a call ran past its bound and was cancelled) the worker marks
// itself disconnected (Connected() false) and drops the attachment. Reads
// queued meanwhile fail at once; kept writes (log rows, parameter stores,
// instance status: ExecuteKept) stay queued in order, bounded (past the
// bound the oldest go, counted in one line), and run after reconnection.
// Each kept write stores its key (this module's writer key and its task
// number) in APPLIED_WRITES in its own transaction, before its work: when
// the link breaks at the commit, the write stays first in the queue and its
// run after reconnection finds its key stored (it landed: done) or stores
// it and the work anew, so it lands exactly once; while the cut run's
// transaction is still open on the server (a half-open link) it waits first
// in the queue, behind the reads for the display only, and has the server
// end that run's attachment, whose id the worker knows from the attach on,
// whatever step was cut (the key's own reply too). A database without that
// table gets one log line and kept writes without keys.
// Another client may change the schema under the attachment (an upgrade):
// a statement built from the attachment's stale view of a routine, or a
// cached routine or trigger calling one whose parameters changed, is refused
// (fb::SQLException::IsStaleMetadata). The worker then heals it like a lost
// link, without failing the tasks queued: one log line, the attachment (with
// its open transaction) dropped, a new one attached (events and command
// fetch as after a reconnection), and the task run again from its start,
// its kept key too. A heal costs no attempt. Each attachment a heal makes
// notes what the schema is then (SchemaMark); a stale statement on it is
// healed again when the schema has changed since (an upgrade still under
// way: the next heals wait a pause each, as reconnections do), and once more
// after a pause when it has not (an upgrade's commit may have been under way
// as it attached). When that second fresh attachment fails alike, a heal
// does not help (a site's trigger calling a changed procedure): the task is
// refused with one line, as by its data, and so is each later one that
// meets it while the schema stays as it is, without a new attachment. So
// the worker gives a kept write up only when the database refuses what it
// writes (a value, a constraint, a procedure's exception, objects that do
// not fit each other), with its lines, never for a schema change or a lost
// link.
// While disconnected a cheap check (a TCP connect to the server's port)
// runs every ProbeIntervalMs; as soon as it answers the worker attaches
// again with a short limit, re-registers its event names and asks the
// application for a command fetch. One log line when the connection is
// lost, one when it is back, and the reason of failed tries once per change.
//
// Worst cases, with the defaults:
//   - A caller of ExecuteSync waits at most its timeoutMs (0: until done).
//     Every wait that can hold the display uses kDisplayWaitMs (2 s); past it
//     the caller gets its error value and the task's outcome is unknown: it
//     may still run and commit, but its result is dropped, never written
//     into the caller's objects. A task not yet taken is removed unrun.
//     A read for the display waits for the task running when it came and
//     the reads before it (a read first: those read first before it), never
//     for a backlog of writes behind them.
//   - A task that runs longer than its bound (its own limit, else
//     StatementLimitMs, 10 s) is cancelled through the client library (a
//     cancel request, and after kCancelGraceMs the link closed on this side):
//     Connected() is false at the bound, the attachment is dropped and the
//     reconnection starts. A silent or hung server is so noticed within the
//     bound, whatever its TCP stack still answers.
//   - A task that meets a lock held by another connection is tried 10 times
//     with a pause of 100 to 499 ms before each retry (given up after about
//     3 s, with one log line for the conflict and one when given up; a
//     background task of a key given up so again at its next run, and the
//     next, adds none: counted, one line every KeptReportIntervalMs and one
//     when a task of the key runs again). A kept
//     write (a parameter store) instead waits ConflictRetryPauseMs in the
//     background, the tasks behind it going on, and is tried again until it
//     lands or a newer kept write with the same replace key takes its place;
//     one log line for the conflict.
//   - Back within 5 s of the server's return, however long the outage: a
//     port that refused is attached at the next check (1 s); a server that
//     was silent at the latest after the attach try in flight
//     (ReconnectAttachSeconds, 2 s) and one pause (at most 2 s).
//   - Close waits at most kCloseFlushMs (5 s) for queued tasks (log rows,
//     parameter stores), then cancels a task still running, and logs how
//     many it had to drop: it returns within 5 s plus kCancelGraceMs and an
//     attach try, on a silent server too.
//
// Threads and locks:
//   mQueueMutex guards the queue, the deferred kept writes, the task numbers,
//     the kept-queue counts, the reads' count, mRunningUID, mClosed and the
//     hold of the kept writes (mKeptHeldUntil) and the fault's name for
//     other threads (mFaultUnderWay); the fault under way itself
//     (WorkerState::fault) is the DB thread's alone;
//     mQueueCV wakes the worker (a task queued, Terminate) and its pauses.
//   mWatchMutex guards the watch over the running task (mWatch*); the
//     watchdog thread ("DB watchdog") cancels through it, and the worker
//     never drops the attachment while the watch is armed.
//   Each DBTransaction guards its own completion with its own mutex; a waiter
//     takes the queue mutex, then (after letting it go) the task's.
//   pProvider and DBThreadID are thread-safe properties; the provider object
//     itself is owned and used by the DB thread alone.
//   Worker messages are logged with type 0, so they never become log rows.

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/TGameDBSrv.h"
#include "fbclient/Failure.h"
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
    using ProviderFactory = std::function<std::unique_ptr<TGameDBSrv>()>;

    // The bound of every wait that can hold the display: a parameter read
    // that must ask the database, a panel's query from the draw thread.
    static constexpr unsigned kDisplayWaitMs = 2000;
    // How long Close waits for the queued tasks to reach the database.
    static constexpr unsigned kCloseFlushMs = 5000;
    // Pauses between reconnection tries: the first, doubled up to the last.
    // Pauses between attach tries while the server's port answers but the
    // attach fails: the first, doubled up to the last. A port that did not
    // answer before answering now is attached at once.
    static constexpr unsigned kReconnectFirstPauseMs = 1000;
    static constexpr unsigned kReconnectMaxPauseMs = 2000;
    // After a cancel request, how long a running call gets before the link
    // is closed on this side.
    static constexpr unsigned kCancelGraceMs = 1000;

    // How a task ended.
    enum class TaskOutcome {
        Pending,    // queued or running
        Committed,  // it returned and its work is committed (or it had nothing to commit)
        Failed,     // it ran and failed, was rolled back, or its commit failed
        NotRun,     // removed unrun: timed out in the queue, disconnected, closed
    };
    // What a waiter learns: the outcome, or Unknown when it stopped waiting
    // while the task ran (it may still commit).
    enum class WaitResult { Committed, Failed, NotRun, Unknown };

    // What a task is besides its function and transaction flags.
    struct TaskOptions {
        unsigned LimitMs = 0;    // its bound; 0: StatementLimitMs
        bool Kept = false;       // a write kept through an outage
        size_t Bytes = 0;        // what it holds, for the kept queue's bound
        std::string ReplaceKey;  // a newer kept write of the same key replaces it while it waits
        bool Read = false;        // a read for the display: goes ahead of the tasks not started
        bool ReadFirst = false;   // ... and of the other reads (with Read)
        std::string CoalesceKey;  // not queued while a task of the same key waits unstarted
    };

    // One queued task, shared by the queue and its waiters.
    class DBTransaction {
    public:
        DBTransaction(uint64_t uid, WorkerFunc fn, bool pooling, bool start, bool waitKind, TaskOptions options)
            : UID(uid),
              WorkerFunction(std::move(fn)),
              bAllowTransactionPooling(pooling),
              bStartTransaction(start),
              bWaitTransaction(waitKind),
              Options(std::move(options)) {}
        const uint64_t UID;
        const WorkerFunc WorkerFunction;
        const bool bAllowTransactionPooling;
        const bool bStartTransaction;
        const bool bWaitTransaction;  // read-committed with lock wait, else snapshot without wait
        const TaskOptions Options;
        bool ConflictLogged = false;  // DB thread only: its lock conflict was logged once
        // DB thread only: what runs once the work of its last run is known to
        // be committed (AfterCommit).
        std::vector<std::function<void()>> CommitHooks;
        // DB thread only: the attachments whose runs sent its key and may
        // hold it still (named before each send, so a lost reply leaves them
        // known); a stale one among them is ended when the key is found held.
        std::vector<int64_t> KeyAttachments;
        // DB thread only: heals in a row for its current run; each after
        // the first waits a pause, as a reconnection does.
        unsigned Heals = 0;

        // Records how the task ended and wakes every waiter.
        void done(TaskOutcome outcome);
        // Waits until done; timeoutMs 0 waits until done. True when done.
        bool wait(unsigned timeoutMs);
        TaskOutcome Outcome() const;

    private:
        mutable std::mutex mMutex;  // guards mOutcome
        std::condition_variable mDone;
        TaskOutcome mOutcome = TaskOutcome::Pending;
    };
    using DBTransactionPtr = std::shared_ptr<DBTransaction>;

    TDBManager();
    ~TDBManager() override;

    // The provider factory; the worker owns what it returns.
    void SetProvider(ProviderFactory factory);
    // Called by Close (on the closing thread) before it waits for the queue:
    // the place to queue what is still to be stored (log rows not yet handed
    // over, parameter stores). It must not wait for the database itself.
    void SetCloseFlush(std::function<void()> flush);

    // Connects the worker: up to MaxRetries tries. 0 once the worker is
    // connected and publishes its provider, -1 when every try failed (queued
    // tasks are then dropped and their waiters woken).
    int Load(void* data) override;
    // Runs the close flush, waits up to CloseFlushMs for the tasks queued so
    // far, then stops and joins the worker. Tasks still queued are dropped
    // (logged with their number); their waiters learn NotRun. 0; -1 when
    // called from a task.
    int Close() override;
    int Unload() override;

    // Queues a task; never blocks on the database. Its number. limitMs: the
    // task's own bound (0: StatementLimitMs).
    uint64_t ExecuteAsync(WorkerFunc fn, bool bAllowTransactionPooling = true, bool bStartTransaction = true,
                          bool bWaitTransaction = false, unsigned limitMs = 0);
    // Queues a write that must not be lost to an outage (a log row, a
    // parameter store, a status): kept queued in order while the database is
    // away, run again when the connection broke under it, tried again in the
    // background while a lock holds it (until replaceKey, when not empty, is
    // queued anew). bytes: about what it holds. Pooled, snapshot, no wait.
    uint64_t ExecuteKept(WorkerFunc fn, size_t bytes, std::string replaceKey = std::string());
    // A background task nobody waits for, run as ExecuteAsync runs it; while
    // a task of the same key waits unstarted it is not queued: the number is
    // then the waiting one's. A slow link so never piles up a periodic task.
    uint64_t ExecuteCoalesced(const std::string& key, WorkerFunc fn, bool bAllowTransactionPooling = false,
                              bool bStartTransaction = true, bool bWaitTransaction = false);
    // A read for the display whose result the task hands over itself; it
    // goes ahead of every task not started (see the header's comment). No
    // pooling, snapshot, no wait.
    uint64_t ExecuteReadAsync(WorkerFunc fn);
    // As ExecuteReadAsync, ahead of the other reads not started too: for a
    // value the screen shows only while it stands (a jackpot win's amount),
    // which must not wait behind reads that can wait.
    uint64_t ExecuteReadFirstAsync(WorkerFunc fn);
    // 1 when the task is done (also when done before), 0 when it is not
    // queued (any more), was dropped unrun, or the wait timed out. On a
    // time-out a task not yet taken by the worker is removed (and its other
    // waiters learn it was not run); for a task that is running 0 means
    // "unknown": it runs to its end and may commit. timeoutMs 0: no limit.
    int WaitForAsyncRequest(uint64_t RequestUID, unsigned timeoutMs);
    bool HasCompletedAsyncRequest(uint64_t RequestUID);

    // Runs the task and returns when it is done or timeoutMs (0: no limit)
    // has passed. On the DB thread (from inside a task) it runs at once,
    // inline, in the running transaction; its exceptions pass to the calling
    // task. What the waiter learned.
    WaitResult ExecuteSync(WorkerFunc fn, unsigned timeoutMs = 0, bool bAllowTransactionPooling = false,
                           bool bStartTransaction = true, bool bWaitTransaction = false);

    // Typed forms: fn's result once the task's work is committed, else
    // onErrorValue: fn did not return normally, the commit failed, the
    // provider is not a Provider, the task was not run, or timeoutMs passed
    // (the outcome is then unknown, and a result that comes later is dropped).
    // With a time limit, fn must hold copies, not references to the caller's
    // objects: it may run after the caller has gone.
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
    // Without a result: true once the task's work is committed.
    template <DBProvider Provider, std::same_as<void> T>
    bool ExecuteSync(std::function<void(Provider*, fb::StatementPtr&, fb::TransactionPtr&)> fn,
                     unsigned timeoutMs = 0, bool bAllowTransactionPooling = false, bool bStartTransaction = true,
                     bool bWaitTransaction = false);

    // A read for the display: as the typed ExecuteSync (no pooling, snapshot,
    // no wait), bounded by timeoutMs, and ahead of every task not started.
    // fn must hold copies: it may run after the caller has gone.
    template <DBProvider Provider, TaskResult T>
    T ExecuteRead(std::function<T(Provider*, fb::StatementPtr&, fb::TransactionPtr&)> fn, T onErrorValue,
                  unsigned timeoutMs = kDisplayWaitMs) {
        TaskOptions options;
        options.Read = true;
        return RunTyped<Provider, T>(std::move(fn), std::move(onErrorValue), timeoutMs, false, true, false,
                                     std::move(options));
    }
    template <TaskResult T>
    T ExecuteRead(std::function<T(TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&)> fn, T onErrorValue,
                  unsigned timeoutMs = kDisplayWaitMs) {
        return ExecuteRead<TGameDBSrv, T>(std::move(fn), std::move(onErrorValue), timeoutMs);
    }

    // How many tasks wait (queued and not running, or waiting out a lock),
    // of those whose options which accepts (all when empty).
    size_t WaitingTasks(const std::function<bool(const TaskOptions&)>& which = {}) const;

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
    // next connection (a reconnection after a loss).
    void UpdateConnectionChanges();

    // True while the worker holds a working connection.
    bool Connected() const { return LastRequestOK; }
    // Why the last try of a failed Load did not connect (the server's text).
    // Read after Load returned.
    const std::string& LoadFailure() const { return mLoadFailure; }
    // True from a successful Load until Close: kept writes are accepted,
    // connected or not.
    bool IsOpen() const;
    // The fault of the server's resources under way, by its line's name
    // ("database disk full"); empty when none. Noted before the task that
    // met it finishes, so that task's waiter can name it. Any thread.
    std::string FaultUnderWay() const;
    // Called on the DB thread right after each reconnection and heal (not
    // after the first connection), with no transaction open; it may queue
    // tasks.
    void SetOnReconnected(std::function<void()> hook);
    // True on the thread that runs tasks.
    bool IsInDBThread() const;
    // From inside a task: fn runs on the DB thread once the task's work is
    // committed, and never when it is not (an attempt undone, a failed
    // commit, a commit cut whose write is run again). Elsewhere it runs now.
    static void AfterCommit(std::function<void()> fn);

    // --- settings; set before Load --------------------------------------
    std::atomic<unsigned> MaxRetries{10};          // connection tries; cap on task threads
    std::atomic<bool> KeepAlive{true};             // false: one thread and connection per task
    std::atomic<unsigned> ConnectionTimeout{500};  // ms Load waits for a try's connection
    // The bound of a task without its own (ms); "DB_STATEMENT_LIMIT_MS" at Load.
    std::atomic<unsigned> StatementLimitMs{10000};
    // The kept writes' bound: rows and bytes ("DB_KEPT_QUEUE_ROWS",
    // "DB_KEPT_QUEUE_BYTES" at Load).
    std::atomic<size_t> KeptQueueRows{10000};
    std::atomic<size_t> KeptQueueBytes{16u << 20};
    // While a fault holds the kept writes (the link away, the server's
    // resources), how often one line says how many are held and dropped
    // (ms; "DB_KEPT_REPORT_MS" at Load).
    std::atomic<unsigned> KeptReportIntervalMs{3600u * 1000u};
    // While disconnected: the cheap check's period (ms), and the limit of an
    // attach try (s).
    std::atomic<unsigned> ProbeIntervalMs{1000};
    std::atomic<unsigned> ReconnectAttachSeconds{2};
    // How long Close waits for the tasks queued so far (ms).
    std::atomic<unsigned> CloseFlushMs{kCloseFlushMs};
    // How long a kept write that met a lock waits before it is tried again.
    std::atomic<unsigned> ConflictRetryPauseMs{1000};
    // Empty address, user or password are read from "DBServer", "DBUser",
    // "DBPass" at Load; a non-empty name replaces the provider's alias.
    // User and password are the scrambled forms.
    std::string DatabaseAddress, DatabaseName, Username, Password;

    // --- published by the worker -----------------------------------------
    ThreadSafeProperty<TGameDBSrv*> pProvider{nullptr};
    ThreadSafeProperty<std::thread::id> DBThreadID;
    // The cheap checks of the server's port made while disconnected, counted
    // so an outage can be told to have lasted a number of them.
    std::atomic<unsigned> PortChecks{0};
    // Kept writes whose link broke at their end step (the commit's outcome
    // unknown), and those of them whose key showed they had landed.
    std::atomic<unsigned> KeptCommitsCut{0};
    std::atomic<unsigned> KeptCommitsFoundLanded{0};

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
        std::string Failure;            // why the worker's connection failed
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
    // The keep-alive worker's own state; DB thread only.
    struct WorkerState {
        explicit WorkerState(TGameDBSrv& p) : provider(p) {}
        TGameDBSrv& provider;
        uint64_t poolMarker = 0;        // UID of the task that ends the current pool; 0 no pool
        bool transactionClean = false;  // the open transaction holds no uncommitted work
        bool connected = true;
        unsigned reconnectPauseMs = kReconnectFirstPauseMs;
        std::chrono::steady_clock::time_point nextProbe;   // the next cheap check
        std::chrono::steady_clock::time_point nextAttach;  // no attach before, while the port answers
        bool portAnswered = false;                         // at the last check
        std::string lastFailure;                           // why the last try failed, as logged
        bool writeKeys = true;                             // false: the database has no APPLIED_WRITES
        uint64_t keptStatementsRefused = 0;                // kept writes whose statement the database refused
        // The attachment in use was made by a heal: what the schema was then
        // (SchemaMark), and whether it was the second one made with the
        // schema unchanged (a heal that does not help is then known).
        bool healedAttachment = false;
        std::string attachMark;
        bool confirmingAttachment = false;
        // A fault of the server's resources under way (a full disk, say):
        // logged when it begins and when the writes it kept have landed.
        struct Fault {
            std::string name;                              // "database disk full"
            std::chrono::steady_clock::time_point began;
            unsigned pauseMs = kReconnectFirstPauseMs;     // before the held write's next try
            uint64_t written = 0;                          // kept writes landed since it began
            uint64_t refused = 0;                          // ... refused by their data as the rest drained
            uint64_t droppedBefore = 0;                    // mKeptDroppedTotal when it began
            bool draining = false;                         // a held write landed: the rest follow
            uint64_t drainTo = 0;                          // ... up to the kept write of this number
        };
        std::optional<Fault> fault;
        // Background tasks of a key (ExecuteCoalesced) come again as they
        // are queued: while those of a key are given up after their
        // attempts (a lock held by another client), by key: since when,
        // how many, and the last count line.
        struct GivenUp {
            std::chrono::steady_clock::time_point began, reported;
            uint64_t total = 0, sinceReport = 0;
        };
        std::map<std::string, GivenUp> givenUp;
        // The link lost: since when, and when the next line of a long fault
        // (either kind) is due.
        std::chrono::steady_clock::time_point awaySince;
        uint64_t awayDroppedBefore = 0;  // mKeptDroppedTotal when it was lost
        std::chrono::steady_clock::time_point nextFaultReport;
    };
    // What the worker does with a stale statement.
    enum class Heal { Now, AfterPause, Refuse };
    // What the worker does after a failed attempt.
    enum class Next { Retry, RetryInNewTransaction, GiveUp, RolledBack, ConnectionLost, StaleAttachment, Hold };
    // What becomes of a task the worker has run.
    // Hold: it stays first among the kept writes, which wait (the other
    // tasks going ahead) until a pause has passed.
    enum class Then { Finish, KeepAtFront, Defer, Hold };
    // The value of a typed call, shared by the caller and its task. The
    // caller takes it once the task is committed; a caller that stopped
    // waiting closes it, and a late value is dropped.
    template <typename T>
    class ResultSlot {
    public:
        void Offer(T value) {
            std::lock_guard<std::mutex> lock(mMutex);
            if (!mClosed) mValue = std::move(value);
        }
        std::optional<T> Take() {
            std::lock_guard<std::mutex> lock(mMutex);
            mClosed = true;
            return std::move(mValue);
        }

    private:
        std::mutex mMutex;  // guards the two below
        std::optional<T> mValue;
        bool mClosed = false;
    };

    // The DB thread: connects, publishes, then runs the task loop.
    void DBWorkerThread(std::shared_ptr<WorkThreadData> data);
    // A new provider from the factory, connected; null when it did not
    // connect (why, when given, says why).
    static std::unique_ptr<TGameDBSrv> ConnectProvider(const ProviderFactory& factory, const std::string& address,
                                                       const std::string& name, const std::string& user,
                                                       const std::string& pass, std::string* why = nullptr);
    void RunTaskLoop(WorkThreadData& data, TGameDBSrv& provider);
    // How the worker's run of one task ended.
    struct TaskEnd {
        TaskOutcome outcome = TaskOutcome::Failed;
        Then then = Then::Finish;  // KeepAtFront: runs again first
        bool lost = false;         // the connection broke under it
        bool ended = false;        // its end step (the commit) was reached
        // The server's resources failed it (an attempt, the commit, a step
        // of the worker's own): what, and the server's text.
        std::optional<fb::Failure> fault;
        std::string faultText;
    };
    // What storing a kept write's key found.
    enum class Mark { Stored, Landed, Pending, NoKeys, Failed };
    // Stores the running kept write's key in the open transaction. Landed:
    // the key was committed before (the write is done); Pending: a cut run
    // holds it, still open on the server (its attachment, outliving a
    // half-open link, is then ended), or a sweep holds the row; Failed:
    // failure holds the error.
    Mark MarkKeptWrite(WorkerState& w, DBTransaction& task, std::exception_ptr& failure);
    // Has the server end the attachments of the task's cut runs other than
    // current; in tr.
    static void EndStaleAttachments(TGameDBSrv& provider, const fb::TransactionPtr& tr, DBTransaction& task,
                                    int64_t current);
    // Runs one task with its attempts, under the armed watch.
    TaskEnd RunTask(WorkThreadData& data, WorkerState& w, DBTransaction& task);
    // Logs a failed attempt and tells what comes next, by the failure's
    // class (fbclient/Failure.h). conflictLogged: the task's first conflict
    // was logged already (one line per task). Hold: the server's resources
    // failed it (fault tells which); its line is the fault's, not the task's.
    // keptRefused: a kept write's count of the statements refused so far
    // (null for another task); such a refusal gives the write up at once.
    static Next ClassifyFailure(std::exception_ptr failure, bool& conflictLogged, std::optional<fb::Failure>& fault,
                                uint64_t* keptRefused);
    // Whether a heal can help the running task's stale statement: the
    // attachment predates the schema as it is now, or is not known to be
    // newer; a heal-made attachment on an unchanged schema is tried once more
    // after a pause (an upgrade's commit may still be under way), and past
    // that the statement fails on a fresh attachment too.
    Heal DecideHeal(WorkerState& w);
    // What the schema is now, as the current attachment reads it: a mark
    // that any committed change of a routine, relation, column, domain or
    // trigger changes. Empty when it cannot be read.
    static std::string SchemaMark(TGameDBSrv& provider);
    // The running task met a statement the attachment's stale view of the
    // metadata built: logs why, drops the attachment (and its transaction)
    // and attaches again at once, events and the watch following. False when
    // the attach failed or the watch fired: the link counts as lost.
    // pauseMs: how long to wait (for Terminate) before attaching again.
    bool Reattach(WorkThreadData& data, WorkerState& w, DBTransaction& task, const std::string& why, unsigned pauseMs, bool confirming);
    // Ends the task's transaction as its flags and the pool say; Committed
    // when the task returned and its work is committed. A failed commit is
    // left in failure.
    static TaskOutcome EndTaskTransaction(WorkerState& w, const DBTransaction& task, bool returned, bool rolledBack,
                                          bool endsPool, std::exception_ptr& failure);
    // A task met a fault of the server's resources: one line when such a
    // fault begins (or becomes another), none while it goes on.
    void NoteFault(WorkerState& w, const fb::Failure& fault, const std::string& text);
    // A task was given up after its attempts, the last failing with cause.
    // One line, but for a background task whose key was given up before and
    // has not run since: counted, and said every KeptReportIntervalMs.
    void NoteGivenUp(WorkerState& w, const DBTransaction& task, const std::string& cause);
    // A background task of key ran: one line when its key had been given up.
    void NoteRanAgain(WorkerState& w, const std::string& key);
    // A kept write is done (landed, or refused): the fault under way, if
    // any, is over once every kept write queued when the first of them
    // landed again is done too (one line).
    void NoteKeptDone(WorkerState& w, bool landed);
    // Forgets the broken connection's transaction, drops the attachment and
    // starts reconnecting; logged unless the watchdog logged it already.
    void MarkDisconnected(WorkerState& w, const std::string& why, bool logged = false);
    // While disconnected: fails queued reads at once (kept writes stay),
    // checks the server's port every probe interval and attaches when it
    // answers. False once Terminate is set.
    bool WaitToReconnect(WorkThreadData& data, WorkerState& w);
    // Logs a failed try's reason when it differs from the last one logged.
    static void NoteFailure(WorkerState& w, const std::string& why);
    // Logs (once) how many kept writes the bound dropped since the last time.
    void ReportDroppedKept(const char* when);
    // While the link is away or a fault holds the kept writes: every
    // KeptReportIntervalMs since it began, one line of what is held and
    // dropped. DB thread.
    void ReportLongFault(WorkerState& w);

    // The watch over the running task (see the header's comment).
    void WatchdogThread();
    // Arms the watch for a task of that bound on db; DB thread.
    void WatchArm(unsigned limitMs, const fb::DatabasePtr& db);
    // Disarms it; true when the watchdog cancelled the call meanwhile.
    bool WatchDisarm();
    // True when the watchdog cancelled the running call; DB thread.
    bool WatchFired();
    void StartWatchdog();
    void StopWatchdog();
    void RunTaskPerThreadLoop(WorkThreadData& data);
    // A "DB task" thread of the one-thread-per-task mode.
    static void DBSingleTask(std::shared_ptr<SingleTaskData> task);
    // Waits for the next task (it stays queued); false once Terminate is set.
    // Kept writes whose pause is over go back to the queue's end first.
    // With poolMarker given, computes the pool the task begins, and clears a
    // pool whose last task was removed (poolLeftOpen: its transaction is open).
    bool TakeNextTask(WorkThreadData& data, DBTransactionPtr& task, uint64_t* poolMarker, bool* poolLeftOpen);
    void FinishTask(const DBTransactionPtr& task, TaskOutcome outcome);
    // The running kept write stays at the queue's front, or waits its pause
    // (Defer: out of the queue; Hold: the kept writes wait holdMs, in order).
    void KeepTask(const DBTransactionPtr& task, Then then, unsigned holdMs = 0);
    // Queues a task (a closed module ends it at once as NotRun).
    DBTransactionPtr Submit(WorkerFunc fn, bool bAllowTransactionPooling, bool bStartTransaction,
                            bool bWaitTransaction, TaskOptions options);
    // Takes a task out of the queue's counts; under mQueueMutex.
    void Uncount(const DBTransaction& task);
    // After newest was queued: takes out the kept writes it replaces, and the
    // oldest ones past the bound, into dropped. Under mQueueMutex.
    void DropKeptPastBound(const DBTransaction& newest, std::list<DBTransactionPtr>& dropped);
    // Waits for a task; on a time-out removes it when it has not been taken.
    WaitResult WaitFor(const DBTransactionPtr& task, unsigned timeoutMs);
    // ExecuteSync with the task's options; the typed forms share it.
    WaitResult RunSync(WorkerFunc fn, unsigned timeoutMs, bool bAllowTransactionPooling, bool bStartTransaction,
                       bool bWaitTransaction, TaskOptions options);
    template <DBProvider Provider, TaskResult T>
    T RunTyped(std::function<T(Provider*, fb::StatementPtr&, fb::TransactionPtr&)> fn, T onErrorValue,
               unsigned timeoutMs, bool bAllowTransactionPooling, bool bStartTransaction, bool bWaitTransaction,
               TaskOptions options);
    // The queued task with a task's number, waiting out a lock too; null when none.
    DBTransactionPtr FindQueued(uint64_t uid) const;
    // Runs fn inline on the DB thread, in the running task's transaction.
    void RunInline(const WorkerFunc& fn);
    // Drops every queued task unrun and refuses later waits; the number dropped.
    size_t DropQueuedTasks();
    std::string ParamText(const char* name, int readMask) const;

    // Loader and Close (main thread).
    std::shared_ptr<WorkThreadData> WorkerData;
    std::thread DBThread;
    ProviderFactory Constructor;
    std::function<void()> mCloseFlush;
    std::function<void()> mOnReconnected;  // set before Load; called on the DB thread
    std::string mLoadFailure;               // Load's thread only

    mutable std::mutex mQueueMutex;
    std::condition_variable mQueueCV;
    // --- guarded by mQueueMutex ---
    std::list<DBTransactionPtr> TransactionQueue;  // the running task stays at the front
    uint64_t LastTransactionUID = 0;
    uint64_t NewestTaskUID = 0;
    uint64_t mRunningUID = 0;  // taken by the worker: a timed-out waiter leaves it
    bool mClosed = false;      // closed or never connected: new tasks end at once
    bool mLoaded = false;      // Load connected
    bool mDisconnected = false;  // the worker lost its connection and has not got it back
    std::string mFaultUnderWay;  // the name of WorkerState::fault, for other threads
    // Kept writes waiting out a lock, with the time they go back to the queue.
    std::list<std::pair<std::chrono::steady_clock::time_point, DBTransactionPtr>> mDeferred;
    size_t mQueuedReads = 0;   // reads for the display in the queue
    size_t mKeptRows = 0;      // kept writes in the queue and deferred
    size_t mKeptBytes = 0;     // ... and what they hold
    uint64_t mKeptDropped = 0; // dropped by the bound, not yet reported
    bool mKeptDropSaid = false;  // the first of mKeptDropped was said as it went
    uint64_t mKeptDroppedTotal = 0;  // ... and all told
    // While a fault of the server's resources holds the kept writes: none
    // is taken before this (the other tasks are).
    std::chrono::steady_clock::time_point mKeptHeldUntil{};

    // The watch over the running task; the watchdog thread is started and
    // joined by the worker.
    std::thread mWatchdog;
    std::mutex mWatchMutex;
    std::condition_variable mWatchCV;
    // --- guarded by mWatchMutex ---
    bool mWatchArmed = false;
    uint64_t mWatchSeq = 0;  // one more for each arming
    std::chrono::steady_clock::time_point mWatchDeadline;
    unsigned mWatchLimitMs = 0;
    fb::DatabasePtr mWatchDb;  // the attachment the armed task uses
    bool mWatchFired = false;  // the armed task's call was cancelled
    bool mWatchNow = false;    // Close: cancel what runs at once
    bool mWatchQuit = false;

    std::atomic<bool> LastRequestOK{false};
    // This module's key among the writers of APPLIED_WRITES: new at each start.
    const std::string mWriterKey;
    // Task threads alive (one-thread-per-task mode); shared with them.
    std::shared_ptr<std::atomic<unsigned>> ActiveTasks = std::make_shared<std::atomic<unsigned>>(0);
};

template <DBProvider Provider, TaskResult T>
T TDBManager::ExecuteSync(std::function<T(Provider*, fb::StatementPtr&, fb::TransactionPtr&)> fn, T onErrorValue,
                          unsigned timeoutMs, bool bAllowTransactionPooling, bool bStartTransaction,
                          bool bWaitTransaction) {
    return RunTyped<Provider, T>(std::move(fn), std::move(onErrorValue), timeoutMs, bAllowTransactionPooling,
                                 bStartTransaction, bWaitTransaction, TaskOptions());
}

template <DBProvider Provider, TaskResult T>
T TDBManager::RunTyped(std::function<T(Provider*, fb::StatementPtr&, fb::TransactionPtr&)> fn, T onErrorValue,
                       unsigned timeoutMs, bool bAllowTransactionPooling, bool bStartTransaction,
                       bool bWaitTransaction, TaskOptions options) {
    auto slot = std::make_shared<ResultSlot<T>>();
    const WaitResult result = RunSync(
        [fn = std::move(fn), slot](TGameDBSrv* srv, fb::StatementPtr& st, fb::TransactionPtr& tr) {
            Provider* provider = dynamic_cast<Provider*>(srv);
            if (!provider) throw "Provider is not of this type!";
            slot->Offer(fn(provider, st, tr));
        },
        timeoutMs, bAllowTransactionPooling, bStartTransaction, bWaitTransaction, std::move(options));
    std::optional<T> value = slot->Take();
    if (result != WaitResult::Committed || !value) return onErrorValue;
    return std::move(*value);
}

template <DBProvider Provider, std::same_as<void> T>
bool TDBManager::ExecuteSync(std::function<void(Provider*, fb::StatementPtr&, fb::TransactionPtr&)> fn,
                             unsigned timeoutMs, bool bAllowTransactionPooling, bool bStartTransaction,
                             bool bWaitTransaction) {
    return ExecuteSync(
               [fn = std::move(fn)](TGameDBSrv* srv, fb::StatementPtr& st, fb::TransactionPtr& tr) {
                   Provider* provider = dynamic_cast<Provider*>(srv);
                   if (!provider) throw "Provider is not of this type!";
                   fn(provider, st, tr);
               },
               timeoutMs, bAllowTransactionPooling, bStartTransaction, bWaitTransaction) == WaitResult::Committed;
}
