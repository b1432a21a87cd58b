/*
 * Runs GetImgMessage through its failures and its one success: no loader set, an image cache
 * without a loader, a stub loader and loaders that throw. A slot is asked for by message id and
 * language id, and its first answer, image or failure, is kept, so the tests ask twice and expect
 * no second print or load. The loaders are static state, set by each test that needs one and reset
 * in TearDown.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/TLangMessages.h"
#include "guisan/Exception.h"
#include "guisan/Image.h"
#include "guisan/ImageLoader.h"
#include "velk-sdl2/MyUtilsImage.h"

namespace {

class StubImage : public gcn::Image {
public:
    void free() override {}
    int getWidth() const override { return 1; }
    int getHeight() const override { return 1; }
    unsigned getPixel(int, int) override { return 0; }
    void putPixel(int, int, unsigned) override {}
    void convertToDisplayFormat() override {}
    void setBlendMode(int) override {}
    int getBlendMode() const override { return 0; }
};

class StubLoader : public gcn::ImageLoader {
public:
    gcn::Image* load(const std::string& filename, bool, int) override {
        ++Loads;
        Last = filename;
        return new StubImage;
    }
    int Loads = 0;
    std::string Last;
};

class LangImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        MyUtils::SetImageDir("/skin");
        mLang.CurrentLanguageID = -1;
    }
    // A test's StubLoader is a local that is already gone here, so the static pointers to it must
    // be cleared before another test runs.
    void TearDown() override {
        TLangMessages::SetImgMessageLoader(nullptr);
        gcn::Image::setImageLoader(nullptr);
        gcn::Image::DestroyImages();
    }
    // What one call printed.
    std::string Printed(int MsgID, int LangId, void** result) {
        testing::internal::CaptureStdout();
        *result = mLang.GetImgMessage(MsgID, LangId);
        return testing::internal::GetCapturedStdout();
    }
    TLangMessages mLang;
};

TEST_F(LangImagesTest, WithoutALoaderEachSlotFailsOnce) {
    // A non-null start value proves that the null checked below came from the call.
    void* image = reinterpret_cast<void*>(1);
    EXPECT_EQ(Printed(5, -1, &image), "Can not load: /skin/TextImages/11/5.png\n");  // -1: English
    EXPECT_EQ(image, nullptr);
    // The slot already holds the failure from the call above, so nothing is printed again.
    EXPECT_EQ(Printed(5, 11, &image), "");
    EXPECT_EQ(Printed(5, 41, &image), "");  // languages 11 and 41 share their slots
    EXPECT_EQ(image, nullptr);
}

TEST_F(LangImagesTest, TheImageCacheWithoutItsLoaderGivesNullAndOneMessage) {
    TLangMessages::SetImgMessageLoader(&gcn::GetMessageImage);
    void* image = reinterpret_cast<void*>(1);
    EXPECT_EQ(Printed(1999, 22, &image),
              "IMAGE LOAD ERROR! File /skin/TextImages/22/1999.png failed to load due to: Trying to load an image but "
              "no image loader is set.\n"
              // the same failure, with the file's name, for the daily log
              "Image /skin/TextImages/22/1999.png did not load: Trying to load an image but no image loader is set.\n");
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(Printed(1999, 22, &image), "");  // asked again: the cache remembers the failure
    // Id 1999 was still tried above; 2000 and beyond, and negative ids, give null without a
    // message.
    for (int id : {2000, 5000, -1}) {
        EXPECT_EQ(Printed(id, 22, &image), "") << id;
        EXPECT_EQ(image, nullptr);
    }
    // Language -2 is refused silently, while -1 falls back to English.
    EXPECT_EQ(Printed(3, -2, &image), "");
    EXPECT_EQ(image, nullptr);
}

TEST_F(LangImagesTest, ALoadedImageStaysInItsSlot) {
    StubLoader loader;
    gcn::Image::setImageLoader(&loader);
    TLangMessages::SetImgMessageLoader(&gcn::GetMessageImage);
    void* first = mLang.GetImgMessage(7, 11);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(loader.Last, "/skin/TextImages/11/7.png");
    // Language 41 finds the image stored under 11: same pointer, and the load count stays at 1.
    EXPECT_EQ(mLang.GetImgMessage(7, 41), first);
    EXPECT_EQ(loader.Loads, 1);
}

TEST_F(LangImagesTest, AThrowingLoaderMarksTheSlot) {
    TLangMessages::SetImgMessageLoader([](const std::string&) -> void* { throw gcn::Exception("broken page"); });
    void* image = nullptr;
    EXPECT_EQ(Printed(9, 22, &image), "Can not load: /skin/TextImages/22/9.png (broken page)\n");
    EXPECT_EQ(Printed(9, 22, &image), "");
    // A thrown int carries no text, so the message has no bracketed reason. Id 10 is used because
    // slot 9 is already marked as failed.
    TLangMessages::SetImgMessageLoader([](const std::string&) -> void* { throw 42; });
    EXPECT_EQ(Printed(10, 22, &image), "Can not load: /skin/TextImages/22/10.png\n");
}

}  // namespace
