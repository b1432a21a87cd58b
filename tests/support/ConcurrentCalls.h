#pragma once
// Several clients calling the database at once: one attachment per client to
// a test database, one thread per attachment, every call in a transaction of
// its own. A call that meets another client's work (update or lock conflict,
// deadlock, a key inserted meanwhile, a row missed) is rolled back and made again in a new
// transaction until it commits, as a careful client of the installation
// database does; only the committed attempt's outcome counts.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "fbclient/Database.h"
#include "fbclient/Exception.h"
#include "fbclient/Statement.h"
#include "fbclient/Transaction.h"
#include "tests/support/TestDatabase.h"

namespace velk_test {

class ConcurrentCalls {
public:
    using Kind = fb::Transaction::Kind;
    // One call on the given connection (0-based) and its call number there;
    // the text it returns is the call's outcome. It runs on a statement in
    // the attempt's transaction and may run several statements.
    using Call = std::function<std::string(fb::Statement& st, int connection, int index)>;

    ConcurrentCalls(const TestDatabase& database, int connections);
    ~ConcurrentCalls();
    ConcurrentCalls(const ConcurrentCalls&) = delete;
    ConcurrentCalls& operator=(const ConcurrentCalls&) = delete;

    int Connections() const { return static_cast<int>(mConnections.size()); }

    // Connection i makes callsEach calls in transactions of kinds[i % size],
    // all connections starting together. The committed outcomes, connection
    // by connection, each in call order. A call that fails with anything but
    // a conflict ends the run with that error (rethrown here).
    std::vector<std::string> Run(int callsEach, const std::vector<Kind>& kinds, const Call& call);

    // Attempts rolled back on a conflict, over every run so far.
    int Retries() const { return mRetries; }

    // Another client's work was in the way (a lock, an update or delete
    // conflict, a key inserted meanwhile): making the call again may succeed.
    static bool IsConflict(const fb::SQLException& error);

private:
    // One call, retried until it commits; throws what is not a conflict.
    std::string CallUntilCommitted(int connection, Kind kind, int index, const Call& call);

    std::vector<fb::DatabasePtr> mConnections;
    std::atomic<int> mRetries{0};
};

}  // namespace velk_test
