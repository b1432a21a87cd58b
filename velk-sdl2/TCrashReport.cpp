#include "velk-sdl2/TCrashReport.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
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

// The signal as its handler got it: copied from the frame the kernel
// pushed, which is on the handler's own stack.
struct TSignal {
    int Number;
    bool Informed;              // a signal's, not the program's own call
    int Code;                   // si_code: > 0 when the kernel raised it
    std::uintptr_t Address;     // si_addr: the faulting address
    pid_t Sender;               // of a signal sent
    std::uintptr_t Pc, Sp, Lr;  // from the context (Lr: aarch64's link register)
    ucontext_t* Context;        // null: called without one (a thread check)
} gSignal;

// A frame of the report: its address and its number in the walk (1 is the
// faulting instruction itself, the others are return addresses).
struct TFrame {
    std::uintptr_t Address;
    long Number;
    bool Exact;  // the faulting instruction: not a return address
    int Module;  // an index into gModules, -1 for none
};
// The innermost frames, then the outermost of a walk longer than both.
TFrame gFrames[kMaxFrames];
int gFrameCount = 0;
TFrame gOuterFrames[kOuterFrames];  // a ring: frame n at (n - kInnerFrames - 1) % kOuterFrames
long gWalked = 0;                   // frames the walk met
bool gWalkFaulted = false;          // the walk ended at a fault of its own
bool gScanned = false;              // the frames after (1) come from a scan of the stack
TModule gModules[kMaxFrames];
int gModuleCount = 0;

// Where code lies (executable mappings) and the crashed thread's stack
// mapping, read from /proc/self/maps before the walk.
struct TRange {
    std::uintptr_t Low, High;
};
TRange gCode[1024];
int gCodeCount = 0;
TRange gStack{0, 0};

// The crashed thread's stamp, made once (the clock's seam is memory too).
char gCrashStamp[TLogManager::kStampSize + 2];
std::size_t gCrashStampLength = 0;

// A step of the crashed thread's report that reads the crashed memory: a
// fault inside it (the crash handler runs again, SA_NODEFER) jumps back
// here and ends the step instead of the report.
sigjmp_buf gStepJump;
std::atomic<bool> gInStep{false};
std::atomic<pthread_t> gStepThread{};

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
    // The same with the crashed thread's stamp, made once at the crash.
    TReportText& CrashStamp();
    TReportText& CrashLine(const char* text) { return CrashStamp().Text(text).Text("\n"); }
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

TReportText& TReportText::CrashStamp() { return Text(gCrashStamp, gCrashStampLength); }

TReportText gRawText;     // the crashed thread's
TReportText gSymbolText;  // the reporter's
TReportText gRequestText;

// Runs step, a part of the crashed thread's report that reads the crashed
// memory; false when a fault inside it ended it. Not nested.
template <typename TStep>
bool Guarded(TStep step) {
    if (sigsetjmp(gStepJump, 1) != 0) {
        gInStep = false;
        return false;
    }
    gStepThread = pthread_self();
    gInStep = true;
    step();
    gInStep = false;
    return true;
}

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
    if (!Guarded([&module] { ReadElfHeaders(module); })) {
        module.Bias = module.Start;
        module.BuildIdBytes = 0;
    }
    return gModuleCount++;
}

// The address to look the frame up by: a return address points after its
// call, the call is one byte back; the faulting instruction is itself.
std::uintptr_t CallSite(const TFrame& frame) { return frame.Exact ? frame.Address : frame.Address - 1; }

// The fields of a /proc/self/maps line; false for a line that is not one.
struct TMapping {
    std::uintptr_t Low, High, Offset;
    bool Readable, Executable;
    const char* Path;
};

