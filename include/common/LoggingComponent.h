#pragma once
// Base of objects that log to the console under their own identity (an ID
// and a name), registered with the Logger for their lifetime.

#include <cstdint>
#include <functional>
#include <string>

#include "common/LogCategory.h"
#include "common/LogVerbosity.h"

namespace logs {

class LoggingComponent {
public:
    LoggingComponent();
    virtual ~LoggingComponent();
    // The ID belongs to one object; a copy would unregister it twice.
    LoggingComponent(const LoggingComponent&) = delete;
    LoggingComponent& operator=(const LoggingComponent&) = delete;

    virtual const LogCategory& GetLogCategory() const = 0;

    uint32_t LoggingID() const { return mLogID; }

    // Formats like Logger::Log, puts LogPrefix() before the text when set and
    // logs the whole as this component's message.
    void Log(EVerbosity level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    std::function<std::string()> LogPrefix;
    std::string LogComponentName;

protected:
    uint32_t mLogID = 0;
};

}  // namespace logs
