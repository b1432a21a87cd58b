#include "velk-sdl2/TLogManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/Logger.h"
#include "common/MyUtilsFormat.h"
#include "velk-sdl2/MyUtilsTime.h"
#include "velk-sdl2/TClock.h"
#include "velk-sdl2/logman.h"

namespace velk_sdl2 {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultLogFileName = "tmpLog.txt";
constexpr Uint32 kDateCheckIntervalMs = 10000;
// How often the writer looks whether its file is still in place (or can be
// opened again): an operator's clean-up costs at most this long of lines.
constexpr Uint32 kFileCheckIntervalMs = 1000;
// The lines since the last check kept to be written again into a file
// made again after it was deleted.
constexpr std::size_t kSinceCheckBytes = 1 << 20;

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The local offset from UTC of the latest line stamped, for stamps that
// may not convert (the crash report's).
std::atomic<long> gLocalOffsetSeconds{0};

// The whole text with as few writes as it takes, or nothing of it: a write
// cut short (a full disk) is taken back, so no half line is left in the file
// to be glued to the next one. 0, or the error of the write that failed.
int WriteWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int error = n < 0 ? errno : ENOSPC;
        // O_APPEND: the file's offset is right after the part written.
        const off_t end = done > 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
        if (end >= static_cast<off_t>(done) && ::ftruncate(fd, end - static_cast<off_t>(done)) != 0) {
            // Nothing more to take back with.
        }
        return error;
    }
    return 0;
}

// Takes a lock by tryLock unless end passes first; true when taken. A plain
// try-lock loop: the sanitizers see every step of it.
template <typename TryLock>
bool TakeBefore(std::chrono::steady_clock::time_point end, TryLock tryLock) {
    while (!tryLock()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::size_t CountLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The local time as asctime writes it, without its line end:
// "Mon Dec 14 03:28:07 2026" (English names whatever the locale).
std::string AsctimeText(std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    gLocalOffsetSeconds.store(t.tm_gmtoff, std::memory_order_relaxed);
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[(t.tm_wday % 7 + 7) % 7],
                  kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return text;
}

// The last path component without its last extension ("tmpLog" for
// "logs/tmpLog.txt"; "" for ".log" or "/var/log/").
std::string BaseStem(const std::string& name) {
    std::string last = name.substr(name.find_last_of('/') + 1);
    const auto dot = last.find_last_of('.');
    if (dot != std::string::npos) last.erase(dot);
    return last;
}

// Makes the missing folders of path and, when there is no file there, the
// file with its header. The error of making the folders, if any.
std::error_code MakeFileIfMissing(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) return {};
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (created >= 0) {
        WriteWhole(created, "== APP CREATED THIS FILE ==\n");
        ::close(created);
    }
    return ec;
}

bool IsBlank(const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos;
}

}  // namespace

TLogManager::TLogManager() = default;

TLogManager::~TLogManager() {
    TLogManager* self = this;
    logman::pDefInst.compare_exchange_strong(self, nullptr);
}

const char* TLogManager::TypePrefix(TLogType type) {
    switch (type & 0xFF) {
        case LT_PLAIN:
        case LT_PLAIN_STORED:
        case LT_PLAIN_LOCAL:
            return ": ";
        case LT_DEBUG_INFO:
            return ": debINFO: ";
        case LT_INFO:
            return ": INFO: ";
        case LT_WARN:
            return ": WARN: ";
        case LT_ERROR:
            return ": ERROR: ";
        case LT_DEBUG_ERROR:
            return ": debERROR: ";
        case LT_CRITICAL:
            return ": CRITICAL: ";
        default:
            return "";
    }
}

std::string TLogManager::VFormat(const char* format, va_list args) {
    char buffer[kMaxFormattedLength + 1];
    if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
    return buffer;
}

