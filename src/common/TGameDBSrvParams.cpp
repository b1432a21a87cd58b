// TGameDBSrv: the parameter rows.

#include <cstdio>
#include <optional>

#include "common/TGameDBSrv.h"
#include "velk-sdl2/TParamMan.h"

namespace {

// Checked against size(), so this limit counts bytes, while the widths below count characters. A
// name of exactly 40 bytes passes.
constexpr size_t kMaxParamNameLength = 40;
// Column widths of CONFIGURATION, in characters.
constexpr size_t kMaxValueChars = 2048;
constexpr size_t kMaxCaptionChars = 256;
constexpr size_t kMaxDescriptionChars = 1024;
// _GetOrSetParam reads and writes with this one ID, so a caption it stores is looked up again
// under the same language.
constexpr int64_t kStoreLangID = 11;

// Characters of a valid UTF-8 text.
size_t Utf8Chars(const std::string& text) {
    // Counts the bytes that are not continuation bytes (10xxxxxx), as each character has exactly
    // one of those. "Roșu" takes 5 bytes and counts as 4.
    size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

// Looks a parameter up through GET_PARAM and rebuilds it with the domain it was found in. An empty
// Parameter means nothing was found or the read failed; only pFailed separates the two, so a
// caller that cares must pass it.
Parameter TGameDBSrv::_GetParamForIP(const std::string& ClientIP, const std::string& ParamName, int64_t langID,
                                     bool* pFailed) {
    if (pFailed) *pFailed = false;
    // Nothing can be stored under a longer name.
    if (ParamName.size() > kMaxParamNameLength) return Parameter();
    // A failed read is not "nothing stored": the caller must be able to tell.
    std::optional<Parameter> read = TryTransaction<std::optional<Parameter>>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) -> std::optional<Parameter> {
        const auto incompatible = [] {
            std::printf("DB ERROR: OnRequestValue failed!! Is the database compatible with this binary version?\n");
            std::fflush(stdout);
        };
        try {
            st->Prepare("SELECT RES_NUM_VALUE, RES_STR_VALUE, RES_PARAM_CAPTION, RES_PARAM_DESCRIPTION, "
                        "RES_RESTRICTION, RES_VALUE_LIMITS, RESULT FROM GET_PARAM(?, ?, ?)");
            st->Set(1, ClientIP);
            st->Set(2, ParamName);
            st->Set(3, langID);
            st->Execute();
        } catch (const fb::Exception&) {
            incompatible();
            throw;  // still a failed read
        }
        // No row at all is reported as an incompatible database, yet it is an answer and not a
        // failed read: the optional holds an empty Parameter and pFailed stays false.
        if (!st->Fetch()) {
            incompatible();
            return Parameter();
        }
        std::string domain;
        // RESULT names the level that supplied the value: 0 the client itself, 1 its group, 2 the
        // global domain. With other codes nothing counts as found.
        switch (st->GetInt("RESULT")) {
            case 0: domain = ClientIP; break;
            case 1:
                domain = velk_sdl2::TParamMan::GroupDomainOf(ClientIP, HOOK_AppClientID ? HOOK_AppClientID() : "");
                break;
            case 2: domain = velk_sdl2::TParamMan::GetGlobalDomain(); break;
            default: return Parameter();
        }
        // The text column wins over the numeric one, which is turned into text. With both null the
        // parameter still exists, with an empty value.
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
        // Bits outside RESTRICTION_ALL are dropped, as in _SetParam and GetRestrictionsAndLimits,
        // so callers see the same set of flags from all three.
        param.SetRestrictions(st->GetInt64("RES_RESTRICTION") & RESTRICTION_ALL);
        param.SetLimits(st->GetString("RES_VALUE_LIMITS"));
        param.EndEdit();
        return param;
    }, std::nullopt);
    // Each path that returns from the lambda gives a Parameter, so nullopt can only be the
    // fallback of a failed transaction.
    if (!read) {
        if (pFailed) *pFailed = true;
        return Parameter();
    }
    return std::move(*read);
}

// A missing parameter, an empty value and a failed read all come back as an empty string, since
// pFailed is not passed on.
std::string TGameDBSrv::GetParamStrForIP(const std::string& ClientIP, const std::string& PARAM_NAME) {
    const Parameter param = _GetParamForIP(ClientIP, PARAM_NAME, 0);
    return param.IsNull() ? std::string() : param.Value();
}

long TGameDBSrv::GetParamIntForIP(const std::string& ClientIP, const std::string& PARAM_NAME) {
    const std::string text = GetParamStrForIP(ClientIP, PARAM_NAME);
    // Empty text is tested first because std::stol throws when it finds no digits to convert.
    return text.empty() ? 0 : std::stol(text);
}

