// TDBApplication: the parameter store on the database module.

#include <optional>

#include "common/TDBApplication.h"
#include "velk-sdl2/TLanguage.h"
#include "velk-sdl2/logman.h"

using velk_sdl2::TAppParam;

namespace {

constexpr int64_t kStoreLangID = velk_sdl2::DEFAULT_LANGUAGE_ID;
constexpr int kSaveModeLogBits = 3;

bool ConnectedManager(TDBManager* manager) { return manager && manager->Connected(); }
// Loaded and not closed: connected, or reconnecting with writes kept.
bool OpenManager(TDBManager* manager) { return manager && manager->IsOpen(); }

// What a store of param sends as its caption and description, by the changes.
std::pair<std::string, std::string> ChangedTexts(const TAppParam& param, int changes) {
    return {(changes & ParamChangeListener::CAPTION) ? param.Caption() : std::string(),
            (changes & ParamChangeListener::DESCRIPTION) ? param.Description() : std::string()};
}

// Puts param back to value after the store refused what it holds, and says
// why. Under param's lock.
void TakeBack(TAppParam& param, const std::string& value, const char* why) {
    velk_sdl2::logman::WriteLog(velk_sdl2::LT_WARN, 0, "Could not save parameter %s: %s", param.Name().c_str(), why);
    param.BeginEdit();
    param.SetValue(value);
    param.EndEdit();
    param.UpdateOldValue();
}

}  // namespace

Parameter TDBApplication::OnRequestValue(const std::string& address, const std::string& name) {
    TDBManager* manager = pDBMngr;
    if (!ConnectedManager(manager)) throw velk_sdl2::TParamStoreUnavailable("database not connected");
    const std::optional<Parameter> stored = manager->ExecuteSync<std::optional<Parameter>>(
        [address, name](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) -> std::optional<Parameter> {
            // A failed read is no answer: the cached value stays.
            bool failed = false;
            Parameter stored = srv->_GetParamForIP(address, name, kStoreLangID, &failed);
            if (failed) return std::nullopt;
            return stored;
        },
        std::nullopt, TDBManager::kDisplayWaitMs);
    if (!stored) throw velk_sdl2::TParamStoreUnavailable("database request failed or timed out");
    return *stored;
}

bool TDBApplication::StoreParamRow(TGameDBSrv& srv, TAppParam& param, const std::string& changer, bool quiet,
                                   int pendingChanges, const std::string& storedValue) {
    ScopedLock lock(param);
    const int changes = param.Changes() | pendingChanges;
    const auto [caption, description] = ChangedTexts(param, changes);
    const std::string address = TAppParam::GetAddressOf(param.GetPreferedSaveLocation(), param.GetRawDomain());
    bool stored = false;
    const SetParamResult result = srv._SetParam(address, changer, param.Name(), param.Value(), caption, description,
                                                kStoreLangID, !quiet, &stored);
    if (!stored) {
        // Conflicts and a lost connection reach the worker as exceptions, so
        // this is a refusal that no retry cures: memory follows the row.
        bool failed = false;
        const Parameter row = srv._GetParamForIP(address, param.Name(), kStoreLangID, &failed);
        const bool own = !failed && !row.IsNull() && row.GetRawDomain() == address;
        TakeBack(param, own ? row.Value() : storedValue, "refused by the database");
        return false;
    }
    param.BeginEdit();
    param.SetValue(result.Value);
    param.SetRestrictions(result.Restrictions);
    param.SetLimits(result.Limits);
    param.EndEdit();
    // What the row now holds counts as stored once the transaction commits:
    // a batch rolled back by a later lock or a cut stores it whole again.
    TDBManager::AfterCommit([&param, stored = param.Changes(), value = param.Value(), caption = param.Caption(),
                             description = param.Description()] {
        ScopedLock lock(param);
        if (param.IsNull() || param.Value() != value) return;  // changed since: stored again with its marks
        int unstored = param.Changes() & ~stored;
        if (param.Caption() != caption) unstored |= ParamChangeListener::CAPTION;
        if (param.Description() != description) unstored |= ParamChangeListener::DESCRIPTION;
        param.UpdateOldValue();
        if (unstored) param.MarkNotStored(unstored);
    });
    return true;
}

