#pragma once
// Every thread of the process runs its signal handlers on an alternate
// stack, so that a stack overflow reaches the crash handler like any other
// fault (on the overflowed stack the handler itself could not run, and the
// kernel would end the process without a report).
//
// Threads get theirs as they start: this unit interposes pthread_create for
// the whole process, so the threads of SDL, of std::thread and of the
// libraries (decoders, the database client) are covered alike; a thread
// that already has one (a sanitizer's) keeps it. The main thread asks for
// its own (UseAlternateSignalStack).

#include <cstddef>

namespace velk_sdl2 {

// Bytes of each alternate stack: the crash handler takes a backtrace and
// formats its lines in memory set aside elsewhere.
constexpr std::size_t kAlternateSignalStackBytes = 64 * 1024;

// Gives the calling thread an alternate signal stack unless it has one,
// for the rest of its life. Any thread; the main thread at start.
void UseAlternateSignalStack();

// The calling thread's signal handlers run on an alternate stack.
bool HasAlternateSignalStack();

}  // namespace velk_sdl2
