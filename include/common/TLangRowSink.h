#pragma once
// What the database layer needs of the language-texts module to fill it:
// languages and their texts as the rows come. The language-texts module
// implements it; the database layer knows nothing more of that module.
// Called on the DB thread, inside a task, while the module's owner waits.

#include <string>

class TLangRowSink {
public:
    virtual ~TLangRowSink() = default;
    // A visible language (an id already present is left as it is).
    virtual void OnLanguageRow(int LangID, const std::string& Caption) = 0;
    // Whether LangID is a language of the sink; texts of others are not read.
    virtual bool KnowsLanguage(int LangID) = 0;
    // One stored text of LangID (NULL ids read -1, a NULL text "").
    virtual void OnLangMessageRow(int LangID, int MsgID, int SubID, const std::string& Message) = 0;
};
