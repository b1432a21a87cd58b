#pragma once
// The parameter manager: the cache of every named parameter of the process,
// read resolution over the client's own, its group's and the global domain,
// defaults written where nothing exists, the queue of values to store, and
// the provider interface through which the store is reached.
//
// A base of the application object; it works on its own as well (tests
// derive a fake provider from it). The provider operations are virtual; the
// default bodies only print.
//
// Lock order, wherever more than one is taken: the cache lock
// (pParamListMutex), then a parameter's own lock, then the store-queue lock
// (pStoreListMutex). No manager lock is held while the provider is asked for
// a value (OnRequestValue) or handed the queue (OnStoreValues), and no
// listener runs under the cache lock: batches opened under it are closed
// after it is released.
//
// Entries leave the cache (drop, delete, client ID change) into a retire
// list and are freed only when the manager ends, so TAppParam* handed out,
// bindings and queue copies held by the store never dangle.
//
// The values of "DBUser" and "DBPass" (scrambled credentials) are masked in
// every print of this manager.

#include <SDL_mutex.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <locale>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/ThreadSafeProperty.h"
#include "velk-sdl2/Parameters.h"
#include "velk-sdl2/TAppParam.h"

namespace velk_sdl2 {

// Bits 0..3: the readable domains (CACHE 1, GLOBAL 2, GROUP 4, MINE 8);
// bits 4..7: the one write domain shifted left by 4.
enum ParameterReadWriteMode {
    PARAM_READ_CACHE_WRITE_CACHE = 17,
    PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_CACHE = 31,
    PARAM_READ_NOCACHE_GLOBAL_WRITE_GLOBAL = 34,
    PARAM_READ_GLOBAL_WRITE_GLOBAL = 35,
    PARAM_READ_NOCACHE_GROUP_OR_GLOBAL_WRITE_GLOBAL = 38,
    PARAM_READ_GROUP_OR_GLOBAL_WRITE_GLOBAL = 39,
    PARAM_READ_NOCACHE_MINE_OR_GROUP_OR_GLOBAL_WRITE_GLOBAL = 46,
    PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_GLOBAL = 47,
    PARAM_READ_NOCACHE_GROUP_WRITE_GROUP = 68,
    PARAM_READ_GROUP_WRITE_GROUP = 69,
    PARAM_READ_NOCACHE_GROUP_OR_GLOBAL_WRITE_GROUP = 70,
    PARAM_READ_GROUP_OR_GLOBAL_WRITE_GROUP = 71,
    PARAM_READ_NOCACHE_MINE_OR_GROUP_WRITE_GROUP = 76,
    PARAM_READ_MINE_OR_GROUP_WRITE_GROUP = 77,
    PARAM_READ_NOCACHE_MINE_OR_GROUP_OR_GLOBAL_WRITE_GROUP = 78,
    PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_GROUP = 79,
    PARAM_READ_NOCACHE_MINE_WRITE_MINE = 136,
    PARAM_READ_MINE_WRITE_MINE = 137,
    PARAM_READ_NOCACHE_MINE_OR_GROUP_WRITE_MINE = 140,
    PARAM_READ_MINE_OR_GROUP_WRITE_MINE = 141,
    PARAM_READ_NOCACHE_MINE_OR_GROUP_OR_GLOBAL_WRITE_MINE = 142,
    PARAM_READ_MINE_OR_GROUP_OR_GLOBAL_WRITE_MINE = 143,
};

constexpr int PARAM_MASK_ALL = 15;
constexpr int PARAM_MASK_NO_CACHE = 14;

// The highest / lowest set bit of mask as a value; 0 for 0.
int highestOrderBit(int mask);
int lowestOrderBit(int mask);

// The sentinel "NULL": what every lookup returns when it finds nothing. Its
// IsNull() is always true and nothing can give it a value.
extern TAppParam* const pVoidParam;

// Thrown by a provider's OnRequestValue (or OnStoreValue) when the store
// cannot be asked (not connected, the request failed). Returning a null
// Parameter means "asked, and nothing is stored" instead. The manager treats
// any exception from the provider like this one: cached values stay as they are.
class TParamStoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TParamMan {
public:
    using ParamListType = std::list<TAppParam*>;
    using RestrictionListener = std::function<void(int64_t)>;

