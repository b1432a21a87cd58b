#pragma once
// The video element: plays a local video file or a live network stream (the
// wheel camera) through FFmpeg and draws its pictures into its rectangle.
//
// Threads: LoadVideo, FreeVideo and the presentation pass (draw) run on the
// draw thread. A stream has two: "video:stream" opens it and reads what the
// camera sends as it comes, "video:decode" decodes it and keeps only the
// latest picture, skipping to the newest key picture when it falls behind
// the camera (a picture on screen is never older than about a second); a
// file has one, "video:local", which decodes every picture and converts outside
// the component's lock and hands YUV 4:2:0 pictures over through a queue
// bounded in pictures and in bytes (TPictureQueue), so a presentation pass
// never waits for a decode; it loops by seeking back, or by opening the file
// again when it cannot seek. Both readers hand over only what the element
// shows: the part within the crop margins, scaled down to the element's size
// (and up to it when that at most doubles the pixels), so a pass never
// uploads more pixels than it draws, mostly copies its texture unstretched,
// and the texture is at most the element's size whatever the clip's.
//
// The play clock follows the performance counter to the nanosecond. Picture
// times come from the file's timestamps, made continuous by the reader: a
// first picture more than a second from zero, a step back, or a step forward
// past the no-sync threshold starts a new time line where the clip stands; a
// step forward within it is a picture held that long, and the clock waits
// for the next. Pictures without a time follow the previous one by the
// stream's frame interval. The speed handlers run on the main loop. Every blocking FFmpeg call of a reader carries an interrupt
// callback, so a stalled source never holds up the draw thread or shutdown.
//
// LoadVideo opens nothing: the reader opens the file or the stream, its
// header included, so the calling (draw) thread never waits for a source or
// pays for parsing one; until the first picture the element shows nothing.
// What FFmpeg may hold is bounded beside the picture size: no one allocation
// past a picture of the budget (a demuxer's index, a packet, a parser's
// buffer), and the decoder's reference pictures together within the budget.
//
// A live stream that is lost (read error, end of stream, nothing received
// or no picture within its deadlines) or whose first opening failed is opened
// again by its reader, so that a camera is back on screen within 5 s of its
// return whatever its outage looked like, but for one that answers and sends
// nothing, which is waited for as long as a key picture (docs/limits.md has
// the table); GetStreamState tells the layouts whether the picture is live,
// and a picture that is not live is never drawn. Every deadline and pause of the readers is
// on the monotonic clock: a wall clock set back or forward changes none.
//
// Decoders use FFmpeg's own frame and slice threads, as many as the clip's
// size asks for, out of a process-wide share of the machine's cores.

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "components/TPacketQueue.h"
#include "components/TPictureQueue.h"
#include "components/VideoData.h"
#include "velk-sdl2/TGuiComponent.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVCodecParameters;
struct AVPacket;
struct SwsContext;
struct SwrContext;
struct AVRational;

namespace velk_sdl2 {
class TTimedTaskHandler;
}

