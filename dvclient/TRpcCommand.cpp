// One controller command and its attempts.

#include "dvclient/TRpcCommand.h"

#include <new>

#include "dvclient/TXmlRpcClient.h"
#include "velk-sdl2/TMutexLock.h"

namespace dvclientdrv {

using velk_sdl2::TMutexLock;

TRpcCommand::TRpcCommand() : pfOnExecute(&TRpcCommand::_DefaultOnExecute), pCommandMutex(SDL_CreateMutex()) {
    // A constructor that throws never runs the destructor, so SDL_DestroyMutex is only reached
    // with a mutex that was really made.
    if (!pCommandMutex) throw std::bad_alloc();
}

TRpcCommand::~TRpcCommand() { SDL_DestroyMutex(pCommandMutex); }

int TRpcCommand::Execute(TXmlRpcClient* client) {
    TOnExecute onExecute;
    std::string name;
    TRpcValue input;
    double limitSeconds;
    {
        TMutexLock lock(pCommandMutex);
        // Copies, so a setter called during the exchange changes the next attempt and not the one
        // under way.
        onExecute = pfOnExecute;
        name = ProcedureName;
        input = InputValues;
        limitSeconds = XmlRpcOnExecuteTimeoutSeconds;
    }
    // The exchange runs without the lock: a waiting caller must be able to
    // see that nothing came back yet and give up at its own deadline.
    TRpcValue reply;
    // An empty executor counts as a failed attempt and uses up a retry like the others.
    const int result = onExecute ? onExecute(client, name, input, &reply, limitSeconds) : -1;

    TMutexLock lock(pCommandMutex);
    Executed = result == 0;
    // Successes count too. With MaxRetries at 5, four failures leave Retries at 4 and the command
    // unfinished; the fifth makes it 5 and sets Failed below.
    ++Retries;
    if (Executed) {
        Failed = false;
        ResultValues = std::move(reply);
        // Read after the exchange, so a GiveUp made while the call was out already turns the 0
        // into 1, or into 2 on the failure path.
        return DeleteAfterExecute ? 1 : 0;
    }
    if (Retries >= MaxRetries) {
        Failed = true;
        return DeleteAfterExecute ? 2 : 0;
    }
    // A positive executor result becomes -1, since 0 or more would tell the caller that the
    // command is done.
    return result < 0 ? result : -1;
}

int TRpcCommand::SetInputValue(const TRpcValue& value) {
    TMutexLock lock(pCommandMutex);
    InputValues = value;
    return 0;
}

int TRpcCommand::SetDeleteAfterExecute(bool value) {
    TMutexLock lock(pCommandMutex);
    DeleteAfterExecute = value;
    return 0;
}

void TRpcCommand::SetProcedureName(const std::string& name) {
    TMutexLock lock(pCommandMutex);
    ProcedureName = name;
}

void TRpcCommand::SetTimeoutSeconds(double seconds) {
    TMutexLock lock(pCommandMutex);
    XmlRpcOnExecuteTimeoutSeconds = seconds;
}

void TRpcCommand::SetOnExecute(TOnExecute onExecute) {
    TMutexLock lock(pCommandMutex);
    pfOnExecute = std::move(onExecute);
}

// A return of 0 does not prove that a reply arrived: before the first success it comes with an
// invalid value, so WasExecuted must be asked as well.
int TRpcCommand::GetResult(TRpcValue* result) {
    TMutexLock lock(pCommandMutex);
    if (Failed) return -1;
    if (result) *result = ResultValues;
    return 0;
}

bool TRpcCommand::WasExecuted() {
    TMutexLock lock(pCommandMutex);
    return Executed;
}

bool TRpcCommand::IsFault() {
    TMutexLock lock(pCommandMutex);
    return Failed;
}

std::string TRpcCommand::GetProcedureName() {
    TMutexLock lock(pCommandMutex);
    return ProcedureName;
}

bool TRpcCommand::GetDeleteAfterExecute() {
    TMutexLock lock(pCommandMutex);
    return DeleteAfterExecute;
}

double TRpcCommand::GetTimeoutSeconds() {
    TMutexLock lock(pCommandMutex);
    return XmlRpcOnExecuteTimeoutSeconds;
}

short TRpcCommand::GetRetries() {
    TMutexLock lock(pCommandMutex);
    return Retries;
}

// Setting the flag and reading the outcome under one lock leaves no gap: either Execute finds the
// flag when it finishes the command, or this call returns true.
bool TRpcCommand::GiveUp() {
    TMutexLock lock(pCommandMutex);
    DeleteAfterExecute = true;
    return Executed || Failed;
}

int TRpcCommand::_DefaultOnExecute(TXmlRpcClient* client, const std::string& method, const TRpcValue& input,
                                   TRpcValue* result, double timeoutSeconds) {
    if (!client || method.empty() || !result) return -1;
    // A fault reply counts as no reply: the attempt failed.
    return client->execute(method, input, *result, timeoutSeconds) == TXmlRpcClient::TResult::Ok ? 0 : -2;
}

}  // namespace dvclientdrv
