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
    // The engine refused a request this attachment built from its cached
    // view of a routine or relation that another client has changed since:
    //   - the request's BLR names a routine whose parameters changed, or one
    //     that was dropped (a fresh attachment gets a dynamic SQL error
    //     instead: -204 for an object that is gone);
    //   - a cached routine or trigger calls another whose parameters
    //     changed: the messages between them no longer match in length,
    //     in their order, or in their layout (an internal error inside the
    //     routine).
    // A procedure whose own body no longer fits fails as isc_bad_proc_BLR on
    // a fresh attachment too, and is not counted here.
    if (mEngineCode == isc_invalid_blr)
        return Has(isc_prc_out_param_mismatch) || Has(isc_prcmismat) || Has(isc_funmismat) || Has(isc_prcnotdef) ||
               Has(isc_funnotdef) || Has(isc_relnotdef);
    if (mEngineCode == isc_port_len || mEngineCode == isc_req_sync) return true;
    return mEngineCode == isc_badblk && Has(isc_stack_trace);
}

LogicException::LogicException(const std::string& context, const std::string& message)
    : Exception(context + ": " + message) {}

}  // namespace fb
