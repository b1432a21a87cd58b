/*
 * Turns log calls into entries, keeps a bounded history of them and hands each entry to one
 * output. Log and ComponentLog both end in PushLogEntry, which stores the entry and then picks the
 * category's handler, the global one or the console. The verbosity filter is applied here only on
 * the console path, so the history and custom handlers also receive entries that the console
 * leaves out. Categories, history and components live in separate registries, each with its own
 * lock.
 */
#include "common/Logger.h"

#include <cstdio>
#include <ctime>
#include <list>
#include <map>

#include "common/LoggingComponent.h"
#include "common/ThreadSafeProperty.h"
#include "common/Timing.h"

namespace logs {

// Handler for entries whose category has no Output of its own; while it is empty, they go to the
// console.
LogOutputHandler Logger::Output;

namespace {

// Registries built on first use (see Logger).
struct CategoryRegistry {
    // The registry does not own these categories and nothing here removes one, so a registered
    // category must live as long as the registry is used.
    ThreadSafeProperty<std::map<std::string, LogCategory*>> Categories;
};
CategoryRegistry& Categories() {
    // A local static is built on the first call. Global categories such as LogApp register during
    // static initialization, when a namespace-level object of this file might not exist yet.
    static CategoryRegistry registry;
    return registry;
}

struct HistoryRegistry {
    // Guards Entries and MaxHistoryCacheSize.
    ThreadSafeProperty<std::list<LogEntry>> Entries;
    // 0 turns the history off.
    std::size_t MaxHistoryCacheSize = Logger::kDefaultHistorySize;
};
HistoryRegistry& CachedHistory() {
    static HistoryRegistry registry;
    return registry;
}

struct ComponentRegistry {
    // Guards Components and LastID.
    ThreadSafeProperty<std::map<uint32_t, const LoggingComponent*>> Components;
    // Incremented before use, so the first ID is 1. Log puts 0 in entries that come from no
    // component.
    uint32_t LastID = 0;
};
ComponentRegistry& Components() {
    static ComponentRegistry registry;
    return registry;
}

// Held under the history lock.
void TrimHistory(std::list<LogEntry>& entries, std::size_t maxSize) {
    while (entries.size() > maxSize) entries.pop_front();
}

}  // namespace

// Text beyond kMaxMessageLength characters is cut. A null format or a formatting error gives an
// empty string, which Log then drops. The caller still has to call va_end on args.
std::string Logger::VFormat(const char* format, va_list args) {
    if (!format) return {};
    char buffer[kMaxMessageLength + 1];
    const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (written < 0) return {};
    return buffer;
}

void Logger::Log(const LogCategory& category, EVerbosity level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    if (text.empty()) return;
    PushLogEntry(LogEntry{0, {}, category, level, std::move(text), stime::GetSystemTimeMsec()});
}

void Logger::ComponentLog(const LoggingComponent* component, EVerbosity level, const std::string& text) {
    if (!component || text.empty()) return;
    PushLogEntry(LogEntry{component->LoggingID(), component->LogComponentName, component->GetLogCategory(), level, text,
                          stime::GetSystemTimeMsec()});
}

void Logger::PushLogEntry(const LogEntry& entry) {
    {
        // The inner scope ends the history lock before any output, so a slow handler does not hold
        // up other threads that use the history.
        HistoryRegistry& history = CachedHistory();
        ScopedLock lock(history.Entries);
        if (history.MaxHistoryCacheSize != 0) {
            history.Entries->push_back(entry);
            // Trimming after the insertion drops the oldest entries and keeps the new one: with a
            // limit of 3, a fourth entry pushes out the first.
            TrimHistory(*&history.Entries, history.MaxHistoryCacheSize);
        }
    }
    if (entry.Category.Output)
        entry.Category.Output(entry);
    else if (Output)
        Output(entry);
    else
        DefaultConsoleOutput(entry);
}

// For a category named app this gives "app: " at Normal and "app | Error: " at the level named
// Error.
std::string Logger::GeneratePrefix(const LogCategory& category, EVerbosity level) {
    std::string prefix = category.Name;
    if (level != EVerbosity::Normal) {
        prefix += " | ";
        prefix += ToString(level);
    }
    prefix += ": ";
    return prefix;
}

void Logger::DefaultConsoleOutput(const LogEntry& entry) {
    {
        CategoryRegistry& registry = Categories();
        // SetVerbosity changes the filter under this same lock. It is released before the slower
        // formatting and printing.
        ScopedLock lock(registry.Categories);
        if (entry.Category.IsSupressed(entry.Verbosity)) return;
    }
    // entry.Time is in milliseconds: 1500 becomes second 1.
    const std::time_t seconds = static_cast<std::time_t>(entry.Time / 1000);
    std::tm local{};
    char stamp[64] = "";
    // If the conversion fails, the stamp stays empty and the message is still printed.
    if (localtime_r(&seconds, &local)) std::strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &local);
    std::printf("%s: %s: %s\n", stamp, GeneratePrefix(entry.Category, entry.Verbosity).c_str(), entry.Message.c_str());
}

