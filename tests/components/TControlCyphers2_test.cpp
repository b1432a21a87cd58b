#include "components/TControlCyphers2.h"

#include <algorithm>
#include <map>

#include "FontFixture.h"
#include "tests/support/HostilePictures.h"
#include "tests/support/LogCapture.h"
#include "velk-sdl2/MyUtilsImage.h"

namespace {

// Digits 10 x 20 whose cells are red 0x10 x (digit + 1), with a green value
// of 1 in each cell's last column to mark a digit (it stays visible when
// negative gaps overlap digits, the left one drawn last); a green
// 4 x 6 dot and a blue 4 x 6 comma.
class CyphersTest : public FontFixture {
protected:
    static constexpr int kCell = 20;

    void SetUp() override {
        FontFixture::SetUp();
        WritePng("digits.png", 10, 11 * kCell, [](int x, int y) -> Uint32 {
            return 0xFF000000 | (0x10 * ((y / kCell) % 10 + 1)) << 16 | (x == 9 ? 0x100 : 0);
        });
        WriteSolidPng("dot.png", 4, 6, 0xFF00FF00);
        WriteSolidPng("comma.png", 4, 6, 0xFF0000FF);
    }
    std::unique_ptr<TControlCyphers2> Display(int digits = 9, const std::string& strip = "digits.png") {
        return std::make_unique<TControlCyphers2>(mRenderer, 0, 0, 380, 100, digits, Path(strip), Path("dot.png"),
                                                  Path("comma.png"), "jackpot");
    }
    struct Segment {
        int x;
        char c;
    };
    // The number as drawn: digits read along row 10 of the composed
    // texture, separators along its last row, ordered by where they start.
    std::string Read(TControlCyphers2& display, std::vector<int>* digitStarts = nullptr) {
        display.draw();
        SDL_Texture* t = display.GetComposedTexture();
        if (!t) return "";
        int w = 0, h = 0;
        SDL_QueryTexture(t, nullptr, nullptr, &w, &h);
        Show(t);
        std::map<int, char> found;
        auto scan = [&](int y, const std::function<char(Uint32)>& classify) {
            char previous = 0;
            for (int x = 0; x < w; ++x) {
                const char c = classify(Pixel(x, y));
                if (c && c != previous) found[x] = c;
                previous = c;
            }
        };
        for (int x = 0; x < w; ++x) {
            const Uint32 p = Pixel(x, 10);
            if ((p & 0xFF00) == 0x100) found[x - 9] = static_cast<char>('0' + (p >> 16) / 0x10 - 1);
        }
        scan(h - 1, [](Uint32 p) -> char { return p == 0x00FF00 ? '.' : p == 0x0000FF ? ',' : 0; });
        std::string text;
        for (const auto& [x, c] : found) {
            text += c;
            if (digitStarts && c >= '0' && c <= '9') digitStarts->push_back(x);
        }
        return text;
    }
};

TEST_F(CyphersTest, ComposesSeparatorsAndLeadingZeros) {
    const struct {
        double value;
        bool zeros;
        const char* shown;
    } cases[] = {
        {123456789, false, "1.234.567,89"}, {5, false, "5"}, {5, true, "0.000.000,05"}, {12345, false, "123,45"},
        {100000, false, "1.000,00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        auto display = Display();
        display->ShowLeadingZeros(c.zeros);
        EXPECT_EQ(Read(*display), "");  // nothing before the first frame
        display->SetValue(c.value, true);
        display->AdvanceFrames();
        EXPECT_EQ(Read(*display), c.shown);
    }
}

// The composed texture is kept while its size holds: another number of as
// many digits is drawn into the same one, and the picture is the number's
// each time.
TEST_F(CyphersTest, KeepsItsTextureWhileTheSizeHolds) {
    auto display = Display();
    display->SetValue(12345, true);
    display->AdvanceFrames();
    ASSERT_EQ(Read(*display), "123,45");
    SDL_Texture* first = display->GetComposedTexture();
    EXPECT_EQ(Read(*display), "123,45");
    EXPECT_EQ(display->GetComposedTexture(), first);
    display->SetValue(67890, true);
    display->AdvanceFrames();
    EXPECT_EQ(Read(*display), "678,90");
    EXPECT_EQ(display->GetComposedTexture(), first);
    display->SetValue(1234567, true);
    display->AdvanceFrames();
    EXPECT_EQ(Read(*display), "12.345,67");
}

TEST_F(CyphersTest, GapsWidenWholeAndDecimalDigits) {
    auto display = Display();
    display->SetGaps(28, 38);
    display->SetValue(123456789, true);
    display->AdvanceFrames();
    std::vector<int> x;
    ASSERT_EQ(Read(*display, &x), "1.234.567,89");
    EXPECT_EQ(x[6] - x[5], 10 + 14);  // 6 -> 7
    EXPECT_EQ(x[8] - x[7], 10 + 19);  // 8 -> 9
    display->SetGaps(-4, 0);
    x.clear();
    Read(*display, &x);
    EXPECT_EQ(x[6] - x[5], 10 - 2);
}

TEST_F(CyphersTest, DigitCountDividesTheMultiplierOnce) {
    auto display = Display();
    display->SetValue(1234567890, true);
    EXPECT_DOUBLE_EQ(display->GetMultiplier(), 0.1);
    EXPECT_EQ(display->GetDecimalPlaces(), 1);
    EXPECT_EQ(display->GetTargetNumber(), 123456789);
    display->SetValue(1234567890, true);
    EXPECT_DOUBLE_EQ(display->GetMultiplier(), 0.1);
    EXPECT_EQ(display->GetDecimalPlaces(), 1);
    display->AdvanceFrames();
    EXPECT_EQ(Read(*display), "12.345.678,9");
}

TEST_F(CyphersTest, RollsUpToTheTargetWithoutOvershooting) {
    {
        auto display = Display();
        display->SetValue(1000, true);
        display->AdvanceFrames();
        EXPECT_EQ(display->SetValueAnimate(1000), 0);
        EXPECT_EQ(display->GetTargetNumber(), 1000);
        display->SetValueAnimate(1800);  // far: jumps to 500 below
        display->AdvanceFrames();
        EXPECT_EQ(display->GetTargetNumber(), 1800);
        EXPECT_GE(display->GetDisplayedNumber(), 1300);
        EXPECT_LT(display->GetDisplayedNumber(), 1310);
        display->SetValue(1000, true);
        display->AdvanceFrames();
        display->SetValueAnimate(1400);  // near: rolls all the way
        display->AdvanceFrames();
        EXPECT_LT(display->GetDisplayedNumber(), 1010);
    }
    const std::pair<long, long> rolls[] = {{1000, 1400}, {1000, 1800}, {0, 999}, {99, 100}, {123456, 123999}, {5, 6}};
    for (const auto& [from, to] : rolls) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        auto display = Display();
        display->SetValue(static_cast<double>(from), true);
        display->AdvanceFrames();
        display->SetValueAnimate(static_cast<double>(to));
        int frames = 0;
        while (display->GetDisplayedNumber() != to && frames < 50000) {
            display->AdvanceFrames();
            ++frames;
            ASSERT_LE(display->GetDisplayedNumber(), to) << "frame " << frames;
        }
        EXPECT_EQ(display->GetDisplayedNumber(), to);
        for (int i = 0; i < 100; ++i) display->AdvanceFrames();  // and stays there
        EXPECT_EQ(display->GetDisplayedNumber(), to);
        std::string digits;
        for (char c : Read(*display))
            if (c != '.' && c != ',') digits += c;
        EXPECT_EQ(digits, std::to_string(to));
    }
}

// A value set at once is where a roll asked for before the next frame
// starts: the same value again changes nothing (a display's first value,
// set at once, must not roll up from 500 below), a far one jumps to 500
// below it as from any shown value.
TEST_F(CyphersTest, AValueSetAtOnceIsWhereARollBeforeTheNextFrameStarts) {
    const struct {
        long before;  // shown with its frames first; -1: nothing yet
        long set, animate;
        long lowest;  // the least number shown on the frames after
    } cases[] = {
        {-1, 2500000, 2500000, 2500000},
        {2600000, 2500000, 2500000, 2500000},  // a pot that fell, asked for again
        {-1, 1000, 1800, 1300},
        {-1, 1000, 1400, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + ", " + std::to_string(c.set) + " -> " + std::to_string(c.animate));
        auto display = Display();
        if (c.before >= 0) {
            display->SetValue(static_cast<double>(c.before), true);
            for (int i = 0; i < 10; ++i) display->AdvanceFrames();
        }
        display->SetValue(static_cast<double>(c.set), true);
        display->SetValueAnimate(static_cast<double>(c.animate));
        long lowest = display->GetDisplayedNumber();
        for (int frame = 0; frame < 50000 && display->GetDisplayedNumber() != c.animate; ++frame) {
            display->AdvanceFrames();
            lowest = std::min(lowest, display->GetDisplayedNumber());
        }
        EXPECT_EQ(display->GetDisplayedNumber(), c.animate);
        EXPECT_GE(lowest, c.lowest);
        EXPECT_LT(lowest, c.lowest + 10);
    }
}

TEST_F(CyphersTest, ShrinksToFitButNeverEnlarges) {
    auto display = Display();
    display->SetValue(123456789, true);
    display->AdvanceFrames();
    display->draw();
    int w = 0, h = 0;
    SDL_QueryTexture(display->GetComposedTexture(), nullptr, nullptr, &w, &h);
    display->SetResize(true);
    display->draw();
    EXPECT_EQ(display->GetCyphersRect().w, w);  // 380 wide box: kept
    auto narrow = std::make_unique<TControlCyphers2>(mRenderer, 0, 0, 50, 100, 9, Path("digits.png"), Path("dot.png"),
                                                     Path("comma.png"), "narrow");
    narrow->SetResize(true);
    narrow->SetAlignment(RIGHT_UP);
    narrow->SetValue(123456789, true);
    narrow->AdvanceFrames();
    narrow->draw();
    const SDL_Rect r = narrow->GetCyphersRect();
    EXPECT_EQ(r.w, 50);
    EXPECT_EQ(r.h, static_cast<int>(std::lround(h * 50.0 / w)));
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, (100 - r.h) / 2);  // always centred vertically
}

