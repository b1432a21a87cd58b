// The camera side of the video element: opening a stream, its reading and
// decoding threads, its loss and its opening again. Files are read in
// TVideoControl2.cpp; the presentation is in TVideoControl2Present.cpp.

#include "components/TVideoControl2.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <climits>
#include <string>

#include "TVideoControl2Internals.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/logman.h"

using velk_sdl2::TMutexLock;
namespace logman = velk_sdl2::logman;
using video_internals::ErrorText;

namespace {

// The reader keeps up again once it has dropped nothing for this many
// times the lag that makes it drop.
constexpr int kKeepUpFactor = 4;

// The decoding thread looks at its stop flag at least this often.
constexpr std::chrono::milliseconds kDecodeWaitMs(100);

std::string NothingReceived(Uint32 ms) {
    return "nothing received for " + std::to_string(ms) + " ms";
}

}  // namespace

Sint64 TVideoControl2::SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int TVideoControl2::LoadStreamVideo() {
    mEncryptedFile = false;
    // Being opened by its reader from now on: the first attempt says why it
    // failed, and the stream then counts as failed until it plays.
    mStreamState = StreamState::Connecting;
    mVideoParseThread = SDL_CreateThread(readStreamPacketThread, "video:stream", this);
    if (!mVideoParseThread) {
        mStreamState = StreamState::None;
        return -1;
    }
    return 0;
}

int TVideoControl2::OpenStream(bool logFailures) {
    const std::string shownName = MaskedSourceName(mFilename);
    const auto lineOf = [this](int code) {
        return mOverlongRead ? OverlongText() : mSilent ? NothingReceived(mOptions.answerTimeoutMs) : ErrorText(code);
    };
    // A stream that gave something and no picture cost the camera a stream.
    const auto fail = [&](const char* line) {
        if (logFailures && line) logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, line);
        mOpenedWithoutPicture = !mSilent;
        CloseStreamInput();
        return -1;
    };
    mOpenedWithoutPicture = false;
    ++mOpenAttempts;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set(&options, "protocol_whitelist", video_internals::kStreamProtocols, 0);
    // A camera is reached directly: FFmpeg's HTTP client would otherwise
    // send the request, with any password in the address, to the proxy the
    // environment names. An empty proxy means none, whatever the environment.
    av_dict_set(&options, "http_proxy", "", 0);
    // RTSP reads its socket out of the interrupt callback's sight (no byte
    // count): its own socket timeout, on the monotonic clock, gives up a
    // camera that sends nothing as soon as the callback does for HTTP.
    if (mFilename.rfind("rtsp://", 0) == 0)
        av_dict_set_int(&options, "timeout", int64_t{mOptions.answerTimeoutMs} * 1000, 0);
    mpFormatCtx = avformat_alloc_context();
    mpFormatCtx->interrupt_callback.callback = stream_interrupt_cb;
    mpFormatCtx->interrupt_callback.opaque = this;
    mBytesAtPicture = 0;
    mBytesSeen = -1;  // its first sight of the source's bytes counts as a sign of life
    mOverlongRead = mSilent = mTimedOut = false;
    const Sint64 start = SteadyMs();
    mBytesSeenAt = start;
    // Connecting and the camera's first answer have the answer deadline: a
    // camera that accepts and never answers is given up that soon and asked
    // again at once. Once it answers, the opening goes on while bytes come,
    // within the open deadline.
    mAnswerDeadline = start + mOptions.answerTimeoutMs;
    mReadDeadline = start + mOptions.openTimeoutMs;
    mAwaitingAnswer = true;
    int opened = avformat_open_input(&mpFormatCtx, mFilename.c_str(), nullptr, &options);
    mAwaitingAnswer = false;
    av_dict_free(&options);
    if (opened < 0) {
        // The interrupt callback's own code says "exit requested": a camera
        // that never answered has timed out.
        if (opened == AVERROR_EXIT && !mQuitThread) opened = AVERROR(ETIMEDOUT);
        if (logFailures)
            logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, 0, "[AVI] LoadVideo ERROR: %s: %s", lineOf(opened).c_str(),
                             shownName.c_str());
        mOpenedWithoutPicture = mOverlongRead;
        CloseStreamInput();
        return -1;
    }
    // The information step's reads end at the open deadline; what it
    // gathered until then it still decodes, which the bound on bytes without
    // a picture keeps short. A read cut off by that bound, or by a camera
    // that fell silent, fails the opening.
    if (FindStreamInfo() < 0 || mOverlongRead || mSilent) {
        if (logFailures && (mOverlongRead || mSilent))
            logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, 0, "[AVI] LoadVideo ERROR: %s: %s", lineOf(0).c_str(),
                             shownName.c_str());
        return fail(mOverlongRead || mSilent ? nullptr : "[AVI] No stream info!");
    }

    const bool sized = mFrameRate > 0;
    switch (OpenVideoDecoder(logFailures)) {
    case -1: return fail("[AVI] No video codec!");
    case -2: return fail("[AVI] Unsupported video codec!");
    case -3: return fail("[AVI] Error opening codec context!");
    case -4: return fail(nullptr);
    default: break;
    }
    if (!mpFrame) {
        TMutexLock lock(mpMutex);
        mpFrame = av_frame_alloc();
    }
    const int64_t duration = mpFormatCtx->duration;
    mDurationMs = duration > 0 ? static_cast<int>(std::min<int64_t>(duration / 1000, INT_MAX)) : 0;
    AVStream* video = mpFormatCtx->streams[mVideoStreamId];
    // Published last: a known rate says the source is open.
    if (!sized) mFrameRate = FrameRateFrom(video->avg_frame_rate, video->r_frame_rate);
    return 0;
}

