#include "common/TDBApplication.h"

#include "common/MyUtilsFormat.h"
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
                                     if (CommandFetchPending()) ProcessCommands(srv, ClientID(), bPrintCommands);
                                 },
                                 false);
                     },
                     kEventTriggerPeriodMs, velk_sdl2::TTimedTaskHandler::ENDLESS, "Trigger DB events task"),
                 velk_sdl2::TASK_NORMAL);
}

TDBApplication::~TDBApplication() { StopDatabase(); }

void TDBApplication::StopDatabase() {
    // Destroy did not run: the worker and its provider refer to this object.
    if (TDBManager* manager = pDBMngr.exchange(nullptr)) {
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
        manager->ExecuteAsync(
            [this](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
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
    SetClientID(id);
}

void TDBApplication::SetRegisteredInstance(const TGameDBSrv::Instance& instance) {
    AdoptClientID(instance.ID);
    mRegisteredInstance = instance;
}

int TDBApplication::RegisterWithDB(const std::string& ClientType, const std::vector<std::string>& features) {
    TDBManager* manager = pDBMngr;
    if (!manager) return -1;
    const std::string mac = GetParam("MACAddress", kReadAll)->AsString();
    const std::string address = GetParam("realClientIP", kReadAll)->AsString();
    const int port = static_cast<int>(GetParam("ClientPort", kReadAll)->AsInteger(0));
    const int sshPort = static_cast<int>(GetParam("ClientSSHPort", kReadAll)->AsInteger(0));
    const int forced = static_cast<int>(GetParam("ForceID", kReadCacheOnly)->AsInteger(-1));
    const std::string joined = JoinFeatures(features);

    // A task that did not run is a failed registration, not a success.
    using Registration = std::pair<int, TGameDBSrv::Instance>;
    const Registration registration = manager->ExecuteSync<Registration>(
        [&](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            Registration out{-4, TGameDBSrv::Instance()};
            std::string description;
            out.first = srv->RegisterInstance(ClientType, mac, address, port, sshPort, "", "", "", joined, forced,
                                              out.second, description);
            return out;
        },
        Registration{-4, TGameDBSrv::Instance()});
    const int result = registration.first;
    mRegisteredInstance = registration.second;
    AdoptClientID(mRegisteredInstance.ID);
    manager->UpdateConnectionChanges();

    const std::string client = ClientID();
    const std::vector<std::string> events{std::string(TGameDBSrv::DBEvent_NewCmd) + "_" + client,
                                          std::string(TGameDBSrv::DBEvent_NewCmd) + "_" + GetGroupDomain(client),
                                          std::string(TGameDBSrv::DBEvent_NewCmd) + "_" + GetGlobalDomain()};
    manager->ExecuteSync(
        [this, events](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            for (const std::string& name : events) srv->RegisterEvent(name);
            srv->SetEventListener([this, srv](const std::string& name, int fired) { OnDBEvent(srv, name, fired); });
        },
        0, false, false, false);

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
    return result;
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
    if (!manager) return;
    manager->ExecuteSync<uint64_t>(
        [this, client = ClientID()](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            return ProcessCommands(srv, client, true);
        },
        0);
}

// ---- log rows ---------------------------------------------------------------------

void TDBApplication::WriteLogRow(const velk_sdl2::TLogEntry& entry) {
    TDBManager* manager = pDBMngr;
    const velk_sdl2::TLogType level = entry.LogType & 0xFF;
    if (!manager || level == 0 || level == 8) return;
    std::string text = entry.Message.size() > kLogLinePrefix ? entry.Message.substr(kLogLinePrefix) : std::string();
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
        power->Save(TAppParam::SYNC);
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
