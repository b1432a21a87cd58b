// TGameDBSrv: the installation's instances.

#include <algorithm>

#include "common/MyUtilsFormat.h"
#include "common/TGameDBSrv.h"
#include "velk-sdl2/TParamMan.h"

namespace {

// The thirteen values of a row, in the order ReadInstance takes them. The
// millisecond difference is a NUMERIC(18,1) on this server, hence the cast.
const std::string kInstanceColumns =
    "SELECT INSTANCE_ID, INSTANCE_TYPE, INSTANCE_TYPE_NUMBER, INSTANCE_STATUS, INSTANCE_MAC_ADDRESS, "
    "INSTANCE_PHYSICAL_IP, INSTANCE_LISTEN_PORT, INSTANCE_SSH_PORT, INSTANCE_SCP_FOLDER, INSTANCE_VIDEO_URL, "
    "INSTANCE_AUDIO_URL, INSTANCE_SUPPORTED_FEATURES, "
    "CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1970-01-01 00:00' TO INSTANCE_LAST_UPDATE_TIMESTAMP) AS BIGINT) "
    "FROM INSTANCES";

// Reads the fetched row into inst; a NULL column leaves its field, except the
// features (a NULL column reads as one empty feature).
void ReadInstance(const fb::Statement& st, TGameDBSrv::Instance& inst) {
    // Both tables are indexed by column number minus one, and each column from 1 to 11 has its
    // target in just one of them. Changing the column order in kInstanceColumns means changing
    // these positions too.
    std::string* texts[] = {&inst.ID, &inst.Type, nullptr,         &inst.Status,   &inst.MAC,     &inst.PhysicalIP,
                            nullptr,  nullptr,    &inst.SCPFolder, &inst.VideoURL, &inst.AudioURL};
    // Ends at column 8; columns 9 to 11 are texts, so this table is not indexed for them.
    int* ints[] = {nullptr, nullptr, &inst.Number, nullptr, nullptr, nullptr, &inst.Port, &inst.SSHPort};
    for (int col = 1; col <= 11; ++col) {
        if (st.IsNull(col)) continue;
        if (texts[col - 1])
            *texts[col - 1] = st.GetString(col);
        else
            *ints[col - 1] = st.GetInt(col);
    }
    // Semicolons separate the features, as JoinFeatures writes them.
    inst.Features = MyUtils::string2vector(st.GetString(12), ";", true);
    // Milliseconds since 1970, as worked out by the cast in the SELECT.
    if (!st.IsNull(13)) inst.LastUpdateTimestamp = st.GetInt64(13);
    // Set for any fetched row, even one whose columns were NULL.
    inst.bValid = true;
}

std::string JoinFeatures(const std::vector<std::string>& features) {
    std::string joined;
    // Each feature gets its own semicolon, the last one too: A and B give "A;B;", and an empty
    // list gives an empty text.
    for (const std::string& f : features) joined += f + ";";
    return joined;
}

// For optional values: an empty text means "not given" and is stored as NULL.
void SetTextOrNull(fb::Statement& st, int param, const std::string& value) {
    if (value.empty())
        st.SetNull(param);
    else
        st.Set(param, value);
}

// Negative means "not given"; 0 is passed on as a value. The FORGET command uses this by sending
// -1 for both ports.
void SetIntOrNull(fb::Statement& st, int param, int value) {
    if (value < 0)
        st.SetNull(param);
    else
        st.Set(param, value);
}

}  // namespace

// Compares whole names, case included: "VIDEO" is not found in a list that holds only "VIDEO2".
bool TGameDBSrv::Instance::HasFeature(const std::string& feature) const {
    return std::find(Features.begin(), Features.end(), feature) != Features.end();
}

