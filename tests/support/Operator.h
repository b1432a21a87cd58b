#pragma once
// A second connection to the test database, as an operator's tool would use
// it: every call runs in a read-committed transaction of its own and commits.
// Header-only.

#include <memory>
#include <string>
#include <vector>

#include "fbclient/Database.h"
#include "fbclient/Statement.h"
#include "fbclient/Transaction.h"
#include "tests/support/TestDatabase.h"

namespace velk_test {

class Operator {
public:
    // On the test program's shared database, or on db.
    Operator() : mDb(SharedTestDatabase().Connect()) {}
    explicit Operator(const TestDatabase& db) : mDb(db.Connect()) {}

    // The first column of the first row: "<none>" without a row, "<null>" for NULL.
    std::string Value(const std::string& sql, const std::vector<std::string>& args = {}) {
        return Query(sql, args, true);
    }
    void Run(const std::string& sql, const std::vector<std::string>& args = {}) { Query(sql, args, false); }

private:
    std::string Query(const std::string& sql, const std::vector<std::string>& args, bool fetch) {
        auto tr = std::make_shared<fb::Transaction>(mDb, fb::Transaction::Kind::ReadCommitted);
        tr->Start();
        fb::Statement st(mDb, tr);
        st.Prepare(sql);
        for (std::size_t i = 0; i < args.size(); ++i) st.Set(static_cast<int>(i + 1), args[i]);
        st.Execute();
        std::string value = "<none>";
        if (fetch && st.Fetch()) value = st.IsNull(1) ? "<null>" : st.GetString(1);
        st.Close();
        tr->Commit();
        return value;
    }

    fb::DatabasePtr mDb;
};

}  // namespace velk_test
