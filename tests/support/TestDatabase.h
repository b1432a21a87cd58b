#pragma once
// Throw-away databases for tests, on the local server over TCP, as the
// dedicated database user that scripts/firebird keeps in state/.
//
// Each TestDatabase creates a database file of its own under /tmp, or a
// folder given (a name nobody else uses), optionally with db/schema.sql, and
// drops it when it
// goes away. Nothing here opens a database it did not create. With the
// schema it is a copy of the prepared database scripts/firebird keeps in
// state/ when that was made from the same db/schema.sql, else the schema
// is loaded into a new one.
//
// When the server or the user is missing, the constructor throws with a
// message that says so (scripts/test starts the server first).

#include <cstdint>
#include <string>

#include "fbclient/Database.h"

namespace velk_test {

struct DbLogin {
    std::string user;
    std::string password;
};

// The dedicated user from state/; throws when scripts/firebird has not run.
DbLogin LoadDbLogin();

// "localhost/3050": the local server, loopback only.
const std::string& DbServer();

class TestDatabase {
public:
    // folder: where the file goes (a folder the server may write to).
    // prepared: the schema may come as a copy of the prepared database (a
    // file written whole); false loads it into a database the server makes
    // and grows itself.
    explicit TestDatabase(bool withSchema = true, const std::string& folder = "/tmp", bool prepared = true);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Full path of the file on the server.
    const std::string& Path() const { return mPath; }
    // A new connection to it (UTF8, no role).
    fb::DatabasePtr Connect() const;
    // Runs a script of statements separated by ";" (SET TERM changes the
    // terminator; COMMIT is honoured), each statement committed on its own.
    void RunScript(const std::string& script) const;
    void RunScriptFile(const std::string& path) const;
    // Has the server end an attachment (by MON$ATTACHMENT_ID) from a
    // connection of its own: a connection cannot end itself.
    void KillAttachment(int64_t attachmentId) const;

private:
    std::string mPath;
    fb::DatabasePtr mOwner;  // the creating connection, kept until the drop
};

// A loopback port where connections are accepted (by the kernel) and never
// answered: a server that stopped talking. Closed when it goes away.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // "127.0.0.1/<port>", as a server text of the client.
    std::string Address() const;

private:
    int mSocket = -1;
    int mPort = 0;
};

// One database per test process, with the schema, created on first use and
// dropped after the last test (a GoogleTest environment's tear-down).
TestDatabase& SharedTestDatabase();

// Drops the shared database, when there is one, so that the next use makes
// a new one. Nothing may be connected to it any more.
void RenewSharedTestDatabase();

// The first member of a fixture whose cases each expect a shared database of
// their own, as when every case ran in a process of its own: made before
// the members that connect to it.
struct FreshSharedTestDatabase {
    FreshSharedTestDatabase() { RenewSharedTestDatabase(); }
};

// The project's source folder (for db/ and state/).
std::string SourceDir();

}  // namespace velk_test