// Calls the registration procedure, then reads the registered row back through GetInstance with
// the ID the procedure returned. Results 0 to 2 count as success; only then is InstanceOut filled.
int TGameDBSrv::RegisterInstance(const std::string& Type, const std::string& MACAddress, const std::string& PhysicalIP,
                                 int ListenPort, int SSHPort, const std::string& SCPFolder, const std::string& VideoURL,
                                 const std::string& AudioURL, const std::string& Features, int ForceIndex,
                                 Instance& InstanceOut, std::string& Description) {
    // Cleared before anything can fail, so values of an earlier call do not pass for this
    // registration.
    InstanceOut = Instance();
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare(
                "SELECT RES_INSTANCE_ID, RES_INSTANCE_TYPE, RES_INSTANCE_TYPE_INDEX, RES_RESULT, RES_CAPTION "
                "FROM INSTANCE_REGISTER(?,?,?,?,?,?,?,?,?,?)");
            st->Set(1, Type);  // sent also when empty
            SetTextOrNull(*st, 2, MACAddress);
            SetTextOrNull(*st, 3, PhysicalIP);
            SetIntOrNull(*st, 4, ListenPort);
            SetIntOrNull(*st, 5, SSHPort);
            SetTextOrNull(*st, 6, SCPFolder);
            SetTextOrNull(*st, 7, VideoURL);
            SetTextOrNull(*st, 8, AudioURL);
            SetTextOrNull(*st, 9, Features);
            SetIntOrNull(*st, 10, ForceIndex);
            st->Execute();
            // Kept when the procedure returns no row; Description then stays as the caller passed
            // it.
            int result = -4;
            std::string id;
            if (st->Fetch()) {
                id = st->GetString("RES_INSTANCE_ID");
                result = st->GetInt("RES_RESULT");
                Description = st->GetString("RES_CAPTION");
            }
            // The stand-in stores no MAC as the empty text, so "" finds it again.
            if (result >= 0 && result <= 2) GetInstance(id, MACAddress, InstanceOut);
            // This is the procedure's own result, whatever the read-back gave. InstanceOut.bValid
            // tells whether a row was really read.
            return result;
        },
        -4);
}

// Both ID and MAC must match, since one ID can stand in several rows (see FindInstances).
int TGameDBSrv::GetInstance(const std::string& ID, const std::string& MAC, Instance& Inst) {
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare(kInstanceColumns + " WHERE INSTANCE_ID = ? AND INSTANCE_MAC_ADDRESS = ?");
            st->Set(1, ID);
            st->Set(2, MAC);
            st->Execute();
            // -1 says that there is no such row, -4 that the query failed; Inst is left alone when
            // no row came.
            if (!st->Fetch()) return -1;
            // NULL columns leave their fields as they were, so a reused Inst would keep old values
            // there. Pass a fresh one.
            ReadInstance(*st, Inst);
            return 0;
        },
        -4);
}

int TGameDBSrv::FindInstances(const std::string& ID, std::vector<Instance>& Out) {
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare(kInstanceColumns + " WHERE INSTANCE_ID = ?");
            st->Set(1, ID);
            st->Execute();
            while (st->Fetch()) {
                // The row is read into a fresh entry, so its NULL columns cannot take over values
                // from the row before.
                Out.emplace_back();
                ReadInstance(*st, Out.back());
            }
            // Out is not cleared first, so entries the caller already had are counted as well.
            return static_cast<int>(Out.size());
        },
        -4);
}

int TGameDBSrv::GetRegisteredInstances(std::vector<Instance>& InstanceOut,
                                       const std::vector<std::string>& RequiredFeatures,
                                       const std::vector<std::string>& ExcludeFeatures) {
    // Unlike FindInstances, this starts from an empty list, which also stays empty when the query
    // fails at once.
    InstanceOut.clear();
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Execute(kInstanceColumns +
                        " ORDER BY INSTANCE_SUPPORTED_FEATURES DESC, INSTANCE_TYPE DESC, INSTANCE_TYPE_NUMBER ASC");
            while (st->Fetch()) {
                Instance inst;
                ReadInstance(*st, inst);
                // The features are one text column, so they are filtered here after splitting.
                // With A required and B excluded, a row with A and C stays and one with A and B
                // goes. Two empty filter lists let every row through.
                const auto has = [&](const std::string& f) { return inst.HasFeature(f); };
                if (std::all_of(RequiredFeatures.begin(), RequiredFeatures.end(), has) &&
                    std::none_of(ExcludeFeatures.begin(), ExcludeFeatures.end(), has))
                    InstanceOut.push_back(std::move(inst));
            }
            return static_cast<int>(InstanceOut.size());
        },
        -4);
}

