#pragma once
// The hand-off of a file's decoded pictures from its reader thread to the
// draw thread. It has its own lock, held only to add, look at or take an
// entry: the reader decodes and converts outside every lock the draw thread
// takes, so a presentation pass never waits for a decode. The queue is
// bounded in pictures (a file's buffer size) and in bytes (the budget of a
// clip's memory), whichever is reached first; the reader waits for room.
// The wait is on the monotonic clock: a wall clock set back never holds it.

#include <SDL.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "components/VideoData.h"

class TPictureQueue {
public:
    TPictureQueue();
    ~TPictureQueue();
    TPictureQueue(const TPictureQueue&) = delete;
    TPictureQueue& operator=(const TPictureQueue&) = delete;

    // The bounds of the next fill. Room for another packet while the queue
    // holds at most pictureBound pictures; room for a picture while the
    // bytes stay within byteBudget (an empty queue always takes one). Also
    // ends an earlier Abort. Before the reader starts.
    void SetBounds(size_t pictureBound, size_t byteBudget);

    // Reader: waits up to timeoutMs for room for a picture of bytes, also
    // counting the picture bound when countPictures. True when there is room;
    // false after the timeout or an Abort.
    bool WaitForRoom(size_t bytes, bool countPictures, Uint32 timeoutMs);
    // Reader: appends a picture that costs bytes.
    void Push(std::unique_ptr<VideoData> picture, size_t bytes);
    // Wakes a waiting reader for good (until SetBounds): the reader is told to quit.
    void Abort();

    // Draw thread: the time of the entry at index, none when there is none.
    std::optional<double> Time(size_t index) const;
    // Draw thread: the place in its round of the entry at index, none when there is none.
    std::optional<int> Number(size_t index) const;
    // Draw thread: takes the oldest entry (null when empty) and wakes the reader.
    std::unique_ptr<VideoData> Pop();

    // Frees every entry; any thread.
    void Clear();
    size_t Count() const;
    size_t Bytes() const;
    // The most bytes the queue has held since it was made.
    size_t PeakBytes() const;

    // The bytes a picture's buffers take.
    static size_t PictureBytes(const AVFrame* picture);

private:
    bool HasRoom(size_t bytes, bool countPictures) const;

    mutable std::mutex mMutex;
    std::condition_variable mRoom;  // notified when an entry is taken, on Clear and Abort

    // ---- Guarded by mMutex ----
    struct Entry {
        std::unique_ptr<VideoData> picture;
        size_t bytes;
    };
    std::deque<Entry> mEntries;  // oldest first
    size_t mBytes = 0;
    size_t mPeakBytes = 0;
    size_t mPictureBound = static_cast<size_t>(-1);
    size_t mByteBudget = static_cast<size_t>(-1);
    bool mAborted = false;
};
