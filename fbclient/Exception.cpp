#include "fbclient/Exception.h"

namespace fb {

SQLException::SQLException(const std::string& context, const std::string& message, int sqlCode, long engineCode)
    : Exception(context + ": " + message + " (SQL code " + std::to_string(sqlCode) + ", engine code " +
                std::to_string(engineCode) + ")"),
      mMessage(message),
      mSqlCode(sqlCode),
      mEngineCode(engineCode) {}

LogicException::LogicException(const std::string& context, const std::string& message)
    : Exception(context + ": " + message) {}

}  // namespace fb
