#pragma once
// The application base of every program of the installation that keeps its
// state in the database: the database module "DBManager1", parameters read
// from and stored to the database, log rows, the registration as an
// installation instance with its power state, and the command queue.
//
// Abstract: the program supplies Init (which calls InitDB, then
// RegisterWithDB), RunOnce and DrawOnce.
//
// Threads:
//   - InitDB, RegisterWithDB, OnPowerUp, OnStoreValues, the log hook, the
//     event-trigger task and OnDBCommand run on the main thread; Destroy on
//     the thread that ends the application (the draw thread, or the main
//     thread without a GUI); the provider operations and the power-state
//     listener on whatever thread reads, stores or changes a parameter, the
//     DB thread included.
//   - A registration that did not land at the start is tried again on a
//     thread of its own ("registration"), which hands the record to the main
//     thread; the ending (Destroy, BeforeModulesClose) and StopDatabase end
//     it before the module goes, waiting at most kRegistrationWaitMs.
//   - No thread waits for the DB thread while it holds a parameter's lock:
//     the power-state listener (which runs inside the lock of the change)
//     queues its status update; the DB thread's store tasks take parameter
//     locks themselves. Updates queue in order on the one worker.
//   - Parameters handed to queued tasks stay valid: the parameter manager
//     frees no entry before it ends, and the module (with its worker) is
//     gone before that.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/TDBEventHandler.h"
#include "common/TDBManager.h"
#include "common/TGameDBSrv.h"
#include "velk-sdl2/TApplication.h"

class TDBApplication : public velk_sdl2::TApplication, public TDBEventHandler {
public:
    // Registers the once-only "PowerUP" listener and the endless
    // "Trigger DB events task" (idle until InitDB).
    TDBApplication();
    // Stops a database module that Destroy has not removed.
    ~TDBApplication() override;
    // Closes and removes the database module (its worker joined) unless
    // Destroy did already; the close lands the log lines and parameter
    // stores queued so far, within its bound. A class deriving from this one calls it first in
    // its own destructor, as it stops the draw thread: the worker logs
    // through this object, and must not do so while its parts go.
    void StopDatabase();

    // Creates "DBManager1" (priority 100) with providers of type T and
    // connects it. 0 connected, -1 not. Main thread.
    template <DBProvider T>
    int InitDB();
    // Registers this program as an instance of ClientType with features
    // ("A;B;"), takes its ID as the client ID, subscribes the command events
    // and ties the instance status to POWER_STATE. The first try waits no
    // longer than kRegistrationWaitMs. When it does not land (a full disk, a
    // lock held, the link cut or stalled) one line says why, and a thread of
    // its own tries again, with a pause growing from 1 s to
    // "REGISTRATION_RETRY_MAX_MS" (60 s), until it lands; the rest then
    // follows on the main thread (OnRegistered). Until then the client ID
    // stays empty and nothing is written under it: log rows wait in memory
    // and are written with the ID, commands wait in their queue, parameters
    // of no address are not stored. The registration result (negative on
    // failure). Main thread.
    int RegisterWithDB(const std::string& ClientType, const std::vector<std::string>& features);
    // True once a registration gave this program its instance ID.
    bool Registered() const { return !ClientID().empty(); }
    static constexpr unsigned kRegistrationWaitMs = 5000;

    TDBManager* DBManager() const { return pDBMngr; }
    const TGameDBSrv::Instance* RegisteredInstance() const { return &mRegisteredInstance; }
    // Takes instance's ID as the client ID (an empty ID is refused) and keeps
    // the record. Main thread, at start-up.
    void SetRegisteredInstance(const TGameDBSrv::Instance& instance);
    // The handler of "PowerUP": queues the first command fetch (not waited
    // for). Main thread.
    void OnPowerUp();

    // Queues POWER_STATE "APP_QUIT" when it is "POWER_ON" (the ending did
    // not already), then the framework's Destroy. After a crash only the
    // framework's (nothing waits for the database then).
    void Destroy() override;
    // At APP_RUNNING, reads DISABLE_FUNCTION_KEYS; the read is handed to the
    // main loop, as nothing may wait for the database under the status lock.
    void OnAppStateChanged(ApplicationState state) override;

    // ---- The parameter store ----
    // The stored value; TParamStoreUnavailable when the database cannot be asked.
    Parameter OnRequestValue(const std::string& address, const std::string& name) override;
    // Stores the row and writes the database's value, restrictions and limits
    // back into param. With SYNC the store is complete on return; on the DB
    // thread (a save inside a task) it is made in the task's transaction and
    // gives STORE_AT_COMMIT: the change counts as stored when that commits.
    // Otherwise it is queued, kept through an outage and tried again while a
    // lock holds the row. -1 when the database module is not
    // open, or a waited-for store found it disconnected or failed (param
    // keeps its change as unstored);
    // STORE_REFUSED when the row cannot be stored (too long, not UTF-8, or
    // refused by the database): logged, and param holds the stored value.
    int OnStoreValue(velk_sdl2::TAppParam* param, int saveMode) override;
    // Saves the list in one queued task, in order (kept through an outage).
    void OnStoreValues(const ParamListType& params) override;
    void OnDeleteValue(const velk_sdl2::TAppParam* param) override;

