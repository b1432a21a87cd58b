// TDBManager: the link to the server through outages. The watchdog that ends
// a call running past its bound, losing and regaining the connection, and
// the bound of the kept writes.

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "TDBManagerWorker.h"

using namespace tdbmanager_detail;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProbeConnectMs = 500;
constexpr const char* kDefaultPort = "3050";

// The cheap check: does anything accept a TCP connection on the server's
// port? The server text is "host", "host/port" or empty (local: yes).
bool ServerAnswers(const std::string& server) {
    if (server.empty()) return true;
    const size_t slash = server.find('/');
    const std::string host = server.substr(0, slash);
    const std::string port = slash == std::string::npos ? kDefaultPort : server.substr(slash + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool answered = false;
    for (addrinfo* a = found; a && !answered; a = a->ai_next) {
        const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            answered = true;
        } else if (errno == EINPROGRESS) {
            pollfd pfd{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            answered = poll(&pfd, 1, kProbeConnectMs) == 1 &&
                       getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return answered;
}

}  // namespace

// ---- the watch over the running task ---------------------------------------------

void TDBManager::StartWatchdog() {
    {
        std::lock_guard<std::mutex> lock(mWatchMutex);
        mWatchQuit = false;
        mWatchNow = false;
        mWatchArmed = false;
        mWatchFired = false;
    }
    mWatchdog = std::thread(&TDBManager::WatchdogThread, this);
}

void TDBManager::StopWatchdog() {
    {
        std::lock_guard<std::mutex> lock(mWatchMutex);
        mWatchQuit = true;
    }
    mWatchCV.notify_all();
    if (mWatchdog.joinable()) mWatchdog.join();
}

void TDBManager::WatchArm(unsigned limitMs, const fb::DatabasePtr& db) {
    {
        std::lock_guard<std::mutex> lock(mWatchMutex);
        mWatchArmed = true;
        ++mWatchSeq;
        mWatchLimitMs = limitMs;
        mWatchDeadline = Clock::now() + std::chrono::milliseconds(limitMs);
        mWatchDb = db;
        mWatchFired = false;
    }
    mWatchCV.notify_all();
}

bool TDBManager::WatchDisarm() {
    bool fired;
    {
        // Waits for a cancel in progress: the attachment is not dropped under it.
        std::lock_guard<std::mutex> lock(mWatchMutex);
        fired = mWatchFired;
        mWatchArmed = false;
        mWatchFired = false;
        mWatchDb.reset();
    }
    mWatchCV.notify_all();
    return fired;
}

bool TDBManager::WatchFired() {
    std::lock_guard<std::mutex> lock(mWatchMutex);
    return mWatchFired;
}

void TDBManager::WatchdogThread() {
    NameThisThread("DB watchdog");
    std::unique_lock<std::mutex> lock(mWatchMutex);
    while (!mWatchQuit) {
        if (!mWatchArmed || mWatchFired || !mWatchDb) {
            mWatchCV.wait(lock);
            continue;
        }
        const Clock::time_point deadline = mWatchNow ? Clock::now() : mWatchDeadline;
        if (Clock::now() < deadline) {
            mWatchCV.wait_until(lock, deadline);
            continue;
        }
        // Past its bound (or closing): the server is asked to cancel; a call
        // still blocked after the grace (the server does not answer at all)
        // is ended by closing the link on this side.
        const uint64_t seq = mWatchSeq;
        mWatchFired = true;
        LastRequestOK = false;
        if (!mWatchNow)
            LogDB("DB thread: database connection lost (a call ran past its bound of %u ms and was cancelled); "
                  "reconnecting",
                  mWatchLimitMs);
        mWatchDb->CancelOperation(fb::Database::Cancel::Raise);
        if (!mWatchCV.wait_for(lock, std::chrono::milliseconds(kCancelGraceMs),
                               [&] { return !mWatchArmed || mWatchSeq != seq || mWatchQuit; }))
            mWatchDb->CancelOperation(fb::Database::Cancel::Abort);
    }
}

// ---- losing and regaining the connection ------------------------------------

void TDBManager::MarkDisconnected(WorkerState& w, const std::string& why, bool logged) {
    CloseStatement(w.provider);
    w.provider.CurrentTransaction.reset();  // gone with the connection
    w.provider.DBDisconnect();              // the link is broken or was closed: no wait
    w.poolMarker = 0;
    w.transactionClean = false;
    w.connected = false;
    LastRequestOK = false;
    w.reconnectPauseMs = kReconnectFirstPauseMs;
    w.nextProbe = Clock::now();
    w.nextAttach = w.nextProbe;
    w.awaySince = w.nextProbe;
    w.nextFaultReport = w.awaySince + std::chrono::milliseconds(KeptReportIntervalMs.load());
    w.portAnswered = false;
    w.lastFailure.clear();
    w.healedAttachment = false;
    w.attachMark.clear();
    w.confirmingAttachment = false;
    // Reads queued behind the loss fail now; kept writes wait for the server.
    std::list<DBTransactionPtr> failed;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        mDisconnected = true;
        w.awayDroppedBefore = mKeptDroppedTotal;
        mKeptHeldUntil = {};  // the reconnection paces the held writes now
        for (auto it = TransactionQueue.begin(); it != TransactionQueue.end();) {
            if ((*it)->Options.Kept) {
                ++it;
            } else {
                Uncount(**it);
                failed.push_back(*it);
                it = TransactionQueue.erase(it);
            }
        }
    }
    for (const DBTransactionPtr& task : failed) task->done(TaskOutcome::NotRun);
    if (!logged) LogDB("DB thread: database connection lost (%s); reconnecting", why.c_str());
}

std::string TDBManager::SchemaMark(TGameDBSrv& provider) {
    // Every committed change writes a new version of its rows (its
    // transaction's number); a drop leaves one row fewer.
    static const char* const kTables[] = {"RDB$PROCEDURES", "RDB$PROCEDURE_PARAMETERS", "RDB$FUNCTIONS",
                                          "RDB$FUNCTION_ARGUMENTS", "RDB$RELATIONS", "RDB$RELATION_FIELDS",
                                          "RDB$FIELDS", "RDB$TRIGGERS"};
    std::string sql = "SELECT ''";
    for (const char* table : kTables)
        sql += std::string(" || (SELECT COALESCE(MAX(RDB$RECORD_VERSION), 0) || '/' || COUNT(*) || ';' FROM ") + table +
               ")";
    sql += " FROM RDB$DATABASE";
    try {
        if (!provider.db) return std::string();
        auto tr = std::make_shared<fb::Transaction>(provider.db, fb::Transaction::Kind::ReadCommitted);
        tr->Start();
        std::string mark;
        {
            fb::Statement st(provider.db, tr);
            st.Execute(sql);
            if (st.Fetch()) mark = st.GetString(1);
        }
        tr->Commit();
        return mark;
    } catch (const std::exception& e) {
        LogDB("DB thread: the database's schema could not be read: %s", e.what());
    }
    return std::string();
}

TDBManager::Heal TDBManager::DecideHeal(WorkerState& w) {
    // An attachment made before the change, or by a reconnection (when, is
    // not known): a new one sees the change.
    if (!w.healedAttachment) return Heal::Now;
    // A mark that cannot be read tells nothing: the pause and the second
    // attachment decide, so a heal is never repeated without end.
    const std::string now = w.attachMark.empty() ? std::string() : SchemaMark(w.provider);
    if (!now.empty() && now != w.attachMark) return Heal::Now;
    // A heal-made attachment, the schema as it was then. An upgrade whose
    // commit was under way when it attached may have left it half the old
    // view: once more, after a pause. The second such attachment failing
    // alike tells that a heal does not help.
    return w.confirmingAttachment ? Heal::Refuse : Heal::AfterPause;
}

bool TDBManager::Reattach(WorkThreadData& data, WorkerState& w, DBTransaction& task, const std::string& why, unsigned pauseMs,
                          bool confirming) {
    TGameDBSrv& provider = w.provider;
    // The watch holds the old attachment: it rests while that one goes.
    if (WatchDisarm()) return false;
    LogDB("DB thread: the database's metadata changed under the connection (%s); attaching again", why.c_str());
    CloseStatement(provider);
    provider.CurrentTransaction.reset();  // rolled back with the attachment's other work
    provider.DBDisconnect();
    if (pauseMs > 0) {
        // The schema may still be changing: wait as a reconnection does.
        std::unique_lock<std::mutex> lock(mQueueMutex);
        if (mQueueCV.wait_for(lock, std::chrono::milliseconds(pauseMs),
                              [&] { return data.Terminate.load(); }))
            return false;
    }
    provider.mConnectTimeoutSeconds = ReconnectAttachSeconds;
    const bool attached = provider.DBConnect("", "", "", "") == 0;
    WatchArm(task.Options.LimitMs ? task.Options.LimitMs : StatementLimitMs.load(), provider.db);
    if (!attached) return false;
    // What the schema is as this attachment begins: a stale statement on it
    // is healed again only when the schema changed since.
    w.healedAttachment = true;
    w.attachMark = SchemaMark(provider);
    w.confirmingAttachment = confirming;
    // Events fired while the old attachment went are asked for anew.
    if (mOnReconnected) mOnReconnected();
    return true;
}

void TDBManager::NoteFailure(WorkerState& w, const std::string& why) {
    if (why == w.lastFailure) return;
    w.lastFailure = why;
    LogDB("DB thread: cannot reconnect yet: %s", why.c_str());
}

bool TDBManager::WaitToReconnect(WorkThreadData& data, WorkerState& w) {
    {
        std::unique_lock<std::mutex> lock(mQueueMutex);
        if (mQueueCV.wait_until(lock, w.nextProbe, [&] { return data.Terminate.load(); })) return false;
    }
    const Clock::time_point now = Clock::now();
    if (now < w.nextProbe) return true;
    w.nextProbe = now + std::chrono::milliseconds(ProbeIntervalMs.load());

    const bool answered = ServerAnswers(w.provider.mDBSrvIp);
    ++PortChecks;
    const bool answeredBefore = w.portAnswered;
    w.portAnswered = answered;
    if (!answered) {
        NoteFailure(w, "the server's port does not answer");
        return true;
    }
    // A port that has just begun to answer is attached at once; one that
    // answers all along but refuses the attach is tried with pauses.
    if (answeredBefore && now < w.nextAttach) return true;
    if (!answeredBefore) w.reconnectPauseMs = kReconnectFirstPauseMs;
    w.provider.mConnectTimeoutSeconds = ReconnectAttachSeconds;
    if (w.provider.DBConnect("", "", "", "") != 0) {
        NoteFailure(w, w.provider.LastConnectError());
        w.nextAttach = Clock::now() + std::chrono::milliseconds(w.reconnectPauseMs);
        w.reconnectPauseMs = std::min(w.reconnectPauseMs * 2, kReconnectMaxPauseMs);
        return true;
    }
    w.connected = true;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        mDisconnected = false;
    }
    LastRequestOK = true;
    LogDB("DB thread: database connection restored");
    ReportDroppedKept("while the database was away");
    if (mOnReconnected) mOnReconnected();
    return true;
}

