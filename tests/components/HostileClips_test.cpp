// Hostile clips and camera streams through the video element, each in a
// child process whose memory is capped: none costs more than one and a half
// picture budgets of memory, none holds the calling (draw) thread longer
// than a few hundred milliseconds in any call, and each refusal is one line
// naming the source and its reason.

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/TVideoControl2.h"
#include "tests/components/FfmpegTool.h"
#include "tests/components/LoopbackCamera.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/TestApplication.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/TPlatform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One and a half picture budgets, and what a sanitizer keeps on top: the
// quarantine of freed blocks under ASan (its default 256 MiB). None under
// TSan, whose shadow of every page touched says nothing of the program's.
std::optional<long long> MemoryBound() {
    long long bound = static_cast<long long>(TVideoControl2::PictureQueueBudget()) * 3 / 2;
#if defined(__SANITIZE_THREAD__)
    return std::nullopt;
#elif defined(__SANITIZE_ADDRESS__)
    bound += 256LL << 20;
#endif
    return bound;
}

// The longest any one call of the draw thread may take: loading and
// presentation passes. FreeVideo waits for the reader to leave the one
// decode step it may be in, so it has a longer bound.
const std::chrono::milliseconds kCallLimit = velk_test::Scaled(std::chrono::milliseconds(300));
const std::chrono::milliseconds kFreeLimit = velk_test::Scaled(std::chrono::milliseconds(2000));

// Writes value big-endian at the four bytes after the first tag in bytes.
void PutAfter(std::string& bytes, const std::string& tag, size_t offset, uint32_t value) {
    const size_t at = bytes.find(tag);
    ASSERT_NE(at, std::string::npos) << tag;
    for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

class HostileClipsTest : public ::testing::Test {
protected:
    // The folder is the parent's, named to the capped child through the
    // environment: the ffmpeg tool makes the files outside the cap.
    void SetUp() override {
        if (const char* dir = std::getenv(kDirVariable)) {
            mDir = dir;
        } else {
            char pattern[] = "/tmp/hostile-clips-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            mDir = pattern;
            mOwnDir = true;
            setenv(kDirVariable, mDir.c_str(), 1);
        }
        mSurface = SDL_CreateRGBSurfaceWithFormat(0, 64, 48, 32, SDL_PIXELFORMAT_ARGB8888);
        mRenderer = SDL_CreateSoftwareRenderer(mSurface);
        ASSERT_NE(mRenderer, nullptr);
        TGuiComponent::TEST_SetRenderer(mRenderer);
    }
    void TearDown() override {
        TGuiComponent::TEST_SetRenderer(nullptr);
        SDL_DestroyRenderer(mRenderer);
        SDL_FreeSurface(mSurface);
        if (!mOwnDir) return;
        unsetenv(kDirVariable);
        std::error_code ignored;
        fs::remove_all(mDir, ignored);
    }
    static constexpr const char* kDirVariable = "HOSTILE_CLIPS_DIR";

    struct Row {
        const char* what;
        std::function<std::string()> source;  // makes the file or starts the camera; its name
        const char* line;                     // the refusal's line, "" when it is not the element's to say
        bool refusedAtLoad = false;           // LoadVideo itself says -1
    };

    // Loads each row's source into a 64 x 48 element and shows it until its
    // reader has done with it, timing every call of this (the draw) thread.
    void RunRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            LogCapture log;
            const std::string name = row.source();
            auto video = std::make_unique<TVideoControl2>(mRenderer, 0, 0, 64, 48, "video");
            Clock::duration longest{}, freeing{};
            const auto timed = [](Clock::duration& most, const std::function<void()>& call) {
                const auto start = Clock::now();
                call();
                most = std::max(most, Clock::now() - start);
            };
            int loaded = 0;
            const long long grown = velk_test::PeakResidentGrowth([&] {
                timed(longest, [&] { loaded = video->LoadVideo(name, true, 30, false); });
                video->Show();
                // Done once the refusal is said, the reader has ended, or a
                // camera's first opening has failed; passes go on meanwhile.
                EXPECT_TRUE(velk_test::WaitFor(
                    [&] {
                        timed(longest, [&] { video->draw(); });
                        const TVideoControl2::StreamState state = video->GetStreamState();
                        return loaded != 0 || (*row.line && log.Count(row.line) > 0) || video->TEST_ReaderEnded() ||
                               (state != TVideoControl2::StreamState::None &&
                                state != TVideoControl2::StreamState::Connecting);
                    },
                    velk_test::Scaled(std::chrono::seconds(20))));
                timed(freeing, [&] { video->FreeVideo(true); });
            });
            EXPECT_EQ(loaded, row.refusedAtLoad ? -1 : 0);
            if (*row.line) {
                EXPECT_EQ(log.Count(row.line), 1);
                int naming = 0;
                for (const LogCapture::Line& line : log.Lines())
                    naming += line.Text.find(row.line) != std::string::npos && line.Text.find(name) != std::string::npos;
                EXPECT_EQ(naming, 1) << "the refusal names the source";
            }
            EXPECT_EQ(video->PicturesShown(), 0u);
            if (const std::optional<long long> bound = MemoryBound()) {
                EXPECT_LE(grown, *bound) << (grown >> 20) << " MiB";
            }
            const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
            EXPECT_LE(longest, kCallLimit) << ms(longest) << " ms";
            EXPECT_LE(freeing, kFreeLimit) << ms(freeing) << " ms to free";
            std::printf("%s: resident memory grew %lld MiB, longest call %.1f ms, freeing %.1f ms\n", row.what,
                        grown >> 20, ms(longest), ms(freeing));
        }
    }

    // An MP4 of one 16 x 16 picture whose tables declare 50 million one-byte
    // samples in one chunk.
    std::string DeclaredIndex() {
        const std::string path = mDir + "/index.mp4";
        if (fs::exists(path)) return path;
        EXPECT_EQ(RunFfmpegTool({"-f", "lavfi", "-i", "color=c=gray:s=16x16:r=25:d=0.04", "-c:v", "libx264",
                                 "-pix_fmt", "yuv420p", path}),
                  0);
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        constexpr uint32_t kSamples = 50'000'000;
        PutAfter(bytes, "stsz", 8, 1);          // every sample one byte
        PutAfter(bytes, "stsz", 12, kSamples);  // that many
        PutAfter(bytes, "stsc", 16, kSamples);  // all in the first chunk
        PutAfter(bytes, "stts", 12, kSamples);  // all of one duration
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Eight pictures of the largest size whose decoder keeps sixteen
    // reference pictures.
    std::string SixteenReferences() {
        const std::string path = mDir + "/refs.mp4";
        if (fs::exists(path)) return path;
        EXPECT_EQ(RunFfmpegTool({"-f", "lavfi", "-i", "color=c=gray:s=8192x8192:r=25:d=0.32", "-c:v", "libx264",
                                 "-preset", "ultrafast", "-refs", "16", "-bf", "0", "-pix_fmt", "yuv420p", path}),
                  0);
        return path;
    }

    velk_sdl2::TEST_RecordingPlatform mPlatform;
    TestApp mApp;
    std::string mDir;
    bool mOwnDir = false;
    SDL_Surface* mSurface = nullptr;
    SDL_Renderer* mRenderer = nullptr;
};