bool ParseMapping(const char* line, TMapping& mapping) {
    const char* at = ParseHex(line, mapping.Low);
    if (*at != '-') return false;
    at = ParseHex(at + 1, mapping.High);
    if (*at != ' ' || !at[1] || !at[2] || !at[3]) return false;
    mapping.Readable = at[1] == 'r';
    mapping.Executable = at[3] == 'x';
    at = SkipField(at + 1);  // the permissions
    at = ParseHex(at, mapping.Offset);
    mapping.Path = SkipField(SkipField(SkipField(at)));  // the offset, device and inode
    return true;
}

void OnModuleLine(const char* line) {
    TMapping mapping{};
    if (!ParseMapping(line, mapping)) return;
    const char* path = mapping.Path;
    if (mapping.Offset == 0 && path[0] != '\0') {
        CopyPath(gFirstMapping.Path, path);
        gFirstMapping.Start = mapping.Low;
        gFirstMapping.End = mapping.High;
        gFirstMapping.Readable = mapping.Readable;
    }
    for (int i = 0; i < gFrameCount; ++i) {
        const std::uintptr_t address = CallSite(gFrames[i]);
        if (gFrames[i].Module >= 0 || address < mapping.Low || address >= mapping.High || path[0] == '\0') continue;
        gFrames[i].Module = ModuleOf(path, mapping.Low, mapping.Offset);
    }
}

// Where code and the crashed thread's stack lie.
void OnCodeLine(const char* line) {
    TMapping mapping{};
    if (!ParseMapping(line, mapping)) return;
    if (mapping.Executable && gCodeCount < static_cast<int>(std::size(gCode)))
        gCode[gCodeCount++] = {mapping.Low, mapping.High};
    if (gSignal.Sp >= mapping.Low && gSignal.Sp < mapping.High && mapping.Readable)
        gStack = {mapping.Low, mapping.High};
}

// Calls onLine with each line of /proc/self/maps, read with read(2) into
// the buffer set aside (the kernel makes the text: nothing here can fault).
void ReadMaps(void (*onLine)(const char*)) {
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
            onLine(gMapsText + begin);
            begin = i + 1;
        }
        std::memmove(gMapsText, gMapsText + begin, have - begin);
        have -= begin;
        if (have == sizeof gMapsText - 1) have = 0;  // a line longer than the buffer
    }
    ::close(fd);
}

void FindModules() {
    gModuleCount = 0;
    gFirstMapping.Path[0] = '\0';
    for (int i = 0; i < gFrameCount; ++i) gFrames[i].Module = -1;
    ReadMaps(&OnModuleLine);
}

// ---- The walk ----

bool IsCode(std::uintptr_t address) {
    for (int i = 0; i < gCodeCount; ++i)
        if (address >= gCode[i].Low && address < gCode[i].High) return true;
    return false;
}

bool OnStack(std::uintptr_t address) {
    return address >= gStack.Low && address + sizeof(std::uintptr_t) <= gStack.High &&
           address % sizeof(std::uintptr_t) == 0;
}

// Inside a guarded step only: the memory may be anything. Not seen by the
// thread checker: the scan reads whatever the stack holds, words other
// threads wrote included, and an unreadable one must fault here plainly.
__attribute__((no_sanitize("thread"))) std::uintptr_t Word(std::uintptr_t address) {
    return *reinterpret_cast<const volatile std::uintptr_t*>(address);
}

// A return address: code right after a call instruction.
bool FollowsCall(std::uintptr_t address) {
#if defined(__x86_64__)
    if (!IsCode(address - 7) || !IsCode(address - 1)) return false;
    const auto* code = reinterpret_cast<const volatile unsigned char*>(address);
    if (code[-5] == 0xE8) return true;           // call rel32
    for (int length = 2; length <= 7; ++length)  // call r/m64: FF /2
        if (code[-length] == 0xFF && ((code[-length + 1] >> 3) & 7) == 2) return true;
    return false;
#elif defined(__aarch64__)
    if (!IsCode(address - 4) || address % 4 != 0) return false;
    const std::uint32_t instruction = *reinterpret_cast<const volatile std::uint32_t*>(address - 4);
    return (instruction & 0xFC000000u) == 0x94000000u ||  // bl
           (instruction & 0xFFFFFC1Fu) == 0xD63F0000u;    // blr
#else
    return IsCode(address);
#endif
}

