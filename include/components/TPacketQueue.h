#pragma once
// The hand-off of a camera's packets from its reading thread to its decoding
// thread. The reading thread takes what the camera sends as it comes, each
// packet stamped with the moment it arrived, so the decoding thread knows how
// far behind the camera it is: a packet waiting here for long is a picture
// the screen would show late. The decoding thread then skips to the newest
// key packet queued, so what it shows next is the camera's latest picture.
//
// One lock of its own; waits are on the monotonic clock and end on Abort.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

struct AVPacket;

class TPacketQueue {
public:
    using Clock = std::chrono::steady_clock;

    // One packet and what the reading thread knew when it arrived.
    struct Entry {
        AVPacket* packet = nullptr;  // owned by whoever holds the entry
        Clock::time_point arrived;
        int64_t bytesRead = 0;  // the source's bytes read once it had arrived
    };

    TPacketQueue() = default;
    ~TPacketQueue();
    TPacketQueue(const TPacketQueue&) = delete;
    TPacketQueue& operator=(const TPacketQueue&) = delete;

    // Bounds the bytes it holds; past them the oldest packets are dropped up
    // to the newest key packet (or all of them). Ends an earlier Abort.
    void Reset(size_t byteBound);

    // Reading thread: appends the packet (taking it over). Returns how many
    // packets the byte bound dropped.
    size_t Push(AVPacket* packet, Clock::time_point arrived, int64_t bytesRead);

    // Decoding thread: waits up to timeout for a packet; false on timeout or
    // after Abort. When the oldest packet waited longer than behind and a
    // key packet follows it, the packets before the newest key packet are
    // dropped first (their count added to dropped).
    bool Pop(Entry& out, std::chrono::milliseconds timeout, Clock::duration behind, size_t& dropped);

    // Wakes the decoding thread for good (until Reset) and frees what is held.
    void Abort();

private:
    // The index of the newest key packet after the oldest, 0 when none;
    // guarded by mMutex.
    size_t NewestKey() const;
    // Drops the entries before index; guarded by mMutex.
    size_t DropBefore(size_t index);

    std::mutex mMutex;
    std::condition_variable mArrived;  // notified on Push and Abort

    // ---- Guarded by mMutex ----
    std::deque<Entry> mEntries;  // oldest first
    size_t mBytes = 0;
    size_t mByteBound = static_cast<size_t>(-1);
    bool mAborted = false;
    bool mNeedKey = false;  // the byte bound cut every key packet: wait for the next
};