// ---- the kept writes ------------------------------------------------------------

void TDBManager::DropKeptPastBound(const DBTransaction& newest, std::list<DBTransactionPtr>& dropped) {
    // A newer write of the same key replaces one that waits out a lock.
    if (!newest.Options.ReplaceKey.empty()) {
        for (auto it = mDeferred.begin(); it != mDeferred.end();) {
            if (it->second->Options.ReplaceKey == newest.Options.ReplaceKey) {
                Uncount(*it->second);
                dropped.push_back(it->second);
                it = mDeferred.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Past the bound the oldest go: those waiting out a lock first, then
    // the queue from its front (never the running one).
    const size_t rows = KeptQueueRows, bytes = KeptQueueBytes;
    auto over = [&] { return mKeptRows > rows || mKeptBytes > bytes; };
    while (over() && !mDeferred.empty()) {
        Uncount(*mDeferred.front().second);
        dropped.push_back(mDeferred.front().second);
        mDeferred.pop_front();
        ++mKeptDropped, ++mKeptDroppedTotal;
    }
    for (auto it = TransactionQueue.begin(); over() && it != TransactionQueue.end();) {
        if ((*it)->Options.Kept && (*it)->UID != mRunningUID) {
            Uncount(**it);
            dropped.push_back(*it);
            it = TransactionQueue.erase(it);
            ++mKeptDropped, ++mKeptDroppedTotal;
        } else {
            ++it;
        }
    }
}

void TDBManager::ReportDroppedKept(const char* when) {
    uint64_t dropped;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        dropped = mKeptDropped;
        mKeptDropped = 0;
        mKeptDropSaid = false;
    }
    if (dropped)
        LogDB("DB thread: %llu queued database writes were dropped %s: the queue was full (oldest first)",
              static_cast<unsigned long long>(dropped), when);
}

void TDBManager::ReportLongFault(WorkerState& w) {
    const bool away = !w.connected;
    if (!away && !w.fault) return;
    const auto now = Clock::now();
    if (now < w.nextFaultReport) return;
    w.nextFaultReport = now + std::chrono::milliseconds(KeptReportIntervalMs.load());
    size_t kept;
    uint64_t droppedTotal;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        kept = mKeptRows;
        droppedTotal = mKeptDroppedTotal;
    }
    const uint64_t dropped = droppedTotal - (away ? w.awayDroppedBefore : w.fault->droppedBefore);
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now - (away ? w.awaySince : w.fault->began)).count();
    LogDB("DB thread: %s for %lld s: %zu writes kept, %llu dropped so far (the queue was full)",
          away ? "database connection lost" : w.fault->name.c_str(), seconds, kept,
          static_cast<unsigned long long>(dropped));
}

