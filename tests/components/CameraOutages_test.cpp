// A camera through every outage a venue meets, over HTTP and RTSP, with the
// shipped stream timings: its loss shows the fallback within 5 s of the
// camera falling silent, and its picture is back within 5 s of its return,
// each with one line. Slow cameras at every step of the opening, each well
// within the bound it meets, and at the edges of the bounds, which those
// cases set. And a reader slower than its camera stays within about a
// second of the camera's own clock. Each case runs in a process of its own
// (a row takes some seconds of real outage). A picture counts as shown when
// the element says it presented one.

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
const std::string kErrorLine = "[AVI] LoadVideo ERROR: ";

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
    // Loads the camera's stream and shows the element; false when the load refused it.
    bool Open(const OutageCamera& camera) {
        if (video->LoadVideo(camera.Url(), true, 1, false) != 0) return false;
        video->Show();
        return true;
    }
    // One draw pass on a cleared back buffer.
    void Pass() {
        SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
        SDL_RenderClear(mRenderer);
        video->draw();
    }
    // The luma the clip wrote where the pixel at (x, y) is, back from RGB
    // (-1: black: nothing drawn, or the clip's own black, luma 16).
    int Luma(int x, int y) {
        Uint32 pixel = 0;
        SDL_Rect rect{x, y, 1, 1};
        SDL_RenderReadPixels(mRenderer, &rect, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
        const int red = (pixel >> 16) & 0xFF;
        return red == 0 ? -1 : static_cast<int>(std::lround(red * 219.0 / 255.0 + 16));
    }
    // The clip's picture number on screen; -1 when it cannot be read (nothing
    // drawn, or the first picture of a second, whose left half is black).
    int ShownPicture() {
        const int picture = Luma(8, 24), second = Luma(56, 24);
        if (picture < 0 || second < 0) return -1;
        return static_cast<int>(std::lround((second - 16) / 8.0)) * 25 + static_cast<int>(std::lround((picture - 16) / 8.0));
    }
    // A picture of the camera on screen: the stream plays and a pass has
    // presented a picture of it since the wait began (the product's own
    // count; the clip's pictures may be black where a pixel is read).
    template <typename Bound>
    bool WaitLive(Bound bound) {
        const Uint64 before = video->PicturesShown();
        return velk_test::WaitFor(
            [&] {
                Pass();
                return video->GetStreamState() == State::Playing && video->PicturesShown() > before;
            },
            bound);
    }
    // No picture of the camera: a stream that does not play is never drawn.
    bool Down() {
        Pass();
        return video->GetStreamState() != State::Playing;
    }

    LogCapture log;
    VideoScreen mScreen;
    SDL_Renderer* const mRenderer = mScreen.Renderer();
    std::unique_ptr<TVideoControl2> video;
};

struct OutageRow {
    Protocol protocol;
    Outage outage;
    const char* cause;  // what the attempts during the outage say
    const char* name;
};

class CameraOutage : public CameraFixture, public ::testing::WithParamInterface<OutageRow> {};

// The promise a venue watches: 5 s each way, whatever the outage looked like;
// a camera that answers and sends nothing is given up only at its first key
// picture's bound, which the silent rows shrink to 3 s (a key picture every
// second comes well within it).
constexpr std::chrono::milliseconds kPromise(5000);
constexpr Uint32 kSilentKeyBoundMs = 3000;

TEST_P(CameraOutage, FallbackAndReturnWithinFiveSeconds) {
    const OutageRow& row = GetParam();
    OutageCamera camera(Clip().path, row.protocol, Clip().seconds, Clip().pictures);
    // The shipped timings: the table holds what is promised.
    TVideoControl2::Options options;
    const bool silent = row.outage == Outage::Silent;
    if (silent) options.keyPictureTimeoutMs = kSilentKeyBoundMs;
    video->SetOptions(options);
    const auto promise = kPromise + std::chrono::milliseconds(silent ? kSilentKeyBoundMs : 0);
    ASSERT_TRUE(Open(camera));
    ASSERT_TRUE(WaitLive(velk_test::Scaled(std::chrono::seconds(10)))) << "the camera's first picture";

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
    EXPECT_TRUE(WaitLive(velk_test::Scaled(promise))) << "the picture back";
    const double back = SecondsSince(returned);
    EXPECT_TRUE(velk_test::WaitFor([this] { return log.Count(kBackLine) == 1; }, velk_test::Scaled(kPromise)));
    EXPECT_EQ(log.Count(kLostLine), 1);
    EXPECT_EQ(log.Count(kBackLine), 1);
    // The outage's attempts say what happened, once.
    EXPECT_EQ(log.Count(kErrorLine + row.cause + ": "), 1);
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
    ::testing::Values(
        OutageRow{Protocol::Http, Outage::ClosedPort, "Connection refused", "ClosedPort"},
        OutageRow{Protocol::Http, Outage::Reset, "Connection reset by peer", "Reset"},
        OutageRow{Protocol::Http, Outage::Status503, "Server returned 5XX Server Error reply", "Status503"},
        OutageRow{Protocol::Http, Outage::Status404, "Server returned 404 Not Found", "Status404"},
        OutageRow{Protocol::Http, Outage::Unanswered, "nothing received for 3500 ms before the reply's head",
                  "Unanswered"},
        OutageRow{Protocol::Http, Outage::Silent, "nothing received for 3000 ms after the reply's head", "Silent"},
        OutageRow{Protocol::Rtsp, Outage::ClosedPort, "Connection refused", "ClosedPort"},
        OutageRow{Protocol::Rtsp, Outage::Reset, "the connection was closed or reset during the handshake", "Reset"},
        OutageRow{Protocol::Rtsp, Outage::Status503, "Server returned 5XX Server Error reply", "Status503"},
        OutageRow{Protocol::Rtsp, Outage::Status404, "Server returned 404 Not Found", "Status404"},
        OutageRow{Protocol::Rtsp, Outage::Unanswered, "no answer to DESCRIBE within 3500 ms", "Unanswered"},
        OutageRow{Protocol::Rtsp, Outage::Silent, "nothing received for 3000 ms after PLAY's answer", "Silent"}),
    RowName);

