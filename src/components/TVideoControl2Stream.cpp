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
#include <vector>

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

// The cause of an opening refused for its picture or its references, whose
// refusal writes its own line.
const std::string kRefusedCause = "refused";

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

int TVideoControl2::OpenStream(std::string& cause) {
    cause.clear();
    // A stream that gave something and no picture cost the camera a stream.
    const auto fail = [&](std::string why) {
        cause = mQuitThread ? std::string() : std::move(why);
        mOpenedWithoutPicture = ReceivedSinceAnswer();
        CloseStreamInput();
        return -1;
    };
    mOpenedWithoutPicture = false;
    ++mOpenAttempts;
    mRtsp = mFilename.rfind("rtsp://", 0) == 0;
    // A camera whose key pictures are further apart than the bound joins
    // its interval elsewhere on the next attempt, which waits twice as long.
    mKeyWaitMs = mOptions.keyPictureTimeoutMs * (mMissedKey ? 2 : 1);
    mMissedKey = false;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set(&options, "protocol_whitelist", video_internals::kStreamProtocols, 0);
    // A camera is reached directly: FFmpeg's HTTP client would otherwise
    // send the request, with any password in the address, to the proxy the
    // environment names. An empty proxy means none, whatever the environment.
    av_dict_set(&options, "http_proxy", "", 0);
    // No socket timeout: RTSP's would hold its stream's first packet to the
    // same limit as each answer of its handshake. The interrupt callback,
    // which FFmpeg calls at least every 100 ms of a wait, keeps every step's
    // deadline instead.
    // The stream information waits for the first key picture (its size comes
    // with it): as long as the key picture's bound, and as many bytes as a
    // camera may send without a picture, which the callback bounds anyway.
    // It ends with the key picture: the frame rate is not estimated from
    // twenty pictures more.
    av_dict_set_int(&options, "analyzeduration", int64_t{mKeyWaitMs} * 1000, 0);
    av_dict_set_int(&options, "probesize", static_cast<int64_t>(CameraBytesWithoutPicture()), 0);
    av_dict_set_int(&options, "fpsprobesize", 0, 0);
    mpFormatCtx = avformat_alloc_context();
    mpFormatCtx->interrupt_callback.callback = stream_interrupt_cb;
    mpFormatCtx->interrupt_callback.opaque = this;
    mBytesAtPicture = 0;
    mBytesSeen = 0;
    mOverlongRead = mSilent = mTimedOut = false;
    mOpeningStart = SteadyMs();
    mStep = OpeningStep::Answer;
    mReadDeadline = mOpeningStart + mOptions.answerTimeoutMs;
    const int opened = avformat_open_input(&mpFormatCtx, mFilename.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        mpFormatCtx = nullptr;  // avformat_open_input freed it
        mOpenedWithoutPicture = mOverlongRead;
        if (mQuitThread) return -1;
        const std::string answerMs = std::to_string(mOptions.answerTimeoutMs);
        if (mOverlongRead) cause = OverlongText();
        else if (mTimedOut && mStep == OpeningStep::Answer)
            cause = mRtsp ? "no answer to DESCRIBE within " + answerMs + " ms"
                          : NothingReceived(mOptions.answerTimeoutMs) + " before the reply's head";
        else if (mTimedOut && mStep == OpeningStep::Play)
            cause = "no answer to PLAY within " + std::to_string(mOptions.openTimeoutMs) + " ms";
        else if (mTimedOut) cause = KeyWaitCause();
        // RTSP's client says a request whose answer never came, its
        // connection closed or reset, mostly as a missing status: invalid
        // data (PLAY: not permitted); a reset met while sending, as itself.
        // Without a socket timeout nothing else ends such a read, and one
        // cause is said however the camera's end met the handshake.
        else if (mRtsp && (opened == AVERROR_INVALIDDATA || opened == AVERROR(EPERM) ||
                           opened == AVERROR(ECONNRESET) || opened == AVERROR(EPIPE) || opened == AVERROR_EOF))
            cause = std::string("the connection was closed or reset during the handshake") +
                    (mStep == OpeningStep::Play ? ", after DESCRIBE's answer" : "");
        else cause = ErrorText(opened);
        return -1;
    }
    if (mStep != OpeningStep::KeyPicture) BeginKeyWait(SteadyMs());
    // The information step's reads end at the key picture's deadline; a key
    // picture that came before it is analysed and decoded even after it (the
    // information found is kept). A read cut off for its bytes fails the
    // opening.
    const int info = FindStreamInfo();
    if (mOverlongRead) return fail(OverlongText());
    if (info < 0) return fail(mTimedOut ? KeyWaitCause() : std::string("[AVI] No stream info!"));

    const bool sized = mFrameRate > 0;
    switch (OpenVideoDecoder(mFailCause != kRefusedCause)) {
    case -1: return fail("[AVI] No video codec!");
    case -2: return fail("[AVI] Unsupported video codec!");
    case -3: return fail("[AVI] Error opening codec context!");
    case -4: return fail(kRefusedCause);
    // No picture came, so nothing was refused.
    case -5: return fail(KeyWaitCause());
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

void TVideoControl2::BeginKeyWait(Sint64 now) {
    mStep = OpeningStep::KeyPicture;
    mReadDeadline = now + mKeyWaitMs;
    mStreamsAtAnswer = mpFormatCtx->nb_streams;
    for (unsigned i = 0; i < mpFormatCtx->nb_streams; ++i)
        mpFormatCtx->streams[i]->event_flags &= ~AVSTREAM_EVENT_FLAG_NEW_PACKETS;
}

bool TVideoControl2::ReceivedSinceAnswer() const {
    // HTTP's bytes after its head (as the callback last saw them: a failed
    // opening has freed its source); a stream's packets, or streams named
    // in them (MPEG-TS), after RTSP's PLAY.
    if (mBytesSeen > 0) return true;
    if (!mpFormatCtx) return false;
    if (mpFormatCtx->nb_streams > mStreamsAtAnswer) return true;
    for (unsigned i = 0; i < mpFormatCtx->nb_streams; ++i)
        if (mpFormatCtx->streams[i]->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) return true;
    return false;
}

std::string TVideoControl2::KeyWaitCause() {
    if (!ReceivedSinceAnswer())
        return NothingReceived(mKeyWaitMs) + (mRtsp ? " after PLAY's answer" : " after the reply's head");
    mMissedKey = true;
    return "no key picture within " + std::to_string(mKeyWaitMs) + " ms";
}

void TVideoControl2::NoteOpenFailure(const std::string& cause) {
    if (cause.empty()) return;
    if (cause == mFailCause) {
        ++mFailCount;
        return;
    }
    EndOpenFailures();
    mFailCause = cause;
    mFailCount = 1;
    const std::string shownName = MaskedSourceName(mFilename);
    // A refusal wrote its own line; the lines of the opening's own steps
    // ("[AVI] No stream info!") stand as they are.
    if (cause == kRefusedCause) {
    } else if (cause.rfind("[AVI]", 0) == 0) {
        logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, cause.c_str());
    } else {
        logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, 0, "[AVI] LoadVideo ERROR: %s: %s", cause.c_str(),
                         shownName.c_str());
    }
}

