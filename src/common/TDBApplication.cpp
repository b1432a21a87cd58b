#include "common/TDBApplication.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "common/MyUtilsFormat.h"
#include "fbclient/Exception.h"
#include "fbclient/Failure.h"
#include "velk-sdl2/TahMember.h"
#include "velk-sdl2/TtthLambda.h"
#include "velk-sdl2/logman.h"

using velk_sdl2::TAppParam;

namespace {

const std::string kDBModuleName = "DBManager1";
constexpr int kDBModulePriority = 100;
constexpr Uint32 kEventTriggerPeriodMs = 1000;
const std::string kEventTaskKey = "trigger events";

const std::string kPowerState = "POWER_STATE";
const std::string kPowerOn = "POWER_ON";
const std::string kAppQuit = "APP_QUIT";
constexpr int kPowerStateReadMask = 9;  // the cache, then the own row

// The time and the two characters after it that begin every log line.
constexpr std::size_t kLogLinePrefix = 26;

constexpr int kReadAll = velk_sdl2::PARAM_MASK_ALL;
constexpr int kReadCacheOnly = PARAM_CACHE;
constexpr int kReadMine = PARAM_MINE;

// The registration tried again: the first pause, and the bound it grows to
// ("REGISTRATION_RETRY_MAX_MS").
constexpr unsigned kRegistrationFirstPauseMs = 1000;
constexpr unsigned kRegistrationMaxPauseMs = 60000;

std::string JoinFeatures(const std::vector<std::string>& features) {
    std::string joined;
    for (const std::string& feature : features) joined += feature + ";";
    return joined;
}

}  // namespace

TDBApplication::TDBApplication() {
    AddActionListener("PowerUP",
                      new velk_sdl2::TahMember<TDBApplication, void>(this, &TDBApplication::OnPowerUp,
                                                                       velk_sdl2::TActionHandler::ahtExecuteOnce),
                      velk_sdl2::ACTION_NORMAL);
    // Every second the worker delivers the events that fired since the last
    // time; a command event lands in OnDBEvent there. A fetch that failed is
    // made again here, not left until the next command event. One waiting is
    // enough: on a slow link the seconds do not pile up tasks.
    AddTimedTask(new velk_sdl2::TtthLambda(
                     [this] {
                         if (TDBManager* manager = pDBMngr)
                             manager->ExecuteCoalesced(
                                 kEventTaskKey,
                                 [this](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                                     srv->TriggerEvents();
                                     if (CommandFetchPending() && Registered())
                                         ProcessCommands(srv, ClientID(), bPrintCommands);
                                 },
                                 false);
                     },
                     kEventTriggerPeriodMs, velk_sdl2::TTimedTaskHandler::ENDLESS, "Trigger DB events task"),
                 velk_sdl2::TASK_NORMAL);
}

TDBApplication::~TDBApplication() { StopDatabase(); }

void TDBApplication::StopDatabase() {
    StopRegistrationRetry();
    // Destroy did not run: the worker and its provider refer to this object.
    if (TDBManager* manager = pDBMngr.load()) {
        // Closed while still this object's, so that its close hands it the
        // lines and stores queued so far (a start that ended on its own).
        manager->Close();
        pDBMngr = nullptr;
        DetachDatabaseHook();
        manager->Destroy();
    }
}

// ---- start-up -------------------------------------------------------------------

