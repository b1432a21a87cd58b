/*
 * Follows a picture's place, angle and colour through three ticks made by hand, without drawing
 * it.
 */
#include "components/TRotatingImage.h"

#include "DrawFixture.h"

namespace {

class RotatingImageTest : public DrawFixture {};

TEST_F(RotatingImageTest, AThirdOfThePictureAroundTheMiddleDriftingAPixelPerTick) {
    WriteSolidPng("p.png", 300, 150, 0xFFFFFFFF);
    TRotatingImage image(mRenderer, 5, 5, 10, 10, "spin");
    image.UpdateImage();  // nothing shown yet: nothing changes
    EXPECT_EQ(image.getDestRect().x, 0);
    EXPECT_EQ(image.getAngle(), 0.0);
    image.LoadImage(Path("p.png"));
    image.DisplayImage(0);
    const SDL_Rect r = image.getDestRect();
    // 300 x 150 shrinks to 100 x 50 around (540, 310): 540 - 50 = 490 and 310 - 25 = 285. The
    // constructor's 10 x 10 box at (5, 5) has no part in it.
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}), (std::vector<int>{490, 285, 100, 50}));
    for (int tick = 1; tick <= 3; ++tick) {
        image.UpdateImage();
        EXPECT_EQ(image.getDestRect().x, 490 + tick);
        EXPECT_EQ(image.getDestRect().y, 285 + tick);
        EXPECT_EQ(image.getAngle(), tick);
    }
    Uint8 red = 0, green = 0, blue = 0, alpha = 0;
    SDL_GetTextureColorMod(image.GetTargetTexture(), &red, &green, &blue);
    SDL_GetTextureAlphaMod(image.GetTargetTexture(), &alpha);
    EXPECT_EQ((std::vector<int>{red, green, blue, alpha}), (std::vector<int>{53, 200, 3, 3}));
    // The test frees the texture itself, so the image must not be drawn after this.
    SDL_DestroyTexture(image.GetTargetTexture());
}

}  // namespace
