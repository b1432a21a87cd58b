#include "common/TGameDBSrv.h"

#include <algorithm>

#include "common/HashKey.h"
#include "fbclient/Failure.h"

ThreadSafeProperty<std::string> PreviousSQL;

const std::string TGameDBSrv::DEFAULT_DB_ALIAS_NAME = "VEDADUVU_DIRE.GDB";

namespace {

// Overwrites a plain credential before its memory is given back.
struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() {
        std::fill(text.begin(), text.end(), '\0');
        text.clear();
    }
};

}  // namespace

TGameDBSrv::TGameDBSrv() : mDBAlias(DEFAULT_DB_ALIAS_NAME) {}

TGameDBSrv::~TGameDBSrv() {
    // Statement and transaction first, then the channel, then the connection.
    CurrentStatement.reset();
    CurrentTransaction.reset();
    ev.reset();
    DBDisconnect();
}

std::string TGameDBSrv::CredentialFromEnvironment(const std::string& value) { return HashKey(value, true); }

int TGameDBSrv::Load(const std::string& DBAddress, const std::string& Username, const std::string& Password) {
    const unsigned version = TEST_clientVersion ? TEST_clientVersion() : fb::ClientVersion();
    if (static_cast<int>(version >> 8) < RequiredClientVersion) {
        std::printf("\nIBPP Invalid version. Required %d\n", RequiredClientVersion);
        std::fflush(stdout);
        return -1;
    }
    mDBSrvIp = DBAddress;
    mDBUserName = Username;
    mDBPassword = Password;
    return DBConnect("", "", "", "") == 0 ? 0 : -1;
}

bool TGameDBSrv::PassedToWorker(const fb::SQLException& e) {
    // Everything but the data's or the statement's own refusal.
    const fb::FailureClass kind = fb::Classify(e).kind;
    return kind != fb::FailureClass::Data && kind != fb::FailureClass::Statement ? true : IsMissedRow(e);
}

bool TGameDBSrv::IsMissedRow(const fb::SQLException& e) {
    return e.Message().find("E_RETRY_TRANSACTION") != std::string::npos;
}

int TGameDBSrv::DBConnect(const std::string& ServerIP, const std::string& ServerDBName, const std::string& DBUName,
                          const std::string& ServerDBUPassword) {
    int result = 0;
    // What was read of the database's objects belongs to the attachment.
    mHeldLogProcedure.reset();
    // The names listened to survive a reconnection.
    const std::vector<std::string> events = ev ? ev->List() : std::vector<std::string>();
    try {
        if (isConnected()) DBDisconnect();
        if (!ServerIP.empty()) mDBSrvIp = ServerIP;
        if (!ServerDBName.empty()) mDBAlias = ServerDBName;
        if (!DBUName.empty()) mDBUserName = DBUName;
        if (!ServerDBUPassword.empty()) mDBPassword = ServerDBUPassword;
        {
            std::string password = HashKey(mDBPassword, false);
            WipeOnExit wipePassword{password};
            std::string user = HashKey(mDBUserName, false);
            WipeOnExit wipeUser{user};
            db = std::make_shared<fb::Database>(mDBSrvIp, mDBAlias, "", "UTF8");
            if (mConnectTimeoutSeconds > 0)
                db->SetTimeouts(mConnectTimeoutSeconds, fb::Database::kDefaultDeadPeerIntervalSeconds);
            db->SetExecuteObserver([](const std::string& sql) { PreviousSQL = sql; });
            db->Connect(user, password);
        }
        // The old channel stays until the new one listens to every name, so
        // a failed try leaves the list for the next one.
        auto channel = std::make_shared<fb::Events>(db);
        for (const std::string& name : events) channel->Add(name, EventForwarder());
        ev = std::move(channel);
    } catch (const fb::SQLException& e) {
        mLastConnectError = std::string("IBPP:SQLEXCEPTION ") + e.what();
        result = -2;
    } catch (const fb::Exception& e) {
        mLastConnectError = std::string("Not an engine error: ") + e.what();
        result = -3;
    } catch (...) {
        mLastConnectError = "Unknown exception while connecting to " + mDBSrvIp;
        result = -4;
    }
    if (result == 0) mLastConnectError.clear();
    return result;
}

int TGameDBSrv::DBDisconnect() {
    if (db) {
        db->Disconnect();  // a connection that is gone already is dropped quietly
        db.reset();
    }
    return 0;
}

bool TGameDBSrv::isConnected() const { return db && db->Connected(); }

void TGameDBSrv::EscapeFirebirdString(std::string& string) {
    std::string escaped;
    escaped.reserve(string.size());
    for (char c : string) {
        escaped.push_back(c);
        if (c == '\'') escaped.push_back('\'');
    }
    string.swap(escaped);
}

bool TGameDBSrv::SQLExecute(const std::string& SQL) {
    try {
        if (!CurrentStatement) return false;
        CurrentStatement->Execute(SQL);
        return true;
    } catch (...) {
        return false;
    }
}

int TGameDBSrv::ExecuteWrite(const std::string& SQL, const std::function<void(fb::Statement&)>& bind) {
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare(SQL);
            if (bind) bind(*st);
            st->Execute();
            return 0;
        },
        -1);
}

bool TGameDBSrv::RegisterEvent(const std::string& eventName) {
    if (!ev) return false;
    return ev->Add(eventName, EventForwarder());
}

fb::Events::Handler TGameDBSrv::EventForwarder() {
    return [this](const std::string& name, int count) { Deliver(name, count); };
}

void TGameDBSrv::Deliver(const std::string& name, int count) {
    if (!ev) return;
    try {
        ibppEventHandler(*ev, name, count);
    } catch (...) {
        // The listener failed (its fetch met a conflict, say): the firing is
        // kept and delivered again by the next TriggerEvents.
        mUndelivered.emplace_back(name, count);
        throw;
    }
}

void TGameDBSrv::UnregisterEvent(const std::string& eventName) {
    if (ev) ev->Drop(eventName);
}

void TGameDBSrv::UnregisterAllEvents() const {
    if (ev) ev->Clear();
}

void TGameDBSrv::TriggerEvents() {
    // One that throws again goes back to the list, and so do the rest.
    while (!mUndelivered.empty()) {
        const std::pair<std::string, int> firing = mUndelivered.front();
        mUndelivered.erase(mUndelivered.begin());
        Deliver(firing.first, firing.second);
    }
    if (ev) ev->Dispatch();
}

void TGameDBSrv::SetEventListener(DBEventListener listener) { mSignedUpListener = std::move(listener); }

void TGameDBSrv::ibppEventHandler(fb::Events&, const std::string& eventN, int firedN) {
    if (mSignedUpListener) mSignedUpListener(eventN, firedN);
}
