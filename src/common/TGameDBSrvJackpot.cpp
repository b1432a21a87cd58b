// TGameDBSrv: the jackpot procedures and the jackpot history.
//
// Pots travel in cents; JACKPOT_PHASE_DATA keeps currency units as NUMERIC,
// so the queries multiply by 100 and jSetToValue divides exactly.

#include <iomanip>
#include <locale>
#include <sstream>

#include "common/TGameDBSrv.h"

namespace {

// Readers that leave the caller's output as it was for a NULL column.
void ReadText(const fb::Statement& st, int col, std::string& out) {
    // The index counts columns from 1, in the order of the SELECT list, so changing the list means
    // changing these numbers too.
    if (!st.IsNull(col)) out = st.GetString(col);
}
void ReadInt64(const fb::Statement& st, int col, int64_t& out) {
    if (!st.IsNull(col)) out = st.GetInt64(col);
}
void ReadLong(const fb::Statement& st, int col, long& out) {
    if (!st.IsNull(col)) out = st.GetInt64(col);
}
// Callers set the output to -4 first, so a NULL RES_RESULT ends up as the same code as a missing
// row.
void ReadResult(const fb::Statement& st, int col, long& out) {
    if (!st.IsNull(col)) out = st.GetInt(col);
}

// Runs a prepared procedure call and reads RES_RESULT (column resultCol) and
// RES_CAPTION (the one after it) of its one row; -4 when no row came.
long FetchResult(fb::Statement& st, int resultCol, std::string* ResultDescription) {
    st.Execute();
    // A procedure that gives no row leaves the description untouched, so the caller still sees
    // whatever text it passed in.
    if (!st.Fetch()) return -4;
    long result = -4;
    ReadResult(st, resultCol, result);
    // The caption has to stand right after the result in the SELECT list. A null pointer means
    // that the caller does not want the text.
    if (ResultDescription) ReadText(st, resultCol + 1, *ResultDescription);
    return result;
}

// Both gambles: the same inputs but the probability, the same row.
long Gamble(TGameDBSrv& srv, const std::string& sql, const std::string& JackpotName, const std::string& ClientIP,
            short ForceWinLoose, const std::function<void(fb::Statement&)>& bindProbability,
            std::string& ResultDescription, int64_t& WinCents) {
    // The statement text must have four placeholders and give result, caption and win in that
    // order. A database error that TryTransaction catches comes back as -4, the same code as no
    // row or a NULL result.
    return srv.TryTransaction<long>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare(sql);
            st->Set(1, JackpotName);
            st->Set(2, ClientIP);
            st->Set(3, int32_t{ForceWinLoose});
            // The two procedures take the probability in different forms, a whole number or a
            // decimal text, so the caller binds it. The callback must fill parameter 4, and must
            // do so before Execute.
            bindProbability(*st);
            st->Execute();
            long result = -4;
            // Without a row WinCents keeps the caller's value, so it should be set before the call
            // and read only after a look at the result.
            if (!st->Fetch()) return result;
            ReadResult(*st, 1, result);
            ReadText(*st, 2, ResultDescription);
            ReadInt64(*st, 3, WinCents);
            return result;
        },
        -4);
}

// The history's date column: "YYYY-MM-DD HH:MM", every part but the year
// padded to two digits.
const std::string kStrikeTime =
    "EXTRACT(YEAR FROM LAST_UPDATE) || '-' || LPAD(EXTRACT(MONTH FROM LAST_UPDATE), 2, '0') || '-' || "
    "LPAD(EXTRACT(DAY FROM LAST_UPDATE), 2, '0') || ' ' || LPAD(EXTRACT(HOUR FROM LAST_UPDATE), 2, '0') || ':' || "
    "LPAD(EXTRACT(MINUTE FROM LAST_UPDATE), 2, '0')";
// For every level: the text up to its second ".", a blank, and the part
// from "Players" on.
const std::string kSummary =
    "IIF(POSITION('.' IN DESCRIPTION) > 0 AND POSITION('.', DESCRIPTION, POSITION('.' IN DESCRIPTION) + 1) > 0, "
    "SUBSTRING(DESCRIPTION FROM 1 FOR POSITION('.', DESCRIPTION, POSITION('.' IN DESCRIPTION) + 1)), '') || ' ' || "
    "IIF(POSITION('Players' IN DESCRIPTION) > 0, SUBSTRING(DESCRIPTION FROM POSITION('Players' IN DESCRIPTION)), '')";