    TParamMan();
    virtual ~TParamMan();
    // Owns mutexes and every cached parameter.
    TParamMan(const TParamMan&) = delete;
    TParamMan& operator=(const TParamMan&) = delete;

    // The manager that named parameters use for their store, client ID and
    // actions: the most recently constructed live one (the application).
    static TParamMan* Current();

    // ---- Provider interface (the store implements these) ----
    // The value stored for name as seen from address, with its raw domain set
    // to the address where it was found; a null Parameter when nothing is
    // stored. Throws TParamStoreUnavailable when the store cannot be asked.
    // Called on the reading thread, without any manager lock.
    virtual Parameter OnRequestValue(const std::string& address, const std::string& name);
    // Stores param (value at GetAddressOf(preferred save location, raw
    // domain); caption/description when Changes() says so); may write the
    // stored value, restrictions and limits back. With the SYNC bit the store
    // is complete on return. 0 when stored or handed over; negative when the
    // store failed (the parameter then keeps its change as unstored), or
    // STORE_REFUSED when the store will never take this value (the provider
    // has logged why and put the parameter back to what the store holds);
    // STORE_AT_COMMIT when it is stored in a transaction still open (a save
    // inside a store's own task): the provider counts the change as stored
    // when that transaction commits, and never when it does not.
    virtual int OnStoreValue(TAppParam* param, int saveMode);
    static constexpr int STORE_REFUSED = -2;
    static constexpr int STORE_AT_COMMIT = 1;
    virtual void OnDeleteValue(const TAppParam* param);
    // Stores every parameter of params in order (FOLLOW_QUIETSAVE_RULE); may
    // return before they are stored. Called by Poll on the main thread. The
    // pointers stay valid until the manager ends (dropped entries are only
    // retired). A save that fails there is logged; TAppParam::Save then
    // returns the negative code and leaves the change unstored, and a store
    // that fails after Save returned calls MarkNotStored.
    virtual void OnStoreValues(const ParamListType& params);
    virtual void OnRebootRequired();

    // ---- Reading ----
    TAppParam* GetParam(const std::string& name, int readMode);
    // Never null: the entry, or pVoidParam.
    TAppParam* GetExactParam(const std::string& clientID, const std::string& name, int readMode);
    TAppParam* GetParamFromCache(const std::string& name, int readMode, bool createBoundParam);
    TAppParam* GetExactParamFromCache(const std::string& clientID, const std::string& name, int readMode,
                                      bool createBoundParam);
    // The caller holds the cache lock (LockParamList) while it uses the
    // result; an entry bound here announces its binding before the function
    // returns, so those listeners run under the caller's lock.
    ParamListType::iterator GetParamIteratorFromCache(const std::string& name, int readMode, bool createBoundParam);
    ParamListType::iterator GetExactParamIteratorFromCache(const std::string& clientID, const std::string& name,
                                                           int readMode, bool createBoundParam);
    void LockParamList() const { SDL_LockMutex(pParamListMutex); }
    void UnlockParamList() const { SDL_UnlockMutex(pParamListMutex); }
    // The cache lock for a scope: what is done under it, other readers see
    // as one step.
    class ParamListLock {
    public:
        explicit ParamListLock(const TParamMan& manager) : mManager(manager) { mManager.LockParamList(); }
        ~ParamListLock() { mManager.UnlockParamList(); }
        ParamListLock(const ParamListLock&) = delete;
        ParamListLock& operator=(const ParamListLock&) = delete;

    private:
        const TParamMan& mManager;
    };
    ParamListType::iterator ParamListEnd() { return ParamList.end(); }

