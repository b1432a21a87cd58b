#pragma once
// A live camera on loopback that can fail the ways a venue's cameras do: it
// serves one MPEG-TS clip again and again at the clip's own rate (a clip made
// with a constant mux rate, so bytes follow time), over HTTP or over RTSP
// (interleaved on the TCP connection, MPEG-TS in RTP), and goes out and comes
// back on command:
//
//   ClosedPort   nothing listens; open connections are closed
//   Reset        connections are accepted and reset at once
//   Status503/404  every request is answered with that status and closed
//   Unanswered   connections are accepted and never answered
//   Silent       requests are answered, no picture is sent
//
// Every outage but ClosedPort, Reset and the statuses (a camera that restarts)
// leaves the open connections open and silent, and they stay so after the
// return: a return serves new connections only, the harder case for a reader
// that waits on an old one. Camera-side pictures are counted from the bytes
// sent (CameraPicture), the camera's clock in a test that measures lag.
//
// Its pace can be that of a slow camera or path (Pace): every answer late
// (a slow embedded server, a long round trip), one answer late (a restreamer
// that opens its own source when asked), the stream starting late after the
// answer that starts it (an encoder that starts at its next key picture).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/components/LoopbackCamera.h"

class OutageCamera {
public:
    enum class Protocol { Http, Rtsp };
    enum class Outage { None, ClosedPort, Reset, Status503, Status404, Unanswered, Silent };
    // How late the camera answers, in seconds.
    struct Pace {
        double everyAnswer = 0;   // each answer (HTTP's head, each RTSP reply) this late
        std::string lateMethod{}; // one answer ("GET": HTTP's head; or an RTSP method)...
        double lateAnswer = 0;    // ...this much later still
        double streamStart = 0;   // the stream this long after the answer that starts it (HTTP's head, PLAY)
        double runningFor = 0;    // the camera has sent its clip this long when it is made
    };

    // Serves clip (of pictures pictures over seconds) on a free port, at
    // once or at pace.
    OutageCamera(const std::string& clip, Protocol protocol, double seconds, int pictures)
        : OutageCamera(clip, protocol, seconds, pictures, Pace{}) {}
    OutageCamera(const std::string& clip, Protocol protocol, double seconds, int pictures, Pace pace)
        : mProtocol(protocol), mSeconds(seconds), mPictures(pictures), mPace(std::move(pace)) {
        std::ifstream in(clip, std::ios::binary);
        mData.assign(std::istreambuf_iterator<char>(in), {});
        mData.resize(mData.size() / 188 * 188);
        // Its own port number, bound as such: a listener bound to any free
        // port gives it back when it stops listening, and while the port is
        // closed a connection (the reader's own to it, on loopback) may take it.
        close(ListenOnLoopback(0, mPort));
        int bound = 0;
        mListener = ListenOnLoopback(mPort, bound);
        mThread = std::thread([this] { Serve(); });
    }
    ~OutageCamera() {
        mStop = true;
        mThread.join();
        for (Client& client : mClients) close(client.fd);
        close(mListener);
    }
    OutageCamera(const OutageCamera&) = delete;
    OutageCamera& operator=(const OutageCamera&) = delete;

    std::string Url() const {
        return (mProtocol == Protocol::Http ? "http://127.0.0.1:" : "rtsp://127.0.0.1:") + std::to_string(mPort) +
               (mProtocol == Protocol::Http ? "/cam.ts" : "/cam");
    }
    // Takes effect before the serving thread's next pass.
    void SetOutage(Outage outage) {
        std::lock_guard<std::mutex> lock(mMutex);
        mAsked = outage;
    }
    // The picture the camera sends now on a connection that opened at the
    // start of the clip's latest round: the picture of the clip its clock is
    // at (time since the camera started, in pictures, within the clip).
    int CameraPicture() const {
        const double elapsed = std::chrono::duration<double>(Clock::now() - mStart).count();
        return static_cast<int>(elapsed / mSeconds * mPictures) % mPictures;
    }

private:
    using Clock = std::chrono::steady_clock;
    enum class State { Request, Streaming, Mute, Zombie };
    struct Request {
        Clock::time_point due;  // answered then
        std::string text;
    };
    struct Client {
        int fd = -1;
        State state = State::Request;
        std::string input;
        uint16_t sequence = 0;
        std::vector<Request> requests;   // waiting for their answers, oldest first
        Clock::time_point streamFrom{};  // streaming clients are sent the stream from then
    };

