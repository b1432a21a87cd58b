#pragma once
// One controller command: an XML-RPC method call that a caller queues on a
// connection and the connection's client thread sends, with up to MaxRetries
// attempts. Every field is read and written under the command's own lock;
// an attempt runs under it too.
//
// Ownership: the caller owns a command until it is queued. A queued
// fire-and-forget command (DeleteAfterExecute set) belongs to the client
// thread, which deletes it after its last attempt or when it drops it. A
// queued synchronous command belongs to its waiting caller; the client thread
// only removes it from the queue and never touches it again once an attempt
// ended the command (Execute returned 0 or more). A caller that stops waiting
// calls GiveUp under the queue lock.

#include <SDL_mutex.h>

#include <functional>
#include <string>

#include "dvclient/TRpcValue.h"

namespace dvclientdrv {

class TXmlRpcClient;

class TRpcCommand {
public:
    // client, method, input, result out, attempt limit in seconds; 0 success.
    using TOnExecute =
        std::function<int(TXmlRpcClient*, const std::string&, const TRpcValue&, TRpcValue*, double)>;

    TRpcCommand();
    // Waits for the command lock (an attempt under way), then frees it.
    ~TRpcCommand();
    TRpcCommand(const TRpcCommand&) = delete;
    TRpcCommand& operator=(const TRpcCommand&) = delete;

    // One attempt (client thread): 0 succeeded, or failed for good and kept;
    // 1 succeeded and deleted itself; 2 failed for good and deleted itself;
    // the executor's negative result while attempts remain. After a result of
    // 0 or more the caller must not touch the command again.
    int Execute(TXmlRpcClient* client);

    int SetInputValue(const TRpcValue& value);
    int SetDeleteAfterExecute(bool value);
    void SetProcedureName(const std::string& name);
    void SetTimeoutSeconds(double seconds);
    void SetOnExecute(TOnExecute onExecute);
    // -1 once the command failed for good (result left alone), else 0.
    int GetResult(TRpcValue* result);
    bool WasExecuted();
    bool IsFault();
    std::string GetProcedureName();
    bool GetDeleteAfterExecute();
    double GetTimeoutSeconds();
    short GetRetries();

    // A waiting caller stops waiting; call with the queue lock held while the
    // command is still queued. True: the command is finished (executed or
    // failed for good) and the caller deletes it. False: it is handed to the
    // client thread (DeleteAfterExecute set); the caller must not touch it
    // again.
    bool GiveUp();

    // -1 for a null client, an empty name or a null result; 0 for a complete
    // reply that is not a fault within the limit; -2 otherwise.
    static int _DefaultOnExecute(TXmlRpcClient* client, const std::string& method, const TRpcValue& input,
                                 TRpcValue* result, double timeoutSeconds);

    static constexpr short kMaxRetries = 5;
    static constexpr double kDefaultTimeoutSeconds = 2.0;

private:
    // All below under pCommandMutex.
    TOnExecute pfOnExecute;
    std::string ProcedureName;
    bool DeleteAfterExecute = false;
    short MaxRetries = kMaxRetries;
    double XmlRpcOnExecuteTimeoutSeconds = kDefaultTimeoutSeconds;
    TRpcValue InputValues;
    TRpcValue ResultValues;
    SDL_mutex* pCommandMutex = nullptr;
    short Retries = 0;
    bool Executed = false;
    bool Failed = false;
};

}  // namespace dvclientdrv