int TLogManager::Init(std::string fileName, TpfOnWriteLog onWriteLog, void* userData, bool autoHandleOldLogs) {
    CurrentDateString.clear();
    FullLogFileFilename.clear();
    // An empty name would prune every ".log" file of the working folder.
    LogFileFilename = IsBlank(fileName) ? kDefaultLogFileName : std::move(fileName);
    pfOnWriteLog = onWriteLog;
    pUserData = userData;
    AutoHandleOldLogs = autoHandleOldLogs;
    OutputToConsole = false;
    {
        std::lock_guard<std::mutex> write(mWriteMutex);
        mWriteFailing = false;
        mLinesLost = 0;
        mSinceCheck.clear();
        mSinceCheckCutLines = 0;
    }
    LastTime = FileCheckTime = GetClock().GetTicks();
    AsctimeText(GetClock().GetTime());  // the local offset for the crash report's stamps
    Open();
    TLogManager* none = nullptr;
    logman::pDefInst.compare_exchange_strong(none, this);
    {
        ScopedLock lock(mLogEntries);
        initialized = 1;
    }
    if (mFileFd.load() >= 0) LOGS_LOG(logs::LogApp, Important, "Logging to file %s", LogFileFilename.c_str());
    return 0;
}

void TLogManager::Destroy() {
    if (!initialized) return;
    LOGS_LOG(logs::LogApp, Info, "logman: calling Poll() for the last time.");
    std::unique_lock<std::recursive_mutex> file;
    if (LockFileBounded()) file = std::unique_lock<std::recursive_mutex>(mFileMutex, std::adopt_lock);
    {
        // Writers check the flag again under this lock, so nothing can be
        // queued after the final write below.
        ScopedLock lock(mLogEntries);
        initialized = 0;
    }
    WriteQueue();
    TLogManager* self = this;
    logman::pDefInst.compare_exchange_strong(self, nullptr);
    Close();
}

bool TLogManager::LockFileBounded() {
    return TakeBefore(std::chrono::steady_clock::now() + std::chrono::milliseconds(kFileWaitMs),
                      [this] { return mFileMutex.try_lock(); });
}

int TLogManager::Poll() {
    if (!initialized) return -1;
    std::lock_guard<std::recursive_mutex> file(mFileMutex);
    WriteQueue();
    return 0;
}

int TLogManager::Flush() {
    if (!initialized) return -1;
    std::unique_lock<std::recursive_mutex> file;
    if (LockFileBounded()) file = std::unique_lock<std::recursive_mutex>(mFileMutex, std::adopt_lock);
    // Every line is one write(2) of its own: nothing waits in a buffer of ours.
    WriteQueue();
    return 0;
}

void TLogManager::WriteQueue() {
    std::deque<std::shared_ptr<TLogEntry>> batch;
    {
        ScopedLock lock(mLogEntries);
        batch.swap(*&mLogEntries);
    }
    LinesToGo = static_cast<int>(batch.size());
    mLogHistory.insert(mLogHistory.end(), batch.begin(), batch.end());
    while (mLogHistory.size() > kHistorySize) mLogHistory.pop_front();

    for (const auto& entry : batch) {
        --LinesToGo;
        SwitchDateIfDue();
        if (!entry->InFile) WriteToFile(entry->Message + "\n");
        HandOn(*entry);
    }

    if (MyUtils::IsTime(FileCheckTime, kFileCheckIntervalMs)) CheckFile();
}

void TLogManager::CheckFile() {
    if (mLogFileLocation.empty()) return;
    std::lock_guard<std::mutex> write(mWriteMutex);
    const int fd = mFileFd.load();
    if (fd < 0) {
        if (OpenFile(true)) EndFailing();
        return;
    }
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) != 0) return;
    const bool deleted = open.st_nlink == 0;
    const bool inPlace = !deleted && ::stat(mLogFileLocation.c_str(), &named) == 0 &&
                         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
    if (!inPlace && !OpenFile(true)) {
        // Said by OpenFile; the lines that went into a deleted file count too.
        if (deleted) mLinesLost += CountLines(mSinceCheck) + mSinceCheckCutLines;
    } else if (!inPlace) {
        // What went into a deleted file since the last look is nowhere else:
        // it is written again, but for what the buffer could not keep.
        std::string text = "log file " + mLogFileLocation.string() + (deleted ? " was deleted" : " was moved away") +
                           ": made again";
        if (deleted && mSinceCheckCutLines > 0) text += ", " + std::to_string(mSinceCheckCutLines) + " lines lost";
        SayAboutFile(LT_WARN, text, true);
        const int error = deleted ? WriteWhole(mFileFd.load(), mSinceCheck) : 0;
        if (error != 0) {
            StartFailing(error);
            mLinesLost += CountLines(mSinceCheck);
        }
        EndFailing();
    }
    mSinceCheck.clear();
    mSinceCheckCutLines = 0;
}

