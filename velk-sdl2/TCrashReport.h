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

#include <time.h>

namespace velk_sdl2::crash_report {

// The most frames a report names (the handler's own among them).
constexpr int kMaxFrames = 20;

// At start, once per process (again in a child forked later): loads the
// unwinder (its first use allocates) and starts the symbol helper, which
// ends when this process does. Main thread, at start.
void Prepare();

// The crashed thread, in its signal handler: takes its backtrace.
void TakeFrames();

// "Error: signal N:" on standard error, as the report's first word there.
// Async-signal-safe; the crashed thread, before WriteRawReport.
void SayOnStandardError(int signum);

// Writes the raw report to each descriptor of fds that is not negative:
// "Signal N received. Exiting...", the frames, the modules, the end and,
// with reboot, "WILL REBOOT ON EXIT". Async-signal-safe; after TakeFrames.
void WriteRawReport(int signum, bool reboot, const int (&fds)[2]);

// The symbol lines "(N) function file:line" of the frames the helper
// resolves before deadline (CLOCK_MONOTONIC), written to fds. After
// WriteRawReport, on a thread that did not crash.
void WriteSymbolLines(const int (&fds)[2], const timespec& deadline);

}  // namespace velk_sdl2::crash_report
