#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Generators.h"
#include "billboard/TBillboardPanelTOLVEX.h"
#include "components/TControlCyphers2.h"
#include "components/TNumberBar.h"
#include "components/TSpriteAnimation.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "tests/components/DrawFixture.h"

extern char** environ;

namespace {

// Runs make-skin with args, its standard output into *out; the exit code.
int RunMakeSkin(std::vector<std::string> args, const std::string& outFile) {
    args.insert(args.begin(), MAKE_SKIN_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, MAKE_SKIN_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MakeSkinTest : public DrawFixture {};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One case per edition (the editions of one picture each together), so the
// editions are made side by side: every file the list names is written, and
// an edition made twice gives the same files.
struct EditionCase {
    const char* name;
    std::vector<std::string> editions;
    bool twice;
};

class MakeSkinEditionTest : public MakeSkinTest, public ::testing::WithParamInterface<EditionCase> {};

TEST_P(MakeSkinEditionTest, WritesTheListedFilesTheSameEveryRun) {
    const EditionCase& edition = GetParam();
    const auto run = [&](std::vector<std::string> args, const std::string& out) {
        args.insert(args.end(), edition.editions.begin(), edition.editions.end());
        return RunMakeSkin(args, Path(out));
    };
    ASSERT_EQ(run({Path("a")}, "a.txt"), 0);
    if (edition.twice) {
        ASSERT_EQ(run({Path("b")}, "b.txt"), 0);
    }
    ASSERT_EQ(run({"--list"}, "list.txt"), 0);
    const std::vector<std::string> listed = Lines(Read(Path("list.txt")));
    for (const std::string& relative : listed) {
        SCOPED_TRACE(relative);
        const std::string a = Read(Path("a/" + relative));
        EXPECT_FALSE(a.empty());
        if (edition.twice) {
            EXPECT_EQ(a, Read(Path("b/" + relative)));
        }
    }
    EXPECT_GE(listed.size(), edition.editions.size());
}

const EditionCase kEditionCases[] = {
    {"TOLVEX", {"TOLVEX"}, true},
    {"VRESK2", {"VRESK2"}, true},
    {"BRENVIK", {"BRENVIK"}, true},
    {"QVR", {"QVR"}, true},
    {"OnePicture", {"VRESK", "PRUEL", "YRN", "DALM"}, true},
};

INSTANTIATE_TEST_SUITE_P(Editions, MakeSkinEditionTest, ::testing::ValuesIn(kEditionCases),
                         [](const ::testing::TestParamInfo<EditionCase>& info) { return info.param.name; });

// Without an edition make-skin makes every edition: its list is the editions'
// lists together, each file once; every edition is made by a case above. An
// unknown edition is refused.
TEST_F(MakeSkinTest, EveryEditionWhenNoneIsNamed) {
    ASSERT_EQ(RunMakeSkin({"--list"}, Path("all.txt")), 0);
    std::vector<std::string> all = Lines(Read(Path("all.txt")));
    std::set<std::string> together;
    for (const makeskin::Edition& e : makeskin::Editions()) {
        EXPECT_TRUE(std::any_of(std::begin(kEditionCases), std::end(kEditionCases), [&](const EditionCase& c) {
            return std::find(c.editions.begin(), c.editions.end(), e.name) != c.editions.end();
        })) << e.name;
        ASSERT_EQ(RunMakeSkin({"--list", e.name}, Path("one.txt")), 0);
        for (const std::string& line : Lines(Read(Path("one.txt")))) together.insert(line);
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, std::vector<std::string>(together.begin(), together.end()));
    EXPECT_GT(all.size(), 10u);
    EXPECT_EQ(RunMakeSkin({Path("c"), "NOSUCH"}, Path("c.txt")), 2);
    EXPECT_EQ(RunMakeSkin({"--list", "NOSUCH"}, Path("c.txt")), 2);
}

TEST_F(MakeSkinTest, ItsFontsAndDigitsDrawInTheComponents) {
    ASSERT_EQ(RunMakeSkin({Path("skin"), "QVR"}, Path("out.txt")), 0);
    const std::string b = Path("skin/QVR/OEM_SKIN1/BILLBOARD/");
    auto* font = new TBitmapFont(mRenderer, "jackpot", b + "Fonts/HelveticaBlack95px_Jackpot.fnt");
    ASSERT_TRUE(font->IsRegistered());
    EXPECT_GE(font->GlyphCount(), 300u);
    for (int c : std::initializer_list<int>{'0', '9', ',', '.', '%', 'x', ' ', 0x20AC, 0xE9})
        EXPECT_NE(font->FindGlyph(c), nullptr) << c;
    int w = 0, h = 0;
    SDL_Texture* t = font->RenderText(mRenderer, "1.234,56 \xE2\x82\xAC", &w, &h, CENTER_CENTER);
    ASSERT_NE(t, nullptr);
    EXPECT_GE(h, font->LineHeight());
    Show(t);
    SDL_DestroyTexture(t);
    const SDL_Rect drawn = NonBlack();
    EXPECT_GT(drawn.w, w / 2);

    TControlCyphers2 display(mRenderer, 0, 0, 400, 200, 9, b + "Cyphers/95px_JackpotGoldBIG.png",
                             b + "Cyphers/DotGoldBig.png", b + "Cyphers/CommaGoldBig.png", "jackpot");
    ASSERT_EQ(display.GetCypherCount(), 9u);
    display.SetResize(true);
    display.SetValue(123456789, true);
    display.AdvanceFrames();
    Clear();
    display.draw();
    EXPECT_NE(display.GetComposedTexture(), nullptr);
    EXPECT_GT(NonBlack().w, 300);
}

// Every atlas of the manifest loads with its frame count, each frame at its
// untrimmed size; the first and last frame of each go on a contact sheet in
// the working folder (the build folder) for a look by eye.
TEST_F(MakeSkinTest, AtlasesLoadWithTheirFramesAndMakeAContactSheet) {
    ASSERT_EQ(RunMakeSkin({Path("skin"), "QVR"}, Path("out.txt")), 0);
    constexpr int kCell = 120;
    std::vector<const makeskin::Asset*> atlases;
    for (const makeskin::Asset& a : makeskin::Assets())
        if (a.kind == makeskin::Kind::Atlas) atlases.push_back(&a);
    ASSERT_GE(atlases.size(), 11u);
    SDL_Surface* sheet = SDL_CreateRGBSurfaceWithFormat(0, 2 * kCell, kCell * static_cast<int>(atlases.size()), 32,
                                                        SDL_PIXELFORMAT_ARGB8888);
    SDL_Texture* cell = SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, kCell, kCell);
    for (size_t i = 0; i < atlases.size(); ++i) {
        const makeskin::Asset& a = *atlases[i];
        SCOPED_TRACE(a.path);
        TSpriteAnimation sprite(mRenderer, 0, 0, a.w, a.h, Path(std::string("skin/QVR/OEM_SKIN1/") + a.path),
                                TSpriteAnimation::LOOP, "atlas");
        ASSERT_EQ(sprite.GetNumFrames(), a.frames);
        EXPECT_EQ(sprite.GetOriginalWidth(), a.w);
        EXPECT_EQ(sprite.GetOriginalHeight(), a.h);
        for (int side = 0; side < 2; ++side) {
            SDL_Texture* still = sprite.GetFrame(side == 0 ? 0 : a.frames - 1);
            ASSERT_NE(still, nullptr);
            SDL_SetRenderTarget(mRenderer, cell);
            SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
            SDL_RenderClear(mRenderer);
            SDL_RenderCopy(mRenderer, still, nullptr, nullptr);
            SDL_Rect where{side * kCell, static_cast<int>(i) * kCell, kCell, kCell};
            SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888,
                                 static_cast<Uint8*>(sheet->pixels) + where.y * sheet->pitch + where.x * 4,
                                 sheet->pitch);
            SDL_SetRenderTarget(mRenderer, nullptr);
            SDL_DestroyTexture(still);
        }
    }
    SDL_DestroyTexture(cell);
    EXPECT_EQ(IMG_SavePNG(sheet, "atlas-contact-sheet.png"), 0);
    SDL_FreeSurface(sheet);
    const auto& pillar = *atlases[1];
    EXPECT_EQ(std::string(pillar.path), "BILLBOARD/Statistics/Pillar");
    EXPECT_EQ(pillar.frames, 101);
}

TEST_F(MakeSkinTest, NumberBarPicturesAndFontsDrawAHistoryBar) {
    ASSERT_EQ(RunMakeSkin({Path("skin"), "QVR"}, Path("out.txt")), 0);
    MyUtils::SetImageDir(Path("skin/QVR/OEM_SKIN1/"));
    const std::string b = Path("skin/QVR/OEM_SKIN1/BILLBOARD/LastNumbers/LastNumber");
    std::vector<SDL_Texture*> pictures;
    for (const char* name : {"RedBig", "BlackSmall", "GreenBig"})
        pictures.push_back(MyUtils::LoadTexture(mRenderer, b + name + ".png"));
    TNumberBar bar(mRenderer, 0, 0, 400, 80, 6, 10, 10, 48, 48, 71, 71, false, "BILLBOARD/Fonts/HelveticaBoldCN40px_HistorySmall",
                   "history");
    bar.SetRedImageL(pictures[0]);
    bar.SetBlackImage(pictures[1]);
    bar.SetGreenImageL(pictures[2]);
    bar.AddNumber(2, 0);
    bar.AddNumber(37, 0);
    Clear();
    bar.draw();
    EXPECT_EQ(NonBlack().x, 0);
    EXPECT_EQ(NonBlack().w, 71 + 10 + 48);
    for (SDL_Texture* t : pictures) SDL_DestroyTexture(t);
}

// QVR's bars lay their buttons side by side on a ground about as dark as a
// black number's: three black numbers in a row ("28 22 4") read as three
// boxes on the background's own colour, not as one long one ("28224").
TEST_F(MakeSkinTest, NeighbouringBlackHistoryButtonsStandApart) {
    for (const makeskin::Asset& asset : makeskin::Assets()) {
        const std::string path = asset.path;
        if (std::string(asset.edition) == "QVR" &&
            (path.starts_with("BILLBOARD/LastNumbers/") || path == "BILLBOARD/Billboard.png" ||
             path == "BILLBOARD/Fonts/HelveticaBoldCN40px_HistorySmall"))
            makeskin::Generate(asset, Path("skin"));
    }
    MyUtils::SetImageDir(Path("skin/"));
    SDL_Surface* background = IMG_Load(Path("skin/BILLBOARD/Billboard.png").c_str());
    ASSERT_NE(background, nullptr);
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(background, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(background);
    const Uint8* centre = static_cast<Uint8*>(rgba->pixels) + (rgba->h / 2) * rgba->pitch + 4 * (rgba->w / 2);
    SDL_SetRenderDrawColor(mRenderer, centre[0], centre[1], centre[2], 255);
    SDL_FreeSurface(rgba);
    SDL_RenderClear(mRenderer);

    const std::string b = Path("skin/BILLBOARD/LastNumbers/LastNumber");
    SDL_Texture* black = MyUtils::LoadTexture(mRenderer, b + "BlackSmall.png");
    // Three small buttons in a row, as the history bar lays out its older numbers.
    TNumberBar bar(mRenderer, 0, 0, 400, 48, 3, 0, 0, 48, 48, 48, 48, false,
                   "BILLBOARD/Fonts/HelveticaBoldCN40px_HistorySmall", "history");
    bar.SetBlackImageL(black);
    bar.SetBlackImage(black);
    for (int number : {4, 22, 28}) bar.AddNumber(number, 0);
    bar.draw();
    // Above the digits, below the rounded corners, along the three buttons:
    // dark runs (the buttons' grounds, the background) between light ones.
    const auto light = [](Uint32 p) {
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, bl = p & 0xFF;
        return (2126 * r + 7152 * g + 722 * bl) / 10000 > 128;
    };
    int darkRuns = 0;
    bool wasLight = true;
    for (int x = 0; x < 3 * 48 + 10; ++x) {
        const bool isLight = light(Pixel(x, 7));
        if (!isLight && wasLight) ++darkRuns;
        wasLight = isLight;
    }
    EXPECT_EQ(darkRuns, 4);  // three buttons and the background after them
    SDL_DestroyTexture(black);
}

// A value display of each layout's digits, dot and comma: both separators
// stand on the digits' baseline (the comma's tail below it), clear around
// them, as in "25.000,00".
TEST_F(MakeSkinTest, SeparatorsStandOnTheDigitsBaseline) {
    const struct {
        const char* folder;
        const char* strip;
        const char* dot;
        const char* comma;
    } kDisplays[] = {
        {"QVR/OEM_SKIN1", "BILLBOARD/Cyphers/95px_JackpotGoldBIG.png", "BILLBOARD/Cyphers/DotGoldBig.png",
         "BILLBOARD/Cyphers/CommaGoldBig.png"},
        {"QVR/OEM_SKIN1", "BILLBOARD/Cyphers/70px_JackpotSilver.png", "BILLBOARD/Cyphers/DotSilverSmall.png",
         "BILLBOARD/Cyphers/CommaSilverSmall.png"},
        {"VRESK2/OEM_SKIN2", "BILLBOARD/cyphers/CyphersNumbers.png", "BILLBOARD/cyphers/dot.gif",
         "BILLBOARD/cyphers/comma.gif"},
        {"TOLVEX/OEM_SKIN1", "BILLBOARD/cyphers/trak_tlx_720_crop.png", "BILLBOARD/cyphers/dot.gif",
         "BILLBOARD/cyphers/comma.gif"},
    };
    for (const auto& d : kDisplays) {
        SCOPED_TRACE(std::string(d.folder) + " " + d.strip);
        const std::string root = Path(d.folder);
        for (const makeskin::Asset& a : makeskin::Assets()) {
            const std::string edition = std::string(d.folder).substr(0, std::string(d.folder).find('/'));
            if (a.edition == edition && (a.path == std::string(d.strip) || a.path == std::string(d.dot) ||
                                         a.path == std::string(d.comma)))
                makeskin::Generate(a, root);
        }
        TControlCyphers2 display(mRenderer, 0, 0, kW, kH, 7, root + "/" + d.strip, root + "/" + d.dot,
                                 root + "/" + d.comma, "value");
        display.SetResize(true);
        display.SetDecimalPlaces(2);
        display.SetValue(2500000, true);
        display.AdvanceFrames();
        Clear();
        display.draw();
        // The drawing in glyphs (runs of columns lit more than faintly: the
        // edges are smoothed) with their highest and lowest lit rows;
        // separators are the glyphs in the lower half only.
        std::vector<Uint32> pixels(kW * kH);
        SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), kW * 4);
        const SDL_Rect all = NonBlack();
        ASSERT_GT(all.w, 0);
        struct Glyph {
            int top = kH, bottom = -1;
        };
        std::vector<Glyph> glyphs;
        bool inGlyph = false;
        for (int x = all.x; x < all.x + all.w; ++x) {
            Glyph column;
            for (int y = 0; y < kH; ++y)
                if (((pixels[y * kW + x] >> 16) & 0xFF) > 96) column.bottom = y, column.top = std::min(column.top, y);
            if (column.bottom < 0) {
                inGlyph = false;
                continue;
            }
            if (!inGlyph) glyphs.push_back(column);
            glyphs.back().top = std::min(glyphs.back().top, column.top);
            glyphs.back().bottom = std::max(glyphs.back().bottom, column.bottom);
            inGlyph = true;
        }
        std::vector<int> digitBottoms;
        std::vector<std::pair<int, int>> separators;  // each one's top and bottom
        for (const Glyph& g : glyphs) {
            if (g.top > all.y + all.h / 2)
                separators.push_back({g.top, g.bottom});
            else
                digitBottoms.push_back(g.bottom);
        }
        ASSERT_EQ(separators.size(), 2u);
        std::sort(digitBottoms.begin(), digitBottoms.end());
        const int baseline = digitBottoms[digitBottoms.size() / 2];
        EXPECT_NEAR(separators[0].second, baseline, 2) << "dot";
        EXPECT_LT(separators[1].first, baseline) << "comma head";
        EXPECT_GT(separators[1].second, baseline + 1) << "comma tail";
        // Nothing but the value is drawn: no box around the separators.
        for (const auto& run : separators) EXPECT_LT(run.second - run.first, all.h / 2);
    }
}