void AddFrame(std::uintptr_t address, bool exact) {
    const TFrame frame{address, ++gWalked, exact, -1};
    if (gWalked <= kInnerFrames)
        gFrames[gFrameCount++] = frame;
    else
        gOuterFrames[(gWalked - kInnerFrames - 1) % kOuterFrames] = frame;
}

// The outermost frames after the innermost, in order.
void KeepOuterFrames() {
    if (gWalked <= kInnerFrames) return;
    const long first = gWalked - kOuterFrames + 1 > kInnerFrames + 1 ? gWalked - kOuterFrames + 1 : kInnerFrames + 1;
    for (long n = first; n <= gWalked; ++n)
        gFrames[gFrameCount++] = gOuterFrames[(n - kInnerFrames - 1) % kOuterFrames];
}

// The most frames a walk goes through (a stack looped by corruption ends).
constexpr long kMaxWalk = 1000000;
// What a scan of the stack looks through for return addresses.
constexpr std::uintptr_t kScanBytes = 4096;

// The unwinder's frames before this address are the handler's own: the
// walk starts at it. 0: no context, every frame is the walk's.
std::uintptr_t gResumeAt = 0;
bool gResumed = false;
bool gResumeIsReturn = false;  // the caller's, after a call into bad code

_Unwind_Reason_Code OnUnwoundFrame(_Unwind_Context* context, void*) {
    int beforeInstruction = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (!gResumed) {
        if (gResumeAt != 0 && ip != gResumeAt) return _URC_NO_REASON;
        gResumed = true;
        // The faulting instruction is frame (1) already.
        if (gResumeAt != 0 && !gResumeIsReturn) return _URC_NO_REASON;
    }
    if (ip == 0 || gWalked >= kMaxWalk) return _URC_END_OF_STACK;
    AddFrame(ip, false);
    return _URC_NO_REASON;
}

// Return addresses on the stack from sp up: what is left to go by when the
// return address of the faulting frame was overwritten.
void ScanStack(std::uintptr_t sp) {
    gScanned = true;
    for (std::uintptr_t at = sp; OnStack(at) && at < sp + kScanBytes && gWalked < kInnerFrames; at += sizeof at) {
        const std::uintptr_t word = Word(at);
        if (IsCode(word) && FollowsCall(word)) AddFrame(word, false);
    }
}

