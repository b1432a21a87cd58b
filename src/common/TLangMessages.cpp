// TLangMessages: the display texts of every language.

#include "common/TLangMessages.h"

#include <cstdio>
#include <exception>
#include <optional>

#include "common/MyUtilsFormat.h"
#include "common/TDBManager.h"
#include "common/TGameDBSrv.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TApplication.h"

namespace {

// The text lookups use for a missing text; a stored "?" counts as missing.
const std::string kMissing = "?";

// The database module that descriptors queue their write-backs on; set at
// the end of Load, cleared when the module goes.
TDBManager* staticDBMngr = nullptr;

}  // namespace

// ---------------------------------------------------------------- TLangDescriptor

int TLangDescriptor::AddLangMessage(int LangMessageID, int LangMessageSUB_ID, const std::string& Message) {
    // try_emplace leaves an existing entry alone, so a repeated ID gets the new text but keeps the
    // sub ID it was first added with.
    auto [it, added] = LangMessages.try_emplace(LangMessageID, TLangMessage{LangMessageID, LangMessageSUB_ID, Message});
    if (!added) it->second.Message = Message;
    return 0;
}

std::string TLangDescriptor::GetMessage(int LangMessageID) const {
    // A negative ID gives an empty text and not "?", so the callers in TLangMessages take it as an
    // answer and don't turn to English.
    if (LangMessageID < 0) return "";
    auto it = LangMessages.find(LangMessageID);
    return it == LangMessages.end() ? kMissing : it->second.Message;
}

// Only the English descriptor learns a missing text: it queues the insert and keeps the default
// itself. Other languages just hand the default back.
std::string TLangDescriptor::GetMessage2(int LangMessageID, const std::string& ValueIfNotFound) {
    if (LangMessageID < 0) return "";
    auto it = LangMessages.find(LangMessageID);
    if (it != LangMessages.end()) return it->second.Message;
    if (LangDescriptorID == TLangMessages::LANG_ENGLISH) {
        // Kept at once, so the write-back is queued at most once per id.
        if (staticDBMngr)
            staticDBMngr->ExecuteAsync(
                [LangMessageID, text = ValueIfNotFound](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                    // The text was captured by value because this task may run after the caller's
                    // string is gone.
                    srv->tmpInsertLangMessage(LangMessageID, text);
                },
                true, true, false);
        AddLangMessage(LangMessageID, 0, ValueIfNotFound);
    }
    return ValueIfNotFound;
}

// ---------------------------------------------------------------- TLangMessages

TLangMessages::~TLangMessages() {
    // A pointer that belongs to another module is left in place.
    if (staticDBMngr == pDBMngr) staticDBMngr = nullptr;
}

// The order matters. Descriptors come first, because texts for a language without one are dropped;
// built-in texts go in before the database rows, so that a stored row replaces the built-in one.
// Without a database module it returns -1 with the current language still at -1, meaning none
// chosen.
int TLangMessages::Load(void* /*pInitData*/) {
    CurrentLanguageID = -1;
    LangDescriptions.clear();
    pDBMngr = pApplication ? dynamic_cast<TDBManager*>(pApplication->GetModuleByName("DBManager1")) : nullptr;
    if (!pDBMngr) return -1;
    LoadLangDescriptions();
    InsertRussian();
    InsertRomanian();  // without language 22 there is nothing to add
    LoadLangMessages();
    velk_sdl2::TAppParam* lang =
        pApplication->GetOrSetParam("DEF_LANGUAGE", std::to_string(velk_sdl2::DEFAULT_LANGUAGE_ID), "Default language", "Default language for all captions",
                                    velk_sdl2::PARAM_READ_GLOBAL_WRITE_GLOBAL);
    const int64_t configured = lang ? lang->AsInteger(0) : 0;
    // Zero stands for "not configured", whether the parameter is absent or holds 0, and selects
    // English.
    CurrentLanguageID = configured == 0 ? LANG_ENGLISH : static_cast<int>(configured);
    staticDBMngr = pDBMngr;
    return 0;
}

void TLangMessages::RunSync(const std::function<void(TGameDBSrv*)>& task) {
    // The task is captured by reference, which relies on ExecuteSync finishing it before
    // returning.
    pDBMngr->ExecuteSync([&task](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) { task(srv); }, 0, false,
                         true, false);
}

