// make-skin: writes a placeholder skin (fonts, digit strips, separators,
// pictures, clips) for the display's editions under one folder, from the
// manifest. Deterministic: the same manifest gives the same files.
//
//   make-skin [--currency CODE] OUTPUT_FOLDER [EDITION...]   every edition when none is named
//   make-skin --list [EDITION...]                            the files, one a line
//   make-skin --help
//
// The scripts write the skin to state/skin, which git ignores: nothing
// generated is committed.

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Generators.h"
#include "Manifest.h"

namespace {

void PrintUsage(FILE* out) {
    std::fputs(
        "usage: make-skin [--currency CODE] OUTPUT_FOLDER [EDITION...]\n"
        "       make-skin --list [EDITION...]\n"
        "       make-skin --help\n"
        "Writes the placeholder skin of the named editions (all when none is named) under\n"
        "OUTPUT_FOLDER, in each edition's image folder; --list prints the files instead.\n"
        "  --currency CODE  the currency the jackpot's currency pictures show, as the\n"
        "                   installation's BILL_CURRENCY names it (default EUR)\n"
        "Editions:",
        out);
    std::set<std::string> named;  // an edition with two skin folders is listed once
    for (const makeskin::Edition& e : makeskin::Editions())
        if (named.insert(e.name).second) std::fprintf(out, " %s", e.name);
    std::fputs("\n", out);
}

int Usage() {
    PrintUsage(stderr);
    return 2;
}

const makeskin::Edition* FindEdition(const std::string& name) {
    for (const makeskin::Edition& e : makeskin::Editions())
        if (name == e.name) return &e;
    return nullptr;
}

// Rows of one file whose content would come out the same (everything but
// the path, the extension kept) share one generated file; empty for rows of
// several files. Saves drawing a picture and an ffmpeg run per clip made twice.
std::string SameContentKey(const makeskin::Asset& a) {
    if (makeskin::FilesOf(a).size() != 1) return {};
    return std::to_string(static_cast<int>(a.kind)) + "|" + std::to_string(a.w) + "x" + std::to_string(a.h) + "|" +
           std::to_string(a.colour) + "|" + a.face + "|" + a.caption + "|" + std::to_string(a.seconds) + "|" +
           std::to_string(a.frames) + "|" + std::filesystem::path(a.path).extension().string();
}

void CopyInto(const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;  // the output folder (or --list)
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const std::string option = argv[first];
        if (option == "--help" || option == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (option == "--list") break;
        if (option == "--currency" && first + 1 < argc) {
            if (!makeskin::SetCurrency(argv[++first])) {
                std::fprintf(stderr, "make-skin: not a currency code: %s\n", argv[first]);
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "make-skin: unknown option %s\n", option.c_str());
        return Usage();
    }
    if (first >= argc) return Usage();
    const char* root = argv[first];
    const bool list = std::strcmp(root, "--list") == 0;
    std::set<std::string> wanted;
    for (int i = first + 1; i < argc; ++i) {
        if (!FindEdition(argv[i])) {
            std::fprintf(stderr, "make-skin: unknown edition %s\n", argv[i]);
            return 2;
        }
        wanted.insert(argv[i]);
    }
    if (!list && (TTF_Init() != 0 || (IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG) & IMG_INIT_PNG) == 0)) {
        std::fprintf(stderr, "make-skin: cannot start SDL_ttf or SDL_image: %s\n", SDL_GetError());
        return 1;
    }
    int written = 0;
    std::map<std::string, std::string> generated;  // same-content key -> the file made first
    // Clips are made by ffmpeg, one process each: run them side by side;
    // the copies of generated files wait until all ended.
    if (!list) makeskin::SetParallelConversions(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::pair<std::string, std::string>> copies;  // from, to
    const auto fail = [](const std::string& what, const char* reason) {
        std::fprintf(stderr, "make-skin: %s: %s\n", what.c_str(), reason);
        try {
            makeskin::FinishConversions();
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        return 1;
    };
    for (const makeskin::Asset& asset : makeskin::Assets()) {
        // A row names an edition (every skin folder of it) or one skin folder.
        int folders = 0;
        std::string madeIn;  // the folder this row was generated into first: later ones copy it
        for (const makeskin::Edition& edition : makeskin::Editions()) {
            if (asset.edition != std::string(edition.name) && asset.edition != std::string(edition.imageDir)) continue;
            ++folders;
            if (!wanted.empty() && !wanted.count(edition.name)) continue;
            if (list) {
                for (const std::string& file : makeskin::FilesOf(asset))
                    std::printf("%s/%s\n", edition.imageDir, file.c_str());
                continue;
            }
            try {
                const std::string folder = std::string(root) + "/" + edition.imageDir;
                const std::string key = SameContentKey(asset);
                const auto same = key.empty() ? generated.end() : generated.find(key);
                if (!madeIn.empty()) {
                    for (const std::string& file : makeskin::FilesOf(asset))
                        copies.emplace_back(madeIn + "/" + file, folder + "/" + file);
                } else if (same != generated.end()) {
                    copies.emplace_back(same->second, folder + "/" + asset.path);
                } else {
                    makeskin::Generate(asset, folder);
                    if (!key.empty()) generated[key] = folder + "/" + asset.path;
                }
                if (madeIn.empty()) madeIn = folder;
                ++written;
            } catch (const std::exception& e) {
                return fail(std::string(edition.imageDir) + "/" + asset.path, e.what());
            }
        }
        if (folders == 0) return fail(asset.path, (std::string("names unknown edition ") + asset.edition).c_str());
    }
    if (!list) {
        try {
            makeskin::FinishConversions();
            for (const auto& [from, to] : copies) CopyInto(from, to);
        } catch (const std::exception& e) {
            return fail(root, e.what());
        }
        std::printf("make-skin: %d assets written under %s\n", written, root);
        IMG_Quit();
        TTF_Quit();
    }
    return 0;
}
