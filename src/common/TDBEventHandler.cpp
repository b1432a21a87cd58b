#include "common/TDBEventHandler.h"

#include <cinttypes>

#include "common/TGameDBSrv.h"
#include "velk-sdl2/TApplication.h"
#include "velk-sdl2/logman.h"

namespace {

// The parameter that holds the newest command a client has fetched; read
// without a language.
const std::string kLastCommandParam = "LAST_DB_COMMAND";
constexpr int64_t kLastCommandLangID = 0;
constexpr int64_t kNoCommandYet = -1;

}  // namespace

bool TDBEventHandler::OnDBCommand(const DBCommand&, const std::string&) { return false; }

void TDBEventHandler::OnDBEvent(TGameDBSrv* provider, const std::string& eventName, int) {
    const std::string prefix = TGameDBSrv::DBEvent_NewCmd;
    if (eventName.size() > prefix.size() && eventName.compare(0, prefix.size(), prefix) == 0) {
        // Whichever address fired, the fetch covers all three.
        const velk_sdl2::TApplication* app = velk_sdl2::pApp;
        ProcessCommands(provider, app ? app->ClientID() : std::string(), bPrintCommands);
        return;
    }
    velk_sdl2::logman::WriteLog(velk_sdl2::LT_WARN, 0, "Unknown event received from DB (%s)!", eventName.c_str());
}

uint64_t TDBEventHandler::ProcessCommands(TGameDBSrv* provider, const std::string& clientID, bool print) {
    if (!provider) return 0;
    // Cleared only once the fetch has gone through: a failure, or anything
    // thrown through here, leaves it for the next try.
    bFetchPending = true;
    auto last = mLastDBCommandID.find(clientID);
    if (last == mLastDBCommandID.end()) {
        // Only the client's own row counts: a group's or the global one
        // belongs to other clients. A read that failed says nothing about
        // the row: starting from -1 then would run the whole queue.
        bool failed = false;
        const Parameter stored = provider->_GetParamForIP(clientID, kLastCommandParam, kLastCommandLangID, &failed);
        if (failed) return 0;
        const int64_t start =
            !stored.IsNull() && stored.GetRawDomain() == clientID ? stored.AsInteger(0) : kNoCommandYet;
        last = mLastDBCommandID.emplace(clientID, start).first;
    }

    std::vector<DBCommand> batch;
    bool failed = false;
    provider->GetCommands(clientID, last->second, batch, &failed);
    if (failed) return 0;
    bFetchPending = false;
    if (batch.empty()) return 0;

    if (last->second < batch.back().ID) {
        last->second = batch.back().ID;
    } else {
        velk_sdl2::logman::WriteLog(velk_sdl2::LT_WARN, 0, "Next command ID returned is not newer than the previous one! (%" PRId64
                                    " vs %" PRId64 ")", last->second, batch.back().ID);
    }

    const uint64_t count = batch.size();
    velk_sdl2::TApplication* app = velk_sdl2::pApp;
    if (!app) {
        // Nothing to hand it to (no application object): run it here.
        ExecuteBatch(batch, clientID, print);
        return count;
    }
    app->Defer([this, clientID, print, batch = std::move(batch)] { ExecuteBatch(batch, clientID, print); }, false,
               false);
    return count;
}

void TDBEventHandler::ExecuteBatch(const std::vector<DBCommand>& batch, const std::string& clientID, bool print) {
    for (const DBCommand& cmd : batch) {
        if (print) velk_sdl2::logman::WriteLog(velk_sdl2::LT_PLAIN, 0, "New command in DB: %s", cmd.print().c_str());
        try {
            OnDBCommand(cmd, clientID);
        } catch (...) {
            velk_sdl2::logman::WriteLog(velk_sdl2::LT_WARN, 0, "Something went wrong executing command %s!", cmd.print().c_str());
        }
    }
}
