#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the simulator: it reads POST
// requests (keep-alive or not), hands path and body to a handler, and carries
// out what the handler decides, including the misbehaviour a test asks for:
// a late answer, no answer at all, a dropped connection, an HTTP error, or a
// closed listening socket. Every wait is sliced and watches the stop flag,
// so Stop returns promptly whatever the connections are doing.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace wheelsim {

class SimHttpServer {
public:
    struct Reply {
        enum Kind { Respond, HttpError, Drop, Hang };
        Kind kind = Respond;
        int status = 200;   // Respond: 200; HttpError: the status
        std::string body;   // Respond: the XML
        int delayMs = 0;    // Respond: answer only after this long (sliced)
    };
    // Called on the connection's thread; connId numbers connections from 1.
    using Handler = std::function<Reply(int connId, const std::string& path, const std::string& body)>;

    static constexpr int kSliceMs = 50;
    static constexpr int kHangCapMs = 60000;
    static constexpr int kMaxDelayMs = 30000;

    explicit SimHttpServer(Handler handler);
    ~SimHttpServer();
    SimHttpServer(const SimHttpServer&) = delete;
    SimHttpServer& operator=(const SimHttpServer&) = delete;

    // Listens on 127.0.0.1:port (0: any free port); the port, or -1.
    int Start(int port);
    // Ends every connection and thread; returns within a few slices.
    void Stop();
    // Refusing: the listening socket is shut down (it refuses connections and
    // keeps its port) and open connections are cut; clearing it listens on the
    // same port again. False when that fails.
    bool SetRefusing(bool refusing);
    // Ends every hang under way.
    void ReleaseHangs() { ++mHangGeneration; }
    int Port() const { return mPort; }

private:
    struct Connection {
        int fd;
        int id;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    bool Listen(int port);
    void AcceptLoop();
    void Serve(Connection* connection);
    // Waits up to ms in slices; false when the server stops or the peer goes.
    bool SlicedWait(int fd, int ms, bool untilReleased);
    void JoinFinished(bool all);

    Handler mHandler;
    std::atomic<bool> mStop{false};
    std::atomic<int> mHangGeneration{0};
    int mPort = -1;  // set by Start

    std::mutex mMutex;  // guards mListenFd, mConnections, mNextId, mRefusing
    int mListenFd = -1;
    bool mRefusing = false;
    std::list<std::unique_ptr<Connection>> mConnections;
    int mNextId = 1;

    std::thread mAcceptThread;
};

}  // namespace wheelsim
