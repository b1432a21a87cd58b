/*
 * Passes TCP bytes between a program and a server on loopback, and disturbs that traffic on
 * request. One thread owns the listener and the links and does their socket work in a poll loop.
 * The public methods only change fields under mMutex; SetMode and Cut then wake the thread through
 * a pipe and wait until it reports the change applied. Each pass of the loop takes over the
 * requests, waits, accepts at most one connection, moves bytes and drops dead links. The thread
 * must be joined before the pipe is closed.
 */
#include "tests/support/LoopbackRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tests/support/WaitFor.h"

namespace velk_test {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes held back on their way to one side.
struct Chunk {
    // The chunk is not written before this moment, and not before the chunks queued ahead of it.
    Clock::time_point due;
    std::string bytes;
};

// One relayed connection: the program's side and the server's side.
struct Link {
    int fds[2] = {-1, -1};           // 0 the program's side, 1 the server's
    std::deque<Chunk> toward[2];     // what is still to be written to each side
    bool silent = false;             // swallowed: nothing is passed on, ever again
    bool stranded = false;           // ... and the program's close leaves the server's side open
    // Counts down as chunks arrive from the program. With 2, the first chunk leaves 1 and the
    // second leaves 0; the link strands once that second one has been written to the server.
    int strandIn = -1;               // chunks toward the server still passed before it strands; -1 none
    ~Link() {
        // The link owns both sockets, so erasing it from the relay's list closes both connections.
        // A side that was never connected or is already closed holds -1.
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A listener on a loopback port of its own. The port is bound by its
// number, not as "any free port": only then does the socket keep it while it
// is shut down (Refuse), so no other test's listener, nor a connection's own
// end, can take it meanwhile and answer in the relay's place.
int ListenOnOwnPort(int& port) {
    // The first socket binds to port 0 to have the system pick a number, which getsockname reads
    // back; the second binds to that number explicitly. Another process may take the port in
    // between, hence up to 20 tries. The port is stored only on success.
    for (int tries = 0; tries < 20; ++tries) {
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return -1;
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        const bool found = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        close(probe);
        if (!found) return -1;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 16) == 0) {
            port = ntohs(address.sin_port);
            return fd;
        }
        close(fd);  // taken between the two binds: another one
    }
    return -1;
}

int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// A send may take only part of the data, so it repeats from where the last one stopped.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
// test program.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

LoopbackRelay::LoopbackRelay(int targetPort) : mTargetPort(targetPort) {
    mListener = ListenOnOwnPort(mPort);
    if (mListener < 0) throw std::runtime_error("relay: cannot listen on loopback");
    if (pipe2(mWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The destructor does not run when the constructor throws, so the listener has to be
        // closed here.
        close(mListener);
        throw std::runtime_error("relay: cannot make a pipe");
    }
    mThread = std::thread(&LoopbackRelay::RelayThread, this);
}

LoopbackRelay::~LoopbackRelay() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQuit = true;
    }
    const char byte = 'q';
    [[maybe_unused]] const ssize_t ignored = write(mWake[1], &byte, 1);
    // The thread still reads the pipe until it ends, so the pipe is closed only after the join.
    // The listener is closed by the thread itself.
    mThread.join();
    close(mWake[0]);
    close(mWake[1]);
}

std::string LoopbackRelay::Address() const { return "127.0.0.1/" + std::to_string(mPort); }

// Makes a change take effect before the caller goes on. The request gets a number, and the thread
// publishes in mDone the number it had read together with the mode and the cut. If mRequested was
// 4, this waits for mDone to reach 5. The wait is bounded, so it also returns when the time runs
// out. The caller must not hold mMutex.
void LoopbackRelay::Settle() {
    std::unique_lock<std::mutex> lock(mMutex);
    const uint64_t wanted = ++mRequested;
    lock.unlock();
    const char byte = 'w';
    [[maybe_unused]] const ssize_t ignored = write(mWake[1], &byte, 1);
    lock.lock();
    mApplied.wait_for(lock, Scaled(std::chrono::seconds(5)), [&] { return mDone >= wanted; });
}

void LoopbackRelay::SetMode(Mode mode, std::chrono::milliseconds slowDelay) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mMode = mode;
        mSlowDelay = slowDelay;
    }
    Settle();
}

LoopbackRelay::Mode LoopbackRelay::GetMode() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMode;
}

// Needs no wake-up: the thread looks at the number when the next chunk from a program arrives. The
// first link to send one, and not already counting, takes the number for itself.
void LoopbackRelay::StrandAfter(unsigned chunks) {
    std::lock_guard<std::mutex> lock(mMutex);
    mStrandChunks = chunks;
}

void LoopbackRelay::Cut() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mCut = true;
    }
    Settle();
}

unsigned LoopbackRelay::Accepted() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAccepted;
}

