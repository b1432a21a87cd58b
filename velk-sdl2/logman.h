#pragma once
// Access to the application's log manager from anywhere, without a pointer to
// the application: every function goes to the registered default instance.
// With none registered, the text goes to standard output and -1 is returned.

#include <atomic>
#include <cstdint>
#include <string>

#include "velk-sdl2/TLogEntry.h"

namespace velk_sdl2 {

class TLogManager;

namespace logman {

// The default instance: the first manager that ran Init registers itself, and
// Destroy (or destruction) clears it. The instance must outlive its use.
extern std::atomic<TLogManager*> pDefInst;

// Registers manager as the default instance (null clears it).
void SetDefaultInstance(TLogManager* manager);

int WriteLog(const std::string& text);
int WriteLog(TLogType type, const std::string& text);
int WriteLog(TLogType type, uint64_t gameId, const std::string& text);
// printf-style; the text is cut to 2047 characters. -1 for a null format.
// Outside text goes in as an argument ("%s"), never as the format.
int WriteLog(TLogType type, uint64_t gameId, const char* format, ...) __attribute__((format(printf, 3, 4)));
int WriteColoredLog(char colour, TLogType type, uint64_t gameId, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The instance's WriteNow: in the file before it returns. Without an
// instance, or one not taking lines yet, the text goes to standard output,
// flushed.
int WriteNow(TLogType type, const std::string& text);

// The instance's Poll; -1 when there is none.
int Poll();
// The raw text of the most recent write; "" when there is no instance.
std::string GetLastLog();

}  // namespace logman
}  // namespace velk_sdl2
