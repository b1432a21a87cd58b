// A camera through every outage a venue meets, over HTTP and RTSP, with the
// shipped stream timings: its loss shows the fallback within 5 s of the
// camera falling silent, and its picture is back within 5 s of its return,
// each with one line. And a reader slower than its camera stays within about
// a second of the camera's own clock. Each case runs in a process of its own
// (a row takes some seconds of real outage).

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/TVideoControl2.h"
#include "tests/components/FfmpegTool.h"
#include "tests/components/OutageCamera.h"
#include "tests/components/VideoScreen.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Outage = OutageCamera::Outage;
using Protocol = OutageCamera::Protocol;
using State = TVideoControl2::StreamState;

namespace {

const char* const kLostLine = "[AVI] Error read/decoding stream frame! Lost (";
const char* const kBackLine = "[AVI] Stream video back: ";

// A camera's clip, H.264 at 25 a second in MPEG-TS at a constant mux rate
// (bytes follow time, so the camera paces it by bytes): the source and
// encoder arguments, its length. Made once per process in a folder of its own.
struct CameraClip {
    double seconds;
    int pictures;
    std::string path;
    CameraClip(double seconds_, const std::vector<std::string>& source) : seconds(seconds_), pictures(static_cast<int>(seconds_ * 25)) {
        char pattern[] = "/tmp/camera-outage-XXXXXX";
        if (!mkdtemp(pattern)) return;
        path = std::string(pattern) + "/camera.ts";
        std::vector<std::string> args = source;
        args.insert(args.end(), {"-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p", "-muxrate", "2000k", "-muxdelay",
                                 "0.04", "-muxpreload", "0", "-f", "mpegts", path});
        EXPECT_EQ(RunFfmpegTool(args), 0);
    }
    ~CameraClip() {
        std::error_code ignored;
        fs::remove_all(fs::path(path).parent_path(), ignored);
    }
};

// Pictures whose left half says the picture's number within its second and
// whose right half says the second (luma 16 + 8 n each), 10 s with a key
// picture every second.
const CameraClip& Clip() {
    static const CameraClip clip(
        10.0, {"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=10", "-vf",
               "geq=lum='if(lt(X,W/2),16+8*mod(N,25),16+8*mod(floor(N/25),25))':cb=128:cr=128", "-g", "25", "-qp",
               "0"});
    return clip;
}

// A venue camera's long key interval: 1080p (its decoder is set up again
// with threads after its first picture), a key picture every 10 s, 20 s.
const CameraClip& LongKeyClip() {
    static const CameraClip clip(20.0, {"-f", "lavfi", "-i", "color=c=gray:s=1920x1080:r=25:d=20", "-preset",
                                        "ultrafast", "-g", "250", "-sc_threshold", "0"});
    return clip;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class CameraFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(mRenderer, nullptr);
        ASSERT_FALSE(Clip().path.empty());
        video = std::make_unique<TVideoControl2>(mRenderer, 0, 0, 64, 48, "video");
    }
    void TearDown() override { video.reset(); }
    // One draw pass on a cleared back buffer.
    void Pass() {
        SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
        SDL_RenderClear(mRenderer);
        video->draw();
    }
    // The luma the clip wrote where the pixel at (x, y) is, back from RGB (-1: black, nothing drawn).
    int Luma(int x, int y) {
        Uint32 pixel = 0;
        SDL_Rect rect{x, y, 1, 1};
        SDL_RenderReadPixels(mRenderer, &rect, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
        const int red = (pixel >> 16) & 0xFF;
        return red == 0 ? -1 : static_cast<int>(std::lround(red * 219.0 / 255.0 + 16));
    }
    // The clip's picture number on screen; -1 when nothing is drawn.
    int ShownPicture() {
        const int picture = Luma(8, 24), second = Luma(56, 24);
        if (picture < 0 || second < 0) return -1;
        return static_cast<int>(std::lround((second - 16) / 8.0)) * 25 + static_cast<int>(std::lround((picture - 16) / 8.0));
    }
    bool Live() {
        Pass();
        return video->GetStreamState() == State::Playing && ShownPicture() >= 0;
    }
    bool Down() {
        Pass();
        return video->GetStreamState() != State::Playing && ShownPicture() < 0;
    }

    LogCapture log;
    VideoScreen mScreen;
    SDL_Renderer* const mRenderer = mScreen.Renderer();
    std::unique_ptr<TVideoControl2> video;
};

struct OutageRow {
    Protocol protocol;
    Outage outage;
    const char* name;
};

class CameraOutage : public CameraFixture, public ::testing::WithParamInterface<OutageRow> {};

// The promise a venue watches: 5 s each way, whatever the outage looked like.
constexpr std::chrono::milliseconds kPromise(5000);

TEST_P(CameraOutage, FallbackAndReturnWithinFiveSeconds) {
    const OutageRow& row = GetParam();
    OutageCamera camera(Clip().path, row.protocol, Clip().seconds, Clip().pictures);
    // The shipped timings: the table holds what is promised.
    video->SetOptions(TVideoControl2::Options{});
    ASSERT_EQ(video->LoadVideo(camera.Url(), true, 1, false), 0);
    video->Show();
    ASSERT_TRUE(velk_test::WaitFor([this] { return Live(); }, velk_test::Scaled(std::chrono::seconds(10))))
        << "the camera's first picture";

    camera.SetOutage(row.outage);
    const auto lost = Clock::now();
    EXPECT_TRUE(velk_test::WaitFor([this] { return Down(); }, velk_test::Scaled(kPromise))) << "the fallback";
    const double fallback = SecondsSince(lost);
    EXPECT_TRUE(velk_test::WaitFor([this] { return log.Count(kLostLine) == 1; }, velk_test::Scaled(kPromise)));

    // Out for a few attempts, then back right after one began: the reader
    // may have to give that one up first.
    const int attempts = video->TEST_OpenAttempts();
    ASSERT_TRUE(velk_test::WaitFor([&] { return video->TEST_OpenAttempts() >= attempts + 3; },
                                   velk_test::Scaled(std::chrono::seconds(20))));
    const int began = video->TEST_OpenAttempts();
    ASSERT_TRUE(velk_test::WaitFor([&] { return video->TEST_OpenAttempts() > began; },
                                   velk_test::Scaled(std::chrono::seconds(10))));
    EXPECT_TRUE(Down()) << "no picture while the camera is out";
    camera.SetOutage(Outage::None);
    const auto returned = Clock::now();
    EXPECT_TRUE(velk_test::WaitFor([this] { return Live(); }, velk_test::Scaled(kPromise))) << "the picture back";
    const double back = SecondsSince(returned);
    EXPECT_TRUE(velk_test::WaitFor([this] { return log.Count(kBackLine) == 1; }, velk_test::Scaled(kPromise)));
    EXPECT_EQ(log.Count(kLostLine), 1);
    EXPECT_EQ(log.Count(kBackLine), 1);
    std::string reason;
    for (const LogCapture::Line& line : log.Lines())
        if (line.Text.find(kLostLine) != std::string::npos) reason = line.Text.substr(line.Text.find('('));
    std::printf("outage %-5s %-12s fallback %.2f s, back %.2f s, %s\n", row.protocol == Protocol::Http ? "HTTP" : "RTSP",
                row.name, fallback, back, reason.substr(0, reason.find(')') + 1).c_str());
}

std::string RowName(const ::testing::TestParamInfo<OutageRow>& info) {
    return std::string(info.param.protocol == Protocol::Http ? "Http" : "Rtsp") + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CameraOutage,
    ::testing::Values(OutageRow{Protocol::Http, Outage::ClosedPort, "ClosedPort"},
                      OutageRow{Protocol::Http, Outage::Reset, "Reset"},
                      OutageRow{Protocol::Http, Outage::Status503, "Status503"},
                      OutageRow{Protocol::Http, Outage::Status404, "Status404"},
                      OutageRow{Protocol::Http, Outage::Unanswered, "Unanswered"},
                      OutageRow{Protocol::Http, Outage::Silent, "Silent"},
                      OutageRow{Protocol::Rtsp, Outage::ClosedPort, "ClosedPort"},
                      OutageRow{Protocol::Rtsp, Outage::Reset, "Reset"},
                      OutageRow{Protocol::Rtsp, Outage::Status503, "Status503"},
                      OutageRow{Protocol::Rtsp, Outage::Status404, "Status404"},
                      OutageRow{Protocol::Rtsp, Outage::Unanswered, "Unanswered"},
                      OutageRow{Protocol::Rtsp, Outage::Silent, "Silent"}),
    RowName);

// A wait's bound as WaitFor takes it: WaitFor adds the machine's slowdown,
// this the build's, so the bound is scaled once by both.
std::chrono::milliseconds Bound(std::chrono::milliseconds bound) {
    return bound * velk_test::kBuildSlowdown;
}

// A camera or path slower than a quick one, as venues have them: its
// answers late, its stream late, its key pictures far apart. With the
// shipped timings each is shown within the opening's bound at its first
// attempt, without a line against it, and goes out and comes back with one
// line each way.
struct SlowRow {
    Protocol protocol;
    OutageCamera::Pace pace;
    bool longKeys;  // the 1080p camera with a key picture every 10 s
    const char* name;
};

class SlowCamera : public CameraFixture, public ::testing::WithParamInterface<SlowRow> {};

TEST_P(SlowCamera, ShownWithinTheOpeningsBoundWithOneLineEachWay) {
    const SlowRow& row = GetParam();
    const CameraClip& clip = row.longKeys ? LongKeyClip() : Clip();
    ASSERT_FALSE(clip.path.empty());
    OutageCamera camera(clip.path, row.protocol, clip.seconds, clip.pictures, row.pace);
    const TVideoControl2::Options options;
    video->SetOptions(options);
    // Joined between key pictures, as IP cameras serve their clients: 2 s
    // into a key interval of 10 s.
    if (row.longKeys) {
        ASSERT_TRUE(velk_test::WaitFor([&] { return camera.CameraPicture() >= 50; }, Bound(std::chrono::seconds(5))));
    }
    const std::chrono::milliseconds bound(row.longKeys ? options.keyPictureTimeoutMs : options.openTimeoutMs);
    const auto start = Clock::now();
    ASSERT_EQ(video->LoadVideo(camera.Url(), true, 1, false), 0);
    video->Show();
    ASSERT_TRUE(velk_test::WaitFor([this] { return Live(); }, Bound(bound))) << "shown within the opening's bound";
    const double shown = SecondsSince(start);
    EXPECT_EQ(video->TEST_OpenAttempts(), 1);
    // Its decoder, set up again with its threads after the first picture,
    // goes on from it: two seconds of pictures in no more than three, not a
    // wait for the next key picture.
    const Uint64 decoded = video->PicturesDecoded();
    EXPECT_TRUE(velk_test::WaitFor([&] { return video->PicturesDecoded() >= decoded + 50; },
                                   Bound(std::chrono::seconds(3))));
    EXPECT_TRUE(Live());
    if (row.longKeys) {
        EXPECT_GT(video->DecoderThreads(), 1) << "the decoder was set up again with threads";
    }
    EXPECT_EQ(log.Count("Video refused"), 0);
    EXPECT_EQ(log.Count(kLostLine), 0);
    EXPECT_EQ(log.Count("[AVI] LoadVideo ERROR: "), 0);

    // Out (the port closed) and back: one line each way, the attempts
    // between said once.
    camera.SetOutage(Outage::ClosedPort);
    EXPECT_TRUE(velk_test::WaitFor([this] { return Down(); }, Bound(kPromise))) << "the fallback";
    const int attempts = video->TEST_OpenAttempts();
    ASSERT_TRUE(velk_test::WaitFor([&] { return video->TEST_OpenAttempts() >= attempts + 2; },
                                   Bound(std::chrono::seconds(10))));
    camera.SetOutage(Outage::None);
    const auto returned = Clock::now();
    EXPECT_TRUE(velk_test::WaitFor([this] { return Live(); },
                                   Bound(std::chrono::milliseconds(options.reconnectFirstMs) + bound)))
        << "back within the spacing and the opening's bound";
    const double back = SecondsSince(returned);
    EXPECT_TRUE(velk_test::WaitFor([this] { return log.Count(kBackLine) == 1; }, Bound(kPromise)));
    EXPECT_EQ(log.Count(kLostLine), 1);
    EXPECT_EQ(log.Count(kBackLine), 1);
    EXPECT_EQ(log.Count("[AVI] LoadVideo ERROR: Connection refused: "), 1);
    EXPECT_EQ(log.Count("[AVI] LoadVideo ERROR: "), 1);
    EXPECT_EQ(log.Count("Video refused"), 0);
    std::printf("slow camera %-5s %-14s shown %.2f s after its load, back %.2f s after its return\n",
                row.protocol == Protocol::Http ? "HTTP" : "RTSP", row.name, shown, back);
}

std::string SlowRowName(const ::testing::TestParamInfo<SlowRow>& info) {
    return std::string(info.param.protocol == Protocol::Http ? "Http" : "Rtsp") + info.param.name;
}

using Pace = OutageCamera::Pace;
INSTANTIATE_TEST_SUITE_P(
    Table, SlowCamera,
    ::testing::Values(SlowRow{Protocol::Http, Pace{0.6, "", 0, 0}, false, "EveryAnswerLate"},
                      SlowRow{Protocol::Rtsp, Pace{0.6, "", 0, 0}, false, "EveryAnswerLate"},
                      SlowRow{Protocol::Http, Pace{0, "GET", 3.0, 0}, false, "OneAnswerLate"},
                      SlowRow{Protocol::Rtsp, Pace{0, "DESCRIBE", 3.0, 0}, false, "OneAnswerLate"},
                      SlowRow{Protocol::Http, Pace{0, "", 0, 3.0}, false, "StreamLate"},
                      SlowRow{Protocol::Rtsp, Pace{0, "", 0, 3.0}, false, "StreamLate"},
                      SlowRow{Protocol::Http, Pace{}, true, "LongKeyInterval"},
                      SlowRow{Protocol::Rtsp, Pace{}, true, "LongKeyInterval"}),
    SlowRowName);

// A camera whose SETUP answer comes past the answer deadline is never shown;
// its attempts say why once, and the camera counts as failed. (Its MPEG-TS
// streams are named only in its packets, so the step is the handshake.)
TEST_F(CameraFixture, TooSlowAnAnswerSaysWhyOnce) {
    OutageCamera camera(Clip().path, Protocol::Rtsp, Clip().seconds, Clip().pictures, Pace{0, "SETUP", 2.0, 0});
    TVideoControl2::Options options;
    options.answerTimeoutMs = 1000;
    options.reconnectFirstMs = 100;
    video->SetOptions(options);
    ASSERT_EQ(video->LoadVideo(camera.Url(), true, 1, false), 0);
    video->Show();
    ASSERT_TRUE(velk_test::WaitFor([this] { return video->TEST_OpenAttempts() >= 4; }, Bound(std::chrono::seconds(10))));
    EXPECT_TRUE(Down());
    EXPECT_EQ(video->GetStreamState(), State::Failed);
    EXPECT_EQ(log.Count("[AVI] LoadVideo ERROR: nothing received for 1000 ms during the handshake: rtsp://"), 1);
    EXPECT_EQ(log.Count("[AVI] LoadVideo ERROR: "), 1);
    EXPECT_EQ(log.Count(kLostLine), 0);
}

// A reader that hovers at its limit: its decoding slow for 1.5 s, then fast
// for 2.5 s, again and again, so it falls behind and keeps up again every
// 4 s. The pair of lines comes at most once per behindLinesMs (a minute,
// shrunk here to 6 s), the spells between counted in its second line.
std::atomic<bool> gHovering{false};
std::atomic<Clock::rep> gHoverStart{0};
void HoveringDecode() {
    if (!gHovering) return;
    const auto into = Clock::now().time_since_epoch().count() - gHoverStart.load();
    if (Clock::duration(into) % std::chrono::milliseconds(4000) < std::chrono::milliseconds(1500))
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
}

TEST_F(CameraFixture, ReaderAtItsLimitWritesThePairAtMostOncePerInterval) {
    OutageCamera camera(Clip().path, Protocol::Http, Clip().seconds, Clip().pictures);
    TVideoControl2::Options options;
    options.behindLinesMs = 6000;
    video->SetOptions(options);
    video->TEST_SetDecodeHook(HoveringDecode);
    ASSERT_EQ(video->LoadVideo(camera.Url(), true, 1, false), 0);
    video->Show();
    ASSERT_TRUE(velk_test::WaitFor([this] { return Live(); }, Bound(std::chrono::seconds(5))));
    gHoverStart = Clock::now().time_since_epoch().count();
    gHovering = true;
    // Six spells; the scenario's own length, not a wait for something.
    const auto start = Clock::now();
    while (SecondsSince(start) < 24.0) {
        Pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    gHovering = false;
    const int behind = log.Count("the reader is behind the camera");
    const int keepsUp = log.Count("the reader keeps up with the camera again");
    std::printf("reader at its limit for 24 s: %d behind and %d keeps-up lines, %llu pictures dropped\n", behind,
                keepsUp, static_cast<unsigned long long>(video->PicturesDropped()));
    EXPECT_GE(behind, 1);
    EXPECT_LE(behind, 24 / 6 + 1);
    EXPECT_LE(keepsUp, behind);
    EXPECT_GE(keepsUp, behind - 1);
    // The spells between were counted: some pair spans more than one.
    EXPECT_GE(log.Count(" times in "), 1);
    EXPECT_EQ(log.Count(kLostLine), 0);
}

// The decoding thread takes twice a picture's interval for each picture (a
// seam, as a small kiosk CPU meets a 4K camera): the reader skips to the
// newest key picture, and the picture on screen stays within about a second
// of the camera's clock, over either transport.
std::atomic<bool> gSlowDecodes{false};
void SlowDecode() {
    if (gSlowDecodes) std::this_thread::sleep_for(std::chrono::milliseconds(80));
}

class SlowReader : public CameraFixture, public ::testing::WithParamInterface<Protocol> {};

TEST_P(SlowReader, PictureOnScreenStaysWithinASecondOfTheCamera) {
    OutageCamera camera(Clip().path, GetParam(), Clip().seconds, Clip().pictures);
    // The shipped timings, but the pair of lines as soon as it keeps up.
    TVideoControl2::Options options;
    options.behindLinesMs = 0;
    video->SetOptions(options);
    video->TEST_SetDecodeHook(SlowDecode);
    gSlowDecodes = true;
    ASSERT_EQ(video->LoadVideo(camera.Url(), true, 1, false), 0);
    video->Show();
    ASSERT_TRUE(velk_test::WaitFor([this] { return Live(); }, velk_test::Scaled(std::chrono::seconds(10))));
    // Watched for most of the clip's round: without dropping, the lag would
    // grow by half a second every second.
    double worst = 0;
    const auto start = Clock::now();
    while (SecondsSince(start) < 8.0) {
        Pass();
        const int shown = ShownPicture();
        const int camera_at = camera.CameraPicture();
        if (shown >= 0) {
            // A picture sent a moment before its time reads as a whole round behind.
            const int behind = (camera_at - shown + Clip().pictures) % Clip().pictures;
            if (behind < Clip().pictures / 2) worst = std::max(worst, behind / 25.0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    gSlowDecodes = false;
    std::printf("slow reader over %s: at most %.2f s behind the camera, %llu pictures dropped\n",
                GetParam() == Protocol::Http ? "HTTP" : "RTSP", worst,
                static_cast<unsigned long long>(video->PicturesDropped()));
    EXPECT_LE(worst, std::chrono::duration<double>(velk_test::Scaled(std::chrono::milliseconds(1500))).count());
    EXPECT_GT(video->PicturesDropped(), 0u);
    EXPECT_EQ(log.Count("the reader is behind the camera"), 1);
    // Fast again: it keeps up and says so, once.
    EXPECT_TRUE(velk_test::WaitFor([this] { return log.Count("the reader keeps up with the camera again") == 1; },
                                   velk_test::Scaled(std::chrono::seconds(10))));
    EXPECT_EQ(log.Count("the reader is behind the camera"), 1);
    EXPECT_EQ(log.Count(kLostLine), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, SlowReader, ::testing::Values(Protocol::Http, Protocol::Rtsp),
                         [](const ::testing::TestParamInfo<Protocol>& info) {
                             return std::string(info.param == Protocol::Http ? "Http" : "Rtsp");
                         });

}  // namespace
