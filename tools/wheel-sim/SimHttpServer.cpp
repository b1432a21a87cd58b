/*
 * Runs an HTTP server on the loopback address with one accept thread and one thread per
 * connection. Start binds the socket and launches AcceptLoop, which gives each accepted socket to
 * Serve; Serve reads requests, calls the handler and carries out the Reply. A finished connection
 * marks itself done and is joined and closed later by the accept loop or by Stop. The mutex guards
 * the listener and the connection list, but waits and joins happen outside it.
 */
#include "SimHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace wheelsim {
namespace {

// Checked against the bytes gathered while looking for the end of the head, and against the
// declared body length; going over it ends the connection without a reply.
constexpr std::size_t kMaxRequestBytes = 8 * 1024 * 1024;

// Changes no lengths, so a position found in the lowered copy also fits the original. The unsigned
// char matters because tolower is undefined for negative values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL, writing to a
        // peer that has closed would raise SIGPIPE, which ends the process by default.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits one slice for data and appends it; false when the peer has gone.
bool ReadSome(int fd, std::string& buffer) {
    pollfd readable{fd, POLLIN, 0};
    // A timeout returns true with nothing added, so the calling loop comes round and looks at
    // mStop again.
    if (::poll(&readable, 1, SimHttpServer::kSliceMs) <= 0) return true;
    char chunk[16384];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

const char* StatusText(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

}  // namespace

SimHttpServer::SimHttpServer(Handler handler) : mHandler(std::move(handler)) {}

// Stop must join the threads first: destroying a std::thread that is still joinable terminates the
// program.
SimHttpServer::~SimHttpServer() { Stop(); }

// Called with mMutex held, as it sets mListenFd.
bool SimHttpServer::Listen(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, always
    // Bound by its number even when any free port was asked for: only such a
    // socket keeps its port while refusing (shut down), so nothing else on
    // the machine can take the port and answer in the simulator's place.
    for (int tries = 0; tries < 20; ++tries) {
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (port == 0) {
            const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            socklen_t length = sizeof address;
            // For port 0 the system picks a port for the probe and getsockname writes it into
            // address, which the real bind below then uses. Another process can take it between
            // the two, so the loop tries again with a new probe.
            const bool found = probe >= 0 &&
                               ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                               ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
            if (probe >= 0) ::close(probe);
            if (!found) return false;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        // SO_REUSEADDR lets a restarted server bind its port while old connections are still in
        // TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 64) == 0) {
            mPort = ntohs(address.sin_port);
            mListenFd = fd;
            return true;
        }
        ::close(fd);
        if (port != 0) return false;  // a given port is in use; a found one was taken meanwhile: another
    }
    return false;
}

int SimHttpServer::Start(int port) {
    if (port < 0 || port > 65535) return -1;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mListenFd >= 0 || !Listen(port)) return -1;
    }
    // Cleared before the thread starts; after an earlier Stop the accept loop would otherwise end
    // at once.
    mStop = false;
    mAcceptThread = std::thread([this] { AcceptLoop(); });
    return mPort;
}

// The accept thread is joined first so that no connection can be added after the list is shut
// down. Must not be called from a handler, since that would make a connection thread join itself.
// A second call finds nothing left to do.
void SimHttpServer::Stop() {
    mStop = true;
    if (mAcceptThread.joinable()) mAcceptThread.join();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mListenFd >= 0) ::close(mListenFd);
        mListenFd = -1;
        // Wakes threads waiting on their sockets. The descriptors stay open here; JoinFinished
        // closes them once the threads have ended.
        for (auto& connection : mConnections) ::shutdown(connection->fd, SHUT_RDWR);
    }
    JoinFinished(true);
}

bool SimHttpServer::SetRefusing(bool refusing) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRefusing = refusing;
    // A shut-down listener refuses connections and keeps its port; it
    // listens again when the refusal ends.
    if (refusing) {
        if (mListenFd >= 0) ::shutdown(mListenFd, SHUT_RDWR);
        for (auto& connection : mConnections) ::shutdown(connection->fd, SHUT_RDWR);
        return true;
    }
    // Also false when the server has no listening socket, before Start or after Stop.
    return mListenFd >= 0 && ::listen(mListenFd, 64) == 0;
}

