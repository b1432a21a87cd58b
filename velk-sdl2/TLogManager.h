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
// file, but for the file's own faults. Its locks are std:: ones (the queue is
// a ThreadSafeProperty), so it works alone, before and without SDL.
//
// The file's own faults are said once each way: while it cannot be written
// (disk full, read-only, its folder gone) each line is written whole or not
// at all and the lines not written are counted; one line on standard error
// says when that starts, and one, on standard error and in the file, when it
// ends ("log file writable again after N lines lost"). The writer checks the
// file every second: one deleted or moved away is made again (the lines
// written into a deleted one since the last check are written again), one
// that could not be opened is tried again. The day's file follows the wall
// clock's date either way: a date that moved back opens that day's file
// again and appends to it.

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

    // Appends text to the open file whole, or counts it as a line lost
    // (nothing of it stays in the file). Any thread holding none of the
    // manager's locks but the polling thread's file lock.
    void WriteToFile(const std::string& text);
    void SetOutputToConsole(bool value) { OutputToConsole = value; }
    // The open file's descriptor, -1 when none: for a line written from a
    // signal handler (write(2) alone). Any thread.
    int FileDescriptor() const { return mFileFd.load(); }
    // After a crash, on a thread that did not crash: writes the lines still
    // queued straight into the file when the file and queue locks come free
    // within waitMs (the crashed thread may hold them for ever). Nothing is
    // allocated, taken off the queue or handed on.
    void WriteQueuedAfterCrash(unsigned waitMs);
    // The asctime form of when in local time, as a line's stamp, into out
    // (at least kStampSize bytes, no terminator): no lock, no allocation, so a
    // signal handler may call it. The local offset is the one of the latest
    // line stamped.
    static constexpr std::size_t kStampSize = 24;
    static void StampWithoutLocks(std::time_t when, char* out);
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
    // switched and closed by the polling thread, read by writers from any
    // thread and by the crash report: a switch to another file replaces the
    // file under the same descriptor number, so a write lands in one of the
    // two.
    std::atomic<int> mFileFd{-1};

    // ---- Guarded by mWriteMutex (innermost; held for one line's write):
    // the writes into the file and the state of its faults ----
    std::mutex mWriteMutex;
    bool mWriteFailing = false;    // lines are not reaching the file
    std::uint64_t mLinesLost = 0;  // since mWriteFailing was set
    // The lines written since the file was last found in place: written
    // again when it turns out to have been deleted.
    std::string mSinceCheck;
    std::uint64_t mSinceCheckCutLines = 0;  // written but beyond what it keeps

    // ---- The file work: the polling (main) thread, and the crash report's
    // thread; Poll, Flush, Destroy and PopLogHistory hold mFileMutex (Flush
    // and Destroy wait for it at most kFileWaitMs, WriteQueuedAfterCrash
    // takes it only when it comes free: a thread that crashed holding it
    // never lets go) ----
    std::recursive_mutex mFileMutex;
    static constexpr unsigned kFileWaitMs = 2000;
    // Takes mFileMutex unless kFileWaitMs pass first; true when taken.
    bool LockFileBounded();
    std::string FullLogFileFilename;
    std::string CurrentDateString;
    // Assigned under mWriteMutex too: the writers name it in their lines.
    std::filesystem::path mLogFileLocation;
    Uint64 LastTime = 0;       // date check timer
    Uint64 FileCheckTime = 0;  // the file's check (in place, or opened again)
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
    // Under mWriteMutex: opens the day's file for appending, in place of the
    // one open. With create, makes missing folders and a new file with its
    // header first.
    bool OpenFile(bool create = false);
    // Writes the queued entries and checks the file when due.
    void WriteQueue();
    // The file is still where its name says, or is opened again; lines that
    // went into a deleted file are written again. Polling thread.
    void CheckFile();
    // Under mWriteMutex: writes text whole or counts a line lost; the
    // faults' lines when the state changes.
    bool WriteLineLocked(const std::string& text);
    void StartFailing(int error);
    // Says (standard error and the file) that the file takes lines again.
    bool EndFailing();
    // A line of the manager's own about its file: stamped, on standard
    // error, and in the file when inFile and it can be written there.
    bool SayAboutFile(TLogType type, const std::string& text, bool inFile);
    void HandOn(const TLogEntry& entry);
    void SwitchDateIfDue();
    void PruneOldLogs(const std::filesystem::path& folder, const std::string& stem);
};

}  // namespace velk_sdl2