void LoopbackRelay::RelayThread() {
    std::vector<std::unique_ptr<Link>> links;
    Mode mode = Mode::Pass;
    bool listening = true;
    std::chrono::milliseconds slowDelay{500};
    std::vector<char> buffer(64 * 1024);

    for (;;) {
        // Take over what the test asked for.
        uint64_t requested;
        bool cut, quit;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Read in the same locked section as the mode and the cut, so that reporting this
            // number later vouches for exactly the changes taken over here.
            requested = mRequested;
            cut = mCut;
            quit = mQuit;
            // Cleared as it is taken, so one Cut ends the links of one pass and later connections
            // live.
            mCut = false;
            mode = mMode;
            slowDelay = mSlowDelay;
        }
        if (quit) break;
        if (cut || mode == Mode::Refuse) links.clear();
        // A shut-down listener refuses connections and keeps its port; it
        // listens again when the relay passes again.
        if (mode == Mode::Refuse && listening) {
            shutdown(mListener, SHUT_RDWR);
            listening = false;
        } else if (mode != Mode::Refuse && !listening) {
            listening = listen(mListener, 16) == 0;
        }
        if (mode == Mode::Silent || mode == Mode::Strand)
            for (auto& link : links) {
                // Set on the link itself and not cleared, so a link caught here stays silent after
                // the mode returns to Pass; only new connections are relayed again.
                link->silent = true;
                link->stranded = link->stranded || mode == Mode::Strand;
            }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = requested;
        }
        mApplied.notify_all();

        // Wait for bytes, a connection, a change, or the next held-back chunk.
        std::vector<pollfd> fds{{mWake[0], POLLIN, 0}};
        if (listening) fds.push_back({mListener, POLLIN, 0});
        const size_t firstLink = fds.size();
        // Upper bound of the sleep, shortened below to the earliest held-back chunk. A chunk due
        // in 50 ms makes poll wait about 50 ms rather than 200.
        Clock::time_point next = Clock::now() + std::chrono::milliseconds(200);
        for (auto& link : links) {
            for (int side = 0; side < 2; ++side) {
                // Both sides get an entry even when one has no socket, which keeps the entries of
                // link i at firstLink + 2 * i and the one after. poll ignores a negative
                // descriptor.
                fds.push_back({link->fds[side], static_cast<short>(link->fds[side] >= 0 ? POLLIN : 0), 0});
                if (!link->toward[side].empty() && link->toward[side].front().due < next)
                    next = link->toward[side].front().due;
            }
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));

        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(mWake[0], drain, sizeof drain) > 0) {
            }
        }
        if (listening && fds[1].revents & POLLIN) {
            const int client = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                auto link = std::make_unique<Link>();
                link->fds[0] = client;
                const int on = 1;
                setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                if (mode == Mode::Silent || mode == Mode::Strand)
                    link->silent = true;
                else
                    link->fds[1] = ConnectTo(mTargetPort);
                // A silent link is kept without any connection to the server. If the server could
                // not be reached, the link is dropped here, which closes the program's connection,
                // and it is not counted.
                if (link->silent || link->fds[1] >= 0) {
                    links.push_back(std::move(link));
                    std::lock_guard<std::mutex> lock(mMutex);
                    ++mAccepted;
                }
            }
        }

        // Move what came in, and what is due; a side that closed ends the link.
        std::vector<bool> dead(links.size(), false);
        // A link accepted in this pass has no poll entry yet, and the bound on fds.size() skips
        // it. With firstLink 2 and one polled link there are 4 entries; the new link at index 1
        // would need entry 5.
        for (size_t i = 0; i < links.size() && firstLink + 2 * i + 1 < fds.size(); ++i) {
            Link& link = *links[i];
            for (int side = 0; side < 2 && !dead[i]; ++side) {
                const pollfd& pfd = fds[firstLink + 2 * i + static_cast<size_t>(side)];
                if (pfd.fd < 0 || !(pfd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = recv(pfd.fd, buffer.data(), buffer.size(), 0);
                if (got <= 0 && link.stranded && side == 0 && link.fds[1] >= 0) {
                    // The program has closed a stranded link. Only its side goes, and the server
                    // keeps an open connection that says nothing. The link ends when the server
                    // closes, or by a cut or Refuse.
                    close(link.fds[0]);
                    link.fds[0] = -1;
                    continue;
                }
                if (got <= 0) {
                    dead[i] = true;
                    break;
                }
                // The bytes are read even though they are dropped, so the sender sees them
                // accepted and a later close is still noticed.
                if (link.silent) continue;  // swallowed
                const int other = 1 - side;
                std::string bytes(buffer.data(), static_cast<size_t>(got));
                if (side == 0) {
                    // The step to strand at: counted in chunks toward the server.
                    std::lock_guard<std::mutex> lock(mMutex);
                    if (link.strandIn < 0 && mStrandChunks > 0) {
                        link.strandIn = static_cast<int>(mStrandChunks);
                        mStrandChunks = 0;
                    }
                    if (link.strandIn > 0) --link.strandIn;
                }
                // Bytes also queue behind chunks that are already waiting, with no delay of their
                // own. If the mode goes from Slow to Pass while a chunk is held, writing directly
                // would let newer bytes overtake it.
                if (mode == Mode::Slow || !link.toward[other].empty())
                    link.toward[other].push_back(
                        {Clock::now() + (mode == Mode::Slow ? slowDelay : std::chrono::milliseconds(0)),
                         std::move(bytes)});
                else if (!SendAll(link.fds[other], bytes.data(), bytes.size()))
                    dead[i] = true;
            }
            for (int side = 0; side < 2 && !dead[i]; ++side) {
                auto& queue = link.toward[side];
                while (!queue.empty() && queue.front().due <= Clock::now() && !link.silent) {
                    if (!SendAll(link.fds[side], queue.front().bytes.data(), queue.front().bytes.size())) {
                        dead[i] = true;
                        break;
                    }
                    queue.pop_front();
                }
            }
            // The last chunk before the strand has reached the server.
            if (link.strandIn == 0 && link.toward[1].empty()) {
                // Back to -1, so this runs once. Waiting for the empty queue matters in Slow mode,
                // where the last counted chunk may still be held back and silence would stop it
                // from being sent.
                link.strandIn = -1;
                link.silent = link.stranded = true;
            }
        }
        // Goes from the back so that an erase does not shift the links whose flags in dead are
        // still to be checked.
        for (size_t i = links.size(); i-- > 0;)
            if (dead[i]) links.erase(links.begin() + static_cast<long>(i));
    }
    links.clear();
    if (mListener >= 0) close(mListener);
    mListener = -1;
}

}  // namespace velk_test
