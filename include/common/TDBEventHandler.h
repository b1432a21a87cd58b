#pragma once
// The receiving side of the command queue: reacts to the database's command
// events ("NEW_CMD_" + an address) by fetching the commands newer than the
// last one handled and handing the batch to the main thread, where each
// command goes to OnDBCommand.
//
// Threads: OnDBEvent and ProcessCommands run on the DB thread, inside a
// task; mLastDBCommandID is touched there only and has no lock. OnDBCommand
// runs on the main thread only (through a deferred call of the application).

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/DBCommand.h"

class TGameDBSrv;

class TDBEventHandler {
public:
    TDBEventHandler() = default;
    virtual ~TDBEventHandler() = default;
    // Deferred batches keep a pointer to the handler.
    TDBEventHandler(const TDBEventHandler&) = delete;
    TDBEventHandler& operator=(const TDBEventHandler&) = delete;

    // Runs one command; the base knows none and returns false. Main thread.
    virtual bool OnDBCommand(const DBCommand& command, const std::string& callerID);
    // A fired event: a command event ("NEW_CMD" and at least one more
    // character) fetches the commands for the application's client ID, once
    // however often it fired; any other is logged as unknown. DB thread.
    virtual void OnDBEvent(TGameDBSrv* provider, const std::string& eventName, int timesFired);

    // Fetches the commands for clientID newer than the last one handled
    // (first time: the client's own LAST_DB_COMMAND, else -1) and defers them
    // to the main thread without waiting. The number fetched. DB thread,
    // inside a task.
    uint64_t ProcessCommands(TGameDBSrv* provider, const std::string& clientID, bool print);
    // A fetch failed (or was cut short) and has not been made good since;
    // the caller fetches again at its next chance. DB thread.
    bool CommandFetchPending() const { return bFetchPending; }

    // Log every command before running it. Any thread.
    std::atomic<bool> bPrintCommands{true};

protected:
    // Runs a fetched batch in order; a command that throws is logged and the
    // rest still run. Main thread.
    void ExecuteBatch(const std::vector<DBCommand>& batch, const std::string& clientID, bool print);

    // ---- DB thread only ----
    // Client ID -> id of the newest command fetched for it in this run.
    std::map<std::string, int64_t> mLastDBCommandID;
    bool bFetchPending = false;
};