int TDBApplication::LoadDB(TDBManager* manager) {
    if (manager->Init(this, kDBModuleName, nullptr, kDBModulePriority) != 0 ||
        GetModuleByName(kDBModuleName) != manager) {
        // Not listed (refused, or a module of that name exists): ours to free.
        delete manager;
        return -1;
    }
    pDBMngr = manager;
    SetDatabaseHook([this](const velk_sdl2::TLogEntry& entry, int) { WriteLogRow(entry); });
    // At shutdown the main loop no longer polls: the log rows and parameter
    // stores queued since its last pass are handed to the worker before it closes.
    manager->SetCloseFlush([this] {
        TParamMan::Poll();
        TLogManager::Poll();
    });
    // Commands posted while the database was away are fetched at once, not
    // at the next command event (DB thread; queues and returns).
    manager->SetOnReconnected([this, manager] {
        if (!Registered()) return;  // fetched when the registration lands
        manager->ExecuteAsync(
            [this](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                // A subscription the loss cut short is made now (names made
                // before are kept).
                SubscribeCommandEvents(srv);
                ProcessCommands(srv, ClientID(), bPrintCommands);
            },
            false);
    });
    const int result = manager->Load(nullptr);
    TLogManager::Poll();
    return result;
}

void TDBApplication::AdoptClientID(const std::string& id) {
    if (id.empty()) {
        // Events and parameters of an empty address would reach nobody.
        WriteLog(velk_sdl2::LT_ERROR, 0, "Registration gave no instance ID; the client ID stays \"%s\"", ClientID().c_str());
        return;
    }
    // Nothing read before the ID stands after it: a setting read meanwhile
    // was the global row's only, and is read again for the instance. One
    // step with the ID's change for the other threads' reads.
    ParamListLock lock(*this);
    DropReadsWithoutClientID();
    SetClientID(id);
}

void TDBApplication::SetRegisteredInstance(const TGameDBSrv::Instance& instance) {
    AdoptClientID(instance.ID);
    mRegisteredInstance = instance;
}

TDBApplication::RegistrationTry TDBApplication::TryRegistration(TDBManager& manager,
                                                                const RegistrationRequest& request,
                                                                unsigned timeoutMs) {
    // Shared with the task: with a time limit it may finish after this returns.
    struct Shared {
        std::mutex mutex;
        RegistrationTry found;  // what the task found, once it ran
        bool ran = false;
    };
    auto shared = std::make_shared<Shared>();
    const auto began = std::chrono::steady_clock::now();
    const auto keep = [shared](const RegistrationTry& found) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->found = found;
        shared->ran = true;
    };
    const int result = manager.ExecuteSync<int>(
        [request, keep](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            RegistrationTry attempt;
            std::string description;
            try {
                attempt.result = srv->RegisterInstance(request.type, request.mac, request.address, request.port,
                                                       request.sshPort, "", "", "", request.features, request.forced,
                                                       attempt.instance, description);
            } catch (const fb::SQLException& e) {
                const fb::Failure failure = fb::Classify(e);
                attempt.cause = failure.kind == fb::FailureClass::Link
                                    ? std::string("database connection lost: ") + failure.name
                                    : failure.name;
                keep(attempt);
                throw;
            }
            if (attempt.result < 0) attempt.cause = "refused by the database: " + description;
            keep(attempt);
            return attempt.result;
        },
        -4, timeoutMs);
    RegistrationTry answer;
    bool ran;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        answer = shared->found;
        ran = shared->ran;
    }
    answer.result = result;
    // Only a committed registration gives its record.
    if (result >= 0) {
        if (answer.instance.ID.empty()) answer.cause = "the database gave no instance ID";
        return answer;
    }
    answer.instance = TGameDBSrv::Instance();
    if (!answer.cause.empty()) return answer;
    // Not run, or not committed, before the bound: the link failed at one of
    // the worker's own steps (the worker may not have said so yet), or the
    // server's resources failed its commit (a full disk), which the worker
    // has named by then.
    const bool timedOut = timeoutMs > 0 && std::chrono::steady_clock::now() - began >=
                                               std::chrono::milliseconds(timeoutMs);
    const std::string fault = ran ? manager.FaultUnderWay() : std::string();
    answer.cause = timedOut         ? "the database did not answer in time"
                   : !fault.empty() ? fault
                   : ran            ? "the database could not commit it"
                                    : "database connection lost";
    return answer;
}

