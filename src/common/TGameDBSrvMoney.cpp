// TGameDBSrv: money in and out, credit transfers, digital counters and the
// credit summaries over them.
//
// Three kinds: direct calls run on the current statement and let a database
// error reach the DB thread; caught writes give 0 or -2; guarded reads give
// their error value. Conflicts and lost connections always reach the worker.

#include <charconv>
#include <cmath>

#include "common/TGameDBSrv.h"

namespace {

// The house: the other side of the transfers the profit sums.
const std::string kHouse = "DEDEZARE";
const std::string kTerminals = "TERMINAL%";
constexpr int kCounterCreditA = 10, kCounterCreditB = 11;
constexpr int kCounterTotalBet = 53, kCounterGames = 300;
// The decimal places sent: more than C_MONEY_IN keeps (three), so its cut
// is the one that counts.
constexpr size_t kMoneyPlaces = 9;

// An amount as the decimal text the caller wrote (the shortest that gives
// the same double back), cut after the places sent. The server then cuts it
// to whole credits in decimal: 12.3495 books 1234 credits and 0.57 books 57,
// whatever the binary double's last bits.
std::string MoneyText(double value) {
    char text[400];  // the longest such form of a double (-2.2e-308) has 327 characters
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    std::string cut(text, ec == std::errc() ? end : text);
    const size_t dot = cut.find('.');
    if (dot != std::string::npos && cut.size() - dot - 1 > kMoneyPlaces) cut.resize(dot + 1 + kMoneyPlaces);
    return cut;
}

}  // namespace

fb::Statement& TGameDBSrv::TaskStatement() {
    if (!CurrentStatement) throw fb::LogicException("TGameDBSrv", "no current statement");
    return *CurrentStatement;
}

int TGameDBSrv::ClientMoneyIN(const std::string& ClientIP, uint64_t GameID, int MoneyConversionID, double MoneyValue,
                              int Confirm, int64_t* CreditValueOut) {
    fb::Statement& st = TaskStatement();
    st.Prepare("SELECT CAST(RESULT AS INTEGER), RES_MONEY_ID, RES_CREDIT_VALUE FROM C_MONEY_IN(?, ?, ?, ?, ?)");
    st.Set(1, ClientIP);
    st.Set(2, static_cast<int64_t>(GameID));
    st.Set(3, int32_t{MoneyConversionID});
    // Not a number nor infinite: no amount, which the procedure refuses.
    if (std::isfinite(MoneyValue))
        st.Set(4, MoneyText(MoneyValue));
    else
        st.SetNull(4);
    st.Set(5, int32_t{Confirm});
    st.Execute();
    if (!st.Fetch()) return -4;
    const int result = st.GetInt(1);
    // A refusal books nothing, so it gives no credit, whatever else came.
    if (CreditValueOut) *CreditValueOut = result < 0 ? 0 : st.GetInt64(3);
    // Money IDs of this installation stay below 2^31.
    return result < 0 ? result : static_cast<int>(st.GetInt64(2));
}

int TGameDBSrv::ConfirmMoneyIN(int64_t ConfirmID, int64_t* CreditValueOut) {
    fb::Statement& st = TaskStatement();
    st.Prepare("SELECT CAST(RESULT AS INTEGER), RES_CREDIT_VALUE FROM C_MONEY_CONFIRM(?)");
    st.Set(1, ConfirmID);
    st.Execute();
    if (!st.Fetch()) return -4;
    if (CreditValueOut) *CreditValueOut = st.GetInt64(2);
    return st.GetInt(1);
}

