#include "fbclient/Exception.h"

#include <ibase.h>

#include <algorithm>

namespace fb {

SQLException::SQLException(const std::string& context, const std::string& message, int sqlCode, long engineCode,
                           std::vector<long> allEngineCodes)
    : Exception(context + ": " + message + " (SQL code " + std::to_string(sqlCode) + ", engine code " +
                std::to_string(engineCode) + ")"),
      mMessage(message),
      mEngineCodes(std::move(allEngineCodes)),
      mSqlCode(sqlCode),
      mEngineCode(engineCode) {
    if (mEngineCodes.empty() && engineCode != 0) mEngineCodes.push_back(engineCode);
}

bool SQLException::Has(long code) const noexcept {
    return std::find(mEngineCodes.begin(), mEngineCodes.end(), code) != mEngineCodes.end();
}

bool SQLException::IsValueError() const noexcept {
    return Has(isc_malformed_string) || Has(isc_transliteration_failed) || Has(isc_string_truncation) ||
           Has(isc_arith_except) || Has(isc_convert_error);
}

bool SQLException::IsConnectionLost() const noexcept {
    return Has(isc_network_error) || Has(isc_net_read_err) || Has(isc_net_write_err) || Has(isc_lost_db_connection) ||
           Has(isc_conn_lost) || Has(isc_att_shutdown) || Has(isc_shutdown) || Has(isc_net_connect_err) || Has(isc_bad_db_handle);
}

bool SQLException::IsStaleMetadata() const noexcept {
    // The engine refused the request this attachment built for the routine's
    // parameters as it had cached them. A fresh attachment reports a true
    // mismatch as a dynamic SQL error, a procedure whose own body no longer
    // fits as isc_bad_proc_BLR, and other refused requests (a procedure that
    // is not selectable) without a parameter mismatch.
    return mEngineCode == isc_invalid_blr &&
           (Has(isc_prc_out_param_mismatch) || Has(isc_prcmismat) || Has(isc_funmismat));
}

LogicException::LogicException(const std::string& context, const std::string& message)
    : Exception(context + ": " + message) {}

}  // namespace fb
