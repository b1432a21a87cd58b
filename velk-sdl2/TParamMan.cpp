/*
 * Keeps a sorted cache of parameter entries between callers and a store that is reached through
 * virtual calls. A read searches the cache from the client's own domain out through the group to
 * the global one and, unless a cached hit is enough, asks OnRequestValue and files the answer. A
 * write changes or creates an entry and queues it, and Poll hands the queue to OnStoreValues as
 * one batch. Where both list locks are needed, the cache lock is taken before the queue lock.
 * Entries taken out of the cache move to a retired list and live until the manager is destroyed,
 * so pointers handed out earlier stay valid.
 */
#include "velk-sdl2/TParamMan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/Algorithms.h"
#include "velk-sdl2/TActionMan.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/logman.h"

namespace velk_sdl2 {

// Returned in place of null when nothing is found or a request is refused, so callers can still
// call through the result. Code here recognises it by its address.
TAppParam* const pVoidParam = TAppParam::CreateSentinel();

// Set while GetOrSetExactParam reads, to silence the not-found message of GetExactParam: a missing
// value is expected there and the default takes its place.
thread_local bool TParamMan::isInGetOrSet = false;
// Raised by GetExactParam when OnRequestValue threw and the cache had nothing to fall back on.
// GetOrSetExactParam clears it before its read and copies it right after, to tell a failed
// question from a missing row.
thread_local bool TParamMan::sStoreUnanswered = false;

namespace {

// The manager constructed last; null before the first one and after that one is destroyed.
std::atomic<TParamMan*> sCurrent{nullptr};

// Cache order: by name, then by raw domain.
using CacheKey = std::pair<std::string, std::string>;

// Has to order entries exactly as CacheLess does, or the binary search misses entries that the
// sorted insert has placed. For the same reason an entry's name and raw domain must not change
// while it is in the list.
int CompareKey(const CacheKey& term, TAppParam* const& entry) {
    if (const int byName = entry->Name().compare(term.first)) return byName;
    return entry->GetRawDomain().compare(term.second);
}

bool CacheLess(TAppParam* const& a, TAppParam* const& b) {
    if (const int byName = a->Name().compare(b->Name())) return byName < 0;
    return a->GetRawDomain().compare(b->GetRawDomain()) < 0;
}

// Text made of blanks alone returns early, because substr would throw on npos. Inner blanks stay:
// two blanks, "a b" and one more blank has first at 2 and last at 4, so three characters are kept.
std::string TrimBlanks(const std::string& text) {
    const char* blanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Entries whose edit batch is closed when this goes out of scope: declared
// before the cache lock, so listeners run after the lock is released.
// A listener's exception reaches the caller (the first one, once every batch
// is closed), as it would from a direct change.
struct BatchCloser {
    std::vector<TAppParam*> entries;
    const int unwinding = std::uncaught_exceptions();
    // A destructor is noexcept by default, and the rethrow below would then end the program.
    ~BatchCloser() noexcept(false) {
        std::exception_ptr first;
        for (TAppParam* entry : entries) {
            try {
                entry->EndEdit();
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
        // A higher count than at construction means the scope is being left by another exception.
        // Throwing a second one during that unwinding would call std::terminate, so the listener's
        // exception is given up in that case.
        if (first && std::uncaught_exceptions() == unwinding) std::rethrow_exception(first);
    }
};

}  // namespace

// Picks the most specific domain out of a set, since more specific domains have higher bits. For 6
// the mask goes 3, 1, 0 while bit goes 2, 4, so the result is 4. Zero and negative masks give 0; a
// negative one might never shift down to zero in the loop.
int highestOrderBit(int mask) {
    if (mask <= 0) return 0;
    int bit = 1;
    while (mask >>= 1) bit <<= 1;
    return bit;
}

// In two's complement the negation keeps the lowest set bit and inverts all bits above it, so 12
// gives 4. Zero gives 0.
int lowestOrderBit(int mask) { return mask & -mask; }

// ---------------------------------------------------------------- life

TParamMan::TParamMan() : pParamListMutex(SDL_CreateMutex()), pStoreListMutex(SDL_CreateMutex()) {
    sCurrent = this;
}

TParamMan::~TParamMan() {
    // compare_exchange_strong overwrites its first argument when the comparison fails, so it gets
    // a local copy. A manager constructed later thus stays current when this one goes.
    TParamMan* self = this;
    sCurrent.compare_exchange_strong(self, nullptr);
    for (TAppParam* entry : ParamList) delete entry;
    for (TAppParam* entry : mRetired) delete entry;
    SDL_DestroyMutex(pStoreListMutex);
    SDL_DestroyMutex(pParamListMutex);
}

TParamMan* TParamMan::Current() { return sCurrent; }

void TParamMan::GenerateParamAction(const char* name, void* data) {
    // The application is both managers; a manager on its own has no actions.
    if (auto* actions = dynamic_cast<TActionMan*>(this)) actions->GenerateAction(name, data, ACTION_ANY);
}

// ---------------------------------------------------------------- provider defaults

Parameter TParamMan::OnRequestValue(const std::string& address, const std::string& name) {
    std::printf("Requested value for parameter %s of %s\n", name.c_str(), address.c_str());
    return Parameter();
}

int TParamMan::OnStoreValue(TAppParam* param, int saveMode) {
    (void)saveMode;
    // The value goes through PrintableValue, so those that IsSecretParam names are printed masked.
    std::printf("Requested store for parameter\n%s = '%s' with\ncaption = '%s'\ndescription = '%s'\n",
                param->Name().c_str(), PrintableValue(param->Name(), param->Value()).c_str(),
                param->Caption().c_str(), param->Description().c_str());
    return 0;
}

void TParamMan::OnDeleteValue(const TAppParam* param) {
    std::printf("Requested delete for parameter %s\n", param->Name().c_str());
}

void TParamMan::OnStoreValues(const ParamListType& params) {
    std::printf("Requested store of param list (%lu). Will do nothing!\n", static_cast<unsigned long>(params.size()));
}

void TParamMan::OnRebootRequired() {}

// ---------------------------------------------------------------- cache search

TParamMan::ParamListType::iterator TParamMan::FindExact(const std::string& name, const std::string& address) {
    return binary_search<TAppParam*, CacheKey>(ParamList, CacheKey{name, address}, CompareKey);
}

bool TParamMan::RefusedAsCacheDomain(const std::string& name, const std::string& address) const {
    if (Parameter::DomainOf(address, ParamClientID()) != PARAM_CACHE) return false;
    std::printf("application::Parameter \"%s\" domain cannot be CACHE.\n", name.c_str());
    return true;
}

// Does not look for an entry with the same key, so the search has to come first, under the same
// hold of pParamListMutex. The new entry is left in an open edit batch and recorded in pending;
// the caller's BatchCloser closes it. Returns null when the address is refused.
TAppParam* TParamMan::InsertNew(const std::string& name, const std::string& address, bool quiet,
                                PendingBatches& pending, const std::function<void(TAppParam*)>& fill) {
    if (RefusedAsCacheDomain(name, address)) return nullptr;
    auto* entry = new TAppParam(name, address);
    entry->pOwner = this;
    entry->QuietSave = quiet;
    // Nobody sees the entry yet; its batch closes after the cache lock.
    entry->BeginEdit();
    pending.push_back(entry);
    if (fill) fill(entry);
    insert_sorted<TAppParam*>(ParamList, entry, CacheLess);
    return entry;
}

// Tries mine, then group, then global, as far as readMode allows, and the first hit wins. Needs
// pParamListMutex held. A global hit is returned as it stands. With createBoundParam, a group hit
// gets a companion at the client's own address when mine is readable too, bound to the group
// entry, and the companion is returned.
TParamMan::ParamListType::iterator TParamMan::SearchCache(const std::string& clientID, const std::string& name,
                                                          int readMode, bool createBoundParam,
                                                          PendingBatches& pending) {
    int mode = readMode & PARAM_MASK_ALL;
    // PARAM_CACHE names no address to look under, so on its own it is read as the client's own
    // domain.
    if (mode == PARAM_CACHE) mode = PARAM_MINE;
    auto it = ParamList.end();
    if (mode & PARAM_MINE) it = FindExact(name, clientID);
    if (it == ParamList.end() && (mode & PARAM_GROUP)) it = FindExact(name, GetGroupDomain(clientID));
    if (it == ParamList.end() && (mode & PARAM_GLOBAL)) return FindExact(name, GetGlobalDomain());
    if (it == ParamList.end() || !createBoundParam) return it;

    const std::string address = TAppParam::GetAddressOf(static_cast<ParameterDomain>(highestOrderBit(mode)), clientID);
    TAppParam* found = *it;
    if (found->GetRawDomain() == address) return it;
    TAppParam* bound = InsertNew(name, address, false, pending, [found](TAppParam* e) { e->Bind(found); });
    // The lookup is repeated because InsertNew returns the entry and not its place in the list. If
    // the address was refused, the less specific hit still serves.
    return bound ? FindExact(name, address) : it;
}

TParamMan::ParamListType::iterator TParamMan::GetExactParamIteratorFromCache(const std::string& clientID,
                                                                             const std::string& name, int readMode,
                                                                             bool createBoundParam) {
    // Takes no cache lock, unlike GetExactParamFromCache: the caller holds pParamListMutex for as
    // long as it uses the iterator, since an erase by another thread would invalidate it.
    BatchCloser closer;
    return SearchCache(clientID, name, readMode, createBoundParam, closer.entries);
}

TParamMan::ParamListType::iterator TParamMan::GetParamIteratorFromCache(const std::string& name, int readMode,
                                                                        bool createBoundParam) {
    return GetExactParamIteratorFromCache(ParamClientID(), name, readMode, createBoundParam);
}

TAppParam* TParamMan::GetExactParamFromCache(const std::string& clientID, const std::string& name, int readMode,
                                             bool createBoundParam) {
    if (name.empty()) return pVoidParam;
    BatchCloser closer;
    TMutexLock lock(pParamListMutex);
    auto it = SearchCache(clientID, name, readMode, createBoundParam, closer.entries);
    return it == ParamList.end() ? pVoidParam : *it;
}

TAppParam* TParamMan::GetParamFromCache(const std::string& name, int readMode, bool createBoundParam) {
    if (name.empty()) return pVoidParam;
    // Stricter than SearchCache, which would take PARAM_CACHE alone for PARAM_MINE.
    if (!(readMode & (PARAM_GLOBAL | PARAM_GROUP | PARAM_MINE))) {
        std::printf("application::Parameter \"%s\" searched in cache with no proper domain.\n", name.c_str());
        return pVoidParam;
    }
    return GetExactParamFromCache(ParamClientID(), name, readMode, createBoundParam);
}

// ---------------------------------------------------------------- reading

TAppParam* TParamMan::GetParam(const std::string& name, int readMode) {
    return GetExactParam(ParamClientID(), name, readMode);
}

// Works in three steps: search the cache, ask the store, then file the answer as a chain of bound
// entries and return the most specific one. PARAM_CACHE alone looks only for an entry exactly at
// clientID and never asks the store. An empty name or an empty read set gives pVoidParam.
TAppParam* TParamMan::GetExactParam(const std::string& clientID, const std::string& name, int readMode) {
    const int readSet = readMode & PARAM_MASK_ALL;
    if (name.empty() || readSet == 0) return pVoidParam;
    if (readSet == PARAM_CACHE) {
        TMutexLock lock(pParamListMutex);
        auto it = FindExact(name, clientID);
        return it == ParamList.end() ? pVoidParam : *it;
    }

    TAppParam* cached = nullptr;
    {
        BatchCloser closer;
        TMutexLock lock(pParamListMutex);
        auto it = SearchCache(clientID, name, readSet, true, closer.entries);
        if (it != ParamList.end()) cached = *it;
    }
    // With PARAM_CACHE in the set a cached hit is final. Without it the store is asked on each
    // call, and the hit serves only as a fallback or as the entry to refresh.
    if (cached && (readSet & PARAM_CACHE)) return cached;

    // Ask the store at the most specific readable address, without any lock.
    int storeSet = readSet;
    // With no client ID the group and own addresses are not asked for. The name is noted below, so
    // that DropReadsWithoutClientID can later discard what was read under this limit.
    if (clientID.empty()) storeSet &= ~(PARAM_GROUP | PARAM_MINE);
    if (storeSet != readSet) {
        // Its group's or own row may say otherwise once the ID is known.
        TMutexLock lock(pParamListMutex);
        mReadWithoutClientID.insert(name);
    }
    const int asked = highestOrderBit(storeSet);
    const std::string address = TAppParam::GetAddressOf(static_cast<ParameterDomain>(asked), clientID);
    Parameter stored;
    try {
        stored = OnRequestValue(address, name);
    } catch (...) {
        // Could not ask: what the cache holds stays the answer.
        if (cached) return cached;
        sStoreUnanswered = true;
        stored = Parameter();
    }
    // The answer carries its own domain, which can be less specific than the one asked for: a
    // question at the own address may bring back a global row. A domain outside the read set
    // counts as not found.
    const int found = stored.IsNull() ? 0 : stored.Domain(clientID);
    if (!(found & readSet)) {
        if (!isInGetOrSet) std::printf("PARAM: No parameter named '%s' for ID '%s' exists!\n", name.c_str(), address.c_str());
        return pVoidParam;
    }
    const std::string foundAt = stored.GetRawDomain();
    // The row came from the very address asked for and the cached entry already sits there, so
    // refreshing it is enough and no chain has to be built.
    if (cached && cached->GetRawDomain() == address && found == asked) {
        cached->Load(stored);
        return cached;
    }

    // The entry at the found address, then one per more specific readable
    // domain, each bound to the one before. Existing entries are loaded and
    // bound after the cache lock is released (their own locks may be held by
    // a store in progress); new ones are filled before anyone can see them.
    TAppParam* existingAtFound = nullptr;
    std::vector<TAppParam*> chain;
    {
        BatchCloser closer;
        TMutexLock lock(pParamListMutex);
        // New links take over the quiet flag of the entry already at the found address, failing
        // that the flag of the cached hit, and otherwise false.
        bool quiet = cached ? cached->QuietSave.load() : false;
        auto it = FindExact(name, foundAt);
        if (it != ParamList.end()) {
            existingAtFound = *it;
            quiet = existingAtFound->QuietSave;
            chain.push_back(existingAtFound);
        } else {
            TAppParam* entry =
                InsertNew(name, foundAt, quiet, closer.entries, [&stored](TAppParam* e) { e->Load(stored); });
            if (!entry) return pVoidParam;
            chain.push_back(entry);
        }
        const std::string ownID = ParamClientID();
        // Runs from less to more specific, so that each entry can bind to the last one in chain. A
        // value found globally, with group and mine readable, gives global, group, mine; one found
        // at the group gives group, mine.
        for (const int domain : {PARAM_GROUP, PARAM_MINE}) {
            if (domain <= found || !(readSet & domain)) continue;
            const std::string at = TAppParam::GetAddressOf(static_cast<ParameterDomain>(domain), ownID);
            auto link = FindExact(name, at);
            TAppParam* previous = chain.back();
            TAppParam* entry = link != ParamList.end()
                                   ? *link
                                   : InsertNew(name, at, quiet, closer.entries,
                                               [previous](TAppParam* e) { e->Bind(previous); });
            // A refused address ends the chain here, and the last entry that could be made is the
            // result.
            if (!entry) break;
            chain.push_back(entry);
        }
    }
    if (existingAtFound) existingAtFound->Load(stored);
    // Starts at 1 because the first entry holds the loaded value itself and is bound to nothing in
    // this chain.
    for (std::size_t i = 1; i < chain.size(); ++i) chain[i]->Bind(chain[i - 1]);
    return chain.back();
}

// ---------------------------------------------------------------- writing

TAppParam* TParamMan::SetParam(const std::string& name, const std::string& value, ParameterDomain storeMode,
                               const std::string& caption, const std::string& description, bool quiet) {
    // PARAM_CACHE as a store mode means memory only: the entry is filed under the client's own
    // address but is not queued for the store.
    const bool cacheOnly = storeMode == PARAM_CACHE;
    const ParameterDomain domain = cacheOnly ? PARAM_MINE : storeMode;
    return SetExactParam(TAppParam::GetAddressOf(domain, ParamClientID()), name, value, cacheOnly, caption,
                         description, quiet);
}

namespace {
// The value is set even when it is empty, while an empty caption or description leaves the entry's
// present one alone. Passing "" therefore cannot clear those two.
void Fill(TAppParam* entry, const std::string& value, const std::string& caption, const std::string& description) {
    entry->SetValue(value);
    if (!caption.empty()) entry->SetCaption(caption);
    if (!description.empty()) entry->SetDescription(description);
}
}  // namespace

// Creates or changes the entry at exactly this address and, unless cacheOnly, queues it for the
// next Poll. A new entry is filled before it enters the list, while an existing one is changed
// after the cache lock is released. Returns pVoidParam when the address is refused.
TAppParam* TParamMan::SetExactParam(const std::string& address, const std::string& name, const std::string& value,
                                    bool cacheOnly, const std::string& caption, const std::string& description,
                                    bool quiet) {
    // An empty address gives the store no place to write to, so the change stays in memory.
    if (address.empty()) cacheOnly = true;
    TAppParam* existing = nullptr;
    {
        BatchCloser closer;
        TMutexLock lock(pParamListMutex);
        auto it = FindExact(name, address);
        if (it == ParamList.end()) {
            // Created and queued under the cache lock: a second thread
            // setting the same new name finds this entry.
            TAppParam* entry = InsertNew(name, address, quiet, closer.entries, [&](TAppParam* e) {
                // Any address but the global one counts as the client's own here.
                // GetOrSetExactParam puts its write domain in place of this choice afterwards.
                if (!cacheOnly)
                    e->SetPreferedSaveLocation(address == GetGlobalDomain() ? PARAM_GLOBAL : PARAM_MINE);
                Fill(e, value, caption, description);
            });
            if (!entry) return pVoidParam;
            if (!cacheOnly) AddToStoreQueue(entry);
            return entry;
        }
        existing = *it;
    }
    // The entry stays valid after the cache lock; its own lock keeps the
    // change and the queuing together against a store in progress.
    existing->Batched([&] {
        Fill(existing, value, caption, description);
        existing->QuietSave = quiet;
        if (!cacheOnly) AddToStoreQueue(existing);
    });
    return existing;
}

TAppParam* TParamMan::GetOrSetParam(const std::string& name, const std::string& defaultValue,
                                    const std::string& caption, const std::string& description,
                                    ParameterReadWriteMode mode, bool quiet) {
    return GetOrSetExactParam(ParamClientID(), name, defaultValue, caption, description, mode, quiet);
}

// Reads first and writes the default only when the read finds nothing; a found value is returned
// with only its quiet flag and save locations changed. When the default is written at a less
// specific domain than the read set allows, a second entry bound to it is returned, so later reads
// meet the same value.
TAppParam* TParamMan::GetOrSetExactParam(const std::string& clientID, const std::string& name,
                                         const std::string& defaultValue, const std::string& caption,
                                         const std::string& description, int mode, bool quiet) {
    const int readSet = mode & PARAM_MASK_ALL;
    // The write domain sits four bits above the read set in mode: 0x40 comes down to 0x4 before
    // the mask is applied.
    const auto writeDomain = static_cast<ParameterDomain>((mode >> 4) & PARAM_MASK_ALL);
    isInGetOrSet = true;
    sStoreUnanswered = false;
    TAppParam* found = GetExactParam(clientID, name, readSet);
    isInGetOrSet = false;
    const bool unanswered = sStoreUnanswered;
    if (!found->IsNull()) {
        found->QuietSave = quiet;
        // A later save prefers the domain where the value was found, while the location for all
        // follows the caller's write domain.
        found->SetPreferedSaveLocation(found->Domain(clientID));
        found->SetSaveForAllLocation(writeDomain);
        return found;
    }

    const int mostSpecific = highestOrderBit(readSet & PARAM_MASK_NO_CACHE);
    // This pair and the next would put the default where the same call could not read it back:
    // written as mine but not read there, or written globally while only mine is read. Both checks
    // are reached only when nothing was found, so an existing value is returned even with such a
    // mode.
    if (mostSpecific != PARAM_MINE && writeDomain == PARAM_MINE) {
        logman::WriteLog(0, 0, "PARAMS ERROR: Weird GetOrSet for param '%s'-> writing mine but reading something else",
                         name.c_str());
        return pVoidParam;
    }
    if ((readSet & PARAM_MASK_NO_CACHE) == PARAM_MINE && writeDomain == PARAM_GLOBAL) {
        logman::WriteLog(0, 0, "PARAMS ERROR: Weird GetOrSet for param '%s'-> reading only mine but writing global",
                         name.c_str());
        return pVoidParam;
    }

    // A store that could not be asked is no answer: the default holds in
    // memory, and is not written over a row that may well exist.
    if (unanswered)
        logman::WriteLog(LT_WARN, 0, "Parameter %s could not be read; its default \"%s\" holds and is not stored",
                         name.c_str(), defaultValue.c_str());
    TAppParam* written = SetExactParam(TAppParam::GetAddressOf(writeDomain, clientID), name, defaultValue,
                                       writeDomain == PARAM_CACHE || unanswered, caption, description, quiet);
    if (written == pVoidParam) return written;
    written->SetPreferedSaveLocation(writeDomain);
    written->SetSaveForAllLocation(writeDomain);
    // Written at least as specifically as the caller reads, so one entry is enough. A default
    // written globally with mine readable goes on: it also needs an entry at the own address,
    // which a cache search tries first.
    if (written->Domain(clientID) >= mostSpecific) return written;

    const std::string address = TAppParam::GetAddressOf(static_cast<ParameterDomain>(mostSpecific), clientID);
    TAppParam* existing = nullptr;
    {
        BatchCloser closer;
        TMutexLock lock(pParamListMutex);
        auto it = FindExact(name, address);
        if (it == ParamList.end()) {
            TAppParam* entry =
                InsertNew(name, address, quiet, closer.entries, [written](TAppParam* e) { e->Bind(written); });
            // If the bound entry is refused, the written one still carries the default.
            return entry ? entry : written;
        }
        existing = *it;
    }
    existing->Bind(written);
    existing->QuietSave = quiet;
    return existing;
}

// Returns -1 only when a required variable is unset; an unset optional one gives 0 and changes
// nothing. A variable that is set but blank is reported, yet its empty value is still applied and
// the result is 0.
int TParamMan::LoadParamFromEnvironment(const std::string& variable, const std::string& name, bool optional) {
    const char* raw = std::getenv(variable.c_str());
    if (!raw) {
        if (!optional) std::printf("PARAMS ERROR: Please set '%s' environment variable\n", variable.c_str());
        return optional ? 0 : -1;
    }
    const std::string text = TrimBlanks(raw);
    if (text.empty()) std::printf("PARAMS ERROR: Error reading environment variable '%s' \n", variable.c_str());
    // A value of its own, never a stored entry's shared one: it holds for
    // the run, whatever the store says later (an exit command configured
    // in the database never replaces an empty one set here).
    TAppParam* own = GetParamFromCache(name, PARAM_MINE, false);
    // Comes before SetParam: while the entry is bound, the new value would go to the one it shares
    // with other entries.
    if (own != pVoidParam) own->Unbind();
    TAppParam* entry = SetParam(name, text, PARAM_CACHE, "", "", false);
    // The mark is carried over by UpdateClientID and spares the entry in DropReadsWithoutClientID.
    if (entry && entry != pVoidParam) entry->HoldFromEnvironment();
    return 0;
}

// ---------------------------------------------------------------- store queue

void TParamMan::AddToStoreQueue(TAppParam* param) {
    // Duplicates are not filtered: an entry set twice before the next Poll is in that batch twice.
    TMutexLock lock(pStoreListMutex);
    ToStore.push_back(param);
}

int TParamMan::Poll() {
    ParamListType batch;
    {
        TMutexLock lock(pStoreListMutex);
        // The swap empties the queue in one step, so OnStoreValues runs without the lock. What is
        // queued meanwhile goes into the next batch, and an entry is not queued again by itself if
        // storing it fails.
        batch.swap(ToStore);
    }
    if (!batch.empty()) OnStoreValues(batch);
    return 0;
}

void TParamMan::ReplaceInStoreQueue(TAppParam* param, TAppParam* replacement) {
    // Acts on each occurrence of param, as the queue may hold it more than once. A null
    // replacement cancels its pending stores. A batch that Poll has already taken is not touched.
    TMutexLock lock(pStoreListMutex);
    if (replacement)
        std::replace(ToStore.begin(), ToStore.end(), param, replacement);
    else
        ToStore.remove(param);
}

// ---------------------------------------------------------------- cache maintenance

TParamMan::ParamListType::iterator TParamMan::AddParamToCache(TAppParam* param) {
    if (!param || param == pVoidParam) return ParamList.end();
    if (RefusedAsCacheDomain(param->Name(), param->GetRawDomain())) return ParamList.end();
    TMutexLock lock(pParamListMutex);
    if (FindExact(param->Name(), param->GetRawDomain()) != ParamList.end()) {
        std::printf("application::Parameter \"%s\" of ID %s already exists in this application.\n",
                    param->Name().c_str(), param->GetRawDomain().c_str());
        return ParamList.end();
    }
    // From here on the cache owns param and deletes it in the destructor. On the refusals above,
    // the caller keeps it.
    param->pOwner = this;
    return insert_sorted<TAppParam*>(ParamList, param, CacheLess);
}

// The raw domain is part of the sort key, so an entry is not renamed in place: a new one is made
// under newID and the old one retired. Value, environment mark, listeners and place in the store
// queue move to the new entry. Equal IDs leave the entries as they are.
void TParamMan::UpdateClientID(const std::string& newID, const std::string& oldID) {
    // Declared first, so the new entries' batches close last, after the old
    // entries are retired: their listeners (copied over) never run twice.
    BatchCloser closer;
    std::vector<TAppParam*> retired;
    {
        TMutexLock lock(pParamListMutex);
        if (newID != oldID) {
            ParamListType moved;
            for (auto it = ParamList.begin(); it != ParamList.end();) {
                TAppParam* old = *it;
                // An entry that already exists under newID wins; the old one of that name then
                // stays in the cache under oldID.
                if (old->GetRawDomain() != oldID || FindExact(old->Name(), newID) != ParamList.end()) {
                    ++it;
                    continue;
                }
                auto* entry = new TAppParam(old->Name(), newID);
                entry->pOwner = this;
                entry->BeginEdit();
                closer.entries.push_back(entry);
                entry->Load(*old);
                if (old->FromEnvironment()) entry->HoldFromEnvironment();
                entry->AddListenersOf(*old);
                ReplaceInStoreQueue(old, entry);
                it = ParamList.erase(it);
                mRetired.push_back(old);
                retired.push_back(old);
                // New entries wait in a list of their own. Appending them to ParamList inside the
                // loop would break the order that FindExact depends on.
                moved.push_back(entry);
            }
            ParamList.splice(ParamList.end(), moved);
            ParamList.sort(CacheLess);
        }
        // Changed under the same lock as the entries, so a thread holding that lock sees the new
        // ID and the moved entries together.
        mClientID = newID;
    }
    for (TAppParam* old : retired) old->Retire();
}

// Makes the next read of those names ask the store again. It goes by name, so entries of a noted
// name are dropped at whatever address they have, along with their queued stores; values from the
// environment stay. Returns the number dropped.
int TParamMan::DropReadsWithoutClientID() {
    std::vector<TAppParam*> dropped;
    {
        TMutexLock lock(pParamListMutex);
        for (auto it = ParamList.begin(); it != ParamList.end();) {
            TAppParam* entry = *it;
            if (!mReadWithoutClientID.count(entry->Name()) || entry->FromEnvironment()) {
                ++it;
                continue;
            }
            ReplaceInStoreQueue(entry, nullptr);
            it = ParamList.erase(it);
            mRetired.push_back(entry);
            dropped.push_back(entry);
        }
        mReadWithoutClientID.clear();
    }
    for (TAppParam* entry : dropped) entry->Retire();
    return static_cast<int>(dropped.size());
}

// Returns -1 for null or pVoidParam and -2 when param itself is not in the cache. Its queued
// stores are cancelled in the second case too, because that happens before the search.
int TParamMan::DropParamFromCache(TAppParam* param) {
    if (!param || param == pVoidParam) return -1;
    {
        TMutexLock lock(pParamListMutex);
        ReplaceInStoreQueue(param, nullptr);
        auto it = FindExact(param->Name(), param->GetRawDomain());
        // Comparing the key alone is not enough: a retired entry can share name and domain with a
        // live successor, which must stay in the list.
        if (it == ParamList.end() || *it != param) return -2;
        ParamList.erase(it);
        mRetired.push_back(param);
    }
    param->Retire();
    return 0;
}

int TParamMan::DropParamFromCache(const std::string& name, int filter) {
    if (name.empty()) return -1;
    // Searches without createBoundParam, so that a drop does not first create an entry. A name
    // that is not found arrives as pVoidParam and gives -1.
    return DropParamFromCache(GetParamFromCache(name, filter, false));
}

int TParamMan::DeleteParam(TAppParam* param) {
    if (!param || param == pVoidParam) return -1;
    param->Delete();
    // The result speaks only for the removal from the cache; it does not say how Delete went.
    return DropParamFromCache(param);
}

int TParamMan::DeleteParam(const std::string& name, int readMode) {
    return DeleteParam(GetParamFromCache(name, readMode, false));
}

// ---------------------------------------------------------------- addresses

std::string TParamMan::GroupDomainOf(const std::string& clientID, const std::string& ownClientID) {
    // The group is the part before the first underscore: "shop_12" gives "shop". An ID without one
    // borrows the group of the own ID, so "kiosk" with own ID "shop_3" also gives "shop". If
    // neither has an underscore, the whole own ID is the group.
    auto cut = clientID.find('_');
    if (cut != std::string::npos) return clientID.substr(0, cut);
    cut = ownClientID.find('_');
    return cut == std::string::npos ? ownClientID : ownClientID.substr(0, cut);
}

std::string TParamMan::GetGroupDomain(const std::string& clientID) const {
    return GroupDomainOf(clientID, ParamClientID());
}

// ---------------------------------------------------------------- restrictions

void TParamMan::SetRestriction(ParameterRestrictions bits, bool state) {
    std::vector<RestrictionListener> listeners;
    int64_t now = 0;
    {
        std::lock_guard<std::mutex> lock(mRestrictionLock);
        const int64_t before = mRestrictions;
        // Clearing bit 1 from 5 leaves 4. The cast comes before the inversion, so the mask has all
        // 64 bits and the upper restrictions survive.
        now = state ? (before | bits) : (before & ~static_cast<int64_t>(bits));
        if (now == before) return;
        mRestrictions = now;
        // The listeners are copied and called after the lock is released. std::mutex is not
        // recursive, so a listener that changes a restriction or adds a listener would otherwise
        // block on its own thread.
        listeners = mRestrictionListeners;
    }
    for (const auto& listener : listeners) listener(now);
    GenerateParamAction("OnRestrictionsChange", nullptr);
}

// Registers before the immediate call, so a change in between is not missed. A concurrent change
// may therefore reach the listener before that first call does.
void TParamMan::AddRestrictionListener(RestrictionListener listener, bool triggerImmediately) {
    {
        std::lock_guard<std::mutex> lock(mRestrictionLock);
        mRestrictionListeners.push_back(listener);
    }
    if (triggerImmediately) listener(mRestrictions);
}

void TParamMan::RebootOnParam(const std::string& name) {
    std::lock_guard<std::mutex> lock(mRebootLock);
    RebootParams.insert(name);
}

bool TParamMan::IsRebootParam(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mRebootLock);
    return RebootParams.count(name) != 0;
}

// ---------------------------------------------------------------- diagnostics

bool TParamMan::IsSecretParam(const std::string& name) { return name == "DBUser" || name == "DBPass"; }

// The mask has a fixed length, so it does not show how long the hidden value is.
std::string TParamMan::PrintableValue(const std::string& name, const std::string& value) {
    return IsSecretParam(name) ? std::string("********") : value;
}

void TParamMan::PrintParamList() {
    const std::string rule(149, '=');
    // Held for the whole table, so no entry can leave the list while it is printed.
    TMutexLock lock(pParamListMutex);
    std::printf(" #  : %-40s | %-15s | %-6s | %-42s | %-40s | %s\n", "Name", "Domain", "Restr.", "Value", "Caption",
                "Description");
    std::printf("%s\n", rule.c_str());
    int index = 0;
    for (TAppParam* entry : ParamList) {
        std::string value = PrintableValue(entry->Name(), entry->Value());
        // A value of 41 characters or more is cut to 37 plus three dots. With the two quotes added
        // below, that fills the column of 42.
        if (value.size() > 40) value = value.substr(0, 37) + "...";
        std::printf("%-4d: %-40s | %-15s | %-6ld | %-42s | %-40s | %s\n", index++, entry->Name().c_str(),
                    entry->GetRawDomain().c_str(), static_cast<long>(entry->Restrictions()),
                    ("\"" + value + "\"").c_str(), entry->Caption().c_str(), entry->Description().c_str());
    }
    std::printf("%s\n", rule.c_str());
    std::printf("# od data instances: %d\n", ParameterData::GetNumInstances());
    std::printf("%s\n", rule.c_str());
}

std::size_t TParamMan::TEST_CacheSize() const {
    TMutexLock lock(pParamListMutex);
    return ParamList.size();
}

std::size_t TParamMan::TEST_RetiredCount() const {
    TMutexLock lock(pParamListMutex);
    return mRetired.size();
}

// Copies the keys in cache order, so a test can check the sorting as well as the contents.
std::vector<std::pair<std::string, std::string>> TParamMan::TEST_CacheKeys() const {
    TMutexLock lock(pParamListMutex);
    std::vector<std::pair<std::string, std::string>> keys;
    for (const TAppParam* entry : ParamList) keys.emplace_back(entry->Name(), entry->GetRawDomain());
    return keys;
}

std::size_t TParamMan::TEST_StoreQueueSize() const {
    SDL_LockMutex(pStoreListMutex);
    // Copied while the lock is held, because a Poll on another thread can empty the queue right
    // after the unlock.
    const std::size_t size = ToStore.size();
    SDL_UnlockMutex(pStoreListMutex);
    return size;
}

}  // namespace velk_sdl2