void TLogManager::SwitchDateIfDue() {
    if (!MyUtils::IsTime(LastTime, kDateCheckIntervalMs)) return;
    const std::string today = MyUtils::GetCurrentDateString();
    if (today == CurrentDateString) return;
    CurrentDateString = today;
    WriteToFile("Switching to log with date " + today);
    Open();
}

void TLogManager::HandOn(const TLogEntry& entry) {
    if (pfOnWriteLog) {
        try {
            pfOnWriteLog(pUserData, entry, LinesToGo);
        } catch (...) {
            std::puts("LogManager:Poll:pfOnWriteLog unhandled exception");
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(mHookMutex);
        if (mDBLogHook) {
            try {
                mDBLogHook(entry, LinesToGo);
            } catch (...) {
                std::puts("LogManager:Poll:DBLogHook unhandled exception");
            }
        }
    }
    try {
        OnWriteLog(entry, LinesToGo);
    } catch (...) {
        std::puts("LogManager:Poll:OnWriteLog unhandled exception");
    }
}

int TLogManager::Open() {
    FullLogFileFilename = LogFileFilename;
    MyUtils::StringReplace(FullLogFileFilename, ".log", "");
    MyUtils::StringReplace(FullLogFileFilename, ".txt", "");
    const fs::path given(LogFileFilename);
    const fs::path folder = given.has_parent_path() ? given.parent_path() : fs::path(".");
    if (AutoHandleOldLogs) PruneOldLogs(folder, BaseStem(LogFileFilename));

    CurrentDateString = MyUtils::GetCurrentDateString();
    {
        std::lock_guard<std::mutex> write(mWriteMutex);
        mLogFileLocation = FullLogFileFilename + "_" + CurrentDateString + ".log";
    }

    const std::error_code ec = MakeFileIfMissing(mLogFileLocation);
    if (ec)
        LOGS_LOG(logs::LogApp, Error, "Can't create log folder %s: %s", mLogFileLocation.parent_path().c_str(),
                 ec.message().c_str());

    bool opened = false;
    {
        std::lock_guard<std::mutex> write(mWriteMutex);
        opened = OpenFile();
        // What the last file got is not this one's to write again.
        mSinceCheck.clear();
        mSinceCheckCutLines = 0;
    }
    if (opened)
        WriteToFile("\n\n");
    else
        LOGS_LOG(logs::LogApp, Error, "Can't open log file %s", mLogFileLocation.c_str());

    if (mFileFd.load() >= 0 || pfOnWriteLog) return 0;
    LOGS_LOG(logs::LogApp, Warning, "No channels to output. Will output to console.");
    OutputToConsole = true;
    return -1;
}

// Deletes all but the newest kKeptLogFiles ".log" files of folder whose names
// begin with stem. Only regular files directly in the folder (no links, no
// subfolders); a file-system error is logged and the rest goes on.
void TLogManager::PruneOldLogs(const fs::path& folder, const std::string& stem) {
    if (stem.empty()) {
        LOGS_LOG(logs::LogApp, Warning, "Log file name %s has no base name: old logs are not pruned.",
                 LogFileFilename.c_str());
        return;
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;

    std::vector<std::pair<fs::file_time_type, fs::path>> logs;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (it->symlink_status(entryError).type() != fs::file_type::regular) continue;
        const fs::path name = it->path().filename();
        if (name.extension() != ".log" || name.stem().string().rfind(stem, 0) != 0) continue;
        const auto written = it->last_write_time(entryError);
        if (!entryError) logs.emplace_back(written, it->path());
    }
    if (ec) {
        LOGS_LOG(logs::LogApp, Error, "Can't list log folder %s: %s", folder.c_str(), ec.message().c_str());
        return;
    }
    if (logs.size() <= kKeptLogFiles) return;

    std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kKeptLogFiles; i < logs.size(); ++i) {
        if (!fs::remove(logs[i].second, ec) && ec)
            LOGS_LOG(logs::LogApp, Error, "Can't delete old log %s: %s", logs[i].second.c_str(), ec.message().c_str());
    }
}

