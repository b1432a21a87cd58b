#pragma once
// A small handwritten bitmap font: a page whose glyph cells are solid,
// distinct colours, and the XML that describes it.

#include <string>

#include "DrawFixture.h"

class FontFixture : public DrawFixture {
protected:
    static constexpr Uint32 kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00,
                            kMagenta = 0xFF00FF;

    void SetUp() override {
        DrawFixture::SetUp();
        WritePng("page.png", 128, 64, [](int x, int y) -> Uint32 {
            if (y < 10 && x < 8) return 0xFF000000 | kRed;                               // A
            if (y < 10 && x < 17) return 0xFF000000 | kGreen;                            // B
            if (y < 10 && x < 23) return 0xFF000000 | kBlue;                             // U+20AC
            if (y >= 10 && y < 20 && x < 100) return 0xFF000000 | kYellow;               // W
            if (y >= 10 && y < 50 && x >= 100 && x < 104) return 0xFF000000 | kMagenta;  // T
            return 0;
        });
    }

    // The font's XML; the parts may be replaced to make a variant.
    static std::string FontXml(const std::string& info = R"(<info padding="0,0,0,0"/>)", int lineHeight = 12,
                               const std::string& page = R"(<page id="0" file="page.png"/>)") {
        return R"(<?xml version="1.0"?>
<font>
  )" + info + R"(
  <common lineHeight=")" +
               std::to_string(lineHeight) + R"(" base="10"/>
  <pages>)" + page +
               R"(</pages>
  <chars>
    <char id="65" x="0" y="0" width="8" height="10" xoffset="0" yoffset="0" xadvance="10"/>
    <char id="66" x="8" y="0" width="9" height="10" xoffset="0" yoffset="0" xadvance="11"/>
    <char id="8364" x="17" y="0" width="6" height="10" xoffset="0" yoffset="0" xadvance="7"/>
    <char id="87" x="0" y="10" width="100" height="10" xoffset="0" yoffset="0" xadvance="100"/>
    <char id="84" x="100" y="10" width="4" height="40" xoffset="0" yoffset="5" xadvance="5"/>
    <char id="32" x="0" y="0" width="0" height="0" xoffset="0" yoffset="0" xadvance="5"/>
  </chars>
  <kernings>
    <kerning first="65" second="66" amount="-2"/>
    <kerning first="90" second="66" amount="-1"/>
  </kernings>
</font>
)";
    }
    // Writes name.fnt and loads it as font name (full path without ".fnt").
    TBitmapFont* Load(const std::string& name, const std::string& xml = FontXml()) {
        WriteFile(name + ".fnt", xml);
        return new TBitmapFont(mRenderer, Path(name), Path(name) + ".fnt");
    }
};
