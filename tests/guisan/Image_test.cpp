/*
 * Checks the fields of gcn::Exception and the image cache that gcn::Image keeps behind GetImage. A
 * name goes through GetImage to the installed loader with the image directory put in front, and
 * the result is shared by reference count until the last decRef deletes it. Cache and loader are
 * static, so they outlive a single test and the fixture resets both. The fakes stand in for real
 * pictures and count loads and deletions.
 */
#include "guisan/Image.h"

#include <gtest/gtest.h>

#include <climits>

#include "guisan/Exception.h"
#include "guisan/ImageLoader.h"
#include "tests/support/LogCapture.h"
#include "velk-sdl2/MyUtilsImage.h"

namespace {

class FakeImage : public gcn::Image {
public:
    // The counter is borrowed and written in the destructor, so it must outlive the image.
    explicit FakeImage(int* deaths) : mDeaths(deaths) {}
    ~FakeImage() override { ++*mDeaths; }
    void free() override {}
    int getWidth() const override { return 1; }
    int getHeight() const override { return 1; }
    unsigned getPixel(int, int) override { return 0; }
    void putPixel(int, int, unsigned) override {}
    void convertToDisplayFormat() override {}
    void setBlendMode(int) override {}
    int getBlendMode() const override { return 0; }

private:
    int* mDeaths;
};

// Loads every name except "missing"; remembers what it was asked.
class FakeLoader : public gcn::ImageLoader {
public:
    gcn::Image* load(const std::string& filename, bool convert, int blendMode) override {
        // Recorded before the throw, so failed loads count in Names too.
        Names.push_back(filename);
        LastConvert = convert;
        LastBlend = blendMode;
        // Tests the ending because the name arrives with its directory, as "/skin/missing".
        if (filename.ends_with("missing")) throw gcn::Exception("no such file", "load", "fake", 1);
        return new FakeImage(&Deaths);
    }
    std::vector<std::string> Names;
    bool LastConvert = false;
    int LastBlend = -1;
    int Deaths = 0;
};

class ImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override { MyUtils::SetImageDir("/skin/"); }
    void TearDown() override {
        gcn::Image::DestroyImages();
        // A test's loader is a local that is already gone here, so the static pointer to it must
        // not stay set.
        gcn::Image::setImageLoader(nullptr);
    }
};

TEST(GuiException, KeepsItsFourFields) {
    const gcn::Exception none;
    EXPECT_EQ(none.getFunction(), "?");
    EXPECT_EQ(none.getFilename(), "?");
    EXPECT_EQ(none.getLine(), 0);
    EXPECT_EQ(none.getMessage(), "");
    const gcn::Exception message("broken");
    EXPECT_EQ(message.getFunction(), "?");
    EXPECT_EQ(message.getMessage(), "broken");
    const gcn::Exception full("broken", "draw", "file.cpp", 12);
    const gcn::Exception copy = full;
    EXPECT_EQ(copy.getFunction(), "draw");
    EXPECT_EQ(copy.getFilename(), "file.cpp");
    EXPECT_EQ(copy.getLine(), 12);
    EXPECT_STREQ(copy.what(), "broken");
}

TEST_F(ImageCacheTest, WithoutALoaderEachNameFailsOnceAndQuietlyAfter) {
    LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(gcn::Image::GetImage("/TextImages/11/5.png", true, 1), nullptr);
    EXPECT_EQ(gcn::Image::GetImage("/TextImages/11/5.png", true, 1), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    // Two requests, one message. The double slash comes from joining "/skin/" and a name that
    // starts with a slash.
    EXPECT_EQ(out,
              "IMAGE LOAD ERROR! File /skin//TextImages/11/5.png failed to load due to: Trying to load an image but no "
              "image loader is set.\n");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].Text,
              "Image /skin//TextImages/11/5.png did not load: Trying to load an image but no image loader is set.");
    // Called directly, load lets the exception out, where GetImage turned it into null and a log
    // line.
    try {
        gcn::Image::load("x", false, 0);
        FAIL();
    } catch (const gcn::Exception& e) {
        EXPECT_EQ(e.getFunction(), "load");
        EXPECT_EQ(e.getLine(), 137);
    }
}

TEST_F(ImageCacheTest, CountsReferencesAndDeletesAtTheLast) {
    FakeLoader loader;
    gcn::Image::setImageLoader(&loader);
    gcn::Image* a = gcn::Image::GetImage("a.png", true, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(loader.Names, std::vector<std::string>{"/skin/a.png"});
    EXPECT_TRUE(loader.LastConvert);
    EXPECT_EQ(loader.LastBlend, 1);
    EXPECT_EQ(a->ReferenceCount, 1);
    // Other convert and blend arguments still give the cached image: they do not make a separate
    // entry.
    EXPECT_EQ(gcn::Image::GetImage("a.png", false, 0), a);
    EXPECT_EQ(a->ReferenceCount, 2);
    EXPECT_EQ(gcn::Image::incRef(a), 3);
    EXPECT_EQ(gcn::Image::incRef(nullptr), -1);
    // decRef returns -1 even while references remain: the count goes 3, 2, 1 here and nothing is
    // deleted yet.
    EXPECT_EQ(gcn::Image::decRef(a), -1);
    EXPECT_EQ(gcn::Image::decRef(a), -1);
    EXPECT_EQ(loader.Deaths, 0);
    gcn::Image::decRef(a);
    EXPECT_EQ(loader.Deaths, 1);
    // Gone from the cache: the name loads afresh.
    gcn::Image* again = gcn::Image::GetImage("a.png", true, 1);
    EXPECT_EQ(loader.Names.size(), 2u);
    EXPECT_EQ(again->ReferenceCount, 1);

    // An image being destroyed is left alone.
    int deaths = 0;
    FakeImage going(&deaths);
    // INT_MIN marks an image under destruction. This one lives on the stack, so a delete by decRef
    // would be invalid.
    going.ReferenceCount = INT_MIN;
    EXPECT_EQ(gcn::Image::decRef(&going), -1);
    EXPECT_EQ(gcn::Image::incRef(&going), INT_MIN);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(gcn::Image::decRef(nullptr), -1);

    // A failed name is remembered as null.
    testing::internal::CaptureStdout();
    EXPECT_EQ(gcn::Image::GetImage("missing", true, 1), nullptr);
    EXPECT_EQ(gcn::Image::GetImage("missing", true, 1), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("failed to load due to: no such file"), std::string::npos);
    // "a.png" twice and "missing" once: the second request for "missing" never reached the loader.
    EXPECT_EQ(loader.Names.size(), 3u);

    // Must run while loader is in scope, since the remaining image adds to loader.Deaths as it is
    // deleted.
    gcn::Image::DestroyImages();
    EXPECT_EQ(loader.Deaths, 2);
}

}  // namespace