// --help prints the usage and makes nothing; an unknown option is refused
// before anything is written; --currency changes the currency pictures.
TEST_F(MakeSkinTest, HelpAndCurrencyOptions) {
    const std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(mDir);  // where a folder named after the option would appear
    EXPECT_EQ(RunMakeSkin({"--help"}, Path("help.txt")), 0);
    EXPECT_EQ(RunMakeSkin({"--nosuch", "out"}, Path("bad.txt")), 2);
    EXPECT_EQ(RunMakeSkin({"--currency", "E1", "out"}, Path("bad.txt")), 2);
    std::filesystem::current_path(cwd);
    EXPECT_NE(Read(Path("help.txt")).find("usage: make-skin"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Path("--help")));
    EXPECT_FALSE(std::filesystem::exists(Path("out")));

    const makeskin::Asset sign{"QVR", "sign.png", makeskin::Kind::Label, 70, 130, 0xF2C230, "DejaVuSans-Bold",
                               "{currency}"};
    std::vector<std::string> pictures;
    for (const char* code : {"EUR", "USD", "eur"}) {
        ASSERT_TRUE(makeskin::SetCurrency(code));
        makeskin::Generate(sign, mDir);
        pictures.push_back(Read(Path("sign.png")));
    }
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_EQ(pictures[0], pictures[2]);
    EXPECT_FALSE(makeskin::SetCurrency("E1"));
    makeskin::SetCurrency("EUR");
}