// For one level: the winner between "by" and "with". A description without
// them (or with them swapped) makes the length negative and the query fail.
const std::string kWinner =
    "TRIM(SUBSTRING(DESCRIPTION FROM POSITION('by' IN DESCRIPTION) + 2 "
    "FOR POSITION('with' IN DESCRIPTION) - POSITION('by' IN DESCRIPTION) - 2))";

}  // namespace

// Runs on the task's current statement rather than through TryTransaction, so a database error
// leaves as an exception instead of becoming -4. Here -4 means only that no row came or that its
// result was NULL. TaskStatement throws when there is no current statement.
long TGameDBSrv::jBet(const std::string& JackpotName, const std::string& ClientIP, long BetValueCents,
                      std::string& ResultDescription) {
    fb::Statement& st = TaskStatement();
    st.Prepare("SELECT RES_RESULT, RES_CAPTION FROM J_BET(?, ?, ?)");
    st.Set(1, JackpotName);
    st.Set(2, ClientIP);
    st.Set(3, int64_t{BetValueCents});
    return FetchResult(st, 1, &ResultDescription);
}

// The probability goes to J_GAMBLE as a whole number, whereas jGamble2 sends a fraction to
// J_GAMBLE2. The rest of the call is shared through Gamble.
long TGameDBSrv::jGamble(const std::string& JackpotName, const std::string& ClientIP, short ForceWinLoose,
                         long Probability, std::string& ResultDescription, int64_t& WinCents) {
    return Gamble(
        *this, "SELECT RES_RESULT, RES_CAPTION, RES_WIN_CENTS FROM J_GAMBLE(?, ?, ?, ?)", JackpotName, ClientIP,
        ForceWinLoose, [&](fb::Statement& st) { st.Set(4, int64_t{Probability}); }, ResultDescription, WinCents);
}

long TGameDBSrv::jGamble2(const std::string& JackpotName, const std::string& ClientIP, short ForceWinLoose,
                          double Probability, std::string& ResultDescription, int64_t& WinCents) {
    // A machine text: the classic locale, whatever the display's is.
    std::ostringstream text;
    // Under a locale with a decimal comma, 0.5 would be written "0,5", which the server does not
    // read as a number.
    text.imbue(std::locale::classic());
    // Fixed notation keeps small values out of exponent form: 0.0000125 is sent as
    // "0.000012500000", not "1.25e-05". Digits after the twelfth place are rounded away, so a
    // value under 0.0000000000005 arrives as zero.
    text << std::fixed << std::setprecision(12) << Probability;
    return Gamble(
        *this, "SELECT RES_RESULT, RES_CAPTION, RES_WIN_CENTS FROM J_GAMBLE2(?, ?, ?, ?)", JackpotName, ClientIP,
        ForceWinLoose, [&](fb::Statement& st) { st.Set(4, text.str()); }, ResultDescription, WinCents);
}

long TGameDBSrv::jOnOff(const std::string& JackpotName, short Enabled, std::string& ResultDescription) {
    return TryTransaction<long>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare("SELECT RES_RESULT, RES_CAPTION FROM J_ON_OFF(?, ?)");
            st->Set(1, JackpotName);
            st->Set(2, int32_t{Enabled});
            // FetchResult runs inside the transaction body, so an error in its Execute or Fetch is
            // handled by TryTransaction like one in Prepare.
            return FetchResult(*st, 1, &ResultDescription);
        },
        -4);
}

long TGameDBSrv::jReset(const std::string& JackpotName, std::string& ResultDescription) {
    // The description is set ahead of each step, so that when the call ends early the text left
    // behind tells how far it got. This one stands if the body is never entered.
    ResultDescription = "jReset: Transaction start error";
    return TryTransaction<long>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            // Covers Prepare and the parameter as well as Execute, since the text changes next
            // only after all three have passed.
            ResultDescription = "jReset: Statement execute error";
            st->Prepare("SELECT RES_RESULT, RES_CAPTION FROM J_RESET(?)");
            st->Set(1, JackpotName);
            st->Execute();
            ResultDescription = "jReset: Statement fetch error";
            if (!st->Fetch()) {
                // Tells an empty result apart from a fetch that raised an error, which leaves the
                // previous text. Both return -4.
                ResultDescription = "jReset: Statement fetch2 error";
                return -4L;
            }
            long result = -4;
            ReadResult(*st, 1, result);
            ReadText(*st, 2, ResultDescription);
            return result;
        },
        -4);
}

