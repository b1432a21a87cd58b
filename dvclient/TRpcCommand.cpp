// One controller command and its attempts.

#include "dvclient/TRpcCommand.h"

#include <new>

#include "dvclient/TXmlRpcClient.h"
#include "velk-sdl2/TMutexLock.h"

namespace dvclientdrv {

using velk_sdl2::TMutexLock;

TRpcCommand::TRpcCommand() : pfOnExecute(&TRpcCommand::_DefaultOnExecute), pCommandMutex(SDL_CreateMutex()) {
    if (!pCommandMutex) throw std::bad_alloc();
}

TRpcCommand::~TRpcCommand() {
    SDL_LockMutex(pCommandMutex);
    SDL_UnlockMutex(pCommandMutex);
    SDL_DestroyMutex(pCommandMutex);
}

int TRpcCommand::Execute(TXmlRpcClient* client) {
    enum class TEnd { Kept, DeleteSucceeded, DeleteFailed };
    TEnd end = TEnd::Kept;
    {
        TMutexLock lock(pCommandMutex);
        const int result =
            pfOnExecute ? pfOnExecute(client, ProcedureName, InputValues, &ResultValues, XmlRpcOnExecuteTimeoutSeconds)
                        : -1;
        Executed = result == 0;
        ++Retries;
        if (Executed) {
            Failed = false;
            if (DeleteAfterExecute) end = TEnd::DeleteSucceeded;
        } else if (Retries >= MaxRetries) {
            Failed = true;
            if (DeleteAfterExecute) end = TEnd::DeleteFailed;
        } else {
            return result < 0 ? result : -1;
        }
    }
    if (end == TEnd::Kept) return 0;
    delete this;
    return end == TEnd::DeleteSucceeded ? 1 : 2;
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

bool TRpcCommand::GiveUp() {
    TMutexLock lock(pCommandMutex);
    // An attempt that ended the command was its last: the client thread is
    // done with it, so only the caller can free it.
    if (Executed || Failed) return true;
    DeleteAfterExecute = true;
    return false;
}

int TRpcCommand::_DefaultOnExecute(TXmlRpcClient* client, const std::string& method, const TRpcValue& input,
                                   TRpcValue* result, double timeoutSeconds) {
    if (!client || method.empty() || !result) return -1;
    // A fault reply counts as no reply: the attempt failed.
    return client->execute(method, input, *result, timeoutSeconds) == TXmlRpcClient::TResult::Ok ? 0 : -2;
}

}  // namespace dvclientdrv
