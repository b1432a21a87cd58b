#pragma once
// Parameter values: a text value with caption, description, restriction bits
// and limits, shared between handles (binding) and announced to listeners.
//
// ParameterData is the shared payload; Parameter is a handle on one. Several
// handles may share a payload; a change made through any of them reaches all.
//
// Locks (innermost first, none is ever held while a listener runs or while
// anything outside this file is called):
//  - ParameterData::mValueLock: the value fields and the edit batch of one
//    payload, so every handle bound to the payload shares it;
//  - ParameterData::mListeners' lock: the list of handles to notify;
//  - Parameter::mHandleLock: the handle's own fields; taken before a value lock.
//
// Notification runs outside every lock on a snapshot of the listener list. A
// handle that is destroyed first marks its entry dead and waits until calls
// of it that other threads have already started return, so no thread can call
// a handle after its destruction (see ParameterData::RemoveListener).
//
// Numbers in values and limits are read and written in the classic "C" locale.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ThreadSafeProperty.h"

enum ParameterDomain { PARAM_CACHE = 1, PARAM_GLOBAL = 2, PARAM_GROUP = 4, PARAM_MINE = 8, PARAM_OTHER = 16 };

// Read masks: the domains a read may answer from (the low four bits of a
// read/write mode; every one of them is PARAM_MASK_ALL, in TParamMan.h).
constexpr int PARAM_MASK_CACHE = PARAM_CACHE;                                      // memory only
constexpr int PARAM_MASK_MINE = PARAM_CACHE | PARAM_MINE;                          // own address
constexpr int PARAM_MASK_MINE_OR_GROUP = PARAM_CACHE | PARAM_MINE | PARAM_GROUP;  // own, then group
constexpr int PARAM_MASK_STORE = PARAM_GLOBAL | PARAM_GROUP | PARAM_MINE;          // the store, not the cache

enum ParameterRestrictions {
    RESTRICTION_NONE = 0,
    RESTRICTION_UNEDITABLE = 1,
    RESTRICTION_RAM_CLEAR = 2,
    RESTRICTION_LOGIC_DOOR = 4,
    RESTRICTION_HIDDEN = 1024,
    RESTRICTION_ALL = 1031
};

// Receives the change mask of every change raised on a payload it listens to.
class ParamChangeListener {
public:
    // The change mask: which parts of a parameter changed.
    enum ParameterProperty { NONE = 0, VALUE = 1, CAPTION = 2, DESCRIPTION = 4, RESTRICTION = 8, OLD_VALUE = 16, ALL = 31 };

    virtual void OnValueChanged(int changes) { (void)changes; }

protected:
    // Never deleted through this interface.
    ~ParamChangeListener() = default;
};

// A parsed limit string: '|'-separated pieces "=x", "<x", "<=x", ">x", ">=x",
// where x is digits, digits with one inner '.' or ',', or a quoted text
// (allowed after '=' only). Faulty pieces are printed and skipped.
class ParameterLimits {
public:
    // Bit sets: 1 equality, 2 lower bound, 4 upper bound.
    enum Compare { EQUAL = 1, MIN = 2, MAX = 4, MIN_INCLUSIVE = 3, MAX_INCLUSIVE = 5 };
    enum LimitType { UNDEFINED = 0, STRING = 1, INTEGER = 2, FLOAT = 3 };

    struct Limit {
        LimitType Type = UNDEFINED;
        std::string Value;  // a STRING operand without its quotes
        Compare CompareType = EQUAL;
    };

    ParameterLimits() = default;
    explicit ParameterLimits(const std::string& limits);

    bool HasAnyLimits() const { return !mLimits.empty(); }
    const std::string& OriginalString() const { return mOriginalString; }

    // The text to use for value: value itself when it passes, else the first
    // equality operand, else the violated bound written with six decimals.
    // A value that is not a plain decimal number skips every numeric limit
    // (so "-1" passes ">=0"); stored limits and values rely on that. Digit
    // strings too long for a 64-bit integer fail every integer limit and
    // give no replacement of their own.
    std::string Check(const std::string& value) const;
    bool SatisfiesLimit(const std::string& value) const { return Check(value) == value; }

private:
    std::string mOriginalString;
    std::vector<Limit> mLimits;
    bool mOnlyEquals = false;
};

// The limits of a null parameter.
extern const ParameterLimits NoLimit;

// What the store made of a stored value.
struct SetParamResult {
    std::string Value;
    int64_t Restrictions = 0;
    std::string Limits;
};

// The shared payload of one value. Always owned through a std::shared_ptr.
class ParameterData {
public:
    ParameterData();
    virtual ~ParameterData();
    // Owns locks and is shared by identity.
    ParameterData(const ParameterData&) = delete;
    ParameterData& operator=(const ParameterData&) = delete;

    // Appends listener (duplicates allowed).
    void AddListener(ParamChangeListener* listener);
    // Removes the first entry of listener. With waitForRunningCalls, returns
    // only when no other thread is still inside a call of it that began
    // before the removal (a handle's destructor asks for that); calls on the
    // removing thread itself are not waited for.
    void RemoveListener(ParamChangeListener* listener, bool waitForRunningCalls = false);
    // Position of the first entry of listener, or -1.
    int FindListener(ParamChangeListener* listener) const;

    // Raises mask: collected while a batch is open, else sent to every
    // listener in registration order, on the calling thread, outside all locks.
    void Changed(int mask);
    // Batches nest; only the outermost EndEdit sends the collected mask once
    // and returns it. EndEdit with no open batch returns 0 and sends nothing.
    void BeginEdit();
    int EndEdit();

