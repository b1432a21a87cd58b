// TDBApplication: the parameter store on the database module.

#include <optional>

#include "common/TDBApplication.h"
#include "velk-sdl2/logman.h"

using velk_sdl2::TAppParam;

namespace {

constexpr int64_t kStoreLangID = 11;
constexpr int kSaveModeLogBits = 3;

bool ConnectedManager(TDBManager* manager) { return manager && manager->Connected(); }

}  // namespace

Parameter TDBApplication::OnRequestValue(const std::string& address, const std::string& name) {
    TDBManager* manager = pDBMngr;
    if (!ConnectedManager(manager)) throw velk_sdl2::TParamStoreUnavailable("database not connected");
    const std::optional<Parameter> stored = manager->ExecuteSync<std::optional<Parameter>>(
        [address, name](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) -> std::optional<Parameter> {
            return srv->_GetParamForIP(address, name, kStoreLangID);
        },
        std::nullopt, TDBManager::kDisplayWaitMs);
    if (!stored) throw velk_sdl2::TParamStoreUnavailable("database request not run");
    return *stored;
}

bool TDBApplication::StoreParamRow(TGameDBSrv& srv, TAppParam& param, const std::string& changer, bool quiet,
                                   int pendingChanges) {
    ScopedLock lock(param);
    const int changes = param.Changes() | pendingChanges;
    const std::string caption = (changes & ParamChangeListener::CAPTION) ? param.Caption() : std::string();
    const std::string description =
        (changes & ParamChangeListener::DESCRIPTION) ? param.Description() : std::string();
    const std::string address = TAppParam::GetAddressOf(param.GetPreferedSaveLocation(), param.GetRawDomain());
    bool stored = false;
    const SetParamResult result = srv._SetParam(address, changer, param.Name(), param.Value(), caption, description,
                                                kStoreLangID, !quiet, &stored);
    if (!stored) return false;
    param.BeginEdit();
    param.SetValue(result.Value);
    param.SetRestrictions(result.Restrictions);
    param.SetLimits(result.Limits);
    param.EndEdit();
    // What the row now holds is the stored value.
    param.UpdateOldValue();
    return true;
}

int TDBApplication::OnStoreValue(TAppParam* param, int saveMode) {
    TDBManager* manager = pDBMngr;
    if (!param || !ConnectedManager(manager)) return -1;
    const int logBits = saveMode & kSaveModeLogBits;
    const bool quiet = (logBits == TAppParam::FOLLOW_QUIETSAVE_RULE || logBits == kSaveModeLogBits)
                           ? param->QuietSave.load()
                           : logBits == TAppParam::DONT_LOG_CHANGE;
    const std::string changer = ClientID();

    if ((saveMode & TAppParam::SYNC) || manager->IsInDBThread()) {
        const bool stored = manager->ExecuteSync<bool>(
            [param, changer, quiet](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                return StoreParamRow(*srv, *param, changer, quiet, 0);
            },
            false);
        return stored ? 0 : -1;
    }

    // Save counts the change as stored when this returns, so the task gets
    // the changes as they are now and gives them back if the store fails.
    const int pending = param->Changes();
    manager->ExecuteAsync([param, changer, quiet, pending](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
        if (param->IsNull()) return;  // dropped from the cache meanwhile
        if (!StoreParamRow(*srv, *param, changer, quiet, pending)) param->MarkNotStored(pending);
    });
    return 0;
}

void TDBApplication::OnStoreValues(const ParamListType& params) {
    TDBManager* manager = pDBMngr;
    if (!ConnectedManager(manager)) {
        WriteLog(0, 0, "WARNING:: Will skip param save because DB connection is down!");
        return;
    }
    if (params.empty()) return;
    // Each Save comes back to OnStoreValue on the worker and runs inline.
    manager->ExecuteAsync([params](TGameDBSrv*, fb::StatementPtr&, fb::TransactionPtr&) {
        for (TAppParam* param : params) {
            ScopedLock lock(*param);
            try {
                param->Save(TAppParam::FOLLOW_QUIETSAVE_RULE);
            } catch (const char* text) {
                velk_sdl2::logman::WriteLog(4, 0, "Could not save parameter %s: %s", param->Name().c_str(), text);
            }
        }
    });
}

void TDBApplication::OnDeleteValue(const TAppParam* param) {
    TDBManager* manager = pDBMngr;
    if (!param || !ConnectedManager(manager)) return;
    manager->DeleteSpecificParam(param->GetRawDomain(), param->Name());
}
