#pragma once
// One connection (attachment) to a Firebird database.
//
// Usage:
//   auto db = std::make_shared<fb::Database>("localhost/3050", "VEDADUVU_DIRE.GDB");
//   db->Connect(user, password);
//
// The connection text handed to the library is "server:database", or the
// database alone when the server text is empty. Credentials are arguments of
// Connect and Create only: the object never keeps them.
//
// Threads: an object and everything made on it (transactions, statements,
// event channels) is used by one thread at a time. Only the event callbacks
// of the library arrive on the library's own thread (see Events.h).
//
// Ownership: transactions, statements and event channels hold a shared
// pointer to their Database, so the connection object outlives them. After
// Disconnect, or when the server has ended the attachment, every call on them
// fails with an SQLException (SQL code -902) and their destructors still
// release their handles quietly.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Firebird {
class IAttachment;
}

namespace fb {

class Events;

class Database {
public:
    // role: empty for none; charset: the connection's character set.
    Database(std::string server, std::string database, std::string role = "", std::string charset = "UTF8");
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Attaches; throws SQLException when the server refuses. Connecting an
    // object that is connected already does nothing.
    void Connect(const std::string& user, const std::string& password);
    // Cancels the requests of the event channels made on it, then detaches.
    // A failure of either (the connection is gone already) is swallowed:
    // afterwards the object is disconnected in any case.
    void Disconnect() noexcept;
    // True between a successful Connect and Disconnect. It does not ask the
    // server: a connection the server has ended still reads as connected
    // until a call fails.
    bool Connected() const noexcept { return mAttachment != nullptr; }
    // The server's id of this attachment (CURRENT_CONNECTION, the monitoring
    // tables' MON$ATTACHMENT_ID), asked for as part of the attach; 0 when
    // not connected.
    int64_t AttachmentId() const noexcept { return mAttachmentId; }
    // Asks the server whether the attachment still stands (one round trip);
    // false when it does not or the object is not connected.
    bool Ping() noexcept;

    // Ends the call another thread is blocked in on this attachment (the one
    // thread allowed to call this while the attachment is in use). Raise asks
    // the server to cancel the running request: the call fails with a
    // cancellation once the server hears it. Abort closes the link on this
    // side: the call fails at once, whatever the server does, and the
    // attachment is dead (Disconnect it). The caller keeps the object from
    // being disconnected meanwhile. False when the library refused.
    enum class Cancel { Raise, Abort };
    bool CancelOperation(Cancel kind) noexcept;

    // Limits every attachment asks the server for (0: the library's own):
    // an attach that gets no answer within the connect timeout fails, and
    // a dummy packet every dead-peer interval lets a dead peer be noticed on
    // an idle attachment. Set before Connect or Create.
    static constexpr unsigned kDefaultConnectTimeoutSeconds = 5;
    static constexpr unsigned kDefaultDeadPeerIntervalSeconds = 10;
    void SetTimeouts(unsigned connectSeconds, unsigned deadPeerSeconds) noexcept {
        mConnectTimeoutSeconds = connectSeconds;
        mDeadPeerIntervalSeconds = deadPeerSeconds;
    }
    unsigned ConnectTimeoutSeconds() const noexcept { return mConnectTimeoutSeconds; }

    const std::string& Server() const noexcept { return mServer; }
    const std::string& DatabaseName() const noexcept { return mDatabase; }
    // The character set id that text parameters are sent in.
    unsigned CharsetId() const noexcept { return mCharsetId; }

    // Called with the SQL text of each statement right before it runs (after
    // a successful prepare). One observer; an empty function removes it.
    void SetExecuteObserver(std::function<void(const std::string&)> observer) { mExecuteObserver = std::move(observer); }
    void NotifyExecute(const std::string& sql) const {
        if (mExecuteObserver) mExecuteObserver(sql);
    }

    // Creates the database named by this object and leaves it connected (the
    // creating user owns it). Page size: the server's default. forcedWrites
    // false lets the server skip the flush at each commit (scratch databases).
    void Create(const std::string& user, const std::string& password, const std::string& defaultCharset = "UTF8",
                bool forcedWrites = true);
    // Drops the connected database; afterwards the object is disconnected.
    void Drop();

    // The library's attachment, for the other classes of this wrapper.
    Firebird::IAttachment* Handle() const;

private:
    std::string ConnectionText() const;
    // Attaches, or creates when createCharset is not empty.
    void Attach(const char* context, const std::string& user, const std::string& password,
                const std::string& createCharset, bool forcedWrites);

    friend class Events;  // registers itself for Disconnect

    const std::string mServer;
    const std::string mDatabase;
    const std::string mRole;
    const std::string mCharset;
    unsigned mCharsetId;
    unsigned mConnectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
    unsigned mDeadPeerIntervalSeconds = kDefaultDeadPeerIntervalSeconds;
    Firebird::IAttachment* mAttachment = nullptr;
    int64_t mAttachmentId = 0;  // with mAttachment
    std::function<void(const std::string&)> mExecuteObserver;
    std::vector<Events*> mEventChannels;  // live channels on this connection
};

using DatabasePtr = std::shared_ptr<Database>;

// The client library's version as major * 256 + minor (3.0 gives 768).
unsigned ClientVersion() noexcept;

}  // namespace fb
