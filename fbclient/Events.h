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
// After each queuing the library answers at once with the current counts;
// that first answer is a baseline, never a firing. The channel queues again
// after each delivery with the counts just received, so nothing committed in
// between is lost.
//
// Names are at most 127 bytes and a channel holds at most 15 of them (the
// limit of one request). Errors of the library (connection gone) throw
// SQLException from Add, Drop and Dispatch; destruction cancels quietly, and
// so does Database::Disconnect (a channel then delivers nothing more).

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
    void Dispatch();

    const DatabasePtr& GetDatabase() const noexcept { return mDb; }

private:
    class Callback;
    struct Entry {
        std::string name;
        Handler handler;
        uint32_t count = 0;  // the count last seen from the server
        bool known = false;  // count is a baseline the server has reported
    };

    friend class Database;  // cancels the request when it disconnects

    void Queue();  // (re)queues all names; entries' counts are the baseline
    void Cancel() noexcept;
    std::vector<unsigned char> BuildBlock() const;

    const DatabasePtr mDb;
    std::vector<Entry> mEntries;  // owner's thread only
    Firebird::IEvents* mRequest = nullptr;  // owner's thread only
    Callback* mCallback = nullptr;          // owner's thread only
};

}  // namespace fb
