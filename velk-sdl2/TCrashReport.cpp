#include "velk-sdl2/TCrashReport.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "velk-sdl2/TClock.h"
#include "velk-sdl2/TLogManager.h"

extern char** environ;

namespace velk_sdl2::crash_report {

namespace {

// ---- Memory set aside at start ----

constexpr std::size_t kPathBytes = 1024;
constexpr std::size_t kBuildIdBytes = 32;  // a SHA-1 build ID has 20

// A module (executable, library, the vDSO) that frames lie in.
struct TModule {
    char Path[kPathBytes];  // as /proc/self/maps names it
    std::uintptr_t Start;   // its mapping at file offset 0: its ELF header
    std::uintptr_t HeaderEnd;
    bool HeaderReadable;
    std::uintptr_t Bias;  // an address in the file is the address minus Bias
    unsigned char BuildId[kBuildIdBytes];
    std::size_t BuildIdBytes;
};

// The crashed thread's frames: gRawFrames[0] is TakeFrames itself.
void* gRawFrames[kMaxFrames + 1];
void** const gFrames = gRawFrames + 1;
int gFrameCount = 0;
// The module of each frame: an index into gModules, -1 for none.
int gFrameModule[kMaxFrames];
TModule gModules[kMaxFrames];
int gModuleCount = 0;

// The latest mapping at file offset 0 seen while reading the maps: where
// the module of the mappings after it begins.
struct TFirstMapping {
    char Path[kPathBytes];
    std::uintptr_t Start, End;
    bool Readable;
} gFirstMapping;

char gMapsText[64 * 1024];

// The symbol helper's pipes (our ends), set once at start.
int gHelperRequests = -1;
int gHelperReplies = -1;
char gReplyText[64 * 1024];

// Text built without allocating: what does not fit is cut.
class TReportText {
public:
    void Clear() { mLength = 0; }
    TReportText& Text(const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length && mLength < sizeof mText; ++i) mText[mLength++] = text[i];
        return *this;
    }
    TReportText& Text(const char* text) { return Text(text, std::strlen(text)); }
    TReportText& Decimal(long long value) {
        char digits[24];
        std::size_t count = 0;
        const bool negative = value < 0;
        unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest);
        if (negative) Text("-");
        while (count) Text(&digits[--count], 1);
        return *this;
    }
    // Lower-case hex digits; with prefix, after "0x".
    TReportText& Hex(std::uintptr_t value, bool prefix = true) {
        static constexpr char kDigits[] = "0123456789abcdef";
        char digits[2 * sizeof value];
        std::size_t count = 0;
        do {
            digits[count++] = kDigits[value & 0xF];
            value >>= 4;
        } while (value);
        if (prefix) Text("0x");
        while (count) Text(&digits[--count], 1);
        return *this;
    }
    // A log line's start: the stamp and the plain line's ": ".
    TReportText& Stamp() {
        char stamp[TLogManager::kStampSize];
        TLogManager::StampWithoutLocks(GetClock().GetTime(), stamp);
        return Text(stamp, sizeof stamp).Text(": ");
    }
    TReportText& Line(const char* text) { return Stamp().Text(text).Text("\n"); }
    void WriteTo(const int (&fds)[2]) const {
        for (int fd : fds)
            if (fd >= 0) WriteEvery(fd, mText, mLength);
    }
    static bool WriteEvery(int fd, const char* text, std::size_t length) {
        while (length > 0) {
            const ssize_t written = ::write(fd, text, length);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            text += written;
            length -= static_cast<std::size_t>(written);
        }
        return true;
    }
    const char* Data() const { return mText; }
    std::size_t Length() const { return mLength; }

private:
    char mText[64 * 1024];
    std::size_t mLength = 0;
};

TReportText gRawText;     // the crashed thread's
TReportText gSymbolText;  // the reporter's
TReportText gRequestText;

// ---- Where the frames lie: /proc/self/maps, read without the loader's
// lock (dladdr and dl_iterate_phdr take it, and the crashed thread may be
// inside dlopen) and with modules loaded after start ----

const char* ParseHex(const char* at, std::uintptr_t& value) {
    value = 0;
    for (;; ++at) {
        const char c = *at;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<std::uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
        else
            return at;
    }
}

const char* SkipField(const char* at) {
    while (*at && *at != ' ') ++at;
    while (*at == ' ') ++at;
    return at;
}

