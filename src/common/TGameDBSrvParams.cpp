// TGameDBSrv: the parameter rows.

#include <cstdio>
#include <optional>

#include "common/TGameDBSrv.h"
#include "velk-sdl2/TParamMan.h"

namespace {

constexpr size_t kMaxParamNameLength = 40;
constexpr int64_t kStoreLangID = 11;

}  // namespace

Parameter TGameDBSrv::_GetParamForIP(const std::string& ClientIP, const std::string& ParamName, int64_t langID) {
    if (ParamName.size() > kMaxParamNameLength) return Parameter();
    return TryTransaction<Parameter>([&](fb::StatementPtr& st, fb::TransactionPtr&) {
        bool ran = true;
        try {
            st->Prepare("SELECT RES_NUM_VALUE, RES_STR_VALUE, RES_PARAM_CAPTION, RES_PARAM_DESCRIPTION, "
                        "RES_RESTRICTION, RES_VALUE_LIMITS, RESULT FROM GET_PARAM(?, ?, ?)");
            st->Set(1, ClientIP);
            st->Set(2, ParamName);
            st->Set(3, langID);
            st->Execute();
        } catch (const fb::Exception&) {
            ran = false;
        }
        if (!ran || !st->Fetch()) {
            std::printf("DB ERROR: OnRequestValue failed!! Is the database compatible with this binary version?\n");
            std::fflush(stdout);
            return Parameter();
        }
        std::string domain;
        switch (st->GetInt("RESULT")) {
            case 0: domain = ClientIP; break;
            case 1:
                domain = velk_sdl2::TParamMan::GroupDomainOf(ClientIP, HOOK_AppClientID ? HOOK_AppClientID() : "");
                break;
            case 2: domain = velk_sdl2::TParamMan::GetGlobalDomain(); break;
            default: return Parameter();
        }
        std::string value;
        if (!st->IsNull("RES_STR_VALUE"))
            value = st->GetString("RES_STR_VALUE");
        else if (!st->IsNull("RES_NUM_VALUE"))
            value = std::to_string(st->GetInt("RES_NUM_VALUE"));
        Parameter param(domain);
        param.BeginEdit();
        param.SetValue(value);
        param.SetCaption(st->GetString("RES_PARAM_CAPTION"));
        param.SetDescription(st->GetString("RES_PARAM_DESCRIPTION"));
        param.SetRestrictions(st->GetInt64("RES_RESTRICTION") & RESTRICTION_ALL);
        param.SetLimits(st->GetString("RES_VALUE_LIMITS"));
        param.EndEdit();
        return param;
    }, Parameter());
}

std::string TGameDBSrv::GetParamStrForIP(const std::string& ClientIP, const std::string& PARAM_NAME) {
    const Parameter param = _GetParamForIP(ClientIP, PARAM_NAME, 0);
    return param.IsNull() ? std::string() : param.Value();
}

long TGameDBSrv::GetParamIntForIP(const std::string& ClientIP, const std::string& PARAM_NAME) {
    const std::string text = GetParamStrForIP(ClientIP, PARAM_NAME);
    return text.empty() ? 0 : std::stol(text);
}

