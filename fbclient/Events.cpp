#include "fbclient/Events.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "fbclient/Exception.h"
#include "fbclient/detail/Client.h"

namespace fb {

using detail::Status;

// Receives the library's answer on the library's thread. Reference counted:
// the library may hold it while a request is queued, the channel holds it
// while it lives. The channel detaches itself before it goes away, so a late
// answer lands here and is dropped.
class Events::Callback final : public Firebird::IEventCallbackImpl<Events::Callback, Firebird::CheckStatusWrapper> {
public:
    void addRef() override { ++mRefs; }
    int release() override {
        if (--mRefs == 0) {
            delete this;
            return 0;
        }
        return 1;
    }
    void eventCallbackFunction(unsigned length, const unsigned char* events) override {
        std::lock_guard<std::mutex> lock(mLock);
        mBlock.assign(events, events + length);
        mReceived = true;
    }

    // Takes the answer that arrived, if any.
    bool Take(std::vector<unsigned char>& block) {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mReceived) return false;
        mReceived = false;
        block.swap(mBlock);
        return true;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mLock);
        mReceived = false;
        mBlock.clear();
    }

private:
    std::atomic<int> mRefs{1};
    std::mutex mLock;                   // guards the two below
    std::vector<unsigned char> mBlock;  // the block as the library updated it
    bool mReceived = false;
};

namespace {

constexpr unsigned char kEventBlockVersion = 1;
constexpr size_t kMaxEvents = 15;
constexpr size_t kMaxNameLength = 127;

// Reads the counts of an event block in its order of names.
std::vector<uint32_t> CountsOf(const std::vector<unsigned char>& block) {
    std::vector<uint32_t> counts;
    size_t pos = 1;
    while (pos < block.size()) {
        const size_t len = block[pos];
        pos += 1 + len;
        if (pos + 4 > block.size()) break;
        counts.push_back(static_cast<uint32_t>(block[pos]) | static_cast<uint32_t>(block[pos + 1]) << 8 |
                         static_cast<uint32_t>(block[pos + 2]) << 16 | static_cast<uint32_t>(block[pos + 3]) << 24);
        pos += 4;
    }
    return counts;
}

}  // namespace

Events::Events(DatabasePtr db) : mDb(std::move(db)) {
    if (!mDb) throw LogicException("Events", "no database");
    mCallback = new Callback;
    mDb->mEventChannels.push_back(this);
}

Events::~Events() {
    auto& channels = mDb->mEventChannels;
    channels.erase(std::remove(channels.begin(), channels.end(), this), channels.end());
    Cancel();
    mCallback->release();
}

std::vector<unsigned char> Events::BuildBlock() const {
    std::vector<unsigned char> block{kEventBlockVersion};
    for (const Entry& e : mEntries) {
        block.push_back(static_cast<unsigned char>(e.name.size()));
        block.insert(block.end(), e.name.begin(), e.name.end());
        for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<unsigned char>(e.count >> shift));
    }
    return block;
}

void Events::Cancel() noexcept {
    Firebird::IEvents* request = mRequest;
    mRequest = nullptr;
    detail::EndOrRelease(request, [](Firebird::IEvents* r, Firebird::CheckStatusWrapper* s) { r->cancel(s); });
    mCallback->Reset();
}

void Events::Queue() {
    Cancel();
    if (mEntries.empty()) return;
    const std::vector<unsigned char> block = BuildBlock();
    Status st;
    Firebird::IEvents* request =
        mDb->Handle()->queEvents(&st, mCallback, static_cast<unsigned>(block.size()), block.data());
    if (st.Failed()) request = nullptr;
    st.Check("Events::Queue");
    mRequest = request;
}

bool Events::Add(const std::string& name, Handler handler) {
    if (name.empty() || name.size() > kMaxNameLength)
        throw LogicException("Events::Add", "event name must be 1 to 127 bytes: " + name);
    for (const Entry& e : mEntries)
        if (e.name == name) return false;
    if (mEntries.size() >= kMaxEvents) throw LogicException("Events::Add", "a channel holds at most 15 events");
    // Counts that arrived for the old request are delivered first, so the
    // new request starts from what was seen.
    Dispatch();
    mEntries.push_back(Entry{name, std::move(handler)});
    Queue();
    return true;
}

void Events::Drop(const std::string& name) {
    auto it = std::find_if(mEntries.begin(), mEntries.end(), [&](const Entry& e) { return e.name == name; });
    if (it == mEntries.end()) return;
    mEntries.erase(it);
    Queue();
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
    std::vector<unsigned char> block;
    if (!mRequest || !mCallback->Take(block)) return;
    // The request has been answered: it is done with, and the library's
    // handle is released before the next one is queued.
    Firebird::IEvents* answered = mRequest;
    mRequest = nullptr;
    answered->release();

    const std::vector<uint32_t> counts = CountsOf(block);
    std::vector<std::pair<Handler, std::pair<std::string, int>>> fired;
    for (size_t i = 0; i < mEntries.size() && i < counts.size(); ++i) {
        Entry& e = mEntries[i];
        // A name queued without a known count gets its baseline now: the
        // first answer after queuing is not a firing.
        if (e.known && counts[i] != e.count && e.handler)
            fired.push_back({e.handler, {e.name, static_cast<int>(counts[i] - e.count)}});
        e.count = counts[i];
        e.known = true;
    }
    Queue();
    for (auto& [handler, event] : fired) handler(event.first, event.second);
}

}  // namespace fb