TEST_F(CyphersTest, PrefixAndSuffixExcludeEachOther) {
    MyUtils::SetImageDir(mDir + "/");
    Load("font");
    SDL_Texture* sign = SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, 12, 20);
    auto display = Display();
    display->SetPrefix(sign);
    EXPECT_EQ(display->GetPrefix(), sign);
    display->SetSuffix("AB", "font");
    ASSERT_NE(display->GetSuffix(), nullptr);
    EXPECT_EQ(display->GetPrefix(), nullptr);
    int w = 0;
    SDL_QueryTexture(display->GetSuffix(), nullptr, nullptr, &w, nullptr);
    EXPECT_EQ(w, 5 + 10 + 9 - 2 + 5);  // " AB": blank advance, kerning, + 5
    display->SetPrefix("A", "");       // same font
    EXPECT_NE(display->GetPrefix(), nullptr);
    EXPECT_EQ(display->GetSuffix(), nullptr);
    display->SetPrefix("B", "no-such-font");
    EXPECT_EQ(display->GetPrefix(), nullptr);
    display->SetValue(5, true);
    display->AdvanceFrames();
    EXPECT_EQ(Read(*display), "5");
    SDL_DestroyTexture(sign);  // still the caller's
}

TEST_F(CyphersTest, MissingBrokenOrHugeStripShowsAndRollsNothing) {
    LogCapture log;
    WriteFile("broken.png", "not a picture");
    WriteSolidPng("flat.png", 10, 5, 0xFFFFFFFF);
    std::vector<std::string> strips = {"absent.png", "broken.png", "flat.png"};
    for (const velk_test::HostilePicture& hostile : velk_test::HostilePictures::Write(mDir))
        if (hostile.huge) strips.push_back(hostile.name);
    const long peakBefore = velk_test::HostilePictures::PeakResidentMB();
    for (const std::string& strip : strips) {
        SCOPED_TRACE(strip);
        const int before = log.Count("Rolling number jackpot: digit strip " + Path(strip));
        auto display = Display(9, strip);
        EXPECT_EQ(log.Count("Rolling number jackpot: digit strip " + Path(strip)), before + 1);
        EXPECT_EQ(display->GetCypherCount(), 0u);
        display->SetValue(1234, true);
        display->SetValueAnimate(99999);
        display->drawLogic();
        display->AdvanceFrames();
        EXPECT_EQ(Read(*display), "");
        EXPECT_EQ(display->GetMultiplier(), 1.0);
    }
    EXPECT_LT(velk_test::HostilePictures::PeakResidentMB() - peakBefore, 200);
}