// Walks the crashed thread's stack from the signal context (inside a
// guarded step). Code that is no code (a garbage or null function pointer,
// a library unloaded since, an overwritten return address) has no unwind
// entry: the walk goes on from the caller the stack shows.
void Walk() {
    gResumeAt = gSignal.Pc;
    gResumeIsReturn = false;
    if (gSignal.Context == nullptr) {
        gResumeAt = 0;  // from here: the frames of the thread check
    } else if (!IsCode(gSignal.Pc)) {
#if defined(__x86_64__)
        const std::uintptr_t sp = gSignal.Sp;
        // A ret into it leaves its address just under the stack pointer; a
        // call into it leaves the caller's return address on top.
        const bool returned = gSignal.Pc != 0 && OnStack(sp - sizeof sp) && Word(sp - sizeof sp) == gSignal.Pc;
        if (returned || !OnStack(sp) || !IsCode(Word(sp)) || !FollowsCall(Word(sp))) {
            ScanStack(sp);
            return;
        }
        // The unwinder goes on as if the call had returned: it reads the
        // registers from the context.
        gResumeAt = Word(sp);
        gSignal.Context->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(gResumeAt);
        gSignal.Context->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(sp + sizeof sp);
#elif defined(__aarch64__)
        if (!IsCode(gSignal.Lr) || !FollowsCall(gSignal.Lr)) {
            ScanStack(gSignal.Sp);
            return;
        }
        gResumeAt = gSignal.Lr;
        gSignal.Context->uc_mcontext.pc = gSignal.Lr;
#else
        return;
#endif
        gResumeIsReturn = true;
    }
    gResumed = false;
    _Unwind_Backtrace(&OnUnwoundFrame, nullptr);
    // The unwinder never reached the signal's frame: the stack is all there is.
    if (!gResumed && gSignal.Context != nullptr) ScanStack(gSignal.Sp);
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
    for (int i = 0; i < gFrameCount; ++i)
        if (gFrames[i].Module == module) gRequestText.Hex(CallSite(gFrames[i]) - named.Bias).Text(" ");
    gRequestText.Text("\n");
    if (!TReportText::WriteEvery(gHelperRequests, gRequestText.Data(), gRequestText.Length())) return false;
    const long length = ReadReply(deadline);
    if (length < 0) return false;

    const char* at = gReplyText;
    const char* const end = gReplyText + length;
    gSymbolText.Clear();
    for (int i = 0; i < gFrameCount; ++i) {
        if (gFrames[i].Module != module) continue;
        const char *function = nullptr, *place = nullptr;
        std::size_t functionLength = 0, placeLength = 0;
        if (!NextLine(at, end, function, functionLength) || !NextLine(at, end, place, placeLength)) break;
        if (functionLength >= 2 && function[0] == '?' && function[1] == '?') continue;
        gSymbolText.Stamp().Text("(").Decimal(gFrames[i].Number).Text(") ").Text(function, functionLength);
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
    // The first walk loads the unwinder, which allocates.
    void* frames[2];
    backtrace(frames, 2);
    _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_END_OF_STACK; }, nullptr);
    if (gHelperRequests >= 0) {
        // Inherited from the process this one was forked from.
        ::close(gHelperRequests);
        ::close(gHelperReplies);
        gHelperRequests = gHelperReplies = -1;
    }
    StartHelper();
}