long TGameDBSrv::jAddToPot(const std::string& JackpotName, int64_t PotToAddCents, int64_t ReloadPotToAddCents,
                           std::string* ResultDescription) {
    return TryTransaction<long>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare("SELECT RES_RESULT, RES_CAPTION FROM J_ADD_TO_POT(?, ?, ?)");
            st->Set(1, JackpotName);
            st->Set(2, PotToAddCents);
            st->Set(3, ReloadPotToAddCents);
            // Hands the pointer on as it is, so a caller without interest in the caption may pass
            // null.
            return FetchResult(*st, 1, ResultDescription);
        },
        -4);
}

long TGameDBSrv::jGetStatus(const std::string& JackpotName, int64_t& PotValueCents, std::string& JackpotStatus,
                            long& ClientsIn, long& ClientsOut, long& ClientsWin, long& ClientsTimeout,
                            std::string& ResultDescription) {
    return TryTransaction<long>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare("SELECT RES_POT_VALUE_CENTS, RES_JACKPOT_STATUS, RES_CLIENTS_IN, RES_CLIENTS_OUT, "
                        "RES_CLIENTS_WIN, RES_CLIENTS_TIMEOUT, RES_RESULT, RES_CAPTION FROM J_STATUS(?)");
            st->Set(1, JackpotName);
            st->Execute();
            long result = -4;
            // With no row, all outputs keep the caller's values. The same holds for each single
            // NULL column below, so the outputs need sensible values before the call.
            if (!st->Fetch()) return result;
            ReadInt64(*st, 1, PotValueCents);
            ReadText(*st, 2, JackpotStatus);
            ReadLong(*st, 3, ClientsIn);
            ReadLong(*st, 4, ClientsOut);
            ReadLong(*st, 5, ClientsWin);
            ReadLong(*st, 6, ClientsTimeout);
            // Result and caption come last in this SELECT list, at 7 and 8, unlike in the other
            // procedures where they come first.
            ReadResult(*st, 7, result);
            ReadText(*st, 8, ResultDescription);
            return result;
        },
        -4);
}

// Each array must have room for JackpotCount entries and none may be null. Row k of the procedure
// fills entry k of every array; when fewer rows come, the remaining entries stay as they were.
long TGameDBSrv::jGetStatus2(int JackpotCount, int64_t* PotValueCents, int64_t* RelaodPotValueCents,
                             std::string* JackpotStatus, long* ClientsIn, long* ClientsOut, long* ClientsWin,
                             long* ClientsTimeout, std::string* ResultDescription) {
    return TryTransaction<long>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare("SELECT RES_POT_VALUE_CENTS, RES_RELOAD_POT_VALUE_CENTS, RES_JACKPOT_STATUS, "
                        "RES_CLIENTS_IN, RES_CLIENTS_OUT, RES_CLIENTS_WIN, RES_CLIENTS_TIMEOUT, RES_RESULT, "
                        "RES_CAPTION FROM J_STATUS2(?)");
            // The count is bound as text, not as an integer.
            st->Set(1, std::to_string(JackpotCount));
            st->Execute();
            long result = -4;
            // The arrays hold JackpotCount entries: surplus rows stay unread.
            for (int k = 0; k < JackpotCount && st->Fetch(); ++k) {
                ReadInt64(*st, 1, PotValueCents[k]);
                ReadInt64(*st, 2, RelaodPotValueCents[k]);
                ReadText(*st, 3, JackpotStatus[k]);
                ReadLong(*st, 4, ClientsIn[k]);
                ReadLong(*st, 5, ClientsOut[k]);
                ReadLong(*st, 6, ClientsWin[k]);
                ReadLong(*st, 7, ClientsTimeout[k]);
                // One result serves all rows: the last one that is not NULL wins. Rows giving 0,
                // NULL and 3 return 3; no rows, or a JackpotCount of 0, return -4.
                ReadResult(*st, 8, result);
                ReadText(*st, 9, ResultDescription[k]);
            }
            return result;
        },
        -4);
}

