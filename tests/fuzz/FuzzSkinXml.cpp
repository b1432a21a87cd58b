// The two skin XML formats through their real readers: each input is one
// file, in a folder of its own beside a small page picture, read as a bitmap
// font (which then lays out a short text) and as a texture atlas. A file
// deeper than its format or larger than a megabyte is refused; what the XML
// reader takes is parsed to exactly the depth its walk before the parse
// found; nothing a reader keeps is out of its sizes, and nothing made on the
// draw thread from what a file says (a text, a frame's still) is larger than
// a moment there makes.

#include <SDL.h>
#include <SDL_image.h>
#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/Logger.h"
#include "common/TBitmapFont.h"
#include "common/TXmlFile.h"
#include "components/TSpriteAnimation.h"
#include "tests/fuzz/FuzzSupport.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TAppGuiModule.h"
#include "velk-sdl2/TGuiComponent.h"

namespace {

// What the readers promise of the files they take.
constexpr int kFontDepth = 3;   // "font" > "chars" > "char"
constexpr int kAtlasDepth = 2;  // "TextureAtlas" > "sprite"
constexpr std::size_t kMaxBytes = 1024 * 1024;

using Node = rapidxml::xml_node<char>;

// The deepest element of a parsed document, walked without recursion; top
// is its first node at the top.
int DocumentDepth(const Node* top) {
    int deepest = 0, depth = 1;
    for (const Node* n = top; n;) {
        if (n->type() == rapidxml::node_element) deepest = std::max(deepest, depth);
        if (const Node* child = n->first_node()) {
            n = child;
            ++depth;
            continue;
        }
        while (n && !n->next_sibling()) {
            n = n->parent();
            if (--depth == 0) n = nullptr;
        }
        if (n) n = n->next_sibling();
    }
    return deepest;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A 64 x 48 software renderer the font draws with, and the folder the input
// is written to, its page picture beside it.
struct TSkin {
    TSkin()
        : surface(SDL_CreateRGBSurfaceWithFormat(0, 64, 48, 32, SDL_PIXELFORMAT_ARGB8888)),
          renderer(surface ? SDL_CreateSoftwareRenderer(surface) : nullptr) {
        // In memory where there is a memory file system: a file rewritten
        // for every input costs a disk's journal dearly.
        std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        pattern += "/velk-fuzz-skin-XXXXXX";
        if (!renderer || !mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        TGuiComponent::TEST_SetRenderer(renderer);
        velk_sdl2::TAppGuiModule::SetRendererStatic(renderer);
        SDL_Surface* page = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGBA32);
        SDL_FillRect(page, nullptr, SDL_MapRGBA(page->format, 200, 40, 40, 255));
        if (IMG_SavePNG(page, (folder + "/page.png").c_str()) != 0) std::abort();
        SDL_FreeSurface(page);
    }
    ~TSkin() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TSkin(const TSkin&) = delete;
    TSkin& operator=(const TSkin&) = delete;

    SDL_Surface* surface;
    SDL_Renderer* renderer;
    std::string folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = velk_fuzz::QuietLog();
    static const bool silent = [] {
        logs::Logger::Output = [](const logs::LogEntry&) {};
        return true;
    }();
    static const TSkin skin;
    (void)quiet;
    (void)silent;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = skin.folder + "/skin";
    std::ofstream(name + ".xml", std::ios::binary | std::ios::trunc) << text;
    // Where the parse would give up, the walk may have gone on: never less.
    const int depth = TXmlFile::NestingDepth(text.c_str(), kFontDepth);
    const bool withinFont = size <= kMaxBytes && depth <= kFontDepth;
    const bool withinAtlas = size <= kMaxBytes && depth <= kAtlasDepth;

    // The XML reader takes a file only within its limits, and the parser
    // builds exactly the depth the walk found.
    {
        TXmlFile doc;
        std::string error;
        const bool loaded = doc.Load(name + ".xml", {kFontDepth, kMaxBytes}, error);
        if (loaded != error.empty()) std::abort();
        if (loaded && (!withinFont || DocumentDepth(doc.Root(nullptr)) != depth)) std::abort();
        if (!withinFont && error.rfind("refused, ", 0) != 0) std::abort();
    }

    auto* font = new TBitmapFont(skin.renderer, name, name + ".xml");
    if (font->IsRegistered() && !withinFont) std::abort();
    // A text's layout is a texture of its size, within the picture budget
    // and what the draw thread makes in a moment.
    const long long budget = MyUtils::ImageLimits().MaxPixels;
    const long long drawn = std::min(budget, MyUtils::kMaxDrawnPixels);
    int w = 0, h = 0;
    if (SDL_Texture* layout = font->RenderText(skin.renderer, "12:34\nAB", &w, &h, CENTER_CENTER)) {
        int tw = 0, th = 0;
        SDL_QueryTexture(layout, nullptr, nullptr, &tw, &th);
        if (tw != w || th != h || w <= 0 || h <= 0 || w > TBitmapFont::kMaxTextureSide ||
            h > TBitmapFont::kMaxTextureSide || static_cast<long long>(w) * h > drawn)
            std::abort();
        SDL_DestroyTexture(layout);
    }
    if (!font->IsRegistered()) delete font;
    TBitmapFont::CleanupBitmapFonts();  // the next input is read afresh
    MyUtils::TOOL_ForgetLoggedFailures();  // page names that failed, one set per input

    // The frames are cut only when shown; a still of the first, as a layout
    // takes one, cuts them from the picture it names.
    TSpriteAnimation atlas(skin.renderer, 0, 0, 16, 16, name, TSpriteAnimation::LOOP, "fuzz",
                           TSpriteAnimation::WHEN_SHOWN);
    const int frames = atlas.GetNumFrames();
    if (frames > 0 && (!withinAtlas || frames > Count(text, "<sprite"))) std::abort();
    // Every frame's untrimmed size is a picture within the budget.
    for (const auto& frame : atlas.TEST_Frames())
        if (static_cast<long long>(std::max(frame->original_width, 0)) * std::max(frame->original_height, 0) > budget)
            std::abort();
    if (SDL_Texture* still = atlas.GetFrame(0)) {
        int sw = 0, sh = 0;
        SDL_QueryTexture(still, nullptr, nullptr, &sw, &sh);
        if (sw <= 0 || sh <= 0 || static_cast<long long>(sw) * sh > drawn) std::abort();
        SDL_DestroyTexture(still);
    }
    return 0;
}
