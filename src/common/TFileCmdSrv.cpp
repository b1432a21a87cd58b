// TFileCmdSrv: commands dropped as files into the games folder's "CMD".

#include "common/TFileCmdSrv.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "common/TDBApplication.h"
#include "common/TDBManager.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/TPlatform.h"
#include "velk-sdl2/TahMemberLarge.h"
#include "velk-sdl2/logman.h"

namespace {

using velk_sdl2::logman::WriteLog;

const char* const kLineAction = "HandleFileCmdSrvLine";
// A command is one short word; more than this of a first line is not read.
constexpr std::size_t kMaxLineBytes = 4096;

bool Blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The whole line, NUL bytes included: "RESTART\0junk" is not RESTART.
bool SameWord(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && strcasecmp(a.c_str(), b) == 0;
}

// The line as it may go into a log: control characters (NUL included)
// written as \xNN, so a command file cannot forge or cut log lines.
std::string Printable(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out.push_back(c);
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        out += escaped;
    }
    return out;
}

// The folder's path without trailing slashes: with one, open() would follow
// a link in the folder's place even with O_NOFOLLOW.
std::string FolderPath(const std::string& dir) {
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

enum class CommandFolder { Scanned, Missing, Refused };

// Calls onFile with an open descriptor for each regular file directly in the
// folder, then deletes the file. The folder itself is opened without
// following a link, and refused when it is not the program user's own or
// others may write to it: then nothing in it is read or deleted. Entries are
// opened relative to it, without following links and without blocking, and
// judged by what was opened, so a planted link or FIFO is neither followed
// nor waited on; those and anything that does not open stay where they are.
CommandFolder ForEachCommandFile(const std::string& dir, const std::function<void(int fd)>& onFile) {
    const std::string path = FolderPath(dir);
    const int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        // Something else in the folder's place (a link, a file) is refused;
        // a missing folder, or a parent that is no folder, is for MakeFolders.
        struct stat entry {};
        const bool occupied = (errno == ELOOP || errno == ENOTDIR) && lstat(path.c_str(), &entry) == 0;
        return occupied ? CommandFolder::Refused : CommandFolder::Missing;
    }
    struct stat folder {};
    if (fstat(dirFd, &folder) != 0 || folder.st_uid != geteuid() || (folder.st_mode & S_IWOTH) != 0) {
        close(dirFd);
        return CommandFolder::Refused;
    }
    std::vector<std::string> names;
    if (DIR* listing = fdopendir(dup(dirFd))) {
        while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
        closedir(listing);
    }
    for (const std::string& name : names) {
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (regular) onFile(fd);
        close(fd);
        if (regular) unlinkat(dirFd, name.c_str(), 0);
    }
    close(dirFd);
    return CommandFolder::Scanned;
}

// Creates the command folder (0770: the program's user and group only) and
// its missing parents; an existing one counts as made (the scan judges it).
bool MakeFolders(const std::string& dir) {
    const std::string path = FolderPath(dir);
    for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string part = path.substr(0, pos);
        const mode_t mode = pos == std::string::npos ? 0770 : 0755;
        if (!part.empty() && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Every line of the address file; text after the last line end counts when not empty.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TFileCmdSrv::~TFileCmdSrv() {
    Unload();
    if (pApplication) pApplication->UnregisterAllActionHandlersByRelatedObject(this, true);
}

int TFileCmdSrv::Load(void* /*pInitData*/) {
    if (!pApplication) return -1;
    pDBMngr = dynamic_cast<TDBManager*>(pApplication->GetModuleByName("DBManager1"));
    velk_sdl2::TAppParam* dir = pApplication->GetParam("OldGamesDir", 15);
    old_games_dir = dir ? dir->AsString() : "";
    pApplication->AddActionListener(
        kLineAction,
        new velk_sdl2::TahMemberLarge<TFileCmdSrv>(this, &TFileCmdSrv::handleLineRead, nullptr,
                                                   velk_sdl2::TActionHandler::ahtExecuteEndless),
        velk_sdl2::ACTION_NORMAL);
    if (Blank(old_games_dir)) {
        // Without a games folder the command folder would be "/CMD/".
        WriteLog(LOG_CMD_WARN, 0, "%s", "FileCommandService: no games folder (OldGamesDir) set, service disabled");
        Disable();
    } else {
        const std::string cmdDir = old_games_dir + "/CMD/";
        // Files left from before the start are discarded, never run.
        ForEachCommandFile(cmdDir, [](int) {});
        mScanning = true;
        pThread = std::thread(&TFileCmdSrv::FileCheckThread, this, FileThreadData{Interval, cmdDir});
    }
    if (!pDBMngr) return -1;
    if (pApplication->GUI()) pGUIMessage = std::make_unique<TGUIMessageData>(false);
    for (const auto& [name, member] : {std::pair{"DoHandpay", &TFileCmdSrv::HandPayCheck},
                                       std::pair{"OnPayOutCompleted", &TFileCmdSrv::ConfirmPayout}})
        pApplication->AddActionListener(
            name,
            new velk_sdl2::TahMemberLarge<TFileCmdSrv>(this, member, nullptr,
                                                       velk_sdl2::TActionHandler::ahtExecuteEndless),
            velk_sdl2::ACTION_NORMAL);
    WaitingPayoutConfirmation = false;
    return 0;
}

int TFileCmdSrv::Unload() {
    Disable();
    OnDisable();  // also when the module was disabled before
    if (pThread.joinable()) pThread.join();
    pGUIMessage.reset();
    return 0;
}

void TFileCmdSrv::OnDisable() {
    {
        std::lock_guard<std::mutex> lock(mQuitMutex);
        mScanning = false;
    }
    mQuitCv.notify_all();
}

bool TFileCmdSrv::WaitForNextPass(int ms) {
    std::unique_lock<std::mutex> lock(mQuitMutex);
    return !mQuitCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !mScanning.load(); });
}

