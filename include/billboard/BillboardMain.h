#pragma once
// The program's entry as a function: start-up, the main loop and the exit
// codes, so that the codes can be checked on an application made elsewhere.

class TZarbolt;

// Exit codes of the program.
enum BillboardExitCode {
    EXIT_NORMAL = 0,
    EXIT_INIT_FAILED = -2,
    EXIT_INIT_GUI_EXCEPTION = -3,
    EXIT_INIT_EXCEPTION = -4,
    EXIT_RUN_GUI_EXCEPTION = -5,
    EXIT_RUN_EXCEPTION = -6,
};

// Runs Init and then Run on app (main thread) and returns the exit code;
// prints the exception lines and, after a normal end, the exit banner.
int RunZarbolt(TZarbolt& app);

// True when main deletes the application after that code (not after an
// exception out of Init).
bool DeletesApplicationAfter(int exitCode);

// Registers the edition layouts with the screen module; called by main
// before start-up. Each layout adds its own line here.
void RegisterBillboardLayouts();
