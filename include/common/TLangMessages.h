#pragma once
// The display texts of every language: one table per language, filled at
// start-up from the database, from the built-in table of language 22 and
// from two fixed rules (message 2 is the currency text, message 3 the
// language's own name). A text no language has is taken from the caller's
// default, kept in memory and written back as an English (11) text.
//
// Threads: no lock. Load runs on the main thread before any lookup (its
// database tasks fill the maps while it waits); lookups come from the main
// loop's logic and the draw pass, which never run at the same time. The
// write-back task holds its own copies of the id and the text.
//
// Text images (GetImgMessage) come from the display's named image cache
// through a loader the display registers (this layer cannot include it);
// nothing in the billboard asks for them.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "common/TLangRowSink.h"
#include "velk-sdl2/TAppModule.h"
#include "velk-sdl2/TLanguage.h"

class TDBManager;
class TGameDBSrv;

// One text; the sub id is kept as stored and never used for a lookup.
struct TLangMessage {
    int LangMessageID = 0;
    int LangMessageSUB_ID = 0;
    std::string Message;
};

// One language: its id, its display name and its texts by message id.
class TLangDescriptor {
public:
    TLangDescriptor(int LangDescriptorID, const std::string& LangDescriptorCaption)
        : LangDescriptorID(LangDescriptorID), LangDescriptorCaption(LangDescriptorCaption) {}

    // An id already present gets the new text only (its sub id stays). Always 0.
    int AddLangMessage(int LangMessageID, int LangMessageSUB_ID, const std::string& Message);
    // "" for a negative id, the text when present, else "?".
    std::string GetMessage(int LangMessageID) const;
    // As GetMessage, with ValueIfNotFound for a missing id; in language 11 a
    // missing text is also kept and queued for the database.
    std::string GetMessage2(int LangMessageID, const std::string& ValueIfNotFound);

    int LangDescriptorID;
    std::string LangDescriptorCaption;
    std::map<int, TLangMessage> LangMessages;
};

// A row of the built-in table of language 22.
struct TLangBuiltinRow {
    int LangMessageID;
    const char* Message;  // UTF-8
};
// The built-in rows, in ascending id order, each id once.
std::span<const TLangBuiltinRow> LangBuiltinRomanian();

// The module "LangMessages1". The database layer fills it through its
// TLangRowSink side (pass static_cast<TLangRowSink*>(this) as the untyped
// module pointer).
class TLangMessages : public velk_sdl2::TAppModule, public TLangRowSink {
public:
    static constexpr int LANG_ENGLISH = velk_sdl2::DEFAULT_LANGUAGE_ID;
    static constexpr int LANG_ROMANIAN = 22;
    static constexpr int MSG_CURRENCY = 2;
    static constexpr int MSG_LANG_CAPTION = 3;

    TLangMessages() = default;
    ~TLangMessages() override;

    // Fills the module (main thread, start-up). 0, or -1 without "DBManager1".
    int Load(void* pInitData) override;
    int Unload() override { return 0; }

    // Adds an empty language; an id already present is left as it is. 0.
    int AddDescriptor(int LangDescriptorID, const std::string& LangDescriptorCaption);
    // Null when the language is not known.
    TLangDescriptor* GetDescriptor(int LangDescriptorID);

    // The text of MsgID in LangId (-1: the current language), falling back to
    // English and then to ValueIfNotFound (which English then keeps).
    std::string GetMessage2(int MsgID, const std::string& ValueIfNotFound, int LangId = -1);
    // The same lookup with "?" for a missing text and nothing stored.
    std::string GetMessage(int MsgID, int LangId = -1);
    std::string GetLangCaption(int LangId = -1);
    // The language after the current one in id order (wrapping); -1 when none is current.
    int GetNextLangID();
    // Makes the next language current and raises "LanguageChanged". 0, or -1
    // when no language is current.
    int NextLanguage();

    int LoadLangDescriptions();
    int LoadLangMessages();
    int InsertRussian() { return 0; }

    // ---- TLangRowSink (DB thread, while Load waits) ----
    void OnLanguageRow(int LangID, const std::string& Caption) override { AddDescriptor(LangID, Caption); }
    bool KnowsLanguage(int LangID) override { return GetDescriptor(LangID) != nullptr; }
    void OnLangMessageRow(int LangID, int MsgID, int SubID, const std::string& Message) override;
    // Adds the built-in rows when language 22 is known: 0, else -1.
    int InsertRomanian();

    // The picture of message MsgID in LangId (-1: the current language): one
    // slot per language modulo 30 and id, asked from the registered loader
    // while empty; null for an id above 1999, a negative id, no picture, or
    // a slot whose load failed. Draw thread only.
    void* GetImgMessage(int MsgID, int LangId = -1);
    // The named-image lookup GetImgMessage asks with "/TextImages/<lang>/<id>.png";
    // it may throw. Null: no loader, every slot fails once.
    using TImgMessageLoader = void* (*)(const std::string& Name);
    static void SetImgMessageLoader(TImgMessageLoader loader);

    // The language used for LangId -1; -1 while none is set. Read directly
    // by the display parts that pick per-language pictures.
    int CurrentLanguageID = 0;

private:
    // Resolves -1 to the current language (which becomes 11 when unset).
    int ResolveLanguage(int LangId);
    // The text in the language itself (the caption for message 3); nullopt
    // when the language is unknown, "?" when it lacks the text.
    std::optional<std::string> OwnMessage(int MsgID, int LangId);
    // Runs one database task and waits for it without a time limit.
    void RunSync(const std::function<void(TGameDBSrv*)>& task);

    TDBManager* pDBMngr = nullptr;  // "DBManager1", found by Load
    std::map<int, TLangDescriptor> LangDescriptions;
    std::map<int, void*> ImgMessages;  // text images by (LangId % 30) * 2000 + MsgID; draw thread only
};