double TGameDBSrv::ClientMoneyOut(const std::string& ClientIP, uint64_t GameID, int MoneyConversionID,
                                  int64_t CreditValue, int CreditType) {
    if (CreditValue < 0) return -1.0;
    fb::Statement& st = TaskStatement();
    st.Prepare("SELECT RES_MONEY_VALUE FROM C_MONEY_OUT_2(?, ?, ?, ?, ?)");
    st.Set(1, ClientIP);
    st.Set(2, static_cast<int64_t>(GameID));
    st.Set(3, int32_t{MoneyConversionID});
    st.Set(4, CreditValue);
    st.Set(5, int32_t{CreditType});
    try {
        st.Execute();
        return st.Fetch() ? st.GetDouble(1) : 0.0;
    } catch (const fb::SQLException& error) {
        // The procedure refuses a payout of no credit (raised at the fetch):
        // a bad amount like a negative one. Other errors reach the DB thread.
        if (error.Message().find("E_MONEY_OUT_REFUSED") != std::string::npos) return -1.0;
        throw;
    }
}

int TGameDBSrv::ClientCreditTransfer(const std::string& ClientIP, uint64_t GameID, const std::string& FromIP,
                                     const std::string& ToIP, int64_t CreditValue, int IsCashable) {
    if (CreditValue < 1) return -1;
    fb::Statement& st = TaskStatement();
    st.Prepare("SELECT CAST(RESULT AS INTEGER) FROM C_CRE_TRANS(?, ?, ?, ?, ?, ?)");
    st.Set(1, ClientIP);
    st.Set(2, static_cast<int64_t>(GameID));
    st.Set(3, FromIP);
    st.Set(4, ToIP);
    st.Set(5, CreditValue);
    st.Set(6, int32_t{IsCashable});
    st.Execute();
    return st.Fetch() ? st.GetInt(1) : -4;
}

int64_t TGameDBSrv::GetCreditTransfersForGame(const std::string& ClientIP, uint64_t GameID) {
    if (ClientIP.empty()) return 0;
    return TryTransaction<int64_t>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            const auto sum = [&](const char* column) -> int64_t {
                st->Prepare(std::string("SELECT COALESCE(SUM(CREDIT_VALUE), 0) FROM CREDIT_TRANSFERS WHERE ") +
                            column + " = ? AND GAME_ID = ?");
                st->Set(1, ClientIP);
                st->Set(2, static_cast<int64_t>(GameID));
                st->Execute();
                return st->Fetch() ? st->GetInt64(1) : 0;
            };
            const int64_t bets = sum("FROM_IP");
            const int64_t wins = sum("TO_IP");
            return wins - bets;
        },
        0);
}

int TGameDBSrv::GetCounter(const std::string& ClientIP, int CounterIndex, int64_t* value, std::string* date) {
    return TryTransaction<int>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare("SELECT CAST(RES_COUNTER_VALUE AS BIGINT), CAST(RES_COUNTING_FROM AS VARCHAR(24)) "
                        "FROM GET_DIGITAL_CNT(?, ?)");
            st->Set(1, ClientIP);
            st->Set(2, int32_t{CounterIndex});
            st->Execute();
            if (!st->Fetch()) return 0;
            if (value) *value = st->GetInt64(1);
            if (st->IsNull(2)) return -5;
            if (date) *date = st->GetString(2);
            return 0;
        },
        -4);
}

int TGameDBSrv::IncCounter(const std::string& ClientIP, int CounterIndex, int64_t value) {
    return ExecuteWrite("EXECUTE PROCEDURE INC_DIGITAL_CNT(?, ?, ?)", [&](fb::Statement& st) {
               st.Set(1, ClientIP);
               st.Set(2, int32_t{CounterIndex});
               st.Set(3, value);
           }) == 0
               ? 0
               : -2;
}

int TGameDBSrv::DecCounter(const std::string& ClientIP, int CounterIndex, int64_t value, bool AllowNegative) {
    return ExecuteWrite("EXECUTE PROCEDURE DEC_DIGITAL_CNT(?, ?, ?, ?)", [&](fb::Statement& st) {
               st.Set(1, ClientIP);
               st.Set(2, int32_t{CounterIndex});
               st.Set(3, value);
               st.Set(4, int32_t{AllowNegative ? 1 : 0});
           }) == 0
               ? 0
               : -2;
}

int TGameDBSrv::ResetCounter(const std::string&, int CounterIndex) {
    return ExecuteWrite("EXECUTE PROCEDURE RESET_DIGITAL_CNT(?)",
                        [&](fb::Statement& st) { st.Set(1, int32_t{CounterIndex}); }) == 0
               ? 0
               : -2;
}

