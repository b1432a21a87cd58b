/*
 * Forwards log calls to one shared manager pointer, loaded once per call so that the null test and
 * the use see the same value. The printf-style calls build their text before they look for a
 * manager. Without one, writes go to standard output and return -1.
 */
#include "velk-sdl2/logman.h"

#include <cstdarg>
#include <cstdio>

#include "velk-sdl2/TLogManager.h"

namespace velk_sdl2::logman {

std::atomic<TLogManager*> pDefInst{nullptr};

namespace {

int WriteFormatted(char colour, TLogType type, uint64_t gameId, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

int WriteFormatted(char colour, TLogType type, uint64_t gameId, const char* format, va_list args) {
    // Tested before formatting, so a null format prints nothing even when no manager is set.
    if (!format) return -1;
    const std::string text = TLogManager::VFormat(format, args);
    if (TLogManager* manager = pDefInst.load()) return manager->_WriteLog(colour, type, gameId, text);
    std::printf("%s\n", text.c_str());
    return -1;
}

}  // namespace

void SetDefaultInstance(TLogManager* manager) {
    pDefInst = manager;
}

int WriteLog(const std::string& text) {
    return WriteLog(LT_PLAIN, 0, text);
}

int WriteLog(TLogType type, const std::string& text) {
    return WriteLog(type, 0, text);
}

int WriteLog(TLogType type, uint64_t gameId, const std::string& text) {
    if (TLogManager* manager = pDefInst.load()) return manager->WriteLog(type, gameId, text);
    std::printf("%s\n", text.c_str());
    return -1;
}

int WriteLog(TLogType type, uint64_t gameId, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = WriteFormatted(0, type, gameId, format, args);
    va_end(args);
    return result;
}

int WriteColoredLog(char colour, TLogType type, uint64_t gameId, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = WriteFormatted(colour, type, gameId, format, args);
    va_end(args);
    return result;
}

int WriteNow(TLogType type, const std::string& text) {
    TLogManager* manager = pDefInst.load();
    // A nonzero result from the manager falls through to standard output, and the caller then gets
    // -1, not the manager's own code.
    if (manager && manager->WriteNow(type, text) == 0) return 0;
    std::printf("%s\n", text.c_str());
    // Flushed here because a caller may end the process with _exit next, which drops whatever
    // stdio still buffers.
    std::fflush(stdout);
    return -1;
}

int Poll() {
    TLogManager* manager = pDefInst.load();
    return manager ? manager->Poll() : -1;
}

std::string GetLastLog() {
    TLogManager* manager = pDefInst.load();
    return manager ? manager->GetLastLog() : "";
}

}  // namespace velk_sdl2::logman
