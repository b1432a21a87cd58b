/*
 * Turns an XML font description and its page image into glyph records and a texture, then draws
 * UTF-8 texts with them into new textures. A font that loads its own data enters a static
 * registry; a later font with the same XML path borrows that data and stays out of the registry.
 * Rendering decodes the text, measures its lines, places the glyphs and touches the renderer only
 * once the size, coverage and budget limits are met. The registry owns its fonts in the end: the
 * cleanup hook deletes whatever is still listed.
 */
#include "common/TBitmapFont.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/Logger.h"
#include "common/TXmlFile.h"
#include "velk-sdl2/MyUtilsFile.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/MyUtilsUTF8.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TApplication.h"

// Holds only fonts that loaded their own glyphs and texture, so each entry can be borrowed from.
// Entries must come from new, as the cleanup deletes them.
std::vector<TBitmapFont*> TBitmapFont::BitmapFonts;

namespace {

using Node = rapidxml::xml_node<char>;

// "font" > "chars" > "char" is as deep as a font file goes; a font of every
// glyph and kerning pair a skin's texts need is some hundred kilobytes.
constexpr TXmlFile::TLimits kFontFile{3, 1024 * 1024};

// The four fields of a comma list: the pieces before the first three commas
// go to fields 0..2 in order, the text after the last comma to field 3.
void ReadCommaList(const char* text, int* fields[4]) {
    // Starting with one empty piece keeps back() valid and makes an empty text a single empty
    // piece.
    std::vector<std::string> pieces(1);
    for (const char* p = text; *p; ++p) {
        if (*p == ',')
            pieces.emplace_back();
        else
            pieces.back() += *p;
    }
    // Fields that get no piece keep the caller's value: "7,8" sets field 0 to 7 and field 3 to 8.
    // With five pieces the fourth is dropped, as field 3 takes the last.
    const size_t commas = pieces.size() - 1;
    for (size_t i = 0; i < std::min<size_t>(commas, 3); ++i) *fields[i] = TXmlFile::ReadInt(pieces[i].c_str());
    *fields[3] = TXmlFile::ReadInt(pieces.back().c_str());
}

// The attribute's value; null (after a log line naming it) when missing.
const char* Required(const Node* node, const char* attribute, const std::string& xml) {
    const auto* attr = node->first_attribute(attribute);
    if (!attr) {
        LOGS_LOG(logs::LogApp, Error, "Bitmap font %s: element \"%s\" has no \"%s\"", xml.c_str(), node->name(),
                 attribute);
        return nullptr;
    }
    return attr->value();
}

// One decoded character of a text: its code point (-1 when undecodable)
// and its glyph (null for '\n' and characters the font lacks).
struct Decoded {
    int code;
    TBitmapFont::TGlyph* glyph;
};

// The kerning amount of glyph before the character next.
int Kerning(const TBitmapFont::TGlyph* glyph, const Decoded* next) {
    // The end of the text, a line break, an undecodable byte or a character without a glyph breaks
    // the pair, so no kerning applies.
    if (!next || next->code <= 0 || !next->glyph) return 0;
    for (const auto& k : glyph->kernings)
        if (k.second_id == next->glyph->id) return k.amount;
    return 0;
}

}  // namespace

TBitmapFont::TBitmapFont(SDL_Renderer* renderer, const std::string& name, const std::string& XMLfilename)
    : mName(name), mXML(XMLfilename) {
    // Checked before the registry, so a font whose file is gone stays empty even if another font
    // has already loaded it.
    if (!MyUtils::FileExists(mXML, true)) {
        LOGS_LOG(logs::LogApp, Error, "Bitmap font %s: file not found", mXML.c_str());
        return;
    }
    if (ShareRegistered()) return;
    if (!Load(renderer)) {
        // A load can fail after some glyphs or the texture were made; they are freed here and the
        // font is never registered.
        FreeOwned();
        return;
    }
    // The hook is set whenever the registry goes from empty to filled, which covers the first font
    // and also the first one after a cleanup.
    if (BitmapFonts.empty()) velk_sdl2::SetBitmapFontCleanupHook(&TBitmapFont::CleanupBitmapFonts);
    BitmapFonts.push_back(this);
}

