#include "components/TPictureQueue.h"

#include <algorithm>

#include "velk-sdl2/TMutexLock.h"

using velk_sdl2::TMutexLock;

TPictureQueue::TPictureQueue() : mpMutex(SDL_CreateMutex()), mpRoom(SDL_CreateCond()) {}

TPictureQueue::~TPictureQueue() {
    Clear();
    SDL_DestroyCond(mpRoom);
    SDL_DestroyMutex(mpMutex);
}

void TPictureQueue::SetBounds(size_t pictureBound, size_t byteBudget) {
    TMutexLock lock(mpMutex);
    mPictureBound = pictureBound;
    mByteBudget = byteBudget;
    mAborted = false;
}

bool TPictureQueue::HasRoom(size_t bytes, bool countPictures) const {
    if (countPictures && mEntries.size() > mPictureBound) return false;
    return mEntries.empty() || (mBytes <= mByteBudget && bytes <= mByteBudget - mBytes);
}

bool TPictureQueue::WaitForRoom(size_t bytes, bool countPictures, Uint32 timeoutMs) {
    TMutexLock lock(mpMutex);
    if (!mAborted && !HasRoom(bytes, countPictures)) SDL_CondWaitTimeout(mpRoom, mpMutex, timeoutMs);
    return !mAborted && HasRoom(bytes, countPictures);
}

void TPictureQueue::Push(std::unique_ptr<VideoData> picture, size_t bytes) {
    TMutexLock lock(mpMutex);
    mEntries.push_back({std::move(picture), bytes});
    mBytes += bytes;
    mPeakBytes = std::max(mPeakBytes, mBytes);
}

void TPictureQueue::Abort() {
    TMutexLock lock(mpMutex);
    mAborted = true;
    SDL_CondBroadcast(mpRoom);
}

std::optional<double> TPictureQueue::Time(size_t index) const {
    TMutexLock lock(mpMutex);
    if (index >= mEntries.size()) return std::nullopt;
    return mEntries[index].picture->pts;
}

std::optional<int> TPictureQueue::Number(size_t index) const {
    TMutexLock lock(mpMutex);
    if (index >= mEntries.size()) return std::nullopt;
    return mEntries[index].picture->number;
}

std::unique_ptr<VideoData> TPictureQueue::Pop() {
    std::unique_ptr<VideoData> picture;
    TMutexLock lock(mpMutex);
    if (mEntries.empty()) return picture;
    picture = std::move(mEntries.front().picture);
    mBytes -= mEntries.front().bytes;
    mEntries.pop_front();
    SDL_CondBroadcast(mpRoom);
    return picture;
}

void TPictureQueue::Clear() {
    // Freed outside the lock: a large picture's buffers take a while.
    std::deque<Entry> entries;
    {
        TMutexLock lock(mpMutex);
        entries.swap(mEntries);
        mBytes = 0;
        SDL_CondBroadcast(mpRoom);
    }
}

size_t TPictureQueue::Count() const {
    TMutexLock lock(mpMutex);
    return mEntries.size();
}

size_t TPictureQueue::Bytes() const {
    TMutexLock lock(mpMutex);
    return mBytes;
}

size_t TPictureQueue::PeakBytes() const {
    TMutexLock lock(mpMutex);
    return mPeakBytes;
}

size_t TPictureQueue::PictureBytes(const AVFrame* picture) {
    size_t bytes = 0;
    for (const AVBufferRef* buffer : picture->buf)
        if (buffer) bytes += buffer->size;
    return bytes;
}
