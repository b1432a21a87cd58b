#pragma once
// A camera on loopback for video tests: serves MPEG-TS clips over HTTP on
// 127.0.0.1, live, once, or not at all, and can be stopped and started
// again on the same port. A hostile camera serves a head once and then a
// body again and again, as fast as it is taken.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "components/TVideoControl2.h"
#include "tests/components/FfmpegTool.h"
#include "tests/support/WaitFor.h"

// Stream timings shrunk for tests: the same code as in service, in a
// fraction of the time.
// The deadlines grow on a slower machine (a busy one starves a live camera's
// sender for longer than a quiet one's deadline); the pauses stay short.
inline TVideoControl2::Options FastStreamOptions() {
    const auto scaledMs = [](Uint32 ms) {
        return static_cast<Uint32>(velk_test::Scaled(std::chrono::milliseconds(ms)).count());
    };
    TVideoControl2::Options o;
    o.answerTimeoutMs = scaledMs(300);
    o.openTimeoutMs = scaledMs(1000);
    o.keyPictureTimeoutMs = scaledMs(1000);
    o.silenceTimeoutMs = scaledMs(300);
    o.readTimeoutMs = scaledMs(400);
    o.reconnectFirstMs = 20;
    o.reconnectMaxMs = 160;
    return o;
}

// Makes a two-second H.264 camera clip in MPEG-TS of one colour (as ffmpeg
// names it) at path; true when the tool succeeded.
inline bool MakeCameraClip(const std::string& path, const std::string& colour, const std::string& size) {
    return RunFfmpegTool({"-f", "lavfi", "-i", "color=c=" + colour + ":s=" + size + ":r=25:d=2", "-c:v", "libx264",
                          "-bf", "0", "-pix_fmt", "yuv420p", "-f", "mpegts", path}) == 0;
}

// A listening socket on 127.0.0.1:port (0: any free port), whose port goes
// to bound. A camera started again takes its port back at once.
inline int ListenOnLoopback(int port, int& bound) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "bind";
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    bound = ntohs(address.sin_port);
    listen(listener, 16);
    return listener;
}

class LoopbackCamera {
public:
    enum Mode {
        kServeThenStall,  // the whole clip, then the socket stays open without data
        kStallAtOnce,     // accepts, never answers
        kLive,            // the clip again and again, as a live camera does, until stopped
    };

    // The head once, then body without end, under that content type; Url
    // names path.
    struct Hostile {
        std::string contentType, path, head, body;
    };
    explicit LoopbackCamera(const Hostile& hostile) : LoopbackCamera({}, kLive, 0, hostile) {}

    // Serves the clips back to back as one stream, on port (0: any free one).
    LoopbackCamera(const std::vector<std::string>& clips, Mode mode, int port = 0,
                   std::optional<Hostile> hostile = std::nullopt)
        : mMode(mode), mHostile(std::move(hostile)) {
        for (const std::string& clip : clips) {
            std::ifstream in(clip, std::ios::binary);
            mData.insert(mData.end(), std::istreambuf_iterator<char>(in), {});
        }
        mListener = ListenOnLoopback(port, mPort);
        mThread = std::thread([this] { Serve(); });
    }
    ~LoopbackCamera() {
        mStop = true;
        mThread.join();
        for (int client : mClients) close(client);
        close(mListener);
    }
    std::string Url() const {
        return mHostile ? "http://127.0.0.1:" + std::to_string(mPort) + mHostile->path : UrlOf(mPort);
    }
    int Port() const { return mPort; }
    static std::string UrlOf(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/cam.ts"; }

private:
    void Serve() {
        while (!mStop) {
            pollfd waiting{mListener, POLLIN, 0};
            if (mMode == kLive) FeedLiveClients();
            if (poll(&waiting, 1, 20) <= 0) continue;
            const int client = accept(mListener, nullptr, nullptr);
            if (client < 0) continue;
            if (mMode == kStallAtOnce) {
                mClients.push_back(client);
                continue;
            }
            char request[4096];
            (void)!recv(client, request, sizeof request, 0);
            const std::string type = mHostile ? mHostile->contentType : "video/mp2t";
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nConnection: close\r\n\r\n";
            if (mHostile) head += mHostile->head;
            (void)!send(client, head.data(), head.size(), MSG_NOSIGNAL);
            if (mMode != kLive) (void)!send(client, mData.data(), mData.size(), MSG_NOSIGNAL);
            mClients.push_back(client);
        }
    }
    // Each pass sends every live client the next twentieth of the clip; a
    // hostile camera's body as much as the socket takes at once.
    void FeedLiveClients() {
        if (mHostile) {
            for (int client : mClients)
                (void)!send(client, mHostile->body.data(), mHostile->body.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            return;
        }
        const size_t slice = (mData.size() / 20 + 187) / 188 * 188;  // whole transport packets
        for (size_t i = 0; i < mClients.size(); ++i) {
            size_t& sent = mSent[mClients[i]];
            const size_t n = std::min(slice, mData.size() - sent);
            if (send(mClients[i], mData.data() + sent, n, MSG_NOSIGNAL) < 0) continue;
            sent = (sent + n) % mData.size();
        }
    }

    Mode mMode;
    std::optional<Hostile> mHostile;  // constant once serving
    std::vector<char> mData;
    int mListener = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    std::vector<int> mClients;  // serving thread until joined
    std::map<int, size_t> mSent;  // bytes of the clip sent to a live client, serving thread until joined
    std::thread mThread;
};
