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

// A clip of pictures whose left half says the picture's number within its
// second and whose right half says the second (luma 16 + 8 n each), at 25
// a second with a key picture every second, in MPEG-TS at a constant mux
// rate (bytes follow time, so the camera paces it by bytes). Made once per
// process in a folder of its own.
struct CameraClip {
    static constexpr double kSeconds = 10.0;
    static constexpr int kPictures = 250;
    std::string path;
    CameraClip() {
        char pattern[] = "/tmp/camera-outage-XXXXXX";
        if (!mkdtemp(pattern)) return;
        path = std::string(pattern) + "/camera.ts";
        const int made = RunFfmpegTool(
            {"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=10", "-vf",
             "geq=lum='if(lt(X,W/2),16+8*mod(N,25),16+8*mod(floor(N/25),25))':cb=128:cr=128", "-c:v", "libx264",
             "-bf", "0", "-g", "25", "-qp", "0", "-pix_fmt", "yuv420p", "-muxrate", "2000k", "-muxdelay", "0.04",
             "-muxpreload", "0", "-f", "mpegts", path});
        EXPECT_EQ(made, 0);
    }
    ~CameraClip() {
        std::error_code ignored;
        fs::remove_all(fs::path(path).parent_path(), ignored);
    }
};

const CameraClip& Clip() {
    static const CameraClip clip;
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
    OutageCamera camera(Clip().path, row.protocol, CameraClip::kSeconds, CameraClip::kPictures);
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
    OutageCamera camera(Clip().path, GetParam(), CameraClip::kSeconds, CameraClip::kPictures);
    video->SetOptions(TVideoControl2::Options{});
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
            const int behind = (camera_at - shown + CameraClip::kPictures) % CameraClip::kPictures;
            if (behind < CameraClip::kPictures / 2) worst = std::max(worst, behind / 25.0);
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
