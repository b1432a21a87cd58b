#pragma once
// A named class of console messages with its own console filter and,
// optionally, its own output.
//
// Concrete categories register themselves (Logger::RegisterCategory) in their
// constructor and are global objects; the base constructor does not register.

#include <map>
#include <string>

#include "common/LogEntry.h"
#include "common/LogVerbosity.h"

namespace logs {

class LogCategory {
public:
    // The console filter passes level and every more severe one.
    LogCategory(std::string name, EVerbosity level);
    virtual ~LogCategory() = default;
    LogCategory(const LogCategory&) = delete;
    LogCategory& operator=(const LogCategory&) = delete;

    bool IsSupressed(EVerbosity level) const { return DefaultFilter.IsSupressed(level); }

    // The most verbose level for which callers build a message at all.
    virtual EVerbosity CompileTimeVerbosity() const = 0;

    std::string Name;
    // Written by Logger::SetVerbosity and read by the console output, both
    // under the category registry's lock.
    LogVerbosityFilter DefaultFilter;
    // Set before other threads log; read without a lock.
    LogOutputHandler Output;
    std::map<EVerbosity, unsigned char> ConsoleColor;
};

}  // namespace logs