    // Mask of VALUE, CAPTION, DESCRIPTION and RESTRICTION where the two differ.
    int Compare(const ParameterData& other) const;

    ParameterLimits Limits() const;
    void SetLimits(const ParameterLimits& limits);
    // Parses limits; on an unexpected parser failure the old limits stay.
    void SetLimits(const std::string& limits);

    static int GetNumInstances() { return mNumInstances.load(); }

private:
    friend class Parameter;

    // One registered listener; shared with the notifications running on it.
    struct ListenerSlot {
        explicit ListenerSlot(ParamChangeListener* target) : Target(target) {}
        ParamChangeListener* const Target;
        std::mutex Mutex;
        std::condition_variable Idle;
        // ---- Guarded by Mutex ----
        bool Alive = true;
        std::vector<std::thread::id> Callers;  // threads inside a call of Target
    };
    void Notify(int mask);

    ThreadSafeProperty<std::vector<std::shared_ptr<ListenerSlot>>> mListeners;

    static std::atomic<int> mNumInstances;

    // ---- Guarded by mValueLock ----
    mutable std::mutex mValueLock;
    int mAccumulatedChanges = -1;  // -1 while no batch is open
    int mBatchDepth = 0;
    ParameterLimits mLimits;
    std::string oldValue;  // the value last loaded from or stored to the store
    std::string value;
    std::string caption;
    std::string description;
    int64_t restrictions = 0;
};

// A handle on a payload with its raw domain (the address the value lives at).
// Thread-safe; a handle without payload is a null parameter, which reads as
// empty and ignores every setter but SetValue.
class Parameter : public ParamChangeListener {
public:
    static const std::string EmptyStr;
    static const std::string GlobalParameterDomain;  // "GLOBAL"

    Parameter();
    explicit Parameter(const std::string& rawDomain);
    // Shares other's payload and raw domain; the copy starts outside any batch.
    Parameter(const Parameter& other);
    Parameter& operator=(const Parameter& other);
    virtual ~Parameter();

    virtual bool IsNull() const;
    // A null parameter gets a fresh payload whose value and old value are text
    // (mask ALL). Otherwise the value changes when text differs and the limits
    // accept it (mask VALUE); a refused text is dropped silently.
    virtual void SetValue(const std::string& text);

    // Shares other's payload, keeping this raw domain; the mask of SetData.
    int StealFrom(const Parameter& other);
    // Copies value (through SetValue), description, caption, restrictions and
    // limits in one batch; what the closing EndEdit returns.
    int CopyFrom(const Parameter& other);
    // Switches to data (null allowed) and raises the difference on it, which
    // every handle of data hears; returns the mask (0 for the same payload).
    int SetData(const std::shared_ptr<ParameterData>& data);
    void Instantiate();
    void Clear();

    std::string Value() const;
    std::string AsString() const { return Value(); }
    // Copies: the fields may change on other threads at any time.
    std::string OldValue() const;
    std::string Caption() const;
    std::string Description() const;
    int64_t Restrictions() const;
    ParameterLimits Limits() const;
    std::string GetRawDomain() const;

    void SetCaption(const std::string& caption);
    void SetDescription(const std::string& description);
    void SetRestrictions(int64_t restrictions);
    void SetLimits(const std::string& limits);

    int64_t IsRestricted(int64_t activeRestrictions) const { return activeRestrictions & Restrictions(); }
    bool IsValueOK(const std::string& text) const;

    void BeginEdit();
    int EndEdit();
    int Changes() const;

    // Makes the value the old value (OLD_VALUE when they differed) and clears Changes().
    void UpdateOldValue();
    // Sets the value back to the old value and clears Changes().
    void Reset();
    bool Modified() const;

    // GLOBAL, MINE (equal to clientID), CACHE (empty), GROUP (no '_'), else OTHER.
    ParameterDomain Domain(const std::string& clientID) const;
    static ParameterDomain DomainOf(const std::string& rawDomain, const std::string& clientID);

    // An empty value gives fallback; otherwise the leading decimal integer
    // (0 when there is none or it does not fit).
    int64_t AsInteger(int64_t fallback) const;
    // An empty value, or one without a number in float range, gives fallback;
    // otherwise the leading number read as a float.
    double AsFloat(double fallback) const;
    // The whole value is one integer / one number (empty counts as both).
    bool IsInteger() const;
    bool IsDouble() const;

protected:
    // A handle that never takes a payload (for sentinels).
    struct NeverValued {};
    Parameter(const std::string& rawDomain, NeverValued);
    // A derived handle overriding OnValueChanged shares a payload with this
    // constructor and calls StartListening at the end of its own constructor,
    // so no other thread can call it while it is half built.
    struct ListenLater {};
    Parameter(const Parameter& other, ListenLater);
    void StartListening();

    std::shared_ptr<ParameterData> Data() const;
    // Stops notifications to this handle and waits for those running on other
    // threads. Destructors of derived handles call it first, so no call can
    // reach a half-destroyed object; it is idempotent.
    void DetachFromPayload();
    // ORs mask into Changes().
    void AddChanges(int mask);

private:
    // A payload field read / assigned under the value lock; Write raises mask
    // when the field changed.
    template <typename T>
    T Read(T ParameterData::*field, const T& none) const;
    template <typename T>
    void Write(T ParameterData::*field, const T& value, int mask);

    // ---- Constant after construction ----
    const bool mNeverValued = false;

    // ---- Guarded by mHandleLock ----
    mutable std::mutex mHandleLock;
    std::string mDomain;
    int mIsInEdit = 0;
    int mChangesRelativeToDB = 0;
    std::shared_ptr<ParameterData> pData;
};
