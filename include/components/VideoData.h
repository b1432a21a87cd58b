#pragma once
// The hand-off entries between a video reader thread and the draw thread:
// one converted picture or one converted audio block. The queue that holds
// them belongs to TVideoControl2 and is guarded by its lock.

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

// What a handed-over picture shows of the decoded one: the part within the
// crop margins when it was made (in decoded pixels), scaled to the frame's
// own size. A pass that meets other margins draws the matching part of it.
struct PictureSource {
    int width = 0, height = 0;       // the decoded picture
    int x = 0, y = 0, w = 0, h = 0;  // the part the frame holds

    bool operator==(const PictureSource&) const = default;
};

// One picture of the frame queue: planar YUV 4:2:0 at most the element's
// size, sharing the decoder's buffer or with its own. The entry owns the frame.
struct VideoData {
    AVFrame* frame = nullptr;
    double pts = 0.0;  // presentation time in seconds
    PictureSource source;
    int number = 0;  // its place among the pictures of its round (a loop of the file), from 0

    VideoData(AVFrame* picture, double time, const PictureSource& from, int place = 0)
        : frame(picture), pts(time), source(from), number(place) {}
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