TEST_F(HostileClipsTest, FilesCostWithinTheBudgetOffTheDrawThread) {
    if (mOwnDir) {
        DeclaredIndex();
        SixteenReferences();
    }
    if (!velk_test::InChildUnderMemoryCap(8 * TVideoControl2::PictureQueueBudget())) return;
    RunRows({
        {"an index of 50 million samples", [this] { return DeclaredIndex(); },
         "[AVI] Video refused: it declares 50000000 pictures in "},
        {"sixteen reference pictures of 8192 x 8192", [this] { return SixteenReferences(); },
         "[AVI] Video refused: its decoder keeps 16 reference pictures of 8192 x 8192"},
        {"a FIFO", [this] {
             const std::string path = mDir + "/fifo.mp4";
             EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         "[AVI] Video refused: not a regular file: ", true},
    });
}

TEST_F(HostileClipsTest, CamerasCostWithinTheBudgetOffTheDrawThread) {
    if (!velk_test::InChildUnderMemoryCap(8 * TVideoControl2::PictureQueueBudget())) return;
    // The service's own deadlines: what a camera can send within them counts.
    TVideoControl2::SetDefaultOptions({});
    const std::string filler(1 << 20, '\x55');  // no marker and no start code anywhere
    std::unique_ptr<LoopbackCamera> camera;
    const auto serve = [&camera](LoopbackCamera::Hostile hostile) {
        camera = std::make_unique<LoopbackCamera>(hostile);
        return camera->Url();
    };
    RunRows({
        {"a multipart picture declaring 2,000,000,000 bytes",
         [&] {
             return serve({"multipart/x-mixed-replace;boundary=frame", "/cam.mjpg",
                           "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 2000000000\r\n\r\n\xFF\xD8", filler});
         },
         ""},
        {"raw H.264 without a start code", [&] { return serve({"video/h264", "/cam.h264", "", filler}); }, ""},
    });
}

}  // namespace
