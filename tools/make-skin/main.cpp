// make-skin: writes a placeholder skin (fonts, digit strips, separators,
// pictures, clips) for the display's editions under one folder, from the
// manifest. Deterministic: the same manifest gives the same files.
//
//   make-skin OUTPUT_FOLDER [EDITION...]   every edition when none is named
//   make-skin --list [EDITION...]          the files, one a line
//
// The scripts write the skin to state/skin, which git ignores: nothing
// generated is committed.

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "Generators.h"
#include "Manifest.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: make-skin OUTPUT_FOLDER [EDITION...] | make-skin --list [EDITION...]\n");
    return 2;
}

const makeskin::Edition* FindEdition(const std::string& name) {
    for (const makeskin::Edition& e : makeskin::Editions())
        if (name == e.name) return &e;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const bool list = std::strcmp(argv[1], "--list") == 0;
    std::set<std::string> wanted;
    for (int i = 2; i < argc; ++i) {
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
    for (const makeskin::Asset& asset : makeskin::Assets()) {
        if (!wanted.empty() && !wanted.count(asset.edition)) continue;
        const makeskin::Edition* edition = FindEdition(asset.edition);
        if (!edition) {
            std::fprintf(stderr, "make-skin: %s names unknown edition %s\n", asset.path, asset.edition);
            return 1;
        }
        if (list) {
            for (const std::string& file : makeskin::FilesOf(asset))
                std::printf("%s/%s\n", edition->imageDir, file.c_str());
            continue;
        }
        try {
            makeskin::Generate(asset, std::string(argv[1]) + "/" + edition->imageDir);
            ++written;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "make-skin: %s/%s: %s\n", edition->imageDir, asset.path, e.what());
            return 1;
        }
    }
    if (!list) {
        std::printf("make-skin: %d assets written under %s\n", written, argv[1]);
        IMG_Quit();
        TTF_Quit();
    }
    return 0;
}