bool TLogManager::OpenFile(bool create) {
    if (create) MakeFileIfMissing(mLogFileLocation);
    const int fd = ::open(mLogFileLocation.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        // Lines go to no older file than the day's.
        const int old = mFileFd.exchange(-1);
        if (old >= 0) ::close(old);
        StartFailing(error);
        return false;
    }
    const int open = mFileFd.load();
    if (open < 0) {
        mFileFd = fd;
        return true;
    }
    // The number stays: a WriteNow in flight writes to the old file or the new.
    ::dup2(fd, open);
    ::close(fd);
    return true;
}

void TLogManager::Close() {
    {
        // Under the writers' lock: none writes to the number once reused.
        std::lock_guard<std::mutex> write(mWriteMutex);
        const int fd = mFileFd.exchange(-1);
        if (fd < 0) return;
        ::close(fd);
    }
    std::printf("%s closed.\n", FullLogFileFilename.c_str());
    FullLogFileFilename.clear();
}

std::shared_ptr<TLogEntry> TLogManager::MakeEntry(char colour, TLogType type, uint64_t gameId,
                                                  const std::string& text) const {
    auto entry = std::make_shared<TLogEntry>();
    entry->LogType = type;
    entry->GameId = gameId;
    entry->Color = colour;
    std::string& line = entry->Message;
    line = AsctimeText(GetClock().GetTime());
    line += bAppendPrefix ? TypePrefix(type) : ": ";
    line += text;
    if (type > LT_USER)
        line = line.substr(0, kStampSize) + ": LT_USER_" + MyUtils::itos(type) + line.substr(kStampSize);
    return entry;
}

void TLogManager::Echo(const TLogEntry& entry) const {
    if (!OutputToConsole) return;
    if (entry.Color != 0)
        std::printf("\033[38;5;%um%s\033[0m\n", static_cast<unsigned>(static_cast<unsigned char>(entry.Color)),
                    entry.Message.c_str());
    else
        std::puts(entry.Message.c_str());
}

bool TLogManager::Queue(std::shared_ptr<TLogEntry> entry, const std::string& text) {
    ScopedLock lock(mLogEntries);
    if (!initialized) return false;
    Time = GetClock().GetTime();
    LastLog = text;
    mLogEntries->push_back(std::move(entry));
    return true;
}

int TLogManager::_WriteLog(char colour, TLogType type, uint64_t gameId, const std::string& text) {
    if (!initialized) return -1;
    auto entry = MakeEntry(colour, type, gameId, text);
    Echo(*entry);
    return Queue(std::move(entry), text) ? 0 : -1;
}

int TLogManager::WriteNow(TLogType type, const std::string& text) {
    if (!initialized) return -1;
    auto entry = MakeEntry(0, type, 0, text);
    WriteToFile(entry->Message + "\n");
    Echo(*entry);
    std::fflush(stdout);
    entry->InFile = true;
    return Queue(std::move(entry), text) ? 0 : -1;
}

int TLogManager::WriteLog(TLogType type, uint64_t gameId, const std::string& text) {
    return _WriteLog(0, type, gameId, text);
}

int TLogManager::WriteLog(TLogType type, std::string text) {
    return WriteLog(type, 0, text);
}

int TLogManager::WriteLog(std::string text) {
    return WriteLog(LT_PLAIN, 0, text);
}

int TLogManager::WriteLog(TLogType type, uint64_t gameId, const char* format, ...) {
    if (!format || !initialized) return -1;
    va_list args;
    va_start(args, format);
    const std::string text = VFormat(format, args);
    va_end(args);
    _WriteLog(0, type, gameId, text);
    return 0;
}

int TLogManager::WriteColoredLog(char colour, TLogType type, uint64_t gameId, const char* format, ...) {
    if (!format || !initialized) return -1;
    va_list args;
    va_start(args, format);
    const std::string text = VFormat(format, args);
    va_end(args);
    _WriteLog(colour, type, gameId, text);
    return 0;
}

void TLogManager::WriteToFile(const std::string& text) {
    std::lock_guard<std::mutex> write(mWriteMutex);
    WriteLineLocked(text);
}

