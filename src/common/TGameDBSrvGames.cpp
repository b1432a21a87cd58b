// TGameDBSrv: game sessions (open, close, save, count) and the game log.

#include "common/TGameDBSrv.h"

namespace {

// Runs the game session procedures and reads a client's game log. The session calls pass their
// SQL, a binder and a row reader to LastRowDecides, which turns the rows into one number. The log
// reader joins texts that were stored in pieces: a row ending in "^" and a next row starting with
// the mark belong together.
const std::string kContinued = "\xCB\x87";  // U+02C7: this row continues the one before
constexpr char kContinues = '^';            // the next row continues this one

}  // namespace

namespace {

// Runs a procedure call: every row is read and the last one decides; -4
// when none comes.
int LastRowDecides(TGameDBSrv& srv, const std::string& sql, const std::function<void(fb::Statement&)>& bind,
                   const std::function<int(fb::Statement&)>& read) {
    return srv.TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare(sql);
            bind(*st);
            st->Execute();
            // Stays -4 when the loop reads no row. The counting methods return it too, so a
            // negative count means there is no answer.
            int result = -4;
            while (st->Fetch()) result = read(*st);
            return result;
        },
        -4);
}

}  // namespace

int TGameDBSrv::OpenGame(uint64_t* pGameId, std::string RngID) {
    return LastRowDecides(
        *this, "SELECT RES_GAME_ID, RESULT FROM SRV_OPEN_GAME(?)", [&](fb::Statement& st) { st.Set(1, RngID); },
        [&](fb::Statement& st) {
            // Written for each row, before RESULT is known, so the caller must check the result
            // before using the ID. Without a row it keeps its old value.
            if (pGameId) *pGameId = static_cast<uint64_t>(st.GetInt64(1));
            return st.GetInt(2);
        });
}

int TGameDBSrv::CloseGame(const std::string& ClientID, uint64_t GameId) {
    return LastRowDecides(
        *this, "SELECT RESULT FROM SRV_CLOSE_GAME(?, ?)",
        [&](fb::Statement& st) {
            st.Set(1, ClientID);
            st.Set(2, static_cast<int64_t>(GameId));
        },
        [](fb::Statement& st) { return st.GetInt(1); });
}

// Both counts come in the same row; WithCreditOnly picks column 2 instead of column 1.
int TGameDBSrv::CountClientsInGame(const std::string& ClientID, uint64_t GameId, bool WithCreditOnly) {
    return LastRowDecides(
        *this, "SELECT RES_CLIENTS, RES_CLIENTS_WITH_CREDIT FROM SRV_C_C_IN_GAME(?, ?)",
        [&](fb::Statement& st) {
            st.Set(1, ClientID);
            st.Set(2, static_cast<int64_t>(GameId));
        },
        [&](fb::Statement& st) { return st.GetInt(WithCreditOnly ? 2 : 1); });
}

int TGameDBSrv::SaveGameState(uint64_t GameId, short GameStep, short WinNumber) {
    return LastRowDecides(
        *this, "SELECT RESULT FROM SRV_SAVE_STATE(?, ?, ?)",
        [&](fb::Statement& st) {
            st.Set(1, static_cast<int64_t>(GameId));
            st.Set(2, int32_t{GameStep});
            // Any negative number goes as -1, so -7 becomes -1, while 0 is sent as a real number.
            st.Set(3, int32_t{WinNumber < 0 ? -1 : WinNumber});  // -1: no number
        },
        [](fb::Statement& st) { return st.GetInt(1); });
}

int TGameDBSrv::CountOpenGames(const std::string&) {
    return LastRowDecides(
        *this, "SELECT RES_OPEN_GAMES FROM SRV_COUNT_OPEN_GAMES", [](fb::Statement&) {},
        [](fb::Statement& st) { return st.GetInt(1); });
}

int TGameDBSrv::GetLogByGameId(const std::string& ClientIP, uint64_t GameId, std::vector<GameLogEntry>& LogData) {
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            // The order by LOG_ID matters: joining looks only at the row just before.
            st->Prepare("SELECT LOG_TIME, LOG_MESSAGE FROM LOG WHERE CLIENT_IP = ? AND GAME_ID = ? ORDER BY LOG_ID");
            st->Set(1, ClientIP);
            st->Set(2, static_cast<int64_t>(GameId));
            st->Execute();
            // Only rows of this call are joined: the flag starts clear.
            bool continues = false;
            while (st->Fetch()) {
                const std::string text = st->GetString(2);
                const bool marked = text.compare(0, kContinued.size(), kContinued) == 0;
                // Without the mark this row starts an entry of its own, and the "^" of the row
                // before stays as ordinary text.
                if (!marked) continues = false;
                // True only after a row of this call was stored, so LogData.back() exists and ends
                // in "^".
                if (continues) {
                    // No blank at the seam: the rows are joined as stored.
                    std::string& joined = LogData.back().second;
                    joined.pop_back();  // its "^"
                    joined.append(text, kContinued.size(), std::string::npos);
                } else {
                    // A marked row with no open row before it also lands here and keeps its mark.
                    LogData.emplace_back(st->GetTimestamp(1), text);
                }
                // Traced with the mark written as M: "abc^", "Mdef^", "Mghi" become "abc^", then
                // "abcdef^", then "abcdefghi", under the time of the first row.
                continues = !text.empty() && text.back() == kContinues;
            }
            return 0;
        },
        -4);
}