class TVideoControl2 : public TGuiComponent {
public:
    // The timings of a stream; tests shrink them. docs/limits.md has them as
    // the table of a camera's deadlines. Each counts from where the camera's
    // own part begins, and the display's own work (the analysis, the first
    // picture's decoding) lies outside it. An opening gives the camera's
    // first answer some seconds (a slow embedded server, a restreamer that
    // opens its own source when asked), and from the answer that starts its
    // stream, its first bytes and first key picture up to the longest key
    // interval a venue's camera may have (an encoder starts at its next key
    // picture; a camera is joined between two). A playing camera is given up
    // soon. A camera that does not answer is given up within answerTimeoutMs,
    // and the next attempt begins at most reconnectMaxMs after it began, so
    // that a camera back is on screen within 5 s of its return.
    struct Options {
        // The first answer (HTTP: the reply's head; RTSP: DESCRIBE's answer,
        // which names the streams) this long after the attempt began,
        // connecting included: given up.
        Uint32 answerTimeoutMs = 3500;
        // RTSP: PLAY's answer this long after the attempt began, however the
        // answers before it trickle in. (HTTP's handshake is its reply's head.)
        Uint32 openTimeoutMs = 5000;
        // From the answer that starts the stream (HTTP: the reply's head;
        // RTSP: PLAY's answer): its first bytes and its first key picture's
        // data this long after it. Key pictures up to 10 s apart, and 2 s
        // for the picture's data and the path. An attempt after one that got
        // a stream without a key picture in time waits twice as long, so a
        // camera whose key pictures are further apart still meets one.
        Uint32 keyPictureTimeoutMs = 12000;
        Uint32 silenceTimeoutMs = 2000;    // playing: nothing received this long: lost
        Uint32 readTimeoutMs = 4000;       // playing: no picture for this long: lost
        Uint32 reconnectFirstMs = 1000;    // attempts begin at least this far apart
        // An attempt that opened a stream without a picture in it (no stream
        // information, no decoder, over the budget, lost before its first
        // picture) cost the camera a stream: the spacing doubles after each
        // such attempt, up to this. Any other (refused, an error status,
        // closed, unanswered) keeps reconnectFirstMs.
        Uint32 reconnectMaxMs = 3000;
        Uint32 behindMs = 500;             // a packet waiting this long: skip to the newest key picture
        // The behind / keeps-up pair of lines at most once this long: a
        // reader that falls behind again sooner is counted in the pair.
        Uint32 behindLinesMs = 60000;
    };
    // What a stream shows. None for a file or nothing loaded.
    enum class StreamState {
        None,
        Connecting,    // opened at load, no picture yet
        Playing,       // pictures arrive within the read deadline
        Reconnecting,  // it played and was lost; being opened again
        Failed,        // it could not be opened at load and has not played since; being opened again
    };

    TVideoControl2(SDL_Renderer* pRenderer, int x, int y, int w, int h, std::string ComponentName);
    // Frees the video (waits for the reader within its deadline) and drops
    // the component's action handlers.
    ~TVideoControl2() override;
    TVideoControl2(const TVideoControl2&) = delete;
    TVideoControl2& operator=(const TVideoControl2&) = delete;

    // Starts loading a file or a stream (a name holding "http://" or
    // "rtsp://") and returns at once. 0 when its reader started, -1 when
    // already loaded or the file is missing or not a regular file ("[AVI]
    // Video refused: not a regular file: <name>"). A file the reader then
    // refuses (no picture stream, a picture or its references over the
    // budget, one it cannot open) says so in one line and IsLoaded turns
    // false; a stream it cannot open turns Failed. FreeVideo false decodes the
    // whole file ahead; otherwise BufferSize bounds the queue (0: decode
    // nothing). Loop sets the loop flag before the reader starts, so a clip
    // shorter than the queue cannot end its reader before LoopVideo.
    int LoadVideo(const std::string& Filename, bool FreeVideo, int BufferSize, bool ForceFrameRate,
                  bool Loop = false);
    // Starts "video:stream", which opens the stream named by mFilename
    // within the open deadline and keeps opening it again while it cannot.
    // 0, or -1 when the thread cannot start.
    int LoadStreamVideo();
    // Ends the reader (clear_all), frees the queues and the decoders; always 0.
    int FreeVideo(bool clear_all);
    // Starts the loaded file again from its first picture, wherever it stood
    // (playing, between rounds, not yet started, hidden): its reader is
    // ended and started anew with the settings of its LoadVideo. 0, or -1
    // when no file was loaded.
    int Rewind();

