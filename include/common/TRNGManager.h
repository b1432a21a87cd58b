#pragma once
// The wheel manager, module "RNGManager1": the installation's wheels as
// registered in the database (feature "RNG"), one controller connection per
// online wheel, and the followed wheel whose results the display shows. The
// list is read again every 60 s, and every 3 s while no usable wheel is
// followed. A second list holds the remote-control instances, and one
// command-only connection goes to the installation's fixed system endpoint.
//
// Threads: Load, Poll, the merges and Unload run on the main thread (a
// refresh's rows come from the database thread). GetCurrent may be called
// from any thread; an entry it returns stays valid until the calling thread
// returns to its loop (merges run only between draw passes).

#include <SDL_mutex.h>
#include <SDL_stdinc.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/TGameDBSrv.h"
#include "dvclient/dvclient_drv.h"
#include "velk-sdl2/TAppModule.h"

class TDBManager;
namespace velk_sdl2 {
class TTimedTaskHandler;
}

// One wheel (or remote-control instance) of the lists.
struct RNGData {
    RNGData() = default;
    // Closes the connection, unless it is the system connection.
    ~RNGData();
    RNGData(const RNGData&) = delete;
    RNGData& operator=(const RNGData&) = delete;

    TGameDBSrv::Instance Instance;
    dvclientdrv::ThInst pRPC = nullptr;  // owned; null for the placeholder and remote-control entries
    int RNG_PercentDone = 0;
    int RNG_Phase = 0;
    std::vector<int> WinNumbers;  // stays empty
};

class TRNGManager : public velk_sdl2::TAppModule {
public:
    using TInstances = std::vector<TGameDBSrv::Instance>;

    TRNGManager() = default;
    ~TRNGManager() override;

    // 0, or -1 without the module "DBManager1" (the system connection is
    // opened all the same).
    int Load(void* pInitData) override;
    // Closes every wheel and the system connection; 0.
    int Unload() override;
    // Every 1000 ms on the main thread; 0.
    int Poll() override;

    // Starts a database refresh of the wheel list (nothing while one is under
    // way) or of the remote-control list; sync waits for it and its merge.
    void RefreshRNGs(bool sync);
    void RefreshInstances(bool sync);
    // Merge the rows of a refresh (count < 0: the read failed).
    void OnRngUpdateData(int count, const TInstances& rows);
    void OnInstancesUpdateData(int count, const TInstances& rows);
    // Chooses the followed wheel; empty: by RNG_SERVER, then its prefix up
    // to "_", then the first wheel.
    void SetCurrent(const std::string& rng_id);

    // The followed wheel: the placeholder (Type "VOID", no connection), an
    // entry, or null.
    static RNGData* GetCurrent();
    int GetNumRNGs();
    std::vector<RNGData*> GetAllRNGs();
    std::vector<RNGData*> GetAllInstances();
    static dvclientdrv::ThInst GetSystemRPC();

    // ---- test hooks ----
    // How connections are opened and closed (dvclientdrv::Init/Destroy by
    // default; empty functions restore those).
    struct TConnector {
        std::function<dvclientdrv::ThInst(const char*, int, bool)> Init;
        std::function<void(dvclientdrv::ThInst)> Destroy;
    };
    static void TEST_SetConnector(TConnector connector);
    // Rows for refreshes instead of the database (wheel list when rngList);
    // it may throw. Jobs then run at once on the calling thread.
    using TRowSource = std::function<int(bool rngList, TInstances& rows)>;
    void TEST_SetRowSource(TRowSource source) { mRowSource = std::move(source); }
    void TEST_SetDefaultRNG(const std::string& id) { mDefaultRNG = id; }
    // A refresh flag raised at that tick, as by a job that never came back.
    void TEST_SetUpdating(Uint64 since) {
        mIsUpdating = true;
        mUpdatingSince = since;
    }
    bool TEST_IsUpdating() const { return mIsUpdating; }
    // Unloads and forgets every class-wide value (placeholder, names, lists).
    static void TEST_Reset();

private:
    struct TRows {
        int Count = -4;
        TInstances Rows;
    };
    static constexpr Uint32 kRefreshMs = 60000;
    static constexpr Uint32 kRechooseMs = 3000;
    static constexpr Uint32 kStaleRefreshMs = 60000;  // a refresh flag older than this is a lost job
    static constexpr int kSystemPort = 6600;

    static int QueryRows(TGameDBSrv* srv, bool rngList, const TRowSource& source, TInstances& rows);
    // Runs a refresh job: inline, synchronously on the database thread, or
    // queued there with its merge deferred to the main thread.
    void StartRefresh(bool rngList, bool sync);
    void Merge(bool rngList, const TRows& rows);
    static dvclientdrv::ThInst Connect(const TGameDBSrv::Instance& instance);
    static void Disconnect(dvclientdrv::ThInst handle);
    // Removes entry it of list (closing its connection); the followed wheel
    // is cleared first when it is that entry. Under mpSyncMutex.
    static void RemoveEntry(std::vector<std::unique_ptr<RNGData>>& list, std::size_t index);
    static SDL_mutex* SyncMutex();
    friend struct RNGData;

    // ---- class-wide; lists, pCurrentRNG and the copied values under
    // mpSyncMutex; changed on the main thread only ----
    static dvclientdrv::ThInst pSystemRPC;
    static std::unique_ptr<RNGData> pRNGVoid;
    static RNGData* pCurrentRNG;
    static std::string mCurrentRNG;
    static std::vector<std::unique_ptr<RNGData>> mRPCClients;
    static std::vector<std::unique_ptr<RNGData>> mInstances;
    static TConnector sConnector;

    // ---- main thread ----
    TDBManager* pDBMngr = nullptr;
    std::string mDefaultRNG;
    Uint64 mUpdateTime = 0;
    bool mIsUpdating = false;
    Uint64 mUpdatingSince = 0;
    velk_sdl2::TTimedTaskHandler* pPollTask = nullptr;  // owned by the application's task list
    TRowSource mRowSource;
    // Deferred merges and jobs hold a weak reference: after Unload they do nothing.
    std::shared_ptr<int> mAlive = std::make_shared<int>(0);
};
