#include "velk-sdl2/TSignalStack.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace velk_sdl2 {

namespace {

std::size_t PageBytes() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

// The stack's size: ours, or more when the machine's signal frames need it.
std::size_t SignalStackBytes() {
    const long minimum = sysconf(_SC_MINSIGSTKSZ);
    std::size_t bytes = kAlternateSignalStackBytes;
    if (minimum > 0) bytes = std::max(bytes, 4 * static_cast<std::size_t>(minimum));
    const std::size_t page = PageBytes();
    return (bytes + page - 1) / page * page;
}

// An alternate stack of a thread, with a guard page below it (a handler
// that overflows it faults instead of writing into other memory). Installed
// only when the thread has none; given up when the owner goes.
class TThreadSignalStack {
public:
    TThreadSignalStack() {
        if (HasAlternateSignalStack()) return;
        const std::size_t guard = PageBytes();
        const std::size_t bytes = SignalStackBytes();
        void* mapped = mmap(nullptr, guard + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        mprotect(mapped, guard, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(mapped) + guard;
        stack.ss_size = bytes;
        if (sigaltstack(&stack, nullptr) != 0) {
            munmap(mapped, guard + bytes);
            return;
        }
        mMapped = mapped;
        mMappedBytes = guard + bytes;
        mStack = stack.ss_sp;
    }
    ~TThreadSignalStack() { GiveUp(); }
    TThreadSignalStack(const TThreadSignalStack&) = delete;
    TThreadSignalStack& operator=(const TThreadSignalStack&) = delete;

    // Keeps the stack for the life of the process (the main thread's).
    void Keep() { mMapped = nullptr; }

private:
    void GiveUp() {
        if (!mMapped) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == mStack && !(current.ss_flags & SS_ONSTACK)) {
            stack_t none{};
            none.ss_flags = SS_DISABLE;
            sigaltstack(&none, nullptr);
        }
        munmap(mMapped, mMappedBytes);
        mMapped = nullptr;
    }

    void* mMapped = nullptr;
    std::size_t mMappedBytes = 0;
    void* mStack = nullptr;
};

// What a new thread runs, handed from its creator.
struct TThreadStart {
    void* (*Routine)(void*);
    void* Argument;
};

// Every thread starts here: its stack for handlers first, then its work.
// pthread_exit and cancellation unwind through this frame, so the stack is
// given up on every way out.
void* StartWithSignalStack(void* start) {
    const TThreadStart what = *static_cast<TThreadStart*>(start);
    delete static_cast<TThreadStart*>(start);
    TThreadSignalStack stack;
    return what.Routine(what.Argument);
}

using TCreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// The pthread_create that ours stands in front of (the C library's, or a
// sanitizer's that stands in front of it in turn).
TCreateThread NextCreateThread() {
    static const TCreateThread next = reinterpret_cast<TCreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

}  // namespace

void UseAlternateSignalStack() {
    TThreadSignalStack stack;
    stack.Keep();
}

bool HasAlternateSignalStack() {
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

}  // namespace velk_sdl2

// Defined in the program, this pthread_create is the one every library of
// the process calls (the dynamic linker looks in the program first).
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                     const pthread_attr_t* attributes,
                                                                     void* (*routine)(void*), void* argument) noexcept {
    const velk_sdl2::TCreateThread next = velk_sdl2::NextCreateThread();
    if (!next) return EAGAIN;
    auto* start = new (std::nothrow) velk_sdl2::TThreadStart{routine, argument};
    if (!start) return EAGAIN;
    const int result = next(thread, attributes, &velk_sdl2::StartWithSignalStack, start);
    if (result != 0) delete start;
    return result;
}