void TDBApplication::SubscribeCommandEvents(TGameDBSrv* srv) {
    const std::string client = ClientID();
    for (const std::string& domain : {client, GetGroupDomain(client), GetGlobalDomain()})
        srv->RegisterEvent(std::string(TGameDBSrv::DBEvent_NewCmd) + "_" + domain);
    srv->SetEventListener([this, srv](const std::string& name, int fired) { OnDBEvent(srv, name, fired); });
}

int TDBApplication::RegisterWithDB(const std::string& ClientType, const std::vector<std::string>& features) {
    TDBManager* manager = pDBMngr;
    if (!manager) return -1;
    RegistrationRequest request;
    request.type = ClientType;
    request.mac = GetParam("MACAddress", kReadAll)->AsString();
    request.address = GetParam("realClientIP", kReadAll)->AsString();
    request.port = static_cast<int>(GetParam("ClientPort", kReadAll)->AsInteger(0));
    request.sshPort = static_cast<int>(GetParam("ClientSSHPort", kReadAll)->AsInteger(0));
    request.forced = static_cast<int>(GetParam("ForceID", kReadCacheOnly)->AsInteger(-1));
    request.features = JoinFeatures(features);

    // Bounded: the display comes up while a registration waits on the database.
    const RegistrationTry first = TryRegistration(*manager, request, kRegistrationWaitMs);
    if (first.Landed()) {
        AdoptRegistration(first.instance, first.result, false);
        return first.result;
    }
    mRegisteredInstance = first.instance;
    // Never an empty ID: no events of an empty address, no power state, log
    // rows kept until it is known.
    WriteLog(velk_sdl2::LT_ERROR, 0,
             "Registration as %s did not land (%s): no instance ID yet, tried again until it lands",
             ClientType.c_str(), first.cause.c_str());
    StopRegistrationRetry();
    {
        std::lock_guard<std::mutex> lock(mRegistrationMutex);
        mRegistrationQuit = false;
    }
    mRegistrationThread = std::thread(&TDBApplication::RegistrationRetryThread, this, request, first.cause);
    return first.result < 0 ? first.result : -4;
}

void TDBApplication::RegistrationRetryThread(RegistrationRequest request, std::string cause) {
    pthread_setname_np(pthread_self(), "registration");
    const auto started = std::chrono::steady_clock::now();
    const long long bound = GetParam("REGISTRATION_RETRY_MAX_MS", kReadCacheOnly)->AsInteger(kRegistrationMaxPauseMs);
    const unsigned maxPauseMs =
        static_cast<unsigned>(std::clamp<long long>(bound, kRegistrationFirstPauseMs, kRegistrationMaxPauseMs));
    unsigned pauseMs = kRegistrationFirstPauseMs;
    unsigned tries = 1;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mRegistrationMutex);
            if (mRegistrationWake.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return mRegistrationQuit; }))
                return;
        }
        pauseMs = std::min(pauseMs * 2, maxPauseMs);
        TDBManager* manager = pDBMngr;
        if (!manager) return;
        // Bounded, so the ending never waits long for this thread; a try
        // that lands after its bound is found again by the next one.
        const RegistrationTry attempt = TryRegistration(*manager, request, kRegistrationWaitMs);
        ++tries;
        if (attempt.Landed()) {
            const long long seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
            WriteLog(velk_sdl2::LT_INFO, 0, "Registered as %s after %u tries in %lld s", attempt.instance.ID.c_str(),
                     tries, seconds);
            Defer([this, attempt] {
                AdoptRegistration(attempt.instance, attempt.result, true);
                OnRegistered();
            },
                  true, false);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mRegistrationMutex);
            if (mRegistrationQuit) return;
        }
        if (attempt.cause != cause) {
            cause = attempt.cause;
            WriteLog(velk_sdl2::LT_ERROR, 0, "Registration as %s still does not land (%s), tried again",
                     request.type.c_str(), cause.c_str());
        }
    }
}

