// Skin files that are small but cost much to show: a lossless WEBP's code
// tables, a bitmap font's texts, an atlas frame's untrimmed size, an atlas
// picture that is a FIFO or lies outside the skin. Each row runs through the
// real component in a child process whose memory is capped, and is held to
// what the display can pay on its draw thread: memory within one and a half
// picture budgets, the longest call within a few hundred milliseconds of the
// thread's own time (scaled; a busy machine does not lengthen it) and a few
// times that of the clock (which a call that waits would pass), and a
// refusal said in one line naming the file and its reason.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DrawFixture.h"
#include "common/TBitmapFont.h"
#include "components/TGlyphLabel.h"
#include "components/TImageList.h"
#include "components/TSpriteAnimation.h"
#include "tests/support/CraftedPictures.h"
#include "tests/support/HostilePictures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/WaitFor.h"
#include "velk-sdl2/MyUtilsImage.h"

namespace {

using Clock = std::chrono::steady_clock;

class CostlyInputsTest : public DrawFixture {
protected:
    // Runs a call as the draw thread would and keeps the longest, by the
    // thread's own time and by the clock.
    void Timed(const std::function<void()>& call) {
        const auto start = Clock::now();
        const std::chrono::nanoseconds cpuStart = ThreadTime();
        call();
        mLongestCpu = std::max(mLongestCpu, std::chrono::duration_cast<std::chrono::milliseconds>(ThreadTime() - cpuStart));
        mLongest = std::max(mLongest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
    }
    static std::chrono::nanoseconds ThreadTime() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    // A picture file an image list loads.
    void LoadInList(const std::string& name, const std::string& bytes) {
        velk_test::HostilePictures::Save(Path(name), bytes);
        TImageList list(mRenderer, 0, 0, 10, 10, "list");
        Timed([&] { list.LoadImage(Path(name)); });
    }

    // A font of the glyphs of "12.34%", each w x h and advancing by advance,
    // on a page of their size.
    void WriteFont(const std::string& name, int w, int h, int advance) {
        WriteSolidPng(name + ".png", w, h, 0xFFFFFFFF);
        std::string chars;
        for (const char c : std::string("12.34%"))
            chars += "<char id=\"" + std::to_string(static_cast<int>(c)) + "\" x=\"0\" y=\"0\" width=\"" +
                     std::to_string(w) + "\" height=\"" + std::to_string(h) +
                     "\" xoffset=\"0\" yoffset=\"0\" xadvance=\"" + std::to_string(advance) + "\"/>";
        WriteFile(name + ".fnt", "<font><info padding=\"0,0,0,0\"/><common lineHeight=\"40\" base=\"30\"/><pages>"
                                 "<page id=\"0\" file=\"" + name + ".png\"/></pages><chars>" + chars +
                                     "</chars></font>");
    }

    // labels labels of one font, each showing "12.34%", drawn once; how many
    // got their text.
    int DrawLabels(const std::string& font, int labels) {
        std::vector<std::unique_ptr<TGlyphLabel>> shown;
        int drawn = 0;
        for (int i = 0; i < labels; ++i) {
            shown.push_back(std::make_unique<TGlyphLabel>(mRenderer, 0, 0, 100, 40, "12.34%", Path(font), "label"));
            Timed([&] { shown.back()->draw(); });
            drawn += shown.back()->TextureWidth() > 0;
        }
        for (auto& label : shown) Timed([&] { label.reset(); });
        return drawn;
    }

    // An atlas of one 4 x 4 frame of picture, with more attributes on it.
    void WriteAtlas(const std::string& name, const std::string& picture, const std::string& frame = "") {
        WriteFile(name + ".xml", "<TextureAtlas imagePath=\"" + picture + "\"><sprite n=\"a\" x=\"0\" y=\"0\" "
                                 "w=\"4\" h=\"4\" " + frame + "/></TextureAtlas>");
    }

    // What a layout does with an atlas: builds it, takes a still of its
    // first frame, sets frames on every pass for a while and draws.
    int UseAtlas(const std::string& name) {
        std::unique_ptr<TSpriteAnimation> atlas;
        Timed([&] {
            atlas = std::make_unique<TSpriteAnimation>(mRenderer, 0, 0, 4, 4, Path(name), TSpriteAnimation::NONE,
                                                       name);
        });
        Timed([&] {
            if (SDL_Texture* still = atlas->GetFrame(0)) SDL_DestroyTexture(still);
        });
        for (int pass = 0; pass < 20; ++pass) {
            Timed([&] { atlas->SetFrame(pass % 2, false); });
            Timed([&] { atlas->draw(); });
        }
        const int frames = atlas->GetNumFrames();
        Timed([&] { atlas.reset(); });
        return frames;
    }

    // A row's run: the atlas written, used, and holding frames frames.
    std::function<void()> AtlasUse(const std::string& name, const std::string& picture, const std::string& frame,
                                   int frames) {
        return [=, this] {
            WriteAtlas(name, picture, frame);
            EXPECT_EQ(UseAtlas(name), frames);
        };
    }

    std::chrono::milliseconds mLongest{0}, mLongestCpu{0};
};

TEST_F(CostlyInputsTest, EachStaysWithinItsBudgetAndTheDrawThreadsMoment) {
    using C = velk_test::CraftedPictures;
    const long long budgetBytes = MyUtils::ImageLimits().MaxPixels * 4;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow of fresh pages, an eighth of them.
    const long long bound = budgetBytes * 3 / 2 * 9 / 8;
#else
    [[maybe_unused]] const long long bound = budgetBytes * 3 / 2;
#endif
    const auto moment = velk_test::Scaled(std::chrono::milliseconds(400));
    if (!velk_test::InChildUnderMemoryCap(budgetBytes * 2)) return;
    LogCapture log;
    // A line of either log.
    auto lines = [&](const std::string& part) { return log.Count(part) + LogLines(part); };
    ASSERT_EQ(mkfifo(Path("fifo.png").c_str(), 0600), 0);
    WriteSolidPng("plain.png", 8, 8, 0xFFFF0000);
    velk_test::HostilePictures::Save(Path("../outside-" + mDir.substr(mDir.rfind('/') + 1) + ".png"),
                                     C::Png(8, 8, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 0}));