    // ---- Presentation (draw thread) ----
    // The presentation pass runs on every pass of the frame loop, so the
    // camera is shown at its own rate: a new picture marks the video
    // changed and the frame that shows it is presented.
    void drawLogic() override;
    void draw() override;
    void onShow() override;
    void onHide() override {}
    void UpdateGraphics();
    // Logs the picture counts every kPictureReportMs while pictures arrive.
    void ReportPictures();
    void UpdateAudio();
    // Frees every queued picture and audio block. The decoders belong to
    // the reader, which resets them itself when it starts a file again.
    void FlushBuffers();
    // The picture's play time in seconds from its stamp (NaN: none); reader thread.
    double synchronize_video(AVFrame* src_frame, double pts);
    void PauseOn(Uint32 time, Uint32 length);
    // Holds the picture numbered picture of a round (from 0, in the order
    // they are shown) for length ms once it is shown, whatever the stamps
    // say of its time: a picture held in the file does not move the point.
    void PauseOnPicture(int picture, Uint32 length);
    void PauseOff();
    void SlowDown() { _SlowDown(100); }
    void SpeedUp() { _SpeedUp(100); }
    void _SlowDown(int diff_ms);
    void _SpeedUp(int diff_ms);

    // ---- Zoom between the start and the extended rectangle ----
    void SetExtendedSize(int ex, int ey, int ew, int eh);
    void resize();

    // ---- Status ----
    int GetFrameRate() const { return mFrameRate; }
    // A file: LoadVideo succeeded and its reader has not refused it. A
    // stream: being opened at load, or open and not lost.
    bool IsLoaded() const;
    StreamState GetStreamState() const { return mStreamState; }
    // The timings of the next stream load; the component's default is the
    // process-wide one (set before components are made, for tests).
    void SetOptions(const Options& options) { mOptions = options; }
    static void SetDefaultOptions(const Options& options) { sDefaultOptions = options; }
    // Pictures are being shown and the end is not near; a clip of unknown
    // length plays until its last picture.
    bool IsPlaying() const { return mVideoPlaying && (mDurationMs <= 0 || mElapsedMs < mDurationMs - 120); }
    // A looping file shows the first picture of a round, whatever that
    // picture's stamp.
    bool HasLoopEnded() const { return mLoopVideo && mElapsedMs - mRoundStartMs < 20; }
    bool IsPaused() const { return mIsPaused; }
    void LoopVideo() { mLoopVideo = true; }
    void CropVideo(int top, int bottom, int left, int right);
    void DisableAudio() { mDisableAudio = true; }

    // Pictures the reader decoded, and pictures the presentation pass put on
    // the screen (each marks the frame that shows it), since construction.
    Uint64 PicturesDecoded() const { return mPicturesDecoded; }
    // A camera's pictures dropped, or decoded and not shown, because the
    // reader was behind the camera; since construction.
    Uint64 PicturesDropped() const { return mPicturesDropped; }
    Uint64 PicturesShown() const { return mPicturesShown; }
    // A file's pictures passed over because a later one was due too.
    Uint64 PicturesSkipped() const { return mPicturesSkipped; }
    // While pictures arrive, the presentation pass logs both counts this
    // often: "[AVI] <name>: <shown> pictures shown of <decoded> decoded in <ms> ms".
    static constexpr Uint32 kPictureReportMs = 10000;
    // The most bytes a file's queued pictures may hold: as many as the
    // largest picture the display loads, at four bytes a pixel.
    static size_t PictureQueueBudget();
    // The longest presentation pass since construction, in nanoseconds of
    // the real performance counter.
    Uint64 LongestPassNs() const { return mLongestPassNs; }

    // Frames per second from a stream's average and real rates: the average
    // when known, else the real one, else 25; a known rate below 1 counts as 1.
    static int FrameRateFrom(AVRational average, AVRational real);
    // Seconds from one picture to the next by the same rates; 0 when neither is known.
    static double FrameIntervalFrom(AVRational average, AVRational real);
    // A first picture this far (seconds) from zero starts a new time line; so
    // does a picture this far behind the play clock (a reader far behind).
    static constexpr double kTimeJumpSeconds = 1.0;
    // A picture stamped up to this long (seconds) after the previous one is
    // held until its time; a longer step starts a new time line.
    static constexpr double kNoSyncSeconds = 10.0;
    // The name with any "user:password@" of a URL masked, for the log.
    static std::string MaskedSourceName(const std::string& name);

