/*
 * Runs one transaction through the client library's interface. mTransaction holds the running
 * state: when it is null, Handle throws, so the commit, rollback and savepoint calls need a Start
 * first. Start sets the pointer, End clears it and the retaining calls leave it alone. Library
 * errors collect in a Status, whose Check throws them. The savepoint methods test the name, then
 * send SQL text through ExecuteImmediate.
 */
#include "fbclient/Transaction.h"

#include <ibase.h>

#include "fbclient/Exception.h"
#include "fbclient/detail/Client.h"

namespace fb {

using detail::Status;

namespace {

// Names go unquoted into the SQL text, hence the narrow test: "sp_1" passes, while "_sp", "1a" and
// a name of 32 letters do not.
bool IsIdentifier(const std::string& name) {
    if (name.empty() || name.size() > 31) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '$') return false;
    return true;
}

}  // namespace

Transaction::Transaction(DatabasePtr db, Kind kind) : mDb(std::move(db)), mKind(kind) {
    if (!mDb) throw LogicException("Transaction", "no database");
}

Transaction::~Transaction() {
    Firebird::ITransaction* tr = mTransaction;
    mTransaction = nullptr;
    detail::EndOrRelease(tr, [](Firebird::ITransaction* t, Firebird::CheckStatusWrapper* s) { t->rollback(s); });
}

Firebird::ITransaction* Transaction::Handle() const {
    if (!mTransaction) throw LogicException("Transaction", "not started");
    return mTransaction;
}

void Transaction::Start() {
    if (mTransaction) throw LogicException("Transaction::Start", "already started");
    Firebird::IAttachment* att = mDb->Handle();
    const unsigned char concurrency[] = {isc_tpb_version3, isc_tpb_concurrency, isc_tpb_nowait, isc_tpb_write};
    const unsigned char readCommitted[] = {isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version,
                                           isc_tpb_wait, isc_tpb_write};
    Status st;
    if (mKind == Kind::Concurrency)
        mTransaction = att->startTransaction(&st, sizeof concurrency, concurrency);
    else
        mTransaction = att->startTransaction(&st, sizeof readCommitted, readCommitted);
    // Cleared before Check throws, so a failed start leaves Started false and Start can be called
    // again.
    if (st.Failed()) mTransaction = nullptr;
    st.Check("Transaction::Start");
}

void Transaction::End(bool commit) {
    Firebird::ITransaction* tr = Handle();
    // Forgotten before the call: if Check throws below, Started is already false and the
    // destructor does not end the same handle a second time.
    mTransaction = nullptr;
    Status st;
    if (commit)
        tr->commit(&st);
    else
        tr->rollback(&st);
    if (st.Failed()) tr->release();  // on success the call released it
    st.Check(commit ? "Transaction::Commit" : "Transaction::Rollback");
}

void Transaction::Commit() { End(true); }

void Transaction::Rollback() { End(false); }

void Transaction::CommitRetain() {
    Status st;
    // mTransaction stays set even when this fails, so the caller can still roll back.
    Handle()->commitRetaining(&st);
    st.Check("Transaction::CommitRetain");
}

void Transaction::RollbackRetain() {
    Status st;
    Handle()->rollbackRetaining(&st);
    st.Check("Transaction::RollbackRetain");
}

void Transaction::ExecuteImmediate(const std::string& context, const std::string& sql) {
    Firebird::ITransaction* tr = Handle();
    Status st;
    // A length of 0 makes the library read the text up to its terminating null; the null pointers
    // stand for no parameters and no output.
    mDb->Handle()->execute(&st, tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr, nullptr, nullptr, nullptr);
    st.Check(context.c_str());
}

void Transaction::Savepoint(const std::string& name) {
    if (!IsIdentifier(name)) throw LogicException("Transaction::Savepoint", "not a savepoint name: " + name);
    ExecuteImmediate("Transaction::Savepoint", "SAVEPOINT " + name);
}

void Transaction::RollbackToSavepoint(const std::string& name) {
    if (!IsIdentifier(name)) throw LogicException("Transaction::RollbackToSavepoint", "not a savepoint name: " + name);
    ExecuteImmediate("Transaction::RollbackToSavepoint", "ROLLBACK TO SAVEPOINT " + name);
}

void Transaction::ReleaseSavepoint(const std::string& name) {
    if (!IsIdentifier(name)) throw LogicException("Transaction::ReleaseSavepoint", "not a savepoint name: " + name);
    // ONLY keeps the savepoints set after this one; without it Firebird releases those too.
    ExecuteImmediate("Transaction::ReleaseSavepoint", "RELEASE SAVEPOINT " + name + " ONLY");
}

}  // namespace fb
