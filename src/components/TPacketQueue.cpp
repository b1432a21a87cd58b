/*
 * Passes media packets from a producer to a consumer under one mutex, with a limit on the bytes
 * held. Push takes ownership of each packet and cuts the backlog at a key packet when the limit is
 * passed; Pop hands ownership to its caller. NewestKey and DropBefore take no lock themselves and
 * count on their caller holding it. After Abort both ends refuse until Reset.
 */
#include "components/TPacketQueue.h"

extern "C" {
#include <libavcodec/packet.h>
}

using Lock = std::unique_lock<std::mutex>;

namespace {

bool IsKey(const AVPacket* packet) {
    return packet->flags & AV_PKT_FLAG_KEY;
}

}  // namespace

TPacketQueue::~TPacketQueue() {
    Abort();
}

void TPacketQueue::Reset(size_t byteBound) {
    Lock lock(mMutex);
    DropBefore(mEntries.size());
    mByteBound = byteBound;
    mAborted = false;
    mNeedKey = false;
}

size_t TPacketQueue::Push(AVPacket* packet, Clock::time_point arrived, int64_t bytesRead) {
    Lock lock(mMutex);
    size_t dropped = 0;
    if (mAborted) {
        av_packet_free(&packet);
        return 0;
    }
    // After a cut that left no key packet, what follows cannot be decoded
    // until the next one.
    if (mNeedKey && !IsKey(packet)) {
        av_packet_free(&packet);
        return 1;
    }
    mNeedKey = false;
    mEntries.push_back({packet, arrived, bytesRead});
    mBytes += static_cast<size_t>(packet->size);
    if (mBytes > mByteBound) {
        // For packets K P P K P this is 3, so three are freed and decoding resumes at the second
        // K. A 0 means no later key exists: the whole queue goes, the new packet included.
        const size_t key = NewestKey();
        mNeedKey = key == 0;
        dropped = DropBefore(key == 0 ? mEntries.size() : key);
    }
    mArrived.notify_all();
    return dropped;
}

bool TPacketQueue::Pop(Entry& out, std::chrono::milliseconds timeout, Clock::duration behind, size_t& dropped) {
    Lock lock(mMutex);
    mArrived.wait_for(lock, timeout, [this] { return mAborted || !mEntries.empty(); });
    if (mAborted || mEntries.empty()) return false;
    // Here a 0 from NewestKey drops nothing, so a late consumer still gets the front packet.
    if (Clock::now() - mEntries.front().arrived > behind) dropped += DropBefore(NewestKey());
    out = mEntries.front();
    mEntries.pop_front();
    mBytes -= static_cast<size_t>(out.packet->size);
    return true;
}

void TPacketQueue::Abort() {
    Lock lock(mMutex);
    mAborted = true;
    DropBefore(mEntries.size());
    mArrived.notify_all();
}

size_t TPacketQueue::NewestKey() const {
    for (size_t i = mEntries.size(); i-- > 1;)
        if (IsKey(mEntries[i].packet)) return i;
    return 0;
}

size_t TPacketQueue::DropBefore(size_t index) {
    for (size_t i = 0; i < index; ++i) {
        mBytes -= static_cast<size_t>(mEntries.front().packet->size);
        av_packet_free(&mEntries.front().packet);
        mEntries.pop_front();
    }
    return index;
}
