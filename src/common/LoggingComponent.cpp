/*
 * Registers a component with Logger for its lifetime and sends its formatted messages there.
 */
#include "common/LoggingComponent.h"

#include <cstdarg>

#include "common/Logger.h"

namespace logs {

LoggingComponent::LoggingComponent() : mLogID(Logger::RegisterComponent(this)) {}

LoggingComponent::~LoggingComponent() {
    if (mLogID != 0) Logger::UnregisterComponent(mLogID);
}

void LoggingComponent::Log(EVerbosity level, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    std::string text = Logger::VFormat(format, args);
    va_end(args);
    // Added after formatting, so percent signs in the prefix are not read as format specifiers.
    if (LogPrefix) text = LogPrefix() + text;
    Logger::ComponentLog(this, level, text);
}

}  // namespace logs
