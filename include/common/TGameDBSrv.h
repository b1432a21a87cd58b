#pragma once
// The game database server: the program's one Firebird connection, its
// event channel, and the statement and transaction of the running database
// task. Query families are methods of this class (or of classes derived
// from it) and run their SQL through TryTransaction.
//
// Threads: the DB thread alone uses an object, one task at a time, so it
// has no lock of its own. Events are delivered on the thread that calls
// TriggerEvents. PreviousSQL is process-wide and guarded by its own lock.
//
// Credentials: mDBUserName / mDBPassword hold the scrambled (hex) forms;
// the plain texts exist only inside DBConnect and are never printed or kept.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/RollbackTransaction.h"
#include "common/ThreadSafeProperty.h"
#include "fbclient/Database.h"
#include "fbclient/Events.h"
#include "fbclient/Exception.h"
#include "fbclient/Statement.h"
#include "fbclient/Timestamp.h"
#include "fbclient/Transaction.h"
#include "velk-sdl2/Parameters.h"

class DBCommand;
class DBCommandParameters;

// The receiver of fired database events: event name and number of firings.
using DBEventListener = std::function<void(const std::string&, int)>;

// The SQL text of the statement executed last (the prepared text, markers
// included); set after a successful prepare, right before the statement runs.
extern ThreadSafeProperty<std::string> PreviousSQL;

class TGameDBSrv {
public:
    // The worker of TryTransaction: runs on the current statement and
    // transaction of the task.
    template <typename T>
    using Worker = std::function<T(fb::StatementPtr&, fb::TransactionPtr&)>;

    static const std::string DEFAULT_DB_ALIAS_NAME;  // "VEDADUVU_DIRE.GDB"
    // Prefix of the command-queue events: "NEW_CMD" "_" then a domain.
    static constexpr const char* DBEvent_NewCmd = "NEW_CMD";
    // The client library's major version that Load requires at least.
    static constexpr int RequiredClientVersion = 3;

    // SQL codes of the conflicts with another transaction's update or lock
    // (the worker's lines tell them apart; fbclient/Failure.h classes them).
    static constexpr int SQL_UPDATE_CONFLICT = -913;  // deadlock, update conflict
    static constexpr int SQL_LOCK_CONFLICT = -901;    // lock conflict, lock time-out, object in use
    // True for the errors TryTransaction must not swallow: only the worker can
    // cure them (a new snapshot, a new connection, a heal, a wait for the
    // server's resources). Every class of the failure table but the data's
    // and the statement's own refusals (fbclient/Failure.h).
    static bool PassedToWorker(const fb::SQLException& e);
    // The schema's E_RETRY_TRANSACTION: a read of the transaction missed a
    // row that a new transaction sees (the procedure says why); made again
    // in a new transaction, like a conflict.
    static bool IsMissedRow(const fb::SQLException& e);

    TGameDBSrv();
    virtual ~TGameDBSrv();
    TGameDBSrv(const TGameDBSrv&) = delete;
    TGameDBSrv& operator=(const TGameDBSrv&) = delete;

    // Checks the client library, keeps the server text and the scrambled
    // credentials, connects to mDBAlias. 0 connected, -1 not.
    int Load(const std::string& DBAddress, const std::string& Username, const std::string& Password);
    // The form Load takes of a DB_UNAME / DB_PASS environment value, as the
    // program itself keeps it (for tools that connect with the same values).
    static std::string CredentialFromEnvironment(const std::string& value);
    // (Re)connects; a non-empty argument first replaces its member. 0, or
    // -2 the server refused, -3 another client error, -4 anything else (the
    // reason kept in LastConnectError, never printed: the caller logs it once
    // per change). The events registered on the old channel are registered on
    // the new one.
    int DBConnect(const std::string& ServerIP, const std::string& ServerDBName, const std::string& DBUName,
                  const std::string& ServerDBUPassword);
    // Closes the connection; always 0. The event channel is left as it is
    // (the next DBConnect replaces it).
    int DBDisconnect();
    bool isConnected() const;
    // Why the last DBConnect failed; empty after a success.
    const std::string& LastConnectError() const { return mLastConnectError; }

    // Doubles every apostrophe, for a text inside an SQL string literal. The
    // layer binds its values and does not use it.
    static void EscapeFirebirdString(std::string& string);

    // Prepares and runs SQL on the current statement; false when anything
    // was thrown (nothing is printed).
    bool SQLExecute(const std::string& SQL);