    // ---- Writing ----
    // storeMode PARAM_CACHE keeps the value in memory at the own address.
    TAppParam* SetParam(const std::string& name, const std::string& value, ParameterDomain storeMode,
                        const std::string& caption = "", const std::string& description = "", bool quiet = false);
    TAppParam* SetExactParam(const std::string& address, const std::string& name, const std::string& value,
                             bool cacheOnly, const std::string& caption = "", const std::string& description = "",
                             bool quiet = false);
    TAppParam* GetOrSetParam(const std::string& name, const std::string& defaultValue, const std::string& caption,
                             const std::string& description, ParameterReadWriteMode mode, bool quiet = false);
    TAppParam* GetOrSetExactParam(const std::string& clientID, const std::string& name,
                                  const std::string& defaultValue, const std::string& caption,
                                  const std::string& description, int mode, bool quiet = false);
    // The value written in the "C" locale; null only when that fails (a null text).
    template <typename T>
    TAppParam* SetParam(const std::string& name, T value, ParameterDomain storeMode, const std::string& caption = "",
                        const std::string& description = "", bool quiet = false);
    template <typename T>
    TAppParam* GetOrSetParam(const std::string& name, T defaultValue, const std::string& caption,
                             const std::string& description, ParameterReadWriteMode mode, bool quiet = false);

    // Writes value in the classic "C" locale; false for a null text or when
    // the stream fails.
    template <typename T>
    static bool ClassicText(T value, std::string& text);

    // 0 when the variable is set (blank text is logged and kept empty); the
    // value then holds for the run (TAppParam::HoldFromEnvironment);
    // -1 when a required variable is missing.
    int LoadParamFromEnvironment(const std::string& variable, const std::string& name, bool optional);

    // ---- Store queue ----
    void AddToStoreQueue(TAppParam* param);
    // Hands the queued parameters to OnStoreValues once, in queue order. 0.
    int Poll();

    // ---- Cache maintenance ----
    // The new entry's position, or the end when refused (the caller keeps p then).
    ParamListType::iterator AddParamToCache(TAppParam* param);
    // Moves every entry of oldID to newID (same payload and listeners) and
    // makes newID the client ID; the old entries are retired and read as null.
    void UpdateClientID(const std::string& newID, const std::string& oldID);
    // Drops every entry of each name read from the store while the client ID
    // was empty (the read then asked the global row only), but the ones held
    // from the environment: read again, they are resolved for the ID. Called
    // as the client ID is first set, under the cache lock with it. The number
    // of entries dropped.
    int DropReadsWithoutClientID();
    // 0 dropped (retired); -1 null or the sentinel; -2 not cached.
    int DropParamFromCache(TAppParam* param);
    int DropParamFromCache(const std::string& name, int filter);
    // Deletes the stored value, then drops the entry; the drop's result.
    int DeleteParam(TAppParam* param);
    int DeleteParam(const std::string& name, int readMode);

    // ---- Addresses ----
    static std::string GetGlobalDomain() { return Parameter::GlobalParameterDomain; }
    // The text before the first '_' of clientID; without '_', the same rule on
    // the own client ID, whose whole text is the group when it has none either.
    std::string GetGroupDomain(const std::string& clientID) const;
    static std::string GroupDomainOf(const std::string& clientID, const std::string& ownClientID);
    // The client ID the manager was last told by UpdateClientID ("" at start).
    std::string ParamClientID() const { return mClientID.getCopy(); }

    // ---- Restrictions and reboot parameters ----
    int64_t GetRestrictionState() const { return mRestrictions; }
    void SetRestriction(ParameterRestrictions bits, bool state);
    void AddRestrictionListener(RestrictionListener listener, bool triggerImmediately);
    void RebootOnParam(const std::string& name);
    bool IsRebootParam(const std::string& name) const;