void CopyPath(char (&to)[kPathBytes], const char* from) {
    std::size_t i = 0;
    for (; from[i] && i + 1 < kPathBytes; ++i) to[i] = from[i];
    to[i] = '\0';
}

bool EndsWith(const char* text, const char* end) {
    const std::size_t length = std::strlen(text), endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

// The build ID and load bias from the module's ELF headers in memory, read
// only where its first mapping lies.
void ReadElfHeaders(TModule& module) {
    module.Bias = module.Start;
    module.BuildIdBytes = 0;
    if (!module.HeaderReadable) return;
    const auto within = [&module](std::uintptr_t at, std::uintptr_t bytes) {
        return at >= module.Start && at + bytes >= at && at + bytes <= module.HeaderEnd;
    };
    if (!within(module.Start, sizeof(ElfW(Ehdr)))) return;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(module.Start);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) return;
    const std::uintptr_t table = module.Start + header->e_phoff;
    if (header->e_phentsize != sizeof(ElfW(Phdr)) || !within(table, header->e_phnum * sizeof(ElfW(Phdr)))) return;
    const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(table);
    if (header->e_type == ET_EXEC) {
        module.Bias = 0;
    } else {
        for (int i = 0; i < header->e_phnum; ++i) {
            if (segments[i].p_type != PT_LOAD) continue;
            module.Bias = module.Start - (segments[i].p_vaddr - segments[i].p_offset);
            break;
        }
    }
    for (int i = 0; i < header->e_phnum && module.BuildIdBytes == 0; ++i) {
        const ElfW(Phdr)& notes = segments[i];
        std::uintptr_t at = module.Bias + notes.p_vaddr;
        const std::uintptr_t end = at + notes.p_memsz;
        if (notes.p_type != PT_NOTE || !within(at, notes.p_memsz)) continue;
        const std::uintptr_t align = notes.p_align == 8 ? 8 : 4;
        const auto padded = [align](std::uintptr_t bytes) { return (bytes + align - 1) & ~(align - 1); };
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const std::uintptr_t name = at + sizeof(ElfW(Nhdr));
            const std::uintptr_t description = name + padded(note->n_namesz);
            const std::uintptr_t next = description + padded(note->n_descsz);
            if (next > end || next <= at) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::memcmp(reinterpret_cast<const char*>(name), "GNU", 4) == 0) {
                module.BuildIdBytes = note->n_descsz < kBuildIdBytes ? note->n_descsz : kBuildIdBytes;
                std::memcpy(module.BuildId, reinterpret_cast<const void*>(description), module.BuildIdBytes);
                break;
            }
            at = next;
        }
    }
}

// The module of the mapping [low, high) at file offset offset named path,
// added when new.
int ModuleOf(const char* path, std::uintptr_t low, std::uintptr_t offset) {
    for (int i = 0; i < gModuleCount; ++i)
        if (std::strcmp(gModules[i].Path, path) == 0) return i;
    if (gModuleCount == kMaxFrames) return -1;
    TModule& module = gModules[gModuleCount];
    CopyPath(module.Path, path);
    // Only a file's or the vDSO's start is an ELF header (a pseudo-mapping
    // such as [vvar] may not even be readable).
    const bool elf = path[0] == '/' || std::strcmp(path, "[vdso]") == 0;
    if (elf && std::strcmp(gFirstMapping.Path, path) == 0) {
        module.Start = gFirstMapping.Start;
        module.HeaderEnd = gFirstMapping.End;
        module.HeaderReadable = gFirstMapping.Readable;
    } else {
        // No mapping of its start seen: its offsets are still right.
        module.Start = low - offset;
        module.HeaderEnd = module.Start;
        module.HeaderReadable = false;
    }
    ReadElfHeaders(module);
    return gModuleCount++;
}

// The return address of a call points after it: the call is one byte back.
std::uintptr_t CallSite(int frame) { return reinterpret_cast<std::uintptr_t>(gFrames[frame]) - 1; }