// Stores one row through SET_PARAM and returns what the procedure answers, which may differ from
// what was sent. A refused row and a failed transaction both return a default result; pStored
// turns true only after the transaction succeeded.
SetParamResult TGameDBSrv::_SetParam(const std::string& ClientIP, const std::string& User, const std::string& ParamName,
                                     const std::string& StrValue, const std::string& Caption,
                                     const std::string& Description, int64_t langID, bool LogParamChange,
                                     bool* pStored) {
    if (pStored) *pStored = false;
    if (ParamRowRefusal(ParamName, StrValue, Caption, Description)) return SetParamResult();
    const std::optional<SetParamResult> stored = TryTransaction<std::optional<SetParamResult>>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) -> std::optional<SetParamResult> {
            // The literal NULL fills the seventh argument without using a placeholder, so
            // StrValue, the eighth argument, is bound at index 7.
            st->Prepare("SELECT * FROM SET_PARAM(?,?,?,?,?,?,NULL,?)");
            st->Set(1, ClientIP);
            // Without logging, this fixed word takes the place of the user, whose name is then not
            // passed to the procedure.
            st->Set(2, LogParamChange ? User : std::string("NOCHANGELOG"));
            st->Set(3, ParamName);
            if (Caption.empty()) st->SetNull(4);
            else st->Set(4, Caption);
            if (Description.empty()) st->SetNull(5);
            else st->Set(5, Description);
            st->Set(6, langID);
            st->Set(7, StrValue);
            SetParamResult result;
            // Preset with the value sent, so a call that yields no row, or a row of one column,
            // still reports that value.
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
    // Only the fallback is nullopt; pStored is already false from the first line.
    if (!stored) return SetParamResult();
    if (pStored) *pStored = true;
    return *stored;
}

// Returns the reason why a row can't be stored, or nullptr when it can. The UTF-8 test has to come
// before the width tests, because Utf8Chars counts correctly only on valid text.
const char* TGameDBSrv::ParamRowRefusal(const std::string& ParamName, const std::string& StrValue,
                                        const std::string& Caption, const std::string& Description) {
    if (ParamName.empty() || ParamName.size() > kMaxParamNameLength) return "name empty or longer than 40 characters";
    // A text passes only if ValidUTF8 gives it back unchanged, so nothing is silently repaired
    // before storing.
    for (const std::string* text : {&ParamName, &StrValue, &Caption, &Description})
        if (ValidUTF8(*text) != *text) return "text is not valid UTF-8";
    if (Utf8Chars(StrValue) > kMaxValueChars) return "value longer than 2048 characters";
    if (Utf8Chars(Caption) > kMaxCaptionChars) return "caption longer than 256 characters";
    if (Utf8Chars(Description) > kMaxDescriptionChars) return "description longer than 1024 characters";
    return nullptr;
}

// Returns the parameter found for this client or, failing that, stores the given defaults and
// builds the parameter from the outcome. A value that already exists is not overwritten with
// StrValue.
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
    // Value, restrictions and limits come from the store's answer, while caption and description
    // are the caller's own, as SetParamResult is not read for them.
    param.SetValue(stored.Value);
    param.SetRestrictions(stored.Restrictions);
    param.SetLimits(stored.Limits);
    param.SetCaption(Caption);
    param.SetDescription(Description);
    param.EndEdit();
    return param;
}

// Removes only the row stored under exactly this ClientIP; rows of the same name under other
// domains stay.
int TGameDBSrv::_DeleteParam(const std::string& ClientIP, std::string ParamName) {
    return ExecuteWrite("DELETE FROM CONFIGURATION WHERE CLIENT_IP = ? AND ATTR_NAME = ?", [&](fb::Statement& st) {
        st.Set(1, ClientIP);
        st.Set(2, ParamName);
    });
}

// Deletes the name for every CLIENT_IP at once, the global row included.
int TGameDBSrv::ClearAllParamsWithName(const std::string& ParamName) {
    return ExecuteWrite("DELETE FROM CONFIGURATION WHERE ATTR_NAME = ?",
                        [&](fb::Statement& st) { st.Set(1, ParamName); });
}

// Finds the restriction flags and limits for a name. The inner query reads the configured
// jurisdiction and COALESCE turns a missing one into 'DEFAULT'. PRIO is 1 for a 'DEFAULT' row and
// 2 for others, so the jurisdiction's own row is used only where no 'DEFAULT' row exists. A long
// name, no row and a failed transaction all give 0 and an empty text.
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