// Leaves the decision to the procedure and passes on its result and caption. The index travels as
// text here, although Instance holds the number as an int.
int TGameDBSrv::UpdateInstanceStatus(const std::string& InstanceID, const std::string& InstanceType,
                                     const std::string& InstanceIndex, const std::string& InstanceNewStatus,
                                     std::string& Description) {
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare("SELECT RES_RESULT, RES_CAPTION FROM INSTANCE_UPDATE_STATUS(?,?,?,?)");
            st->Set(1, InstanceID);
            st->Set(2, InstanceType);
            st->Set(3, InstanceIndex);
            st->Set(4, InstanceNewStatus);
            st->Execute();
            // -4 covers both a missing row and a failed transaction; Description is only written
            // when a row came.
            int result = -4;
            if (st->Fetch()) {
                result = st->GetInt("RES_RESULT");
                Description = st->GetString("RES_CAPTION");
            }
            return result;
        },
        -4);
}

// Sets the status unless the present one is listed in OnlyIfNot. Test and write are one statement,
// so no other change can slip in between them.
int TGameDBSrv::UpdateInstanceStatus2(const std::string& InstanceID, const std::string& MAC,
                                      const std::string& InstanceNewStatus, const std::vector<std::string>& OnlyIfNot) {
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            std::string sql =
                "UPDATE INSTANCES SET INSTANCE_STATUS = ? WHERE INSTANCE_ID = ? AND INSTANCE_MAC_ADDRESS = ?";
            // Adds one placeholder per listed status. By SQL's rules a NULL status fails such a
            // test, so with a non-empty list a row without a status is not changed.
            for (size_t i = 0; i < OnlyIfNot.size(); ++i) sql += " AND INSTANCE_STATUS != ?";
            st->Prepare(sql);
            st->Set(1, InstanceNewStatus);
            st->Set(2, InstanceID);
            st->Set(3, MAC);
            // The first three parameters are taken, so two listed statuses become parameters 4 and
            // 5.
            for (size_t i = 0; i < OnlyIfNot.size(); ++i) st->Set(4 + static_cast<int>(i), OnlyIfNot[i]);
            st->Execute();
            // Means that the statement ran, not that a row matched; the rows changed are not
            // counted.
            return 0;
        },
        -1);
}

int TGameDBSrv::UpdateInstance(const Instance& instance, bool bUpdatePort) {
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            std::string sql =
                "UPDATE INSTANCES SET INSTANCE_STATUS = ?, INSTANCE_PHYSICAL_IP = ?, INSTANCE_SSH_PORT = ?, "
                "INSTANCE_SCP_FOLDER = ?, INSTANCE_VIDEO_URL = ?, INSTANCE_AUDIO_URL = ?, "
                "INSTANCE_SUPPORTED_FEATURES = ?";
            // The port is either written or used as a condition. Without bUpdatePort, a row whose
            // stored port differs from instance.Port is left alone, and the result is still 0.
            sql += bUpdatePort ? ", INSTANCE_LISTEN_PORT = ? WHERE INSTANCE_ID = ? AND INSTANCE_MAC_ADDRESS = ?"
                               : " WHERE INSTANCE_ID = ? AND INSTANCE_MAC_ADDRESS = ? AND INSTANCE_LISTEN_PORT = ?";
            st->Prepare(sql);
            // Empty texts are stored as empty here, not as NULL as in RegisterInstance.
            st->Set(1, instance.Status);
            st->Set(2, instance.PhysicalIP);
            st->Set(3, instance.SSHPort);
            st->Set(4, instance.SCPFolder);
            st->Set(5, instance.VideoURL);
            st->Set(6, instance.AudioURL);
            st->Set(7, JoinFeatures(instance.Features));
            // Follows the order of the placeholders: with bUpdatePort the port is 8, the ID 9 and
            // the MAC 10; without it the ID is 8, the MAC 9 and the port 10.
            const int idParam = bUpdatePort ? 9 : 8;
            st->Set(bUpdatePort ? 8 : 10, instance.Port);
            st->Set(idParam, instance.ID);
            st->Set(idParam + 1, instance.MAC);
            st->Execute();
            return 0;
        },
        -1);
}