int TVideoControl2::stream_interrupt_cb(void* component) {
    // Reading thread: FFmpeg calls it from that thread's own reads.
    auto* self = static_cast<TVideoControl2*>(component);
    // A read once cut off stays cut off: a packet the demuxer flushes as it
    // ends is no sign of life.
    if (self->mQuitThread || self->mDecodeStopped || self->mSilent || self->mOverlongRead || self->mTimedOut)
        return 1;
    const Sint64 now = SteadyMs();
    const AVIOContext* io = self->mpFormatCtx ? self->mpFormatCtx->pb : nullptr;
    // Until the camera answers (HTTP: its reply's head; RTSP: its whole
    // handshake) the answer deadline holds.
    if (now > self->mReadDeadline || (self->mAwaitingAnswer && !io && now > self->mAnswerDeadline)) {
        self->mTimedOut = true;
        return 1;
    }
    // A camera that sends nothing at all is given up at the answer deadline,
    // well before the picture deadline, whether it is opening or playing.
    // Its bytes say it; RTSP reads its own socket out of sight, so there its
    // packets say it once it plays (its socket timeout while it opens).
    if (io && io->bytes_read != self->mBytesSeen) {
        self->mBytesSeen = io->bytes_read;
        self->mBytesSeenAt = now;
    }
    if ((io || self->mReadingPackets) &&
        now - self->mBytesSeenAt > static_cast<Sint64>(self->mOptions.answerTimeoutMs)) {
        self->mSilent = true;
        return 1;
    }
    if (!io) return 0;
    // A part or a packet that never ends (a multipart picture declaring
    // gigabytes, H.264 without start codes) is cut off where no camera's
    // picture reaches, before FFmpeg gathers it whole.
    if (static_cast<size_t>(std::max<int64_t>(0, io->bytes_read - self->mBytesAtPicture)) >
        CameraBytesWithoutPicture()) {
        self->mOverlongRead = true;
        return 1;
    }
    return 0;
}

int TVideoControl2::readStreamPacketThread(void* component) {
    auto* self = static_cast<TVideoControl2*>(component);
    self->StreamReaderMain();
    self->mReaderEnded = true;
    return 0;
}

int TVideoControl2::decodeStreamThread(void* component) {
    static_cast<TVideoControl2*>(component)->StreamDecodeLoop();
    return 0;
}

bool TVideoControl2::WaitBeforeReopen(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(mWakeMutex);
    // wait_for measures on steady_clock (a CLOCK_MONOTONIC wait underneath).
    return !mWake.wait_for(lock, pause, [this] { return mQuitThread.load(); });
}

void TVideoControl2::StreamReaderMain() {
    using std::chrono::milliseconds;
    // Attempts begin at least this far apart; the spacing counts from the
    // previous attempt's beginning, so one that waited for its deadline is
    // followed at once.
    Sint64 spacing = mOptions.reconnectFirstMs;
    Sint64 lastStart = 0;
    bool first = true;
    while (!mQuitThread) {
        if (!first) {
            const Sint64 wait = lastStart + spacing - SteadyMs();
            if (wait > 0 && !WaitBeforeReopen(milliseconds(wait))) break;
        }
        lastStart = SteadyMs();
        const bool opened = OpenStream(first) == 0;
        if (first && opened) logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, "Stream video load ok -> creating thread.");
        if (first && !opened) {
            StreamState connecting = StreamState::Connecting;
            mStreamState.compare_exchange_strong(connecting, StreamState::Failed);
        }
        first = false;
        bool played = false;
        if (opened) {
            played = StreamReadLoop();
            if (mQuitThread) break;
            // Lost: its decoder goes; the latest picture stays unused until
            // the stream plays again.
            CloseStreamInput();
        }
        // A stream that gave no picture cost the camera a stream: asked less
        // and less often, within the bound that keeps a return on screen
        // within 5 s. Anything else (refused, an error status, closed,
        // unanswered, lost after playing) keeps the first spacing.
        const bool costly = opened ? !played : mOpenedWithoutPicture;
        spacing = costly ? std::min<Sint64>(spacing * 2, mOptions.reconnectMaxMs) : mOptions.reconnectFirstMs;
    }
}