void TDBApplication::StopRegistrationRetry() {
    {
        std::lock_guard<std::mutex> lock(mRegistrationMutex);
        mRegistrationQuit = true;
    }
    mRegistrationWake.notify_all();
    if (mRegistrationThread.joinable()) mRegistrationThread.join();
}

void TDBApplication::AdoptRegistration(const TGameDBSrv::Instance& instance, int result, bool late) {
    TDBManager* manager = pDBMngr;
    if (!manager) return;
    mRegisteredInstance = instance;
    // The rows logged before the ID was known, under it now; taken with the
    // ID's change so that no row falls between the two.
    std::deque<RowAwaitingID> rows;
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mRowsAwaitingIDMutex);
        AdoptClientID(instance.ID);
        rows.swap(mRowsAwaitingID);
        std::swap(dropped, mRowsAwaitingIDDropped);
    }
    manager->UpdateConnectionChanges();

    const std::string client = ClientID();
    // Queued, not waited for. Registered late, the commands queued for it
    // meanwhile are fetched now ("PowerUP" found no ID).
    manager->ExecuteAsync(
        [this, fetch = late](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            SubscribeCommandEvents(srv);
            if (fetch) ProcessCommands(srv, ClientID(), bPrintCommands);
        },
        false, late, false);

    for (RowAwaitingID& row : rows) {
        const size_t bytes = row.text.size();
        manager->ExecuteKept([client, row = std::move(row)](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            const auto held = std::chrono::steady_clock::now() - row.said;
            srv->WriteLog(client, row.gameId, row.type, row.text,
                          std::chrono::duration_cast<std::chrono::milliseconds>(held).count());
        },
                             bytes);
    }
    if (dropped)
        WriteLog(velk_sdl2::LT_WARN, 0, "%llu log rows of the time before the registration were dropped (too many kept)",
                 static_cast<unsigned long long>(dropped));

    if (result >= 0) {
        TAppParam* power = GetOrSetParam(kPowerState, kPowerOn, "Power State", "Current power state of the machine",
                                         velk_sdl2::PARAM_READ_MINE_WRITE_MINE, false);
        if (power && power != velk_sdl2::pVoidParam) {
            power->AddListener(
                [this](TAppParam* param, int changes) {
                    if (changes & ParamChangeListener::VALUE) QueueInstanceStatus(param->AsString());
                },
                0);
            // The status starts from the value as it is: a first run declares
            // "POWER_ON", and setting it again changes nothing.
            QueueInstanceStatus(power->AsString());
        }
    }
}

void TDBApplication::QueueInstanceStatus(const std::string& powerState) {
    TDBManager* manager = pDBMngr;
    if (!manager) return;
    // Queued, never waited for: this runs inside the parameter's lock, and
    // the worker's stores take parameter locks. Kept through an outage; a
    // newer status replaces one that waits out a lock.
    manager->ExecuteKept(
        [id = ClientID(), type = mRegisteredInstance.Type, number = MyUtils::itos(mRegisteredInstance.Number),
         status = std::string(powerState == kPowerOn ? "ONLINE" : "OFFLINE")](TGameDBSrv* srv, fb::StatementPtr&,
                                                                                fb::TransactionPtr&) {
            std::string description;
            srv->UpdateInstanceStatus(id, type, number, status, description);
        },
        powerState.size(), "instance status");
}

void TDBApplication::OnAppStateChanged(ApplicationState state) {
    TApplication::OnAppStateChanged(state);
    if (state == APP_RUNNING) Defer([this] { ReadFunctionKeySwitch(); }, true, false);
}

void TDBApplication::ReadFunctionKeySwitch() {
    TAppParam* keys = GetOrSetParam("DISABLE_FUNCTION_KEYS", "0", "Disable Funct Keys", "If 1 => disable F1-F12 keys",
                                    velk_sdl2::PARAM_READ_GLOBAL_WRITE_GLOBAL, false);
    mDisableFunctionKeys = keys && keys->AsInteger(0) != 0;
}

