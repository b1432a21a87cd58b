#include "Manifest.h"

#include <cstdio>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

namespace makeskin {

namespace {

const Edition kEditions[] = {
    {"TOLVEX", "TOLVEX/OEM_SKIN1"},   {"VRESK", "VRESK/OEM_SKIN2"}, {"VRESK2", "VRESK2/OEM_SKIN2"},
    {"PRUEL", "PRUEL/OEM_SKIN2"},     {"YRN", "YRN/OEM_SKIN2"},     {"DALM", "DALM/OEM_SKIN1"},
    {"BRENVIK", "BRENVIK/OEM_SKIN1"}, {"QVR", "QVR/OEM_SKIN1"},
    // TOLVEX's second skin: no roll.mp4, so the roll video stops on pictures.
    {"TOLVEX", "TOLVEX/OEM_SKIN2"},
};

constexpr uint32_t kGold = 0xF2C230, kSilver = 0xD8D8E0, kWhite = 0xFFFFFF, kRed = 0xC8202A, kBlack = 0x303038,
                   kGreen = 0x1E9E3C, kBlue = 0x3C8CF0, kOrange = 0xF08C28;
constexpr uint32_t kBronze = 0xCD7F32;
constexpr uint32_t kWinGround = 0x2A1C06;  // under the white texts of a jackpot win
constexpr int kShownRow = 430;             // the middle of what TOLVEX shows of its number clips
// TOLVEX's roll of pictures (a pocket every ten pictures, at 50 a second),
// and the roll clip's seconds, as long rounded to whole seconds.
constexpr int kRollPictures = 380;
constexpr int kRollSeconds = (kRollPictures + 25) / 50;

// The VRESK2 layout's right column: its bet limits and statistics rows have
// black captions with a white shadow, which need a light ground. The
// "Statistics" heading between them is white: it stays on the dark ground.
constexpr Box kVresk2Column[] = {{1048, 237, 224, 101}, {1048, 384, 224, 234}};
// The VRESK2 layout's skin, the same for each edition folder that carries it
// (VRESK2; BRENVIK, which FENDAL shares).
#define VRESK2_LAYOUT_SKIN(ED)                                                                                       \
    {ED, "BILLBOARD/billboard_background.jpg", Kind::Picture, 1280, 720, 0x183050, "DejaVuSans-Bold", "",           \
     0, 0, 0, 0, 0, 0, kVresk2Column},                                                                               \
    {ED, "BILLBOARD/AppFontBold.ttf", Kind::FontFile, 0, 23, kWhite, "DejaVuSansCondensed-Bold", ""},               \
    {ED, "BILLBOARD/logo.png", Kind::Picture, 210, 95, kOrange, "DejaVuSans-Bold", "LOGO"},                         \
    {ED, "BILLBOARD/history/#.jpg", Kind::NumberSet, 200, 88, 0, "DejaVuSans-Bold", ""},                            \
    {ED, "BILLBOARD/history/square/#.gif", Kind::NumberSet, 47, 45, 0, "DejaVuSans-Bold", ""},                      \
    {ED, "BILLBOARD/hotcold/#.png", Kind::NumberSet, 87, 87, 0, "DejaVuSans-Bold", ""},                             \
    {ED, "BILLBOARD/lucky_number/#.jpg", Kind::NumberSet, 155, 153, 0, "DejaVuSans-Bold", ""},                      \
    {ED, "BILLBOARD/status/#.jpg", Kind::NumberSet, 793, 251, 0, "DejaVuSans-Bold", ""},                            \
    {ED, "BILLBOARD/status/place-bets.jpg", Kind::Picture, 793, 251, kGreen, "DejaVuSans-Bold", "PLACE BETS"},     \
    {ED, "BILLBOARD/status/no-bets.jpg", Kind::Picture, 793, 251, kRed, "DejaVuSans-Bold", "NO MORE BETS"},        \
    {ED, "BILLBOARD/status/StatusError.png", Kind::Picture, 1280, 720, kRed, "DejaVuSans-Bold", ""},               \
    {ED, "BILLBOARD/cyphers/CyphersNumbers.png", Kind::DigitStrip, 70, 130, kGold, "DejaVuSans-Bold", ""},          \
    {ED, "BILLBOARD/cyphers/dot.gif", Kind::Dot, 56, 78, kGold, "DejaVuSans-Bold", "", 0, 0, 0, 0, 130, 70},          \
    {ED, "BILLBOARD/cyphers/comma.gif", Kind::Comma, 56, 78, kGold, "DejaVuSans-Bold", "", 0, 0, 0, 0, 130, 70},      \
    {ED, "BILLBOARD/cyphers/$.png", Kind::Label, 70, 130, kGold, "DejaVuSans-Bold", "{currency}"},                 \
    {ED, "BILLBOARD/cyphers/CyphersNumbersSilver.png", Kind::DigitStrip, 70, 130, kSilver, "DejaVuSans-Bold", ""},  \
    {ED, "BILLBOARD/cyphers/dotSilver.gif", Kind::Dot, 56, 78, kSilver, "DejaVuSans-Bold", "", 0, 0, 0, 0, 130, 70},  \
    {ED, "BILLBOARD/cyphers/commaSilver.gif", Kind::Comma, 56, 78, kSilver, "DejaVuSans-Bold", "", 0, 0, 0, 0, 130, 70}, \
    {ED, "BILLBOARD/cyphers/$Silver.png", Kind::Label, 70, 130, kSilver, "DejaVuSans-Bold", "{currency}"},         \
    {ED, "BILLBOARD/cyphers/CyphersNumbersBronze.png", Kind::DigitStrip, 70, 130, kBronze, "DejaVuSans-Bold", ""},  \
    {ED, "BILLBOARD/cyphers/dotBronze.gif", Kind::Dot, 56, 78, kBronze, "DejaVuSans-Bold", "", 0, 0, 0, 0, 130, 70},  \
    {ED, "BILLBOARD/cyphers/commaBronze.gif", Kind::Comma, 56, 78, kBronze, "DejaVuSans-Bold", "", 0, 0, 0, 0, 130, 70}, \
    {ED, "BILLBOARD/cyphers/$Bronze.png", Kind::Label, 70, 130, kBronze, "DejaVuSans-Bold", "{currency}"},         \
    {ED, "BILLBOARD/JackpotSelector_big.png", Kind::Picture, 80, 56, kGold, "DejaVuSans-Bold", "\xE2\x96\xB6"},     \
    {ED, "BILLBOARD/JackpotWin.mp4", Kind::Clip, 320, 180, kWinGround, "", "", 2}
// The statistics rings of the two wheels.
constexpr uint32_t kOuter = 0x283850, kOuter00 = 0x382850;
// The statistics wheel's centre: its caption and, in its place, the betting
// announcements on their own grounds.
constexpr int kCentre = 120;
// The part of QVR's jackpot area that is its own: the hot and cold panel
// starts 450 rows down, and the statistics wheel reaches 27 columns into it.
constexpr int kJackpotRows = 450, kJackpotLeft = 28;
constexpr uint32_t kBetsOpenGround = 0x145A28, kBetsClosedGround = 0x7A1418;

// Rows by edition; each layout adds its own below.
const Asset kAssets[] = {
    // Every edition: the folder BILLBOARD/ and the font of the frame-rate labels.
    // TOLVEX's is narrower: its "JACKPOT WON" (120 points) fits the 800 pixels of its label.
    {"TOLVEX", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSansCondensed", ""},
    {"VRESK", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"VRESK2", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"PRUEL", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"YRN", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"DALM", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"BRENVIK", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/AppFontBold.otf", Kind::FontFile, 0, 34, kWhite, "DejaVuSans-Bold", ""},

    // TOLVEX: the jackpot value.
    {"TOLVEX", "BILLBOARD/cyphers/trak_tlx_720_crop.png", Kind::DigitStrip, 96, 160, kGold, "DejaVuSans-Bold", ""},
    {"TOLVEX", "BILLBOARD/cyphers/dot.gif", Kind::Dot, 68, 96, kGold, "DejaVuSans-Bold", "", 0, 0, 0, 0, 160, 96},
    {"TOLVEX", "BILLBOARD/cyphers/comma.gif", Kind::Comma, 68, 96, kGold, "DejaVuSans-Bold", "", 0, 0, 0, 0, 160, 96},
    {"TOLVEX", "BILLBOARD/cyphers/Euro.png", Kind::Label, 137, 183, kGold, "DejaVuSans-Bold", "{currency}"},

    // QVR: the jackpot values with their prefix and suffix fonts.
    {"QVR", "BILLBOARD/Cyphers/95px_JackpotGoldBIG.png", Kind::DigitStrip, 80, 95, kGold, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/Cyphers/DotGoldBig.png", Kind::Dot, 40, 60, kGold, "DejaVuSans-Bold", "", 0, 0, 0, 0, 95, 80},
    {"QVR", "BILLBOARD/Cyphers/CommaGoldBig.png", Kind::Comma, 40, 60, kGold, "DejaVuSans-Bold", "", 0, 0, 0, 0, 95, 80},
    {"QVR", "BILLBOARD/Cyphers/85px_JackpotGoldSMALL.png", Kind::DigitStrip, 72, 85, kGold, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/Cyphers/DotGoldSmall.png", Kind::Dot, 36, 54, kGold, "DejaVuSans-Bold", "", 0, 0, 0, 0, 85, 72},
    {"QVR", "BILLBOARD/Cyphers/CommaGoldSmall.png", Kind::Comma, 36, 54, kGold, "DejaVuSans-Bold", "", 0, 0, 0, 0, 85, 72},
    {"QVR", "BILLBOARD/Cyphers/70px_JackpotSilver.png", Kind::DigitStrip, 62, 70, kSilver, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/Cyphers/DotSilverSmall.png", Kind::Dot, 30, 45, kSilver, "DejaVuSans-Bold", "", 0, 0, 0, 0, 70, 62},
    {"QVR", "BILLBOARD/Cyphers/CommaSilverSmall.png", Kind::Comma, 30, 45, kSilver, "DejaVuSans-Bold", "", 0, 0, 0, 0, 70, 62},
    {"QVR", "BILLBOARD/Fonts/HelveticaBlack95px_Jackpot", Kind::BitmapFont, 0, 95, kGold, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/Fonts/HelveticaBlack85px_JackpotGold", Kind::BitmapFont, 0, 85, kGold, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/Fonts/HelveticaBlack70px_JackpotSilver", Kind::BitmapFont, 0, 70, kSilver, "DejaVuSans-Bold",
     ""},
    {"QVR", "BILLBOARD/Fonts/HelveticaLight22px_InfoBillboard", Kind::BitmapFont, 0, 22, kWhite, "DejaVuSans", ""},

    // QVR: the number bars (winning number, history, hot and cold, lucky number).
    {"QVR", "BILLBOARD/Fonts/HelveticaBoldCN100px_WinNumber", Kind::BitmapFont, 0, 100, kWhite, "DejaVuSansCondensed-Bold",
     ""},
    {"QVR", "BILLBOARD/Fonts/HelveticaBoldCN40px_HistorySmall", Kind::BitmapFont, 0, 40, kWhite,
     "DejaVuSansCondensed-Bold", ""},
    {"QVR", "BILLBOARD/Fonts/HelveticaBoldCN30px_HotColdX", Kind::BitmapFont, 0, 30, kWhite, "DejaVuSansCondensed-Bold",
     ""},
    {"QVR", "BILLBOARD/WinNumber/WinBlack.png", Kind::Picture, 155, 155, kBlack, "", ""},
    {"QVR", "BILLBOARD/WinNumber/WinRed.png", Kind::Picture, 155, 155, kRed, "", ""},
    {"QVR", "BILLBOARD/WinNumber/WinGreen.png", Kind::Picture, 155, 155, kGreen, "", ""},
    // The bars lay their buttons side by side with no gap, on a ground
    // about as dark as a black number's: a ring keeps two numbers apart.
    {"QVR", "BILLBOARD/LastNumbers/LastNumberBlackBig.png", Kind::Picture, 71, 71, kBlack, "", "", 0, 0, 0, 0, 0, 0, {}, 3},
    {"QVR", "BILLBOARD/LastNumbers/LastNumberRedBig.png", Kind::Picture, 71, 71, kRed, "", "", 0, 0, 0, 0, 0, 0, {}, 3},
    {"QVR", "BILLBOARD/LastNumbers/LastNumberGreenBig.png", Kind::Picture, 71, 71, kGreen, "", "", 0, 0, 0, 0, 0, 0, {}, 3},
    {"QVR", "BILLBOARD/LastNumbers/LastNumberBlackSmall.png", Kind::Picture, 48, 48, kBlack, "", "", 0, 0, 0, 0, 0, 0, {}, 2},
    {"QVR", "BILLBOARD/LastNumbers/LastNumberRedSmall.png", Kind::Picture, 48, 48, kRed, "", "", 0, 0, 0, 0, 0, 0, {}, 2},
    {"QVR", "BILLBOARD/LastNumbers/LastNumberGreenSmall.png", Kind::Picture, 48, 48, kGreen, "", "", 0, 0, 0, 0, 0, 0, {}, 2},

    // QVR: the texture atlases of the layout and its panels.
    // The timer's light runs round the outer ring, outside its labels.
    {"QVR", "BILLBOARD/Statistics/Timer", Kind::Atlas, 931, 930, kOrange, "", "orbit", 0, 51, 451, 451, 465, 10},
    {"QVR", "BILLBOARD/Statistics/Pillar", Kind::Atlas, 931, 930, kGold, "", "pillar", 0, 101},
    {"QVR", "BILLBOARD/Statistics/00_Pillar", Kind::Atlas, 931, 930, kGold, "", "pillar", 0, 101},
    // The hot and cold lights run along the panel's top and bottom edges, in
    // the rows the numbers and the wheel video leave free.
    {"QVR", "BILLBOARD/HotCold/Hot", Kind::Atlas, 906, 465, kRed, "", "orbit", 0, 24, 440, 0, 4, 4},
    {"QVR", "BILLBOARD/HotCold/Cold", Kind::Atlas, 906, 465, kBlue, "", "orbit", 0, 24, 440, 0, 459, 5},
    // The jackpot's light runs between the bet limits above and the values below.
    {"QVR", "BILLBOARD/Jackpot/BG", Kind::Atlas, 1000, 480, kGold, "", "orbit", 0, 24, 400, 25, 100},
    // The announcements of a jackpot game frame the values and leave them
    // readable; the frame ends above the hot and cold numbers and right of
    // the statistics wheel.
    {"QVR", "BILLBOARD/Jackpot/JackpotGame", Kind::Atlas, 1000, 480, kGold, "", "border", 0, 24, 0, 0, kJackpotRows,
     kJackpotLeft},
    {"QVR", "BILLBOARD/Jackpot/JackpotGameGold", Kind::Atlas, 1000, 480, kGold, "", "border", 0, 24, 0, 0, kJackpotRows,
     kJackpotLeft},
    {"QVR", "BILLBOARD/Jackpot/JackpotGameSilver", Kind::Atlas, 1000, 480, kSilver, "", "border", 0, 24, 0, 0,
     kJackpotRows, kJackpotLeft},
    // The win covers the whole screen, a dark ground under the amount.
    {"QVR", "BILLBOARD/Jackpot/WinAnimation/Intro4", Kind::Atlas, 1920, 1080, kGold, "", "screen", 0, 30},
    {"QVR", "BILLBOARD/Jackpot/WinAnimation/Loop4", Kind::Atlas, 1920, 1080, kGold, "", "screen", 0, 24},

    // QVR: the layout's pictures, per-language pictures (languages 11 and 22), hints and texts.
    // The hot and cold ground lies over the wheel video in the drawing order: it is clear.
    {"QVR", "BILLBOARD/Billboard.png", Kind::Picture, 1920, 1080, 0x141A2E, "", ""},
    {"QVR", "BILLBOARD/ErrorBG.png", Kind::Picture, 1920, 1080, 0x5A1018, "", ""},
    {"QVR", "BILLBOARD/Jackpot/JackpotBG.png", Kind::Label, 1000, 480, kGold, "", ""},  // clear: the bet limits show through
    {"QVR", "BILLBOARD/TextImages/11/Statistics/BetsOpen.png", Kind::Disc, 931, 930, kBetsOpenGround, "DejaVuSans-Bold",
     "PLACE YOUR BETS", 0, 0, kCentre, 0},
    {"QVR", "BILLBOARD/TextImages/11/Statistics/BetsClosed.png", Kind::Disc, 931, 930, kBetsClosedGround, "DejaVuSans-Bold",
     "NO MORE BETS", 0, 0, kCentre, 0},
    {"QVR", "BILLBOARD/TextImages/11/HotCold/HotColdBG.png", Kind::Label, 906, 465, kWhite, "", ""},
    {"QVR", "BILLBOARD/TextImages/22/Statistics/BetsOpen.png", Kind::Disc, 931, 930, kBetsOpenGround, "DejaVuSans-Bold",
     "PLACE YOUR BETS (22)", 0, 0, kCentre, 0},
    {"QVR", "BILLBOARD/TextImages/22/Statistics/BetsClosed.png", Kind::Disc, 931, 930, kBetsClosedGround, "DejaVuSans-Bold",
     "NO MORE BETS (22)", 0, 0, kCentre, 0},
    {"QVR", "BILLBOARD/TextImages/22/HotCold/HotColdBG.png", Kind::Label, 906, 465, kWhite, "", ""},
    {"QVR", "BILLBOARD/LuckyHint/1-12.png", Kind::Picture, 131, 155, kOrange, "DejaVuSans-Bold", "1-12"},
    {"QVR", "BILLBOARD/LuckyHint/13-24.png", Kind::Picture, 131, 155, kOrange, "DejaVuSans-Bold", "13-24"},
    {"QVR", "BILLBOARD/LuckyHint/25-36.png", Kind::Picture, 131, 155, kOrange, "DejaVuSans-Bold", "25-36"},
    {"QVR", "BILLBOARD/LuckyHint/1-18.png", Kind::Picture, 131, 155, kOrange, "DejaVuSans-Bold", "1-18"},
    {"QVR", "BILLBOARD/LuckyHint/19-36.png", Kind::Picture, 131, 155, kOrange, "DejaVuSans-Bold", "19-36"},
    {"QVR", "BILLBOARD/LuckyHint/even.png", Kind::Picture, 131, 155, kOrange, "DejaVuSans-Bold", "EVEN"},
    {"QVR", "BILLBOARD/LuckyHint/odd.png", Kind::Picture, 131, 155, kOrange, "DejaVuSans-Bold", "ODD"},
    {"QVR", "BILLBOARD/LuckyHint/black.png", Kind::Picture, 131, 155, kBlack, "DejaVuSans-Bold", "BLACK"},
    {"QVR", "BILLBOARD/LuckyHint/red.png", Kind::Picture, 131, 155, kRed, "DejaVuSans-Bold", "RED"},
    {"QVR", "BILLBOARD/Fonts/HelveticaBlackCN34px_JackpotMinBet", Kind::BitmapFont, 0, 34, kWhite,
     "DejaVuSansCondensed-Bold", ""},
    {"QVR", "BILLBOARD/Fonts/HelveticaBoldCN140px_ErrorBig", Kind::BitmapFont, 0, 140, kWhite,
     "DejaVuSansCondensed-Bold", ""},

    // QVR: the statistics wheel, per language and wheel: a ring under the
    // percentage labels, the inner circle turning with the pillars, the centre.
    {"QVR", "BILLBOARD/TextImages/11/Statistics/StatisticsOuter.png", Kind::Disc, 931, 930, kOuter, "", "", 0, 0, 464, 330},
    {"QVR", "BILLBOARD/TextImages/11/Statistics/00_StatisticsOuter.png", Kind::Disc, 931, 930, kOuter00, "", "", 0, 0, 464, 330},
    {"QVR", "BILLBOARD/TextImages/11/Statistics/StatisticsInner.png", Kind::Disc, 931, 930, kGreen, "", "", 0, 0, 160, 0},
    {"QVR", "BILLBOARD/TextImages/11/Statistics/00_StatisticsInner.png", Kind::Disc, 931, 930, kGreen, "", "", 0, 0, 160, 0},
    {"QVR", "BILLBOARD/TextImages/11/Statistics/StatisticsCenter.png", Kind::Disc, 931, 930, kBlack, "DejaVuSans-Bold", "STATISTICS", 0, 0, kCentre, 0},
    {"QVR", "BILLBOARD/TextImages/22/Statistics/StatisticsOuter.png", Kind::Disc, 931, 930, kOuter, "", "", 0, 0, 464, 330},
    {"QVR", "BILLBOARD/TextImages/22/Statistics/00_StatisticsOuter.png", Kind::Disc, 931, 930, kOuter00, "", "", 0, 0, 464, 330},
    {"QVR", "BILLBOARD/TextImages/22/Statistics/StatisticsInner.png", Kind::Disc, 931, 930, kGreen, "", "", 0, 0, 160, 0},
    {"QVR", "BILLBOARD/TextImages/22/Statistics/00_StatisticsInner.png", Kind::Disc, 931, 930, kGreen, "", "", 0, 0, 160, 0},
    {"QVR", "BILLBOARD/TextImages/22/Statistics/StatisticsCenter.png", Kind::Disc, 931, 930, kBlack, "DejaVuSans-Bold", "STATISTICI", 0, 0, kCentre, 0},
    {"QVR", "BILLBOARD/Fonts/HelveticaBold34px_StatisticsOuter", Kind::BitmapFont, 0, 34, kWhite, "DejaVuSans-Bold", ""},
    // QVR: the jackpot win's amount font, in the edition's folder (not under
    // BILLBOARD), and the jackpot history's background.
    {"QVR", "Fonts/HelveticaBlack200px_JackpotGold", Kind::BitmapFont, 0, 200, kGold, "DejaVuSans-Bold", ""},
    {"QVR", "BILLBOARD/_JackpotHistoryS.jpg", Kind::Picture, 1920, 1080, kBlack, "", ""},

    // TOLVEX: the time bar's two images, empty and full, of one size.
    {"TOLVEX", "BILLBOARD/timebar/time-barE.png", Kind::Picture, 800, 24, kBlack, "", ""},
    {"TOLVEX", "BILLBOARD/timebar/time-barF.png", Kind::Picture, 800, 24, kGreen, "", ""},

    // VRESK2, BRENVIK (and FENDAL through BRENVIK's folder): the VRESK2 layout.
    VRESK2_LAYOUT_SKIN("VRESK2"),
    VRESK2_LAYOUT_SKIN("BRENVIK"),
};

#undef VRESK2_LAYOUT_SKIN
// TOLVEX: the number pictures (0-37, 37 showing "00") and the wheel folders'
// videos, made from a table. The clips mode (roll.mp4 and one clip per
// number) goes to OEM_SKIN1 only; the roll with its pocket numbers (at
// least 371 pictures at 50 a second) to OEM_SKIN2 only.
std::vector<Asset> TolvexRows() {
    static std::deque<std::string> text;  // the rows' paths and captions
    const auto keep = [](std::string s) { return text.emplace_back(std::move(s)).c_str(); };
    const auto shown = [](int n) { return n == 37 ? std::string("00") : std::to_string(n); };
    const auto colour = [](int n) {
        static const int kRedNumbers[] = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
        if (n == 0 || n == 37) return kGreen;
        for (int red : kRedNumbers)
            if (red == n) return kRed;
        return kBlack;
    };
    std::vector<Asset> rows = {
        {"TOLVEX", "BILLBOARD/Billboard.jpg", Kind::Picture, 1280, 720, 0x182848, "DejaVuSans-Bold", ""},
        {"TOLVEX", "BILLBOARD/lucky_number/luckyNumber_frameT.png", Kind::Picture, 101, 101, kGold, "", ""},
        {"TOLVEX", "BILLBOARD/status/StatusError.png", Kind::Picture, 1280, 720, kRed, "DejaVuSans-Bold", "!"},
        {"TOLVEX", "BILLBOARD/JackpotWin.mp4", Kind::Clip, 320, 180, kWinGround, "DejaVuSans-Bold", "", 2},
    };
    for (int n = 0; n <= 37; ++n) {
        const char* caption = keep(shown(n));
        const std::string name = std::to_string(n);
        rows.push_back({"TOLVEX", keep("BILLBOARD/hot/" + name + ".gif"), Kind::Picture, 55, 55, colour(n),
                        "DejaVuSans-Bold", caption});
        rows.push_back({"TOLVEX", keep("BILLBOARD/cold/" + name + ".gif"), Kind::Picture, 55, 55, colour(n),
                        "DejaVuSans-Bold", caption});
        rows.push_back({"TOLVEX", keep("BILLBOARD/history/" + name + ".gif"), Kind::Picture, 41, 41, colour(n),
                        "DejaVuSans-Bold", caption});
        rows.push_back({"TOLVEX", keep("BILLBOARD/lucky_number/" + name + ".gif"), Kind::Picture, 101, 101,
                        colour(n), "DejaVuSans-Bold", caption});
        rows.push_back({"TOLVEX", keep("BILLBOARD/status/0/" + name + ".jpg"), Kind::Picture, 800, 205, colour(n),
                        "DejaVuSans-Bold", caption});
        rows.push_back({"TOLVEX", keep("BILLBOARD/status/00/" + (n == 37 ? std::string("00") : name) + ".jpg"),
                        Kind::Picture, 800, 205, colour(n), "DejaVuSans-Bold", caption});
    }
    for (const char* D : {"0", "00"}) {
        const std::string folder = std::string("BILLBOARD/status/") + D;
        // The layout shows rows 270 to 590 of these by default: the number goes there.
        // The roll clip lasts as long as the roll of pictures below, as a
        // wheel's roll does: a display without its camera starts it again (a
        // log line) once a roll, not every second. Five pictures a second keep
        // it small, as a file and decoded ahead in memory.
        rows.push_back({"TOLVEX/OEM_SKIN1", keep(folder + "/videos/roll.mp4"), Kind::Clip, 800, 640, 0,
                        "DejaVuSans-Bold", "", kRollSeconds, 5 * kRollSeconds});
        for (int n = 0; n <= 36; ++n) {
            char clip[16];
            std::snprintf(clip, sizeof clip, n == 0 ? "0.mp4" : "%02d.mp4", n);
            rows.push_back({"TOLVEX/OEM_SKIN1", keep(folder + "/videos/" + clip), Kind::Clip, 800, 640, colour(n),
                            "DejaVuSans-Bold", keep(std::to_string(n)), 1, 0, 0, 0, kShownRow});
        }
        rows.push_back({"TOLVEX/OEM_SKIN2", keep(folder + "/roll.avi"), Kind::Clip, 400, 104, kBlue,
                        "DejaVuSans-Bold", "pocket", 0, kRollPictures});
    }
    return rows;
}

}  // namespace

std::span<const Edition> Editions() {
    return kEditions;
}
std::span<const Asset> Assets() {
    static const std::vector<Asset> all = [] {
        std::vector<Asset> rows(std::begin(kAssets), std::end(kAssets));
        for (const Asset& row : TolvexRows()) rows.push_back(row);
        return rows;
    }();
    return all;
}

}  // namespace makeskin
