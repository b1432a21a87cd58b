#include "fbclient/Events.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "fbclient/Exception.h"
#include "fbclient/detail/Client.h"

namespace fb {

using detail::Status;

// Receives the library's answer to one request on the library's thread.
// Each request gets a new one, so an answer that arrives for a cancelled
// request lands in a receiver nobody reads any more. The library counts its
// references, but may still be delivering on its event thread when another
// thread drops the last one; so the channel owns every receiver and frees a
// retired one only when unreferenced and retired for a while (Retire).
class Events::Callback final : public Firebird::IEventCallbackImpl<Events::Callback, Firebird::CheckStatusWrapper> {
public:
    void addRef() override { ++mRefs; }
    int release() override { return --mRefs; }
    int References() const { return mRefs; }
    void eventCallbackFunction(unsigned length, const unsigned char* events) override {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mBlock.assign(events, events + length);
            mReceived = true;
        }
        mArrived.notify_all();
    }

    // Takes the answer that arrived, if any.
    bool Take(std::vector<unsigned char>& block) {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mReceived) return false;
        mReceived = false;
        block.swap(mBlock);
        return true;
    }
    // Waits up to timeoutMs for the answer (it stays to be taken).
    bool WaitFor(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mLock);
        return mArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mReceived; });
    }

private:
    std::atomic<int> mRefs{1};
    std::mutex mLock;  // guards the two below
    std::condition_variable mArrived;
    std::vector<unsigned char> mBlock;  // the block as the library updated it
    bool mReceived = false;
};

namespace {

constexpr unsigned char kEventBlockVersion = 1;
constexpr size_t kMaxEvents = 15;
constexpr size_t kMaxNameLength = 127;

// The names and counts of an event block.
std::vector<std::pair<std::string, uint32_t>> CountsOf(const std::vector<unsigned char>& block) {
    std::vector<std::pair<std::string, uint32_t>> counts;
    size_t pos = 1;
    while (pos < block.size()) {
        const size_t len = block[pos];
        if (pos + 1 + len + 4 > block.size()) break;
        std::string name(reinterpret_cast<const char*>(block.data() + pos + 1), len);
        pos += 1 + len;
        counts.emplace_back(std::move(name), static_cast<uint32_t>(block[pos]) |
                                                 static_cast<uint32_t>(block[pos + 1]) << 8 |
                                                 static_cast<uint32_t>(block[pos + 2]) << 16 |
                                                 static_cast<uint32_t>(block[pos + 3]) << 24);
        pos += 4;
    }
    return counts;
}

}  // namespace

Events::Events(DatabasePtr db) : mDb(std::move(db)) {
    if (!mDb) throw LogicException("Events", "no database");
    mDb->mEventChannels.push_back(this);
}

Events::~Events() {
    auto& channels = mDb->mEventChannels;
    channels.erase(std::remove(channels.begin(), channels.end(), this), channels.end());
    Cancel();
    // One the library still refers to outlives the channel in a process-wide
    // list, freed once the library lets go of it.
    static std::mutex graveMutex;
    static auto* grave = new std::vector<Retired>;  // never freed: reachable to the end
    std::lock_guard<std::mutex> lock(graveMutex);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(*grave, [now](const Retired& r) {
        return r.callback->References() <= 0 && now - r.since > std::chrono::milliseconds(kRetireGraceMs);
    });
    for (Retired& r : mRetired)
        if (r.callback->References() > 0) grave->push_back(std::move(r));
}

Events::Retired::Retired(Callback* c) : callback(c), since(std::chrono::steady_clock::now()) {}
Events::Retired::~Retired() = default;
Events::Retired::Retired(Retired&&) noexcept = default;
Events::Retired& Events::Retired::operator=(Retired&&) noexcept = default;

void Events::Retire(Callback* callback) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(mRetired, [now](const Retired& r) {
        return r.callback->References() <= 0 && now - r.since > std::chrono::milliseconds(kRetireGraceMs);
    });
    callback->release();  // the channel's own reference
    mRetired.emplace_back(callback);
}

std::vector<unsigned char> Events::BuildBlock() const {
    std::vector<unsigned char> block{kEventBlockVersion};
    for (const Entry& e : mEntries) {
        block.push_back(static_cast<unsigned char>(e.name.size()));
        block.insert(block.end(), e.name.begin(), e.name.end());
        const uint32_t count = e.known ? e.count : 0;
        for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<unsigned char>(count >> shift));
    }
    return block;
}

