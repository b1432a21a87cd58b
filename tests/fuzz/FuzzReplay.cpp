// Replays a fuzz target's seed corpus and every input its runs found through
// the target's own function, in the build under test, under the fuzzer's
// own limits (tests/fuzz/targets.txt): each input passes without a crash, a
// sanitizer report or a broken invariant, no one allocation is larger than
// the malloc limit, resident memory grows by no more than the target's
// bound and the input ends within its time limit. As the fuzzer does, the
// empty input runs first: the target's one-time set-up is no input's cost.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/WaitFor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Which sanitizer runs the program (gcc names it by a macro, clang by a feature).
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_REPLAY_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define FUZZ_REPLAY_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_REPLAY_ASAN 1
#elif __has_feature(thread_sanitizer)
#define FUZZ_REPLAY_TSAN 1
#endif
#endif
#if defined(FUZZ_REPLAY_ASAN) || defined(FUZZ_REPLAY_TSAN)
#define FUZZ_REPLAY_SANITIZER 1
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMallocLimit = static_cast<std::size_t>(FUZZ_REPLAY_MALLOC_LIMIT_MB) << 20;
// The fuzzer's time limit of one input, longer alike on a busy machine
// (VELK_TEST_SLOWDOWN): the replays run beside the rest of the suite.
const std::chrono::seconds kTimeLimit = std::chrono::seconds(FUZZ_REPLAY_TIMEOUT_S) * velk_test::MachineSlowdown();

#if defined(FUZZ_REPLAY_ASAN)
// The fuzzer's run keeps 64 MiB of freed blocks in quarantine.
constexpr long long kQuarantineMb = 64;
#endif

// How far resident memory may rise over one input; none under
// ThreadSanitizer, whose shadow of every page touched says nothing of the
// target. Under AddressSanitizer the quarantine of freed blocks comes on
// top, and the shadow: an eighth of all that.
constexpr std::optional<long long> MemoryBound() {
#if defined(FUZZ_REPLAY_ASAN)
    return (FUZZ_REPLAY_MEMORY_MB + kQuarantineMb) * 9 / 8 * 1024 * 1024;
#elif defined(FUZZ_REPLAY_TSAN)
    return std::nullopt;
#else
    return FUZZ_REPLAY_MEMORY_MB * 1024LL * 1024;
#endif
}

[[noreturn]] void PastMallocLimit(std::size_t size) {
    velk_fuzz::Broken("an allocation of %zu bytes, past the malloc limit of %d MiB", size, FUZZ_REPLAY_MALLOC_LIMIT_MB);
}

// Every allocation is seen before the program uses it: through the
// sanitizer's allocation hook, or, in the normal build, by this program's own
// allocation functions in front of the C library's.
#if defined(FUZZ_REPLAY_SANITIZER)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                          void (*)(const volatile void*));
extern "C" void __sanitizer_print_stack_trace();

void MallocHook(const volatile void*, std::size_t size) {
    if (size <= kMallocLimit) return;
    __sanitizer_print_stack_trace();
    PastMallocLimit(size);
}
// (The runtime installs a pair only: a free hook that does nothing.)
void FreeHook(const volatile void*) {}
const int gHooked = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
#else
void Admit(std::size_t size) {
    if (size > kMallocLimit) PastMallocLimit(size);
}
#endif

}  // namespace

#if !defined(FUZZ_REPLAY_SANITIZER)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);

void* malloc(std::size_t size) noexcept {
    Admit(size);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    std::size_t total = 0;
    if (!__builtin_mul_overflow(count, size, &total)) Admit(total);
    return __libc_calloc(count, size);
}
void* realloc(void* old, std::size_t size) noexcept {
    Admit(size);
    return __libc_realloc(old, size);
}
void* reallocarray(void* old, std::size_t count, std::size_t size) noexcept {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    Admit(total);
    return __libc_realloc(old, total);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
    Admit(size);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    Admit(size);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    Admit(size);
    void* memory = __libc_memalign(alignment, size);
    if (!memory) return ENOMEM;
    *out = memory;
    return 0;
}
void* valloc(std::size_t size) noexcept {
    Admit(size);
    return __libc_valloc(size);
}
void* pvalloc(std::size_t size) noexcept {
    Admit(size);
    return __libc_pvalloc(size);
}
}
#endif

#if defined(FUZZ_REPLAY_ASAN)
// The quarantine of kQuarantineMb, as the fuzzer's run; ASAN_OPTIONS still
// has the last word.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
#endif