int TLangMessages::LoadLangDescriptions() {
    if (!pDBMngr) return -1;
    RunSync([this](TGameDBSrv* srv) { srv->LoadLangDesc(static_cast<TLangRowSink*>(this)); });
    // An empty or unreadable language table still leaves one descriptor, so the English fallback
    // of the lookups has somewhere to look.
    if (LangDescriptions.empty()) AddDescriptor(LANG_ENGLISH, "English");
    return 0;
}

int TLangMessages::LoadLangMessages() {
    std::string currency;
    if (pApplication) {
        velk_sdl2::TAppParam* param = pApplication->GetParam("BILL_CURRENCY", 15);
        if (param) currency = param->AsString();
    }
    if (!pDBMngr) return -1;
    for (auto& [id, descriptor] : LangDescriptions) {
        const int langID = id;
        RunSync([this, langID](TGameDBSrv* srv) { srv->LoadLangMsgs(langID, static_cast<TLangRowSink*>(this)); });
        // Added after the rows, so the configured currency replaces a stored text under
        // MSG_CURRENCY. Without the parameter it is empty.
        descriptor.AddLangMessage(MSG_CURRENCY, 0, currency);
    }
    return 0;
}

// Receives the rows of LoadLangMsgs; a row whose language has no descriptor is ignored.
void TLangMessages::OnLangMessageRow(int LangID, int MsgID, int SubID, const std::string& Message) {
    if (TLangDescriptor* descriptor = GetDescriptor(LangID)) descriptor->AddLangMessage(MsgID, SubID, Message);
}

int TLangMessages::InsertRomanian() {
    TLangDescriptor* descriptor = GetDescriptor(LANG_ROMANIAN);
    if (!descriptor) return -1;
    for (const TLangBuiltinRow& row : LangBuiltinRomanian()) descriptor->AddLangMessage(row.LangMessageID, 0, row.Message);
    return 0;
}

int TLangMessages::AddDescriptor(int LangDescriptorID, const std::string& LangDescriptorCaption) {
    // The first caption for an ID stays; a second row with the same ID changes nothing.
    LangDescriptions.try_emplace(LangDescriptorID, LangDescriptorID, LangDescriptorCaption);
    return 0;
}

// The pointer is good until Load clears LangDescriptions, so it should not be kept across a
// reload.
TLangDescriptor* TLangMessages::GetDescriptor(int LangDescriptorID) {
    auto it = LangDescriptions.find(LangDescriptorID);
    return it == LangDescriptions.end() ? nullptr : &it->second;
}

// Besides mapping -1 to the current language, this settles an unchosen current language on
// English, so a mere lookup can change CurrentLanguageID.
int TLangMessages::ResolveLanguage(int LangId) {
    if (CurrentLanguageID == -1) CurrentLanguageID = LANG_ENGLISH;
    return LangId == -1 ? CurrentLanguageID : LangId;
}

// Keeps two kinds of missing apart: nullopt when the language has no descriptor, "?" when the
// descriptor lacks the text. Callers try English only in the second case.
std::optional<std::string> TLangMessages::OwnMessage(int MsgID, int LangId) {
    LangId = ResolveLanguage(LangId);
    TLangDescriptor* descriptor = GetDescriptor(LangId);
    if (!descriptor) return std::nullopt;
    if (MsgID == MSG_LANG_CAPTION) return GetLangCaption(LangId);
    return descriptor->GetMessage(MsgID);
}

// Takes the language's own text, then the English one, then the default. If language 22 and
// English both lack an ID, the default is returned and kept under English, so the next call finds
// it there.
std::string TLangMessages::GetMessage2(int MsgID, const std::string& ValueIfNotFound, int LangId) {
    const std::optional<std::string> text = OwnMessage(MsgID, LangId);
    if (!text) return ValueIfNotFound;
    // A language caption is exempt from the fallback: a caption of "?" is returned as it is, not
    // replaced by an English text.
    if (*text != kMissing || MsgID == MSG_LANG_CAPTION) return *text;
    TLangDescriptor* english = GetDescriptor(LANG_ENGLISH);
    return english ? english->GetMessage2(MsgID, ValueIfNotFound) : ValueIfNotFound;
}

