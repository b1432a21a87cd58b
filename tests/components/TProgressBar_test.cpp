/*
 * Draws a bar and reads pixels back to check how it moves towards a target and which of its two
 * images covers which end. The fixture writes both images before the test builds its bar. That one
 * bar serves the whole test, so each step starts from the position and direction the step before
 * it left.
 */
#include "components/TProgressBar.h"

#include <filesystem>

#include "DrawFixture.h"
#include "velk-sdl2/MyUtilsImage.h"

namespace {

// The time bar's two images from the image folder: empty blue, full red.
class ProgressBarTest : public DrawFixture {
protected:
    void SetUp() override {
        DrawFixture::SetUp();
        MyUtils::SetImageDir(mDir + "/");
        std::filesystem::create_directories(Path("BILLBOARD/timebar"));
        WriteSolidPng("BILLBOARD/timebar/time-barE.png", 100, 10, 0xFF0000FF);
        WriteSolidPng("BILLBOARD/timebar/time-barF.png", 100, 10, 0xFFFF0000);
    }
    void TearDown() override {
        MyUtils::DestroyImages();
        DrawFixture::TearDown();
    }
};

TEST_F(ProgressBarTest, GlidesClampsAndShowsTheImagesByPosition) {
    TProgressBar bar(mRenderer, 20, 30, 100, 10, "time");
    bar.draw();
    // Each draw covers 4 % of the way left to 100: 0 + 0.04 x 100 = 4, then 4 + 0.04 x 96 = 7.84.
    EXPECT_DOUBLE_EQ(bar.Position(), 4.0);
    bar.draw();
    EXPECT_DOUBLE_EQ(bar.Position(), 7.84);
    for (auto [asked, target] : {std::pair{150, 100}, {-5, 0}, {60, 60}}) {
        bar.SetPosition(asked, true);
        EXPECT_EQ(bar.Target(), target) << asked;
    }
    struct Case {
        int position;
        Uint32 left, right;  // colours at the bar's two ends
    };
    // At 50 the left end is empty and the right end full: the full image grows from the right.
    for (const Case& c : {Case{0, 0x0000FF, 0x0000FF}, Case{100, 0xFF0000, 0xFF0000}, Case{50, 0x0000FF, 0xFF0000}}) {
        SCOPED_TRACE(c.position);
        bar.SetPosition(c.position, true);
        // Jumps to the target just set; a glide would need many draws to get there.
        bar.SetPosition(c.position, false);
        Clear();
        bar.draw();
        EXPECT_EQ(Pixel(20, 35), c.left);
        EXPECT_EQ(Pixel(119, 35), c.right);
        EXPECT_EQ(NonBlack().w, 100);
    }
    bar.SetRunToLeft();  // orientation 1 at 100: the empty image only
    bar.SetPosition(100, true);
    bar.SetPosition(100, false);
    Clear();
    bar.draw();
    EXPECT_EQ(Pixel(20, 35), 0x0000FFu);
    EXPECT_EQ(Pixel(119, 35), 0x0000FFu);
}

}  // namespace
