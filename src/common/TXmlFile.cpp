#include "common/TXmlFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace xml_nesting {
namespace {

// RapidXml's own character classes, so the walk below splits the text where
// the parser does.
using Tables = rapidxml::internal::lookup_tables<0>;
bool Space(char c) { return Tables::lookup_whitespace[static_cast<unsigned char>(c)] != 0; }
bool NameChar(char c) { return Tables::lookup_node_name[static_cast<unsigned char>(c)] != 0; }
bool AttributeNameChar(char c) { return Tables::lookup_attribute_name[static_cast<unsigned char>(c)] != 0; }

void SkipSpace(const char*& p) {
    while (Space(*p)) ++p;
}

// Moves p past the next end; false when the text ends first.
bool SkipPast(const char*& p, const char* end) {
    const char* found = std::strstr(p, end);
    if (!found) return false;
    p = found + std::strlen(end);
    return true;
}

// A DOCTYPE after "<!DOCTYPE ": up to its '>', bracketed parts (which may
// hold '>') skipped by counting brackets.
bool SkipDoctype(const char*& p) {
    for (int brackets = 0; *p; ++p) {
        if (*p == '[') ++brackets;
        if (*p == ']' && brackets > 0) --brackets;
        if (*p == '>' && brackets == 0) {
            ++p;
            return true;
        }
    }
    return false;
}

// What follows "<!" as the parser takes it: a comment, CDATA, a DOCTYPE, or
// anything else up to the next '>'.
bool SkipBang(const char*& p) {
    if (p[1] == '-' && p[2] == '-') {
        p += 3;
        return SkipPast(p, "-->");
    }
    if (std::strncmp(p + 1, "[CDATA[", 7) == 0) {
        p += 8;
        return SkipPast(p, "]]>");
    }
    if (std::strncmp(p + 1, "DOCTYPE", 7) == 0 && Space(p[8])) {
        p += 9;
        return SkipDoctype(p);
    }
    return SkipPast(++p, ">");
}

// A start tag after its '<': its name and attributes; opens is true unless it
// closes itself ("/>"). False where the parser would stop with an error.
bool ReadStartTag(const char*& p, bool& opens) {
    const char* name = p;
    while (NameChar(*p)) ++p;
    if (p == name) return false;
    SkipSpace(p);
    while (AttributeNameChar(*p)) {
        while (AttributeNameChar(*p)) ++p;
        SkipSpace(p);
        if (*p != '=') return false;
        ++p;
        SkipSpace(p);
        const char quote = *p;
        if (quote != '\'' && quote != '"') return false;
        // Entities never hold a quote, so the value ends at the next one.
        const char* end = std::strchr(p + 1, quote);
        if (!end) return false;
        p = end + 1;
        SkipSpace(p);
    }
    if (*p == '>') {
        ++p;
        opens = true;
        return true;
    }
    if (p[0] == '/' && p[1] == '>') {
        p += 2;
        opens = false;
        return true;
    }
    return false;
}

}  // namespace
}  // namespace xml_nesting

int TXmlFile::NestingDepth(const char* p, int limit) {
    using namespace xml_nesting;
    if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF)
        p += 3;
    int depth = 0, deepest = 0;
    for (;;) {
        SkipSpace(p);
        if (*p == '\0') return deepest;
        if (*p != '<') {
            if (depth == 0) return deepest;  // text outside every element
            p = std::strchr(p, '<');         // an element's text (entities hold no '<')
            if (!p) return deepest;
            continue;
        }
        ++p;
        if (*p == '/' && depth > 0) {  // a closing tag, its name not compared
            ++p;
            while (NameChar(*p)) ++p;
            SkipSpace(p);
            if (*p != '>') return deepest;
            ++p;
            --depth;
        } else if (*p == '?') {  // a declaration or processing instruction
            if (!SkipPast(++p, "?>")) return deepest;
        } else if (*p == '!') {
            if (!SkipBang(p)) return deepest;
        } else {
            bool opens = false;
            if (!ReadStartTag(p, opens)) return deepest;
            deepest = std::max(deepest, depth + 1);
            if (deepest > limit) return deepest;
            if (opens) ++depth;
        }
    }
}

bool TXmlFile::Load(const std::string& path, const TLimits& limits, std::string& error) {
    mDoc.clear();
    mText.clear();
    std::ifstream file(path, std::ios::binary);
    // Read no more than one byte past the limit, whatever the file holds.
    char block[16 * 1024];
    while (file.read(block, sizeof block) || file.gcount() > 0) {
        mText.insert(mText.end(), block, block + file.gcount());
        if (mText.size() > limits.MaxBytes) {
            mText.clear();
            error = "refused, larger than " + std::to_string(limits.MaxBytes) + " bytes";
            return false;
        }
    }
    mText.push_back('\0');
    if (NestingDepth(mText.data(), limits.MaxDepth) > limits.MaxDepth) {
        mText.clear();
        error = "refused, elements nested deeper than " + std::to_string(limits.MaxDepth) + " levels";
        return false;
    }
    try {
        mDoc.parse<0>(mText.data());
    } catch (const rapidxml::parse_error& e) {
        error = std::string("not valid XML (") + e.what() + ")";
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
