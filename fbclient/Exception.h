#pragma once
// Errors of the Firebird client wrapper.
//
//   fb::Exception         base of both; what() is the full text
//   fb::SQLException      the server or the client library reported an error:
//                         carries the SQL code (as isc_sqlcode gives it, e.g.
//                         -913 for a lock or update conflict, -902 for a
//                         connection that is gone), the engine (GDS) codes
//                         and the operating system's error, if any; its
//                         class is read from one table (fbclient/Failure.h)
//   fb::LogicException    the wrapper refused a request before or after
//                         talking to the server: a column or parameter that
//                         does not exist, a value that does not fit the type
//                         asked for, an operation on an object not started

#include <stdexcept>
#include <string>
#include <vector>

namespace fb {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SQLException : public Exception {
public:
    // context: what the wrapper was doing ("Statement::Execute");
    // message: the library's own text of the error.
    SQLException(const std::string& context, const std::string& message, int sqlCode, long engineCode,
                 std::vector<long> allEngineCodes = {}, int osError = 0);

    int SqlCode() const noexcept { return mSqlCode; }
    long EngineCode() const noexcept { return mEngineCode; }
    // The library's text alone, without context and codes.
    const std::string& Message() const noexcept { return mMessage; }
    // Every engine code of the error, the main one first.
    const std::vector<long>& EngineCodes() const noexcept { return mEngineCodes; }
    // The operating system's error the server met (errno: ENOSPC for a full
    // disk; a server over the network names it by its text, read back here),
    // 0 when the error names none.
    int OsError() const noexcept { return mOsError; }

    // The connection to the server is gone or broken (the server ended the
    // attachment, the network failed, the call was cancelled): the link
    // class of the failure table.
    bool IsConnectionLost() const noexcept;
    // The statement no longer fits the server's metadata as this attachment
    // knows it: another client changed (or dropped) a procedure or function
    // since the attachment cached it, or one that a cached routine or
    // trigger calls (a message length error, a request synchronisation
    // error). A new attachment sees the change; on a fresh one a statement
    // that truly does not fit fails otherwise (a dynamic SQL error). The
    // stale class of the failure table.
    bool IsStaleMetadata() const noexcept;

private:
    std::string mMessage;
    std::vector<long> mEngineCodes;
    int mSqlCode;
    long mEngineCode;
    int mOsError;
};

class LogicException : public Exception {
public:
    LogicException(const std::string& context, const std::string& message);
};

}  // namespace fb
