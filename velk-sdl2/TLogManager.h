#pragma once
// The application's log: one text file per local calendar day, an optional
// echo on standard output, a short history of written lines, and hooks that
// every written entry is handed to (the database application stores rows).
//
// Any thread writes: it formats its line and queues it. The main thread
// empties the queue in Poll and does all file work there, so writers never
// wait for the disk. Each line reaches the file with a write of its own, not
// through a buffer of the process: a process killed after a Poll loses none.
// A line that must not wait for the next Poll (the process may end before
// it) is written at once by WriteNow, and queued for the hooks only. The
// manager's own messages go to the console logger ("app"), never into the
// file. Its locks are std:: ones (the queue is a ThreadSafeProperty), so it
// works alone, before and without SDL.

#include <SDL_stdinc.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/ThreadSafeProperty.h"
#include "velk-sdl2/TLogEntry.h"

namespace velk_sdl2 {

class TLogManager {
public:
    // The database hook: receives every written entry after the file.
    using TDBLogHook = std::function<void(const TLogEntry& entry, int linesToGo)>;

    static constexpr std::size_t kHistorySize = 50;
    // Old dated files kept by pruning, the current day's included.
    static constexpr std::size_t kKeptLogFiles = 39;
    // Longest text of the printf-style writes.
    static constexpr std::size_t kMaxFormattedLength = 2047;

    TLogManager();
    virtual ~TLogManager();
    // Owns a file, a queue lock and possibly the default-instance slot.
    TLogManager(const TLogManager&) = delete;
    TLogManager& operator=(const TLogManager&) = delete;

    // Opens the day's file for LogFileFilename (an empty or blank name counts
    // as "tmpLog.txt"), registers this manager as the default instance when
    // there is none and accepts writes from then on. Returns 0, also when no
    // file could be opened. Main thread.
    int Init(std::string LogFileFilename, TpfOnWriteLog pfOnWriteLog, void* pUserData, bool AutoHandleOldLogs);
    // Refuses further writes, writes every line still queued (file, console,
    // hooks), gives up the default-instance slot and closes the file.
    void Destroy();
    // Writes the queued lines; -1 when not initialised, else 0. Main thread.
    int Poll();
    // Poll from any thread, for an ending that may not come back (the file
    // lock waited for within a bound).
    int Flush();

    // Prunes old files when asked, creates the day's file (and missing
    // folders) and opens it for appending. 0 when the file is open or a
    // callback is set; else the console echo is switched on and -1 returned.
    int Open();
    void Close();

    // Builds the line (time, type prefix, text) and queues it. -1 when not
    // initialised, else 0. Any thread.
    virtual int _WriteLog(char colour, TLogType type, uint64_t gameId, const std::string& text);
    int WriteLog(TLogType type, uint64_t gameId, const std::string& text);
    int WriteLog(TLogType type, std::string text);
    int WriteLog(std::string text);
    // printf-style, cut to kMaxFormattedLength; -1 for a null format. Outside
    // text goes in as an argument ("%s"), never as the format.
    int WriteLog(TLogType type, uint64_t gameId, const char* format, ...) __attribute__((format(printf, 4, 5)));
    int WriteColoredLog(char colour, TLogType type, uint64_t gameId, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // Writes the line to the file (or standard output when none is open) and
    // the console echo before it returns, then queues it for the history and
    // the hooks. -1 when not initialised, else 0. Any thread that holds none
    // of the manager's locks (Xlib's handlers included).
    int WriteNow(TLogType type, const std::string& text);

    // Appends text to the open file, or prints it when there is none. Main
    // thread (WriteNow's single writes may land between two of these).
    void WriteToFile(const std::string& text);
    void SetOutputToConsole(bool value) { OutputToConsole = value; }
    // The open file's descriptor, -1 when none: for a line written from a
    // signal handler (write(2) alone). Any thread.
    int FileDescriptor() const { return mFileFd.load(); }
    // Takes the oldest entry off the history; "" when none. Main thread.
    std::string PopLogHistory();
    // The raw text of the most recent write.
    std::string GetLastLog();

    // Attaches or replaces the database hook; DetachDatabaseHook waits for a
    // call in progress and guarantees no later call. Any thread.
    void SetDatabaseHook(TDBLogHook hook);
    void DetachDatabaseHook() { SetDatabaseHook(nullptr); }

    // Called by Poll for every entry after it is written. Main thread.
    virtual void OnWriteLog(const TLogEntry& entry, int linesToGo);

    // The formatting of the printf-style writes.
    static std::string VFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
    // The fixed text that a type's low byte puts after the time.
    static const char* TypePrefix(TLogType type);

protected:
    // ---- Constant while initialised ----
    bool bAppendPrefix = true;  // false: every line gets ": "
    std::string LogFileFilename;
    TpfOnWriteLog pfOnWriteLog = nullptr;
    void* pUserData = nullptr;
    bool AutoHandleOldLogs = false;

    // ---- Any thread ----
    // Read by writers; cleared under mLogEntries' lock by Destroy.
    std::atomic<int> initialized{0};
    std::atomic<bool> OutputToConsole{false};

    // ---- Guarded by mLogEntries' lock: the queue, LastLog, Time ----
    ThreadSafeProperty<std::deque<std::shared_ptr<TLogEntry>>> mLogEntries;
    std::string LastLog;
    std::time_t Time = 0;

    // The open day's file, opened for appending; -1 when none. Opened,
    // switched and closed by the polling thread, read by WriteNow from any
    // thread: a switch to the next day's file replaces the file under the
    // same descriptor number, so a concurrent write lands in one of the two.
    std::atomic<int> mFileFd{-1};

    // ---- The file work: the polling (main) thread, and the crash report on
    // a thread of its own; Poll, Flush, Destroy and PopLogHistory hold
    // mFileMutex (Flush and Destroy wait for it at most kFileWaitMs: a thread
    // that crashed holding it never lets go) ----
    std::recursive_mutex mFileMutex;
    static constexpr unsigned kFileWaitMs = 2000;
    // Takes mFileMutex unless kFileWaitMs pass first; true when taken.
    bool LockFileBounded();
    std::string FullLogFileFilename;
    std::string CurrentDateString;
    std::filesystem::path mLogFileLocation;
    Uint64 LastTime = 0;       // date check timer
    Uint64 FileOpenTime = 0;   // reopen attempt timer
    std::deque<std::shared_ptr<TLogEntry>> mLogHistory;
    int LinesToGo = 0;

    // ---- Guarded by mHookMutex, held while the hook runs ----
    std::recursive_mutex mHookMutex;
    TDBLogHook mDBLogHook;

private:
    // The entry of a line written now: time, type prefix, text.
    std::shared_ptr<TLogEntry> MakeEntry(char colour, TLogType type, uint64_t gameId, const std::string& text) const;
    // Prints the console echo of an entry when it is on.
    void Echo(const TLogEntry& entry) const;
    // Queues the entry unless writes are refused; false then.
    bool Queue(std::shared_ptr<TLogEntry> entry, const std::string& text);
    // Opens the day's file for appending, in place of the one open.
    bool OpenFile();
    // Writes the queued entries and runs the reopen timer.
    void WriteQueue();
    void HandOn(const TLogEntry& entry);
    void SwitchDateIfDue();
    void PruneOldLogs(const std::filesystem::path& folder, const std::string& stem);
};

}  // namespace velk_sdl2
