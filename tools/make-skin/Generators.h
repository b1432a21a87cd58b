#pragma once
// The generators of make-skin: each writes one asset of the manifest under a
// root folder. They throw std::runtime_error with the reason when they cannot.

#include <string>
#include <vector>

#include "Manifest.h"

namespace makeskin {

// Writes asset to root + "/" + asset.path (folders made as needed).
void Generate(const Asset& asset, const std::string& root);

// Up to n ffmpeg runs (the clips) go at once. With more than one, Generate
// may return before a clip is complete and a failed run may be reported by a
// later call: FinishConversions waits for all. 1, the default, completes
// every file before Generate returns.
void SetParallelConversions(unsigned n);

// Waits for every conversion started; throws for the first that failed,
// after all have ended.
void FinishConversions();

// The currency of the pictures captioned "{currency}": a code of up to three
// letters ("EUR" draws the euro sign); false, changing nothing, for another text.
bool SetCurrency(const std::string& code);

// The pocket number a roll clip shows at picture i (-1 for none). The ball
// lies in the pocket of position p at picture (p + 1) x 10, position 0 two
// pockets before the zero on the single-zero wheel; each number stands from
// five pictures before its picture to four after, so a hold that lands a
// picture or two off still reads the number.
int RollPocketNumber(int picture);

// The files an asset makes, relative to its edition's image folder.
std::vector<std::string> FilesOf(const Asset& asset);

}  // namespace makeskin