void TDBManager::NoteFault(WorkerState& w, const fb::Failure& fault, const std::string& text) {
    if (w.fault && w.fault->name == fault.name) {
        w.fault->draining = false;  // not over yet
        return;
    }
    size_t kept;
    uint64_t droppedTotal;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        kept = mKeptRows;
        droppedTotal = mKeptDroppedTotal;
        mFaultUnderWay = fault.name;
    }
    // One fault goes on as another (the disk freed, an I/O error now): a
    // line for the new one, the count of what it has written kept on.
    if (!w.fault) {
        w.fault.emplace();
        w.fault->began = Clock::now();
        w.fault->droppedBefore = droppedTotal;
        w.nextFaultReport = w.fault->began + std::chrono::milliseconds(KeptReportIntervalMs.load());
    }
    w.fault->name = fault.name;
    w.fault->draining = false;
    std::string said = text;
    std::replace(said.begin(), said.end(), '\n', ' ');
    LogDB("DB thread: %s: %zu writes kept, tried again until they land (%s)", fault.name, kept, said.c_str());
}

void TDBManager::NoteGivenUp(WorkerState& w, const DBTransaction& task, const std::string& cause) {
    const auto uid = static_cast<unsigned long long>(task.UID);
    const std::string& key = task.Options.CoalesceKey;
    if (key.empty()) {
        LogDB("DB thread: task %llu given up after %d attempts", uid, kTaskAttempts);
        return;
    }
    // Given up again at its next tick, and the next, while another client
    // holds a lock it needs: counted rather than said each time.
    const auto now = Clock::now();
    auto [at, first] = w.givenUp.try_emplace(key);
    WorkerState::GivenUp& given = at->second;
    ++given.total;
    if (first) {
        given.began = given.reported = now;
        LogDB("DB thread: task %llu given up after %d attempts (%s); \"%s\" is tried again as it comes, counted "
              "until it runs",
              uid, kTaskAttempts, cause.c_str(), key.c_str());
        return;
    }
    ++given.sinceReport;
    if (now - given.reported < std::chrono::milliseconds(KeptReportIntervalMs.load())) return;
    LogDB("DB thread: \"%s\" given up again %llu times in the last %lld s (%s)", key.c_str(),
          static_cast<unsigned long long>(given.sinceReport),
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(now - given.reported).count()),
          cause.c_str());
    given.reported = now;
    given.sinceReport = 0;
}