    // Runs worker on the current statement and transaction, or on a new
    // statement of the current transaction (closed afterwards). The current
    // statement is the caller's again afterwards in every case. A
    // RollbackTransaction and the conflicts and connection losses of
    // PassedToWorker are passed on (the DB thread retries the task or
    // reconnects); every other failure gives valOnError.
    template <typename T>
    T TryTransaction(const Worker<T>& worker, T valOnError, bool bCreateNewStatement = false);
    // A single-statement write through TryTransaction: prepares SQL on the
    // current statement, lets bind set its parameters, executes. 0, or -1
    // when it failed.
    int ExecuteWrite(const std::string& SQL, const std::function<void(fb::Statement&)>& bind);

    // Adds an event to the channel; false when it is registered already or
    // there is no channel (never connected).
    bool RegisterEvent(const std::string& eventName);
    void UnregisterEvent(const std::string& eventName);
    void UnregisterAllEvents() const;
    // Delivers, on this thread, the events that fired since the last call,
    // after the firings whose listener threw last time (so a fetch that met
    // a conflict is made again). A listener's exception passes on.
    void TriggerEvents();
    void SetEventListener(DBEventListener listener);
    // Called for each fired event; forwards to the listener when one is set.
    virtual void ibppEventHandler(fb::Events& ev, const std::string& eventN, int firedN);

    // --- parameter rows (CONFIGURATION, GET_PARAM, SET_PARAM) -------------
    // Names are at most 40 characters; a longer one is refused without a
    // statement. Restriction masks read are cut to RESTRICTION_ALL.

    // The value at ClientIP, or at the less specific domain the store
    // resolves it to (the raw domain tells which); null when none or on a
    // failure ("DB ERROR: OnRequestValue failed!! ..." when no row came).
    // *pFailed (when given) tells a failed read from "nothing stored".
    Parameter _GetParamForIP(const std::string& ClientIP, const std::string& ParamName, int64_t langID,
                             bool* pFailed = nullptr);
    // Its value with langID 0; "" when none.
    std::string GetParamStrForIP(const std::string& ClientIP, const std::string& PARAM_NAME);
    // That text as a base-10 integer, 0 when empty; std::stol's exceptions
    // pass to the caller.
    long GetParamIntForIP(const std::string& ClientIP, const std::string& PARAM_NAME);
    // Stores a value; returns what the database made of it. *pStored (when
    // given) tells whether the store ran: a failed store gives an empty
    // result that must not be written back.
    SetParamResult _SetParam(const std::string& ClientIP, const std::string& User, const std::string& ParamName,
                             const std::string& StrValue, const std::string& Caption, const std::string& Description,
                             int64_t langID, bool LogParamChange, bool* pStored = nullptr);
    // Why the store would refuse this row (a name over 40 characters, a text
    // longer than its column, bytes that are not UTF-8); null when it fits.
    static const char* ParamRowRefusal(const std::string& ParamName, const std::string& StrValue,
                                       const std::string& Caption, const std::string& Description);
    // Reads (langID 11), and stores the given value when there is none.
    Parameter _GetOrSetParam(const std::string& ClientIP, const std::string& ParamName, const std::string& StrValue,
                             const std::string& Caption, const std::string& Description);
    // 0, or -1 when the delete failed.
    int _DeleteParam(const std::string& ClientIP, std::string ParamName);
    int ClearAllParamsWithName(const std::string& ParamName);
    // The restriction mask and limits text of the installation's jurisdiction.
    std::pair<int64_t, std::string> GetRestrictionsAndLimits(const std::string& ParamName);

    // --- log rows (WRITE_LOG, WRITE_LOG_HELD) -----------------------------
    // Stores one log entry as one or more rows (cut at blanks, marked for
    // rejoining) on the current statement; bytes that are not UTF-8 are
    // replaced first, as the store takes UTF-8 only. heldMs: how long the
    // entry waited since it was said (a row kept for an instance ID not known
    // yet); where the database has WRITE_LOG_HELD its rows take the time it
    // was said, else WRITE_LOG's four inputs write them with the time they
    // are written. 0. A database error is not caught: it ends the task and
    // reaches the worker, which keeps, retries or gives up the write by its
    // class (a log row is a kept write: a refusal is never counted written).
    int WriteLog(const std::string& ClientIP, uint64_t GameId, uint64_t LogTypeID, const std::string& Message,
                 int64_t heldMs = 0);
    // The rows WriteLog sends for Message, in sending order (head row first).
    // Message must be valid UTF-8 (ValidUTF8).
    static std::vector<std::string> LogRows(const std::string& Message);
    // text with every byte that is not part of a well-formed UTF-8 character
    // replaced by U+FFFD.
    static std::string ValidUTF8(const std::string& text);