SetParamResult TGameDBSrv::_SetParam(const std::string& ClientIP, const std::string& User, const std::string& ParamName,
                                     const std::string& StrValue, const std::string& Caption,
                                     const std::string& Description, int64_t langID, bool LogParamChange,
                                     bool* pStored) {
    if (pStored) *pStored = false;
    if (ParamName.size() > kMaxParamNameLength) return SetParamResult();
    const std::optional<SetParamResult> stored = TryTransaction<std::optional<SetParamResult>>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) -> std::optional<SetParamResult> {
            st->Prepare("SELECT * FROM SET_PARAM(?,?,?,?,?,?,NULL,?)");
            st->Set(1, ClientIP);
            st->Set(2, LogParamChange ? User : std::string("NOCHANGELOG"));
            st->Set(3, ParamName);
            if (Caption.empty()) st->SetNull(4);
            else st->Set(4, Caption);
            if (Description.empty()) st->SetNull(5);
            else st->Set(5, Description);
            st->Set(6, langID);
            st->Set(7, StrValue);
            SetParamResult result;
            result.Value = StrValue;
            st->Execute();
            if (st->Fetch() && st->Columns() > 1) {
                result.Value = st->GetString(2);
                result.Restrictions = st->GetInt64(3);
                if (st->Columns() > 3) result.Limits = st->GetString(4);
            }
            result.Restrictions &= RESTRICTION_ALL;
            return result;
        },
        std::nullopt);
    if (!stored) return SetParamResult();
    if (pStored) *pStored = true;
    return *stored;
}

Parameter TGameDBSrv::_GetOrSetParam(const std::string& ClientIP, const std::string& ParamName,
                                     const std::string& StrValue, const std::string& Caption,
                                     const std::string& Description) {
    Parameter found = _GetParamForIP(ClientIP, ParamName, kStoreLangID);
    if (!found.IsNull()) return found;
    const std::string user = HOOK_AppClientID ? HOOK_AppClientID() : std::string();
    const SetParamResult stored =
        _SetParam(ClientIP, user, ParamName, StrValue, Caption, Description, kStoreLangID, true);
    Parameter param(ClientIP);
    param.BeginEdit();
    param.SetValue(stored.Value);
    param.SetRestrictions(stored.Restrictions);
    param.SetLimits(stored.Limits);
    param.SetCaption(Caption);
    param.SetDescription(Description);
    param.EndEdit();
    return param;
}

int TGameDBSrv::_DeleteParam(const std::string& ClientIP, std::string ParamName) {
    try {
        if (!CurrentStatement) return -1;
        CurrentStatement->Prepare("DELETE FROM CONFIGURATION WHERE CLIENT_IP = ? AND ATTR_NAME = ?");
        CurrentStatement->Set(1, ClientIP);
        CurrentStatement->Set(2, ParamName);
        CurrentStatement->Execute();
        return 0;
    } catch (...) {
        return -1;
    }
}

int TGameDBSrv::ClearAllParamsWithName(const std::string& ParamName) {
    try {
        if (!CurrentStatement) return -1;
        CurrentStatement->Prepare("DELETE FROM CONFIGURATION WHERE ATTR_NAME = ?");
        CurrentStatement->Set(1, ParamName);
        CurrentStatement->Execute();
        return 0;
    } catch (...) {
        return -1;
    }
}

std::pair<int64_t, std::string> TGameDBSrv::GetRestrictionsAndLimits(const std::string& ParamName) {
    using Result = std::pair<int64_t, std::string>;
    if (ParamName.size() > kMaxParamNameLength) return Result(0, "");
    return TryTransaction<Result>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            // A "DEFAULT" row comes before the jurisdiction's own row.
            st->Prepare(
                "SELECT FIRST 1 RESTRICTION, ATTR_VALUE_LIMITS, "
                "IIF(JURISDICTION_NAME IS NULL OR JURISDICTION_NAME = 'DEFAULT', 1, 2) AS PRIO "
                "FROM CONFIGURATION_RESTRICTIONS WHERE ATTR_NAME = ? AND JURISDICTION_NAME IN "
                "(COALESCE((SELECT ATTR_STRING_VALUE FROM CONFIGURATION WHERE ATTR_NAME = 'JURISDICTION' "
                "AND CLIENT_IP IN ('DEDEZARE', 'GLOBAL')), 'DEFAULT'), 'DEFAULT') ORDER BY 3 ASC");
            st->Set(1, ParamName);
            st->Execute();
            if (!st->Fetch()) return Result(0, "");
            return Result(st->GetInt64(1) & RESTRICTION_ALL, st->GetString(2));
        },
        Result(0, ""), true);
}
