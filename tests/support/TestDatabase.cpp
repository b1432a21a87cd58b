#include "tests/support/TestDatabase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <ibase.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "fbclient/Exception.h"
#include "fbclient/Statement.h"
#include "fbclient/Transaction.h"
#include "tests/support/WaitFor.h"

namespace velk_test {

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FirstLine(const std::string& path) {
    std::string text = ReadFile(path);
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.erase(end);
    return text;
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Splits a script into statements at the current terminator, outside quotes
// and comments; "SET TERM x" changes the terminator.
std::vector<std::string> SplitScript(const std::string& script) {
    std::vector<std::string> statements;
    std::string term = ";";
    std::string current;
    size_t i = 0;
    while (i < script.size()) {
        const char c = script[i];
        if (c == '-' && script.compare(i, 2, "--") == 0) {
            const size_t end = script.find('\n', i);
            i = end == std::string::npos ? script.size() : end;
            continue;
        }
        if (c == '/' && script.compare(i, 2, "/*") == 0) {
            const size_t end = script.find("*/", i + 2);
            i = end == std::string::npos ? script.size() : end + 2;
            current.push_back(' ');
            continue;
        }
        if (c == '\'' || c == '"') {
            size_t end = i + 1;
            while (end < script.size()) {
                if (script[end] == c) {
                    if (end + 1 < script.size() && script[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            const size_t stop = std::min(end + 1, script.size());
            current.append(script, i, stop - i);
            i = stop;
            continue;
        }
        if (script.compare(i, term.size(), term) == 0) {
            const std::string statement = Trim(current);
            current.clear();
            i += term.size();
            const std::string upper = Upper(statement);
            if (upper.rfind("SET TERM", 0) == 0) {
                term = Trim(statement.substr(8));
                if (term.empty()) throw std::runtime_error("SET TERM without a terminator");
            } else if (!statement.empty()) {
                statements.push_back(statement);
            }
            continue;
        }
        current.push_back(c);
        ++i;
    }
    if (!Trim(current).empty()) throw std::runtime_error("script ends without a terminator: " + Trim(current));
    return statements;
}

// Copies the prepared database of scripts/firebird to path, owned like the
// original (the server's own user) so that the server may write and drop it.
// False, leaving nothing behind, when there is none for the schema of db/ or
// this process may not copy it; the caller then loads the schema itself.
bool CopyPreparedDatabase(const std::string& path) {
    const std::string state = SourceDir() + "/state/";
    try {
        if (ReadFile(state + "test-template.sql") != ReadFile(SourceDir() + "/db/schema.sql")) return false;
    } catch (const std::exception&) {
        return false;
    }
    const int in = open((state + "test-template.fdb").c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat from {};
    const int out = fstat(in, &from) == 0 ? open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660) : -1;
    bool copied = out >= 0 && fchown(out, from.st_uid, from.st_gid) == 0;
    bool copyRange = true;  // the kernel copies; between some filesystems it will not
    std::vector<char> buffer;
    for (off_t left = from.st_size; copied && left > 0;) {
        ssize_t n = copyRange ? copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0) : -1;
        if (n < 0 && copyRange && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
            copyRange = false;
            continue;
        }
        if (!copyRange) {
            buffer.resize(1 << 16);
            n = read(in, buffer.data(), std::min(buffer.size(), static_cast<size_t>(left)));
            if (n > 0 && write(out, buffer.data(), static_cast<size_t>(n)) != n) n = -1;
        }
        if (n <= 0) copied = false;
        left -= n;
    }
    if (out >= 0 && close(out) != 0) copied = false;
    close(in);
    if (!copied && out >= 0) unlink(path.c_str());
    return copied;
}

}  // namespace

std::string SourceDir() {
    if (const char* dir = std::getenv("VELK_SOURCE_DIR"); dir && *dir) return dir;
    return VELK_SOURCE_DIR;
}

const std::string& DbServer() {
    static const std::string server = "localhost/3050";
    return server;
}

DbLogin LoadDbLogin() {
    const std::string state = SourceDir() + "/state/";
    try {
        DbLogin login{FirstLine(state + "firebird-user"), FirstLine(state + "firebird-password")};
        if (login.user.empty() || login.password.empty()) throw std::runtime_error("empty");
        return login;
    } catch (const std::exception&) {
        throw std::runtime_error("no database user in " + state +
                                 " (firebird-user, firebird-password): run scripts/firebird (scripts/test does)");
    }
}

TestDatabase::TestDatabase(bool withSchema, const std::string& folder, bool prepared) {
    const DbLogin login = LoadDbLogin();
    std::random_device rd;
    char name[96];
    std::snprintf(name, sizeof name, "/velk-test-%ld-%08x%08x.fdb", static_cast<long>(getpid()), rd(), rd());
    mPath = folder + name;
    mOwner = std::make_shared<fb::Database>(DbServer(), mPath);
    // A copy of the prepared database is much quicker than loading the
    // schema statement by statement, which stays the way without one.
    const bool copied = withSchema && prepared && CopyPreparedDatabase(mPath);
    try {
        if (copied) {
            mOwner->Connect(login.user, login.password);
        } else {
            // Forced writes off: a throw-away database needs no flush per commit.
            mOwner->Create(login.user, login.password, "UTF8", false);
        }
    } catch (const fb::SQLException& e) {
        if (copied) unlink(mPath.c_str());
        throw std::runtime_error("cannot create a test database on the local Firebird server at " + DbServer() +
                                 " (is it running? scripts/firebird starts it): " + e.Message());
    }
    if (withSchema && !copied) RunScriptFile(SourceDir() + "/db/schema.sql");
}

TestDatabase::~TestDatabase() {
    try {
        try {
            mOwner->Drop();
        } catch (const fb::SQLException& e) {
            // The server ended the creating connection (a test shut the
            // database down and brought it back): a new one drops it.
            if (!e.IsConnectionLost()) throw;
            mOwner->Disconnect();
            Connect()->Drop();
        }
    } catch (const std::exception& e) {
        std::cerr << "test database " << mPath << " not dropped: " << e.what() << "\n";
    }
}

fb::DatabasePtr TestDatabase::Connect() const {
    const DbLogin login = LoadDbLogin();
    auto db = std::make_shared<fb::Database>(DbServer(), mPath);
    db->Connect(login.user, login.password);
    return db;
}

void TestDatabase::RunScript(const std::string& script) const {
    auto tr = std::make_shared<fb::Transaction>(mOwner);
    fb::Statement st(mOwner, tr);
    for (const std::string& sql : SplitScript(script)) {
        if (Upper(sql) == "COMMIT") continue;  // every statement commits on its own
        tr->Start();
        try {
            st.Execute(sql);
            st.Close();
            tr->Commit();
        } catch (const fb::Exception& e) {
            st.Close();
            if (tr->Started()) tr->Rollback();
            throw std::runtime_error(std::string(e.what()) + "\nin statement:\n" + sql);
        }
    }
}

void TestDatabase::RunScriptFile(const std::string& path) const { RunScript(ReadFile(path)); }

void TestDatabase::KillAttachment(int64_t attachmentId) const {
    auto killer = Connect();
    // One statement on the attachment's row in a transaction of its own;
    // true when a row came back.
    const auto onItsRow = [&](const char* sql) {
        auto tr = std::make_shared<fb::Transaction>(killer);
        tr->Start();
        fb::Statement statement(killer, tr);
        statement.Prepare(sql);
        statement.Set(1, attachmentId);
        statement.Execute();
        const bool row = statement.Fetch();
        tr->Commit();
        return row;
    };
    onItsRow("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?");
    // The server ends it on its own time: on a busy machine an idle
    // attachment could still commit after the delete returned. Its row goes
    // once it is ended (each look is a new snapshot of the monitoring tables).
    const bool ended = WaitFor(
        [&] { return !onItsRow("SELECT 1 FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?"); },
        std::chrono::seconds(10));
    if (!ended) throw std::runtime_error("the server did not end attachment " + std::to_string(attachmentId));
}

SilentServer::SilentServer() {
    mSocket = socket(AF_INET, SOCK_STREAM, 0);
    if (mSocket < 0) throw std::runtime_error("cannot open a socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(mSocket, 4) != 0 ||
        getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(mSocket);
        throw std::runtime_error("cannot listen on loopback");
    }
    mPort = ntohs(address.sin_port);
}

SilentServer::~SilentServer() { close(mSocket); }

std::string SilentServer::Address() const { return "127.0.0.1/" + std::to_string(mPort); }

namespace {

// Made on first use by whichever thread asks first (a test's own, or a
// database worker's), so the first use is guarded.
std::mutex gSharedMutex;
TestDatabase* gShared = nullptr;  // guarded by gSharedMutex

// Drops the shared database once all tests have run, while the client
// library is still fully up (at exit it may already have closed everything).
class SharedDatabaseEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(gSharedMutex);
            delete gShared;
            gShared = nullptr;
        }
        // Ends the client library's own threads and connections before the
        // process exits (and before leak checking looks at them).
        fb_shutdown(0, fb_shutrsn_app_stopped);
    }
};

[[maybe_unused]] ::testing::Environment* const gSharedEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedDatabaseEnvironment);

}  // namespace