    // --- installation instances (INSTANCES) -------------------------------
    // One registration record; features are stored joined as "A;B;".
    struct Instance {
        std::string ID;
        std::string Type = "VOID";
        int Number = -1;
        std::string Status = "OFFLINE";
        std::string MAC;
        std::string PhysicalIP;
        int Port = 6666;
        int SSHPort = -1;
        std::string SCPFolder;
        std::string VideoURL;
        std::string AudioURL;
        std::vector<std::string> Features;
        int64_t LastUpdateTimestamp = 0;  // ms since 1970-01-01 00:00
        bool bValid = false;              // read from a row

        bool HasFeature(const std::string& feature) const;
        bool IsValid() const { return bValid; }
    };

    // RES_RESULT of INSTANCE_REGISTER (0 new, 1 found again, 2 forced
    // number), -4 on failure. With 0..2 the row is read back into InstanceOut.
    int RegisterInstance(const std::string& Type, const std::string& MACAddress, const std::string& PhysicalIP,
                         int ListenPort, int SSHPort, const std::string& SCPFolder, const std::string& VideoURL,
                         const std::string& AudioURL, const std::string& Features, int ForceIndex,
                         Instance& InstanceOut, std::string& Description);
    // 0 found (Inst filled over its own values), -1 no row, -4 failure.
    int GetInstance(const std::string& ID, const std::string& MAC, Instance& Inst);
    // Appends every row of ID; the size of Out, -4 failure.
    int FindInstances(const std::string& ID, std::vector<Instance>& Out);
    // Every row that has all RequiredFeatures and none of ExcludeFeatures,
    // ordered by features DESC, type DESC, number; their count, -4 failure.
    int GetRegisteredInstances(std::vector<Instance>& InstanceOut, const std::vector<std::string>& RequiredFeatures,
                               const std::vector<std::string>& ExcludeFeatures);
    // RES_RESULT of INSTANCE_UPDATE_STATUS, -4 on failure.
    int UpdateInstanceStatus(const std::string& InstanceID, const std::string& InstanceType,
                             const std::string& InstanceIndex, const std::string& InstanceNewStatus,
                             std::string& Description);
    // The rest: 0, or -1 when the statement failed.
    int UpdateInstanceStatus2(const std::string& InstanceID, const std::string& MAC,
                              const std::string& InstanceNewStatus, const std::vector<std::string>& OnlyIfNot);
    int UpdateInstance(const Instance& instance, bool bUpdatePort);
    int UpdateInstanceActive(const std::string& InstanceID, const std::string& MACAddress);
    int UpdateInstanceMAC(const std::string& InstanceID, const std::string& oldMAC, const std::string& newMAC);
    int RemoveInstance(const std::string& InstanceID, const std::string& MAC);
    int RemoveAllInstances(const std::string& InstanceID);
    // Deletes the instance's parameters, commands, transfers and counters.
    // Always 0.
    int ClearInstanceData(const std::string& InstanceID);
    // The node id of a replication node table when there is one, else the
    // global "VAVIRUVI_DEZI"; "" on failure.
    std::string GetMachineID();

    // --- languages and their texts (LANGUAGES, LANG_MESSAGES) -------------
    // hLangMessages points at a TLangRowSink (the language-texts module
    // passes itself converted to one). Conflicts pass to the DB thread, which
    // retries the task; other database errors give -2.
    // Adds each visible language above 10: 0, or -1 for a null sink.
    int LoadLangDesc(void* hLangMessages);
    // Adds every stored text of LangID: 0, or -1 when the sink does not know
    // the language (nothing is read). A null sink throws the int -1.
    int LoadLangMsgs(int LangID, void* hLangMessages);
    // Stores a default text as an English (11) row with sub id 0. 0, or -1.
    int tmpInsertLangMessage(int mesageID, const std::string& Caption);

    // --- command queue (COMMAND_QUEUE, CMD_GET_ALL, CMD_NEW_2) ------------
    // Appends the commands for ClientID (its own, its group's, the global
    // ones) newer than LastCommandID, in queue order, leaving out its own,
    // the quiet ("NOCHANGELOG") ones and those for exactly ClientID that ran
    // already. The size of OutCommands; 0 on a database error, which
    // *pFailed (when given) tells from an empty queue.
    uint64_t GetCommands(const std::string& ClientID, int64_t LastCommandID, std::vector<DBCommand>& OutCommands,
                         bool* pFailed = nullptr);
    // Queues a command; expireSeconds 0: it never expires. RES_RESULT (0
    // queued, -1 refused), -4 on failure.
    int SendCommand(const DBCommandParameters& command, int expireSeconds);