// Clips made side by side (several to one ffmpeg process) are the files made
// one at a time; a failed run is reported once every run has ended.
TEST_F(MakeSkinTest, ConversionsSideBySide) {
    const char* names[] = {"p/a.mp4", "p/b.mp4", "p/c.avi", "p/d.mp4", "p/e.avi"};
    const auto makeAll = [&](const std::string& root) {
        uint32_t colour = 0x3C8CF0;
        for (const char* name : names)
            makeskin::Generate({"QVR", name, makeskin::Kind::Clip, 32, 24, colour += 0x101010, "", "", 0, 3}, root);
    };
    makeAll(Path("one"));
    makeskin::SetParallelConversions(3);
    makeAll(Path("three"));
    makeskin::FinishConversions();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Read(Path(std::string("one/") + name)).empty());
        EXPECT_EQ(Read(Path(std::string("one/") + name)), Read(Path(std::string("three/") + name)));
    }

    // An ffmpeg that fails, found first on the path.
    std::filesystem::create_directories(Path("bin"));
    {
        std::ofstream fake(Path("bin/ffmpeg"));
        fake << "#!/bin/sh\nexit 1\n";
    }
    std::filesystem::permissions(Path("bin/ffmpeg"), std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (Path("bin") + ":" + path).c_str(), 1);
    bool thrown = false;
    try {
        makeAll(Path("failed"));
        makeskin::FinishConversions();
    } catch (const std::runtime_error& e) {
        thrown = true;
        EXPECT_NE(std::string(e.what()).find("ffmpeg failed making"), std::string::npos) << e.what();
        // A failure that came up while others still ran leaves them to be
        // waited for (they fail too).
        try {
            makeskin::FinishConversions();
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_NO_THROW(makeskin::FinishConversions());  // nothing left running
    setenv("PATH", path.c_str(), 1);
    makeskin::SetParallelConversions(1);
    EXPECT_TRUE(thrown);
}

// A number set's GIF pictures are its drawn pictures: the same colours,
// clear around the rounded box.
TEST_F(MakeSkinTest, NumberSetGifsAreTheDrawnPictures) {
    for (const char* path : {"set/#.png", "set/#.gif"})
        makeskin::Generate({"VRESK2", path, makeskin::Kind::NumberSet, 47, 45, 0, "DejaVuSans-Bold", ""}, mDir);
    for (const char* number : {"0", "1", "2", "0_0"}) {
        SCOPED_TRACE(number);
        SDL_Surface* pictures[2] = {};
        for (int i = 0; i < 2; ++i) {
            SDL_Surface* loaded = IMG_Load(Path(std::string("set/") + number + (i ? ".gif" : ".png")).c_str());
            ASSERT_NE(loaded, nullptr) << IMG_GetError();
            pictures[i] = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
            SDL_FreeSurface(loaded);
        }
        int differ = 0, clear = 0;
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 47; ++x) {
                const Uint8* drawn = static_cast<Uint8*>(pictures[0]->pixels) + y * pictures[0]->pitch + 4 * x;
                const Uint8* gif = static_cast<Uint8*>(pictures[1]->pixels) + y * pictures[1]->pitch + 4 * x;
                clear += drawn[3] < 128;
                differ += drawn[3] < 128 ? gif[3] != 0 : std::memcmp(drawn, gif, 3) != 0 || gif[3] != 255;
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(clear, 0);
        for (SDL_Surface* p : pictures) SDL_FreeSurface(p);
    }
}

TEST_F(MakeSkinTest, ClipsAreMp4OrAvi) {
    for (const char* name : {"clip.mp4", "clip.avi"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string("v/") + name;
        makeskin::Generate({"QVR", path.c_str(), makeskin::Kind::Clip, 64, 48, 0, "", "", 1}, mDir);
        const std::string data = Read(Path(path));
        ASSERT_GT(data.size(), 100u);
        EXPECT_EQ(data.substr(std::string(name).ends_with("mp4") ? 4 : 0, 4),
                  std::string(name).ends_with("mp4") ? "ftyp" : "RIFF");
    }
}

// The TOLVEX layout holds its roll clip at a number's pause picture and lays
// that number's picture over it: the clip must read the same number there,
// also a picture before or after, wherever the hold lands.
TEST(MakeSkinRollTest, EachPausePictureShowsItsPocketNumber) {
    for (int n = 0; n <= 36; ++n) {
        const int at = TBillboardPanelTOLVEX::PausePicture(n);
        for (int off : {-1, 0, 1}) EXPECT_EQ(makeskin::RollPocketNumber(at + off), n) << "picture " << at + off;
    }
    // Before the first pocket and after the last the roll shows no number.
    EXPECT_EQ(makeskin::RollPocketNumber(0), -1);
    EXPECT_EQ(makeskin::RollPocketNumber(379), -1);
}

// Seconds a clip lasts, as its container tells; -1 when it cannot be read.
double ClipSeconds(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return -1;
    double seconds = -1;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->duration > 0)
        seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    avformat_close_input(&format);
    return seconds;
}

// Without its camera TOLVEX loops its roll clip, a log line at every start:
// the clip is as long as the skin's roll of pictures, a wheel's roll, not a
// second; and still small.
TEST_F(MakeSkinTest, TheRollClipLastsAsLongAsTheRollOfPictures) {
    std::map<std::string, double> seconds;
    for (const makeskin::Asset& a : makeskin::Assets()) {
        const std::string path = a.path;
        if (path != "BILLBOARD/status/0/videos/roll.mp4" && path != "BILLBOARD/status/0/roll.avi") continue;
        makeskin::Generate(a, mDir);
        seconds[path.substr(path.rfind('/') + 1)] = ClipSeconds(Path(path));
        if (path.ends_with(".mp4")) {
            EXPECT_LT(std::filesystem::file_size(Path(path)), 512u * 1024u);
        }
    }
    ASSERT_EQ(seconds.size(), 2u);
    EXPECT_NEAR(seconds["roll.avi"], 7.6, 0.1);
    EXPECT_NEAR(seconds["roll.mp4"], seconds["roll.avi"], 0.5);
}

}  // namespace
