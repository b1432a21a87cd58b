#pragma once
// A fixture for the query families: each test runs as one database task on
// the shared test database, and everything it wrote is rolled back at its
// end, so tests never see each other's rows.

#include <gtest/gtest.h>

#include <string>

#include "common/TGameDBSrv.h"
#include "tests/support/DbTask.h"

namespace velk_test {

class DbTaskTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, OpenTaskOn(srv, SharedTestDatabase())); }
    void TearDown() override { CloseTask(srv); }

    // Runs a statement without parameters in the task's transaction.
    void Run(const std::string& sql) {
        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Execute(sql);
    }
    // The first column of the first row as text, "<null>" or "<no row>".
    std::string Scalar(const std::string& sql) {
        fb::Statement st(srv.db, srv.CurrentTransaction);
        st.Prepare(sql);
        st.Execute();
        if (!st.Fetch()) return "<no row>";
        return st.IsNull(1) ? "<null>" : st.GetString(1);
    }

    TGameDBSrv srv;
};

}  // namespace velk_test
