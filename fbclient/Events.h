#pragma once
// A channel of Firebird events (POST_EVENT) on one connection.
//
//   fb::Events ev(db);
//   ev.Add("NEW_CMD_GLOBAL", [](const std::string& name, int count) { ... });
//   ... every now and then, on the owner's thread:
//   ev.Dispatch();   // calls the handlers of the events that fired
//
// The library reports events on a thread of its own; the channel only copies
// the new counts there (under its lock) and Dispatch hands them to the
// handlers on the thread that calls it, once per event that fired, with the
// number of posts committed since the last delivery (two posts in one
// transaction give one call with 2).
//
// After each queuing the server answers at once for every name whose count
// differs from the one sent; a name queued for the first time (sent as 0) is
// answered with its count at that moment, a baseline, never a firing. The
// channel waits for that baseline when it adds a name, so posts committed
// after Add returns are all counted. It queues again after each answer with
// the counts just received, so nothing committed in between is lost. Each
// request has a receiver of its own and answers are read by name, so a late
// answer to a cancelled request is never taken for a newer one. Counts taken
// from an answer stay with their name until Dispatch hands them on, even when
// queuing again fails.
//
// Names are at most 127 bytes and a channel holds at most 15 of them (the
// limit of one request). Errors of the library (connection gone) throw
// SQLException from Add, Drop and Dispatch; destruction cancels quietly, and
// so does Database::Disconnect (a channel then delivers nothing more).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fbclient/Database.h"

namespace Firebird {
class IEvents;
}

namespace fb {

class Events {
public:
    using Handler = std::function<void(const std::string& name, int count)>;

    explicit Events(DatabasePtr db);
    ~Events();
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    // Adds an event; false when the name is registered already (the handler
    // is then left as it was).
    bool Add(const std::string& name, Handler handler);
    void Drop(const std::string& name);
    void Clear();
    std::vector<std::string> List() const;
    // Delivers the events that fired since the last call, on this thread.
    // Every handler is called even when one throws; the first exception (a
    // failure to queue again comes first) is thrown afterwards.
    void Dispatch();

    const DatabasePtr& GetDatabase() const noexcept { return mDb; }

private:
    class Callback;
    struct Entry {
        std::string name;
        Handler handler;
        uint32_t count = 0;    // the count last seen from the server
        bool known = false;    // count is a baseline the server has reported
        uint32_t pending = 0;  // firings taken from answers, not yet handed on
    };

    friend class Database;  // cancels the request when it disconnects

    // How long Add waits for the baseline of a new name.
    static constexpr int kBaselineWaitMs = 2000;

    // Takes the answer of the current request, if one came: its counts are
    // booked and the request is done with. True when one came.
    bool TakeAnswer();
    // Queues all names with their counts (new names as 0). With waitBaseline
    // and a name not known yet, waits for the answer and queues once more.
    void Queue(bool waitBaseline);
    void Cancel() noexcept;
    std::vector<unsigned char> BuildBlock() const;

    // How long a receiver the library no longer counts is kept before it
    // is freed: its event thread may still be finishing a delivery.
    static constexpr int kRetireGraceMs = 5000;
    struct Retired {
        explicit Retired(Callback* c);
        ~Retired();
        Retired(Retired&&) noexcept;
        Retired& operator=(Retired&&) noexcept;
        std::unique_ptr<Callback> callback;
        std::chrono::steady_clock::time_point since;
    };
    // Drops the channel's reference and keeps the receiver until it is safe
    // to free (owner's thread only).
    void Retire(Callback* callback);

    const DatabasePtr mDb;
    std::vector<Entry> mEntries;  // owner's thread only
    Firebird::IEvents* mRequest = nullptr;  // owner's thread only
    Callback* mCallback = nullptr;          // owner's thread only; in mRetired once done with
    std::vector<Retired> mRetired;          // owner's thread only
};

}  // namespace fb
