#pragma once
// One line of the application's log, as queued, written and handed on.

#include <cstdint>
#include <string>

namespace velk_sdl2 {

// Low byte: the level prefix written after the time (0, 1, 8 plain; 2 debug
// information; 3 information; 4 warning; 5 error; 6 debug error; 7 critical;
// 9..255 none). A second byte may carry a source number. Types above 0x10000
// are user types and carry their number in the line.
using TLogType = uint32_t;

// The levels of the low byte (TLogType keeps any value, these are the named
// ones). LT_PLAIN and LT_PLAIN_LOCAL are never stored in the database.
enum TLogLevel : TLogType {
    LT_PLAIN = 0,         // no prefix
    LT_PLAIN_STORED = 1,  // no prefix, stored
    LT_DEBUG_INFO = 2,    // "debINFO"
    LT_INFO = 3,          // "INFO"
    LT_WARN = 4,          // "WARN"
    LT_ERROR = 5,         // "ERROR"
    LT_DEBUG_ERROR = 6,   // "debERROR"
    LT_CRITICAL = 7,      // "CRITICAL"
    LT_PLAIN_LOCAL = 8,   // no prefix
};
// Types above this are user types, written as "LT_USER_" and their number.
constexpr TLogType LT_USER = 0x10000;

struct TLogEntry {
    TLogType LogType = 0;
    uint64_t GameId = 0;        // 0 for none
    int16_t LogEntryIndex = 0;  // never set by the manager
    std::string Message;        // the whole line as written, without line end
    char Color = 0;             // console colour (256-colour code), 0 for none
    bool InFile = false;        // written to the file already (WriteNow)
};

// Called by the polling thread for every written entry; linesToGo counts the
// entries of the batch still to come (0 for the last).
using TpfOnWriteLog = void (*)(void* pUserData, const TLogEntry& entry, int linesToGo);

}  // namespace velk_sdl2
