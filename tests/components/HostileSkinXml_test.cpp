// Skin XML files a skin must not be able to hurt the display with, read as a
// bitmap font and as a texture atlas through the real readers in a child
// process: deep nesting (the parser would recurse once per level), files past
// any sensible size, broken entities. Each is refused with one line naming the
// file and its reason, or loads; none crashes.

#include <functional>
#include <memory>
#include <string>

#include "DrawFixture.h"
#include "common/TBitmapFont.h"
#include "components/TSpriteAnimation.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryCap.h"

namespace {

// One format: the root's opening and closing tags, a valid body and how
// deep its files go.
struct Format {
    const char* what;
    std::string open, body, close;
    int depth;
};

std::string Repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// n elements, each inside the one before.
std::string Nested(int n) { return Repeat("<a>", n) + Repeat("</a>", n); }

// file at exactly bytes, blanks before the root's closing tag.
std::string PaddedTo(const Format& f, std::size_t bytes) {
    const std::size_t used = f.open.size() + f.body.size() + f.close.size();
    return f.open + f.body + std::string(bytes - used, ' ') + f.close;
}

class HostileSkinXmlTest : public DrawFixture {};

TEST_F(HostileSkinXmlTest, EachIsRefusedWithItsLineOrLoads) {
    if (!velk_test::InChildUnderMemoryCap(512LL << 20)) return;
    LogCapture log;  // the atlas's lines
    WriteSolidPng("page.png", 8, 8, 0xFFFF0000);
    const Format formats[] = {
        {"font", "<font>",
         R"(<info padding="0,0,0,0"/><common lineHeight="10" base="8"/><pages><page id="0" file="page.png"/></pages>)"
         R"(<chars><char id="65" x="0" y="0" width="4" height="4" xoffset="0" yoffset="0" xadvance="5"/></chars>)",
         "</font>", 3},
        {"atlas", R"(<TextureAtlas imagePath="page.png">)", R"(<sprite n="a" x="0" y="0" w="4" h="4"/>)",
         "</TextureAtlas>", 2},
    };
    constexpr std::size_t kMaxBytes = 1024 * 1024;
    const char* kDeep = "refused, elements nested deeper than ";
    const char* kEntity = "not valid XML (invalid numeric character entity)";
    const struct {
        const char* name;
        std::function<std::string(const Format&)> file;
        const char* refusal;  // null: loads
    } cases[] = {
        {"100000 nested elements", [](const Format& f) { return f.open + f.body + Nested(100000) + f.close; }, kDeep},
        {"100000 elements opened, none closed", [](const Format& f) { return f.open + Repeat("<a>", 100000); }, kDeep},
        {"one level deeper than the format",
         [](const Format& f) { return f.open + f.body + Nested(f.depth) + f.close; }, kDeep},
        {"as deep as the format", [](const Format& f) { return f.open + f.body + Nested(f.depth - 1) + f.close; },
         nullptr},
        {"nesting in a DOCTYPE, a comment, CDATA and an attribute",
         [](const Format& f) {
             return "<!DOCTYPE x [" + Repeat("[", 100000) + Repeat("]", 100000) + "]>" + f.open + f.body + "<!--" +
                    Repeat("<a>", 100000) + "--><![CDATA[" + Repeat("<a>", 1000) + "]]><b v=\"<a><a><a>\"/>" + f.close;
         },
         nullptr},
        {"exactly the largest file", [&](const Format& f) { return PaddedTo(f, kMaxBytes); }, nullptr},
        {"one byte more", [&](const Format& f) { return PaddedTo(f, kMaxBytes + 1); }, "refused, larger than 1048576 bytes"},
        {"8 MB of elements", [](const Format& f) { return f.open + f.body + Repeat("<b/>", 2 << 20) + f.close; },
         "refused, larger than 1048576 bytes"},
        {"an entity past Unicode", [](const Format& f) { return f.open + f.body + "<b v=\"&#1114112;\"/>" + f.close; },
         kEntity},
        {"an entity of 20 hex digits",
         [](const Format& f) { return f.open + f.body + "<b v=\"&#xFFFFFFFFFFFFFFFFFFFF;\"/>" + f.close; }, kEntity},
        {"an entity without its end", [](const Format& f) { return f.open + f.body + "<b v=\"&#65\"/>" + f.close; },
         "not valid XML (expected ;)"},
        {"an entity of NUL", [](const Format& f) { return f.open + f.body + "<b v=\"&#0;&#x;\">&#0;</b>" + f.close; },
         nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Format& f : formats) {
            SCOPED_TRACE(f.what);
            const std::string name = "x" + std::to_string(n++);
            if (f.depth == 3) {
                WriteFile(name + ".fnt", c.file(f));
                const int before = LogLines("Bitmap font " + Path(name) + ".fnt: ");
                auto* font = new TBitmapFont(mRenderer, Path(name), Path(name) + ".fnt");
                EXPECT_EQ(font->IsRegistered(), c.refusal == nullptr);
                EXPECT_EQ(LogLines("Bitmap font " + Path(name) + ".fnt: " + (c.refusal ? c.refusal : "")) - before,
                          c.refusal ? 1 : 0);
                int w = 0, h = 0;
                SDL_Texture* text = font->RenderText(mRenderer, "A1", &w, &h, LEFT_UP);
                EXPECT_EQ(text != nullptr, c.refusal == nullptr);
                if (text) SDL_DestroyTexture(text);
                if (!font->IsRegistered()) delete font;  // else the registry's
            } else {
                WriteFile(name + ".xml", c.file(f));
                TSpriteAnimation atlas(mRenderer, 0, 0, 4, 4, Path(name), TSpriteAnimation::LOOP, name);
                EXPECT_EQ(atlas.GetNumFrames(), c.refusal ? 0 : 1);
                EXPECT_EQ(log.Count("Sprite atlas " + Path(name) + ".xml: " + (c.refusal ? c.refusal : "")),
                          c.refusal ? 1 : 0);
                atlas.draw();  // without frames it draws nothing and the display goes on
            }
        }
    }
}

}  // namespace
