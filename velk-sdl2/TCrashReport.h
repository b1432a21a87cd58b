#pragma once
// The crash report's own machinery, for a process whose crashed thread may
// hold any lock (the allocator's, the log's, the status'): after the crash
// nothing here takes a lock or allocates. Its memory is set aside at start
// (static buffers), its lines go out with write(2).
//
// The raw report comes first, from the crashed thread's handler: each
// frame's module, offset and address, then each of those modules' build ID
// and load address, which are all an offline step needs (docs/ending.md).
// The symbol lines (function, file and line) come from a helper process
// started with the application: a shell that waits on a pipe and runs
// addr2line on the module and offsets it is sent. It has its own allocator;
// nothing of the crashed process is forked.

#include <signal.h>
#include <time.h>

namespace velk_sdl2::crash_report {

// The frames a report names: the innermost, and of a deeper stack (a
// recursion) also the outermost, with the count of those between.
constexpr int kInnerFrames = 24;
constexpr int kOuterFrames = 16;
constexpr int kMaxFrames = kInnerFrames + kOuterFrames;

// At start, once per process (again in a child forked later): loads the
// unwinder (its first use allocates) and starts the symbol helper, which
// ends when this process does. Main thread, at start.
void Prepare();

// The crashed thread, first in its handler: keeps the signal's number, its
// faulting address and the registers of its context (null when the crash
// path is called without a signal). Reads nothing but the kernel's frame.
void TakeSignal(int signum, const siginfo_t* info, void* context);

// From every crash signal's handler before anything else: a fault inside
// a step of the report that reads the crashed memory (the walk, a module's
// headers) ends that step there and the report goes on; returns otherwise.
void EndStepAtFault();

// "Error: signal N:" on standard error, as the report's first word there.
// Async-signal-safe; the crashed thread, after TakeSignal.
void SayOnStandardError(int signum);

// The report's first lines to each descriptor of fds that is not negative,
// before anything that reads the crashed memory: "Signal N received.
// Exiting..." and the faulting address (or the sender), program counter
// and stack pointer. Async-signal-safe; after TakeSignal.
void WriteFirstLines(const int (&fds)[2]);

// The crashed thread: walks its stack from the signal's context. A fault
// inside the walk ends the walk; what it met is kept.
void TakeFrames();

// Writes the rest of the raw report to fds: the frames, the modules, the
// end and, with reboot, "WILL REBOOT ON EXIT". Async-signal-safe; after
// TakeFrames.
void WriteRawReport(bool reboot, const int (&fds)[2]);

// The symbol lines "(N) function file:line" of the frames the helper
// resolves before deadline (CLOCK_MONOTONIC), written to fds. After
// WriteRawReport, on a thread that did not crash.
void WriteSymbolLines(const int (&fds)[2], const timespec& deadline);

}  // namespace velk_sdl2::crash_report