    // The most a camera stream may send without a picture (at its opening,
    // or since its latest picture): the largest packet or part it may have.
    // Past it the read is cut off and the stream counts as lost.
    static size_t CameraBytesWithoutPicture();

    // Process-wide: the tick at which the latest file read began; 0 unset.
    static std::atomic<Uint64> timeout2;
    // The per-read limit of a file.
    static constexpr Uint32 kFileReadTimeoutMs = 1500;

    // Decoder threads: a clip asks for one per kPixelsPerDecoderThread of
    // its picture (at least one), and all decoders of the process together
    // hold at most one less than the machine has cores beyond the one each
    // always gets, so several videos do not crowd out the draw thread.
    static constexpr long long kPixelsPerDecoderThread = 1'500'000;
    // The threads the current decoder was given; 0 without one.
    int DecoderThreads() const { return mDecoderThreads; }
    // The process-wide count of decoder threads in use beyond the first of each.
    static int DecoderThreadsInUse();
    // ---- Test hooks ----
    // Replaces the performance counter (and its frequency) the presentation
    // pass measures its interval with; null restores SDL's.
    static void TEST_SetPerformanceCounter(Uint64 (*counter)(), Uint64 frequency);
    size_t TEST_QueuedPictures();
    size_t TEST_QueuedBytes() const { return mPictures.Bytes(); }
    size_t TEST_PeakQueuedBytes() const { return mPictures.PeakBytes(); }
    // Called on the decoding thread after each packet is handed to the video
    // decoder, outside every lock; null for none. Before LoadVideo.
    void TEST_SetDecodeHook(void (*hook)()) { mTestDecodeHook = hook; }
    size_t TEST_QueuedAudioBlocks();
    bool TEST_LoadFinished();
    int TEST_FramesLoaded();
    bool TEST_ReaderRunning() const { return mVideoParseThread != nullptr; }
    // The reader thread of the latest load has returned.
    bool TEST_ReaderEnded() const { return mReaderEnded; }
    int TEST_ElapsedMs() const { return mElapsedMs; }
    int TEST_DurationMs() const { return mDurationMs; }
    int TEST_OpenAttempts() const { return mOpenAttempts; }
    // The number in its round of the picture shown last; -1 before one.
    int TEST_ShownPicture() const { return mShownPicture; }
    // The texture's size; 0 x 0 without one.
    SDL_Point TEST_TextureSize() const;
    // After FreeVideo: no reader, lock, queued picture or audio block,
    // decoder, converter, source or texture is left. Draw thread.
    bool TEST_HoldsNothing() const;

protected:
    // Reader thread bodies; the argument is the component.
    static int readStreamPacketThread(void* component);
    static int decodeStreamThread(void* component);
    static int readLocalPacketThread(void* component);
    static int decode_interrupt_cb(void* component);
    static int stream_interrupt_cb(void* component);
    // "over <n> bytes without a picture", for the lines of a cut-off read.
    static std::string OverlongText();

