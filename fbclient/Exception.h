#pragma once
// Errors of the Firebird client wrapper.
//
//   fb::Exception         base of both; what() is the full text
//   fb::SQLException      the server or the client library reported an error:
//                         carries the SQL code (as isc_sqlcode gives it, e.g.
//                         -913 for a lock or update conflict, -902 for a
//                         connection that is gone) and the engine (GDS) code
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
                 std::vector<long> allEngineCodes = {});

    int SqlCode() const noexcept { return mSqlCode; }
    long EngineCode() const noexcept { return mEngineCode; }
    // The library's text alone, without context and codes.
    const std::string& Message() const noexcept { return mMessage; }
    // Every engine code of the error, the main one first.
    const std::vector<long>& EngineCodes() const noexcept { return mEngineCodes; }

    // The value sent cannot be stored as it is (malformed or untranslatable
    // text, a string or number too long for its column): no retry can help.
    bool IsValueError() const noexcept;
    // The connection to the server is gone or broken (the server ended the
    // attachment, the network failed): nothing more can run on it.
    bool IsConnectionLost() const noexcept;
    // The statement no longer fits the server's metadata as this attachment
    // knows it: another client changed (or dropped) a procedure or function
    // since the attachment cached it, or one that a cached routine or
    // trigger calls (a message length error, a request synchronisation
    // error). A new attachment sees the change; on a fresh one a statement
    // that truly does not fit fails otherwise (a dynamic SQL error).
    bool IsStaleMetadata() const noexcept;

private:
    bool Has(long code) const noexcept;

    std::string mMessage;
    std::vector<long> mEngineCodes;
    int mSqlCode;
    long mEngineCode;
};

class LogicException : public Exception {
public:
    LogicException(const std::string& context, const std::string& message);
};

}  // namespace fb
