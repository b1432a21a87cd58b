/*
 * Builds the full error text once, at construction, while the questions about an error's class are
 * answered by running Classify on the exception at each call, so no class is stored.
 */
#include "fbclient/Exception.h"

#include "fbclient/Failure.h"

namespace fb {

SQLException::SQLException(const std::string& context, const std::string& message, int sqlCode, long engineCode,
                           std::vector<long> allEngineCodes, int osError)
    : Exception(context + ": " + message + " (SQL code " + std::to_string(sqlCode) + ", engine code " +
                std::to_string(engineCode) + ")"),
      mMessage(message),
      mEngineCodes(std::move(allEngineCodes)),
      mSqlCode(sqlCode),
      mEngineCode(engineCode),
      mOsError(osError) {
    // A caller that gives only the main code still gets a list: an empty one with engineCode 5
    // becomes {5}, while a filled one stays as passed.
    if (mEngineCodes.empty() && engineCode != 0) mEngineCodes.push_back(engineCode);
}

// An exception leaving Classify would end the program here, because of noexcept.
bool SQLException::IsConnectionLost() const noexcept { return Classify(*this).kind == FailureClass::Link; }

bool SQLException::IsStaleMetadata() const noexcept { return Classify(*this).kind == FailureClass::Stale; }

LogicException::LogicException(const std::string& context, const std::string& message)
    : Exception(context + ": " + message) {}

}  // namespace fb
