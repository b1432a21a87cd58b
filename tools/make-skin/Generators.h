#pragma once
// The generators of make-skin: each writes one asset of the manifest under a
// root folder. They throw std::runtime_error with the reason when they cannot.

#include <string>
#include <vector>

#include "Manifest.h"

namespace makeskin {

// Writes asset to root + "/" + asset.path (folders made as needed).
void Generate(const Asset& asset, const std::string& root);

// The files an asset makes, relative to its edition's image folder.
std::vector<std::string> FilesOf(const Asset& asset);

}  // namespace makeskin