int TDBApplication::OnStoreValue(TAppParam* param, int saveMode) {
    TDBManager* manager = pDBMngr;
    // A queued store waits out an outage; one waited for fails at once.
    const bool waited = (saveMode & TAppParam::SYNC) || (manager && manager->IsInDBThread());
    if (!param || !(waited ? ConnectedManager(manager) : OpenManager(manager))) return -1;
    // A row of no address (a domain of an instance not registered yet) is
    // never written: the change stays in memory, unstored.
    if (TAppParam::GetAddressOf(param->GetPreferedSaveLocation(), param->GetRawDomain()).empty()) return -1;
    {
        // A row the store cannot take is refused here, where the caller hears it.
        ScopedLock lock(*param);
        const auto [caption, description] = ChangedTexts(*param, param->Changes());
        if (const char* why = TGameDBSrv::ParamRowRefusal(param->Name(), param->Value(), caption, description)) {
            TakeBack(*param, param->OldValue(), why);
            return STORE_REFUSED;
        }
    }
    const int logBits = saveMode & kSaveModeLogBits;
    const bool quiet = (logBits == TAppParam::FOLLOW_QUIETSAVE_RULE || logBits == kSaveModeLogBits)
                           ? param->QuietSave.load()
                           : logBits == TAppParam::DONT_LOG_CHANGE;
    const std::string changer = ClientID();

    if (waited) {
        const std::string storedValue = param->OldValue();
        // -1: the task did not finish (the change stays unstored).
        const int result = manager->ExecuteSync<int>(
            [param, changer, quiet, storedValue](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                return StoreParamRow(*srv, *param, changer, quiet, 0, storedValue) ? 0 : STORE_REFUSED;
            },
            -1);
        // Inside a task the row is stored in its open transaction.
        return result == 0 && manager->IsInDBThread() ? STORE_AT_COMMIT : result;
    }

    // Save counts the change as stored when this returns, so the task gets
    // the changes as they are now and gives them back if the store fails.
    // A refusal found by the task puts memory back to the row, or, with no
    // row, to what was stored before this save.
    // Kept through an outage and tried again while a lock holds the row,
    // until it lands or a newer store of this parameter takes its place.
    const int pending = param->Changes();
    const std::string storedValue = param->OldValue();
    const std::string key = "param " + param->GetRawDomain() + " " + param->Name();
    manager->ExecuteKept(
        [param, changer, quiet, pending, storedValue](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            if (param->IsNull()) return;  // dropped from the cache meanwhile
            try {
                StoreParamRow(*srv, *param, changer, quiet, pending, storedValue);
            } catch (...) {
                // Not stored this time; a retry that succeeds clears it again.
                param->MarkNotStored(pending);
                throw;
            }
        },
        key.size() + storedValue.size() + param->Value().size(), key);
    return 0;
}

void TDBApplication::OnStoreValues(const ParamListType& params) {
    TDBManager* manager = pDBMngr;
    if (params.empty()) return;
    if (!OpenManager(manager)) {
        // The connection is named only when it is the cause; a module closed
        // (or gone) at the ending leaves the changes in memory, unstored.
        if (manager && !manager->Connected())
            WriteLog(velk_sdl2::LT_PLAIN, 0, "WARNING:: Will skip param save because DB connection is down!");
        else
            WriteLog(velk_sdl2::LT_WARN, 0, "%zu parameter changes not saved: the database module is closed",
                     params.size());
        return;
    }
    // Each Save comes back to OnStoreValue on the worker and runs inline;
    // kept through an outage.
    manager->ExecuteKept([params](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
        for (TAppParam* param : params) {
            ScopedLock lock(*param);
            try {
                param->Save(TAppParam::FOLLOW_QUIETSAVE_RULE);
            } catch (const char* text) {
                velk_sdl2::logman::WriteLog(velk_sdl2::LT_WARN, 0, "Could not save parameter %s: %s", param->Name().c_str(), text);
            }
        }
    },
                         params.size() * sizeof(void*));
}

void TDBApplication::OnDeleteValue(const TAppParam* param) {
    TDBManager* manager = pDBMngr;
    if (!param || !ConnectedManager(manager)) return;
    manager->DeleteSpecificParam(param->GetRawDomain(), param->Name());
}
