// TGameDBSrv: the display languages and their texts.

#include "common/TGameDBSrv.h"
#include "common/TLangRowSink.h"

namespace {

// Kept apart from -1, which stands for a missing sink or an unknown language.
constexpr int kReadFailed = -2;

}  // namespace

// The pointer must have been a TLangRowSink* when it was turned into void*, because the cast back
// cannot adjust the address of a derived object.
int TGameDBSrv::LoadLangDesc(void* hLangMessages) {
    auto* sink = static_cast<TLangRowSink*>(hLangMessages);
    if (!sink) return -1;
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            // A row whose VISIBLE is NULL is left out as well, since the comparison is then not
            // true.
            st->Prepare(
                "select cast (LANG_ID as INTEGER), LANG_CAPTION from LANGUAGES where LANGUAGES.LANG_ID>10 and "
                "LANGUAGES.VISIBLE>0");
            st->Execute();
            while (st->Fetch()) sink->OnLanguageRow(st->GetInt(1), st->IsNull(2) ? "" : st->GetString(2));
            return 0;
        },
        kReadFailed);
}

int TGameDBSrv::LoadLangMsgs(int LangID, void* hLangMessages) {
    auto* sink = static_cast<TLangRowSink*>(hLangMessages);
    if (!sink) throw -1;  // a caller error: the DB thread drops the task
    // Checked before the query, so an unknown language costs no database access.
    if (!sink->KnowsLanguage(LangID)) return -1;
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare(
                "select cast (LANG_MSG_ID as INTEGER), cast (LANG_MSG_SUB_ID as INTEGER), LANG_MESSAGE from "
                "LANG_MESSAGES where LANG_ID = ?");
            st->Set(1, LangID);
            st->Execute();
            // Rows go to the sink as they are read, so it may already hold some when the call
            // returns -2. A NULL ID becomes -1 and a NULL text an empty one.
            while (st->Fetch())
                sink->OnLangMessageRow(LangID, st->IsNull(1) ? -1 : st->GetInt(1), st->IsNull(2) ? -1 : st->GetInt(2),
                                       st->IsNull(3) ? "" : st->GetString(3));
            return 0;
        },
        kReadFailed);
}

// Sub-ID 0 and language 11 are fixed in the statement; the result of ExecuteWrite is passed on
// unchanged.
int TGameDBSrv::tmpInsertLangMessage(int mesageID, const std::string& Caption) {
    return ExecuteWrite(
        "INSERT INTO LANG_MESSAGES(lang_msg_id,lang_msg_sub_id,lang_id,lang_message) values (?,0,11,?)",
        [&](fb::Statement& st) {
            st.Set(1, mesageID);
            st.Set(2, Caption);
        });
}