    // Reader thread helpers.
    // Opens mFilename with its decoders on the reader thread; 0 or -1.
    // again: the file is opened once more to loop, with no loading line.
    int OpenLocalSource(bool again = false);
    // The next round of a looping file: seeks to its start, or opens it
    // again when it cannot seek. False when it can be read no more.
    bool RestartLocalSource();
    // Waits for room for a picture of bytes; false when told to quit.
    bool WaitForPictureRoom(size_t bytes, bool countPictures);
    // avformat_find_stream_info with the picture budget on its decoders.
    int FindStreamInfo();
    int OpenVideoDecoder(bool logRefusal);
    // Opens mpCodecCtx for a stream of these parameters, with the threads
    // this load settled on (one before it settles). 0, -2 without a decoder,
    // -3 when it does not open.
    int OpenDecoderWith(const AVCodecParameters* parameters, AVRational timeBase);
    // False, with its one line, when the decoder's reference pictures would
    // hold more than the budget; after a packet was sent to it.
    bool ReferencesAllowed();
    void OpenAudioDecoder();
    void ReadLocalLoop();
    // Decodes one packet of the video stream (null drains) and queues what
    // comes out; returns how many pictures were decoded. Outside the lock.
    int DecodeVideoPacket(AVPacket* packet, bool duplicates);
    void DecodeAudioPacket(AVPacket* packet);
    // How a decoded picture is handed over: the part within the crop margins,
    // at most the element's size; shared when that needs no scaling.
    struct PicturePlan {
        PictureSource source;
        int width = 0, height = 0;  // of the picture handed over
        bool shared = false;        // a reference into src, cut to the part
    };
    PicturePlan PlanPicture(const AVFrame* src, bool fullRangeToo) const;
    // The picture of src that the plan describes; null on failure. Reader thread.
    AVFrame* BoxPicture(const AVFrame* src, const PicturePlan& plan);
    // What the queue is charged for the plan's picture of src.
    static size_t PlannedBytes(const AVFrame* src, const PicturePlan& plan);
    // The frame's planes can go to the texture as they are: planar 4:2:0
    // (full-range 4:2:0 too when asked).
    static bool Uploadable(const AVFrame* frame, bool fullRangeToo);
    // The stream reader: reads until the stream is lost, then opens it again
    // after a pause, until told to quit.
    void StreamReaderMain();
    // Reads until the stream is lost or the reader is told to quit, the
    // decoding thread beside it; returns whether it showed a picture. A run
    // that showed none failed to open: cause says why (empty when the line
    // was written already or the reader quits).
    bool StreamReadLoop(std::string& cause);
    // The decoding thread's body: decodes the queued packets until told to stop.
    void StreamDecodeLoop();
    // Decodes one packet of the stream under the lock into latest, adding
    // the pictures it gave to pictures; the first replaySkip pictures (a key
    // picture carried over to a new decoder) are not kept, and counted down.
    // False when the decoder's references are refused.
    bool DecodeStreamPacket(AVPacket* packet, AVFrame* decoded, AVFrame* latest, int& pictures, int& replaySkip);
    // Hands latest over as the stream's picture; the stream plays.
    void HandOverStreamPicture(AVFrame* latest, const std::string& shownName);
    // Notes whether a packet was dropped or not shown for being behind, and
    // writes the lines when that starts and when the reader keeps up again,
    // a pair at most once per behindLinesMs.
    void NoteBehind(bool dropping, const std::string& shownName);
    // The steps of an opening, each with its deadline (Options): the first
    // answer, RTSP's PLAY, the first key picture (its first bytes included).
    enum class OpeningStep { Answer, Play, KeyPicture };
    // The answer that starts the stream came: from now on its first bytes
    // and its first key picture are waited for. Reading thread.
    void BeginKeyWait(Sint64 now);
    // The camera sent something after the answer that started its stream.
    bool ReceivedSinceAnswer() const;
    // Why the first key picture's bound passed: nothing came after the
    // answer, or a stream without a key picture (which the next attempt
    // waits twice as long for).
    std::string KeyWaitCause();
    // Opens mFilename as a stream with its decoder, within the opening's
    // deadlines (Options). 0, or -1 with cause saying why (empty when its
    // line was written already or the reader quits); on -1 the source is
    // closed again.
    int OpenStream(std::string& cause);
    // An attempt to open the stream failed for cause: said once ("[AVI]
    // LoadVideo ERROR: <cause>: <name>"), and again only when the cause
    // changes, after the count of the attempts that failed for the previous.
    void NoteOpenFailure(const std::string& cause);
    // The stream plays: the failures before it are counted, if repeated.
    void EndOpenFailures();
    // The pause before the next attempt to open the stream; false when told
    // to quit meanwhile. On the monotonic clock.
    bool WaitBeforeReopen(std::chrono::milliseconds pause);
    // Tells the reader threads to quit and wakes their waits.
    void TellReaderToQuit();
    // Wakes a reader waiting for mLoopAgain or mQuitThread, after it was set.
    void WakeReader();
    // Milliseconds of the monotonic clock the readers' deadlines use.
    static Sint64 SteadyMs();
    // Takes up to wanted decoder threads (0 or 1: one) out of the
    // process-wide share; how many the decoder gets (at least 1).
    int GrantDecoderThreads(int wanted);
    void ReturnDecoderThreads();
    // After the decoder's first picture: how many threads the clip's size and
    // the budget allow, into mSettledThreads; true when more than one (the
    // decoder is opened again with them).
    bool SettleDecoderThreads();
    // Frees a stream's decoder and source; its latest picture stays.
    void CloseStreamInput();
    // Frees the decoders, the converters, the decode frames and the source.
    void CloseSource();
    void ClearQueues(bool sleepPerPicture);
    void RegisterListeners();
    // Destroys the lock and its condition, when they exist.
    void DestroyLock();
    // Uploads a YUV 4:2:0 frame, first making the texture its size when it
    // is not; false when it cannot.
    bool UploadPicture(const AVFrame* frame, const PictureSource& source);
    // The part of the texture the crop margins show, none when they leave nothing.
    std::optional<SDL_Rect> ShownPart() const;
    void PresentStream();
    void PresentFile();
    // Counts a file's pass towards its rate: counting (it plays, and has a
    // picture or its reader has not reached the end), by how far the clip's own clock
    // advanced (nothing without a picture to show, less than the pass's
    // interval after a slow pass); says the rate of the passes so far once
    // they span kRateLinesNs.
    void NoteClipRate(bool counting, Uint64 advancedNs);
    // Says the rate of the passes counted since the last time, when the clip
    // played below it, and starts counting anew: at the clip's end, at the
    // load's end (FreeVideo), and once a minute while it plays.
    void SayClipRate();
    // The most passes' time one rate line covers, and the least it is said for.
    static constexpr Uint64 kRateLinesNs = 60'000'000'000;
    static constexpr Uint64 kRateLeastNs = 500'000'000;
    Uint64 PerformanceCounter() const;
    Uint64 PerformanceFrequency() const;

