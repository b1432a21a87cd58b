// TGameDBSrv: the command queue.

#include "common/DBCommand.h"
#include "common/TGameDBSrv.h"

namespace {

// Reads and adds rows of the command queue through the procedures CMD_GET_ALL and CMD_NEW_2, each
// call in a TryTransaction of its own. Reading leaves out commands the client sent itself, those
// from the quiet sender, and those addressed to it that were already executed. Sending passes NULL
// for each parameter the command does not carry.
const std::string kQuietSender = "NOCHANGELOG";

}  // namespace

uint64_t TGameDBSrv::GetCommands(const std::string& ClientID, int64_t LastCommandID,
                                 std::vector<DBCommand>& OutCommands, bool* pFailed) {
    // The flag tells a failed read from an empty queue, as both can return 0.
    if (pFailed) *pFailed = false;
    // Read into a batch of its own: a failure part-way appends nothing.
    std::vector<DBCommand> batch;
    const bool read = TryTransaction<bool>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare("SELECT RES_CMD_ID, RES_CMD_FROM, RES_CMD_FOR, RES_CMD_NAME, RES_CMD_EXECUTE_COUNT, "
                        "RES_CMD_PARAM1, RES_CMD_PARAM2, RES_CMD_PARAM3 FROM CMD_GET_ALL(?, ?)");
            st->Set(1, ClientID);
            st->Set(2, LastCommandID);
            st->Execute();
            while (st->Fetch()) {
                // A null sender or addressee stays the client: such a row
                // counts as the client's own and is left out.
                DBCommand cmd;
                cmd.From = cmd.To = ClientID;
                if (!st->IsNull(1)) cmd.ID = st->GetInt64(1);
                // A row with ID 0 ends the reading; rows behind it are not looked at.
                if (cmd.ID == 0) break;
                if (!st->IsNull(2)) cmd.From = st->GetString(2);
                if (!st->IsNull(3)) cmd.To = st->GetString(3);
                if (!st->IsNull(4)) cmd.Command = st->GetString(4);
                if (!st->IsNull(5)) cmd.ExecCount = st->GetInt(5);
                if (!st->IsNull(6)) cmd.SetIntParam(st->GetInt64(6));
                if (!st->IsNull(7)) cmd.SetString1Param(st->GetString(7));
                if (!st->IsNull(8)) cmd.SetString2Param(st->GetString(8));
                if (cmd.From == kQuietSender || cmd.From == ClientID) continue;
                // Only the client's own commands are dropped once executed: with a count of 1, a
                // row for this client is skipped, while one for another addressee is kept.
                if (cmd.To == ClientID && cmd.ExecCount > 0) continue;
                batch.push_back(std::move(cmd));
            }
            return true;
        },
        false);
    if (!read) {
        if (pFailed) *pFailed = true;
        return 0;
    }
    OutCommands.insert(OutCommands.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    // Counts the whole list, entries the caller already had included: two old ones and three new
    // ones give 5.
    return OutCommands.size();
}

int TGameDBSrv::SendCommand(const DBCommandParameters& command, int expireSeconds) {
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare("SELECT RES_RESULT FROM CMD_NEW_2(?, ?, ?, ?, ?, ?, ?, ?)");
            st->Set(1, command.From);
            st->Set(2, command.To);
            st->Set(3, command.Command);
            if (command.HasIntParam())
                st->Set(4, command.GetIntParam());
            else
                st->SetNull(4);
            if (command.HasString1Param())
                st->Set(5, command.GetString1Param());
            else
                st->SetNull(5);
            if (command.HasString2Param())
                st->Set(6, command.GetString2Param());
            else
                st->SetNull(6);
            // An expiry of 0 means none was given and goes as NULL.
            if (expireSeconds != 0)
                st->Set(7, int32_t{expireSeconds});
            else
                st->SetNull(7);
            st->SetNull(8);
            st->Execute();
            // No row gives -4, the same value as a failed transaction.
            return st->Fetch() ? st->GetInt(1) : -4;
        },
        -4);
}