void OnMapsLine(const char* line) {
    std::uintptr_t low = 0, high = 0, offset = 0;
    const char* at = ParseHex(line, low);
    if (*at != '-') return;
    at = ParseHex(at + 1, high);
    if (*at != ' ') return;
    const bool readable = at[1] == 'r';
    at = SkipField(at + 1);  // the permissions
    at = ParseHex(at, offset);
    at = SkipField(SkipField(SkipField(at)));  // the offset, device and inode
    const char* path = at;
    if (offset == 0 && path[0] != '\0') {
        CopyPath(gFirstMapping.Path, path);
        gFirstMapping.Start = low;
        gFirstMapping.End = high;
        gFirstMapping.Readable = readable;
    }
    for (int i = 1; i < gFrameCount; ++i) {
        const std::uintptr_t address = CallSite(i);
        if (gFrameModule[i] >= 0 || address < low || address >= high || path[0] == '\0') continue;
        gFrameModule[i] = ModuleOf(path, low, offset);
    }
}

void FindModules() {
    gModuleCount = 0;
    gFirstMapping.Path[0] = '\0';
    for (int& module : gFrameModule) module = -1;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::size_t have = 0;
    for (;;) {
        const ssize_t got = ::read(fd, gMapsText + have, sizeof gMapsText - 1 - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
        std::size_t begin = 0;
        for (std::size_t i = 0; i < have; ++i) {
            if (gMapsText[i] != '\n') continue;
            gMapsText[i] = '\0';
            OnMapsLine(gMapsText + begin);
            begin = i + 1;
        }
        std::memmove(gMapsText, gMapsText + begin, have - begin);
        have -= begin;
        if (have == sizeof gMapsText - 1) have = 0;  // a line longer than the buffer
    }
    ::close(fd);
}

// ---- The symbol helper ----

// Reads module paths and offsets in pairs of lines and answers each pair
// with addr2line's two lines an offset and "@@@". It ignores the stop
// signals a terminal or a supervisor sends the whole group: the program
// ends by its own way, and the helper with it (end of its input).
constexpr const char* kHelperScript =
    "trap '' INT TERM HUP QUIT PIPE\n"
    "while IFS= read -r module && IFS= read -r offsets; do\n"
    "  addr2line -C -f -e \"$module\" $offsets\n"
    "  echo @@@\n"
    "done\n";

void StartHelper() {
    int requests[2], replies[2];
    if (pipe2(requests, O_CLOEXEC) != 0) return;
    if (pipe2(replies, O_CLOEXEC) != 0) {
        ::close(requests[0]);
        ::close(requests[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, replies[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {"sh", "-c", kHelperScript, nullptr};
    pid_t helper = 0;
    const bool started =
        posix_spawn(&helper, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(requests[0]);
    ::close(replies[1]);
    if (!started) {
        ::close(requests[1]);
        ::close(replies[0]);
        return;
    }
    gHelperRequests = requests[1];
    gHelperReplies = replies[0];
}

long MillisecondsTo(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return left < 0 ? 0 : static_cast<long>(left);
}

// The helper's answer to one request, up to its "@@@" line, into
// gReplyText; its length, or -1 when it did not come by deadline.
long ReadReply(const timespec& deadline) {
    std::size_t have = 0;
    for (;;) {
        if (have >= 4 && std::memcmp(gReplyText + have - 4, "@@@\n", 4) == 0 &&
            (have == 4 || gReplyText[have - 5] == '\n'))
            return static_cast<long>(have - 4);
        if (have == sizeof gReplyText) return -1;
        pollfd ready{gHelperReplies, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(MillisecondsTo(deadline)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return -1;
        const ssize_t got = ::read(gHelperReplies, gReplyText + have, sizeof gReplyText - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        have += static_cast<std::size_t>(got);
    }
}

// The next line of text from at (its end excluded); at moves past it.
bool NextLine(const char*& at, const char* end, const char*& line, std::size_t& length) {
    if (at >= end) return false;
    line = at;
    while (at < end && *at != '\n') ++at;
    length = static_cast<std::size_t>(at - line);
    if (at < end) ++at;
    return true;
}

// Asks the helper for module's frames and writes what it names; false
// when the helper did not answer in time (it is out of step from then on).
bool SymbolizeModule(int module, const int (&fds)[2], const timespec& deadline) {
    const TModule& named = gModules[module];
    gRequestText.Clear();
    if (EndsWith(named.Path, " (deleted)"))
        // Replaced on disk since it was loaded: the file mapped is still here.
        gRequestText.Text("/proc/")
            .Decimal(getpid())
            .Text("/map_files/")
            .Hex(named.Start, false)
            .Text("-")
            .Hex(named.HeaderEnd, false);
    else
        gRequestText.Text(named.Path);
    gRequestText.Text("\n");
    for (int i = 1; i < gFrameCount; ++i)
        if (gFrameModule[i] == module) gRequestText.Hex(CallSite(i) - named.Bias).Text(" ");
    gRequestText.Text("\n");
    if (!TReportText::WriteEvery(gHelperRequests, gRequestText.Data(), gRequestText.Length())) return false;
    const long length = ReadReply(deadline);
    if (length < 0) return false;

    const char* at = gReplyText;
    const char* const end = gReplyText + length;
    gSymbolText.Clear();
    for (int i = 1; i < gFrameCount; ++i) {
        if (gFrameModule[i] != module) continue;
        const char *function = nullptr, *place = nullptr;
        std::size_t functionLength = 0, placeLength = 0;
        if (!NextLine(at, end, function, functionLength) || !NextLine(at, end, place, placeLength)) break;
        if (functionLength >= 2 && function[0] == '?' && function[1] == '?') continue;
        gSymbolText.Stamp().Text("(").Decimal(i).Text(") ").Text(function, functionLength);
        gSymbolText.Text(" ").Text(place, placeLength).Text("\n");
    }
    gSymbolText.WriteTo(fds);
    return true;
}

}  // namespace

void Prepare() {
    static pid_t preparedFor = 0;
    if (preparedFor == getpid()) return;
    preparedFor = getpid();
    // The first backtrace loads the unwinder, which allocates.
    void* frames[2];
    backtrace(frames, 2);
    if (gHelperRequests >= 0) {
        // Inherited from the process this one was forked from.
        ::close(gHelperRequests);
        ::close(gHelperReplies);
        gHelperRequests = gHelperReplies = -1;
    }
    StartHelper();
}

void TakeFrames() {
    const int taken = backtrace(gRawFrames, kMaxFrames + 1);
    gFrameCount = taken > 0 ? taken - 1 : 0;
}

void SayOnStandardError(int signum) {
    gRawText.Clear();
    // Standard error may be gone: the log file still gets the report.
    gRawText.Text("Error: signal ").Decimal(signum).Text(":\n").WriteTo({-1, STDERR_FILENO});
}

void WriteRawReport(int signum, bool reboot, const int (&fds)[2]) {
    // The first line at once, before anything that reads the process's memory.
    gRawText.Clear();
    gRawText.Stamp().Text("Signal ").Decimal(signum).Text(" received. Exiting...\n\n");
    gRawText.WriteTo(fds);

    FindModules();
    gRawText.Clear();
    if (gFrameCount > 1) gRawText.Line("================== BACKTRACE ==================");
    for (int i = 1; i < gFrameCount; ++i) {
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(gFrames[i]);
        gRawText.Stamp().Text("(").Decimal(i).Text(") ");
        if (gFrameModule[i] >= 0) {
            const TModule& module = gModules[gFrameModule[i]];
            gRawText.Text(module.Path).Text("(+").Hex(CallSite(i) - module.Bias).Text(")");
        } else {
            gRawText.Text("??");
        }
        gRawText.Text(" [").Hex(address).Text("]\n");
    }
    for (int m = 0; m < gModuleCount; ++m) {
        const TModule& module = gModules[m];
        gRawText.Stamp().Text("Module ").Text(module.Path).Text(": build ID ");
        if (module.BuildIdBytes == 0) gRawText.Text("unknown");
        for (std::size_t b = 0; b < module.BuildIdBytes; ++b) {
            if (module.BuildId[b] < 16) gRawText.Text("0");
            gRawText.Hex(module.BuildId[b], false);
        }
        gRawText.Text(", load address ").Hex(module.Bias).Text("\n");
    }
    if (gFrameCount > 1) gRawText.Line("================ BACKTRACE END ================");
    if (reboot) gRawText.Line("================ WILL REBOOT ON EXIT!!!!! ================");
    gRawText.WriteTo(fds);
}

void WriteSymbolLines(const int (&fds)[2], const timespec& deadline) {
    if (gHelperRequests < 0) return;
    // The program's own frames first: the likeliest cause.
    for (int pass = 0; pass < 2; ++pass) {
        for (int m = 0; m < gModuleCount; ++m) {
            const bool own = m == (gFrameCount > 1 ? gFrameModule[1] : -1);
            if ((pass == 0) != own || gModules[m].Path[0] != '/') continue;
            if (!SymbolizeModule(m, fds, deadline)) return;
        }
    }
}

}  // namespace velk_sdl2::crash_report