TBitmapFont::~TBitmapFont() {
    // A registered font deleted by hand must not stay in the registry.
    std::erase(BitmapFonts, this);
    // A borrowing font leaves the glyphs and the texture to the font that loaded them.
    if (mOwnsResources) FreeOwned();
}

// Clearing the list and the pointer makes a second call harmless, which happens when a failed load
// is followed by the destructor.
void TBitmapFont::FreeOwned() {
    for (TGlyph* glyph : mGlyphChars) delete glyph;
    mGlyphChars.clear();
    if (mpGlyphTexture) SDL_DestroyTexture(mpGlyphTexture);
    mpGlyphTexture = nullptr;
}

bool TBitmapFont::ShareRegistered() {
    for (TBitmapFont* other : BitmapFonts) {
        // The key is the path exactly as written, not the font's name, so two spellings of one
        // path load twice.
        if (other->mXML != mXML) continue;
        mOwnsResources = false;
        // Only pointers are copied, so the registered font must outlive every font that borrows
        // from it.
        mpGlyphTexture = other->mpGlyphTexture;
        mGlyphChars = other->mGlyphChars;
        mMaxWidth = other->mMaxWidth;
        mMaxHeight = other->mMaxHeight;
        mLineHeight = other->mLineHeight;
        mBase = other->mBase;
        mBackgroundColor = other->mBackgroundColor;
        mPaddingTop = other->mPaddingTop;
        mPaddingBottom = other->mPaddingBottom;
        mPaddingLeft = other->mPaddingLeft;
        mPaddingRight = other->mPaddingRight;
        return true;
    }
    return false;
}