void TVideoControl2::CloseStreamInput() {
    ReturnDecoderThreads();
    avcodec_free_context(&mpCodecCtx);
    avformat_close_input(&mpFormatCtx);
}

bool TVideoControl2::StreamReadLoop() {
    const std::string shownName = MaskedSourceName(mFilename);
    const Uint64 decodedBefore = mPicturesDecoded;
    // Its packets wait for the decoding thread within half the bound on
    // bytes without a picture; the decoding thread keeps them far fewer.
    mPackets.Reset(CameraBytesWithoutPicture() / 2);
    mStopDecode = false;
    mDecodeStopped = false;
    // The deadline runs from the latest picture, so a camera that sends
    // nothing that decodes is lost after the read deadline.
    mReadDeadline = SteadyMs() + mOptions.readTimeoutMs;
    mDecodeThread = SDL_CreateThread(decodeStreamThread, "video:decode", this);
    AVPacket* packet = av_packet_alloc();
    int result = mDecodeThread && packet ? 0 : AVERROR(ENOMEM);
    mReadingPackets = true;
    mTimedOut = false;
    mBytesSeenAt = SteadyMs();
    // Read as the camera sends: what waits is in the queue, where the
    // decoding thread sees how long it waited.
    while (result == 0 && !mQuitThread) {
        result = av_read_frame(mpFormatCtx, packet);
        if (result < 0) break;
        result = 0;
        mBytesSeenAt = SteadyMs();
        if (packet->stream_index != mVideoStreamId) {
            av_packet_unref(packet);
            continue;
        }
        AVPacket* queued = av_packet_alloc();
        if (queued) av_packet_move_ref(queued, packet);
        else av_packet_unref(packet);
        if (queued)
            mPicturesDropped += mPackets.Push(queued, TPacketQueue::Clock::now(),
                                              mpFormatCtx->pb ? mpFormatCtx->pb->bytes_read : 0);
    }
    av_packet_free(&packet);
    mReadingPackets = false;
    mStopDecode = true;
    mPackets.Abort();
    if (mDecodeThread) SDL_WaitThread(mDecodeThread, nullptr);
    mDecodeThread = nullptr;
    const bool refused = mDecodeStopped;
    if (!mQuitThread) {
        // Only the interrupt callback exits a read, and not for quitting
        // here: a deadline passed (a picture flushed by that very
        // interruption may have come after it, and changed nothing).
        const std::string reason = mOverlongRead ? OverlongText()
                                   : mSilent || result == AVERROR(ETIMEDOUT)
                                       ? NothingReceived(mOptions.answerTimeoutMs)
                                   : mTimedOut ? "no picture for " + std::to_string(mOptions.readTimeoutMs) + " ms"
                                   : result == AVERROR_EOF ? std::string("end of stream")
                                                           : ErrorText(result);
        {
            // The run changes with the picture, so the draw thread never
            // shows a picture of the lost run as one of the next.
            TMutexLock lock(mpMutex);
            av_frame_unref(mpFrame);
            ++mStreamRun;
        }
        // One line per loss: a stream that opens again and is lost before
        // its first picture is still the same loss. Only this thread writes
        // the state while it runs.
        const StreamState was = mStreamState;
        if (refused) {
            mStreamState = was == StreamState::Playing ? StreamState::Reconnecting : StreamState::Failed;
        } else if (was == StreamState::Playing || was == StreamState::Connecting) {
            mStreamState = StreamState::Reconnecting;
            logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, 0,
                             "[AVI] Error read/decoding stream frame! Lost (%s), reconnecting: %s", reason.c_str(),
                             shownName.c_str());
        }
    }
    return mPicturesDecoded != decodedBefore;
}

