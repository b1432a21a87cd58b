#pragma once
// An asset XML file (bitmap font, texture atlas) read whole and parsed in
// place with RapidXml, plus the saturated number reading both formats use.
// Components layer; touched by one thread at a time.

#include <rapidxml/rapidxml.hpp>

#include <string>
#include <vector>

class TXmlFile {
public:
    TXmlFile() = default;
    TXmlFile(const TXmlFile&) = delete;
    TXmlFile& operator=(const TXmlFile&) = delete;

    // False when the file is not valid XML; error then holds the parser's
    // word. An unreadable file parses as empty and has no root element.
    bool Load(const std::string& path, std::string& error);

    // The element named name at the top, or null.
    const rapidxml::xml_node<char>* Root(const char* name) const { return mDoc.first_node(name); }

    // The attribute's value, or null when the element lacks it.
    static const char* Attribute(const rapidxml::xml_node<char>* node, const char* name);

    // An integer read like atoi, saturated at +-2^20 so that a damaged file
    // cannot make the layout arithmetic overflow.
    static int ReadInt(const char* text);

private:
    std::vector<char> mText;  // the parsed document points into it
    rapidxml::xml_document<char> mDoc;
};