// Thread "FileCmdSrv".
void TFileCmdSrv::FileCheckThread(FileThreadData data) {
    velk_sdl2::TApplication* app = pApplication;
    bool refusedLogged = false;  // one line while the folder stays refused
    while (WaitForNextPass(data.Interval)) {
        const CommandFolder folder = ForEachCommandFile(data.CmdDir, [app](int fd) {
            const std::string line = TFileCmdSrv::ReadCommandLine(fd);
            if (!line.empty()) app->GenerateAction(kLineAction, new std::string(line), velk_sdl2::ACTION_ANY);
        });
        if (folder == CommandFolder::Refused) {
            if (!refusedLogged)
                WriteLog(LOG_CMD_WARN, 0,
                         "FileCommandService: command folder %s refused (a link, not this user's, or writable by "
                         "others); nothing in it is read",
                         Printable(FolderPath(data.CmdDir)).c_str());
            refusedLogged = true;
            continue;
        }
        refusedLogged = false;
        if (folder == CommandFolder::Scanned || MakeFolders(data.CmdDir)) continue;
        printf("FileCommandService: Can not open directory %s", data.CmdDir.c_str());
        fflush(stdout);
        app->GenerateAction(kLineAction, nullptr, velk_sdl2::ACTION_ANY);
        // The handler disables the service; nothing more to scan meanwhile.
        mScanning = false;
    }
}

std::string TFileCmdSrv::ReadCommandLine(int fd) {
    std::string line;
    char buffer[512];
    while (line.size() < kMaxLineBytes) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, static_cast<std::size_t>(got));
        if (line.find('\n') != std::string::npos) break;
    }
    line = line.substr(0, std::min(line.find('\n'), kMaxLineBytes));
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

void TFileCmdSrv::handleLineRead(std::string, void* hActionData, void*) {
    std::unique_ptr<std::string> data(static_cast<std::string*>(hActionData));
    if (!data) {
        Disable();
        return;
    }
    std::string line = *data;
    if (line.compare(0, 15, "SHOW_MESSAGEBOX") == 0) {
        if (line.find(' ') == std::string::npos) {
            line = "command_error";
        } else if (pGUIMessage) {
            pGUIMessage->setText(line.substr(15));
            pGUIMessage->setShowForMs(10000);
            line = "SHOW_MESSAGEBOX";
        }
    }
    ParseCommand(line);
}

int TFileCmdSrv::ParseCommand(std::string Command) {
    if (SameWord(Command, "TELLON") || SameWord(Command, "TELLOFF")) return 0;
    const std::string shown = Printable(Command);
    WriteLog(LOG_CMD_INFO, 0, "Command %s recived from File", shown.c_str());
    if (SameWord(Command, "TOUCH_CALIB")) {
    } else if (SameWord(Command, "RESTART")) {
        pApplication->terminate(velk_sdl2::RESTART, false);
    } else if (SameWord(Command, "FORGET")) {
        WriteLog(LOG_CMD_INFO, 0, "%s", "Clearing playboard number and restarting...");
        auto* dbApp = dynamic_cast<TDBApplication*>(pApplication);
        const int number = dbApp ? dbApp->RegisteredInstance()->Number : -1;
        if (pDBMngr) {
            const int result = pDBMngr->ExecuteSync<int>(
                [number](TGameDBSrv* srv, fb::StatementPtr&, fb::TransactionPtr&) {
                    TGameDBSrv::Instance placeholder;
                    std::string description;
                    return srv->RegisterInstance("PLATFORM", "", "", -1, -1, "", "", "", "", number, placeholder,
                                                 description);
                },
                -4, 0, false, true, false);
            // A failed registration is otherwise silent; the restart follows all the same.
            if (result < 0 || result > 2)
                WriteLog(LOG_CMD_WARN, 0, "FORGET: placeholder registration failed (%d)", result);
        } else {
            WriteLog(LOG_CMD_WARN, 0, "%s", "FORGET: no database module, number not given away");
        }
        pApplication->terminate(velk_sdl2::RESTART, false);
    } else if (SameWord(Command, "PANIC_INVOKE")) {
        auto screen = [this](const char* name) {
            velk_sdl2::TAppParam* param = pApplication->GetParam(name, 15);
            return std::to_string(param ? param->AsInteger(0) : 0);
        };
        const std::vector<std::string> lines = ReadLines("TerminalPanic.addr");
        if (lines.empty()) return 0;
        if (mPanicRunning->exchange(true)) {
            // One run at a time: a flood of files starts the script once.
            WriteLog(LOG_CMD_WARN, 0, "%s", "PANIC_INVOKE ignored: the panic script is still running");
            return 0;
        }
        const std::string& address = lines[static_cast<std::size_t>(rand()) % lines.size()];
        // env changes the working folder itself: no shell sees the address.
        std::vector<std::string> argv = {"env",   "-C", PanicFolder, "./TerminalPanic.sh", address, screen("ScreenW"),
                                         screen("ScreenH")};
        // The waiter owns nothing of the service (the script may outlive it),
        // so it is left to end by itself.
        std::thread([running = mPanicRunning, argv = std::move(argv)] {
            velk_sdl2::Platform().StartCommand(argv, true);
            *running = false;
        }).detach();
    } else {
        WriteLog(LOG_CMD_WARN, 0, "Unknown command %s.", shown.c_str());
    }
    return 0;
}
