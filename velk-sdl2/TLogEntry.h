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

struct TLogEntry {
    TLogType LogType = 0;
    uint64_t GameId = 0;        // 0 for none
    int16_t LogEntryIndex = 0;  // never set by the manager
    std::string Message;        // the whole line as written, without line end
    char Color = 0;             // console colour (256-colour code), 0 for none
};

// Called by the polling thread for every written entry; linesToGo counts the
// entries of the batch still to come (0 for the last).
using TpfOnWriteLog = void (*)(void* pUserData, const TLogEntry& entry, int linesToGo);

}  // namespace velk_sdl2