// Returning false may leave glyphs and a texture behind; the constructor frees them. A page image
// that does not load is not a failure, but a missing element or attribute is.
bool TBitmapFont::Load(SDL_Renderer* renderer) {
    TXmlFile doc;
    std::string error;
    if (!doc.Load(mXML, kFontFile, error)) {
        LOGS_LOG(logs::LogApp, Error, "Bitmap font %s: %s", mXML.c_str(), error.c_str());
        return false;
    }
    const Node* font = doc.Root("font");
    if (!font) {
        LOGS_LOG(logs::LogApp, Error, "Bitmap font %s: no \"font\" element", mXML.c_str());
        return false;
    }
    const Node* info = font->first_node("info");
    const Node* common = font->first_node("common");
    const Node* pages = font->first_node("pages");
    const Node* page = pages ? pages->first_node("page") : nullptr;
    if (!info || !common || !page) {
        LOGS_LOG(logs::LogApp, Error, "Bitmap font %s: \"info\", \"common\" or \"pages\" > \"page\" is missing",
                 mXML.c_str());
        return false;
    }
    const char* padding = Required(info, "padding", mXML);
    const char* lineHeight = Required(common, "lineHeight", mXML);
    const char* base = Required(common, "base", mXML);
    if (!padding || !lineHeight || !base) return false;
    // The list runs clockwise from the top, so "1,2,3,4" gives top 1, right 2, bottom 3, left 4.
    int* paddings[4] = {&mPaddingTop, &mPaddingRight, &mPaddingBottom, &mPaddingLeft};
    ReadCommaList(padding, paddings);
    if (const auto* bg = info->first_attribute("backgroundColor")) {
        // Opaque black is the start for fields the list does not set. The casts below keep the low
        // eight bits, so 256 becomes 0.
        int rgba[4] = {0, 0, 0, 255};
        int* fields[4] = {&rgba[0], &rgba[1], &rgba[2], &rgba[3]};
        ReadCommaList(bg->value(), fields);
        mBackgroundColor = {static_cast<Uint8>(rgba[0]), static_cast<Uint8>(rgba[1]), static_cast<Uint8>(rgba[2]),
                            static_cast<Uint8>(rgba[3])};
    }
    mLineHeight = TXmlFile::ReadInt(lineHeight);
    mBase = TXmlFile::ReadInt(base);

    const auto* pageAttr = page->first_attribute("file");
    // "file" wins when a page has both attributes.
    if (!pageAttr) pageAttr = page->first_attribute("pack");
    if (!pageAttr) {
        LOGS_LOG(logs::LogApp, Error, "Bitmap font %s: \"page\" has neither \"file\" nor \"pack\"", mXML.c_str());
        return false;
    }
    const std::string pageName = pageAttr->value();
    // The name comes from the font file, so it is checked before it is joined to the folder and
    // opened.
    if (!MyUtils::IsNameBelowFolder(pageName)) {
        LOGS_LOG(logs::LogApp, Error, "Bitmap font %s: page \"%s\" refused: it must lie below the font's folder",
                 mXML.c_str(), pageName.c_str());
        return false;
    }
    // For "skins/a/font.xml" the last slash is at 7 and the folder is "skins/a/", with its slash
    // kept for joining. A path without a slash gives an empty folder.
    const size_t slash = mXML.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : mXML.substr(0, slash + 1);
    mpGlyphTexture = MyUtils::LoadTexture(renderer, folder + pageName);
    // Loading goes on: the metrics still serve for measuring, and texts come out as plain
    // background of the right size.
    if (!mpGlyphTexture)
        LOGS_LOG(logs::LogApp, Error, "Bitmap font %s: page %s%s did not load; the font draws nothing", mXML.c_str(),
                 folder.c_str(), pageName.c_str());

    const Node* chars = font->first_node("chars");
    if (!chars) {
        LOGS_LOG(logs::LogApp, Error, "Bitmap font %s: no \"chars\" element", mXML.c_str());
        return false;
    }
    // The order must match the fields of TGlyph, which is filled by position from values[0] to
    // values[7].
    static const char* const kCharAttributes[8] = {"id", "x", "y", "width", "height", "xoffset", "yoffset", "xadvance"};
    for (const Node* c = chars->first_node("char"); c; c = c->next_sibling("char")) {
        int values[8];
        for (int i = 0; i < 8; ++i) {
            const char* value = Required(c, kCharAttributes[i], mXML);
            if (!value) return false;
            values[i] = TXmlFile::ReadInt(value);
        }
        auto* glyph =
            new TGlyph{values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], {}};
        // Listed at once, so that a later failure in this loop still finds the glyph to free.
        mGlyphChars.push_back(glyph);
        mMaxWidth = std::max(mMaxWidth, glyph->width);
        mMaxHeight = std::max(mMaxHeight, glyph->height);
    }
    // Read after all glyphs, since each pair is stored with its first glyph. A pair whose first
    // glyph is not in the font is skipped; a font without kernings is fine.
    if (const Node* kernings = font->first_node("kernings")) {
        for (const Node* k = kernings->first_node("kerning"); k; k = k->next_sibling("kerning")) {
            const char* first = Required(k, "first", mXML);
            const char* second = Required(k, "second", mXML);
            const char* amount = Required(k, "amount", mXML);
            if (!first || !second || !amount) return false;
            if (TGlyph* glyph = FindGlyph(TXmlFile::ReadInt(first)))
                glyph->kernings.push_back({TXmlFile::ReadInt(second), TXmlFile::ReadInt(amount)});
        }
    }
    return true;
}

// Compares addresses, so a font that failed to load or borrows its data gives false.
bool TBitmapFont::IsRegistered() const {
    return std::find(BitmapFonts.begin(), BitmapFonts.end(), this) != BitmapFonts.end();
}

// A linear search; if an id occurs twice, the glyph listed first wins.
TBitmapFont::TGlyph* TBitmapFont::FindGlyph(int charCode) const {
    for (TGlyph* glyph : mGlyphChars)
        if (glyph->id == charCode) return glyph;
    return nullptr;
}

