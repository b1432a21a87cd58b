/*
 * Checks which picture of a list is drawn, and where, by reading pixels back after a draw. Each
 * test fills a list from textures or files, picks an index with DisplayImage, then clears, draws
 * and compares. Textures made by the fixture stay its own: the lists borrow them and are gone
 * before the teardown frees them. An index is a place in the vector, which two lists can share.
 */
#include "components/TImageList.h"

#include "DrawFixture.h"

namespace {

class ImageListTest : public DrawFixture {
protected:
    // A solid texture w x h of colour 0xRRGGBB, freed by the fixture.
    SDL_Texture* Solid(int w, int h, Uint32 rgb) {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_FillRect(s, nullptr, 0xFF000000 | rgb);
        SDL_Texture* t = SDL_CreateTextureFromSurface(mRenderer, s);
        SDL_FreeSurface(s);
        mTextures.push_back(t);
        return t;
    }
    void TearDown() override {
        // SDL_DestroyRenderer frees its renderer's textures too, so these must go before the base
        // teardown can release it.
        for (SDL_Texture* t : mTextures) SDL_DestroyTexture(t);
        DrawFixture::TearDown();
    }
    SDL_Rect Drawn(TImageList& list) {
        Clear();
        list.draw();
        return NonBlack();
    }
    std::vector<SDL_Texture*> mTextures;
};

TEST_F(ImageListTest, ChoosesByIndexWithItsGuards) {
    TImageList list(mRenderer, 10, 10, 50, 50, "list");
    EXPECT_EQ(list.getCurrentImageIndex(), -1);
    EXPECT_EQ(Drawn(list).w, 0);
    const Uint32 colours[] = {0x100000, 0x200000, 0x300000, 0x400000};
    for (Uint32 c : colours) list.pushImage(Solid(4, 4, c));

    // Each step starts from the state the last one left: 5 is ignored and keeps 3, while 4, the
    // size of the list, is accepted and draws nothing.
    const struct {
        int index;
        int expectIndex;
        Uint32 expectPixel;  // 0: blank
    } steps[] = {
        {3, 3, 0x400000}, {3, 3, 0x400000},  // the same index again changes nothing
        {5, 3, 0x400000},                    // beyond the end: ignored
        {4, 4, 0},                           // exactly the end: blanks
        {1, 1, 0x200000}, {-1, -1, 0},      {-1, -1, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.index);
        list.DisplayImage(s.index, 0);
        EXPECT_EQ(list.getCurrentImageIndex(), s.expectIndex);
        Clear();
        list.draw();
        // The 4 x 4 pictures reach this pixel only because they are stretched over the 50 x 50
        // box.
        EXPECT_EQ(Pixel(30, 30), s.expectPixel);
    }
}

TEST_F(ImageListTest, FailedLoadsKeepIndicesAlignedAndListsShareAVector) {
    WriteSolidPng("0.png", 8, 8, 0xFFFF0000);
    WriteSolidPng("2.png", 8, 8, 0xFF00FF00);
    TImageList list(mRenderer, 0, 0, 40, 40, "list");
    // 1.png was never written, so its slot holds null and 2.png keeps index 2.
    for (const char* name : {"0.png", "1.png", "2.png"}) list.LoadImage(Path(name));
    list.LoadImage("");  // refused: nothing appended
    ASSERT_EQ(list.getImages()->size(), 3u);
    EXPECT_EQ((*list.getImages())[1], nullptr);
    list.DisplayImage(2, 0);
    EXPECT_EQ(Drawn(list).w, 40);
    EXPECT_EQ(Pixel(20, 20), 0x00FF00u);
    list.DisplayImage(1, 0);
    EXPECT_EQ(Drawn(list).w, 0);

    TImageList second(mRenderer, 100, 0, 40, 40, "second");
    second.setImages(list.getImages());
    WriteSolidPng("3.png", 8, 8, 0xFF0000FF);
    second.LoadImage(Path("3.png"));  // lands in the shared vector
    // Index 3 exists here only through the other list's load, so a copied vector would fail this
    // check.
    list.DisplayImage(3, 0);
    second.DisplayImage(0, 0);
    Clear();
    list.draw();
    second.draw();
    EXPECT_EQ(Pixel(20, 20), 0x0000FFu);
    EXPECT_EQ(Pixel(120, 20), 0xFF0000u);
}

TEST_F(ImageListTest, FitsProportionallyWithoutEnlarging) {
    // 400 x 200 is halved to 200 x 100; ADOWN then puts its top at 20 + 200 - 100 = 120, while
    // ARIGHT leaves it at 20.
    const struct {
        int w, h;
        TImageList::TAlignment align;
        SDL_Rect drawn;
    } cases[] = {
        {400, 200, TImageList::ARIGHT, {20, 20, 200, 100}},
        {400, 200, TImageList::ADOWN, {20, 120, 200, 100}},
        {200, 400, TImageList::ARIGHT, {120, 20, 100, 200}},
        {50, 50, TImageList::ALEFT, {20, 20, 50, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TImageList list(mRenderer, 20, 20, 200, 200, "list");
        list.pushImage(Solid(c.w, c.h, 0xFFFFFF));
        list.SetFitProportionally(true, c.align);
        list.DisplayImage(0, 0);
        const SDL_Rect r = Drawn(list);
        EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}),
                  (std::vector<int>{c.drawn.x, c.drawn.y, c.drawn.w, c.drawn.h}));
    }
}

TEST_F(ImageListTest, DataTextureLiesUnderThePicture) {
    TImageList list(mRenderer, 50, 50, 20, 20, "list");
    list.pushImage(Solid(20, 20, 0xFF0000));
    // The data keeps its own size, offset from the box's corner: it covers x 60 to 89 and y 55 to
    // 64, the picture x 50 to 69, so together they are 40 wide.
    list.DisplayImage(0, 0, Solid(30, 10, 0x00FF00), 10, 5);
    Clear();
    list.draw();
    EXPECT_EQ(Pixel(65, 58), 0xFF0000u);  // overlap: the picture covers the data
    EXPECT_EQ(Pixel(75, 58), 0x00FF00u);  // beyond the picture: the data
    EXPECT_EQ(NonBlack().w, 40);

    list.DisplayImage(-1, 0, Solid(30, 10, 0x00FF00), 10, 5);  // blanking clears the data too
    EXPECT_EQ(Drawn(list).w, 0);
}

}  // namespace