void TakeSignal(int signum, const siginfo_t* info, void* context) {
    gSignal = TSignal{};
    gSignal.Number = signum;
    if (info) {
        gSignal.Informed = true;
        gSignal.Code = info->si_code;
        gSignal.Address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        gSignal.Sender = info->si_pid;
    }
    gSignal.Context = static_cast<ucontext_t*>(context);
    if (const ucontext_t* taken = gSignal.Context) {
#if defined(__x86_64__)
        gSignal.Pc = static_cast<std::uintptr_t>(taken->uc_mcontext.gregs[REG_RIP]);
        gSignal.Sp = static_cast<std::uintptr_t>(taken->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
        gSignal.Pc = taken->uc_mcontext.pc;
        gSignal.Sp = taken->uc_mcontext.sp;
        gSignal.Lr = taken->uc_mcontext.regs[30];
#else
        // No registers known here: the walk starts at the handler.
        gSignal.Context = nullptr;
#endif
    }
    // The stamp of every raw line; a clock that faults leaves none.
    gCrashStampLength = 0;
    Guarded([] {
        TLogManager::StampWithoutLocks(GetClock().GetTime(), gCrashStamp);
        gCrashStamp[TLogManager::kStampSize] = ':';
        gCrashStamp[TLogManager::kStampSize + 1] = ' ';
        gCrashStampLength = sizeof gCrashStamp;
    });
}

void EndStepAtFault() {
    if (gInStep.load() && pthread_equal(gStepThread.load(), pthread_self())) siglongjmp(gStepJump, 1);
}

void SayOnStandardError(int signum) {
    gRawText.Clear();
    // Standard error may be gone: the log file still gets the report.
    gRawText.Text("Error: signal ").Decimal(signum).Text(":\n").WriteTo({-1, STDERR_FILENO});
}

void WriteFirstLines(const int (&fds)[2]) {
    gRawText.Clear();
    gRawText.CrashStamp().Text("Signal ").Decimal(gSignal.Number).Text(" received. Exiting...\n");
    gRawText.CrashStamp();
    if (!gSignal.Informed)
        gRawText.Text("Raised by the program itself");
    else if (gSignal.Code > 0)
        gRawText.Text("Fault address ").Hex(gSignal.Address).Text(" (code ").Decimal(gSignal.Code).Text(")");
    else
        gRawText.Text("Sent by process ").Decimal(gSignal.Sender).Text(" (code ").Decimal(gSignal.Code).Text(")");
    if (gSignal.Context)
        gRawText.Text(", program counter ").Hex(gSignal.Pc).Text(", stack pointer ").Hex(gSignal.Sp);
    else
        gRawText.Text(", no signal context: the frames start at the crash handler");
    gRawText.Text("\n\n");
    gRawText.WriteTo(fds);
}

void TakeFrames() {
    gFrameCount = 0;
    gWalked = 0;
    gWalkFaulted = gScanned = false;
    gCodeCount = 0;
    gStack = {0, 0};
    ReadMaps(&OnCodeLine);
    if (gSignal.Context) AddFrame(gSignal.Pc, true);
    gWalkFaulted = !Guarded(&Walk);
    KeepOuterFrames();
}

void WriteRawReport(bool reboot, const int (&fds)[2]) {
    FindModules();
    gRawText.Clear();
    gRawText.CrashLine("================== BACKTRACE ==================");
    for (int i = 0; i < gFrameCount; ++i) {
        const TFrame& frame = gFrames[i];
        if (i == kInnerFrames && gWalked > kMaxFrames)
            gRawText.CrashStamp()
                .Text("... ")
                .Decimal(gWalked - kInnerFrames - kOuterFrames)
                .Text(" frames not shown ...\n");
        if (gScanned && frame.Number == 2)
            gRawText.CrashLine("Frames found by a scan of the stack (its return address is lost):");
        gRawText.CrashStamp().Text("(").Decimal(frame.Number).Text(") ");
        if (frame.Module >= 0) {
            const TModule& module = gModules[frame.Module];
            gRawText.Text(module.Path).Text("(+").Hex(CallSite(frame) - module.Bias).Text(")");
        } else {
            gRawText.Text("??");
        }
        gRawText.Text(" [").Hex(frame.Address).Text("]\n");
    }
    if (gWalkFaulted)
        gRawText.CrashStamp().Text("The walk of the stack ended at a fault after ").Decimal(gWalked).Text(" frames\n");
    for (int m = 0; m < gModuleCount; ++m) {
        const TModule& module = gModules[m];
        gRawText.CrashStamp().Text("Module ").Text(module.Path).Text(": build ID ");
        if (module.BuildIdBytes == 0) gRawText.Text("unknown");
        for (std::size_t b = 0; b < module.BuildIdBytes; ++b) {
            if (module.BuildId[b] < 16) gRawText.Text("0");
            gRawText.Hex(module.BuildId[b], false);
        }
        gRawText.Text(", load address ").Hex(module.Bias).Text("\n");
    }
    gRawText.CrashLine("================ BACKTRACE END ================");
    if (reboot) gRawText.CrashLine("================ WILL REBOOT ON EXIT!!!!! ================");
    gRawText.WriteTo(fds);
}

void WriteSymbolLines(const int (&fds)[2], const timespec& deadline) {
    if (gHelperRequests < 0) return;
    // The module of the fault first (the program's own, likeliest), then
    // the module of its caller, then the rest.
    const int first = gFrameCount > 0 ? gFrames[0].Module : -1;
    const int second = first < 0 && gFrameCount > 1 ? gFrames[1].Module : -1;
    for (int pass = 0; pass < 2; ++pass) {
        for (int m = 0; m < gModuleCount; ++m) {
            const bool own = m == first || m == second;
            if ((pass == 0) != own || gModules[m].Path[0] != '/') continue;
            if (!SymbolizeModule(m, fds, deadline)) return;
        }
    }
}

}  // namespace velk_sdl2::crash_report
