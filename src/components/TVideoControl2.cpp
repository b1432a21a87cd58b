// Loading, the reader threads and freeing of the video element. The
// presentation side is in TVideoControl2Present.cpp.

#include "components/TVideoControl2.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "TVideoControl2Internals.h"
#include "velk-sdl2/MyUtilsFile.h"
#include "velk-sdl2/MyUtilsImage.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TMutexLock.h"
#include "velk-sdl2/TahMember.h"
#include "velk-sdl2/logman.h"

using velk_sdl2::TMutexLock;
namespace logman = velk_sdl2::logman;

std::atomic<Uint64> TVideoControl2::timeout2{0};
TVideoControl2::Options TVideoControl2::sDefaultOptions{};

namespace {

using video_internals::ErrorText;

// A file reader with a full queue looks again after this long at the latest.
constexpr Uint32 kQueueFullWaitMs = 10;

// Audio is decoded but never played: its queue keeps about the last ten
// seconds (stereo, 16-bit, 48 kHz), so a long clip cannot fill memory with it.
constexpr size_t kAudioQueueBytes = 10 * 48000 * 2 * 2;

bool IsStreamName(const std::string& name) {
    return name.find("http://") != std::string::npos || name.find("rtsp://") != std::string::npos;
}

// The most pixels a picture of a video may have: the budget of every picture
// the display loads. The decoders are held to it too, so a picture whose
// size changes inside the stream cannot exceed it either.
long long PictureBudget() {
    return std::min<long long>(MyUtils::ImageLimits().MaxPixels, INT_MAX);
}

bool PictureSizeAllowed(int width, int height) {
    return width > 0 && height > 0 && static_cast<long long>(width) <= PictureBudget() / height;
}

// A stream of the clip's pictures: a cover picture beside the sound is none.
bool IsPictureStream(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// Whatever FFmpeg allocates at once (a demuxer's index, a packet, a
// parser's gathering buffer, a table) is held to one picture of the budget
// at four bytes a pixel, and a little for padding: a file that declares
// millions of samples, or a camera part of gigabytes, is refused by FFmpeg
// itself instead of filling memory. Process-wide; set before any reader
// starts, again only when the budget changes.
void LimitLibraryAllocations(size_t budget) {
    static std::atomic<size_t> set{0};
    const size_t limit = budget + (size_t{1} << 20);
    if (set.exchange(limit) != limit) av_max_alloc(limit);
}

// A regular file: a FIFO or a device would block the reader's open for
// ever, beyond any interrupt callback.
bool IsRegularFile(const std::string& name) {
    struct stat status {};
    return stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The decoder threads all decoders of the process hold beyond the first of each.
std::atomic<int> gExtraDecoderThreads{0};

// The pixels of the reference pictures H.264's largest levels allow (5.1 and
// up: 184,320 macroblocks): a clip's decoder may keep that much, and at most
// 16 pictures, beside its threads' pictures.
constexpr long long kLevelReferencePixels = 184'320LL * 256;

}  // namespace

TVideoControl2::TVideoControl2(SDL_Renderer* pRenderer, int x, int y, int w, int h, std::string ComponentName)
    : TGuiComponent(pRenderer, x, y, w, h, std::move(ComponentName)), mStartRect{x, y, w, h} {
    SetExtendedSize(0, 0, w, h);
    // The enciphered-file mode of older players is not built: it needed a
    // key compiled into the program and nothing here enables it.
}

TVideoControl2::~TVideoControl2() {
    FreeVideo(true);
    if (velk_sdl2::TApplication* app = velk_sdl2::pApp.load())
        app->UnregisterAllActionHandlersByRelatedObject(this, true);
}

double TVideoControl2::FrameIntervalFrom(AVRational average, AVRational real) {
    const auto interval = [](AVRational r) {
        return r.num > 0 && r.den > 0 ? static_cast<double>(r.den) / r.num : 0.0;
    };
    // The real rate comes from the stamps' usual step, so a jump in them
    // leaves it alone; the average is the frame count over the whole span.
    // Rates over 1000 a second are not a clip's own (a container's time base).
    const double fromReal = interval(real);
    if (fromReal >= 0.001) return fromReal;
    const double fromAverage = interval(average);
    return fromAverage >= 0.001 ? fromAverage : 0.0;
}

size_t TVideoControl2::PictureQueueBudget() {
    return static_cast<size_t>(PictureBudget()) * 4;
}

int TVideoControl2::FrameRateFrom(AVRational average, AVRational real) {
    const auto rate = [](AVRational r) { return r.num > 0 && r.den > 0 ? static_cast<double>(r.num) / r.den : 0.0; };
    double fps = rate(average);
    if (fps <= 0.0) fps = rate(real);
    if (fps <= 0.0) return 25;
    return std::max(1, static_cast<int>(std::min(fps, 1000.0)));
}

std::string TVideoControl2::MaskedSourceName(const std::string& name) {
    const size_t scheme = name.find("://");
    if (scheme == std::string::npos) return name;
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = std::min(name.find('/', hostStart), name.size());
    const size_t at = name.rfind('@', hostEnd - 1);
    if (at == std::string::npos || at < hostStart || hostEnd == hostStart) return name;
    return name.substr(0, hostStart) + "***" + name.substr(at);
}

int TVideoControl2::LoadVideo(const std::string& Filename, bool FreeVideo_, int BufferSize, bool ForceFrameRate,
                              bool Loop) {
    if (mVideoLoaded) return -1;
    // A stream that failed to open keeps its context and lock until freed.
    if (mpMutex || mpFormatCtx || mpCodecCtx || mVideoParseThread) FreeVideo(true);

    mFilename = Filename;
    mVideoParseThread = nullptr;
    mSourceRefused = false;
    mRefusalLogged = false;
    mSettledThreads = 0;
    mFailCause.clear();
    mFailCount = 0;
    mMissedKey = false;
    mBehindSaid = false;
    mRatePlayedNs = mRateWindowNs = 0;
    mBufferSize = FreeVideo_ ? BufferSize : -1;

    _setVisible(false);
    mVideoPlaying = false;
    mLoopVideo = Loop;
    mStreamingVideo = false;
    mLoopAgain = false;
    mPauseSet = false;
    mIsPaused = false;
    mLoadFinished = false;
    mPauseLastTime = mPauseLength = mLoadingTime = 0;
    mSpeedUpCount = mSlowDownCount = mAudioTimeFromApp = mDiffTest = mFramesShow = mFramesLoaded = 0;
    mDurationMs = mVideoFrames = mAudioFrames = 0;
    mPauseInTime = 0xFFFFFFFFu;
    mAudioTimer = ~Uint64{0};
    mElapsedMs = -1;
    mRoundStartMs = 0;
    mShownPicture = mPausePicture = -1;
    mAutoResizeEnabled = true;
    mFrameRate = -1;
    mFasterVideo = ForceFrameRate;
    mVideoStreamId = mAudioStreamId = -1;
    mStreamState = StreamState::None;
    mBoxWidth = std::max<int>(1, getWidth());
    mBoxHeight = std::max<int>(1, getHeight());

    av_log_set_level(AV_LOG_QUIET);

    if (IsStreamName(Filename)) {
        avformat_network_init();
        logman::WriteLog(velk_sdl2::LT_PLAIN_STORED, "[AVI ]Loading video - is stream video from camera.");
        mStreamingVideo = true;
    }

    mpMutex = SDL_CreateMutex();
    mQuitThread = false;
    mReaderEnded = false;
    // Room while the queue holds at most the buffer size: one picture more.
    mPictures.SetBounds(mBufferSize > 0 ? static_cast<size_t>(mBufferSize) : static_cast<size_t>(-1),
                        PictureQueueBudget());
    mSeekFailureLogged = false;

    LimitLibraryAllocations(PictureQueueBudget());
    // Nothing is opened here: the reader opens the file or the stream, so
    // neither a slow header nor a costly one holds the calling (draw)
    // thread; the element shows what lies behind it until its first picture.
    int result;
    if (mStreamingVideo) {
        result = LoadStreamVideo();
    } else {
        if (!MyUtils::FileExists(Filename)) {
            DestroyLock();
            return -1;
        }
        if (!IsRegularFile(Filename)) {
            logman::WriteLog(velk_sdl2::LT_WARN, 0, "[AVI] Video refused: not a regular file: %s",
                             MaskedSourceName(Filename).c_str());
            DestroyLock();
            return -1;
        }
        timeout2 = SDL_GetTicks64();
        mVideoParseThread = SDL_CreateThread(readLocalPacketThread, "video:local", this);
        result = mVideoParseThread ? 0 : -1;
    }

    RegisterListeners();
    if (result >= 0) mVideoLoaded = true;
    return result;
}

int TVideoControl2::Rewind() {
    if (!mVideoLoaded || mStreamingVideo) return -1;
    // The load's own settings: its buffer size stands for its FreeVideo_ and BufferSize.
    const std::string name = mFilename;
    const bool forceRate = mFasterVideo, loop = mLoopVideo, visible = isVisible();
    const int bufferSize = mBufferSize;
    FreeVideo(true);
    const int result = LoadVideo(name, true, bufferSize, forceRate, loop);
    // Loading hides the element; a rewind leaves it as it was.
    if (visible) Show();
    return result;
}

bool TVideoControl2::IsLoaded() const {
    if (!mStreamingVideo) return mVideoLoaded && !mSourceRefused;
    const StreamState state = mStreamState;
    return mVideoParseThread && (state == StreamState::Playing || state == StreamState::Connecting);
}

void TVideoControl2::RegisterListeners() {
    velk_sdl2::TApplication* app = velk_sdl2::pApp.load();
    if (mListenersRegistered || !app) return;
    using Handler = velk_sdl2::TahMember<TVideoControl2, void>;
    app->AddActionListener("SlowDownVideo",
                           new Handler(this, &TVideoControl2::SlowDown, velk_sdl2::TActionHandler::ahtExecuteEndless),
                           velk_sdl2::ACTION_NORMAL);
    app->AddActionListener("SpeedUpVideo",
                           new Handler(this, &TVideoControl2::SpeedUp, velk_sdl2::TActionHandler::ahtExecuteEndless),
                           velk_sdl2::ACTION_NORMAL);
    mListenersRegistered = true;
}

int TVideoControl2::FindStreamInfo() {
    // The decoders that read the first packets for the stream information
    // are held to the budget as well. One that meets a picture over it
    // leaves the size empty: the size the container declared is put back,
    // so the refusal below names it.
    const unsigned count = mpFormatCtx->nb_streams;
    std::vector<AVDictionary*> options(count, nullptr);
    std::vector<std::pair<int, int>> declared;
    for (unsigned i = 0; i < count; ++i) {
        av_dict_set_int(&options[i], "max_pixels", PictureBudget(), 0);
        declared.emplace_back(mpFormatCtx->streams[i]->codecpar->width, mpFormatCtx->streams[i]->codecpar->height);
    }
    const int found = avformat_find_stream_info(mpFormatCtx, options.empty() ? nullptr : options.data());
    for (AVDictionary*& streamOptions : options) av_dict_free(&streamOptions);
    for (unsigned i = 0; i < count && i < mpFormatCtx->nb_streams; ++i) {
        AVCodecParameters* parameters = mpFormatCtx->streams[i]->codecpar;
        if (parameters->width == 0 && parameters->height == 0) {
            parameters->width = declared[i].first;
            parameters->height = declared[i].second;
        }
    }
    return found;
}

// Finds the first video stream and opens its decoder. 0, or -1 without a
// video stream, -2 without a decoder, -3 when the decoder does not open, -4
// when the declared picture is empty or over the budget (logged when asked),
// -5 for a camera's stream of no size: no picture of it came yet.
int TVideoControl2::OpenVideoDecoder(bool logRefusal) {
    mVideoStreamId = -1;
    for (unsigned i = 0; i < mpFormatCtx->nb_streams; ++i) {
        if (IsPictureStream(mpFormatCtx->streams[i])) {
            mVideoStreamId = static_cast<int>(i);
            break;
        }
    }
    if (mVideoStreamId < 0) return -1;
    AVStream* video = mpFormatCtx->streams[mVideoStreamId];
    // Refused before anything is sized by it: decoder, frames, converter.
    const int width = video->codecpar->width, height = video->codecpar->height;
    if (mStreamingVideo && (width == 0 || height == 0)) return -5;
    if (!PictureSizeAllowed(width, height)) {
        if (logRefusal)
            logman::WriteLog(velk_sdl2::LT_WARN, 0,
                             "[AVI] Video refused: its picture of %d x %d is empty or over %lld pixels: %s", width,
                             height, PictureBudget(), MaskedSourceName(mFilename).c_str());
        return -4;
    }
    return OpenDecoderWith(video->codecpar, video->time_base);
}

int TVideoControl2::OpenDecoderWith(const AVCodecParameters* parameters, AVRational timeBase) {
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) return -2;
    mpCodecCtx = avcodec_alloc_context3(codec);
    if (!mpCodecCtx || avcodec_parameters_to_context(mpCodecCtx, parameters) < 0) return -3;
    mpCodecCtx->pkt_timebase = timeBase;
    mpCodecCtx->skip_loop_filter = AVDISCARD_NONE;
    mpCodecCtx->max_pixels = PictureBudget();
    // FFmpeg's own frame and slice threads, once the first picture told
    // how many the budget allows (SettleDecoderThreads); one until then, so
    // the references are checked before a thread decodes ahead.
    mpCodecCtx->thread_count = GrantDecoderThreads(mSettledThreads);
    mpCodecCtx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // No "truncated" mode: the demuxer hands over whole pictures, and in that
    // mode FFmpeg's MPEG-1/2/4 decoders lose a buffer on broken streams.
    if (avcodec_open2(mpCodecCtx, codec, nullptr) < 0) return -3;
    // The first opening's size stays the decoder's size of record.
    if (mFrameRate <= 0) {
        mCodecWidth = mpCodecCtx->width;
        mCodecHeight = mpCodecCtx->height;
    }
    return 0;
}

int TVideoControl2::DecoderThreadsInUse() {
    return gExtraDecoderThreads;
}

int TVideoControl2::GrantDecoderThreads(int wanted) {
    ReturnDecoderThreads();
    const int extraWanted = std::max(0, wanted - 1);
    // Out of the process-wide share: the cores less the one the draw thread needs.
    const int share = std::max(0, SDL_GetCPUCount() - 1);
    int inUse = gExtraDecoderThreads.load();
    int extra = 0;
    do {
        extra = std::clamp(share - inUse, 0, extraWanted);
    } while (!gExtraDecoderThreads.compare_exchange_weak(inUse, inUse + extra));
    mDecoderThreads = 1 + extra;
    return mDecoderThreads;
}

bool TVideoControl2::SettleDecoderThreads() {
    const AVCodecContext* codec = mpCodecCtx;
    const long long pixels = std::max(1LL, static_cast<long long>(codec->width) * codec->height);
    long long wanted = std::clamp<long long>((pixels + kPixelsPerDecoderThread - 1) / kPixelsPerDecoderThread, 1,
                                             std::max(1, SDL_GetCPUCount()));
    // Each thread holds a picture of its own beside the references: the
    // references (as many as the decoder says, or as a picture of this size
    // may have at H.264's largest levels when it says none) and the threads'
    // pictures stay within the budget together.
    const AVPixelFormat format = codec->pix_fmt == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : codec->pix_fmt;
    const int bytes = av_image_get_buffer_size(format, codec->width, codec->height, 1);
    const long long references =
        std::max<long long>(codec->refs, std::clamp<long long>(kLevelReferencePixels / pixels, 1, 16));
    if (bytes > 0) wanted = std::min(wanted, static_cast<long long>(PictureQueueBudget()) / bytes - references);
    mSettledThreads = static_cast<int>(std::max(1LL, wanted));
    return mSettledThreads > 1;
}

void TVideoControl2::ReturnDecoderThreads() {
    if (mDecoderThreads > 1) gExtraDecoderThreads -= mDecoderThreads - 1;
    mDecoderThreads = 0;
}

bool TVideoControl2::ReferencesAllowed() {
    // The decoder keeps as many reference pictures as the stream says, each
    // of the full picture size, and each of its threads one more: the budget
    // bounds them all, not only one. Known once the decoder has read the
    // stream's parameters.
    const AVCodecContext* codec = mpCodecCtx;
    const long long pictures = std::max(1, codec->refs) + std::max(0, mDecoderThreads - 1);
    if (pictures <= 1 || codec->width <= 0 || codec->height <= 0) return true;
    const AVPixelFormat format = codec->pix_fmt == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : codec->pix_fmt;
    const int bytes = av_image_get_buffer_size(format, codec->width, codec->height, 1);
    if (bytes > 0 && static_cast<unsigned long long>(pictures) * bytes <= PictureQueueBudget()) return true;
    if (!mRefusalLogged)
        logman::WriteLog(velk_sdl2::LT_WARN, 0,
                         "[AVI] Video refused: its decoder keeps %d reference pictures of %d x %d, over %zu bytes: %s",
                         codec->refs, codec->width, codec->height, PictureQueueBudget(),
                         MaskedSourceName(mFilename).c_str());
    mRefusalLogged = true;
    return false;
}

std::string TVideoControl2::OverlongText() {
    return "over " + std::to_string(CameraBytesWithoutPicture()) + " bytes without a picture";
}

size_t TVideoControl2::CameraBytesWithoutPicture() {
    return PictureQueueBudget() / 4;
}

int TVideoControl2::decode_interrupt_cb(void* component) {
    auto* self = static_cast<TVideoControl2*>(component);
    if (self->mQuitThread) return 1;
    const Uint64 started = timeout2;
    if (started == 0) {
        timeout2 = SDL_GetTicks64();
        return 0;
    }
    return SDL_GetTicks64() - started > kFileReadTimeoutMs;
}

bool TVideoControl2::Uploadable(const AVFrame* frame, bool fullRangeToo) {
    return frame && frame->data[0] && frame->data[1] && frame->data[2] && frame->width > 0 && frame->height > 0 &&
           (frame->format == AV_PIX_FMT_YUV420P || (fullRangeToo && frame->format == AV_PIX_FMT_YUVJ420P)) &&
           frame->linesize[0] > 0 && frame->linesize[1] > 0 && frame->linesize[2] > 0;
}

TVideoControl2::PicturePlan TVideoControl2::PlanPicture(const AVFrame* src, bool fullRangeToo) const {
    PicturePlan plan;
    const int width = src->width, height = src->height;
    plan.source = {width, height, 0, 0, width, height};
    const long long left = std::max(0, mCropLeft.load()), right = std::max(0, mCropRight.load());
    const long long top = std::max(0, mCropTop.load()), bottom = std::max(0, mCropBottom.load());
    // Margins that leave nothing show nothing (the pass's to decide), and a
    // format FFmpeg cannot cut at the left or top goes whole.
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src->format));
    const bool cuttable = format && !(format->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL));
    if (cuttable && left + right < width && top + bottom < height)
        plan.source = {width, height, static_cast<int>(left), static_cast<int>(top),
                       static_cast<int>(width - left - right), static_cast<int>(height - top - bottom)};
    // Never larger than the element. Scaled up to it too while that at most
    // doubles the pixels: the reader's one scaling costs less than the
    // stretched copy of every pass that draws it; a far smaller clip is
    // stretched by the pass instead of filling memory with its copies.
    plan.width = std::min(plan.source.w, mBoxWidth);
    plan.height = std::min(plan.source.h, mBoxHeight);
    if (static_cast<long long>(mBoxWidth) * mBoxHeight <= 2LL * plan.width * plan.height) {
        plan.width = mBoxWidth;
        plan.height = mBoxHeight;
    }
    plan.shared = plan.width == plan.source.w && plan.height == plan.source.h && Uploadable(src, fullRangeToo);
    return plan;
}