std::vector<int> TBitmapFont::CodePoints(const std::string& text) {
    std::vector<int> codes;
    const char* p = text.c_str();
    // The end comes from the size, so a zero byte inside the text does not stop the loop.
    const char* const end = p + text.size();
    while (p < end) {
        const char* next = p;
        const int code = MyUtils::GetUTF8CodePoint(p, &next);
        // A byte that starts no sequence is one glyph-less character.
        if (next <= p) next = p + 1;
        // A sequence cut off by the end of the text must not carry the position past it.
        if (next > end) next = end;
        codes.push_back(code);
        p = next;
    }
    return codes;
}

SDL_Texture* TBitmapFont::RenderText(SDL_Renderer* renderer, const std::string& text, int* outWidth, int* outHeight,
                                     TAlignment align, TTextShare* share) {
    // Done before any return and before the budget test, so the share's earlier text is given up
    // even if the new one is empty or refused.
    if (share) share->Release();
    if (outWidth) *outWidth = 0;
    if (outHeight) *outHeight = 0;
    if (text.empty()) return nullptr;

    std::vector<Decoded> chars;
    for (const int code : CodePoints(text)) chars.push_back({code, code == '\n' || code < 0 ? nullptr : FindGlyph(code)});

    // Measure in 64 bits: the values are bounded, the text is not.
    std::vector<int64_t> lineWidths(1, 0);
    // One box height serves the whole text: the line height, or the tallest glyph with its
    // downward offset if that is more.
    int64_t lineBox = mLineHeight;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i].code == '\n') {
            lineWidths.push_back(0);
            continue;
        }
        const TGlyph* glyph = chars[i].glyph;
        if (!glyph) continue;
        const Decoded* next = i + 1 < chars.size() ? &chars[i + 1] : nullptr;
        // A glyph with no glyph after it counts its drawn width instead of its advance. Two glyphs
        // of width 8 and advance 10 make a line of 10 + 8 = 18.
        lineWidths.back() += (next && next->glyph) ? glyph->xadvance : glyph->width;
        lineWidths.back() += Kerning(glyph, next);
        lineBox = std::max<int64_t>(lineBox, glyph->yoffset > 0 ? glyph->height + glyph->yoffset : glyph->height);
    }
    const int64_t widest = *std::max_element(lineWidths.begin(), lineWidths.end());
    const int64_t W = widest + 5;
    // The first line takes the full box and each further line adds the line height: a box of 36, a
    // line height of 30 and three lines give 36 + 60 = 96.
    const int64_t H = lineBox + static_cast<int64_t>(mLineHeight) * static_cast<int64_t>(lineWidths.size() - 1);
    if (W <= 0 || H <= 0) return nullptr;  // an empty font: nothing to draw
    // Nor larger than a moment of the draw thread makes, nor more than the
    // budget leaves beside the font's other texts. Callers retry every
    // frame, so each reason is said once.
    const long long budget = MyUtils::ImageLimits().MaxPixels;
    const long long most = std::min(kMaxTextPixels, budget);
    // Each reason is one bit of mReported, so a new reason needs an unused power of two or its
    // message may be suppressed.
    auto refuse = [&](unsigned reason, const std::string& why) -> SDL_Texture* {
        if (!(mReported & reason))
            LOGS_LOG(logs::LogApp, Error, "Bitmap font %s: text of %lld x %lld pixels not drawn: %s", mName.c_str(),
                     static_cast<long long>(W), static_cast<long long>(H), why.c_str());
        mReported |= reason;
        return nullptr;
    };
    // The sides are tested first, so the product is only formed from bounded values and cannot
    // overflow.
    if (W > kMaxTextureSide || H > kMaxTextureSide || W * H > most)
        return refuse(1, "a text may have " + std::to_string(most) + " pixels");
    // With W 105 and a line of 60, column 1 starts at 23 (22.5 rounded up), column 2 at 45, and
    // others at 0.
    auto lineStart = [&](size_t line) -> int64_t {
        switch (AlignColumn(align)) {
            case 1:
                return std::llround((W - lineWidths[line]) / 2.0);
            case 2:
                return W - lineWidths[line];
            default:
                return 0;
        }
    };
    // Where each glyph lands, and how much of the text the copies cover.
    struct Copy {
        SDL_Rect src, dst;
    };
    std::vector<Copy> copies;
    // Sums the visible part of each copy; overlapping glyphs count each time, since each is drawn.
    int64_t covered = 0;
    size_t line = 0;
    int64_t cursor = lineStart(0);
    int64_t y = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i].code == '\n') {
            // The measuring pass added one width per line break, so the raised index always has an
            // entry.
            cursor = lineStart(++line);
            y += mLineHeight;
            continue;
        }
        const TGlyph* glyph = chars[i].glyph;
        if (!glyph) continue;
        // Offsets and padding shift only the copy; the cursor moves by advance and kerning alone.
        const int64_t x = cursor + glyph->xoffset + mPaddingLeft;
        const int64_t top = y + glyph->yoffset + mPaddingTop;
        // Drops glyphs that start beyond the layer's right or bottom edge or far off to the left
        // or top, and keeps both values small enough for the casts to int.
        if (mpGlyphTexture && x > -kMaxTextureSide && x < W && top > -kMaxTextureSide && top < H) {
            const SDL_Rect dst{static_cast<int>(x), static_cast<int>(top), glyph->width, glyph->height};
            copies.push_back({{glyph->x, glyph->y, glyph->width, glyph->height}, dst});
            // Clips to the layer: with W 100, a glyph 12 wide at x 95 covers 5 columns, and one at
            // x -3 covers 9.
            const int64_t across = std::min<int64_t>(x + std::max(glyph->width, 0), W) - std::max<int64_t>(x, 0);
            const int64_t down = std::min<int64_t>(top + std::max(glyph->height, 0), H) - std::max<int64_t>(top, 0);
            if (across > 0 && down > 0) covered += across * down;
        }
        cursor += glyph->xadvance + Kerning(glyph, i + 1 < chars.size() ? &chars[i + 1] : nullptr);
    }

    // A small layer can still be costly when many glyphs pile up on the same spot, so the drawn
    // area has its own limit.
    if (covered > 2 * most)
        return refuse(2, "its glyphs cover " + std::to_string(covered) + " pixels, more than " +
                             std::to_string(2 * most));
    // Only texts with a share are counted against the budget; filling it exactly is allowed.
    if (share && *mTextPixels + W * H > budget)
        return refuse(4, "the font's texts hold " + std::to_string(*mTextPixels) + " pixels, the limit is " +
                             std::to_string(budget));
    // Set after the last refusal, so a refused text reports 0 by 0.
    if (outWidth) *outWidth = static_cast<int>(W);
    if (outHeight) *outHeight = static_cast<int>(H);

    SDL_Texture* layer =
        velk_sdl2::TAppGuiModule::CreateLayer(nullptr, static_cast<int>(W), static_cast<int>(H), 1, mBackgroundColor.r,
                                              mBackgroundColor.g, mBackgroundColor.b, 32);
    if (!layer) return nullptr;
    // The caller may be drawing into a target of its own, which is put back after the copies.
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    SDL_SetRenderTarget(renderer, layer);
    for (const Copy& copy : copies) SDL_RenderCopy(renderer, mpGlyphTexture, &copy.src, &copy.dst);
    SDL_SetRenderTarget(renderer, previous);
    // Charged only once the layer exists, so a refused or failed text costs nothing. The share
    // keeps the counter and the amount charged to it.
    if (share) {
        share->mTotal = mTextPixels;
        share->mPixels = W * H;
        *mTextPixels += W * H;
    }
    return layer;
}

// Finds registered fonts only: a borrowing font's name is not found, and of equal names the one
// registered first wins.
TBitmapFont* TBitmapFont::FindBitmapFont(const std::string& name) {
    for (TBitmapFont* font : BitmapFonts)
        if (font->mName == name) return font;
    return nullptr;
}

void TBitmapFont::CleanupBitmapFonts() {
    std::vector<TBitmapFont*> fonts;
    // Each destructor erases its font from the registry; emptying that first keeps the loop's own
    // list unchanged while the fonts are deleted.
    fonts.swap(BitmapFonts);
    for (TBitmapFont* font : fonts) delete font;
}
