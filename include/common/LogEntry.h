#pragma once
// One message of the console logger, as kept in its history and handed to
// the outputs.

#include <cstdint>
#include <functional>
#include <string>

#include "common/LogVerbosity.h"

namespace logs {

class LogCategory;

struct LogEntry {
    uint32_t OwnerID = 0;       // the logging component's ID, 0 for none
    std::string ComponentName;  // empty without a component
    const LogCategory& Category;
    EVerbosity Verbosity = EVerbosity::Normal;
    std::string Message;
    uint64_t Time = 0;  // wall-clock ms since 1970, 0 when not set
};

using LogOutputHandler = std::function<void(const LogEntry&)>;

}  // namespace logs