// Nine digits hold one strip between them, loaded once.
TEST_F(CyphersTest, DigitsShareOneStrip) {
    auto display = Display(9);
    ASSERT_EQ(display->GetCypherCount(), 9u);
    SDL_Texture* strip = display->FindComponentByName("TCypher_0")->GetTargetTexture();
    ASSERT_NE(strip, nullptr);
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(display->FindComponentByName("TCypher_" + std::to_string(i))->GetTargetTexture(), strip) << i;
    display->SetValue(1234567, true);
    display->AdvanceFrames();
    EXPECT_EQ(Read(*display), "12.345,67");
    display.reset();  // the strip goes with the last digit, once (ASan would see a second free)
}

}  // namespace

// A rolling digit redraws only the number's place, the place it had and the
// place it has now (a longer number grows it), not the screen; shown for the
// first time, the whole screen.
TEST_F(CyphersTest, ARollingDigitMarksOnlyTheNumbersPlace) {
    auto display = Display();
    display->SetAlignment(CENTER_CENTER);
    display->SetValue(995, true);
    display->drawLogic();
    EXPECT_EQ(TGuiComponent::TakeScreenChange(nullptr), TGuiComponent::TScreenChange::Whole);
    display->draw();
    const SDL_Rect before = display->GetCyphersRect();
    display->SetValueAnimate(1005);
    bool grew = false;
    for (int pass = 0; pass < 2000 && display->GetDisplayedNumber() != 1005; ++pass) {
        const SDL_Rect last = display->GetCyphersRect();
        TGuiComponent::TakeScreenChange(nullptr);
        display->drawLogic();
        TGuiComponent::TScreenDamage damage;
        const TGuiComponent::TScreenChange change = TGuiComponent::TakeScreenChange(&damage);
        display->draw();
        const SDL_Rect now = display->GetCyphersRect();
        if (change == TGuiComponent::TScreenChange::None) continue;
        ASSERT_EQ(change, TGuiComponent::TScreenChange::Rect) << "pass " << pass;
        ASSERT_EQ(damage.Count, 1);
        SDL_Rect covered{0, 0, 0, 0};
        SDL_IntersectRect(&damage.Rects[0], &now, &covered);
        ASSERT_TRUE(SDL_RectEquals(&covered, &now)) << "pass " << pass;
        SDL_IntersectRect(&damage.Rects[0], &last, &covered);
        ASSERT_TRUE(SDL_RectEquals(&covered, &last)) << "pass " << pass;
        ASSERT_LT(damage.Rects[0].w, 380);
        grew = grew || now.w > before.w;
    }
    EXPECT_EQ(display->GetDisplayedNumber(), 1005);
    EXPECT_TRUE(grew);
}