TestDatabase& SharedTestDatabase() {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    if (!gShared) gShared = new TestDatabase(true);
    return *gShared;
}

void RenewSharedTestDatabase() {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    delete gShared;
    gShared = nullptr;
}

}  // namespace velk_test

// The Firebird client library keeps process-wide caches (authentication
// numbers, character set converters) that it never frees; LeakSanitizer
// builds must not count them as leaks of the code under test.
//
// Its network threads may be half gone at exit, and scanning their
// thread-local storage crashes LeakSanitizer's tracer, so thread-local
// storage is not scanned; what other libraries keep only there (GLib's
// per-thread buffers, pulled in with SDL; the SRT library's, pulled in
// with FFmpeg) then looks leaked and is listed too,
// as does the C library's one-time load of its unwinder for backtrace (the
// application object loads it at construction for its crash report).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfbclient.so\n"
           "leak:libtommath.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libsrt-gnutls.so\n"
           "leak:_dl_map_object_deps\n";
}

extern "C" const char* __lsan_default_options() { return "use_tls=0"; }


// ThreadSanitizer cannot see the client library's own synchronisation (it is
// not instrumented): its network thread and the caller's detach would read
// as races inside the library, and a process that ends with an attachment
// open (as the program does) leaves that thread to the end of the process.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libfbclient.so\n"
           "race:libfbclient.so\n"
           "thread:libfbclient.so\n";
}