void TVideoControl2::StreamDecodeLoop() {
    const std::string shownName = MaskedSourceName(mFilename);
    AVFrame* decoded = av_frame_alloc();
    AVFrame* latest = av_frame_alloc();  // the packet's last picture; this thread's
    const auto behind = std::chrono::milliseconds(mOptions.behindMs);
    mBehind = false;
    mReopenWithThreads = false;
    bool awaitKey = false;  // the decoder was opened again: it starts at a key picture
    while (!mStopDecode && !mQuitThread && decoded && latest) {
        TPacketQueue::Entry entry;
        size_t dropped = 0;
        if (!mPackets.Pop(entry, kDecodeWaitMs, behind, dropped)) {
            NoteBehind(false, shownName);
            continue;
        }
        if (awaitKey && !(entry.packet->flags & AV_PKT_FLAG_KEY)) {
            av_packet_free(&entry.packet);
            continue;
        }
        awaitKey = false;
        const bool late = TPacketQueue::Clock::now() - entry.arrived > behind;
        if (dropped > 0) {
            // Skipped to a key picture: what the decoder holds of the
            // pictures before it goes too.
            TMutexLock lock(mpMutex);
            avcodec_flush_buffers(mpCodecCtx);
        }
        bool pictures = false;
        const bool allowed = DecodeStreamPacket(entry.packet, decoded, latest, pictures);
        av_packet_free(&entry.packet);
        if (mTestDecodeHook) mTestDecodeHook();
        if (!allowed) {
            // Refused: the reading thread's next look at its interrupt
            // callback ends the run.
            mDecodeStopped = true;
            break;
        }
        // Behind the camera with no key picture to skip to: decoded (the
        // references need it) but not shown, which spares the conversion.
        const bool unshown = pictures && late && dropped == 0;
        NoteBehind(dropped > 0 || unshown, shownName);
        mPicturesDropped += dropped + (unshown ? 1 : 0);
        if (!pictures) continue;
        mReadDeadline = SteadyMs() + mOptions.readTimeoutMs;
        mBytesAtPicture = entry.bytesRead;
        if (unshown) av_frame_unref(latest);
        else HandOverStreamPicture(latest, shownName);
        if (mReopenWithThreads) {
            // The first picture told what the decoder keeps: it opens again
            // with its threads and goes on at the next key picture.
            mReopenWithThreads = false;
            TMutexLock lock(mpMutex);
            ReturnDecoderThreads();
            avcodec_free_context(&mpCodecCtx);
            if (OpenVideoDecoder(false) != 0) {
                mDecodeStopped = true;
                break;
            }
            awaitKey = true;
        }
    }
    av_frame_free(&latest);
    av_frame_free(&decoded);
}

bool TVideoControl2::DecodeStreamPacket(AVPacket* packet, AVFrame* decoded, AVFrame* latest, bool& pictures) {
    // Decoding holds the lock (the draw thread only tries it): the decoder
    // releases picture buffers the draw thread has read.
    TMutexLock lock(mpMutex);
    if (avcodec_send_packet(mpCodecCtx, packet) < 0) return true;
    if (!ReferencesAllowed()) return false;
    while (avcodec_receive_frame(mpCodecCtx, decoded) >= 0) {
        av_frame_unref(latest);
        av_frame_move_ref(latest, decoded);
        ++mPicturesDecoded;
        pictures = true;
        if (mSettledThreads == 0 && SettleDecoderThreads()) {
            mReopenWithThreads = true;
            break;
        }
    }
    return true;
}

void TVideoControl2::HandOverStreamPicture(AVFrame* latest, const std::string& shownName) {
    // Cut and scaled to the element outside the lock, so a pass is not
    // kept from the previous picture meanwhile; handed over under it.
    const PicturePlan plan = PlanPicture(latest, true);
    AVFrame* shown = BoxPicture(latest, plan);
    {
        TMutexLock lock(mpMutex);
        if (shown) {
            av_frame_unref(mpFrame);
            av_frame_move_ref(mpFrame, shown);
            mFrameSource = plan.source;
        }
        av_frame_unref(latest);
    }
    av_frame_free(&shown);
    const StreamState before = mStreamState.exchange(StreamState::Playing);
    if (before == StreamState::Reconnecting || before == StreamState::Failed)
        logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, 0, "[AVI] Stream video back: %s", shownName.c_str());
}

void TVideoControl2::NoteBehind(bool dropping, const std::string& shownName) {
    const Sint64 now = SteadyMs();
    if (dropping) {
        if (!mBehind) {
            mBehind = true;
            mDroppedAtBehind = mPicturesDropped;
            logman::WriteLog(velk_sdl2::LT_WARN, 0,
                             "[AVI] %s: the reader is behind the camera, pictures are dropped to show the latest",
                             shownName.c_str());
        }
        mBehindSince = now;
        return;
    }
    if (mBehind && now - mBehindSince >= kKeepUpFactor * static_cast<Sint64>(mOptions.behindMs)) {
        mBehind = false;
        logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, 0,
                         "[AVI] %s: the reader keeps up with the camera again, %llu pictures dropped",
                         shownName.c_str(), static_cast<unsigned long long>(mPicturesDropped - mDroppedAtBehind));
    }
}
