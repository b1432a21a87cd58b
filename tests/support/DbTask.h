#pragma once
// Puts a game database server in the state the database worker gives a task:
// connected to a test database with the dedicated user (its credentials
// scrambled as the environment carries them), one started transaction and a
// statement on it. Header-only, so only programs that link the database
// layer include it.

#include <memory>

#include "common/TGameDBSrv.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TestDatabase.h"

namespace velk_test {

// 0 when connected and the task's transaction is running; DBConnect's code otherwise.
inline int OpenTaskOn(TGameDBSrv& srv, const TestDatabase& database) {
    const DbLogin login = LoadDbLogin();
    srv.CurrentStatement.reset();
    srv.CurrentTransaction.reset();
    const int rc = srv.DBConnect(DbServer(), database.Path(), StoredForm(login.user),
                                 StoredForm(login.password));
    if (rc != 0) return rc;
    srv.CurrentTransaction = std::make_shared<fb::Transaction>(srv.db);
    srv.CurrentTransaction->Start();
    srv.CurrentStatement = std::make_shared<fb::Statement>(srv.db, srv.CurrentTransaction);
    return 0;
}

// Rolls back whatever the task left open.
inline void RollbackTask(TGameDBSrv& srv) {
    if (srv.CurrentTransaction && srv.CurrentTransaction->Started()) srv.CurrentTransaction->Rollback();
}

// Rolls back, lets go of the statement and transaction, and disconnects, so
// that a database the test made for itself can be dropped.
inline void CloseTask(TGameDBSrv& srv) {
    RollbackTask(srv);
    srv.CurrentStatement.reset();
    srv.CurrentTransaction.reset();
    srv.DBDisconnect();
}

}  // namespace velk_test