void TDBApplication::OnPowerUp() {
    TDBManager* manager = pDBMngr;
    // Without an ID the commands wait: the registration fetches them.
    if (!manager || !Registered()) return;
    // Queued, not waited for: behind a backlog of kept writes the wait held
    // the main loop (and a stop signal with it) for as long as they took.
    manager->ExecuteAsync(
        [this, client = ClientID()](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            ProcessCommands(srv, client, true);
        },
        false);
}

// ---- log rows ---------------------------------------------------------------------

void TDBApplication::WriteLogRow(const velk_sdl2::TLogEntry& entry) {
    TDBManager* manager = pDBMngr;
    const velk_sdl2::TLogType level = entry.LogType & 0xFF;
    if (!manager || level == 0 || level == 8) return;
    std::string text = entry.Message.size() > kLogLinePrefix ? entry.Message.substr(kLogLinePrefix) : std::string();
    {
        // No row under an empty ID: kept until the registration lands.
        std::lock_guard<std::mutex> lock(mRowsAwaitingIDMutex);
        if (!Registered()) {
            mRowsAwaitingID.push_back({entry.GameId, entry.LogType, std::move(text), std::chrono::steady_clock::now()});
            if (mRowsAwaitingID.size() > manager->KeptQueueRows) {
                mRowsAwaitingID.pop_front();
                ++mRowsAwaitingIDDropped;
            }
            return;
        }
    }
    const size_t bytes = text.size();
    // Kept through an outage: written in order once the database is back.
    manager->ExecuteKept([client = ClientID(), gameId = entry.GameId, type = entry.LogType, text = std::move(text)](
                             TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
        srv->WriteLog(client, gameId, type, text);
    },
                         bytes);
}

// ---- ending -------------------------------------------------------------------------

void TDBApplication::StoreQuitPowerState() {
    TAppParam* power = GetParam(kPowerState, kPowerStateReadMask);
    if (!power || power->IsNull() || power->AsString() != kPowerOn) return;
    power->SetValue(kAppQuit);
    try {
        // Not waited for here: behind a backlog of kept writes the wait had
        // no bound; the module's close gives it and them theirs.
        power->Save(TAppParam::FOLLOW_QUIETSAVE_RULE);
    } catch (const char* text) {
        WriteLog(velk_sdl2::LT_WARN, 0, "Could not save parameter %s: %s", kPowerState.c_str(), text);
    }
}

void TDBApplication::Destroy() {
    if (mDestroyed) return;
    if (Crashing()) {
        TApplication::Destroy();
        return;
    }
    StopRegistrationRetry();
    StoreQuitPowerState();
    UnregisterAllActionHandlersByRelatedObject(this, true);
    TApplication::Destroy();
}

void TDBApplication::OnModuleDestroyed(velk_sdl2::TAppModule* module) {
    if (module && module == pDBMngr.load()) {
        DetachDatabaseHook();
        pDBMngr = nullptr;
    }
    TApplication::OnModuleDestroyed(module);
}

// ---- commands ---------------------------------------------------------------------

bool TDBApplication::OnDBCommand(const DBCommand& command, const std::string&) {
    const std::string& name = command.Command;
    if (name == "REFRESH_PARAMETER") {
        TAppParam* cached = GetExactParamFromCache(command.To, command.GetString1Param(), kReadMine, false);
        if (cached && cached != velk_sdl2::pVoidParam && !cached->IsNull()) cached->Update();
        return true;
    }
    if (name == "NEW_PARAMETER") {
        GetExactParam(command.To, command.GetString1Param(), kReadAll);
        return false;
    }
    if (name == "RESTART" || name == "SHUTDOWN") {
        StoreQuitPowerState();
        terminate(name == "RESTART" ? velk_sdl2::RESTART : velk_sdl2::SHUTDOWN, false);
        return true;
    }
    if (name == "START_TOUCHCALIBRATION") {
        GenerateAction("StartTouchCalibration", nullptr, velk_sdl2::ACTION_ANY);
        return true;
    }
    return false;
}