void Events::Cancel() noexcept {
    Firebird::IEvents* request = mRequest;
    mRequest = nullptr;
    detail::EndOrRelease(request, [](Firebird::IEvents* r, Firebird::CheckStatusWrapper* s) { r->cancel(s); });
    if (mCallback) Retire(mCallback);
    mCallback = nullptr;
}

bool Events::TakeAnswer() {
    std::vector<unsigned char> block;
    if (!mRequest || !mCallback || !mCallback->Take(block)) return false;
    // The request has been answered: it is done with, and the library's
    // handle is released before the next one is queued.
    mRequest->release();
    mRequest = nullptr;
    Retire(mCallback);
    mCallback = nullptr;
    for (const auto& [name, count] : CountsOf(block)) {
        // Named by an init-capture: clang before 16 cannot capture a structured binding.
        auto it = std::find_if(mEntries.begin(), mEntries.end(),
                               [&wanted = name](const Entry& e) { return e.name == wanted; });
        if (it == mEntries.end()) continue;
        // The first count of a name is its baseline, not a firing.
        if (it->known && count != it->count) it->pending += count - it->count;
        it->count = count;
        it->known = true;
    }
    return true;
}

void Events::Queue(bool waitBaseline) {
    // An answer that came already is booked before its request goes.
    TakeAnswer();
    Cancel();
    if (mEntries.empty()) return;
    const std::vector<unsigned char> block = BuildBlock();
    auto* callback = new Callback;
    Status st;
    Firebird::IEvents* request =
        mDb->Handle()->queEvents(&st, callback, static_cast<unsigned>(block.size()), block.data());
    if (st.Failed()) {
        Retire(callback);
        st.Check("Events::Queue");
    }
    mRequest = request;
    mCallback = callback;

    const bool newName = std::any_of(mEntries.begin(), mEntries.end(), [](const Entry& e) { return !e.known; });
    if (!waitBaseline || !newName) return;
    // The server answers a new name at once; its count then is the baseline.
    // Without an answer in time the first answer still sets it, later.
    if (callback->WaitFor(kBaselineWaitMs) && TakeAnswer()) Queue(false);
}

bool Events::Add(const std::string& name, Handler handler) {
    if (name.empty() || name.size() > kMaxNameLength)
        throw LogicException("Events::Add", "event name must be 1 to 127 bytes: " + name);
    for (const Entry& e : mEntries)
        if (e.name == name) return false;
    if (mEntries.size() >= kMaxEvents) throw LogicException("Events::Add", "a channel holds at most 15 events");
    mEntries.push_back(Entry{name, std::move(handler)});
    Queue(true);
    return true;
}

void Events::Drop(const std::string& name) {
    auto it = std::find_if(mEntries.begin(), mEntries.end(), [&](const Entry& e) { return e.name == name; });
    if (it == mEntries.end()) return;
    mEntries.erase(it);
    Queue(false);
}

void Events::Clear() {
    mEntries.clear();
    Cancel();
}

std::vector<std::string> Events::List() const {
    std::vector<std::string> names;
    for (const Entry& e : mEntries) names.push_back(e.name);
    return names;
}

void Events::Dispatch() {
    // Counts taken from an answer are handed on even when queuing again
    // fails (the connection is gone); that failure is thrown afterwards.
    std::exception_ptr queueFailure;
    if (TakeAnswer()) {
        try {
            Queue(false);
        } catch (...) {
            queueFailure = std::current_exception();
        }
    }
    std::vector<std::pair<Handler, std::pair<std::string, int>>> fired;
    for (Entry& e : mEntries) {
        if (e.pending == 0) continue;
        if (e.handler) fired.push_back({e.handler, {e.name, static_cast<int>(e.pending)}});
        e.pending = 0;
    }
    // A handler that throws does not cost the others their firings.
    std::exception_ptr handlerFailure;
    for (auto& [handler, event] : fired) {
        try {
            handler(event.first, event.second);
        } catch (...) {
            if (!handlerFailure) handlerFailure = std::current_exception();
        }
    }
    if (queueFailure) std::rethrow_exception(queueFailure);
    if (handlerFailure) std::rethrow_exception(handlerFailure);
}

}  // namespace fb
