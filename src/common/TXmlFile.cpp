#include "common/TXmlFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>

bool TXmlFile::Load(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    mText.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    mText.push_back('\0');
    mDoc.clear();
    try {
        mDoc.parse<0>(mText.data());
    } catch (const rapidxml::parse_error& e) {
        error = e.what();
        mDoc.clear();
        return false;
    }
    return true;
}

const char* TXmlFile::Attribute(const rapidxml::xml_node<char>* node, const char* name) {
    const auto* attr = node->first_attribute(name);
    return attr ? attr->value() : nullptr;
}

int TXmlFile::ReadInt(const char* text) {
    constexpr long kLimit = 1 << 20;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min(value * 10 + (*p - '0'), kLimit);
    return static_cast<int>(negative ? -value : value);
}