    // ---- Diagnostics ----
    void PrintParamList();
    // "DBUser" and "DBPass": their values never appear in prints or logs.
    static bool IsSecretParam(const std::string& name);
    // value, or a mask for a secret parameter.
    static std::string PrintableValue(const std::string& name, const std::string& value);

    // ---- Test hooks ----
    std::size_t TEST_CacheSize() const;
    std::size_t TEST_RetiredCount() const;
    std::size_t TEST_StoreQueueSize() const;
    // (name, raw domain) of every cached entry, in cache order.
    std::vector<std::pair<std::string, std::string>> TEST_CacheKeys() const;

private:
    friend class TAppParam;
    // Entries whose batch is closed once the cache lock is released.
    using PendingBatches = std::vector<TAppParam*>;

    // Generates a named action with data for every handler kind, when this
    // manager is also an action manager (the application).
    void GenerateParamAction(const char* name, void* data);

    // ---- Cache lock held by the caller ----
    ParamListType::iterator FindExact(const std::string& name, const std::string& address);
    ParamListType::iterator SearchCache(const std::string& clientID, const std::string& name, int readMode,
                                        bool createBoundParam, PendingBatches& pending);
    // Prints and refuses an address of the CACHE domain for the own client ID.
    bool RefusedAsCacheDomain(const std::string& name, const std::string& address) const;
    // A new entry, filled by fill inside an edit batch (closed through
    // pending) before it is inserted; null when refused.
    TAppParam* InsertNew(const std::string& name, const std::string& address, bool quiet, PendingBatches& pending,
                         const std::function<void(TAppParam*)>& fill);

    // Replaces every queued occurrence of param (removes them for null).
    void ReplaceInStoreQueue(TAppParam* param, TAppParam* replacement);

    // Silences the not-found message while this thread runs a get-or-set read.
    static thread_local bool isInGetOrSet;
    // Set by a read whose store could not be asked (GetOrSet then stores nothing).
    static thread_local bool sStoreUnanswered;

    // ---- Guarded by mRestrictionLock ----
    mutable std::mutex mRestrictionLock;
    std::vector<RestrictionListener> mRestrictionListeners;
    std::atomic<int64_t> mRestrictions{RESTRICTION_UNEDITABLE | RESTRICTION_HIDDEN};

    // ---- Guarded by pParamListMutex (the cache lock, recursive) ----
    SDL_mutex* pParamListMutex;
    ParamListType ParamList;       // sorted by name, then raw domain; owned
    std::vector<TAppParam*> mRetired;  // left the cache; owned, freed at the end
    std::set<std::string> mReadWithoutClientID;  // names the store was asked for without a client ID

    // ---- Guarded by pStoreListMutex (the store-queue lock) ----
    SDL_mutex* pStoreListMutex;
    ParamListType ToStore;

    // ---- Guarded by mRebootLock ----
    mutable std::mutex mRebootLock;
    std::set<std::string> RebootParams;

    ThreadSafeProperty<std::string> mClientID;
};

template <typename T>
bool TParamMan::ClassicText(T value, std::string& text) {
    if constexpr (std::is_pointer_v<T>) {
        if (!value) return false;
    }
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    if (!(stream << value)) return false;
    text = stream.str();
    return true;
}

template <typename T>
TAppParam* TParamMan::SetParam(const std::string& name, T value, ParameterDomain storeMode, const std::string& caption,
                               const std::string& description, bool quiet) {
    std::string text;
    return ClassicText(value, text) ? SetParam(name, text, storeMode, caption, description, quiet) : nullptr;
}

template <typename T>
TAppParam* TParamMan::GetOrSetParam(const std::string& name, T defaultValue, const std::string& caption,
                                    const std::string& description, ParameterReadWriteMode mode, bool quiet) {
    std::string text;
    return ClassicText(defaultValue, text) ? GetOrSetParam(name, text, caption, description, mode, quiet) : nullptr;
}

}  // namespace velk_sdl2