    // ---- Constant while a reader runs (set before it starts or by it before
    // the first picture) ----
    std::string mFilename;
    Options mOptions = sDefaultOptions;
    bool mStreamingVideo = false;
    bool mEncryptedFile = false;
    bool mFasterVideo = false;
    int mFastFrameRate = 50;
    int mBufferSize = -1;
    int mCodecWidth = 0;
    int mCodecHeight = 0;
    int mBoxWidth = 1, mBoxHeight = 1;  // the element's size: the most a handed-over picture has
    std::atomic<int> mFrameRate{-1};
    int mVideoFrames = 0;
    int mAudioFrames = 0;
    std::atomic<int> mDurationMs{0};
    int mVideoStreamId = -1;
    int mAudioStreamId = -1;

    // ---- Draw thread only ----
    bool mVideoLoaded = false;
    bool mVideoPlaying = false;
    bool mAutoHide = true;
    bool mListenersRegistered = false;
    int mShownStreamRun = -1;  // the stream run whose picture the texture holds
    int mElapsedMs = 0;
    int mRoundStartMs = 0;     // the play clock at the current round's first picture
    int mShownPicture = -1;    // the number in its round of the picture shown last
    int mPausePicture = -1;    // the picture number to hold at; -1 none
    int mFramesShow = 0;
    bool mTestShowOnce = false;
    Uint64 mTaskDelay = 0;        // milliseconds
    Uint64 mTaskDelayNs = 0;      // the same interval to the nanosecond
    Uint64 mPrevTaskDelay = 0;
    Sint64 mClockNs = 0;          // the play clock while a file plays; mElapsedMs follows it
    Uint64 mLongestPassNs = 0;
    PictureSource mShownSource;  // what the texture holds
    velk_sdl2::TTimedTaskHandler* pTaskResizeVideo = nullptr;  // never made
    SDL_Rect mStartRect{};
    SDL_Rect mExtendedRect{};
    int mMoveLeft = 0, mMoveRight = 0, mMoveTop = 0, mMoveBottom = 0;
    bool mIsFullscreen = false;
    bool mAutoResizeEnabled = false;
    int mKoraki = 20;
    int mPrevX = INT_MIN;
    int mPrevY = INT_MIN;
    bool mPauseSet = false;
    Uint32 mPauseInTime = 0xFFFFFFFFu;
    Uint64 mPauseLastTime = 0;
    Uint32 mPauseLength = 0;
    bool mIsPaused = false;
    bool mPresentedThisPass = false;  // drawLogic ran the presentation pass; draw thread
    bool mDrawnLive = true;           // what the last presentation pass showed as live; draw thread
    // The counts and the tick of the last picture report; draw thread.
    Uint64 mReportedDecoded = 0, mReportedShown = 0;
    Uint64 mReportedAt = 0;
    bool mReportStarted = false;
    // The passes counted since the latest rate line (or the load) and how
    // far the clip's clock advanced in them; draw thread.
    Uint64 mRatePlayedNs = 0, mRateWindowNs = 0;
    int mAudioTimeFromApp = 0;
    Uint64 mAudioTimer = ~Uint64{0};
    int mDiffTest = 0;
    SDL_mutex* mpMutex = nullptr;        // made by LoadVideo, destroyed by FreeVideo
    SDL_Thread* mVideoParseThread = nullptr;

