// The number bar and the sprite atlas loader on an offscreen software
// renderer, with the skin generator's own pictures, font and pillar atlas:
//  - a 32-button history bar (1874 x 80): AddNumber with its re-render, and
//    one frame's copy of the bar;
//  - the 101-frame pillar atlas from construction until its loader is done.
// Each figure is printed beside an anchor measured in the same run, as a
// ratio: the frame copy beside a plain SDL copy of the bar's texture, the
// re-render beside 32 plain copies of a button picture, the atlas beside
// decoding its PNG alone.
//
//   components_bench [benchmark options]

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Generators.h"
#include "components/TNumberBar.h"
#include "components/TSpriteAnimation.h"
#include "velk-sdl2/MyUtilsImage.h"

namespace {

std::string gSkin;  // the image folder of the generated QVR skin, ending in "/"
SDL_Renderer* gRenderer = nullptr;
std::vector<SDL_Texture*> gPictures;  // red, black, green small; red, black, green big

std::unique_ptr<TNumberBar> HistoryBar() {
    auto bar = std::make_unique<TNumberBar>(gRenderer, 23, 1000, 1874, 80, 32, 10, 10, 48, 48, 71, 71, false,
                                            "BILLBOARD/Fonts/HelveticaBoldCN40px_HistorySmall", "history");
    bar->SetRedImage(gPictures[0]);
    bar->SetBlackImage(gPictures[1]);
    bar->SetGreenImage(gPictures[2]);
    bar->SetRedImageL(gPictures[3]);
    bar->SetBlackImageL(gPictures[4]);
    bar->SetGreenImageL(gPictures[5]);
    bar->SetRedBlackOffset(10);
    for (int n = 0; n < 32; ++n) bar->AddNumber(n, 0);
    return bar;
}

void AddNumber(benchmark::State& state) {
    auto bar = HistoryBar();
    int n = 0;
    for (auto _ : state) bar->AddNumber(n++ % 38, 0);
}

void AnchorButtonCopies(benchmark::State& state) {
    SDL_Texture* target =
        SDL_CreateTexture(gRenderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, 1874, 80);
    for (auto _ : state) {
        SDL_SetRenderTarget(gRenderer, target);
        SDL_RenderClear(gRenderer);
        for (int i = 0; i < 32; ++i) {
            const SDL_Rect r{i * 58, 16, 48, 48};
            SDL_RenderCopy(gRenderer, gPictures[i % 3], nullptr, &r);
        }
        SDL_SetRenderTarget(gRenderer, nullptr);
    }
    SDL_DestroyTexture(target);
}

void FrameCopy(benchmark::State& state) {
    auto bar = HistoryBar();
    for (auto _ : state) bar->draw();
}

void AnchorPlainCopy(benchmark::State& state) {
    auto bar = HistoryBar();  // the same pixels, copied by SDL alone
    const SDL_Rect r{23, 1000, 1874, 80};
    for (auto _ : state) SDL_RenderCopy(gRenderer, bar->GetTargetTexture(), nullptr, &r);
}

void PillarAtlas(benchmark::State& state) {
    for (auto _ : state) {
        TSpriteAnimation pillar(gRenderer, 0, 0, 931, 930, gSkin + "BILLBOARD/Statistics/Pillar",
                                TSpriteAnimation::NONE, "pillar");
        pillar.TEST_WaitLoaded();
    }
}

void AnchorDecodeAtlas(benchmark::State& state) {
    const std::string png = gSkin + "BILLBOARD/Statistics/Pillar.png";
    for (auto _ : state) SDL_FreeSurface(IMG_Load(png.c_str()));
}

// Keeps each run's real time per iteration, then prints the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) Times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Times;  // in the runs' time unit (ms)
};

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    char pattern[] = "/tmp/components-bench-XXXXXX";
    if (!mkdtemp(pattern) || TTF_Init() != 0 || (IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) return 1;
    const std::string root = pattern;
    gSkin = root + "/QVR/OEM_SKIN1/";
    for (const makeskin::Asset& a : makeskin::Assets()) {
        const std::string path = a.path;
        if (std::string(a.edition) == "QVR" &&
            (path.find("LastNumbers/") != std::string::npos || path.find("HistorySmall") != std::string::npos ||
             path.ends_with("Statistics/Pillar")))
            makeskin::Generate(a, gSkin);
    }
    MyUtils::SetImageDir(gSkin);
    SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_ARGB8888);
    gRenderer = SDL_CreateSoftwareRenderer(screen);
    TGuiComponent::TEST_SetRenderer(gRenderer);
    for (const char* name : {"RedSmall", "BlackSmall", "GreenSmall", "RedBig", "BlackBig", "GreenBig"})
        gPictures.push_back(
            MyUtils::LoadTexture(gRenderer, gSkin + "BILLBOARD/LastNumbers/LastNumber" + name + ".png"));

    benchmark::RegisterBenchmark("AddNumber", AddNumber)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Anchor_32ButtonCopies", AnchorButtonCopies)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FrameCopy", FrameCopy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Anchor_PlainCopy", AnchorPlainCopy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PillarAtlasLoaded", PillarAtlas)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Anchor_DecodeAtlasPng", AnchorDecodeAtlas)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* what, const char* anchor, double goalMs) {
        if (!reporter.Times.count(what) || !reporter.Times.count(anchor)) return;
        const double t = reporter.Times[what], a = reporter.Times[anchor];
        std::printf("%-18s %8.3f ms  = %6.2f x %-22s (goal under %.1f ms)\n", what, t, a > 0 ? t / a : 0.0, anchor,
                    goalMs);
    };
    ratio("AddNumber", "Anchor_32ButtonCopies", 2.0);
    ratio("FrameCopy", "Anchor_PlainCopy", 0.2);
    ratio("PillarAtlasLoaded", "Anchor_DecodeAtlasPng", 50.0);

    for (SDL_Texture* t : gPictures) SDL_DestroyTexture(t);
    TBitmapFont::CleanupBitmapFonts();
    TGuiComponent::TEST_SetRenderer(nullptr);
    SDL_DestroyRenderer(gRenderer);
    SDL_FreeSurface(screen);
    std::filesystem::remove_all(root);
    return 0;
}
