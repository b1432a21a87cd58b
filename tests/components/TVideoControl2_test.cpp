#include "tests/support/WaitFor.h"
#include "components/TVideoControl2.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

extern "C" {
#include <libavutil/rational.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/components/FfmpegTool.h"
#include "tests/components/LoopbackCamera.h"
#include "tests/components/VideoScreen.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestApplication.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TPlatform.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// ---- Clips made by the ffmpeg tool, once per test process ----

// Grey frames whose luma says the frame number: 16 + 8 * n.
const char* const kNumberedLuma = "geq=lum='16+8*mod(N,25)':cb=128:cr=128";

// The test process's own clip folder, removed when the process ends.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/video-test-XXXXXX";
        if (mkdtemp(pattern)) mPath = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!mPath.empty()) fs::remove_all(mPath, ignored);
    }
    const fs::path& Path() const { return mPath; }

private:
    fs::path mPath;
};

fs::path ClipDir() {
    static const TempDir dir;
    return dir.Path();
}

// The clip of that name, made on first use.
std::string Clip(const std::string& name) {
    static const std::map<std::string, std::vector<std::string>> recipes = {
        {"numbers.mp4",
         {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=1", "-vf", kNumberedLuma, "-c:v", "libx264", "-bf", "0",
          "-qp", "0", "-pix_fmt", "yuv420p"}},
        {"long.mp4",
         {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=4", "-vf", kNumberedLuma, "-c:v", "libx264", "-bf", "0",
          "-pix_fmt", "yuv420p"}},
        {"bands.mp4",
         {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=0.2", "-vf", "geq=lum='if(lt(Y,24),50,200)':cb=128:cr=128",
          "-c:v", "libx264", "-bf", "0", "-qp", "0", "-pix_fmt", "yuv420p"}},
        // mpeg4 in AVI with mono 44.1 kHz audio as stream 1.
        {"mono.avi",
         {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25:d=1", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=44100:duration=1", "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a",
          "pcm_s16le", "-ac", "1"}},
        // The same with the audio as stream 0.
        {"audiofirst.avi",
         {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25:d=1", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=44100:duration=1", "-map", "1:a", "-map", "0:v", "-c:v", "mpeg4", "-c:a",
          "pcm_s16le", "-ac", "1"}},
        // A camera that switches to a smaller picture in the same stream.
        {"small.ts",
         {"-f", "lavfi", "-i", "color=c=gray:s=32x24:r=25:d=2", "-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p",
          "-f", "mpegts"}},
        {"cam.ts",
         {"-f", "lavfi", "-i", "color=c=white:s=64x48:r=25:d=2", "-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p",
          "-f", "mpegts"}},
        // Numbered, without any timestamps.
        {"raw.h264",
         {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=4", "-vf", kNumberedLuma, "-c:v", "libx264", "-bf", "0",
          "-qp", "0", "-pix_fmt", "yuv420p", "-f", "h264"}},
        // Numbered pictures 0-149 and 0-49 (at 2 s of their own), made to follow each other.
        {"six.ts",
         {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=6", "-vf", kNumberedLuma, "-c:v", "libx264", "-bf", "0",
          "-qp", "0", "-pix_fmt", "yuv420p", "-f", "mpegts"}},
        {"two.ts",
         {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=2", "-vf", kNumberedLuma, "-c:v", "libx264", "-bf", "0",
          "-qp", "0", "-pix_fmt", "yuv420p", "-output_ts_offset", "2", "-f", "mpegts"}},
        // The largest picture allowed, five of them, and five of 1920 x 1080.
        {"huge.mp4",
         {"-f", "lavfi", "-i", "color=c=gray:s=8192x8192:r=25:d=0.2", "-c:v", "libx264", "-preset", "ultrafast",
          "-pix_fmt", "yuv420p"}},
        {"hd.mp4",
         {"-f", "lavfi", "-i", "color=c=gray:s=1920x1080:r=25:d=0.2", "-c:v", "libx264", "-preset", "ultrafast",
          "-pix_fmt", "yuv420p"}},
        // Numbered, 125 pictures.
        {"five.mp4",
         {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=25:d=5", "-vf", kNumberedLuma, "-c:v", "libx264", "-bf", "0",
          "-qp", "0", "-pix_fmt", "yuv420p"}},
        // Sound without pictures: formats that name their streams in the
        // header, one that finds them as it reads, and a cover picture.
        {"sine.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}},
        {"sine.ts", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-f", "mpegts"}},
        {"sine.flv", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}},
        {"cover.mp3",
         {"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i", "color=c=red:s=64x48:d=1", "-map", "0:a", "-map",
          "1:v", "-c:v", "png", "-frames:v", "1", "-disposition:v", "attached_pic", "-c:a", "libmp3lame",
          "-id3v2_version", "3"}},
    };
    // Clips made from another by rewriting its timestamps.
    static const std::map<std::string, std::pair<std::string, std::vector<std::string>>> rewritten = {
        {"jump.mp4", {"long.mp4", {"-c", "copy", "-bsf:v", "setts=ts='if(gte(N,50),TS+10800/TB,TS)'"}}},
        {"late.mp4", {"long.mp4", {"-c", "copy", "-output_ts_offset", "3600"}}},
        // Matroska gives no frame count; the second starts at 80 ms.
        {"numbers.mkv", {"numbers.mp4", {"-c", "copy"}}},
        {"late80.mkv", {"numbers.mp4", {"-c", "copy", "-output_ts_offset", "0.08"}}},
        // Picture 99 held 3 s: 100 pictures at 40 ms, the hold, 25 more; 8 s.
        {"hold.mp4", {"five.mp4", {"-c", "copy", "-bsf:v", "setts=ts='if(gte(N,100),TS+2.96/TB,TS)'"}}},
    };
    const fs::path path = ClipDir() / name;
    if (!fs::exists(path)) {
        if (name == "notvideo.mp4") {
            std::ofstream(path) << "this is a text file, not a video\n";
        } else if (name == "back.ts") {
            // An MPEG-TS file read on past its end into another one.
            std::ofstream out(path, std::ios::binary);
            for (const char* part : {"six.ts", "two.ts"}) out << std::ifstream(Clip(part), std::ios::binary).rdbuf();
        } else if (const auto from = rewritten.find(name); from != rewritten.end()) {
            std::vector<std::string> args = {"-i", Clip(from->second.first)};
            args.insert(args.end(), from->second.second.begin(), from->second.second.end());
            args.push_back(path.string());
            EXPECT_EQ(RunFfmpegTool(args), 0) << name;
        } else {
            std::vector<std::string> args = recipes.at(name);
            args.push_back(path.string());
            EXPECT_EQ(RunFfmpegTool(args), 0) << name;
        }
    }
    return path.string();
}

// A tiny MJPEG AVI whose headers and pictures all declare width x height
// (made from a 64x48 clip, its sizes written over), once per process.
std::string ClipDeclaring(int width, int height) {
    const fs::path path = ClipDir() / ("declares-" + std::to_string(width) + "x" + std::to_string(height) + ".avi");
    if (fs::exists(path)) return path.string();
    const fs::path base = ClipDir() / "tiny-mjpeg.avi";
    if (!fs::exists(base)) {
        EXPECT_EQ(RunFfmpegTool({"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25:d=0.2", "-c:v", "mjpeg", "-f", "avi",
                                 base.string()}),
                  0);
    }
    std::ifstream in(base, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto little = [&bytes](size_t at, int value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((static_cast<unsigned>(value) >> (8 * i)) & 0xFF);
    };
    const auto big16 = [&bytes](size_t at, int value) {
        bytes[at] = static_cast<char>((value >> 8) & 0xFF);
        bytes[at + 1] = static_cast<char>(value & 0xFF);
    };
    // The main header's and the stream format's width and height...
    const size_t main = bytes.find("avih"), format = bytes.find("strf");
    EXPECT_NE(main, std::string::npos);
    EXPECT_NE(format, std::string::npos);
    little(main + 40, width);
    little(main + 44, height);
    little(format + 12, width);
    little(format + 16, height);
    // ...and every picture's frame header (height, then width).
    int pictures = 0;
    for (size_t at = bytes.find("\xFF\xC0"); at != std::string::npos; at = bytes.find("\xFF\xC0", at + 2), ++pictures) {
        big16(at + 5, height);
        big16(at + 7, width);
    }
    EXPECT_GT(pictures, 0);
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// The most memory the process has held at once, in KiB.
long PeakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The performance counter the presentation pass reads, in microseconds.
std::atomic<Uint64> gCounterUs{1'000'000'000};
Uint64 TestCounter() { return gCounterUs.load(); }

// A gate the reader thread meets after handing each packet to its decoder:
// while held, the reader stays inside its decode step.
std::atomic<bool> gHoldDecodes{false};
std::atomic<bool> gInDecode{false};
void HeldDecode() {
    if (!gHoldDecodes) return;
    gInDecode = true;
    velk_test::WaitFor([] { return !gHoldDecodes.load(); }, std::chrono::seconds(30));
    gInDecode = false;
}

// Makes each decode of a file take three times a picture's interval at 25
// a second: a clip its reader cannot keep at its rate.
void SlowFileDecode() {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
}

// Waits up to limit for condition.
// (A limit from velk_test::Scaled is taken as it is: scaled once.)
template <typename TLimit = std::chrono::milliseconds>
bool WaitFor(const std::function<bool()>& condition, TLimit limit = std::chrono::seconds(5)) {
    return velk_test::WaitFor(condition, limit);
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int CountHandlers(velk_sdl2::TActionMan& actions) {
    int count = 0;
    for (const char* name : {"SlowDownVideo", "SpeedUpVideo"}) {
        if (velk_sdl2::TAction* action = actions.GetAction(name))
            count += action->GetHandlersCount(velk_sdl2::ACTION_ANY);
    }
    return count;
}

// ---- Fixture: an application for the action listeners, a log capture, a
// software renderer on a 64x48 surface and the injected performance counter ----
class TVideoControl2Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mRenderer, nullptr);
        TVideoControl2::TEST_SetPerformanceCounter(TestCounter, 1'000'000);
        video = std::make_unique<TVideoControl2>(mRenderer, 0, 0, 64, 48, "video");
    }
    void TearDown() override {
        video.reset();
        TVideoControl2::TEST_SetPerformanceCounter(nullptr, 0);
    }

    // One draw pass ms after the previous one, on a cleared back buffer.
    void Pass(Uint64 ms = 40) { PassUs(ms * 1000); }
    void PassUs(Uint64 us) {
        gCounterUs += us;
        SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
        SDL_RenderClear(mRenderer);
        video->draw();
    }
    // Waits until the reader has a picture queued or has reached the end.
    void WaitForReader() {
        ASSERT_TRUE(WaitFor([this] { return video->TEST_QueuedPictures() > 0 || video->TEST_LoadFinished(); }));
    }
    // The red channel of the pixel at (x, y).
    int Red(int x = 32, int y = 24) {
        Uint32 pixel = 0;
        SDL_Rect rect{x, y, 1, 1};
        SDL_RenderReadPixels(mRenderer, &rect, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
        return (pixel >> 16) & 0xFF;
    }
    // The frame number a numbered grey frame shows (its luma back from RGB).
    int ShownFrame() { return static_cast<int>(std::lround(Red() * 219.0 / 255.0 / 8.0)); }

    velk_sdl2::TEST_RecordingPlatform platform;
    TestApp app;
    LogCapture log;
    FakeClock clock;
    VideoScreen mScreen;
    SDL_Renderer* const mRenderer = mScreen.Renderer();
    std::unique_ptr<TVideoControl2> video;
};

}  // namespace

TEST(TVideoControl2FrameRate, UnknownAndOddRatesNeverDivideByZero) {
    struct Case {
        AVRational average, real;
        int expected;
    };
    const Case cases[] = {
        {{25, 1}, {0, 0}, 25},        {{0, 0}, {0, 0}, 25},    {{0, 1}, {0, 1}, 25},
        {{1, 2}, {0, 0}, 1},          {{30000, 1001}, {0, 0}, 29}, {{0, 0}, {30, 1}, 30},
        {{-25, 1}, {25, -1}, 25},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TVideoControl2::FrameRateFrom(c.average, c.real), c.expected)
            << c.average.num << "/" << c.average.den << " " << c.real.num << "/" << c.real.den;
    // The interval that paces pictures without a time: 0 when no rate is known.
    struct Interval {
        AVRational average, real;
        double seconds;
    };
    const Interval intervals[] = {
        {{25, 1}, {0, 0}, 0.04},         {{0, 0}, {0, 0}, 0.0},        {{0, 1}, {1, 0}, 0.0},
        {{30000, 1001}, {0, 0}, 1001.0 / 30000}, {{0, 0}, {50, 1}, 0.02}, {{-25, 1}, {25, -1}, 0.0},
        {{1200000, 1}, {25, 1}, 0.04},  {{100, 10804}, {25, 1}, 0.04},  // a clip whose stamps jump
    };
    for (const Interval& c : intervals)
        EXPECT_DOUBLE_EQ(TVideoControl2::FrameIntervalFrom(c.average, c.real), c.seconds)
            << c.average.num << "/" << c.average.den << " " << c.real.num << "/" << c.real.den;
}

TEST(TVideoControl2Names, PasswordsInSourceNamesAreMasked) {
    const std::pair<std::string, std::string> cases[] = {
        {"rtsp://admin:secret@10.0.0.5:554/live", "rtsp://***@10.0.0.5:554/live"},
        {"http://cam@host/x.ts", "http://***@host/x.ts"},
        {"http://host/a@b.ts", "http://host/a@b.ts"},
        {"/skins/videos/roll.mp4", "/skins/videos/roll.mp4"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(TVideoControl2::MaskedSourceName(name), shown);
}

TEST_F(TVideoControl2Test, LoadContractAndListeners) {
    // A missing file: nothing starts, nothing listens.
    EXPECT_EQ(video->LoadVideo((ClipDir() / "missing.mp4").string(), true, 30, false), -1);
    EXPECT_FALSE(video->IsLoaded());
    EXPECT_FALSE(video->TEST_ReaderRunning());
    EXPECT_EQ(CountHandlers(app), 0);

    // A second load while one runs is refused and the first goes on.
    ASSERT_EQ(video->LoadVideo(Clip("numbers.mp4"), true, 30, false), 0);
    EXPECT_EQ(video->LoadVideo(Clip("long.mp4"), true, 30, false), -1);
    EXPECT_TRUE(video->IsLoaded());
    WaitForReader();
    EXPECT_GT(video->TEST_QueuedPictures(), 0u);

    // Names that hold "http://" or "rtsp://" anywhere are streams. Their
    // reader opens them: LoadVideo returns at once, and a stream that cannot
    // be opened turns failed with its line.
    int errors = 0;
    for (const std::string& name : {std::string("rtsp://127.0.0.1:1/cam"), ClipDir().string() + "/http://x.ts"}) {
        video->FreeVideo(true);
        EXPECT_FALSE(video->IsLoaded());
        EXPECT_EQ(video->LoadVideo(name, true, 30, false), 0) << name;
        EXPECT_TRUE(WaitFor([&] { return log.Count("[AVI] LoadVideo ERROR: ") == errors + 1; })) << name;
        ++errors;
        EXPECT_EQ(video->GetStreamState(), TVideoControl2::StreamState::Failed);
        EXPECT_FALSE(video->IsLoaded());
    }
    EXPECT_EQ(log.Count("[AVI ]Loading video - is stream video from camera."), 2);

    // Loads and frees, failed stream loads included, keep exactly one handler per action.
    for (int i = 0; i < 5; ++i) {
        video->FreeVideo(true);
        EXPECT_EQ(video->LoadVideo(Clip("numbers.mp4"), true, 30, false), 0);
    }
    EXPECT_EQ(CountHandlers(app), 2);
    video.reset();
    EXPECT_EQ(CountHandlers(app), 0);
}

TEST_F(TVideoControl2Test, LocalClipPlaysInTimeAndHidesAtItsEnd) {
    ASSERT_EQ(video->LoadVideo(Clip("numbers.mp4"), true, 30, false), 0);
    // The whole clip fits the queue, so the end is known before the last picture.
    ASSERT_TRUE(WaitFor([this] { return video->TEST_LoadFinished(); }));
    EXPECT_EQ(video->GetFrameRate(), 25);
    EXPECT_EQ(video->TEST_DurationMs(), 1000);
    video->Show();
    for (int frame = 0; frame < 25; ++frame) {
        WaitForReader();
        // The picture counts are logged once the report interval has passed.
        if (frame == 11) clock.Advance(TVideoControl2::kPictureReportMs);
        Pass(40);
        ASSERT_EQ(ShownFrame(), frame);
        EXPECT_EQ(video->TEST_ElapsedMs(), frame * 40);
        if (frame < 20) {
            EXPECT_TRUE(video->IsPlaying()) << frame;
        }
    }
    // The last picture is drawn in the pass that hides the clip.
    EXPECT_FALSE(video->isVisible());
    EXPECT_FALSE(video->IsPlaying());
    EXPECT_EQ(log.Count("[AVI] Start playing video numbers.mp4"), 1);
    // Every decoded picture reached the screen.
    EXPECT_EQ(video->PicturesDecoded(), 25u);
    EXPECT_EQ(video->PicturesShown(), 25u);
    EXPECT_EQ(log.Count("[AVI] video: 11 pictures shown of 25 decoded in 10000 ms"), 1);
}

TEST_F(TVideoControl2Test, PassPacingSkipsLateAndStalledPasses) {
    ASSERT_EQ(video->LoadVideo(Clip("numbers.mp4"), true, 30, false), 0);
    ASSERT_TRUE(WaitFor([this] { return video->TEST_QueuedPictures() >= 20; }));
    video->Show();
    Pass(16);
    EXPECT_EQ(ShownFrame(), 0);
    Pass(16);  // early: the picture waits for its time, the clock runs on
    EXPECT_EQ(ShownFrame(), 0);
    EXPECT_EQ(video->TEST_ElapsedMs(), 16);
    Pass(16);
    Pass(16);  // at 48 ms the picture of 40 ms is due
    EXPECT_EQ(ShownFrame(), 1);
    EXPECT_EQ(video->TEST_ElapsedMs(), 48);
    Pass(150);  // a slow pass moves the clock by 100 ms: the picture 68 ms late is skipped, keeping the one due
    EXPECT_EQ(ShownFrame(), 3);
    EXPECT_EQ(video->TEST_ElapsedMs(), 148);
    Pass(100);
    EXPECT_EQ(ShownFrame(), 6);
    EXPECT_EQ(video->TEST_ElapsedMs(), 248);
}

// However often the frame loop passes, a clip plays at its own rate: every
// picture is shown at its time, none earlier. Pass intervals that are not
// whole milliseconds count in full.
TEST_F(TVideoControl2Test, ClipPlaysAtItsRateWhateverThePassRate) {
    const Uint64 intervalsUs[] = {2000, 2370, 4000, 9000, 9410, 16667, 25000, 33000, 33300, 40000};
    for (const Uint64 passUs : intervalsUs) {
        SCOPED_TRACE(passUs);
        // Decoded whole before it is shown, so every pass has its picture.
        ASSERT_EQ(video->LoadVideo(Clip("long.mp4"), false, 0, false), 0);
        ASSERT_TRUE(WaitFor([this] { return video->TEST_LoadFinished(); }));
        video->Show();
        const Uint64 shownBefore = video->PicturesShown();
        Uint64 clipUs = 0;
        for (; clipUs < 3'000'000; clipUs += passUs) {
            PassUs(passUs);
            ASSERT_EQ(ShownFrame(), static_cast<int>(clipUs / 40'000) % 25) << clipUs;
        }
        // Three seconds at 25 a second, give or take the pass that ends them.
        EXPECT_NEAR(static_cast<double>(video->PicturesShown() - shownBefore), 75.0, 1.0);
        video->FreeVideo(true);
    }
    EXPECT_EQ(log.Count("[AVI] Start playing video long.mp4"), static_cast<int>(std::size(intervalsUs)));
}

// The same on the real performance counter, with passes paced like the frame
// loop's: pictures taken (shown, or passed over when a later one was due too)
// per second of the clip's own clock, and that clock against the time of the
// passes that moved it. A pass that finds no picture decoded holds the clock
// (the reader is behind, as on a busy machine), and a slow pass (over 100 ms
// after the previous one) moves it by 100 ms only: the passes' time counts
// the same way.
TEST_F(TVideoControl2Test, ClipKeepsItsRateOnTheRealClock) {
    TVideoControl2::TEST_SetPerformanceCounter(nullptr, 0);
    for (const int passMs : {2, 9, 33}) {
        SCOPED_TRACE(passMs);
        ASSERT_EQ(video->LoadVideo(Clip("long.mp4"), false, 0, false), 0);
        ASSERT_TRUE(WaitFor([this] { return video->TEST_LoadFinished(); }));
        video->Show();
        const Uint64 takenBefore = video->PicturesShown() + video->PicturesSkipped();
        auto previous = Clock::now();
        video->draw();  // the first picture, at the clip's time 0
        const int clockBefore = video->TEST_ElapsedMs();
        double covered = 0.0;  // seconds of the passes that moved the clip's clock
        const auto end = Clock::now() + velk_test::Scaled(std::chrono::seconds(30));
        for (auto next = previous; covered < 3.0 && Clock::now() < end;) {
            next += std::chrono::milliseconds(passMs);
            std::this_thread::sleep_until(next);  // paces the passes; not a wait for anything
            const auto now = Clock::now();
            const double gap = std::chrono::duration<double>(now - previous).count();
            previous = now;
            const int clock = video->TEST_ElapsedMs();
            video->draw();
            if (video->TEST_ElapsedMs() != clock) covered += std::min(gap, 0.1);
        }
        ASSERT_GE(covered, 3.0) << "the clip's clock moved on too few passes";
        const double clip = (video->TEST_ElapsedMs() - clockBefore) / 1000.0;
        const double taken = static_cast<double>(video->PicturesShown() + video->PicturesSkipped() - takenBefore);
        // The pictures after the first, one per 40 ms of the clip's clock,
        // within 2 %; that clock runs with the passes that moved it.
        EXPECT_NEAR((taken - 1.0) / clip, 25.0, 0.5) << taken << " pictures in " << clip << " s of the clip";
        EXPECT_NEAR(clip / covered, 1.0, 0.02) << clip << " s of the clip in " << covered << " s of passes";
        video->FreeVideo(true);
    }
}

// Clips whose timestamps are broken in one way each: every picture is shown
// in order, one per 40 ms at its place in the clip, round after round; no
// freeze, no skip, and a file
// that cannot seek to loop is opened again with one line, not one per pass.
TEST_F(TVideoControl2Test, BrokenTimestampsNeverFreezeOrSkipTheClip) {
    struct Case {
        const char* clip;
        int pictures;  // in one round
        int seekLines;
    };
    const Case cases[] = {
        {"jump.mp4", 100, 0},   // three hours forward after picture 50
        {"back.ts", 200, 0},    // four seconds back after picture 150; its first picture at 1.4 s
        {"late.mp4", 100, 0},   // the first picture an hour in
        {"raw.h264", 100, 1},   // no timestamps, no index to seek with
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const int seekLinesBefore = log.Count("error while seeking");
        ASSERT_EQ(video->LoadVideo(Clip(c.clip), true, 30, false, true), 0);
        video->Show();
        const Uint64 skippedBefore = video->PicturesSkipped();
        const int wanted = 2 * c.pictures + 10;
        int shown = 0, previous = -1;
        const auto end = Clock::now() + velk_test::Scaled(std::chrono::seconds(20));
        while (shown < wanted && Clock::now() < end) {
            WaitForReader();
            // Only a pass that finds the queue empty (it hands the loop over
            // to the reader) may show nothing.
            const bool queued = video->TEST_QueuedPictures() > 0;
            const Uint64 before = video->PicturesShown();
            Pass(40);
            if (video->PicturesShown() == before) {
                ASSERT_FALSE(queued) << "no picture after " << shown;
                continue;
            }
            ASSERT_EQ(video->PicturesShown(), before + 1);
            const int frame = ShownFrame();
            if (previous >= 0) {
                ASSERT_EQ(frame, (previous + 1) % 25) << "after " << shown;
            }
            // The play clock reads the picture's place in its round, as the
            // layouts' queries and pause points expect.
            ASSERT_EQ(video->TEST_ElapsedMs(), shown % c.pictures * 40) << "after " << shown;
            previous = frame;
            ++shown;
        }
        EXPECT_EQ(shown, wanted);
        EXPECT_EQ(video->PicturesSkipped(), skippedBefore);
        EXPECT_EQ(log.Count("error while seeking") - seekLinesBefore, c.seekLines);
        video->FreeVideo(true);
    }
    EXPECT_EQ(log.Count("states no frame rate"), 0);
}

// A picture stamped 3 s after the previous one is held those 3 s, and the
// clip plays at its length: 100 pictures at 40 ms, the last of them held,
// then 25 more; round after round every picture comes in order at its time
// by the element's own clock, the held one for 75 passes of 40 ms.
TEST_F(TVideoControl2Test, HeldPictureKeepsItsTime) {
    ASSERT_EQ(video->LoadVideo(Clip("hold.mp4"), true, 30, false, true), 0);
    video->Show();
    constexpr int kRound = 125;
    const auto timeOf = [](int picture) { return picture * 40 + (picture >= 100 ? 2960 : 0); };
    int shown = 0, previous = -1, passesHeld = 0;
    const auto end = Clock::now() + velk_test::Scaled(std::chrono::seconds(30));
    while (shown < 2 * kRound && Clock::now() < end) {
        WaitForReader();
        const Uint64 before = video->PicturesShown();
        Pass(40);
        if (video->PicturesShown() == before) {
            if (shown % kRound == 100) ++passesHeld;
            continue;
        }
        const int frame = ShownFrame();
        if (previous >= 0) {
            ASSERT_EQ(frame, (previous + 1) % 25) << "after " << shown;
        }
        ASSERT_EQ(video->TEST_ElapsedMs(), timeOf(shown % kRound)) << "picture " << shown;
        previous = frame;
        ++shown;
    }
    EXPECT_EQ(shown, 2 * kRound);
    // Picture 99 stayed from 3960 ms to 6960 ms of each round: the pass that
    // showed it and 74 more, then the one that showed picture 100.
    EXPECT_EQ(passesHeld, 2 * 74);
    EXPECT_EQ(video->PicturesSkipped(), 0u);
}

// The reader decodes outside every lock a presentation pass takes: while it
// is held inside a decode, passes go on showing the pictures already queued.
TEST_F(TVideoControl2Test, PassesNeverWaitForADecode) {
    video->TEST_SetDecodeHook(HeldDecode);
    // However the test ends, the reader is let go.
    const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> release(&gHoldDecodes,
                                                                                  [](std::atomic<bool>* hold) { *hold = false; });
    ASSERT_EQ(video->LoadVideo(Clip("long.mp4"), true, 30, false), 0);
    ASSERT_TRUE(WaitFor([this] { return video->TEST_QueuedPictures() == 31; }));
    gHoldDecodes = true;
    video->Show();
    Pass(40);  // makes room: the reader reads the next packet and is held in its decode
    ASSERT_TRUE(WaitFor([] { return gInDecode.load(); }));
    for (int frame = 1; frame <= 20; ++frame) {
        Pass(40);
        EXPECT_EQ(ShownFrame(), frame);
    }
    EXPECT_TRUE(gInDecode) << "the reader was inside its decode all along";
    gHoldDecodes = false;
    EXPECT_TRUE(WaitFor([this] { return video->TEST_QueuedPictures() == 31; }));
}

// A clip of the largest picture allowed, asked to be decoded whole ahead
// into an element as large: its queue stays within the byte budget (two
// pictures of 96 MiB, not all five), every picture is still shown, and the
// process's memory stays within a few budgets: the queue's, the decoder's
// reference pictures and the renderer's copies of the texture (about 0.75
// GiB here; 3 GiB and more when every decoded picture was kept). The longest
// presentation pass is recorded.
TEST_F(TVideoControl2Test, LargestPictureClipStaysWithinTheByteBudget) {
    const std::string clip = Clip("huge.mp4");
    video = std::make_unique<TVideoControl2>(mRenderer, 0, 0, 8192, 8192, "video");
    const long peakBefore = PeakResidentKb();
    ASSERT_EQ(video->LoadVideo(clip, false, 0, false), 0);
    video->Show();
    size_t mostQueued = 0;
    const auto end = Clock::now() + velk_test::Scaled(std::chrono::seconds(40));
    while (video->PicturesShown() < 5 && Clock::now() < end) {
        WaitFor([this] { return video->TEST_QueuedPictures() > 0; }, velk_test::Scaled(std::chrono::seconds(10)));
        mostQueued = std::max(mostQueued, video->TEST_QueuedPictures());
        Pass(40);
    }
    EXPECT_EQ(video->PicturesShown(), 5u);
    const size_t picture = 8192 * 8192 * 3 / 2;
    EXPECT_LE(video->TEST_PeakQueuedBytes(), TVideoControl2::PictureQueueBudget());
    EXPECT_GE(video->TEST_PeakQueuedBytes(), picture);
    EXPECT_LE(mostQueued, TVideoControl2::PictureQueueBudget() / picture);
    const long grownMb = (PeakResidentKb() - peakBefore) / 1024;
    // A sanitizer's own holdings are added: ASan keeps freed blocks in its
    // quarantine (256 MiB by default); TSan's shadow memory follows every
    // byte touched, so its resident size says nothing of the program's.
#if !defined(__SANITIZE_THREAD__)
#if defined(__SANITIZE_ADDRESS__)
    const long sanitizerMb = 256;
#else
    const long sanitizerMb = 0;
#endif
    EXPECT_LT(grownMb, static_cast<long>(4 * TVideoControl2::PictureQueueBudget() / (1024 * 1024)) + sanitizerMb);
#endif
    RecordProperty("peak_resident_growth_mb", static_cast<int>(grownMb));
    RecordProperty("longest_pass_ms", static_cast<int>(video->LongestPassNs() / 1'000'000));
    std::printf("8192 x 8192 clip: resident memory grew %ld MiB, longest presentation pass %.1f ms\n", grownMb,
                video->LongestPassNs() / 1e6);
    video->FreeVideo(true);
}

// A clip larger than its element is scaled to the element by its reader:
// the texture is the element's size, and a clip of the largest picture
// starts with passes about as short as a 1920 x 1080 clip's (before, its
// first pass made and filled a texture of 8192 x 8192: over a second).
TEST_F(TVideoControl2Test, ClipLargerThanTheElementStartsWithoutALongPass) {
    std::map<std::string, Uint64> longestNs;
    for (const char* name : {"hd.mp4", "huge.mp4"}) {
        SCOPED_TRACE(name);
        video = std::make_unique<TVideoControl2>(mRenderer, 0, 0, 640, 360, "video");
        ASSERT_EQ(video->LoadVideo(Clip(name), true, 30, false), 0);
        video->Show();
        const auto end = Clock::now() + velk_test::Scaled(std::chrono::seconds(40));
        while (video->PicturesShown() < 5 && Clock::now() < end) {
            WaitFor([this] { return video->TEST_QueuedPictures() > 0; }, velk_test::Scaled(std::chrono::seconds(10)));
            Pass(40);
        }
        EXPECT_EQ(video->PicturesShown(), 5u);
        EXPECT_EQ(video->TEST_TextureSize().x, 640);
        EXPECT_EQ(video->TEST_TextureSize().y, 360);
        EXPECT_LE(video->TEST_PeakQueuedBytes(), 31u * 640 * 360 * 2);
        longestNs[name] = video->LongestPassNs();
        video.reset();
    }
    std::printf("longest presentation pass: 1920 x 1080 clip %.1f ms, 8192 x 8192 clip %.1f ms\n",
                longestNs["hd.mp4"] / 1e6, longestNs["huge.mp4"] / 1e6);
    // A few times, counting a pass as at least 50 ms: one this short can
    // meet a preemption on a busy machine.
    const Uint64 floorNs = std::chrono::nanoseconds(velk_test::Scaled(std::chrono::milliseconds(50))).count();
    EXPECT_LT(longestNs["huge.mp4"], 4 * std::max(longestNs["hd.mp4"], floorNs));
}

// A picture size the file or stream declares is checked before anything is
// sized by it: a tiny clip that declares a huge picture is refused with one
// line naming it, and costs no memory.
TEST_F(TVideoControl2Test, ClipDeclaringAPictureOverTheBudgetIsRefused) {
    struct Case {
        int width, height;
    };
    const MyUtils::TImageLimits limits = MyUtils::ImageLimits();
    const int side = static_cast<int>(std::sqrt(static_cast<double>(limits.MaxPixels)));
    for (const Case c : {Case{16000, 16000}, Case{side + 1, side}, Case{65535, 1025}, Case{1025, 65535},
                         Case{0, 0}, Case{64, 0}, Case{0, 48}}) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE(size);
        const std::string clip = ClipDeclaring(c.width, c.height);
        const long peakBefore = PeakResidentKb();
        const int refusedBefore = log.Count("[AVI] Video refused: ");
        ASSERT_EQ(video->LoadVideo(clip, true, 30, false), 0);
        EXPECT_TRUE(WaitFor([&] { return log.Count("[AVI] Video refused: ") > refusedBefore; }));
        video->Show();
        Pass(40);
        video->FreeVideo(true);  // the reader has ended
        EXPECT_EQ(log.Count("[AVI] Video refused: its picture of " + size + " is empty or over "), 1);
        EXPECT_EQ(log.Count("[AVI] Video refused: "), refusedBefore + 1);
        EXPECT_EQ(log.Count(clip), 2) << "the loading line and the refusal name the file";
        EXPECT_EQ(video->PicturesDecoded(), 0u);
        EXPECT_EQ(video->GetFrameRate(), -1) << "no picture size was taken";
        // A picture of that size would have cost a hundred megabytes or more.
        EXPECT_LT(PeakResidentKb() - peakBefore, 32 * 1024);
    }

    // The same refusal for a stream, once, however often it is opened again.
    video->SetOptions(FastStreamOptions());
    const std::string stream = ClipDeclaring(16000, 16000);
    LoopbackCamera camera({stream}, LoopbackCamera::kLive);
    const int refusedBefore = log.Count("[AVI] Video refused: ");
    EXPECT_EQ(video->LoadVideo(camera.Url(), true, 1, false), 0);
    // Each attempt runs to the stream's deadlines, which grow with the build's slowdown too.
    EXPECT_TRUE(WaitFor([&] { return log.Count("[AVI] Video refused: ") > refusedBefore; },
                        velk_test::Scaled(std::chrono::seconds(5))));
    EXPECT_EQ(log.Count("[AVI] Video refused: its picture of 16000 x 16000 is empty or over " +
                        std::to_string(limits.MaxPixels) + " pixels: " + camera.Url()),
              1);
    EXPECT_EQ(log.Count("[AVI] Video refused: "), refusedBefore + 1);
    const int attempts = video->TEST_OpenAttempts();
    EXPECT_TRUE(WaitFor([&] { return video->TEST_OpenAttempts() >= attempts + 2; },
                        velk_test::Scaled(std::chrono::seconds(10))));
    EXPECT_EQ(log.Count("[AVI] Video refused: "), refusedBefore + 1);
    EXPECT_EQ(video->PicturesDecoded(), 0u);
}

// Each round starts at its first picture, and says so while it shows it,
// whatever that picture's stamp.
TEST_F(TVideoControl2Test, LoopingClipRestartsAtFrameZero) {
    for (const char* clip : {"numbers.mp4", "late80.mkv"}) {
        SCOPED_TRACE(clip);
        LogCapture roundLog;
        video = std::make_unique<TVideoControl2>(mRenderer, 0, 0, 64, 48, "video");
        ASSERT_EQ(video->LoadVideo(Clip(clip), true, 30, false, true), 0);
        video->Show();
        std::vector<int> shown;
        // A pass that finds the queue empty at the end hands over to the reader
        // and shows nothing new, so only changes of the picture are recorded;
        // passes go on while the reader starts the next round.
        const auto end = Clock::now() + velk_test::Scaled(std::chrono::seconds(5));
        for (int pass = 0; Clock::now() < end && shown.size() < 60; ++pass) {
            WaitForReader();
            Pass(40);
            const int frame = ShownFrame();
            if (!shown.empty() && shown.back() == frame) continue;
            shown.push_back(frame);
            EXPECT_EQ(video->HasLoopEnded(), frame == 0) << pass;
        }
        std::vector<int> expected;
        for (int i = 0; i < 60; ++i) expected.push_back(i % 25);
        EXPECT_EQ(shown, expected);
        EXPECT_TRUE(video->isVisible());
        EXPECT_EQ(roundLog.Count(std::string("[AVI] Start playing video ") + clip), 3);
    }
}

// A jackpot clip is rewound for every win, wherever it stood: not yet at its
// first picture, in the middle of a round, or handing over to the next one.
TEST_F(TVideoControl2Test, RewindStartsAtTheFirstPictureWhereverItStood) {
    for (const int passes : {0, 12, 25, 26}) {
        SCOPED_TRACE(passes);
        ASSERT_EQ(video->LoadVideo(Clip("numbers.mp4"), true, 30, false, true), 0);
        video->Show();
        for (int pass = 0; pass < passes; ++pass) {
            WaitForReader();
            Pass(40);
        }
        video->Hide();
        ASSERT_EQ(video->Rewind(), 0);
        EXPECT_FALSE(video->isVisible()) << "a rewind leaves it hidden";
        video->Show();
        WaitForReader();
        Pass(40);
        EXPECT_EQ(video->TEST_ShownPicture(), 0);
        EXPECT_EQ(ShownFrame(), 0);
        WaitForReader();
        Pass(40);
        EXPECT_EQ(ShownFrame(), 1) << "and plays on from there";
        video->FreeVideo(true);
    }
    EXPECT_EQ(video->Rewind(), -1) << "nothing loaded";
}

// A clip says its rate over the whole of it, when it plays below it: at
// its end, and once a minute while it plays. Below it: pictures that take
// longer to decode than to show; a draw thread that passes too seldom (the
// clip's clock moves 100 ms in a pass 200 ms after the previous: half its
// rate), a clip decoded whole ahead too; a clip at its rate for its first
// 2 s and then so slow (two thirds over the whole of it, whatever its first
// seconds were). One that keeps its rate says nothing.
TEST_F(TVideoControl2Test, ClipSaysItsRateOverTheWholeOfIt) {
    const char* const line = "of its rate: its pictures take longer to decode than to show";
    struct Case {
        const char* clip;
        bool slowReader;
        bool ahead;          // decoded whole before it is shown
        bool loop;           // passes until the first line, which a minute of them brings
        Uint64 passMs;       // from slowFromMs of the clip's clock on; 40 before
        int slowFromMs;
        int lines;
        int rate;            // the rate said; -1 when not known in advance
    };
    const Case cases[] = {{"long.mp4", false, false, false, 40, 0, 0, -1},
                          {"numbers.mp4", true, false, false, 40, 0, 1, -1},
                          {"long.mp4", false, false, false, 200, 0, 1, 50},
                          {"long.mp4", false, true, false, 200, 0, 1, 50},
                          {"long.mp4", false, false, false, 200, 2000, 1, 66},
                          {"long.mp4", false, false, true, 200, 0, 1, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passMs);
        SCOPED_TRACE(c.slowReader);
        SCOPED_TRACE(c.ahead);
        SCOPED_TRACE(c.slowFromMs);
        SCOPED_TRACE(c.loop);
        video = std::make_unique<TVideoControl2>(mRenderer, 0, 0, 64, 48, "video");
        const int before = log.Count(line);
        if (c.slowReader) video->TEST_SetDecodeHook(SlowFileDecode);
        ASSERT_EQ(video->LoadVideo(Clip(c.clip), !c.ahead, 30, false, c.loop), 0);
        if (c.ahead) {
            ASSERT_TRUE(WaitFor([this] { return video->TEST_LoadFinished(); }));
        }
        video->Show();
        WaitForReader();
        // The passes follow the real clock, so a reader slower than the
        // clip's rate leaves passes without a picture; slow passes wait
        // for the reader, so only the passes are slow. Until the clip ends
        // (it hides), or a looping one says its first line.
        const auto end = Clock::now() + velk_test::Scaled(std::chrono::seconds(30));
        Uint64 passed = 0, saidAt = 0;
        while (Clock::now() < end && (c.loop ? log.Count(line) == before : video->isVisible())) {
            const Uint64 passMs = video->TEST_ElapsedMs() >= c.slowFromMs ? c.passMs : 40;
            if (passMs > 40) WaitForReader();
            else std::this_thread::sleep_for(std::chrono::milliseconds(40));
            Pass(passMs);
            passed += passMs;
            if (log.Count(line) > before && saidAt == 0) saidAt = passed;
        }
        EXPECT_EQ(log.Count(line) - before, c.lines);
        if (c.loop) {
            EXPECT_GE(saidAt, 60'000u) << "said once a minute of passes was over";
        }
        if (c.rate >= 0 && c.lines > 0) {
            std::string said;
            for (const auto& logged : log.Lines())
                if (logged.Text.find(line) != std::string::npos) said = logged.Text;
            const size_t at = said.find("plays at ");
            ASSERT_NE(at, std::string::npos) << said;
            EXPECT_NEAR(std::atoi(said.c_str() + at + 9), c.rate, 1) << said;
        }
        video.reset();
    }
}

// A container without a frame count (Matroska) gives its duration instead:
// such a clip counts as playing until near its end, as one with a count does.
TEST_F(TVideoControl2Test, ClipWithoutAFrameCountPlaysUntilNearItsEnd) {
    for (const char* clip : {"numbers.mp4", "numbers.mkv"}) {
        SCOPED_TRACE(clip);
        ASSERT_EQ(video->LoadVideo(Clip(clip), true, 30, false), 0);
        ASSERT_TRUE(WaitFor([this] { return video->TEST_LoadFinished(); }));
        EXPECT_NEAR(video->TEST_DurationMs(), 1000, 40);
        video->Show();
        for (int frame = 0; frame < 25; ++frame) {
            WaitForReader();
            Pass(40);
            if (frame < 20) {
                EXPECT_TRUE(video->IsPlaying()) << frame;
            }
        }
        EXPECT_FALSE(video->IsPlaying());
        video->FreeVideo(true);
    }
}

// A picture pause holds the picture of that number, however long the file
// holds an earlier one: picture 99 of this clip stands 3 s, so the picture
// at 4.4 s is 99, not 110.
TEST_F(TVideoControl2Test, PicturePauseHoldsItsPictureThroughAHold) {
    ASSERT_EQ(video->LoadVideo(Clip("hold.mp4"), false, 0, false), 0);
    ASSERT_TRUE(WaitFor([this] { return video->TEST_LoadFinished(); }));
    video->PauseOnPicture(110, 5000);
    video->Show();
    for (int pass = 0; pass < 400 && !video->IsPaused(); ++pass) Pass(40);
    ASSERT_TRUE(video->IsPaused());
    EXPECT_EQ(video->TEST_ShownPicture(), 110);
    EXPECT_EQ(ShownFrame(), 110 % 25);
    Pass(40);
    EXPECT_EQ(video->TEST_ShownPicture(), 110) << "held";
}

TEST_F(TVideoControl2Test, PausePointHoldsOnceUntilPauseOff) {
    ASSERT_EQ(video->LoadVideo(Clip("numbers.mp4"), true, 30, false), 0);
    // The whole clip fits the queue: every pass below has its picture.
    ASSERT_TRUE(WaitFor([this] { return video->TEST_LoadFinished(); }));
    video->PauseOn(400, 5000);
    video->Show();
    for (int frame = 0; frame <= 10; ++frame) {
        WaitForReader();
        Pass(40);
    }
    ASSERT_EQ(ShownFrame(), 10);
    for (int pass = 0; pass < 5; ++pass) {
        Pass(40);
        EXPECT_TRUE(video->IsPaused());
        EXPECT_EQ(ShownFrame(), 10) << "held picture stays";
    }
    clock.Advance(5001);
    Pass(40);
    EXPECT_FALSE(video->IsPaused());
    EXPECT_EQ(ShownFrame(), 11);
    // Moving on past the same point does not hold again.
    video->PauseOn(480, 5000);
    for (int frame = 12; frame <= 14; ++frame) {
        WaitForReader();
        Pass(40);
        EXPECT_FALSE(video->IsPaused());
        EXPECT_EQ(ShownFrame(), frame);
    }
    video->PauseOff();
    video->PauseOn(600, 5000);
    for (int frame = 15; frame <= 16; ++frame) {
        WaitForReader();
        Pass(40);
    }
    EXPECT_TRUE(video->IsPaused());
    EXPECT_EQ(ShownFrame(), 15);
}

TEST_F(TVideoControl2Test, ForcedFrameRatePlaysAtFiftyAndScalesThePausePoint) {
    ASSERT_EQ(video->LoadVideo(Clip("numbers.mp4"), true, 30, true), 0);
    WaitForReader();
    video->PauseOn(400, 5000);  // the picture at 400 ms of the file, at 200 ms of the faster clock
    video->Show();
    for (int frame = 0; frame <= 10; ++frame) {
        WaitForReader();
        Pass(20);
        ASSERT_EQ(ShownFrame(), frame);
        EXPECT_EQ(video->TEST_ElapsedMs(), frame * 20);
    }
    Pass(20);
    EXPECT_TRUE(video->IsPaused());
    EXPECT_EQ(ShownFrame(), 10);
}

TEST_F(TVideoControl2Test, SlowDownActionQueuesTheNextPictureTwice) {
    ASSERT_EQ(video->LoadVideo(Clip("long.mp4"), true, 30, false), 0);
    ASSERT_TRUE(WaitFor([this] { return video->TEST_QueuedPictures() == 31; }));
    app.GenerateAction_immediate("SlowDownVideo", nullptr, velk_sdl2::ACTION_NORMAL);  // 25 fps: one extra
    video->Show();
    Pass(40);  // takes one picture, so the reader decodes one more
    ASSERT_TRUE(WaitFor([this] { return video->TEST_QueuedPictures() == 32; }));
    // Nothing to wait for: a quiet window in which no further picture may come.
    SDL_Delay(50);
    EXPECT_EQ(video->TEST_QueuedPictures(), 32u);
    EXPECT_EQ(video->TEST_FramesLoaded(), 32);
}

TEST_F(TVideoControl2Test, QueueBoundAndWholeFileDecoding) {
    struct Case {
        bool freeVideo;
        int bufferSize;
        size_t settled;  // pictures queued once the reader rests
    };
    for (const Case c : {Case{true, 30, 31}, Case{false, 30, 100}, Case{true, 0, 0}}) {
        ASSERT_EQ(video->LoadVideo(Clip("long.mp4"), c.freeVideo, c.bufferSize, false), 0);
        size_t most = 0;
        const bool rested = WaitFor([&] {
            most = std::max(most, video->TEST_QueuedPictures());
            return most >= c.settled && (c.settled == 31 || video->TEST_LoadFinished());
        });
        EXPECT_TRUE(rested) << c.bufferSize;
        SDL_Delay(100);  // a quiet window: the rested reader must queue no more
        most = std::max(most, video->TEST_QueuedPictures());
        EXPECT_EQ(most, c.settled) << c.freeVideo << " " << c.bufferSize;
        video->FreeVideo(true);
    }
}

TEST_F(TVideoControl2Test, CropMarginsCutTheSource) {
    ASSERT_EQ(video->LoadVideo(Clip("bands.mp4"), true, 30, false), 0);
    WaitForReader();
    video->Show();
    Pass(40);
    EXPECT_LT(Red(32, 4), 80);
    EXPECT_GT(Red(32, 44), 180);
    // Pictures queued before the margins changed show their part too.
    video->CropVideo(24, 0, 0, 0);  // only the bright lower band stretched over everything
    WaitForReader();
    Pass(40);
    EXPECT_GT(Red(32, 4), 180);
    EXPECT_GT(Red(32, 44), 180);
}

// The reader hands over the part within the margins at the element's size:
// scaled down when larger, up while that at most doubles its pixels; a far
// smaller picture keeps its size and the pass stretches it. The texture
// holds only what is shown.
TEST_F(TVideoControl2Test, ReaderCutsAndScalesPicturesToTheElement) {
    struct Case {
        int width, height, cropTop;  // the element, the margin on the 64 x 48 clip
        SDL_Point texture;
    };
    const Case cases[] = {
        {32, 24, 24, {32, 24}},   // the bright lower band, scaled down to the element
        {70, 48, 0, {70, 48}},    // scaled up a little
        {40, 100, 0, {40, 48}},   // down in width; up in height would more than double it
        {200, 150, 0, {64, 48}},  // far smaller than the element
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        video = std::make_unique<TVideoControl2>(mRenderer, 0, 0, c.width, c.height, "video");
        video->CropVideo(c.cropTop, 0, 0, 0);
        ASSERT_EQ(video->LoadVideo(Clip("bands.mp4"), true, 30, false), 0);
        WaitForReader();
        video->Show();
        Pass(40);
        EXPECT_EQ(video->TEST_TextureSize().x, c.texture.x);
        EXPECT_EQ(video->TEST_TextureSize().y, c.texture.y);
        // What the 64 x 48 screen shows of the element: the top band dark
        // unless cut off, the bottom one bright.
        if (c.height > 48) continue;
        if (c.cropTop > 0) {
            EXPECT_GT(Red(c.width / 2, 1), 180);
        } else {
            EXPECT_LT(Red(c.width / 2, 1), 80);
        }
        EXPECT_GT(Red(c.width / 2, c.height - 2), 180);
        if (c.width < 64) {
            EXPECT_LT(Red(c.width + 8, c.height + 8), 20) << "nothing drawn outside the element";
        }
    }
}

// A file without a picture stream is refused by its reader with a line that
// says so, whether its header names its streams or its format finds them only
// as it reads; the element then no longer counts as loaded. A cover picture
// beside the sound is no picture stream.
TEST_F(TVideoControl2Test, ClipWithoutPicturesIsRefusedWithItsLine) {
    for (const char* clip : {"sine.m4a", "sine.ts", "cover.mp3", "sine.flv"}) {
        SCOPED_TRACE(clip);
        const std::string line = "[AVI] " + Clip(clip) + ": no picture stream";
        EXPECT_EQ(video->LoadVideo(Clip(clip), true, 30, false), 0);
        EXPECT_TRUE(WaitFor([&] { return log.Count(line) == 1 && video->TEST_ReaderEnded(); }));
        EXPECT_FALSE(video->IsLoaded());
        video->Show();
        Pass(40);
        EXPECT_EQ(video->PicturesDecoded(), 0u);
        EXPECT_EQ(video->TEST_TextureSize().x, 0);
        video->FreeVideo(true);
        EXPECT_EQ(log.Count(line), 1);
    }
    EXPECT_EQ(log.Count("[AVI] LoadVideo ERROR: "), 0);
}

TEST_F(TVideoControl2Test, BadAndOddFilesAreHandled) {
    struct Case {
        std::string clip;
        bool picturesExpected;
        bool audioExpected;
    };
    for (const Case& c : {Case{"notvideo.mp4", false, false}, Case{"mono.avi", true, true},
                          Case{"audiofirst.avi", true, false}}) {
        const int errorsBefore = log.Count("[AVI] LoadVideo ERROR: ");
        ASSERT_EQ(video->LoadVideo(Clip(c.clip), false, 0, false), 0) << c.clip;
        ASSERT_TRUE(WaitFor([&] {
            return video->TEST_LoadFinished() || log.Count("[AVI] LoadVideo ERROR: ") > errorsBefore;
        })) << c.clip;
        SDL_Delay(20);  // a quiet window: no picture or sound block may follow the end
        EXPECT_EQ(video->TEST_QueuedPictures() > 0, c.picturesExpected) << c.clip;
        EXPECT_EQ(video->TEST_QueuedAudioBlocks() > 0, c.audioExpected) << c.clip;
        video->Show();
        Pass(40);
        video->FreeVideo(true);
    }
    EXPECT_EQ(log.Count("[AVI] LoadVideo ERROR: "), 1);
}

TEST_F(TVideoControl2Test, LoopbackStreamPlaysAndStallNeverBlocks) {
    for (const bool destroy : {false, true}) {
        LoopbackCamera camera({Clip("cam.ts")}, LoopbackCamera::kServeThenStall);
        if (!video) video = std::make_unique<TVideoControl2>(mRenderer, 0, 0, 64, 48, "video");
        ASSERT_EQ(video->LoadVideo(camera.Url(), true, 30, false), 0);
        EXPECT_TRUE(WaitFor([&] { return log.Count("Stream video load ok -> creating thread.") == (destroy ? 2 : 1); }));
        EXPECT_FALSE(video->IsPlaying());
        video->Show();
        EXPECT_TRUE(WaitFor([this] {
            Pass(20);
            return Red() > 200;
        })) << "a white picture arrives";
        // The camera now sends nothing: passes never wait for it...
        for (int pass = 0; pass < 20; ++pass) {
            const auto start = Clock::now();
            Pass(20);
            EXPECT_LT(SecondsSince(start), velk_test::ScaledSeconds(0.1));
            SDL_Delay(10);  // not a wait: spreads the passes over the stall's real time
        }
        // ...and neither does freeing nor destroying the component.
        const auto start = Clock::now();
        if (destroy) video.reset();
        else video->FreeVideo(true);
        EXPECT_LT(SecondsSince(start), velk_test::ScaledSeconds(2.0)) << (destroy ? "destroy" : "free");
    }
}

TEST_F(TVideoControl2Test, StreamPictureOfAnotherSizeIsConvertedBeforeUpload) {
    LoopbackCamera camera({Clip("cam.ts"), Clip("small.ts")}, LoopbackCamera::kServeThenStall);
    ASSERT_EQ(video->LoadVideo(camera.Url(), true, 30, false), 0);
    video->Show();
    // Only the latest picture counts, so the white ones may never be seen;
    // the grey 32x24 pictures that follow arrive stretched to the texture's 64x48.
    EXPECT_TRUE(WaitFor([this] {
        Pass(20);
        return Red() > 90 && Red() < 160;
    }));
    EXPECT_TRUE(Red(1, 1) > 90 && Red(62, 46) < 160);
}

using State = TVideoControl2::StreamState;
const char* const kLostLine = "[AVI] Error read/decoding stream frame! Lost (";
const char* const kBackLine = "[AVI] Stream video back: ";

TEST_F(TVideoControl2Test, LiveStreamLostAndBackWhenTheCameraRestarts) {
    video->SetOptions(FastStreamOptions());
    auto camera = std::make_unique<LoopbackCamera>(std::vector<std::string>{Clip("cam.ts")}, LoopbackCamera::kLive);
    const int port = camera->Port();
    ASSERT_EQ(video->LoadVideo(camera->Url(), true, 1, false), 0);
    video->Show();
    const auto live = [this] {
        Pass(20);
        return video->GetStreamState() == State::Playing && Red() > 200;
    };
    const auto down = [this] {
        Pass(20);
        return video->GetStreamState() == State::Reconnecting && Red() < 50;
    };
    ASSERT_TRUE(WaitFor(live)) << "the white camera picture";
    EXPECT_TRUE(video->IsLoaded());

    for (int round = 1; round <= 2; ++round) {
        camera.reset();
        EXPECT_TRUE(WaitFor(down)) << "no frozen picture once the camera is gone, round " << round;
        EXPECT_FALSE(video->IsLoaded());
        // Down for a while: many attempts to open it, their cause said once.
        const int attempts = video->TEST_OpenAttempts();
        EXPECT_TRUE(WaitFor([&] { return video->TEST_OpenAttempts() >= attempts + 5; }));
        EXPECT_TRUE(down());
        camera = std::make_unique<LoopbackCamera>(std::vector<std::string>{Clip("cam.ts")}, LoopbackCamera::kLive, port);
        const auto back = Clock::now();
        EXPECT_TRUE(WaitFor(live)) << "live again, round " << round;
        EXPECT_LT(SecondsSince(back), velk_test::ScaledSeconds(1.0));
        EXPECT_TRUE(video->IsLoaded());
        EXPECT_EQ(log.Count(kLostLine), round);
        // The stream thread writes its line just after it shows the picture.
        EXPECT_TRUE(WaitFor([&] { return log.Count(kBackLine) >= round; }));
        EXPECT_EQ(log.Count(kBackLine), round);
        EXPECT_EQ(log.Count("[AVI] LoadVideo ERROR: Connection refused: "), round);
        // ...and counted once it plays again.
        EXPECT_EQ(log.Count("attempts to open it failed so (Connection refused)"), round);
    }
    EXPECT_EQ(log.Count("Stream video load ok -> creating thread."), 1);
    // Besides the refusals, a camera on its way back may meet one other
    // cause (a connection taken before it streams, on a busy machine): said
    // once at most per return, never a line per attempt.
    int others = 0;
    std::string said;
    for (const auto& line : log.Lines()) {
        if (line.Text.find("[AVI] LoadVideo ERROR: ") == std::string::npos) continue;
        said += line.Text + "\n";
        others += line.Text.find("Connection refused") == std::string::npos;
    }
    EXPECT_LE(others, 2) << said;
}

TEST_F(TVideoControl2Test, SilentCameraCountsAsLostAfterTheAnswerDeadline) {
    const TVideoControl2::Options options = FastStreamOptions();
    video->SetOptions(options);
    // Each connection gets the clip once, then silence: every run ends in a stall.
    LoopbackCamera camera({Clip("cam.ts")}, LoopbackCamera::kServeThenStall);
    ASSERT_EQ(video->LoadVideo(camera.Url(), true, 1, false), 0);
    video->Show();
    ASSERT_TRUE(WaitFor([this] {
        Pass(20);
        return video->GetStreamState() == State::Playing && Red() > 200;
    }));
    // The last picture of the burst stays live for at most the answer
    // deadline: the camera sends nothing more.
    ASSERT_TRUE(WaitFor([this] { return log.Count(kLostLine) == 1; }));
    const std::string silence = "(nothing received for " + std::to_string(options.silenceTimeoutMs) + " ms)";
    EXPECT_EQ(log.Count(silence), 1);
    // The next connection may already be back (it is tried again after
    // 20 ms) and rightly show its own picture; while it is not, the stalled
    // picture must be gone.
    Pass(20);
    if (video->GetStreamState() != State::Playing) {
        EXPECT_LT(Red(), 50) << "the stalled picture is not shown as live";
    }
    // The next connection plays again, and its stall is the next loss.
    EXPECT_TRUE(WaitFor([this] { return log.Count(kBackLine) == 1; }));
    EXPECT_TRUE(WaitFor([this] { return log.Count(kLostLine) == 2; }));
    EXPECT_EQ(log.Count(silence), 2);
    const auto start = Clock::now();
    video->FreeVideo(true);
    EXPECT_LT(SecondsSince(start), velk_test::ScaledSeconds(0.5));
    EXPECT_EQ(video->GetStreamState(), State::None);
}

TEST_F(TVideoControl2Test, StreamThatFailsAtLoadIsTriedAgainUntilItPlays) {
    video->SetOptions(FastStreamOptions());
    int port = 0;
    {
        // A port with nothing listening on it.
        LoopbackCamera reserved({Clip("cam.ts")}, LoopbackCamera::kStallAtOnce);
        port = reserved.Port();
    }
    EXPECT_EQ(video->LoadVideo(LoopbackCamera::UrlOf(port), true, 1, false), 0);
    EXPECT_TRUE(WaitFor([this] { return video->GetStreamState() == State::Failed; }));
    EXPECT_FALSE(video->IsLoaded());
    EXPECT_EQ(log.Count("[AVI] LoadVideo ERROR: Connection refused: "), 1);
    video->Show();
    EXPECT_TRUE(WaitFor([this] { return video->TEST_OpenAttempts() >= 5; })) << "refused attempts, silently";
    Pass(20);
    EXPECT_LT(Red(), 50);
    LoopbackCamera camera({Clip("cam.ts")}, LoopbackCamera::kLive, port);
    EXPECT_TRUE(WaitFor([this] {
        Pass(20);
        return video->GetStreamState() == State::Playing && Red() > 200;
    }));
    EXPECT_TRUE(video->IsLoaded());
    EXPECT_EQ(log.Count("[AVI] LoadVideo ERROR: "), 1);
    // The stream thread writes its line just after it shows the picture.
    EXPECT_TRUE(WaitFor([this] { return log.Count(kBackLine) == 1; }));
    EXPECT_EQ(log.Count(kLostLine), 0);
}

// A camera that fails to open again and again says why once, and again only
// when the cause changes, after the count of the attempts that failed for the
// previous cause; and the count again when it plays.
TEST_F(TVideoControl2Test, FailingOpeningsSayTheirCauseOncePerChange) {
    TVideoControl2::Options options = FastStreamOptions();
    options.reconnectFirstMs = 10;
    video->SetOptions(options);
    int port = 0;
    {
        LoopbackCamera reserved({Clip("cam.ts")}, LoopbackCamera::kStallAtOnce);
        port = reserved.Port();
    }
    const std::string refused = "[AVI] LoadVideo ERROR: Connection refused: ";
    const std::string unanswered = "[AVI] LoadVideo ERROR: nothing received for " +
                                   std::to_string(options.answerTimeoutMs) + " ms before the reply's head: ";
    ASSERT_EQ(video->LoadVideo(LoopbackCamera::UrlOf(port), true, 1, false), 0);
    ASSERT_TRUE(WaitFor([this] { return video->TEST_OpenAttempts() >= 5; }));
    {
        // Accepted, never answered: a new cause.
        LoopbackCamera silent({Clip("cam.ts")}, LoopbackCamera::kStallAtOnce, port);
        const int attempts = video->TEST_OpenAttempts();
        ASSERT_TRUE(WaitFor([&] { return video->TEST_OpenAttempts() >= attempts + 3; }));
        EXPECT_EQ(log.Count(refused), 1);
        EXPECT_EQ(log.Count("attempts to open it failed so (Connection refused)"), 1);
        EXPECT_EQ(log.Count(unanswered), 1);
    }
    LoopbackCamera camera({Clip("cam.ts")}, LoopbackCamera::kLive, port);
    video->Show();
    EXPECT_TRUE(WaitFor([this] { return log.Count(kBackLine) == 1; }));
    // The unanswered attempts counted; refused ones (the port between the
    // two cameras) may come between and are counted the same way.
    EXPECT_GE(log.Count("attempts to open it failed so ("), 2);
    EXPECT_EQ(log.Count(unanswered), 1);
    EXPECT_EQ(log.Count(kLostLine), 0);
}

TEST_F(TVideoControl2Test, CameraThatNeverAnswersTimesOutAndNeverHoldsShutdown) {
    TVideoControl2::Options options = FastStreamOptions();
    options.reconnectFirstMs = 10;
    video->SetOptions(options);
    LoopbackCamera camera({Clip("cam.ts")}, LoopbackCamera::kStallAtOnce);
    // LoadVideo returns at once; the reader's opening fails at its answer deadline.
    const auto start = Clock::now();
    EXPECT_EQ(video->LoadVideo(camera.Url(), true, 30, false), 0);
    EXPECT_LT(SecondsSince(start), velk_test::ScaledSeconds(0.3));
    EXPECT_EQ(video->GetStreamState(), State::Connecting);
    EXPECT_TRUE(video->IsLoaded());
    ASSERT_TRUE(WaitFor([this] { return video->GetStreamState() == State::Failed; },
                        velk_test::Scaled(std::chrono::seconds(5))));
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, options.answerTimeoutMs / 1000.0 - 0.1);
    EXPECT_LT(seconds, options.answerTimeoutMs / 1000.0 + velk_test::ScaledSeconds(1.0));
    EXPECT_FALSE(video->IsLoaded());
    const std::string unanswered = "[AVI] LoadVideo ERROR: nothing received for " +
                                   std::to_string(options.answerTimeoutMs) + " ms before the reply's head: ";
    EXPECT_EQ(log.Count(unanswered), 1);
    EXPECT_EQ(log.Count("Immediate exit requested"), 0);
    // The reader's next attempt would wait for the whole open deadline:
    // destroying the component ends it at once.
    ASSERT_TRUE(WaitFor([this] { return video->TEST_OpenAttempts() >= 2; }));
    const auto freeing = Clock::now();
    video.reset();
    EXPECT_LT(SecondsSince(freeing), velk_test::ScaledSeconds(0.3));
    EXPECT_EQ(log.Count("[AVI] LoadVideo ERROR: "), 1);
}

// Every spelling of a proxy variable names a listener of the test's own: a
// camera is still reached directly, and nothing ever comes to the listener.
TEST_F(TVideoControl2Test, CameraIsReachedDirectlyWhateverTheProxyVariables) {
    const int trap = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(trap, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(trap, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(trap, 16), 0);
    getsockname(trap, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    const char* const names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy",  "ALL_PROXY",  "no_proxy"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        if (std::string(name) == "no_proxy") unsetenv(name);
        else setenv(name, proxy.c_str(), 1);
    }

    video->SetOptions(FastStreamOptions());
    LoopbackCamera camera({Clip("cam.ts")}, LoopbackCamera::kLive);
    EXPECT_EQ(video->LoadVideo(camera.Url(), true, 1, false), 0);
    video->Show();
    EXPECT_TRUE(WaitFor([this] {
        Pass(20);
        return video->GetStreamState() == State::Playing && Red() > 200;
    })) << "the white camera picture";
    const Uint64 decoded = video->PicturesDecoded();
    EXPECT_TRUE(WaitFor([&] { return video->PicturesDecoded() > decoded + 5; })) << "pictures keep arriving";
    // The reader no longer reads the environment once the component is gone.
    video.reset();

    int connections = 0;
    while (true) {
        const int client = accept(trap, nullptr, nullptr);
        if (client < 0) break;
        ++connections;
        close(client);
    }
    close(trap);
    EXPECT_EQ(connections, 0);
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
        else unsetenv(names[i]);
    }
}