    // ---- Shared with the reader without the lock ----
    std::atomic<bool> mQuitThread{false};
    std::atomic<bool> mReaderEnded{false};  // set by the reader as it returns
    std::atomic<bool> mSourceRefused{false};  // the file reader refused its file; set by the reader
    std::atomic<bool> mLoopVideo{false};
    std::atomic<bool> mLoopAgain{false};
    std::atomic<bool> mDisableAudio{false};
    std::atomic<Sint64> mReadDeadline{0};  // SteadyMs limit of a stream's current call
    std::atomic<bool> mDecodeStopped{false};  // the decoding thread stopped on a refusal; set by it
    std::atomic<bool> mStopDecode{false};     // the reading thread tells the decoding thread to stop
    std::atomic<Uint64> mPicturesDropped{0};  // written by the decoding thread
    std::atomic<int64_t> mBytesAtPicture{0};  // a stream's bytes read at its latest picture (or 0 at its opening)
    std::atomic<StreamState> mStreamState{StreamState::None};  // written by the reader once it runs
    std::atomic<int> mOpenAttempts{0};  // attempts to open a stream since construction
    std::atomic<Uint64> mPicturesDecoded{0};  // written by the reader
    std::atomic<Uint64> mPicturesShown{0};    // written by the draw thread
    std::atomic<Uint64> mPicturesSkipped{0};  // written by the draw thread
    std::atomic<int> mStreamRun{0};  // counts the stream's losses, so a picture of an earlier run is not drawn
    // Written by the draw thread (CropVideo); the reader cuts each picture by them.
    std::atomic<int> mCropTop{0}, mCropBottom{0}, mCropLeft{0}, mCropRight{0};

    // A file's pictures, from the reader to the draw thread; its own lock.
    TPictureQueue mPictures;
    // A camera's packets, from its reading to its decoding thread; its own lock.
    TPacketQueue mPackets;
    // Wakes the readers' pauses and the loop hand-off; guards no data of its own.
    std::mutex mWakeMutex;
    std::condition_variable mWake;

