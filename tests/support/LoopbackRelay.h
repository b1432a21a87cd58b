#pragma once
// A TCP relay on a loopback port in front of a loopback server (by default
// the local database server on 127.0.0.1:3050), for peer faults in tests:
//
//   Pass     bytes go both ways as they come
//   Refuse   the port is closed: new connections are refused and the open
//            ones are cut (a server that went away)
//   Silent   connections stay open and accepted, nothing is forwarded in
//            either way (a hung server, or a link that swallows packets)
//   Slow     as Pass, each chunk held back SlowDelay before it is passed on
//   Strand   as Silent, and the close of the program's side is swallowed
//            too: the server's side stays open (a half-open link; the server
//            keeps the attachment and its open transaction) until Cut, Refuse
//            or the relay's end
//
// StrandAfter(n) strands one connection at a chosen step (the wire may be
// encrypted, so steps are counted, not read): the first to send toward the
// server from then on passes n chunks that way, then goes half-open as in
// Strand (the server gets the request, its reply is swallowed). Called right
// before a request goes out (a statement's execute observer, say), n = 1
// strands right after that request. The other connections pass.
//
// Cut() ends every open connection at once, whatever the mode. Switching
// back to Pass from Refuse listens again on the same port (kept while it
// refuses, so nothing else can answer there meanwhile); connections that
// were silent stay dead (what they sent meanwhile was dropped).
//
// One thread of its own moves the bytes; every method may be called from any
// thread. The destructor closes everything and joins the thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace velk_test {

class LoopbackRelay {
public:
    enum class Mode { Pass, Refuse, Silent, Slow, Strand };

    explicit LoopbackRelay(int targetPort = 3050);
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    // "127.0.0.1/<port>": the relay's own port, as a server text of the client.
    std::string Address() const;
    int Port() const { return mPort; }

    void SetMode(Mode mode, std::chrono::milliseconds slowDelay = std::chrono::milliseconds(500));
    Mode GetMode() const;
    // Strands the next connection to send toward the server once it has
    // passed chunks (at least 1) that way.
    void StrandAfter(unsigned chunks);
    // Ends every open connection (both sides closed).
    void Cut();
    // Connections accepted so far.
    unsigned Accepted() const;

private:
    void RelayThread();
    // Wakes the relay thread and waits (at most 5 s) until it has applied
    // the change asked for.
    void Settle();

    const int mTargetPort;
    int mPort = 0;
    int mWake[2] = {-1, -1};  // written to wake the relay thread
    mutable std::mutex mMutex;
    std::condition_variable mApplied;
    // --- guarded by mMutex ---
    Mode mMode = Mode::Pass;
    std::chrono::milliseconds mSlowDelay{500};
    uint64_t mRequested = 0;  // changes asked for
    uint64_t mDone = 0;       // changes the relay thread has applied
    bool mCut = false;
    unsigned mStrandChunks = 0;  // 0: none asked for, or taken by a connection
    bool mQuit = false;
    unsigned mAccepted = 0;
    // --- relay thread only (built there) ---
    std::thread mThread;
    int mListener = -1;
};

}  // namespace velk_test
