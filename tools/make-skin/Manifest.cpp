#include "Manifest.h"

namespace makeskin {

namespace {

const Edition kEditions[] = {
    {"TOLVEX", "TOLVEX/OEM_SKIN1"},   {"VRESK", "VRESK/OEM_SKIN2"}, {"VRESK2", "VRESK2/OEM_SKIN2"},
    {"PRUEL", "PRUEL/OEM_SKIN2"},     {"YRN", "YRN/OEM_SKIN2"},     {"DALM", "DALM/OEM_SKIN1"},
    {"BRENVIK", "BRENVIK/OEM_SKIN1"}, {"QVR", "QVR/OEM_SKIN1"},
};

constexpr uint32_t kGold = 0xF2C230, kSilver = 0xD8D8E0, kWhite = 0xFFFFFF;

// Rows by edition; each layout adds its own below.
const Asset kAssets[] = {
    // Every edition: the folder BILLBOARD/ and the font of the frame-rate labels.
    {"TOLVEX", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"VRESK", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"VRESK2", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"PRUEL", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"YRN", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"DALM", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"BRENVIK", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},

    // TOLVEX: the jackpot value.
    {"TOLVEX", "BILLBOARD/cyphers/trak_tlx_720_crop.png", Kind::DigitStrip, 96, 160, kGold, "DejaVuSans-Bold", ""},
    {"TOLVEX", "BILLBOARD/cyphers/dot.gif", Kind::Dot, 30, 48, kGold, "", ""},
    {"TOLVEX", "BILLBOARD/cyphers/comma.gif", Kind::Comma, 30, 60, kGold, "", ""},
    {"TOLVEX", "BILLBOARD/cyphers/Euro.png", Kind::Picture, 137, 183, kGold, "DejaVuSans-Bold", "\xE2\x82\xAC"},

    // QVR: the jackpot values with their prefix and suffix fonts.
    {"QVR", "BILLBOARD/Cyphers/95px_JackpotGoldBIG.png", Kind::DigitStrip, 60, 95, kGold, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/Cyphers/DotGoldBig.png", Kind::Dot, 20, 28, kGold, "", ""},
    {"QVR", "BILLBOARD/Cyphers/CommaGoldBig.png", Kind::Comma, 20, 36, kGold, "", ""},
    {"QVR", "BILLBOARD/Cyphers/85px_JackpotGoldSMALL.png", Kind::DigitStrip, 54, 85, kGold, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/Cyphers/DotGoldSmall.png", Kind::Dot, 18, 26, kGold, "", ""},
    {"QVR", "BILLBOARD/Cyphers/CommaGoldSmall.png", Kind::Comma, 18, 32, kGold, "", ""},
    {"QVR", "BILLBOARD/Cyphers/70px_JackpotSilver.png", Kind::DigitStrip, 44, 70, kSilver, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/Cyphers/DotSilverSmall.png", Kind::Dot, 15, 22, kSilver, "", ""},
    {"QVR", "BILLBOARD/Cyphers/CommaSilverSmall.png", Kind::Comma, 15, 27, kSilver, "", ""},
    {"QVR", "BILLBOARD/Fonts/HelveticaBlack95px_Jackpot", Kind::BitmapFont, 0, 95, kGold, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/Fonts/HelveticaBlack85px_JackpotGold", Kind::BitmapFont, 0, 85, kGold, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/Fonts/HelveticaBlack70px_JackpotSilver", Kind::BitmapFont, 0, 70, kSilver, "DejaVuSans-Bold",
     ""},
    {"QVR", "BILLBOARD/Fonts/HelveticaLight22px_InfoBillboard", Kind::BitmapFont, 0, 22, kWhite, "DejaVuSans", ""},
};

}  // namespace

std::span<const Edition> Editions() {
    return kEditions;
}
std::span<const Asset> Assets() {
    return kAssets;
}

}  // namespace makeskin