    // ---- Guarded by mpMutex ----
    std::deque<AudioData*> mPrimaryAudioBuffer;
    size_t mAudioBytes = 0;  // held by mPrimaryAudioBuffer
    AVFrame* mpFrame = nullptr;  // decode target; a stream's latest picture
    PictureSource mFrameSource;  // what a stream's latest picture shows
    AVFrame* mpAudioFrame = nullptr;
    int mFramesLoaded = 0;
    bool mLoadFinished = false;
    Uint32 mLoadingTime = 0;
    int mSlowDownCount = 0;
    int mSpeedUpCount = 0;
    bool mIsSeeking = false;
    bool mWasSeeking = false;

    // ---- Reader thread while it runs; the draw thread before and after ----
    AVFormatContext* mpFormatCtx = nullptr;
    AVCodecContext* mpCodecCtx = nullptr;
    AVCodecContext* mpAudioCodecCtx = nullptr;
    SwsContext* mpSwsCtx = nullptr;
    SwrContext* mpSwrCtx = nullptr;
    double mVideoClock = 0.0;      // the time expected of the next picture
    double mTimeShift = 0.0;       // added to the stamps of the current time line
    double mFrameInterval = 0.04;  // seconds between pictures without a time
    double mPreviousTime = NAN;    // the time of the round's previous picture; NaN before its first
    bool mSeekFailureLogged = false;
    size_t mLastPictureBytes = 0;  // what the latest queued picture costs
    void (*mTestDecodeHook)() = nullptr;
    double mAudioClock = 0.0;
    Uint64 mLoadingStart = 0;
    bool mOpenedWithoutPicture = false;  // the latest attempt opened a stream that gave no picture
    bool mRefusalLogged = false;       // the references' refusal was said for this load
    bool mOverlongRead = false;        // the latest read was cut off for CameraBytesWithoutPicture
    bool mSilent = false;              // the latest read was cut off: playing, silenceTimeoutMs without a byte
    bool mTimedOut = false;            // the latest read was cut off at mReadDeadline
    OpeningStep mStep = OpeningStep::Answer;  // what the current opening waits for
    Sint64 mOpeningStart = 0;          // SteadyMs when the current attempt began
    Uint32 mKeyWaitMs = 0;             // the current attempt's bound for its first key picture
    bool mMissedKey = false;           // the latest attempt got a stream without a key picture in time
    unsigned mStreamsAtAnswer = 0;     // the streams known at the answer that started the stream
    bool mRtsp = false;                // the stream is RTSP: its handshake is read out of the callback's sight
    std::string mFailCause;            // why the latest attempts failed to open; empty once it plays
    int mFailCount = 0;                // attempts in a row that failed so
    int64_t mBytesSeen = 0;            // a stream's bytes read when the interrupt callback last looked
    Sint64 mBytesSeenAt = 0;           // SteadyMs when they (or, playing, its packets) last grew
    bool mReadingPackets = false;      // a stream's reading loop runs
    int mDecoderThreads = 0;           // granted to the open decoder
    int mSettledThreads = 0;           // the threads this load's decoders ask for; 0 before its first picture
    bool mRestartWithThreads = false;  // a file starts again with its decoder's threads
    bool mReopenWithThreads = false;   // a stream's decoder opens again with its threads; decoding thread
    SDL_Thread* mDecodeThread = nullptr;  // a stream's decoding thread while it plays
    int mRoundPictures = 0;            // pictures decoded in the current round

    // ---- A stream's decoding thread only ----
    bool mBehind = false;              // dropping pictures to catch up with the camera
    Sint64 mBehindSince = 0;           // SteadyMs of the latest drop
    Uint64 mDroppedAtBehind = 0;       // mPicturesDropped when the behind line was written
    bool mBehindSaid = false;          // a behind line waits for its keeps-up line
    Sint64 mBehindLineAt = 0;          // SteadyMs of the latest behind line
    int mBehindSpells = 0;             // times it fell behind since that line

    static Options sDefaultOptions;  // set before components are made
};