long TGameDBSrv::jSetToValue(const std::string& JackpotName, int64_t ToValueCents) {
    // Divided as a decimal: an integer division would drop the cents.
    const int written = ExecuteWrite(
        "UPDATE JACKPOT_PHASE_DATA SET POT_VALUE_MONEY = CAST(? AS NUMERIC(18,2)) / 100 WHERE JACKPOT_ID = ?",
        [&](fb::Statement& st) {
            // For 12345 cents the cast gives 12345.00 and the division 123.45, where whole numbers
            // would give 123.
            st.Set(1, ToValueCents);
            st.Set(2, JackpotName);
        });
    // Any outcome but 0 is folded into -2, so the caller learns that the write failed but not why.
    return written == 0 ? 0 : -2;
}

long TGameDBSrv::jGetHistory(const std::string& JackpotName, std::vector<int>& JackpotValues,
                             std::vector<std::string>& JackpotWinners,
                             std::vector<std::string>& JackpotStrikeTimestamps) {
    // The three lists run in parallel: the same index in each belongs to one strike. They are
    // emptied first, so a failed read cannot leave entries of an earlier call.
    JackpotValues.clear();
    JackpotWinners.clear();
    JackpotStrikeTimestamps.clear();
    // An empty name asks for every jackpot. The flag picks the description expression, the filter
    // and the binding of the parameter, and these three must agree.
    const bool all = JackpotName.empty();
    // The pattern needs at least one character after the name: "A" finds "A1" but not "A" itself.
    // For one jackpot, "won by T7 with 50" becomes "T7"; for all, "Won. Pot 5. At noon. Players:
    // 3" becomes "Won. Pot 5. Players: 3".
    const std::string sql = "SELECT CAST(POT_VALUE_MONEY * 100 AS BIGINT) AS POT_VALUE, " + kStrikeTime +
                            " AS LAST_UPDATE2, " + (all ? kSummary : kWinner) +
                            " AS DESCRIPTION FROM JACKPOT_PHASE_DATA WHERE STATUS = 'COMPLETED'" +
                            (all ? "" : " AND JACKPOT_ID LIKE ? || '_%'") + " ORDER BY LAST_UPDATE DESC";
    return TryTransaction<long>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare(sql);
            // The placeholder exists only in the filtered form, so binding must be skipped for all
            // jackpots.
            if (!all) st->Set(1, JackpotName);
            st->Execute();
            while (st->Fetch()) {
                JackpotValues.push_back(st->GetInt(1));
                JackpotStrikeTimestamps.push_back(st->GetString(2));
                JackpotWinners.push_back(st->GetString(3));
            }
            // No completed strike is a success too: 0 with three empty lists.
            return 0L;
        },
        -4);
}

// The first argument is ignored: the lookup takes the most recently updated phase in status WIN,
// whichever jackpot it belongs to, and then its winning clients.
long TGameDBSrv::jGetWinData(const std::string&, int& JackpotValue, std::string& JackpotWinner,
                             std::string& JackpotID) {
    return TryTransaction<long>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare(
                "SELECT jd.POT_VALUE, jc.CLIENT_IP, jc.JACKPOT_ID FROM JACKPOT_CLIENTS jc, (SELECT FIRST 1 "
                "JACKPOT_ID, cast(POT_VALUE_MONEY*100 as bigint) as POT_VALUE FROM JACKPOT_PHASE_DATA WHERE "
                "STATUS='WIN' ORDER BY LAST_UPDATE descending) jd WHERE jc.JACKPOT_ID = jd.JACKPOT_ID AND "
                "jc.STATUS='WIN'");
            st->Execute();
            // When several clients match, later rows overwrite earlier ones. The outer query has
            // no ORDER BY, so which of them comes last is not fixed.
            while (st->Fetch()) {
                if (!st->IsNull(1)) JackpotValue = st->GetInt(1);
                ReadText(*st, 2, JackpotWinner);
                ReadText(*st, 3, JackpotID);
            }
            // Also returned when no win was found; the outputs are then unchanged, so only values
            // set beforehand let the caller notice.
            return 0L;
        },
        -4);
}
