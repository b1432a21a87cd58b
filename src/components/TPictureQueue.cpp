/*
 * Holds decoded pictures in order together with the byte size each was pushed with, so that a
 * producer can be held back by count and by memory. The producer asks WaitForRoom before Push; Pop
 * and Clear give room back and wake it. One mutex guards all state, and HasRoom relies on its
 * caller holding it.
 */
#include "components/TPictureQueue.h"

#include <algorithm>
#include <chrono>

using Lock = std::unique_lock<std::mutex>;

TPictureQueue::TPictureQueue() = default;

TPictureQueue::~TPictureQueue() {
    Clear();
}

void TPictureQueue::SetBounds(size_t pictureBound, size_t byteBudget) {
    Lock lock(mMutex);
    mPictureBound = pictureBound;
    mByteBudget = byteBudget;
    mAborted = false;
}

bool TPictureQueue::HasRoom(size_t bytes, bool countPictures) const {
    if (countPictures && mEntries.size() > mPictureBound) return false;
    // An empty queue takes a picture of any size, since one larger than the budget would otherwise
    // wait forever. Testing mBytes first keeps the unsigned subtraction from wrapping: with a
    // budget of 100 and 70 held, 30 fits and 31 does not.
    return mEntries.empty() || (mBytes <= mByteBudget && bytes <= mByteBudget - mBytes);
}

bool TPictureQueue::WaitForRoom(size_t bytes, bool countPictures, Uint32 timeoutMs) {
    Lock lock(mMutex);
    // wait_for measures on steady_clock (a CLOCK_MONOTONIC wait underneath).
    mRoom.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                   [&] { return mAborted || HasRoom(bytes, countPictures); });
    return !mAborted && HasRoom(bytes, countPictures);
}

// Tests neither room nor abort, so the bounds hold only if the caller has asked WaitForRoom first.
void TPictureQueue::Push(std::unique_ptr<VideoData> picture, size_t bytes) {
    Lock lock(mMutex);
    mEntries.push_back({std::move(picture), bytes});
    mBytes += bytes;
    mPeakBytes = std::max(mPeakBytes, mBytes);
}

// Ends waits for room but keeps the pictures: Pop still returns them until Clear, and SetBounds
// lifts the abort.
void TPictureQueue::Abort() {
    Lock lock(mMutex);
    mAborted = true;
    mRoom.notify_all();
}

std::optional<double> TPictureQueue::Time(size_t index) const {
    Lock lock(mMutex);
    if (index >= mEntries.size()) return std::nullopt;
    return mEntries[index].picture->pts;
}

std::optional<int> TPictureQueue::Number(size_t index) const {
    Lock lock(mMutex);
    if (index >= mEntries.size()) return std::nullopt;
    return mEntries[index].picture->number;
}

std::unique_ptr<VideoData> TPictureQueue::Pop() {
    std::unique_ptr<VideoData> picture;
    Lock lock(mMutex);
    if (mEntries.empty()) return picture;
    picture = std::move(mEntries.front().picture);
    mBytes -= mEntries.front().bytes;
    mEntries.pop_front();
    mRoom.notify_all();
    return picture;
}

void TPictureQueue::Clear() {
    // Freed outside the lock: a large picture's buffers take a while.
    std::deque<Entry> entries;
    {
        Lock lock(mMutex);
        entries.swap(mEntries);
        mBytes = 0;
        mRoom.notify_all();
    }
}

size_t TPictureQueue::Count() const {
    Lock lock(mMutex);
    return mEntries.size();
}

size_t TPictureQueue::Bytes() const {
    Lock lock(mMutex);
    return mBytes;
}

size_t TPictureQueue::PeakBytes() const {
    Lock lock(mMutex);
    return mPeakBytes;
}

size_t TPictureQueue::PictureBytes(const AVFrame* picture) {
    size_t bytes = 0;
    // Whole buffers are counted, padding included; unused slots are null.
    for (const AVBufferRef* buffer : picture->buf)
        if (buffer) bytes += buffer->size;
    return bytes;
}
