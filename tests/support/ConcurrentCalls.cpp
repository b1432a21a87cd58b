#include "tests/support/ConcurrentCalls.h"

#include <ibase.h>

#include <algorithm>
#include <exception>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velk_test {

ConcurrentCalls::ConcurrentCalls(const TestDatabase& database, int connections) {
    if (connections < 1) throw std::invalid_argument("ConcurrentCalls: at least one connection");
    for (int i = 0; i < connections; ++i) mConnections.push_back(database.Connect());
}

ConcurrentCalls::~ConcurrentCalls() = default;

bool ConcurrentCalls::IsConflict(const fb::SQLException& error) {
    // isc_no_cur_rec: the server's own word, now and then under heavy load,
    // for a read-committed update whose row another transaction changed
    // while it waited; the call changed nothing, like any other conflict.
    static const long kConflicts[] = {isc_deadlock,     isc_lock_conflict,       isc_update_conflict,
                                      isc_no_cur_rec,   isc_unique_key_violation, isc_no_dup};
    // A read-committed delete of a row another transaction has just erased
    // fails with this generic text only.
    if (error.Message().find("cannot update erased record") != std::string::npos) return true;
    // The jackpot procedures' word for a row their transaction missed.
    if (error.Message().find("E_RETRY_TRANSACTION") != std::string::npos) return true;
    const auto& codes = error.EngineCodes();
    return std::any_of(std::begin(kConflicts), std::end(kConflicts), [&codes](long code) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    });
}

std::string ConcurrentCalls::CallUntilCommitted(int connection, Kind kind, int index, const Call& call) {
    const fb::DatabasePtr& db = mConnections[static_cast<std::size_t>(connection)];
    for (;;) {
        auto tr = std::make_shared<fb::Transaction>(db, kind);
        try {
            tr->Start();
            std::string outcome;
            {
                fb::Statement st(db, tr);
                outcome = call(st, connection, index);
            }
            tr->Commit();
            return outcome;
        } catch (const fb::SQLException& error) {
            if (!IsConflict(error)) throw;
        }
        // The transaction's destructor rolls the attempt back.
        ++mRetries;
        std::this_thread::yield();
    }
}

std::vector<std::string> ConcurrentCalls::Run(int callsEach, const std::vector<Kind>& kinds, const Call& call) {
    if (kinds.empty()) throw std::invalid_argument("ConcurrentCalls: no transaction kind");
    const int n = Connections();
    std::vector<std::vector<std::string>> outcomes(static_cast<std::size_t>(n));
    std::mutex errorLock;  // guards firstError
    std::exception_ptr firstError;
    std::latch start(n);
    std::vector<std::thread> threads;
    for (int c = 0; c < n; ++c) {
        threads.emplace_back([&, c] {
            const Kind kind = kinds[static_cast<std::size_t>(c) % kinds.size()];
            start.arrive_and_wait();
            try {
                for (int i = 0; i < callsEach; ++i)
                    outcomes[static_cast<std::size_t>(c)].push_back(CallUntilCommitted(c, kind, i, call));
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorLock);
                if (!firstError) firstError = std::current_exception();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    if (firstError) std::rethrow_exception(firstError);
    std::vector<std::string> all;
    for (auto& list : outcomes) all.insert(all.end(), list.begin(), list.end());
    return all;
}

}  // namespace velk_test