void TVideoControl2::EndOpenFailures() {
    if (mFailCount > 1)
        logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, 0, "[AVI] %s: %d attempts to open it failed so (%s)",
                         MaskedSourceName(mFilename).c_str(), mFailCount, mFailCause.c_str());
    mFailCause.clear();
    mFailCount = 0;
}

int TVideoControl2::stream_interrupt_cb(void* component) {
    // Reading thread: FFmpeg calls it from that thread's own reads.
    auto* self = static_cast<TVideoControl2*>(component);
    // A read once cut off stays cut off: a packet the demuxer flushes as it
    // ends is no sign of life.
    if (self->mQuitThread || self->mDecodeStopped || self->mSilent || self->mOverlongRead || self->mTimedOut)
        return 1;
    const Sint64 now = SteadyMs();
    const AVFormatContext* source = self->mpFormatCtx;
    const AVIOContext* io = source ? source->pb : nullptr;
    // The first answer: HTTP's reply head gave it a stream to read (which
    // starts the stream); RTSP's DESCRIBE answer named its streams, or the
    // session (MPEG-TS in RTP names its streams only in its packets).
    if (self->mStep == OpeningStep::Answer && source) {
        if (io) {
            self->BeginKeyWait(now);
        } else if (self->mRtsp && (source->nb_streams > 0 || av_dict_count(source->metadata) > 0)) {
            self->mStep = OpeningStep::Play;
            self->mReadDeadline = self->mOpeningStart + self->mOptions.openTimeoutMs;
        }
    }
    // Playing, silence is a loss: HTTP's bytes, RTSP's packets (which the
    // reading loop stamps). Before the first picture only its bound holds.
    if (io && io->bytes_read != self->mBytesSeen) {
        self->mBytesSeen = io->bytes_read;
        self->mBytesSeenAt = now;
    }
    const bool playing = self->mReadingPackets && self->mStreamState == StreamState::Playing;
    const Sint64 silentFrom = self->mBytesSeenAt + self->mOptions.silenceTimeoutMs;
    const Sint64 deadline = self->mReadDeadline;
    // The step's own deadline: the answer, PLAY's answer, the first key
    // picture, the next picture. When both have passed by the time this
    // thread looks (it was kept from running), the one that passed first
    // is the cause.
    const bool silent = playing && now > silentFrom;
    if (silent && (now <= deadline || silentFrom <= deadline)) {
        self->mSilent = true;
        return 1;
    }
    if (now > deadline) {
        self->mTimedOut = true;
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
        std::string cause;
        const bool opened = OpenStream(cause) == 0;
        if (first && opened) logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, "Stream video load ok -> creating thread.");
        first = false;
        bool played = false;
        if (opened) {
            played = StreamReadLoop(cause);
            if (mQuitThread) break;
            // Lost: its decoder goes; the latest picture stays unused until
            // the stream plays again.
            CloseStreamInput();
        }
        if (!played) {
            // Not open: the cause is said when it is new, and then a camera
            // that never played since its load counts as failed.
            if (!mQuitThread) NoteOpenFailure(cause);
            StreamState connecting = StreamState::Connecting;
            mStreamState.compare_exchange_strong(connecting, StreamState::Failed);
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

bool TVideoControl2::StreamReadLoop(std::string& cause) {
    const std::string shownName = MaskedSourceName(mFilename);
    const Uint64 decodedBefore = mPicturesDecoded;
    // Its packets wait for the decoding thread within half the bound on
    // bytes without a picture; the decoding thread keeps them far fewer.
    mPackets.Reset(CameraBytesWithoutPicture() / 2);
    mStopDecode = false;
    mDecodeStopped = false;
    // Until its first key picture has come the opening's deadline for it
    // holds; decoding that picture is the display's own work, which the read
    // deadline bounds as it bounds every picture after it: the decoding
    // thread moves it past each picture, so a camera that sends nothing that
    // decodes is lost after the read deadline.
    mDecodeThread = SDL_CreateThread(decodeStreamThread, "video:decode", this);
    AVPacket* packet = av_packet_alloc();
    int result = mDecodeThread && packet ? 0 : AVERROR(ENOMEM);
    mReadingPackets = true;
    mTimedOut = false;
    mBytesSeenAt = SteadyMs();
    bool keyCame = false;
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
        // The key picture's data came: its decoding has the read deadline,
        // or what is left of the key picture's bound when that is longer.
        if (!keyCame && (packet->flags & AV_PKT_FLAG_KEY)) {
            keyCame = true;
            const Sint64 decodeBy = mBytesSeenAt + mOptions.readTimeoutMs;
            if (decodedBefore == mPicturesDecoded && decodeBy > mReadDeadline) mReadDeadline = decodeBy;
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
    const bool played = mPicturesDecoded != decodedBefore;
    if (mQuitThread) return played;
    // Only the interrupt callback exits a read, and not for quitting
    // here: a deadline passed (a picture flushed by that very
    // interruption may have come after it, and changed nothing).
    const std::string reason = mOverlongRead ? OverlongText()
                               : mSilent ? NothingReceived(mOptions.silenceTimeoutMs)
                               : mTimedOut && !played && !keyCame
                                   ? KeyWaitCause()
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
    // A run without a picture did not open: its cause goes to the
    // opening's lines. One line per loss: a stream that opens again and is
    // lost before its first picture is still the same loss. Only this
    // thread writes the state while it runs.
    if (!played) {
        // Refused: failed, whatever it showed before.
        if (mDecodeStopped) mStreamState = StreamState::Failed;
        cause = mDecodeStopped ? kRefusedCause : reason;
        return false;
    }
    const StreamState was = mStreamState;
    mStreamState = StreamState::Reconnecting;
    if (mDecodeStopped) return true;
    if (was == StreamState::Playing)
        logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, 0,
                         "[AVI] Error read/decoding stream frame! Lost (%s), reconnecting: %s", reason.c_str(),
                         shownName.c_str());
    return true;
}

void TVideoControl2::StreamDecodeLoop() {
    const std::string shownName = MaskedSourceName(mFilename);
    AVFrame* decoded = av_frame_alloc();
    AVFrame* latest = av_frame_alloc();  // the packet's last picture; this thread's
    const auto behind = std::chrono::milliseconds(mOptions.behindMs);
    mBehind = false;
    mReopenWithThreads = false;
    bool awaitKey = false;  // the decoder was opened again without a key picture: it starts at the next
    // Until the decoder settles its threads (at its first picture): the
    // packets from the latest key packet on, and the pictures they gave. The
    // decoder opened again with its threads gets them first, and shows none
    // of those pictures again, so it goes on without waiting for the next
    // key picture (seconds away on a camera with a long key interval).
    std::vector<AVPacket*> sinceKey;
    int picturesSinceKey = 0;
    int replaySkip = 0;
    const auto forgetCarried = [&sinceKey] {
        for (AVPacket*& carried : sinceKey) av_packet_free(&carried);
        sinceKey.clear();
    };
    while (!mStopDecode && !mQuitThread && decoded && latest) {
        TPacketQueue::Entry entry;
        size_t dropped = 0;
        if (!mPackets.Pop(entry, kDecodeWaitMs, behind, dropped)) {
            NoteBehind(false, shownName);
            continue;
        }
        const bool key = entry.packet->flags & AV_PKT_FLAG_KEY;
        if (awaitKey && !key) {
            av_packet_free(&entry.packet);
            continue;
        }
        awaitKey = false;
        if (mSettledThreads == 0) {
            if (key) {
                forgetCarried();
                picturesSinceKey = 0;
            }
            if (AVPacket* copy = key || !sinceKey.empty() ? av_packet_clone(entry.packet) : nullptr)
                sinceKey.push_back(copy);
        }
        const bool late = TPacketQueue::Clock::now() - entry.arrived > behind;
        if (dropped > 0) {
            // Skipped to a key picture: what the decoder holds of the
            // pictures before it goes too.
            TMutexLock lock(mpMutex);
            avcodec_flush_buffers(mpCodecCtx);
        }
        int pictures = 0;
        const bool allowed = DecodeStreamPacket(entry.packet, decoded, latest, pictures, replaySkip);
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
        const bool unshown = pictures > 0 && late && dropped == 0;
        NoteBehind(dropped > 0 || unshown, shownName);
        mPicturesDropped += dropped + (unshown ? 1 : 0);
        if (pictures == 0) continue;
        picturesSinceKey += pictures;
        mReadDeadline = SteadyMs() + mOptions.readTimeoutMs;
        mBytesAtPicture = entry.bytesRead;
        if (unshown) av_frame_unref(latest);
        else HandOverStreamPicture(latest, shownName);
        if (mReopenWithThreads) {
            // The first picture told what the decoder keeps: it opens again
            // with its threads, and goes on from the key picture carried
            // over (or, without one, at the next key picture).
            // Its parameters come from the decoder itself: the format
            // context is the reading thread's while it reads.
            mReopenWithThreads = false;
            TMutexLock lock(mpMutex);
            AVCodecParameters* parameters = avcodec_parameters_alloc();
            const AVRational timeBase = mpCodecCtx->pkt_timebase;
            bool reopened = parameters && avcodec_parameters_from_context(parameters, mpCodecCtx) >= 0;
            ReturnDecoderThreads();
            avcodec_free_context(&mpCodecCtx);
            reopened = reopened && OpenDecoderWith(parameters, timeBase) == 0;
            avcodec_parameters_free(&parameters);
            if (!reopened) {
                mDecodeStopped = true;
                break;
            }
            replaySkip = picturesSinceKey;
            int replayed = 0;
            for (AVPacket* carried : sinceKey)
                if (!DecodeStreamPacket(carried, decoded, latest, replayed, replaySkip)) mDecodeStopped = true;
            av_frame_unref(latest);
            if (mDecodeStopped) break;
            if (sinceKey.empty()) {
                awaitKey = true;
                mReadDeadline = SteadyMs() + mOptions.keyPictureTimeoutMs;
            }
        }
        // Settled: nothing more to carry over.
        if (mSettledThreads != 0 && !sinceKey.empty()) forgetCarried();
    }
    forgetCarried();
    av_frame_free(&latest);
    av_frame_free(&decoded);
}

bool TVideoControl2::DecodeStreamPacket(AVPacket* packet, AVFrame* decoded, AVFrame* latest, int& pictures,
                                        int& replaySkip) {
    // Decoding holds the lock (the draw thread only tries it): the decoder
    // releases picture buffers the draw thread has read.
    TMutexLock lock(mpMutex);
    if (avcodec_send_packet(mpCodecCtx, packet) < 0) return true;
    if (!ReferencesAllowed()) return false;
    while (avcodec_receive_frame(mpCodecCtx, decoded) >= 0) {
        if (replaySkip > 0) {
            --replaySkip;
            av_frame_unref(decoded);
            continue;
        }
        av_frame_unref(latest);
        av_frame_move_ref(latest, decoded);
        ++mPicturesDecoded;
        ++pictures;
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
    // The reading thread leaves the opening's failures to this thread while
    // the stream runs.
    if (before != StreamState::Playing) EndOpenFailures();
    if (before == StreamState::Reconnecting || before == StreamState::Failed)
        logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, 0, "[AVI] Stream video back: %s", shownName.c_str());
}

void TVideoControl2::NoteBehind(bool dropping, const std::string& shownName) {
    const Sint64 now = SteadyMs();
    if (dropping) {
        if (!mBehind) {
            mBehind = true;
            if (mBehindSaid) {
                ++mBehindSpells;
            } else {
                mBehindSaid = true;
                mBehindSpells = 1;
                mBehindLineAt = now;
                mDroppedAtBehind = mPicturesDropped;
                logman::WriteLog(velk_sdl2::LT_WARN, 0,
                                 "[AVI] %s: the reader is behind the camera, pictures are dropped to show the latest",
                                 shownName.c_str());
            }
        }
        mBehindSince = now;
        return;
    }
    if (mBehind && now - mBehindSince >= kKeepUpFactor * static_cast<Sint64>(mOptions.behindMs)) mBehind = false;
    // A reader that hovers at its limit falls behind and keeps up again
    // every few seconds: the pair of lines at most once per behindLinesMs,
    // the spells between counted in the second.
    if (!mBehindSaid || mBehind || now - mBehindLineAt < static_cast<Sint64>(mOptions.behindLinesMs)) return;
    mBehindSaid = false;
    const auto droppedSince = static_cast<unsigned long long>(mPicturesDropped - mDroppedAtBehind);
    if (mBehindSpells > 1)
        logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, 0,
                         "[AVI] %s: the reader keeps up with the camera again, %llu pictures dropped (behind %d times "
                         "in %lld s)",
                         shownName.c_str(), droppedSince, mBehindSpells,
                         static_cast<long long>((now - mBehindLineAt) / 1000));
    else
        logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, 0,
                         "[AVI] %s: the reader keeps up with the camera again, %llu pictures dropped",
                         shownName.c_str(), droppedSince);
}