size_t TVideoControl2::PlannedBytes(const AVFrame* src, const PicturePlan& plan) {
    if (plan.shared) return TPictureQueue::PictureBytes(src);
    return static_cast<size_t>(std::max(0, av_image_get_buffer_size(AV_PIX_FMT_YUV420P, plan.width, plan.height, 1)));
}

AVFrame* TVideoControl2::BoxPicture(const AVFrame* src, const PicturePlan& plan) {
    if (plan.width <= 0 || plan.height <= 0 || src->width != plan.source.width || src->height != plan.source.height)
        return nullptr;
    // The part within the margins, by its planes' pointers: nothing is copied.
    AVFrame* part = av_frame_clone(src);
    if (!part) return nullptr;
    const PictureSource& from = plan.source;
    part->crop_left = static_cast<size_t>(from.x);
    part->crop_top = static_cast<size_t>(from.y);
    part->crop_right = static_cast<size_t>(from.width - from.x - from.w);
    part->crop_bottom = static_cast<size_t>(from.height - from.y - from.h);
    if (av_frame_apply_cropping(part, AV_FRAME_CROP_UNALIGNED) < 0 || part->width != from.w ||
        part->height != from.h) {
        av_frame_free(&part);
        return nullptr;
    }
    if (plan.shared) return part;
    mpSwsCtx = sws_getCachedContext(mpSwsCtx, part->width, part->height, static_cast<AVPixelFormat>(part->format),
                                    plan.width, plan.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                    nullptr);
    AVFrame* picture = mpSwsCtx ? av_frame_alloc() : nullptr;
    if (picture) {
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = plan.width;
        picture->height = plan.height;
        if (av_frame_get_buffer(picture, 0) < 0) av_frame_free(&picture);
    }
    if (picture) sws_scale(mpSwsCtx, part->data, part->linesize, 0, part->height, picture->data, picture->linesize);
    av_frame_free(&part);
    return picture;
}

