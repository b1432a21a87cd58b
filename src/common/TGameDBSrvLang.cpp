// TGameDBSrv: the display languages and their texts.

#include "common/TGameDBSrv.h"
#include "common/TLangMessages.h"

namespace {

fb::Statement& Current(TGameDBSrv& srv, const char* where) {
    if (!srv.CurrentStatement) throw fb::LogicException(where, "no current statement");
    return *srv.CurrentStatement;
}

}  // namespace

int TGameDBSrv::LoadLangDesc(void* hLangMessages) {
    auto* module = static_cast<TLangMessages*>(hLangMessages);
    if (!module) return -1;
    fb::Statement& st = Current(*this, "TGameDBSrv::LoadLangDesc");
    st.Prepare(
        "select cast (LANG_ID as INTEGER), LANG_CAPTION from LANGUAGES where LANGUAGES.LANG_ID>10 and "
        "LANGUAGES.VISIBLE>0");
    st.Execute();
    while (st.Fetch()) module->AddDescriptor(st.GetInt(1), st.IsNull(2) ? "" : st.GetString(2));
    return 0;
}

int TGameDBSrv::LoadLangMsgs(int LangID, void* hLangMessages) {
    auto* module = static_cast<TLangMessages*>(hLangMessages);
    if (!module) throw -1;  // a caller error: the DB thread drops the task
    TLangDescriptor* descriptor = module->GetDescriptor(LangID);
    if (!descriptor) return -1;
    fb::Statement& st = Current(*this, "TGameDBSrv::LoadLangMsgs");
    st.Prepare(
        "select cast (LANG_MSG_ID as INTEGER), cast (LANG_MSG_SUB_ID as INTEGER), LANG_MESSAGE from LANG_MESSAGES "
        "where LANG_ID = ?");
    st.Set(1, LangID);
    st.Execute();
    while (st.Fetch())
        descriptor->AddLangMessage(st.IsNull(1) ? -1 : st.GetInt(1), st.IsNull(2) ? -1 : st.GetInt(2),
                                   st.IsNull(3) ? "" : st.GetString(3));
    return 0;
}

int TGameDBSrv::tmpInsertLangMessage(int mesageID, const std::string& Caption) {
    fb::Statement& st = Current(*this, "TGameDBSrv::tmpInsertLangMessage");
    st.Prepare("INSERT INTO LANG_MESSAGES(lang_msg_id,lang_msg_sub_id,lang_id,lang_message) values (?,0,11,?)");
    st.Set(1, mesageID);
    st.Set(2, Caption);
    st.Execute();
    return 0;
}
