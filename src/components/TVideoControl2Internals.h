#pragma once
// What the video element's source files share and nothing else uses.

extern "C" {
#include <libavutil/error.h>
}

#include <string>

namespace video_internals {

// What FFmpeg may open: a local file only opens files; a camera stream may
// use the network protocols cameras speak, nothing that reads local files.
inline constexpr const char* kFileProtocols = "file";
inline constexpr const char* kStreamProtocols = "http,https,tcp,tls,rtsp,rtp,udp";

inline std::string ErrorText(int code) {
    char text[500];
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace video_internals
