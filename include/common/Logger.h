#pragma once
// The console logger: messages in named categories with nine verbosity
// levels, a short process-wide history, and per-category or process-wide
// output handlers in place of the console. Nothing here reaches a log file.
//
// Write messages through LOGS_LOG so that a category can spare the caller the
// formatting of levels it never wants:
//     LOGS_LOG(logs::LogApp, Warning, "No Log file set! Writing to %s", name.c_str());

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/LogCategory.h"
#include "common/LogCategoryLogApp.h"
#include "common/LogEntry.h"
#include "common/LogVerbosity.h"

#define LOGS_LOG(category, level, ...)                                               \
    do {                                                                             \
        if ((category).CompileTimeVerbosity() >= ::logs::EVerbosity::level)          \
            ::logs::Logger::Log((category), ::logs::EVerbosity::level, __VA_ARGS__); \
    } while (0)

namespace logs {

class LoggingComponent;

// Static members only. The registries (categories, components, history) are
// built on first use, so categories constructed before main in any
// translation unit can register safely. Each registry has its own recursive
// lock, held only for the operation on that container.
class Logger {
public:
    Logger() = delete;

    static constexpr std::size_t kDefaultHistorySize = 100;
    // Longest kept message: the rest of a longer one is cut.
    static constexpr std::size_t kMaxMessageLength = 4095;

    // A printf-style message; an empty result (or a formatting failure) logs
    // nothing. Outside text goes in as an argument, never as the format.
    static void Log(const LogCategory& category, EVerbosity level, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // A component's message; nothing for a null component or an empty text.
    static void ComponentLog(const LoggingComponent* component, EVerbosity level, const std::string& text);
    // Keeps the entry in the history, then hands it to the first of: the
    // category's Output, Logger::Output, the console. Custom outputs see every
    // entry whatever the category's filter says.
    static void PushLogEntry(const LogEntry& entry);
    // "name: " or, unless the level is Normal, "name | Level: ".
    static std::string GeneratePrefix(const LogCategory& category, EVerbosity level);
    // Prints "<time>: <prefix>: <message>" unless the category's filter
    // suppresses the level.
    static void DefaultConsoleOutput(const LogEntry& entry);

    // A second category under a name already registered is not added.
    static void RegisterCategory(LogCategory& category);
    // Sets the named category's console filter to level and everything more
    // severe; nothing for an unknown name.
    static void SetVerbosity(const std::string& name, EVerbosity level);
    static bool CategoryExists(const std::string& name);
    // Appends every registered category in name order.
    static void ListCategories(std::vector<LogCategory*>& out);

    // Drops the oldest entries beyond size; 0 keeps nothing from now on.
    static void SetCachedHistorySize(std::size_t size);
    static std::size_t GetCachedHistorySize();
    // Appends copies of the kept entries, oldest first.
    static void GetHistory(std::vector<LogEntry>& out);

    // Returns a new ID that is never handed out twice in the process.
    static uint32_t RegisterComponent(const LoggingComponent* component);
    static void UnregisterComponent(uint32_t id);
    // The component registered under id; null when none.
    static const LoggingComponent* FindComponent(uint32_t id);

    // Formats into a 4096-byte buffer, keeping at most kMaxMessageLength
    // characters; "" when formatting fails.
    static std::string VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

    // Process-wide output in place of the console. Set before other threads
    // start logging; read without a lock.
    static LogOutputHandler Output;
};

}  // namespace logs
