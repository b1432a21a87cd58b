// Hostile and broken pictures through every component that loads one: none
// of them decodes a declared giant, each file reaches the daily log once
// however many components ask for it, and a sound picture still loads.

#include <algorithm>
#include <functional>
#include <memory>

#include "DrawFixture.h"
#include "common/TBitmapFont.h"
#include "components/TImageList.h"
#include "components/TSpriteAnimation.h"
#include "tests/support/HostilePictures.h"
#include "tests/support/LogCapture.h"
#include "velk-sdl2/MyUtilsImage.h"

namespace {

using velk_test::HostilePictures;

class HostilePicturesTest : public DrawFixture {
protected:
    // Whether the component got a picture out of the file (a name in mDir).
    struct LoadPath {
        const char* what;
        std::function<bool(const std::string& name)> loads;
    };

    std::vector<LoadPath> Paths() {
        return {
            {"image list",
             [this](const std::string& name) {
                 TImageList list(mRenderer, 0, 0, 10, 10, "list");
                 list.LoadImage(Path(name));
                 return list.getImages()->size() == 1 && list.getImages()->front() != nullptr;
             }},
            {"bitmap font page",
             [this](const std::string& name) {
                 const std::string font = "font-" + name;
                 WriteFile(font + ".fnt", "<font><info padding=\"0,0,0,0\"/><common lineHeight=\"10\" base=\"8\"/>"
                                          "<pages><page id=\"0\" file=\"" + name + "\"/></pages><chars>"
                                          "<char id=\"65\" x=\"0\" y=\"0\" width=\"4\" height=\"4\" xoffset=\"0\" "
                                          "yoffset=\"0\" xadvance=\"5\"/></chars></font>");
                 TBitmapFont* loaded = new TBitmapFont(mRenderer, Path(font), Path(font) + ".fnt");
                 const bool page = loaded->GlyphTexture() != nullptr;
                 if (TBitmapFont::FindBitmapFont(Path(font)) != loaded) delete loaded;  // else the registry's
                 return page;
             }},
            {"sprite atlas",
             [this](const std::string& name) {
                 std::string atlas = "atlas-" + name;  // without ".png", which would make it a strip
                 std::replace(atlas.begin(), atlas.end(), '.', '_');
                 WriteFile(atlas + ".xml", "<TextureAtlas imagePath=\"" + name +
                                               "\"><sprite n=\"a\" x=\"0\" y=\"0\" w=\"4\" h=\"4\"/></TextureAtlas>");
                 TSpriteAnimation sprite(mRenderer, 0, 0, 4, 4, Path(atlas), TSpriteAnimation::LOOP, atlas);
                 sprite.TEST_WaitLoaded();
                 const bool cut = sprite.GetNumFrames() == 1 && sprite.TEST_Frames().front()->surface != nullptr;
                 sprite.draw();  // a frame without pixels draws nothing and does not stop the display
                 return cut;
             }},
        };
    }
};

TEST_F(HostilePicturesTest, EveryLoadPathRefusesThemAndLogsEachFileOnce) {
    LogCapture log;
    const std::vector<velk_test::HostilePicture> pictures = HostilePictures::Write(mDir);
    const long peakBefore = HostilePictures::PeakResidentMB();
    for (const LoadPath& path : Paths()) {
        SCOPED_TRACE(path.what);
        for (const velk_test::HostilePicture& picture : pictures) {
            SCOPED_TRACE(picture.name);
            EXPECT_FALSE(path.loads(picture.name));
        }
        EXPECT_TRUE(path.loads("plain.png"));
    }
    for (const velk_test::HostilePicture& picture : pictures) {
        SCOPED_TRACE(picture.name);
        EXPECT_EQ(log.Count(Path(picture.name) + " did not load: "), 1);
        if (picture.huge) {
            EXPECT_EQ(log.Count(Path(picture.name) + " did not load: refused"), 1);
        }
    }
    EXPECT_LT(HostilePictures::PeakResidentMB() - peakBefore, 200);
}

}  // namespace