    // REFRESH_PARAMETER, NEW_PARAMETER, RESTART, SHUTDOWN,
    // START_TOUCHCALIBRATION (exact names). Main thread.
    bool OnDBCommand(const DBCommand& command, const std::string& callerID) override;

protected:
    // Main thread, when a registration tried again after the start lands:
    // the client ID is set, the commands followed and POWER_STATE tied to
    // the instance status already. The program goes on with what needed it.
    virtual void OnRegistered() {}
    // Detaches the log hook and forgets the database module before it is deleted.
    void OnModuleDestroyed(velk_sdl2::TAppModule* module) override;
    // The ending closes the database module next: POWER_STATE is queued now,
    // behind the writes kept so far, and lands within the close's bound.
    void BeforeModulesClose() override {
        StopRegistrationRetry();
        StoreQuitPowerState();
    }

private:
    // What a registration sends; read once, on the main thread.
    struct RegistrationRequest {
        std::string type, mac, address, features;
        int port = 0, sshPort = 0, forced = -1;
    };
    // What one try gave: the result, the record, and why it did not land.
    struct RegistrationTry {
        int result = -4;
        TGameDBSrv::Instance instance;
        std::string cause;
        bool Landed() const { return result >= 0 && !instance.ID.empty(); }
    };
    // One registration task, waited for at most timeoutMs (0: until done).
    static RegistrationTry TryRegistration(TDBManager& manager, const RegistrationRequest& request, unsigned timeoutMs);
    // The registration's own thread: tries again with a growing pause until
    // it lands or the database module stops, then hands the record to the
    // main thread.
    void RegistrationRetryThread(RegistrationRequest request, std::string cause);
    void StopRegistrationRetry();
    // Main thread: the client ID from instance, the command events (and,
    // late, the commands queued meanwhile), the power state, the log rows
    // kept for the ID.
    void AdoptRegistration(const TGameDBSrv::Instance& instance, int result, bool late);
    // Listens to the command events of the client ID, its group and
    // everybody (names listened to already stay as they are). DB thread.
    void SubscribeCommandEvents(TGameDBSrv* srv);
    // Connects the module made by InitDB and installs the log hook.
    int LoadDB(TDBManager* manager);
    // Takes id as the client ID unless it is empty; the settings read
    // before it (from the global rows only) are dropped from the cache with
    // the change, to be read again under it.
    void AdoptClientID(const std::string& id);
    // Queues a log row for entry unless its type's low byte is 0 or 8.
    void WriteLogRow(const velk_sdl2::TLogEntry& entry);
    // POWER_STATE "POWER_ON" becomes "APP_QUIT", queued as a kept write and
    // not waited for: the ending bounds the wait (the database module's
    // close), however many writes are kept ahead of it. Any other value is
    // left alone.
    void StoreQuitPowerState();
    // The instance status that follows POWER_STATE, queued on the worker.
    void QueueInstanceStatus(const std::string& powerState);
    void ReadFunctionKeySwitch();
    // Stores param's row and writes the result back, under param's lock.
    // False when the store refused the row: param then holds the row's value,
    // or storedValue when there is no row of its own, and the refusal is
    // logged. Conflicts and lost connections pass through as exceptions
    // (param unchanged). DB thread.
    static bool StoreParamRow(TGameDBSrv& srv, velk_sdl2::TAppParam& param, const std::string& changer, bool quiet,
                              int pendingChanges, const std::string& storedValue);

    // Set by InitDB (main thread), cleared by OnModuleDestroyed before the
    // module list deletes the module; read from any thread.
    std::atomic<TDBManager*> pDBMngr{nullptr};
    // Written on the main thread at registration; read-only afterwards.
    TGameDBSrv::Instance mRegisteredInstance;

    // The registration tried again: the thread (main thread starts and joins
    // it); mRegistrationMutex guards the quit flag.
    std::thread mRegistrationThread;
    std::mutex mRegistrationMutex;
    std::condition_variable mRegistrationWake;
    bool mRegistrationQuit = false;

    // Log rows written before the instance ID is known, written with it once
    // it is; bounded as the kept writes are (oldest dropped, counted).
    // Guarded by mRowsAwaitingIDMutex.
    struct RowAwaitingID {
        uint64_t gameId;
        velk_sdl2::TLogType type;
        std::string text;
        std::chrono::steady_clock::time_point said;  // its time in the row is this, not the write's
    };
    std::mutex mRowsAwaitingIDMutex;
    std::deque<RowAwaitingID> mRowsAwaitingID;
    uint64_t mRowsAwaitingIDDropped = 0;
};

template <DBProvider T>
int TDBApplication::InitDB() {
    auto* manager = new TDBManager();
    manager->SetProvider([this]() -> std::unique_ptr<TGameDBSrv> {
        auto provider = std::make_unique<T>();
        provider->HOOK_AppClientID = [this] { return ClientID(); };
        return provider;
    });
    return LoadDB(manager);
}
