// The wheel list, its connections and the followed wheel.

#include "common/TRNGManager.h"

#include <cstdlib>

#include "common/TDBManager.h"
#include "dvclient/dvclient_cmd.h"
#include "velk-sdl2/MyUtilsNetwork.h"
#include "velk-sdl2/MyUtilsTime.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/TtthMember.h"
#include "velk-sdl2/logman.h"

using velk_sdl2::TMutexLock;

// Defined first: the lists' entries use it while they are destroyed at exit.
TRNGManager::TConnector TRNGManager::sConnector;
// The system endpoint's handle. ~RNGData compares against it, so an entry that shares this handle
// leaves it open.
dvclientdrv::ThInst TRNGManager::pSystemRPC = nullptr;
std::unique_ptr<RNGData> TRNGManager::pRNGVoid;
// Points at the void entry or into mRPCClients and owns nothing. RemoveEntry nulls it before the
// entry it points at is destroyed.
RNGData* TRNGManager::pCurrentRNG = nullptr;
std::string TRNGManager::mCurrentRNG;
// Entries are held by unique_ptr so that their addresses survive growth of the vector; pCurrentRNG
// and the pointers handed out by GetAllRNGs rely on that.
std::vector<std::unique_ptr<RNGData>> TRNGManager::mRPCClients;
std::vector<std::unique_ptr<RNGData>> TRNGManager::mInstances;

namespace {

Uint64 Now() { return velk_sdl2::GetClock().GetTicks(); }

// MAC and port identify a wheel. The IP and the ID may change between two reads without the wheel
// counting as a new one.
bool SameWheel(const TGameDBSrv::Instance& a, const TGameDBSrv::Instance& b) {
    return a.MAC == b.MAC && a.Port == b.Port;
}

bool IsOnline(const TGameDBSrv::Instance& instance) { return instance.Status == "ONLINE"; }

}  // namespace

RNGData::~RNGData() {
    if (pRPC && pRPC != TRNGManager::pSystemRPC) TRNGManager::Disconnect(pRPC);
}

TRNGManager::~TRNGManager() = default;

// Created on first use, which the language makes thread-safe for a local static, and never
// destroyed, so it still works while other statics go at exit.
SDL_mutex* TRNGManager::SyncMutex() {
    static SDL_mutex* const mpSyncMutex = SDL_CreateMutex();
    return mpSyncMutex;
}

// An installed hook replaces the driver call. Connect and Disconnect each test their own hook, so
// both must be set for a handle to be opened and closed by the same side.
dvclientdrv::ThInst TRNGManager::Connect(const TGameDBSrv::Instance& instance) {
    const char* host = instance.PhysicalIP.c_str();
    return sConnector.Init ? sConnector.Init(host, instance.Port, false)
                           : dvclientdrv::Init(host, instance.Port, false);
}

void TRNGManager::Disconnect(dvclientdrv::ThInst handle) {
    if (sConnector.Destroy) sConnector.Destroy(handle);
    else dvclientdrv::Destroy(handle);
}

// Opens the system handle, resets the state, reads the wheels synchronously, picks one and then
// starts the poll task. Returns -1 without an application or a DBManager1 of the right type, with
// the system handle already set up by then.
int TRNGManager::Load(void*) {
    // Port 6600 of the installation's own controller endpoint: commands only,
    // so it never polls and is never declared down.
    const std::string systemHost = MyUtils::FixedSystemAddress().empty() ? "127.0.0.1" : MyUtils::FixedSystemAddress();
    if (pSystemRPC) dvclientdrv::Destroy(pSystemRPC);
    pSystemRPC = dvclientdrv::Init(systemHost.c_str(), kSystemPort, false);
    dvclientdrv::SetGamePollTime(pSystemRPC, 0);
    dvclientdrv::SetCylinderPollTime(pSystemRPC, 0);
    if (const char* code = std::getenv("RNG_ACCESS_CODE"); code && *code) dvclientdrv::SetAccessCode(code);

    if (!pApplication) return -1;
    pDBMngr = dynamic_cast<TDBManager*>(pApplication->GetModuleByName("DBManager1"));
    if (!pDBMngr) return -1;

    {
        TMutexLock lock(SyncMutex());
        mCurrentRNG.clear();
        mUpdateTime = 0;
        mIsUpdating = false;
        if (!pRNGVoid) pRNGVoid = std::make_unique<RNGData>();
        pCurrentRNG = pRNGVoid.get();
    }
    velk_sdl2::TAppParam* server =
        pApplication->GetOrSetParam("RNG_SERVER", "WHEEL_1", "RNG server",
                                    "Default RNG server to which the client connects at the start.",
                                    velk_sdl2::PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_GROUP, false);
    mDefaultRNG = server ? server->AsString() : "WHEEL_1";

    // Synchronous because SetCurrent chooses from the list this fills; an empty list would leave
    // nothing to follow.
    RefreshRNGs(true);
    SetCurrent("");
    RefreshInstances(true);

    pPollTask = pApplication->AddTimedTask(
        new velk_sdl2::TtthMember<TRNGManager, int>(this, &TRNGManager::Poll, 1000, velk_sdl2::TTimedTaskHandler::ENDLESS,
                                               "TRNGManager::Poll, 1000"),
        velk_sdl2::TASK_NORMAL);
    return 0;
}