void Logger::RegisterCategory(LogCategory& category) {
    CategoryRegistry& registry = Categories();
    ScopedLock lock(registry.Categories);
    // emplace keeps the first category under a name; a later one with the same name is not
    // entered.
    registry.Categories->emplace(category.Name, &category);
}

// An unknown name is ignored. Only the mask is replaced, and the filter's bWhitelist flag stays as
// it is.
void Logger::SetVerbosity(const std::string& name, EVerbosity level) {
    CategoryRegistry& registry = Categories();
    ScopedLock lock(registry.Categories);
    auto it = registry.Categories->find(name);
    if (it != registry.Categories->end())
        it->second->DefaultFilter.Filter = LogVerbosityFilter::MoreSevere_Inclusive(level);
}

bool Logger::CategoryExists(const std::string& name) {
    CategoryRegistry& registry = Categories();
    ScopedLock lock(registry.Categories);
    return registry.Categories->count(name) != 0;
}

// Appends in name order without clearing out first.
void Logger::ListCategories(std::vector<LogCategory*>& out) {
    CategoryRegistry& registry = Categories();
    ScopedLock lock(registry.Categories);
    for (const auto& [name, category] : *&registry.Categories) out.push_back(category);
}

void Logger::SetCachedHistorySize(std::size_t size) {
    HistoryRegistry& history = CachedHistory();
    ScopedLock lock(history.Entries);
    history.MaxHistoryCacheSize = size;
    // A smaller limit takes effect at once, and 0 empties the history.
    TrimHistory(*&history.Entries, size);
}

std::size_t Logger::GetCachedHistorySize() {
    HistoryRegistry& history = CachedHistory();
    ScopedLock lock(history.Entries);
    return history.MaxHistoryCacheSize;
}

// Appends copies, oldest first, so the caller can read them after the lock is gone.
void Logger::GetHistory(std::vector<LogEntry>& out) {
    HistoryRegistry& history = CachedHistory();
    ScopedLock lock(history.Entries);
    for (const LogEntry& entry : *&history.Entries) out.push_back(entry);
}

uint32_t Logger::RegisterComponent(const LoggingComponent* component) {
    ComponentRegistry& registry = Components();
    ScopedLock lock(registry.Components);
    // A counter, not the map's size: after an unregistration the size would
    // hand out an ID that is still in use.
    const uint32_t id = ++registry.LastID;
    registry.Components->emplace(id, component);
    return id;
}

void Logger::UnregisterComponent(uint32_t id) {
    ComponentRegistry& registry = Components();
    ScopedLock lock(registry.Components);
    registry.Components->erase(id);
}

// The lock covers just the lookup, so the caller must make sure the component stays alive while it
// uses the pointer. An unknown ID gives null.
const LoggingComponent* Logger::FindComponent(uint32_t id) {
    ComponentRegistry& registry = Components();
    ScopedLock lock(registry.Components);
    auto it = registry.Components->find(id);
    return it == registry.Components->end() ? nullptr : it->second;
}

}  // namespace logs