namespace {

// Watches the input under way from a thread of its own, as the fuzzer's
// timer and memory threads do: one past its time limit, or whose resident
// memory rose past the bound, ends the program with a line naming it (the
// input may never end, or end only after it took the machine's memory).
class TWatchdog {
public:
    TWatchdog() : mThread([this] { Watch(); }) {}
    ~TWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mQuit = true;
        }
        mWake.notify_all();
        mThread.join();
    }
    TWatchdog(const TWatchdog&) = delete;
    TWatchdog& operator=(const TWatchdog&) = delete;

    // The input named starts now; its growth is counted from the resident
    // memory of now.
    void Begin(const std::string& name) {
        std::lock_guard<std::mutex> lock(mMutex);
        mInput = name;
        mStart = std::chrono::steady_clock::now();
        mBaseBytes = velk_test::StatusBytes("VmRSS:");
    }
    void End() {
        std::lock_guard<std::mutex> lock(mMutex);
        mInput.reset();
    }

private:
    // The watching thread: looks ten times a second.
    void Watch() {
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mQuit) {
            mWake.wait_for(lock, std::chrono::milliseconds(100));
            if (!mInput) continue;
            if (std::chrono::steady_clock::now() - mStart > kTimeLimit)
                velk_fuzz::Broken("%s ran past its time limit of %lld s", mInput->c_str(),
                                  static_cast<long long>(kTimeLimit.count()));
            const long long growth = velk_test::StatusBytes("VmHWM:") - mBaseBytes;
            if (MemoryBound() && growth > *MemoryBound())
                velk_fuzz::Broken("%s raised resident memory by %lld MiB, past its bound of %lld MiB", mInput->c_str(),
                                  growth >> 20, *MemoryBound() >> 20);
        }
    }

    std::mutex mMutex;  // guards the fields below but the thread
    std::condition_variable mWake;
    bool mQuit = false;
    std::optional<std::string> mInput;  // the input under way
    std::chrono::steady_clock::time_point mStart;
    long long mBaseBytes = 0;
    std::thread mThread;  // last: it reads the fields above
};

TWatchdog& Watchdog() {
    static TWatchdog watchdog;
    return watchdog;
}

// Runs one input under the limits, named by name.
void RunInput(const std::string& name, const std::string& bytes) {
    // Named before it runs: a crash's output says which input it was.
    std::fprintf(stderr, "replay: %s\n", name.c_str());
    const auto start = std::chrono::steady_clock::now();
    const long long growth = velk_test::PeakResidentGrowth([&] {
        Watchdog().Begin(name);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        Watchdog().End();
    });
    const long long tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "replay: %lld ms, resident memory %+lld KiB\n", tookMs, growth >> 10);
    EXPECT_LE(tookMs, std::chrono::milliseconds(kTimeLimit).count()) << name << " took " << tookMs << " ms";
    if (MemoryBound()) {
        EXPECT_LE(growth, *MemoryBound()) << name << " raised resident memory by " << (growth >> 20) << " MiB";
    }
}

// Every input of the folder in name order; none when there is no folder.
std::vector<fs::path> Inputs(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code missing;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, missing))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Runs each input of folder; how many ran.
int Replay(const fs::path& folder) {
    // Set-up and the libraries' first use, unbounded, as the fuzzer's first run.
    static const bool warm = [] {
        std::fprintf(stderr, "replay: the empty input\n");
        const uint8_t none = 0;
        LLVMFuzzerTestOneInput(&none, 0);
        return true;
    }();
    (void)warm;
#if defined(FUZZ_REPLAY_SANITIZER)
    EXPECT_NE(gHooked, 0) << "the sanitizer refused the malloc limit's hook";
#endif
    int replayed = 0;
    for (const fs::path& input : Inputs(folder)) {
        std::ifstream in(input, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fuzzer reads no more of a file than this.
        EXPECT_LE(bytes.size(), static_cast<std::size_t>(FUZZ_REPLAY_MAX_LEN)) << input << " is longer than max_len";
        RunInput(input.string(), bytes);
        ++replayed;
    }
    return replayed;
}

}  // namespace

#define REPLAY_TEST(suite, name) TEST(suite, name)

// The seeds are there and every one passes.
REPLAY_TEST(FUZZ_REPLAY_SUITE, SeedCorpus) { EXPECT_GT(Replay(FUZZ_CORPUS_DIR), 0) << FUZZ_CORPUS_DIR; }

// Every input a fuzz run found (a crash, a timeout, memory past the limit)
// passes now.
REPLAY_TEST(FUZZ_REPLAY_SUITE, FoundCases) { Replay(FUZZ_CASES_DIR); }
