#pragma once
// Kept log rows as the application writes them, and the rows a database got,
// for the DB module's tests through faults: every row must land once, in the
// order it was queued.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/TDBManager.h"
#include "fbclient/Statement.h"
#include "fbclient/Transaction.h"
#include "tests/support/StoredLogin.h"
#include "tests/support/TestDatabase.h"

namespace velk_test {

// A module connected to db through address (the local server by default).
inline std::unique_ptr<TDBManager> LoadedManager(const TestDatabase& db, const std::string& address = DbServer()) {
    const DbLogin login = LoadDbLogin();
    auto mgr = std::make_unique<TDBManager>();
    mgr->DatabaseAddress = address;
    mgr->DatabaseName = db.Path();
    mgr->Username = StoredForm(login.user);
    mgr->Password = StoredForm(login.password);
    if (mgr->Load(nullptr) != 0) return nullptr;
    return mgr;
}

// A trigger that writes a page's worth at every commit of a write
// transaction, so that a full disk is met at the commit (as a venue's
// database met it) where the work itself still fits.
inline void AddCommitTrail(const TestDatabase& db) {
    db.RunScript("CREATE TABLE COMMIT_TRAIL (T VARCHAR(8000));"
                 "SET TERM ^ ;"
                 "CREATE TRIGGER COMMIT_TRAIL_AT_COMMIT ON TRANSACTION COMMIT AS BEGIN"
                 " IF (EXISTS (SELECT 1 FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION"
                 " AND MON$READ_ONLY = 0)) THEN INSERT INTO COMMIT_TRAIL VALUES (LPAD('', 7000, 'x')); END^"
                 "SET TERM ; ^");
}

// A kept log row of client whose game id is its number, as the application
// writes one.
inline uint64_t KeptLogRow(TDBManager& mgr, const std::string& client, int64_t gameId) {
    return mgr.ExecuteKept(
        [client, gameId](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
            srv->WriteLog(client, static_cast<uint64_t>(gameId), 3, "row " + std::to_string(gameId));
        },
        16);
}

// The game ids of client's log rows in db, in the order they were written.
inline std::vector<int64_t> LoggedGameIds(const TestDatabase& db, const std::string& client) {
    auto conn = db.Connect();
    auto tr = std::make_shared<fb::Transaction>(conn, fb::Transaction::Kind::ReadCommitted);
    tr->Start();
    std::vector<int64_t> ids;
    {
        fb::Statement st(conn, tr);
        st.Prepare("SELECT GAME_ID FROM LOG WHERE CLIENT_IP = ? ORDER BY LOG_ID");
        st.Set(1, client);
        st.Execute();
        while (st.Fetch()) ids.push_back(st.GetInt64(1));
    }
    tr->Commit();
    return ids;
}

}  // namespace velk_test