    // --- jackpots (J_ procedures, JACKPOT_PHASE_DATA, JACKPOT_CLIENTS) -----
    // Procedure wrappers return RES_RESULT and store RES_CAPTION in
    // ResultDescription; -4 when no row came or the query failed. A NULL
    // column leaves its output as it was. Money in cents.

    // Database errors are not caught: they reach the DB thread's handling.
    long jBet(const std::string& JackpotName, const std::string& ClientIP, long BetValueCents,
              std::string& ResultDescription);
    // ForceWinLoose: 1 win, -1 lose, 0 draw (the procedure's rule).
    long jGamble(const std::string& JackpotName, const std::string& ClientIP, short ForceWinLoose, long Probability,
                 std::string& ResultDescription, int64_t& WinCents);
    // Probability goes out as decimal text with 12 places.
    long jGamble2(const std::string& JackpotName, const std::string& ClientIP, short ForceWinLoose,
                  double Probability, std::string& ResultDescription, int64_t& WinCents);
    long jOnOff(const std::string& JackpotName, short Enabled, std::string& ResultDescription);
    // ResultDescription names the step that failed ("jReset: ...") unless a
    // row came.
    long jReset(const std::string& JackpotName, std::string& ResultDescription);
    // A null ResultDescription is not written.
    long jAddToPot(const std::string& JackpotName, int64_t PotToAddCents, int64_t ReloadPotToAddCents,
                   std::string* ResultDescription);
    long jGetStatus(const std::string& JackpotName, int64_t& PotValueCents, std::string& JackpotStatus,
                    long& ClientsIn, long& ClientsOut, long& ClientsWin, long& ClientsTimeout,
                    std::string& ResultDescription);
    // Every array holds JackpotCount entries; row k fills entry k, rows past
    // JackpotCount are not read. RES_RESULT of the last row read.
    long jGetStatus2(int JackpotCount, int64_t* PotValueCents, int64_t* RelaodPotValueCents,
                     std::string* JackpotStatus, long* ClientsIn, long* ClientsOut, long* ClientsWin,
                     long* ClientsTimeout, std::string* ResultDescription);
    // Sets the pot of JackpotName to ToValueCents / 100 (exact decimal). 0,
    // or -2 when the statement failed.
    long jSetToValue(const std::string& JackpotName, int64_t ToValueCents);
    // The COMPLETED rows, newest first; with a name only IDs that begin with
    // it and have at least one more character. 0, or -4 (the vectors keep
    // the rows read before the failure).
    long jGetHistory(const std::string& JackpotName, std::vector<int>& JackpotValues,
                     std::vector<std::string>& JackpotWinners, std::vector<std::string>& JackpotStrikeTimestamps);
    // The winning clients of the level won last; the last row's values stay.
    long jGetWinData(const std::string& JackpotName, int& JackpotValue, std::string& JackpotWinner,
                     std::string& JackpotID);

    // --- money, credit transfers and counters ------------------------------
    // The current statement of the running task, for the direct calls;
    // throws fb::LogicException outside a task.
    fb::Statement& TaskStatement();
    // Direct (database errors reach the DB thread): RESULT when negative,
    // else RES_MONEY_ID; -4 when no row.
    int ClientMoneyIN(const std::string& ClientIP, uint64_t GameID, int MoneyConversionID, double MoneyValue,
                      int Confirm, int64_t* CreditValueOut);
    int ConfirmMoneyIN(int64_t ConfirmID, int64_t* CreditValueOut);
    // RES_MONEY_VALUE; 0.0 when no row, -1.0 for a negative credit value or
    // one the procedure refuses (0).
    double ClientMoneyOut(const std::string& ClientIP, uint64_t GameID, int MoneyConversionID, int64_t CreditValue,
                          int CreditType);
    // RESULT; -4 when no row, -1 for a credit value below 1.
    int ClientCreditTransfer(const std::string& ClientIP, uint64_t GameID, const std::string& FromIP,
                             const std::string& ToIP, int64_t CreditValue, int IsCashable);
    // Guarded: received minus sent in the game; 0 for an empty client or a
    // failure.
    int64_t GetCreditTransfersForGame(const std::string& ClientIP, uint64_t GameID);
    // 0, -5 when the counter has no counting-from date, -4 on failure.
    int GetCounter(const std::string& ClientIP, int CounterIndex, int64_t* value, std::string* date);
    // 0, or -2 when the procedure failed (or refused).
    int IncCounter(const std::string& ClientIP, int CounterIndex, int64_t value);
    int DecCounter(const std::string& ClientIP, int CounterIndex, int64_t value, bool AllowNegative);
    // ClientIP is not passed: the counter is reset for every client.
    int ResetCounter(const std::string& ClientIP, int CounterIndex);
    // Deletes the parameter rows whose name is LIKE the pattern ("\"
    // escapes). -1 for a pattern of 2 characters or fewer, 0, or -2.
    int DeleteKey(const std::string& KeyName_LikePatern);
    int64_t GetGlobalCreditStatus();
    bool IsMachineRamCleared();
    // Cashable credits the matching clients received from the house minus
    // those they sent to it in the last DaysCount days.
    int64_t GetProfitCredits(const std::string& ClientIPLikeFilter, int DaysCount);
    double GetLifetimeAverageBet();

