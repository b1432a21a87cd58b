#include "velk-sdl2/TLogManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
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
constexpr Uint32 kReopenIntervalMs = 37840;
constexpr std::size_t kTimeLength = 24;

// The whole text with as few writes as it takes; false when one fails.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The local time as asctime writes it, without its line end:
// "Mon Dec 14 03:28:07 2026" (English names whatever the locale).
std::string AsctimeText(std::time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    localtime_r(&when, &t);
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
    LastTime = FileOpenTime = GetClock().GetTicks();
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
    // A plain try-lock loop: the sanitizers see every step of it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFileWaitMs);
    while (!mFileMutex.try_lock()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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

    if (mFileFd.load() < 0 && MyUtils::IsTime(FileOpenTime, kReopenIntervalMs) && !mLogFileLocation.empty())
        OpenFile();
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
    mLogFileLocation = FullLogFileFilename + "_" + CurrentDateString + ".log";

    std::error_code ec;
    if (!fs::exists(mLogFileLocation, ec)) {
        if (mLogFileLocation.has_parent_path()) fs::create_directories(mLogFileLocation.parent_path(), ec);
        if (ec)
            LOGS_LOG(logs::LogApp, Error, "Can't create log folder %s: %s", mLogFileLocation.parent_path().c_str(),
                     ec.message().c_str());
        const int created = ::open(mLogFileLocation.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (created >= 0) {
            WriteAll(created, "== APP CREATED THIS FILE ==\n");
            ::close(created);
        }
    }

    if (OpenFile())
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

bool TLogManager::OpenFile() {
    const int fd = ::open(mLogFileLocation.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Lines go to no older file than the day's.
        const int old = mFileFd.exchange(-1);
        if (old >= 0) ::close(old);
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
    const int fd = mFileFd.exchange(-1);
    if (fd < 0) return;
    ::close(fd);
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
        line = line.substr(0, kTimeLength) + ": LT_USER_" + MyUtils::itos(type) + line.substr(kTimeLength);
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
    const int fd = mFileFd.load();
    const std::string line = entry->Message + "\n";
    if (fd < 0 || !WriteAll(fd, line)) std::printf("logman(logfile error): %s", line.c_str());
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
    const int fd = mFileFd.load();
    if (fd < 0 || !WriteAll(fd, text)) std::printf("logman(logfile error): %s\n", text.c_str());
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