namespace {

// One statement with text parameters: 0, or -1 when it failed.
int ExecuteTexts(TGameDBSrv& srv, const std::string& sql, const std::vector<std::string>& values) {
    // Values are bound by position, so their order must be that of the question marks in the SQL.
    return srv.ExecuteWrite(sql, [&](fb::Statement& st) {
        for (size_t i = 0; i < values.size(); ++i) st.Set(static_cast<int>(i) + 1, values[i]);
    });
}

}  // namespace

// The time comes from a function run by the database server, so the clock of the calling machine
// plays no part.
int TGameDBSrv::UpdateInstanceActive(const std::string& InstanceID, const std::string& MACAddress) {
    return ExecuteTexts(*this, "UPDATE INSTANCES SET INSTANCE_LAST_UPDATE_TIMESTAMP = GETEXACTTIMESTAMPUTC() "
                        "WHERE INSTANCE_ID = ? AND INSTANCE_MAC_ADDRESS = ?",
                        {InstanceID, MACAddress});
}

// The new MAC comes first in the list because SET stands before WHERE. The old one must still
// match, or no row changes.
int TGameDBSrv::UpdateInstanceMAC(const std::string& InstanceID, const std::string& oldMAC, const std::string& newMAC) {
    return ExecuteTexts(*this, "UPDATE INSTANCES SET INSTANCE_MAC_ADDRESS = ? WHERE INSTANCE_ID = ? AND "
                        "INSTANCE_MAC_ADDRESS = ?",
                        {newMAC, InstanceID, oldMAC});
}

int TGameDBSrv::RemoveInstance(const std::string& InstanceID, const std::string& MAC) {
    return ExecuteTexts(*this, "DELETE FROM INSTANCES WHERE INSTANCE_ID = ? AND INSTANCE_MAC_ADDRESS = ?",
                        {InstanceID, MAC});
}

// Deletes every row with this ID, whatever its MAC; RemoveInstance takes just the one pair.
int TGameDBSrv::RemoveAllInstances(const std::string& InstanceID) {
    return ExecuteTexts(*this, "DELETE FROM INSTANCES WHERE INSTANCE_ID = ?", {InstanceID});
}

// Deletes what other tables hold for the ID; its rows in INSTANCES stay. Each delete is a write of
// its own, so one that fails neither stops nor undoes the others, and the result is 0 in any case.
int TGameDBSrv::ClearInstanceData(const std::string& InstanceID) {
    ExecuteTexts(*this, "DELETE FROM CONFIGURATION WHERE CLIENT_IP = ?", {InstanceID});
    ExecuteTexts(*this, "DELETE FROM COMMAND_QUEUE WHERE CMD_FOR = ?", {InstanceID});
    // The ID is given twice because each question mark takes its own value.
    ExecuteTexts(*this, "DELETE FROM CREDIT_TRANSFERS WHERE FROM_IP = ? OR TO_IP = ?",
                 {InstanceID, InstanceID});
    ExecuteTexts(*this, "DELETE FROM DIGITAL_COUNTERS WHERE CLIENT_IP = ?", {InstanceID});
    return 0;
}

// Takes the ID from SYM_NODE when that table exists, else from a parameter of the global domain.
// An empty text means that none was found or a query failed.
std::string TGameDBSrv::GetMachineID() {
    // Three answers: 1 for a table that exists, 0 for none, -1 for a failed query. The table is
    // looked up first because selecting from a missing one would be an error.
    const auto hasNodeTable = TryTransaction<int>(
        [](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Execute("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='SYM_NODE'");
            const bool found = st->Fetch();
            return found ? 1 : 0;
        },
        -1);
    // A failed check does not fall back to the parameter, which might give another ID than the
    // table.
    if (hasNodeTable < 0) return std::string();
    if (hasNodeTable == 0) return GetParamStrForIP(velk_sdl2::TParamMan::GetGlobalDomain(), "VAVIRUVI_DEZI");
    return TryTransaction<std::string>(
        [](fb::StatementPtr& st, fb::TransactionPtr&) {
            // There is no ORDER BY: with several nodes outside the master group, the first row the
            // server returns is taken.
            st->Execute("SELECT NODE_ID FROM SYM_NODE WHERE NODE_GROUP_ID!='master'");
            if (!st->Fetch()) return std::string();
            std::string id = st->GetString(1);
            return id;
        },
        std::string());
}