    const struct Row {
        const char* what;
        std::function<void()> run;
        std::string line;  // the one line it gives; empty: none
    } rows[] = {
        {"a 295 KB lossless WEBP of 65,536 code groups",
         [&] { LoadInList("groups.webp", C::LosslessWebpOfGroups(1024, 65536)); },
         Path("groups.webp") + " did not load: refused, a lossless WEBP of 1024 x 1024 pixels and 65536 code groups"},
        {"a small lossless WEBP of more code groups than an encoder writes",
         [&] { LoadInList("many-groups.webp", C::LosslessWebpOfGroups(260, 4097)); },
         Path("many-groups.webp") + " did not load: refused, a lossless WEBP of 260 x 260 pixels names 4097 code "
                                    "groups, more than 4096"},
        {"a 7100 x 7100 lossless WEBP the picture checks alone took",
         [&] { LoadInList("large.webp", C::LosslessWebpOfGroups(7100, 4096)); },
         Path("large.webp") + " did not load: refused, a lossless WEBP of 7100 x 7100 pixels and 4096 code groups"},
        {"a font laying \"12.34%\" out at 16355 x 4096",
         [&] {
             WriteFont("wide", 2725, 4096, 2725);
             EXPECT_EQ(DrawLabels("wide", 1), 0);
         },
         "Bitmap font " + Path("wide") + ": text of 16355 x 4096 pixels not drawn: a text may have 2097152 pixels"},
        {"a font of six overlapping glyphs, each nearly the text's size",
         [&] {
             WriteFont("overlap", 1000, 2000, 0);
             EXPECT_EQ(DrawLabels("overlap", 1), 0);
         },
         "Bitmap font " + Path("overlap") + ": text of 1005 x 2000 pixels not drawn: its glyphs cover 12000000 pixels"},
        {"forty labels of one font, each text of the largest size",
         [&] {
             WriteFont("labels", 340, 1020, 340);
             // 2045 x 1020 pixels a text: thirty-two fit in the budget.
             EXPECT_EQ(DrawLabels("labels", 40), 32);
         },
         "Bitmap font " + Path("labels") + ": text of 2045 x 1020 pixels not drawn: the font's texts hold 66748800 "
                                           "pixels, the limit is 67108864"},
        {"an atlas frame of untrimmed size 16384 x 16384",
         AtlasUse("untrimmed", "plain.png", "oW=\"16384\" oH=\"16384\"", 0),
         "Sprite atlas " + Path("untrimmed") + ".xml: frame 0's untrimmed size 16384 x 16384 is past the picture "
                                               "limit of 67108864 pixels; no frames"},
        {"an atlas frame whose still is past a screen's size, within the budget",
         AtlasUse("still", "plain.png", "oW=\"8192\" oH=\"8192\"", 1),
         "Sprite atlas " + Path("plain.png") + ": frame 0's still of 8192 x 8192 pixels is past 2097152 pixels; no "
                                               "still"},
        {"an atlas whose picture is a FIFO",
         AtlasUse("fifo", "fifo.png", "", 1),
         Path("fifo.png") + " did not load: refused, not a regular file"},
        {"an atlas whose picture lies outside its folder",
         AtlasUse("outside", "../outside-" + mDir.substr(mDir.rfind('/') + 1) + ".png", "", 0),
         "Sprite atlas " + Path("outside") + ".xml: picture \"../outside-"},
    };

    // A FIFO's reader, were it let to open one, would wait for a writer: one
    // comes when a row runs past its moment, so the row fails rather than
    // hangs.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::thread writer([&] {
        std::unique_lock<std::mutex> held(lock);
        while (!done.wait_for(held, moment * 10, [&] { return finished; })) {
            const int fd = open(Path("fifo.png").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        mLongest = mLongestCpu = std::chrono::milliseconds(0);
        [[maybe_unused]] const long long growth = velk_test::PeakResidentGrowth(row.run);
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's shadow of every page touched says nothing of the components.
        EXPECT_LT(growth, bound);
#endif
        EXPECT_LE(mLongestCpu, moment) << "the longest call took " << mLongestCpu.count() << " ms of its thread";
        EXPECT_LE(mLongest, moment * 5) << "the longest call took " << mLongest.count() << " ms";
        EXPECT_EQ(lines(row.line), 1) << (log.Lines().empty() ? "" : log.Lines().back().Text);
        TBitmapFont::CleanupBitmapFonts();
    }
    {
        std::lock_guard<std::mutex> held(lock);
        finished = true;
    }
    done.notify_all();
    writer.join();
    std::remove(Path("../outside-" + mDir.substr(mDir.rfind('/') + 1) + ".png").c_str());
}

}  // namespace