int TRNGManager::Unload() {
    // The task goes first so that no new Poll is started on entries being torn down.
    if (pApplication && pPollTask) pApplication->RemoveTimedTask(pPollTask, true);
    pPollTask = nullptr;
    mAlive.reset();  // refreshes still under way merge nothing
    TMutexLock lock(SyncMutex());
    // The entries must go before pSystemRPC is nulled: an entry sharing that handle would no
    // longer recognise it and would close it as well.
    mRPCClients.clear();
    if (pSystemRPC) dvclientdrv::Destroy(pSystemRPC);
    pSystemRPC = nullptr;
    pCurrentRNG = nullptr;
    return 0;
}

void TRNGManager::TEST_SetConnector(TConnector connector) { sConnector = std::move(connector); }

void TRNGManager::TEST_Reset() {
    TMutexLock lock(SyncMutex());
    mRPCClients.clear();
    mInstances.clear();
    if (pSystemRPC) dvclientdrv::Destroy(pSystemRPC);
    pSystemRPC = nullptr;
    pCurrentRNG = nullptr;
    pRNGVoid.reset();
    mCurrentRNG.clear();
}

// ---- refreshing ----
int TRNGManager::QueryRows(TGameDBSrv* srv, bool rngList, const TRowSource& source, TInstances& rows) {
    // A row source wins over the database. With neither, -4 is returned, and the merge treats a
    // negative count as a failed read.
    if (source) return source(rngList, rows);
    if (!srv) return -4;
    return rngList ? srv->GetRegisteredInstances(rows, {"RNG"}, {})
                   : srv->GetRegisteredInstances(rows, {"REMOTE_CONTROL"}, {"RNG", "PLUGIN"});
}

void TRNGManager::RefreshRNGs(bool sync) {
    // A flag this old belongs to a job that was dropped unrun.
    if (mIsUpdating && Now() - mUpdatingSince <= kStaleRefreshMs) return;
    // Raised before StartRefresh, since a synchronous refresh merges, and so lowers the flag,
    // before it returns.
    mIsUpdating = true;
    mUpdatingSince = Now();
    StartRefresh(true, sync);
}

void TRNGManager::RefreshInstances(bool sync) { StartRefresh(false, sync); }

// Reads and merges on the calling thread with a row source or no database manager, waits for the
// database when sync is set, and otherwise queues a job whose result is merged later through
// Defer.
void TRNGManager::StartRefresh(bool rngList, bool sync) {
    if (mRowSource || !pDBMngr) {
        TRows rows;
        try {
            rows.Count = QueryRows(nullptr, rngList, mRowSource, rows.Rows);
        } catch (...) {
            // An exception counts as a failed read, so the merge still runs and lowers the refresh
            // flag.
            rows.Count = -4;
        }
        Merge(rngList, rows);
        return;
    }
    if (sync) {
        const TRows rows = pDBMngr->ExecuteSync<TRows>(
            [rngList](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                TRows out;
                out.Count = QueryRows(srv, rngList, {}, out.Rows);
                return out;
            },
            TRows{});
        Merge(rngList, rows);
        return;
    }
    velk_sdl2::TApplication* app = pApplication;
    // Held weakly: the deferred merge runs only while mAlive exists, and Unload drops it.
    std::weak_ptr<int> alive = mAlive;
    pDBMngr->ExecuteAsync(
        [this, app, alive, rngList](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            // However the job ends, its merge is handed over (with -4 unless
            // the rows were read), so the refresh flag always comes down.
            auto rows = std::make_shared<TRows>();
            struct TDeferMerge {
                std::function<void()> Hand;
                ~TDeferMerge() {
                    try {
                        Hand();
                    } catch (...) {
                        // No memory to defer with: the stale-flag test lifts the flag.
                    }
                }
            } guard{[this, app, alive, rows, rngList] {
                if (!app) return;
                app->Defer(
                    [this, alive, rows, rngList] {
                        if (alive.lock()) Merge(rngList, *rows);
                    },
                    false, false);
            }};
            // Read into a local and moved over at the end, so an exception leaves rows at its
            // initial count. The guard was declared earlier and is destroyed after these lines, so
            // it hands over whatever they stored.
            TInstances read;
            const int count = QueryRows(srv, rngList, {}, read);
            rows->Rows = std::move(read);
            rows->Count = count;
        },
        true, true, false);
}

