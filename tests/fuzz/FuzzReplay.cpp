// Replays a fuzz target's seed corpus and every input its runs found through
// the target's own function, in the build under test: each input must pass
// without a crash or a sanitizer report, and a decoder's within its memory
// bound (a child process whose allocations past it fail).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/MemoryCap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// Every input of the folder in name order; none when there is no folder.
std::vector<fs::path> Inputs(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code missing;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, missing))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Runs each input of folder; how many ran.
int Replay(const fs::path& folder) {
    if (FUZZ_REPLAY_CAP_MB > 0 && !velk_test::InChildUnderMemoryCap(FUZZ_REPLAY_CAP_MB * 1024LL * 1024)) return -1;
    int replayed = 0;
    for (const fs::path& input : Inputs(folder)) {
        // Named before it runs: a crash's output says which input it was.
        std::fprintf(stderr, "replay: %s\n", input.c_str());
        std::ifstream in(input, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ++replayed;
    }
    return replayed;
}

}  // namespace

#define REPLAY_TEST(suite, name) TEST(suite, name)

// The seeds are there and every one passes.
REPLAY_TEST(FUZZ_REPLAY_SUITE, SeedCorpus) {
    const int replayed = Replay(FUZZ_CORPUS_DIR);
    if (replayed >= 0) {
        EXPECT_GT(replayed, 0) << FUZZ_CORPUS_DIR;
    }
}

// Every input a fuzz run found (a crash, a timeout, memory past the limit)
// passes now.
REPLAY_TEST(FUZZ_REPLAY_SUITE, FoundCases) { Replay(FUZZ_CASES_DIR); }
