/*
 * Moves a named value between its callers, the store and the listeners. Changes made by setting,
 * loading, binding, unbinding or deleting run through Batched, so one edit gives one notification
 * after the own lock is released. OnValueChanged first informs the manager and then hands the
 * change mask to the listeners. Update and Save reach the store through the manager and use the
 * old value as the mark of what is stored.
 */
#include "velk-sdl2/TAppParam.h"

#include <vector>

#include "velk-sdl2/TParamMan.h"

namespace velk_sdl2 {

TAppParam::TAppParam(const std::string& name, const Parameter& parameter)
    : Parameter(parameter, ListenLater{}), mName(name) {
    // The base is built with ListenLater because mName and the listener list do not exist at that
    // point; a notification can be handled only once they do.
    StartListening();
}

TAppParam::TAppParam(const std::string& name, const std::string& address) : Parameter(address), mName(name) {}

TAppParam::TAppParam(const std::string& name, ParameterDomain domain)
    : Parameter(GetAddressOf(domain, TParamMan::Current() ? TParamMan::Current()->ParamClientID() : "")),
      mName(name) {}

TAppParam::TAppParam(SentinelTag) : Parameter("", NeverValued{}), mName("NULL"), mIsSentinel(true) {}

TAppParam::~TAppParam() {
    // First, while this is still a whole TAppParam: no notification can
    // reach it after this line.
    DetachFromPayload();
    std::lock_guard<std::mutex> lock(mListenerLock);
    mListeners.clear();
    pBoundTo = nullptr;
}

TAppParam* TAppParam::CreateSentinel() { return new TAppParam(SentinelTag{}); }

std::string TAppParam::GetAddressOf(ParameterDomain domain, const std::string& clientID) {
    switch (domain) {
        case PARAM_MINE:
        case PARAM_CACHE:
        case PARAM_OTHER: return clientID;
        case PARAM_GLOBAL: return TParamMan::GetGlobalDomain();
        case PARAM_GROUP: {
            const TParamMan* manager = TParamMan::Current();
            return manager ? manager->GetGroupDomain(clientID) : TParamMan::GroupDomainOf(clientID, "");
        }
    }
    return "";
}

TParamMan* TAppParam::Manager() const {
    // Read once into a local, so the test and the returned pointer agree even if another thread
    // changes pOwner in between.
    TParamMan* owner = pOwner;
    return owner ? owner : TParamMan::Current();
}

bool TAppParam::IsNull() const { return mIsSentinel || Parameter::IsNull(); }

// ---------------------------------------------------------------- binding

void TAppParam::Bind(TAppParam* other) {
    if (mIsSentinel || bFromEnvironment || !other || other->IsNull()) return;
    // With A bound to B, B.Bind(A) visits A, then B, meets itself and gives up. A closed ring
    // would make the walk in GetSourceRawDomain endless. The first step also catches binding to
    // itself.
    for (const TAppParam* p = other; p; p = p->pBoundTo)
        if (p == this) return;  // would close a cycle
    Batched([&] {
        StealFrom(*other);
        pBoundTo = other;
    });
}

void TAppParam::Unbind() {
    // An unbound parameter returns here, so its own value is not cleared.
    if (!IsBound()) return;
    Batched([&] {
        Clear();
        pBoundTo = nullptr;
    });
}

std::string TAppParam::GetSourceRawDomain() const {
    const TAppParam* root = this;
    while (const TAppParam* next = root->pBoundTo) root = next;
    return root->GetRawDomain();
}

ParameterDomain TAppParam::GetSourceDomain(const std::string& clientID) const {
    return DomainOf(GetSourceRawDomain(), clientID);
}

// ---------------------------------------------------------------- listeners

unsigned int TAppParam::AddConsumingListener(ParamChangeConsumer listener, int priority) {
    std::lock_guard<std::mutex> lock(mListenerLock);
    // Counting up before use makes the first ID 1, which keeps 0 free to mean all listeners in
    // TriggerListener.
    const unsigned int id = ++mLastListenerID;
    // Passing equal priorities too keeps the order of adding: in a list of 10, 5, 5 a new 5 goes
    // last and a new 7 lands right after the 10.
    auto it = mListeners.begin();
    while (it != mListeners.end() && it->Priority >= priority) ++it;
    mListeners.insert(it, ListenerStruct{std::move(listener), id, priority});
    return id;
}

unsigned int TAppParam::AddListener(ParamChangeFunction listener, int priority) {
    return AddConsumingListener(
        [listener = std::move(listener)](TAppParam* param, int changes) {
            listener(param, changes);
            return false;
        },
        priority);
}

void TAppParam::RemoveListener(unsigned int id) {
    std::lock_guard<std::mutex> lock(mListenerLock);
    for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
        if (it->ID == id) {
            mListeners.erase(it);
            return;
        }
    }
}