    // --- game sessions and the game log ------------------------------------
    // RESULT (or count) of the last row; -4 when no row came or on failure.
    int OpenGame(uint64_t* pGameId, std::string RngID);
    int CloseGame(const std::string& ClientID, uint64_t GameId);
    int CountClientsInGame(const std::string& ClientID, uint64_t GameId, bool WithCreditOnly);
    // A negative WinNumber is sent as -1 (no number).
    int SaveGameState(uint64_t GameId, short GameStep, short WinNumber);
    int CountOpenGames(const std::string& ClientID);
    // One log entry as read back: the time of its first row and its text.
    using GameLogEntry = std::pair<fb::Timestamp, std::string>;
    // Appends the log rows of one game of a client in LOG_ID order, rows
    // marked as continuations joined to the entry before. 0, or -4.
    int GetLogByGameId(const std::string& ClientIP, uint64_t GameId, std::vector<GameLogEntry>& LogData);

    // HOOK until the application object exists: the application's client ID
    // (TApplication::ClientID). It is the changer of _GetOrSetParam's store
    // and decides the group domain of an address without "_". Unset: "".
    std::function<std::string()> HOOK_AppClientID;

    // --- state of the connection and the running task (DB thread only) ---
    DBEventListener mSignedUpListener;
    fb::TransactionPtr CurrentTransaction;  // set and cleared by the DB thread
    fb::StatementPtr CurrentStatement;      // set by the DB thread; swapped by TryTransaction
    std::shared_ptr<fb::Events> ev;
    fb::DatabasePtr db;
    std::string mDBSrvIp;
    std::string mDBUserName;  // scrambled
    std::string mDBPassword;  // scrambled
    std::string mDBAlias;
    // The attach's limit in seconds (0: the client wrapper's default).
    unsigned mConnectTimeoutSeconds = 0;

    // Test hook: when set, Load checks this client version (major * 256 +
    // minor) instead of the library's.
    std::function<unsigned()> TEST_clientVersion;

private:
    std::string mLastConnectError;
    // Whether the attached database has WRITE_LOG_HELD: read once per
    // attachment (DBConnect forgets it), in the running task's transaction.
    bool HasHeldLogProcedure();
    std::optional<bool> mHeldLogProcedure;
    // Hands a fired event of the channel to ibppEventHandler.
    fb::Events::Handler EventForwarder();
    // Calls ibppEventHandler; keeps the firing when it throws.
    void Deliver(const std::string& name, int count);

    // Firings whose listener threw, to deliver again (DB thread only).
    std::vector<std::pair<std::string, int>> mUndelivered;
};

template <typename T>
T TGameDBSrv::TryTransaction(const Worker<T>& worker, T valOnError, bool bCreateNewStatement) {
    struct RestoreStatement {
        TGameDBSrv& srv;
        fb::StatementPtr saved;
        ~RestoreStatement() { srv.CurrentStatement = std::move(saved); }
    } restore{*this, CurrentStatement};
    try {
        fb::StatementPtr created;
        if (bCreateNewStatement) {
            created = std::make_shared<fb::Statement>(db, CurrentTransaction);
            CurrentStatement = created;
        }
        if (!CurrentStatement) throw fb::LogicException("TGameDBSrv::TryTransaction", "no current statement");
        T result = worker(CurrentStatement, CurrentTransaction);
        if (created) created->Close();
        return result;
    } catch (const RollbackTransaction&) {
        throw;
    } catch (const fb::SQLException& e) {
        if (PassedToWorker(e)) throw;
        return valOnError;
    } catch (...) {
        return valOnError;
    }
}