// Same search as GetMessage2, but it ends in "?" and stores nothing.
std::string TLangMessages::GetMessage(int MsgID, int LangId) {
    const std::optional<std::string> text = OwnMessage(MsgID, LangId);
    if (!text) return kMissing;
    if (*text != kMissing || MsgID == MSG_LANG_CAPTION) return *text;
    TLangDescriptor* english = GetDescriptor(LANG_ENGLISH);
    return english ? english->GetMessage(MsgID) : kMissing;
}

std::string TLangMessages::GetLangCaption(int LangId) {
    // Tested directly, without ResolveLanguage, which would choose English and hide this state. It
    // applies even if LangId names a language.
    if (CurrentLanguageID == -1) return "SELECT LANGUAGE";
    TLangDescriptor* descriptor = GetDescriptor(LangId == -1 ? CurrentLanguageID : LangId);
    return descriptor ? descriptor->LangDescriptorCaption : "";
}

// Steps through the IDs in ascending order and wraps round. With 3, 11 and 22 loaded, 11 leads to
// 22 and 22 to 3.
int TLangMessages::GetNextLangID() {
    if (CurrentLanguageID == -1 || LangDescriptions.empty()) return -1;
    auto it = LangDescriptions.upper_bound(CurrentLanguageID);
    // Past the highest, or a current language without a descriptor below all: the lowest.
    if (it == LangDescriptions.end() || !GetDescriptor(CurrentLanguageID)) it = LangDescriptions.begin();
    return it->first;
}

int TLangMessages::NextLanguage() {
    if (CurrentLanguageID == -1) return -1;
    CurrentLanguageID = GetNextLangID();
    // Raised after the change, so handlers that ask for texts already get the new language. With a
    // single language it is raised too, though the ID stays the same.
    if (pApplication) pApplication->GenerateAction("LanguageChanged", nullptr, velk_sdl2::ACTION_ANY);
    return 0;
}

// ---------------------------------------------------------------- text images

namespace {

TLangMessages::TImgMessageLoader imgMessageLoader = nullptr;
// Marks a slot whose load failed: it is not asked again.
char imgMessageFailed;

}  // namespace

// Set this before the first GetImgMessage: a slot asked for without a loader is marked as failed
// and not tried again.
void TLangMessages::SetImgMessageLoader(TImgMessageLoader loader) { imgMessageLoader = loader; }

// Returns the picture of a text, loading it on first use and keeping it in ImgMessages. It belongs
// to the drawing thread, which ThreadCheck is there to enforce.
void* TLangMessages::GetImgMessage(int MsgID, int LangId) {
    if (velk_sdl2::TApplication* app = velk_sdl2::pApp.load()) app->ThreadCheck(velk_sdl2::THREAD_DRAW);
    LangId = ResolveLanguage(LangId);
    // Bounds the slot index: with these limits it runs from 0 to 29 * 2000 + 1999 = 59999.
    // Language 22 with message 1550 uses slot 45550.
    if (MsgID > 1999 || MsgID < 0 || LangId < 0) return nullptr;
    void*& slot = ImgMessages[(LangId % 30) * 2000 + MsgID];
    // Must come before the plain non-null test, or the marker's address would be handed out as an
    // image.
    if (slot == &imgMessageFailed) return nullptr;
    if (slot) return slot;
    const std::string name = "/TextImages/" + MyUtils::itos(LangId) + "/" + MyUtils::itos(MsgID) + ".png";
    const std::string path = MyUtils::ImageDir() + name;
    if (imgMessageLoader) {
        try {
            // The loader gets the relative name; the full path serves only the messages. A null
            // result leaves the slot empty and is asked for again next time, whereas an exception
            // marks it as failed.
            slot = imgMessageLoader(name);
            return slot;
        } catch (const std::exception& e) {
            std::printf("Can not load: %s (%s)\n", path.c_str(), e.what());
        } catch (...) {
            std::printf("Can not load: %s\n", path.c_str());
        }
    } else {
        std::printf("Can not load: %s\n", path.c_str());
    }
    std::fflush(stdout);
    slot = &imgMessageFailed;
    return nullptr;
}