// A wait's bound as WaitFor takes it: WaitFor adds the machine's slowdown,
// this the build's, so the bound is scaled once by both.
std::chrono::milliseconds Bound(std::chrono::milliseconds bound) {
    return bound * velk_test::kBuildSlowdown;
}
std::chrono::milliseconds Bound(Uint32 ms) {
    return Bound(std::chrono::milliseconds(ms));
}

// The longest an opening may take by its options: its handshake, then its
// first key picture.
Uint32 OpeningMs(const TVideoControl2::Options& options) {
    return std::max(options.answerTimeoutMs, options.openTimeoutMs) + options.keyPictureTimeoutMs;
}

// A camera or path slower than a quick one, as venues have them: its
// answers late, its stream late after the answer that starts it, its key
// pictures far apart. Each is shown at its first attempt, without a line
// against it, and goes out and comes back with one line each way. No row
// waits more than half a bound of the product: the shipped one, or, where
// a row is at the table's edge (the shipped table leaves the 10 s key
// interval 2 s of its 12 s), one the row sets.
struct SlowRow {
    Protocol protocol;
    OutageCamera::Pace pace;
    bool longKeys;  // the 1080p camera, a key picture every 10 s, its stream starting 0.1 s after one
    Uint32 answerBoundMs;  // 0: the shipped bound
    Uint32 keyBoundMs;     // 0: the shipped bound
    const char* name;
};

// The camera's handshake by its pace: HTTP answers once, RTSP four times.
double Handshake(const SlowRow& row) {
    return (row.protocol == Protocol::Http ? 1 : 4) * row.pace.everyAnswer + row.pace.lateAnswer;
}

class SlowCamera : public CameraFixture, public ::testing::WithParamInterface<SlowRow> {};

