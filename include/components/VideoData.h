#pragma once
// The hand-off entries between a video reader thread and the draw thread:
// one converted picture or one converted audio block. The queue that holds
// them belongs to TVideoControl2 and is guarded by its lock.

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

// One picture of the frame queue: planar YUV 4:2:0 at the decoder's size,
// with its own picture buffer. The entry owns the frame.
struct VideoData {
    AVFrame* frame = nullptr;
    double pts = 0.0;  // presentation time in seconds

    explicit VideoData(AVFrame* picture, double time) : frame(picture), pts(time) {}
    ~VideoData() { av_frame_free(&frame); }
    VideoData(const VideoData&) = delete;
    VideoData& operator=(const VideoData&) = delete;
};

// One block of interleaved signed 16-bit stereo samples at 48000 Hz. The
// entry owns the buffer (allocated with av_malloc).
struct AudioData {
    uint8_t* buffer = nullptr;
    int len = 0;  // bytes in buffer
    double pts = 0.0;

    AudioData(uint8_t* data, int bytes, double time) : buffer(data), len(bytes), pts(time) {}
    ~AudioData() { av_freep(&buffer); }
    AudioData(const AudioData&) = delete;
    AudioData& operator=(const AudioData&) = delete;
};