void SimHttpServer::JoinFinished(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto it = mConnections.begin(); it != mConnections.end();) {
            if (all || (*it)->done) {
                // Taken off the list under the lock before its socket is closed. Stop and
                // SetRefusing therefore never shut down a descriptor number that already belongs
                // to another socket.
                finished.push_back(std::move(*it));
                it = mConnections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined without the lock, so that a thread still running does not keep others from mMutex.
    for (auto& connection : finished) {
        connection->thread.join();
        ::close(connection->fd);
    }
}

void SimHttpServer::AcceptLoop() {
    while (!mStop) {
        JoinFinished(false);
        int listenFd;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // While refusing, the loop sleeps instead of polling, as poll on a shut-down listener
            // returns at once and would spin.
            listenFd = mRefusing ? -1 : mListenFd;
        }
        if (listenFd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd waiting{listenFd, POLLIN, 0};
        if (::poll(&waiting, 1, 10) <= 0) continue;
        std::lock_guard<std::mutex> lock(mMutex);
        // The poll ran without the lock, so the listener may have changed since it was copied.
        if (mListenFd != listenFd || mRefusing) continue;  // closed meanwhile
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->id = mNextId++;
        Connection* raw = connection.get();
        mConnections.push_back(std::move(connection));
        // Started under the lock, so JoinFinished cannot see this connection before its thread
        // member is set, even if Serve returns at once. The raw pointer stays valid because the
        // Connection is freed only after the join.
        raw->thread = std::thread([this, raw] {
            Serve(raw);
            ::shutdown(raw->fd, SHUT_RDWR);  // the peer sees the end at once
            // Set last, so the accept loop joins only threads with nothing left to do.
            raw->done = true;
        });
    }
}

// Time is counted in whole slices: with a silent peer, 120 ms takes three slices, about 150 ms.
bool SimHttpServer::SlicedWait(int fd, int ms, bool untilReleased) {
    // Compared with the current value in each slice, so a release ends only the hangs that had
    // already begun.
    const int generation = mHangGeneration;
    for (int waited = 0; waited < ms; waited += kSliceMs) {
        if (mStop || (untilReleased && mHangGeneration != generation)) return false;
        // A peer that hangs up ends the wait (readable with nothing to read).
        pollfd peer{fd, POLLIN, 0};
        if (::poll(&peer, 1, kSliceMs) > 0) {
            char probe;
            // MSG_PEEK leaves the byte in place for the next request; a result of 0 means the peer
            // has closed.
            if (::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
        }
    }
    return !mStop;
}

// Returning ends the connection. The buffer outlives a request because one read may already hold
// the start of the next.
void SimHttpServer::Serve(Connection* connection) {
    const int fd = connection->fd;
    std::string buffer;
    while (!mStop) {
        // Read one request: head, then the body by Content-Length.
        std::size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (mStop || buffer.size() > kMaxRequestBytes || !ReadSome(fd, buffer)) return;
        }
        const std::string head = buffer.substr(0, headEnd);
        const std::string headLower = Lower(head);
        std::size_t length = 0;
        const std::size_t at = headLower.find("\r\ncontent-length:");
        // 17 is the length of the searched text, line break and colon included; strtoul skips the
        // spaces after it. Without the header the body length stays 0.
        if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
        if (length > kMaxRequestBytes) return;
        const bool close = headLower.find("\r\nconnection: close") != std::string::npos;
        // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes and a body of 50 need 154
        // bytes in the buffer.
        while (buffer.size() < headEnd + 4 + length) {
            if (mStop || !ReadSome(fd, buffer)) return;
        }
        const std::string body = buffer.substr(headEnd + 4, length);
        buffer.erase(0, headEnd + 4 + length);

        const std::size_t methodEnd = head.find(' ');
        const std::size_t pathEnd = head.find(' ', methodEnd + 1);
        const std::string method = head.substr(0, methodEnd);
        // For "POST /RPC2 HTTP/1.1" the spaces are at 4 and 10, so five characters from 5 give
        // "/RPC2". A head without a space becomes the method as a whole and gets the 405.
        const std::string path =
            methodEnd == std::string::npos ? "" : head.substr(methodEnd + 1, pathEnd - methodEnd - 1);

        Reply reply;
        if (method != "POST") {
            reply.kind = Reply::HttpError;
            reply.status = 405;
        } else {
            // An exception leaving a thread's function would terminate the program, so it becomes
            // a 500 and the connection goes on.
            try {
                reply = mHandler(connection->id, path, body);
            } catch (...) {
                reply.kind = Reply::HttpError;
                reply.status = 500;
            }
        }
        switch (reply.kind) {
            case Reply::Drop:
                return;
            case Reply::Hang:
                // The result does not matter: released, stopped, hung up or timed out, the
                // connection ends without an answer.
                SlicedWait(fd, kHangCapMs, true);
                return;
            case Reply::HttpError: {
                // The zero length tells the client that the reply is complete, so the connection
                // can serve its next request.
                const std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                                         StatusText(reply.status) + "\r\nContent-Length: 0\r\n\r\n";
                if (!SendAll(fd, text)) return;
                break;
            }
            case Reply::Respond: {
                // False means the server is stopping or the peer has gone, so there is no one to
                // answer.
                if (reply.delayMs > 0 && !SlicedWait(fd, std::min(reply.delayMs, kMaxDelayMs), false)) return;
                const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                         std::to_string(reply.body.size()) + "\r\n" +
                                         (close ? "Connection: close\r\n" : "") + "\r\n" + reply.body;
                if (!SendAll(fd, text)) return;
                break;
            }
        }
        if (close) return;
    }
}

}  // namespace wheelsim