TEST_P(SlowCamera, ShownAtItsFirstAttemptWithOneLineEachWay) {
    const SlowRow& row = GetParam();
    const CameraClip& clip = row.longKeys ? LongKeyClip() : Clip();
    ASSERT_FALSE(clip.path.empty());
    OutageCamera::Pace pace = row.pace;
    // Its stream starts 0.1 s after a key picture (the first of the clip's
    // second round): the next is 9.9 s after its answer.
    if (row.longKeys) pace.runningFor = clip.seconds + 0.1 - Handshake(row);
    OutageCamera camera(clip.path, row.protocol, clip.seconds, clip.pictures, pace);
    TVideoControl2::Options options;
    if (row.answerBoundMs) options.answerTimeoutMs = row.answerBoundMs;
    if (row.keyBoundMs) options.keyPictureTimeoutMs = row.keyBoundMs;
    video->SetOptions(options);
    const auto start = Clock::now();
    ASSERT_TRUE(Open(camera));
    ASSERT_TRUE(WaitLive(Bound(OpeningMs(options)))) << "shown within the opening's bound";
    const double shown = SecondsSince(start);
    EXPECT_EQ(video->TEST_OpenAttempts(), 1);
    // Its decoder, set up again with its threads after the first picture,
    // goes on from it: two seconds of pictures in no more than three, not a
    // wait for the next key picture.
    const Uint64 decoded = video->PicturesDecoded();
    EXPECT_TRUE(velk_test::WaitFor([&] { return video->PicturesDecoded() >= decoded + 50; },
                                   Bound(std::chrono::seconds(3))));
    EXPECT_EQ(video->GetStreamState(), State::Playing);
    if (row.longKeys) {
        EXPECT_GT(video->DecoderThreads(), 1) << "the decoder was set up again with threads";
    }
    EXPECT_EQ(log.Count("Video refused"), 0);
    EXPECT_EQ(log.Count(kLostLine), 0);
    EXPECT_EQ(log.Count(kErrorLine), 0);

    // Out (the port closed) and back: one line each way, the attempts
    // between said once.
    camera.SetOutage(Outage::ClosedPort);
    EXPECT_TRUE(velk_test::WaitFor([this] { return Down(); }, Bound(kPromise))) << "the fallback";
    const int attempts = video->TEST_OpenAttempts();
    ASSERT_TRUE(velk_test::WaitFor([&] { return video->TEST_OpenAttempts() >= attempts + 2; },
                                   Bound(std::chrono::seconds(10))));
    camera.SetOutage(Outage::None);
    const auto returned = Clock::now();
    EXPECT_TRUE(WaitLive(Bound(options.reconnectFirstMs + OpeningMs(options))))
        << "back within the spacing and the opening's bound";
    const double back = SecondsSince(returned);
    EXPECT_TRUE(velk_test::WaitFor([this] { return log.Count(kBackLine) == 1; }, Bound(kPromise)));
    EXPECT_EQ(log.Count(kLostLine), 1);
    EXPECT_EQ(log.Count(kBackLine), 1);
    EXPECT_EQ(log.Count(kErrorLine + "Connection refused: "), 1);
    EXPECT_EQ(log.Count(kErrorLine), 1);
    EXPECT_EQ(log.Count("Video refused"), 0);
    std::printf("slow camera %-5s %-20s shown %.2f s after its load, back %.2f s after its return\n",
                row.protocol == Protocol::Http ? "HTTP" : "RTSP", row.name, shown, back);
}

std::string SlowRowName(const ::testing::TestParamInfo<SlowRow>& info) {
    return std::string(info.param.protocol == Protocol::Http ? "Http" : "Rtsp") + info.param.name;
}

using Pace = OutageCamera::Pace;
INSTANTIATE_TEST_SUITE_P(
    Table, SlowCamera,
    ::testing::Values(
        // RTSP: DESCRIBE's answer 1 s, PLAY's 2 s after the attempt began.
        SlowRow{Protocol::Http, Pace{.everyAnswer = 0.5}, false, 0, 0, "EveryAnswerLate"},
        SlowRow{Protocol::Rtsp, Pace{.everyAnswer = 0.5}, false, 0, 0, "EveryAnswerLate"},
        SlowRow{Protocol::Http, Pace{.lateMethod = "GET", .lateAnswer = 1.5}, false, 0, 0, "OneAnswerLate"},
        SlowRow{Protocol::Rtsp, Pace{.lateMethod = "DESCRIBE", .lateAnswer = 1.5}, false, 0, 0, "OneAnswerLate"},
        SlowRow{Protocol::Rtsp, Pace{.lateMethod = "SETUP", .lateAnswer = 2.0}, false, 0, 0, "SetupLate"},
        // The stream, and its first key picture within a second, well after
        // the answer deadline and within the key picture's bound.
        SlowRow{Protocol::Http, Pace{.streamStart = 4.0}, false, 0, 0, "StreamFourSecondsLate"},
        SlowRow{Protocol::Rtsp, Pace{.streamStart = 4.0}, false, 0, 0, "StreamFourSecondsLate"},
        SlowRow{Protocol::Http, Pace{.streamStart = 8.0}, false, 0, 20000, "StreamEightSecondsLate"},
        // A 2 s handshake, then the longest key interval the table allows.
        SlowRow{Protocol::Http, Pace{.lateMethod = "GET", .lateAnswer = 2.0}, true, 4000, 20000, "LongKeyInterval"},
        SlowRow{Protocol::Rtsp, Pace{.everyAnswer = 0.5}, true, 0, 20000, "LongKeyInterval"}),
    SlowRowName);

// A camera whose key pictures are further apart than the table allows (the
// 10 s camera, its bound shrunk to 4.5 s): its first attempt says so once,
// the truth, and the next, which waits twice as long, meets the key picture
// 5.4 s into its 9 s (past the bound it would otherwise have had).
class LongerKeyInterval : public CameraFixture, public ::testing::WithParamInterface<Protocol> {};