bool TLogManager::WriteLineLocked(const std::string& text) {
    if (mWriteFailing && !EndFailing()) {
        ++mLinesLost;
        return false;
    }
    const int fd = mFileFd.load();
    const int error = fd < 0 ? EBADF : WriteWhole(fd, text);
    if (error != 0) {
        StartFailing(error);
        ++mLinesLost;
        return false;
    }
    if (mSinceCheck.size() + text.size() <= kSinceCheckBytes)
        mSinceCheck += text;
    else
        ++mSinceCheckCutLines;
    return true;
}

void TLogManager::StartFailing(int error) {
    if (mWriteFailing) return;
    mWriteFailing = true;
    mLinesLost = 0;
    SayAboutFile(LT_ERROR,
                 "log file " + mLogFileLocation.string() + " cannot be written (" +
                     std::generic_category().message(error) + "): its lines are counted until it can",
                 false);
}

bool TLogManager::EndFailing() {
    if (!mWriteFailing) return true;
    if (!SayAboutFile(LT_INFO, "log file writable again after " + std::to_string(mLinesLost) + " lines lost", true))
        return false;
    mWriteFailing = false;
    mLinesLost = 0;
    return true;
}

bool TLogManager::SayAboutFile(TLogType type, const std::string& text, bool inFile) {
    const std::string line = AsctimeText(GetClock().GetTime()) + TypePrefix(type) + text + "\n";
    if (inFile) {
        const int fd = mFileFd.load();
        if (fd < 0 || WriteWhole(fd, line) != 0) return false;
    }
    WriteWhole(STDERR_FILENO, line);
    return true;
}

void TLogManager::WriteQueuedAfterCrash(unsigned waitMs) {
    const int fd = mFileFd.load();
    if (fd < 0) return;
    // Locks that a live thread holds come free within moments; the crashed
    // thread's never do.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    if (!TakeBefore(end, [this] { return mFileMutex.try_lock(); })) return;
    std::lock_guard<std::recursive_mutex> file(mFileMutex, std::adopt_lock);
    if (!TakeBefore(end, [this] { return mLogEntries.TryLock(); })) return;
    for (const auto& entry : *&mLogEntries) {
        if (entry->InFile) continue;
        iovec parts[2] = {{const_cast<char*>(entry->Message.data()), entry->Message.size()},
                          {const_cast<char*>("\n"), 1}};
        if (::writev(fd, parts, 2) < 0) break;
    }
    mLogEntries.Unlock();
}

void TLogManager::StampWithoutLocks(std::time_t when, char* out) {
    long long local = static_cast<long long>(when) + gLocalOffsetSeconds.load(std::memory_order_relaxed);
    long long days = local / 86400;
    long long second = local % 86400;
    if (second < 0) {
        second += 86400;
        --days;
    }
    // The civil date of a day count from 1970-01-01 (proleptic Gregorian).
    const long long shifted = days + 719468;
    const long long era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const long long dayOfEra = shifted - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;  // from March
    const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const int weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday

    const auto put = [&out](const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) *out++ = text[i];
    };
    // value right-aligned in width places, fill before its first digit.
    const auto digits = [&out](long long value, int width, char fill) {
        for (int place = width - 1; place >= 0; --place) {
            const bool digit = value > 0 || place == width - 1;
            out[place] = digit ? static_cast<char>('0' + value % 10) : fill;
            value /= 10;
        }
        out += width;
    };
    put(kDays[weekday], 3);
    put(" ", 1);
    put(kMonths[month - 1], 3);
    digits(day, 3, ' ');
    put(" ", 1);
    digits(second / 3600, 2, '0');
    put(":", 1);
    digits(second / 60 % 60, 2, '0');
    put(":", 1);
    digits(second % 60, 2, '0');
    put(" ", 1);
    digits(year, 4, '0');
}

std::string TLogManager::PopLogHistory() {
    std::lock_guard<std::recursive_mutex> file(mFileMutex);
    if (!initialized || mLogHistory.empty()) return "";
    std::string message = mLogHistory.front()->Message;
    mLogHistory.pop_front();
    return message;
}

std::string TLogManager::GetLastLog() {
    ScopedLock lock(mLogEntries);
    return LastLog;
}

void TLogManager::SetDatabaseHook(TDBLogHook hook) {
    std::lock_guard<std::recursive_mutex> lock(mHookMutex);
    mDBLogHook = std::move(hook);
}

void TLogManager::OnWriteLog(const TLogEntry&, int) {}

}  // namespace velk_sdl2
