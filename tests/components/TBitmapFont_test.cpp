/*
 * Loads small bitmap font files, good and broken, and checks the values read from them, the size a
 * text is measured at and the pixels it leaves when drawn. Most tests take their XML from FontXml,
 * let Load turn it into a font and then ask the font or render a text with it. Ownership follows
 * registration: a registered font belongs to a registry shared by the whole process, an
 * unregistered one to the test, which has to delete it. Expected sizes and positions follow from
 * the fixture's glyphs, so changing a glyph there changes the numbers here.
 */
#include "common/TBitmapFont.h"

#include <random>

#include "FontFixture.h"
#include "velk-sdl2/MyUtilsImage.h"

namespace {

using BitmapFontTest = FontFixture;

TEST_F(BitmapFontTest, ReadsPaddingBackgroundAndPageAttributes) {
    struct Case {
        std::string info;
        int top, right, bottom, left;
        SDL_Color background;
    };
    // The last number of a list goes to the last field and those before it fill the list from the
    // front: a lone 3 is the left padding, a lone 7 the alpha, and of five paddings the fourth is
    // lost. Colour values wrap at 256, so 300 becomes 44. Without a backgroundColor the font gets
    // opaque black.
    const Case cases[] = {
        {R"(<info padding="2,4,6,8"/>)", 2, 4, 6, 8, {0, 0, 0, 255}},
        {R"(<info padding="3"/>)", 0, 0, 0, 3, {0, 0, 0, 255}},
        {R"(<info padding="1,2,3,4,5"/>)", 1, 2, 3, 5, {0, 0, 0, 255}},
        {R"(<info padding="0,0,0,0" backgroundColor="300,1,2,3"/>)", 0, 0, 0, 0, {44, 1, 2, 3}},
        {R"(<info padding="0,0,0,0" backgroundColor="7"/>)", 0, 0, 0, 0, {0, 0, 0, 7}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        // Each case needs a name of its own, since a second font of a file that is already
        // registered stays unregistered.
        TBitmapFont* font = Load("f" + std::to_string(n++), FontXml(c.info));  // the registry owns it
        ASSERT_TRUE(font->IsRegistered());
        EXPECT_EQ(font->PaddingTop(), c.top);
        EXPECT_EQ(font->PaddingRight(), c.right);
        EXPECT_EQ(font->PaddingBottom(), c.bottom);
        EXPECT_EQ(font->PaddingLeft(), c.left);
        const SDL_Color bg = font->BackgroundColor();
        // SDL_Color has no comparison operator; as ints the channels also print as numbers when
        // the check fails.
        EXPECT_EQ((std::vector<int>{bg.r, bg.g, bg.b, bg.a}),
                  (std::vector<int>{c.background.r, c.background.g, c.background.b, c.background.a}));
    }

    // "pack" stands in for a missing "file"; a kerning from a missing glyph is dropped.
    TBitmapFont* font = Load("pack", FontXml(R"(<info padding="0,0,0,0"/>)", 12, R"(<page id="0" pack="page.png"/>)"));
    EXPECT_TRUE(font->IsRegistered());
    EXPECT_NE(font->GlyphTexture(), nullptr);
    EXPECT_EQ(font->LineHeight(), 12);
    EXPECT_EQ(font->Baseline(), 10);
    // The two maxima come from different glyphs: W is 100 wide, T is 40 high.
    EXPECT_EQ(font->MaxGlyphWidth(), 100);
    EXPECT_EQ(font->MaxGlyphHeight(), 40);
    ASSERT_EQ(font->FindGlyph('A')->kernings.size(), 1u);
    EXPECT_EQ(font->FindGlyph('A')->kernings[0].amount, -2);
    EXPECT_EQ(font->FindGlyph('Z'), nullptr);
}

TEST_F(BitmapFontTest, BadFilesGiveAnEmptyUnregisteredFontAndALogLine) {
    const std::string good = FontXml();
    // Each call edits a fresh copy of the good file, so faults do not add up. The text to replace
    // has to occur in it: otherwise find gives npos and replace throws.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // XML names are case-sensitive, so lineheight counts as a missing lineHeight. A page has to
    // lie in the font's folder, so a path that climbs out of it or an absolute one fails the font
    // as a missing page does.
    const std::pair<const char*, std::string> cases[] = {
        {"no root", "<?xml version=\"1.0\"?><other/>"},
        {"broken XML", "<font><info padding=\"0\"></font>"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"empty file", ""},
        {"no chars", replace("<chars>", "<nochars>").replace(good.find("</chars>") + 2, 6, "nochar")},
        {"char without width", replace(R"(width="9" )", "")},
        {"kerning without amount", replace(R"(amount="-2")", "")},
        {"no padding", replace(R"(padding="0,0,0,0")", "")},
        {"no lineHeight", replace("lineHeight", "lineheight")},
        {"no page", replace(R"(<page id="0" file="page.png"/>)", "")},
        {"page without file", replace(R"(file="page.png")", "")},
        {"page outside the folder", replace("page.png", "../page.png")},
        {"absolute page", replace("page.png", "/tmp/page.png")},
    };
    int n = 0;
    for (const auto& [what, xml] : cases) {
        SCOPED_TRACE(what);
        // Log lines add up over the cases, so only growth since this point shows that this file
        // was reported.
        const int before = LogLines("Bitmap font");
        std::unique_ptr<TBitmapFont> font(Load("bad" + std::to_string(n++), xml));
        EXPECT_FALSE(font->IsRegistered());
        EXPECT_EQ(font->GlyphCount(), 0u);
        EXPECT_EQ(font->GlyphTexture(), nullptr);
        EXPECT_GT(LogLines("Bitmap font"), before);
        // Rendering with an empty font only has to return; either result is accepted, and a
        // texture is freed if there is one.
        int w = -1, h = -1;
        SDL_Texture* t = font->RenderText(mRenderer, "AB", &w, &h, LEFT_UP);
        if (t) SDL_DestroyTexture(t);
    }
    std::unique_ptr<TBitmapFont> missing(new TBitmapFont(mRenderer, "missing", Path("missing.fnt")));
    EXPECT_FALSE(missing->IsRegistered());
}

TEST_F(BitmapFontTest, MeasuresLinesWithKerningAndLineBox) {
    TBitmapFont* font = Load("m");
    struct Case {
        const char* text;
        int w, h;
    };
    // Every width has 5 pixels on top of its widest line. A glyph counts its advance when another
    // glyph follows and its width when none does, so AB and AqB both give 22: 10 - 2 + 9 + 5
    // against 8 + 9 + 5. The literal with the stray byte is split because \x would take the B as a
    // further hex digit.
    const Case cases[] = {
        {"AB", 10 + 9 - 2 + 5, 12},  // kerning applies; the last glyph counts its width
        {"A\x80"
         "B",
         8 + 9 + 5, 12},              // stray byte: a glyph-less character in between
        {"AqB", 8 + 9 + 5, 12},       // no glyph for q
        {"T", 4 + 5, 45},             // yoffset 5 + height 40 grow the line box
        {"T\nA", 8 + 5, 45 + 12},     // the widest line; each further line adds lineHeight
        {"\xE2\x82\xAC", 6 + 5, 12},  // a three-byte code point finds its glyph
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int w = 0, h = 0;
        SDL_Texture* t = font->RenderText(mRenderer, c.text, &w, &h, LEFT_UP);
        ASSERT_NE(t, nullptr);
        int tw = 0, th = 0;
        SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(tw, c.w);
        EXPECT_EQ(th, c.h);
        SDL_DestroyTexture(t);
    }
    // Starting from 7 shows that the zeros below are written by RenderText and not left over.
    int w = 7, h = 7;
    EXPECT_EQ(font->RenderText(mRenderer, "", &w, &h, LEFT_UP), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(BitmapFontTest, PlacesGlyphsAtCursorOffsetAndPadding) {
    // Line 1 "W" is 100 wide, so W = 105; line 2 "A" is 8 wide.
    TBitmapFont* font = Load("p");
    struct Case {
        TAlignment align;
        int line1X, line2X;
    };
    const Case cases[] = {{LEFT_DOWN, 0, 0}, {CENTER_UP, 3, 49}, {RIGHT_CENTER, 5, 97}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        SDL_Texture* t = font->RenderText(mRenderer, "W\nA", nullptr, nullptr, c.align);
        ASSERT_NE(t, nullptr);
        Show(t);
        SDL_DestroyTexture(t);
        EXPECT_EQ(Pixel(c.line1X, 0), kYellow);
        EXPECT_EQ(Pixel(c.line1X + 99, 9), kYellow);
        // At x = 0 there is no pixel to the left to look at.
        if (c.line1X > 0) {
            EXPECT_EQ(Pixel(c.line1X - 1, 0), 0u);
        }
        EXPECT_EQ(Pixel(c.line2X, 12), kRed);
        EXPECT_EQ(Pixel(c.line2X + 7, 21), kRed);
        EXPECT_NE(Pixel(c.line2X + 8, 12), kRed);
    }

    // "A" then "B" one advance (10) plus the kerning (-2) further; a stray
    // byte or an unknown character does not move the cursor.
    for (const char* text : {"AB",
                             "A\x80"
                             "B",
                             "AqB"}) {
        SCOPED_TRACE(text);
        SDL_Texture* t = font->RenderText(mRenderer, text, nullptr, nullptr, LEFT_UP);
        Show(t);
        SDL_DestroyTexture(t);
        EXPECT_EQ(Pixel(0, 0), kRed);
        // Kerning needs the two glyphs side by side: with something between them B stays at A's
        // full advance of 10.
        const int bx = std::string(text) == "AB" ? 8 : 10;
        EXPECT_EQ(Pixel(bx, 5), kGreen);
        EXPECT_EQ(Pixel(bx + 8, 5), kGreen);
    }

    // Padding and offsets move glyphs: left 3, top 2, plus the T's yoffset 5.
    TBitmapFont* padded = Load("pad", FontXml(R"(<info padding="2,0,0,3"/>)"));
    SDL_Texture* t = padded->RenderText(mRenderer, "T\xE2\x82\xAC", nullptr, nullptr, LEFT_UP);
    Show(t);
    SDL_DestroyTexture(t);
    // T's corner is at x = 3 and y = 2 + 5 = 7; the empty pixels to its left and above it pin it
    // exactly.
    EXPECT_EQ(Pixel(3, 7), kMagenta);
    EXPECT_EQ(Pixel(2, 7), 0u);
    EXPECT_EQ(Pixel(3, 6), 0u);
    EXPECT_EQ(Pixel(3 + 5, 2), kBlue);  // the cursor moved by T's advance 5
}

TEST_F(BitmapFontTest, RegistryFindsSharesAndCleansUp) {
    TBitmapFont* font = Load("reg");
    // Fonts are found by their path without the extension, matched whole: neither a prefix nor a
    // trailing space will do.
    EXPECT_EQ(TBitmapFont::FindBitmapFont(Path("reg")), font);
    EXPECT_EQ(TBitmapFont::FindBitmapFont(Path("re")), nullptr);
    EXPECT_EQ(TBitmapFont::FindBitmapFont(Path("reg") + " "), nullptr);

    // A second font of the same file shares page and glyphs, owns neither and
    // stays unregistered; deleting it leaves the first one whole.
    auto* sharing = new TBitmapFont(mRenderer, "other name", Path("reg.fnt"));
    EXPECT_FALSE(sharing->IsRegistered());
    EXPECT_EQ(sharing->GlyphTexture(), font->GlyphTexture());
    EXPECT_EQ(sharing->FindGlyph('A'), font->FindGlyph('A'));
    delete sharing;
    SDL_Texture* t = font->RenderText(mRenderer, "AB", nullptr, nullptr, LEFT_UP);
    Show(t);
    SDL_DestroyTexture(t);
    EXPECT_EQ(Pixel(0, 0), kRed);

    TBitmapFont::CleanupBitmapFonts();
    EXPECT_EQ(TBitmapFont::FindBitmapFont(Path("reg")), nullptr);
}

// A text is laid out no larger than a picture may be (here "W" alone, 105 x
// 12): past that it gets no texture and one line, however often it is asked.
TEST_F(BitmapFontTest, TextsLargerThanAPictureAreNotLaidOut) {
    TBitmapFont* font = Load("budget");
    // The limits hold for the whole process, so they are put back at the end for the tests that
    // follow.
    const MyUtils::TImageLimits saved = MyUtils::ImageLimits();
    // The limit counts pixels, width times height, and a text of exactly that many still fits.
    MyUtils::SetImageLimits({105 * 12});
    int w = 0, h = 0;
    SDL_Texture* fits = font->RenderText(mRenderer, "W", &w, &h, LEFT_UP);
    EXPECT_NE(fits, nullptr);
    EXPECT_EQ(w * h, 105 * 12);
    if (fits) SDL_DestroyTexture(fits);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(font->RenderText(mRenderer, "WW", &w, &h, LEFT_UP), nullptr);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }
    // Two W of 100 plus 5 make 205 x 12 = 2460 pixels, over the 1260 allowed. Both rounds together
    // leave this one line.
    EXPECT_EQ(LogLines("Bitmap font " + Path("budget") + ": text of 205 x 12 pixels not drawn"), 1);
    MyUtils::SetImageLimits(saved);
}

TEST_F(BitmapFontTest, MissingPageLoadsGlyphsAndDrawsNothing) {
    std::unique_ptr<TBitmapFont> font(
        Load("nopage", FontXml(R"(<info padding="0,0,0,0"/>)", 12, R"(<page id="0" file="absent.png"/>)")));
    EXPECT_EQ(font->GlyphTexture(), nullptr);
    EXPECT_GT(LogLines("did not load"), 0);
    SDL_Texture* t = font->RenderText(mRenderer, "AB", nullptr, nullptr, LEFT_UP);
    if (t) Show(t), SDL_DestroyTexture(t);
    EXPECT_EQ(NonBlack().w, 0);
    // A registered font is the registry's to delete, so the unique_ptr lets go of it; otherwise it
    // would be deleted twice.
    if (font->IsRegistered()) font.release();
}

// Seeded mutations of a valid font file: every one loads, renders and frees
// without a crash (and, under the sanitizers, without a fault or a leak).
TEST_F(BitmapFontTest, MutatedFilesNeverCrash) {
    const std::string good = FontXml();
    // Pieces that upset a parser: loose markup, numbers beyond 32 bits, a three-byte character cut
    // after two bytes and a byte order mark.
    const char* const tokens[] = {"<",           ">",      "/>",    "\"",   "=",           "-99999999999",
                                  "99999999999", "<char ", "..",    "/",    "\xE2\x82",    "</font>",
                                  "<font>",      "<!--",   "&amp;", ",,,,", "\xEF\xBB\xBF"};
    // The fixed seed makes a failing round come back on the next run of the same build.
    std::mt19937 random(20);
    // A count that runs in seconds under the sanitizers; FONT_MUTATIONS=10000
    // gives the long run.
    const int count = std::getenv("FONT_MUTATIONS") ? std::atoi(std::getenv("FONT_MUTATIONS")) : 1500;
    int registered = 0;
    logs::Logger::SetVerbosity("app", logs::EVerbosity::Critical);  // thousands of expected error lines
    for (int i = 0; i < count; ++i) {
        std::string xml = good;
        const int edits = 1 + static_cast<int>(random() % 4);
        // An erase or a cut can leave nothing, and the modulo below would then divide by zero.
        for (int e = 0; e < edits && !xml.empty(); ++e) {
            const size_t at = random() % xml.size();
            switch (random() % 5) {
                case 0:
                    xml[at] = static_cast<char>(random() % 256);
                    break;
                case 1:
                    xml.erase(at, 1 + random() % 16);
                    break;
                case 2:
                    xml.insert(at, tokens[random() % std::size(tokens)]);
                    break;
                case 3:
                    xml.insert(at, xml.substr(random() % xml.size(), random() % 40));
                    break;
                default:
                    xml.resize(at);
                    break;
            }
        }
        WriteFile("fuzz.fnt", xml);
        auto* font = new TBitmapFont(mRenderer, "fuzz", Path("fuzz.fnt"));
        int w = 0, h = 0;
        // One text takes in a kerning pair, a three-byte character, a line break and a stray byte
        // at the very end.
        SDL_Texture* t = font->RenderText(mRenderer, "AB\xE2\x82\xAC W\nT\x80", &w, &h, CENTER_CENTER);
        if (t) SDL_DestroyTexture(t);
        if (font->IsRegistered()) {
            ++registered;
            // Every round uses the same path, so a font left registered would keep the next one
            // from registering.
            TBitmapFont::CleanupBitmapFonts();
        } else {
            delete font;
        }
    }
    logs::Logger::SetVerbosity("app", logs::EVerbosity::Normal);
    // Some mutants have to load in full, or the loop would have tried nothing but rejected files.
    EXPECT_GT(registered, 0);
}

}  // namespace
