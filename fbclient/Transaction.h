#pragma once
// A transaction on one connection.
//
//   Concurrency    snapshot isolation, no wait: a lock or update conflict
//                  fails at once with SQL code -913. Every database task of
//                  the program runs in one of these.
//   ReadCommitted  read committed (record versions), waits for locks.
//
// Start begins it; Commit and Rollback end it (it can be started again);
// CommitRetain and RollbackRetain end the work but keep the transaction, with
// its snapshot, running. Savepoints name a point inside the running
// transaction to roll back to; a commit-retain discards them.
//
// Destroying a started transaction rolls it back, swallowing any error; the
// library's handle is released in every case.

#include <memory>
#include <string>

#include "fbclient/Database.h"

namespace Firebird {
class ITransaction;
}

namespace fb {

class Transaction {
public:
    enum class Kind { Concurrency, ReadCommitted };

    explicit Transaction(DatabasePtr db, Kind kind = Kind::Concurrency);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Start();
    void Commit();
    void CommitRetain();
    void Rollback();
    void RollbackRetain();
    bool Started() const noexcept { return mTransaction != nullptr; }
    Kind GetKind() const noexcept { return mKind; }

    // Savepoint names are plain identifiers (letters, digits, "_", "$",
    // starting with a letter, at most 31 characters); anything else is
    // refused with a LogicException, so a name can never change the statement.
    void Savepoint(const std::string& name);
    void RollbackToSavepoint(const std::string& name);
    void ReleaseSavepoint(const std::string& name);

    const DatabasePtr& GetDatabase() const noexcept { return mDb; }
    // The library's handle; throws LogicException when not started.
    Firebird::ITransaction* Handle() const;

private:
    void ExecuteImmediate(const std::string& context, const std::string& sql);
    // Ends the transaction with commit or rollback; on failure the handle is
    // released and forgotten all the same, and the error is thrown.
    void End(bool commit);

    const DatabasePtr mDb;
    const Kind mKind;
    Firebird::ITransaction* mTransaction = nullptr;
};

using TransactionPtr = std::shared_ptr<Transaction>;

}  // namespace fb