int TVideoControl2::readLocalPacketThread(void* component) {
    // The decoders and the source are this thread's alone while it runs.
    auto* self = static_cast<TVideoControl2*>(component);
    const int result = self->OpenLocalSource();
    if (result == 0) self->ReadLocalLoop();
    else self->mSourceRefused = true;
    self->CloseSource();
    self->mReaderEnded = true;
    return result;
}

int TVideoControl2::OpenLocalSource(bool again) {
    mEncryptedFile = false;
    mpFormatCtx = avformat_alloc_context();
    mpFormatCtx->interrupt_callback.callback = decode_interrupt_cb;
    mpFormatCtx->interrupt_callback.opaque = this;
    const std::string shownName = MaskedSourceName(mFilename);
    if (!again) logman::WriteLog(velk_sdl2::LT_PLAIN, 0, "[AVI] Loading video %s", shownName.c_str());
    if (!IsRegularFile(mFilename)) {
        logman::WriteLog(velk_sdl2::LT_WARN, 0, "[AVI] Video refused: not a regular file: %s", shownName.c_str());
        return -1;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", video_internals::kFileProtocols, 0);
    timeout2 = SDL_GetTicks64();
    const int opened = avformat_open_input(&mpFormatCtx, mFilename.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        logman::WriteLog(velk_sdl2::LT_WARN, 0, "[AVI] LoadVideo ERROR: %s: %s", ErrorText(opened).c_str(), shownName.c_str());
        return -1;
    }
    // Every picture takes at least a byte of the file: a header declaring
    // more is refused before its pictures are looked for (FFmpeg may have
    // refused to build an index that large already).
    const int64_t fileBytes = mpFormatCtx->pb ? avio_size(mpFormatCtx->pb) : -1;
    for (unsigned i = 0; i < mpFormatCtx->nb_streams && fileBytes > 0; ++i) {
        const int64_t declared = mpFormatCtx->streams[i]->nb_frames;
        if (IsPictureStream(mpFormatCtx->streams[i]) && declared > fileBytes) {
            logman::WriteLog(velk_sdl2::LT_WARN, 0, "[AVI] Video refused: it declares %lld pictures in %lld bytes: %s",
                             static_cast<long long>(declared), static_cast<long long>(fileBytes), shownName.c_str());
            return -1;
        }
    }
    timeout2 = SDL_GetTicks64();
    if (FindStreamInfo() < 0) return -1;
    timeout2 = SDL_GetTicks64();

    const int decoder = OpenVideoDecoder(true);
    if (decoder == -1 && !again)
        logman::WriteLog(velk_sdl2::LT_WARN, 0, "[AVI] %s: no picture stream", shownName.c_str());
    if (decoder == -2) std::fprintf(stderr, "[AVI] Unsupported video codec!\n");
    if (decoder < 0) return -1;
    OpenAudioDecoder();

    mpFrame = av_frame_alloc();
    AVStream* video = mpFormatCtx->streams[mVideoStreamId];
    // Pictures without a time follow the previous one by the stream's own
    // interval; a stream that states no rate is paced at 25 a second.
    mFrameInterval = FrameIntervalFrom(video->avg_frame_rate, video->r_frame_rate);
    if (mFrameInterval <= 0.0) {
        mFrameInterval = 1.0 / 25;
        if (!again)
            logman::WriteLog(velk_sdl2::LT_WARN, 0, "[AVI] %s: the clip states no frame rate, 25 a second assumed",
                             shownName.c_str());
    }
    mVideoClock = mAudioClock = mTimeShift = 0.0;
    mPreviousTime = NAN;
    mRoundPictures = 0;
    if (again) return 0;
    mVideoFrames = static_cast<int>(std::clamp<int64_t>(video->nb_frames, 0, INT_MAX));
    if (mpAudioCodecCtx)
        mAudioFrames =
            static_cast<int>(std::clamp<int64_t>(mpFormatCtx->streams[mAudioStreamId]->nb_frames, 0, INT_MAX));
    const int fps = mFrameRate < 0 ? FrameRateFrom(video->avg_frame_rate, video->r_frame_rate) : mFrameRate.load();
    double seconds = mVideoFrames / static_cast<double>(fps);
    // A container that gives no frame count (Matroska, MPEG-TS, WebM) gives
    // the stream's or its own duration; without either it stays unknown.
    if (mVideoFrames == 0 && video->duration > 0 && video->duration != AV_NOPTS_VALUE)
        seconds = video->duration * av_q2d(video->time_base);
    else if (mVideoFrames == 0 && mpFormatCtx->duration > 0)
        seconds = mpFormatCtx->duration / static_cast<double>(AV_TIME_BASE);
    mDurationMs = static_cast<int>(std::clamp(seconds * 1000.0, 0.0, double{INT_MAX}));
    mLoadingStart = SDL_GetTicks64();
    // Published last: a known rate says the source is open.
    mFrameRate = fps;
    return 0;
}

void TVideoControl2::OpenAudioDecoder() {
    mAudioStreamId = -1;
    for (unsigned i = 0; i < mpFormatCtx->nb_streams; ++i) {
        if (mpFormatCtx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            mAudioStreamId = static_cast<int>(i);
            break;
        }
    }
    // An audio stream at index 0 is not used.
    if (mAudioStreamId <= 0) return;
    AVStream* audio = mpFormatCtx->streams[mAudioStreamId];
    const AVCodec* codec = avcodec_find_decoder(audio->codecpar->codec_id);
    if (!codec) {
        std::fprintf(stderr, "[AVI] Unsupported audio codec!\n");
        return;
    }
    mpAudioCodecCtx = avcodec_alloc_context3(codec);
    bool ready = mpAudioCodecCtx && avcodec_parameters_to_context(mpAudioCodecCtx, audio->codecpar) >= 0;
    if (ready) {
        mpAudioCodecCtx->pkt_timebase = audio->time_base;
        mpAudioCodecCtx->request_sample_fmt = AV_SAMPLE_FMT_S16;
        ready = avcodec_open2(mpAudioCodecCtx, codec, nullptr) >= 0;
    }
    if (ready) {
        AVChannelLayout in{};
        if (av_channel_layout_check(&mpAudioCodecCtx->ch_layout) &&
            mpAudioCodecCtx->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_copy(&in, &mpAudioCodecCtx->ch_layout);
        else
            av_channel_layout_default(&in, std::max(1, mpAudioCodecCtx->ch_layout.nb_channels));
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        ready = swr_alloc_set_opts2(&mpSwrCtx, &stereo, AV_SAMPLE_FMT_S16, 48000, &in, mpAudioCodecCtx->sample_fmt,
                                    mpAudioCodecCtx->sample_rate, 0, nullptr) >= 0 &&
                swr_init(mpSwrCtx) >= 0;
        av_channel_layout_uninit(&in);
    }
    if (!ready) {
        // Audio is never played; a stream it cannot decode is simply not used.
        swr_free(&mpSwrCtx);
        avcodec_free_context(&mpAudioCodecCtx);
        return;
    }
    mpAudioFrame = av_frame_alloc();
}

void TVideoControl2::ReadLocalLoop() {
    if (mBufferSize == 0) {
        TMutexLock lock(mpMutex);
        mLoadFinished = true;
        mLoadingTime = static_cast<Uint32>(SDL_GetTicks64() - mLoadingStart);
        return;
    }
    AVPacket* packet = av_packet_alloc();
    while (!mQuitThread) {
        // A packet is read only while the queue has room for what it brings.
        if (!WaitForPictureRoom(mLastPictureBytes, true)) break;
        timeout2 = SDL_GetTicks64();
        if (av_read_frame(mpFormatCtx, packet) >= 0) {
            bool drop = false;
            {
                TMutexLock lock(mpMutex);
                drop = mSpeedUpCount > 0;
                if (drop) --mSpeedUpCount;
            }
            if (drop) {
            } else if (packet->stream_index == mVideoStreamId && DecodeVideoPacket(packet, true) < 0) {
                // Refused: nothing more of it is read.
                av_packet_unref(packet);
                mSourceRefused = true;
                break;
            } else if (packet->stream_index == mAudioStreamId && mpAudioCodecCtx && !mDisableAudio) {
                DecodeAudioPacket(packet);
            }
            av_packet_unref(packet);
            if (mRestartWithThreads) {
                mRestartWithThreads = false;
                CloseSource();
                if (OpenLocalSource(true) != 0) {
                    mSourceRefused = true;
                    break;
                }
            }
            continue;
        }
        // End of the file (or an error, treated alike): drain the decoder.
        DecodeVideoPacket(nullptr, false);
        {
            TMutexLock lock(mpMutex);
            mLoadFinished = true;
            mLoadingTime = static_cast<Uint32>(SDL_GetTicks64() - mLoadingStart);
        }
        if (!mLoopVideo) break;
        {
            // Until the draw thread has shown the round's last picture.
            std::unique_lock<std::mutex> lock(mWakeMutex);
            mWake.wait(lock, [this] { return mLoopAgain || mQuitThread; });
        }
        if (mQuitThread || !RestartLocalSource()) break;
        TMutexLock lock(mpMutex);
        mFramesLoaded = 0;
        mLoadFinished = false;
        mLoopAgain = false;
    }
    av_packet_free(&packet);
}

bool TVideoControl2::RestartLocalSource() {
    if (av_seek_frame(mpFormatCtx, -1, 0, AVSEEK_FLAG_ANY) >= 0) {
        avcodec_flush_buffers(mpCodecCtx);
        if (mpAudioCodecCtx) avcodec_flush_buffers(mpAudioCodecCtx);
        // The next round has a time line of its own, starting at its first picture.
        mVideoClock = mAudioClock = mTimeShift = 0.0;
        mPreviousTime = NAN;
        mRoundPictures = 0;
        return true;
    }
    // A file that cannot seek (no index, no timestamps) is read from its
    // start by opening it again; said once per load, not once per round.
    const std::string shownName = MaskedSourceName(mFilename);
    if (!mSeekFailureLogged) {
        mSeekFailureLogged = true;
        logman::WriteLog(velk_sdl2::LT_WARN, 0, "[AVI] %s: error while seeking, the file is opened again",
                         shownName.c_str());
    }
    CloseSource();
    if (OpenLocalSource(true) == 0) return true;
    logman::WriteLog(velk_sdl2::LT_WARN, 0, "[AVI] %s: the file cannot be opened again, its loop ends",
                     shownName.c_str());
    return false;
}

bool TVideoControl2::WaitForPictureRoom(size_t bytes, bool countPictures) {
    while (!mQuitThread) {
        if (mPictures.WaitForRoom(bytes, countPictures, kQueueFullWaitMs)) return true;
    }
    return false;
}

int TVideoControl2::DecodeVideoPacket(AVPacket* packet, bool duplicates) {
    if (avcodec_send_packet(mpCodecCtx, packet) < 0) return 0;
    if (mTestDecodeHook) mTestDecodeHook();
    if (!ReferencesAllowed()) return -1;
    const double timeBase = av_q2d(mpFormatCtx->streams[mVideoStreamId]->time_base);
    int pictures = 0;
    while (!mQuitThread && avcodec_receive_frame(mpCodecCtx, mpFrame) >= 0) {
        if (mSettledThreads == 0 && SettleDecoderThreads()) {
            // The first picture told what the decoder keeps: the file starts
            // again with the decoder's threads, at its first picture.
            av_frame_unref(mpFrame);
            mRestartWithThreads = true;
            return 0;
        }
        const int64_t stamp = mpFrame->best_effort_timestamp;
        const double t = synchronize_video(mpFrame, stamp == AV_NOPTS_VALUE ? NAN : stamp * timeBase);
        int copies = 1;
        if (duplicates) {
            TMutexLock lock(mpMutex);
            copies += std::max(0, mSlowDownCount);
            mSlowDownCount = 0;
        }
        // Each copy waits for room before it is made, so the queue's
        // pictures never cost more than its budget.
        const PicturePlan plan = PlanPicture(mpFrame, false);
        const size_t estimate = PlannedBytes(mpFrame, plan);
        for (; copies > 0 && WaitForPictureRoom(estimate, false); --copies) {
            AVFrame* picture = BoxPicture(mpFrame, plan);
            if (!picture) break;
            mLastPictureBytes = TPictureQueue::PictureBytes(picture);
            mPictures.Push(std::make_unique<VideoData>(picture, t, plan.source, mRoundPictures), mLastPictureBytes);
        }
        {
            TMutexLock lock(mpMutex);
            ++mFramesLoaded;
        }
        ++mPicturesDecoded;
        ++mRoundPictures;
        ++pictures;
        av_frame_unref(mpFrame);
        if (!packet) SDL_Delay(1);
    }
    return pictures;
}

void TVideoControl2::DecodeAudioPacket(AVPacket* packet) {
    if (avcodec_send_packet(mpAudioCodecCtx, packet) < 0) return;
    const double timeBase = av_q2d(mpFormatCtx->streams[mAudioStreamId]->time_base);
    constexpr int kOutRate = 48000, kOutChannels = 2, kOutBytes = 2;
    while (avcodec_receive_frame(mpAudioCodecCtx, mpAudioFrame) >= 0) {
        // Sized for what the resampler writes: stereo at 48 kHz, whatever came in.
        const int capacity = swr_get_out_samples(mpSwrCtx, mpAudioFrame->nb_samples);
        const int size = capacity > 0
                             ? av_samples_get_buffer_size(nullptr, kOutChannels, capacity, AV_SAMPLE_FMT_S16, 1)
                             : -1;
        auto* buffer = size > 0 ? static_cast<uint8_t*>(av_malloc(size)) : nullptr;
        const int samples = buffer ? swr_convert(mpSwrCtx, &buffer, capacity,
                                                 const_cast<const uint8_t**>(mpAudioFrame->extended_data),
                                                 mpAudioFrame->nb_samples)
                                   : -1;
        if (samples < 0) {
            av_freep(&buffer);
        } else {
            const int len = samples * kOutChannels * kOutBytes;
            const double t = (packet->pts == AV_NOPTS_VALUE ? 0.0 : packet->pts * timeBase) +
                             len / static_cast<double>(kOutRate * kOutChannels * kOutBytes);
            TMutexLock lock(mpMutex);
            mPrimaryAudioBuffer.push_back(new AudioData(buffer, len, t));
            mAudioBytes += len;
            for (; mSlowDownCount > 0; --mSlowDownCount) {
                auto* copy = static_cast<uint8_t*>(av_memdup(buffer, std::max(len, 1)));
                if (copy) {
                    mPrimaryAudioBuffer.push_back(new AudioData(copy, len, t));
                    mAudioBytes += len;
                }
            }
            while (mAudioBytes > kAudioQueueBytes && mPrimaryAudioBuffer.size() > 1) {
                mAudioBytes -= mPrimaryAudioBuffer.front()->len;
                delete mPrimaryAudioBuffer.front();
                mPrimaryAudioBuffer.pop_front();
            }
        }
        av_frame_unref(mpAudioFrame);
    }
}

void TVideoControl2::CloseSource() {
    ReturnDecoderThreads();
    swr_free(&mpSwrCtx);
    av_frame_free(&mpFrame);
    av_frame_free(&mpAudioFrame);
    avcodec_free_context(&mpCodecCtx);
    avcodec_free_context(&mpAudioCodecCtx);
    avformat_close_input(&mpFormatCtx);
    mEncryptedFile = false;
}

void TVideoControl2::ClearQueues(bool sleepPerPicture) {
    if (sleepPerPicture) {
        while (mPictures.Pop()) SDL_Delay(1);
    }
    mPictures.Clear();
    TMutexLock lock(mpMutex);
    while (!mPrimaryAudioBuffer.empty()) {
        delete mPrimaryAudioBuffer.front();
        mPrimaryAudioBuffer.pop_front();
    }
    mAudioBytes = 0;
}

int TVideoControl2::FreeVideo(bool clear_all) {
    // The load ends: a clip's rate over what it played since its last line.
    SayClipRate();
    {
        TMutexLock lock(mpMutex);
        mFramesLoaded = 0;
        mLoadFinished = false;
    }
    mElapsedMs = 0;
    mDurationMs = 0;
    mAudioTimeFromApp = 0;
    _setVisible(false);

    if (clear_all) {
        if (mVideoParseThread) {
            // The flag alone ends any blocking read through the interrupt
            // callbacks, so the wait below is short.
            TellReaderToQuit();
            SDL_WaitThread(mVideoParseThread, nullptr);
            mVideoParseThread = nullptr;
        }
        mStreamState = StreamState::None;
        sws_freeContext(mpSwsCtx);
        mpSwsCtx = nullptr;
        CloseSource();
        if (mpTargetTexture) {
            SDL_DestroyTexture(mpTargetTexture);
            mpTargetTexture = nullptr;
        }
        mShownSource = {};
        mFrameSource = {};
    }

    ClearQueues(true);
    if (clear_all) DestroyLock();
    mFilename.clear();
    mEncryptedFile = false;
    mVideoLoaded = false;
    return 0;
}

void TVideoControl2::TellReaderToQuit() {
    mQuitThread = true;
    WakeReader();
    mPictures.Abort();
    mPackets.Abort();
}

void TVideoControl2::WakeReader() {
    // Taken and given back, so a reader between its look at the flags and
    // its wait cannot miss the wake.
    { std::lock_guard<std::mutex> lock(mWakeMutex); }
    mWake.notify_all();
}

void TVideoControl2::DestroyLock() {
    if (mpMutex) SDL_DestroyMutex(mpMutex);
    mpMutex = nullptr;
}

size_t TVideoControl2::TEST_QueuedPictures() {
    return mPictures.Count();
}

size_t TVideoControl2::TEST_QueuedAudioBlocks() {
    TMutexLock lock(mpMutex);
    return mPrimaryAudioBuffer.size();
}

bool TVideoControl2::TEST_LoadFinished() {
    TMutexLock lock(mpMutex);
    return mLoadFinished;
}

int TVideoControl2::TEST_FramesLoaded() {
    TMutexLock lock(mpMutex);
    return mFramesLoaded;
}

SDL_Point TVideoControl2::TEST_TextureSize() const {
    SDL_Point size{0, 0};
    if (mpTargetTexture) SDL_QueryTexture(mpTargetTexture, nullptr, nullptr, &size.x, &size.y);
    return size;
}

bool TVideoControl2::TEST_HoldsNothing() const {
    return !mVideoParseThread && !mpMutex && mPictures.Count() == 0 && mPrimaryAudioBuffer.empty() && !mpFrame &&
           !mpAudioFrame && !mpCodecCtx && !mpAudioCodecCtx && !mpFormatCtx && !mpSwsCtx && !mpSwrCtx &&
           !mpTargetTexture;
}