void TAppParam::TriggerListener(unsigned int id, int changes) {
    // Calling from a copy lets a listener add or remove listeners, which would otherwise deadlock
    // on the non-recursive mutex. Such changes take effect from the next notification.
    std::vector<ListenerStruct> snapshot;
    {
        std::lock_guard<std::mutex> lock(mListenerLock);
        snapshot.assign(mListeners.begin(), mListeners.end());
    }
    for (const ListenerStruct& entry : snapshot) {
        if (id == 0) {
            if (entry.Listener(this, changes)) return;
        } else if (entry.ID == id) {
            entry.Listener(this, changes);
            return;
        }
    }
}

void TAppParam::AddListenersOf(const TAppParam& other) {
    if (&other == this) return;
    // Copying first means the two listener locks are never held together, so two parameters
    // copying from each other cannot deadlock.
    std::vector<ListenerStruct> copies;
    {
        std::lock_guard<std::mutex> lock(other.mListenerLock);
        copies.assign(other.mListeners.begin(), other.mListeners.end());
    }
    for (ListenerStruct& entry : copies) {
        AddListener([consumer = std::move(entry.Listener)](TAppParam* param, int changes) { consumer(param, changes); },
                    entry.Priority);
    }
}

std::size_t TAppParam::ListenerCount() const {
    std::lock_guard<std::mutex> lock(mListenerLock);
    return mListeners.size();
}

// The manager's part comes before the listeners, so a listener that consumes the notification
// cannot suppress the action or the reboot request.
void TAppParam::OnValueChanged(int changes) {
    TParamMan* manager = Manager();
    if (manager && bParamChangedAction && (changes & VALUE)) manager->GenerateParamAction("DBParameterChanged", this);
    if (manager && (changes & OLD_VALUE) && manager->IsRebootParam(mName)) manager->OnRebootRequired();
    TriggerListener(0, changes);
}

// ---------------------------------------------------------------- values

void TAppParam::SetValue(const std::string& text) {
    if (mIsSentinel) return;
    // The same text changes nothing; Value() compares under the value lock.
    if (!Parameter::IsNull() && Value() == text) return;
    Batched([&] { Parameter::SetValue(text); });
}

void TAppParam::SetValue(int64_t value) {
    std::string text;
    // When the number cannot be turned into text, the present value stays.
    if (TParamMan::ClassicText(value, text)) SetValue(text);
}

void TAppParam::SetValue(double value) {
    std::string text;
    if (TParamMan::ClassicText(value, text)) SetValue(text);
}

int TAppParam::Load(const Parameter& stored) {
    if (mIsSentinel || bFromEnvironment) return NONE;
    return Batched([&] {
        if (stored.GetRawDomain() == GetSourceRawDomain())
            CopyFrom(stored);
        else
            StealFrom(stored);
    });
}

void TAppParam::Update() {
    TParamMan* manager = Manager();
    if (mIsSentinel || !manager) return;
    Parameter stored;
    try {
        stored = manager->OnRequestValue(GetRawDomain(), mName);
    } catch (...) {
        return;  // the store could not be asked: keep what we have
    }
    // The outer batch joins the load and the old-value update, so listeners hear of both together.
    // The mask of this EndEdit, not Load's result, tells whether anything changed.
    BeginEdit();
    Load(stored);
    UpdateOldValue();
    if (EndEdit() == NONE) TriggerListener(0, NONE);
}

int TAppParam::Save(int mode) {
    if (bReadOnly) throw "Parameter is read only!";
    if (IsNull()) throw "Cannot save null parameter!";
    TParamMan* manager = Manager();
    int result = 0;
    try {
        if (manager) result = manager->OnStoreValue(this, mode);
    } catch (const TParamStoreUnavailable&) {
        // Only this exception becomes a result code; others pass on to the caller.
        result = -1;
    }
    // Returning before UpdateOldValue keeps a failed change marked as not stored, so a later Save
    // can try again.
    if (result < 0) return result;
    // Stored in a transaction not yet committed: the store clears the change then.
    if (result == TParamMan::STORE_AT_COMMIT) return 0;
    UpdateOldValue();
    return 0;
}

void TAppParam::Delete() {
    if (mIsSentinel) return;
    // The store is asked while the parameter still has its value; if that call throws, the payload
    // is kept.
    if (TParamMan* manager = Manager()) manager->OnDeleteValue(this);
    Batched([&] { Clear(); });
}

void TAppParam::MarkNotStored(int changes) { AddChanges(changes); }

// Listeners go first so that the final Clear notifies none of them, and their lock is released by
// then because a notification takes it again.
void TAppParam::Retire() {
    {
        std::lock_guard<std::mutex> lock(mListenerLock);
        mListeners.clear();
    }
    pBoundTo = nullptr;
    // Not under the own lock: a store in progress may hold it for long.
    Clear();
}

}  // namespace velk_sdl2
