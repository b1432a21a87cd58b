#pragma once
// An asset XML file (bitmap font, texture atlas) read whole and parsed in
// place with RapidXml, plus the saturated number reading both formats use.
// Components layer; touched by one thread at a time.

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <string>
#include <vector>

class TXmlFile {
public:
    // What a file of one format may be. RapidXml parses each nested element
    // in a call of its own, so a file's nesting would be the stack's depth:
    // a file nested deeper than its format needs, or larger than such a file
    // can be, is refused before it is parsed.
    struct TLimits {
        int MaxDepth;          // elements within elements, the root counting 1
        std::size_t MaxBytes;  // the whole file
    };

    TXmlFile() = default;
    TXmlFile(const TXmlFile&) = delete;
    TXmlFile& operator=(const TXmlFile&) = delete;

    // False when the file is over the limits ("refused, ...") or not valid
    // XML ("not valid XML (<the parser's word>)"); error then says which. An
    // unreadable file parses as empty and has no root element.
    bool Load(const std::string& path, const TLimits& limits, std::string& error);

    // The element named name at the top (the first element of any name for
    // null), or null.
    const rapidxml::xml_node<char>* Root(const char* name) const { return mDoc.first_node(name); }

    // The attribute's value, or null when the element lacks it.
    static const char* Attribute(const rapidxml::xml_node<char>* node, const char* name);

    // An integer read like atoi, saturated at +-2^20 so that a damaged file
    // cannot make the layout arithmetic overflow.
    static int ReadInt(const char* text);

    // How deep RapidXml's parse of text (NUL-terminated, default flags) would
    // nest, found without recursion by the parser's own rules: the deepest
    // element, the root counting 1; once past limit, limit + 1. Where the
    // parse would stop with an error the count stops too.
    static int NestingDepth(const char* text, int limit);

private:
    std::vector<char> mText;  // the parsed document points into it
    rapidxml::xml_document<char> mDoc;
};
