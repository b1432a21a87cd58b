#pragma once
// A named parameter: a Parameter with a name, prioritised listeners, an
// optional binding to another named parameter, and the operations that move
// its value to and from the store through the parameter manager's provider.
//
// The manager creates, caches and owns every TAppParam and frees none before
// it ends (dropped or replaced entries are retired, and read as null), so a
// TAppParam* stays valid for the manager's lifetime.
//
// Locks:
//  - the own recursive lock (ILockable): held by callers around longer
//    sequences (read the changes, store, write back); SetValue, Load and Bind
//    take it for the change itself, but listeners run after it is released,
//    unless the caller holds it;
//  - mListenerLock: the listener list and the ID counter; never held while a
//    listener runs;
//  - the payload's value lock (Parameters.h) for every value read and write.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "common/ThreadSafeProperty.h"
#include "velk-sdl2/Parameters.h"

namespace velk_sdl2 {

class TParamMan;

class TAppParam : public Parameter, public ILockable {
public:
    // Returns true to consume the notification (later listeners are skipped).
    using ParamChangeConsumer = std::function<bool(TAppParam*, int)>;
    using ParamChangeFunction = std::function<void(TAppParam*, int)>;

    // How the store logs a change; SYNC is a bit added to any of the others.
    enum ParamSaveMode { FOLLOW_QUIETSAVE_RULE = 0, LOG_CHANGE = 1, DONT_LOG_CHANGE = 2, SYNC = 4 };

    struct ListenerStruct {
        ParamChangeConsumer Listener;
        unsigned int ID = 0;
        int Priority = 0;
    };

    // Shares parameter's payload and takes its raw domain.
    TAppParam(const std::string& name, const Parameter& parameter);
    // A null parameter at address.
    TAppParam(const std::string& name, const std::string& address);
    // A null parameter at the address of domain for the manager's client ID.
    TAppParam(const std::string& name, ParameterDomain domain);
    ~TAppParam() override;
    // Identity matters (holders keep pointers; it owns a lock).
    TAppParam(const TAppParam&) = delete;
    TAppParam& operator=(const TAppParam&) = delete;

    // The sentinel that lookups return when they find nothing: never valued,
    // never bound, never stored. Made once, by the manager's module.
    static TAppParam* CreateSentinel();

    const std::string& Name() const { return mName; }
    bool ReadOnly() const { return bReadOnly; }
    void SetReadOnly(bool readOnly) { bReadOnly = readOnly; }
    ParameterDomain GetPreferedSaveLocation() const { return mPreferedSaveLocation; }
    void SetPreferedSaveLocation(ParameterDomain domain) { mPreferedSaveLocation = domain; }
    ParameterDomain GetSaveForAllLocation() const { return mSaveForAllLocation; }
    void SetSaveForAllLocation(ParameterDomain domain) { mSaveForAllLocation = domain; }
    // When set, every value change generates the action "DBParameterChanged".
    void SetParamChangedAction(bool enabled) { bParamChangedAction = enabled; }
    // Set from the environment: the value holds for the whole run. What the
    // store says later (Load of its answer, Update, a binding to a stored
    // entry) leaves it as it is; the program's own SetValue still changes it.
    void HoldFromEnvironment() { bFromEnvironment = true; }
    bool FromEnvironment() const { return bFromEnvironment; }

    // MINE, CACHE, OTHER: clientID; GLOBAL: "GLOBAL"; GROUP: its group; else "".
    static std::string GetAddressOf(ParameterDomain domain, const std::string& clientID);

    bool IsNull() const override;

    // Shares other's payload (ignored for a null other, itself or a cycle).
    void Bind(TAppParam* other);
    bool IsBound() const { return pBoundTo.load() != nullptr; }
    // Drops the payload and the binding.
    void Unbind();
    const TAppParam* BoundTo() const { return pBoundTo; }
    // The raw domain at the root of the binding chain.
    std::string GetSourceRawDomain() const;
    ParameterDomain GetSourceDomain(const std::string& clientID) const;

    // Listeners run from the highest priority down, equal priorities in the
    // order added; IDs count from 1. A listener removed while another thread
    // is notifying may still be running there when RemoveListener returns.
    unsigned int AddConsumingListener(ParamChangeConsumer listener, int priority);
    unsigned int AddListener(ParamChangeFunction listener, int priority);
    void RemoveListener(unsigned int id);
    // ID 0: every listener until one consumes; another ID: that listener only.
    void TriggerListener(unsigned int id, int changes);
    // Copies other's listeners as non-consuming ones with new IDs.
    void AddListenersOf(const TAppParam& other);
    std::size_t ListenerCount() const;

    void SetValue(const std::string& text) override;
    void SetValue(int64_t value);
    void SetValue(int value) { SetValue(static_cast<int64_t>(value)); }
    // Six significant digits, "C" locale: 1234567.0 is written 1.23457e+06.
    void SetValue(double value);

    // Takes a store answer: copied in when it lives at the source raw domain,
    // else its payload is taken over. The change mask (0 inside an outer batch;
    // NONE for a value held from the environment, which stays).
    int Load(const Parameter& stored);
    // Re-reads the value from the store. A store that cannot be asked leaves
    // the value as it is; listeners hear mask 0 when nothing changed.
    void Update();
    // Stores the value. Throws "Parameter is read only!" or "Cannot save null
    // parameter!" as const char*. Returns 0 when stored (or handed over, in
    // the queued modes) and the value counts as stored (inside a store's own
    // transaction: once that commits); the provider's
    // negative code when the store failed, leaving the value unstored;
    // TParamMan::STORE_REFUSED when the store refused the value for good and
    // the parameter holds the stored value again.
    int Save(int mode);
    // Asks the store to delete the value, then drops the payload.
    void Delete();
    // For a queued store that failed afterwards: the changes count as not
    // stored again.
    void MarkNotStored(int changes);

    void OnValueChanged(int changes) override;

    // Public by design: the store reads it under this parameter's lock.
    std::atomic<bool> QuietSave{false};

protected:
    struct SentinelTag {};
    explicit TAppParam(SentinelTag);

private:
    friend class TParamMan;
    // The manager's end of an entry it no longer caches: no listeners, no
    // payload, no binding; the object stays valid for holders.
    void Retire();
    // The manager that caches this entry, else TParamMan::Current().
    TParamMan* Manager() const;
    // Runs change under the own lock inside an edit batch that is closed
    // after the lock is released (also when change throws), so listeners run
    // without the lock. The closing EndEdit's mask.
    template <typename F>
    int Batched(F&& change) {
        BeginEdit();
        try {
            ScopedLock lock(*this);
            change();
        } catch (...) {
            EndEdit();
            throw;
        }
        return EndEdit();
    }

    // ---- Constant after construction ----
    const std::string mName;
    const bool mIsSentinel = false;

    // ---- Any thread (atomic) ----
    std::atomic<ParameterDomain> mPreferedSaveLocation{PARAM_CACHE};
    std::atomic<ParameterDomain> mSaveForAllLocation{PARAM_GROUP};
    std::atomic<bool> bReadOnly{false};
    std::atomic<bool> bParamChangedAction{false};
    std::atomic<bool> bFromEnvironment{false};
    // Entries are never freed before the manager ends, so following it is safe.
    std::atomic<const TAppParam*> pBoundTo{nullptr};
    // Set by the manager that caches this entry.
    std::atomic<TParamMan*> pOwner{nullptr};

    // ---- Guarded by mListenerLock ----
    mutable std::mutex mListenerLock;
    std::list<ListenerStruct> mListeners;
    unsigned int mLastListenerID = 0;
};

}  // namespace velk_sdl2