    // A camera that restarts closes what it had open.
    void CloseClients(bool reset) {
        for (Client& client : mClients) {
            if (reset) Reset(client.fd);
            else close(client.fd);
        }
        mClients.clear();
    }
    static void Reset(int fd) {
        const linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd);
    }
    void Apply(Outage outage) {
        if (outage == mOutage) return;
        const Outage was = mOutage;
        mOutage = outage;
        if (was == Outage::ClosedPort) listen(mListener, 16);
        switch (outage) {
        case Outage::ClosedPort:
            // The listener first: a connection that meets the port between
            // the two is refused, as by a camera that is gone, not accepted
            // and then closed. (A listener shut down keeps its port and
            // refuses connections; it listens again on the camera's return.)
            shutdown(mListener, SHUT_RDWR);
            CloseClients(false);
            break;
        case Outage::Reset: CloseClients(true); break;
        case Outage::Status503:
        case Outage::Status404: CloseClients(false); break;
        case Outage::Unanswered:
        case Outage::Silent:
            for (Client& client : mClients) client.state = State::Zombie;
            break;
        case Outage::None: break;
        }
    }

    void Serve() {
        size_t sent = 0;  // bytes of the endless clip sent so far to the streaming clients
        while (!mStop) {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                Apply(mAsked);
            }
            std::vector<pollfd> waiting;
            const bool listening = mOutage != Outage::ClosedPort;
            if (listening) waiting.push_back({mListener, POLLIN, 0});
            for (const Client& client : mClients) waiting.push_back({client.fd, POLLIN, 0});
            poll(waiting.data(), waiting.size(), 5);
            if (listening && (waiting[0].revents & POLLIN)) Accept();
            const size_t first = listening ? 1 : 0;
            for (size_t i = 0; i < mClients.size() && first + i < waiting.size(); ++i)
                if (waiting[first + i].revents & (POLLIN | POLLHUP | POLLERR)) Read(mClients[i]);
            for (Client& client : mClients) AnswerDue(client);
            std::erase_if(mClients, [](const Client& client) { return client.fd < 0; });
            // The clip's bytes at its own rate, the same bytes to every
            // streaming client (a camera's encoder runs whoever watches).
            const double elapsed = std::chrono::duration<double>(Clock::now() - mStart).count();
            const size_t due = static_cast<size_t>(elapsed / mSeconds * mData.size()) / 188 * 188;
            while (sent + 7 * 188 <= due) {
                const size_t at = sent % mData.size();
                const size_t n = std::min<size_t>(7 * 188, mData.size() - at);
                const Clock::time_point now = Clock::now();
                for (Client& client : mClients)
                    if (client.state == State::Streaming && now >= client.streamFrom)
                        Send(client, mData.data() + at, n);
                sent += n;
            }
        }
    }

    void Accept() {
        const int fd = accept(mListener, nullptr, nullptr);
        if (fd < 0) return;
        if (mOutage == Outage::Reset) return Reset(fd);
        Client client;
        client.fd = fd;
        if (mOutage == Outage::Unanswered) client.state = State::Zombie;
        mClients.push_back(client);
    }

    void Read(Client& client) {
        char buffer[4096];
        const ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            close(client.fd);
            client.fd = -1;
            return;
        }
        if (n < 0 || client.state == State::Zombie) return;
        client.input.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = client.input.find("\r\n\r\n")) != std::string::npos;) {
            std::string request = client.input.substr(0, end);
            client.input.erase(0, end + 4);
            const std::string method = request.substr(0, request.find(' '));
            const double late = mPace.everyAnswer + (method == mPace.lateMethod ? mPace.lateAnswer : 0.0);
            client.requests.push_back(
                {Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(late)),
                 std::move(request)});
        }
    }

    // Answers the requests whose time has come, in order.
    void AnswerDue(Client& client) {
        while (client.fd >= 0 && client.state != State::Zombie && !client.requests.empty() &&
               client.requests.front().due <= Clock::now()) {
            const std::string request = std::move(client.requests.front().text);
            client.requests.erase(client.requests.begin());
            if (mProtocol == Protocol::Http) AnswerHttp(client);
            else AnswerRtsp(client, request);
        }
    }

    // The stream starts on this connection (after its pace's delay).
    void StartStream(Client& client) {
        client.state = mOutage == Outage::Silent ? State::Mute : State::Streaming;
        client.streamFrom =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(mPace.streamStart));
    }

    void AnswerHttp(Client& client) {
        if (mOutage == Outage::Status503 || mOutage == Outage::Status404) {
            const std::string status = mOutage == Outage::Status503 ? "503 Service Unavailable" : "404 Not Found";
            SendText(client, "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            close(client.fd);
            client.fd = -1;
            return;
        }
        SendText(client, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
        StartStream(client);
    }

    void AnswerRtsp(Client& client, const std::string& request) {
        const std::string method = request.substr(0, request.find(' '));
        std::string sequence = "0";
        if (const size_t at = request.find("CSeq:"); at != std::string::npos)
            sequence = request.substr(at + 5, request.find("\r\n", at) - at - 5);
        const std::string head = "RTSP/1.0 ";
        const std::string cseq = "\r\nCSeq:" + sequence + "\r\n";
        if (mOutage == Outage::Status503 || mOutage == Outage::Status404) {
            SendText(client, head + (mOutage == Outage::Status503 ? "503 Service Unavailable" : "404 Not Found") + cseq +
                                 "\r\n");
            return;
        }
        if (method == "DESCRIBE") {
            const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=camera\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                    "m=video 0 RTP/AVP 33\r\na=rtpmap:33 MP2T/90000\r\na=control:track1\r\n";
            SendText(client, head + "200 OK" + cseq + "Content-Base: " + Url() +
                                 "/\r\nContent-Type: application/sdp\r\nContent-Length: " +
                                 std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
        } else if (method == "SETUP") {
            SendText(client, head + "200 OK" + cseq +
                                 "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 4711;timeout=60\r\n\r\n");
        } else if (method == "PLAY") {
            SendText(client, head + "200 OK" + cseq + "Session: 4711\r\n\r\n");
            StartStream(client);
        } else if (method == "TEARDOWN") {
            SendText(client, head + "200 OK" + cseq + "\r\n");
            close(client.fd);
            client.fd = -1;
        } else {
            SendText(client, head + "200 OK" + cseq + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n");
        }
    }

    void SendText(Client& client, const std::string& text) {
        (void)!send(client.fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    void Send(Client& client, const char* data, size_t n) {
        if (mProtocol == Protocol::Http) {
            (void)!send(client.fd, data, n, MSG_NOSIGNAL);
            return;
        }
        // One RTP packet of MPEG-TS (payload type 33) on interleaved channel 0.
        const double elapsed = std::chrono::duration<double>(Clock::now() - mStart).count();
        const uint32_t stamp = static_cast<uint32_t>(elapsed * 90000);
        const uint16_t sequence = client.sequence++;
        const size_t length = 12 + n;
        std::string packet = {'$', 0, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF),
                              static_cast<char>(0x80), 33, static_cast<char>(sequence >> 8),
                              static_cast<char>(sequence & 0xFF), static_cast<char>(stamp >> 24),
                              static_cast<char>(stamp >> 16), static_cast<char>(stamp >> 8),
                              static_cast<char>(stamp), 0, 0, 0x47, 0x11};
        packet.append(data, n);
        (void)!send(client.fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    }

    const Protocol mProtocol;
    const double mSeconds;
    const int mPictures;
    const Pace mPace;
    std::vector<char> mData;  // whole transport packets
    int mPort = 0;
    std::atomic<bool> mStop{false};
    const Clock::time_point mStart =
        Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(mPace.runningFor));
    std::mutex mMutex;
    Outage mAsked = Outage::None;  // guarded by mMutex
    // ---- Serving thread only (the constructor's before it starts) ----
    int mListener = -1;
    Outage mOutage = Outage::None;
    std::vector<Client> mClients;
    std::thread mThread;
};
