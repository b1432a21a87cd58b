#pragma once
// One controller command: an XML-RPC method call that a caller queues on a
// connection and the connection's client thread sends, with up to MaxRetries
// attempts. Every field is read and written under the command's own lock.
// The network exchange of an attempt runs outside it, so a waiting caller
// reads the flags at once and can keep its own deadline.
//
// Ownership is shared (std::shared_ptr): the queue holds one reference and a
// waiting caller another. A caller that stops waiting calls GiveUp and drops
// its reference; the attempt under way, if any, still holds the queue's, and
// the command is freed when the client thread removes it from the queue.
// DeleteAfterExecute says that nobody reads the reply (fire-and-forget or
// given up).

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
    ~TRpcCommand();
    TRpcCommand(const TRpcCommand&) = delete;
    TRpcCommand& operator=(const TRpcCommand&) = delete;

    // One attempt (client thread): 0 succeeded, or failed for good, and a
    // caller waits for the reply; 1 succeeded and nobody waits; 2 failed for
    // good and nobody waits; the executor's negative result while attempts
    // remain. With 0 or more the command is done and leaves the queue.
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

    // A waiting caller stops waiting: nobody reads the reply from now on
    // (DeleteAfterExecute set). True when the command had finished already
    // (executed or failed for good).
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