void TDBManager::NoteRanAgain(WorkerState& w, const std::string& key) {
    const auto at = key.empty() ? w.givenUp.end() : w.givenUp.find(key);
    if (at == w.givenUp.end()) return;
    LogDB("DB thread: \"%s\" runs again after %lld s, given up %llu times meanwhile", key.c_str(),
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - at->second.began).count()),
          static_cast<unsigned long long>(at->second.total));
    w.givenUp.erase(at);
}

void TDBManager::NoteKeptDone(WorkerState& w, bool landed) {
    if (!w.fault) return;
    WorkerState::Fault& fault = *w.fault;
    if (!landed && !fault.draining) return;
    ++(landed ? fault.written : fault.refused);
    bool left = false;
    uint64_t droppedTotal;
    {
        std::lock_guard<std::mutex> lock(mQueueMutex);
        if (landed) mKeptHeldUntil = {};
        // The kept writes queued as the first of them lands again are the
        // fault's; it is over once they have landed (or been refused).
        if (!fault.draining) {
            fault.draining = true;
            fault.drainTo = NewestTaskUID;
        }
        for (const DBTransactionPtr& queued : TransactionQueue)
            if (queued->Options.Kept && queued->UID <= fault.drainTo) left = true;
        droppedTotal = mKeptDroppedTotal;
    }
    if (left) return;
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - fault.began).count();
    const uint64_t dropped = droppedTotal - fault.droppedBefore;
    const auto count = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    if (dropped == 0 && fault.refused == 0) {
        LogDB("DB thread: %s over after %lld s: %llu writes kept, all written", fault.name.c_str(), seconds,
              count(fault.written));
    } else {
        if (dropped) ReportDroppedKept(("while " + fault.name).c_str());
        LogDB("DB thread: %s over after %lld s: %llu writes kept written, %llu dropped (the queue was full), %llu "
              "refused by their data",
              fault.name.c_str(), seconds, count(fault.written), count(dropped), count(fault.refused));
    }
    w.fault.reset();
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mFaultUnderWay.clear();
}

bool TDBManager::IsOpen() const {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    return mLoaded && !mClosed;
}

std::string TDBManager::FaultUnderWay() const {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    return mFaultUnderWay;
}

void TDBManager::SetOnReconnected(std::function<void()> hook) { mOnReconnected = std::move(hook); }