TEST_P(LongerKeyInterval, SaidOnceAndShownByTheNextAttempt) {
    ASSERT_FALSE(LongKeyClip().path.empty());
    // Its stream starts 0.1 s after a key picture: the next is 9.9 s away.
    OutageCamera camera(LongKeyClip().path, GetParam(), LongKeyClip().seconds, LongKeyClip().pictures,
                        Pace{.runningFor = LongKeyClip().seconds + 0.1});
    TVideoControl2::Options options;
    options.keyPictureTimeoutMs = 4500;
    video->SetOptions(options);
    ASSERT_TRUE(Open(camera));
    ASSERT_TRUE(WaitLive(Bound(2 * OpeningMs(options) + options.keyPictureTimeoutMs)));
    EXPECT_EQ(video->TEST_OpenAttempts(), 2);
    EXPECT_EQ(log.Count(kErrorLine + "no key picture within 4500 ms: "), 1);
    EXPECT_EQ(log.Count(kErrorLine), 1);
    EXPECT_EQ(log.Count(kLostLine), 0);
}

// The display's own work counts in no bound of the camera's: a first key
// picture that came within its bound (a key picture every second, the bound
// shrunk to 2 s) and took the reader twice the bound to decode and show is
// shown at the first attempt, without a line. The read deadline, which
// bounds every picture's decoding, is set to twice that.
std::atomic<bool> gStallFirstDecode{false};
void StallFirstDecode() {
    if (gStallFirstDecode.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(4000));
}

class OpeningBound : public CameraFixture, public ::testing::WithParamInterface<Protocol> {};

TEST_P(OpeningBound, TheDisplaysOwnWorkIsOutsideIt) {
    OutageCamera camera(Clip().path, GetParam(), Clip().seconds, Clip().pictures);
    TVideoControl2::Options options;
    options.keyPictureTimeoutMs = 2000;
    options.readTimeoutMs = 8000;
    video->SetOptions(options);
    video->TEST_SetDecodeHook(StallFirstDecode);
    gStallFirstDecode = true;
    ASSERT_TRUE(Open(camera));
    ASSERT_TRUE(WaitLive(Bound(OpeningMs(options) + options.readTimeoutMs)));
    EXPECT_FALSE(gStallFirstDecode) << "the first decode was held";
    EXPECT_EQ(video->TEST_OpenAttempts(), 1);
    EXPECT_EQ(log.Count(kErrorLine), 0);
    EXPECT_EQ(log.Count(kLostLine), 0);
}

std::string ProtocolName(const ::testing::TestParamInfo<Protocol>& info) {
    return info.param == Protocol::Http ? "Http" : "Rtsp";
}
INSTANTIATE_TEST_SUITE_P(Transports, LongerKeyInterval, ::testing::Values(Protocol::Http, Protocol::Rtsp), ProtocolName);
INSTANTIATE_TEST_SUITE_P(Transports, OpeningBound, ::testing::Values(Protocol::Http, Protocol::Rtsp), ProtocolName);

// A camera whose answer comes past its step's deadline (twice the deadline,
// shrunk) is never shown; its attempts say why once, naming the step, and
// the camera counts as failed.
struct LateAnswerRow {
    Protocol protocol;
    const char* method;
    const char* cause;
};

TEST_F(CameraFixture, TooSlowAnAnswerSaysWhyOnce) {
    const LateAnswerRow rows[] = {
        {Protocol::Http, "GET", "nothing received for 1000 ms before the reply's head"},
        {Protocol::Rtsp, "DESCRIBE", "no answer to DESCRIBE within 1000 ms"},
        // (MPEG-TS in RTP names its streams only in its packets: DESCRIBE's
        // answer is known by the session it names.)
        {Protocol::Rtsp, "SETUP", "no answer to PLAY within 2000 ms"},
    };
    for (const LateAnswerRow& row : rows) {
        SCOPED_TRACE(row.method);
        video = std::make_unique<TVideoControl2>(mRenderer, 0, 0, 64, 48, "video");
        const int before = log.Count(kErrorLine);
        OutageCamera camera(Clip().path, row.protocol, Clip().seconds, Clip().pictures,
                            Pace{.lateMethod = row.method, .lateAnswer = 4.0});
        TVideoControl2::Options options;
        options.answerTimeoutMs = 1000;
        options.openTimeoutMs = 2000;
        options.reconnectFirstMs = 100;
        video->SetOptions(options);
        ASSERT_TRUE(Open(camera));
        ASSERT_TRUE(velk_test::WaitFor([this] { return video->TEST_OpenAttempts() >= 3; }, Bound(std::chrono::seconds(10))));
        EXPECT_TRUE(Down());
        EXPECT_EQ(video->GetStreamState(), State::Failed);
        EXPECT_EQ(log.Count(kErrorLine + row.cause + ": "), 1);
        EXPECT_EQ(log.Count(kErrorLine) - before, 1);
        EXPECT_EQ(log.Count(kLostLine), 0);
        video.reset();
    }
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
    ASSERT_TRUE(Open(camera));
    ASSERT_TRUE(WaitLive(Bound(std::chrono::seconds(5))));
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
    ASSERT_TRUE(Open(camera));
    ASSERT_TRUE(WaitLive(velk_test::Scaled(std::chrono::seconds(10))));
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