int TGameDBSrv::DeleteKey(const std::string& KeyName_LikePatern) {
    // A short pattern would match far too much by accident.
    if (KeyName_LikePatern.size() <= 2) return -1;
    return ExecuteWrite("DELETE FROM CONFIGURATION WHERE ATTR_NAME LIKE ? ESCAPE '\\'",
                        [&](fb::Statement& st) { st.Set(1, KeyName_LikePatern); }) == 0
               ? 0
               : -2;
}

int64_t TGameDBSrv::GetGlobalCreditStatus() {
    return TryTransaction<int64_t>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) -> int64_t {
            st->Prepare("SELECT CAST(SUM(COUNTER_VALUE) AS BIGINT) FROM DIGITAL_COUNTERS WHERE COUNTER_INDEX IN (?, ?)");
            st->Set(1, int32_t{kCounterCreditA});
            st->Set(2, int32_t{kCounterCreditB});
            st->Execute();
            if (!st->Fetch() || st->IsNull(1)) return 0;
            return st->GetInt64(1);
        },
        0);
}

bool TGameDBSrv::IsMachineRamCleared() {
    return TryTransaction<bool>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare("SELECT COUNT(COUNTER_VALUE) FROM DIGITAL_COUNTERS WHERE COUNTER_INDEX IN (51, 52, 53, 54)");
            st->Execute();
            return st->Fetch() && st->GetInt64(1) == 0;
        },
        false);
}

int64_t TGameDBSrv::GetProfitCredits(const std::string& ClientIPLikeFilter, int DaysCount) {
    // A constant key orders the two sums: UNION ALL alone promises no order.
    return TryTransaction<int64_t>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare(
                "SELECT 1 AS K, CAST(COALESCE(SUM(CREDIT_VALUE), 0) AS BIGINT) FROM CREDIT_TRANSFERS WHERE "
                "IS_CACHABLE = 1 AND TIME_STAMP > CURRENT_TIMESTAMP - CAST(? AS INTEGER) AND TO_IP LIKE ? AND "
                "FROM_IP LIKE ? "
                "UNION ALL "
                "SELECT 2 AS K, CAST(COALESCE(SUM(CREDIT_VALUE), 0) AS BIGINT) FROM CREDIT_TRANSFERS WHERE "
                "IS_CACHABLE = 1 AND TIME_STAMP > CURRENT_TIMESTAMP - CAST(? AS INTEGER) AND TO_IP LIKE ? AND "
                "FROM_IP LIKE ? ORDER BY 1");
            st->Set(1, int32_t{DaysCount});
            st->Set(2, kHouse);
            st->Set(3, ClientIPLikeFilter);
            st->Set(4, int32_t{DaysCount});
            st->Set(5, ClientIPLikeFilter);
            st->Set(6, kHouse);
            st->Execute();
            int64_t result = 0;
            if (st->Fetch()) result = -st->GetInt64(2);
            if (st->Fetch()) result += st->GetInt64(2);
            return result;
        },
        0);
}

double TGameDBSrv::GetLifetimeAverageBet() {
    return TryTransaction<double>(
        [&](fb::StatementPtr& st, fb::TransactionPtr&) {
            st->Prepare(
                "SELECT COALESCE((SELECT RES_COUNTER_VALUE FROM GET_DIGITAL_CNT(?, ?)), 0) / "
                "CAST((SELECT IIF(RES_COUNTER_VALUE = 0, 1, RES_COUNTER_VALUE) FROM GET_DIGITAL_CNT(?, ?)) "
                "AS NUMERIC(18,4)) FROM RDB$DATABASE");
            st->Set(1, kTerminals);
            st->Set(2, int32_t{kCounterTotalBet});
            st->Set(3, kTerminals);
            st->Set(4, int32_t{kCounterGames});
            st->Execute();
            if (!st->Fetch() || st->IsNull(1)) return 0.0;
            return st->GetDouble(1);
        },
        0.0);
}