void TRNGManager::Merge(bool rngList, const TRows& rows) {
    if (rngList) OnRngUpdateData(rows.Count, rows.Rows);
    else OnInstancesUpdateData(rows.Count, rows.Rows);
}

// The caller holds SyncMutex. Clearing the followed wheel makes Poll choose again, and the erase
// closes the connection through ~RNGData.
void TRNGManager::RemoveEntry(std::vector<std::unique_ptr<RNGData>>& list, std::size_t index) {
    if (list[index].get() == pCurrentRNG) {
        pCurrentRNG = nullptr;
        mCurrentRNG.clear();
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

// Brings mRPCClients in line with the rows: unknown online wheels are connected, known ones
// updated, and offline or unlisted ones removed.
void TRNGManager::OnRngUpdateData(int count, const TInstances& rows) {
    // Stamped on a failed read too, so the next try waits its full interval.
    mUpdateTime = Now();
    mIsUpdating = false;
    if (count < 0) {
        // A failed read is not an empty installation: keep what runs.
        velk_sdl2::logman::WriteLog(0, "RNGManager: the wheel list could not be read; the wheels stay as they are.");
        return;
    }
    // The smaller of the two guards against a count that disagrees with the rows: count 5 with 3
    // rows takes 3. A count of 0 takes none, and the loop at the end then removes every wheel.
    const std::size_t taken = std::min(static_cast<std::size_t>(count), rows.size());
    TMutexLock lock(SyncMutex());
    for (std::size_t i = 0; i < taken; ++i) {
        const TGameDBSrv::Instance& row = rows[i];
        std::size_t at = 0;
        while (at < mRPCClients.size() && !SameWheel(mRPCClients[at]->Instance, row)) ++at;
        if (at == mRPCClients.size()) {
            if (!IsOnline(row)) continue;
            auto entry = std::make_unique<RNGData>();
            entry->Instance = row;
            entry->pRPC = Connect(row);
            mRPCClients.push_back(std::move(entry));
            continue;
        }
        RNGData& entry = *mRPCClients[at];
        const bool moved = entry.Instance.PhysicalIP != row.PhysicalIP;
        entry.Instance = row;
        if (!IsOnline(row)) {
            // The reference named entry dangles after this call, so nothing in this branch may use
            // it afterwards.
            RemoveEntry(mRPCClients, at);
        } else if (moved) {
            // Same wheel at a new address: the entry (and the following) stays.
            if (entry.pRPC) Disconnect(entry.pRPC);
            entry.pRPC = Connect(row);
        }
    }
    // Every entry without a row goes, whatever the counts.
    for (std::size_t at = mRPCClients.size(); at-- > 0;) {
        // The walk runs from the end, so an erase shifts only entries already checked.
        bool listed = false;
        for (std::size_t i = 0; i < taken && !listed; ++i) listed = SameWheel(mRPCClients[at]->Instance, rows[i]);
        if (!listed) RemoveEntry(mRPCClients, at);
    }
}

// The same merge for the second list, without connections. Entries are erased directly because
// this code never points pCurrentRNG into mInstances. A failed read changes nothing.
void TRNGManager::OnInstancesUpdateData(int count, const TInstances& rows) {
    if (count < 0) return;
    const std::size_t taken = std::min(static_cast<std::size_t>(count), rows.size());
    TMutexLock lock(SyncMutex());
    for (std::size_t i = 0; i < taken; ++i) {
        const TGameDBSrv::Instance& row = rows[i];
        std::size_t at = 0;
        while (at < mInstances.size() && !SameWheel(mInstances[at]->Instance, row)) ++at;
        if (at == mInstances.size()) {
            if (!IsOnline(row)) continue;
            mInstances.push_back(std::make_unique<RNGData>());
            mInstances.back()->Instance = row;
        } else if (!IsOnline(row)) {
            mInstances.erase(mInstances.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            mInstances[at]->Instance = row;
        }
    }
    for (std::size_t at = mInstances.size(); at-- > 0;) {
        bool listed = false;
        for (std::size_t i = 0; i < taken && !listed; ++i) listed = SameWheel(mInstances[at]->Instance, rows[i]);
        if (!listed) mInstances.erase(mInstances.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

// ---- the followed wheel ----
void TRNGManager::SetCurrent(const std::string& rng_id) {
    if (!mCurrentRNG.empty() && mCurrentRNG == rng_id) return;
    TMutexLock lock(SyncMutex());
    auto follow = [](RNGData* entry) {
        pCurrentRNG = entry;
        mCurrentRNG = entry->Instance.ID;
    };
    // An empty ID means choose: the default wheel, then one sharing its name prefix, then the
    // first in the list, the later steps running only while mCurrentRNG is empty.
    if (rng_id.empty()) {
        for (const auto& entry : mRPCClients)
            if (entry->Instance.ID == mDefaultRNG) {
                follow(entry.get());
                break;
            }
    } else {
        mCurrentRNG = rng_id;
        for (const auto& entry : mRPCClients)
            if (entry->Instance.ID == rng_id) {
                pCurrentRNG = entry.get();
                break;
            }
    }
    if (mCurrentRNG.empty()) {
        const std::size_t underscore = mDefaultRNG.find('_');
        // WHEEL_1 gives the prefix WHEEL_, which may be found anywhere in an ID. Without an
        // underscore the prefix is empty, which matches the first entry.
        const std::string prefix = underscore == std::string::npos ? "" : mDefaultRNG.substr(0, underscore + 1);
        for (const auto& entry : mRPCClients)
            if (entry->Instance.ID.find(prefix) != std::string::npos) {
                follow(entry.get());
                break;
            }
    }
    if (mCurrentRNG.empty() && !mRPCClients.empty()) follow(mRPCClients.front().get());
}

// The lock covers the read alone. The manager keeps the entry, a later merge may destroy it, and
// the result is null after Unload or after the followed wheel was removed.
RNGData* TRNGManager::GetCurrent() {
    TMutexLock lock(SyncMutex());
    return pCurrentRNG;
}

int TRNGManager::GetNumRNGs() {
    TMutexLock lock(SyncMutex());
    return static_cast<int>(mRPCClients.size());
}

// A snapshot of borrowed pointers; each is good only until a merge removes its entry.
std::vector<RNGData*> TRNGManager::GetAllRNGs() {
    TMutexLock lock(SyncMutex());
    std::vector<RNGData*> out;
    for (const auto& entry : mRPCClients) out.push_back(entry.get());
    return out;
}

std::vector<RNGData*> TRNGManager::GetAllInstances() {
    TMutexLock lock(SyncMutex());
    std::vector<RNGData*> out;
    for (const auto& entry : mInstances) out.push_back(entry.get());
    return out;
}

dvclientdrv::ThInst TRNGManager::GetSystemRPC() { return pSystemRPC; }

// ---- every second ----
int TRNGManager::Poll() {
    if (MyUtils::IsTime(mUpdateTime, kRefreshMs)) {
        RefreshRNGs(false);
        RefreshInstances(false);
    }
    bool noWheel;
    {
        TMutexLock lock(SyncMutex());
        noWheel = mRPCClients.empty() || !pCurrentRNG || pCurrentRNG->Instance.Type == "VOID";
    }
    if (noWheel && MyUtils::IsTime(mUpdateTime, kRechooseMs)) {
        RefreshRNGs(false);
        RefreshInstances(false);
        SetCurrent("");
    }
    TMutexLock lock(SyncMutex());
    for (const auto& entry : mRPCClients) {
        entry->RNG_PercentDone = dvclientdrv::TimeLeftPercent(entry->pRPC);
        entry->RNG_Phase = dvclientdrv::GamePhase(entry->pRPC);
    }
    return 0;
}
